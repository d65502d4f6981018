#ifndef QMR_RPC_XDR_REC_H
#define QMR_RPC_XDR_REC_H
/* Record-marking stream (fragments on stream sockets, optionally scrambled). */

/* Process-wide switch: nonzero scrambles every outgoing fragment. Written
 * once during start-up, before any stream exists. */
extern int xdrrec_data_encryption;

#endif
