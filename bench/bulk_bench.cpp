/* Bulk update by bookmark under values concurrency, through the agent's
 * driver stack in process: a keyset-driven cursor with a rowset of 1,000
 * rows over a table whose compared column `note` is NULL in every tenth
 * row, one fetch (which reads the compare values), then one bulk update of
 * all 1,000 bookmarks. A counting prepare on the driver table below the
 * cursor layer gives the prepares of the update; wall time is that of the
 * bulk call. Runs on the PostgreSQL test server when QMR_PG_URL is set
 * (through tests/pg/with_pg.sh), else on H2 in memory. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/dbsv_main.h"
#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/scs.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-records.h"
#include "bench/bench_connect.h"

namespace {

const DRV_Entries *t;
uint32_t conn;
bool pg;
long prepares = 0;

int counting_prepare(DrvHandle stmt, const char *sql) {
  prepares++;
  return jdbc_Prepare(stmt, sql);
}

int exec(const char *sql) { return bench_exec(t, conn, sql); }

RowSet *names(int n, int pass) {
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!rs || rs_init(rs, 1) != 0) return nullptr;
  rs->cols[0].type = RST_STRING;
  rs->cols[0].elem_len = 33;
  rs->cols_used = 1;
  if (rs_alloc_rows(rs, n) != 0) return nullptr;
  for (int i = 0; i < n; i++) {
    snprintf(reinterpret_cast<char *>(rs_slot(&rs->cols[0], i)), 33, "pass %d row %d", pass, i + 1);
    rs->cols[0].ind[i] = 0;
  }
  rs->rows_filled = n;
  return rs;
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 1000;
  const int passes = argc > 2 ? atoi(argv[2]) : 3;
  if (n < 1 || n > 65535) return 2;
  setenv("CLASSPATH", "/usr/share/java/h2.jar:/usr/share/java/postgresql.jar", 1);
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx512m", 1);
  static DRV_Entries bottom = jdbc_Entries;
  bottom.DRV_Prepare = counting_prepare;
  DRV_Engine engine{};
  const DrvLayer layers[] = {{"cursor layer", SCS_Init}};
  if (drv_stack_build(&engine, &bottom, layers, 1, 0) != 0) return 1;
  t = engine.entries;
  DrvCallOwnerScope scope(0xBE);
  opt_no_rowset_limit = 1; /* the agent's norowsetlimit: a rowset of every bookmark */
  uint32_t env = 0;
  if (bench_connect(t, "jdbc:h2:mem:bulkbench;DB_CLOSE_DELAY=-1", &env, &conn, &pg) != 0) return 1;
  exec("DROP TABLE bench_bulk");
  exec("CREATE TABLE bench_bulk (id INT PRIMARY KEY, name VARCHAR(32), note VARCHAR(32))");
  const std::string range = pg ? "generate_series(1, " + std::to_string(n) + ") g" : "SYSTEM_RANGE(1, " + std::to_string(n) + ")";
  const std::string id = pg ? "g" : "X";
  const std::string fill = "INSERT INTO bench_bulk SELECT " + id + ", 'row ' || " + id + ", CASE WHEN MOD(" + id +
                           ", 10) = 0 THEN NULL ELSE 'note ' || " + id + " END FROM " + range;
  if (exec(fill.c_str()) != 0) {
    fprintf(stderr, "insert failed\n");
    return 1;
  }
  /* NULL at every tenth row: the texts rebuilt at the first row, at each
   * row with a NULL and at the row after it would be 1 + 2 per NULL row
   * (less one when the last row holds a NULL). */
  int rebuild_rule = 1;
  for (int i = 1; i <= n; i++)
    if (i % 10 == 0) rebuild_rule += i < n ? 2 : 1;
  printf("database: %s, %d bookmarks, %d with a NULL compare value, NULL patterns: 2\n", pg ? "PostgreSQL" : "H2", n,
         n / 10);
  printf("rebuilding at the first row, each NULL row and the row after it would prepare %d texts\n", rebuild_rule);
  uint32_t h = 0;
  t->DRV_AllocStmt(conn, &h);
  const int32_t opts[][2] = {{0x32030006, 1}, {0x32030009, n}, {0x32030007, 4}};
  for (const auto &o : opts) {
    int32_t v = o[1];
    if (int st = t->DRV_SetOption(h, static_cast<uint32_t>(o[0]), &v)) fprintf(stderr, "option %x: %d\n", o[0], st);
  }
  if (t->DRV_Prepare(h, "SELECT id, name, note FROM bench_bulk ORDER BY id") || t->DRV_Execute(h)) {
    fprintf(stderr, "cursor failed\n");
    return 1;
  }
  std::vector<uint32_t> books(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) books[static_cast<size_t>(i)] = static_cast<uint32_t>(i + 1);
  int worst = 0;
  for (int pass = 1; pass <= passes; pass++) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    const double f0 = bench_now();
    int st = t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, 2);
    const double f1 = bench_now();
    srs_destroy(&out);
    if (st) {
      fprintf(stderr, "fetch failed: %d\n", st);
      return 1;
    }
    uint16_t *statuses = nullptr, rows = 0;
    uint16_t *cols = static_cast<uint16_t *>(malloc(sizeof(uint16_t)));
    cols[0] = 2;
    prepares = 0;
    const double u0 = bench_now();
    st = t->DRV_BulkOperations(h, 5, books.data(), static_cast<uint16_t>(n), names(n, pass), cols, 1, &statuses, &rows,
                               &out);
    const double u1 = bench_now();
    int updated = 0;
    for (int i = 0; statuses && i < n; i++) updated += statuses[i] == 2;
    free(statuses);
    srs_destroy(&out);
    if (prepares > worst) worst = static_cast<int>(prepares);
    printf("pass %d: fetch of %d rows with their compare values %.1f ms; bulk update status %d, %d rows updated, "
           "%ld prepares (%.4f per row), %.1f ms (%.1f us per row)\n",
           pass, n, (f1 - f0) * 1e3, st, updated, prepares, static_cast<double>(prepares) / n, (u1 - u0) * 1e3,
           (u1 - u0) * 1e6 / n);
  }
  printf("goal: no more prepares than NULL patterns plus one (3): %s (worst pass %d)\n", worst <= 3 ? "met" : "missed",
         worst);
  t->DRV_FreeStmt(h);
  exec("DROP TABLE bench_bulk");
  t->DRV_Disconnect(conn);
  t->DRV_FreeEnv(env);
  return 0;
}
