/* Scrolling checked against a model on H2, HSQLDB, Derby and PostgreSQL
 * (the four place NULLs low, at the start, high and high). The reference
 * is the result of the same SELECT read in full on a forward-only
 * statement; the model cuts it into rowsets by the positioning rules of a
 * scrollable block cursor, a freshly executed cursor standing before the
 * start:
 *   NEXT      before start: 1; start + R' <= last: start + R'; else after
 *             end (R' is the rowset size of the previous fetch)
 *   PRIOR     before start or start = 1: before start; 1 < start <= R: 1;
 *             start > R: start - R; after end: max(1, last - R + 1)
 *   FIRST     1
 *   LAST      max(1, last - R + 1)
 *   ABSOLUTE  n > 0: row n, after end beyond the last row; n < 0: row
 *             last + n + 1, or before row 1 as for RELATIVE from after
 *             the end; 0: before start
 *   RELATIVE  n from a rowset: start + n within the result: start + n;
 *             beyond the last row: after end; before row 1: row 1 when the
 *             rowset did not start at row 1 and |n| <= R, else before
 *             start; from before the start (n > 0) or after the end
 *             (n < 0) as the absolute move n: row n, or row last + n + 1,
 *             when within the result; beyond the last row: after end;
 *             before row 1: row 1 when |n| <= R, else before start;
 *             otherwise the cursor stays where it is
 * A rowset is the rows from its start, at most R of them (short at the
 * end); a new rowset size takes effect at the next move, which starts
 * from the current rowset's start. Every case is walked from FIRST to the
 * end and from LAST back to the start; a freshly executed cursor takes
 * each kind of first move; the rowset size grows and shrinks before each
 * kind of move; seeded random moves start from a fresh cursor (RELATIVE
 * offsets around the rowset and keyset sizes, 0 included). The orders tie
 * on a first sort column that is not the key, and sort a nullable column
 * ascending and descending; the result size reported after every move is
 * the number of rows once the cursor knows it, else -1. Mixed and dynamic
 * cursors take no absolute move (38). Besides the orders, the query shapes
 * the analysis rewrites or downgrades (a set function in a subquery, ORDER
 * BY numbers that do not name the key, a select-list alias as sort item, a
 * quoted name with a doubled quote) are walked on every cursor type, read
 * only and under values concurrency (whose cursors read the values they
 * compare with their rows; a static one its keys too), a downgraded cursor
 * as the static cursor the client reads back;
 * so are a comma join and a self-join with aliases, a view, SELECT * over
 * a wide table, and SELECTs with parameter markers in the select list,
 * against the forward read with the same values. Select-list items under
 * each other's names are walked to both ends on every cursor type under
 * every concurrency (a mixed cursor with a keyset size below the rowset
 * size too), and a positioned update writes the row shown; so are
 * derived tables (alone, joined with a table, nested, under a marker, in
 * a WHERE subquery only) and a SELECT DISTINCT, also read forward-only:
 * where rows are not the rows of the FROM list's tables, every
 * scrollable cursor is the static read-only one the client reads back. */
#include <algorithm>
#include <random>

#include "cursor/tests/scroll_fixture.h"

using namespace scroll_test;

namespace {

enum { NEXT = 1, FIRST = 2, LAST = 3, PRIOR = 4, ABSOLUTE = 5, RELATIVE = 6 };
enum { MIXED_OR_KEYSET = 1, DYNAMIC = 2, STATIC = 3 };
enum { OP_UPDATE = 2 };

std::string move_name(int o, int32_t off) {
  switch (o) {
    case NEXT: return "NEXT";
    case FIRST: return "FIRST";
    case LAST: return "LAST";
    case PRIOR: return "PRIOR";
    case ABSOLUTE: return "ABSOLUTE " + std::to_string(off);
    default: return "RELATIVE " + std::to_string(off);
  }
}

/* The block cursor of the model: start is the first row of the rowset
 * (1-based), 0 before the start, n + 1 after the end. */
struct Model {
  int32_t n, R;
  int32_t start = 0;
  int32_t R_prev = 0; /* the rowset size of the previous fetch */
  int32_t last_rowset() const { return n - R + 1 > 1 ? n - R + 1 : 1; }
  /* The rowset at row `to` (row 1 when before it and |to - from| <= R,
   * with `to` counted from a rowset that began after row 1). */
  void land(int64_t to, int64_t dist, bool from_row1) {
    const int32_t after = n + 1;
    if (to < 1) start = !from_row1 && dist <= R ? 1 : 0;
    else start = to > n ? after : static_cast<int32_t>(to);
  }
  void move(int o, int32_t off) {
    const int32_t after = n + 1;
    const int32_t step = R_prev ? R_prev : R;
    const int64_t d = -static_cast<int64_t>(off);
    switch (o) {
      case NEXT:
        if (start == 0) start = 1;
        else if (start != after) start = start + step > n ? after : start + step;
        break;
      case PRIOR:
        if (start == after) start = last_rowset();
        else if (start <= 1) start = 0;
        else if (start <= R) start = 1;
        else start -= R;
        break;
      case FIRST: start = 1; break;
      case LAST: start = last_rowset(); break;
      case ABSOLUTE:
        if (off == 0) start = 0;
        else if (off > 0) land(off, 0, false);
        else land(static_cast<int64_t>(n) + off + 1, d, false);
        break;
      case RELATIVE: {
        if (start == 0) {
          if (off > 0) land(off, 0, false);
        } else if (start == after) {
          if (off < 0) land(static_cast<int64_t>(n) + off + 1, d, false);
        } else {
          land(static_cast<int64_t>(start) + off, d, start == 1);
        }
        break;
      }
    }
    if (n == 0 && start != 0) start = after;
    R_prev = R;
  }
  bool inside() const { return start >= 1 && start <= n; }
};

struct CursorCase {
  const char *name;
  int type;
  int32_t keyset, rowset;
  int32_t concurrency = 1;
  /* executed a second time on its statement before the moves */
  bool again = false;
};

/* Full keysets and static cursors take absolute rows; mixed cursors
 * (keyset size below the result) and dynamic cursors take the move. Under
 * values concurrency every cursor reads its compare values with its rows,
 * and an updatable static cursor its keys too. Mixed cursors hold rowsets
 * smaller than the keyset size and larger (K2 R3, K3 R5), and their
 * rowset size grows and shrinks across the keyset size between moves. */
const CursorCase kCursors[] = {
    {"dynamic R3", DYNAMIC, 0, 3},          {"mixed K4 R2", MIXED_OR_KEYSET, 4, 2},
    {"mixed K7 R3", MIXED_OR_KEYSET, 7, 3}, {"keyset R3", MIXED_OR_KEYSET, 0, 3},
    {"static R4", STATIC, 0, 4},            {"static values R3", STATIC, 0, 3, 4},
    {"dynamic values R3", DYNAMIC, 0, 3, 4}, {"mixed values K4 R2", MIXED_OR_KEYSET, 4, 2, 4},
    {"keyset values R3", MIXED_OR_KEYSET, 0, 3, 4},
    {"mixed K2 R3", MIXED_OR_KEYSET, 2, 3},  {"mixed values K3 R5", MIXED_OR_KEYSET, 3, 5, 4},
};

/* The query shapes. Every order is total (it ends with the key, or with
 * u, unique without being a key), so the reference order is the cursor's.
 * The orders tie on a first sort column that is not the key and sort a
 * nullable column both ways; ORDER BY numbers name columns that are not the
 * key (keyset cursors build their key SELECTs from the names). Shapes that
 * keys cannot serve are downgraded to static read-only, which the client
 * reads back (cursor type and concurrency) and then addresses by absolute
 * rows: a set function in a subquery (such cursors read the driver's
 * result forward; an updatable static cursor keeps its concurrency), a
 * sort item that is a select-list alias, a quoted name with a doubled
 * quote (which the analysis does not read). A comma join and a self-join,
 * with aliases, read by the keys of both tables; a view, through whatever
 * keys its catalog offers. */
struct Shape {
  const char *sql;
  bool downgraded;
  /* A view: whether it has keys is for the database's catalog to say, and
   * the cursor is the one the client reads back. */
  bool catalog_decides = false;
  /* Downgraded keyset-driven, mixed and dynamic cursors only: the keys
   * name the rows, and an updatable static cursor keeps its concurrency. */
  bool static_keeps = false;
  /* Rows that get no locks (those of a join): under lock concurrency the
   * cursor is read-only, of the type asked for. */
  bool lock_read_only = false;
};
const Shape kShapes[] = {
    {"SELECT id, name FROM scm_t ORDER BY name, id", false},
    {"SELECT id, grp FROM scm_t ORDER BY grp, id", false},
    {"SELECT id, grp FROM scm_t ORDER BY grp DESC, id", false},
    {"SELECT id, name FROM scm_t WHERE id > (SELECT MIN(id) FROM scm_t) ORDER BY id", true, false, true},
    {"SELECT id, u FROM scm_t ORDER BY 2", false},
    {"SELECT u, id FROM scm_t ORDER BY 1 DESC", false},
    {"SELECT name, u, id FROM scm_t ORDER BY 1, 2 DESC", false},
    {"SELECT id AS k, name AS w FROM scm_t ORDER BY w, k", true},
    {"SELECT id, \"q\"\"c\" FROM scm_t ORDER BY 2", true},
    /* the joins and the view (kFirstJoinShape on) */
    {"SELECT x.id, x.name, y.bid FROM scm_t x, scm_b y WHERE x.id = y.aid ORDER BY x.name, y.bid", false},
    {"SELECT a.id, b.id, a.name FROM scm_t a, scm_t b WHERE a.id = b.id + 1 ORDER BY a.name, b.id", false},
    {"SELECT id, name FROM scm_v ORDER BY name, id", false, true},
};

const size_t kFirstJoinShape = 9;

const int32_t kRows = 17;

/* One kind of move: RELATIVE and ABSOLUTE offsets are a multiple of the
 * rowset size plus a constant, or of the number of rows. */
struct Step {
  int o;
  int32_t per_r, plus, per_n;
};

/* Every kind of move, with offsets back, 0, forward and past either end. */
const Step kEveryMove[] = {
    {NEXT, 0, 0, 0},      {PRIOR, 0, 0, 0},     {FIRST, 0, 0, 0},     {LAST, 0, 0, 0},
    {ABSOLUTE, 0, 3, 0},  {ABSOLUTE, 0, -3, 0}, {ABSOLUTE, 0, 1, 1},  {ABSOLUTE, -1, -1, -1},
    {ABSOLUTE, 0, 5, 0},  {ABSOLUTE, 0, 0, 0},
    {RELATIVE, 0, -1, 0}, {RELATIVE, -1, 0, 0}, {RELATIVE, -1, -1, 0}, {RELATIVE, 0, 0, 0},
    {RELATIVE, 0, 2, 0},  {RELATIVE, 1, 1, 0},  {RELATIVE, 0, -1, 1}, {RELATIVE, 0, 1, 1},
    {RELATIVE, 0, 0, -1},
};

struct SwappedShape;

/* Statement options a client sets before the prepare (0: not set). */
struct StmtOptions {
  int32_t max_rows, timeout, max_length;
};

class ScrollModel : public ::testing::TestWithParam<std::string> {
 protected:
  Session s;
  Db db;
  StmtOptions options{0, 0, 0};
  void SetUp() override {
    db = db_named(GetParam(), "scroll_model");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open_with_capabilities(db)) << s.messages(s.env);
    s.exec("DROP VIEW scm_v");
    s.exec("DROP TABLE scm_b");
    s.exec("DROP TABLE scm_t");
    ASSERT_EQ(s.exec("CREATE TABLE scm_t (id INT PRIMARY KEY, name VARCHAR(10), grp INT, u INT, \"q\"\"c\" INT)"), 0)
        << s.messages(s.conn);
    /* Names tie in runs that do not follow the key; grp ties too and is
     * NULL in every fourth row; u and "q""c" are unique, in an order of
     * their own. */
    std::string rows;
    for (int i = 1; i <= kRows; i++) {
      const std::string u = std::to_string((i * 7) % kRows);
      rows += rows.empty() ? "" : ", ";
      rows += "(" + std::to_string(i) + ", '" + std::string(1, static_cast<char>('a' + (i * 7) % 5)) + "', " +
              (i % 4 == 0 ? std::string("NULL") : std::to_string((i * 5) % 3)) + ", " + u + ", " + u + ")";
    }
    ASSERT_EQ(s.exec(("INSERT INTO scm_t VALUES " + rows).c_str()), 0) << s.messages(s.conn);
    /* The join's other table: 20 rows over the 17, some rows of scm_t
     * joined twice. */
    ASSERT_EQ(s.exec("CREATE TABLE scm_b (bid INT PRIMARY KEY, aid INT, v INT)"), 0) << s.messages(s.conn);
    rows.clear();
    for (int b = 1; b <= 20; b++)
      rows += (rows.empty() ? "(" : ", (") + std::to_string(b) + ", " + std::to_string((b * 3) % kRows + 1) + ", " +
              std::to_string(b * 10) + ")";
    ASSERT_EQ(s.exec(("INSERT INTO scm_b VALUES " + rows).c_str()), 0) << s.messages(s.conn);
    ASSERT_EQ(s.exec("CREATE VIEW scm_v AS SELECT id, name, grp FROM scm_t"), 0) << s.messages(s.conn);
  }
  void TearDown() override {
    if (!db.available) return;
    s.exec("DROP VIEW scm_v");
    s.exec("DROP TABLE scm_b");
    s.exec("DROP TABLE scm_t");
  }

  /* A cursor of the case asked for over the shape, prepared and executed;
   * *as: the cursor it is, read back from the statement (a static
   * read-only one where the shape is downgraded). */
  uint32_t open_cursor(const CursorCase &c, const Shape &q, CursorCase *as) {
    uint32_t h = s.stmt();
    EXPECT_EQ(s.opt(h, 0x32030006, c.type), 0);
    EXPECT_EQ(s.opt(h, 0x32030009, c.rowset), 0);
    if (c.concurrency != 1) {
      EXPECT_EQ(s.opt(h, 0x32030007, c.concurrency), 0);
    }
    if (c.keyset) {
      EXPECT_EQ(s.opt(h, 0x32030008, c.keyset), 0);
    }
    const uint32_t codes[] = {0x32030001, 0x32030000, 0x32030003};
    const int32_t values[] = {options.max_rows, options.timeout, options.max_length};
    for (int i = 0; i < 3; i++) {
      if (values[i]) {
        EXPECT_EQ(s.opt(h, codes[i], values[i]), 0) << codes[i];
      }
    }
    EXPECT_EQ(s.run(h, q.sql), 0) << s.messages(h);
    if (c.again) {
      EXPECT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
    }
    int32_t type = -1, concurrency = -1;
    EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32030006, &type, 4, nullptr), 0);
    EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32030007, &concurrency, 4, nullptr), 0);
    const bool down = q.downgraded && (c.type != STATIC || !q.static_keeps);
    *as = down ? CursorCase{c.name, STATIC, 0, c.rowset} : c;
    if (q.lock_read_only && c.concurrency == 2) as->concurrency = 1;
    if (q.catalog_decides && ((type == STATIC && c.type != STATIC) || concurrency == 1))
      *as = CursorCase{c.name, type == STATIC ? STATIC : c.type, type == STATIC ? 0 : c.keyset, c.rowset};
    EXPECT_EQ(type, as->type) << "the cursor type read back";
    EXPECT_EQ(concurrency, as->concurrency) << "the concurrency read back";
    return h;
  }
  /* A cursor of the case asked for (its concurrency too) over sql,
   * prepared and executed on a new statement *h; *type and *concurrency:
   * the cursor type and concurrency read back from it. */
  void run_reading_back(const CursorCase &c, const char *sql, uint32_t *h, int32_t *type, int32_t *concurrency) {
    *h = s.stmt();
    ASSERT_EQ(s.opt(*h, 0x32030006, c.type), 0);
    ASSERT_EQ(s.opt(*h, 0x32030009, c.rowset), 0);
    ASSERT_EQ(s.opt(*h, 0x32030007, c.concurrency), 0);
    if (c.keyset) {
      ASSERT_EQ(s.opt(*h, 0x32030008, c.keyset), 0);
    }
    ASSERT_EQ(s.run(*h, sql), 0) << s.messages(*h);
    EXPECT_EQ(s.t->DRV_GetInfo(*h, 0x32030006, type, 4, nullptr), 0);
    EXPECT_EQ(s.t->DRV_GetInfo(*h, 0x32030007, concurrency, 4, nullptr), 0);
  }
  void close_cursor(uint32_t h) {
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.erase(std::find(s.stmts.begin(), s.stmts.end(), h));
  }

  /* The shape walked both ways on every cursor type under every
   * concurrency, and a row of it updated where the cursor is updatable
   * (below). */
  void every_concurrency(const SwappedShape &w, const std::vector<std::string> &ref);

  static bool absolute(const CursorCase &c) { return c.type == STATIC || (c.type == MIXED_OR_KEYSET && c.keyset == 0); }
  static int32_t offset_of(const Step &st, const Model &m) { return st.per_r * m.R + st.plus + st.per_n * m.n; }

  /* One move on the cursor and on the model; the delivered rows, the
   * answer and the result size are compared with the reference. Cursors
   * that take absolute rows get the row the model lands on. */
  void move(uint32_t h, const CursorCase &c, Model &m, const std::vector<std::string> &ref, int o, int32_t off,
            const std::string &where) {
    const int32_t from = m.start;
    SCOPED_TRACE(where + ": " + move_name(o, off) + " from row " + std::to_string(from) + " (0 before the start, " +
                 std::to_string(m.n + 1) + " after the end), rowset size " + std::to_string(m.R));
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = -99;
    if (o == ABSOLUTE && !absolute(c)) {
      /* Not a move these cursors make: refused, and the cursor stays. */
      EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, off, &fetched, &size, o), 38);
      EXPECT_EQ(fetched, 0u);
      srs_destroy(&out);
      return;
    }
    m.move(o, off);
    int32_t row = off;
    if (absolute(c)) row = m.inside() ? m.start : (m.start == 0 ? -(m.n + 1) : m.n + 1);
    const int st = s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, absolute(c) ? 0 : o);
    std::vector<std::string> got, want;
    if (out)
      for (int32_t i = 0; i < out->rows.rows_filled; i++) got.push_back(row_text(out->rows, i));
    if (m.inside())
      for (int32_t i = m.start - 1; i < m.n && i < m.start - 1 + m.R; i++) want.push_back(ref[i]);
    EXPECT_EQ(got, want) << s.messages(h);
    if (m.inside()) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(fetched, want.size());
      for (size_t i = 0; out && i < want.size(); i++) EXPECT_EQ(out->statuses[i], 0) << i;
      /* The number of rows once known, else -1; full keysets and
       * snapshots know it from the start. */
      if (absolute(c)) {
        EXPECT_EQ(size, m.n);
      } else {
        EXPECT_TRUE(size == -1 || size == m.n) << size;
      }
    } else if (m.start == 0) {
      EXPECT_TRUE(st == 85 || st == 82) << st;
    } else {
      EXPECT_TRUE(st == 86 || st == 82) << st;
    }
    srs_destroy(&out);
  }

  /* A new rowset size between fetches; the cursor stays where it is. */
  void resize(uint32_t h, Model &m, int32_t R, const std::string &where) {
    ASSERT_EQ(s.opt(h, 0x32030009, R), 0) << where << ": rowset size " << R << s.messages(h);
    m.R = R;
  }

  /* Rowset sizes grow past a mixed cursor's keyset size too. */
  static int32_t max_rowset(const CursorCase &c) { return std::max(c.keyset, c.rowset) + 2; }

  /* The walks and the scripted moves of one cursor case over one order. */
  void walk_case(const CursorCase &asked, const Shape &q, const std::vector<std::string> &ref) {
    CursorCase c;
    const uint32_t h = open_cursor(asked, q, &c);
    walk(h, c, std::string(c.name) + " | " + q.sql, ref);
    close_cursor(h);
  }

  /* The walks on the executed cursor h, and the scripted moves after them
   * unless not scripted. */
  void walk(uint32_t h, const CursorCase &c, const std::string &where, const std::vector<std::string> &ref,
            bool scripted = true) {
    Model m{static_cast<int32_t>(ref.size()), c.rowset};
    const int32_t R_max = max_rowset(c);
    /* From FIRST to the end, reading every rowset again in place. */
    move(h, c, m, ref, FIRST, 0, where + " walk");
    const bool by_move = c.type == DYNAMIC || c.keyset;
    while (m.inside() && !HasFailure()) {
      if (by_move) move(h, c, m, ref, RELATIVE, 0, where + " walk");
      move(h, c, m, ref, NEXT, 0, where + " walk");
    }
    /* Having walked to the end, a mixed cursor knows the number of rows. */
    if (c.type == MIXED_OR_KEYSET && c.keyset) {
      move(h, c, m, ref, LAST, 0, where + " walk");
      int32_t size = -99;
      StatusRowSet *out = nullptr;
      uint32_t fetched = 0;
      m.move(RELATIVE, 0);
      EXPECT_EQ(s.t->DRV_ExtendedFetch(h, &out, 0, &fetched, &size, RELATIVE), 0) << where;
      EXPECT_EQ(size, m.n) << where << ": the result size after a walk to the end";
      srs_destroy(&out);
    }
    /* From LAST back to the start. */
    move(h, c, m, ref, LAST, 0, where + " back");
    while (m.inside() && !HasFailure()) move(h, c, m, ref, PRIOR, 0, where + " back");
    if (!scripted) return;
    /* Out of the result and back in, and rowset-size changes between
     * fetches; SIZE adds to the rowset size. */
    enum { SIZE = 100 };
    static const Step kScript[] = {
        {FIRST, 0, 0, 0},     {PRIOR, 0, 0, 0},    {NEXT, 0, 0, 0},      {PRIOR, 0, 0, 0},
        {RELATIVE, 0, 0, 0},  {RELATIVE, 0, -1, 0}, {RELATIVE, 0, 3, 0},  {LAST, 0, 0, 0},
        {NEXT, 0, 0, 0},      {NEXT, 0, 0, 0},     {PRIOR, 0, 0, 0},     {NEXT, 0, 0, 0},
        {RELATIVE, 0, 1, 0},  {RELATIVE, 0, -2, 0}, {RELATIVE, 0, 5, 1},  {RELATIVE, 0, 0, -1},
        {RELATIVE, 0, -1, 1}, {RELATIVE, 0, -1, 0}, {RELATIVE, 0, -1, 0}, {RELATIVE, 0, -1, 1},
        {RELATIVE, 0, -1, -1}, {FIRST, 0, 0, 0},   {NEXT, 0, 0, 0},      {RELATIVE, -1, -1, 0},
        {NEXT, 0, 0, 0},      {NEXT, 0, 0, 0},     {RELATIVE, -1, 0, 0}, {RELATIVE, 0, -1, 0},
        {RELATIVE, 0, 2, 0},  {RELATIVE, 0, -3, 0}, {RELATIVE, 0, 4, 0},  {RELATIVE, -1, 0, 0},
        {FIRST, 0, 0, 0},     {NEXT, 0, 0, 0},     {NEXT, 0, 0, 0},      {RELATIVE, -2, -1, 0},
        {NEXT, 0, 0, 0},      {NEXT, 0, 0, 0},     {RELATIVE, -2, 0, 0}, {FIRST, 0, 0, 0},
        {SIZE, 0, 1, 0},      {NEXT, 0, 0, 0},     {SIZE, 0, -2, 0},     {NEXT, 0, 0, 0},
        {SIZE, 0, 1, 0},      {RELATIVE, 1, 1, 0}, {SIZE, 0, -1, 0},     {PRIOR, 0, 0, 0},
        {SIZE, 0, 2, 0},      {PRIOR, 0, 0, 0},    {SIZE, 0, -1, 0},     {RELATIVE, 0, 0, 0},
        {SIZE, 0, 1, 0},      {NEXT, 0, 0, 0},     {SIZE, 0, -1, 0},     {RELATIVE, 1, 1, 0},
        {SIZE, 0, 1, 0},      {NEXT, 0, 0, 0},     {SIZE, 0, -2, 0},     {RELATIVE, 0, -1, 0},
        {SIZE, 0, 1, 0},      {LAST, 0, 0, 0},     {SIZE, 0, -2, 0},     {NEXT, 0, 0, 0},
        {PRIOR, 0, 0, 0},     {SIZE, 0, 1, 0},     {PRIOR, 0, 0, 0},
    };
    for (size_t i = 0; i < sizeof kScript / sizeof *kScript && !HasFailure(); i++) {
      const Step &st = kScript[i];
      const std::string at = where + " script " + std::to_string(i);
      if (st.o == SIZE) {
        resize(h, m, std::clamp(m.R + st.plus, 1, R_max), at);
        continue;
      }
      move(h, c, m, ref, st.o, offset_of(st, m), at);
    }
  }

  /* Seeded random moves from a freshly executed cursor. */
  void random_case(const CursorCase &asked, const Shape &q, const std::vector<std::string> &ref, uint32_t seed) {
    CursorCase c;
    const uint32_t h = open_cursor(asked, q, &c);
    const std::string where = std::string(c.name) + " | " + q.sql + " | seed " + std::to_string(seed);
    Model m{static_cast<int32_t>(ref.size()), c.rowset};
    const int32_t K = c.keyset ? c.keyset : c.rowset;
    const int32_t R_max = max_rowset(c);
    std::mt19937 rng(seed);
    const int32_t around[] = {0, 1, -1, c.rowset, -c.rowset, c.rowset - 1, -(c.rowset - 1), c.rowset + 1,
                              -(c.rowset + 1), K, -K, K + 1, -(K + 1), K - 1, -(K - 1), 2 * K, -2 * K, m.n, -m.n};
    for (int step = 0; step < 30 && !HasFailure(); step++) {
      static const int kinds[] = {NEXT, NEXT, PRIOR, PRIOR, FIRST, LAST, RELATIVE, RELATIVE, RELATIVE, RELATIVE};
      int o = kinds[rng() % (sizeof kinds / sizeof *kinds)];
      int32_t off = 0;
      if (o == RELATIVE) off = rng() % 3 ? around[rng() % (sizeof around / sizeof *around)]
                                         : static_cast<int32_t>(rng() % (2 * m.n + 1)) - m.n;
      /* Now and then a new rowset size before the move. */
      if (rng() % 5 == 0) resize(h, m, 1 + static_cast<int32_t>(rng() % R_max), where + " step " + std::to_string(step));
      move(h, c, m, ref, o, off, where + " step " + std::to_string(step));
    }
    close_cursor(h);
  }

  /* Each kind of move as the first fetch of a freshly executed cursor,
   * then one more move from where it left the cursor. */
  void first_moves(const CursorCase &asked, const Shape &q, const std::vector<std::string> &ref) {
    static const Step kThen[] = {{NEXT, 0, 0, 0}, {PRIOR, 0, 0, 0}, {RELATIVE, 0, 1, 0}, {RELATIVE, 0, -1, 0}};
    size_t i = 0;
    for (const Step &first : kEveryMove) {
      if (HasFailure()) return;
      CursorCase c;
      const uint32_t h = open_cursor(asked, q, &c);
      const std::string where = std::string(c.name) + " | " + q.sql + " | fresh";
      Model m{static_cast<int32_t>(ref.size()), c.rowset};
      move(h, c, m, ref, first.o, offset_of(first, m), where);
      const Step &then = kThen[i++ % (sizeof kThen / sizeof *kThen)];
      move(h, c, m, ref, then.o, offset_of(then, m), where + " then");
      close_cursor(h);
    }
  }

  /* From the third rowset, each kind of move after the rowset size grew
   * and after it shrank, then one more move. */
  void resized_moves(const CursorCase &asked, const Shape &q, const std::vector<std::string> &ref) {
    static const Step kThen[] = {{NEXT, 0, 0, 0}, {RELATIVE, 0, -1, 0}, {PRIOR, 0, 0, 0}};
    CursorCase c;
    const uint32_t h = open_cursor(asked, q, &c);
    const char *sql = q.sql;
    Model m{static_cast<int32_t>(ref.size()), c.rowset};
    size_t i = 0;
    for (int32_t R : {max_rowset(c), c.rowset - 1}) {
      for (const Step &st : kEveryMove) {
        if (HasFailure()) break;
        const std::string where = std::string(c.name) + " | " + sql + " | rowset size " +
                                  std::to_string(c.rowset) + " -> " + std::to_string(R);
        resize(h, m, c.rowset, where);
        move(h, c, m, ref, FIRST, 0, where);
        move(h, c, m, ref, NEXT, 0, where);
        move(h, c, m, ref, NEXT, 0, where);
        resize(h, m, R, where);
        move(h, c, m, ref, st.o, offset_of(st, m), where);
        const Step &then = kThen[i++ % (sizeof kThen / sizeof *kThen)];
        move(h, c, m, ref, then.o, offset_of(then, m), where + " then");
      }
    }
    close_cursor(h);
  }

  /* Runs body over every cursor case and the shapes [first, end),
   * stopping at the first failure. The reference is the result's first
   * rows under a maximum rows option. */
  template <typename F>
  void each_case(F body, size_t first = 0, size_t end = sizeof kShapes / sizeof *kShapes) {
    for (size_t o = first; o < end; o++) {
      const Shape &q = kShapes[o];
      std::vector<std::string> ref = read_forward(s, q.sql);
      ASSERT_GE(ref.size(), static_cast<size_t>(kRows - 1)) << q.sql;
      if (options.max_rows && ref.size() > static_cast<size_t>(options.max_rows))
        ref.resize(static_cast<size_t>(options.max_rows));
      for (const CursorCase &c : kCursors) {
        body(c, q, ref);
        if (HasFailure()) return;
      }
    }
  }
};

TEST_P(ScrollModel, EveryCursorTypeDeliversTheRowsetsOfTheOrderedResult) {
  each_case([&](const CursorCase &c, const Shape &q, const std::vector<std::string> &ref) {
    walk_case(c, q, ref);
    /* Two seeds where the moves are cheap, one of its own on the others. */
    const std::vector<uint32_t> seeds = GetParam() == "HSQLDB" ? std::vector<uint32_t>{47u}
                                        : GetParam() == "Derby"  ? std::vector<uint32_t>{53u}
                                                                 : std::vector<uint32_t>{11u, 29u};
    for (uint32_t seed : seeds)
      if (!HasFailure()) random_case(c, q, ref, seed);
  });
}

TEST_P(ScrollModel, AFreshlyExecutedCursorStandsBeforeTheStart) {
  /* Over the orders with NULLs, ascending and descending (both tie on a
   * sort column that is not the key, as the first order does), and the
   * set function in a subquery. */
  each_case([&](const CursorCase &c, const Shape &q, const std::vector<std::string> &ref) { first_moves(c, q, ref); },
            1, 4);
}

TEST_P(ScrollModel, EveryMoveAfterTheRowsetSizeGrowsOrShrinks) {
  each_case([&](const CursorCase &c, const Shape &q, const std::vector<std::string> &ref) { resized_moves(c, q, ref); },
            1, 3);
}

/* Options set before the prepare, as a client sets them once for all its
 * statements, over the three orders: a maximum rows below the number of
 * rows makes the result its first rows for every cursor type and move,
 * while the layer's own statements (keys, key blocks, rows by key) read
 * whole; a query timeout and a maximum length that the values (a
 * one-letter name, numbers) do not reach change nothing. */
TEST_P(ScrollModel, OptionsSetBeforeThePrepareHold) {
  options = {11, 60, 1};
  each_case(
      [&](const CursorCase &c, const Shape &q, const std::vector<std::string> &ref) {
        walk_case(c, q, ref);
        if (!HasFailure()) random_case(c, q, ref, 71u);
        if (!HasFailure()) first_moves(c, q, ref);
      },
      0, 3);
  /* The same options over the joins and the view: the first rows of a
   * full keyset over a join, from its fresh state on. */
  each_case(
      [&](const CursorCase &c, const Shape &q, const std::vector<std::string> &ref) {
        walk_case(c, q, ref);
        if (!HasFailure()) first_moves(c, q, ref);
      },
      kFirstJoinShape);
}

/* SELECT * over a wide table (600 columns beside the key on Derby, 900 on
 * PostgreSQL, beyond their limits on select-list items were each column
 * read twice; 300 on H2 and HSQLDB), on every cursor type under values
 * concurrency, whose rows carry what a positioned update compares, and on
 * a static read-only cursor: the rowsets of the ordered result. */
TEST_P(ScrollModel, SelectStarOverAWideTable) {
  const int n = GetParam() == "Derby" ? 600 : GetParam() == "PostgreSQL" ? 900 : 300;
  const int rows = 10;
  s.exec("DROP TABLE scm_wide");
  std::string create = "CREATE TABLE scm_wide (id INT PRIMARY KEY, name VARCHAR(10)";
  for (int i = 1; i < n; i++) create += ", c" + std::to_string(i) + " INT";
  ASSERT_EQ(s.exec((create + ")").c_str()), 0) << s.messages(s.conn);
  for (int r = 1; r <= rows; r++) {
    std::string insert = "INSERT INTO scm_wide VALUES (" + std::to_string(r) + ", '" +
                         std::string(1, static_cast<char>('a' + (r * 7) % 5)) + "'";
    for (int i = 1; i < n; i++) insert += r % 4 == 0 && i % 5 == 0 ? ", NULL" : ", " + std::to_string((r * i) % 97);
    ASSERT_EQ(s.exec((insert + ")").c_str()), 0) << s.messages(s.conn);
  }
  const Shape q{"SELECT * FROM scm_wide ORDER BY name, id", false};
  const std::vector<std::string> ref = read_forward(s, q.sql);
  ASSERT_EQ(ref.size(), static_cast<size_t>(rows));
  const CursorCase cursors[] = {
      {"static R4", STATIC, 0, 4},
      {"dynamic values R3", DYNAMIC, 0, 3, 4},
      {"mixed values K4 R2", MIXED_OR_KEYSET, 4, 2, 4},
      {"keyset values R3", MIXED_OR_KEYSET, 0, 3, 4},
      {"static values R3", STATIC, 0, 3, 4},
  };
  for (const CursorCase &c : cursors) {
    walk_case(c, q, ref);
    if (HasFailure()) break;
  }
  s.exec("DROP TABLE scm_wide");
}

/* A SELECT with parameter markers, with the values of a first execution
 * and of a second one of the same prepared statement: 'i' an INT, 's' a
 * text, one per marker. */
struct MarkedShape {
  const char *sql;
  const char *kinds;
  std::vector<std::string> first, second;
  bool downgraded;
  /* a join: read-only under lock concurrency, of the type asked for */
  bool lock_read_only = false;
};

ParamDesc marker_desc(char kind) {
  return kind == 'i' ? ParamDesc{4, RST_LONG, 10, 0, 1} : ParamDesc{12, RST_STRING, 40, 0, 1};
}

/* Binds the values (descriptors first, as a client does). */
void bind_values(Session &s, uint32_t h, const MarkedShape &q, const std::vector<std::string> &v) {
  std::vector<ParamDesc> d;
  for (const char *k = q.kinds; *k; k++) d.push_back(marker_desc(*k));
  ASSERT_EQ(s.t->DRV_SetParamDescs(h, static_cast<uint16_t>(d.size()), d.data()), 0) << s.messages(h);
  ASSERT_EQ(s.t->DRV_SetParams(h, values(q.kinds, {v})), 0) << s.messages(h);
}

/* Every row of the SELECT read forward with the values. */
std::vector<std::string> read_forward_with(Session &s, const MarkedShape &q, const std::vector<std::string> &v) {
  std::vector<std::string> rows;
  const uint32_t h = s.stmt();
  EXPECT_EQ(s.t->DRV_Prepare(h, q.sql), 0) << s.messages(h);
  bind_values(s, h, q, v);
  EXPECT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
  for (;;) {
    RowSet rs{};
    if (s.t->DRV_Fetch(h, 50, &rs) != 0) {
      rs_free(&rs);
      break;
    }
    for (int32_t r = 0; r < rs.rows_filled; r++) rows.push_back(row_text(rs, r));
    const int32_t n = rs.rows_filled;
    rs_free(&rs);
    if (n < 50) break;
  }
  return rows;
}

/* Parameter markers in the select list (alone, beside markers in WHERE,
 * inside a CASE, over a join, beside a subquery's marker) on every cursor
 * type under every concurrency: each of the layer's SELECTs takes the
 * client's values at the markers it keeps, so every cursor delivers the
 * rows of the forward read with the same values, in its order, on its
 * walks (and on the scripted moves over the first shape). The statement
 * is prepared once and executed again with other values. The values are
 * bound after the prepare, or before it, also on a statement that held
 * another SELECT (they stay bound across a prepare, as the driver keeps
 * them). A marker in an ORDER BY expression, which the analysis does not
 * read, is served static read-only; so is a derived table (the client
 * reads back the type and the concurrency). The join under lock
 * concurrency is read-only, of the type asked for. */
TEST_P(ScrollModel, MarkersTakeTheirOwnValuesOnEveryCursor) {
  static const MarkedShape kMarked[] = {
      {"SELECT id, u + ? AS q FROM scm_t WHERE id >= ? ORDER BY id", "ii", {"100", "2"}, {"-7", "9"}, false},
      {"SELECT id, name, u * ? FROM scm_t ORDER BY name, id", "i", {"3"}, {"-2"}, false},
      {"SELECT id, CASE WHEN u > ? THEN u + ? ELSE 0 END AS c, grp FROM scm_t WHERE grp IS NULL OR grp <> ? "
       "ORDER BY grp DESC, id",
       "iii", {"8", "1000", "1"}, {"3", "-50", "0"}, false},
      {"SELECT id, u - ?, name FROM scm_t WHERE id IN (SELECT aid FROM scm_b WHERE v > ?) AND name <> ? "
       "ORDER BY name, id",
       "iis", {"1", "40", "c"}, {"5", "100", "a"}, false},
      {"SELECT x.id, y.v + ?, x.name, y.bid FROM scm_t x, scm_b y WHERE x.id = y.aid AND y.bid > ? "
       "ORDER BY x.name, y.bid",
       "ii", {"1", "3"}, {"1000", "8"}, false, true},
      {"SELECT id, u FROM scm_t WHERE id > ? ORDER BY ABS(u - ?), id", "ii", {"2", "8"}, {"5", "3"}, true},
      {"SELECT id, q + ? FROM (SELECT id, u AS q FROM scm_t WHERE id >= ?) d ORDER BY q", "ii", {"100", "2"},
       {"-7", "9"}, true},
  };
  static const CursorCase kTypes[] = {
      {"dynamic R3", DYNAMIC, 0, 3}, {"mixed K4 R2", MIXED_OR_KEYSET, 4, 2},
      {"keyset R3", MIXED_OR_KEYSET, 0, 3}, {"static R4", STATIC, 0, 4}};
  for (const MarkedShape &q : kMarked) {
    const std::vector<std::string> ref1 = read_forward_with(s, q, q.first), ref2 = read_forward_with(s, q, q.second);
    ASSERT_GE(ref1.size(), 5u) << q.sql;
    ASSERT_GE(ref2.size(), 3u) << q.sql;
    ASSERT_NE(ref1, ref2) << q.sql;
    int i = 0;
    for (const CursorCase &t : kTypes) {
      for (int32_t concurrency : {1, 2, 4}) {
        CursorCase asked = t;
        asked.concurrency = concurrency;
        /* The values after the prepare, before it, or before it on a
         * statement that held another SELECT: each type takes each. */
        const int when = (i + i / 3) % 3;
        i++;
        const bool before = when != 0;
        static const char *const kWhen[] = {" values after the prepare", " values before the prepare",
                                            " values before the prepare of another text"};
        const std::string where =
            std::string(t.name) + " concurrency " + std::to_string(concurrency) + kWhen[when] + " | " + q.sql;
        SCOPED_TRACE(where);
        const uint32_t h = s.stmt();
        ASSERT_EQ(s.opt(h, 0x32030006, t.type), 0);
        ASSERT_EQ(s.opt(h, 0x32030009, t.rowset), 0);
        ASSERT_EQ(s.opt(h, 0x32030007, concurrency), 0);
        if (t.keyset) {
          ASSERT_EQ(s.opt(h, 0x32030008, t.keyset), 0);
        }
        if (when == 2) {
          ASSERT_EQ(s.run(h, "SELECT id FROM scm_t ORDER BY id"), 0) << s.messages(h);
        }
        if (before) {
          ASSERT_NO_FATAL_FAILURE(bind_values(s, h, q, q.first));
        }
        ASSERT_EQ(s.t->DRV_Prepare(h, q.sql), 0) << s.messages(h);
        if (!before) {
          ASSERT_NO_FATAL_FAILURE(bind_values(s, h, q, q.first));
        }
        ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
        CursorCase as = q.downgraded ? CursorCase{t.name, STATIC, 0, t.rowset} : asked;
        if (q.lock_read_only && concurrency == 2) as.concurrency = 1;
        int32_t type = -1, read_back = -1;
        EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32030006, &type, 4, nullptr), 0);
        EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32030007, &read_back, 4, nullptr), 0);
        EXPECT_EQ(type, as.type) << "the cursor type read back";
        EXPECT_EQ(read_back, as.concurrency) << "the concurrency read back";
        /* Every kind of move over the first shape; the walks, which
         * read every key block both ways, over the others. */
        walk(h, as, where + " | first values", ref1, &q == kMarked);
        if (HasFailure()) return;
        /* Prepared once, executed again with other values (the walk's
         * rowset size again), and read from the start to the end. */
        ASSERT_EQ(s.opt(h, 0x32030009, t.rowset), 0);
        ASSERT_NO_FATAL_FAILURE(bind_values(s, h, q, q.second));
        ASSERT_EQ(s.t->DRV_Execute(h), 0) << s.messages(h);
        Model m{static_cast<int32_t>(ref2.size()), t.rowset};
        move(h, as, m, ref2, FIRST, 0, where + " | second values");
        while (m.inside() && !HasFailure()) move(h, as, m, ref2, NEXT, 0, where + " | second values");
        close_cursor(h);
        if (HasFailure()) return;
      }
    }
  }
}

/* Select-list items under each other's names: an alias that is also a
 * column of the table, ORDER BY numbers, names and DESC, several sort
 * items, the key under another column's name, a table's alias. Some
 * databases read such a name in an ORDER BY as the item, others as the
 * column, others refuse it as ambiguous; the cursor's rows are those of
 * the SELECT as written. A sort item that names an alias is served
 * static read-only (downgraded). A join is not updatable, and its cursor
 * under lock concurrency is a read-only one (its rows get no locks). key
 * and set: the
 * select-list places of the table's id and of the INT column a
 * positioned update writes (0: none); column: that column's name. */
struct SwappedShape {
  Shape q;
  int key, set;
  const char *column;
};
const SwappedShape kSwapped[] = {
    {{"SELECT id AS u, u AS id, name FROM scm_t ORDER BY 1", false}, 1, 2, "u"},
    {{"SELECT u AS id, id AS u, name FROM scm_t ORDER BY 1 DESC", false}, 2, 1, "u"},
    {{"SELECT name AS grp, grp AS name, id FROM scm_t ORDER BY 2 DESC, 1, 3", false}, 3, 2, "grp"},
    {{"SELECT x.id AS grp, x.grp AS g, x.name FROM scm_t x ORDER BY 2, 1", false}, 1, 2, "grp"},
    {{"SELECT u AS name, id, grp FROM scm_t ORDER BY name", true}, 0, 0, nullptr},
    {{"SELECT name AS bid, bid AS name, id FROM scm_t x, scm_b y WHERE x.id = y.aid ORDER BY 2", false, false, false,
      true},
     0, 0, nullptr},
};

/* Every cursor type under every concurrency, and a mixed cursor whose
 * keyset size is below its rowset size; a static read-only cursor, and a
 * keyset-driven, a mixed and a dynamic one under values concurrency, also
 * executed a second time without closing the cursor between, which
 * prepares their SELECTs again. */
const CursorCase kEveryConcurrency[] = {
    {"static R5", STATIC, 0, 5},
    {"static again R5", STATIC, 0, 5, 1, true},
    {"static lock R5", STATIC, 0, 5, 2},
    {"static values R5", STATIC, 0, 5, 4},
    {"keyset R5", MIXED_OR_KEYSET, 0, 5},
    {"keyset lock R5", MIXED_OR_KEYSET, 0, 5, 2},
    {"keyset values R5", MIXED_OR_KEYSET, 0, 5, 4},
    {"mixed K8 R5", MIXED_OR_KEYSET, 8, 5},
    {"mixed lock K8 R5", MIXED_OR_KEYSET, 8, 5, 2},
    {"mixed values K8 R5", MIXED_OR_KEYSET, 8, 5, 4},
    {"mixed K2 R5", MIXED_OR_KEYSET, 2, 5},
    {"mixed lock K2 R5", MIXED_OR_KEYSET, 2, 5, 2},
    {"mixed values K2 R5", MIXED_OR_KEYSET, 2, 5, 4},
    {"dynamic R5", DYNAMIC, 0, 5},
    {"dynamic lock R5", DYNAMIC, 0, 5, 2},
    {"dynamic values R5", DYNAMIC, 0, 5, 4},
    {"keyset values again R5", MIXED_OR_KEYSET, 0, 5, 4, true},
    {"mixed values again K8 R5", MIXED_OR_KEYSET, 8, 5, 4, true},
    {"dynamic values again R5", DYNAMIC, 0, 5, 4, true},
};

std::vector<std::string> split_row(const std::string &row) {
  std::vector<std::string> v;
  size_t from = 0;
  for (size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1)
    v.push_back(row.substr(from, bar - from));
  v.push_back(row.substr(from));
  return v;
}

/* The rows of the forward read in its order, walked from FIRST to the end
 * and from LAST back to the start on every cursor type and concurrency;
 * on an updatable cursor, a positioned update of the second row of the
 * second rowset writes the table row whose values that row shows (its id
 * from the forward read), and only it; the row gets its value back
 * after. */
void ScrollModel::every_concurrency(const SwappedShape &w, const std::vector<std::string> &ref) {
  for (const CursorCase &asked : kEveryConcurrency) {
    CursorCase c;
    const uint32_t h = open_cursor(asked, w.q, &c);
    const std::string where = std::string(asked.name) + " | " + w.q.sql;
    Model m{static_cast<int32_t>(ref.size()), c.rowset};
    move(h, c, m, ref, FIRST, 0, where + " walk");
    while (m.inside() && !HasFailure()) move(h, c, m, ref, NEXT, 0, where + " walk");
    move(h, c, m, ref, LAST, 0, where + " back");
    while (m.inside() && !HasFailure()) move(h, c, m, ref, PRIOR, 0, where + " back");
    if (!HasFailure() && c.concurrency != 1 && w.set) {
      move(h, c, m, ref, FIRST, 0, where + " update");
      move(h, c, m, ref, NEXT, 0, where + " update");
      ASSERT_FALSE(HasFailure());
      const std::vector<std::string> seen = split_row(ref[static_cast<size_t>(m.start)]);
      const std::string &id = seen[static_cast<size_t>(w.key - 1)];
      const std::string &was = seen[static_cast<size_t>(w.set - 1)];
      uint16_t *statuses = nullptr;
      uint32_t n = 0;
      EXPECT_EQ(s.t->DRV_SetPos(h, 2, OP_UPDATE, 0, &statuses, &n, values("i", {{"100"}}),
                                columns({static_cast<uint16_t>(w.set)}), 1),
                0)
          << where << s.messages(h);
      free(statuses);
      const std::string changed = std::string("SELECT id FROM scm_t WHERE ") + w.column + " = 100";
      EXPECT_EQ(read_forward(s, changed.c_str()), std::vector<std::string>{id}) << where;
      const std::string back = std::string("UPDATE scm_t SET ") + w.column + " = " +
                               (was == "-" ? "NULL" : was) + " WHERE " + w.column + " = 100";
      EXPECT_EQ(s.exec(back.c_str()), 0) << s.messages(s.conn);
    }
    close_cursor(h);
    if (HasFailure()) return;
  }
}

TEST_P(ScrollModel, SwappedAliasesKeepTheOrderOfTheSelect) {
  for (const SwappedShape &w : kSwapped) {
    const std::vector<std::string> ref = read_forward(s, w.q.sql);
    ASSERT_GE(ref.size(), static_cast<size_t>(kRows)) << w.q.sql;
    every_concurrency(w, ref);
    if (HasFailure()) return;
  }
}

/* Rows that are not rows of the FROM list's tables: a derived table (the
 * values of a table's columns under other names, and a filter on them),
 * one joined with a table, derived tables nested with the key under
 * another name, and SELECT DISTINCT. The layer cannot name such rows by
 * keys nor compare their columns: every scrollable cursor, under every
 * concurrency, is static read-only, the client reads back its type and
 * concurrency, and it delivers the rows of the forward read. A derived
 * table in a subquery of the WHERE clause only leaves the rows those of
 * the table: an updatable static cursor keeps its concurrency and a
 * positioned update writes the row shown. A forward-only statement under
 * each concurrency reads the same rows and keeps its options. */
const SwappedShape kNotTableRows[] = {
    {{"SELECT id, q FROM (SELECT id, u + 5 AS q FROM scm_t WHERE id > 2) d WHERE q > 8 ORDER BY q", true}, 0, 0,
     nullptr},
    {{"SELECT d.id, d.q, y.bid FROM (SELECT id, u + 5 AS q FROM scm_t) d, scm_b y WHERE d.id = y.aid "
      "ORDER BY d.q, y.bid",
      true},
     0, 0, nullptr},
    {{"SELECT k, q FROM (SELECT k, q FROM (SELECT id AS k, u AS q FROM scm_t) d1 WHERE q > 2) d2 ORDER BY q", true},
     0, 0, nullptr},
    {{"SELECT DISTINCT name, grp FROM scm_t ORDER BY name, grp", true}, 0, 0, nullptr},
    {{"SELECT id, u, name FROM scm_t WHERE id IN (SELECT aid FROM (SELECT aid, v FROM scm_b WHERE v > 40) z) "
      "ORDER BY u",
      true, false, true},
     1, 2, "u"},
};

TEST_P(ScrollModel, RowsNotOfTheTablesAreReadOnlyOnEveryCursor) {
  for (const SwappedShape &w : kNotTableRows) {
    const std::vector<std::string> ref = read_forward(s, w.q.sql);
    ASSERT_GE(ref.size(), 8u) << w.q.sql;
    for (int32_t concurrency : {1, 2, 4}) {
      const uint32_t h = s.stmt();
      ASSERT_EQ(s.opt(h, 0x32030007, concurrency), 0);
      ASSERT_EQ(s.run(h, w.q.sql), 0) << s.messages(h);
      std::vector<std::string> rows;
      RowSet rs{};
      ASSERT_EQ(s.t->DRV_Fetch(h, 50, &rs), 0) << s.messages(h);
      for (int32_t r = 0; r < rs.rows_filled; r++) rows.push_back(row_text(rs, r));
      rs_free(&rs);
      EXPECT_EQ(rows, ref) << "forward-only, concurrency " << concurrency << " | " << w.q.sql;
      int32_t type = -1, read_back = -1;
      EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32030006, &type, 4, nullptr), 0);
      EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32030007, &read_back, 4, nullptr), 0);
      EXPECT_EQ(type, 0);
      EXPECT_EQ(read_back, concurrency);
      close_cursor(h);
    }
    every_concurrency(w, ref);
    if (HasFailure()) return;
  }
}

/* Rows the layer does not lock: its locks are those of a positioned
 * update, by the keys of one table, and the rows of a join (a comma join,
 * INNER JOIN and JOIN), a GROUP BY or a UNION are written by none (87, 88,
 * 89; a cursor the analysis could not read is read-only, 21). Every cursor
 * type asked for under lock concurrency reads back read-only concurrency
 * (a comma join keeps the type asked for; the others may be static), and
 * delivers the rows of the forward read both ways; a positioned update is
 * refused as for any such cursor. A GROUP BY and a UNION are served by
 * static cursors only. */
struct UnlockedShape {
  const char *sql;
  bool keeps_type, static_only;
  int update_status;
};
const UnlockedShape kUnlocked[] = {
    {"SELECT x.id, x.name, y.bid FROM scm_t x, scm_b y WHERE x.id = y.aid ORDER BY x.name, y.bid", true, false, 87},
    {"SELECT x.id, x.name, y.bid FROM scm_t x INNER JOIN scm_b y ON x.id = y.aid ORDER BY x.name, y.bid", false, false,
     87},
    {"SELECT x.id, x.name, y.bid FROM scm_t x JOIN scm_b y ON x.id = y.aid ORDER BY x.name, y.bid", false, false, 21},
    {"SELECT grp, COUNT(*) FROM scm_t GROUP BY grp ORDER BY grp", true, true, 88},
    {"SELECT id, name FROM scm_t WHERE id < 9 UNION SELECT bid, 'b' FROM scm_b ORDER BY 1, 2", true, true, 89},
};

const CursorCase kLockCursors[] = {
    {"static lock R5", STATIC, 0, 5, 2},
    {"keyset lock R5", MIXED_OR_KEYSET, 0, 5, 2},
    {"mixed lock K8 R5", MIXED_OR_KEYSET, 8, 5, 2},
    {"dynamic lock R5", DYNAMIC, 0, 5, 2},
};

TEST_P(ScrollModel, RowsThatGetNoLocksAreReadOnlyUnderLockConcurrency) {
  for (const UnlockedShape &u : kUnlocked) {
    const std::vector<std::string> ref = read_forward(s, u.sql);
    ASSERT_GE(ref.size(), 3u) << u.sql;
    for (const CursorCase &c : kLockCursors) {
      if (u.static_only && c.type != STATIC) continue;
      const std::string where = std::string(c.name) + " | " + u.sql;
      SCOPED_TRACE(where);
      uint32_t h = 0;
      int32_t type = -1, concurrency = -1;
      ASSERT_NO_FATAL_FAILURE(run_reading_back(c, u.sql, &h, &type, &concurrency));
      EXPECT_EQ(concurrency, 1) << "the concurrency read back";
      if (u.keeps_type) {
        EXPECT_EQ(type, c.type) << "the cursor type read back";
      } else {
        EXPECT_TRUE(type == c.type || type == STATIC) << "the cursor type read back: " << type;
      }
      const CursorCase as = type == c.type ? CursorCase{c.name, c.type, c.keyset, c.rowset}
                                           : CursorCase{c.name, STATIC, 0, c.rowset};
      walk(h, as, where, ref, false);
      Model m{static_cast<int32_t>(ref.size()), c.rowset};
      move(h, as, m, ref, FIRST, 0, where + " update");
      uint16_t *statuses = nullptr;
      uint32_t n = 0;
      EXPECT_EQ(s.t->DRV_SetPos(h, 1, OP_UPDATE, 0, &statuses, &n, values("i", {{"100"}}), columns({1}), 1),
                u.update_status)
          << s.messages(h);
      free(statuses);
      close_cursor(h);
      if (HasFailure()) return;
    }
    EXPECT_EQ(read_forward(s, u.sql), ref) << "nothing written";
  }
  /* Two downgrades in one analysis (the join's concurrency, then the type
   * for a sort item that names an alias) leave the client's options to
   * the next prepare of the statement: a keyset-driven cursor under lock
   * concurrency again. */
  const uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, MIXED_OR_KEYSET), 0);
  ASSERT_EQ(s.opt(h, 0x32030007, 2), 0);
  const char *sqls[] = {"SELECT x.id AS k, x.name AS w, y.bid FROM scm_t x, scm_b y WHERE x.id = y.aid ORDER BY w, y.bid",
                        "SELECT id, name FROM scm_t ORDER BY id"};
  const int32_t want[][2] = {{STATIC, 1}, {MIXED_OR_KEYSET, 2}};
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(s.run(h, sqls[i]), 0) << s.messages(h);
    int32_t type = -1, concurrency = -1;
    EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32030006, &type, 4, nullptr), 0);
    EXPECT_EQ(s.t->DRV_GetInfo(h, 0x32030007, &concurrency, 4, nullptr), 0);
    EXPECT_EQ(type, want[i][0]) << sqls[i];
    EXPECT_EQ(concurrency, want[i][1]) << sqls[i];
  }
  close_cursor(h);
}

/* A view under lock concurrency on every cursor type: where the catalog
 * gives the view no keys, the cursor is static read-only; where it is a
 * lock cursor, its rows are locked as a table's are, and a database that
 * refuses the lock statement over a view it cannot update fails the first
 * fetch with its own reason (the one it gives an UPDATE of the view), and
 * every fetch after, on a static cursor too (whose failed fill every fetch
 * answers): no rows pass for locked. */
TEST_P(ScrollModel, AViewUnderLockConcurrencyIsLockedOrRefusedWithTheDatabasesReason) {
  const char *sql = "SELECT id, name FROM scm_v ORDER BY name, id";
  const std::vector<std::string> ref = read_forward(s, sql);
  ASSERT_EQ(ref.size(), static_cast<size_t>(kRows));
  /* The database's own word on an UPDATE of the view (none where it
   * updates it): the line without its origin and state. */
  std::string refused;
  {
    const uint32_t u = s.stmt();
    if (s.run(u, "UPDATE scm_v SET id = id WHERE id = 1") != 0) {
      const std::vector<std::string> lines = bridge_test::drain(u);
      ASSERT_FALSE(lines.empty());
      refused = lines.front();
      if (refused.rfind("[", 0) == 0 && refused.find(']') != std::string::npos)
        refused.erase(0, refused.find(']') + 1);
      if (size_t state = refused.rfind("[SQLSTATE"); state != std::string::npos) refused.erase(state);
      while (!refused.empty() && refused.back() == ' ') refused.pop_back();
      ASSERT_FALSE(refused.empty());
    }
    close_cursor(u);
  }
  for (const CursorCase &c : kLockCursors) {
    const std::string where = std::string(c.name) + " | " + sql;
    SCOPED_TRACE(where);
    uint32_t h = 0;
    int32_t type = -1, concurrency = -1;
    ASSERT_NO_FATAL_FAILURE(run_reading_back(c, sql, &h, &type, &concurrency));
    if (concurrency == 1) {
      EXPECT_EQ(type, STATIC) << "a read-only cursor over the view";
      walk(h, CursorCase{c.name, STATIC, 0, c.rowset}, where, ref, false);
    } else if (refused.empty()) {
      EXPECT_EQ(concurrency, 2);
      walk(h, c, where, ref, false);
    } else {
      EXPECT_EQ(concurrency, 2);
      /* The layer names the view with its schema: the reason is what the
       * database says after the name. */
      std::string named = refused;
      std::transform(named.begin(), named.end(), named.begin(), ::toupper);
      const size_t at = named.find("SCM_V");
      const std::string reason = at == std::string::npos ? refused : refused.substr(at + 5);
      /* the first fetch, and the next one */
      for (int o : {FIRST, NEXT}) {
        StatusRowSet *out = nullptr;
        uint32_t fetched = 0;
        int32_t size = 0;
        EXPECT_NE(s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, o), 0) << o;
        EXPECT_EQ(fetched, 0u) << o;
        srs_destroy(&out);
        std::string said = s.messages(h), upper = said;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_NE(upper.find("SCM_V"), std::string::npos) << o << ": " << said;
        EXPECT_NE(said.find(reason), std::string::npos) << o << ": the database's reason: " << refused << "\n" << said;
      }
    }
    close_cursor(h);
    if (HasFailure()) return;
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Db, ScrollModel, ::testing::Values("H2", "HSQLDB", "Derby", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });
