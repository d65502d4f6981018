/* A table keyed by a VARCHAR declared tens of thousands of characters long
 * (a fixed slot of its declared size a row: 240 KB for VARCHAR(60000) at
 * four bytes a character) whose values are short, through the agent's
 * stack on PostgreSQL, H2, HSQLDB and Derby: a forward-only fetch and
 * static, keyset-driven and mixed cursors, the wide column in the select
 * list and as the key alone, rowsets of 1 and 100, read-only and under
 * values concurrency (compare values and keys carried beside the rows).
 * Each delivers the rows of a forward read (the driver's getString on its
 * own connection), the process's resident size rises by less than 64 MB,
 * and the dataset cache's temporary files hold bytes in proportion to the
 * values, never to their slots. How fast the calls are is wide_slots_bench's
 * to measure. */
#include <algorithm>

#include "cursor/dsc.h"
#include "cursor/tests/reference_rows.h"
#include "cursor/tests/scroll_fixture.h"
#include "cursor/tests/wide_slots_cases.h"
#include "jdbc/j-call.h"

using namespace scroll_test;
using namespace wide_slots;

namespace {

enum { NEXT = 1, FIRST = 2, RELATIVE = 6 };

/* Enough rows that every cache spills at its first batch (their slots take
 * 6 MB and more), fewer under the sanitizers, which slow every value; the
 * mixed cursor's move past half of them lands beyond its first rowset. */
constexpr int kRows = QMR_TEST_WAIT_FACTOR > 1 ? 200 : 300;
static_assert(jump_row(kRows) > 100, "the move skips rows");

/* The database, how wide its VARCHAR may be declared, and the client's
 * mode. */
struct WideDb {
  const char *db;
  int width;
  bool utf8;
};

void PrintTo(const WideDb &w, std::ostream *os) { *os << w.db << " VARCHAR(" << w.width << ")" << (w.utf8 ? ", UTF-8 mode" : ""); }

const WideDb kDbs[] = {
    {"PostgreSQL", 60000, false},
    {"H2", 60000, false},
    {"H2", 60000, true},
    {"HSQLDB", 60000, false},
    {"Derby", 32672, false}, /* Derby's largest VARCHAR */
};

class WideSlots : public ::testing::TestWithParam<WideDb> {
 protected:
  Session s;
  Db db;
  void SetUp() override {
    const WideDb &w = GetParam();
    db = db_named(w.db, "wideslots");
    if (!db.available) GTEST_SKIP() << db.why;
    /* as a client that asked for the capabilities (mixed cursors) */
    char caps[32];
    uint32_t len = 0;
    ASSERT_TRUE(s.open(db, w.utf8 ? kUtf8Mode : nullptr)) << s.messages(s.env);
    ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
    s.exec("DROP TABLE ws_t");
    ASSERT_EQ(s.exec(create_sql("VARCHAR(" + std::to_string(w.width) + ")").c_str()), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec(insert_sql(kRows).c_str()), 0) << s.messages(s.conn);
    /* the classes the fetches load, before anything is measured */
    ASSERT_EQ(read_forward(s, "SELECT k, n FROM ws_t").size(), static_cast<size_t>(kRows));
    dsc_test_set_tmpfile(counted_tmpfile);
  }
  void TearDown() override {
    dsc_test_set_tmpfile(nullptr);
    temporary_bytes();
    s.exec("DROP TABLE ws_t");
  }
};

TEST_P(WideSlots, CursorsDeliverTheRowsWithMemoryAndFilesAsTheValuesNeed) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const char *sql = case_sql(c);
    std::vector<std::string> want = reference(s, sql);
    ASSERT_EQ(want.size(), static_cast<size_t>(kRows));
    if (c.jump) want.erase(want.begin() + c.rowset, want.begin() + jump_row(kRows));
    temporary_bytes();
    const long start_kb = resident_kb();
    /* After each call the resident size within 64 MB of the start. */
    auto call = [&](const char *what, auto f) {
      const int st = f();
      const long rise = resident_kb() - start_kb;
      EXPECT_LT(rise, 64 * 1024) << what << ": resident size rose by " << rise << " kB";
      return st;
    };
    const uint32_t h = s.stmt();
    if (c.type) {
      ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0) << s.messages(h);
      ASSERT_EQ(s.opt(h, 0x32030007, c.concurrency), 0) << s.messages(h);
      ASSERT_EQ(s.opt(h, 0x32030009, c.rowset), 0) << s.messages(h);
      if (c.keyset_size) {
        ASSERT_EQ(s.opt(h, 0x32030008, c.keyset_size), 0) << s.messages(h);
      }
    }
    ASSERT_EQ(call("execute", [&] { return s.run(h, sql); }), 0) << s.messages(h);
    if (c.type) {
      ASSERT_EQ(s.state(h)->cursor_type, c.type);
      ASSERT_EQ(s.state(h)->concurrency, c.concurrency);
    }
    std::vector<std::string> got;
    for (int step = 0; step <= kRows && !HasFatalFailure(); step++) {
      int32_t n = 0;
      int st = 0;
      if (c.type == 0) {
        RowSet rs{};
        st = call("fetch", [&] { return s.t->DRV_Fetch(h, static_cast<uint16_t>(c.rowset), &rs); });
        for (int32_t r = 0; r < rs.rows_filled; r++) got.push_back(row_text(rs, r));
        n = rs.rows_filled;
        rs_free(&rs);
      } else {
        /* the first rowset, the move, then NEXT to the end (static and
         * full keyset cursors take the absolute row of every move) */
        const int orientation = step == 0 ? FIRST : step == 1 && c.jump ? RELATIVE : NEXT;
        const int32_t row = orientation == RELATIVE ? jump_row(kRows) : static_cast<int32_t>(got.size()) + 1;
        StatusRowSet *out = nullptr;
        uint32_t fetched = 0;
        int32_t size = 0;
        st = call("fetch", [&] { return s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, orientation); });
        for (int32_t i = 0; out && i < out->rows.rows_filled; i++) {
          EXPECT_EQ(out->statuses[i], 0) << "row " << got.size() + 1;
          got.push_back(row_text(out->rows, i));
        }
        n = out ? out->rows.rows_filled : 0;
        srs_destroy(&out);
        if (st == 100 || st == 82 || st == 86) break; /* past the end */
      }
      EXPECT_EQ(st, 0) << s.messages(h);
      if (st || n == 0) break;
    }
    EXPECT_EQ(first_difference(got, want), "");
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.erase(std::find(s.stmts.begin(), s.stmts.end(), h));
    /* A few dozen bytes a row in each cache: the values, their counts and
     * indicators and an index entry; a slot is 130 to 240 KB. */
    const int64_t files = temporary_bytes();
    EXPECT_LT(files, int64_t{1024} * kRows) << files << " bytes of temporary files";
  }
}

INSTANTIATE_TEST_SUITE_P(Db, WideSlots, ::testing::ValuesIn(kDbs), [](const auto &i) {
  return std::string(i.param.db) + (i.param.utf8 ? "Utf8" : "");
});

}  // namespace
