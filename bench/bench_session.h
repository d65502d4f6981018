#ifndef QMR_BENCH_BENCH_SESSION_H
#define QMR_BENCH_BENCH_SESSION_H
/* The database session of the in-process cursor benchmarks: an environment
 * and a connection through a driver table, on the PostgreSQL test server
 * when QMR_PG_URL is set (through tests/pg/with_pg.sh), else on an H2
 * in-memory database; statements run through the same table. */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/protocol.h"
#include "jdbc/j-records.h"

struct BenchSession {
  const DRV_Entries *t = nullptr;
  uint32_t env = 0, conn = 0;
  bool pg = false;
};

/* Connects through t (the calling owner's handles); false when the
 * environment or the connection cannot be made. */
inline bool bench_open(BenchSession *b, const DRV_Entries *t, const char *h2_url) {
  b->t = t;
  if (t->DRV_AllocEnv(nullptr, &b->env) != 0) return false;
  char buf[16];
  t->DRV_GetInfo(b->env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr);
  const char *url = getenv("QMR_PG_URL");
  std::string password;
  ConnectRecord r{};
  if (url && *url) {
    b->pg = true;
    if (const char *pwfile = getenv("QMR_PG_PASSWORD_FILE")) {
      FILE *f = fopen(pwfile, "r");
      char line[256] = "";
      if (f && fgets(line, sizeof line, f)) line[strcspn(line, "\r\n")] = 0;
      if (f) fclose(f);
      password = line;
    }
    r.driver_class = const_cast<char *>("org.postgresql.Driver");
    r.url = const_cast<char *>(url);
    r.user = getenv("QMR_PG_USER");
    r.password = password.data();
  } else {
    r.driver_class = const_cast<char *>("org.h2.Driver");
    r.url = const_cast<char *>(h2_url);
    r.user = const_cast<char *>("sa");
  }
  if (t->DRV_Connect(b->env, &r, &b->conn) != 0) {
    fprintf(stderr, "connect failed\n");
    return false;
  }
  return true;
}

/* Prepares and executes sql on a statement of its own. */
inline int bench_exec(const BenchSession &b, const char *sql) {
  uint32_t h = 0;
  if (int st = b.t->DRV_AllocStmt(b.conn, &h)) return st;
  int st = b.t->DRV_Prepare(h, sql);
  if (!st) st = b.t->DRV_Execute(h);
  b.t->DRV_FreeStmt(h);
  return st;
}

inline double bench_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#endif
