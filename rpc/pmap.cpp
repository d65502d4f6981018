/* Port-mapper calls and the codecs of their records. Registration goes to
 * the port mapper on this host's first IPv4 interface (normally loopback,
 * which is the only address a port mapper accepts registrations from).
 * Mapping lists are walked iteratively and capped, so a peer can make
 * neither the stack nor the heap grow without bound. */
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rpc/pmap.h"

namespace {

// With a 5 s retry and a 60 s total, a call that gets no reply is sent about 12 times before
// RPC_TIMEDOUT.
const struct timeval pmap_retry = {5, 0};
const struct timeval pmap_total = {60, 0};

// Adapter for xdr_reference's void* signature; it codes only the mapping, and the next link is
// handled by xdr_pmaplist's loop.
int xdr_pmaplist_entry(XdrStream *xdrs, void *obj) {
  return xdr_pmap(xdrs, &static_cast<PortMapList *>(obj)->pml_map);
}

int xdr_bool_result(XdrStream *xdrs, void *obj) { return xdr_bool(xdrs, static_cast<int32_t *>(obj)); }

int xdr_port_result(XdrStream *xdrs, void *obj) { return xdr_u_long(xdrs, static_cast<uint32_t *>(obj)); }

/* One SET or UNSET call to the local port mapper. */
int pmap_change(uint32_t proc, PortMapping *parms) {
  struct sockaddr_in myaddr;
  // get_myaddress already sets port 111 in network order.
  if (get_myaddress(&myaddr) != 0) return 0;
  int sock = -1;
  // A sock of -1 makes the client open its own socket, which clnt_destroy closes; 400-byte buffers
  // hold the small SET/UNSET messages.
  Client *cl = clntudp_bufcreate(&myaddr, PMAPPROG, PMAPVERS, pmap_retry, &sock, 400, 400);
  if (cl == nullptr) return 0;
  int32_t result = 0;
  // Any failed call counts the same as a refusal.
  if (clnt_call(cl, proc, xdr_proc<xdr_pmap>, parms, xdr_bool_result, &result, pmap_total) !=
      RPC_SUCCESS)
    result = 0;
  clnt_destroy(cl);
  return result ? 1 : 0;
}

// Copies the address and forces AF_INET and port 111, so the caller's port is ignored.
struct sockaddr_in pmap_address(const struct sockaddr_in *address) {
  struct sockaddr_in a = *address;
  a.sin_family = AF_INET;
  a.sin_port = htons(PMAPPORT);
  return a;
}

}  // namespace

// Four unsigned units, in order prog, vers, prot, port; it stops at the first that fails.
int xdr_pmap(XdrStream *xdrs, PortMapping *regs) {
  return xdr_u_long(xdrs, &regs->pm_prog) && xdr_u_long(xdrs, &regs->pm_vers) &&
         xdr_u_long(xdrs, &regs->pm_prot) && xdr_u_long(xdrs, &regs->pm_port);
}

int xdr_pmaplist(XdrStream *xdrs, PortMapList **rp) {
  /* Freeing walks the chain without reading anything; the next pointer is
   * taken before its holder is freed. */
  if (xdrs->x_op == XDR_FREE) {
    // The next pointer is saved before its node is freed; the walk reads nothing from the stream.
    PortMapList *p = *rp;
    while (p != nullptr) {
      PortMapList *next = p->pml_next;
      free(p);
      p = next;
    }
    *rp = nullptr;
    return 1;
  }
  // Counts only while decoding, and bounds the list at PMAP_LIST_MAX nodes.
  uint32_t count = 0;
  for (;;) {
    // When encoding, "more" is true while a node remains; when decoding, the stream overwrites it.
    int32_t more = *rp != nullptr;
    if (!xdr_bool(xdrs, &more)) return 0;
    if (!more) {
      // A false "more" ends the chain, so a decoded list is always null-terminated.
      if (xdrs->x_op == XDR_DECODE) *rp = nullptr;
      return 1;
    }
    // The 65537th true "more" fails the decode; nodes already decoded stay linked from the head,
    // and the XDR_FREE pass releases them.
    if (xdrs->x_op == XDR_DECODE && ++count > PMAP_LIST_MAX) return 0;
    void *entry = *rp;
    // The node pointer goes through a void* and is stored back even on failure, so a node produced
    // before the failure stays reachable for freeing.
    if (!xdr_reference(xdrs, &entry, sizeof(PortMapList), xdr_pmaplist_entry)) {
      *rp = static_cast<PortMapList *>(entry);
      return 0;
    }
    *rp = static_cast<PortMapList *>(entry);
    // Moves on to the link of the node just handled; iterating instead of recursing keeps stack
    // depth constant for any list length.
    rp = &(*rp)->pml_next;
  }
}

int xdr_rmtcall_args(XdrStream *xdrs, RmtCallArgs *cap) {
  if (!xdr_u_long(xdrs, &cap->prog) || !xdr_u_long(xdrs, &cap->vers) ||
      !xdr_u_long(xdrs, &cap->proc))
    return 0;
  // Decoding and freeing are refused, but only after the three units have been read.
  if (xdrs->x_op != XDR_ENCODE) return 0;
  /* The byte count precedes the arguments: leave a unit for it and patch
   * it in once the arguments are encoded. */
  const uint32_t lenpos = xdrs->x_ops->x_getpostn(xdrs);
  uint32_t zero = 0;
  // 0xffffffff means the stream cannot report a position, so the length slot could not be patched
  // later.
  if (lenpos == 0xffffffffu || !xdr_u_long(xdrs, &zero)) return 0;
  const uint32_t argpos = xdrs->x_ops->x_getpostn(xdrs);
  if (!cap->xdr_args(xdrs, cap->args_ptr)) return 0;
  const uint32_t endpos = xdrs->x_ops->x_getpostn(xdrs);
  // Example: arguments encoded from argpos 20 to endpos 32 give arglen 12.
  cap->arglen = endpos - argpos;
  // Goes back to write arglen over the zero, then returns to the end so encoding continues after
  // the arguments.
  if (!xdrs->x_ops->x_setpostn(xdrs, lenpos) || !xdr_u_long(xdrs, &cap->arglen)) return 0;
  return xdrs->x_ops->x_setpostn(xdrs, endpos);
}

int xdr_rmtcallres(XdrStream *xdrs, RmtCallRes *crp) {
  void *port = crp->port_ptr;
  // The port goes through a void* for xdr_reference and is stored back on success.
  if (!xdr_reference(xdrs, &port, sizeof(uint32_t), xdr_port_result)) return 0;
  crp->port_ptr = static_cast<uint32_t *>(port);
  if (!xdr_u_long(xdrs, &crp->resultslen)) return 0;
  const uint32_t start = xdrs->x_ops->x_getpostn(xdrs);
  if (!crp->xdr_results(xdrs, crp->results_ptr)) return 0;
  /* Results that run past their own byte count belong to nothing. */
  if (xdrs->x_op == XDR_DECODE && start != 0xffffffffu) {
    const uint32_t end = xdrs->x_ops->x_getpostn(xdrs);
    if (end - start > crp->resultslen) return 0;
  }
  return 1;
}

int get_myaddress(struct sockaddr_in *addr) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Only interfaces whose entries fit in these 8192 bytes are looked at.
  enum { IFC_BUF = 8192 };
  auto *buf = static_cast<char *>(calloc(1, IFC_BUF));
  if (buf == nullptr) {
    close(s);
    return -1;
  }
  struct ifconf ifc;
  ifc.ifc_len = IFC_BUF;
  ifc.ifc_buf = buf;
  int found = -1;
  if (ioctl(s, SIOCGIFCONF, &ifc) == 0) {
    // Counts the whole ifreq entries the kernel filled in.
    const size_t n = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq);
    const struct ifreq *ifr = ifc.ifc_req;
    // The loop stops at the first match, once found is 0.
    for (size_t i = 0; i < n && found != 0; i++) {
      // SIOCGIFFLAGS writes into a copy, so the listed address in ifr[i] is not overwritten by the
      // flags.
      struct ifreq flags = ifr[i];
      if (ioctl(s, SIOCGIFFLAGS, &flags) != 0) continue;
      if ((flags.ifr_flags & IFF_UP) && ifr[i].ifr_addr.sa_family == AF_INET) {
        memcpy(addr, &ifr[i].ifr_addr, sizeof *addr);
        addr->sin_port = htons(PMAPPORT);
        found = 0;
      }
    }
  }
  free(buf);
  close(s);
  return found;
}

int pmap_set(uint32_t prog, uint32_t vers, int protocol, uint16_t port) {
  PortMapping parms = {prog, vers, static_cast<uint32_t>(protocol), port};
  return pmap_change(PMAPPROC_SET, &parms);
}

int pmap_unset(uint32_t prog, uint32_t vers) {
  // UNSET sends protocol and port as 0.
  PortMapping parms = {prog, vers, 0, 0};
  return pmap_change(PMAPPROC_UNSET, &parms);
}

uint16_t pmap_getport(const struct sockaddr_in *address, uint32_t prog, uint32_t vers,
                      uint32_t protocol) {
  struct sockaddr_in a = pmap_address(address);
  int sock = -1;
  Client *cl = clntudp_bufcreate(&a, PMAPPROG, PMAPVERS, pmap_retry, &sock, 400, 400);
  if (cl == nullptr) return 0;
  PortMapping parms = {prog, vers, protocol, 0};
  uint32_t port = 0;
  if (clnt_call(cl, PMAPPROC_GETPORT, xdr_proc<xdr_pmap>, &parms, xdr_port_result, &port,
                pmap_total) != RPC_SUCCESS) {
    // The client's error detail goes with RPC_PMAPFAILURE into rpc_createerr.
    rpc_createerr.cf_stat = RPC_PMAPFAILURE;
    clnt_geterr(cl, &rpc_createerr.cf_error);
    port = 0;
  } else if (port == 0 || port > 0xffff) {
    rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
    port = 0;
  }
  clnt_destroy(cl);
  return static_cast<uint16_t>(port);
}

PortMapList *pmap_getmaps(const struct sockaddr_in *address) {
  struct sockaddr_in a = pmap_address(address);
  int sock = -1;
  Client *cl = clnttcp_create(&a, PMAPPROG, PMAPVERS, &sock, 50, 500);
  if (cl == nullptr) return nullptr;
  PortMapList *head = nullptr;
  if (clnt_call(cl, PMAPPROC_DUMP, xdr_void, nullptr, xdr_proc<xdr_pmaplist>, &head, pmap_total) !=
      RPC_SUCCESS)
    xdr_free(xdr_proc<xdr_pmaplist>, &head);
  clnt_destroy(cl);
  return head;
}

int32_t pmap_rmtcall(const struct sockaddr_in *address, uint32_t prog, uint32_t vers,
                     uint32_t proc, XdrProc xdrargs, void *argsp, XdrProc xdrres, void *resp,
                     struct timeval tout, uint32_t *port_ptr) {
  struct sockaddr_in a = pmap_address(address);
  int sock = -1;
  // A 3 s resend interval; the total comes from tout.
  const struct timeval retry = {3, 0};
  Client *cl = clntudp_create(&a, PMAPPROG, PMAPVERS, retry, &sock);
  if (cl == nullptr) return RPC_FAILED;
  // arglen starts at 0 and is filled in by xdr_rmtcall_args while encoding.
  RmtCallArgs args = {prog, vers, proc, 0, xdrargs, argsp};
  RmtCallRes res = {port_ptr, 0, xdrres, resp};
  int32_t stat = clnt_call(cl, PMAPPROC_CALLIT, xdr_proc<xdr_rmtcall_args>, &args,
                           xdr_proc<xdr_rmtcallres>, &res, tout);
  clnt_destroy(cl);
  return stat;
}
