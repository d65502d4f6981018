#ifndef QMR_AGENT_ENGINE_H
#define QMR_AGENT_ENGINE_H
/* The process-wide engine record and the building of the driver stack:
 * the bottom table (the JDBC bridge's), then the layers that copy the table
 * below and replace their own slots. Built once before any transport
 * exists; read without locks afterwards. No slot of the finished stack is
 * empty: a slot that no layer provides answers 43 ("Driver not capable"),
 * or -3 (XAER_RMERR) for the XA slots, without calling anything. The
 * machinery lives in drv_stack.cpp (library qagent); the agent's own stack,
 * layer by layer, is written down in engine.cpp (library qengine, which
 * sits above the layers and the bridge). */
#include <cstddef>
#include <cstdint>

#include "agent/drv_entries.h"

/* The engine record every procedure calls through. Until initDatabaseEngine
 * runs it points at a stack of empty slots, so a call never meets a null
 * table. */
extern DRV_Engine drv_engine;

/* The bottom table while the JDBC bridge is not part of the build: every
 * slot empty. */
extern const DRV_Entries drv_empty_entries;

/* One layer of a driver stack. Its install step receives the engine record
 * and a copy of the record as it stood before (the inner record: flags and
 * the table below). It copies the inner table into a table of its own,
 * keeps the inner record to call down through, replaces its own slots and
 * points engine->entries at its table. 0, or a status that fails start-up
 * (the engine record is then put back as it was below the layer). A second
 * install over the same inner table leaves the layer's tables as they were
 * and only stores its table again. */
typedef int DrvLayerInstall(DRV_Engine *engine, const DRV_Engine *inner);
struct DrvLayer {
  const char *name;
  DrvLayerInstall *install; /* null: the layer is not part of this build */
};

/* The agent's stack (engine.cpp): the JDBC bridge at the bottom, wired into
 * the serving runtime for the build's threads (jdbc_bridge_install), the
 * layers above it; flags := 2 for a multi-threaded build, else 0. Runs once
 * before serving starts. 0, or the status of the first layer whose install
 * failed, which ends start-up. */
int initDatabaseEngine(DRV_Engine *engine, int multi_threaded);

/* The procedures' message net: every answer but 0, 82 ("No data found")
 * and 73 ("No more results") leaves a message on the handle the call
 * named. The dispatcher takes a mark as a call starts and, after the call,
 * has the text of its answer posted on that handle when the call posted
 * nothing there itself; a handle the calling client does not hold gets
 * nothing. The hooks are those of the table that keeps the messages (the
 * JDBC bridge's, set by initDatabaseEngine); a stack without them (a
 * scripted driver's) has no net. Written before any transport exists,
 * read without locks afterwards. */
struct DrvMessageNet {
  uint64_t (*mark)(void);
  void (*post_unanswered)(DrvHandle h, uint64_t mark, int status);
};
extern DrvMessageNet drv_message_net;
/* The mark of the messages posted so far (0 without a net). */
uint64_t drv_messages_mark(void);
/* Has the text of status posted on the calling client's handle h unless
 * status is 0, 82 or 73 or the call posted a message there since mark. */
void drv_answer_says_why(DrvHandle h, uint64_t mark, int status);

/* A stack of the bottom table alone (tests put a scripted driver there).
 * The table is copied; its empty slots are filled with the not-capable
 * stand-ins; a null table counts as drv_empty_entries. May be called again
 * to rebuild before serving starts. Always 0. */
int drv_engine_build(DRV_Engine *engine, const DRV_Entries *bottom, int flags);

/* drv_engine_build, then the count layers, listed from the top down and
 * installed from the bottom up, each receiving the record of the stack
 * below it. 0, or the first failing install's status (logged at level 3;
 * the layers above it are not installed). */
int drv_stack_build(DRV_Engine *engine, const DRV_Entries *bottom, const DrvLayer *layers,
                    size_t count, int flags);

/* Fills every empty slot of table with its not-capable stand-in. */
void drv_fill_empty(DRV_Entries *table);
/* 1 when the slot of table holds a not-capable stand-in. */
int drv_slot_is_empty_standin(const DRV_Entries *table, unsigned slot);
/* "DRV_GetInfo" ... "DRV_SetNamedParamDescs"; "?" outside 0-65. */
const char *drv_slot_name(unsigned slot);
/* The slot's function as an untyped address (for comparing tables). */
const void *drv_slot_address(const DRV_Entries *table, unsigned slot);

/* Owner token of the call served on this thread: the transport the call
 * arrived on for TCP (one token per connection), or for UDP a token of the
 * sender's address and port with HDL_OWNER_DATAGRAM set (agent/handles.h),
 * as an integer; 0 outside a call. The layers stamp new
 * handles with it (hdl_alloc's owner) and resolve handles only for it
 * (hdl_get_owned), so no client reaches another client's objects. A layer
 * that hands a call to a thread of its own carries the token over with
 * DrvCallOwnerScope. */
uintptr_t drv_call_owner(void);

/* Sets the calling thread's owner token for the life of the scope. */
class DrvCallOwnerScope {
 public:
  explicit DrvCallOwnerScope(uintptr_t owner);
  ~DrvCallOwnerScope();
  DrvCallOwnerScope(const DrvCallOwnerScope &) = delete;
  DrvCallOwnerScope &operator=(const DrvCallOwnerScope &) = delete;

 private:
  uintptr_t previous_;
};

#endif
