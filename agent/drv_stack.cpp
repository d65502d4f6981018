/* Engine record and the building of a driver stack. The bottom table is
 * copied into storage of this module with its empty slots filled by
 * not-capable stand-ins; each layer then installs itself over the table
 * below it (its inner table), keeping that record to call down through and
 * replacing its own slots. Which layers the agent stacks is written down in
 * engine.cpp. */
#include "agent/engine.h"

#include <cstring>

#include "support/log.h"

namespace {

/* A stand-in for each slot type: answers without touching its arguments. */
template <typename F> struct EmptySlot;
template <typename... A> struct EmptySlot<int(A...)> {
  static int not_capable(A...) { return STATUS_NOT_CAPABLE; }
  static int xa_unavailable(A...) { return XA_EMPTY_SLOT; }
};

constexpr bool is_xa_slot(unsigned slot) {
  return slot >= DRV_FIRST_XA_SLOT && slot <= DRV_LAST_XA_SLOT;
}

constexpr void fill_standins(DRV_Entries *table) {
#define DRV_FILL(n, name)                                                               \
  if (!table->DRV_##name)                                                               \
    table->DRV_##name = is_xa_slot(n) ? EmptySlot<DRV_##name##_fn>::xa_unavailable      \
                                      : EmptySlot<DRV_##name##_fn>::not_capable;
  DRV_SLOT_LIST(DRV_FILL)
#undef DRV_FILL
}

/* A stand-in table (built at compile time), so that drv_engine is usable
 * before the stack is built. */
constexpr DRV_Entries make_standin_table() {
  DRV_Entries table{};
  fill_standins(&table);
  return table;
}

constinit DRV_Entries bottom_table = make_standin_table();

thread_local uintptr_t current_owner = 0;

}  // namespace

const DRV_Entries drv_empty_entries = {};
constinit DRV_Engine drv_engine = {0, &bottom_table};

void drv_fill_empty(DRV_Entries *table) { fill_standins(table); }

int drv_slot_is_empty_standin(const DRV_Entries *table, unsigned slot) {
  switch (slot) {
#define DRV_STANDIN(n, name)                                            \
  case n:                                                               \
    return table->DRV_##name == EmptySlot<DRV_##name##_fn>::not_capable || \
           table->DRV_##name == EmptySlot<DRV_##name##_fn>::xa_unavailable;
    DRV_SLOT_LIST(DRV_STANDIN)
#undef DRV_STANDIN
  }
  return 0;
}

const char *drv_slot_name(unsigned slot) {
  static const char *const names[DRV_SLOT_COUNT] = {
#define DRV_NAME(n, name) "DRV_" #name,
      DRV_SLOT_LIST(DRV_NAME)
#undef DRV_NAME
  };
  return slot < DRV_SLOT_COUNT ? names[slot] : "?";
}

const void *drv_slot_address(const DRV_Entries *table, unsigned slot) {
  switch (slot) {
#define DRV_ADDR(n, name) \
  case n:                 \
    return reinterpret_cast<const void *>(table->DRV_##name);
    DRV_SLOT_LIST(DRV_ADDR)
#undef DRV_ADDR
  }
  return nullptr;
}

int drv_engine_build(DRV_Engine *engine, const DRV_Entries *bottom, int flags) {
  bottom_table = bottom ? *bottom : drv_empty_entries;
  drv_fill_empty(&bottom_table);
  engine->entries = &bottom_table;
  engine->flags = flags;
  return 0;
}

int drv_stack_build(DRV_Engine *engine, const DRV_Entries *bottom, const DrvLayer *layers,
                    size_t count, int flags) {
  drv_engine_build(engine, bottom, flags);
  /* The list reads from the top down; installing starts at the bottom. */
  for (size_t i = count; i-- > 0;) {
    const DrvLayer &layer = layers[i];
    if (!layer.install) continue; /* not part of this build */
    const DRV_Engine inner = *engine;
    if (int st = layer.install(engine, &inner)) {
      log_msg(3, __FILE__, __LINE__, "driver stack: installing the %s failed (%d)", layer.name, st);
      *engine = inner;
      return st;
    }
  }
  return 0;
}

DrvMessageNet drv_message_net = {nullptr, nullptr};

uint64_t drv_messages_mark(void) { return drv_message_net.mark ? drv_message_net.mark() : 0; }

void drv_answer_says_why(DrvHandle h, uint64_t mark, int status) {
  if (status == STATUS_OK || status == STATUS_NO_DATA || status == STATUS_NO_MORE_RESULTS) return;
  if (drv_message_net.post_unanswered) drv_message_net.post_unanswered(h, mark, status);
}

uintptr_t drv_call_owner(void) { return current_owner; }

DrvCallOwnerScope::DrvCallOwnerScope(uintptr_t owner) : previous_(current_owner) {
  current_owner = owner;
}
DrvCallOwnerScope::~DrvCallOwnerScope() { current_owner = previous_; }
