/* TCP transports: the listener, whose receive accepts a connection, and the
 * connection, which carries calls and replies as records over the socket in
 * clear or through TLS. A connection is served either by the main loop or by
 * a detached thread of its own; in both cases only that one thread touches
 * the connection, its record stream and its TLS session. A record must be
 * complete within svctcp_read_timeout_ms of its first byte, and a reply must
 * be written within as long, else the connection ends. The record's time
 * counts its client's slowness, not the server's (see below).
 *
 * On its own thread a connection waits: in clear, for the next call in a
 * blocking receive (that wait has no time limit), and a read that follows
 * a wait that saw the socket readable or a read that filled its whole buffer
 * first tries the socket without waiting; within a record and for a reply,
 * with poll up to the deadline.
 *
 * Served by the loop, a connection never waits: each turn takes what the
 * socket holds for the record being assembled (up to 8 MiB a turn) into the
 * connection's record buffer, and the call is decoded only once its whole
 * record is there, so the record stream reads from memory; one call per
 * turn. A record past its time is judged only after what waits in the
 * socket has been read, and a turn that finds the receive buffer full
 * counts the loop's busy time since the previous read as the loop's delay,
 * not the client's: the client could send no more while the loop served
 * others. A reply the socket cannot take at once is kept and written as
 * the socket drains; no further call is read from that connection until it
 * is out. A TLS handshake likewise advances a step per turn. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "rpc/svc.h"
#include "rpc/xdr_rec.h"
#include "support/thread.h"

int svctcp_read_timeout_ms = 35000;

struct TcpRendezvous {
  uint32_t sendsize, recvsize;
  int32_t threaded;
  SSL_CTX *tls_ctx;
};

struct TcpConn {
  XprtStat strm_stat;
  uint32_t xid;
  XdrStream xdrs;
  char verf_body[MAX_AUTH_BYTES];
  int32_t in_select_set;
  int32_t tls_upgrade_pending;
  SSL_CTX *tls_ctx;
  SSL *tls;
  int32_t maybe_readable; /* input is probably waiting: try before polling */
  int32_t idle_read;      /* the next read waits for a new call: no time limit */
  long long record_deadline; /* the record being read must be complete by then; 0 unset */
  long long write_deadline;  /* the reply being sent must be out by then */
  /* Served by the loop (in_select_set): input as it arrived, kept until its
   * record is complete and served. */
  char *in_buf;
  size_t in_len, in_cap;
  size_t in_head;       /* start of the bytes not yet served */
  size_t in_given;      /* end of the bytes handed to the record stream */
  size_t rec_end;       /* end of the first complete record; 0: none yet */
  size_t scan_pos;      /* bytes whose framing has been followed */
  uint32_t frag_left;   /* body bytes of the fragment being followed */
  int32_t in_frag;      /* scan_pos is inside a fragment (its header read) */
  int32_t frag_last;    /* that fragment ends its record */
  uint64_t rec_size;    /* bytes the record being assembled declared so far */
  long long rec_due;    /* that record must be complete by then: its first
                         * byte's arrival plus the deadline, moved on by the
                         * loop's busy time while the client was held back by
                         * a full receive buffer; 0: no record begun */
  long long last_read;  /* time of the latest read that brought bytes */
  long long busy_at_read; /* the loop's busy time at that read */
  int32_t serving;      /* a record was handed to the record stream */
  short io_wait;        /* TLS asked for this before its read or write goes on */
  /* Reply bytes the socket has not taken yet. */
  char *out_buf;
  size_t out_len, out_off, out_cap;
  short out_wait;       /* what the kept reply waits for (POLLOUT, or POLLIN for TLS) */
  int32_t tls_starved;  /* the session's last read wanted more bytes */
  int32_t hs_state;     /* 0 none, 1 TLS handshake to start, 2 under way */
  long long hs_deadline;
};

static int rendezvous_request(Xprt *xprt, RpcMsg *msg);
static XprtStat rendezvous_stat(Xprt *xprt);
static int rendezvous_getargs(Xprt *, XdrProc, void *) { return 0; }
static int rendezvous_reply(Xprt *, RpcMsg *) { return 0; }
static int rendezvous_freeargs(Xprt *, XdrProc, void *) { return 0; }
static int svctcp_recv(Xprt *xprt, RpcMsg *msg);
static XprtStat svctcp_stat(Xprt *xprt);
static int svctcp_getargs(Xprt *xprt, XdrProc proc, void *args);
static int svctcp_reply(Xprt *xprt, RpcMsg *msg);
static int svctcp_freeargs(Xprt *xprt, XdrProc proc, void *args);
static void svctcp_destroy(Xprt *xprt);
static int svctcp_control(Xprt *xprt, uint32_t request, void *arg);
static int svctcp_wait(Xprt *xprt, int *visit_in_ms);

static const XprtOps svctcp_rendezvous_ops = {
    .xp_recv = rendezvous_request,
    .xp_stat = rendezvous_stat,
    .xp_getargs = rendezvous_getargs,
    .xp_reply = rendezvous_reply,
    .xp_freeargs = rendezvous_freeargs,
    .xp_destroy = svctcp_destroy,
    .xp_control = svctcp_control,
    .xp_wait = svctcp_wait,
};

static const XprtOps svctcp_ops = {
    .xp_recv = svctcp_recv,
    .xp_stat = svctcp_stat,
    .xp_getargs = svctcp_getargs,
    .xp_reply = svctcp_reply,
    .xp_freeargs = svctcp_freeargs,
    .xp_destroy = svctcp_destroy,
    .xp_control = svctcp_control,
    .xp_wait = svctcp_wait,
};

static TcpConn *conn_of(Xprt *xprt) { return static_cast<TcpConn *>(xprt->p1); }
static bool is_listener(const Xprt *xprt) { return xprt->ops == &svctcp_rendezvous_ops; }

/* ---- waiting ---- */

static long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits until sock has one of events, for at most timeout_ms (-1: no
 * limit). 1 ready, 0 timed out, -1 failed. poll, unlike select, works for
 * descriptors of any number. */
static int wait_fd(int sock, short events, int timeout_ms) {
  long long deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      long long l = deadline - now_ms();
      left = l < 0 ? 0 : (int)l;
    }
    pollfd p{sock, events, 0};
    int n = poll(&p, 1, left);
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

/* Decrypted or unprocessed input already inside the TLS session; the socket
 * may not be readable although a call is waiting there. */
static bool tls_input_pending(const TcpConn *cd) {
  return cd->tls != nullptr && (SSL_pending(cd->tls) > 0 || SSL_has_pending(cd->tls) == 1);
}

/* Server side of a TLS handshake on sock, within the read time limit. The
 * socket stays non-blocking afterwards: every TLS read and write waits with
 * poll. Answers the session, or none. */
static SSL *tls_accept(SSL_CTX *ctx, int sock) {
  SSL *ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  int fl = fcntl(sock, F_GETFL);
  if (fl < 0 || fcntl(sock, F_SETFL, fl | O_NONBLOCK) < 0 || SSL_set_fd(ssl, sock) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  long long deadline = now_ms() + svctcp_read_timeout_ms;
  for (;;) {
    int r = SSL_do_handshake(ssl);
    if (r == 1) return ssl;
    int e = SSL_get_error(ssl, r);
    short ev;
    if (e == SSL_ERROR_WANT_READ)
      ev = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE)
      ev = POLLOUT;
    else
      break;
    long long left = deadline - now_ms();
    if (left <= 0 || wait_fd(sock, ev, (int)left) != 1) break;
  }
  SSL_free(ssl);
  return nullptr;
}

/* ---- connections served by the loop ---- */

/* The longest record the loop holds for its call (every byte of a record is
 * kept until the record is complete): twice the largest block a codec
 * accepts. A longer record ends the connection. */
static uint64_t loop_record_limit() { return 2ull * xdr_size_limit + 65536u; }

enum : size_t {
  kLoopReadChunk = 64 * 1024,       /* at most this much per read */
  kLoopTurnBytes = 8 * 1024 * 1024, /* per turn, unless the record is overdue */
  kLoopKeepRoom = 64 * 1024,        /* larger buffers are given back once empty */
  kLoopFullMin = 16 * 1024          /* less taken in a turn is never a full buffer */
};

/* Makes room for need bytes, growing by half at least; false when memory
 * runs out (the buffer stays as it was). */
static bool reserve_room(char **buf, size_t *cap, size_t need) {
  if (need <= *cap) return true;
  size_t next = *cap + *cap / 2;
  if (next < need) next = need;
  if (next < 4096) next = 4096;
  char *p = static_cast<char *>(realloc(*buf, next));
  if (!p) return false;
  *buf = p;
  *cap = next;
  return true;
}

/* Follows the fragment headers of the bytes received, up to the end of the
 * first complete record (rec_end). false when the stream cannot be followed
 * (a scrambled fragment shorter than its seed) or the record grows past the
 * limit. */
static bool scan_input(TcpConn *cd) {
  while (cd->rec_end == 0) {
    if (cd->in_frag) {
      size_t have = cd->in_len - cd->scan_pos;
      size_t take = cd->frag_left < have ? cd->frag_left : have;
      cd->scan_pos += take;
      cd->frag_left -= static_cast<uint32_t>(take);
      if (cd->frag_left > 0) return true;
      cd->in_frag = 0;
      if (cd->frag_last) cd->rec_end = cd->scan_pos; /* never 0: a header came first */
      continue;
    }
    if (cd->in_len - cd->scan_pos < 4) return true;
    uint32_t len = 0;
    int last = 0, scrambled = 0;
    if (!xdrrec_frag_header(cd->in_buf + cd->scan_pos, &len, &last, &scrambled)) return false;
    cd->scan_pos += 4;
    cd->rec_size += 4u + static_cast<uint64_t>(len);
    if (cd->rec_size > loop_record_limit()) return false;
    cd->in_frag = 1;
    cd->frag_left = len;
    cd->frag_last = last;
  }
  return true;
}

/* One read of what the connection has, appended to its record buffer: the
 * bytes read, 0 when nothing waits (or TLS must write first), -1 when the
 * connection ended (closed by the peer, failed). */
static long loop_read_once(Xprt *xprt, TcpConn *cd) {
  thread_local char chunk[kLoopReadChunk];
  int n;
  if (cd->tls) {
    n = SSL_read(cd->tls, chunk, static_cast<int>(sizeof chunk));
    if (n <= 0) {
      int e = SSL_get_error(cd->tls, n);
      if (e == SSL_ERROR_WANT_READ) {
        cd->tls_starved = 1;
        return 0;
      }
      if (e == SSL_ERROR_WANT_WRITE) {
        cd->io_wait = POLLOUT;
        return 0;
      }
      return -1;
    }
    cd->tls_starved = 0;
  } else {
    ssize_t r = recv(xprt->sock, chunk, sizeof chunk, MSG_DONTWAIT);
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    if (r == 0) return -1;
    n = static_cast<int>(r);
  }
  if (cd->in_head > 0) {
    /* Served records leave the buffer only now, not one by one. */
    size_t rest = cd->in_len - cd->in_head;
    memmove(cd->in_buf, cd->in_buf + cd->in_head, rest);
    cd->in_len = rest;
    cd->in_given -= cd->in_head;
    cd->scan_pos -= cd->in_head;
    cd->in_head = 0;
  }
  if (!reserve_room(&cd->in_buf, &cd->in_cap, cd->in_len + static_cast<size_t>(n))) return -1;
  memcpy(cd->in_buf + cd->in_len, chunk, static_cast<size_t>(n));
  cd->in_len += static_cast<size_t>(n);
  return n;
}

/* The size of the socket's receive buffer; 0 when it cannot be asked. */
static size_t receive_buffer_size(Xprt *xprt) {
  int size = 0;
  socklen_t len = sizeof size;
  if (getsockopt(xprt->sock, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0 || size <= 0) return 0;
  return static_cast<size_t>(size);
}

/* Takes what the socket holds for the record being assembled, read after
 * read, until nothing more waits, the record is complete, or the turn has
 * taken kLoopTurnBytes (the rest waits for the next turn). A record past
 * its time is read on until nothing waits: it is judged on what its client
 * sent, not on what the loop found time to read. Follows the framing and
 * keeps the record's time: it starts at the record's first byte, and a turn
 * that finds the receive buffer full adds the loop's busy time since the
 * previous read (the client could send no more while the loop served
 * others). false when the connection ends (closed, failed, framing that
 * cannot be followed, a record past the limit). */
static bool loop_fill(Xprt *xprt, TcpConn *cd) {
  cd->io_wait = 0;
  /* Taken before reading: reads let the kernel grow the buffer. */
  size_t room = cd->rec_due != 0 ? receive_buffer_size(xprt) : 0;
  size_t got = 0;
  for (;;) {
    if (got >= kLoopTurnBytes && (cd->rec_due == 0 || now_ms() < cd->rec_due)) break;
    long n = loop_read_once(xprt, cd);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (!scan_input(cd)) return false;
    if (cd->rec_end != 0) break;
  }
  if (got == 0) return true;
  long long now = now_ms();
  long long busy = svc_loop_busy_ms();
  if (cd->rec_due == 0) {
    /* Reads happen only while no complete record waits, so these bytes
     * begin the record being assembled. */
    cd->rec_due = now + svctcp_read_timeout_ms;
  } else if (cd->rec_end == 0 && room > 0 && got >= kLoopFullMin && got >= room / 4) {
    /* The receive buffer was full, or nearly (the kernel counts its own
     * overhead against it, so a full one holds half of it or more). */
    long long held = busy - cd->busy_at_read;
    long long since = now - cd->last_read;
    cd->rec_due += held < since ? held : since;
  }
  cd->last_read = now;
  cd->busy_at_read = busy;
  return true;
}

/* The record stream's reads: bytes of the complete record only. */
static int loop_give(TcpConn *cd, char *buf, int len) {
  size_t avail = cd->rec_end - cd->in_given;
  if (cd->rec_end == 0 || avail == 0 || len <= 0) {
    cd->strm_stat = XPRT_DIED; /* the framing followed here and the stream's disagree */
    return -1;
  }
  size_t n = static_cast<size_t>(len) < avail ? static_cast<size_t>(len) : avail;
  memcpy(buf, cd->in_buf + cd->in_given, n);
  cd->in_given += n;
  return static_cast<int>(n);
}

/* The record served last is done: the stream skips what the call left of
 * it, its bytes count as served (the buffer is compacted at the next read),
 * and the framing of what follows is followed on. */
static void loop_finish_record(TcpConn *cd) {
  if (!cd->serving) return;
  cd->serving = 0;
  xdrrec_eof(&cd->xdrs);
  if (xdrrec_input_failed(&cd->xdrs) || cd->in_given != cd->rec_end) {
    cd->strm_stat = XPRT_DIED;
    return;
  }
  cd->in_head = cd->rec_end;
  cd->rec_end = 0;
  cd->rec_size = 0;
  size_t rest = cd->in_len - cd->in_head;
  /* What is left came with the latest read. */
  cd->rec_due = rest > 0 ? cd->last_read + svctcp_read_timeout_ms : 0;
  if (rest == 0) {
    cd->in_head = cd->in_len = cd->in_given = cd->scan_pos = 0;
    if (cd->in_cap > kLoopKeepRoom) {
      free(cd->in_buf);
      cd->in_buf = nullptr;
      cd->in_cap = 0;
    }
  }
  if (!scan_input(cd)) cd->strm_stat = XPRT_DIED;
}

/* Writes what the socket takes now: the bytes written, or -1 on failure. */
static long long put_now(Xprt *xprt, TcpConn *cd, const char *buf, size_t len) {
  size_t done = 0;
  cd->out_wait = POLLOUT;
  while (done < len) {
    if (cd->tls) {
      size_t part = len - done < INT_MAX ? len - done : INT_MAX;
      int n = SSL_write(cd->tls, buf + done, static_cast<int>(part));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      int e = SSL_get_error(cd->tls, n);
      if (e == SSL_ERROR_WANT_WRITE) break;
      if (e == SSL_ERROR_WANT_READ) {
        cd->out_wait = POLLIN;
        break;
      }
      return -1;
    }
    /* MSG_NOSIGNAL: a peer that has gone ends this connection only. */
    ssize_t n = send(xprt->sock, buf + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return -1;
  }
  return static_cast<long long>(done);
}

/* The record stream's writes: what the socket does not take at once is
 * kept, in order, behind what is kept already. */
static int loop_write(Xprt *xprt, TcpConn *cd, char *buf, int len) {
  size_t done = 0;
  if (cd->out_off < cd->out_len) {
    /* Earlier bytes wait: move them on first, if the socket takes them. */
    long long n = put_now(xprt, cd, cd->out_buf + cd->out_off, cd->out_len - cd->out_off);
    if (n < 0) {
      cd->strm_stat = XPRT_DIED;
      return -1;
    }
    cd->out_off += static_cast<size_t>(n);
  }
  if (cd->out_off == cd->out_len) {
    cd->out_off = cd->out_len = 0;
    long long n = put_now(xprt, cd, buf, static_cast<size_t>(len));
    if (n < 0) {
      cd->strm_stat = XPRT_DIED;
      return -1;
    }
    done = static_cast<size_t>(n);
  }
  size_t rest = static_cast<size_t>(len) - done;
  if (rest > 0) {
    /* A reply still being made when its time is up ends the connection, as
     * the kept part would at the next turn. */
    if (now_ms() >= cd->write_deadline ||
        !reserve_room(&cd->out_buf, &cd->out_cap, cd->out_len + rest)) {
      cd->strm_stat = XPRT_DIED;
      return -1;
    }
    memcpy(cd->out_buf + cd->out_len, buf + done, rest);
    cd->out_len += rest;
  }
  return len;
}

/* Writes more of a kept reply; false when the write failed or the reply is
 * still not out at its deadline. */
static bool loop_flush(Xprt *xprt, TcpConn *cd, long long now) {
  if (cd->out_off == cd->out_len) return true;
  long long n = put_now(xprt, cd, cd->out_buf + cd->out_off, cd->out_len - cd->out_off);
  if (n < 0) return false;
  cd->out_off += static_cast<size_t>(n);
  if (cd->out_off < cd->out_len) return now < cd->write_deadline;
  cd->out_off = cd->out_len = 0;
  if (cd->out_cap > kLoopKeepRoom) {
    free(cd->out_buf);
    cd->out_buf = nullptr;
    cd->out_cap = 0;
  }
  return true;
}

/* One step of the TLS handshake (the session is made at the first); false
 * when it failed or its time is up. */
static bool loop_handshake(Xprt *xprt, TcpConn *cd, long long now) {
  if (cd->hs_state == 1) {
    SSL *ssl = SSL_new(cd->tls_ctx);
    int fl = fcntl(xprt->sock, F_GETFL);
    if (!ssl || fl < 0 || fcntl(xprt->sock, F_SETFL, fl | O_NONBLOCK) < 0 ||
        SSL_set_fd(ssl, xprt->sock) != 1) {
      SSL_free(ssl);
      return false;
    }
    /* A kept reply is written again from the connection's own buffer,
     * possibly in pieces and with more bytes behind it. */
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(ssl);
    cd->tls = ssl;
    cd->hs_state = 2;
    cd->hs_deadline = now + svctcp_read_timeout_ms;
  }
  int r = SSL_do_handshake(cd->tls);
  if (r == 1) {
    cd->hs_state = 0;
    cd->io_wait = 0;
    return true;
  }
  int e = SSL_get_error(cd->tls, r);
  if (e == SSL_ERROR_WANT_READ)
    cd->io_wait = POLLIN;
  else if (e == SSL_ERROR_WANT_WRITE)
    cd->io_wait = POLLOUT;
  else
    return false;
  return now_ms() < cd->hs_deadline;
}

/* A turn of a connection served by the loop: the kept reply first, then
 * the handshake, then one read; a call is decoded only when its record is
 * complete. 1 with the call's header in msg. */
static int loop_recv(Xprt *xprt, TcpConn *cd, RpcMsg *msg) {
  long long now = now_ms();
  if (!loop_flush(xprt, cd, now)) {
    cd->strm_stat = XPRT_DIED;
    return 0;
  }
  if (cd->out_off < cd->out_len) return 0;
  if (cd->hs_state != 0) {
    if (!loop_handshake(xprt, cd, now)) cd->strm_stat = XPRT_DIED;
    return 0;
  }
  if (cd->rec_end == 0) {
    if (!loop_fill(xprt, cd)) {
      cd->strm_stat = XPRT_DIED;
      return 0;
    }
    if (cd->rec_end == 0) {
      if (cd->rec_due != 0 && now_ms() >= cd->rec_due) cd->strm_stat = XPRT_DIED;
      return 0;
    }
  }
  cd->serving = 1;
  cd->xdrs.x_op = XDR_DECODE;
  if (!xdrrec_skiprecord(&cd->xdrs)) return 0;
  if (!xdr_callmsg(&cd->xdrs, msg)) return 0;
  cd->xid = msg->rm_xid;
  return 1;
}

/* What the loop waits for on this transport, and when it must visit it
 * anyway (a record, reply or handshake whose time runs out). */
static int svctcp_wait(Xprt *xprt, int *visit_in_ms) {
  *visit_in_ms = -1;
  if (is_listener(xprt)) return SVC_WAIT_READ;
  TcpConn *cd = conn_of(xprt);
  if (cd->strm_stat == XPRT_DIED) return SVC_TURN_DUE;
  long long now = now_ms();
  auto visit_at = [&](long long at) {
    long long left = at - now;
    *visit_in_ms = left < 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
  };
  if (cd->out_off < cd->out_len) {
    visit_at(cd->write_deadline);
    return cd->out_wait == POLLIN ? SVC_WAIT_READ : SVC_WAIT_WRITE;
  }
  if (cd->hs_state == 1) return SVC_TURN_DUE;
  if (cd->hs_state == 2) {
    visit_at(cd->hs_deadline);
    return cd->io_wait == POLLOUT ? SVC_WAIT_WRITE : SVC_WAIT_READ;
  }
  if (cd->rec_end != 0) return SVC_TURN_DUE;
  /* Bytes inside the TLS session that a read may still turn into input. */
  if (cd->tls && (SSL_pending(cd->tls) > 0 || (SSL_has_pending(cd->tls) == 1 && !cd->tls_starved)))
    return SVC_TURN_DUE;
  if (cd->rec_due != 0) visit_at(cd->rec_due);
  return cd->io_wait == POLLOUT ? SVC_WAIT_WRITE : SVC_WAIT_READ;
}

/* ---- record stream callbacks ---- */

static int readtcp(void *handle, char *buf, int len) {
  Xprt *xprt = static_cast<Xprt *>(handle);
  TcpConn *cd = conn_of(xprt);
  if (cd->in_select_set) return loop_give(cd, buf, len);
  /* Only bytes already decrypted inside the session spare the wait; after
   * the session asked for more (part of a TLS record buffered), wait again. */
  bool must_wait = !tls_input_pending(cd);
  short wait_for = POLLIN;
  if (cd->tls == nullptr && cd->idle_read) {
    /* Waiting for the next call: a blocking receive is the wait itself
     * (it has no time limit), one system call instead of two. */
    cd->idle_read = 0;
    cd->maybe_readable = 0;
    for (;;) {
      ssize_t n = recv(xprt->sock, buf, (size_t)len, 0);
      if (n > 0) {
        cd->maybe_readable = n == len;
        cd->record_deadline = now_ms() + svctcp_read_timeout_ms;
        return (int)n;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_fd(xprt->sock, POLLIN, -1) == 1)
        continue;
      cd->strm_stat = XPRT_DIED;
      return -1;
    }
  }
  /* The record's first read starts its time. */
  if (cd->record_deadline == 0) cd->record_deadline = now_ms() + svctcp_read_timeout_ms;
  if (cd->tls == nullptr && cd->maybe_readable) {
    /* Input most likely waits already: spare the poll. Nothing there yet
     * (EAGAIN) falls back to the bounded wait below. */
    cd->maybe_readable = 0;
    ssize_t n = recv(xprt->sock, buf, (size_t)len, MSG_DONTWAIT);
    if (n > 0) {
      cd->maybe_readable = n == len;
      return (int)n;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      cd->strm_stat = XPRT_DIED;
      return -1;
    }
  }
  for (;;) {
    if (must_wait) {
      long long left = cd->record_deadline - now_ms();
      if (left <= 0 || wait_fd(xprt->sock, wait_for, (int)left) != 1) break;
    }
    must_wait = true;
    wait_for = POLLIN;
    if (cd->tls) {
      int n = SSL_read(cd->tls, buf, len);
      if (n > 0) return n;
      int e = SSL_get_error(cd->tls, n);
      if (e == SSL_ERROR_WANT_READ) continue;
      if (e == SSL_ERROR_WANT_WRITE) {
        wait_for = POLLOUT;
        continue;
      }
      break; /* closed, or a TLS or socket error */
    }
    ssize_t n = recv(xprt->sock, buf, (size_t)len, 0);
    if (n > 0) {
      cd->maybe_readable = n == len; /* more is probably waiting */
      return (int)n;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    break; /* 0: the peer closed the connection */
  }
  cd->strm_stat = XPRT_DIED;
  return -1;
}

/* Waits for the socket to take more output, within the reply's time. */
static bool wait_writable(Xprt *xprt, TcpConn *cd, short events) {
  long long left = cd->write_deadline - now_ms();
  return left > 0 && wait_fd(xprt->sock, events, (int)left) == 1;
}

static int writetcp(void *handle, char *buf, int len) {
  Xprt *xprt = static_cast<Xprt *>(handle);
  TcpConn *cd = conn_of(xprt);
  if (cd->in_select_set) return loop_write(xprt, cd, buf, len);
  if (cd->write_deadline == 0) cd->write_deadline = now_ms() + svctcp_read_timeout_ms;
  int done = 0;
  while (done < len) {
    if (cd->tls) {
      int n = SSL_write(cd->tls, buf + done, len - done);
      if (n > 0) {
        done += n;
        continue;
      }
      int e = SSL_get_error(cd->tls, n);
      short ev = e == SSL_ERROR_WANT_WRITE ? POLLOUT : e == SSL_ERROR_WANT_READ ? POLLIN : 0;
      if (ev != 0 && wait_writable(xprt, cd, ev)) continue;
    } else {
      /* MSG_NOSIGNAL: a peer that has gone ends this connection only.
       * MSG_DONTWAIT: a peer that does not read is waited for with a limit. */
      ssize_t n =
          send(xprt->sock, buf + done, (size_t)(len - done), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        done += (int)n;
        continue;
      }
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(xprt, cd, POLLOUT)) continue;
    }
    cd->strm_stat = XPRT_DIED;
    return -1;
  }
  return len;
}

/* ---- creation ---- */

static Xprt *make_conn(int sock, uint32_t sendsize, uint32_t recvsize, SSL_CTX *ctx, SSL *tls) {
  Xprt *xprt = static_cast<Xprt *>(calloc(1, sizeof(Xprt)));
  TcpConn *cd = static_cast<TcpConn *>(calloc(1, sizeof(TcpConn)));
  if (!xprt || !cd || !xdrrec_create(&cd->xdrs, sendsize, recvsize, xprt, readtcp, writetcp)) {
    free(xprt);
    free(cd);
    return nullptr;
  }
  cd->strm_stat = XPRT_IDLE;
  cd->in_select_set = 1;
  cd->tls_ctx = ctx;
  cd->tls = tls;
  xprt->sock = sock;
  xprt->port = 0;
  xprt->ops = &svctcp_ops;
  xprt->verf.oa_base = cd->verf_body;
  xprt->p1 = cd;
  return xprt;
}

static bool accept_should_back_off(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

static void svc_conn_thread(void *arg) {
  Xprt *xprt = static_cast<Xprt *>(arg);
  while (svc_getreq_xprt(xprt) != XPRT_DIED) {
  }
  if (svc_thread_exit_hook) svc_thread_exit_hook(xprt);
}

static int rendezvous_request(Xprt *xprt, RpcMsg *) {
  TcpRendezvous *r = static_cast<TcpRendezvous *>(xprt->p1);
  sockaddr_in addr{};
  socklen_t len;
  int sock;
  do {
    len = sizeof addr;
    sock = accept(xprt->sock, reinterpret_cast<sockaddr *>(&addr), &len);
  } while (sock < 0 && errno == EINTR);
  if (sock < 0) {
    /* Out of descriptors or memory: the listener stays readable, so pause
     * briefly instead of spinning on it. */
    if (accept_should_back_off(errno)) usleep(50 * 1000);
    return 0;
  }
  /* A connection served by the loop must fit its descriptor set. */
  if (!r->threaded && sock >= FD_SETSIZE) {
    close(sock);
    return 0;
  }
  /* A reply larger than the send buffer leaves in several fragments; with
   * Nagle's rule the last one would wait for the client's delayed ACK. */
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL *tls = nullptr;
  if (r->tls_ctx && r->threaded) {
    tls = tls_accept(r->tls_ctx, sock);
    if (!tls) {
      close(sock);
      return 0;
    }
  }
  Xprt *conn = make_conn(sock, r->sendsize, r->recvsize, r->tls_ctx, tls);
  if (!conn) {
    SSL_free(tls);
    close(sock);
    return 0;
  }
  conn->raddr = addr;
  conn->addrlen = (int32_t)len;
  TcpConn *cd = conn_of(conn);
  if (r->threaded) {
    cd->in_select_set = 0;
    if (thread_start(svc_conn_thread, 0, conn) == 0) conn->ops->xp_destroy(conn);
  } else {
    /* The loop runs the handshake a step per turn. */
    if (r->tls_ctx) cd->hs_state = 1;
    if (!xprt_register(conn)) {
      cd->in_select_set = 0;
      conn->ops->xp_destroy(conn);
    }
  }
  return 0;
}

static XprtStat rendezvous_stat(Xprt *) { return XPRT_IDLE; }

extern "C" int bindresvport(int sock, struct sockaddr_in *sin) noexcept {
  enum { LOW = 600, HIGH = 1024, COUNT = HIGH - LOW };
  static int next_port = 0;
  sockaddr_in any{};
  if (sin == nullptr) {
    any.sin_family = AF_INET;
    sin = &any;
  } else if (sin->sin_family != AF_INET) {
    errno = EPFNOSUPPORT;
    return -1;
  }
  if (next_port == 0) next_port = (int)(getpid() % COUNT) + LOW;
  int res = -1;
  errno = EADDRINUSE;
  for (int i = 0; i < COUNT && res < 0 && errno == EADDRINUSE; i++) {
    sin->sin_port = htons((uint16_t)next_port);
    if (++next_port >= HIGH) next_port = LOW;
    res = bind(sock, reinterpret_cast<sockaddr *>(sin), sizeof *sin);
  }
  return res;
}

/* Port of a bound socket (either family); -1 when it cannot be asked. */
static int bound_port(int sock) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
  return -1;
}

Xprt *svctcp_create(int sock, uint32_t sendsize, uint32_t recvsize) {
  bool made = false;
  if (sock < 0) {
    sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0) return nullptr;
    made = true;
    if (bindresvport(sock, nullptr) != 0) {
      sockaddr_in any{};
      any.sin_family = AF_INET;
      bind(sock, reinterpret_cast<sockaddr *>(&any), sizeof any);
    }
  }
  /* listen first: it binds a socket that was not bound, so the listener's
   * port is never 0. Its result is not looked at. */
  (void)listen(sock, 32);
  int port = bound_port(sock);
  Xprt *xprt = nullptr;
  TcpRendezvous *r = nullptr;
  if (port >= 0) {
    xprt = static_cast<Xprt *>(calloc(1, sizeof(Xprt)));
    r = static_cast<TcpRendezvous *>(calloc(1, sizeof(TcpRendezvous)));
  }
  if (xprt && r) {
    r->sendsize = sendsize;
    r->recvsize = recvsize;
    xprt->sock = sock;
    xprt->port = (uint16_t)port;
    xprt->ops = &svctcp_rendezvous_ops;
    xprt->verf = null_auth;
    xprt->p1 = r;
    /* A listener the loop cannot wait on would never accept anything. */
    if (xprt_register(xprt)) return xprt;
  }
  free(xprt);
  free(r);
  if (made) close(sock);
  return nullptr;
}

Xprt *svctcp_create_tls(SSL_CTX *ctx, int sock, uint32_t sendsize, uint32_t recvsize) {
  Xprt *xprt = svctcp_create(sock, sendsize, recvsize);
  if (xprt) static_cast<TcpRendezvous *>(xprt->p1)->tls_ctx = ctx;
  return xprt;
}

Xprt *svcfd_create(int sock, uint32_t sendsize, uint32_t recvsize) {
  return make_conn(sock, sendsize, recvsize, nullptr, nullptr);
}

/* ---- connection operations ---- */

static int svctcp_recv(Xprt *xprt, RpcMsg *msg) {
  TcpConn *cd = conn_of(xprt);
  if (cd->in_select_set) return loop_recv(xprt, cd, msg);
  if (xdrrec_eof(&cd->xdrs) && !tls_input_pending(cd)) {
    if (cd->strm_stat == XPRT_DIED) return 0;
    /* Waiting for the next call has no time limit. In clear the call's
     * first read waits itself. */
    if (cd->tls == nullptr) {
      cd->idle_read = 1;
    } else if (wait_fd(xprt->sock, POLLIN, -1) != 1) {
      cd->strm_stat = XPRT_DIED;
      return 0;
    }
    /* The wait above saw the socket readable: the call's first read needs
     * no second wait. */
    cd->maybe_readable = 1;
    cd->record_deadline = 0; /* set by the record's first read */
  } else {
    cd->record_deadline = now_ms() + svctcp_read_timeout_ms; /* already arriving */
  }
  cd->xdrs.x_op = XDR_DECODE;
  if (!xdrrec_skiprecord(&cd->xdrs)) return 0;
  if (!xdr_callmsg(&cd->xdrs, msg)) return 0;
  cd->xid = msg->rm_xid;
  return 1;
}

static XprtStat svctcp_stat(Xprt *xprt) {
  TcpConn *cd = conn_of(xprt);
  if (cd->in_select_set) {
    if (cd->strm_stat != XPRT_DIED) loop_finish_record(cd);
    if (cd->strm_stat == XPRT_DIED) return XPRT_DIED;
    /* Another whole call waits (the loop itself serves one per turn). */
    bool more = cd->rec_end != 0 && cd->out_off == cd->out_len && cd->hs_state == 0;
    return more ? XPRT_MOREREQS : XPRT_IDLE;
  }
  if (cd->strm_stat == XPRT_DIED) return XPRT_DIED;
  int eof = xdrrec_eof(&cd->xdrs);
  if (cd->strm_stat == XPRT_DIED) return XPRT_DIED;
  return eof && !tls_input_pending(cd) ? XPRT_IDLE : XPRT_MOREREQS;
}

static int svctcp_getargs(Xprt *xprt, XdrProc proc, void *args) {
  return proc(&conn_of(xprt)->xdrs, args);
}

static int svctcp_freeargs(Xprt *xprt, XdrProc proc, void *args) {
  XdrStream *xdrs = &conn_of(xprt)->xdrs;
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, args);
}

/* Input of the current connection that has not been consumed yet: after the
 * call that asked for TLS, such bytes were sent in clear and must not be
 * served as if they had come through TLS. */
static bool clear_input_left(TcpConn *cd) {
  const RecStream *rs = reinterpret_cast<const RecStream *>(cd->xdrs.x_private);
  return rs->fbtbc > 0 || !rs->last_frag || rs->in_finger != rs->in_boundary ||
         cd->in_len > cd->rec_end;
}

static int svctcp_reply(Xprt *xprt, RpcMsg *msg) {
  TcpConn *cd = conn_of(xprt);
  XdrStream *xdrs = &cd->xdrs;
  xdrs->x_op = XDR_ENCODE;
  msg->rm_xid = cd->xid;
  cd->write_deadline = now_ms() + svctcp_read_timeout_ms;
  int ok = xdr_replymsg(xdrs, msg);
  if (ok) {
    if (!xdrrec_endofrecord(xdrs, 1)) cd->strm_stat = XPRT_DIED;
  } else if (cd->strm_stat != XPRT_DIED) {
    /* Never send a reply cut short: replace it by SYSTEM_ERR while none of
     * it has left, else end the connection. */
    if (xdrrec_abort_output(xdrs)) {
      RpcMsg err{};
      err.rm_xid = cd->xid;
      err.rm_direction = REPLY;
      err.rm_reply.rp_stat = MSG_ACCEPTED;
      err.rm_reply.rp_acpt.ar_verf = xprt->verf;
      err.rm_reply.rp_acpt.ar_stat = SYSTEM_ERR;
      if (!xdr_replymsg(xdrs, &err) || !xdrrec_endofrecord(xdrs, 1)) cd->strm_stat = XPRT_DIED;
    } else {
      cd->strm_stat = XPRT_DIED;
    }
  }
  if (cd->tls_upgrade_pending) {
    cd->tls_upgrade_pending = 0;
    if (cd->strm_stat != XPRT_DIED) {
      if (clear_input_left(cd))
        cd->strm_stat = XPRT_DIED;
      else if (cd->in_select_set)
        cd->hs_state = 1; /* once the reply is out, a step per turn */
      else if ((cd->tls = tls_accept(cd->tls_ctx, xprt->sock)) == nullptr)
        cd->strm_stat = XPRT_DIED;
    }
  }
  return ok;
}

static void svctcp_destroy(Xprt *xprt) {
  if (is_listener(xprt)) {
    xprt_unregister(xprt);
    close(xprt->sock);
    free(xprt->p1);
    free(xprt);
    return;
  }
  TcpConn *cd = conn_of(xprt);
  if (cd->in_select_set) xprt_unregister(xprt);
  if (cd->tls) SSL_free(cd->tls);
  cd->xdrs.x_ops->x_destroy(&cd->xdrs);
  free(cd->in_buf);
  free(cd->out_buf);
  close(xprt->sock);
  free(cd);
  free(xprt);
}

static int svctcp_control(Xprt *xprt, uint32_t request, void *arg) {
  bool listener = is_listener(xprt);
  TcpRendezvous *r = listener ? static_cast<TcpRendezvous *>(xprt->p1) : nullptr;
  TcpConn *cd = listener ? nullptr : conn_of(xprt);
  switch (request) {
    case SVCSET_THREADED:
      if (!listener) return 0;
      if (xprt->sock != 0) r->threaded = 1;
      return 1;
    case SVCGET_TLS_CAPABLE:
      *static_cast<int *>(arg) = 1;
      return 1;
    case SVCGET_TLS_CTX:
      *static_cast<SSL_CTX **>(arg) = listener ? r->tls_ctx : cd->tls_ctx;
      return 1;
    case SVCSET_TLS_CTX:
      if (listener) {
        r->tls_ctx = static_cast<SSL_CTX *>(arg);
        return 1;
      }
      if (cd->tls_ctx != nullptr || arg == nullptr) return 0;
      cd->tls_ctx = static_cast<SSL_CTX *>(arg);
      cd->tls_upgrade_pending = 1;
      return 1;
    case SVCGET_TLS_SESSION:
      *static_cast<SSL **>(arg) = listener ? nullptr : cd->tls;
      return 1;
    default:
      return 0;
  }
}
