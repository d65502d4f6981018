/* Handle tables: a growable array of entries, each free (tag 0) or mapping
 * one object of one owner. Invariant: every entry below first_free is in
 * use, so the lowest free index is found without rescanning the used prefix;
 * entries beyond the capacity are never looked at. */
#include "agent/handles.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

/* Entries in use per owner, and of all UDP owners together. */
struct HdlShares {
  uint32_t per_owner;
  uint32_t all_datagram;
  uint32_t datagram_in_use;
  std::unordered_map<HdlOwner, uint32_t> in_use;
};

namespace {

/* Takes the table's mutex for the guard's lifetime when locking is on. */
class TableGuard {
 public:
  explicit TableGuard(HandleTable *t) : t_(t->lock_enabled ? t : nullptr) {
    if (t_) pthread_mutex_lock(&t_->mutex);
  }
  ~TableGuard() {
    if (t_) pthread_mutex_unlock(&t_->mutex);
  }
  TableGuard(const TableGuard &) = delete;
  TableGuard &operator=(const TableGuard &) = delete;

 private:
  HandleTable *t_;
};

uint16_t handle_tag(uint32_t handle) { return static_cast<uint16_t>(handle >> 16); }
uint16_t handle_index(uint32_t handle) { return static_cast<uint16_t>(handle & 0xFFFF); }

/* The entry the handle names, or null; called with the mutex held. */
HandleEntry *find_entry(HandleTable *table, uint32_t handle) {
  uint16_t idx = handle_index(handle);
  if (idx >= table->capacity || !table->entries) return nullptr;
  HandleEntry *e = &table->entries[idx];
  if (e->tag == 0 || e->tag != handle_tag(handle)) return nullptr;
  return e;
}

bool is_datagram(HdlOwner owner) { return (owner & HDL_OWNER_DATAGRAM) != 0; }

/* Whether owner may take one more entry; called with the mutex held. */
bool share_left(const HandleTable *table, HdlOwner owner) {
  const HdlShares *sh = table->shares;
  if (!sh || owner == 0) return true;
  if (is_datagram(owner) && sh->datagram_in_use >= sh->all_datagram) return false;
  auto it = sh->in_use.find(owner);
  return it == sh->in_use.end() || it->second < sh->per_owner;
}

/* Counts an entry taken (+1) or given back (-1) by owner; false when the
 * count cannot be stored. Called with the mutex held. */
bool share_count(HandleTable *table, HdlOwner owner, int delta) {
  HdlShares *sh = table->shares;
  if (!sh || owner == 0) return true;
  if (delta > 0) {
    try {
      sh->in_use[owner]++;
    } catch (const std::bad_alloc &) {
      return false;
    }
  } else {
    auto it = sh->in_use.find(owner);
    if (it == sh->in_use.end()) return true;
    if (--it->second == 0) sh->in_use.erase(it);
  }
  if (is_datagram(owner)) sh->datagram_in_use += delta;
  return true;
}

void free_entry(HandleTable *table, HandleEntry *e) {
  share_count(table, e->owner, -1);
  uint32_t idx = static_cast<uint32_t>(e - table->entries);
  e->tag = 0;
  e->object = nullptr;
  e->owner = 0;
  table->free_entries++;
  if (idx < table->first_free) table->first_free = idx;
}

}  // namespace

int hdl_init(HandleTable *table, uint32_t tag) {
  if (!table) return STATUS_INVALID_ARGUMENT;
  hdl_done(table);
  auto *entries =
      static_cast<HandleEntry *>(calloc(HDL_INITIAL_ENTRIES, sizeof(HandleEntry)));
  if (!entries) return STATUS_NO_MEMORY;
  uint16_t t = static_cast<uint16_t>(tag & 0xFFFF);
  table->tag = t ? t : 0xFFFF;
  table->entries = entries;
  table->capacity = HDL_INITIAL_ENTRIES;
  table->free_entries = HDL_INITIAL_ENTRIES;
  table->room = HDL_INITIAL_ENTRIES;
  table->first_free = 0;
  return STATUS_OK;
}

void hdl_done(HandleTable *table) {
  if (!table) return;
  free(table->entries);
  delete table->shares;
  if (table->lock_enabled) pthread_mutex_destroy(&table->mutex);
  memset(static_cast<void *>(table), 0, sizeof(*table));
}

int hdl_enable_lock(HandleTable *table) {
  if (!table) return STATUS_INVALID_ARGUMENT;
  if (table->lock_enabled) return STATUS_OK;
  if (pthread_mutex_init(&table->mutex, nullptr) != 0) return STATUS_NO_MEMORY;
  table->lock_enabled = 1;
  return STATUS_OK;
}

int hdl_set_shares(HandleTable *table, uint32_t per_owner, uint32_t all_datagram) {
  if (!table || !table->entries) return STATUS_INVALID_ARGUMENT;
  if (!table->shares) {
    table->shares = new (std::nothrow) HdlShares{};
    if (!table->shares) return STATUS_NO_MEMORY;
  }
  table->shares->per_owner = per_owner;
  table->shares->all_datagram = all_datagram;
  return STATUS_OK;
}

int hdl_alloc(HandleTable *table, uint32_t *out_handle, void *object, HdlOwner owner) {
  if (out_handle) *out_handle = 0;
  if (!table || !out_handle) return STATUS_INVALID_ARGUMENT;
  TableGuard guard(table);
  if (!table->entries) return STATUS_INVALID_ARGUMENT;
  if (!share_left(table, owner)) return STATUS_HANDLE_LIMIT;
  uint32_t idx;
  if (table->free_entries > 0) {
    idx = table->first_free;
    while (idx < table->capacity && table->entries[idx].tag != 0) idx++;
    if (idx >= table->capacity) return STATUS_INVALID_ARGUMENT; /* counts disagree: damaged table */
  } else {
    if (table->capacity > HDL_MAX_ENTRIES - HDL_GROWTH) return STATUS_HANDLE_LIMIT;
    uint32_t want = uint32_t{table->capacity} + HDL_GROWTH;
    if (want > table->room) {
      /* The array grows geometrically so that filling a table costs linear
       * time; the capacity that handles see still grows by 5. */
      uint32_t room = table->room * 2;
      if (room < want) room = want;
      if (room > HDL_MAX_ENTRIES) room = HDL_MAX_ENTRIES;
      auto *entries = static_cast<HandleEntry *>(calloc(room, sizeof(HandleEntry)));
      if (!entries) return STATUS_NO_MEMORY;
      memcpy(entries, table->entries, table->capacity * sizeof(HandleEntry));
      free(table->entries);
      table->entries = entries;
      table->room = room;
    }
    idx = table->capacity;
    table->capacity = static_cast<uint16_t>(want);
    table->free_entries = HDL_GROWTH;
  }
  if (!share_count(table, owner, +1)) return STATUS_NO_MEMORY; /* a grown table keeps its room */
  HandleEntry *e = &table->entries[idx];
  e->tag = table->tag;
  e->object = object;
  e->owner = owner;
  table->free_entries--;
  table->first_free = idx + 1;
  *out_handle = uint32_t{table->tag} << 16 | idx;
  return STATUS_OK;
}

void *hdl_get(HandleTable *table, uint32_t handle) {
  if (!table) return nullptr;
  TableGuard guard(table);
  HandleEntry *e = find_entry(table, handle);
  return e ? e->object : nullptr;
}

void *hdl_get_owned(HandleTable *table, uint32_t handle, HdlOwner owner) {
  if (!table) return nullptr;
  TableGuard guard(table);
  HandleEntry *e = find_entry(table, handle);
  return e && e->owner == owner ? e->object : nullptr;
}

int hdl_release(HandleTable *table, uint32_t handle) {
  if (!table) return STATUS_INVALID_ARGUMENT;
  TableGuard guard(table);
  HandleEntry *e = find_entry(table, handle);
  if (!e) return STATUS_INVALID_ARGUMENT;
  free_entry(table, e);
  return STATUS_OK;
}

int hdl_release_owned(HandleTable *table, uint32_t handle, HdlOwner owner) {
  if (!table) return STATUS_INVALID_ARGUMENT;
  TableGuard guard(table);
  HandleEntry *e = find_entry(table, handle);
  if (!e || e->owner != owner) return STATUS_INVALID_ARGUMENT;
  free_entry(table, e);
  return STATUS_OK;
}
