/* Fetch benchmark (not a test): N rows of (INT, VARCHAR(32), DOUBLE,
 * TIMESTAMP) from an H2 in-memory table, read forward through the agent in
 * row sets of 100 over TCP, against a Java loop reading the same rows
 * through the same driver in its own JVM. Prints rows/s of both, their
 * ratio and the agent's peak resident size.
 *   fetch_bench [rows] [rows per fetch] */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "e2e_util.h"
#include "tests/client/qclient.h"

using namespace e2e;

namespace {

const char kCreate[] =
    "CREATE TABLE b AS SELECT CAST(X AS INT) AS i, CAST(CONCAT('row-', X) AS VARCHAR(32)) AS s, "
    "CAST(X AS DOUBLE) / 7 AS d, DATEADD(SECOND, X, TIMESTAMP '2020-01-01 00:00:00.125') AS ts "
    "FROM SYSTEM_RANGE(1, %N)";

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long peak_rss_kb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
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

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  int per = argc > 2 ? std::atoi(argv[2]) : 100;
  std::string create = kCreate;
  create.replace(create.find("%N"), 2, std::to_string(n));

  /* The Java loop. */
  std::string cmd = std::string(JAVA_BIN) + " -Duser.timezone=UTC -Dfile.encoding=UTF-8 -cp " + H2_JAR +
                    ":" + BENCH_CLASSES + " FetchLoop " + std::to_string(n) + " \"" + kCreate + "\"";
  FILE *p = popen(cmd.c_str(), "r");
  long java_rows = 0;
  double java_ns = 0;
  if (p) {
    char line[256];
    long long sum = 0;
    if (fgets(line, sizeof line, p)) sscanf(line, "java %ld %lf %lld", &java_rows, &java_ns, &sum);
    pclose(p);
  }

  /* The agent. */
  setenv("CLASSPATH", H2_JAR, 1);
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx1g", 1);
  Server srv;
  if (!srv.start({"--tcp-only"}, {AGENT_MT})) {
    fprintf(stderr, "agent did not start\n");
    return 1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(srv.tcp_port));
  QClient *qc = qc_open_tcp(&a);
  if (!qc) return 1;
  if (std::getenv("BENCH_NODELAY")) {
    int one = 1;
    setsockopt(qc->sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  AllocEnvArgs ea{};
  HandleRes hr{};
  qc_AllocEnv(qc, &ea, &hr);
  uint32_t env = hr.handle;
  GetInfoArgs gi{env, 0x11010000};
  GetInfoRes gr{};
  qc_GetInfo(qc, &gi, &gr);
  qc_free(1, &gr);
  ConnectRecord rec{};
  rec.driver_class = const_cast<char *>("org.h2.Driver");
  rec.url = const_cast<char *>("jdbc:h2:mem:bench");
  ConnectArgs ca{env, &rec};
  ConnectRes cr{};
  qc_Connect(qc, &ca, &cr);
  uint32_t conn = cr.handle;
  qc_free(6, &cr);
  hr = HandleRes{};
  qc_AllocStmt(qc, &conn, &hr);
  uint32_t stmt = hr.handle;
  if (prepare(qc, stmt, create) != 0 || call(qc, 14, stmt) != 0) {
    fprintf(stderr, "could not create the table (are the execution slots in the agent's table?)\n");
    return 1;
  }
  double t0 = now();
  if (prepare(qc, stmt, "SELECT i, s, d, ts FROM b") != 0 || call(qc, 14, stmt) != 0) return 1;
  long rows = 0, sum = 0;
  for (;;) {
    FetchArgs fa{stmt, static_cast<uint16_t>(per)};
    FetchRes fr{};
    if (qc_Fetch(qc, &fa, &fr) != 0 || fr.status != 0) return 1;
    int got = fr.rows.rows_filled;
    for (int r = 0; r < got; r++) {
      int32_t i;
      memcpy(&i, rs_slot(&fr.rows.cols[0], r), 4);
      sum += i;
    }
    qc_free(20, &fr);
    rows += got;
    if (got == 0) break;
  }
  double t1 = now();
  long rss = peak_rss_kb(srv.pid);
  qc_close(qc);

  double agent_rps = rows / (t1 - t0);
  double java_rps = java_ns > 0 ? java_rows / (java_ns / 1e9) : 0;
  printf("rows                 %ld (java %ld)\n", rows, java_rows);
  printf("agent rows/s         %.0f  (row sets of %d, over TCP)\n", agent_rps, per);
  printf("java loop rows/s     %.0f\n", java_rps);
  printf("agent / java         %.3f\n", java_rps > 0 ? agent_rps / java_rps : 0.0);
  printf("agent peak RSS       %ld kB\n", rss);
  return rows == n ? 0 : 2;
}
