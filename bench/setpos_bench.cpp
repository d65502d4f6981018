/* Positioned update under values concurrency through the agent's driver
 * stack, in process: a cursor (keyset-driven unless the arguments name
 * another type) over a table whose compared column is NULL in about 10% of
 * the rows (seeded), one rowset of 1,000 rows (the agent's option
 * norowsetlimit) updated with one positioned update of all rows, then the
 * same rows in rowsets of 100 (or the rowset size the arguments give, a
 * divisor of the rows). A counting prepare below the cursor
 * layer gives the statements prepared per row; beside it the number of
 * prepares that a rebuild for every row with a NULL compare value and
 * every row after one would have cost; and the time of the cursor's
 * prepare and execute (its analysis, the compare forms asked of the
 * database, its keys), of its fetches and the statements it prepared
 * below the layer in each step; last, the same fetches of a read-only
 * cursor, the reference. A pass over all rows first warms the VM up. Runs on the PostgreSQL
 * test server when QMR_PG_URL is set (through tests/pg/with_pg.sh), else
 * on H2 in memory.
 * The goal: no more prepares per update than distinct NULL patterns + 1. */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent/dbsv_main.h"
#include "agent/engine.h"
#include "bench/bench_connect.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/scs.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-records.h"

namespace {

const DRV_Entries *t;
uint32_t conn;
bool pg;
long dml_prepares = 0;
long prepares_below = 0; /* every statement prepared below the cursor layer */

int counting_prepare(DrvHandle stmt, const char *sql) {
  if (sql && strncmp(sql, "UPDATE", 6) == 0) dml_prepares++;
  prepares_below++;
  return jdbc_Prepare(stmt, sql);
}

/* The cursor the arguments name: its type, a keyset size for a mixed
 * cursor (keyset-driven, keys read in blocks), and the compared columns
 * (option 0x3203041A: 1 the table's, 2 those of the select list). */
struct Cursor {
  const char *name;
  int32_t type;
  bool mixed;
  int32_t columns;
};

/* Allocates a statement with the cursor's options under concurrency
 * `concurrency` and rowsets of `rowset` rows; 0 when an option failed. A
 * mixed cursor's keyset holds two rowsets. */
uint32_t cursor_statement(const Cursor &c, int32_t concurrency, int32_t rowset) {
  uint32_t h = 0;
  if (t->DRV_AllocStmt(conn, &h) != 0) return 0;
  int32_t v = c.type;
  int st = t->DRV_SetOption(h, 0x32030006, &v);
  v = 2 * rowset;
  if (!st && c.mixed) st = t->DRV_SetOption(h, 0x32030008, &v);
  if (!st) st = t->DRV_SetOption(h, 0x32030007, &concurrency);
  v = rowset;
  if (!st) st = t->DRV_SetOption(h, 0x32030009, &v);
  v = c.columns;
  if (!st && concurrency == 4) st = t->DRV_SetOption(h, 0x3203041A, &v);
  if (st) {
    fprintf(stderr, "the cursor's options were refused (%d)\n", st);
    t->DRV_FreeStmt(h);
    return 0;
  }
  return h;
}

/* The fetch of the rowset starting at row `first` (from 0): an absolute
 * one, or the next rowset where the cursor takes no other (dynamic and
 * mixed cursors). */
int fetch_rowset(const Cursor &c, uint32_t h, int32_t first, StatusRowSet **out) {
  uint32_t fetched = 0;
  int32_t size = 0;
  const bool next = c.type == 2 || c.mixed;
  return t->DRV_ExtendedFetch(h, out, next ? 1 : first + 1, &fetched, &size, next ? 1 : 5);
}

/* The seconds of all fetches of a read-only cursor of the same type over
 * the same rows: the reference of the fetches under values concurrency. */
double read_only_fetches(const Cursor &c, int n, int32_t rowset) {
  const uint32_t h = cursor_statement(c, 1, rowset);
  if (!h) return 0;
  double seconds = 0;
  if (t->DRV_Prepare(h, "SELECT id, price, note FROM bench_pos ORDER BY id") || t->DRV_Execute(h)) {
    fprintf(stderr, "read-only cursor failed\n");
  } else {
    for (int32_t first = 0; first < n; first += rowset) {
      StatusRowSet *out = nullptr;
      const double t0 = bench_now();
      if (fetch_rowset(c, h, first, &out) != 0) fprintf(stderr, "read-only fetch failed\n");
      seconds += bench_now() - t0;
      srs_destroy(&out);
    }
  }
  t->DRV_FreeStmt(h);
  return seconds;
}

double now() { return bench_now(); }

int exec(const char *sql) { return bench_exec(t, conn, sql); }

/* n rows; note NULL in about 10% of them. Returns each row's NULL flag. */
std::vector<bool> make_table(int n) {
  exec("DROP TABLE bench_pos");
  exec("CREATE TABLE bench_pos (id INT PRIMARY KEY, price INT, note VARCHAR(32))");
  std::mt19937 rng(11);
  std::vector<bool> nulls;
  std::string batch;
  for (int i = 1; i <= n; i++) {
    const bool null = rng() % 10 == 0;
    nulls.push_back(null);
    batch += (batch.empty() ? "" : ", ") + std::string("(") + std::to_string(i) + ", " + std::to_string(i) + ", " +
             (null ? std::string("NULL") : "'note " + std::to_string(i) + "'") + ")";
    if (i % 500 == 0 || i == n) {
      if (exec(("INSERT INTO bench_pos VALUES " + batch).c_str()) != 0) fprintf(stderr, "insert failed\n");
      batch.clear();
    }
  }
  return nulls;
}

/* Prepares of a rebuild for the first row, every row with a NULL compare
 * value and every row after one. */
long per_row_rebuilds(const std::vector<bool> &nulls, int first, int count) {
  long n = 0;
  for (int i = first; i < first + count; i++)
    if (i == first || nulls[static_cast<size_t>(i)] || nulls[static_cast<size_t>(i - 1)]) n++;
  return n;
}

/* Updates every row of the table in rowsets of `rowset` rows; prints the
 * figures of the run. */
void run(const Cursor &c, const std::vector<bool> &nulls, int rowset, bool print = true) {
  const int n = static_cast<int>(nulls.size());
  const uint32_t h = cursor_statement(c, 4, rowset);
  if (!h) return;
  prepares_below = 0;
  const double open_t0 = now();
  if (t->DRV_Prepare(h, "SELECT id, price, note FROM bench_pos ORDER BY id") || t->DRV_Execute(h)) {
    fprintf(stderr, "cursor failed\n");
    t->DRV_FreeStmt(h);
    return;
  }
  const double open_s = now() - open_t0;
  const long open_prepares = prepares_below;
  double fetch_s = 0, first_fetch_s = 0, update_s = 0;
  long prepares = 0, rebuilds = 0, updated = 0, calls = 0, fetch_prepares = 0, update_prepares = 0;
  for (int first = 0; first < n; first += rowset) {
    StatusRowSet *out = nullptr;
    prepares_below = 0;
    double t0 = now();
    if (fetch_rowset(c, h, first, &out) != 0) fprintf(stderr, "fetch failed\n");
    const double fetch_one = now() - t0;
    fetch_s += fetch_one;
    if (first == 0) first_fetch_s = fetch_one;
    fetch_prepares += prepares_below;
    srs_destroy(&out);
    RowSet *values = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
    rs_init(values, 1);
    values->cols[0].type = RST_LONG;
    values->cols[0].elem_len = 4;
    values->cols_used = 1;
    rs_alloc_rows(values, rowset);
    for (int32_t r = 0; r < rowset; r++) {
      const int32_t price = -(first + r + 1);
      memcpy(rs_slot(&values->cols[0], r), &price, 4);
      values->cols[0].ind[r] = 0;
    }
    values->rows_filled = rowset;
    uint16_t *cols = static_cast<uint16_t *>(malloc(sizeof(uint16_t)));
    cols[0] = 2;
    uint16_t *statuses = nullptr;
    uint32_t count = 0;
    dml_prepares = 0;
    prepares_below = 0;
    t0 = now();
    const int st = t->DRV_SetPos(h, -2, 2, 0, &statuses, &count, values, cols, 1);
    update_s += now() - t0;
    update_prepares += prepares_below;
    if (st != 0) fprintf(stderr, "update answered %d\n", st);
    for (uint32_t i = 0; i < count; i++) updated += statuses[i] == 2;
    free(statuses);
    prepares += dml_prepares;
    rebuilds += per_row_rebuilds(nulls, first, rowset);
    calls++;
  }
  t->DRV_FreeStmt(h);
  std::set<bool> patterns(nulls.begin(), nulls.end());
  if (!print) return;
  printf("rowset %4d: %ld positioned updates, %ld rows updated; prepares %ld (%.4f per row, %.1f per update;"
         " goal per update <= %zu); a rebuild per NULL row and the row after would prepare %ld\n",
         rowset, calls, updated, prepares, static_cast<double>(prepares) / n, static_cast<double>(prepares) / calls,
         patterns.size() + 1, rebuilds);
  printf("             prepare and execute (the analysis and the keys) %.1f ms; fetch with compare values %.3f s"
         " (%.1f us per row), update %.3f s (%.1f us per row, %.0f rows/s)\n",
         1e3 * open_s, fetch_s, 1e6 * fetch_s / n, update_s, 1e6 * update_s / n, n / update_s);
  const int rest = n > rowset ? n - rowset : 0;
  printf("             fetches: the first %.2f ms, the others %.1f us per row; statements prepared below the layer:"
         " prepare and execute %ld, fetches %ld, updates %ld\n",
         1e3 * first_fetch_s, rest ? 1e6 * (fetch_s - first_fetch_s) / rest : 0.0, open_prepares, fetch_prepares,
         update_prepares);
}

/* The reference, after the passes under values concurrency (which it
 * would otherwise precede with statements of its own): the same fetches
 * of a read-only cursor. */
void print_reference(const Cursor &c, int n, int rowset) {
  const double s = read_only_fetches(c, n, rowset);
  printf("rowset %4d read-only (the reference): fetch %.3f s (%.1f us per row)\n", rowset, s, 1e6 * s / n);
}

/* The cursor named by its argument ("keyset" when none): 0, or 1 for an
 * unknown name. */
int cursor_named(const char *type, const char *columns, Cursor *out) {
  const Cursor types[] = {{"keyset", 1, false, 1}, {"static", 3, false, 1}, {"dynamic", 2, false, 1},
                          {"mixed", 1, true, 1}};
  for (const Cursor &c : types) {
    if (strcmp(type, c.name) != 0) continue;
    *out = c;
    if (strcmp(columns, "table") == 0) return 0;
    out->columns = 2;
    return strcmp(columns, "select") == 0 ? 0 : 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 1000;
  /* the rowset of the second pass: a tenth of the rows unless given */
  const int small = argc > 4 ? atoi(argv[4]) : n / 10 > 0 ? n / 10 : 1;
  Cursor cursor{};
  if (n < 1 || small < 1 || small > n || n % small != 0 ||
      cursor_named(argc > 2 ? argv[2] : "keyset", argc > 3 ? argv[3] : "table", &cursor) != 0) {
    fprintf(stderr, "usage: setpos_bench [rows] [keyset|static|dynamic|mixed] [table|select] [rowset]\n");
    return 2;
  }
  setenv("CLASSPATH", "/usr/share/java/h2.jar:/usr/share/java/postgresql.jar", 1);
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
  opt_no_rowset_limit = 1; /* a rowset of 1,000 rows, as the option norowsetlimit allows */
  static DRV_Entries bottom = jdbc_Entries;
  bottom.DRV_Prepare = counting_prepare;
  DRV_Engine engine{};
  const DrvLayer layers[] = {{"cursor layer", SCS_Init}};
  if (drv_stack_build(&engine, &bottom, layers, 1, 0) != 0) return 1;
  t = engine.entries;
  DrvCallOwnerScope scope(0xBE);
  uint32_t env = 0;
  if (bench_connect(t, "jdbc:h2:mem:benchpos;DB_CLOSE_DELAY=-1", &env, &conn, &pg) != 0) return 1;
  /* a client that asks this may use dynamic and mixed cursors */
  int32_t features = 0;
  if (cursor.type == 2 || cursor.mixed) t->DRV_GetInfo(conn, 0x22010011, &features, 4, nullptr);
  const std::vector<bool> nulls = make_table(n);
  long null_rows = 0;
  for (bool b : nulls) null_rows += b;
  printf("database: %s, %d rows, %ld with a NULL compare value; %s cursor, compared columns: %s\n",
         pg ? "PostgreSQL" : "H2", n, null_rows, cursor.name, cursor.columns == 2 ? "the select list's" : "the table's");
  run(cursor, nulls, small, false); /* warm-up of the VM's compiler */
  run(cursor, nulls, n);
  run(cursor, nulls, small);
  print_reference(cursor, n, n);
  print_reference(cursor, n, small);
  exec("DROP TABLE bench_pos");
  t->DRV_Disconnect(conn);
  t->DRV_FreeEnv(env);
  return 0;
}
