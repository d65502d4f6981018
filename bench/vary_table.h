#ifndef QMR_BENCH_VARY_TABLE_H
#define QMR_BENCH_VARY_TABLE_H
/* The benchmarks' table of rows of varying length (cursor_bench,
 * scroll_bench): an id and three texts declared 200 characters long, the
 * first holding 0 to 149 characters, the others a few. The first text's
 * length is a quadratic residue of the id, which scatters the lengths over
 * the rows, so that the windows a spilled cache reads by their bytes hold
 * varying numbers of rows. */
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

#endif
