/* Static snapshots through the agent's stack (cursor layer over the JDBC
 * bridge): the memory of a snapshot of wide values stays within the
 * cache's byte bound while it serves rows anywhere, and a snapshot whose
 * temporary files cannot be written answers every fetch with the failure
 * and its cause until the statement is executed again. */
#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cursor/dsc.h"
#include "cursor/ss.h"
#include "cursor/tests/scroll_fixture.h"
#include "support/log.h"

using namespace scroll_test;

namespace {

enum { NEXT = 1, FIRST = 2, ABSOLUTE = 5 };

/* A value's identity without keeping it: its length and a hash. */
std::string digest(const void *p, size_t n) {
  size_t h = std::hash<std::string_view>{}(std::string_view(static_cast<const char *>(p), n));
  return std::to_string(n) + ":" + std::to_string(h);
}

/* Row r as text: each column's digest; NULL as "-". Long values by their
 * bytes, every other value by its slot. */
std::string row_digest(const RowSet &rs, int32_t r) {
  std::string out;
  for (uint16_t c = 0; c < rs.cols_used; c++) {
    const ColumnBuffer &b = rs.cols[c];
    out += c ? "|" : "";
    if (b.ind[r] != 0) {
      out += "-";
      continue;
    }
    if (rs_is_long_type(b.type)) {
      LongValue lv;
      memcpy(&lv, rs_slot(&b, r), sizeof lv);
      out += digest(lv.buf, b.type == RST_LONGWCHAR ? size_t{lv.size} * 4 : lv.size);
    } else {
      out += digest(rs_slot(&b, r), b.elem_len);
    }
  }
  return out;
}

/* Bytes of the values a row set's filled rows hold: long values at their
 * length, every other value at its slot. */
uint64_t value_bytes(const RowSet &rs) {
  uint64_t n = 0;
  for (uint16_t c = 0; c < rs.cols_used; c++) {
    const ColumnBuffer &b = rs.cols[c];
    for (int32_t r = 0; r < rs.rows_filled; r++) {
      if (!rs_is_long_type(b.type)) {
        n += b.elem_len;
      } else if (b.ind[r] == 0) {
        LongValue lv;
        memcpy(&lv, rs_slot(&b, r), sizeof lv);
        n += lv.size;
      }
    }
  }
  return n;
}

std::vector<std::string> g_log;
void capture(LogTarget *, int, const char *text) {
  std::string l = text;
  while (!l.empty() && l.back() == '\n') l.pop_back();
  g_log.push_back(l);
}

/* Temporary files for the cache: `good` real ones, then the failure of the
 * case (a device without space, or a folder where no file can be made). */
int g_good_files;
bool g_full_device;
FILE *failing_tmpfile() {
  if (g_good_files-- > 0) return tmpfile();
  if (g_full_device) return fopen("/dev/full", "w+");
  errno = EROFS;
  return nullptr;
}

class Snapshot : public ::testing::TestWithParam<bool> {
 protected:
  Session s;
  Db db;
  std::string table;
  void SetUp() override {
    db = GetParam() ? pg_db() : h2_db("snapshot;LAZY_QUERY_EXECUTION=TRUE");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  }
  void TearDown() override {
    dsc_test_set_tmpfile(nullptr);
    if (!table.empty()) s.exec(("DROP TABLE " + table).c_str());
  }
  /* A table of n rows: id 1..n, name "r<id>". */
  void make_table(const std::string &name, int n) {
    table = name;
    s.exec(("DROP TABLE " + name).c_str());
    ASSERT_EQ(s.exec(("CREATE TABLE " + name + " (id INT PRIMARY KEY, name VARCHAR(20))").c_str()), 0);
    std::string batch;
    for (int i = 1; i <= n; i++) {
      batch += batch.empty() ? "" : ", ";
      batch += "(" + std::to_string(i) + ", 'r" + std::to_string(i) + "')";
      if (i % 1000 == 0 || i == n) {
        ASSERT_EQ(s.exec(("INSERT INTO " + name + " VALUES " + batch).c_str()), 0) << s.messages(s.conn);
        batch.clear();
      }
    }
  }
  /* Every row of sql read forward only, as digests. */
  std::vector<std::string> forward_digests(const char *sql) {
    std::vector<std::string> rows;
    uint32_t h = s.stmt();
    EXPECT_EQ(s.run(h, sql), 0) << s.messages(h);
    for (;;) {
      RowSet rs{};
      int st = s.t->DRV_Fetch(h, 10, &rs);
      EXPECT_EQ(st, 0) << s.messages(h);
      for (int32_t r = 0; r < rs.rows_filled; r++) rows.push_back(row_digest(rs, r));
      int32_t n = rs.rows_filled;
      rs_free(&rs);
      if (st || n < 10) break;
    }
    return rows;
  }
  StaticSnapshot *snapshot(uint32_t h) { return s.state(h)->snapshot; }
};

/* 2500 rows of values of about 100 KB through a static cursor, at random
 * rows and in runs of NEXT from them. The snapshot spills, and after every
 * fetch its window holds at most the cache's byte bound (by the cache's own
 * count and by the values' bytes counted here) while every row matches the
 * same rows read forward only (those rows alone, so that the reference
 * does not read the whole result a second time). */
TEST_P(Snapshot, WideValuesStayWithinTheByteBoundAndReadBackRight) {
  if (GetParam()) GTEST_SKIP() << "the generated result is read on H2";
  const std::string select = "SELECT X, REPEAT(CHAR(65 + MOD(X, 26)), 100000 + MOD(X, 13)) FROM SYSTEM_RANGE(1, 2500)";
  const int32_t n = 2500, rowset = 5, steps = 40;
  /* the moves: a random row, then three NEXT moves from it */
  std::mt19937 rng(2500);
  std::vector<std::pair<int, int32_t>> moves; /* orientation, 0-based first row */
  std::vector<int32_t> wanted;
  for (int32_t step = 0, first = 0; step < steps; step++, first += rowset) {
    const int orientation = step % 4 != 0 && first < n ? NEXT : ABSOLUTE;
    if (orientation == ABSOLUTE) first = static_cast<int32_t>(rng() % n);
    moves.push_back({orientation, first});
    for (int32_t r = first; r < first + rowset && r < n; r++) wanted.push_back(r + 1);
  }
  std::string in;
  for (int32_t x : wanted) in += (in.empty() ? "" : ", ") + std::to_string(x);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  const std::vector<std::string> got = forward_digests((select + " WHERE X IN (" + in + ") ORDER BY X").c_str());
  ASSERT_EQ(got.size(), wanted.size());
  std::map<int32_t, std::string> ref; /* 1-based row -> digest */
  for (size_t i = 0; i < wanted.size(); i++) ref[wanted[i]] = got[i];

  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 3), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, rowset), 0);
  ASSERT_EQ(s.run(h, select.c_str()), 0) << s.messages(h);
  StaticSnapshot *ss = snapshot(h);
  ASSERT_EQ(ss->cache.state, static_cast<uint32_t>(DSC_SPILLED));
  for (const auto &[orientation, first] : moves) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    /* a static cursor's fetch takes the absolute row of every move */
    ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, first + 1, &fetched, &size, orientation), 0)
        << first + 1 << s.messages(h);
    const int32_t want = std::min(rowset, n - first);
    ASSERT_EQ(fetched, static_cast<uint32_t>(want)) << "row " << first + 1;
    EXPECT_EQ(size, n);
    for (int32_t i = 0; i < want; i++)
      ASSERT_EQ(row_digest(out->rows, i), ref[first + i + 1]) << "row " << first + i + 1;
    srs_destroy(&out);
    EXPECT_LE(ss->cache.bytes, DSC_MEMORY_BYTES);
    EXPECT_LE(value_bytes(*ss->window), DSC_MEMORY_BYTES);
  }
}

struct FailCase {
  const char *name;
  bool full_device;
  const char *cause;
};

const FailCase kFails[] = {
    {"NoSpace", true, "No space left on device"},
    {"ReadOnly", false, "Read-only file system"},
};

/* The fetch that must fail: scrolling entries and the forward fetch. */
int fetch(Session &s, uint32_t h, int orientation, int32_t row, uint32_t *fetched) {
  StatusRowSet *out = nullptr;
  int32_t size = -9;
  *fetched = 0;
  int st;
  if (orientation == 0) {
    RowSet rs{};
    st = s.t->DRV_Fetch(h, 10, &rs);
    *fetched = static_cast<uint32_t>(rs.rows_filled);
    rs_free(&rs);
  } else {
    st = s.t->DRV_ExtendedFetch(h, &out, row, fetched, &size, orientation);
    if (out) *fetched = static_cast<uint32_t>(out->rows.rows_filled);
    srs_destroy(&out);
  }
  return st;
}

/* A static cursor over 12,000 rows whose snapshot cannot spill (filled at
 * execute when read-only, at the first fetch under values concurrency,
 * whose keys spill to two good files first): the fill answers 15 with the
 * cause in its message and in the log; every later fetch, scrolling or
 * forward, answers 15 with the cause again and delivers no row. Once the
 * files work again, executing anew serves the whole result. */
TEST_P(Snapshot, FillThatCannotSpillFailsEveryFetchUntilExecutedAgain) {
  make_table("snap_fail", 12000);
  const char *sql = "SELECT id, name FROM snap_fail ORDER BY id";
  for (const FailCase &k : kFails)
    for (int32_t concurrency : {1, 4}) {
      SCOPED_TRACE(std::string(k.name) + " concurrency " + std::to_string(concurrency));
      const bool at_execute = concurrency == 1;
      uint32_t h = s.stmt();
      ASSERT_EQ(s.opt(h, 0x32030006, 3), 0);
      ASSERT_EQ(s.opt(h, 0x32030007, concurrency), 0);
      ASSERT_EQ(s.opt(h, 0x32030009, 10), 0);
      g_good_files = at_execute ? 0 : 2;
      g_full_device = k.full_device;
      dsc_test_set_tmpfile(failing_tmpfile);
      g_log.clear();
      LogTarget *target = log_add_callback(capture, nullptr, 3, ~0u, 0);
      const std::string message = std::string("Could not fill dataset cache: ") + k.cause;
      int st = s.run(h, sql);
      std::string text = s.messages(h);
      if (at_execute) {
        EXPECT_EQ(st, 15);
        EXPECT_NE(text.find(message), std::string::npos) << text;
      } else {
        ASSERT_EQ(st, 0) << text;
      }
      struct Try {
        int orientation;
        int32_t row;
      };
      for (int round = 0; round < 2; round++)
        for (Try t : {Try{FIRST, 1}, Try{NEXT, 11}, Try{ABSOLUTE, 4990}, Try{0, 0}, Try{ABSOLUTE, -1}}) {
          SCOPED_TRACE(t.orientation);
          uint32_t fetched = 99;
          EXPECT_EQ(fetch(s, h, t.orientation, t.row, &fetched), 15);
          EXPECT_EQ(fetched, 0u);
          text = s.messages(h);
          EXPECT_NE(text.find(message), std::string::npos) << text;
        }
      log_remove(target);
      const std::string line = "SS_GetRsltSet: Could not fill dataset cache: " + std::string(k.cause);
      EXPECT_EQ(std::count(g_log.begin(), g_log.end(), line), 1);
      // The cause gone, a new execute reads the whole result.
      dsc_test_set_tmpfile(nullptr);
      ASSERT_EQ(s.t->DRV_CloseCursor(h), 0) << s.messages(h);
      ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
      for (int32_t row : {1, 4990, 11995}) {
        StatusRowSet *out = nullptr;
        uint32_t fetched = 0;
        int32_t size = 0;
        ASSERT_EQ(s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, ABSOLUTE), 0) << s.messages(h);
        ASSERT_EQ(fetched, row == 11995 ? 6u : 10u);
        EXPECT_EQ(size, 12000);
        for (uint32_t i = 0; i < fetched; i++) {
          const std::string id = std::to_string(row + static_cast<int32_t>(i));
          EXPECT_EQ(row_text(out->rows, static_cast<int32_t>(i)), id + "|r" + id);
        }
        srs_destroy(&out);
      }
      ASSERT_EQ(s.t->DRV_FreeStmt(h), 0);
      s.stmts.pop_back();
    }
}

INSTANTIATE_TEST_SUITE_P(Db, Snapshot, ::testing::Values(false, true),
                         [](const auto &i) { return i.param ? "PostgreSQL" : "H2"; });

}  // namespace
