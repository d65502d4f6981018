// JDBC method wrappers against real drivers in this process (H2, HSQLDB,
// Derby embedded): values through every setter and getter, NULLs, metadata,
// catalog calls, and the statuses and messages of failures.
#ifndef QMR_JAVA_TEST_CLASSES
#define QMR_JAVA_TEST_CLASSES ""
#endif

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jdbc/j-errors.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-records.h"
#include "jdbc/j-wrap-conv.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"
#include "jdbc/j-vm.h"
#include "jdbc/tests/jvm_fixture.h"  // sanitizer options the VM needs
#include "support/log.h"

namespace {

// The one JNIEnv every helper and test uses. VmEnvironment::SetUp sets it once, before any test
// runs. If that setup fails it stays null, which is why each fixture and free test first asserts
// it is non-null.
JNIEnv *g_env = nullptr;

// A global gtest environment, so one VM serves the whole process. The VM is started once, ahead of
// every suite, and is never torn down here.
class VmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The class path is the three driver jars plus the directory given at build time as
    // QMR_JAVA_TEST_CLASSES. That directory holds the qmrtest helper classes. When it is left
    // empty, the tests that look up those classes fail with "test classes missing".
    std::string cp = std::string("/usr/share/java/h2.jar:/usr/share/java/hsqldb.jar:") +
                     "/usr/share/java/derby.jar:" + QMR_JAVA_TEST_CLASSES;
    // Both variables are written with overwrite on, so any inherited value is replaced. Both are
    // set before jvm_threads_create and StartJavaVM run below.
    setenv("CLASSPATH", cp.c_str(), 1);
    // The VM's default charset is Latin-1 here, so that platform-mode bytes
    // and UTF-8-mode bytes of the same text differ.
    setenv("QMR_JVM_OPTS", "-Dfile.encoding=ISO-8859-1 -Dderby.stream.error.file=/dev/null", 1);
    // An ASSERT failing inside SetUp ends the setup early and leaves g_env null. The per-test
    // ASSERT_NE(g_env, nullptr) checks then report it, rather than a crash inside JNI.
    ASSERT_EQ(jvm_threads_create(), 0);
    ASSERT_EQ(StartJavaVM(), 0);
    // This attaches the thread running the environment setup. The tests make their JNI calls
    // through this one env.
    g_env = JAttachThread();
    ASSERT_NE(g_env, nullptr);
  }
};

// Registration happens during static initialisation, before main runs the tests. gtest takes
// ownership of the environment object. The pointer is kept only so that the call runs.
const ::testing::Environment *const g_vm = ::testing::AddGlobalTestEnvironment(new VmEnvironment);

// Turns a Java string into bytes through JStringToUtf8, using the returned length rather than
// strlen, so an embedded NUL survives. The malloc'd buffer is freed here. A Java null gives the
// marker "<null>", so a null can never compare equal to an expected empty string.
std::string jstr(JNIEnv *env, jobject s) {
  if (!s) return "<null>";
  size_t n = 0;
  char *c = JStringToUtf8(env, static_cast<jstring>(s), &n);
  std::string out(c ? c : "", n);
  std::free(c);
  return out;
}

// A fresh in-memory database per call, so tests never see each other's tables.
jobject connect(JNIEnv *env, const std::string &kind) {
  static int seq = 0;
  std::string url;
  seq++;
  if (kind == "h2")
    url = "jdbc:h2:mem:w" + std::to_string(seq);
  else if (kind == "hsqldb")
    url = "jdbc:hsqldb:mem:w" + std::to_string(seq);
  else
    url = "jdbc:derby:memory:w" + std::to_string(seq) + ";create=true";
  // The class and method lookups are not checked. If getConnection throws, the pending exception
  // is caught below.
  jclass dm = env->FindClass("java/sql/DriverManager");
  jmethodID get = env->GetStaticMethodID(dm, "getConnection", "(Ljava/lang/String;)Ljava/sql/Connection;");
  jstring u = env->NewStringUTF(url.c_str());
  jobject conn = env->CallStaticObjectMethod(dm, get, u);
  // The exception is printed and cleared, so no pending exception leaks into the next JNI call.
  // Callers then get null and assert on it.
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    return nullptr;
  }
  return conn;
}

// One context record per test, as a connection or statement record gives it.
struct Ctx {
  MsgList msgs{};
  // Wrappers that create a statement (prepareStatement, prepareCall, createStatementInStmt) store
  // it here. The destructor frees it with DeleteGlobalRef, so the slot is expected to hold a
  // global reference.
  jobject slot = nullptr;
  // 1 means the stream setters may be tried. The wrappers turn char_ok and bin_ok to 0 after a
  // refusal the plain setter then takes (StreamSettersFallBackOnceForGood).
  int char_ok = 1;
  int bin_ok = 1;
  int java_time_refused = 0;
  JWrapCtx c{};
  // The mode defaults to the VM's platform charset. Passing JMODE_UTF8 makes text arguments and
  // text results UTF-8 bytes instead.
  explicit Ctx(int mode = JMODE_PLATFORM) {
    c = JWrapCtx{g_env, mode, &msgs, &slot, &char_ok, &bin_ok, &java_time_refused};
  }
  // The slot's global reference is dropped and posted messages are cleared, so a statement lives
  // no longer than the Ctx that received it.
  ~Ctx() {
    if (slot) g_env->DeleteGlobalRef(slot);
    clearErrors(&msgs);
  }
  // Overloading unary & lets tests write &ctx to pass the inner JWrapCtx straight to the C
  // wrappers. Member addresses such as &ctx.msgs are unaffected.
  JWrapCtx *operator&() { return &c; }
  // Counts every message posted to this context. Tests use 0 to prove a call posted nothing.
  int count() const { return msglist_count(&msgs); }
  // state() and text() read only the head message and give "" when the list is empty. An
  // expectation of "" therefore cannot tell an empty message from no message.
  std::string state() const { return msgs.head && msgs.head->sqlstate ? msgs.head->sqlstate : ""; }
  std::string text() const { return msgs.head ? msgs.head->text : ""; }
};

// Runs SQL through the wrappers on a fresh Statement; fails the test on error.
void exec(Ctx &ctx, jobject conn, const std::string &sql) {
  jobject st = nullptr;
  ASSERT_EQ(Connection_createStatement(&ctx, conn, &st), 0);
  ASSERT_EQ(Statement_executeInConn(&ctx, st, sql.c_str()), 0) << sql << ": " << ctx.text();
  ASSERT_EQ(Statement_closeInConn(&ctx, st), 0);
  g_env->DeleteLocalRef(st);
}

// Holds a JLocalFrame built from g_env with capacity 256 for as long as the enclosing fixture or
// test lives. Many local references created in the tests are never deleted one by one; their
// release is left to this frame.
class Frame {
 public:
  Frame() : f_(g_env, 256) {}

 private:
  JLocalFrame f_;
};

// Each entry is a suite parameter. It is also the kind passed to connect and the suffix of each
// instantiated test name.
const char *const kDrivers[] = {"h2", "hsqldb", "derby"};

// Each test gets a connection of its own to a fresh in-memory database of the parameter's driver.
class DriverTest : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    ASSERT_NE(g_env, nullptr);
    conn_ = connect(g_env, GetParam());
    ASSERT_NE(conn_, nullptr);
  }
  // The close goes through a throwaway Ctx, so any message it posts is discarded with that Ctx and
  // no test inspects it.
  void TearDown() override {
    if (conn_) {
      Ctx ctx;
      Connection_close(&ctx, conn_);
      g_env->DeleteLocalRef(conn_);
    }
  }
  bool derby() const { return std::strcmp(GetParam(), "derby") == 0; }
  bool h2() const { return std::strcmp(GetParam(), "h2") == 0; }
  // Derby has no VARBINARY type, so its binary columns use VARCHAR FOR BIT DATA. Every column
  // built from this helper holds up to 16 bytes.
  std::string bin_type() const { return derby() ? "VARCHAR(16) FOR BIT DATA" : "VARBINARY(16)"; }
  Frame frame_;
  jobject conn_ = nullptr;
};

// ---- Connection -------------------------------------------------------------

TEST_P(DriverTest, ConnectionSettersAreReadBack) {
  Ctx ctx;
  struct {
    int autocommit;
    int isolation;
  } cases[] = {{0, 8}, {1, 2}, {0, 2}};
  for (const auto &tc : cases) {
    ASSERT_EQ(Connection_setAutoCommit(&ctx, conn_, tc.autocommit), 0) << ctx.text();
    int ac = -1;
    ASSERT_EQ(Connection_getAutoCommit(&ctx, conn_, &ac), 0);
    EXPECT_EQ(ac, tc.autocommit);
    ASSERT_EQ(Connection_setTransactionIsolation(&ctx, conn_, tc.isolation), 0) << ctx.text();
    int level = -1;
    ASSERT_EQ(Connection_getTransactionIsolation(&ctx, conn_, &level), 0);
    EXPECT_EQ(level, tc.isolation);
  }
  int ro = -1;
  ASSERT_EQ(Connection_isReadOnly(&ctx, conn_, &ro), 0);
  EXPECT_EQ(ro, 0);
  // No message was posted by any setter or getter above.
  EXPECT_EQ(ctx.count(), 0);
}

TEST_P(DriverTest, RollbackUndoesAndCommitKeeps) {
  Ctx ctx;
  // The table is created while autocommit is still on, so the rollback below cannot undo it.
  exec(ctx, conn_, "CREATE TABLE t (a INT)");
  ASSERT_EQ(Connection_setAutoCommit(&ctx, conn_, 0), 0);
  exec(ctx, conn_, "INSERT INTO t VALUES (1)");
  ASSERT_EQ(Connection_commit(&ctx, conn_), 0);
  exec(ctx, conn_, "INSERT INTO t VALUES (2)");
  // Row 1 was committed and row 2 was rolled back, so COUNT(*) must be 1.
  ASSERT_EQ(Connection_rollback(&ctx, conn_), 0);
  jobject st = nullptr;
  ASSERT_EQ(Connection_createStatement(&ctx, conn_, &st), 0);
  int has_rs = 0;
  ASSERT_EQ(Statement_execute(&ctx, st, "SELECT COUNT(*) FROM t", &has_rs), 0);
  EXPECT_EQ(has_rs, 1);
  jobject rs = nullptr;
  ASSERT_EQ(Statement_getResultSet(&ctx, st, &rs), 0);
  int row = 0;
  ASSERT_EQ(ResultSet_next(&ctx, rs, &row), 0);
  int32_t n = -1;
  ASSERT_EQ(ResultSet_getInt(&ctx, rs, 1, &n), 0);
  EXPECT_EQ(n, 1);
}

/* A rollback to a savepoint undoes what followed it and keeps what came
 * before; a savepoint released undoes nothing. */
TEST_P(DriverTest, SavepointUndoesOnlyWhatFollowsIt) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE sp (a INT)");
  ASSERT_EQ(Connection_setAutoCommit(&ctx, conn_, 0), 0);
  exec(ctx, conn_, "INSERT INTO sp VALUES (1)");
  jobject sp = nullptr;
  // The savepoint comes back as a Java object in sp. The same object is later handed to
  // rollbackTo.
  ASSERT_EQ(Connection_setSavepoint(&ctx, conn_, &sp), 0) << ctx.text();
  ASSERT_NE(sp, nullptr);
  exec(ctx, conn_, "INSERT INTO sp VALUES (2)");
  // Rolling back to sp undoes the insert of 2 and keeps the insert of 1.
  ASSERT_EQ(Connection_rollbackTo(&ctx, conn_, sp), 0) << ctx.text();
  jobject kept = nullptr;
  ASSERT_EQ(Connection_setSavepoint(&ctx, conn_, &kept), 0) << ctx.text();
  exec(ctx, conn_, "INSERT INTO sp VALUES (4)");
  // Releasing kept removes the savepoint but keeps the insert of 4. The commit therefore leaves
  // rows 1 and 4: SUM is 1 + 4 = 5 and COUNT is 2.
  ASSERT_EQ(Connection_releaseSavepoint(&ctx, conn_, kept), 0) << ctx.text();
  ASSERT_EQ(Connection_commit(&ctx, conn_), 0);
  jobject st = nullptr;
  ASSERT_EQ(Connection_createStatement(&ctx, conn_, &st), 0);
  int has_rs = 0;
  ASSERT_EQ(Statement_execute(&ctx, st, "SELECT SUM(a), COUNT(*) FROM sp", &has_rs), 0);
  jobject rs = nullptr;
  ASSERT_EQ(Statement_getResultSet(&ctx, st, &rs), 0);
  int row = 0;
  ASSERT_EQ(ResultSet_next(&ctx, rs, &row), 0);
  int32_t sum = -1, n = -1;
  ASSERT_EQ(ResultSet_getInt(&ctx, rs, 1, &sum), 0);
  ASSERT_EQ(ResultSet_getInt(&ctx, rs, 2, &n), 0);
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ctx.count(), 0);
}

TEST_P(DriverTest, NativeSqlGivesAllocatedText) {
  Ctx ctx;
  char *out = nullptr;
  // nativeSQL hands back a malloc'd copy of the driver's text, which the caller releases with
  // free. All three drivers return this SQL unchanged.
  ASSERT_EQ(Connection_nativeSQL(&ctx, conn_, "SELECT 1", &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "SELECT 1");
  std::free(out);
}

TEST_P(DriverTest, PrepareRejectedSqlAnswers68WithDriverState) {
  // Each driver reports its own SQLSTATE for the same syntax error. The wrapper passes that state
  // through unchanged with status 68.
  const char *expected_state = h2() ? "42001" : derby() ? "42X01" : "42581";
  Ctx ctx;
  ctx.slot = nullptr;
  EXPECT_EQ(Connection_prepareStatement(&ctx, conn_, "SELEC 1 FROM"), 68);
  // The slot is written only on success. A rejected prepare leaves it null, so the Ctx destructor
  // has nothing to free.
  EXPECT_EQ(ctx.slot, nullptr);
  ASSERT_EQ(ctx.count(), 1);
  EXPECT_EQ(ctx.state(), expected_state);
  EXPECT_FALSE(ctx.text().empty());
  // The wrapper clears the Java exception after posting it. No exception is left pending for the
  // next JNI call.
  EXPECT_FALSE(g_env->ExceptionCheck());

  Ctx ctx2;
  // An unknown procedure is also rejected by the driver, with the same status 68 and a single
  // message.
  EXPECT_EQ(Connection_prepareCall(&ctx2, conn_, "{call nosuchproc(?)}"), 68);
  EXPECT_EQ(ctx2.slot, nullptr);
  EXPECT_EQ(ctx2.count(), 1);

  Ctx ctx3;
  jobject st = nullptr;
  ASSERT_EQ(Connection_createStatement(&ctx3, conn_, &st), 0);
  int has_rs = 7;
  // has_rs starts at the sentinel 7. Keeping 7 proves a failed execute writes none of its outputs.
  EXPECT_EQ(Statement_execute(&ctx3, st, "SELECT * FROM nosuchtable", &has_rs), 68);
  EXPECT_EQ(has_rs, 7);  // outputs stay untouched on failure
  EXPECT_EQ(ctx3.count(), 1);
}

TEST_P(DriverTest, FailingJavaCallAnswersTheStateRow) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE z (a INT, b INT)");
  exec(ctx, conn_, "INSERT INTO z VALUES (1, 0)");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "UPDATE z SET a = a / b"), 0);
  int has_rs = -1;
  // 22012 "Division by zero" is row 61.
  EXPECT_EQ(PreparedStatement_execute(&ctx, ctx.slot, &has_rs), 61);
  // The state is the one the driver posted for the division by zero. The same state decides the
  // status returned above.
  EXPECT_EQ(ctx.state(), "22012");
  // The output keeps its sentinel on failure, as with the rejected SELECT above.
  EXPECT_EQ(has_rs, -1);
}

// ---- Statement ----------------------------------------------------------------

TEST_P(DriverTest, StatementCountsAndOptions) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE s (a INT)");
  // This variant stores the new Statement in the context's slot instead of an out-parameter, so
  // the Ctx destructor releases it.
  ASSERT_EQ(Connection_createStatementInStmt(&ctx, conn_), 0);
  ASSERT_NE(ctx.slot, nullptr);
  int has_rs = -1;
  ASSERT_EQ(Statement_execute(&ctx, ctx.slot, "INSERT INTO s VALUES (1)", &has_rs), 0);
  // An INSERT yields no result set (has_rs 0); its effect is read through the update count, 1 row.
  EXPECT_EQ(has_rs, 0);
  int count = -9;
  ASSERT_EQ(Statement_getUpdateCount(&ctx, ctx.slot, &count), 0);
  EXPECT_EQ(count, 1);
  int more = -1;
  // After the only result has been consumed, getMoreResults reports no further result.
  ASSERT_EQ(Statement_getMoreResults(&ctx, ctx.slot, &more), 0);
  EXPECT_EQ(more, 0);
  ASSERT_EQ(Statement_setQueryTimeout(&ctx, ctx.slot, 7), 0);
  int secs = 0;
  ASSERT_EQ(Statement_getQueryTimeout(&ctx, ctx.slot, &secs), 0);
  EXPECT_EQ(secs, 7);
  ASSERT_EQ(Statement_setMaxRows(&ctx, ctx.slot, 5), 0);
  // The Informix statement class is not on the class path: 15, nothing posted.
  int serial = 42;
  // Status 15 is returned without a posted message (count stays 0 below) and with the output
  // untouched, still 42.
  EXPECT_EQ(Statement_getSerial(&ctx, ctx.slot, &serial), 15);
  EXPECT_EQ(serial, 42);
  EXPECT_EQ(ctx.count(), 0);
  EXPECT_FALSE(g_env->ExceptionCheck());
  // The statement is closed explicitly. The Ctx destructor then only drops the reference held in
  // the slot.
  ASSERT_EQ(Statement_close(&ctx, ctx.slot), 0);
}

// ---- Prepared statement setters and result getters ------------------------------

TEST_P(DriverTest, EverySetterRoundTripsThroughTheGetters) {
  Ctx ctx;
  // One column per setter. Columns y and s are both SMALLINT, so setByte and setShort both land in
  // SMALLINT columns, and the binary column type depends on the driver.
  exec(ctx, conn_,
       "CREATE TABLE v (id INT, b BOOLEAN, y SMALLINT, s SMALLINT, i INT, l BIGINT, r REAL, d DOUBLE, "
       "n DECIMAL(10,3), v VARCHAR(40), cs VARCHAR(40), x " +
           bin_type() + ", bs " + bin_type() + ", dt DATE, tm TIME, ts TIMESTAMP)");
  ASSERT_EQ(Connection_prepareStatement(
                &ctx, conn_, "INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            0);
  // ps borrows the slot's reference. It stays valid as long as ctx and its slot do.
  jobject ps = ctx.slot;
  const unsigned char bytes[] = {0x01, 0x00, 0xFF};
  // The fields are year, month, day, hour, minute, second and fraction. The same record feeds
  // setDate, setTime and setTimestamp, which each keep their own parts, and the 5000 fraction
  // comes back unchanged below.
  TimestampRecord when{2024, 2, 29, 13, 45, 10, 5000};
  ASSERT_EQ(PreparedStatement_setInt(&ctx, ps, 1, 1), 0);
  ASSERT_EQ(PreparedStatement_setBoolean(&ctx, ps, 2, 1), 0);
  ASSERT_EQ(PreparedStatement_setByte(&ctx, ps, 3, -7), 0);
  ASSERT_EQ(PreparedStatement_setShort(&ctx, ps, 4, -300), 0);
  ASSERT_EQ(PreparedStatement_setInt(&ctx, ps, 5, 123456), 0);
  ASSERT_EQ(PreparedStatement_setLong(&ctx, ps, 6, 9000000000LL), 0);
  ASSERT_EQ(PreparedStatement_setFloat(&ctx, ps, 7, 1.5f), 0);
  ASSERT_EQ(PreparedStatement_setDouble(&ctx, ps, 8, -2.25), 0);
  ASSERT_EQ(PreparedStatement_setBigDecimal(&ctx, ps, 9, "12.345", 6, 0), 0) << ctx.text();
  ASSERT_EQ(PreparedStatement_setString(&ctx, ps, 10, "hello", 5, 0), 0);
  // The length argument is a byte count, 11 for "stream text". The trailing 0 is the same flag
  // that CharacterStreamKeepsNonAsciiText sets to 1 for UTF-8 bytes.
  ASSERT_EQ(PreparedStatement_setCharacterStream(&ctx, ps, 11, "stream text", 11, 0), 0) << ctx.text();
  ASSERT_EQ(PreparedStatement_setBytes(&ctx, ps, 12, bytes, 3), 0);
  // Only the first 2 of the 3 bytes are given to the stream. Column 13 reads back with size 2
  // below.
  ASSERT_EQ(PreparedStatement_setBinaryStream(&ctx, ps, 13, bytes, 2), 0) << ctx.text();
  ASSERT_EQ(PreparedStatement_setDate(&ctx, ps, 14, &when), 0);
  ASSERT_EQ(PreparedStatement_setTime(&ctx, ps, 15, &when), 0);
  ASSERT_EQ(PreparedStatement_setTimestamp(&ctx, ps, 16, &when), 0);
  int has_rs = -1;
  ASSERT_EQ(PreparedStatement_execute(&ctx, ps, &has_rs), 0) << ctx.text();
  EXPECT_EQ(has_rs, 0);
  // Both flags are still 1, so the drivers accepted the stream setters and no fallback to the
  // plain setters happened.
  EXPECT_EQ(ctx.char_ok, 1);
  EXPECT_EQ(ctx.bin_ok, 1);
  // A second row of NULLs (setNull with each column's java.sql.Types code).
  ASSERT_EQ(PreparedStatement_clearParameters(&ctx, ps), 0);
  // java.sql.Types codes for each column in order: 4 INTEGER, 16 BOOLEAN, 5 SMALLINT, -5 BIGINT, 7
  // REAL, 8 DOUBLE, 3 DECIMAL, 12 VARCHAR, -3 VARBINARY, 91 DATE, 92 TIME and 93 TIMESTAMP.
  // types[k - 1] belongs to column k; the id column is bound with setInt instead.
  const int types[] = {4, 16, 5, 5, 4, -5, 7, 8, 3, 12, 12, -3, -3, 91, 92, 93};
  ASSERT_EQ(PreparedStatement_setInt(&ctx, ps, 1, 2), 0);
  for (int k = 2; k <= 16; k++) {
    ASSERT_EQ(PreparedStatement_setNull(&ctx, ps, k, types[k - 1]), 0) << k << ctx.text();
  }
  ASSERT_EQ(PreparedStatement_execute(&ctx, ps, &has_rs), 0) << ctx.text();

  Ctx q;
  ASSERT_EQ(Connection_prepareStatement(&q, conn_, "SELECT * FROM v ORDER BY id"), 0);
  ASSERT_EQ(PreparedStatement_execute(&q, q.slot, &has_rs), 0);
  EXPECT_EQ(has_rs, 1);
  jobject rs = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&q, q.slot, &rs), 0);
  int row = 0;
  ASSERT_EQ(ResultSet_next(&q, rs, &row), 0);
  ASSERT_EQ(row, 1);

  int bval = 0;
  int8_t yv = 0;
  int16_t sv = 0;
  int32_t iv = 0;
  float rv = 0;
  double dv = 0;
  ASSERT_EQ(ResultSet_getBoolean(&q, rs, 2, &bval), 0);
  EXPECT_EQ(bval, 1);
  ASSERT_EQ(ResultSet_getByte(&q, rs, 3, &yv), 0);
  EXPECT_EQ(yv, -7);
  ASSERT_EQ(ResultSet_getShort(&q, rs, 4, &sv), 0);
  EXPECT_EQ(sv, -300);
  ASSERT_EQ(ResultSet_getInt(&q, rs, 5, &iv), 0);
  EXPECT_EQ(iv, 123456);
  // The BIGINT column is read through getDouble. 9000000000 is exactly representable in a double,
  // so the comparison is exact.
  ASSERT_EQ(ResultSet_getDouble(&q, rs, 6, &dv), 0);
  EXPECT_EQ(dv, 9000000000.0);
  ASSERT_EQ(ResultSet_getFloat(&q, rs, 7, &rv), 0);
  EXPECT_EQ(rv, 1.5f);
  ASSERT_EQ(ResultSet_getDouble(&q, rs, 8, &dv), 0);
  EXPECT_EQ(dv, -2.25);

  char buf[32];
  long len = -1;
  // The _5 form is the decimal getter. It yields plain notation, "12.345", and its length of 6
  // bytes (see PlainNotationOnlyForDecimals).
  ASSERT_EQ(ResultSet_getString_5(&q, rs, 9, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "12.345");
  EXPECT_EQ(len, 6);
  ASSERT_EQ(ResultSet_getString(&q, rs, 10, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(len, 5);
  ASSERT_EQ(ResultSet_getString(&q, rs, 11, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "stream text");
  wchar_t wbuf[4];
  // A 4-element wide buffer holds three characters and the terminator, so "hello" comes back as
  // "hel". len is 3: the count written, not the value's full length.
  ASSERT_EQ(ResultSet_getStringW(&q, rs, 10, wbuf, 4, &len), 0);
  EXPECT_EQ(std::wstring(wbuf), L"hel");
  EXPECT_EQ(len, 3);
  LongValue lv{};
  // The long getter allocates the buffer. size counts 5 bytes without the terminator, and the
  // memcmp over 6 bytes shows a NUL is still stored after them.
  ASSERT_EQ(ResultSet_getStringLong(&q, rs, 10, &lv), 0);
  ASSERT_EQ(lv.size, 5u);
  EXPECT_EQ(std::memcmp(lv.buf, "hello", 6), 0);  // terminated
  std::free(lv.buf);
  lv = LongValue{};
  // In the wide long form, size counts wide characters rather than bytes: 5 for "hello".
  ASSERT_EQ(ResultSet_getStringLongW(&q, rs, 10, &lv), 0);
  ASSERT_EQ(lv.size, 5u);
  EXPECT_EQ(std::wstring(static_cast<wchar_t *>(lv.buf)), L"hello");
  std::free(lv.buf);

  unsigned char bin[8];
  // The buffer is prefilled with 0xAA. The getter writes the 3-byte value and then zeros up to the
  // capacity of 8, so no 0xAA is left.
  std::memset(bin, 0xAA, sizeof bin);
  ASSERT_EQ(ResultSet_getBytes(&q, rs, 12, bin, sizeof bin, &len), 0);
  EXPECT_EQ(len, 3);
  const unsigned char want_bin[8] = {0x01, 0x00, 0xFF, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bin, want_bin, 8), 0);
  lv = LongValue{};
  ASSERT_EQ(ResultSet_getBytesLong(&q, rs, 13, &lv), 0);
  ASSERT_EQ(lv.size, 2u);
  EXPECT_EQ(std::memcmp(lv.buf, bytes, 2), 0);
  std::free(lv.buf);

  RsDate d{};
  RsTime t{};
  RsTimestamp ts{};
  ASSERT_EQ(ResultSet_getDate(&q, rs, 14, &d), 0);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 29);
  ASSERT_EQ(ResultSet_getTime(&q, rs, 15, &t), 0);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 10);
  ASSERT_EQ(ResultSet_getTimestamp(&q, rs, 16, &ts), 0);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.month, 2);
  EXPECT_EQ(ts.day, 29);
  EXPECT_EQ(ts.hour, 13);
  EXPECT_EQ(ts.minute, 45);
  EXPECT_EQ(ts.second, 10);
  // The fraction is in nanoseconds. HsqldbCall, for example, reads TIMESTAMP ...10.000005 back as
  // 5000.
  EXPECT_EQ(ts.fraction, 5000u);
  int was_null = -1;
  ASSERT_EQ(ResultSet_wasNull(&q, rs, &was_null), 0);
  // wasNull reports on the last column read, here the TIMESTAMP, which held a value.
  EXPECT_EQ(was_null, 0);

  // The NULL row: empty texts, zero parts, no buffers, wasNull true.
  ASSERT_EQ(ResultSet_next(&q, rs, &row), 0);
  ASSERT_EQ(row, 1);
  // The text buffer is filled with 'x' first, so the check proves a NULL writes a terminating NUL
  // at the start. len is then 0 and wasNull 1.
  std::memset(buf, 'x', sizeof buf);
  ASSERT_EQ(ResultSet_getString(&q, rs, 10, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(len, 0);
  ASSERT_EQ(ResultSet_wasNull(&q, rs, &was_null), 0);
  EXPECT_EQ(was_null, 1);
  std::memset(buf, 'x', sizeof buf);
  ASSERT_EQ(ResultSet_getString_5(&q, rs, 9, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(len, 0);
  // For a NULL binary column, the whole capacity is zero-filled and len is 0.
  std::memset(bin, 0xAA, sizeof bin);
  ASSERT_EQ(ResultSet_getBytes(&q, rs, 12, bin, sizeof bin, &len), 0);
  EXPECT_EQ(len, 0);
  const unsigned char zeros[8] = {};
  EXPECT_EQ(std::memcmp(bin, zeros, 8), 0);
  // size starts at 7 and buf at null. For a NULL, the getter sets size to 0 and allocates nothing,
  // so buf stays null and no free is needed.
  lv = LongValue{7, nullptr};
  ASSERT_EQ(ResultSet_getStringLong(&q, rs, 10, &lv), 0);
  EXPECT_EQ(lv.size, 0u);
  EXPECT_EQ(lv.buf, nullptr);
  lv = LongValue{7, nullptr};
  ASSERT_EQ(ResultSet_getBytesLong(&q, rs, 13, &lv), 0);
  EXPECT_EQ(lv.size, 0u);
  // The date parts are preset to 1, so the zeros prove a NULL date writes 0 into every part.
  d = RsDate{1, 1, 1};
  ASSERT_EQ(ResultSet_getDate(&q, rs, 14, &d), 0);
  EXPECT_EQ(d.year, 0);
  EXPECT_EQ(d.month, 0);
  EXPECT_EQ(d.day, 0);
  ts = RsTimestamp{1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(ResultSet_getTimestamp(&q, rs, 16, &ts), 0);
  EXPECT_EQ(ts.year, 0);
  EXPECT_EQ(ts.fraction, 0u);
  // A NULL integer reads as 0. wasNull is what separates it from a stored 0.
  ASSERT_EQ(ResultSet_getInt(&q, rs, 5, &iv), 0);
  EXPECT_EQ(iv, 0);
  ASSERT_EQ(ResultSet_wasNull(&q, rs, &was_null), 0);
  EXPECT_EQ(was_null, 1);

  ASSERT_EQ(ResultSet_next(&q, rs, &row), 0);
  // next reports 0 once the cursor has passed the last row. That is a success status, not a
  // failure.
  EXPECT_EQ(row, 0);  // after the last row
  ASSERT_EQ(ResultSet_close(&q, rs), 0);
  EXPECT_EQ(q.count(), 0);
  EXPECT_EQ(ctx.count(), 0);
}

// Long text through the character stream setter keeps every character,
// whichever way the bytes are given.
TEST_P(DriverTest, CharacterStreamKeepsNonAsciiText) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE cs (id INT, s VARCHAR(20))");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "INSERT INTO cs VALUES (?, ?)"), 0);
  // Each value is read back in the mode it was given in.
  struct {
    const char *bytes;
    int utf8;
  } cases[] = {
      {"caf\xC3\xA9", 1},
      {"caf\xE9", 0},  // Latin-1, the VM's default charset here
      {"\xE2\x82\xAC 5", 1},
      {"plain", 0},
  };
  // ids run 1 to 4 in case order. ORDER BY id therefore returns the rows in the order of the cases
  // array.
  int id = 0;
  for (const auto &tc : cases) {
    ASSERT_EQ(PreparedStatement_setInt(&ctx, ctx.slot, 1, ++id), 0);
    ASSERT_EQ(
        PreparedStatement_setCharacterStream(&ctx, ctx.slot, 2, tc.bytes, std::strlen(tc.bytes), tc.utf8), 0)
        << ctx.text();
    int has = 0;
    ASSERT_EQ(PreparedStatement_execute(&ctx, ctx.slot, &has), 0) << ctx.text();
  }
  // No fallback happened, so every value went through the driver's own setCharacterStream.
  EXPECT_EQ(ctx.char_ok, 1);  // the stream setter itself was used
  Ctx q;
  Ctx q8(JMODE_UTF8);
  ASSERT_EQ(Connection_prepareStatement(&q, conn_, "SELECT s FROM cs ORDER BY id"), 0);
  int has = 0;
  ASSERT_EQ(PreparedStatement_execute(&q, q.slot, &has), 0);
  jobject rs = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&q, q.slot, &rs), 0);
  for (const auto &tc : cases) {
    ASSERT_EQ(ResultSet_next(&q, rs, &has), 0);
    ASSERT_EQ(has, 1);
    char buf[32];
    long len = 0;
    // A row written as UTF-8 bytes is read with the UTF-8 context q8, and the others with the
    // platform context q. The bytes must come back exactly as given. Both contexts read from the
    // same result set, which belongs to q.
    ASSERT_EQ(ResultSet_getString(tc.utf8 ? &q8 : &q, rs, 1, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, tc.bytes);
  }
}

// Text results follow the context's mode: real UTF-8 in UTF-8 mode, the
// default charset's bytes otherwise.
TEST_P(DriverTest, ModeDecidesTextResultBytes) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE md (s VARCHAR(10), n DECIMAL(5,1))");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "INSERT INTO md VALUES (?, 1.5)"), 0);
  // Five bytes of UTF-8 are given with the flag set, so the wrapper decodes them as UTF-8 into a
  // three-character Java string.
  ASSERT_EQ(PreparedStatement_setString(&ctx, ctx.slot, 1, "\xC3\xA9t\xC3\xA9", 5, 1), 0);
  int has = 0;
  ASSERT_EQ(PreparedStatement_execute(&ctx, ctx.slot, &has), 0);
  Ctx q;
  ASSERT_EQ(Connection_prepareStatement(&q, conn_, "SELECT s, n FROM md"), 0);
  ASSERT_EQ(PreparedStatement_execute(&q, q.slot, &has), 0);
  jobject rs = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&q, q.slot, &rs), 0);
  ASSERT_EQ(ResultSet_next(&q, rs, &has), 0);
  struct {
    int mode;
    const char *want;
  } cases[] = {{JMODE_PLATFORM, "\xE9t\xE9"}, {JMODE_UTF8, "\xC3\xA9t\xC3\xA9"}};
  for (const auto &tc : cases) {
    Ctx r(tc.mode);
    char buf[16];
    long len = 0;
    ASSERT_EQ(ResultSet_getString(&r, rs, 1, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, tc.want);
    EXPECT_EQ(len, static_cast<long>(std::strlen(tc.want)));
    LongValue lv{};
    ASSERT_EQ(ResultSet_getStringLong(&r, rs, 1, &lv), 0);
    EXPECT_EQ(lv.size, std::strlen(tc.want));
    EXPECT_STREQ(static_cast<char *>(lv.buf), tc.want);
    std::free(lv.buf);
    // The decimal column reads "1.5" in both modes, because its text is plain ASCII digits.
    ASSERT_EQ(ResultSet_getString_5(&r, rs, 2, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, "1.5");
  }
}

TEST_P(DriverTest, ResultMetadataDescribesColumns) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE m (k INT NOT NULL PRIMARY KEY, name VARCHAR(30), amount DECIMAL(9,2))");
  // The alias label_x is unquoted, so the drivers fold it to upper case, and the expected labels
  // are upper case too.
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "SELECT k, name AS label_x, amount FROM m"), 0);
  jobject md = nullptr;
  ASSERT_EQ(PreparedStatement_getMetaData(&ctx, ctx.slot, &md), 0);
  ASSERT_NE(md, nullptr);
  int n = 0;
  ASSERT_EQ(ResultSetMetaData_getColumnCount(&ctx, md, &n), 0);
  EXPECT_EQ(n, 3);
  struct {
    int col;
    int type, precision, scale, nullable;
    const char *label;
  } cases[] = {
      {1, 4, 10, 0, 0, "K"},
      {2, 12, 30, 0, 1, "LABEL_X"},
      {3, 3, 9, 2, 1, "AMOUNT"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.col);
    int v = -1;
    ASSERT_EQ(ResultSetMetaData_getColumnType(&ctx, md, tc.col, &v), 0);
    EXPECT_EQ(v, tc.type);
    ASSERT_EQ(ResultSetMetaData_getPrecision(&ctx, md, tc.col, &v), 0);
    // The INT column's precision is not compared; only the VARCHAR and DECIMAL precisions are
    // checked.
    if (tc.type != 4) {
      EXPECT_EQ(v, tc.precision);
    }
    ASSERT_EQ(ResultSetMetaData_getScale(&ctx, md, tc.col, &v), 0);
    EXPECT_EQ(v, tc.scale);
    ASSERT_EQ(ResultSetMetaData_isNullable(&ctx, md, tc.col, &v), 0);
    EXPECT_EQ(v, tc.nullable);
    ASSERT_EQ(ResultSetMetaData_getColumnDisplaySize(&ctx, md, tc.col, &v), 0);
    EXPECT_GT(v, 0);
    ASSERT_EQ(ResultSetMetaData_isAutoIncrement(&ctx, md, tc.col, &v), 0);
    EXPECT_EQ(v, 0);
    // The results of isCaseSensitive, isReadOnly and isWritable are not compared. Only the success
    // of these calls is checked.
    ASSERT_EQ(ResultSetMetaData_isCaseSensitive(&ctx, md, tc.col, &v), 0);
    ASSERT_EQ(ResultSetMetaData_isSearchable(&ctx, md, tc.col, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(ResultSetMetaData_isReadOnly(&ctx, md, tc.col, &v), 0);
    ASSERT_EQ(ResultSetMetaData_isWritable(&ctx, md, tc.col, &v), 0);
    char name[JW_LABEL_BYTES];
    // The fixed-size label buffer is prefilled with 'x' and compared over its whole JW_LABEL_BYTES
    // against a zero-padded copy. The wrapper must therefore zero every byte after the label.
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(ResultSetMetaData_getColumnLabel(&ctx, md, tc.col, name), 0);
    char want[JW_LABEL_BYTES] = {};
    std::memcpy(want, tc.label, std::strlen(tc.label));
    EXPECT_EQ(std::memcmp(name, want, sizeof want), 0);
    char *label = nullptr;
    ASSERT_EQ(ResultSetMetaData_getColumnLabelLong(&ctx, md, tc.col, &label), 0);
    EXPECT_STREQ(label, tc.label);
    std::free(label);
  }
  char *col_name = nullptr;
  ASSERT_EQ(ResultSetMetaData_getColumnNameLong(&ctx, md, 2, &col_name), 0);
  // For the aliased column, Derby reports the alias as the column name. H2 and HSQLDB report the
  // base column, NAME.
  EXPECT_STREQ(col_name, derby() ? "LABEL_X" : "NAME");
  std::free(col_name);
  // A column past the end is the driver's failure, posted with its state.
  int v = -1;
  // Column 9 of 3 is refused by the driver. v keeps -1, and exactly one message with the driver's
  // state is posted.
  EXPECT_NE(ResultSetMetaData_getColumnType(&ctx, md, 9, &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(ctx.count(), 1);
}

TEST_P(DriverTest, DatabaseMetadataValuesAndCatalogCalls) {
  // Connection-level calls post into cctx. That keeps the deliberate getNoSuchThing failure out of
  // ctx, whose count must end at 0.
  Ctx cctx;  // connection context
  exec(cctx, conn_, "CREATE TABLE p (id INT NOT NULL PRIMARY KEY, nm VARCHAR(10))");
  exec(cctx, conn_, "CREATE TABLE c (id INT NOT NULL PRIMARY KEY, pid INT REFERENCES p(id))");
  exec(cctx, conn_, "CREATE INDEX c_pid ON c(pid)");
  jobject md = nullptr;
  ASSERT_EQ(Connection_getMetaData(&cctx, conn_, &md), 0);
  char buf[64];
  // The name of the DatabaseMetaData method is passed as text. The wrapper calls that method and
  // copies its String result into buf.
  ASSERT_EQ(DatabaseMetaData_getString(&cctx, md, "getDatabaseProductName", buf, sizeof buf), 0);
  const char *product = h2() ? "H2" : derby() ? "Apache Derby" : "HSQL Database Engine";
  EXPECT_STREQ(buf, product);
  // With a capacity of 3, the copy keeps the first 2 bytes and the terminator: "H2" stays whole,
  // and the longer product names are cut to their first two bytes.
  ASSERT_EQ(DatabaseMetaData_getString(&cctx, md, "getDatabaseProductName", buf, 3), 0);
  EXPECT_EQ(std::string(buf), std::string(product, 2));
  int v = -1;
  ASSERT_EQ(DatabaseMetaData_getBoolean(&cctx, md, "supportsTransactions", &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(DatabaseMetaData_getInt(&cctx, md, "getDefaultTransactionIsolation", &v), 0);
  EXPECT_GT(v, 0);
  // Level 2 is TRANSACTION_READ_COMMITTED. Every driver here reports support for it.
  ASSERT_EQ(DatabaseMetaData_supportsTransactionIsolationLevel(&cctx, md, 2, &v), 0);
  EXPECT_EQ(v, 1);
  // Converting 4 (INTEGER) to 12 (VARCHAR) is asked, but the answer is not compared.
  ASSERT_EQ(DatabaseMetaData_supportsConvert(&cctx, md, 4, 12, &v), 0);
  // A method the interface does not have: NoSuchMethodError as S1000.
  v = -5;
  // The method is looked up by the given name. A name DatabaseMetaData lacks ends in
  // NoSuchMethodError, status 15 and S1000, with v unchanged at -5.
  EXPECT_EQ(DatabaseMetaData_getInt(&cctx, md, "getNoSuchThing", &v), 15);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(cctx.state(), "S1000");

  Ctx ctx;  // statement context of the catalog calls
  // Derby puts user tables in schema APP; H2 and HSQLDB use PUBLIC.
  const char *schema = derby() ? "APP" : "PUBLIC";
  // Every catalog call with the rows it must find for the tables above.
  struct Case {
    const char *what;
    int (*call)(JWrapCtx *, jobject, const char *, jobject *);
    int min_rows;
  };
  // Each entry wraps one catalog call in a captureless lambda that converts to the plain function
  // pointer. min_rows is a lower bound only, because system objects may add rows.
  const Case cases[] = {
      {"tables",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         // A mutable array is used because the type list is passed as a non-const char pointer.
         char types[] = "'TABLE'";
         return DatabaseMetaData_getTables(c, m, nullptr, s, "P", types, rs);
       },
       1},
      {"tables-all-types",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         // A null type list asks for every type, so both P and C match the % pattern, giving at
         // least 2 rows.
         return DatabaseMetaData_getTables(c, m, "", s, "%", nullptr, rs);
       },
       2},
      {"catalogs",
       [](JWrapCtx *c, jobject m, const char *, jobject *rs) {
         return DatabaseMetaData_getCatalogs(c, m, rs);
       },
       0},
      {"schemas",
       [](JWrapCtx *c, jobject m, const char *, jobject *rs) {
         return DatabaseMetaData_getSchemas(c, m, rs);
       },
       1},
      {"table types",
       [](JWrapCtx *c, jobject m, const char *, jobject *rs) {
         return DatabaseMetaData_getTableTypes(c, m, rs);
       },
       1},
      {"type info",
       [](JWrapCtx *c, jobject m, const char *, jobject *rs) {
         return DatabaseMetaData_getTypeInfo(c, m, rs);
       },
       5},
      {"columns",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getColumns(c, m, nullptr, s, "P", "%", rs);
       },
       2},
      {"columns-absent",
       [](JWrapCtx *c, jobject m, const char *, jobject *rs) {
         // With every pattern absent, the call must still succeed. Any number of rows is accepted.
         return DatabaseMetaData_getColumns(c, m, nullptr, nullptr, nullptr, nullptr, rs);
       },
       0},
      {"procedures",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getProcedures(c, m, nullptr, s, "%", rs);
       },
       0},
      {"procedure columns",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getProcedureColumns(c, m, nullptr, s, "%", "%", rs);
       },
       0},
      {"table privileges",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getTablePrivileges(c, m, nullptr, s, "P", rs);
       },
       0},
      {"column privileges",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getColumnPrivileges(c, m, nullptr, s, "P", "%", rs);
       },
       0},
      {"index info",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         // The flags 0 and 1 are unique=false and approximate=true. Table C has its primary key
         // index and c_pid, hence at least 2 rows.
         return DatabaseMetaData_getIndexInfo(c, m, nullptr, s, "C", 0, 1, rs);
       },
       2},
      {"primary keys",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getPrimaryKeys(c, m, "", s, "P", rs);
       },
       1},
      {"version columns",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getVersionColumns(c, m, nullptr, s, "P", rs);
       },
       0},
      {"best row identifier",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         // Scope 0 and nullable 1. The primary key of P gives at least one identifying column.
         return DatabaseMetaData_getBestRowIdentifier(c, m, nullptr, s, "P", 0, 1, rs);
       },
       1},
      {"cross reference",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         // The foreign key from C.pid to P.id must appear as at least one row, and likewise
         // through the imported and exported keys calls below.
         return DatabaseMetaData_getCrossReference(c, m, nullptr, s, "P", nullptr, s, "C", rs);
       },
       1},
      {"imported keys",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getImportedKeys(c, m, nullptr, s, "C", rs);
       },
       1},
      {"exported keys",
       [](JWrapCtx *c, jobject m, const char *s, jobject *rs) {
         return DatabaseMetaData_getExportedKeys(c, m, nullptr, s, "P", rs);
       },
       1},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.what);
    jobject rs = nullptr;
    ASSERT_EQ(tc.call(&ctx, md, schema, &rs), 0) << ctx.text();
    ASSERT_NE(rs, nullptr);
    int rows = 0, more = 0;
    while (ResultSet_next(&ctx, rs, &more) == 0 && more) rows++;
    EXPECT_GE(rows, tc.min_rows);
    ResultSet_close(&ctx, rs);
    g_env->DeleteLocalRef(rs);
  }
  EXPECT_EQ(ctx.count(), 0);
}

// Passing a null object is caught before any Java call is made.
TEST_P(DriverTest, NullObjectIsPostedAsNullPointer) {
  Ctx ctx;
  int v = -1;
  EXPECT_EQ(Connection_getAutoCommit(&ctx, nullptr, &v), 15);
  EXPECT_EQ(v, -1);
  ASSERT_EQ(ctx.count(), 1);
  EXPECT_EQ(ctx.state(), "S1000");
  // The expected text has two spaces before "for". Its form, naming the parameter 'obj', the
  // method and "JAVA call", is matched exactly.
  EXPECT_NE(ctx.text().find("NullPointerException in 'obj'  for 'getAutoCommit' JAVA call"),
            std::string::npos)
      << ctx.text();
  EXPECT_FALSE(g_env->ExceptionCheck());
}

// The name generator returns the parameter itself, so the instances are named like
// Drivers/DriverTest.Name/h2.
INSTANTIATE_TEST_SUITE_P(Drivers, DriverTest, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           return std::string(i.param);
                         });

// ---- Driver-specific behaviours ----------------------------------------------

class H2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_env, nullptr);
    conn_ = connect(g_env, "h2");
    ASSERT_NE(conn_, nullptr);
  }
  // Only close is called on the connection. Its local reference is released with frame_, which is
  // destroyed after TearDown.
  void TearDown() override {
    Ctx ctx;
    if (conn_) Connection_close(&ctx, conn_);
  }
  Frame frame_;
  jobject conn_ = nullptr;
};

TEST_F(H2Test, PlainNotationOnlyForDecimals) {
  Ctx ctx;
  // One DECFLOAT value, one integer and one NULL DECFLOAT in a single row, each read through the
  // plain-notation getter or the ordinary one.
  ASSERT_EQ(
      Connection_prepareStatement(&ctx, conn_, "SELECT CAST('1E+3' AS DECFLOAT), 42, CAST(NULL AS DECFLOAT)"),
      0);
  int has = 0;
  ASSERT_EQ(PreparedStatement_execute(&ctx, ctx.slot, &has), 0);
  jobject rs = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&ctx, ctx.slot, &rs), 0);
  ASSERT_EQ(ResultSet_next(&ctx, rs, &has), 0);
  struct {
    int col;
    int plain;
    const char *want;
  } cases[] = {{1, 1, "1000"}, {1, 0, "1E+3"}, {2, 1, "42"}, {3, 1, ""}};
  for (const auto &tc : cases) {
    char buf[16];
    long len = -1;
    int st = tc.plain ? ResultSet_getString_5(&ctx, rs, tc.col, buf, sizeof buf, &len)
                      : ResultSet_getString(&ctx, rs, tc.col, buf, sizeof buf, &len);
    ASSERT_EQ(st, 0);
    EXPECT_STREQ(buf, tc.want);
    EXPECT_EQ(len, static_cast<long>(std::strlen(tc.want)));
  }
}

TEST_F(H2Test, Utf8TextSurvivesBothWays) {
  Ctx ctx(JMODE_UTF8);
  exec(ctx, conn_, "CREATE TABLE u (v VARCHAR(20))");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "INSERT INTO u VALUES (?)"), 0);
  // 'a', U+0000, 'b', U+1F600 (four bytes in UTF-8): seven bytes.
  const char value[] = "a\0b\xF0\x9F\x98\x80";
  // Passing 7 as the length keeps the embedded NUL that strlen would stop at. The flag 1 marks the
  // bytes as UTF-8.
  ASSERT_EQ(PreparedStatement_setString(&ctx, ctx.slot, 1, value, 7, 1), 0);
  int has = 0;
  ASSERT_EQ(PreparedStatement_execute(&ctx, ctx.slot, &has), 0);

  Ctx q(JMODE_UTF8);
  // The label is given in UTF-8 too: the SQL text carries the 4-byte character.
  ASSERT_EQ(Connection_prepareStatement(&q, conn_, "SELECT v AS \"x\xF0\x9F\x98\x80\" FROM u"), 0)
      << q.text();
  ASSERT_EQ(PreparedStatement_execute(&q, q.slot, &has), 0);
  jobject rs = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&q, q.slot, &rs), 0);
  ASSERT_EQ(ResultSet_next(&q, rs, &has), 0);
  LongValue lv{};
  ASSERT_EQ(ResultSet_getStringLong(&q, rs, 1, &lv), 0);
  ASSERT_EQ(lv.size, 7u);
  // Comparing 8 bytes covers the terminator as well. size is the 7 value bytes.
  EXPECT_EQ(std::memcmp(lv.buf, value, 8), 0);
  std::free(lv.buf);
  lv = LongValue{};
  ASSERT_EQ(ResultSet_getStringLongW(&q, rs, 1, &lv), 0);
  // In wide form, U+1F600 is one wchar_t, so 'a', NUL, 'b' and U+1F600 make 4 characters. The
  // memcmp includes the terminating 0.
  ASSERT_EQ(lv.size, 4u);
  const wchar_t wide[] = {L'a', 0, L'b', 0x1F600, 0};
  EXPECT_EQ(std::memcmp(lv.buf, wide, sizeof wide), 0);
  std::free(lv.buf);
  char buf[16];
  long len = -1;
  ASSERT_EQ(ResultSet_getString(&q, rs, 1, buf, sizeof buf, &len), 0);
  // Even the fixed-buffer getter keeps the embedded NUL. len reports all 7 bytes, not the length
  // up to the NUL.
  EXPECT_EQ(len, 7);
  EXPECT_EQ(std::memcmp(buf, value, 8), 0);
  wchar_t wbuf[8];
  ASSERT_EQ(ResultSet_getStringW(&q, rs, 1, wbuf, 8, &len), 0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::memcmp(wbuf, wide, sizeof wide), 0);
  jobject md = nullptr;
  ASSERT_EQ(ResultSet_getMetaData(&q, rs, &md), 0);
  char *label = nullptr;
  ASSERT_EQ(ResultSetMetaData_getColumnLabelLong(&q, md, 1, &label), 0);
  EXPECT_STREQ(label, "x\xF0\x9F\x98\x80");
  std::free(label);
}

TEST_F(H2Test, ValueObjectFailuresAnswer15) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE d (n DECIMAL(5,1))");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "INSERT INTO d VALUES (?)"), 0);
  // The text "12x" cannot be turned into a BigDecimal. The failure comes from building the Java
  // value, before the driver is reached, and is reported as 15 with S1000.
  EXPECT_EQ(PreparedStatement_setBigDecimal(&ctx, ctx.slot, 1, "12x", 3, 0), 15);
  ASSERT_EQ(ctx.count(), 1);
  EXPECT_EQ(ctx.state(), "S1000");
  // rfind with position 0 tests whether the text starts with the exception's class name.
  EXPECT_EQ(ctx.text().rfind("java.lang.NumberFormatException", 0), 0u) << ctx.text();
  EXPECT_FALSE(g_env->ExceptionCheck());
}

TEST_F(H2Test, ClosedStatementCallsPostOrNotAsSpecified) {
  Ctx ctx;
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "SELECT 1"), 0);
  ASSERT_EQ(Statement_close(&ctx, ctx.slot), 0);
  // On a closed statement, clearParameters still answers 0. getMetaData answers 15 and leaves md
  // null. Neither posts a message, and neither leaves an exception pending.
  EXPECT_EQ(PreparedStatement_clearParameters(&ctx, ctx.slot), 0);
  jobject md = nullptr;
  EXPECT_EQ(PreparedStatement_getMetaData(&ctx, ctx.slot, &md), 15);
  EXPECT_EQ(md, nullptr);
  EXPECT_EQ(ctx.count(), 0);
  EXPECT_FALSE(g_env->ExceptionCheck());
  // Other calls post the driver's exception.
  int has = 0;
  // execute, by contrast, posts the driver's exception, so exactly one message is present
  // afterwards.
  EXPECT_NE(PreparedStatement_execute(&ctx, ctx.slot, &has), 0);
  EXPECT_EQ(ctx.count(), 1);
}

TEST_F(H2Test, ConversionFailureCarriesStateRow) {
  Ctx ctx;
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "SELECT 'abc'"), 0);
  int has = 0;
  ASSERT_EQ(PreparedStatement_execute(&ctx, ctx.slot, &has), 0);
  jobject rs = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&ctx, ctx.slot, &rs), 0);
  ASSERT_EQ(ResultSet_next(&ctx, rs, &has), 0);
  int32_t v = 99;
  // 22018 "Invalid character value for cast specification" is row 121.
  EXPECT_EQ(ResultSet_getInt(&ctx, rs, 1, &v), 121);
  EXPECT_EQ(v, 99);
  EXPECT_EQ(ctx.state(), "22018");
}

TEST_F(H2Test, StreamSettersFallBackOnceForGood) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE f (s VARCHAR(20), b VARBINARY(8))");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "INSERT INTO f VALUES (?, ?)"), 0);
  // StreamlessStatement wraps a real PreparedStatement and records the setter names called on it.
  // takeCalls returns that record and empties it, as the first call below does.
  jclass cls = g_env->FindClass("qmrtest/StreamlessStatement");
  ASSERT_NE(cls, nullptr) << "test classes missing";
  jmethodID wrap =
      g_env->GetStaticMethodID(cls, "wrap", "(Ljava/sql/PreparedStatement;)Ljava/sql/PreparedStatement;");
  jmethodID take = g_env->GetStaticMethodID(cls, "takeCalls", "()Ljava/lang/String;");
  jobject ps = g_env->CallStaticObjectMethod(cls, wrap, ctx.slot);
  ASSERT_NE(ps, nullptr);
  // Draining the record once makes the first round's list start empty.
  g_env->DeleteLocalRef(g_env->CallStaticObjectMethod(cls, take));
  const unsigned char bytes[] = {9, 8, 7};
  struct {
    const char *want_calls;
    int char_ok_after, bin_ok_after;
  } rounds[] = {
      {"setCharacterStream;setString;setBinaryStream;setBytes;", 0, 0},
      {"setString;setBytes;", 0, 0},
  };
  for (const auto &r : rounds) {
    ASSERT_EQ(PreparedStatement_setCharacterStream(&ctx, ps, 1, "text", 4, 0), 0) << ctx.text();
    ASSERT_EQ(PreparedStatement_setBinaryStream(&ctx, ps, 2, bytes, 3), 0) << ctx.text();
    EXPECT_EQ(ctx.char_ok, r.char_ok_after);
    EXPECT_EQ(ctx.bin_ok, r.bin_ok_after);
    jobject calls = g_env->CallStaticObjectMethod(cls, take);
    EXPECT_EQ(jstr(g_env, calls), r.want_calls);
    g_env->DeleteLocalRef(calls);
  }
  // The refusals are absorbed by the fallback, so nothing is posted.
  EXPECT_EQ(ctx.count(), 0);
  int has = 0;
  // Executing proves the values bound through the plain setters are complete enough for the
  // insert.
  ASSERT_EQ(PreparedStatement_execute(&ctx, ps, &has), 0);
}

// A stream setter that fails for the statement's own reason (an index
// past its markers, a closed statement) fails the plain setter too: the
// failure is answered with the driver's message, and the connection keeps
// its stream setters (the flags stay on); only a refusal the plain setter
// then takes turns a flag off (StreamSettersFallBackOnceForGood).
TEST_F(H2Test, AStatementsOwnFailureKeepsTheStreamSetters) {
  Ctx ctx;
  exec(ctx, conn_, "CREATE TABLE g (s VARCHAR(20), b VARBINARY(8))");
  using Set = int (*)(JWrapCtx *, jobject, int);
  // The three ways to reach a stream setter: the character wrapper, the character entry of
  // jexec_default_setters, and the binary wrapper. Each is tried past the markers and on a closed
  // statement.
  const struct {
    const char *what;
    Set set;
  } setters[] = {
      {"setCharacterStream",
       [](JWrapCtx *c, jobject ps, int i) { return PreparedStatement_setCharacterStream(c, ps, i, "text", 4, 0); }},
      {"the bind table's character stream",
       [](JWrapCtx *c, jobject ps, int i) { return jexec_default_setters.set_char_stream(c, ps, i, "text", 4, 0); }},
      {"setBinaryStream",
       [](JWrapCtx *c, jobject ps, int i) { return PreparedStatement_setBinaryStream(c, ps, i, "\x09\x08", 2); }},
  };
  for (const auto &t : setters) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(std::string(t.what) + (closed ? " on a closed statement" : " past the markers"));
      // A new statement is prepared for every attempt. A closed or failed one from an earlier
      // attempt is never reused.
      ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "INSERT INTO g VALUES (?, ?)"), 0) << ctx.text();
      if (closed) {
        ASSERT_EQ(Statement_close(&ctx, ctx.slot), 0);
      }
      // Index 3 is past the two markers. Index 1 is valid but the statement is closed. In both
      // cases the failure is the statement's own, so it is posted.
      EXPECT_NE(t.set(&ctx, ctx.slot, closed ? 1 : 3), 0);
      EXPECT_EQ(ctx.count(), 1) << "the driver's message";
      // Clearing between attempts keeps each attempt's check at exactly one message.
      clearErrors(&ctx.msgs);
      // The flags stay 1: this failure did not come from the stream setter being refused, so the
      // connection keeps its stream setters.
      EXPECT_EQ(ctx.char_ok, 1);
      EXPECT_EQ(ctx.bin_ok, 1);
      EXPECT_FALSE(g_env->ExceptionCheck());
    }
  }
}

TEST_F(H2Test, EmptyBinaryValueGivesSizeZero) {
  Ctx ctx;
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn_, "SELECT CAST(X'' AS VARBINARY(4))"), 0);
  int has = 0;
  ASSERT_EQ(PreparedStatement_execute(&ctx, ctx.slot, &has), 0);
  jobject rs = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&ctx, ctx.slot, &rs), 0);
  ASSERT_EQ(ResultSet_next(&ctx, rs, &has), 0);
  // size starts at 99 and must become 0. An empty binary value counts as a value, so wasNull below
  // reports 0.
  LongValue lv{99, nullptr};
  ASSERT_EQ(ResultSet_getBytesLong(&ctx, rs, 1, &lv), 0);
  EXPECT_EQ(lv.size, 0u);
  // buf is freed without checking it, so the test does not pin whether a buffer is allocated for
  // an empty value.
  std::free(lv.buf);
  int was_null = -1;
  ASSERT_EQ(ResultSet_wasNull(&ctx, rs, &was_null), 0);
  EXPECT_EQ(was_null, 0);
}

// The catalog calls pass their texts by the conventions N (null when absent
// or empty) and E (empty String when absent): every name pattern is N, so
// an absent or empty pattern asks for all; other names keep theirs.
TEST_F(H2Test, CatalogCallsPassArgumentsByConvention) {
  Ctx cctx;
  jobject real = nullptr;
  ASSERT_EQ(Connection_getMetaData(&cctx, conn_, &real), 0);
  // RecordingMetaData wraps the real metadata and records each call. A Java null is written as
  // null, a string in [ ], an array in { }, with arguments separated by |.
  jclass cls = g_env->FindClass("qmrtest/RecordingMetaData");
  ASSERT_NE(cls, nullptr) << "test classes missing";
  jmethodID wrap =
      g_env->GetStaticMethodID(cls, "wrap", "(Ljava/sql/DatabaseMetaData;)Ljava/sql/DatabaseMetaData;");
  jmethodID take = g_env->GetStaticMethodID(cls, "takeCalls", "()Ljava/lang/String;");
  jobject md = g_env->CallStaticObjectMethod(cls, wrap, real);
  ASSERT_NE(md, nullptr);
  g_env->DeleteLocalRef(g_env->CallStaticObjectMethod(cls, take));
  using Call = void (*)(JWrapCtx *, jobject);
  struct {
    Call call;
    const char *want;
  } cases[] = {
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getTables(c, m, "", "", nullptr, nullptr, &rs);
       },
       "getTables(null|null|null|null)"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         char types[] = "'TABLE','VIEW'";
         DatabaseMetaData_getTables(c, m, "C", "S", "T", types, &rs);
       },
       "getTables([C]|[S]|[T]|{[TABLE],[VIEW]})"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getColumns(c, m, nullptr, nullptr, nullptr, nullptr, &rs);
       },
       "getColumns(null|null|null|null)"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getColumns(c, m, "", "", "", "", &rs);
       },
       "getColumns(null|null|null|null)"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getProcedureColumns(c, m, "K", "", nullptr, nullptr, &rs);
       },
       "getProcedureColumns([K]|null|null|null)"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getProcedures(c, m, "", "S", nullptr, &rs);
       },
       "getProcedures(null|[S]|null)"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getTablePrivileges(c, m, nullptr, "", "T", &rs);
       },
       "getTablePrivileges(null|null|[T])"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getColumnPrivileges(c, m, nullptr, nullptr, "", "c", &rs);
       },
       "getColumnPrivileges(null|null|null|[c])"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getColumnPrivileges(c, m, nullptr, nullptr, "T", "", &rs);
         DatabaseMetaData_getTablePrivileges(c, m, nullptr, "", "", &rs);
       },
       "getColumnPrivileges(null|null|[T]|null)getTablePrivileges(null|null|null)"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getIndexInfo(c, m, nullptr, nullptr, "T", 0x101, 0x100, &rs);
       },
       "getIndexInfo(null|null|[T]|true|false)"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getPrimaryKeys(c, m, "C", "", nullptr, &rs);
       },
       "getPrimaryKeys([C]|null|[])"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getVersionColumns(c, m, nullptr, "S", "T", &rs);
       },
       "getVersionColumns(null|[S]|[T])"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getImportedKeys(c, m, nullptr, nullptr, nullptr, &rs);
       },
       "getImportedKeys(null|null|[])"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getExportedKeys(c, m, "", "", "", &rs);
       },
       "getExportedKeys(null|null|[])"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getBestRowIdentifier(c, m, nullptr, nullptr, "T", 1, 1, &rs);
       },
       "getBestRowIdentifier(null|null|[T]|1|true)"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getCrossReference(c, m, "", "PS", nullptr, "FC", nullptr, "FT", &rs);
       },
       "getCrossReference(null|[PS]|[]|[FC]|null|[FT])"},
      {[](JWrapCtx *c, jobject m) {
         jobject rs;
         DatabaseMetaData_getCatalogs(c, m, &rs);
         DatabaseMetaData_getSchemas(c, m, &rs);
         DatabaseMetaData_getTableTypes(c, m, &rs);
         DatabaseMetaData_getTypeInfo(c, m, &rs);
       },
       "getCatalogs()getSchemas()getTableTypes()getTypeInfo()"},
      {[](JWrapCtx *c, jobject m) {
         int v;
         char buf[8];
         DatabaseMetaData_supportsConvert(c, m, 4, 12, &v);
         DatabaseMetaData_supportsTransactionIsolationLevel(c, m, 8, &v);
         DatabaseMetaData_getString(c, m, "getUserName", buf, sizeof buf);
         DatabaseMetaData_getInt(c, m, "getMaxColumnsInTable", &v);
         DatabaseMetaData_getBoolean(c, m, "isReadOnly", &v);
       },
       "supportsConvert(4|12)supportsTransactionIsolationLevel(8)getUserName()getMaxColumnsInTable()"
       "isReadOnly()"},
  };
  for (const auto &tc : cases) {
    // A new Ctx and Frame per case, so messages and local references from one case do not pile up
    // into the next.
    Ctx ctx;
    Frame frame;
    tc.call(&ctx, md);
    jobject calls = g_env->CallStaticObjectMethod(cls, take);
    EXPECT_EQ(jstr(g_env, calls), tc.want);
    EXPECT_FALSE(g_env->ExceptionCheck());
  }
}

// A context whose thread has no JNIEnv answers 15 from every kind of wrapper
// (nothing can be posted without one) and never touches Java.
TEST(WrapContext, MissingEnvAnswers15) {
  using Call = int (*)(JWrapCtx *);
  const Call calls[] = {
      [](JWrapCtx *c) {
        int v;
        return Connection_getAutoCommit(c, nullptr, &v);
      },
      [](JWrapCtx *c) {
        char b[4];
        return Connection_getCatalog(c, nullptr, b, sizeof b);
      },
      [](JWrapCtx *c) { return Connection_prepareStatement(c, nullptr, "SELECT 1"); },
      [](JWrapCtx *c) {
        char *o = nullptr;
        return Connection_nativeSQL(c, nullptr, "x", &o);
      },
      [](JWrapCtx *c) { return PreparedStatement_setString(c, nullptr, 1, "v", 1, 0); },
      [](JWrapCtx *c) { return PreparedStatement_setBytes(c, nullptr, 1, "v", 1); },
      [](JWrapCtx *c) { return PreparedStatement_setBinaryStream(c, nullptr, 1, "v", 1); },
      [](JWrapCtx *c) { return PreparedStatement_setCharacterStream(c, nullptr, 1, "v", 1, 1); },
      [](JWrapCtx *c) { return PreparedStatement_setBigDecimal(c, nullptr, 1, "1", 1, 0); },
      [](JWrapCtx *c) {
        TimestampRecord t{2024, 1, 1, 0, 0, 0, 0};
        return PreparedStatement_setTimestamp(c, nullptr, 1, &t);
      },
      // Failures of clearParameters answer 0; only a missing context is 15.
      [](JWrapCtx *c) { return PreparedStatement_clearParameters(c, nullptr) == (c ? 0 : 15) ? 15 : -1; },
      [](JWrapCtx *c) {
        jobject m;
        return PreparedStatement_getMetaData(c, nullptr, &m);
      },
      [](JWrapCtx *c) {
        int s;
        return Statement_getSerial(c, nullptr, &s);
      },
      [](JWrapCtx *c) {
        uint16_t l;
        char b[4];
        return ResultSet_getCursorName(c, nullptr, b, 4, &l);
      },
      [](JWrapCtx *c) {
        char b[4];
        long l;
        return ResultSet_getString_5(c, nullptr, 1, b, 4, &l);
      },
      [](JWrapCtx *c) {
        RsTimestamp t;
        return ResultSet_getTimestamp(c, nullptr, 1, &t);
      },
      [](JWrapCtx *c) {
        char n[JW_LABEL_BYTES];
        return ResultSetMetaData_getColumnLabel(c, nullptr, 1, n);
      },
      [](JWrapCtx *c) {
        jobject r;
        return DatabaseMetaData_getTables(c, nullptr, "a", "b", "c", nullptr, &r);
      },
      [](JWrapCtx *c) {
        jobject r;
        return DatabaseMetaData_getTypeInfo(c, nullptr, &r);
      },
      [](JWrapCtx *c) {
        char l[] = "A,B";
        jobjectArray a;
        // Even the string array builder, which takes a context rather than an object, answers 15
        // without an env.
        return JNewStringArray(c, l, &a);
      },
  };
  MsgList msgs{};
  jobject slot = nullptr;
  int ok = 1;
  // The env is null while the lists and flags are real. The three flag pointers all share one int.
  JWrapCtx ctx{nullptr, JMODE_PLATFORM, &msgs, &slot, &ok, &ok, &ok};
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
    EXPECT_EQ(calls[i](&ctx), 15) << "call " << i;
    // Each call runs twice: with a context lacking an env, then with no context at all. Both must
    // answer 15.
    EXPECT_EQ(calls[i](nullptr), 15) << "call " << i << " without a context";
  }
  // No message is posted in either case.
  EXPECT_EQ(msglist_count(&msgs), 0);
}

TEST(WrapContext, RecordsGiveTheirFields) {
  JConn conn{};
  JStmt stmt{};
  stmt.conn = &conn;
  // The env pointers are fake addresses that are only compared, never used for JNI.
  conn.jenv = reinterpret_cast<JNIEnv *>(0x10);
  conn.utf8 = JMODE_UTF8;
  stmt.jenv = reinterpret_cast<JNIEnv *>(0x20);
  stmt.utf8 = JMODE_PLATFORM;
  JWrapCtx c = jw_conn_ctx(&conn);
  EXPECT_EQ(c.env, conn.jenv);
  EXPECT_EQ(c.utf8, JMODE_UTF8);
  EXPECT_EQ(c.msgs, &conn.messages);
  // A connection context has no statement slot; the statement context points at stmt.statement.
  EXPECT_EQ(c.stmt, nullptr);
  EXPECT_EQ(c.char_stream_ok, &conn.can_set_char_stream);
  EXPECT_EQ(c.binary_stream_ok, &conn.can_set_binary_stream);
  EXPECT_EQ(c.java_time_refused, &conn.java_time_refused);
  JWrapCtx s = jw_stmt_ctx(&stmt);
  EXPECT_EQ(s.env, stmt.jenv);
  EXPECT_EQ(s.utf8, JMODE_PLATFORM);
  EXPECT_EQ(s.msgs, &stmt.messages);
  EXPECT_EQ(s.stmt, &stmt.statement);
  // A statement context points its flags at the connection's fields. One statement's refusal
  // therefore turns a stream setter off for every statement of that connection.
  EXPECT_EQ(s.char_stream_ok, &conn.can_set_char_stream);
  EXPECT_EQ(s.binary_stream_ok, &conn.can_set_binary_stream);
  EXPECT_EQ(s.java_time_refused, &conn.java_time_refused);
}

// Text results in UTF-8 mode are real UTF-8: a character above U+FFFF comes
// out as its four bytes (not as two three-byte surrogate halves).
TEST(H2Utf8, CatalogNameKeepsFourByteCharacter) {
  ASSERT_NE(g_env, nullptr);
  Frame frame;
  jclass dm = g_env->FindClass("java/sql/DriverManager");
  jmethodID get = g_env->GetStaticMethodID(dm, "getConnection", "(Ljava/lang/String;)Ljava/sql/Connection;");
  Ctx ctx(JMODE_UTF8);
  jstring url = nullptr;
  // The URL is built from UTF-8 bytes through jw_text_arg, so the database name carries the
  // four-byte character. H2 reports the catalog in upper case.
  ASSERT_EQ(jw_text_arg(&ctx, "jdbc:h2:mem:cat\xF0\x9F\x98\x80", "URL", &url), 0);
  jobject conn = g_env->CallStaticObjectMethod(dm, get, url);
  ASSERT_FALSE(g_env->ExceptionCheck());
  ASSERT_NE(conn, nullptr);
  struct {
    size_t cap;
    const char *want;
  } cases[] = {{16, "CAT\xF0\x9F\x98\x80"}, {8, "CAT\xF0\x9F\x98\x80"}, {4, "CAT"}};
  for (const auto &tc : cases) {
    char buf[16];
    // The 'x' fill shows each call writes its own terminator rather than relying on the buffer's
    // previous contents.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(Connection_getCatalog(&ctx, conn, buf, tc.cap), 0);
    EXPECT_STREQ(buf, tc.want) << tc.cap;
  }
  jobject md = nullptr;
  ASSERT_EQ(Connection_getMetaData(&ctx, conn, &md), 0);
  char url_out[64];
  ASSERT_EQ(DatabaseMetaData_getString(&ctx, md, "getURL", url_out, sizeof url_out), 0);
  // getURL returns the same UTF-8 bytes that were given, including the four-byte character.
  EXPECT_STREQ(url_out, "jdbc:h2:mem:cat\xF0\x9F\x98\x80");
  Connection_close(&ctx, conn);
}

// ---- Derby: cursor names -------------------------------------------------------

TEST(DerbyCursor, CursorNameIsCutAt19) {
  ASSERT_NE(g_env, nullptr);
  Frame frame;
  jobject conn = connect(g_env, "derby");
  ASSERT_NE(conn, nullptr);
  Ctx ctx;
  exec(ctx, conn, "CREATE TABLE k (a INT)");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn, "SELECT a FROM k"), 0);
  // The name has 8 characters. Derby reports it back through the result set's cursor name.
  ASSERT_EQ(Statement_setCursorName(&ctx, ctx.slot, "SQL_CUR1"), 0);
  int has = 0;
  ASSERT_EQ(PreparedStatement_execute(&ctx, ctx.slot, &has), 0);
  jobject rs = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&ctx, ctx.slot, &rs), 0);
  struct {
    uint16_t cap;
    int status;
    const char *text;
    uint16_t len;
  } cases[] = {{4, 19, "SQL", 3}, {9, 0, "SQL_CUR1", 8}, {32, 0, "SQL_CUR1", 8}};
  for (const auto &tc : cases) {
    char buf[32];
    uint16_t len = 0;
    EXPECT_EQ(ResultSet_getCursorName(&ctx, rs, buf, tc.cap, &len), tc.status);
    EXPECT_STREQ(buf, tc.text);
    EXPECT_EQ(len, tc.len);
  }
  // The cut answers 19 without posting a message.
  EXPECT_EQ(ctx.count(), 0);
  Connection_close(&ctx, conn);
}

// ---- HSQLDB: output parameters ---------------------------------------------------

TEST(HsqldbCall, OutputParametersThroughEveryGetter) {
  ASSERT_NE(g_env, nullptr);
  Frame frame;
  jobject conn = connect(g_env, "hsqldb");
  ASSERT_NE(conn, nullptr);
  Ctx ctx;
  exec(ctx, conn,
       "CREATE PROCEDURE outs(OUT b BOOLEAN, OUT t TINYINT, OUT s SMALLINT, OUT i INT, OUT l BIGINT, "
       "OUT r REAL, OUT d DOUBLE, OUT v VARCHAR(20), OUT x VARBINARY(8), OUT dt DATE, OUT tm TIME, "
       "OUT ts TIMESTAMP, OUT n VARCHAR(5)) BEGIN ATOMIC SET b = TRUE; SET t = -7; SET s = -300; "
       "SET i = 123456; SET l = 9000000000; SET r = 1.5; SET d = 2.25; SET v = 'abcdefgh'; "
       "SET x = X'010203'; SET dt = DATE '2024-02-29'; SET tm = TIME '13:45:10'; "
       "SET ts = TIMESTAMP '2024-02-29 13:45:10.000005'; SET n = NULL; END");
  ASSERT_EQ(Connection_prepareCall(&ctx, conn, "{call outs(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)}"), 0)
      << ctx.text();
  jobject cs = ctx.slot;
  // The java.sql.Types codes in parameter order: 16 BOOLEAN, -6 TINYINT, 5 SMALLINT, 4 INTEGER, -5
  // BIGINT, 7 REAL, 8 DOUBLE, 12 VARCHAR, -3 VARBINARY, 91 DATE, 92 TIME, 93 TIMESTAMP, and 12 for
  // the NULL VARCHAR.
  const int types[] = {16, -6, 5, 4, -5, 7, 8, 12, -3, 91, 92, 93, 12};
  for (int k = 1; k <= 13; k++) {
    ASSERT_EQ(CallableStatement_registerOutParameter(&ctx, cs, k, types[k - 1]), 0) << k << ctx.text();
  }
  int has = -1;
  ASSERT_EQ(PreparedStatement_execute(&ctx, cs, &has), 0) << ctx.text();

  int b = -1;
  ASSERT_EQ(CallableStatement_getBoolean(&ctx, cs, 1, &b), 0);
  EXPECT_EQ(b, 1);
  int8_t t = 0;
  ASSERT_EQ(CallableStatement_getByte(&ctx, cs, 2, &t), 0);
  EXPECT_EQ(t, -7);
  int16_t s = 0;
  ASSERT_EQ(CallableStatement_getShort(&ctx, cs, 3, &s), 0);
  EXPECT_EQ(s, -300);
  int32_t i = 0;
  ASSERT_EQ(CallableStatement_getInt(&ctx, cs, 4, &i), 0);
  EXPECT_EQ(i, 123456);
  int64_t l = 0;
  ASSERT_EQ(CallableStatement_getLong(&ctx, cs, 5, &l), 0);
  EXPECT_EQ(l, 9000000000LL);
  float r = 0;
  ASSERT_EQ(CallableStatement_getFloat(&ctx, cs, 6, &r), 0);
  EXPECT_EQ(r, 1.5f);
  double d = 0;
  ASSERT_EQ(CallableStatement_getDouble(&ctx, cs, 7, &d), 0);
  EXPECT_EQ(d, 2.25);

  struct {
    size_t cap;
    const char *want;
    long len;
  } strs[] = {{5, "abcd", 4}, {9, "abcdefgh", 8}, {1, "", 0}};
  for (const auto &tc : strs) {
    char buf[16];
    long len = -1;
    ASSERT_EQ(CallableStatement_getString(&ctx, cs, 8, buf, tc.cap, &len), 0);
    EXPECT_STREQ(buf, tc.want);
    EXPECT_EQ(len, tc.len);
  }
  wchar_t wbuf[4];
  long len = -1;
  // With 4 wide elements, three characters fit before the terminator.
  ASSERT_EQ(CallableStatement_getStringW(&ctx, cs, 8, wbuf, 4, &len), 0);
  EXPECT_EQ(std::wstring(wbuf), L"abc");
  LongValue lv{};
  ASSERT_EQ(CallableStatement_getStringLong(&ctx, cs, 8, &lv), 0);
  EXPECT_EQ(lv.size, 8u);
  EXPECT_STREQ(static_cast<char *>(lv.buf), "abcdefgh");
  std::free(lv.buf);
  lv = LongValue{};
  ASSERT_EQ(CallableStatement_getStringLongW(&ctx, cs, 8, &lv), 0);
  EXPECT_EQ(lv.size, 8u);
  EXPECT_EQ(std::wstring(static_cast<wchar_t *>(lv.buf)), L"abcdefgh");
  std::free(lv.buf);

  unsigned char bin[8];
  // The whole buffer is written: the value, then zeros; a short buffer takes
  // the first bytes.
  struct {
    size_t cap;
    long len;
    unsigned char want[8];
  } bins[] = {{8, 3, {1, 2, 3, 0, 0, 0, 0, 0}}, {2, 2, {1, 2, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}};
  for (const auto &tc : bins) {
    std::memset(bin, 0xAA, sizeof bin);
    ASSERT_EQ(CallableStatement_getBytes(&ctx, cs, 9, bin, tc.cap, &len), 0);
    EXPECT_EQ(len, tc.len);
    EXPECT_EQ(std::memcmp(bin, tc.want, 8), 0) << tc.cap;
  }
  lv = LongValue{};
  ASSERT_EQ(CallableStatement_getBytesLong(&ctx, cs, 9, &lv), 0);
  EXPECT_EQ(lv.size, 3u);
  std::free(lv.buf);

  RsDate dt{};
  ASSERT_EQ(CallableStatement_getDate(&ctx, cs, 10, &dt), 0);
  EXPECT_EQ(dt.year, 2024);
  EXPECT_EQ(dt.month, 2);
  EXPECT_EQ(dt.day, 29);
  RsTime tm{};
  ASSERT_EQ(CallableStatement_getTime(&ctx, cs, 11, &tm), 0);
  EXPECT_EQ(tm.hour, 13);
  EXPECT_EQ(tm.minute, 45);
  EXPECT_EQ(tm.second, 10);
  RsTimestamp ts{};
  ASSERT_EQ(CallableStatement_getTimestamp(&ctx, cs, 12, &ts), 0);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.second, 10);
  // The procedure set the timestamp to .000005 seconds, which is 5 microseconds, and that reads
  // back as 5000 nanoseconds.
  EXPECT_EQ(ts.fraction, 5000u);

  char buf[8];
  // The NULL output parameter gives "" with len 0 over the 'x' fill, and wasNull reports 1.
  std::memset(buf, 'x', sizeof buf);
  ASSERT_EQ(CallableStatement_getString(&ctx, cs, 13, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(len, 0);
  int was_null = -1;
  ASSERT_EQ(CallableStatement_wasNull(&ctx, cs, &was_null), 0);
  EXPECT_EQ(was_null, 1);
  EXPECT_EQ(ctx.count(), 0);
  Connection_close(&ctx, conn);
}

// ---- Conversions without a driver ---------------------------------------------

TEST(WrapConversions, CatalogArgumentConventions) {
  ASSERT_NE(g_env, nullptr);
  Frame frame;
  Ctx ctx;
  struct {
    const char *text;
    int conv;
    const char *want;  // null: a Java null
  } cases[] = {
      {nullptr, JARG_N, nullptr}, {"", JARG_N, nullptr}, {"T", JARG_N, "T"},
      {nullptr, JARG_A, nullptr}, {"", JARG_A, ""},      {"T", JARG_A, "T"},
      {nullptr, JARG_E, ""},      {"", JARG_E, ""},      {"T", JARG_E, "T"},
  };
  for (const auto &tc : cases) {
    // s starts as a non-null dummy pointer, so a Java null result can only come from the wrapper
    // writing null.
    jstring s = reinterpret_cast<jstring>(1);
    ASSERT_EQ(jw_catalog_arg(&ctx, tc.text, tc.conv, "Name", &s), 0);
    if (!tc.want) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(jstr(g_env, s), tc.want);
      g_env->DeleteLocalRef(s);
    }
  }
}

TEST(WrapConversions, TableTypeListsBecomeStringArrays) {
  ASSERT_NE(g_env, nullptr);
  Frame frame;
  Ctx ctx;
  struct {
    const char *list;
    std::vector<std::string> want;
    bool none;
  } cases[] = {
      {"'TABLE','VIEW'", {"TABLE", "VIEW"}, false},
      {"TABLE,VIEW", {"TABLE", "VIEW"}, false},
      {"TABLE,", {"TABLE", ""}, false},
      {"'TABLE', 'VIEW'", {"TABLE", " 'VIEW"}, false},
      {"\"SYSTEM TABLE\"", {"SYSTEM TABLE"}, false},
      {"'", {""}, false},
      {"", {}, true},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.list);
    // The list is copied into a mutable NUL-terminated buffer, because JNewStringArray takes a
    // non-const char pointer.
    std::vector<char> list(tc.list, tc.list + std::strlen(tc.list) + 1);
    jobjectArray arr = nullptr;
    ASSERT_EQ(JNewStringArray(&ctx, list.data(), &arr), 0);
    if (tc.none) {
      EXPECT_EQ(arr, nullptr);
      continue;
    }
    ASSERT_NE(arr, nullptr);
    ASSERT_EQ(g_env->GetArrayLength(arr), static_cast<jsize>(tc.want.size()));
    for (size_t k = 0; k < tc.want.size(); k++) {
      jobject e = g_env->GetObjectArrayElement(arr, static_cast<jsize>(k));
      EXPECT_EQ(jstr(g_env, e), tc.want[k]);
      g_env->DeleteLocalRef(e);
    }
    g_env->DeleteLocalRef(arr);
  }
}

// Trace lines carry the labels (with the parameter index where there is
// one) and never a bound value.
std::mutex g_trace_lock;
// Shared by the trace tests. capture appends every logged text followed by '\n' under
// g_trace_lock.
std::string g_trace;
void capture(LogTarget *, int, const char *text) {
  std::lock_guard<std::mutex> g(g_trace_lock);
  g_trace += text;
  g_trace += '\n';
}

TEST(WrapTrace, LabelsAreLoggedWithoutValues) {
  ASSERT_NE(g_env, nullptr);
  Frame frame;
  jobject conn = connect(g_env, "h2");
  ASSERT_NE(conn, nullptr);
  Ctx ctx;
  exec(ctx, conn, "CREATE TABLE tr (a VARCHAR(20))");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn, "INSERT INTO tr VALUES (?)"), 0);
  jobject md = nullptr;
  ASSERT_EQ(Connection_getMetaData(&ctx, conn, &md), 0);
  // Capture is on only while tracing is switched on for these four calls, and removed afterwards.
  // This test does not clear g_trace, so the checks below search for substrings.
  LogTarget *t = log_add_callback(capture, nullptr, 7, ~0u, 0);
  jvm_set_tracing(1);
  // The bound value is logged nowhere. The expected trace line carries only the parameter index,
  // as "setString(1,)".
  PreparedStatement_setString(&ctx, ctx.slot, 1, "s3cret-value", 12, 0);
  int v = 0;
  DatabaseMetaData_supportsConvert(&ctx, md, 4, 12, &v);
  char types[] = "'TABLE'";
  jobject rs = nullptr;
  DatabaseMetaData_getTables(&ctx, md, nullptr, "PUBLIC", "TR", types, &rs);
  char buf[16];
  DatabaseMetaData_getString(&ctx, md, "getUserName", buf, sizeof buf);
  jvm_set_tracing(0);
  log_remove(t);
  std::string out;
  {
    std::lock_guard<std::mutex> g(g_trace_lock);
    out = g_trace;
  }
  // Integer arguments appear as is. Catalog-call texts appear in brackets, with the absent catalog
  // shown as []. The getString form logs the method name followed by a space.
  const char *want[] = {"PreparedStatement.setString(1,)", "DatabaseMetaData.supportsConvert(4, 12)",
                        "DatabaseMetaData.getTables [] [PUBLIC] [TR] ['TABLE']",
                        "DatabaseMetaData.getUserName "};
  for (const char *w : want) EXPECT_NE(out.find(w), std::string::npos) << w << "\n" << out;
  EXPECT_EQ(out.find("s3cret-value"), std::string::npos);
  Connection_close(&ctx, conn);
}

}  // namespace

namespace {

// The trace lines of one wrapper call, in order: its label, then the Java
// call it makes (kind, method and signature), as written in the wrapper rows.
struct TraceCase {
  // A readable name for SCOPED_TRACE, the call to run, and the exact lines it must trace, in
  // order.
  const char *what;
  std::function<int()> call;
  std::vector<std::string> lines;
};

// The buffer is cleared first and capture is enabled only around the call, so only that call's
// lines are collected. Each '\n'-terminated text becomes one entry, and empty lines are skipped.
std::vector<std::string> traced_lines(const std::function<int()> &call, int *rc) {
  {
    std::lock_guard<std::mutex> g(g_trace_lock);
    g_trace.clear();
  }
  LogTarget *t = log_add_callback(capture, nullptr, 7, ~0u, 0);
  jvm_set_tracing(1);
  *rc = call();
  jvm_set_tracing(0);
  log_remove(t);
  std::vector<std::string> out;
  std::lock_guard<std::mutex> g(g_trace_lock);
  size_t at = 0;
  while (at < g_trace.size()) {
    // capture ends every text with '\n', so this search always finds one.
    size_t nl = g_trace.find('\n', at);
    if (nl > at) out.push_back(g_trace.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(WrapTrace, EachWrapperTracesItsLabelAndItsJavaCall) {
  ASSERT_NE(g_env, nullptr);
  Frame frame;
  jobject conn = connect(g_env, "h2");
  ASSERT_NE(conn, nullptr);
  Ctx ctx;
  exec(ctx, conn, "CREATE TABLE tw (a INT, b VARCHAR(10))");
  exec(ctx, conn, "INSERT INTO tw VALUES (7, 'x')");
  ASSERT_EQ(Connection_prepareStatement(&ctx, conn, "SELECT a, b FROM tw WHERE a > ?"), 0);
  jobject ps = ctx.slot;
  ASSERT_EQ(PreparedStatement_setInt(&ctx, ps, 1, 0), 0);
  int has = 0;
  ASSERT_EQ(PreparedStatement_execute(&ctx, ps, &has), 0);
  jobject rs = nullptr, rsmd = nullptr, md = nullptr;
  ASSERT_EQ(PreparedStatement_getResultSet(&ctx, ps, &rs), 0);
  ASSERT_EQ(ResultSet_getMetaData(&ctx, rs, &rsmd), 0);
  ASSERT_EQ(Connection_getMetaData(&ctx, conn, &md), 0);
  int row = 0;
  ASSERT_EQ(ResultSet_next(&ctx, rs, &row), 0);
  ASSERT_EQ(row, 1);
  int i = 0;
  int32_t i32 = 0;
  double d = 0;
  LongValue lv{};
  jobject got = nullptr;
  auto drop = [&](jobject o) {
    if (o) g_env->DeleteLocalRef(o);
  };
  // The common prefix of the trace line for an object-returning Java call. The method name and the
  // signature follow it.
  const std::string obj = "  CallObjectMethod name=";
  const TraceCase cases[] = {
      {"getAutoCommit", [&] { return Connection_getAutoCommit(&ctx, conn, &i); },
       {"Connection.getAutoCommit", "  CallBooleanMethod name=[getAutoCommit] sig=[()Z]"}},
      {"getTransactionIsolation", [&] { return Connection_getTransactionIsolation(&ctx, conn, &i); },
       {"Connection.getTransactionIsolation", "  CallIntMethod name=[getTransactionIsolation] sig=[()I]"}},
      {"setReadOnly", [&] { return Connection_setReadOnly(&ctx, conn, 0); },
       {"Connection.setReadOnly", "  CallVoidMethod name=[setReadOnly] sig=[(Z)V]"}},
      {"setTransactionIsolation", [&] { return Connection_setTransactionIsolation(&ctx, conn, 2); },
       {"Connection.setTransactionIsolation", "  CallVoidMethod name=[setTransactionIsolation] sig=[(I)V]"}},
      {"Connection.getMetaData", [&] { int st = Connection_getMetaData(&ctx, conn, &got); drop(got); return st; },
       {"Connection.getMetaData", obj + "[getMetaData] sig=[()Ljava/sql/DatabaseMetaData;]"}},
      {"setNull", [&] { return PreparedStatement_setNull(&ctx, ps, 1, 4); },
       {"PreparedStatement.setNull(1,)", "  CallVoidMethod name=[setNull] sig=[(II)V]"}},
      {"setLong", [&] { return PreparedStatement_setLong(&ctx, ps, 1, 5); },
       {"PreparedStatement.setLong(1,)", "  CallVoidMethod name=[setLong] sig=[(IJ)V]"}},
      {"setFloat", [&] { return PreparedStatement_setFloat(&ctx, ps, 1, 1.5f); },
       {"PreparedStatement.setFloat(1,)", "  CallVoidMethod name=[setFloat] sig=[(IF)V]"}},
      {"setBoolean", [&] { return PreparedStatement_setBoolean(&ctx, ps, 1, 1); },
       {"PreparedStatement.setBoolean(1,)", "  CallVoidMethod name=[setBoolean] sig=[(IZ)V]"}},
      {"ResultSet.getInt", [&] { return ResultSet_getInt(&ctx, rs, 1, &i32); },
       {"ResultSet.getInt", "  CallIntMethod name=[getInt] sig=[(I)I]"}},
      {"CallableStatement.getDouble", [&] { return CallableStatement_getDouble(&ctx, rs, 1, &d); },
       {"CallableStatement.getDouble", "  CallDoubleMethod name=[getDouble] sig=[(I)D]"}},
      {"ResultSet.getStringLongW",
       [&] { int st = ResultSet_getStringLongW(&ctx, rs, 2, &lv); std::free(lv.buf); lv = {}; return st; },
       {"ResultSet.getString", obj + "[getString] sig=[(I)Ljava/lang/String;]"}},
      {"CallableStatement.getStringLongW",
       [&] { int st = CallableStatement_getStringLongW(&ctx, rs, 2, &lv); std::free(lv.buf); lv = {}; return st; },
       {"CallableStatement.getStringLong", obj + "[getString] sig=[(I)Ljava/lang/String;]"}},
      {"ResultSet.wasNull", [&] { return ResultSet_wasNull(&ctx, rs, &i); },
       {"ResultSet.wasNull", "  CallBooleanMethod name=[wasNull] sig=[()Z]"}},
      {"getColumnCount", [&] { return ResultSetMetaData_getColumnCount(&ctx, rsmd, &i); },
       {"ResultSetMetaData.getColumnCount", "  CallIntMethod name=[getColumnCount] sig=[()I]"}},
      {"isNullable", [&] { return ResultSetMetaData_isNullable(&ctx, rsmd, 1, &i); },
       {"ResultSetMetaData.isNullable", "  CallIntMethod name=[isNullable] sig=[(I)I]"}},
      {"isWritable", [&] { return ResultSetMetaData_isWritable(&ctx, rsmd, 1, &i); },
       {"ResultSetMetaData.isWritable", "  CallBooleanMethod name=[isWritable] sig=[(I)Z]"}},
      {"getTypeInfo", [&] { int st = DatabaseMetaData_getTypeInfo(&ctx, md, &got); drop(got); return st; },
       {"DatabaseMetaData.getTypeInfo", obj + "[getTypeInfo] sig=[()Ljava/sql/ResultSet;]"}},
      {"getPrimaryKeys",
       [&] { int st = DatabaseMetaData_getPrimaryKeys(&ctx, md, nullptr, nullptr, "TW", &got); drop(got); return st; },
       {"DatabaseMetaData.getPrimaryKeys",
        obj + "[getPrimaryKeys] sig=[(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/sql/ResultSet;]"}},
      {"getColumns",
       [&] { int st = DatabaseMetaData_getColumns(&ctx, md, nullptr, nullptr, "TW", nullptr, &got); drop(got); return st; },
       {"DatabaseMetaData.getColumns",
        obj + "[getColumns] sig=[(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)"
              "Ljava/sql/ResultSet;]"}},
      {"getIndexInfo",
       [&] { int st = DatabaseMetaData_getIndexInfo(&ctx, md, nullptr, nullptr, "TW", 0, 1, &got); drop(got); return st; },
       {"DatabaseMetaData.getIndexInfo",
        obj + "[getIndexInfo] sig=[(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)Ljava/sql/ResultSet;]"}},
      {"ResultSet.close", [&] { return ResultSet_close(&ctx, rs); },
       {"ResultSet.close", "  CallVoidMethod name=[close] sig=[()V]"}},
  };
  // The comparison is exact. A missing line, an extra line or a reordered line fails the case.
  for (const TraceCase &tc : cases) {
    SCOPED_TRACE(tc.what);
    int rc = -1;
    std::vector<std::string> lines = traced_lines(tc.call, &rc);
    EXPECT_EQ(rc, 0) << ctx.text();
    EXPECT_EQ(lines, tc.lines);
  }
  Connection_close(&ctx, conn);
}

// Date and timestamp values read by the getters (output parameters among
// them): a year of more than four digits answers 60 ("Date overflow").
TEST(DateParts, YearsBeyondFourDigitsAnswerDateOverflow) {
  ASSERT_NE(g_env, nullptr);
  Frame frame;
  jclass date_cls = g_env->FindClass("java/sql/Date");
  jclass ts_cls = g_env->FindClass("java/sql/Timestamp");
  ASSERT_TRUE(date_cls && ts_cls);
  jmethodID date_ctor = g_env->GetMethodID(date_cls, "<init>", "(III)V");
  jmethodID ts_ctor = g_env->GetMethodID(ts_cls, "<init>", "(IIIIIII)V");
  ASSERT_TRUE(date_ctor && ts_ctor);
  const struct {
    int year, status;
  } cases[] = {{2024, 0}, {9999, 0}, {10000, 60}, {32767, 60}, {40000, 60}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.year);
    // The deprecated java.sql.Date and Timestamp constructors take the year minus 1900 and a
    // 0-based month. So 5 is June, which reads back as month 6.
    jobject d = g_env->NewObject(date_cls, date_ctor, c.year - 1900, 5, 30);
    jobject t = g_env->NewObject(ts_cls, ts_ctor, c.year - 1900, 5, 30, 12, 0, 0, 0);
    ASSERT_TRUE(d && t);
    Ctx ctx;
    RsDate rd{};
    RsTimestamp rt{};
    EXPECT_EQ(jw_date_parts(&ctx, d, &rd), c.status);
    EXPECT_EQ(jw_timestamp_parts(&ctx, t, &rt), c.status);
    if (c.status) {
      EXPECT_GE(ctx.count(), 1);
      // The overflow posts state 22008 with the text "Date overflow". On success, nothing is
      // posted and the full year comes back.
      EXPECT_EQ(ctx.state(), "22008");
      EXPECT_EQ(ctx.text(), "Date overflow");
    } else {
      EXPECT_EQ(ctx.count(), 0);
      EXPECT_EQ(rd.year, c.year);
      EXPECT_EQ(rt.year, c.year);
      EXPECT_EQ(rt.month, 6);
    }
  }
}

}  // namespace
