#ifndef QMR_BENCH_VARY_TABLE_H
#define QMR_BENCH_VARY_TABLE_H
/* The benchmarks' table of rows of varying length (cursor_bench,
 * scroll_bench): an id and three texts declared 200 characters long, the
 * first holding 0 to 149 characters, the others a few. The first text's
 * length is a quadratic residue of the id, which scatters the lengths over
 * the rows, so that the windows a spilled cache reads by their bytes hold
 * varying numbers of rows. Also the run of ScrollLoop.java, PostgreSQL's own
 * scroll cursor that they measure beside the agent's (a benchmark that
 * includes this defines JAVA_BIN, BENCH_CLASSES and PG_JAR). */
#include <cstdio>
#include <string>

/* The CREATE TABLE of the table named table. */
inline std::string vary_table_create(const std::string &table) {
  return "CREATE TABLE " + table + " (id INT PRIMARY KEY, a VARCHAR(200), b VARCHAR(200), c VARCHAR(200))";
}

/* The INSERT of its n rows, ids 1 to n, on PostgreSQL (pg) or H2. */
inline std::string vary_table_insert(const std::string &table, int n, bool pg) {
  return pg ? "INSERT INTO " + table +
                  " SELECT g, repeat('a', (g::bigint * g * 7919 % 100003 % 150)::int), 'b ' || g, 'c ' || g"
                  " FROM generate_series(1, " + std::to_string(n) + ") g"
            : "INSERT INTO " + table +
                  " SELECT X, REPEAT('a', CAST(MOD(MOD(X * X * 7919, 100003), 150) AS INT)), 'b ' || X, 'c ' || X"
                  " FROM SYSTEM_RANGE(1, " + std::to_string(n) + ")";
}

/* What a ScrollLoop run reported of its second pass. */
struct ScrollLoopPass {
  long fetched = 0, bad = 0;
  double ns = 0, declared_ns = 0;
};

#if defined(JAVA_BIN) && defined(BENCH_CLASSES) && defined(PG_JAR)
/* Runs ScrollLoop with args ("rows fetches [table [rowset]]"); false when
 * it reported no pass. A loop that then fails says so. */
inline bool scroll_loop(const std::string &args, ScrollLoopPass *out) {
  const std::string cmd = std::string(JAVA_BIN) + " -Xmx256m -cp " + BENCH_CLASSES + ":" + PG_JAR + " ScrollLoop " + args;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[512];
  bool got = false;
  while (fgets(line, sizeof line, p)) {
    ScrollLoopPass r;
    if (sscanf(line, "java %ld %lf %ld %lf", &r.fetched, &r.ns, &r.bad, &r.declared_ns) == 4 && r.fetched > 0) {
      *out = r;
      got = true;
    }
  }
  if (pclose(p) != 0) fprintf(stderr, "the Java loop failed\n");
  return got;
}
#endif

#endif
