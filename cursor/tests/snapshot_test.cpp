/* Static snapshots and the other caches a cursor fills, through the agent's
 * stack (cursor layer over the JDBC bridge): the memory of a snapshot of
 * wide values stays within the cache's byte bound while it serves rows
 * anywhere; a snapshot, compare-values cache or keyset whose temporary
 * files cannot be written answers every fetch with the failure and its
 * cause until the statement is executed again; a value that cannot be
 * delivered is an error in its row on every cursor type. */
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

/* The client's options that select UTF-8 mode. */
const char kUtf8Mode[] = "\x57\x7F\x01\x01";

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

/* A cache whose temporary files cannot be made or written: the cursor
 * that fills it, the good files before the failure, how it fails, and the
 * log line that names the cache. */
struct FailCase {
  const char *name;
  int32_t type;         /* 1 keyset-driven, 3 static */
  int32_t concurrency;  /* 1 read-only, 4 values */
  int good_files;       /* files made before the failing one */
  bool full_device;
  const char *cause;
  const char *log_line; /* before the cause */
};

/* Static cursors fill their snapshot at execute, where under values
 * concurrency the compare values and then the keys come with the
 * snapshot's rows, in two files each of their own, made after the
 * snapshot's. Keyset-driven cursors fill their keys at execute. */
const FailCase kFails[] = {
    {"SnapshotNoSpace", 3, 1, 0, true, "No space left on device", "SS_GetRsltSet"},
    {"SnapshotReadOnly", 3, 1, 0, false, "Read-only file system", "SS_GetRsltSet"},
    {"UpdatableSnapshotNoSpace", 3, 4, 0, true, "No space left on device", "SS_GetRsltSet"},
    {"CompareValuesReadOnly", 3, 4, 2, false, "Read-only file system", "SS_GetRsltSet"},
    {"CompareValuesNoSpace", 3, 4, 2, true, "No space left on device", "SS_GetRsltSet"},
    {"KeysWithTheRowsNoSpace", 3, 4, 4, true, "No space left on device", "SS_GetRsltSet"},
    {"KeysetReadOnly", 1, 1, 0, false, "Read-only file system", "KS_GetKeySet_KSD"},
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

/* A cursor over 12,000 rows whose cache (the snapshot of a static cursor,
 * its compare values, or the keys of a keyset-driven cursor) cannot spill:
 * the fill answers 15 with the cause in its message and in the log; every
 * later fetch, scrolling or forward, answers 15 with the cause again and
 * delivers no row, never "no data" for rows that exist. Once the files
 * work again, executing anew serves the whole result. */
TEST_P(Snapshot, FillThatCannotSpillFailsEveryFetchUntilExecutedAgain) {
  make_table("snap_fail", 12000);
  const char *sql = "SELECT id, name FROM snap_fail ORDER BY id";
  for (const FailCase &k : kFails) {
    SCOPED_TRACE(k.name);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, k.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, k.concurrency), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 10), 0);
    g_good_files = k.good_files;
    g_full_device = k.full_device;
    dsc_test_set_tmpfile(failing_tmpfile);
    g_log.clear();
    LogTarget *target = log_add_callback(capture, nullptr, 3, ~0u, 0);
    const std::string message = std::string("Could not fill dataset cache: ") + k.cause;
    int st = s.run(h, sql);
    std::string text = s.messages(h);
    EXPECT_EQ(st, 15);
    EXPECT_NE(text.find(message), std::string::npos) << text;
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
    const std::string line = std::string(k.log_line) + ": Could not fill dataset cache: " + k.cause;
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), line), 1) << ::testing::PrintToString(g_log);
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

/* One value that cannot be delivered (a year of five digits, which the
 * agent's date fields cannot carry) is an error in its row, not in the
 * cursor: as the driver's forward fetch delivers the rows around it, every
 * scrollable cursor delivers the rowset holding it with that row's status
 * 5 (its values NULL), answer 81 and the value's message, and the other
 * rows as usual. */
TEST_P(Snapshot, ValueThatCannotBeDeliveredIsAnErrorInItsRow) {
  table = "snap_bad";
  s.exec("DROP TABLE snap_bad");
  ASSERT_EQ(s.exec("CREATE TABLE snap_bad (id INT PRIMARY KEY, d DATE)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO snap_bad VALUES (1, DATE '2020-01-02'), (2, DATE '10000-01-01'), "
                   "(3, DATE '2021-03-04')"),
            0)
      << s.messages(s.conn);
  const char *sql = "SELECT id, d FROM snap_bad ORDER BY id";
  /* The reference: the driver's forward fetch answers 60 with row 1, then
   * delivers row 3. */
  std::vector<std::string> forward;
  {
    uint32_t h = s.stmt();
    ASSERT_EQ(s.run(h, sql), 0) << s.messages(h);
    for (int want : {60, 0}) {
      RowSet rs{};
      EXPECT_EQ(s.t->DRV_Fetch(h, 10, &rs), want);
      if (want) {
      EXPECT_NE(s.messages(h).find("Date overflow"), std::string::npos);
    }
      for (int32_t r = 0; r < rs.rows_filled; r++) forward.push_back(row_text(rs, r));
      rs_free(&rs);
    }
  }
  ASSERT_EQ(forward, (std::vector<std::string>{"1|?", "3|?"}));
  char caps[32];
  uint32_t len = 0; /* the capabilities asked: dynamic cursors are offered */
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  struct Cursor {
    const char *name;
    int32_t type, concurrency;
  };
  for (Cursor c : {Cursor{"static", 3, 1}, Cursor{"static values", 3, 4}, Cursor{"keyset", 1, 1},
                   Cursor{"keyset values", 1, 4}, Cursor{"dynamic", 2, 1}}) {
    SCOPED_TRACE(c.name);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, c.concurrency), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
    ASSERT_EQ(s.run(h, sql), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, c.type);
    /* rows 1-2 (row 2 in error), then row 3 */
    for (int step = 0; step < 2; step++) {
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      const int st = s.t->DRV_ExtendedFetch(h, &out, step == 0 ? 1 : 3, &fetched, &size, step == 0 ? FIRST : NEXT);
      std::vector<std::string> got;
      for (int32_t i = 0; out && i < out->rows.rows_filled; i++)
        got.push_back(std::to_string(out->statuses[i]) + ":" + row_text(out->rows, i));
      if (step == 0) {
        EXPECT_EQ(st, 81);
        EXPECT_EQ(fetched, 2u);
        EXPECT_EQ(got, (std::vector<std::string>{"0:" + forward[0], "5:-|-"}));
        const std::string text = s.messages(h);
        EXPECT_NE(text.find("Date overflow"), std::string::npos) << text;
        EXPECT_NE(text.find("22008"), std::string::npos) << text;
      } else {
        EXPECT_EQ(st, 0) << s.messages(h);
        EXPECT_EQ(got, (std::vector<std::string>{"0:" + forward[1]}));
      }
      srs_destroy(&out);
    }
  }
  /* A static cursor read forward answers as the driver's forward fetch. */
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 3), 0);
  ASSERT_EQ(s.run(h, sql), 0) << s.messages(h);
  std::vector<std::string> got;
  for (int want : {60, 0}) {
    RowSet rs{};
    EXPECT_EQ(s.t->DRV_Fetch(h, 10, &rs), want);
    if (want) {
      EXPECT_NE(s.messages(h).find("Date overflow"), std::string::npos);
    }
    for (int32_t r = 0; r < rs.rows_filled; r++) got.push_back(row_text(rs, r));
    rs_free(&rs);
  }
  EXPECT_EQ(got, forward);
}

/* A value longer than the size its column declares is cut to its slot by
 * the driver's fetch, which delivers every row and answers 19 (H2: a
 * DECFLOAT(2) value of 21 digits; PostgreSQL: an interval of more than the
 * 49 characters its driver declares). No cursor type fails on it: each fill
 * keeps the rows, and a fetch answers 19 ("Data was truncated", 01004)
 * exactly when its rowset holds a cut value, every row delivered as the
 * forward fetch delivered it, with status 0. A key cut to its slot names no
 * row: the keys fail with an error that says so. */
TEST_P(Snapshot, TextCutToItsSlotIsDeliveredWith19) {
  table = "snap_cut";
  s.exec("DROP TABLE snap_cut");
  s.exec("DROP TABLE snap_cut_key");
  const bool pg = GetParam();
  /* PostgreSQL in UTF-8 mode, whose slots count characters (a narrow slot
   * has room for 4 bytes a character). */
  Session wide;
  if (pg) {
    ASSERT_TRUE(wide.open(db, kUtf8Mode)) << wide.messages(wide.env);
  }
  Session &s = pg ? wide : this->s;
  const std::string type = pg ? "interval" : "DECFLOAT(2)";
  const std::string fit = pg ? "'1 day'" : "7",
                    cut2 = pg ? "'-178000000 years -11 mons -2147483648 days -2562047788:00:54.775807'" : "1.5E+20",
                    cut4 = pg ? "'178000000 years 11 mons 2147483647 days 2562047788:00:54.775807'" : "2.5E+30";
  ASSERT_EQ(s.exec(("CREATE TABLE snap_cut (id INT PRIMARY KEY, v " + type + ")").c_str()), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec(("INSERT INTO snap_cut VALUES (1, " + fit + "), (2, " + cut2 + "), (3, " + fit + "), (4, " +
                    cut4 + "), (5, " + fit + ")").c_str()),
            0)
      << s.messages(s.conn);
  const char *sql = "SELECT id, v FROM snap_cut ORDER BY id";
  /* Each cursor its own text: PostgreSQL's driver reads some types in another
   * form once a text ran five times. */
  int runs = 0;
  auto own_text = [&runs] { return "SELECT id, v FROM snap_cut WHERE id > -" + std::to_string(++runs) + " ORDER BY id"; };
  /* The reference: the driver's forward fetch answers 19 with all five rows. */
  std::vector<std::string> forward;
  {
    uint32_t h = s.stmt();
    ASSERT_EQ(s.run(h, sql), 0) << s.messages(h);
    RowSet rs{};
    EXPECT_EQ(s.t->DRV_Fetch(h, 10, &rs), 19);
    for (int32_t r = 0; r < rs.rows_filled; r++) forward.push_back(row_text(rs, r));
    rs_free(&rs);
  }
  ASSERT_EQ(forward.size(), 5u);
  EXPECT_LT(forward[1].size(), std::string("2|").size() + (pg ? 67 : 13)) << forward[1];
  char caps[32];
  uint32_t len = 0; /* the capabilities asked: keyset sizes and dynamic cursors are offered */
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  struct Cursor {
    const char *name;
    int32_t type, concurrency, keyset_size;
  };
  const Cursor cursors[] = {{"forward-only", 0, 1, 0}, {"static", 3, 1, 0},       {"static lock", 3, 2, 0}, {"static values", 3, 4, 0},
                            {"keyset", 1, 1, 0},       {"keyset values", 1, 4, 0}, {"mixed", 1, 1, 4},
                            {"mixed values", 1, 4, 4}, {"dynamic", 2, 1, 0},     {"dynamic values", 2, 4, 0}};
  for (const Cursor &c : cursors) {
    SCOPED_TRACE(c.name);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, c.concurrency), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
    if (c.keyset_size) {
      ASSERT_EQ(s.opt(h, 0x32030008, c.keyset_size), 0);
    }
    const int executed = s.run(h, own_text().c_str());
    EXPECT_EQ(executed, 0) << s.messages(h);
    if (executed) continue;
    ASSERT_EQ(s.state(h)->cursor_type, c.type);
    /* rows 1-2 (2 cut), rows 3-4 (4 cut), row 5 */
    for (int step = 0; step < 3; step++) {
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      const int st = s.t->DRV_ExtendedFetch(h, &out, 2 * step + 1, &fetched, &size, step == 0 ? FIRST : NEXT);
      std::vector<std::string> got, want;
      for (int32_t i = 0; out && i < out->rows.rows_filled; i++)
        got.push_back(std::to_string(out->statuses[i]) + ":" + row_text(out->rows, i));
      for (size_t i = 2 * static_cast<size_t>(step); i < 2 * static_cast<size_t>(step) + 2 && i < forward.size(); i++)
        want.push_back("0:" + forward[i]);
      EXPECT_EQ(got, want) << "step " << step;
      const std::string text = s.messages(h);
      if (step < 2) {
        EXPECT_EQ(st, 19) << text;
        EXPECT_NE(text.find("Data was truncated"), std::string::npos) << text;
        EXPECT_NE(text.find("01004"), std::string::npos) << text;
      } else {
        EXPECT_EQ(st, 0) << text;
      }
      srs_destroy(&out);
    }
    if (c.type != 1 || c.keyset_size) continue;
    /* A refresh by bookmark answers as a fetch of its rows does. */
    for (uint32_t first : {1u, 5u}) {
      uint32_t books[2] = {first, first + 1};
      const uint16_t n = first == 1 ? 2 : 1;
      uint16_t *statuses = nullptr, rows = 0;
      StatusRowSet *out = nullptr;
      const int st = s.t->DRV_BulkOperations(h, 7, books, n, nullptr, nullptr, 0, &statuses, &rows, &out);
      EXPECT_EQ(st, first == 1 ? 19 : 0) << s.messages(h);
      std::vector<std::string> got, want(forward.begin() + first - 1, forward.begin() + first - 1 + n);
      for (int32_t i = 0; out && i < out->rows.rows_filled; i++) got.push_back(row_text(out->rows, i));
      EXPECT_EQ(got, want);
      free(statuses);
      srs_destroy(&out);
    }
  }
  /* A static cursor read forward answers as the driver's forward fetch,
   * 19 for the reads that deliver a cut value. */
  uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 3), 0);
  ASSERT_EQ(s.run(h, own_text().c_str()), 0) << s.messages(h);
  std::vector<std::string> got;
  for (int want : {19, 19, 0}) {
    RowSet rs{};
    EXPECT_EQ(s.t->DRV_Fetch(h, 2, &rs), want) << s.messages(h);
    for (int32_t r = 0; r < rs.rows_filled; r++) got.push_back(row_text(rs, r));
    rs_free(&rs);
  }
  EXPECT_EQ(got, forward);
  /* The cut value as the key. */
  ASSERT_EQ(s.exec(("CREATE TABLE snap_cut_key (k " + type + " PRIMARY KEY, n INT)").c_str()), 0)
      << s.messages(s.conn);
  ASSERT_EQ(s.exec(("INSERT INTO snap_cut_key VALUES (" + fit + ", 1), (" + cut2 + ", 2)").c_str()), 0)
      << s.messages(s.conn);
  /* the static cursors read their keys with their rows */
  const struct {
    const char *name;
    int32_t type, concurrency;
  } on_key[] = {{"keyset", 1, 1}, {"dynamic", 2, 1}, {"static, values", 3, 4}, {"static, lock", 3, 2}};
  for (const auto &c : on_key) {
    SCOPED_TRACE(std::string(c.name) + " on the cut key");
    uint32_t k = s.stmt();
    ASSERT_EQ(s.opt(k, 0x32030006, c.type), 0);
    ASSERT_EQ(s.opt(k, 0x32030007, c.concurrency), 0);
    ASSERT_EQ(s.opt(k, 0x32030009, 2), 0);
    const int exec = s.run(k, "SELECT k, n FROM snap_cut_key ORDER BY k");
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    const int st = exec ? exec : s.t->DRV_ExtendedFetch(k, &out, 1, &fetched, &size, FIRST);
    const std::string text = s.messages(k);
    EXPECT_EQ(st, 15) << text;
    EXPECT_NE(text.find("Key values were cut to their slots"), std::string::npos) << text;
    srs_destroy(&out);
  }
  s.exec("DROP TABLE snap_cut_key");
}

/* Under values concurrency the compare values (every table column) are
 * read in the same SELECT as the rows, as columns the client is not
 * shown: with the select list leaving out the column whose values are cut
 * to their slots, every cursor type delivers its rowsets with 0, never 19,
 * and describes the select list's column alone, after execute and after a
 * fetch. */
TEST_P(Snapshot, CompareValuesReadWithTheRowsAreNotShown) {
  table = "snap_hidden";
  s.exec("DROP TABLE snap_hidden");
  const bool pg = GetParam();
  Session wide; /* as above */
  if (pg) {
    ASSERT_TRUE(wide.open(db, kUtf8Mode)) << wide.messages(wide.env);
  }
  Session &s = pg ? wide : this->s;
  ASSERT_EQ(s.exec(("CREATE TABLE snap_hidden (id INT PRIMARY KEY, v " + std::string(pg ? "interval" : "DECFLOAT(2)") +
                    ")").c_str()),
            0)
      << s.messages(s.conn);
  const std::string cut = pg ? "'178000000 years 11 mons 2147483647 days 2562047788:00:54.775807'" : "1.5E+20";
  ASSERT_EQ(s.exec(("INSERT INTO snap_hidden VALUES (1, " + cut + "), (2, " + cut + "), (3, " + cut + ")").c_str()), 0)
      << s.messages(s.conn);
  char caps[32];
  uint32_t len = 0;
  ASSERT_EQ(s.t->DRV_GetInfo(s.conn, 0x21010010, caps, sizeof caps, &len), 0);
  auto described = [&](uint32_t h) {
    uint16_t n = 0;
    ColumnDescriptor *cols = nullptr;
    EXPECT_EQ(s.t->DRV_DescribeCols(h, &n, &cols), 0) << s.messages(h);
    coldescs_free(cols, n);
    return n;
  };
  struct Cursor {
    const char *name;
    int32_t type, keyset_size;
  };
  int runs = 0;
  for (Cursor c : {Cursor{"static", 3, 0}, Cursor{"keyset", 1, 0}, Cursor{"mixed", 1, 2}, Cursor{"dynamic", 2, 0}}) {
    SCOPED_TRACE(c.name);
    uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
    if (c.keyset_size) {
      ASSERT_EQ(s.opt(h, 0x32030008, c.keyset_size), 0);
    }
    /* each cursor its own text (see above) */
    const std::string sql = "SELECT id FROM snap_hidden WHERE id > -" + std::to_string(++runs) + " ORDER BY id";
    ASSERT_EQ(s.run(h, sql.c_str()), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->concurrency, 4);
    EXPECT_EQ(described(h), 1);
    for (int step = 0; step < 2; step++) {
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      int32_t size = 0;
      EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, 2 * step + 1, &fetched, &size, step == 0 ? FIRST : NEXT), 0)
          << s.messages(h);
      std::vector<std::string> got;
      for (int32_t i = 0; out && i < out->rows.rows_filled; i++)
        got.push_back(std::to_string(out->statuses[i]) + ":" + row_text(out->rows, i));
      EXPECT_EQ(got, step == 0 ? (std::vector<std::string>{"0:1", "0:2"}) : (std::vector<std::string>{"0:3"}));
      srs_destroy(&out);
      EXPECT_EQ(described(h), 1);
    }
  }
}

/* A maximum length that falls inside a multi-byte character cuts the text
 * after the last whole character before it (no status: the client asked
 * for the cut), read forward only and from a static cursor's snapshot. */
TEST_P(Snapshot, MaxLengthCutsTextsAfterAWholeCharacter) {
  table = "snap_mb";
  s.exec("DROP TABLE snap_mb");
  ASSERT_EQ(s.exec("CREATE TABLE snap_mb (id INT PRIMARY KEY, t VARCHAR(10))"), 0) << s.messages(s.conn);
  /* a, \u00e9 (2 bytes), \u20ac (3 bytes) */
  ASSERT_EQ(s.exec("INSERT INTO snap_mb VALUES (1, 'a\xc3\xa9\xe2\x82\xacx'), (2, '\xe2\x82\xac\xe2\x82\xac'), (3, 'ab')"), 0)
      << s.messages(s.conn);
  const struct {
    int32_t max;
    std::vector<std::string> want;
  } cases[] = {{4, {"1|a\xc3\xa9", "2|\xe2\x82\xac", "3|ab"}}, {2, {"1|a", "2|", "3|ab"}}};
  for (int32_t type : {0, 3})
    for (const auto &c : cases) {
      SCOPED_TRACE((type ? "static, max " : "forward-only, max ") + std::to_string(c.max));
      uint32_t h = s.stmt();
      ASSERT_EQ(s.opt(h, 0x32030006, type), 0);
      ASSERT_EQ(s.opt(h, 0x32030003, c.max), 0);
      ASSERT_EQ(s.run(h, "SELECT id, t FROM snap_mb ORDER BY id"), 0) << s.messages(h);
      RowSet rs{};
      EXPECT_EQ(s.t->DRV_Fetch(h, 10, &rs), 0) << s.messages(h);
      std::vector<std::string> got;
      for (int32_t r = 0; r < rs.rows_filled; r++) got.push_back(row_text(rs, r));
      rs_free(&rs);
      EXPECT_EQ(got, c.want);
    }
}

INSTANTIATE_TEST_SUITE_P(Db, Snapshot, ::testing::Values(false, true),
                         [](const auto &i) { return i.param ? "PostgreSQL" : "H2"; });

}  // namespace
