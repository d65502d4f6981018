/* Information calls of the bridge: the broker handshake, the agent items,
 * option values and ODBC information numbers of connections (H2, HSQLDB
 * and Derby in-process, a scripted driver for failures and edge cases;
 * PostgreSQL is asked through the agent in the end-to-end suite),
 * statement values, the scalar function masks and the client type
 * conversions. Expected values are
 * worked out by hand from the drivers' metadata answers. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "jdbc/j-entries.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "jdbc/tests/bridge_fixture.h"
#include "support/hash.h"
#include "support/options.h"

using namespace bridge_test;

namespace {

// Slash-form class name of the test driver, passed to FindClass by the script helpers and used as
// the driver name of ScriptedSession.
constexpr const char *kScripted = "qmrtest/ScriptedMetaDriver";

/* ---- helpers --------------------------------------------------------------------- */

struct IntAnswer {
  int status;
  int32_t value;
  uint32_t len;
};

// Status -1 and value -12345 are preset so that a call which returns without writing is visible;
// the buffer is exactly the four bytes of an integer.
IntAnswer ask_int(uint32_t h, uint32_t code) {
  IntAnswer a{-1, -12345, 0};
  a.status = jdbc_GetInfo(h, code, &a.value, sizeof a.value, &a.len);
  return a;
}

struct TextAnswer {
  int status;
  std::string text;
  uint32_t len;
};

// The buffer holds cap + 1 bytes of 0x7f but only cap is passed; the text is taken up to the first
// zero byte, and since std::string keeps its own terminator past the extra byte, an unterminated
// answer shows as trailing 0x7f characters instead of reading past the buffer.
TextAnswer ask_text(uint32_t h, uint32_t code, uint32_t cap = 4096) {
  std::string buf(cap + 1, '\x7f');
  TextAnswer a{-1, "", 0};
  a.status = jdbc_GetInfo(h, code, buf.data(), cap, &a.len);
  a.text = std::string(buf.c_str());
  return a;
}

// A code carries the item in its low 16 bits, the class (here 0x04) above it, the value type in
// bits 24 to 27 (2 integer, 1 text, the nibble the sweep test checks) and kind 2, which the
// refusal tests pair with connection handles.
uint32_t info_int(uint16_t n) { return 0x22040000u | n; }
uint32_t info_text(uint16_t n) { return 0x21040000u | n; }

/* Java string from UTF-16 units (not modified UTF-8). */
jstring jstr16(JNIEnv *env, const std::u16string &s) {
  // The length counts UTF-16 units, so a character outside the Basic Multilingual Plane passes as
  // its two surrogate units.
  return env->NewString(reinterpret_cast<const jchar *>(s.data()), static_cast<jsize>(s.size()));
}

// Calls the driver's static set(String, String), after which the metadata method named by key
// answers value; keys may carry arguments, as in supportsConvert(1,12), and the value "throw"
// makes that call fail in the tests below.
void script(const char *key, const std::u16string &value) {
  JNIEnv *env = jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jclass c = env->FindClass(kScripted);
  ASSERT_NE(c, nullptr);
  jmethodID m = env->GetStaticMethodID(c, "set", "(Ljava/lang/String;Ljava/lang/String;)V");
  ASSERT_NE(m, nullptr);
  env->CallStaticVoidMethod(c, m, env->NewStringUTF(key), jstr16(env, value));
  // Checking at once keeps a pending Java exception from a wrong key or signature out of the next
  // JNI call.
  ASSERT_FALSE(env->ExceptionCheck());
}
void script(const char *key, const char *value) {
  std::u16string v;
  // Each byte becomes one UTF-16 unit without decoding, and the cast through unsigned char keeps
  // bytes above 0x7F from sign-extending, so this overload suits single-byte text such as the
  // ASCII values passed here.
  for (const char *p = value; *p; p++) v.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  script(key, v);
}
void script_reset() { java_static_void(kScripted, "reset"); }
void calls_clear() { java_static_void(kScripted, "clearCalls"); }
// The log comes back as method names with their arguments, joined by commas in call order, which
// is how MultiCallAnswersStopAtTheFirstFailure compares it.
std::string calls() { return java_static_string(kScripted, "calls"); }

/* One client with its environment and the connections it opens. */
struct Session {
  uint32_t env = 0;
  std::vector<uint32_t> conns;
  // Members are initialised before the constructor body and destroyed after the destructor body,
  // so opening the environment, connecting, disconnecting and freeing all run as CLIENT_A.
  DrvCallOwnerScope who{CLIENT_A};
  Session() { env = open_env(); }
  ~Session() {
    for (uint32_t c : conns) jdbc_Disconnect(c);
    jdbc_FreeEnv(env);
  }
  // Only a successful connect is kept for teardown; on failure the returned handle stays 0 and the
  // failed expectation names the driver and URL.
  uint32_t connect(const char *driver, const char *url, const char *options = nullptr) {
    Record r(driver, url, nullptr, nullptr, 0, options);
    uint32_t h = 0;
    int st = jdbc_Connect(env, &r.r, &h);
    EXPECT_EQ(st, 0) << driver << " " << url;
    if (st == 0) conns.push_back(h);
    return h;
  }
};

/* ---- handshake, first so that the word is still 0 ----------------------------------- */

TEST(InfoHandshake, ConnectionAnswersBeforeHandshakeButStatementsWait) {
  DrvCallOwnerScope who(CLIENT_A);
  uint32_t env = open_env(false);
  Record r("org.h2.Driver", "jdbc:h2:mem:hs0");
  uint32_t conn = 0;
  ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
  // A connection answers agent item 1 even before the environment handshake.
  EXPECT_EQ(ask_int(conn, 0x22010001).value, 0x2AFFFF);
  uint32_t stmt = 0;
  // The handshake word is process-wide, so the 152 refusal of AllocStmt is checked only while no
  // earlier call has set it.
  if (jdbc_broker_handshake.load() == 0) {
    EXPECT_EQ(jdbc_AllocStmt(conn, &stmt), 152);
  }

  char buf[16];
  memset(buf, 'x', sizeof buf);
  uint32_t len = 0;
  EXPECT_EQ(jdbc_GetInfo(env, 0x11010000, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "jdbc");
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(jdbc_broker_handshake.load(), 0x11010000u);
  EXPECT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  EXPECT_EQ(jdbc_FreeStmt(stmt), 0);

  // After the handshake, other environment items still answer 1; a bogus environment handle and a
  // connection handle given an environment code answer 21.
  struct Case {
    uint32_t handle, code;
    int status;
  } cases[] = {
      {env, 0x11010001, 1}, {env, 0x12010000, 1}, {env + 7, 0x11010000, 21},
      {conn, 0x11010000, 21}, /* a connection is not in the environment table */
  };
  for (const Case &c : cases) EXPECT_EQ(ask_int(c.handle, c.code).status, c.status) << std::hex << c.code;
  jdbc_Disconnect(conn);
  jdbc_FreeEnv(env);
}

/* ---- codes that are refused ----------------------------------------------------------- */

TEST(InfoCodes, RefusedCodesAnswerOneWithoutMessage) {
  // Status 1 comes when the handle is known but the code is not answered for it, kinds 0 and 4
  // included; 21 comes for a bogus handle and when a connection code meets a statement handle or
  // the reverse. Neither queues a message, as the empty drains show.
  Session s;
  uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:codes");
  uint32_t stmt = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  struct Case {
    uint32_t handle, code;
    int status;
  } cases[] = {
      {conn, 0x20040011, 1},   /* value type 0, known item */
      {conn, 0x23040011, 1},   /* value type 3 */
      {conn, 0x22040000 | 171, 1},
      {conn, 0x22040000 | 173, 1},
      {conn, 0x22040000 | 10006, 1},
      {conn, 0x2201000C, 1},   /* set-only agent items */
      {conn, 0x22010016, 1},
      {conn, 0x22010012, 1},
      {conn, 0x22010014, 1},
      {conn, 0x22010015, 1},
      {conn, 0x2101000D + 0x01000000, 1}, /* item 13 as an integer */
      {conn, 0x22020001, 1},   /* class 02 */
      {conn, 0x22030002, 1},   /* a statement option on a connection */
      {conn, 0x02010001, 1},   /* kind 0 */
      {conn, 0x42010001, 1},   /* kind 4 */
      {stmt, 0x32040011, 1},   /* information numbers are connection questions */
      {stmt, 0x32030004, 1},
      {stmt, 0x22010001, 21},  /* a statement is not a connection */
      {conn, 0x32030001, 21},
      {0xBBBB0077, 0x22010001, 21},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ask_int(c.handle, c.code).status, c.status) << std::hex << c.code;
  }
  EXPECT_TRUE(drain(conn).empty());
  EXPECT_TRUE(drain(stmt).empty());
  jdbc_FreeStmt(stmt);
}

TEST(InfoCodes, IntegerAnswerNeedsFourBytesAndTextIsCut) {
  Session s;
  uint32_t conn = s.connect("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:cut");
  // Three bytes cannot hold an integer: the call fails with 21 and leaves every byte as it was.
  char small[3] = {'x', 'x', 'x'};
  uint32_t len = 99;
  EXPECT_EQ(jdbc_GetInfo(conn, info_int(43), small, sizeof small, &len), 21);
  EXPECT_EQ(small[0], 'x');
  /* No buffer: the integer length is still reported. */
  len = 0;
  // A null buffer of size 0 is a length question: status 0 and length 4.
  EXPECT_EQ(jdbc_GetInfo(conn, info_int(43), nullptr, 0, &len), 0);
  EXPECT_EQ(len, 4u);
  // A cap of 5 leaves room for four characters and the terminator, so "HSQL Database Engine" is
  // cut to "HSQL" and the length reports the 4 bytes written, not the full 20.
  TextAnswer cut = ask_text(conn, info_text(17), 5);
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.text, "HSQL");
  EXPECT_EQ(cut.len, 4u);
  TextAnswer whole = ask_text(conn, info_text(17));
  EXPECT_EQ(whole.text, "HSQL Database Engine");
  EXPECT_EQ(whole.len, 20u);
  /* An integer item asked as text answers an empty text, and the reverse 0. */
  EXPECT_EQ(ask_text(conn, info_text(43)).text, "");
  EXPECT_EQ(ask_int(conn, info_int(17)).value, 0);
}

/* Every information number and connection item, asked as text and as an
 * integer into buffers of 0 to 5 bytes: nothing is written past
 * the buffer, a text answer is terminated inside it and its length is the
 * text's. */
TEST(InfoCodes, NoAnswerWritesPastASmallBuffer) {
  Session s;
  uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:sweep");
  uint32_t stmt = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  // Executing a query puts the statement in use, so its items are swept in that state as well.
  ASSERT_EQ(jdbc_Prepare(stmt, "select 1"), 0);
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  // Each row sweeps items first to last inclusive, ORed into base, on the given handle; the ranges
  // reach the edges of each class, up to item 65535.
  struct Range {
    uint32_t handle, base, first, last;
  } ranges[] = {
      {conn, 0x21040000, 0, 250},      {conn, 0x22040000, 0, 250},      {conn, 0x21040000, 10000, 10030},
      {conn, 0x22040000, 10000, 10030}, {conn, 0x21040000, 65500, 65535}, {conn, 0x22040000, 65500, 65535},
      {conn, 0x21010000, 0, 40},       {conn, 0x22010000, 0, 40},       {conn, 0x21030000, 0, 0x70},
      {conn, 0x22030000, 0, 0x70},     {stmt, 0x31030000, 0, 0x20},     {stmt, 0x32030000, 0, 0x20},
      {stmt, 0x31030000, 0x410, 0x420}, {stmt, 0x32030000, 0x410, 0x420}, {stmt, 0x32010000, 0, 40},
  };
  // Sizes below, at and just above the four bytes of an integer.
  const uint32_t sizes[] = {0, 1, 3, 4, 5};
  // The buffer reaches 4112 bytes and every byte from the declared size on is checked, so a write
  // far past a small size is still caught.
  std::vector<unsigned char> buf(4096 + 16);
  for (const Range &r : ranges)
    for (uint32_t item = r.first; item <= r.last; item++)
      for (uint32_t size : sizes) {
        const uint32_t code = r.base | item;
        // Refilling before each call keeps one call's bytes from hiding another's stray write.
        std::fill(buf.begin(), buf.end(), 0x5A);
        uint32_t len = 0xDEAD;
        int st = jdbc_GetInfo(r.handle, code, size ? buf.data() : nullptr, size, &len);
        for (size_t i = size; i < buf.size(); i++)
          ASSERT_EQ(buf[i], 0x5A) << std::hex << code << std::dec << " size " << size << " byte " << i;
        // Only successful text answers (value type 1) into a nonempty buffer must hold a
        // terminator within size, with the length equal to its offset; with size 1 that leaves
        // only an empty text of length 0.
        if (st == 0 && (code >> 24 & 0xF) == 1 && size > 0) {
          const void *end = memchr(buf.data(), 0, size);
          ASSERT_NE(end, nullptr) << std::hex << code << std::dec << " size " << size;
          EXPECT_EQ(len, static_cast<uint32_t>(static_cast<const unsigned char *>(end) - buf.data()))
              << std::hex << code;
        }
      }
  drain(conn);
  drain(stmt);
  jdbc_FreeStmt(stmt);
}

/* ---- agent items ----------------------------------------------------------------------- */

TEST(InfoAgentItems, FixedAndDerivedValues) {
  Session s;
  uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:agent");
  // The connection record lets the test change fields and watch the items derived from them.
  JConn *c = jdbc_conn_lookup(conn);
  ASSERT_NE(c, nullptr);
  struct Case {
    uint32_t code;
    int32_t value;
  } cases[] = {
      {0x22010001, 0x2AFFFF}, {0x22010002, 1}, {0x22010003, 1}, {0x22010004, 1},
      {0x22010005, 0},        {0x22010006, 1}, {0x22010007, 1}, {0x2201000E, 1},
      {0x22010009, 255},      {0x2201000A, 0}, {0x2201000B, 0}, {0x22010011, 0x359F},
      {0x22010013, 0},        {0x22010017, 0}, {0x22010018, 0},
  };
  for (const Case &k : cases) {
    IntAnswer a = ask_int(conn, k.code);
    EXPECT_EQ(a.status, 0) << std::hex << k.code;
    EXPECT_EQ(a.value, k.value) << std::hex << k.code;
    EXPECT_EQ(a.len, 4u);
  }
  // Item 11 follows cursor_sensitivity: 1 gives 1, while 2 answers 0 just like the default 0.
  c->cursor_sensitivity = 1;
  EXPECT_EQ(ask_int(conn, 0x2201000B).value, 1);
  c->cursor_sensitivity = 2;
  EXPECT_EQ(ask_int(conn, 0x2201000B).value, 0);
  // Turning autocommit off clears bit 0x100 of item 17: 0x359F becomes 0x349F.
  c->autocommit_off = 1;
  EXPECT_EQ(ask_int(conn, 0x22010011).value, 0x349F);
  // Item 13 as text is the catalog, which ConnectionValuesAndFailures shows following getCatalog;
  // H2 names it after the in-memory database, hence AGENT for mem:agent.
  EXPECT_EQ(ask_text(conn, 0x2101000D).text, "AGENT");
  /* the current schema, for the cursor layer's table look-up */
  TextAnswer schema = ask_text(conn, JDBC_CURRENT_SCHEMA_ITEM);
  EXPECT_EQ(schema.status, 0);
  EXPECT_EQ(schema.text, "PUBLIC");
}

TEST(InfoAgentItems, KeysetClientFlagSetByItemsEightAndSeventeen) {
  Session s;
  // Each code gets a new connection so that the flag starts at 0 for both.
  for (uint32_t code : {0x22010008u, 0x22010011u}) {
    uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:ks");
    JConn *c = jdbc_conn_lookup(conn);
    ASSERT_NE(c, nullptr);
    // Item 1 is asked first to show that an ordinary agent item leaves the flag alone.
    ASSERT_EQ(ask_int(conn, 0x22010001).status, 0);
    EXPECT_EQ(c->keyset_client, 0);
    EXPECT_EQ(ask_int(conn, code).status, 0);
    EXPECT_EQ(c->keyset_client, 1) << std::hex << code;
  }
}

TEST(InfoAgentItems, UtfModeConnection) {
  Session s;
  // With these option bytes agent item 19 answers 1, where the plain connection of
  // FixedAndDerivedValues answers 0.
  uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:utf", "\x57\x7F\x01\x01");
  EXPECT_EQ(ask_int(conn, 0x22010013).value, 1);
}

/* ---- information numbers per driver ------------------------------------------------------ */

struct ItemCase {
  uint16_t number;
  bool text;
  int32_t value;
  const char *expect_text;
};

// Text cases go through ask_text and are compared with expect_text, the others through ask_int and
// value; every case must answer 0, and who names the driver in failure output.
void check_items(uint32_t conn, const char *who, const std::vector<ItemCase> &cases) {
  for (const ItemCase &c : cases) {
    if (c.text) {
      TextAnswer a = ask_text(conn, info_text(c.number));
      EXPECT_EQ(a.status, 0) << who << " item " << c.number;
      EXPECT_EQ(a.text, c.expect_text) << who << " item " << c.number;
    } else {
      IntAnswer a = ask_int(conn, info_int(c.number));
      EXPECT_EQ(a.status, 0) << who << " item " << c.number;
      EXPECT_EQ(a.value, c.value) << who << " item " << c.number << std::hex << " 0x" << a.value;
    }
  }
}

/* Items whose answers do not depend on the driver. */
const std::vector<ItemCase> kFixedItems = {
    {2, true, 0, " "},        {3, false, 0, nullptr},   {7, true, 0, "1.00.0000"},
    {8, false, 191, nullptr}, {9, false, 1, nullptr},   {10, true, 0, "03.50.0000"},
    {11, true, 0, "N"},       {12, false, 1, nullptr},  {13, true, 0, "JDBC Server"},
    {43, false, 11, nullptr}, {44, false, 31, nullptr}, {45, true, 0, "Table"},
    {76, false, 0, nullptr},  {77, true, 0, "03.50"},   {78, false, 1, nullptr},
    {79, false, 29, nullptr}, {81, false, 7, nullptr},  {82, false, 74, nullptr},
    {83, false, 0, nullptr},  {109, false, 0, nullptr}, {111, true, 0, "Y"},
    {116, false, 1, nullptr}, {117, false, 0, nullptr}, {119, false, 0, nullptr},
    {143, false, 0, nullptr}, {144, false, 0x0E45, nullptr}, {145, false, 0x60FB, nullptr},
    {146, false, 0x0001, nullptr}, {147, false, 0x5083, nullptr}, {148, false, 0, nullptr},
    {150, false, 0x0E4F, nullptr}, {151, false, 0x50EB, nullptr}, {152, false, 1, nullptr},
    {153, false, 2, nullptr}, {154, false, 1, nullptr}, {155, false, 0, nullptr},
    {163, false, 9, nullptr}, {166, false, 0, nullptr}, {167, false, 0x64F, nullptr},
    {168, false, 0x508B, nullptr}, {169, false, 64, nullptr}, {170, false, 0, nullptr},
    {172, false, 7, nullptr}, {10000, false, 0, nullptr}, {10001, true, 0, ""},
    {10002, true, 0, "Y"},    {10003, true, 0, "Y"},    {10004, false, 0, nullptr},
    {10005, false, 30, nullptr}, {10021, false, 2, nullptr}, {10022, false, 0, nullptr},
};

TEST(InfoNumbers, FixedAnswers) {
  Session s;
  uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:fixed");
  check_items(conn, "fixed", kFixedItems);
}

TEST(InfoNumbers, H2) {
  Session s;
  uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:info1");
  // Item 16 is the catalog, named after the database info1, and 17 the product name; 115 and 65003
  // answer alike, as in the scripted cascades.
  check_items(conn, "H2",
              {
                  {15, false, 1, nullptr},   {16, true, 0, "INFO1"},   {17, true, 0, "H2"},
                  {14, true, 0, "\\"},       {22, false, 0, nullptr},  {23, false, 1, nullptr},
                  {24, false, 1, nullptr},   {25, true, 0, "N"},       {26, false, 2, nullptr},
                  {28, false, 1, nullptr},   {29, true, 0, "\""},      {32, false, 255, nullptr},
                  {41, true, 0, "."},        {46, false, 3, nullptr},  {48, false, 1, nullptr},
                  {49, false, 0x7FFFDF, nullptr}, {51, false, 0, nullptr},
                  {56, false, 0x7FFFF, nullptr}, {72, false, 15, nullptr},
                  {80, false, 4, nullptr},   {84, false, 2, nullptr},  {85, false, 1, nullptr},
                  {86, false, 3, nullptr},   {88, false, 3, nullptr},  {90, true, 0, "N"},
                  {93, false, 3, nullptr},   {96, false, 3, nullptr},  {114, false, 1, nullptr},
                  {115, false, 51, nullptr}, {65003, false, 51, nullptr},
                  {118, false, 1, nullptr},
              });
  // Connection option 0 follows getAutoCommit and 0x6C getTransactionIsolation, as
  // ConnectionValuesAndFailures shows, so these are H2's defaults: autocommit on, isolation 2.
  EXPECT_EQ(ask_int(conn, 0x22030000).value, 1);
  EXPECT_EQ(ask_int(conn, 0x22030001).value, 0);
  EXPECT_EQ(ask_int(conn, 0x2203006C).value, 2);
}

TEST(InfoNumbers, Hsqldb) {
  Session s;
  uint32_t conn = s.connect("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:info2");
  check_items(conn, "HSQLDB",
              {
                  {15, false, 2, nullptr},   {16, true, 0, "PUBLIC"},
                  {17, true, 0, "HSQL Database Engine"}, {23, false, 2, nullptr},
                  {24, false, 1, nullptr},   {28, false, 1, nullptr},  {32, false, 128, nullptr},
                  {35, false, 128, nullptr}, {46, false, 3, nullptr},  {47, true, 0, "SA"},
                  {49, false, 0xFFFFFF, nullptr}, {51, false, 7, nullptr},
                  {56, false, 0x7FFFF, nullptr}, {80, false, 7, nullptr},
                  {84, false, 0, nullptr},   {85, false, 2, nullptr},  {93, false, 3, nullptr},
                  {115, false, 63, nullptr}, {118, false, 8, nullptr},
              });
}

TEST(InfoNumbers, Derby) {
  Session s;
  // create=true makes Derby create the in-memory database on connect.
  uint32_t conn = s.connect("org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:info3;create=true");
  // Derby reports no catalog, so item 16 answers an empty text.
  check_items(conn, "Derby",
              {
                  {15, false, 0, nullptr},   {16, true, 0, ""},        {17, true, 0, "Apache Derby"},
                  {23, false, 1, nullptr},   {24, false, 0, nullptr},  {28, false, 1, nullptr},
                  {32, false, 128, nullptr}, {41, true, 0, ""},        {46, false, 2, nullptr},
                  {47, true, 0, "APP"},      {48, false, 0, nullptr},  {49, false, 0x2FFFFF, nullptr},
                  {51, false, 1, nullptr},   {56, false, 0, nullptr},  {80, false, 7, nullptr},
                  {85, false, 0, nullptr},   {90, true, 0, "Y"},       {93, false, 4, nullptr},
                  {114, false, 2, nullptr},  {115, false, 51, nullptr}, {118, false, 1, nullptr},
              });
}

/* ---- scripted driver: failures, switches, edge cases --------------------------------------- */

struct ScriptedSession : Session {
  uint32_t conn = 0;
  explicit ScriptedSession(const char *options = nullptr) {
    // Resetting before connecting keeps answers scripted by an earlier test from affecting the
    // connect, and clearing the log afterwards leaves only the calls a test triggers.
    script_reset();
    conn = connect(kScripted, "jdbc:scripted:x", options);
    calls_clear();
  }
  // Runs before the Session destructor, so the script is reset before the connection is closed.
  ~ScriptedSession() { script_reset(); }
};

// A thrown call and an answer of 0 both give 255; any other value passes through unchanged, even
// -4. Unlike the failures below, this fallback queues no message.
TEST(InfoScripted, SchemaNameLengthFallsBackTo255) {
  ScriptedSession s;
  struct Case {
    const char *value;
    int32_t want;
  } cases[] = {{"throw", 255}, {"0", 255}, {"30", 30}, {"-4", -4}};
  for (const Case &c : cases) {
    script("getMaxSchemaNameLength", c.value);
    IntAnswer a = ask_int(s.conn, info_int(32));
    EXPECT_EQ(a.status, 0) << c.value;
    EXPECT_EQ(a.value, c.want) << c.value;
  }
  EXPECT_TRUE(drain(s.conn).empty());
}

// Each item calls its metadata methods in a fixed order and stops at the first that throws: the
// log ends with the failing call, the answer is 45, and exactly one message carries the driver's
// text in the bridge's form.
TEST(InfoScripted, MultiCallAnswersStopAtTheFirstFailure) {
  ScriptedSession s;
  struct Case {
    uint16_t item;
    const char *failing;
    const char *calls;
  } cases[] = {
      {28, "storesLowerCaseIdentifiers", "storesUpperCaseIdentifiers,storesLowerCaseIdentifiers"},
      {95, "supportsSubqueriesInIns",
       "supportsCorrelatedSubqueries,supportsSubqueriesInQuantifieds,supportsSubqueriesInIns"},
      {72, "supportsTransactionIsolationLevel(4)",
       "supportsTransactionIsolationLevel(8),supportsTransactionIsolationLevel(4)"},
      {56, "supportsConvert(1,5)", "supportsConvert(1,-7),supportsConvert(1,-6),supportsConvert(1,5)"},
      {46, "supportsTransactions", "supportsTransactions"},
      {15, "supportsExtendedSQLGrammar", "supportsExtendedSQLGrammar"},
  };
  for (const Case &c : cases) {
    script_reset();
    script(c.failing, "throw");
    // The log is cleared after scripting so that it holds only the calls made by GetInfo.
    calls_clear();
    IntAnswer a = ask_int(s.conn, info_int(c.item));
    EXPECT_EQ(a.status, 45) << c.item;
    EXPECT_EQ(calls(), c.calls) << c.item;
    std::vector<std::string> msgs = drain(s.conn);
    ASSERT_EQ(msgs.size(), 1u) << c.item;
    EXPECT_EQ(msgs[0], "[JDBC Server]scripted failure[SQLSTATE:S1T00]");
  }
}

// Unscripted methods answer false after a reset, as the empty rows show. For item 28 stores upper
// wins over stores lower (1) and stores mixed over supports mixed (4 against 3); for 46
// supportsTransactions alone gives 0 and needs a second flag; for 74 different correlation names
// count only with supportsTableCorrelationNames.
TEST(InfoScripted, CascadesTakeTheFirstTrueAnswer) {
  ScriptedSession s;
  struct Case {
    uint16_t item;
    std::vector<const char *> trues;
    int32_t want;
  } cases[] = {
      {28, {}, 0},
      {28, {"supportsMixedCaseIdentifiers"}, 3},
      {28, {"storesMixedCaseIdentifiers", "supportsMixedCaseIdentifiers"}, 4},
      {28, {"storesLowerCaseIdentifiers", "storesUpperCaseIdentifiers"}, 1},
      {46, {}, 0},
      {46, {"supportsTransactions"}, 0},
      {46, {"supportsTransactions", "supportsDataManipulationTransactionsOnly"}, 1},
      {46, {"supportsTransactions", "dataDefinitionIgnoredInTransactions",
            "dataDefinitionCausesTransactionCommit"}, 4},
      {46, {"dataDefinitionIgnoredInTransactions"}, 0},
      {93, {}, 3},
      {93, {"storesUpperCaseQuotedIdentifiers"}, 1},
      {22, {}, 1},
      {22, {"nullPlusNonNullIsNull"}, 0},
      {74, {"supportsTableCorrelationNames"}, 2},
      {74, {"supportsTableCorrelationNames", "supportsDifferentTableCorrelationNames"}, 1},
      {74, {"supportsDifferentTableCorrelationNames"}, 0},
      {75, {"supportsNonNullableColumns"}, 1},
      {114, {}, 2},
      {86, {"supportsAlterTableWithDropColumn"}, 2},
      {91, {"supportsSchemasInIndexDefinitions", "supportsSchemasInDataManipulation"}, 9},
      {92, {"supportsCatalogsInPrivilegeDefinitions"}, 16},
      {118, {"supportsANSI92IntermediateSQL", "supportsANSI92EntryLevelSQL"}, 4},
      {23, {"supportsOpenStatementsAcrossCommit"}, 1},
      {24, {"supportsOpenCursorsAcrossRollback"}, 2},
      {65003, {"supportsFullOuterJoins"}, 63},
      {115, {"supportsFullOuterJoins"}, 63},
  };
  for (const Case &c : cases) {
    script_reset();
    for (const char *t : c.trues) script(t, "true");
    IntAnswer a = ask_int(s.conn, info_int(c.item));
    EXPECT_EQ(a.status, 0) << c.item;
    EXPECT_EQ(a.value, c.want) << c.item;
  }
}

TEST(InfoScripted, ConvertMaskFromSupportedTargets) {
  ScriptedSession s;
  // Bits are set per supported target: from type 1, target 12 gives 0x100 and target 91 gives
  // 0x8000 in item 56; from type 12, target 1 gives 0x1 in item 70, while item 53, whose from-type
  // nothing was scripted for, stays 0.
  script("supportsConvert(1,12)", "true");
  script("supportsConvert(1,91)", "true");
  script("supportsConvert(12,1)", "true");
  EXPECT_EQ(ask_int(s.conn, info_int(56)).value, 0x100 | 0x8000);
  EXPECT_EQ(ask_int(s.conn, info_int(70)).value, 0x1); /* CONVERT_VARCHAR from 12 */
  EXPECT_EQ(ask_int(s.conn, info_int(53)).value, 0);
  /* The from-types of items 53-71, each seen in the first call. */
  const int16_t from[] = {-5, -2, -7, 1, 91, 3, 8, 6, 4, -1, 2, 7, 5, 92, 93, -6, -3, 12, -4};
  for (int n = 53; n <= 71; n++) {
    script_reset();
    std::string key = "supportsConvert(" + std::to_string(from[n - 53]) + ",-7)";
    script(key.c_str(), "true");
    EXPECT_EQ(ask_int(s.conn, info_int(static_cast<uint16_t>(n))).value, 0x1000) << n;
  }
}

// Items 49 to 52 mask the numeric, string, system and time-date lists; a name with a trailing
// blank is not matched, so "acos " drops out, and ABS among the string functions counts nothing.
TEST(InfoScripted, FunctionMasksAndPresto) {
  ScriptedSession s;
  script("getNumericFunctions", "ABS,acos ,FLOOR");
  script("getStringFunctions", "  concat, LOCATE_2,\tUCASE,ABS");
  script("getSystemFunctions", "USER,DBNAME,IFNULL,NOW");
  script("getTimeDateFunctions", "NOW,CURDATE,MONTHNAME");
  struct Case {
    uint16_t item;
    int32_t plain, presto;
  } cases[] = {
      {49, 0x1 | 0x200, 0x7FEF7F},
      {50, 0x1 | 0x10000 | 0x1000, 0x715D59},
      {51, 0x1 | 0x2 | 0x4, 0x1 | 0x2 | 0x4},
      {52, 0x1 | 0x2 | 0x10000, 0x1E7FFF},
  };
  JConn *c = jdbc_conn_lookup(s.conn);
  ASSERT_NE(c, nullptr);
  for (const Case &k : cases) EXPECT_EQ(ask_int(s.conn, info_int(k.item)).value, k.plain) << k.item;
  // The presto flag replaces the numeric, string and time-date masks with fixed values whatever
  // the lists say; the system mask keeps its list-derived value.
  c->presto = 1;
  for (const Case &k : cases) EXPECT_EQ(ask_int(s.conn, info_int(k.item)).value, k.presto) << k.item;
  c->presto = 0;
}

TEST(InfoScripted, ConnectionSwitches) {
  ScriptedSession s;
  JConn *c = jdbc_conn_lookup(s.conn);
  ASSERT_NE(c, nullptr);
  script("getSearchStringEscape", "\\");
  script("getIdentifierQuoteString", "`");
  script("getDatabaseProductName", "Scripted DB");
  script("getMaxStatements", "12");
  EXPECT_EQ(ask_text(s.conn, info_text(14)).text, "\\");
  EXPECT_EQ(ask_text(s.conn, info_text(29)).text, "`");
  EXPECT_EQ(ask_text(s.conn, info_text(17)).text, "Scripted DB");
  EXPECT_EQ(ask_int(s.conn, info_int(1)).value, 12);
  // With these switches and a configured name, items 14, 29, 17 and 1 answer "", " ", the
  // configured name and 0.
  c->no_search_escape = 1;
  c->no_quoted_identifier = 1;
  c->force_static = 1;
  // The configured name points at a literal, so the saved pointer is put back before the session
  // ends.
  char *saved = c->dbms_name;
  c->dbms_name = const_cast<char *>("Configured Name");
  calls_clear();
  EXPECT_EQ(ask_text(s.conn, info_text(14)).text, "");
  EXPECT_EQ(ask_text(s.conn, info_text(29)).text, " ");
  EXPECT_EQ(ask_text(s.conn, info_text(17)).text, "Configured Name");
  EXPECT_EQ(ask_int(s.conn, info_int(1)).value, 0);
  EXPECT_EQ(calls(), ""); /* none of these asks the driver */
  c->dbms_name = saved;
  c->no_search_escape = c->no_quoted_identifier = c->force_static = 0;

  // Item 44 follows cursor_sensitivity: 2 gives 17, while 1 gives 31, the same as the fixed answer
  // at 0.
  c->cursor_sensitivity = 2;
  EXPECT_EQ(ask_int(s.conn, info_int(44)).value, 17);
  c->cursor_sensitivity = 1;
  EXPECT_EQ(ask_int(s.conn, info_int(44)).value, 31);
  c->cursor_sensitivity = 0;
}

TEST(InfoScripted, ProgramNameAsTextOnly) {
  ScriptedSession s;
  // program_desc is process-wide, so its name is saved and restored around the test.
  const char *saved = program_desc.name;
  program_desc.name = "jdbcagent_mt";
  // Item 6 answers the program name as text and 0 when asked as an integer.
  EXPECT_EQ(ask_text(s.conn, info_text(6)).text, "jdbcagent_mt");
  EXPECT_EQ(ask_int(s.conn, info_int(6)).value, 0);
  program_desc.name = saved;
}

TEST(InfoScripted, TextsFromTheVmAreStandardUtf8) {
  ScriptedSession s("\x57\x7F\x01\x01");
  /* U+00EB, U+20AC, U+1D11E (a surrogate pair in Java) and U+0041. */
  script("getUserName", std::u16string(u"Zo\u00eb \u20ac\U0001D11EA"));
  TextAnswer a = ask_text(s.conn, info_text(47));
  EXPECT_EQ(a.status, 0);
  // Z and o take 1 byte each, U+00EB 2, the space 1, U+20AC 3, U+1D11E 4 as one sequence instead
  // of two for the surrogates, and A 1, which makes 13; the literal is split so that A is not read
  // as another hex digit of \x9e.
  EXPECT_EQ(a.text, "Zo\xc3\xab \xe2\x82\xac\xf0\x9d\x84\x9e"
                    "A");
  EXPECT_EQ(a.len, 13u);
}

TEST(InfoScripted, ConnectionValuesAndFailures) {
  ScriptedSession s;
  script("getAutoCommit", "false");
  script("getTransactionIsolation", "8");
  script("getCatalog", "CAT");
  // Option 0 follows getAutoCommit and 0x6C getTransactionIsolation; agent item 13 and information
  // number 16 both follow getCatalog.
  EXPECT_EQ(ask_int(s.conn, 0x22030000).value, 0);
  EXPECT_EQ(ask_int(s.conn, 0x2203006C).value, 8);
  EXPECT_EQ(ask_text(s.conn, 0x2101000D).text, "CAT");
  EXPECT_EQ(ask_text(s.conn, info_text(16)).text, "CAT");
  script("getAutoCommit", "throw");
  script("getCatalog", "throw");
  // A throwing driver call makes these answer 45 instead of a value.
  EXPECT_EQ(ask_int(s.conn, 0x22030000).status, 45);
  EXPECT_EQ(ask_text(s.conn, info_text(16)).status, 45);
  EXPECT_EQ(drain(s.conn).size(), 1u); /* the later message replaced the earlier */
}

/* ---- statements ------------------------------------------------------------------------- */

TEST(InfoStatement, ValuesOfAFreshAndAPreparedStatement) {
  Session s;
  uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:st1");
  uint32_t stmt = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  JStmt *st = jdbc_stmt_lookup(stmt);
  ASSERT_NE(st, nullptr);
  // Fields are set directly so each code can be matched to what it reads: 0x32030001 gives
  // max_rows, 0x32030006 to 0x3203000C the scroll settings in the order set here, and 0x3203041A
  // the optimistic columns.
  st->scroll.cursor_type = 3;
  st->scroll.concurrency = 4;
  st->scroll.keyset_size = 70;
  st->scroll.rowset_size = 20;
  st->scroll.simulate_cursor = 2;
  st->scroll.retrieve_data = 1;
  st->scroll.bookmarks = 1;
  st->scroll.optimistic_columns = 2;
  st->max_rows = 33;
  st->noscan = 5;
  struct Case {
    uint32_t code;
    int32_t value;
  } cases[] = {
      {0x32010000, -1}, {0x32030000, 0}, {0x32030001, 33}, {0x32030002, 1},
      {0x32030006, 3},  {0x32030007, 4}, {0x32030008, 70}, {0x32030009, 20},
      {0x3203000A, 2},  {0x3203000B, 1}, {0x3203000C, 1},  {0x3203000D, 0},
      {0x3203000E, 0},  {0x32030419, 0}, {0x3203041A, 2},
  };
  for (const Case &c : cases) {
    IntAnswer a = ask_int(stmt, c.code);
    EXPECT_EQ(a.status, 0) << std::hex << c.code;
    EXPECT_EQ(a.value, c.value) << std::hex << c.code;
  }
  /* A DML statement reports its row count; 1049 without an Informix driver is 0. */
  ASSERT_EQ(jdbc_Prepare(stmt, "create table t1(id int)"), 0);
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  ASSERT_EQ(jdbc_Prepare(stmt, "insert into t1 values (1), (2), (3)"), 0);
  ASSERT_EQ(jdbc_Execute(stmt), 0);
  // Three inserted rows give a row count of 3 on 0x32010000, which a fresh statement answers -1.
  EXPECT_EQ(ask_int(stmt, 0x32010000).value, 3);
  EXPECT_EQ(ask_int(stmt, 0x32030419).status, 0);
  EXPECT_EQ(ask_int(stmt, 0x32030419).value, 0);
  EXPECT_TRUE(drain(stmt).empty());
  ASSERT_EQ(jdbc_Prepare(stmt, "select id from t1"), 0);
  // Preparing again sets the count back to -1 before any execution.
  EXPECT_EQ(ask_int(stmt, 0x32010000).value, -1);
  jdbc_FreeStmt(stmt);
}

/* ---- tables and masks without a VM ------------------------------------------------------- */

TEST(InfoMasks, ScalarFunctionLists) {
  HashTable *h = hash_create(65, 0);
  ASSERT_EQ(jdbc_fill_scalar_functions(h), 0);
  struct Case {
    const char *list;
    int category;
    uint64_t mask;
  } cases[] = {
      {"ABS,acos ,FLOOR", 1, 0x1 | 0x200},
      {"  abs,   acos,\tceiling", 1, 0x1 | 0x2 | 0x20},
      {"ABS,,FLOOR", 1, 0x1 | 0x200},
      {"ABS", 2, 0},
      {"", 1, 0},
      {"TRUNCATE", 1, 0x800000},
      {"LOCATE,LOCATE_2,SOUNDEX,SPACE", 2, 0x20 | 0x10000 | 0x20000 | 0x40000},
      {"USER,USERNAME", 3, 0x1},
      {"DBNAME,IFNULL", 3, 0x2 | 0x4},
      {"DATABASE,IFNULL,USER", 3, 0x2 | 0x4 | 0x1},
      {"database", 3, 0x2},
      {"CURTIME,DAYNAME,TIMESTAMPDIFF,YEAR", 4, 0x200 | 0x8000 | 0x4000 | 0x100},
      {"NOW,ABS", 4, 0x1},
      {"ABS ", 1, 0},
  };
  // Leading blanks and tabs are skipped and letter case is ignored, empty entries are passed over,
  // a trailing blank spoils a name ("acos " and "ABS " count nothing), the category picks the list
  // (ABS under 2 gives 0), and USER and USERNAME, like DATABASE and DBNAME, set the same bit.
  for (const Case &c : cases) {
    // The function takes a writable char *, so each list is copied into a string first.
    std::string copy = c.list;
    EXPECT_EQ(scalarFunctionMask(copy.data(), h, c.category), c.mask) << c.list;
  }
  std::string copy = "ABS";
  // Without a table the mask is 0 even for a known name.
  EXPECT_EQ(scalarFunctionMask(copy.data(), nullptr, 1), 0u);
  hash_destroy(h);
}

TEST(InfoTypeConversions, FixedRowsForAConnection) {
  Session s;
  uint32_t conn = s.connect("org.h2.Driver", "jdbc:h2:mem:tc");
  ClientTypeList list{};
  list.kind = 1;
  // Kind 1 answers nine fixed rows, and the list points at ClientTypeTable itself rather than at a
  // copy.
  ASSERT_EQ(jdbc_GetTypeConversions(conn, &list), 0);
  ASSERT_EQ(list.rows.count, 9u);
  EXPECT_EQ(list.rows.items, ClientTypeTable);
  const ClientTypeRow want[9] = {
      {1, 32767, 0x2A31FE}, {5, 0, 0x2821FE},  {4, 0, 0x2821FE},
      {7, 0, 0x2821FE},     {8, 0, 0x2821FE},  {10, 0, 0x282400},
      {9, 0, 0x282200},     {11, 0, 0x282800}, {-2, 65533, 0x2A3000},
  };
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(list.rows.items[i].c_type, want[i].c_type) << i;
    EXPECT_EQ(list.rows.items[i].value, want[i].value) << i;
    EXPECT_EQ(list.rows.items[i].mask, want[i].mask) << i;
  }
  ClientTypeList other{};
  other.kind = 2;
  // Kind 2 answers 43 and leaves items null; a null list or a handle that is not a connection
  // answers 21.
  EXPECT_EQ(jdbc_GetTypeConversions(conn, &other), 43);
  EXPECT_EQ(other.rows.items, nullptr);
  EXPECT_EQ(jdbc_GetTypeConversions(conn, nullptr), 21);
  EXPECT_EQ(jdbc_GetTypeConversions(conn + 1, &list), 21);
}

TEST(InfoSlots, InTheBridgeTable) {
  EXPECT_EQ(jdbc_Entries.DRV_GetInfo, &jdbc_GetInfo);
  EXPECT_EQ(jdbc_Entries.DRV_SetOption, &jdbc_SetOption);
  EXPECT_EQ(jdbc_Entries.DRV_GetTypeConversions, &jdbc_GetTypeConversions);
}

/* Which slots the bridge fills: the statement, connection, catalog and
 * execution slots; the scrolling, positioning, long-data, batch and
 * combined-describe slots belong to the cursor layer above it, and the XA
 * slots only to the multi-threaded build's table. */
TEST(BridgeTable, FillsItsOwnSlotsAndLeavesTheRestEmpty) {
  const std::set<int> bridge = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                28, 29, 30, 31, 32, 33, 34, 35, 43, 51, 53};
  const std::set<int> xa = {55, 56, 57, 58, 59, 60, 61, 62, 63, 64};
  // Reads slot n by copying the n-th pointer-sized word out of the table, treating DRV_Entries as
  // a row of pointers without casting it to one.
  auto slot = [](const DRV_Entries *t, int n) {
    void *p;
    memcpy(&p, reinterpret_cast<const char *>(t) + n * sizeof(void *), sizeof p);
    return p;
  };
  const DRV_Entries *with_xa = jdbc_xa_entries();
  // In every slot the plain table is filled exactly for the bridge set, the XA table for the
  // bridge and XA sets, and outside the XA set both tables hold the same pointer.
  for (int n = 0; n < DRV_SLOT_COUNT; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(slot(&jdbc_Entries, n) != nullptr, bridge.count(n) == 1);
    EXPECT_EQ(slot(with_xa, n) != nullptr, bridge.count(n) == 1 || xa.count(n) == 1);
    if (!xa.count(n)) {
      EXPECT_EQ(slot(with_xa, n), slot(&jdbc_Entries, n));
    }
  }
  // Beyond being filled, these two slots must point at the bridge's own functions.
  EXPECT_EQ(reinterpret_cast<void *>(jdbc_Entries.DRV_Reserved14),
            reinterpret_cast<void *>(&jdbc_Reserved14));
  EXPECT_EQ(reinterpret_cast<void *>(jdbc_Entries.DRV_Fetch), reinterpret_cast<void *>(&jdbc_Fetch));
}

}  // namespace
