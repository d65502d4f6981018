/* Statement records: refusal before the broker handshake, allocation and
 * release, ownership, closing results, reset, cursor names and the handle
 * checks, and the post of an answer's text that the message net asks for,
 * against H2 in-process. */
#include <functional>
#include <thread>

#include "agent/dbsv_main.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-exec.h"
#include "jdbc/tests/bridge_fixture.h"

using namespace bridge_test;

namespace {

struct StmtTest : ::testing::Test {
  DrvCallOwnerScope owner{CLIENT_A};
  uint32_t env = 0, conn = 0;
  void SetUp() override {
    env = open_env();
    Record r("org.h2.Driver", "jdbc:h2:mem:stmt");
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
  }
  void TearDown() override {
    jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
  }
  /* A Java statement with a result set, as an execution would leave it. */
  void give_result(JStmt *s, const char *sql) {
    JNIEnv *e = jni();
    JLocalFrame frame(e, JFRAME_SMALL);
    jobject st = nullptr, rs = nullptr;
    jstring q = e->NewStringUTF(sql);
    ASSERT_EQ(JCallObjectMethod(e, s->conn->connection, nullptr, "prepareStatement",
                                "(Ljava/lang/String;)Ljava/sql/PreparedStatement;", &st, q),
              0);
    ASSERT_EQ(JCallObjectMethod(e, st, nullptr, "executeQuery", "()Ljava/sql/ResultSet;", &rs), 0);
    s->statement = e->NewGlobalRef(st);
    s->result_set = e->NewGlobalRef(rs);
    s->flags |= JSTMT_PREPARED | JSTMT_EXECUTED | JSTMT_HAS_RESULT;
  }
};

TEST_F(StmtTest, RefusedBeforeTheHandshake) {
  jdbc_broker_handshake.store(0);
  uint32_t st = 99;
  EXPECT_EQ(jdbc_AllocStmt(conn, &st), 152);
  EXPECT_EQ(st, 0u);
  auto msgs = drain(conn);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "[JDBC Server]Agent needs a newer broker[SQLSTATE:IM927]");
  char buf[8];
  ASSERT_EQ(jdbc_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr), 0);
  EXPECT_EQ(jdbc_AllocStmt(conn, &st), 0);
  EXPECT_NE(st, 0u);
  EXPECT_EQ(jdbc_FreeStmt(st), 0);
}

TEST_F(StmtTest, AllocatedRecordStartsClean) {
  struct Case {
    int max_rows, force_static, utf8;
  } cases[] = {{0, 0, JMODE_PLATFORM}, {250, 1, JMODE_UTF8}};
  for (const Case &c : cases) {
    JConn *jc = jdbc_conn_lookup(conn);
    jc->max_rows = c.max_rows;
    jc->force_static = c.force_static;
    jc->utf8 = c.utf8;
    uint32_t h = 0;
    ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
    EXPECT_EQ(h >> 16, 0xCCCCu);
    JStmt *s = jdbc_stmt_lookup(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->conn, jc);
    EXPECT_EQ(s->handle, h);
    EXPECT_EQ(s->flags, 0);
    EXPECT_EQ(s->fetch_redirect_col, -1);
    EXPECT_EQ(s->fetch_col_count, -1);
    EXPECT_EQ(s->catalog_kind, 0u);
    EXPECT_EQ(s->max_rows, static_cast<uint32_t>(c.max_rows));
    EXPECT_EQ(s->scroll.force_static, c.force_static);
    EXPECT_EQ(s->utf8, c.utf8);
    EXPECT_EQ(s->conn_ref, &jc->connection);
    EXPECT_EQ(s->statement, nullptr);
    EXPECT_EQ(s->scroll.stmt_handle, h);
    EXPECT_EQ(s->scroll.conn_handle, conn);
    EXPECT_EQ(jdbc_FreeStmt(h), 0);
    EXPECT_EQ(jdbc_stmt_lookup(h), nullptr);
    EXPECT_EQ(jdbc_FreeStmt(h), 21);
  }
}

TEST_F(StmtTest, UnknownOrForeignHandles) {
  uint32_t h = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
  uint32_t out = 5;
  EXPECT_EQ(jdbc_AllocStmt(conn + 1, &out), 21);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(jdbc_AllocStmt(h, &out), 21); /* a statement handle is no connection */
  {
    DrvCallOwnerScope other(CLIENT_B);
    EXPECT_EQ(jdbc_FreeStmt(h), 21);
    EXPECT_EQ(jdbc_CloseCursor(h), 21);
    EXPECT_EQ(jdbc_CheckStmtHandle(h), 21);
    EXPECT_EQ(jdbc_SetCursorName(h, "c"), 21);
  }
  EXPECT_EQ(jdbc_CheckStmtHandle(h), 0);
  EXPECT_EQ(jdbc_CheckStmtHandle(conn), 21);
  EXPECT_EQ(jdbc_CheckStmtHandle(0), 21);
  EXPECT_EQ(jdbc_FreeStmt(h), 0);
}

/* The bridge's part of the procedures' message net: after a call that
 * answered a status, the status's own text is posted on the calling
 * client's handle only when the call posted nothing there (a message it
 * posted, or moved there from another list, stays alone; one it posted and
 * dropped again does not count); a message from before the call is
 * replaced, or kept ahead with the keep flag set. Statements, connections
 * and the client's share of the environment; nothing for a handle the
 * client does not hold. */
TEST_F(StmtTest, AnAnswerThatPostedNothingPostsItsText) {
  const std::string kSequence = "[JDBC Server]Function sequence error[SQLSTATE:S1010]";
  const std::string kParams = "[JDBC Server]Wrong number of parameters[SQLSTATE:07001]";
  const std::string kGeneral = "[JDBC Server]General error[SQLSTATE:S1000]";
  uint32_t h = 0, other = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
  ASSERT_EQ(jdbc_AllocStmt(conn, &other), 0);
  JStmt *s = jdbc_stmt_lookup(h);
  MsgList *list = &s->messages;
  struct Case {
    const char *what;
    bool stale, keep;                   /* a message from before the call; the keep flag */
    std::function<void()> during_call; /* what the call posted */
    std::vector<std::string> want;
  } cases[] = {
      {"nothing posted", false, false, [] {}, {kSequence}},
      {"a message from before", true, false, [] {}, {kSequence}},
      {"a message from before, kept", true, true, [] {}, {kGeneral, kSequence}},
      {"its own message", true, false, [&] { setError(list, STATUS_PARAM_COUNT); }, {kParams}},
      {"its own message, kept", true, true, [&] { setError(list, STATUS_PARAM_COUNT); }, {kGeneral, kParams}},
      {"a message moved from another statement", false, false,
       [&] {
         MsgList *aux = &jdbc_stmt_lookup(other)->messages;
         setError(aux, STATUS_PARAM_COUNT);
         listAppend(list, aux->head);
         aux->head = nullptr;
       },
       {kParams}},
      {"its own message dropped again", true, true,
       [&] {
         const int before = msglist_mark(list);
         setError(list, STATUS_PARAM_COUNT);
         msglist_drop_after(list, before);
       },
       {kGeneral, kSequence}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    list->keep = c.keep;
    if (c.stale) setError(list, STATUS_GENERAL_ERROR);
    const uint64_t mark = jdbc_messages_mark();
    c.during_call();
    jdbc_post_unanswered(h, mark, STATUS_SEQUENCE_ERROR);
    list->keep = 0;
    EXPECT_EQ(drain(h), c.want);
  }
  /* The connection, and the client's share of the environment. */
  for (uint32_t handle : {conn, env}) {
    jdbc_post_unanswered(handle, jdbc_messages_mark(), STATUS_SEQUENCE_ERROR);
    EXPECT_EQ(drain(handle), std::vector<std::string>{kSequence}) << std::hex << handle;
  }
  /* Another client's handles, and handles nobody holds, get nothing. */
  {
    DrvCallOwnerScope b(CLIENT_B);
    for (uint32_t handle : {h, conn, env, 0u, h + 0x100}) jdbc_post_unanswered(handle, jdbc_messages_mark(), 22);
  }
  EXPECT_EQ(drain(h), std::vector<std::string>{});
  EXPECT_EQ(drain(conn), std::vector<std::string>{});
  EXPECT_EQ(drain(env), std::vector<std::string>{});
  EXPECT_EQ(jdbc_FreeStmt(other), 0);
  EXPECT_EQ(jdbc_FreeStmt(h), 0);
}

TEST_F(StmtTest, Reserved14AnswersNotCapableForEveryStatement) {
  uint32_t h = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
  struct Case {
    uint32_t handle;
    uint16_t a, b;
    int status;
  } cases[] = {
      {h, 0, 0, 43}, {h, 1, 2, 43}, {h, 0xFFFF, 0xFFFF, 43}, {conn, 0, 0, 21}, {h + 1, 0, 0, 21}};
  for (const Case &c : cases) {
    uint16_t out = 0;
    EXPECT_EQ(jdbc_Reserved14(c.handle, c.a, c.b, &out), c.status);
  }
  EXPECT_EQ(jdbc_FreeStmt(h), 0);
}

TEST_F(StmtTest, CursorNames) {
  uint32_t h = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
  JStmt *s = jdbc_stmt_lookup(h);
  char buf[64] = "untouched";
  /* Not executed: 22. */
  EXPECT_EQ(jdbc_GetCursorName(h, buf, sizeof buf, nullptr), 22);
  /* Executed with only an update count: 0, nothing written. */
  s->flags |= JSTMT_EXECUTED;
  EXPECT_EQ(jdbc_GetCursorName(h, buf, sizeof buf, nullptr), 0);
  EXPECT_STREQ(buf, "untouched");
  s->flags = 0;
  /* No Java statement yet: setting a name does nothing. */
  EXPECT_EQ(jdbc_SetCursorName(h, "c1"), 0);
  EXPECT_EQ(s->statement, nullptr);
  give_result(s, "SELECT 1");
  EXPECT_EQ(jdbc_SetCursorName(h, "c1"), 0);
  EXPECT_EQ(jdbc_FreeStmt(h), 0);
}

TEST_F(StmtTest, CloseCursorKeepsThePreparedStatement) {
  uint32_t h = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
  JStmt *s = jdbc_stmt_lookup(h);
  give_result(s, "SELECT 5");
  s->rows_fetched = 3;
  s->catalog_kind = JCAT_TABLES;
  s->fetch_redirect_col = 2;
  s->fetch_col_count = 4;
  s->catalog_buf = strdup("catalog");
  s->flags |= JSTMT_NO_MORE | JSTMT_DESCRIBED;
  ASSERT_EQ(jdbc_CloseCursor(h), 0);
  EXPECT_EQ(s->result_set, nullptr);
  EXPECT_EQ(s->rows_fetched, 0u);
  EXPECT_EQ(s->catalog_kind, 0u);
  EXPECT_EQ(s->fetch_redirect_col, -1);
  EXPECT_EQ(s->fetch_col_count, -1);
  EXPECT_EQ(s->catalog_buf, nullptr);
  EXPECT_EQ(s->flags, JSTMT_PREPARED | JSTMT_DESCRIBED);
  ASSERT_NE(s->statement, nullptr);
  /* The same prepared statement runs again. */
  JNIEnv *e = jni();
  JLocalFrame frame(e, JFRAME_SMALL);
  jobject rs = nullptr;
  jboolean more = JNI_FALSE;
  jint v = 0;
  ASSERT_EQ(JCallObjectMethod(e, s->statement, nullptr, "executeQuery", "()Ljava/sql/ResultSet;", &rs), 0);
  ASSERT_EQ(JCallBooleanMethod(e, rs, nullptr, "next", "()Z", &more), 0);
  ASSERT_EQ(JCallIntMethodIn(e, rs, nullptr, "getInt", "(I)I", &v, 1), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(jdbc_FreeStmt(h), 0);
}

TEST_F(StmtTest, ResetReturnsToTheAllocatedState) {
  uint32_t h = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
  JStmt *s = jdbc_stmt_lookup(h);
  give_result(s, "SELECT 1");
  s->flags |= JSTMT_PROC_CALL | JSTMT_DESCRIBED | JSTMT_DESCRIBE_RAN | JSTMT_OUT_PENDING;
  s->executed_rows = 4;
  s->params_described = 1;
  s->stmt_text = strdup("SELECT 1");
  s->cols = coldescs_alloc(2);
  s->ncols = 2;
  jobject java_stmt = jni()->NewLocalRef(s->statement);
  {
    JSlotScope scope; /* the serving JNIEnv a slot would give */
    ASSERT_EQ(scope.enter_stmt(h), 0);
    StmtReset(s);
  }
  EXPECT_EQ(s->flags, JSTMT_PARAMS_DIRTY);
  EXPECT_EQ(s->statement, nullptr);
  EXPECT_EQ(s->result_set, nullptr);
  EXPECT_EQ(s->cols, nullptr);
  EXPECT_EQ(s->ncols, 0);
  EXPECT_EQ(s->executed_rows, 0);
  EXPECT_EQ(s->params_described, 0);
  EXPECT_EQ(s->stmt_text, nullptr);
  EXPECT_EQ(java_bool(java_stmt, "isClosed"), 1);
  jni()->DeleteLocalRef(java_stmt);
  EXPECT_EQ(stmtCheckNoop(s), 0);
  EXPECT_EQ(jdbc_FreeStmt(h), 0);
}

TEST_F(StmtTest, FreeClosesTheJavaStatement) {
  uint32_t h = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
  JStmt *s = jdbc_stmt_lookup(h);
  give_result(s, "SELECT 1");
  jobject java_stmt = jni()->NewGlobalRef(s->statement);
  setErrorMsg(&s->messages, "pending", 15);
  EXPECT_EQ(jdbc_FreeStmt(h), 0);
  EXPECT_EQ(java_bool(java_stmt, "isClosed"), 1);
  jni()->DeleteGlobalRef(java_stmt);
  int rc = 0;
  drain(h, &rc);
  EXPECT_EQ(rc, 21);
}

TEST_F(StmtTest, ServingJNIEnvLastsOnlyWhileASlotRuns) {
  uint32_t h = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &h), 0);
  JStmt *s = jdbc_stmt_lookup(h);
  JConn *c = jdbc_conn_lookup(conn);
  EXPECT_EQ(s->jenv, nullptr);
  EXPECT_EQ(c->jenv, nullptr);
  char buf[256];
  uint32_t len = 0;
  RowSet out{};
  struct Case {
    const char *slot;
    std::function<int()> call;
  } cases[] = {
      {"Prepare", [&] { return jdbc_Prepare(h, "SELECT 1"); }},
      {"Execute", [&] { return jdbc_Execute(h); }},
      {"Fetch", [&] { return jdbc_Fetch(h, 1, &out); }},
      {"MoreResults", [&] { return jdbc_MoreResults(h), 0; }},
      {"SetCursorName", [&] { return jdbc_SetCursorName(h, "c1"); }},
      {"CloseCursor", [&] { return jdbc_CloseCursor(h); }},
      {"PrepareExecute", [&] { return jdbc_PrepareExecute(h, "SELECT 2", nullptr, 0, nullptr); }},
      {"NativeSql", [&] { return jdbc_NativeSql(conn, "SELECT 3", buf, sizeof buf, &len); }},
      {"Commit", [&] { return jdbc_Commit(conn); }},
  };
  for (const Case &k : cases) {
    ASSERT_EQ(k.call(), 0) << k.slot << drained_text(h);
    EXPECT_EQ(s->jenv, nullptr) << k.slot;
    EXPECT_EQ(c->jenv, nullptr) << k.slot;
  }
  rs_free(&out);
  {
    JSlotScope outer;
    ASSERT_EQ(outer.enter_stmt(h), 0);
    EXPECT_EQ(s->jenv, jni());
    EXPECT_EQ(c->jenv, jni());
    EXPECT_EQ(outer.ctx.env, jni());
    /* A slot run inside another on the same thread (the parameter probe's
     * statement) leaves the outer one's JNIEnv in place. */
    EXPECT_EQ(jdbc_CloseCursor(h), 0);
    EXPECT_EQ(s->jenv, jni());
    EXPECT_EQ(c->jenv, jni());
  }
  EXPECT_EQ(s->jenv, nullptr);
  /* Served from another thread: that thread's JNIEnv while it works, none after. */
  JNIEnv *during = nullptr, *theirs = nullptr;
  int entered = -1;
  std::thread other([&] {
    DrvCallOwnerScope same_client(CLIENT_A);
    {
      JSlotScope scope;
      entered = scope.enter_stmt(h);
      theirs = scope.env;
      during = s->jenv;
    }
    JDetachThread(nullptr);
  });
  other.join();
  ASSERT_EQ(entered, 0);
  EXPECT_NE(theirs, jni());
  EXPECT_EQ(during, theirs);
  EXPECT_EQ(s->jenv, nullptr);
  EXPECT_EQ(c->jenv, nullptr);
  EXPECT_EQ(jdbc_FreeStmt(h), 0);
  EXPECT_EQ(c->jenv, nullptr) << "freeing a statement clears its connection's too";
}

}  // namespace
