#ifndef QMR_MT_MT_H
#define QMR_MT_MT_H
/* The multi-threaded layer: installed over the cursor layer in the
 * multi-threaded build. It wraps 22 slots; a connection that opens XA with
 * the use-worker flag gets a worker thread of its own, and from then on its
 * XA calls, and while XA is open its statement calls, run on that worker
 * while the calling thread waits. Work is handed over through counting
 * semaphores, one hand-off at a time per worker. */
#include "agent/engine.h"

/* Layer install: saves the inner record, copies its table, replaces slots
 * 6, 7, 8, 11, 13, 19, 20, 24, 38, 39, 43, 54 and 55-64. 0, or 43 when the
 * engine flags are 0 (nothing installed). */
int MT_Init(DRV_Engine *engine, const DRV_Engine *inner);

/* Number of worker threads running now (tests). */
int mt_worker_count(void);

#endif
