#ifndef QMR_AGENT_ENGINE_H
#define QMR_AGENT_ENGINE_H
/* The process-wide engine record and the building of the driver stack:
 * the bottom table (the JDBC bridge's), then the layers that copy the table
 * below and replace their own slots. Built once before any transport
 * exists; read without locks afterwards. No slot of the finished stack is
 * empty: a slot that no layer provides answers 43 ("Driver not capable"),
 * or -3 (XAER_RMERR) for the XA slots, without calling anything. */
#include <cstdint>

#include "agent/drv_entries.h"

/* The engine record every procedure calls through. Until the program entry
 * builds the stack (drv_engine_build over the JDBC bridge's table) it points
 * at a stack of empty slots, so a call never meets a null table. */
extern DRV_Engine drv_engine;

/* The bottom table while the JDBC bridge is not part of the build: every
 * slot empty. */
extern const DRV_Entries drv_empty_entries;

/* Builds the stack over a bottom table: the program entry passes the JDBC
 * bridge's table (whose library sits above this one) with flags 2 in a
 * multi-threaded build, else 0; tests pass a scripted driver. The table is
 * copied; its empty slots are filled with the not-capable stand-ins; then
 * the upper layers install themselves. May be called again to rebuild the
 * stack before serving starts. Always 0. */
int drv_engine_build(DRV_Engine *engine, const DRV_Entries *bottom, int flags);

/* Fills every empty slot of table with its not-capable stand-in. */
void drv_fill_empty(DRV_Entries *table);
/* 1 when the slot of table holds a not-capable stand-in. */
int drv_slot_is_empty_standin(const DRV_Entries *table, unsigned slot);
/* "DRV_GetInfo" ... "DRV_SetNamedParamDescs"; "?" outside 0-65. */
const char *drv_slot_name(unsigned slot);
/* The slot's function as an untyped address (for comparing tables). */
const void *drv_slot_address(const DRV_Entries *table, unsigned slot);

/* Owner token of the call served on this thread: the transport the call
 * arrived on (one token per TCP connection; all UDP calls share their UDP
 * transport's), as an integer; 0 outside a call. The layers stamp new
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
