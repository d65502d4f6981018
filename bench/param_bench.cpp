/* Parameter benchmark (not a test): rows of (INT, a narrow text, a wide
 * text) bound as parameters and inserted into an H2 in-memory table through
 * the agent, started as the broker would start it: one set-parameters call
 * of `rows` rows and one execute per pass (the agent binds and runs each
 * row). The texts hold characters of one to four bytes, so every value goes
 * through the client-text decoding. Runs in UTF-8 mode and in platform mode
 * (a UTF-8 VM), and prints rows/s of the first and best pass of each.
 *   param_bench [rows] [passes]
 * BENCH_AGENT runs another build of the agent (before-and-after figures);
 * BENCH_SHIFT_JIS=1 starts its VM with Shift_JIS as the default charset
 * (the platform mode's narrow texts then hold Shift_JIS characters, read
 * through the VM's decoder). */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "wire_client.h"

using namespace e2e;

namespace {

int call(QClient *qc, uint32_t proc, uint32_t h) {
  int32_t res = -1;
  return qc_call(qc, proc, &h, &res) == 0 ? res : -1;
}

int run(QClient *qc, uint32_t stmt, const char *sql) {
  PrepareArgs p{stmt, const_cast<char *>(sql)};
  int32_t res = -1;
  if (qc_Prepare(qc, &p, &res) != 0 || res) return res ? res : -1;
  return call(qc, 14, stmt);
}

/* A row set of n rows (id, narrow text of type 17, wide text of type 25);
 * sjis: the narrow texts in Shift_JIS. */
RowSet *rows(int n, bool sjis) {
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 3);
  const uint32_t types[] = {RST_LONG, RST_STRING, RST_WSTRING};
  for (int c = 0; c < 3; c++) {
    rs->cols[c].type = types[c];
    rs->cols[c].elem_len = rs_type_size(types[c], 40);
  }
  rs->cols_used = 3;
  rs_alloc_rows(rs, n);
  rs->rows_filled = n;
  for (int r = 0; r < n; r++) {
    int32_t id = r;
    memcpy(rs_slot(&rs->cols[0], r), &id, 4);
    snprintf(reinterpret_cast<char *>(rs_slot(&rs->cols[1], r)), 41,
             sjis ? "row %d \x93\xfa\x96\x7b \x95\x5c" : "row %d caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", r);
    const wchar_t wide[] = {L'w', L'i', L'd', L'e', L' ', 0xE9, 0x20AC, 0x1F600, L' ', static_cast<wchar_t>(L'0' + r % 10), 0};
    memcpy(rs_slot(&rs->cols[2], r), wide, sizeof wide);
    for (int c = 0; c < 3; c++) rs->cols[c].ind[r] = 0;
  }
  return rs;
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n < 1 || passes < 1) {
    fprintf(stderr, "usage: param_bench [rows] [passes]\n");
    return 2;
  }
  const bool sjis = std::getenv("BENCH_SHIFT_JIS") && std::strcmp(std::getenv("BENCH_SHIFT_JIS"), "1") == 0;
  setenv("CLASSPATH", H2_JAR, 1);
  setenv("QMR_JVM_OPTS",
         sjis ? "-Duser.timezone=UTC -Dfile.encoding=Shift_JIS -Xmx1g" : "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx1g",
         1);
  const std::string agent_log = "/tmp/param_bench_agent." + std::to_string(getpid()) + ".log";
  const char *agent_bin = std::getenv("BENCH_AGENT") ? std::getenv("BENCH_AGENT") : AGENT_MT;
  Server srv;
  if (!srv.start({"--tcp-only"}, {agent_bin, "+loglevel", "3", "+logfile", agent_log})) {
    fprintf(stderr, "agent did not start\n");
    return 1;
  }
  QClient *qc = open_loopback(srv.tcp_port);
  if (!qc) return 1;
  timeval long_wait = {600, 0};
  clnt_control(qc->clnt, CLSET_TIMEOUT, &long_wait);
  printf("%d rows per pass, %d passes; agent %s; VM charset %s\n", n, passes, agent_bin,
         sjis ? "Shift_JIS" : "UTF-8");
  printf("                     first pass    best pass\n");
  for (bool utf8 : {true, false}) {
    std::string url = std::string("jdbc:h2:mem:pb") + (utf8 ? "u" : "p");
    uint32_t env = 0, conn = 0;
    if (!open_connection(qc, "org.h2.Driver", url.c_str(), "sa", "", &env, &conn, utf8 ? "\x57\x7F\x01\x01" : nullptr)) {
      fprintf(stderr, "connect failed\n");
      return 1;
    }
    HandleRes hr{};
    qc_AllocStmt(qc, &conn, &hr);
    uint32_t stmt = hr.handle;
    double first = 0, best = 0;
    for (int pass = 0; pass < passes; pass++) {
      if (run(qc, stmt, "DROP TABLE IF EXISTS b") || run(qc, stmt, "CREATE TABLE b (i INT, s VARCHAR(40), w VARCHAR(40))")) {
        fprintf(stderr, "table failed\n");
        return 1;
      }
      PrepareArgs p{stmt, const_cast<char *>("INSERT INTO b VALUES (?, ?, ?)")};
      int32_t res = -1;
      ParamDesc d[] = {{4, RST_LONG, 0, 0, 1}, {12, RST_STRING, 40, 0, 1}, {-9, RST_WSTRING, 40, 0, 1}};
      SetParamDescsArgs da{stmt, {3, d}};
      RowSet *rs = rows(n, sjis && !utf8);
      SetParamsArgs pa{stmt, rs};
      if (qc_Prepare(qc, &p, &res) != 0 || res || qc_SetParamDescs(qc, &da, &res) != 0 || res ||
          qc_SetParams(qc, &pa, &res) != 0 || res) {
        fprintf(stderr, "prepare failed\n");
        return 1;
      }
      rs_destroy(&rs);
      long long t0 = now_ms();
      if (call(qc, 14, stmt) != 0) {
        fprintf(stderr, "execute failed\n");
        return 1;
      }
      double rps = n * 1000.0 / static_cast<double>(std::max(now_ms() - t0, 1LL));
      if (pass == 0) first = rps;
      if (rps > best) best = rps;
    }
    printf("%-20s %-13.0f %.0f\n", utf8 ? "UTF-8 mode rows/s" : "platform rows/s", first, best);
  }
  qc_close(qc);
  unlink(agent_log.c_str());
  return 0;
}
