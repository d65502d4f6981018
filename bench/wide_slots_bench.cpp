/* Cursors over a table keyed by a VARCHAR declared tens of thousands of
 * characters long (a slot of 130 to 240 KB a row) whose values are short,
 * through the agent's driver stack in process: the cursors of the
 * wide-slot tests (forward-only, static read-only, under values and lock
 * concurrency, keyset-driven, mixed with a move past half the rows; the key
 * in the select list or outside it; rowsets of 1 and 100), each read to its
 * end. For each: the time of the execute, of all the fetches and of the
 * slowest one, the rows, the growth of the resident size and the bytes of
 * the temporary files. Work in proportion to the declared size instead of
 * the values shows here as calls of seconds. Two passes, the first warming
 * the VM up. Databases: H2 (narrow and UTF-8 mode), HSQLDB and Derby in
 * memory, and PostgreSQL when QMR_PG_URL is set (tests/pg/with_pg.sh);
 * the second argument names one (h2, h2utf8, hsqldb, derby, pg). */

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "bench/bench_connect.h"
#include "cursor/dsc.h"
#include "cursor/tests/wide_slots_cases.h"
#include "tests/support/resident.h"

using namespace wide_slots;

namespace {

const DRV_Entries *t;

enum { NEXT = 1, FIRST = 2, RELATIVE = 6 };

struct WideDb {
  const char *arg, *name, *driver;
  std::string url, user, password;
  int width; /* the widest VARCHAR the database takes */
  bool utf8;
};

using qmrtest::resident_kb;

int exec(uint32_t conn, const std::string &sql) { return bench_exec(t, conn, sql.c_str()); }

/* One cursor read to its end; the slowest call of it in *slowest_ms. */
void read_cursor(uint32_t conn, const Case &c, int rows, const char *db, double *slowest_ms) {
  const char *sql = case_sql(c);
  temporary_bytes();
  const long start_kb = resident_kb();
  long peak_kb = start_kb;
  uint32_t h = 0;
  t->DRV_AllocStmt(conn, &h);
  if (c.type) {
    int32_t v = c.type;
    t->DRV_SetOption(h, 0x32030006, &v);
    v = c.concurrency;
    t->DRV_SetOption(h, 0x32030007, &v);
    v = c.rowset;
    t->DRV_SetOption(h, 0x32030009, &v);
    if (c.keyset_size) {
      v = c.keyset_size;
      t->DRV_SetOption(h, 0x32030008, &v);
    }
  }
  double t0 = bench_now();
  int st = t->DRV_Prepare(h, sql);
  if (!st) st = t->DRV_Execute(h);
  const double execute_ms = 1000 * (bench_now() - t0);
  double fetch_ms = 0, slowest = execute_ms;
  int fetches = 0, got = 0;
  for (int step = 0; !st && step <= rows; step++) {
    int32_t n = 0;
    t0 = bench_now();
    if (c.type == 0) {
      RowSet rs{};
      st = t->DRV_Fetch(h, static_cast<uint16_t>(c.rowset), &rs);
      n = rs.rows_filled;
      rs_free(&rs);
    } else {
      const int orientation = step == 0 ? FIRST : step == 1 && c.jump ? RELATIVE : NEXT;
      const int32_t row = orientation == RELATIVE ? jump_row(rows) : got + 1;
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      st = t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, orientation);
      n = out ? out->rows.rows_filled : 0;
      srs_destroy(&out);
    }
    const double ms = 1000 * (bench_now() - t0);
    fetch_ms += ms;
    slowest = std::max(slowest, ms);
    fetches++;
    got += n;
    peak_kb = std::max(peak_kb, resident_kb());
    if (n == 0) break;
  }
  if (st == 100 || st == 82 || st == 86) st = 0; /* past the end */
  t->DRV_FreeStmt(h);
  *slowest_ms = std::max(*slowest_ms, slowest);
  printf("%-14s %-66s execute %8.1f ms  %4d fetches %9.1f ms, slowest %8.1f ms  %4d rows  RSS +%6ld kB"
         "  files %8lld B%s\n",
         db, c.name, execute_ms, fetches, fetch_ms, slowest, got, peak_kb - start_kb, static_cast<long long>(temporary_bytes()),
         st ? "  (failed)" : "");
}

void run_db(const WideDb &w, int rows) {
  uint32_t env = 0, conn = 0;
  if (t->DRV_AllocEnv(nullptr, &env) != 0) return;
  char buf[32] = "";
  t->DRV_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr);
  ConnectRecord r{};
  r.driver_class = const_cast<char *>(w.driver);
  r.url = const_cast<char *>(w.url.c_str());
  r.user = const_cast<char *>(w.user.c_str());
  r.password = const_cast<char *>(w.password.c_str());
  r.client_options = w.utf8 ? const_cast<char *>(kUtf8Mode) : nullptr;
  if (t->DRV_Connect(env, &r, &conn) != 0) {
    fprintf(stderr, "%s: connect failed\n", w.name);
    t->DRV_FreeEnv(env);
    return;
  }
  /* as a client that asked for the capabilities (mixed cursors) */
  uint32_t len = 0;
  t->DRV_GetInfo(conn, 0x21010010, buf, sizeof buf, &len);
  exec(conn, "DROP TABLE ws_t");
  if (exec(conn, create_sql("VARCHAR(" + std::to_string(w.width) + ")")) != 0 || exec(conn, insert_sql(rows)) != 0) {
    fprintf(stderr, "%s: the table failed\n", w.name);
  } else {
    dsc_test_set_tmpfile(counted_tmpfile);
    for (int pass = 1; pass <= 2; pass++) {
      double slowest = 0;
      for (const Case &c : kCases) read_cursor(conn, c, rows, w.name, &slowest);
      printf("%-14s pass %d: the slowest call %.1f ms\n", w.name, pass, slowest);
    }
    dsc_test_set_tmpfile(nullptr);
    temporary_bytes();
  }
  exec(conn, "DROP TABLE ws_t");
  t->DRV_Disconnect(conn);
  t->DRV_FreeEnv(env);
}

}  // namespace

int main(int argc, char **argv) {
  const int rows = argc > 1 ? atoi(argv[1]) : 300;
  const char *only = argc > 2 ? argv[2] : nullptr;
  if (rows < 120) {
    fprintf(stderr, "usage: wide_slots_bench [rows, at least 120] [h2|h2utf8|hsqldb|derby|pg]\n");
    return 2;
  }
  setenv("CLASSPATH",
         "/usr/share/java/h2.jar:/usr/share/java/hsqldb.jar:/usr/share/java/derby.jar:/usr/share/java/postgresql.jar", 1);
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
  DRV_Engine engine{};
  if (initDatabaseEngine(&engine, 0) != 0) return 1;
  t = engine.entries;
  DrvCallOwnerScope scope(0xBE);
  std::vector<WideDb> dbs = {
      {"h2", "H2", "org.h2.Driver", "jdbc:h2:mem:wide;DB_CLOSE_DELAY=-1", "sa", "", 60000, false},
      {"h2utf8", "H2 UTF-8 mode", "org.h2.Driver", "jdbc:h2:mem:wide;DB_CLOSE_DELAY=-1", "sa", "", 60000, true},
      {"hsqldb", "HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:wide", "SA", "", 60000, false},
      {"derby", "Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:wide;create=true", "app", "",
       32672, false},
  };
  if (const char *url = getenv("QMR_PG_URL"); url && *url) {
    const char *user = getenv("QMR_PG_USER");
    dbs.push_back({"pg", "PostgreSQL", "org.postgresql.Driver", url, user ? user : "", bench_pg_password(), 60000,
                   false});
  }
  int ran = 0;
  for (const WideDb &w : dbs) {
    if (only && strcmp(only, w.arg) != 0) continue;
    run_db(w, rows);
    ran++;
  }
  if (!ran) fprintf(stderr, "no database named %s\n", only ? only : "");
  return ran ? 0 : 1;
}
