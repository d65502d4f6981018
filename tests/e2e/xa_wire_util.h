/* The XA suites' client side: X/Open values and identifiers, the XA
 * resource managers of the tests (a data source each, with its connection
 * settings), a wire client with the calls the suites make, and the thread
 * count of the agent's process. */
#ifndef QMR_TESTS_E2E_XA_WIRE_UTIL_H
#define QMR_TESTS_E2E_XA_WIRE_UTIL_H
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

namespace xa_e2e {

using namespace e2e;

/* X/Open values. */
constexpr int32_t TMNOFLAGS = 0, TMSUCCESS = 0x04000000, TMFAIL = 0x20000000, TMONEPHASE = 0x40000000,
                  TMSTARTRSCAN = 0x01000000, TMENDRSCAN = 0x00800000, TMSUSPEND = 0x02000000;
constexpr int XA_OK = 0, XA_RDONLY = 3, XAER_RMERR = -3, XAER_NOTA = -4, XAER_INVAL = -5,
              XAER_PROTO = -6;

inline XID make_xid(int32_t format, const std::string &gtrid, const std::string &bqual) {
  XID x{};
  x.formatID = format;
  x.gtrid_length = static_cast<int64_t>(gtrid.size());
  x.bqual_length = static_cast<int64_t>(bqual.size());
  memcpy(x.data, gtrid.data(), gtrid.size());
  memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}

/* The transaction name pgjdbc gives PostgreSQL for a branch: the format
 * id, the global transaction id and the branch qualifier in base64, joined
 * by '_'; a test that counts pg_prepared_xacts counts its own branch only,
 * since other programs prepare branches on the same server. */
inline std::string pg_gid(const XID &x) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto b64 = [](const unsigned char *p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
      const uint32_t v = (uint32_t{p[i]} << 16) | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0u) | (i + 2 < n ? p[i + 2] : 0u);
      out += digits[(v >> 18) & 63];
      out += digits[(v >> 12) & 63];
      out += i + 1 < n ? digits[(v >> 6) & 63] : '=';
      out += i + 2 < n ? digits[v & 63] : '=';
    }
    return out;
  };
  const auto *d = reinterpret_cast<const unsigned char *>(x.data);
  const size_t g = static_cast<size_t>(x.gtrid_length), b = static_cast<size_t>(x.bqual_length);
  return std::to_string(static_cast<int32_t>(x.formatID)) + "_" + b64(d, g) + "_" + b64(d + g, b);
}

inline std::string xid_text(const XID &x) {
  return std::to_string(static_cast<int32_t>(x.formatID)) + ":" +
         std::string(x.data, static_cast<size_t>(x.gtrid_length)) + "/" +
         std::string(x.data + x.gtrid_length, static_cast<size_t>(x.bqual_length));
}

/* One XA resource manager reached through a data source: the plain class
 * before ';' and the XA class after it, with a property list. */
struct Rm {
  const char *name;
  qmrtest::DbKind kind;
  const char *classes;
};
const Rm kRms[] = {
    {"H2", qmrtest::DB_H2, "org.h2.jdbcx.JdbcDataSource;org.h2.jdbcx.JdbcDataSource"},
    {"Derby", qmrtest::DB_DERBY,
     "org.apache.derby.jdbc.EmbeddedDataSource;org.apache.derby.jdbc.EmbeddedXADataSource"},
    {"PostgreSQL", qmrtest::DB_POSTGRES,
     "org.postgresql.ds.PGSimpleDataSource;org.postgresql.xa.PGXADataSource"},
    {"HSQLDB", qmrtest::DB_HSQLDB,
     "org.hsqldb.jdbc.JDBCDataSource;org.hsqldb.jdbc.pool.JDBCXADataSource"},
};

enum { H2, DERBY, PG, HSQLDB };

/* A fresh directory for on-disk databases, removed at the end. */
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/qmr_xa_XXXXXX";
    if (mkdtemp(t)) path = t;
  }
  ~TempDir() {
    if (!path.empty()) (void)system(("rm -rf '" + path + "'").c_str());
  }
};

/* Connection settings of a resource manager: property list, user, password;
 * false (with why) when it is not available here. */
struct RmEnv {
  std::string props, user, password, why, error;
  bool available = false;
};
inline RmEnv rm_env(const Rm &rm, const std::string &db, const TempDir &dir) {
  RmEnv r;
  qmrtest::DriverEnv d = qmrtest::driver_env(rm.kind, db);
  r.error = d.error;
  r.why = d.why;
  if (!d.available) return r;
  r.user = d.user;
  r.password = d.password;
  switch (rm.kind) {
    case qmrtest::DB_H2:
      r.props = "URL=jdbc:h2:mem:" + db;
      break;
    case qmrtest::DB_HSQLDB:
      /* The XA data source takes the login it was configured with. */
      r.props = "Url=jdbc:hsqldb:mem:" + db + ";User=" + d.user + ";Password=" + d.password;
      break;
    case qmrtest::DB_DERBY:
      r.props = "DatabaseName=" + dir.path + "/" + db + ";CreateDatabase=create";
      break;
    case qmrtest::DB_POSTGRES:
      r.props = "URL=" + d.url;
      break;
  }
  r.available = true;
  return r;
}

#define REQUIRE_RM(e, rm)                                               \
  do {                                                                  \
    if (!(e).error.empty()) FAIL() << (rm).name << ": " << (e).error;   \
    if (!(e).available) GTEST_SKIP() << (rm).name << ": " << (e).why;   \
  } while (0)

/* One client connection with the calls the tests make. */
struct Wire {
  QClient *qc = nullptr;
  uint32_t env = 0;
  explicit Wire(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    qc = qc_open_tcp(&a);
    if (!qc) return;
    AllocEnvArgs args{};
    HandleRes res{};
    if (qc_AllocEnv(qc, &args, &res) == 0 && res.status == 0) env = res.handle;
    GetInfoArgs gi{env, 0x11010000};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) == 0) qc_free(1, &gr);
  }
  ~Wire() {
    if (qc) qc_close(qc);
  }
  bool ok() const { return qc && env; }
  int handle_call(uint32_t proc, uint32_t h) {
    int32_t res = -1;
    return qc_call(qc, proc, &h, &res) == 0 ? res : -100;
  }
  /* The connect may open a database on disk for the first time: Derby
   * then creates it, syncing its files to disk some 150 times, which beside
   * other writers on a busy machine has taken longer than the usual wait
   * for an answer. The connect waits up to two minutes (stretched in
   * sanitizer builds). */
  int connect(const Rm &rm, const RmEnv &e, uint32_t *h) {
    ConnectRecord rec{};
    rec.driver_class = const_cast<char *>(rm.classes);
    rec.url = const_cast<char *>(e.props.c_str());
    rec.user = const_cast<char *>(e.user.c_str());
    rec.password = const_cast<char *>(e.password.c_str());
    ConnectArgs args{env, &rec};
    ConnectRes res{};
    qc_set_wait(qc, scaled_ms(120000) / 1000);
    const int32_t rpc = qc_Connect(qc, &args, &res);
    qc_set_wait(qc, 0);
    if (rpc != 0) return -100;
    *h = res.handle;
    int st = res.status;
    qc_free(6, &res);
    return st;
  }
  int disconnect(uint32_t h) { return handle_call(7, h); }
  int info_int(uint32_t h, uint32_t code, int32_t *value) {
    GetInfoArgs args{h, code};
    GetInfoRes res{};
    if (qc_GetInfo(qc, &args, &res) != 0) return -100;
    *value = res.ival;
    int st = res.status;
    qc_free(1, &res);
    return st;
  }
  int set_int(uint32_t h, uint32_t code, int32_t value) {
    SetOptionArgs args{h, code, 2, nullptr, value};
    int32_t res = -100;
    return qc_SetOption(qc, &args, &res) == 0 ? res : -100;
  }
  std::string errors(uint32_t h) {
    GetErrorsRes res{};
    std::string out;
    if (qc_GetErrors(qc, &h, &res) != 0) return "(call failed)";
    for (uint32_t i = 0; i < res.texts.count; i++) out += res.texts.texts[i] ? res.texts.texts[i] : "";
    qc_free(3, &res);
    return out;
  }
  /* Runs a statement on a new statement handle: its status. */
  int exec(uint32_t conn, const std::string &sql) {
    HandleRes hr{};
    if (qc_AllocStmt(qc, &conn, &hr) != 0 || hr.status != 0) return -100;
    PrepareExecuteArgs pe{hr.handle, const_cast<char *>(sql.c_str()), nullptr, {0, nullptr}};
    int32_t res = -100;
    if (qc_PrepareExecute(qc, &pe, &res) != 0) res = -100;
    handle_call(9, hr.handle);
    return res;
  }
  /* Number of rows a query gives, or -1. */
  int count(uint32_t conn, const std::string &sql) {
    HandleRes hr{};
    if (qc_AllocStmt(qc, &conn, &hr) != 0 || hr.status != 0) return -1;
    PrepareExecuteArgs pe{hr.handle, const_cast<char *>(sql.c_str()), nullptr, {0, nullptr}};
    int32_t res = -1;
    int n = -1;
    if (qc_PrepareExecute(qc, &pe, &res) == 0 && res == 0) {
      n = 0;
      for (;;) {
        FetchArgs fa{hr.handle, 100};
        FetchRes fr{};
        if (qc_Fetch(qc, &fa, &fr) != 0) {
          n = -1;
          break;
        }
        int got = fr.status == 0 ? fr.rows.rows_filled : 0;
        qc_free(20, &fr);
        if (got <= 0) break;
        n += got;
      }
    }
    handle_call(9, hr.handle);
    return n;
  }
  int xa_open(uint32_t h, int use_worker = 0) {
    XaOpenArgs a{h, use_worker, nullptr, 0, 0};
    int32_t r = -100;
    return qc_XaOpen(qc, &a, &r) == 0 ? r : -100;
  }
  int xa_close(uint32_t h) {
    XaCloseArgs a{h, nullptr, 0, 0};
    int32_t r = -100;
    return qc_XaClose(qc, &a, &r) == 0 ? r : -100;
  }
  /* proc: 57 commit, 59 end, 60 forget, 62 prepare, 64 rollback, 65 start. */
  int xa_xid(uint32_t proc, uint32_t h, const XID &xid, int32_t flags) {
    XID copy = xid;
    XaXidArgs a{h, &copy, 0, flags};
    int32_t r = -100;
    return qc_call(qc, proc, &a, &r) == 0 ? r : -100;
  }
  int start(uint32_t h, const XID &x, int32_t f = TMNOFLAGS) { return xa_xid(65, h, x, f); }
  int end(uint32_t h, const XID &x, int32_t f = TMSUCCESS) { return xa_xid(59, h, x, f); }
  int prepare(uint32_t h, const XID &x) { return xa_xid(62, h, x, 0); }
  int commit(uint32_t h, const XID &x, int32_t f = TMNOFLAGS) { return xa_xid(57, h, x, f); }
  int rollback(uint32_t h, const XID &x) { return xa_xid(64, h, x, 0); }
  int forget(uint32_t h, const XID &x) { return xa_xid(60, h, x, 0); }
  int recover(uint32_t h, int32_t count, int32_t flags, std::vector<XID> *out) {
    XaRecoverArgs a{h, count, 0, flags};
    XaRecoverRes r{};
    if (qc_XaRecover(qc, &a, &r) != 0) return -100;
    if (out) out->assign(r.xids.items, r.xids.items + r.xids.count);
    int st = r.status;
    qc_free(63, &r);
    return st;
  }
  int complete(uint32_t h) {
    int32_t handle = 0;
    XaCompleteArgs a{h, &handle, 0, 0};
    XaCompleteRes r{};
    return qc_XaComplete(qc, &a, &r) == 0 ? r.status : -100;
  }
};

/* Threads of the process that carry its main thread's name: the agent's
 * own threads (main, signals, connections, workers), also while attached
 * to the Java VM, but none of the threads the VM or a driver starts, which
 * are named and come and go on their own. -1 when the process is gone. */
inline int agent_threads(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string name;
  if (!std::getline(std::ifstream(base + "/comm"), name)) return -1;
  std::error_code ec;
  int n = 0;
  for (const auto &task : std::filesystem::directory_iterator(base + "/task", ec)) {
    std::string comm;
    if (std::getline(std::ifstream(task.path() / "comm"), comm) && comm == name) n++;
  }
  return ec ? -1 : n;
}

}  // namespace xa_e2e

#endif
