/* The dispatch routine of program 300272 version 2: picks the procedure's
 * row {argument codec, result codec, implementation}, decodes, runs the
 * implementation with the calling client (a TCP connection, or a UDP
 * sender's address and port) as the owner of the handles it makes, sees
 * that a failure says why (the message net, agent/engine.h), replies and
 * runs the free pass over both record areas. The rows come from the one
 * procedure list (agent/procedures.h); numbers without a procedure answer
 * PROC_UNAVAIL. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "agent/dbsv_code.h"
#include "agent/dbsv_stop.h"
#include "agent/engine.h"
#include "agent/handles.h"
#include "agent/procedures.h"

void dbsv_dispatch(SvcReq *req, Xprt *xprt);

namespace {

typedef void DbsvImpl(SvcReq *req, void *args, void *res);

/* Adapts a typed implementation to the table's untyped row. */
template <typename F> struct ImplTraits;
template <typename A, typename R> struct ImplTraits<void (*)(SvcReq *, A *, R *)> {
  using Args = A;
  using Res = R;
};

template <auto Impl>
void impl_call(SvcReq *req, void *args, void *res) {
  using T = ImplTraits<decltype(Impl)>;
  Impl(req, static_cast<typename T::Args *>(args), static_cast<typename T::Res *>(res));
}

struct ProcRow {
  XdrProc args;
  XdrProc res;
  DbsvImpl *impl;
  uint32_t args_size;
  uint32_t res_size;
  bool says_why; /* a failure leaves its message on the handle named */
};

enum : uint32_t {
#define DBSV_NUMBER(n, name, arg, res) PROC_##name = n,
  DBSV_PROCEDURE_LIST(DBSV_NUMBER)
#undef DBSV_NUMBER
};

/* Every procedure answers a status and names a handle first (its argument
 * record starts with it), but: the environment's allocation names none;
 * the get-errors procedure reads the messages; the connect procedure hands
 * its environment's messages over in its reply and sees to them itself;
 * the XA procedures answer X/Open codes. */
constexpr bool says_why(uint32_t proc) {
  return proc != PROC_AllocEnv && proc != PROC_GetErrors && proc != PROC_Connect &&
         (proc < PROC_XaClose || proc > PROC_XaStart);
}

template <auto ArgCodec, auto ResCodec, auto Impl>
constexpr ProcRow row(uint32_t proc) {
  using T = ImplTraits<decltype(Impl)>;
  return ProcRow{xdr_proc<ArgCodec>, xdr_proc<ResCodec>, impl_call<Impl>,
                 static_cast<uint32_t>(sizeof(typename T::Args)),
                 static_cast<uint32_t>(sizeof(typename T::Res)), says_why(proc)};
}

/* Indexed by procedure number; a row without implementation has no procedure. */
constexpr std::array<ProcRow, DBSV_PROC_LAST + 1> make_procedures() {
  std::array<ProcRow, DBSV_PROC_LAST + 1> t{};
#define DBSV_ROW(n, name, arg, res) t[n] = row<xdr_##arg, xdr_##res, dbsv_##name>(n);
  DBSV_PROCEDURE_LIST(DBSV_ROW)
#undef DBSV_ROW
  return t;
}
constexpr std::array<ProcRow, DBSV_PROC_LAST + 1> procedures = make_procedures();

/* Each procedure calls the driver slot of its own name. */
#define DBSV_SLOT_CHECK(n, name, arg, res)                                        \
  static_assert(offsetof(DRV_Entries, DRV_##name) < sizeof(DRV_Entries), #name);
DBSV_PROCEDURE_LIST(DBSV_SLOT_CHECK)
#undef DBSV_SLOT_CHECK

constexpr uint32_t largest(bool of_args) {
  uint32_t n = 0;
  for (const ProcRow &r : procedures) n = std::max(n, of_args ? r.args_size : r.res_size);
  return n;
}

/* Per-call record areas, big enough for every row's record. */
struct alignas(std::max_align_t) ArgsArea {
  unsigned char bytes[largest(true)];
};
struct alignas(std::max_align_t) ResArea {
  unsigned char bytes[largest(false)];
};

}  // namespace

/* The owner of a call's handles: its TCP connection's transport, or for UDP
 * the sender's address and port (all UDP senders share one transport). An
 * IPv4 sender (also in IPv6-mapped form) gives address << 16 | port; other
 * IPv6 senders a keyed 62-bit digest of address and port. */
static uintptr_t call_owner(Xprt *xprt) {
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!svcudp_sender(xprt, &ss, &len)) return reinterpret_cast<uintptr_t>(xprt);
  uint64_t token = 0;
  if (ss.ss_family == AF_INET6) {
    const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
    const uint8_t *b = a6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      uint32_t v4 = uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15];
      token = uint64_t{v4} << 16 | ntohs(a6->sin6_port);
    } else {
      /* FNV-1a over a per-process key, the address and the port. */
      static const uint64_t key = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                                  static_cast<uint64_t>(time(nullptr));
      uint64_t h = 0xcbf29ce484222325ull ^ key;
      for (int i = 0; i < 16; i++) h = (h ^ b[i]) * 0x100000001b3ull;
      h = (h ^ (a6->sin6_port & 0xFF)) * 0x100000001b3ull;
      h = (h ^ (a6->sin6_port >> 8)) * 0x100000001b3ull;
      token = (h & ((uint64_t{1} << 62) - 1)) | uint64_t{1} << 62;
    }
  } else {
    const auto *a4 = reinterpret_cast<const sockaddr_in *>(&ss);
    token = uint64_t{ntohl(a4->sin_addr.s_addr)} << 16 | ntohs(a4->sin_port);
  }
  return static_cast<uintptr_t>(token) | HDL_OWNER_DATAGRAM;
}

void dbsv_dispatch(SvcReq *req, Xprt *xprt) {
  uint32_t proc = req->rq_proc;
  if (proc > DBSV_PROC_LAST || !procedures[proc].impl) {
    svcerr_noproc(xprt);
    return;
  }
  const ProcRow &row = procedures[proc];
  ArgsArea args;
  ResArea res;
  memset(&args, 0, sizeof args);
  memset(&res, 0, sizeof res);

  if (!svc_getargs(xprt, row.args, &args)) {
    svcerr_decode(xprt);
    svc_freeargs(xprt, row.args, &args);
    return;
  }
  {
    /* Handles made or named by this call belong to its client. A call
     * that arrives once the server is stopping waits here for the end. */
    const uintptr_t client = call_owner(xprt);
    DbsvCallScope gate(client);
    DrvCallOwnerScope owner(client);
    const uint64_t mark = drv_messages_mark();
    row.impl(req, &args, &res);
    if (row.says_why) {
      /* The handle is the argument record's first field, the status the
       * result record's. */
      uint32_t h;
      int32_t status;
      memcpy(&h, args.bytes, sizeof h);
      memcpy(&status, res.bytes, sizeof status);
      drv_answer_says_why(h, mark, status);
    }
  }
  (void)svc_sendreply(xprt, row.res, &res); /* a failed reply is the transport's concern */
  svc_freeargs(xprt, row.args, &args);
  svc_freeargs(xprt, row.res, &res);
}
