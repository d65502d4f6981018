/* Options of the bridge: the cursor-option negotiation table against chosen
 * driver masks, cursor type and concurrency on real statements, max rows,
 * row-set and keyset sizes, the plain statement options, connection options
 * (autocommit, access mode, isolation, catalog, agent items 12 and 22) and
 * the refusals. Expected values are worked out by hand from the rules. */
#include <string>

#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "jdbc/tests/bridge_fixture.h"

using namespace bridge_test;

namespace {

// Java class name used both as the driver class for the Session and as a helper class with static
// reset, set and calls methods; only the catalog test uses it.
constexpr const char *kScripted = "qmrtest/ScriptedMetaDriver";

/* ---- negotiation against a stand-in driver ----------------------------------------- */

int32_t fake_mask43 = 0;
// fake_get_info answers fake_mask43 for item 43 and fake_mask44 for item 44. These globals are
// shared by the two negotiation tests, so each test sets them before use.
int32_t fake_mask44 = 0;
// When nonzero, every fake_get_info call fails with this status before it looks at the buffer.
// UnansweredQuestionAcceptsKnownValues relies on that.
int fake_status = 0;

// Reports a 4-byte integer chosen by the low 16 bits of the item code, or 0 for any other item. A
// buffer under 4 bytes gets 21 and nothing written. The length out-pointer is optional.
int fake_get_info(DrvHandle, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  if (fake_status) return fake_status;
  if (buflen < 4) return 21;
  // Only the low half of the code is compared, so codes 0x0001002B and 0x0000002B both select
  // fake_mask43 (0x2B is 43).
  int32_t v = (code & 0xFFFF) == 43 ? fake_mask43 : (code & 0xFFFF) == 44 ? fake_mask44 : 0;
  memcpy(buf, &v, 4);
  if (len) *len = 4;
  return 0;
}

// Value-initialization leaves every entry but DRV_GetInfo null.
const DRV_Entries fake_entries = [] {
  DRV_Entries e{};
  e.DRV_GetInfo = fake_get_info;
  return e;
}();
// The engine passed to negotiateCursorOptionWith; its entry table routes GetInfo to fake_get_info.
const DRV_Engine fake_engine = {0, &fake_entries};

// Each row sets the driver mask, negotiates one value and checks both the status and the possibly
// rewritten value. For example {C, 11, 3, 75, 4}: value 3 is not in mask 11, so the row expects
// status 75 with v moved to 4. {C, 11, 4, 0, 4} passes untouched with 0, and rows ending in 43
// leave v as given.
TEST(CursorNegotiation, TableAgainstDriverMasks) {
  constexpr int C = STMT_OPT_CONCURRENCY, T = STMT_OPT_CURSOR_TYPE;
  struct Case {
    int option;
    int32_t mask;
    int32_t value;
    int status;
    int32_t result;
  } cases[] = {
      /* the bridge's own concurrency mask: read-only, lock, values */
      {C, 11, 1, 0, 1},   {C, 11, 2, 0, 2},   {C, 11, 3, 75, 4},  {C, 11, 4, 0, 4},
      /* values only besides read-only */
      {C, 9, 2, 75, 4},   {C, 9, 3, 75, 4},   {C, 9, 4, 0, 4},
      /* row versions only */
      {C, 5, 2, 75, 3},   {C, 5, 3, 0, 3},    {C, 5, 4, 75, 3},
      /* lock only: row versions and values have nowhere to go */
      {C, 3, 2, 0, 2},    {C, 3, 3, 43, 3},   {C, 3, 4, 43, 4},
      /* read-only only */
      {C, 1, 1, 0, 1},    {C, 1, 2, 43, 2},   {C, 1, 3, 43, 3},   {C, 1, 4, 43, 4},
      {C, 0, 1, 43, 1},
      /* values the table does not know */
      {C, 15, 0, 43, 0},  {C, 15, 5, 43, 5},  {C, 15, -999, 43, -999}, {C, -1, 9, 43, 9},
      /* cursor types: all supported */
      {T, 31, 0, 0, 0},   {T, 31, 1, 0, 1},   {T, 31, 2, 0, 2},   {T, 31, 3, 0, 3},
      /* DISABLED sensitivity: forward-only and static */
      {T, 17, 0, 0, 0},   {T, 17, 1, 75, 3},  {T, 17, 2, 75, 3},  {T, 17, 3, 0, 3},
      /* forward-only and keyset-driven */
      {T, 3, 1, 0, 1},    {T, 3, 2, 75, 1},   {T, 3, 3, 75, 1},
      /* forward-only and dynamic: nothing below dynamic is there */
      {T, 5, 2, 0, 2},    {T, 5, 1, 43, 1},   {T, 5, 3, 43, 3},
      /* forward-only only: forward-only has no downgrade, nothing reaches it */
      {T, 1, 0, 0, 0},    {T, 1, 1, 43, 1},   {T, 1, 2, 43, 2},   {T, 1, 3, 43, 3},
      {T, 30, 0, 43, 0},
      {T, 31, 4, 43, 4},  {T, 31, -1, 43, -1},
      /* any other option: the end row accepts every value but -999 */
      {0, 0, 5, 0, 5},    {9, 0, 77, 0, 77},  {0, 0, -999, 43, -999},
  };
  // fake_status is cleared on every row so a failure left by another test cannot turn the table
  // into refusals.
  for (const Case &c : cases) {
    fake_status = 0;
    // Both items get the same mask, so the expected results hold whichever of items 43 and 44 the
    // negotiation asks.
    fake_mask43 = fake_mask44 = c.mask;
    int32_t v = c.value;
    // v goes by pointer because the negotiation may rewrite it; the next check compares that
    // rewritten value.
    EXPECT_EQ(negotiateCursorOptionWith(&fake_engine, 1, c.option, &v), c.status)
        << "option " << c.option << " mask " << c.mask << " value " << c.value;
    EXPECT_EQ(v, c.result) << "option " << c.option << " mask " << c.mask << " value " << c.value;
  }
}

// With GetInfo failing (status 15), no mask is known. The rows show options 7 and 6 still
// accepting 3, 2 and 2 with status 0, while 6 with 7 and 7 with 0 answer 43. Every row leaves v as
// given.
TEST(CursorNegotiation, UnansweredQuestionAcceptsKnownValues) {
  fake_status = 15;
  struct Case {
    int option;
    int32_t value;
    int status;
  } cases[] = {{7, 3, 0}, {7, 2, 0}, {6, 2, 0}, {6, 7, 43}, {7, 0, 43}};
  for (const Case &c : cases) {
    int32_t v = c.value;
    EXPECT_EQ(negotiateCursorOptionWith(&fake_engine, 1, c.option, &v), c.status) << c.value;
    EXPECT_EQ(v, c.value);
  }
  // Cleared so fake_status does not leak into tests that expect GetInfo to answer.
  fake_status = 0;
}

// The rows show that only the first character counts, case-insensitively: "Dx" reads as DISABLED,
// while " D" with a leading space, "" and null all read as LOW (0). Only mode 2 narrows the scroll
// mask, to 17; modes 0 and 1 give 31.
TEST(CursorSensitivity, ModesMasksAndNames) {
  struct Case {
    const char *text;
    int mode;
    int mask;
    const char *name;
  } cases[] = {
      {"disabled", 2, 17, "DISABLED"}, {"Dx", 2, 17, "DISABLED"}, {"HIGH", 1, 31, "HIGH"},
      {"h", 1, 31, "HIGH"},            {"low", 0, 31, "LOW"},     {"", 0, 31, "LOW"},
      {nullptr, 0, 31, "LOW"},         {" D", 0, 31, "LOW"},
  };
  for (const Case &c : cases) {
    int mode = parseCursorSensitivity(c.text);
    // The message guards against streaming a null char pointer.
    EXPECT_EQ(mode, c.mode) << (c.text ? c.text : "(none)");
    // A zeroed JConn with only cursor_sensitivity set, so scrollOptionsMask gets its answer from
    // that field alone.
    JConn conn{};
    conn.cursor_sensitivity = mode;
    EXPECT_EQ(scrollOptionsMask(&conn), c.mask);
    EXPECT_STREQ(cursorSensitivityName(mode), c.name);
  }
  EXPECT_EQ(cursorSensitivityName(3), nullptr);
  EXPECT_EQ(cursorSensitivityName(-1), nullptr);
}

/* ---- statements on a real connection ------------------------------------------------- */

struct Session {
  uint32_t env = 0, conn = 0, stmt = 0;
  JConn *c = nullptr;
  JStmt *s = nullptr;
  // Every bridge call this record makes runs as CLIENT_A. The statement tests show another
  // client's calls on these handles answering 21.
  DrvCallOwnerScope who{CLIENT_A};
  explicit Session(const char *driver = "org.h2.Driver", const char *url = "jdbc:h2:mem:opt") {
    env = open_env();
    Record r(driver, url);
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a constructor.
    // Callers check s for null afterwards.
    EXPECT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
    c = jdbc_conn_lookup(conn);
    EXPECT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    s = jdbc_stmt_lookup(stmt);
  }
  // Releases in reverse order of creation. Zero handles are skipped when connect or allocation
  // failed.
  ~Session() {
    if (stmt) jdbc_FreeStmt(stmt);
    if (conn) jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
  }
  // set and set_conn both go through jdbc_SetOption; only the handle decides whether a statement
  // or a connection option is meant.
  int set(uint32_t code, int32_t v) { return jdbc_SetOption(stmt, code, &v); }
  int set_conn(uint32_t code, int32_t v) { return jdbc_SetOption(conn, code, &v); }
  int32_t get(uint32_t h, uint32_t code) {
    // Seeded with -12345 so an answer that writes nothing cannot pass for a stored value.
    int32_t v = -12345;
    EXPECT_EQ(jdbc_GetInfo(h, code, &v, sizeof v, nullptr), 0) << std::hex << code;
    return v;
  }
};

constexpr uint32_t kCursorType = 0x32030006, kConcurrency = 0x32030007, kKeyset = 0x32030008,
                   kRowset = 0x32030009, kMaxRows = 0x32030001;

// stored -1 means the set was refused: cursor type stays 0 and flag 0x40 stays clear. With
// sensitivity 2 the rows follow the mask-17 table, so 1 and 2 become 3 with status 75.
TEST(StatementOptions, CursorTypeByConnectionKind) {
  struct Case {
    int keyset_client;
    int sensitivity;
    int32_t value;
    int status;
    int32_t stored; /* -1: unchanged from 0 */
  } cases[] = {
      {0, 0, 0, 0, 0},  {0, 0, 1, 0, 1},  {0, 0, 2, 75, 1}, {0, 0, 3, 0, 3},
      {0, 0, 4, 43, -1}, {0, 0, -1, 43, -1}, {0, 0, -999, 43, -1},
      {1, 0, 2, 0, 2},  {1, 0, 1, 0, 1},  {1, 1, 2, 0, 2},
      {0, 2, 0, 0, 0},  {0, 2, 1, 75, 3}, {0, 2, 2, 75, 3}, {0, 2, 3, 0, 3},
      {1, 2, 2, 75, 3},
  };
  for (const Case &k : cases) {
    Session s;
    ASSERT_NE(s.s, nullptr);
    if (k.keyset_client) {
    ASSERT_EQ(s.get(s.conn, 0x22010008), 1);
  }
    // Fields are reset by hand on every row so each set starts from cursor type 0 and no flags.
    s.c->cursor_sensitivity = k.sensitivity;
    s.s->scroll.cursor_type = 0;
    s.s->scroll.flags = 0;
    EXPECT_EQ(s.set(kCursorType, k.value), k.status) << k.value;
    int32_t want = k.stored < 0 ? 0 : k.stored;
    EXPECT_EQ(s.s->scroll.cursor_type, want) << k.value;
    EXPECT_EQ(s.get(s.stmt, kCursorType), want) << k.value;
    // Flag 0x40 is expected on every accepted row, whether the status was 0 or 75.
    EXPECT_EQ((s.s->scroll.flags & 0x40) != 0, k.stored >= 0) << k.value;
  }
}

// One Session serves all rows, so a refused row reads back the previous value. {0, 43, 4} follows
// {4, 0, 4}, and the last row shows a return to 1. Value 3 moves to 4 as in the mask-11 rows.
TEST(StatementOptions, LockingModeNegotiatedAgainstTheBridgeAnswers) {
  Session s;
  struct Case {
    int32_t value;
    int status;
    int32_t stored;
  } cases[] = {{1, 0, 1}, {2, 0, 2}, {3, 75, 4}, {4, 0, 4}, {0, 43, 4}, {5, 43, 4}, {1, 0, 1}};
  for (const Case &k : cases) {
    EXPECT_EQ(s.set(kConcurrency, k.value), k.status) << k.value;
    EXPECT_EQ(s.get(s.stmt, kConcurrency), k.stored) << k.value;
  }
}

// With cap 500, any value above it, 0 or -1 is stored as 500 with status 75. With cap 0 the value
// is kept as given, and -1 lands as 0xFFFFFFFF because max_rows is unsigned.
TEST(StatementOptions, MaxRowsAgainstTheCap) {
  Session s;
  struct Case {
    int cap;
    int32_t value;
    int status;
    uint32_t stored;
  } cases[] = {
      {500, 100, 0, 100}, {500, 500, 0, 500}, {500, 1000, 75, 500}, {500, 0, 75, 500},
      {500, -1, 75, 500}, {0, 1000, 0, 1000}, {0, 0, 0, 0},         {0, -1, 0, 0xFFFFFFFF},
  };
  for (const Case &k : cases) {
    s.c->max_rows = k.cap;
    EXPECT_EQ(s.set(kMaxRows, k.value), k.status) << k.cap << " " << k.value;
    EXPECT_EQ(s.s->max_rows, k.stored) << k.cap << " " << k.value;
  }
  /* A statement that already holds a Java Statement gets the cap at once. */
  ASSERT_EQ(jdbc_Prepare(s.stmt, "select 1"), 0);
  s.c->max_rows = 7;
  // Once the Java Statement exists, the cap (here 7) is pushed to it at once; getMaxRows below
  // proves it.
  EXPECT_EQ(s.set(kMaxRows, 0), 75);
  JNIEnv *env = jni();
  jint rows = -1;
  ASSERT_EQ(JCallIntMethodIn(env, s.s->statement, nullptr, "getMaxRows", "()I", &rows), 0);
  EXPECT_EQ(rows, 7);
  s.c->max_rows = 0;
}

// Without no_rowset_limit, values above 100 become 100 with status 75. Zero and negatives answer
// 21 and leave the previous row's 5000 in place. Flag 0x1 is set on every row that did not answer
// 21.
TEST(StatementOptions, RowsetSize) {
  Session s;
  struct Case {
    int no_limit;
    int32_t value;
    int status;
    int32_t stored;
  } cases[] = {
      {0, 10, 0, 10},  {0, 100, 0, 100}, {0, 101, 75, 100}, {1, 101, 0, 101},
      {1, 5000, 0, 5000}, {0, 0, 21, 5000}, {0, -3, 21, 5000}, {0, 1, 0, 1},
  };
  for (const Case &k : cases) {
    s.c->no_rowset_limit = k.no_limit;
    s.s->scroll.flags = 0;
    EXPECT_EQ(s.set(kRowset, k.value), k.status) << k.value;
    EXPECT_EQ(s.get(s.stmt, kRowset), k.stored) << k.value;
    EXPECT_EQ((s.s->scroll.flags & 0x1) != 0, k.status != 21) << k.value;
  }
}

// Each row gets a fresh Session with keyset size preset to 42, so a refusal reads back 42. A
// keyset client has 6000 trimmed to 5000 with status 0. Otherwise only 0 is accepted, other values
// answer 75 and stay 42, and negatives answer 21 for both kinds.
TEST(StatementOptions, KeysetSize) {
  struct Case {
    int keyset_client;
    int32_t value;
    int status;
    int32_t stored;
    bool flag;
  } cases[] = {
      {1, 6000, 0, 5000, true}, {1, 10, 0, 10, true}, {1, 0, 0, 0, true},
      {1, 5000, 0, 5000, true}, {1, -1, 21, 42, false},
      {0, 6000, 75, 42, false}, {0, 10, 75, 42, false}, {0, 0, 0, 0, true},
      {0, -1, 21, 42, false},
  };
  for (const Case &k : cases) {
    Session s;
    if (k.keyset_client) {
    ASSERT_EQ(s.get(s.conn, 0x22010011), 0x359F);
  }
    s.s->scroll.keyset_size = 42;
    s.s->scroll.flags = 0;
    EXPECT_EQ(s.set(kKeyset, k.value), k.status) << k.keyset_client << " " << k.value;
    EXPECT_EQ(s.get(s.stmt, kKeyset), k.stored) << k.keyset_client << " " << k.value;
    EXPECT_EQ((s.s->scroll.flags & 0x100) != 0, k.flag) << k.keyset_client << " " << k.value;
  }
}

// read_back -2 marks rows that are not read back. A nonzero value for 0x32030002 reads back as 1.
// 0x3203041A takes only 1 and 2; 3 and 0 answer 21 and keep 1.
TEST(StatementOptions, PlainValuesAndRefusals) {
  Session s;
  struct Case {
    uint32_t code;
    int32_t value;
    int status;
    int32_t read_back; /* asked with the same code */
  } cases[] = {
      {0x3203000A, 2, 0, 2},   {0x3203000B, 0, 0, 0},   {0x3203000C, 1, 0, 1},
      {0x32030002, 9, 0, 1},   {0x32030002, 0, 0, 0},   {0x3203041A, 2, 0, 2},
      {0x3203041A, 1, 0, 1},   {0x3203041A, 3, 21, 1},  {0x3203041A, 0, 21, 1},
      {0x32030004, 1, 43, -2}, {0x3203000D, 1, 43, -2}, {0x32030010, 1, 43, -2},
      {0x32010000, 1, 43, -2}, {0x3103000A, 1, 43, -2},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(s.set(k.code, k.value), k.status) << std::hex << k.code;
    if (k.read_back != -2) {
    EXPECT_EQ(s.get(s.stmt, k.code), k.read_back) << std::hex << k.code;
  }
  }
  /* Max length is kept and read back. */
  EXPECT_EQ(s.set(0x32030003, 2048), 0);
  EXPECT_EQ(jstmt_max_length(s.s), 2048);
  EXPECT_EQ(s.get(s.stmt, 0x32030003), 2048);
  // Nothing is pending, so the refusals above with 43 posted no message on the statement.
  EXPECT_TRUE(drain(s.stmt).empty());
}

// The timeout is stored before prepare, copied onto the Java Statement by prepare, and sent
// straight to it afterwards. The driver's refusal of -5 keeps 4 and leaves one message.
TEST(StatementOptions, QueryTimeout) {
  Session s;
  /* Kept before prepare, and applied by prepare to the Java Statement it
   * makes, like max rows. */
  EXPECT_EQ(s.set(0x32030000, 9), 0);
  EXPECT_EQ(jstmt_query_timeout(s.s), 9);
  EXPECT_EQ(s.get(s.stmt, 0x32030000), 9);
  ASSERT_EQ(jdbc_Prepare(s.stmt, "select 1"), 0);
  EXPECT_EQ(s.get(s.stmt, 0x32030000), 9);
  JNIEnv *env = jni();
  jint secs = -1;
  ASSERT_EQ(JCallIntMethodIn(env, s.s->statement, nullptr, "getQueryTimeout", "()I", &secs), 0);
  EXPECT_EQ(secs, 9);
  /* With a Java Statement the value goes to the driver. */
  EXPECT_EQ(s.set(0x32030000, 4), 0);
  EXPECT_EQ(s.get(s.stmt, 0x32030000), 4);
  secs = -1;
  ASSERT_EQ(JCallIntMethodIn(env, s.s->statement, nullptr, "getQueryTimeout", "()I", &secs), 0);
  EXPECT_EQ(secs, 4);
  /* A value the driver refuses answers its status and keeps the old one. */
  int st = s.set(0x32030000, -5);
  EXPECT_NE(st, 0);
  EXPECT_EQ(s.get(s.stmt, 0x32030000), 4);
  EXPECT_EQ(drain(s.stmt).size(), 1u);
}

TEST(StatementOptions, AutoParameterDescriptions) {
  Session s;
  EXPECT_EQ(s.set(0x3203000F, 0), 0);
  EXPECT_EQ(s.s->params_described, 0);
  ASSERT_EQ(jdbc_Prepare(s.stmt, "create table p1(id int, name varchar(20))"), 0);
  ASSERT_EQ(jdbc_Execute(s.stmt), 0);
  ASSERT_EQ(jdbc_Prepare(s.stmt, "select name from p1 where id = ?"), 0);
  // Cleared after prepare so that the 1 checked below comes from the set, not from the prepare.
  s.s->params_described = 0;
  EXPECT_EQ(s.set(0x3203000F, 1), 0);
  EXPECT_EQ(s.s->params_described, 1);
}

/* ---- connections ------------------------------------------------------------------------ */

TEST(ConnectionOptions, AutocommitAccessModeIsolation) {
  // Both autocommit (0x22030000) and 0x22030001 read back any nonzero value as 1. The isolation
  // values 8, 1 and 2 are kept as given.
  Session s;
  struct Case {
    uint32_t code;
    int32_t value;
    int status;
    int32_t read_back;
  } cases[] = {
      {0x22030000, 0, 0, 0}, {0x22030000, 5, 0, 1},   {0x22030001, 7, 0, 1},
      {0x22030001, 0, 0, 0}, {0x2203006C, 8, 0, 8},   {0x2203006C, 1, 0, 1},
      {0x2203006C, 2, 0, 2},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(s.set_conn(k.code, k.value), k.status) << std::hex << k.code << " " << k.value;
    EXPECT_EQ(s.get(s.conn, k.code), k.read_back) << std::hex << k.code << " " << k.value;
  }
  // The last autocommit row set 5, which reaches the Java connection as true.
  EXPECT_EQ(java_bool(s.c->connection, "getAutoCommit"), 1);
  /* The access mode stays on the agent's side. */
  EXPECT_EQ(java_bool(s.c->connection, "isReadOnly"), 0);
  /* An isolation level the driver refuses answers its status. */
  EXPECT_NE(s.set_conn(0x2203006C, 3), 0);
  // After the refused level 3, the level stays at the 2 set by the last row.
  EXPECT_EQ(s.get(s.conn, 0x2203006C), 2);
  EXPECT_EQ(drain(s.conn).size(), 1u);
}

// Item 12 sets odbc_version, and item 22 sets force_static, which statements allocated afterwards
// inherit. In the refusal rows, unknown codes answer 43, unknown handles or a connection code on a
// statement answer 21, and prefixes 0x42 and 0x02 answer 1.
TEST(ConnectionOptions, AgentItemsAndRefusals) {
  Session s;
  EXPECT_EQ(s.set_conn(0x2201000C, 3), 0);
  EXPECT_EQ(s.c->odbc_version, 3);
  EXPECT_EQ(s.set_conn(0x22010016, 1), 0);
  EXPECT_EQ(s.c->force_static, 1);
  uint32_t st2 = 0;
  ASSERT_EQ(jdbc_AllocStmt(s.conn, &st2), 0);
  EXPECT_EQ(jdbc_stmt_lookup(st2)->scroll.force_static, 1);
  EXPECT_EQ(s.get(s.conn, 0x22040001), 0); /* MAX_CONCURRENT_ACTIVITIES */
  jdbc_FreeStmt(st2);
  struct Case {
    uint32_t handle;
    uint32_t code;
    int status;
  } cases[] = {
      {s.conn, 0x22030002, 43}, {s.conn, 0x22010001, 43}, {s.conn, 0x22040011, 43},
      {s.conn, 0x2103006C, 43}, {s.env, 0x12030000, 43},  {s.env, 0x11010000, 43},
      {0xAAAA0777, 0x12030000, 21}, {0xBBBB0777, 0x22030000, 21}, {0xCCCC0777, 0x32030009, 21},
      {s.stmt, 0x22030000, 21}, {s.conn, 0x42030000, 1},   {s.conn, 0x02030000, 1},
  };
  for (const Case &k : cases) {
    int32_t v = 1;
    EXPECT_EQ(jdbc_SetOption(k.handle, k.code, &v), k.status) << std::hex << k.code;
  }
  // A null value pointer answers 21.
  EXPECT_EQ(jdbc_SetOption(s.stmt, kRowset, nullptr), 21);
}

TEST(ConnectionOptions, CatalogAndFailuresThroughTheDriver) {
  // Cleared first so the recorded calls string holds only this test's calls. The access-mode set
  // does not appear in it.
  Session s(kScripted, "jdbc:scripted:opt");
  java_static_void(kScripted, "reset");
  char cat[] = "Sales";
  EXPECT_EQ(jdbc_SetOption(s.conn, 0x2103006D, cat), 0);
  EXPECT_EQ(s.set_conn(0x22030001, 1), 0);
  EXPECT_EQ(s.set_conn(0x2203006C, 4), 0);
  EXPECT_EQ(java_static_string(kScripted, "calls"), "setCatalog(Sales),setTransactionIsolation(4)");
  JNIEnv *env = jni();
  {
    // The frame frees the jclass and the two strings at the end of the block.
    JLocalFrame frame(env, JFRAME_SMALL);
    jclass c = env->FindClass(kScripted);
    jmethodID m = env->GetStaticMethodID(c, "set", "(Ljava/lang/String;Ljava/lang/String;)V");
    env->CallStaticVoidMethod(c, m, env->NewStringUTF("setAutoCommit"), env->NewStringUTF("throw"));
    env->CallStaticVoidMethod(c, m, env->NewStringUTF("setCatalog"), env->NewStringUTF("throw"));
  }
  // After the scripted throws, both autocommit and catalog answer 45, yet only one message is left
  // on the connection.
  EXPECT_EQ(s.set_conn(0x22030000, 0), 45);
  EXPECT_EQ(jdbc_SetOption(s.conn, 0x2103006D, cat), 45);
  std::vector<std::string> msgs = drain(s.conn);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "[JDBC Server]scripted failure[SQLSTATE:S1T00]");
  // Reset so the throwing methods do not carry over to later users of the scripted class.
  java_static_void(kScripted, "reset");
}

}  // namespace
