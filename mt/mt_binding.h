#ifndef QMR_MT_MT_BINDING_H
#define QMR_MT_MT_BINDING_H
/* A connection's thread binding, made by the multi-threaded layer at the
 * connection's first XA open and held in the bridge's connection record.
 * The bridge switches the XA-open flag at XA open and close; the layer reads
 * it to decide whether statement work goes to the connection's worker. The
 * flags change only inside XA open and close of that same connection. */
#include <cstdint>

struct MtWorker;

struct MtConnThread {
  int32_t use_worker; /* the connection's XA work runs on its worker thread */
  int32_t xa_open;    /* between the bridge's XA open and XA close */
  int32_t keep;       /* a later XA open reuses the binding unchanged */
  MtWorker *worker;   /* present when use_worker is set; owned */
};

/* XA open := flag != 0. 0, or 21 for an absent binding. */
inline int mt_SetXaOpen(void *binding, int flag) {
  if (!binding) return 21;
  static_cast<MtConnThread *>(binding)->xa_open = flag != 0;
  return 0;
}

/* The XA-open flag; 0 for an absent binding. */
inline int mt_IsXaOpen(const void *binding) {
  return binding ? static_cast<const MtConnThread *>(binding)->xa_open : 0;
}

#endif
