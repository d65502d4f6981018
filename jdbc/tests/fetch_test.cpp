/* The fetch through the slots against H2: every row-set type the fetch can
 * fill (NULLs included), texts in UTF-8 mode (characters beyond U+FFFF
 * survive both ways), values cut to their slot, one row per fetch with a
 * long column, and the extended column attributes. Every case runs twice:
 * through the row-set reader and reading value by value; a differential
 * test checks the two agree on many rows of every kind. */
#include <algorithm>
#include <cstring>
#include <string>

#include "jdbc/j-exec.h"
#include "jdbc/tests/bridge_fixture.h"

using namespace bridge_test;

namespace {

// Passed as the connection options wherever a test wants UTF-8 mode. The surrogate test passes
// nullptr instead for what it calls platform mode.
const char UTF8_MODE[] = "\x57\x7f\x01\x01";

/* The parameter: whether the row-set reader may be used. */
class Fetch : public ::testing::TestWithParam<bool> {
 protected:
  // Picks the reader before any statement runs, so each instantiation exercises one reader
  // throughout. TearDown sets it back to true so later tests start with the row-set reader
  // allowed.
  void SetUp() override { jfetch_allow_batch(GetParam()); }
  // Handles stay zero until open() fills them. The tests reuse stmt for every query; each run()
  // replaces the previous result.
  uint32_t env = 0, conn = 0, stmt = 0;
  // A non-null scope marks an open connection. close() uses it as its guard, so an explicit
  // close() followed by TearDown's close() frees nothing twice.
  DrvCallOwnerScope *scope = nullptr;
  void open(const char *url, const char *options) {
    // The owner scope is created before the first driver call and deleted only after the
    // environment is freed, so every call of the connection runs inside it.
    scope = new DrvCallOwnerScope(CLIENT_A);
    env = open_env();
    Record r("org.h2.Driver", url, nullptr, nullptr, 0, options);
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  }
  /* Ends the connection open() made (a test may then open another). */
  void close() {
    if (!scope) return;
    // Frees in the reverse order of open(): statement, connection, environment, then the scope.
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
    delete scope;
    scope = nullptr;
  }
  void TearDown() override {
    close();
    jfetch_allow_batch(true);
  }
  // Prepares and executes on the fixture's statement. Callers treat 0 as success.
  int run(const char *sql) { return prepare_execute(stmt, sql); }
  // The statement's record holds the described columns. Tests overwrite wire_type and buffer_len
  // here after execute and before jdbc_Fetch, and the fetch fills slots of that shape.
  JStmt *rec() { return jdbc_stmt_lookup(stmt); }
  // Drains the statement's pending messages, so text from one case does not carry into the next
  // case's comparison.
  std::string messages() { return drained_text(stmt); }
};

// One fetch case: the selected expression, the wire type and slot size forced on both result
// columns, and the expected leading bytes of the first column's slot.
struct TypeCase {
  const char *expr;
  int32_t wire;
  uint32_t buffer_len;
  std::vector<unsigned char> bytes; /* the slot's leading bytes */
  int status = 0;                   /* 19 where a text does not fit its slot */
};

// Writes each value as four little-endian bytes. For example, le32({4}) is {4,0,0,0} and
// le32({0x1f600}) is {0x00,0xf6,0x01,0x00}.
std::vector<unsigned char> le32(std::initializer_list<uint32_t> v) {
  std::vector<unsigned char> out;
  for (uint32_t x : v)
    for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(x >> (8 * i)));
  return out;
}
// Takes a by value, so appending b changes only the returned copy.
std::vector<unsigned char> cat(std::vector<unsigned char> a, std::vector<unsigned char> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Takes an explicit length so embedded terminators count. str("abc\0", 4) keeps the trailing zero,
// which the expected slot bytes need.
std::vector<unsigned char> str(const char *s, size_t n) {
  return std::vector<unsigned char>(s, s + n);
}

TEST_P(Fetch, EveryWireTypeFillsItsSlot) {
  open("jdbc:h2:mem:fetch1", UTF8_MODE);
  // Numbers are little-endian. 123456 is 0x0001E240, giving 40 e2 01 00. REAL 1.5 is 0x3FC00000. A
  // date's year 2021 is 0x07E5, followed by 16-bit month and day. In the five-byte case, two
  // three-byte euro signs leave room for one plus the terminator, so four bytes arrive and status
  // is 19.
  const TypeCase cases[] = {
      {"'abcdef'", RST_CHAR, 4, str("abc\0", 4), 19},
      {"TRUE", RST_UTINYINT, 1, {1}},
      {"CAST(-100 AS TINYINT)", RST_STINYINT, 1, {0x9c}},
      {"CAST(-2 AS SMALLINT)", RST_SHORT, 2, {0xfe, 0xff}},
      {"123456", RST_LONG, 4, {0x40, 0xe2, 0x01, 0x00}},
      {"CAST(1.5 AS REAL)", RST_FLOAT, 4, {0x00, 0x00, 0xc0, 0x3f}},
      {"CAST(2.25 AS DOUBLE)", RST_DOUBLE, 8, {0, 0, 0, 0, 0, 0, 0x02, 0x40}},
      {"DATE '2021-03-04'", RST_DATE, 6, {0xe5, 0x07, 3, 0, 4, 0}},
      {"TIME '05:06:07'", RST_TIME, 6, {5, 0, 6, 0, 7, 0}},
      {"TIMESTAMP '2021-03-04 05:06:07.123456789'", RST_TIMESTAMP, 16,
       cat({0xe5, 0x07, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0}, le32({123456789}))},
      {"TIMESTAMP '1969-12-31 23:59:59.5'", RST_TIMESTAMP, 16,
       cat({0xb1, 0x07, 12, 0, 31, 0, 23, 0, 59, 0, 59, 0}, le32({500000000}))},
      {"TIMESTAMP '2400-02-29 00:00:00'", RST_TIMESTAMP, 16,
       cat({0x60, 0x09, 2, 0, 29, 0, 0, 0, 0, 0, 0, 0}, le32({0}))},
      /* Before the Gregorian start the fields are still the database's
       * own (H2's dates are proleptic Gregorian). */
      {"DATE '1500-03-01'", RST_DATE, 6, {0xdc, 0x05, 3, 0, 1, 0}},
      {"DATE '1582-10-15'", RST_DATE, 6, {0x2e, 0x06, 10, 0, 15, 0}},
      {"TIME '23:59:59'", RST_TIME, 6, {23, 0, 59, 0, 59, 0}},
      {"X'0102'", RST_BINARY, 4, {1, 2, 0, 0}},
      {"X'010203040506'", RST_BINARY, 4, {1, 2, 3, 4}},
      {"CAST(1.50 AS DECIMAL(5,2))", RST_STRING, 10, str("1.50\0", 5)},
      {"CAST(1E+3 AS DECIMAL(10,0))", RST_STRING, 10, str("1000\0", 5)},
      {"'h\xc3\xa9'", RST_STRING, 10, str("h\xc3\xa9\0", 4)},
      {"'a\xf0\x9f\x98\x80'", RST_STRING, 10, str("a\xf0\x9f\x98\x80\0", 6)},
      {"'a\xf0\x9f\x98\x80'", RST_STRING, 3, str("a\0", 2), 19}, /* a character is never split */
      {"'\xe2\x82\xac\xe2\x82\xac'", RST_STRING, 7, str("\xe2\x82\xac\xe2\x82\xac\0", 7)}, /* fits exactly */
      /* A three-byte character that would reach past the slot stays out. */
      {"'\xe2\x82\xac\xe2\x82\xac'", RST_STRING, 5, str("\xe2\x82\xac\0", 4), 19}, /* room for 5 */
      {"'a\xe2\x82\xac\xe2\x82\xac'", RST_VARCHAR32, 2, cat(le32({4}), str("a\xe2\x82\xac", 4)), 19}, /* room for 4 */
      {"'hello'", RST_VARCHAR32, 4, cat(le32({4}), str("hell", 4)), 19},
      {"X'010203'", RST_VARBIN32, 8, cat(le32({3}), {1, 2, 3})},
      {"'a\xc3\xa9'", RST_WCHAR, 2, le32({0x61, 0xe9})},
      {"'a\xf0\x9f\x98\x80'", RST_WSTRING, 4, le32({0x61, 0x1f600, 0})},
      {"'ab\xf0\x9f\x98\x80'", RST_WVARCHAR32, 8, le32({3, 0x61, 0x62, 0x1f600})},
      /* Texts cut to their slots answer 19: a terminated wide slot keeps its
       * last character for the terminator, counted slots count what they
       * hold. Binary values are cut without a status. */
      {"'abc'", RST_WCHAR, 2, le32({0x61, 0x62}), 19},
      {"'abc'", RST_WSTRING, 2, le32({0x61, 0x62, 0}), 19},
      {"'abcd'", RST_WVARCHAR32, 2, le32({2, 0x61, 0x62}), 19},
      {"X'0102030405'", RST_VARBIN32, 2, cat(le32({4}), {1, 2, 3, 4})},
  };
  for (const TypeCase &c : cases) {
    // The second column is always a NULL of the same forced wire type. Every case therefore also
    // checks that a NULL arrives as indicator -1 in any slot kind.
    std::string sql = std::string("SELECT ") + c.expr + ", CAST(NULL AS VARCHAR(5))";
    ASSERT_EQ(run(sql.c_str()), 0) << sql << messages();
    JStmt *s = rec();
    ASSERT_EQ(s->ncols, 2);
    s->cols[0].wire_type = c.wire;
    s->cols[0].buffer_len = c.buffer_len;
    s->cols[1].wire_type = c.wire;
    s->cols[1].buffer_len = c.buffer_len;
    RowSet out{};
    // Asks for 3 rows, but the SELECT yields one, so rows_filled must be exactly 1.
    ASSERT_EQ(jdbc_Fetch(stmt, 3, &out), c.status) << sql;
    std::string m = messages();
    if (c.status) {
      EXPECT_EQ(m, "[JDBC Server]Data was truncated[SQLSTATE:01004]\n") << sql;
    }
    ASSERT_EQ(out.rows_filled, 1) << sql;
    EXPECT_EQ(out.cols[0].ind[0], 0) << sql;
    EXPECT_EQ(out.cols[1].ind[0], -1) << sql << ": NULL";
    // Ensures the slot is at least as long as the expected bytes before copying that many out of
    // it.
    ASSERT_GE(out.cols[0].elem_len, c.bytes.size()) << sql;
    std::vector<unsigned char> got(rs_slot(&out.cols[0], 0), rs_slot(&out.cols[0], 0) + c.bytes.size());
    EXPECT_EQ(got, c.bytes) << sql;
    rs_free(&out);
  }
}

// buffer_len 0 with a long wire type makes the slot hold a LongValue whose buf carries the whole
// value. size counts bytes for LONGCHAR (5 for 'x' plus a four-byte character) and characters for
// LONGWCHAR (2).
TEST_P(Fetch, LongValuesOwnTheirBuffers) {
  open("jdbc:h2:mem:fetch2", UTF8_MODE);
  struct Case {
    const char *expr;
    int32_t wire;
    uint32_t size;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"'x\xf0\x9f\x98\x80'", RST_LONGCHAR, 5, str("x\xf0\x9f\x98\x80", 5)},
      {"X'0a0b'", RST_LONGBINARY, 2, {0x0a, 0x0b}},
      {"'\xf0\x9f\x98\x80x'", RST_LONGWCHAR, 2, le32({0x1f600, 0x78})},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT ") + c.expr;
    ASSERT_EQ(run(sql.c_str()), 0) << sql;
    rec()->cols[0].wire_type = c.wire;
    rec()->cols[0].buffer_len = 0;
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(stmt, 1, &out), 0) << sql;
    ASSERT_EQ(out.rows_filled, 1);
    LongValue lv;
    // Copied out with memcpy so the read does not rely on the slot's alignment.
    memcpy(&lv, rs_slot(&out.cols[0], 0), sizeof lv);
    ASSERT_EQ(lv.size, c.size) << sql;
    ASSERT_NE(lv.buf, nullptr);
    std::vector<unsigned char> got(static_cast<unsigned char *>(lv.buf),
                                   static_cast<unsigned char *>(lv.buf) + c.bytes.size());
    EXPECT_EQ(got, c.bytes) << sql;
    rs_free(&out);
  }
}

/* Surrogate units the database holds, written in its own escapes (ASCII
 * SQL text): a pair is the one character it stands for in every form; a
 * lone unit leaves in UTF-8 mode as its three-byte form (which the agent
 * reads back as that unit) and in 32-bit text as its value, and with the
 * VM's UTF-8 default charset as '?', as String.getBytes() writes it. Never
 * U+FFFD, and no character is split at a cut. */
TEST_P(Fetch, SurrogateUnitsOfTheDatabaseLeaveAsTheUnitsTheyAre) {
  struct Case {
    const char *expr;
    int32_t wire;
    uint32_t buffer_len;
    std::vector<unsigned char> utf8_mode, platform; /* the slot's leading bytes */
    int status = 0;
  } cases[] = {
      {"U&'a\\D800b'", RST_STRING, 10, str("a\xED\xA0\x80" "b\0", 6), str("a?b\0", 4)},
      {"U&'\\DE00'", RST_STRING, 10, str("\xED\xB8\x80\0", 4), str("?\0", 2)},
      {"U&'\\D83D\\DE00'", RST_STRING, 10, str("\xF0\x9F\x98\x80\0", 5), str("\xF0\x9F\x98\x80\0", 5)},
      {"U&'a\\DBFF\\D800'", RST_VARCHAR32, 20, cat(le32({7}), str("a\xED\xAF\xBF\xED\xA0\x80", 7)),
       cat(le32({3}), str("a??", 3))},
      /* A lone unit that does not fit stays out whole. */
      {"U&'ab\\D800'", RST_STRING, 4, str("ab\0", 3), str("ab?\0", 4), -1},
      {"U&'a\\D800b'", RST_WSTRING, 4, le32({0x61, 0xD800, 0x62, 0}), le32({0x61, 0xD800, 0x62, 0})},
      {"U&'\\D83D\\DE00\\DC00'", RST_WVARCHAR32, 20, le32({2, 0x1F600, 0xDC00}), le32({2, 0x1F600, 0xDC00})},
  };
  // Runs every case in both modes. Each mode opens its own in-memory database, and close() at the
  // end of the pass lets open() run again.
  for (const char *mode : {UTF8_MODE, static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(mode ? "UTF-8 mode" : "platform mode");
    open(mode ? "jdbc:h2:mem:fetch_su8" : "jdbc:h2:mem:fetch_sup", mode);
    for (const Case &c : cases) {
      std::string sql = std::string("SELECT ") + c.expr;
      ASSERT_EQ(run(sql.c_str()), 0) << sql << messages();
      rec()->cols[0].wire_type = c.wire;
      rec()->cols[0].buffer_len = c.buffer_len;
      RowSet out{};
      const std::vector<unsigned char> &want = mode ? c.utf8_mode : c.platform;
      // A negative status means it depends on the mode. In UTF-8 mode the lone unit takes three
      // bytes, so 'ab' plus it cannot fit a 4-byte slot with its terminator (truncated). In
      // platform mode '?' is one byte, so "ab?\0" fills the 4 bytes exactly (0).
      int status = c.status < 0 ? (mode ? STATUS_TRUNCATED : 0) : c.status;
      ASSERT_EQ(jdbc_Fetch(stmt, 1, &out), status) << sql << messages();
      ASSERT_EQ(out.rows_filled, 1) << sql;
      std::vector<unsigned char> got(rs_slot(&out.cols[0], 0), rs_slot(&out.cols[0], 0) + want.size());
      EXPECT_EQ(got, want) << sql;
      rs_free(&out);
    }
    /* Long values: the whole text. */
    ASSERT_EQ(run("SELECT U&'a\\D800b', U&'a\\D800b'"), 0) << messages();
    rec()->cols[0].wire_type = RST_LONGCHAR;
    rec()->cols[1].wire_type = RST_LONGWCHAR;
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(stmt, 1, &out), 0) << messages();
    LongValue lv;
    memcpy(&lv, rs_slot(&out.cols[0], 0), sizeof lv);
    // In UTF-8 mode the lone unit is three bytes, so the text is 5 bytes long. In platform mode it
    // becomes '?', giving 3 bytes.
    EXPECT_EQ(std::string(static_cast<char *>(lv.buf), lv.size), mode ? "a\xED\xA0\x80" "b" : "a?b");
    memcpy(&lv, rs_slot(&out.cols[1], 0), sizeof lv);
    // A wide long value's size counts 32-bit characters, so 3 characters span 12 bytes.
    EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char *>(lv.buf),
                                         static_cast<unsigned char *>(lv.buf) + 4 * lv.size),
              le32({0x61, 0xD800, 0x62}));
    rs_free(&out);
    close();
  }
}

TEST_P(Fetch, Utf8ModeRoundTripsFourByteCharacters) {
  open("jdbc:h2:mem:fetch3", UTF8_MODE);
  ASSERT_EQ(run("CREATE TABLE u (v VARCHAR(20), c CLOB)"), 0);
  ASSERT_EQ(jdbc_Prepare(stmt, "INSERT INTO u VALUES (?, ?)"), 0);
  // A one-row parameter set with two string columns, built by hand: init the columns, set each
  // type and slot length, mark both used, then allocate and fill the row.
  RowSet *p = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(p, 2);
  p->cols[0].type = RST_STRING;
  // A 30-byte string slot. The text below is 10 UTF-8 bytes plus its terminator, so strcpy fits.
  p->cols[0].elem_len = rs_type_size(RST_STRING, 30);
  p->cols[1].type = RST_STRING;
  p->cols[1].elem_len = rs_type_size(RST_STRING, 30);
  p->cols_used = 2;
  rs_alloc_rows(p, 1);
  p->rows_filled = 1;
  const char *text = "\xf0\x9f\x98\x80 \xc3\xa9t\xc3\xa9";
  for (int c = 0; c < 2; c++) {
    p->cols[c].ind[0] = 0;
    strcpy(reinterpret_cast<char *>(rs_slot(&p->cols[c], 0)), text);
  }
  // One descriptor per placeholder, in placeholder order.
  ParamDesc d[] = {{12, 0, 0, 0, 1}, {-1, 0, 0, 0, 1}};
  // No SQL text is passed, so the INSERT prepared above runs with p as its parameter row.
  ASSERT_EQ(jdbc_PrepareExecute(stmt, nullptr, p, 2, d), 0) << messages();
  // CHAR_LENGTH counts Java chars. The four-byte character is a surrogate pair (2), then space, é,
  // t, é (4), giving 6.
  ASSERT_EQ(run("SELECT v, c, CHAR_LENGTH(v) FROM u"), 0);
  EXPECT_EQ(rec()->cols[0].sql_type, -9) << "VARCHAR is reported wide in UTF-8 mode";
  EXPECT_EQ(rec()->cols[1].sql_type, -10);
  /* Read both as narrow texts to see the UTF-8 bytes. */
  rec()->cols[0].wire_type = RST_STRING;
  rec()->cols[0].buffer_len = 40;
  // The CLOB column is read as a long narrow value, so its bytes come back exactly as sent.
  rec()->cols[1].wire_type = RST_LONGCHAR;
  RowSet out{};
  ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0);
  ASSERT_EQ(out.rows_filled, 1);
  EXPECT_STREQ(reinterpret_cast<char *>(rs_slot(&out.cols[0], 0)), text);
  LongValue lv;
  memcpy(&lv, rs_slot(&out.cols[1], 0), sizeof lv);
  EXPECT_EQ(std::string(static_cast<char *>(lv.buf), lv.size), text);
  EXPECT_STREQ(reinterpret_cast<char *>(rs_slot(&out.cols[2], 0)), "6")
      << "Java holds the character beyond U+FFFF as one surrogate pair";
  rs_free(&out);
}

TEST_P(Fetch, LongColumnsComeOneRowPerFetch) {
  open("jdbc:h2:mem:fetch4", nullptr);
  ASSERT_EQ(run("CREATE TABLE l (id INT, c CLOB)"), 0);
  ASSERT_EQ(run("INSERT INTO l VALUES (1, 'a'), (2, NULL), (3, 'c')"), 0);
  ASSERT_EQ(run("SELECT id, c FROM l ORDER BY id"), 0);
  // The CLOB column is described as LONGCHAR without any override from the test.
  EXPECT_EQ(rec()->cols[1].wire_type, RST_LONGCHAR);
  const char *want[] = {"a", nullptr, "c"};
  for (int i = 0; i < 3; i++) {
    RowSet out{};
    // Ten rows are asked for, but with a long column in the result each fetch delivers one row.
    ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0);
    ASSERT_EQ(out.rows_filled, 1) << i;
    if (want[i]) {
      LongValue lv;
      memcpy(&lv, rs_slot(&out.cols[1], 0), sizeof lv);
      EXPECT_EQ(std::string(static_cast<char *>(lv.buf), lv.size), want[i]);
      EXPECT_EQ(out.cols[1].ind[0], 0);
    } else {
      EXPECT_EQ(out.cols[1].ind[0], -1);
    }
    rs_free(&out);
  }
  RowSet out{};
  // After the three rows, a fetch answers 0 with no rows, which is how the end of the result
  // shows.
  ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0);
  EXPECT_EQ(out.rows_filled, 0);
  rs_free(&out);
}

TEST_P(Fetch, ColumnAttributesCarryTypeNamesAndUpdatability) {
  open("jdbc:h2:mem:fetch5", nullptr);
  ASSERT_EQ(run("CREATE TABLE a (id INT, s VARCHAR(10))"), 0);
  ASSERT_EQ(jdbc_Prepare(stmt, "SELECT id AS x, s FROM a"), 0);
  uint16_t ncols = 0, nattrs = 0;
  ColumnDescriptor *cols = nullptr;
  ColumnAttr *attrs = nullptr;
  ASSERT_EQ(jdbc_ColAttributes(stmt, &ncols, &nattrs, &cols, &attrs), 0) << messages();
  ASSERT_EQ(ncols, 2);
  // name is the column label from the AS clause and column is the underlying column. H2
  // upper-cases both unquoted identifiers.
  EXPECT_STREQ(cols[0].name, "X");
  EXPECT_STREQ(cols[0].column, "ID");
  bool type_name = false;
  for (uint16_t i = 0; i < nattrs; i++) {
    EXPECT_GE(attrs[i].attribute, 0) << "negative attributes are not sent";
    // Attribute column numbers start at 1: column 1 is id, whose type name is checked to be
    // INTEGER.
    if (attrs[i].column == 1 && attrs[i].attribute == 14) {
      type_name = true;
      EXPECT_STREQ(attrs[i].value.str, "INTEGER");
    }
  }
  EXPECT_TRUE(type_name);
  // The caller owns the returned strings, the attribute array and the descriptors, and frees each
  // here.
  for (uint16_t i = 0; i < nattrs; i++)
    if (attrs[i].kind == COLATTR_STRING) free(attrs[i].value.str);
  free(attrs);
  coldescs_free(cols, ncols);
  EXPECT_EQ(jdbc_ColAttributes(stmt, &ncols, &nattrs, &cols, nullptr), 21);
}

/* Every row of a result read in row sets of the given size, the columns
 * typed as `wire` says (-1 keeps the described type). */
struct Fetched {
  // Holds every row set of a result in fetch order, each with its status at the same index. The
  // destructor frees them all, so a failing ASSERT leaks nothing.
  std::vector<RowSet> sets;
  std::vector<int> statuses;
  ~Fetched() {
    for (RowSet &r : sets) rs_free(&r);
  }
};

// 250 rows with NULLs at different periods (s every 7th, ts every 5th, vb every 11th row), so the
// NULL patterns shift against each other across rows and row-set boundaries. Dates and timestamps
// start near 1500 and the Gregorian switch.
const char MANY_ROWS[] =
    "SELECT CAST(X AS INT) AS i,"
    " CASE WHEN MOD(X, 7) = 0 THEN NULL ELSE CAST(REPEAT('a\xc3\xa9\xf0\x9f\x98\x80', MOD(X, 9)) AS VARCHAR(40)) END AS s,"
    " CAST(X AS DOUBLE) / 7 AS d,"
    " CASE WHEN MOD(X, 5) = 0 THEN NULL ELSE DATEADD(SECOND, X * 7919, TIMESTAMP '1582-10-14 23:00:00.000000001') END AS ts,"
    " CAST(DATEADD(DAY, X * 97, DATE '1500-01-01') AS DATE) AS dt,"
    " CAST(DATEADD(SECOND, X * 331, TIME '00:00:00') AS TIME) AS tm,"
    " CAST(MOD(X, 300) - 150 AS SMALLINT) AS sm,"
    " CAST(MOD(X, 200) - 100 AS TINYINT) AS ti,"
    " MOD(X, 2) = 0 AS b,"
    " CAST(X AS REAL) / 3 AS f,"
    " CASE WHEN MOD(X, 11) = 0 THEN NULL ELSE CAST(REPEAT('\xef\xbf\xbd', MOD(X, 6)) AS VARBINARY(8)) END AS vb,"
    " CAST(X AS DECIMAL(12, 3)) / 8 AS dec,"
    " CAST(REPEAT('\xf0\x9f\x98\x80', MOD(X, 4)) AS VARCHAR(8)) AS w"
    " FROM SYSTEM_RANGE(1, 250)";

TEST_P(Fetch, ManyRowsComeBackTheSameThroughEitherReader) {
  // The test switches between readers itself, so running it under the false parameter would only
  // repeat the work.
  if (!GetParam()) GTEST_SKIP() << "compares both readers itself";
  open("jdbc:h2:mem:fetch6", UTF8_MODE);
  /* Column 2 again as a short slot (values cut at character boundaries),
   * the last as every wide form. */
  struct Wire {
    int col;
    int32_t wire;
    uint32_t len;
  };
  // The empty layout keeps every described type. The others force cut text, cut binary and wide
  // slots onto the same columns.
  const std::vector<std::vector<Wire>> layouts = {
      {},
      {{1, RST_VARCHAR32, 9}, {10, RST_BINARY, 3}, {12, RST_WCHAR, 2}},
      {{1, RST_CHAR, 6}, {10, RST_VARBIN32, 6}, {12, RST_WSTRING, 2}, {11, RST_STRING, 4}},
      {{1, RST_WVARCHAR32, 3}, {12, RST_WVARCHAR32, 1}, {3, RST_DATE, 6}, {4, RST_TIMESTAMP, 16}},
  };
  for (size_t l = 0; l < layouts.size(); l++) {
    // 1000 exceeds the 250 rows, so that size gets all rows in one set and then an empty set.
    for (uint16_t per : {1, 7, 100, 1000}) {
      Fetched got[2];
      // got[0] is read value by value and got[1] through the row-set reader.
      for (int batch = 0; batch < 2; batch++) {
        jfetch_allow_batch(batch == 1);
        // Re-executes for each reader because the first reader consumed the result.
        ASSERT_EQ(run(MANY_ROWS), 0) << messages();
        for (const Wire &w : layouts[l]) {
          rec()->cols[w.col].wire_type = w.wire;
          rec()->cols[w.col].buffer_len = w.len;
        }
        for (;;) {
          RowSet out{};
          int st = jdbc_Fetch(stmt, per, &out);
          got[batch].statuses.push_back(st);
          // out is not freed here; the copy kept in sets is the one the Fetched destructor
          // releases.
          got[batch].sets.push_back(out);
          // Stops on a status other than success or truncation, or on an empty set. The final set
          // is recorded too, so both readers must end the same way.
          if ((st != 0 && st != STATUS_TRUNCATED) || out.rows_filled == 0) break;
        }
      }
      SCOPED_TRACE("layout " + std::to_string(l) + ", rows per fetch " + std::to_string(per));
      ASSERT_EQ(got[0].statuses, got[1].statuses);
      ASSERT_EQ(got[0].sets.size(), got[1].sets.size());
      int32_t total = 0;
      for (size_t k = 0; k < got[0].sets.size(); k++) {
        const RowSet &a = got[0].sets[k], &b = got[1].sets[k];
        ASSERT_EQ(a.rows_filled, b.rows_filled) << "row set " << k;
        ASSERT_EQ(a.cols_used, b.cols_used);
        for (int32_t r = 0; r < a.rows_filled; r++) {
          int32_t i;
          // Reads id from the row-set reader's set and checks it against the running count, so
          // rows must arrive in order without gaps.
          memcpy(&i, rs_slot(&b.cols[0], r), 4);
          EXPECT_EQ(i, total + r + 1) << "rows come in order";
          int equal = 0;
          // The row is compared whole first; only when it differs are columns checked one by one,
          // to name the one that differs.
          ASSERT_EQ(rs_rows_equal(&a, r, &b, r, &equal), 0);
          if (!equal) {
            for (uint16_t c = 0; c < a.cols_used; c++) {
              bool same = a.cols[c].ind[r] == b.cols[c].ind[r] &&
                          memcmp(rs_slot(&a.cols[c], r), rs_slot(&b.cols[c], r), a.cols[c].elem_len) == 0;
              EXPECT_TRUE(same) << "row " << total + r + 1 << " column " << c;
            }
          }
        }
        total += a.rows_filled;
      }
      EXPECT_EQ(total, 250);
    }
  }
}

TEST_P(Fetch, AFailingRowEndsTheRowSetAfterTheRowsBeforeIt) {
  // With lazy execution, rows are computed as they are fetched. The division by zero at X = 5
  // therefore surfaces inside jdbc_Fetch, not at execute.
  open("jdbc:h2:mem:fetch7;LAZY_QUERY_EXECUTION=TRUE", nullptr);
  ASSERT_EQ(run("SELECT CAST(X AS INT), 10 / (CAST(X AS INT) - 5) FROM SYSTEM_RANGE(1, 10)"), 0) << messages();
  RowSet out{};
  int st = jdbc_Fetch(stmt, 8, &out);
  EXPECT_NE(st, 0);
  // X = 1 to 4 come before the failing X = 5, so 4 rows stay.
  EXPECT_EQ(out.rows_filled, 4) << "the rows before the failing one are kept";
  for (int32_t r = 0; r < out.rows_filled; r++) {
    int64_t x = 0;
    ASSERT_LE(out.cols[0].elem_len, sizeof x);
    // x starts zeroed and elem_len is at most 8, so a 4-byte little-endian slot reads as its
    // value.
    memcpy(&x, rs_slot(&out.cols[0], r), out.cols[0].elem_len);
    EXPECT_EQ(x, r + 1);
  }
  rs_free(&out);
  // 22012 is the standard SQLSTATE for division by zero.
  EXPECT_NE(messages().find("[SQLSTATE:22012]"), std::string::npos);
}

/* The date fields carry years of at most four digits: a later year answers
 * 60 ("Date overflow", 22008) for its row, after the rows before it. */
TEST_P(Fetch, YearsBeyondFourDigitsAnswerDateOverflow) {
  open("jdbc:h2:mem:fetch9", nullptr);
  const struct {
    const char *expr;
    int status;
    int16_t year; /* of the second row when it arrives */
  } cases[] = {
      {"DATE '9999-12-31'", 0, 9999},
      {"TIMESTAMP '9999-12-31 23:59:59'", 0, 9999},
      {"DATE '0001-01-01'", 0, 1},
      {"DATE '10000-01-01'", 60, 0},
      {"DATE '32767-06-30'", 60, 0},
      {"DATE '40000-01-01'", 60, 0},
      {"TIMESTAMP '10000-01-01 00:00:00'", 60, 0},
      {"TIMESTAMP '40000-01-01 12:00:00'", 60, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expr);
    // The prefix chooses whether the fixed first-row value is a timestamp or a date, matching the
    // case's type.
    bool ts = strncmp(c.expr, "TIMESTAMP", 9) == 0;
    // Row 1 is always a 2020 value, and rows 2 and 3 take the case's expression. Row 1 therefore
    // shows what precedes a failing row.
    std::string sql = std::string("SELECT CAST(X AS INT), CASE WHEN X = 1 THEN ") +
                      (ts ? "TIMESTAMP '2020-01-02 03:04:05'" : "DATE '2020-01-02'") + " ELSE " + c.expr +
                      " END FROM SYSTEM_RANGE(1, 3)";
    ASSERT_EQ(run(sql.c_str()), 0) << messages();
    RowSet out{};
    EXPECT_EQ(jdbc_Fetch(stmt, 10, &out), c.status);
    std::string m = messages();
    // On overflow only row 1 is kept because row 2 fails. Otherwise all 3 rows arrive.
    ASSERT_EQ(out.rows_filled, c.status ? 1 : 3);
    RsTimestamp got{};
    // A date slot fills only the leading bytes of got, which starts zeroed, and year is read from
    // the same field in both cases.
    memcpy(&got, rs_slot(&out.cols[1], 0), ts ? sizeof(RsTimestamp) : sizeof(RsDate));
    EXPECT_EQ(got.year, 2020);
    if (c.status) {
      EXPECT_EQ(m, "[JDBC Server]Date overflow[SQLSTATE:22008]\n");
    } else {
      memcpy(&got, rs_slot(&out.cols[1], 1), ts ? sizeof(RsTimestamp) : sizeof(RsDate));
      EXPECT_EQ(got.year, c.year);
    }
    rs_free(&out);
  }
}

TEST_P(Fetch, ChangingTheSlotsBetweenRowSetsTakesEffect) {
  open("jdbc:h2:mem:fetch8", nullptr);
  // Four rows 'abcdefgh1' to 'abcdefgh4'. Each step consumes one, so the second step sees row 2.
  ASSERT_EQ(run("SELECT CAST('abcdefgh' || X AS VARCHAR(20)) FROM SYSTEM_RANGE(1, 4)"), 0);
  const struct {
    int32_t wire;
    uint32_t len;
    const char *first;
    int status; /* 19: the text was cut to the slot */
  } steps[] = {{RST_STRING, 4, "abcd", 19}, {RST_STRING, 20, "abcdefgh2", 0}, {RST_WCHAR, 2, "ab", 19}};
  for (const auto &step : steps) {
    rec()->cols[0].wire_type = step.wire;
    rec()->cols[0].buffer_len = step.len;
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(stmt, 1, &out), step.status) << messages();
    // Drains the truncation message so the next step's check starts clean.
    messages();
    ASSERT_EQ(out.rows_filled, 1);
    std::string text;
    if (step.wire == RST_WCHAR) {
      // A wide slot of 2 characters is 8 bytes. Each 32-bit character is narrowed to its low byte,
      // which is enough for these ASCII letters.
      for (uint32_t k = 0; k < out.cols[0].elem_len / 4; k++) {
        uint32_t ch;
        memcpy(&ch, rs_slot(&out.cols[0], 0) + 4 * k, 4);
        text += static_cast<char>(ch);
      }
    } else {
      text = reinterpret_cast<char *>(rs_slot(&out.cols[0], 0));
    }
    EXPECT_EQ(text, step.first);
    rs_free(&out);
  }
  /* A new result of other columns on the same statement. */
  ASSERT_EQ(run("SELECT 42, 'x'"), 0);
  RowSet out{};
  ASSERT_EQ(jdbc_Fetch(stmt, 5, &out), 0);
  ASSERT_EQ(out.rows_filled, 1);
  int32_t v = 0;
  memcpy(&v, rs_slot(&out.cols[0], 0), 4);
  EXPECT_EQ(v, 42);
  rs_free(&out);
}

/* Two results of different column sets read in turns on one thread: each
 * fetch gets its own statement's columns and rows, whatever the fetch
 * before it on the thread read. */
TEST_P(Fetch, StatementsOfDifferentColumnsTakeTurnsOnOneThread) {
  open("jdbc:h2:mem:fetch10;LAZY_QUERY_EXECUTION=TRUE", nullptr);
  uint32_t other = 0;
  // A second statement on the same connection, with a different column count and types.
  ASSERT_EQ(jdbc_AllocStmt(conn, &other), 0);
  ASSERT_EQ(run("SELECT CAST(X AS INT), CAST('a' || X AS VARCHAR(8)) FROM SYSTEM_RANGE(1, 10)"), 0) << messages();
  ASSERT_EQ(prepare_execute(other, "SELECT DATEADD(SECOND, X, TIMESTAMP '2020-01-01 00:00:00'), CAST(X AS DOUBLE) / 4,"
                                   " CAST(100 + X AS INT) FROM SYSTEM_RANGE(1, 10)"),
            0);
  // The row number each statement's next fetch must start at.
  int32_t next[2] = {1, 1};
  for (int turn = 0; turn < 8; turn++) {
    int which = turn % 2;
    RowSet out{};
    ASSERT_EQ(jdbc_Fetch(which ? other : stmt, 3, &out), 0) << messages();
    // Expected row count: for next = 10, min(3, 1) gives 1; for next = 11, it gives 0. Each
    // statement's turns see 1, 4, 7 and 10, giving 3, 3, 3 and 1 rows.
    int32_t want = next[which] > 10 ? 0 : std::min<int32_t>(3, 11 - next[which]);
    ASSERT_EQ(out.rows_filled, want) << "turn " << turn;
    for (int32_t r = 0; r < out.rows_filled; r++) {
      int32_t x = next[which] + r;
      SCOPED_TRACE("turn " + std::to_string(turn) + ", row " + std::to_string(x));
      if (which == 0) {
        ASSERT_EQ(out.cols_used, 2);
        int32_t i = 0;
        memcpy(&i, rs_slot(&out.cols[0], r), 4);
        EXPECT_EQ(i, x);
        const unsigned char *slot = rs_slot(&out.cols[1], r);
        std::string text = "a" + std::to_string(x);
        ASSERT_EQ(out.cols[1].type, static_cast<uint32_t>(RST_STRING));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(slot)), text);
      } else {
        ASSERT_EQ(out.cols_used, 3);
        // X seconds after midnight is at most 10, so only the second field varies.
        const RsTimestamp want{2020, 1, 1, 0, 0, static_cast<uint16_t>(x), 0};
        // memcmp compares the whole struct, which is only meaningful if no padding bytes exist.
        static_assert(sizeof want == 16, "no padding to compare");
        EXPECT_EQ(memcmp(rs_slot(&out.cols[0], r), &want, sizeof want), 0);
        double d = 0;
        memcpy(&d, rs_slot(&out.cols[1], r), 8);
        // Quarters are exact in binary, so exact equality holds.
        EXPECT_EQ(d, x / 4.0);
        int32_t i = 0;
        memcpy(&i, rs_slot(&out.cols[2], r), 4);
        EXPECT_EQ(i, 100 + x);
      }
      for (uint16_t c = 0; c < out.cols_used; c++) EXPECT_EQ(out.cols[c].ind[r], 0);
    }
    next[which] += out.rows_filled;
    rs_free(&out);
  }
  EXPECT_EQ(next[0], 11);
  EXPECT_EQ(next[1], 11);
  jdbc_FreeStmt(other);
}

TEST_P(Fetch, ALongRowSetComesWholeAndAFailureFarIntoItKeepsTheRowsBefore) {
  open("jdbc:h2:mem:fetch9;LAZY_QUERY_EXECUTION=TRUE", nullptr);
  /* 3 columns x 30000 rows: more values than one reader call takes. */
  ASSERT_EQ(run("SELECT CAST(X AS INT), CAST('v' || X AS VARCHAR(12)),"
                " DATEADD(SECOND, X, TIMESTAMP '2000-01-01 00:00:00') FROM SYSTEM_RANGE(1, 30000)"),
            0)
      << messages();
  RowSet out{};
  // All 30000 rows come in one fetch even though they span more than one reader call.
  ASSERT_EQ(jdbc_Fetch(stmt, 30000, &out), 0) << messages();
  ASSERT_EQ(out.rows_filled, 30000);
  for (int32_t r = 0; r < out.rows_filled; r++) {
    int32_t i = 0;
    memcpy(&i, rs_slot(&out.cols[0], r), 4);
    ASSERT_EQ(i, r + 1);
    ASSERT_EQ(std::string(reinterpret_cast<char *>(rs_slot(&out.cols[1], r))), "v" + std::to_string(r + 1));
    RsTimestamp t;
    memcpy(&t, rs_slot(&out.cols[2], r), sizeof t);
    // 30000 seconds is under a day, so day stays 1. For example, r = 29999 gives X = 30000, which
    // is 8:20:00.
    int secs = (r + 1) % 86400;
    ASSERT_EQ(t.day, 1 + (r + 1) / 86400);
    ASSERT_EQ(t.hour * 3600 + t.minute * 60 + t.second, secs) << r;
  }
  rs_free(&out);
  out = RowSet{};
  ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0);
  EXPECT_EQ(out.rows_filled, 0);
  rs_free(&out);

  // The division fails at X = 25000, which is far beyond the first reader call's share of values.
  ASSERT_EQ(run("SELECT CAST(X AS INT), CAST('v' || X AS VARCHAR(12)), 10 / (CAST(X AS INT) - 25000)"
                " FROM SYSTEM_RANGE(1, 30000)"),
            0);
  out = RowSet{};
  EXPECT_NE(jdbc_Fetch(stmt, 30000, &out), 0);
  // Rows 1 to 24999 precede the failing row and are kept.
  EXPECT_EQ(out.rows_filled, 24999);
  int32_t last = 0;
  // Reads the last id only when rows exist, so a zero count cannot index row -1.
  if (out.rows_filled > 0) memcpy(&last, rs_slot(&out.cols[0], out.rows_filled - 1), 4);
  EXPECT_EQ(last, 24999);
  rs_free(&out);
  EXPECT_NE(messages().find("[SQLSTATE:22012]"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Readers, Fetch, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           // Names the two instantiations after the reader each one uses.
                           return std::string(i.param ? "RowSets" : "ValueByValue");
                         });

}  // namespace
