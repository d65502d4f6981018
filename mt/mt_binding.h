#ifndef QMR_MT_MT_BINDING_H
#define QMR_MT_MT_BINDING_H
/* A connection's thread binding, made by the multi-threaded layer at the
 * connection's first XA open and held in the bridge's connection record.
 * Whether XA is open is the bridge's own mark in that record (JConn::xa_open,
 * set at XA open and cleared at XA close); the layer reads it to decide
 * whether statement work goes to the connection's worker. */
#include <cstdint>

struct MtWorker;

struct MtConnThread {
  int32_t use_worker; /* the connection's XA work runs on its worker thread */
  int32_t keep;       /* a later XA open reuses the binding unchanged */
  MtWorker *worker;   /* present when use_worker is set; owned */
};

#endif
