#ifndef QMR_RPC_PMAP_H
#define QMR_RPC_PMAP_H
/* Calls to a port mapper (program 100000 version 2, port 111): register and
 * drop mappings of local services, look up a port, list every mapping and
 * forward a call. Failures leave their reason in rpc_createerr where noted.
 * Lists decoded from a peer are bounded in length (PMAP_LIST_MAX). */
#include <netinet/in.h>
#include <sys/time.h>

#include <cstdint>

#include "rpc/clnt.h"
#include "rpc/xdr.h"

enum : uint32_t {
  PMAPPROG = 100000,
  PMAPVERS = 2,
  PMAPPORT = 111,
  PMAPPROC_NULL = 0,
  PMAPPROC_SET = 1,
  PMAPPROC_UNSET = 2,
  PMAPPROC_GETPORT = 3,
  PMAPPROC_DUMP = 4,
  PMAPPROC_CALLIT = 5,
  /* Most mappings a decoded list may hold; a longer one fails the decode. */
  PMAP_LIST_MAX = 65536
};

struct PortMapping {
  uint32_t pm_prog;
  uint32_t pm_vers;
  uint32_t pm_prot; /* IPPROTO_TCP or IPPROTO_UDP */
  uint32_t pm_port;
};

/* A list of mappings; decoded lists are freed with
 * xdr_free(xdr_proc<xdr_pmaplist>, &head). */
struct PortMapList {
  PortMapping pml_map;
  PortMapList *pml_next;
};

/* Arguments of a forwarded call; arglen is worked out while encoding. */
struct RmtCallArgs {
  uint32_t prog, vers, proc;
  uint32_t arglen;
  XdrProc xdr_args;
  void *args_ptr;
};

/* Results of a forwarded call: the port the call went to, then the
 * results' byte count and the results themselves. */
struct RmtCallRes {
  uint32_t *port_ptr;
  uint32_t resultslen;
  XdrProc xdr_results;
  void *results_ptr;
};

int xdr_pmap(XdrStream *xdrs, PortMapping *regs);
/* A chain of "more" booleans each followed by a mapping. */
int xdr_pmaplist(XdrStream *xdrs, PortMapList **rp);
/* Encoding only: prog, vers, proc, the arguments' byte count, the arguments. */
int xdr_rmtcall_args(XdrStream *xdrs, RmtCallArgs *cap);
/* Decoding: port, byte count, then the results, which must fit that count. */
int xdr_rmtcallres(XdrStream *xdrs, RmtCallRes *crp);

/* The first interface that is up and has an IPv4 address, with port 111;
 * 0, or -1 when there is none. */
int get_myaddress(struct sockaddr_in *addr);

/* Tells the local port mapper that (prog, vers, protocol) is at port;
 * 1 when it agreed, 0 when it refused or could not be reached. */
int pmap_set(uint32_t prog, uint32_t vers, int protocol, uint16_t port);
/* Drops every mapping of (prog, vers); 1/0 as pmap_set. */
int pmap_unset(uint32_t prog, uint32_t vers);
/* The port of (prog, vers, protocol) at the port mapper of address (its
 * port is ignored); 0 with rpc_createerr RPC_PMAPFAILURE when the call
 * failed, RPC_PROGNOTREGISTERED when nothing is registered. */
uint16_t pmap_getport(const struct sockaddr_in *address, uint32_t prog, uint32_t vers,
                      uint32_t protocol);
/* Every mapping at the port mapper of address, or none (also when the call
 * failed). */
PortMapList *pmap_getmaps(const struct sockaddr_in *address);
/* Has the port mapper of address forward a call to a local program;
 * RPC_FAILED when no client could be made, else the call's status. */
int32_t pmap_rmtcall(const struct sockaddr_in *address, uint32_t prog, uint32_t vers,
                     uint32_t proc, XdrProc xdrargs, void *argsp, XdrProc xdrres, void *resp,
                     struct timeval tout, uint32_t *port_ptr);

#endif
