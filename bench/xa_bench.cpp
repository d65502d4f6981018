/* Two-phase-commit benchmark (not a test): transactions per second through
 * the multi-threaded agent on the PostgreSQL test server (run it through
 * tests/pg/with_pg.sh), each transaction one branch of PGXADataSource
 * driven over the wire: start, one INSERT, end, prepare, commit of the
 * prepared branch. The agent runs it on an XA connection without a worker
 * and on one with a worker thread; beside them, in the same run, a Java loop
 * (XaLoop.java, its own VM) runs the same sequence through pgjdbc's
 * PGXADataSource, once as an application would and once with the JDBC calls
 * that the agent's bridge makes for the INSERT (among them the describe at
 * prepare, one more round trip to the server in pgjdbc). Each side runs `passes` passes (the first with the JIT's
 * warm-up). Prints transactions/s of the first and the best pass, the
 * median time of each step in the best pass, the CPU time the process (the
 * agent's, or the Java loop's) used per transaction in that pass, the ratios
 * to the Java loop, and the median round trip of an empty call on each
 * agent connection.
 *   xa_bench [transactions per pass] [passes] */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_proc.h"
#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "xa_wire_util.h"

using namespace e2e;
using namespace xa_e2e;

namespace {

/* One side's figures: transactions/s of the first and best pass, and the
 * median time of each step (start, INSERT, end, prepare, commit) in the
 * best pass, in microseconds (medians: on a busy machine a few stalled
 * calls would dominate the means). */
struct Figures {
  double first = 0, best = 0;
  double step_us[5] = {};
  double cpu_us = -1; /* CPU time of the process per transaction, best pass */
  bool ok = false;
  void add_pass(double tps, const double *steps_us, double cpu_per_tx_us) {
    if (first == 0) first = tps;
    if (tps > best) {
      best = tps;
      memcpy(step_us, steps_us, sizeof step_us);
      cpu_us = cpu_per_tx_us;
    }
    ok = true;
  }
};

const char *const kStepNames[5] = {"start", "INSERT", "end", "prepare", "commit"};

/* mode: "plain" (Statement.executeUpdate) or "bridge" (the JDBC calls the
 * agent's bridge makes for the INSERT). */
Figures java_loop(const std::string &table, int n, int passes, int first_id, const char *mode) {
  Figures f;
  std::string cmd = std::string(JAVA_BIN) + " -Xmx256m -cp " + BENCH_CLASSES + ":" + PG_JAR + " XaLoop " + table +
                    " " + std::to_string(n) + " " + std::to_string(passes) + " " + std::to_string(first_id) + " " +
                    mode;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return f;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    long done = 0;
    double ns = 0, cpu = 0, s[5];
    if (sscanf(line, "java %ld %lf %lf %lf %lf %lf %lf %lf", &done, &ns, &cpu, &s[0], &s[1], &s[2], &s[3], &s[4]) !=
            8 ||
        ns <= 0 || done != n)
      continue;
    double us[5];
    for (int k = 0; k < 5; k++) us[k] = s[k] / 1e3;
    f.add_pass(n / (ns / 1e9), us, cpu / 1e3 / n);
  }
  if (pclose(p) != 0) f.ok = false;
  return f;
}

/* PrepareExecute of sql on stmt: its status. */
int prepare_execute(Wire &w, uint32_t stmt, const std::string &sql) {
  PrepareExecuteArgs pe{stmt, const_cast<char *>(sql.c_str()), nullptr, {0, nullptr}};
  int32_t res = -100;
  return qc_PrepareExecute(w.qc, &pe, &res) == 0 ? res : -100;
}

/* The median of 5000 calls of procedure 21 (close cursor) on stmt, in
 * microseconds: the round trip of a call that does next to nothing, on the
 * statement's own path (through the worker when it has one). */
double empty_call_us(Wire &w, uint32_t stmt) {
  std::vector<double> t;
  const int kTrips = 5000;
  for (int k = 0; k < kTrips; k++) {
    double t0 = bench_now();
    if (w.handle_call(21, stmt) != 0) return -1;
    t.push_back(bench_now() - t0);
  }
  std::nth_element(t.begin(), t.begin() + kTrips / 2, t.end());
  return t[kTrips / 2] * 1e6;
}

/* The agent's side on one XA connection of the client w (a worker thread
 * when use_worker is 1). */
Figures agent_loop(Wire &w, pid_t agent, const Rm &rm, const RmEnv &e, const std::string &table, int n,
                   int passes, int first_id, int use_worker, double *empty_us) {
  Figures f;
  uint32_t conn = 0;
  if (w.connect(rm, e, &conn) != 0) {
    fprintf(stderr, "connect failed: %s\n", w.errors(conn).c_str());
    return f;
  }
  if (w.xa_open(conn, use_worker) != XA_OK) {
    fprintf(stderr, "XA open failed: %s\n", w.errors(conn).c_str());
    return f;
  }
  HandleRes hr{};
  if (qc_AllocStmt(w.qc, &conn, &hr) != 0 || hr.status != 0) return f;
  uint32_t stmt = hr.handle;
  int id = first_id;
  for (int pass = 0; pass < passes; pass++) {
    std::vector<double> step[5];
    for (auto &v : step) v.reserve(static_cast<size_t>(n));
    double cpu0 = bench_usage(agent).cpu_s();
    double t0 = bench_now();
    for (int i = 0; i < n; i++, id++) {
      XID x = make_xid(0x51, "agent-" + std::to_string(id), "b");
      double a = bench_now();
      int st = w.start(conn, x);
      double b = bench_now();
      int ins = prepare_execute(w, stmt, "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ")");
      double c = bench_now();
      int en = w.end(conn, x);
      double d = bench_now();
      int pr = w.prepare(conn, x);
      double g = bench_now();
      int co = w.commit(conn, x);
      double h = bench_now();
      if (st != XA_OK || ins != 0 || en != XA_OK || pr != XA_OK || co != XA_OK) {
        fprintf(stderr, "transaction %d: start %d, INSERT %d, end %d, prepare %d, commit %d: %s\n", id, st, ins,
                en, pr, co, w.errors(conn).c_str());
        f.ok = false;
        return f;
      }
      step[0].push_back(b - a);
      step[1].push_back(c - b);
      step[2].push_back(d - c);
      step[3].push_back(g - d);
      step[4].push_back(h - g);
    }
    double s = bench_now() - t0;
    double cpu = bench_usage(agent).cpu_s() - cpu0;
    double us[5];
    for (int k = 0; k < 5; k++) {
      std::nth_element(step[k].begin(), step[k].begin() + n / 2, step[k].end());
      us[k] = step[k][static_cast<size_t>(n / 2)] * 1e6;
    }
    f.add_pass(n / s, us, cpu * 1e6 / n);
  }
  *empty_us = empty_call_us(w, stmt);
  w.handle_call(9, stmt);
  w.xa_close(conn);
  w.disconnect(conn);
  return f;
}

void print_side(const char *name, const Figures &f) {
  printf("%-26s %10.0f %10.0f   ", name, f.first, f.best);
  for (int k = 0; k < 5; k++) printf(" %7.1f", f.step_us[k]);
  printf("  %7.1f\n", f.cpu_us);
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 2000;
  const int passes = argc > 2 ? atoi(argv[2]) : 3;
  if (n < 1 || passes < 1 || static_cast<long>(n) * passes >= 1000000) {
    fprintf(stderr, "usage: xa_bench [transactions per pass] [passes] (fewer than 1000000 in all)\n");
    return 2;
  }
  const Rm &rm = kRms[PG];
  TempDir dir;
  RmEnv e = rm_env(rm, "xabench", dir);
  if (!e.available) {
    fprintf(stderr, "xa_bench: %s (run it through tests/pg/with_pg.sh)\n",
            e.error.empty() ? e.why.c_str() : e.error.c_str());
    return 2;
  }

  setenv("CLASSPATH", PG_JAR, 1);
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
  /* Logged as a deployment logs: warnings and errors to a log file. */
  const std::string agent_log = "/tmp/xa_bench_agent." + std::to_string(getpid()) + ".log";
  Server srv;
  /* XA_BENCH_LOG=level keeps the agent's log at that level (7 with
   * LOG_JAVA_CALLS=1: every Java call of every step) and prints its path. */
  const char *log_level = getenv("XA_BENCH_LOG");
  const bool keep_log = log_level && *log_level;
  if (!srv.start({"--tcp-only"}, {AGENT_MT, "+loglevel", keep_log ? log_level : "3", "+logfile", agent_log})) {
    fprintf(stderr, "agent did not start\n");
    return 1;
  }
  Wire w(srv.tcp_port);
  uint32_t plain = 0;
  if (!w.ok() || w.connect(rm, e, &plain) != 0) {
    fprintf(stderr, "could not connect through the agent\n");
    return 1;
  }
  if (w.count(plain, "SELECT 1 FROM pg_settings WHERE name = 'max_prepared_transactions' AND "
                     "setting::int > 0") != 1) {
    fprintf(stderr, "xa_bench: the PostgreSQL server runs without prepared transactions\n");
    return 2;
  }
  const std::string table = "xa_bench_" + std::to_string(getpid());
  if (w.exec(plain, "CREATE TABLE " + table + " (id INT)") != 0) {
    fprintf(stderr, "could not create %s: %s\n", table.c_str(), w.errors(plain).c_str());
    return 1;
  }

  /* Identifiers: each side its own range, so every branch is new. */
  const int kNoWorker = 0, kWorker = 1000000, kJava = 2000000, kJavaBridge = 3000000;
  Figures java = java_loop(table, n, passes, kJava, "plain");
  Figures java_bridge = java_loop(table, n, passes, kJavaBridge, "bridge");
  double empty_direct = -1, empty_worker = -1;
  /* XA_BENCH_AGENT_BEFORE=path: another build of the agent (the one before
   * a change) beside this one, started the same way; their passes without a
   * worker alternate, so both see the same load on the machine. */
  const char *before_path = getenv("XA_BENCH_AGENT_BEFORE");
  const bool with_before = before_path && *before_path;
  const int kBefore = 4000000;
  Figures direct, before;
  double empty_before = -1;
  if (!with_before) {
    direct = agent_loop(w, srv.pid, rm, e, table, n, passes, kNoWorker, 0, &empty_direct);
  } else {
    const std::string before_log = agent_log + ".before";
    Server srv_before;
    if (!srv_before.start({"--tcp-only"}, {before_path, "+loglevel", "3", "+logfile", before_log})) {
      fprintf(stderr, "agent %s did not start\n", before_path);
      return 1;
    }
    Wire wb(srv_before.tcp_port);
    bool all_ok = wb.ok();
    for (int pass = 0; pass < passes && all_ok; pass++) {
      double eb = -1, ed = -1;
      Figures b = agent_loop(wb, srv_before.pid, rm, e, table, n, 1, kBefore + pass * n, 0, &eb);
      Figures d = agent_loop(w, srv.pid, rm, e, table, n, 1, kNoWorker + pass * n, 0, &ed);
      all_ok = b.ok && d.ok;
      before.add_pass(b.best, b.step_us, b.cpu_us);
      direct.add_pass(d.best, d.step_us, d.cpu_us);
      if (empty_before < 0 || eb < empty_before) empty_before = eb;
      if (empty_direct < 0 || ed < empty_direct) empty_direct = ed;
    }
    before.ok = direct.ok = all_ok;
    unlink(before_log.c_str());
  }
  Figures worker = agent_loop(w, srv.pid, rm, e, table, n, passes, kWorker, 1, &empty_worker);

  /* Every committed branch left its row. */
  const long total = static_cast<long>(n) * passes;
  auto rows = [&](int from) {
    return w.count(plain, "SELECT 1 FROM " + table + " WHERE id >= " + std::to_string(from) + " AND id < " +
                              std::to_string(from + 1000000));
  };
  long got[5] = {rows(kNoWorker), rows(kWorker), rows(kJava), rows(kJavaBridge),
                 with_before ? rows(kBefore) : total};
  w.exec(plain, "DROP TABLE " + table);
  w.disconnect(plain);

  printf("two-phase commits on PostgreSQL (start, INSERT, end, prepare, commit), %d per pass, %d passes\n", n,
         passes);
  printf("%-26s %10s %10s    median of each step, best pass (us)\n", "", "first tx/s", "best tx/s");
  printf("%-26s %10s %10s   ", "", "", "");
  for (const char *s : kStepNames) printf(" %7s", s);
  printf("  %7s\n", "CPU/tx");
  if (with_before) print_side("agent before, no worker", before);
  print_side("agent, no worker", direct);
  print_side("agent, worker thread", worker);
  print_side("java loop (PGXADataSource)", java);
  print_side("java loop, bridge's calls", java_bridge);
  if (java.ok && java.first > 0 && java.best > 0) {
    printf("agent / java, no worker    %10.3f %10.3f   (goal >= 0.7)\n", direct.first / java.first,
           direct.best / java.best);
    printf("agent / java, worker       %10.3f %10.3f\n", worker.first / java.first, worker.best / java.best);
  }
  if (java_bridge.ok && java_bridge.best > 0)
    printf("agent / java with the bridge's calls, best pass: %.3f no worker, %.3f worker\n",
           direct.best / java_bridge.best, worker.best / java_bridge.best);
  if (with_before && before.best > 0)
    printf("agent / agent before, no worker, best pass: %.3f (empty call %.1f us before)\n",
           direct.best / before.best, empty_before);
  printf("empty call round trip      %.1f us without a worker, %.1f us through the worker (medians)\n",
         empty_direct, empty_worker);
  bool all = direct.ok && worker.ok && java.ok && java_bridge.ok && (!with_before || before.ok);
  for (long g : got) all = all && g == total;
  if (!all)
    fprintf(stderr, "incomplete: rows %ld, %ld, %ld, %ld, %ld of %ld each; agent %d/%d, java %d/%d\n", got[0],
            got[1], got[2], got[3], got[4], total, direct.ok, worker.ok, java.ok, java_bridge.ok);
  if (keep_log)
    printf("agent log                  %s\n", agent_log.c_str());
  else
    unlink(agent_log.c_str());
  return all ? 0 : 1;
}
