#ifndef QMR_BENCH_BENCH_CONNECT_H
#define QMR_BENCH_BENCH_CONNECT_H
/* Helpers of the in-process benchmarks. The session: an environment (with the broker's
 * handshake) and a connection through the stack t, to the PostgreSQL test
 * server when QMR_PG_URL is set (through tests/pg/with_pg.sh), else to the
 * H2 in-memory database h2_url. 0, or 1 when either fails. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/drv_entries.h"
#include "agent/protocol.h"
#include "bench/bench_proc.h"
#include "jdbc/j-records.h"

inline int bench_connect(const DRV_Entries *t, const char *h2_url, uint32_t *env, uint32_t *conn, bool *pg) {
  if (t->DRV_AllocEnv(nullptr, env) != 0) return 1;
  char buf[16];
  t->DRV_GetInfo(*env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr);
  const char *url = getenv("QMR_PG_URL");
  std::string password;
  ConnectRecord r{};
  *pg = url && *url;
  if (*pg) {
    password = bench_pg_password();
    r.driver_class = const_cast<char *>("org.postgresql.Driver");
    r.url = const_cast<char *>(url);
    r.user = getenv("QMR_PG_USER");
    r.password = password.data();
  } else {
    r.driver_class = const_cast<char *>("org.h2.Driver");
    r.url = const_cast<char *>(h2_url);
    r.user = const_cast<char *>("sa");
  }
  if (t->DRV_Connect(*env, &r, conn) != 0) {
    fprintf(stderr, "connect failed\n");
    return 1;
  }
  return 0;
}

/* Runs sql on a fresh forward-only statement of conn. */
inline int bench_exec(const DRV_Entries *t, uint32_t conn, const char *sql) {
  uint32_t h = 0;
  if (int st = t->DRV_AllocStmt(conn, &h)) return st;
  int st = t->DRV_Prepare(h, sql);
  if (!st) st = t->DRV_Execute(h);
  t->DRV_FreeStmt(h);
  return st;
}

#endif
