/* Serving half of start-up: one RPC transport per item of the `internal`
 * list (inherited sockets only; the agent never opens a socket of its own),
 * program 300272 version 2 registered on each without a port mapper, then
 * the service loop for the rest of the process's life. Any item that does
 * not become a transport ends the process with status 1. */
#include "agent/dbsv_serve.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/config.h"
#include "agent/dbsv_buffers.h"
#include "agent/dbsv_stop.h"
#include "rpc/svc.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/strutil.h"

/* The protocol dispatcher of program 300272. */
void dbsv_dispatch(SvcReq *req, Xprt *xprt);

static const char SRC[] = "dbsv_main";
enum : uint32_t { DBSV_PROG = 300272, DBSV_VERS = 2 };
static const char DEFAULT_INTERNAL[] = "tcp=3,udp=4";

uint32_t dbsv_record_buffer_size(int32_t configured) {
  const int64_t cap = 16 * 1024 * 1024;
  if (configured < 100) return 4000;
  int64_t size = ((int64_t)configured + 3) & ~(int64_t)3;
  return (uint32_t)(size > cap ? cap : size);
}

/* The descriptor after "tcp=" / "udp=": decimal digits only, within int;
 * -1 otherwise, so that a malformed item never makes a socket of its own. */
static int parse_descriptor(const char *text) {
  if (*text == '\0') return -1;
  long value = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > 0x7FFFFFFF) return -1;
  }
  return (int)value;
}

[[noreturn]] static void install_failed(const char *item, int err) {
  log_msg(3, SRC, __LINE__, "unable to install %s protocol (%s)", item, strerror(err));
  log_msg(3, SRC, __LINE__, "svc_install() failed");
  support_fatal_exit(1); /* serverExit at run time */
}

void dbsv_serve(const char *internal_list, int multi_threaded) {
  const char *list = internal_list ? internal_list : "";
  int count = strlist_count(list);
  if (count <= 0) {
    list = DEFAULT_INTERNAL;
    count = 2;
  }

  int32_t send_size = 0, recv_size = 0;
  cfg_get(CFG_SEND_SIZE, &send_size, CFG_GET_INT, 4);
  cfg_get(CFG_RECEIVE_SIZE, &recv_size, CFG_GET_INT, 4);

  for (int i = 1; i <= count; i++) {
    char *item = strlist_item(list, (unsigned)i);
    const char *text = item ? item : "";
    Xprt *xprt = nullptr;
    errno = 0;
    if (strncmp(text, "udp=", 4) == 0) {
      int sock = parse_descriptor(text + 4);
      if (sock >= 0) xprt = svcudp_create(sock);
    } else if (strncmp(text, "tcp=", 4) == 0) {
      int sock = parse_descriptor(text + 4);
      if (sock >= 0)
        xprt = svctcp_create(sock, dbsv_record_buffer_size(send_size), dbsv_record_buffer_size(recv_size));
      if (xprt && multi_threaded) svc_control(xprt, SVCSET_THREADED, nullptr);
      if (!xprt) {
        int err = errno;
        log_msg(7, SRC, __LINE__, "xprt == NULL(1), sock=%d, sendsz=%d, recvsz=%d", sock,
                send_size, recv_size);
        errno = err;
      }
    }
    if (!xprt) {
      int err = errno;
      log_msg(7, SRC, __LINE__, "xprt == NULL(2)");
      install_failed(text, err);
    }
    if (!svc_register(xprt, DBSV_PROG, DBSV_VERS, dbsv_dispatch, 0)) install_failed(text, errno);
    free(item);
  }

  svc_run();
  /* The loop stopped for the server's stop, which ends the process. */
  if (dbsv_stopping()) dbsv_call_park();
  log_msg(3, SRC, __LINE__, "svc_run() returned (%s)", strerror(errno));
  support_fatal_exit(1);
}
