/* Scrollable cursors through the agent's driver stack, in process: the time
 * to build a keyset of N keys (keys/s) and random absolute fetches of
 * 10-row sets over a spilled keyset-driven and a spilled static cursor
 * (wall and CPU time and minor page faults a fetch), and over a static
 * cursor of rows of varying length (vary_table.h; alone with the argument
 * "varying").
 * Runs on the PostgreSQL test server when QMR_PG_URL is set (through
 * tests/pg/with_pg.sh), else on H2 in memory. Prints the process's resident
 * size after each step and its peak (the VM's heap included). On
 * PostgreSQL also: the same random fetches through the server's own scroll
 * cursor in a Java loop (ScrollLoop.java), over both tables, and the
 * growth of the resident size while a 200,000-row static cursor fills. Last, a 10,000-row
 * keyset-driven cursor beside an array column next to one beside a text
 * column (the only step with the argument "arrays"). The VM's heap is
 * committed and touched at start-up (-Xms equal to -Xmx, AlwaysPreTouch),
 * so that growth is memory outside the heap. */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "agent/engine.h"
#include "bench/bench_connect.h"
#include "bench/vary_table.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "jdbc/j-records.h"

namespace {

const DRV_Entries *t;
uint32_t conn;
bool pg;

long status_kb(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) v = atol(line + n);
  fclose(f);
  return v;
}

double now() { return bench_now(); }

int exec(const char *sql) { return bench_exec(t, conn, sql); }

void make_table(int n) {
  exec("DROP TABLE bench_scroll");
  exec("CREATE TABLE bench_scroll (id INT PRIMARY KEY, name VARCHAR(32), val DOUBLE PRECISION)");
  std::string sql = pg ? "INSERT INTO bench_scroll SELECT g, 'row ' || g, g * 0.5 FROM generate_series(1, " +
                             std::to_string(n) + ") g"
                       : "INSERT INTO bench_scroll SELECT X, 'row ' || X, X * 0.5 FROM SYSTEM_RANGE(1, " +
                             std::to_string(n) + ")";
  if (exec(sql.c_str()) != 0) fprintf(stderr, "insert failed\n");
}

/* The table of rows of varying length (vary_table.h). */
void make_varying_table(int n) {
  exec("DROP TABLE bench_vary");
  exec(vary_table_create("bench_vary").c_str());
  if (exec(vary_table_insert("bench_vary", n, pg).c_str()) != 0) fprintf(stderr, "insert failed\n");
}

const char kScrollSelect[] = "SELECT id, name, val FROM bench_scroll";
const char kVarySelect[] = "SELECT id, a, b, c FROM bench_vary ORDER BY id";

uint32_t open_cursor(int type, int rowset, double *seconds, const char *select = kScrollSelect) {
  uint32_t h = 0;
  t->DRV_AllocStmt(conn, &h);
  int32_t v = type;
  t->DRV_SetOption(h, 0x32030006, &v);
  v = rowset;
  t->DRV_SetOption(h, 0x32030009, &v);
  double t0 = now();
  int st = t->DRV_Prepare(h, select);
  if (!st) st = t->DRV_Execute(h);
  if (type == 3 && !st) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    st = t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, 5);
    srs_destroy(&out);
  }
  *seconds = now() - t0;
  if (st) fprintf(stderr, "cursor of type %d failed: %d\n", type, st);
  return h;
}

/* What a run of random fetches cost, per fetch: wall and CPU time (the
 * whole process, user and system) in milliseconds, and minor page faults. */
struct FetchCost {
  double ms = 0, cpu_ms = 0, faults = 0;
};

double cpu_seconds(const rusage &u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/* count random absolute fetches of `rowset` rows among the n rows of the
 * cursor h, after a tenth as many (at least 20) that warm the VM's
 * compiler up and are not counted. */
FetchCost random_fetches(uint32_t h, int n, int count, const char *what, int rowset = 10) {
  std::mt19937 rng(7);
  const int warm = std::max(20, count / 10);
  rusage u0, u1;
  double t0 = 0;
  int bad = 0;
  for (int i = -warm; i < count; i++) {
    if (i == 0) {
      getrusage(RUSAGE_SELF, &u0);
      t0 = now();
      bad = 0;
    }
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    int32_t row = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(n - rowset));
    if (t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, 5) != 0 || fetched != static_cast<uint32_t>(rowset)) bad++;
    srs_destroy(&out);
  }
  double s = now() - t0;
  getrusage(RUSAGE_SELF, &u1);
  FetchCost c;
  c.ms = 1000.0 * s / count;
  c.cpu_ms = 1000.0 * (cpu_seconds(u1) - cpu_seconds(u0)) / count;
  c.faults = static_cast<double>(u1.ru_minflt - u0.ru_minflt) / count;
  printf("%-34s %8d fetches  %9.0f fetches/s  %6.3f ms each, CPU %6.3f ms, %6.1f minor faults  (%d failed)\n",
         what, count, count / s, c.ms, c.cpu_ms, c.faults, bad);
  return c;
}

/* The Java loop over PostgreSQL's own scroll cursor on the same table
 * (vary: bench_vary in the order of its ids); milliseconds per 10-row
 * fetch, or -1. */
double server_scroll_cursor(int n, int count, bool vary = false) {
  ScrollLoopPass r;
  if (!scroll_loop(std::to_string(n) + " " + std::to_string(count) + (vary ? " bench_vary" : ""), &r)) return -1;
  const double ms = r.ns / 1e6 / static_cast<double>(r.fetched);
  printf("%-34s %8ld fetches  %9.0f fetches/s  %6.3f ms each  (%ld failed; DECLARE %.3f ms)\n",
         vary ? "PostgreSQL SCROLL CURSOR, varying" : "PostgreSQL DECLARE SCROLL CURSOR", r.fetched, 1000.0 / ms, ms,
         r.bad, r.declared_ns / 1e6);
  return ms;
}

/* A static read-only cursor over n rows of varying length (bench_vary, in
 * the order of its ids), spilled, fetched at random positions in 10-row
 * sets; on PostgreSQL beside the server's own scroll cursor over the same
 * rows. Prints the cost per fetch; answers the agent's. */
FetchCost varying_static(int n, int fetches) {
  make_varying_table(n);
  double s = 0;
  long before = status_kb("VmRSS:");
  uint32_t h = open_cursor(3, 10, &s, kVarySelect);
  printf("snapshot of %d rows of varying length filled in %.3f s, RSS %ld -> %ld kB\n", n, s, before,
         status_kb("VmRSS:"));
  const FetchCost agent = random_fetches(h, n, fetches, "random absolute, static, varying");
  printf("RSS after the fetches %ld kB\n", status_kb("VmRSS:"));
  t->DRV_FreeStmt(h);
  if (pg) {
    const double server_ms = server_scroll_cursor(n, fetches, true);
    if (server_ms > 0)
      printf("agent / PostgreSQL scroll cursor, ms per 10-row fetch, rows of varying length: %.3f / %.3f = %.2fx"
             " (goal: at most 1x)\n",
             agent.ms, server_ms, agent.ms / server_ms);
  }
  exec("DROP TABLE bench_vary");
  return agent;
}

/* Resident size while a static read-only cursor of n rows fills: before,
 * the highest value sampled every millisecond during the fill, after. */
void snapshot_fill_rss(int n) {
  make_table(n);
  std::atomic<bool> done{false};
  std::atomic<long> peak{status_kb("VmRSS:")};
  const long before = peak.load();
  std::thread sampler([&] {
    while (!done.load()) {
      long v = status_kb("VmRSS:");
      if (v > peak.load()) peak.store(v);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  double s = 0;
  uint32_t h = open_cursor(3, 10, &s);
  done.store(true);
  sampler.join();
  const long after = status_kb("VmRSS:");
  if (after > peak.load()) peak.store(after);
  const JStmt *js = jdbc_stmt_lookup(h);
  printf("snapshot of %d rows (%d in the result) filled in %.3f s: RSS %ld kB before, %ld kB at most during, %ld kB after;"
         " growth %ld kB (goal: below 32768 kB)\n",
         n, js ? js->scroll.result_size : -1, s, before, peak.load(), after, peak.load() - before);
  t->DRV_FreeStmt(h);
}

/* A 10,000-row keyset-driven cursor beside a column of an array of texts,
 * next to the same cursor beside a column of text: every rowset of 100
 * fetched, with the column in the select list (read-only) and outside it
 * (values concurrency, which reads it beside the rows as a compare value).
 * Two passes (the first warms the VM up); prints, for each, the time of
 * the execute and the fetches and the resident size before, at most
 * during (sampled every millisecond) and after, then the ratios of the
 * second pass's times. */
void array_beside_text() {
  const int n = 10000;
  const char *types[2][2] = {{"text", "VARCHAR(64)"}, {"text[]", "VARCHAR(64) ARRAY"}};
  const char *values[2][2] = {{"'row ' || g", "'row ' || X"}, {"ARRAY['row ' || g, 'b']", "ARRAY['row ' || X, 'b']"}};
  double seconds[2][2] = {};
  for (int pass = 1; pass <= 2; pass++) {
    for (int k = 0; k < 2; k++) {
      exec("DROP TABLE bench_arr");
      const char *type = types[k][pg ? 0 : 1];
      const std::string ddl = std::string("CREATE TABLE bench_arr (id INT PRIMARY KEY, n INT, x ") + type + ")";
      const std::string fill = std::string("INSERT INTO bench_arr SELECT ") + (pg ? "g, g, " : "X, X, ") +
                               values[k][pg ? 0 : 1] +
                               (pg ? " FROM generate_series(1, " + std::to_string(n) + ") g"
                                   : " FROM SYSTEM_RANGE(1, " + std::to_string(n) + ")");
      if (exec(ddl.c_str()) != 0 || exec(fill.c_str()) != 0) {
        fprintf(stderr, "the table of %s failed\n", type);
        return;
      }
      for (int values_concurrency = 0; values_concurrency < 2; values_concurrency++) {
        std::atomic<bool> done{false};
        std::atomic<long> peak{status_kb("VmRSS:")};
        const long before = peak.load();
        std::thread sampler([&] {
          while (!done.load()) {
            long v = status_kb("VmRSS:");
            if (v > peak.load()) peak.store(v);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
        uint32_t h = 0;
        t->DRV_AllocStmt(conn, &h);
        int32_t v = 1;
        t->DRV_SetOption(h, 0x32030006, &v);
        v = 100;
        t->DRV_SetOption(h, 0x32030009, &v);
        v = values_concurrency ? 4 : 1;
        t->DRV_SetOption(h, 0x32030007, &v);
        const double t0 = now();
        const char *sql = values_concurrency ? "SELECT id, n FROM bench_arr" : "SELECT id, x FROM bench_arr";
        int st = t->DRV_Prepare(h, sql);
        if (!st) st = t->DRV_Execute(h);
        int32_t rows = 0;
        for (int32_t row = 1; !st && row <= n; row += 100) {
          StatusRowSet *out = nullptr;
          uint32_t fetched = 0;
          int32_t size = 0;
          st = t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, 5);
          rows += static_cast<int32_t>(fetched);
          srs_destroy(&out);
        }
        const double s = now() - t0;
        done.store(true);
        sampler.join();
        const long after = status_kb("VmRSS:");
        if (after > peak.load()) peak.store(after);
        t->DRV_FreeStmt(h);
        seconds[k][values_concurrency] = s;
        printf("pass %d: keyset of %d rows beside %-17s %-32s %6.3f s (%d rows, status %d)  RSS %ld kB before, %ld kB"
               " at most (+%ld kB), %ld kB after\n",
               pass, n, type, values_concurrency ? "values, outside the select list:" : "read-only, in the select list:", s,
               rows, st, before, peak.load(), peak.load() - before, after);
      }
    }
  }
  printf("array / text time: read-only %.2fx, values %.2fx (goal: about 1x)\n", seconds[1][0] / seconds[0][0],
         seconds[1][1] / seconds[0][1]);
  exec("DROP TABLE bench_arr");
}

}  // namespace

int main(int argc, char **argv) {
  const int fetches = argc > 1 ? atoi(argv[1]) : 2000;
  std::string cp = "/usr/share/java/h2.jar:/usr/share/java/postgresql.jar";
  setenv("CLASSPATH", cp.c_str(), 1);
  /* the heap committed and touched up front: later growth of the resident
   * size is memory outside it */
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xms512m -Xmx512m -XX:+AlwaysPreTouch", 1);
  DRV_Engine engine{};
  if (initDatabaseEngine(&engine, 0) != 0) return 1;
  t = engine.entries;
  DrvCallOwnerScope scope(0xBE);
  uint32_t env = 0;
  if (bench_connect(t, "jdbc:h2:mem:bench;DB_CLOSE_DELAY=-1", &env, &conn, &pg) != 0) return 1;
  printf("database: %s\n", pg ? "PostgreSQL" : "H2");
  const bool arrays_only = argc > 2 && strcmp(argv[2], "arrays") == 0;
  if (argc > 2 && strcmp(argv[2], "varying") == 0) {
    varying_static(100000, fetches);
    t->DRV_Disconnect(conn);
    t->DRV_FreeEnv(env);
    return 0;
  }
  if (arrays_only) {
    array_beside_text();
    t->DRV_Disconnect(conn);
    t->DRV_FreeEnv(env);
    return 0;
  }
  for (int n : {5000, 50000, 500000}) {
    make_table(n);
    double s = 0;
    uint32_t h = open_cursor(1, 10, &s);
    printf("keyset build %7d keys            %8.3f s  %10.0f keys/s  RSS %ld kB, peak %ld kB\n", n, s,
           n / s, status_kb("VmRSS:"), status_kb("VmHWM:"));
    t->DRV_FreeStmt(h);
  }
  make_table(100000);
  FetchCost agent[2];
  for (int type : {1, 3}) {
    double s = 0;
    long before = status_kb("VmRSS:");
    uint32_t h = open_cursor(type, 10, &s);
    printf("%s of 100000 rows filled in %.3f s, RSS %ld -> %ld kB\n", type == 1 ? "keyset" : "snapshot",
           s, before, status_kb("VmRSS:"));
    agent[type == 1 ? 0 : 1] =
        random_fetches(h, 100000, fetches, type == 1 ? "random absolute, keyset-driven" : "random absolute, static");
    t->DRV_FreeStmt(h);
  }
  if (pg) {
    const double server_ms = server_scroll_cursor(100000, fetches);
    if (server_ms > 0)
      printf("agent / PostgreSQL scroll cursor, ms per 10-row fetch: keyset-driven %.3f / %.3f = %.2fx,"
             " static %.3f / %.3f = %.2fx (goal: within 2x)\n",
             agent[0].ms, server_ms, agent[0].ms / server_ms, agent[1].ms, server_ms, agent[1].ms / server_ms);
  }
  exec("DROP TABLE bench_scroll");
  /* Beside the static cursor over rows of one length, one over rows of
   * varying length (windows of as many rows as fit the cache's bytes, which
   * vary from window to window). */
  varying_static(100000, fetches);
  if (pg) snapshot_fill_rss(200000);
  array_beside_text();
  t->DRV_Disconnect(conn);
  t->DRV_FreeEnv(env);
  return 0;
}
