/* Fetch benchmark (not a test): N rows of (INT, VARCHAR(32), DOUBLE,
 * TIMESTAMP) from an H2 in-memory table, read forward through the agent in
 * row sets of 100 over TCP, against a Java loop reading the same rows
 * through the same driver in its own JVM. Each side reads the table
 * `passes` times (the first pass includes the JIT's warm-up); both queries
 * run lazily, so neither side's driver holds a copy of the result. Prints
 * rows/s of both (first and best pass), their ratio, and the agent's
 * resident size before the reads and at its peak. With `pg` the table is
 * on the PostgreSQL test server, read by pgjdbc in the agent, beside psql
 * and a pgjdbc Java loop (fetch size 100).
 *   fetch_bench [rows] [rows per fetch] [passes] [h2|pg|pgall] */
#include <netinet/tcp.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/bench_proc.h"
#include "e2e_util.h"
#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"
#include "rpc/svc.h"
#include "rpc/xdr.h"
#include "rpc/xdr_rec.h"
#include "tests/client/qclient.h"

using namespace e2e;

namespace {

const char kCreate[] =
    "CREATE TABLE b AS SELECT CAST(X AS INT) AS i, CAST(CONCAT('row-', X) AS VARCHAR(32)) AS s, "
    "CAST(X AS DOUBLE) / 7 AS d, DATEADD(SECOND, X, TIMESTAMP '2020-01-01 00:00:00.125') AS ts "
    "FROM SYSTEM_RANGE(1, %N)";

/* A switch from the environment: set, not empty and not "0". */
bool env_on(const char *name) {
  const char *v = std::getenv(name);
  return v && *v && strcmp(v, "0") != 0;
}

/* User and system CPU seconds of a process (all its threads). */
void cpu_seconds(int pid, double *user, double *sys) {
  const BenchUsage u = bench_usage(pid);
  *user = u.user_s;
  *sys = u.sys_s;
}

/* A size line of /proc/<pid>/status (VmHWM: peak, VmRSS: now), in kB. */
long status_kb(int pid, const char *key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = strlen(key);
  while (std::getline(f, line))
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return -1;
}

const char kUrl[] = "jdbc:h2:mem:bench;LAZY_QUERY_EXECUTION=TRUE";

/* The same table on PostgreSQL (%T: its name, one per run on the shared
 * server). */
const char kCreatePg[] =
    "CREATE TABLE %T AS SELECT x::int AS i, CAST('row-' || x AS VARCHAR(32)) AS s, "
    "x::float8 / 7 AS d, TIMESTAMP '2020-01-01 00:00:00.125' + x * INTERVAL '1 second' AS ts "
    "FROM generate_series(1, %N) AS x";

void replace_all(std::string *s, const std::string &what, const std::string &with) {
  for (size_t at = s->find(what); at != std::string::npos; at = s->find(what, at + with.size()))
    s->replace(at, what.size(), with);
}

/* What a run reads from: the driver, its jar, the URL and login. */
struct Target {
  bool pg = false;
  bool stream = false; /* the agent's connection reads in batches of 100 */
  std::string url, driver, jar, table, user, password;
};

/* The PostgreSQL test server of tests/pg/with_pg.sh; false when it is not
 * set up. */
bool pg_target(Target *t) {
  const char *url = std::getenv("QMR_PG_URL");
  const char *user = std::getenv("QMR_PG_USER");
  if (!url || !user || !std::getenv("QMR_PG_PASSWORD_FILE")) return false;
  t->password = bench_pg_password();
  /* jdbc:postgresql://host:port/database */
  std::string u = url;
  size_t host_at = u.find("//"), port_at = u.find(':', host_at + 2), db_at = u.find('/', host_at + 2);
  if (host_at == std::string::npos || port_at == std::string::npos || db_at == std::string::npos) return false;
  std::string host = u.substr(host_at + 2, port_at - host_at - 2);
  std::string port = u.substr(port_at + 1, db_at - port_at - 1);
  std::string db = u.substr(db_at + 1, u.find_first_of("?;", db_at) - db_at - 1);
  t->pg = true;
  t->url = url;
  t->driver = "org.postgresql.Driver";
  t->jar = PG_JAR;
  t->table = "fetch_bench_" + std::to_string(getpid());
  t->user = user;
  /* psql's settings go in this process's environment, which psql
   * inherits: the password is not on any command line. */
  setenv("PGHOST", host.c_str(), 1);
  setenv("PGPORT", port.c_str(), 1);
  setenv("PGDATABASE", db.c_str(), 1);
  setenv("PGUSER", user, 1);
  setenv("PGPASSWORD", t->password.c_str(), 1);
  setenv("PGPASSFILE", "/dev/null", 1);
  return true;
}

/* Runs one SQL statement through psql; its exit status. */
int psql_run(const std::string &sql, const char *out) {
  std::string cmd = "psql -X -q -At -v ON_ERROR_STOP=1 -c \"" + sql + "\" > " + out;
  return system(cmd.c_str());
}

int call(QClient *qc, uint32_t proc, uint32_t h) {
  int32_t res = -1;
  return qc_call(qc, proc, &h, &res) == 0 ? res : -1;
}

int prepare(QClient *qc, uint32_t stmt, const std::string &sql) {
  PrepareArgs a{stmt, const_cast<char *>(sql.c_str())};
  int32_t res = -1;
  return qc_Prepare(qc, &a, &res) == 0 ? res : -1;
}

/* The echo server: the project's own RPC runtime serving the agent's
 * program number with a dispatcher that answers every call with status 0
 * and does nothing else. Its round trip is the floor that the runtime and
 * the kernel set; the agent's empty call minus it is the agent's own cost. */
void echo_dispatch(SvcReq *, Xprt *x) {
  uint32_t handle = 0;
  if (!svc_getargs(x, xdr_proc<xdr_u_int>, &handle)) {
    svcerr_decode(x);
    return;
  }
  int32_t zero = 0;
  svc_sendreply(x, xdr_proc<xdr_int>, &zero);
}

/* A listening TCP socket on a free loopback port (its address in *a), or
 * -1. */
int listen_loopback(sockaddr_in *a) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  *a = sockaddr_in{};
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *a;
  if (ls < 0) return -1;
  if (bind(ls, reinterpret_cast<sockaddr *>(a), sizeof *a) != 0 || listen(ls, 8) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr *>(a), &len) != 0) {
    close(ls);
    return -1;
  }
  return ls;
}

/* Starts the echo server in a child process; answers its pid and port. */
pid_t start_echo_server(int *port) {
  sockaddr_in a;
  int ls = listen_loopback(&a);
  if (ls < 0) return -1;
  *port = ntohs(a.sin_port);
  pid_t pid = fork();
  if (pid == 0) {
    Xprt *x = svctcp_create(ls, 64 * 1024, 64 * 1024);
    if (!x || svc_register(x, 300272, 2, echo_dispatch, 0) != 1) _exit(1);
    svc_run();
    _exit(0);
  }
  close(ls);
  return pid;
}

/* The kernel's floor: a child answering each 48-byte message with 32 bytes
 * over a plain loopback TCP connection, no RPC at all. Answers the best
 * round trip of five runs of 2000 exchanges, in microseconds. */
double socket_ping_pong_us() {
  int cs;
  sockaddr_in a;
  int ls = listen_loopback(&a);
  if (ls < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int c = accept(ls, nullptr, nullptr);
    char buf[48];
    for (;;) {
      size_t got = 0;
      while (got < sizeof buf) {
        ssize_t r = recv(c, buf + got, sizeof buf - got, 0);
        if (r <= 0) _exit(0);
        got += static_cast<size_t>(r);
      }
      if (send(c, buf, 32, MSG_NOSIGNAL) != 32) _exit(0);
    }
  }
  close(ls);
  cs = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(cs, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
  double best = 1e9;
  char buf[48] = {};
  for (int run = 0; run < 5; run++) {
    const int kTrips = 2000;
    double t0 = bench_now();
    for (int k = 0; k < kTrips; k++) {
      if (send(cs, buf, sizeof buf, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof buf)) return -1;
      size_t got = 0;
      while (got < 32) {
        ssize_t r = recv(cs, buf + got, 32 - got, 0);
        if (r <= 0) return -1;
        got += static_cast<size_t>(r);
      }
    }
    double us = (bench_now() - t0) / kTrips * 1e6;
    if (us < best) best = us;
  }
  close(cs);
  waitpid(pid, nullptr, 0);
  return best;
}

/* A TCP client on a socket made here, so the benchmark can reach it (a
 * socket option, reading ahead); the client closes it. */
QClient *open_client(const sockaddr_in *addr, uint32_t recvsize) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sock < 0) return nullptr;
  if (connect(sock, reinterpret_cast<const sockaddr *>(addr), sizeof *addr) != 0) {
    close(sock);
    return nullptr;
  }
  if (env_on("BENCH_NODELAY")) {
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  Client *clnt = clnttcp_create(addr, QC_PROG, QC_VERS, &sock, 0, recvsize);
  QClient *qc = clnt ? static_cast<QClient *>(calloc(1, sizeof(QClient))) : nullptr;
  if (!qc) {
    if (clnt) clnt_destroy(clnt);
    close(sock);
    return nullptr;
  }
  qc->clnt = clnt;
  qc->sock = sock;
  return qc;
}

/* The best of five runs of 2000 calls of procedure 21, in microseconds. */
double best_round_trip(QClient *qc, uint32_t stmt) {
  double best = 1e9;
  for (int run = 0; run < 5; run++) {
    const int kTrips = 2000;
    double t0 = bench_now();
    for (int k = 0; k < kTrips; k++)
      if (call(qc, 21, stmt) != 0) return -1;
    double us = (bench_now() - t0) / kTrips * 1e6;
    if (us < best) best = us;
  }
  return best;
}

/* ---- Reading ahead -------------------------------------------------------
 * The same fetches on the same connection, with the next call sent before
 * the previous reply is decoded (ONC RPC over TCP lets several calls wait,
 * each reply carries its call's xid). The agent then works on one row set
 * while this client decodes the one before, so the figure shows the
 * agent's own throughput; the serial figure stays the one that counts. */

/* The client handle keeps its socket non-blocking: wait, then read. */
int sock_read(void *handle, char *buf, int len) {
  int fd = *static_cast<int *>(handle);
  for (;;) {
    ssize_t n = recv(fd, buf, static_cast<size_t>(len), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 600 * 1000) <= 0) return -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
}

int sock_write(void *handle, char *buf, int len) {
  int fd = *static_cast<int *>(handle);
  int done = 0;
  while (done < len) {
    ssize_t n = send(fd, buf + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 600 * 1000) <= 0) return -1;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<int>(n);
  }
  return done;
}

struct AheadStream {
  XdrStream xs{};
  int fd = -1;
  uint32_t xid = 0x51000000u;
  bool made = false;
  ~AheadStream() {
    if (made) xs.x_ops->x_destroy(&xs);
  }
};

/* Sends a fetch call of `per` rows; answers its xid, 0 on failure. */
uint32_t send_fetch(AheadStream *a, uint32_t stmt, int per) {
  RpcMsg m{};
  m.rm_xid = ++a->xid;
  m.rm_direction = CALL;
  m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  m.rm_call.cb_prog = QC_PROG;
  m.rm_call.cb_vers = QC_VERS;
  m.rm_call.cb_proc = 20;
  m.rm_call.cb_cred = null_auth;
  m.rm_call.cb_verf = null_auth;
  FetchArgs fa{stmt, static_cast<uint16_t>(per)};
  a->xs.x_op = XDR_ENCODE;
  if (!xdr_callmsg(&a->xs, &m) || !xdr_FetchArgs(&a->xs, &fa) || !xdrrec_endofrecord(&a->xs, 1)) return 0;
  return m.rm_xid;
}

/* What the benchmark keeps of a fetch's reply. */
struct FetchSeen {
  int32_t status = -1;
  int32_t rows = 0;
  long sum = 0; /* of the first column */
};

/* The reply's bytes in the regions the record stream hands out (x_inline,
 * never past the current fragment, so never past the record), read with
 * the stream's own reads where it has none. */
struct Walk {
  XdrStream *xs;
  const unsigned char *p = nullptr, *end = nullptr;

  bool take(void *dst, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    while (n > 0) {
      if (p == end) refill();
      size_t h = static_cast<size_t>(end - p);
      if (h == 0) return xs->x_ops->x_getbytes(xs, reinterpret_cast<char *>(d), static_cast<uint32_t>(n)) == 1;
      size_t k = h < n ? h : n;
      if (d) {
        memcpy(d, p, k);
        d += k;
      }
      p += k;
      n -= k;
    }
    return true;
  }
  bool skip(size_t n) {
    char scratch[256];
    while (n > 0) {
      if (p == end) refill();
      size_t h = static_cast<size_t>(end - p);
      if (h == 0) {
        size_t k = n < sizeof scratch ? n : sizeof scratch;
        if (xs->x_ops->x_getbytes(xs, scratch, static_cast<uint32_t>(k)) != 1) return false;
        n -= k;
        continue;
      }
      size_t k = h < n ? h : n;
      p += k;
      n -= k;
    }
    return true;
  }
  bool u32(uint32_t *v) {
    unsigned char b[4];
    if (end - p >= 4) {
      memcpy(b, p, 4);
      p += 4;
    } else if (!take(b, 4)) {
      return false;
    }
    *v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
    return true;
  }
  void refill() {
    for (uint32_t want = 4096; want >= 4; want /= 2) {
      if (char *q = xs->x_ops->x_inline(xs, want)) {
        p = reinterpret_cast<const unsigned char *>(q);
        end = p + want;
        return;
      }
    }
    p = end = nullptr;
  }
};

/* Walks a fetch's results (status, then the row set: column count, row
 * count, each column's type, length and rows of indicator and value)
 * without building the row set: checks each value's size against its
 * column and sums the first column. Knows the types of the benchmark's
 * table only. */
int walk_fetch_res(XdrStream *xs, void *where) {
  auto *seen = static_cast<FetchSeen *>(where);
  Walk w{xs};
  uint32_t status = 0, ncols = 0, nrows = 0;
  if (!w.u32(&status) || !w.u32(&ncols) || !w.u32(&nrows)) return 0;
  seen->status = static_cast<int32_t>(status);
  seen->rows = static_cast<int32_t>(nrows);
  if (ncols == 0 || nrows == 0) return w.p == w.end;
  if (ncols != 4 || nrows > 65535) return 0;
  for (uint32_t c = 0; c < ncols; c++) {
    uint32_t type = 0, len = 0;
    if (!w.u32(&type) || !w.u32(&len)) return 0;
    for (uint32_t r = 0; r < nrows; r++) {
      uint32_t ind = 0, v = 0;
      if (!w.u32(&ind)) return 0;
      if (ind != 0) return 0; /* the table has no NULL */
      switch (type) {
        case RST_LONG:
          if (!w.u32(&v)) return 0;
          if (c == 0) seen->sum += static_cast<int32_t>(v);
          break;
        case RST_LONGCHAR: /* a counted text */
          if (!w.u32(&v) || v > len || !w.skip(v + (4 - v % 4) % 4)) return 0;
          break;
        case RST_DOUBLE:
          if (!w.skip(8)) return 0;
          break;
        case RST_TIMESTAMP:
          if (!w.skip(28)) return 0;
          break;
        default:
          return 0;
      }
    }
  }
  /* The row set ends the reply: nothing may be left of the region. */
  return w.p == w.end;
}

/* Reads the reply of call xid; false unless it is that call's successful
 * reply. With full set, the reply is decoded into a row set as a client
 * library does (the client's codec, every slot allocated), else walked. */
bool recv_fetch(AheadStream *a, uint32_t xid, bool full, FetchSeen *seen) {
  char verf[MAX_AUTH_BYTES];
  FetchRes fr{};
  RpcMsg r{};
  r.rm_reply.rp_acpt.ar_verf.oa_base = verf;
  r.rm_reply.rp_acpt.ar_results.where = full ? static_cast<void *>(&fr) : seen;
  r.rm_reply.rp_acpt.ar_results.proc = full ? xdr_proc<xdr_FetchRes> : walk_fetch_res;
  a->xs.x_op = XDR_DECODE;
  bool ok = xdrrec_skiprecord(&a->xs) && xdr_replymsg(&a->xs, &r) && r.rm_xid == xid &&
            r.rm_reply.rp_stat == MSG_ACCEPTED && r.rm_reply.rp_acpt.ar_stat == SUCCESS;
  if (full) {
    seen->status = fr.status;
    seen->rows = fr.rows.rows_filled;
    seen->sum = 0;
    for (int i = 0; ok && i < fr.rows.rows_filled; i++) {
      int32_t v;
      memcpy(&v, rs_slot(&fr.rows.cols[0], i), 4);
      seen->sum += v;
    }
    qc_free(20, &fr);
  }
  return ok;
}

/* One pass of fetches: answers the rows read (-1 on failure), their first
 * column's sum in *sum. With ahead, the next call is sent before the reply
 * to the one before is read, and the call after the last row set (answered
 * with no rows) is read too, so nothing stays in flight. */
long fetch_pass(AheadStream *a, uint32_t stmt, int per, bool ahead, bool full, long *sum) {
  long rows = 0;
  *sum = 0;
  uint32_t waiting = ahead ? send_fetch(a, stmt, per) : 0;
  if (ahead && !waiting) return -1;
  for (;;) {
    uint32_t next = send_fetch(a, stmt, per);
    if (!next) return -1;
    if (!ahead) waiting = next;
    FetchSeen seen;
    if (!recv_fetch(a, waiting, full, &seen) || seen.status != 0 || seen.rows < 0) return -1;
    *sum += seen.sum;
    rows += seen.rows;
    waiting = next;
    if (seen.rows == 0) break;
  }
  if (!ahead) return rows;
  FetchSeen seen;
  bool ok = recv_fetch(a, waiting, full, &seen) && seen.status == 0 && seen.rows == 0;
  return ok ? rows : -1;
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  int per = argc > 2 ? std::atoi(argv[2]) : 100;
  int passes = argc > 3 ? std::atoi(argv[3]) : 3;
  const char *db = argc > 4 ? argv[4] : "h2";
  Target target;
  if (n < 1 || per < 1 || per > 65535 || passes < 1 ||
      (strcmp(db, "h2") != 0 && strcmp(db, "pg") != 0 && strcmp(db, "pgall") != 0)) {
    fprintf(stderr, "usage: fetch_bench [rows] [rows per fetch, 1-65535] [passes] [h2|pg|pgall]\n");
    return 2;
  }
  if (strcmp(db, "h2") != 0 && !pg_target(&target)) {
    fprintf(stderr, "pg needs the test server: run through tests/pg/with_pg.sh\n");
    return 2;
  }
  if (!target.pg) {
    target.url = kUrl;
    target.driver = "org.h2.Driver";
    target.jar = H2_JAR;
    target.table = "b";
  }
  target.stream = strcmp(db, "pg") == 0;
  std::string create = target.pg ? kCreatePg : kCreate;
  replace_all(&create, "%N", std::to_string(n));
  replace_all(&create, "%T", target.table);
  const std::string select = "SELECT i, s, d, ts FROM " + target.table;

  /* On PostgreSQL the table is made once, before every reader, and
   * dropped at the end; on H2 each VM makes its own in memory. psql reads
   * it beside the others. */
  double psql_first = 0, psql_best = 0;
  struct DropTable {
    const Target &t;
    ~DropTable() {
      if (t.pg) psql_run("DROP TABLE IF EXISTS " + t.table, "/dev/null");
    }
  } drop_table{target};
  if (target.pg) {
    if (psql_run(create, "/dev/null") != 0 || psql_run("ANALYZE " + target.table, "/dev/null") != 0) {
      fprintf(stderr, "could not create the table through psql\n");
      return 1;
    }
    for (int pass = 0; pass < passes; pass++) {
      double t0 = bench_now();
      if (psql_run(select, "/dev/null") != 0) break;
      double rps = static_cast<double>(n) / (bench_now() - t0);
      if (psql_first == 0) psql_first = rps;
      if (rps > psql_best) psql_best = rps;
    }
  }

  /* The Java loop (on PostgreSQL in batches of 100 rows). */
  std::string cmd = std::string(JAVA_BIN) + " -Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx1g -cp " + target.jar +
                    ":" + BENCH_CLASSES + " FetchLoop " + std::to_string(n) + " \"" +
                    (target.pg ? std::string("-") : std::string(kCreate)) + "\" " + std::to_string(passes) +
                    " \"" + target.url + "\" " + target.table + (target.pg ? " 100" : " 0");
  FILE *p = popen(cmd.c_str(), "r");
  double java_first = 0, java_best = 0;
  long java_rows = 0;
  if (p) {
    char line[256];
    while (fgets(line, sizeof line, p)) {
      long r = 0;
      double ns = 0;
      long long sum = 0;
      if (sscanf(line, "java %ld %lf %lld", &r, &ns, &sum) != 3 || ns <= 0) continue;
      double rps = static_cast<double>(r) / (ns / 1e9);
      if (java_first == 0) java_first = rps;
      if (rps > java_best) java_best = rps;
      java_rows = r;
    }
    pclose(p);
  }

  /* The agent. */
  setenv("CLASSPATH", target.jar.c_str(), 1);
  /* BENCH_JVM_OPTS: more options for the agent's VM (a perf map, say). */
  std::string jvm_opts = "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx1g";
  if (const char *more = std::getenv("BENCH_JVM_OPTS")) jvm_opts += std::string(" ") + more;
  setenv("QMR_JVM_OPTS", jvm_opts.c_str(), 1);
  /* Logged as a deployment logs: warnings and errors to a log file. With no
   * log option at all, every trace line of every call would go to standard
   * error, and the figures would measure that. */
  const std::string agent_log = "/tmp/fetch_bench_agent." + std::to_string(getpid()) + ".log";
  Server srv;
  /* BENCH_AGENT: another build of the agent (a before-and-after run). */
  const char *agent_bin = std::getenv("BENCH_AGENT") ? std::getenv("BENCH_AGENT") : AGENT_MT;
  if (!srv.start({"--tcp-only"}, {agent_bin, "+loglevel", "3", "+logfile", agent_log})) {
    fprintf(stderr, "agent did not start\n");
    return 1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(srv.tcp_port));
  /* A receive buffer that takes a whole reply in one read, as a client
   * reading large row sets would choose. */
  QClient *qc = open_client(&a, 64 * 1024);
  if (!qc) return 1;
  /* Filling a large table takes longer than a test call may. */
  timeval long_wait = {600, 0};
  clnt_control(qc->clnt, CLSET_TIMEOUT, &long_wait);
  AllocEnvArgs ea{};
  HandleRes hr{};
  qc_AllocEnv(qc, &ea, &hr);
  uint32_t env = hr.handle;
  GetInfoArgs gi{env, 0x11010000};
  GetInfoRes gr{};
  qc_GetInfo(qc, &gi, &gr);
  qc_free(1, &gr);
  ConnectRecord rec{};
  /* pg: the agent's connection reads as the Java loop does, autocommit off
   * (set below) and 100 rows per batch from the server; pgall: pgjdbc's
   * defaults, which read the whole result at execution. */
  std::string agent_url = target.url;
  if (target.stream) agent_url += (agent_url.find('?') == std::string::npos ? "?" : "&") + std::string("defaultRowFetchSize=100");
  rec.driver_class = target.driver.data();
  rec.url = agent_url.data();
  if (target.pg) {
    rec.user = target.user.data();
    rec.password = target.password.data();
  }
  ConnectArgs ca{env, &rec};
  ConnectRes cr{};
  qc_Connect(qc, &ca, &cr);
  uint32_t conn = cr.handle;
  qc_free(6, &cr);
  if (target.stream) {
    SetOptionArgs so{conn, 0x22030000, OPTVAL_INT, nullptr, 0};
    int32_t res = -1;
    if (qc_SetOption(qc, &so, &res) != 0 || res != 0) {
      fprintf(stderr, "could not turn autocommit off\n");
      return 1;
    }
  }
  hr = HandleRes{};
  qc_AllocStmt(qc, &conn, &hr);
  uint32_t stmt = hr.handle;
  if (!target.pg && (prepare(qc, stmt, create) != 0 || call(qc, 14, stmt) != 0)) {
    fprintf(stderr, "could not create the table (are the execution slots in the agent's table?)\n");
    return 1;
  }
  /* The round trip of a call that does next to nothing: the floor under
   * every fetch (the best of a few runs, the VM's threads may be busy). */
  double round_trip_us = best_round_trip(qc, stmt);
  if (round_trip_us < 0) return 1;
  /* The same calls to the echo server, over a client connection of the same
   * kind. */
  double echo_us = -1;
  int echo_port = 0;
  pid_t echo_pid = start_echo_server(&echo_port);
  if (echo_pid > 0) {
    sockaddr_in ea_addr = a;
    ea_addr.sin_port = htons(static_cast<uint16_t>(echo_port));
    if (QClient *eq = open_client(&ea_addr, 64 * 1024)) {
      echo_us = best_round_trip(eq, stmt);
      qc_close(eq);
    }
    kill(echo_pid, SIGTERM);
    waitpid(echo_pid, nullptr, 0);
  }
  double ping_us = socket_ping_pong_us();
  long rss_before = status_kb(srv.pid, "VmRSS:");
  {
    /* Restart the peak count, so VmHWM tells the peak during the reads. */
    std::ofstream clear("/proc/" + std::to_string(srv.pid) + "/clear_refs");
    clear << "5\n";
  }
  /* BENCH_PERF_OUT: the agent's passes are profiled into that file (perf
   * record, call graphs), from the first pass to the last. With
   * BENCH_PERF_EVENTS the given events are recorded instead (say
   * raw_syscalls:sys_enter,raw_syscalls:sys_exit, which
   * bench/fetch_phases.py splits into the phases of each fetch). */
  pid_t perf_pid = -1;
  if (const char *perf_out = std::getenv("BENCH_PERF_OUT")) {
    const char *events = std::getenv("BENCH_PERF_EVENTS");
    perf_pid = fork();
    if (perf_pid == 0) {
      std::string target = std::to_string(srv.pid);
      if (events && *events)
        execlp("perf", "perf", "record", "-q", "-e", events, "-o", perf_out, "-p", target.c_str(),
               static_cast<char *>(nullptr));
      else
        execlp("perf", "perf", "record", "-q", "-F", "2999", "-g", "-o", perf_out, "-p", target.c_str(),
               static_cast<char *>(nullptr));
      _exit(127);
    }
    usleep(500 * 1000);
  }
  /* The fetches go through a stream of the benchmark's own on the client's
   * connection (calls between passes through the client). Replies are
   * walked (walk_fetch_res); BENCH_FULLDECODE=1 decodes them into row sets
   * through the client's codec instead. */
  const bool full = env_on("BENCH_FULLDECODE");
  AheadStream fs;
  fs.fd = qc->sock;
  fs.made = xdrrec_create(&fs.xs, 0, 64 * 1024, &fs.fd, sock_read, sock_write) == 1;
  if (!fs.made) return 1;
  double agent_first = 0, agent_best = 0;
  long rows = 0;
  /* CPU of the agent and of this client over the best pass. */
  double best_cpu[4] = {0, 0, 0, 0};
  for (int pass = 0; pass < passes; pass++) {
    double cpu0[4], cpu1[4];
    cpu_seconds(srv.pid, &cpu0[0], &cpu0[1]);
    cpu_seconds(getpid(), &cpu0[2], &cpu0[3]);
    double t0 = bench_now();
    if (prepare(qc, stmt, select) != 0 || call(qc, 14, stmt) != 0) return 1;
    long sum = 0;
    rows = fetch_pass(&fs, stmt, per, false, full, &sum);
    if (rows < 0) return 1;
    double t1 = bench_now();
    cpu_seconds(srv.pid, &cpu1[0], &cpu1[1]);
    cpu_seconds(getpid(), &cpu1[2], &cpu1[3]);
    if (call(qc, 21, stmt) != 0) return 1; /* close the cursor */
    double rps = static_cast<double>(rows) / (t1 - t0);
    if (agent_first == 0) agent_first = rps;
    if (rps > agent_best) {
      agent_best = rps;
      for (int k = 0; k < 4; k++) best_cpu[k] = cpu1[k] - cpu0[k];
    }
    if (sum != static_cast<long>(n) * (n + 1) / 2) {
      fprintf(stderr, "wrong values: sum %ld\n", sum);
      return 1;
    }
  }
  long rss_peak = status_kb(srv.pid, "VmHWM:");
  if (perf_pid > 0) {
    kill(perf_pid, SIGINT);
    waitpid(perf_pid, nullptr, 0);
  }
  /* The same passes again, reading ahead by one call (BENCH_NOAHEAD=1
   * leaves them out); a figure beside the serial one, see fetch_pass. */
  double ahead_best = 0;
  for (int pass = 0; !env_on("BENCH_NOAHEAD") && pass < passes; pass++) {
    double t0 = bench_now();
    if (prepare(qc, stmt, select) != 0 || call(qc, 14, stmt) != 0) return 1;
    long sum = 0;
    long got = fetch_pass(&fs, stmt, per, true, full, &sum);
    double t1 = bench_now();
    if (got != rows || sum != static_cast<long>(n) * (n + 1) / 2) {
      fprintf(stderr, "reading ahead: %ld rows, sum %ld\n", got, sum);
      return 1;
    }
    if (call(qc, 21, stmt) != 0) return 1;
    double rps = static_cast<double>(got) / (t1 - t0);
    if (rps > ahead_best) ahead_best = rps;
  }
  /* BENCH_PERFMAP: the agent's VM writes /tmp/perf-<pid>.map, so a
   * profile of this run names its compiled Java frames. */
  if (std::getenv("BENCH_PERFMAP")) {
    std::string jcmd = std::string(JAVA_BIN);
    jcmd.replace(jcmd.rfind("java"), 4, "jcmd");
    jcmd += " " + std::to_string(srv.pid) + " Compiler.perfmap > /dev/null";
    if (system(jcmd.c_str()) != 0) fprintf(stderr, "no perf map: %s\n", jcmd.c_str());
  }
  qc_close(qc);

  printf("rows                 %ld per pass, %d passes (java %ld), %s\n", rows, passes, java_rows,
         target.pg ? "PostgreSQL on loopback" : "H2 in memory");
  printf("                     first pass    best pass\n");
  printf("agent rows/s         %-12.0f  %-12.0f (row sets of %d, over TCP, %s%s)\n", agent_first, agent_best, per,
         full ? "decoded into row sets" : "replies walked", target.stream ? "; autocommit off, defaultRowFetchSize=100" : target.pg ? "; pgjdbc's defaults" : "");
  printf("java loop rows/s     %-12.0f  %-12.0f%s\n", java_first, java_best,
         target.pg ? " (pgjdbc, fetch size 100)" : "");
  printf("agent / java         %-12.3f  %-12.3f\n", java_first > 0 ? agent_first / java_first : 0.0,
         java_best > 0 ? agent_best / java_best : 0.0);
  if (ahead_best > 0)
    printf("reading ahead        rows/s %.0f, / java %.3f (client sends the next fetch before decoding; "
           "not the serial figure)\n",
           ahead_best, java_best > 0 ? ahead_best / java_best : 0.0);
  if (target.pg) {
    printf("psql rows/s          %-12.0f  %-12.0f (psql -At to /dev/null, start-up included)\n", psql_first,
           psql_best);
    printf("agent / psql         %-12.3f  %-12.3f\n", psql_first > 0 ? agent_first / psql_first : 0.0,
           psql_best > 0 ? agent_best / psql_best : 0.0);
  }
  if (rows > 0)
    printf("CPU in best pass     agent %.0f ns/row user, %.0f sys; client %.0f user, %.0f sys (wall %.0f)\n",
           best_cpu[0] * 1e9 / static_cast<double>(rows), best_cpu[1] * 1e9 / static_cast<double>(rows),
           best_cpu[2] * 1e9 / static_cast<double>(rows), best_cpu[3] * 1e9 / static_cast<double>(rows),
           agent_best > 0 ? 1e9 / agent_best : 0.0);
  printf("agent RSS            %ld kB before the reads, %ld kB peak during them\n", rss_before, rss_peak);
  printf("empty call           %.1f us round trip (%.0f row sets/s at most)\n", round_trip_us,
         1e6 / round_trip_us);
  if (echo_us > 0)
    printf("echo server          %.1f us round trip (own RPC runtime, no driver): agent's own cost %.1f us\n",
           echo_us, round_trip_us - echo_us);
  if (ping_us > 0) printf("socket ping-pong     %.1f us round trip (plain loopback TCP, no RPC)\n", ping_us);
  unlink(agent_log.c_str());
  return rows == n ? 0 : 2;
}
