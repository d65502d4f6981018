/* Connections of the bridge: brace stripping and property lists, the
 * Driver and data-source connect paths against H2, HSQLDB, Derby and
 * recording fixtures, failure messages kept per client, read-only and
 * autocommit settings, commit, rollback, disconnect (rolling back and
 * freeing statements), clean-up of a client that went away, the type cache
 * and the initial SQL file. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "agent/dbsv_main.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-layer.h"
#include "jdbc/tests/bridge_fixture.h"
#include "support/hash.h"

using namespace bridge_test;

namespace {

// Each row gives a text and what StripBraces leaves of it. Blanks outside the braces go only when
// a leading brace is found, and only one pair is removed per call. So "{{x}}" keeps its inner
// pair, "{x" loses its lone opening brace, and "{a}}" loses only its last closing one. A text
// whose first non-blank character is not a brace, such as "a{b}", comes back as it was.
TEST(ConnectTexts, StripBraces) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"{com.x.Driver}", "com.x.Driver"},
      {"  { com.x.Driver }  ", " com.x.Driver "}, /* blanks inside the braces stay */
      {" {com.x.Driver} ", "com.x.Driver"},
      {"{a}}", "a}"},
      {"{ {x} }", " {x} "},
      {"{{x}}", "{x}"}, /* one pair per strip */
      {"{x", "x"},
      {"  abc  ", "  abc  "}, /* no brace: unchanged, blanks included */
      {"a{b}", "a{b}"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char buf[64];
    // The literal is copied into a writable 64-byte buffer because StripBraces takes a char*;
    // every case fits in it.
    snprintf(buf, sizeof buf, "%s", c.in);
    // The input is printed in brackets so that leading and trailing blanks show in a failure
    // message.
    EXPECT_STREQ(StripBraces(buf), c.out) << "[" << c.in << "]";
  }
}

// Renders a parsed list for comparison as its items joined by '|', each written as name=value. An
// item whose value is null is written as its name alone, so "flag" stays "flag" and an empty item
// shows as nothing between two bars.
std::string describe(const JPropertyList *l) {
  std::string s;
  for (int i = 0; i < l->count; i++) {
    if (i) s += "|";
    s += l->items[i].name;
    if (l->items[i].value) s += std::string("=") + l->items[i].value;
  }
  return s;
}

// Items split at semicolons that are outside braces, and braces nest, so "k={x;{y;z}}" stays one
// item. A trailing semicolon adds no item, while ";;" keeps an empty item (count 3 for
// "a=1;;b=2"). An empty text gives a list of zero items.
TEST(ConnectTexts, PropertyLists) {
  struct Case {
    const char *in;
    int count;
    const char *items;
  } cases[] = {
      {"ServerName=h;PortNumber=1234;Encrypt=Y;Opt={a;b}", 4,
       "ServerName=h|PortNumber=1234|Encrypt=Y|Opt={a;b}"},
      {"a=1;b=2;", 2, "a=1|b=2"},
      {"flag", 1, "flag"},
      {"x=a=b", 1, "x=a=b"},
      {"a=1;;b=2", 3, "a=1||b=2"}, /* the empty item ends the list when applied */
      {"=v;b=1", 2, "=v|b=1"},
      {"", 0, ""},
      {"k={x;{y;z}};m=2", 2, "k={x;{y;z}}|m=2"},
  };
  for (const Case &c : cases) {
    JPropertyList *l = ParsePropertyList(c.in);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->count, c.count) << c.in;
    EXPECT_EQ(describe(l), c.items) << c.in;
    FreePropertyList(l);
  }
  // A null text still yields a list object, with no items, so it is freed like any other.
  JPropertyList *none = ParsePropertyList(nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->count, 0);
  FreePropertyList(none);
}

// 120 items are offered and only the first 100 are kept in their order. Item index 99 is "p100",
// and p101 to p120 are dropped.
TEST(ConnectTexts, PropertyListKeepsFirstHundredItems) {
  std::string text;
  for (int i = 1; i <= 120; i++) text += "p" + std::to_string(i) + "=" + std::to_string(i) + ";";
  JPropertyList *l = ParsePropertyList(text.c_str());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 100);
  EXPECT_STREQ(l->items[99].name, "p100");
  FreePropertyList(l);
}

/* A client with an environment, cleaned up at the end. */
struct Client {
  // The owner value put in a DrvCallOwnerScope around every call made through this client, so the
  // bridge sees each call as coming from this client.
  uintptr_t id;
  uint32_t env = 0;
  // The environment is opened as this client, so the reference it takes belongs to this owner.
  explicit Client(uintptr_t who) : id(who) {
    DrvCallOwnerScope s(id);
    env = open_env();
  }
  // Any connection the test left open for this owner is dropped first, and only then is the
  // environment reference released.
  ~Client() {
    DrvCallOwnerScope s(id);
    jconn_drop_owner(id);
    jdbc_FreeEnv(env);
  }
  // Returns the bridge's status unchanged; the connection handle comes back through h.
  int connect(Record &r, uint32_t *h) {
    DrvCallOwnerScope s(id);
    return jdbc_Connect(env, &r.r, h);
  }
  // Drains the messages posted on this client's environment. A second call right after returns
  // none, as the failure-message test checks.
  std::vector<std::string> env_messages() {
    DrvCallOwnerScope s(id);
    return drain(env);
  }
};

// The stored class is the driver text with its braces and outer blanks removed and dots turned
// into slashes. The second row shows that blanks and two brace pairs around the driver, and braces
// around the URL, are all accepted.
TEST(Connect, DriverPathsOfThreeDatabases) {
  Client a(CLIENT_A);
  struct Case {
    const char *driver, *url, *user, *password, *stored_class;
  } cases[] = {
      {"org.h2.Driver", "jdbc:h2:mem:c1", nullptr, nullptr, "org/h2/Driver"},
      {" {{org.h2.Driver}} ", "{jdbc:h2:mem:c2}", "sa", "", "org/h2/Driver"},
      {"org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:c3", "SA", "", "org/hsqldb/jdbc/JDBCDriver"},
      {"org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:c4;create=true", nullptr,
       nullptr, "org/apache/derby/jdbc/EmbeddedDriver"},
  };
  for (const Case &c : cases) {
    Record r(c.driver, c.url, c.user, c.password);
    uint32_t h = 0;
    ASSERT_EQ(a.connect(r, &h), 0) << c.driver;
    // Connection handles carry 0xBBBB in their upper 16 bits.
    EXPECT_EQ(h >> 16, 0xBBBBu);
    // The lookup is made as the owning client; another owner gets nothing for the same handle.
    DrvCallOwnerScope s(a.id);
    JConn *conn = jdbc_conn_lookup(h);
    ASSERT_NE(conn, nullptr);
    EXPECT_STREQ(conn->driver_class, c.stored_class);
    EXPECT_EQ(conn->odbc_version, 2);
    EXPECT_EQ(conn->utf8, JMODE_PLATFORM);
    EXPECT_EQ(conn->handle, h);
    EXPECT_NE(conn->connection, nullptr);
    EXPECT_NE(conn->metadata, nullptr);
    EXPECT_EQ(conn->can_get_param_metadata, 1);
    // Two query forms are tried so that one of them runs on each of the three databases; || stops
    // at the first one that returns 7.
    EXPECT_EQ(java_query_int(conn->connection, "VALUES 7") == 7 ||
                  java_query_int(conn->connection, "SELECT 7 FROM (VALUES(0))") == 7,
              true);
    // After a disconnect the handle is gone from the lookup, and a second disconnect answers 21.
    EXPECT_EQ(jdbc_Disconnect(h), 0);
    EXPECT_EQ(jdbc_conn_lookup(h), nullptr);
    EXPECT_EQ(jdbc_Disconnect(h), 21);
  }
}

// Only the exact four option bytes of the first row switch the connection to UTF-8, and bytes
// after them are ignored. Three bytes, a different third byte, or no options leave it in platform
// mode.
TEST(Connect, ClientOptionsSwitchUtf8) {
  Client a(CLIENT_A);
  struct Case {
    const char *options;
    int utf8;
  } cases[] = {
      {"\x57\x7F\x01\x01", JMODE_UTF8},
      {"\x57\x7F\x01\x01zz", JMODE_UTF8},
      {"\x57\x7F\x01", JMODE_PLATFORM},
      {"\x57\x7F\x02\x01", JMODE_PLATFORM},
      {nullptr, JMODE_PLATFORM},
  };
  for (const Case &c : cases) {
    // The fifth Record argument is the read-only flag (0 here) and the sixth is the client's
    // option bytes.
    Record r("org.h2.Driver", "jdbc:h2:mem:u", nullptr, nullptr, 0, c.options);
    uint32_t h = 0;
    ASSERT_EQ(a.connect(r, &h), 0);
    DrvCallOwnerScope s(a.id);
    EXPECT_EQ(jdbc_conn_lookup(h)->utf8, c.utf8);
    EXPECT_EQ(jdbc_Disconnect(h), 0);
  }
}

// The text after the semicolon in the driver field is kept as the XA data-source class, while the
// part before it is the driver class. Both are stored with dots turned into slashes.
TEST(Connect, XaDataSourceClassAfterSemicolon) {
  Client a(CLIENT_A);
  Record r("org.h2.Driver;org.h2.jdbcx.JdbcDataSource", "jdbc:h2:mem:xa");
  uint32_t h = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  JConn *conn = jdbc_conn_lookup(h);
  EXPECT_STREQ(conn->driver_class, "org/h2/Driver");
  EXPECT_STREQ(conn->xa_ds_class, "org/h2/jdbcx/JdbcDataSource");
  EXPECT_EQ(jdbc_Disconnect(h), 0);
}

// The recording driver logs url|user|password, writing a null as <absent> and any other value in
// brackets. So a null user stays null and an empty one stays empty on the way to the driver.
TEST(Connect, UserAndPasswordReachTheDriverAsSent) {
  Client a(CLIENT_A);
  struct Case {
    const char *user, *password, *seen;
  } cases[] = {
      {nullptr, nullptr, "jdbc:rec:x|<absent>|<absent>"},
      {"", "", "jdbc:rec:x|[]|[]"},
      {"bob", nullptr, "jdbc:rec:x|[bob]|<absent>"},
      {"bob", "s3cret", "jdbc:rec:x|[bob]|[s3cret]"},
  };
  for (const Case &c : cases) {
    Record r("qmrtest.RecordingDriver", "jdbc:rec:x", c.user, c.password);
    // h starts non-zero so that the check below shows the failed connect writes 0 into it.
    uint32_t h = 7;
    /* The driver answers null: 50, no handle and no message. */
    EXPECT_EQ(a.connect(r, &h), 50);
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(a.env_messages().empty());
    EXPECT_EQ(java_static_string("qmrtest/RecordingDriver", "last"), c.seen);
  }
}

// Each property calls the setter found for its name. Y and t give true; 0, or no value at all,
// gives false for Encrypt; a number setter without a value gets 0; Trace is called without an
// argument and its value is dropped. The braces around the whole text are removed. The empty item
// stops the list, so ServerName=b is never applied. An unknown name answers 15 before any setter
// runs, even one listed ahead of it. Null and empty user and password reach getConnection as sent.
TEST(Connect, DataSourcePropertiesUseTheSetterFound) {
  Client a(CLIENT_A);
  struct Case {
    const char *props, *user, *password;
    int status;
    const char *calls;
  } cases[] = {
      {"ServerName=h;PortNumber=1234;Encrypt=Y;Opt={a;b}", nullptr, nullptr, 50,
       "ServerName=h;PortNumber=1234;Encrypt=true;Opt={a;b};getConnection(null,null)"},
      {"Encrypt=t;Encrypt=0;Encrypt;PortNumber;Trace=ignored", "", "", 50,
       "Encrypt=true;Encrypt=false;Encrypt=false;PortNumber=0;Trace;getConnection([],[])"},
      {"{ServerName=x}", "u", "p", 50, "ServerName=x;getConnection([u],[p])"},
      {"ServerName=a;;ServerName=b", nullptr, nullptr, 50, "ServerName=a;getConnection(null,null)"},
      {"NoSuchThing=1;ServerName=z", nullptr, nullptr, 15, ""},
  };
  for (const Case &c : cases) {
    // Clears the data source's recorded calls so each row sees only its own.
    java_static_void("qmrtest/RecordingDataSource", "reset");
    Record r("qmrtest.RecordingDataSource", c.props, c.user, c.password);
    uint32_t h = 0;
    EXPECT_EQ(a.connect(r, &h), c.status) << c.props;
    EXPECT_EQ(java_static_string("qmrtest/RecordingDataSource", "calls"), c.calls) << c.props;
  }
}

// A setter that refuses its value makes the connect answer 15, and its message is posted once on
// the environment with SQLSTATE HY024.
TEST(Connect, DataSourceSetterFailurePostsItsMessage) {
  Client a(CLIENT_A);
  Record r("qmrtest.RecordingDataSource", "Failing=x");
  uint32_t h = 0;
  EXPECT_EQ(a.connect(r, &h), 15);
  auto msgs = a.env_messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "[JDBC Server]setter refused[SQLSTATE:HY024]");
}

// The URL and User come from the property list's setters, and the password comes from the record.
TEST(Connect, H2DataSourceWithPropertyList) {
  Client a(CLIENT_A);
  Record r("org.h2.jdbcx.JdbcDataSource", "URL=jdbc:h2:mem:ds1;User=sa;Description=d", "sa", "");
  uint32_t h = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  JConn *conn = jdbc_conn_lookup(h);
  ASSERT_NE(conn, nullptr);
  EXPECT_STREQ(conn->driver_class, "org/h2/jdbcx/JdbcDataSource");
  EXPECT_EQ(java_query_int(conn->connection, "SELECT 3"), 3);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
}

// A class that cannot be found and a class that is not a driver both answer 3, but only the first
// posts a message. A database that is not found and a URL no driver takes both answer 50, and only
// Derby's refusal posts a message. Client b must see none of them.
TEST(Connect, FailureMessagesReachOnlyTheClientThatConnected) {
  Client a(CLIENT_A), b(CLIENT_B);
  struct Case {
    const char *driver, *url;
    int status;
    const char *message; /* prefix of the one message, or null for none */
  } cases[] = {
      {"com.nosuch.Driver", "jdbc:x:", 3, "[JDBC Server]java.lang.NoClassDefFoundError: com/nosuch/Driver[SQLSTATE:S1000]"},
      {"java.lang.String", "jdbc:x:", 3, nullptr},
      {"org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:nosuchdb", 50,
       "[JDBC Server]Database 'memory:nosuchdb' not found."},
      {"org.h2.Driver", "jdbc:nosuch:", 50, nullptr},
  };
  for (const Case &c : cases) {
    Record r(c.driver, c.url);
    uint32_t h = 0;
    EXPECT_EQ(a.connect(r, &h), c.status) << c.driver;
    // b is drained before a, so a message wrongly posted to b cannot hide behind a's check.
    EXPECT_TRUE(b.env_messages().empty()) << c.driver;
    auto msgs = a.env_messages();
    if (!c.message) {
      EXPECT_TRUE(msgs.empty()) << c.driver;
      continue;
    }
    ASSERT_EQ(msgs.size(), 1u) << c.driver;
    // rfind with a start position of 0 is a prefix test; the message may go on past the expected
    // text.
    EXPECT_EQ(msgs[0].rfind(c.message, 0), 0u) << msgs[0];
    EXPECT_TRUE(a.env_messages().empty()); /* drained */
  }
}

// A null driver class answers 3 and leaves no handle.
TEST(Connect, MissingDriverClassAnswers3) {
  Client a(CLIENT_A);
  Record r(nullptr, "jdbc:h2:mem:x");
  uint32_t h = 0;
  EXPECT_EQ(a.connect(r, &h), 3);
  EXPECT_EQ(h, 0u);
}

// An environment handle owned by another client and one never given out both answer 21.
TEST(Connect, UnknownEnvironmentAnswers21) {
  Client a(CLIENT_A);
  Record r("org.h2.Driver", "jdbc:h2:mem:x");
  uint32_t h = 0;
  DrvCallOwnerScope s(CLIENT_B); /* no reference of its own */
  EXPECT_EQ(jdbc_Connect(a.env, &r.r, &h), 21);
  EXPECT_EQ(jdbc_Connect(a.env + 1, &r.r, &h), 21);
}

TEST(Connect, ReadOnlyAndAutocommitSettings) {
  Client a(CLIENT_A);
  struct Case {
    int read_only, autocommit_off;
  } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const Case &c : cases) {
    // The autocommit option is a global that is read while connecting, so it is set before each
    // connect.
    opt_autocommit_off = c.autocommit_off;
    Record r("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:ro", "SA", "", c.read_only);
    uint32_t h = 0;
    ASSERT_EQ(a.connect(r, &h), 0);
    DrvCallOwnerScope s(a.id);
    JConn *conn = jdbc_conn_lookup(h);
    EXPECT_EQ(conn->read_only_asked, c.read_only);
    EXPECT_EQ(conn->read_only, c.read_only);
    EXPECT_EQ(conn->autocommit_off, c.autocommit_off);
    // Both the flags kept on the record and the state of the Java connection itself are checked.
    EXPECT_EQ(java_bool(conn->connection, "isReadOnly"), c.read_only);
    EXPECT_EQ(java_bool(conn->connection, "getAutoCommit"), c.autocommit_off ? 0 : 1);
    EXPECT_EQ(jdbc_Disconnect(h), 0);
  }
  // Reset so that later tests connect with autocommit on.
  opt_autocommit_off = 0;
}

TEST(Connect, CommitRollbackAndDisconnectRollsBack) {
  Client a(CLIENT_A);
  opt_autocommit_off = 1;
  // DB_CLOSE_DELAY=-1 keeps the in-memory database alive after its last connection closes, so the
  // reconnect below still finds table t.
  Record r("org.h2.Driver", "jdbc:h2:mem:tx;DB_CLOSE_DELAY=-1");
  uint32_t h = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  jobject c = jdbc_conn_lookup(h)->connection;
  ASSERT_EQ(java_update(c, "CREATE TABLE t (a INT)"), 0);
  struct Step {
    const char *sql; /* run before the end of the transaction */
    bool commit;
    // Traced through the steps: 1 rolled back leaves 0 rows, 2 committed gives 1, 3 rolled back
    // stays 1, and 4 committed gives 2.
    int rows_after;
  } steps[] = {
      {"INSERT INTO t VALUES (1)", false, 0},
      {"INSERT INTO t VALUES (2)", true, 1},
      {"INSERT INTO t VALUES (3)", false, 1},
      {"INSERT INTO t VALUES (4)", true, 2},
  };
  for (const Step &st : steps) {
    ASSERT_EQ(java_update(c, st.sql), 1);
    EXPECT_EQ(st.commit ? jdbc_Commit(h) : jdbc_Rollback(h), 0);
    EXPECT_EQ(java_query_int(c, "SELECT COUNT(*) FROM t"), st.rows_after) << st.sql;
  }
  ASSERT_EQ(java_update(c, "INSERT INTO t VALUES (5)"), 1);
  EXPECT_EQ(jdbc_Disconnect(h), 0); /* rolls back the open transaction */
  // Once the handle is disconnected, commit and rollback on it answer 21.
  EXPECT_EQ(jdbc_Commit(h), 21);
  EXPECT_EQ(jdbc_Rollback(h), 21);
  opt_autocommit_off = 0;
  // The second connection names the same database and runs with autocommit on. Its count of 2
  // shows that row 5 was rolled back at disconnect.
  Record r2("org.h2.Driver", "jdbc:h2:mem:tx");
  // jdbc_Connect is called directly because the scope above already runs as client A.
  ASSERT_EQ(jdbc_Connect(a.env, &r2.r, &h), 0);
  jobject c2 = jdbc_conn_lookup(h)->connection;
  EXPECT_EQ(java_query_int(c2, "SELECT COUNT(*) FROM t"), 2);
  EXPECT_EQ(java_update(c2, "DROP TABLE t"), 0);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
}

/* The savepoints the layers take in a client's open transaction: each
 * rollback to one undoes what followed it and leaves one to roll back to
 * again (HSQLDB ends a savepoint at a rollback to it, H2 and Derby keep
 * it); what came before stays, and after the release the rest commits.
 * Where the driver refuses savepoints (as HSQLDB's and Derby's do in a
 * global transaction), or takes one and refuses the rollback to it (as
 * PostgreSQL's does there), the SQL statements serve in its place, in the
 * form each database takes; where those are refused too, none is set, the
 * driver's refusal is posted and the transaction goes on as it was. */
TEST(Connect, SavepointServesAgainAfterEachRollback) {
  // Rows 2 and 3 are each undone by a rollback to the savepoint, row 1 comes before it and row 4
  // after the release. So the table ends with 1 and 4 in every row of the table, a sum of 5 and a
  // count of 2, also where no savepoint could be set.
  Client a(CLIENT_A);
  const char *const nosp = "qmrtest.NoSavepointDriver";
  const struct {
    const char *driver, *url;
    // False only for the row where both the driver's savepoints and the SQL forms are refused.
    bool taken;
  } cases[] = {{"org.h2.Driver", "jdbc:h2:mem:sp", true},
               {"org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:sp", true},
               {"org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:sp;create=true", true},
               {nosp, "jdbc:qmrnosp:refuse=driver~url=jdbc:h2:mem:spd", true},
               {nosp, "jdbc:qmrnosp:refuse=driver~url=jdbc:hsqldb:mem:spd", true},
               {nosp, "jdbc:qmrnosp:refuse=driver~url=jdbc:derby:memory:spd;create=true", true},
               {nosp, "jdbc:qmrnosp:refuse=rollback~url=jdbc:hsqldb:mem:spr", true},
               {nosp, "jdbc:qmrnosp:refuse=rollback~url=jdbc:derby:memory:spr;create=true", true},
               {nosp, "jdbc:qmrnosp:refuse=all~url=jdbc:hsqldb:mem:spa", false}};
  // The qmrnosp URL names what the wrapping driver refuses and, after "~url=", the database it
  // wraps.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    opt_autocommit_off = 1;
    Record r(c.driver, c.url);
    uint32_t h = 0;
    const int connected = a.connect(r, &h);
    // The option is reset before the ASSERT, so a failed connect cannot leave autocommit off for
    // the later rows.
    opt_autocommit_off = 0;
    ASSERT_EQ(connected, 0) << testing::PrintToString(a.env_messages());
    DrvCallOwnerScope s(a.id);
    jobject conn = jdbc_conn_lookup(h)->connection;
    ASSERT_EQ(java_update(conn, "CREATE TABLE sp (a INT)"), 0);
    ASSERT_EQ(java_update(conn, "INSERT INTO sp VALUES (1)"), 1);
    void *sp = nullptr;
    if (!c.taken) {
      // With every form refused, the call fails, sp stays null and the refusal is posted on the
      // connection handle.
      EXPECT_NE(jdbc_savepoint_set(h, &sp), 0);
      EXPECT_EQ(sp, nullptr);
      EXPECT_FALSE(drain(h).empty());
    } else {
      ASSERT_EQ(jdbc_savepoint_set(h, &sp), 0) << testing::PrintToString(drain(h));
      for (int v : {2, 3}) {
        ASSERT_EQ(java_update(conn, ("INSERT INTO sp VALUES (" + std::to_string(v) + ")").c_str()), 1);
        // sp is passed by address so the rollback can leave in it the savepoint to use next; it
        // must not be null after either rollback.
        ASSERT_EQ(jdbc_savepoint_rollback(h, &sp), 0) << v << testing::PrintToString(drain(h));
        ASSERT_NE(sp, nullptr);
      }
    }
    ASSERT_EQ(java_update(conn, "INSERT INTO sp VALUES (4)"), 1);
    // The release is also expected to answer 0 when sp is null because no savepoint was set.
    EXPECT_EQ(jdbc_savepoint_release(h, sp), 0) << testing::PrintToString(drain(h));
    EXPECT_EQ(jdbc_Commit(h), 0);
    EXPECT_EQ(java_query_int(conn, "SELECT SUM(a) FROM sp"), 5);
    EXPECT_EQ(java_query_int(conn, "SELECT COUNT(*) FROM sp"), 2);
    EXPECT_EQ(java_update(conn, "DROP TABLE sp"), 0);
    EXPECT_EQ(jdbc_Commit(h), 0);
    EXPECT_EQ(jdbc_Disconnect(h), 0);
  }
}

// Disconnecting frees both statements, so checking or freeing them afterwards answers 21.
TEST(Connect, DisconnectFreesTheConnectionsStatements) {
  Client a(CLIENT_A);
  Record r("org.h2.Driver", "jdbc:h2:mem:st");
  uint32_t h = 0, s1 = 0, s2 = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  ASSERT_EQ(jdbc_AllocStmt(h, &s1), 0);
  ASSERT_EQ(jdbc_AllocStmt(h, &s2), 0);
  EXPECT_EQ(jdbc_CheckStmtHandle(s1), 0);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
  EXPECT_EQ(jdbc_CheckStmtHandle(s1), 21);
  EXPECT_EQ(jdbc_CheckStmtHandle(s2), 21);
  EXPECT_EQ(jdbc_FreeStmt(s1), 21);
}

// Client b's commit, statement allocation and disconnect on a's connection all answer 21 and leave
// it open, as a's own disconnect still succeeds.
TEST(Connect, AnotherClientCannotUseOrCloseTheConnection) {
  Client a(CLIENT_A), b(CLIENT_B);
  Record r("org.h2.Driver", "jdbc:h2:mem:own");
  uint32_t h = 0, st = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  {
    DrvCallOwnerScope s(b.id);
    EXPECT_EQ(jdbc_Commit(h), 21);
    EXPECT_EQ(jdbc_AllocStmt(h, &st), 21);
    EXPECT_EQ(jdbc_Disconnect(h), 21);
  }
  DrvCallOwnerScope s(a.id);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
}

// b's connection keeps the table and watches from outside. Client A runs on a thread of its own
// and leaves an insert uncommitted with an open statement.
TEST(Connect, ClientGoneRollsBackAndClosesItsConnections) {
  Client b(CLIENT_B);
  opt_autocommit_off = 1;
  Record setup("org.h2.Driver", "jdbc:h2:mem:gone;DB_CLOSE_DELAY=-1");
  uint32_t hb = 0;
  ASSERT_EQ(b.connect(setup, &hb), 0);
  DrvCallOwnerScope sb(b.id);
  jobject cb = jdbc_conn_lookup(hb)->connection;
  ASSERT_EQ(java_update(cb, "CREATE TABLE g (a INT)"), 0);

  uint32_t ha = 0, st = 0;
  std::thread client([&] {
    DrvCallOwnerScope s(CLIENT_A);
    // Called on the new thread before it allocates its environment, as the concurrency test does
    // on its main thread.
    set_vm_environment();
    uint32_t env = 0;
    ASSERT_EQ(jdbc_AllocEnv(nullptr, &env), 0);
    Record r("org.h2.Driver", "jdbc:h2:mem:gone");
    ASSERT_EQ(jdbc_Connect(env, &r.r, &ha), 0);
    ASSERT_EQ(jdbc_AllocStmt(ha, &st), 0);
    ASSERT_EQ(java_update(jdbc_conn_lookup(ha)->connection, "INSERT INTO g VALUES (1)"), 1);
    /* The transport ends, then its thread. */
    jdbc_client_gone(CLIENT_A);
    // The client's transport ending must roll back A's transaction, close its connection and free
    // its statement, with no disconnect call.
    JDetachThread(nullptr);
  });
  client.join();
  // A count of 0 shows that A's uncommitted insert was rolled back.
  EXPECT_EQ(java_query_int(cb, "SELECT COUNT(*) FROM g"), 0);
  DrvCallOwnerScope sa(CLIENT_A);
  EXPECT_EQ(jdbc_conn_lookup(ha), nullptr);
  EXPECT_EQ(jdbc_CheckStmtHandle(st), 21);
  DrvCallOwnerScope sb2(b.id);
  // Only b's environment reference is left, so the gone client's reference was released too.
  EXPECT_EQ(jenv_refcount(), 1);
  EXPECT_EQ(java_update(cb, "DROP TABLE g"), 0);
  EXPECT_EQ(jdbc_Disconnect(hb), 0);
  opt_autocommit_off = 0;
}

/* The XA slots enter through the slot scope: the serving JNIEnv they set
 * on the connection record ends with the call, also when the call is
 * refused (no XA connection open). */
TEST(Connect, XaSlotsLeaveNoServingJNIEnvBehind) {
  // This connection came through the Driver path, so it has no XA connection. After each XA entry,
  // refused or not, conn->jenv must be null again.
  Client a(CLIENT_A);
  Record r("org.h2.Driver", "jdbc:h2:mem:xa_scope", "sa", "");
  uint32_t h = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  JConn *conn = jdbc_conn_lookup(h);
  ASSERT_NE(conn, nullptr);
  // A one-byte global transaction id with format 1.
  XID xid{};
  xid.formatID = 1;
  xid.gtrid_length = 1;
  xid.data[0] = 'g';
  const DRV_Entries *xa = jdbc_xa_entries();
  EXPECT_EQ(xa->DRV_XaStart(h, &xid, 0, 0), XA_EINVAL);
  EXPECT_EQ(conn->jenv, nullptr);
  EXPECT_EQ(xa->DRV_XaRecover(h, nullptr, 0, 0, 0), XA_EINVAL);
  EXPECT_EQ(conn->jenv, nullptr);
  // Closing with no XA connection open answers 0.
  EXPECT_EQ(xa->DRV_XaClose(h, "", 0, 0), 0) << "nothing to close";
  EXPECT_EQ(conn->jenv, nullptr);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
}

// The type cache is a hash keyed by an int16_t SQL type. 12, 1 and 4 are the java.sql.Types codes
// of VARCHAR, CHAR and INTEGER: the two character types take quotes as literal prefix and suffix,
// the integer type takes none.
TEST(Connect, TypeCacheKeepsNamesAndDelimitersByType) {
  Client a(CLIENT_A);
  Record r("org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:types", "SA", "");
  uint32_t h = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  JConn *conn = jdbc_conn_lookup(h);
  ASSERT_NE(conn->type_cache, nullptr);
  EXPECT_GT(conn->type_cache->entries, 5);
  struct Case {
    int16_t type;
    const char *prefix, *suffix;
  } cases[] = {{12, "'", "'"}, {1, "'", "'"}, {4, "", ""}};
  for (const Case &c : cases) {
    auto *e = static_cast<TypeCacheEntry *>(hash_get(conn->type_cache, &c.type));
    ASSERT_NE(e, nullptr) << c.type;
    EXPECT_STREQ(e->literal_prefix, c.prefix) << c.type;
    EXPECT_STREQ(e->literal_suffix, c.suffix) << c.type;
    EXPECT_GT(strlen(e->type_name), 0u);
    // The type names are expected to be at most 60 bytes long.
    EXPECT_LE(strlen(e->type_name), 60u);
  }
  EXPECT_EQ(jdbc_Disconnect(h), 0);
}

TEST(Connect, TypeCacheStaysEmptyBeforeTheHandshake) {
  Client a(CLIENT_A);
  // With the broker handshake cleared, the connect still builds the cache object but fills no
  // entries into it.
  jdbc_broker_handshake.store(0);
  Record r("org.h2.Driver", "jdbc:h2:mem:nohs");
  uint32_t h = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  JConn *conn = jdbc_conn_lookup(h);
  ASSERT_NE(conn->type_cache, nullptr);
  EXPECT_EQ(conn->type_cache->entries, 0);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
  // Restored so that later connects fill their type caches again.
  jdbc_broker_handshake.store(JDBC_HANDSHAKE_ITEM);
}

TEST(Connect, PrestoTargetIsCheckedWithSelectOne) {
  Client a(CLIENT_A);
  (void)java_static_string("com/facebook/presto/jdbc/PrestoDriver", "takeCalls");
  Record r("com.facebook.presto.jdbc.PrestoDriver", "jdbc:presto:p1");
  uint32_t h = 0;
  /* The stand-in refuses getTypeInfo: the type cache stays empty and the
   * connect still succeeds. */
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  JConn *conn = jdbc_conn_lookup(h);
  // Only the Presto driver class sets the presto flag; the H2 connection below keeps 0.
  EXPECT_EQ(conn->presto, 1);
  EXPECT_STREQ(conn->driver_class, "com/facebook/presto/jdbc/PrestoDriver");
  EXPECT_EQ(conn->type_cache->entries, 0);
  std::string calls = java_static_string("com/facebook/presto/jdbc/PrestoDriver", "takeCalls");
  EXPECT_EQ(calls.rfind("sql:select 1\n", 0), 0u) << calls;
  EXPECT_NE(calls.find("getTypeInfo"), std::string::npos) << calls;
  EXPECT_EQ(jdbc_Disconnect(h), 0);
  /* Only the exact class name marks a Presto target. */
  Record h2("org.h2.Driver", "jdbc:h2:mem:np");
  ASSERT_EQ(a.connect(h2, &h), 0);
  EXPECT_EQ(jdbc_conn_lookup(h)->presto, 0);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
}

// Two connections of the same client, one on H2 and one on the Presto class, take the same
// NativeSql calls.
TEST(Connect, NativeSqlGivesTheDriversTextOfTheClientsStatement) {
  Client a(CLIENT_A);
  Record h2("org.h2.Driver", "jdbc:h2:mem:native");
  Record presto("com.facebook.presto.jdbc.PrestoDriver", "jdbc:presto:native");
  uint32_t h = 0, p = 0;
  ASSERT_EQ(a.connect(h2, &h), 0);
  ASSERT_EQ(a.connect(presto, &p), 0);
  DrvCallOwnerScope s(a.id);
  const struct {
    uint32_t *conn;
    const char *sql;
    uint32_t buflen;
    int status;
    // "SELECT 1" has 8 characters and needs 9 bytes. A 9-byte buffer takes it whole, 8 bytes keep
    // 7 characters and answer 19, and 5 bytes keep "SELE". len is the length written, not the full
    // length.
    const char *text;
  } cases[] = {
      {&h, "SELECT 1", 4096, 0, "SELECT 1"},
      {&h, "SELECT 1", 5, 19, "SELE"}, /* cut to the buffer */
      {&h, "SELECT 1", 9, 0, "SELECT 1"},
      {&h, "SELECT 1", 8, 19, "SELECT "},
      /* On a Presto target prepare turns the marker into 0x01; the native
       * text is the driver's answer to the client's own text. */
      {&p, "SELECT 'a?b', ? FROM t", 4096, 0, "SELECT 'a?b', ? FROM t"},
  };
  for (const auto &c : cases) {
    char buf[4096];
    // Filling with 'x' makes the string compare show that a terminating NUL was written inside the
    // buffer.
    memset(buf, 'x', sizeof buf);
    // len starts at 99 so the check shows it is always written, even on the unknown handle below,
    // where it is set to 0.
    uint32_t len = 99;
    EXPECT_EQ(jdbc_NativeSql(*c.conn, c.sql, buf, c.buflen, &len), c.status) << c.sql << " " << c.buflen;
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(len, strlen(c.text));
  }
  char buf[16];
  uint32_t len = 99;
  EXPECT_EQ(jdbc_NativeSql(0xBBBB0999u, "SELECT 1", buf, sizeof buf, &len), 21);
  EXPECT_EQ(len, 0u);
  {
    DrvCallOwnerScope other(CLIENT_B);
    // A null length pointer is passed here, and another client's handle still answers 21.
    EXPECT_EQ(jdbc_NativeSql(h, "SELECT 1", buf, sizeof buf, nullptr), 21) << "another client's connection";
  }
  EXPECT_EQ(jdbc_Disconnect(h), 0);
  EXPECT_EQ(jdbc_Disconnect(p), 0);
}

/* Every other client text that becomes a Java String (connect texts, the
 * text of NativeSql and of a prepare, an option's text, a cursor name, a
 * catalog call's name) is refused when it is not valid in the client's
 * encoding (an overlong form, in UTF-8 mode and in the platform mode of the
 * tests' UTF-8 VM): 121 and a message naming it, and the text never
 * reaches the driver. */
TEST(Connect, TextsNotValidInTheClientsEncodingAreRefusedNamingThem) {
  Client a(CLIENT_A);
  // Builds the one message each refusal must post, naming the text that was refused.
  auto refused = [](const char *what) {
    return std::vector<std::string>{std::string("[JDBC Server]") + what +
                                    ": text not valid in the client's character encoding (UTF-8)[SQLSTATE:22018]"};
  };
  // Both the option bytes of UTF-8 mode and no options (platform mode) are run through every
  // check.
  for (const char *options : {"\x57\x7F\x01\x01", static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(options ? "UTF-8 mode" : "platform mode");
    const struct {
      const char *url, *user, *password, *what;
    } connects[] = {
        {"jdbc:h2:mem:t\xC0\xAF", nullptr, nullptr, "URL"},
        {"jdbc:h2:mem:t", "s\xC0\xAF", nullptr, "User name"},
        {"jdbc:h2:mem:t", "sa", "p\xC0\xAF", "Password"},
    };
    for (const auto &c : connects) {
      Record r("org.h2.Driver", c.url, c.user, c.password, 0, options);
      uint32_t h = 0;
      EXPECT_EQ(a.connect(r, &h), 121) << c.what;
      // Each refused connect posts exactly one message on the environment, naming the URL, User
      // name or Password.
      EXPECT_EQ(a.env_messages(), refused(c.what));
    }
    Record r("org.h2.Driver", "jdbc:h2:mem:texts", nullptr, nullptr, 0, options);
    uint32_t h = 0, stmt = 0;
    ASSERT_EQ(a.connect(r, &h), 0);
    DrvCallOwnerScope s(a.id);
    ASSERT_EQ(jdbc_AllocStmt(h, &stmt), 0);
    char buf[64];
    uint32_t len = 0;
    EXPECT_EQ(jdbc_NativeSql(h, "SELECT '\xC0\xAF'", buf, sizeof buf, &len), 121);
    EXPECT_EQ(drain(h), refused("SQL text"));
    char catalog[] = "C\xC0\xAF";
    // The option number whose text goes to setCatalog, as the expected message shows; the refusal
    // is posted on the connection handle.
    EXPECT_EQ(jdbc_SetOption(h, 0x2103006D, catalog), 121);
    EXPECT_EQ(drain(h), refused("Argument of setCatalog"));
    // Refusals on a statement are posted on the statement handle, not on the connection.
    EXPECT_EQ(jdbc_Prepare(stmt, "SELECT '\xC0\xAF'"), 121);
    EXPECT_EQ(drain(stmt), refused("SQL text"));
    // The statement gets a valid prepare before its cursor name is set.
    ASSERT_EQ(jdbc_Prepare(stmt, "SELECT 1"), 0);
    EXPECT_EQ(jdbc_SetCursorName(stmt, "C\xC0\xAF"), 121);
    EXPECT_EQ(drain(stmt), refused("Argument of setCursorName"));
    char table[] = "T\xC0\xAF";
    // The table name is the third field, which the message counts as argument 3.
    DDTablesParams p{nullptr, nullptr, table, nullptr};
    EXPECT_EQ(jdbc_DDTables(stmt, &p), 121);
    EXPECT_EQ(drain(stmt), refused("Catalog function argument 3"));
    EXPECT_EQ(jdbc_FreeStmt(stmt), 0);
    EXPECT_EQ(jdbc_Disconnect(h), 0);
  }
}

/* ---- initial SQL file ---------------------------------------------------- */

struct InitSqlCase {
  const char *name;
  const char *file; /* contents */
  // What runInitSql is expected to return for the file.
  int result;
  // What read_rows is expected to return afterwards.
  const char *rows; /* values of t.v in order, '|'-separated */
};

// Reads column v of t in id order through JNI inside a local frame, joined by '|', with a null
// string read as empty. If the statement cannot be created or the query fails, the pending Java
// exception is cleared and "(no table)" is returned.
std::string read_rows(jobject c) {
  JNIEnv *env = jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject st = nullptr, rs = nullptr;
  jstring q = env->NewStringUTF("SELECT v FROM t ORDER BY id");
  std::string out;
  if (JCallObjectMethod(env, c, nullptr, "createStatement", "()Ljava/sql/Statement;", &st) ||
      JCallObjectMethod(env, st, nullptr, "executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;",
                        &rs, q)) {
    env->ExceptionClear();
    return "(no table)";
  }
  jboolean more = JNI_FALSE;
  bool first = true;
  // The loop ends when next fails or reports no further row.
  while (JCallBooleanMethod(env, rs, nullptr, "next", "()Z", &more) == 0 && more) {
    jobject s = nullptr;
    JCallObjectMethod(env, rs, nullptr, "getString", "(I)Ljava/lang/String;", &s, 1);
    char *t = JStringToUtf8(env, static_cast<jstring>(s), nullptr);
    if (!first) out += "|";
    first = false;
    out += t ? t : "";
    free(t);
    // Each row's string is released at once, so the number of local references stays the same
    // however many rows there are.
    env->DeleteLocalRef(s);
  }
  return out;
}

TEST(InitialSql, StatementsSplitAtLineEndingSemicolons) {
  std::string long_value(3000, 'x');
  std::string long_file = "INSERT INTO t (v) VALUES ('" + long_value + "');\n";
  // A statement ends only at a semicolon that closes a line, and blanks after it are allowed; a
  // semicolon inside a line stays part of the statement. Lines whose first non-blank is '#' are
  // skipped. A failing statement does not stop the rest and the result is still 0. A last
  // statement with no semicolon is not run and the result is -1, so only 'i' lands. The long row
  // shows that a line of over 3000 bytes is read whole.
  InitSqlCase cases[] = {
      {"continued", "INSERT INTO t (v)\nVALUES ('a')\n;\n", 0, "a"},
      {"comments", "# INSERT INTO t (v) VALUES ('no');\n   # indented;\nINSERT INTO t (v) VALUES ('b');\n",
       0, "b"},
      {"no final newline", "INSERT INTO t (v) VALUES ('c');\nINSERT INTO t (v) VALUES ('d');", 0,
       "c|d"},
      {"blank lines and trailing blanks", "\n   \nINSERT INTO t (v) VALUES ('e');   \t\n\n", 0, "e"},
      {"inner semicolon stays", "INSERT INTO t (v) VALUES ('f;g');\n", 0, "f;g"},
      {"failure goes on", "INSERT INTO nosuch VALUES (1);\nINSERT INTO t (v) VALUES ('h');\n", 0,
       "h"},
      {"unterminated last", "INSERT INTO t (v) VALUES ('i');\nINSERT INTO t (v) VALUES ('j')\n", -1,
       "i"},
      {"long line", long_file.c_str(), 0, long_value.c_str()},
  };
  Client a(CLIENT_A);
  Record r("org.h2.Driver", "jdbc:h2:mem:init");
  uint32_t h = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  JConn *conn = jdbc_conn_lookup(h);
  char dir[] = "/tmp/initsqlXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/init.sql";
  for (const InitSqlCase &c : cases) {
    // The table is created fresh for each case, so ids and rows start empty.
    ASSERT_EQ(java_update(conn->connection, "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(4000))"), 0);
    {
      std::ofstream f(path);
      f << c.file;
    }
    {
      // runInitSql is called inside a slot entered on the connection, so it runs with the serving
      // JNIEnv.
      JSlotScope scope; /* the serving JNIEnv the connect path gives */
      ASSERT_EQ(scope.enter_conn(h), 0);
      EXPECT_EQ(runInitSql(conn, conn->connection, path.c_str()), c.result) << c.name;
    }
    EXPECT_EQ(read_rows(conn->connection), c.rows) << c.name;
    ASSERT_EQ(java_update(conn->connection, "DROP TABLE t"), 0);
  }
  unlink(path.c_str());
  rmdir(dir);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
}

TEST(InitialSql, FileNameGetsSqlExtensionAndFailuresStayOnTheConnection) {
  char dir[] = "/tmp/initsqlXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = std::string(dir) + "/init";
  {
    std::ofstream f(base + ".sql");
    f << "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10));\n"
         "INSERT INTO t (v) VALUES ('sql');\n"
         "INSERT INTO missing VALUES (1);\n";
  }
  {
    std::ofstream f(base + ".txt");
    f << "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10));\n"
         "INSERT INTO t (v) VALUES ('txt');\n";
  }
  struct Case {
    std::string option;
    const char *rows;
    size_t messages;
  } cases[] = {
      {base, "sql", 1},            /* init -> init.sql */
      {base + ".txt", "txt", 0},   /* an extension stays */
      {base + ".none", "(no table)", 0},
  };
  Client a(CLIENT_A);
  for (const Case &c : cases) {
    // opt_init_sql points into c.option, which lives until the connect below is done; it is reset
    // after the loop.
    opt_init_sql = c.option.c_str();
    Record r("org.h2.Driver", "jdbc:h2:mem:initfile");
    uint32_t h = 0;
    ASSERT_EQ(a.connect(r, &h), 0) << c.option;
    DrvCallOwnerScope s(a.id);
    JConn *conn = jdbc_conn_lookup(h);
    EXPECT_EQ(read_rows(conn->connection), c.rows) << c.option;
    EXPECT_EQ(drain(h).size(), c.messages) << c.option;
    EXPECT_EQ(jdbc_Disconnect(h), 0);
  }
  opt_init_sql = nullptr;
  unlink((base + ".sql").c_str());
  unlink((base + ".txt").c_str());
  rmdir(dir);
}

/* A file that is missing, or there but unreadable (a directory in its
 * place), runs nothing and answers -1; the connection stays usable. */
TEST(InitialSql, FileThatCannotBeReadRunsNothing) {
  char dir[] = "/tmp/initsqlXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = std::string(dir) + "/init";
  // A directory takes the place of init.sql, so the base name with ".sql" added names something
  // that exists but cannot be read as a file.
  ASSERT_EQ(mkdir((base + ".sql").c_str(), 0700), 0);
  Client a(CLIENT_A);
  Record r("org.h2.Driver", "jdbc:h2:mem:initdir");
  uint32_t h = 0;
  ASSERT_EQ(a.connect(r, &h), 0);
  DrvCallOwnerScope s(a.id);
  JConn *conn = jdbc_conn_lookup(h);
  for (const std::string &file : {base, std::string(dir) + "/missing"}) {
    {
      JSlotScope scope;
      ASSERT_EQ(scope.enter_conn(h), 0);
      EXPECT_EQ(runInitSql(conn, conn->connection, file.c_str()), -1) << file;
    }
    // Creating, reading and dropping a table afterwards shows the connection still works and that
    // the failed file ran nothing.
    EXPECT_EQ(java_update(conn->connection, "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10))"), 0);
    EXPECT_EQ(read_rows(conn->connection), "") << file;
    EXPECT_EQ(java_update(conn->connection, "DROP TABLE t"), 0);
  }
  EXPECT_EQ(jdbc_Disconnect(h), 0);
  rmdir((base + ".sql").c_str());
  rmdir(dir);
}

// The insert in the file is rolled back through h, and the count seen from the other connection
// stays 0. So autocommit was already off when the file ran.
TEST(InitialSql, RunsAfterAutocommitIsTurnedOff) {
  char dir[] = "/tmp/initsqlXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/ac.sql";
  {
    std::ofstream f(file);
    f << "INSERT INTO ac VALUES (1);\n";
  }
  Client a(CLIENT_A);
  Record setup("org.h2.Driver", "jdbc:h2:mem:ac;DB_CLOSE_DELAY=-1");
  uint32_t hs = 0, h = 0;
  // The first connection is made with autocommit on, so its CREATE TABLE needs no commit to be
  // seen by the second.
  ASSERT_EQ(a.connect(setup, &hs), 0);
  DrvCallOwnerScope s(a.id);
  ASSERT_EQ(java_update(jdbc_conn_lookup(hs)->connection, "CREATE TABLE ac (a INT)"), 0);
  opt_autocommit_off = 1;
  opt_init_sql = file.c_str();
  // The same record is used again; only the two globals differ for this connect.
  ASSERT_EQ(a.connect(setup, &h), 0);
  opt_init_sql = nullptr;
  opt_autocommit_off = 0;
  /* The insert of the initial SQL is part of the open transaction. */
  EXPECT_EQ(jdbc_Rollback(h), 0);
  EXPECT_EQ(java_query_int(jdbc_conn_lookup(hs)->connection, "SELECT COUNT(*) FROM ac"), 0);
  EXPECT_EQ(java_update(jdbc_conn_lookup(hs)->connection, "DROP TABLE ac"), 0);
  EXPECT_EQ(jdbc_Disconnect(h), 0);
  EXPECT_EQ(jdbc_Disconnect(hs), 0);
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace
