/* What the wide-slot test (wide_slots_test.cpp) and its benchmark
 * (bench/wide_slots_bench.cpp) share: the table keyed by a VARCHAR
 * declared tens of thousands of characters long whose values are short,
 * the cursors read over it, the dataset cache's temporary files counted,
 * and the process's resident size. No test framework: the benchmark
 * includes it too. */
#ifndef QMR_CURSOR_TESTS_WIDE_SLOTS_CASES_H
#define QMR_CURSOR_TESTS_WIDE_SLOTS_CASES_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wide_slots {

/* The client's options that select UTF-8 mode (wide texts, 4 bytes a
 * character in every slot). */
inline constexpr char kUtf8Mode[] = "\x57\x7F\x01\x01";

/* One cursor read to its end. */
struct Case {
  const char *name;
  int32_t type; /* 0 forward-only, 1 keyset-driven, 3 static */
  int32_t concurrency;
  int32_t keyset_size; /* > 0: mixed */
  bool key_listed;     /* the wide key in the select list, else outside it */
  int32_t rowset;
  bool jump; /* after the first rowset, a move to row jump_row(rows) */
};

inline constexpr Case kCases[] = {
    {"forward-only, 100 a fetch", 0, 1, 0, true, 100, false},
    {"static, rowset 100", 3, 1, 0, true, 100, false},
    {"static, values, the key outside the list, rowset 1", 3, 4, 0, false, 1, false},
    {"static, lock (every row locked and read again by key), rowset 100", 3, 2, 0, true, 100, false},
    {"keyset, rowset 1", 1, 1, 0, true, 1, false},
    {"keyset, values, the key outside the list, rowset 100", 1, 4, 0, false, 100, false},
    {"mixed, rowset 100, a move past half the rows", 1, 1, 100, true, 100, true},
    {"mixed, values, the key outside the list, rowset 1", 1, 4, 50, false, 1, false},
};

/* The SELECT of a case, sorted by the wide key or by the other column. */
inline const char *case_sql(const Case &c) {
  return c.key_listed ? "SELECT k, n FROM ws_t ORDER BY k" : "SELECT n FROM ws_t ORDER BY n";
}

/* The row a jumping case moves to: past half of the table's rows, beyond
 * its first rowset when the table has more than 180 rows. */
constexpr int32_t jump_row(int rows) { return rows / 2 + 10; }

/* The table of rows rows, its key declared as text (VARCHAR of the widest
 * length the database takes). */
inline std::string create_sql(const std::string &text) {
  return "CREATE TABLE ws_t (k " + text + " NOT NULL PRIMARY KEY, n INT)";
}

/* Its rows: keys of 6 characters, every seventh 206 long, every fifth with
 * a character of two bytes in UTF-8; n 1 to rows. */
inline std::string insert_sql(int rows) {
  std::string insert;
  for (int i = 1; i <= rows; i++) {
    char key[16];
    snprintf(key, sizeof key, "k%05d", i);
    std::string k = key;
    if (i % 7 == 0) k += std::string(200, 'x');
    if (i % 5 == 0) k += "\xC3\xA9";
    insert += (insert.empty() ? "" : ", ") + std::string("('") + k + "', " + std::to_string(i) + ")";
  }
  return "INSERT INTO ws_t VALUES " + insert;
}

/* The cache's temporary files: each made as the system makes it, with a
 * second descriptor kept so that its size can be read once it is closed
 * (dsc_test_set_tmpfile(counted_tmpfile)). */
inline std::vector<int> &counted_files() {
  static std::vector<int> files;
  return files;
}
inline FILE *counted_tmpfile() {
  FILE *f = tmpfile();
  if (f) counted_files().push_back(dup(fileno(f)));
  return f;
}
/* Bytes of every temporary file made since the last call. */
inline int64_t temporary_bytes() {
  int64_t sum = 0;
  for (int fd : counted_files()) {
    struct stat st;
    if (fstat(fd, &st) == 0) sum += st.st_size;
    close(fd);
  }
  counted_files().clear();
  return sum;
}

}  // namespace wide_slots

#endif
