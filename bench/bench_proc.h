#ifndef QMR_BENCH_BENCH_PROC_H
#define QMR_BENCH_BENCH_PROC_H
/* What every benchmark reads of its surroundings: the steady clock, the
 * test PostgreSQL server's password, and what a process (the agent, or
 * the benchmark itself) has used so far. */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

/* Seconds on the steady clock. */
inline double bench_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* The test PostgreSQL server's password: the first line of the file
 * QMR_PG_PASSWORD_FILE names; "" without one. */
inline std::string bench_pg_password() {
  char line[256] = "";
  if (const char *pwfile = getenv("QMR_PG_PASSWORD_FILE")) {
    FILE *f = fopen(pwfile, "r");
    if (f && fgets(line, sizeof line, f)) line[strcspn(line, "\r\n")] = 0;
    if (f) fclose(f);
  }
  return line;
}

/* User and system CPU seconds (all threads) and minor page faults of
 * process pid so far; all 0 when /proc cannot tell. */
struct BenchUsage {
  double user_s = 0, sys_s = 0, minor_faults = 0;
  double cpu_s() const { return user_s + sys_s; }
};

inline BenchUsage bench_usage(int pid) {
  BenchUsage u;
  char buf[1024];
  FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return u;
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  /* After the command's closing parenthesis: state (field 3) ... minflt
   * (10) ... utime, stime (14, 15). */
  const char *p = strrchr(buf, ')');
  unsigned long minflt = 0, ut = 0, st = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %lu %*u %*u %*u %lu %lu", &minflt, &ut, &st) != 3) return u;
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  u.user_s = static_cast<double>(ut) / hz;
  u.sys_s = static_cast<double>(st) / hz;
  u.minor_faults = static_cast<double>(minflt);
  return u;
}

#endif
