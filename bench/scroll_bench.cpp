/* Scroll benchmark over the wire (not a test): a static read-only cursor
 * over the table of rows of varying length (vary_table.h, 100,000 rows),
 * fetched at random absolute rows in rowsets of `size` through the agent,
 * started as the broker would, over TCP. Each pass executes the cursor (the
 * snapshot spills to the cache's files), makes `fetches` random fetches and
 * closes it; it prints the execute's time, the fetches' time, and the
 * agent's CPU time and minor page faults per fetch, of the best, the median
 * and the worst pass. On H2 in memory by default; on the PostgreSQL test
 * server when run through tests/pg/with_pg.sh, beside PostgreSQL's own
 * scroll cursor over the same rows through pgjdbc (ScrollLoop.java, the
 * same random rows and rowset size). BENCH_AGENT_BEFORE=path[:path...]
 * starts other builds of the agent beside this one, started the same way,
 * and alternates their passes, so before-and-after figures come from one
 * run under the same load.
 *   scroll_bench [fetches] [rowset size] [passes] (defaults 300, 100, 3) */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_proc.h"
#include "bench/vary_table.h"
#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "wire_client.h"

using namespace e2e;

namespace {

const int kRows = 100000;
enum : uint32_t { OPT_CURSOR_TYPE = 0x32030006, OPT_ROWSET_SIZE = 0x32030009 };
enum { STATIC = 3, ABSOLUTE = 5 };

/* The database the agents connect to. */
struct Target {
  bool pg = false;
  std::string url, driver, user, password;
};

bool pg_target(Target *t) {
  const char *url = getenv("QMR_PG_URL");
  const char *user = getenv("QMR_PG_USER");
  if (!url || !*url || !user || !getenv("QMR_PG_PASSWORD_FILE")) return false;
  t->password = bench_pg_password();
  t->pg = true;
  t->url = url;
  t->driver = "org.postgresql.Driver";
  t->user = user;
  return true;
}

/* One agent and its client's connection. */
struct Agent {
  Server srv;
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0;
  std::string log;
  ~Agent() {
    if (qc) qc_close(qc);
    if (!log.empty()) unlink(log.c_str());
  }
  bool start(const char *path, const Target &t, const std::string &log_path) {
    log = log_path;
    if (!srv.start({"--tcp-only"}, {path, "+loglevel", "3", "+logfile", log})) return false;
    if (!(qc = open_loopback(srv.tcp_port))) return false;
    /* An execute fills the snapshot of every row, longer than a call's
     * usual wait. */
    qc_set_wait(qc, 600);
    return open_connection(qc, t.driver.c_str(), t.url.c_str(), t.user.c_str(), t.password.c_str(), &env, &conn);
  }
  uint32_t stmt() { return alloc_stmt(qc, conn); }
  int option(uint32_t h, uint32_t code, int32_t v) { return set_int_option(qc, h, code, v); }
  int run(uint32_t h, const std::string &sql) { return prepare_execute(qc, h, sql.c_str()); }
  /* sql on a forward-only statement of its own. */
  int exec(const std::string &sql) { return exec_on_own_stmt(qc, conn, sql.c_str()); }
};

/* What one pass cost. */
struct Pass {
  bool ok = false;
  double execute_s = 0, fetch_s = 0, cpu_ms = 0, faults = 0; /* the last two per fetch */
};

/* A static read-only cursor over the table, executed, fetched at
 * `fetches` random rows (seed: the pass) in rowsets of size, closed. Every
 * rowset is checked: size rows, the ids from the row asked. */
Pass pass_of(Agent *a, const std::string &table, int fetches, int size, int seed) {
  Pass p;
  const uint32_t h = a->stmt();
  if (!h || a->option(h, OPT_CURSOR_TYPE, STATIC) != 0 || a->option(h, OPT_ROWSET_SIZE, size) != 0) return p;
  double t0 = bench_now();
  if (a->run(h, "SELECT id, a, b, c FROM " + table + " ORDER BY id") != 0) {
    fprintf(stderr, "execute failed: %s\n", pending_messages(a->qc, h).c_str());
    return p;
  }
  p.execute_s = bench_now() - t0;
  std::mt19937 rng(static_cast<uint32_t>(seed));
  int bad = 0;
  const BenchUsage u0 = bench_usage(a->srv.pid);
  t0 = bench_now();
  for (int i = 0; i < fetches; i++) {
    const int32_t row = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(kRows - size));
    ExtendedFetchArgs fa{h, row, ABSOLUTE};
    ScrollFetchRes r{};
    if (qc_ExtendedFetch(a->qc, &fa, &r) != 0) return p;
    bool good = r.status == 0 && r.rows && r.rows->rows.rows_filled == size && r.rows->rows.cols_used == 4;
    for (int32_t k = 0; good && k < size; k++) {
      int32_t id = 0;
      memcpy(&id, rs_slot(&r.rows->rows.cols[0], k), 4);
      good = id == row + k;
    }
    bad += good ? 0 : 1;
    qc_free(42, &r);
  }
  p.fetch_s = bench_now() - t0;
  const BenchUsage u1 = bench_usage(a->srv.pid);
  p.cpu_ms = 1000.0 * (u1.cpu_s() - u0.cpu_s()) / fetches;
  p.faults = (u1.minor_faults - u0.minor_faults) / fetches;
  free_stmt(a->qc, h);
  if (bad) fprintf(stderr, "%d rowsets were not the rows asked\n", bad);
  p.ok = bad == 0;
  return p;
}

/* The passes of one agent: best (fastest fetches), median and worst. */
struct Figures {
  std::vector<Pass> passes;
  bool ok = true;
  void add(const Pass &p) {
    ok = ok && p.ok;
    passes.push_back(p);
  }
  void print(const char *who, int fetches, int size) const {
    if (passes.empty() || !ok) {
      printf("%-22s failed\n", who);
      return;
    }
    std::vector<Pass> by = passes;
    std::sort(by.begin(), by.end(), [](const Pass &x, const Pass &y) { return x.fetch_s < y.fetch_s; });
    for (const auto &[name, q] : {std::pair<const char *, const Pass &>{"best", by.front()},
                                   std::pair<const char *, const Pass &>{"median", by[by.size() / 2]},
                                   std::pair<const char *, const Pass &>{"worst", by.back()}})
      printf("%-22s %-6s %d rowsets of %d: %6.3f s (%6.3f ms each), agent CPU %6.3f ms and %6.1f minor faults a"
             " fetch; execute %.3f s\n",
             who, name, fetches, size, q.fetch_s, 1000.0 * q.fetch_s / fetches, q.cpu_ms, q.faults, q.execute_s);
  }
  double best() const {
    double b = 0;
    for (const Pass &p : passes)
      if (b == 0 || p.fetch_s < b) b = p.fetch_s;
    return b;
  }
};

/* PostgreSQL's own scroll cursor over the table (ScrollLoop.java): seconds
 * of its second pass, or -1. */
double server_scroll_cursor(const std::string &table, int fetches, int size) {
  ScrollLoopPass r;
  if (!scroll_loop(std::to_string(kRows) + " " + std::to_string(fetches) + " " + table + " " + std::to_string(size),
                   &r))
    return -1;
  return r.bad ? -1 : r.ns / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
  const int fetches = argc > 1 ? atoi(argv[1]) : 300;
  const int size = argc > 2 ? atoi(argv[2]) : 100;
  const int passes = argc > 3 ? atoi(argv[3]) : 3;
  if (fetches < 1 || size < 1 || size > 10000 || passes < 1) {
    fprintf(stderr, "usage: scroll_bench [fetches] [rowset size, 1-10000] [passes]\n");
    return 2;
  }
  Target target;
  if (!pg_target(&target)) {
    target.url = "jdbc:h2:mem:scrollbench;DB_CLOSE_DELAY=-1";
    target.driver = "org.h2.Driver";
    target.user = "sa";
  }
  setenv("CLASSPATH", target.pg ? PG_JAR : H2_JAR, 1);
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx1g", 1);
  const std::string stem = "/tmp/scroll_bench." + std::to_string(getpid());
  const std::string table = "scroll_bench_" + std::to_string(getpid());
  Agent now_agent;
  if (!now_agent.start(AGENT_MT, target, stem + ".log")) {
    fprintf(stderr, "agent did not start\n");
    return 1;
  }
  /* BENCH_AGENT_BEFORE: other builds, their paths separated by ':'. */
  std::vector<std::string> before_paths;
  if (const char *b = getenv("BENCH_AGENT_BEFORE")) {
    std::string all = b;
    for (size_t from = 0; from <= all.size();) {
      size_t to = all.find(':', from);
      if (to == std::string::npos) to = all.size();
      if (to > from) before_paths.push_back(all.substr(from, to - from));
      from = to + 1;
    }
  }
  std::vector<Agent> before(before_paths.size());
  for (size_t i = 0; i < before.size(); i++)
    if (!before[i].start(before_paths[i].c_str(), target, stem + ".before" + std::to_string(i) + ".log")) {
      fprintf(stderr, "agent %s did not start\n", before_paths[i].c_str());
      return 1;
    }
  /* H2 in memory: each agent's database holds its own table; PostgreSQL:
   * one, made through this build's agent. */
  std::vector<Agent *> makers{&now_agent};
  for (size_t i = 0; !target.pg && i < before.size(); i++) makers.push_back(&before[i]);
  for (Agent *a : makers) {
    if (a->exec(vary_table_create(table)) != 0 || a->exec(vary_table_insert(table, kRows, target.pg)) != 0) {
      fprintf(stderr, "could not make the table\n");
      return 1;
    }
    if (target.pg) a->exec("ANALYZE " + table);
  }
  Figures now_fig;
  std::vector<Figures> before_fig(before.size());
  for (int pass = 0; pass < passes; pass++) {
    for (size_t i = 0; i < before.size(); i++) before_fig[i].add(pass_of(&before[i], table, fetches, size, 7 + pass));
    now_fig.add(pass_of(&now_agent, table, fetches, size, 7 + pass));
  }
  const double server_s = target.pg ? server_scroll_cursor(table, fetches, size) : -1;
  if (target.pg) now_agent.exec("DROP TABLE " + table);

  printf("static read-only cursor over %d rows of varying length, %s, %d passes\n", kRows,
         target.pg ? "PostgreSQL on loopback" : "H2 in memory", passes);
  bool all_ok = now_fig.ok;
  for (size_t i = 0; i < before.size(); i++) {
    printf("agent before %zu: %s\n", i + 1, before_paths[i].c_str());
    before_fig[i].print(("agent before " + std::to_string(i + 1)).c_str(), fetches, size);
    all_ok = all_ok && before_fig[i].ok;
  }
  now_fig.print("agent", fetches, size);
  for (size_t i = 0; i < before.size(); i++)
    if (before_fig[i].ok && now_fig.ok)
      printf("agent / agent before %zu, best pass: %.2fx\n", i + 1, now_fig.best() / before_fig[i].best());
  if (server_s > 0) {
    printf("%-22s        %d rowsets of %d: %6.3f s (%6.3f ms each; pgjdbc, FETCH ABSOLUTE and FETCH FORWARD)\n",
           "PostgreSQL SCROLL", fetches, size, server_s, 1000.0 * server_s / fetches);
    if (now_fig.ok)
      printf("agent / PostgreSQL scroll cursor, best pass: %.2fx (goal: at most 1x)\n", now_fig.best() / server_s);
  }
  return all_ok ? 0 : 1;
}
