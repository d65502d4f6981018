/* Placeholder dispatcher of program 300272 until the protocol's procedures
 * exist: every procedure, null procedure included, answers PROC_UNAVAIL. */
#include "rpc/svc.h"

void dbsv_dispatch(SvcReq *, Xprt *xprt) { svcerr_noproc(xprt); }
