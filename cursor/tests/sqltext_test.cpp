/* The SQL texts the cursor layer generates, recorded on the driver table
 * below it (the bridge's, with a recording prepare) and checked against
 * texts written out by hand, blanks normalised: the keyset SELECT, the
 * rows-by-key SELECT and the key-block SELECTs with their seek predicates.
 * The statements run on H2, so every text is also valid SQL there. */
#include <regex>

#include "cursor/tests/scroll_fixture.h"
#include "jdbc/j-exec.h"

using namespace scroll_test;

namespace {

std::vector<std::string> prepared;

int recording_prepare(DrvHandle stmt, const char *sql) {
  prepared.push_back(sql ? sql : "");
  return jdbc_Prepare(stmt, sql);
}

/* The agent's layers over the bridge with a recording prepare. */
const DRV_Entries *recording_stack() {
  static DRV_Entries bottom;
  static DRV_Engine engine{};
  static bool built = false;
  if (!built) {
    std::string cp = std::string(QMR_JAVA_TEST_CLASSES) + ":/usr/share/java/h2.jar";
    setenv("CLASSPATH", cp.c_str(), 1);
    setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
    bottom = jdbc_Entries;
    bottom.DRV_Prepare = recording_prepare;
    const DrvLayer layers[] = {{"cursor layer", SCS_Init}};
    EXPECT_EQ(drv_stack_build(&engine, &bottom, layers, 1, 0), 0);
    built = true;
  }
  return engine.entries;
}

std::string blanks(const std::string &s) {
  std::string out = std::regex_replace(s, std::regex("[ \t\n]+"), " ");
  out = std::regex_replace(out, std::regex("\\( "), "(");
  out = std::regex_replace(out, std::regex(" \\)"), ")");
  out = std::regex_replace(out, std::regex(" ,"), ",");
  if (!out.empty() && out.front() == ' ') out.erase(0, 1);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class SqlText : public ::testing::Test {
 protected:
  DrvCallOwnerScope scope{CLIENT_A};
  const DRV_Entries *t = recording_stack();
  uint32_t env = 0, conn = 0;
  void SetUp() override {
    ASSERT_EQ(t->DRV_AllocEnv(nullptr, &env), 0);
    char buf[16] = "";
    ASSERT_EQ(t->DRV_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr), 0);
    Db db = h2_db("sqltext");
    bridge_test::Record r(db.driver.c_str(), db.url.c_str(), db.user.c_str(), db.password.c_str());
    ASSERT_EQ(t->DRV_Connect(env, &r.r, &conn), 0);
    exec("DROP TABLE emp");
    ASSERT_EQ(exec("CREATE TABLE emp (k INT PRIMARY KEY, name VARCHAR(20), dept INT)"), 0);
    ASSERT_EQ(exec("INSERT INTO emp VALUES (1, 'a', 1), (2, 'b', NULL), (3, 'c', 2), (4, 'd', 2)"), 0);
    char caps[32];
    uint32_t len = 0;
    ASSERT_EQ(t->DRV_GetInfo(conn, 0x21010010, caps, sizeof caps, &len), 0);
  }
  void TearDown() override {
    exec("DROP TABLE emp");
    t->DRV_Disconnect(conn);
    t->DRV_FreeEnv(env);
  }
  int exec(const char *sql) {
    uint32_t h = 0;
    if (int st = t->DRV_AllocStmt(conn, &h)) return st;
    int st = t->DRV_Prepare(h, sql);
    if (!st) st = t->DRV_Execute(h);
    t->DRV_FreeStmt(h);
    return st;
  }
  uint32_t cursor(int type, int rowset, const char *sql) {
    uint32_t h = 0;
    EXPECT_EQ(t->DRV_AllocStmt(conn, &h), 0);
    int32_t v = type;
    EXPECT_EQ(t->DRV_SetOption(h, 0x32030006, &v), 0);
    v = rowset;
    EXPECT_EQ(t->DRV_SetOption(h, 0x32030009, &v), 0);
    prepared.clear();
    EXPECT_EQ(t->DRV_Prepare(h, sql), 0);
    EXPECT_EQ(t->DRV_Execute(h), 0) << bridge_test::drained_text(h);
    return h;
  }
  void fetch(uint32_t h, int orientation, int32_t row) {
    StatusRowSet *out = nullptr;
    uint32_t fetched = 0;
    int32_t size = 0;
    EXPECT_EQ(t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, orientation), 0)
        << bridge_test::drained_text(h);
    srs_destroy(&out);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> v;
    for (const std::string &p : prepared) v.push_back(blanks(p));
    return v;
  }
};

TEST_F(SqlText, KeysetSelectAndRowsByKey) {
  uint32_t h = cursor(1, 2, "SELECT name, dept FROM emp WHERE dept > 0 ORDER BY name");
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "SELECT name, dept FROM emp WHERE dept > 0 ORDER BY name",
                         "SELECT \"K\" FROM emp WHERE dept > 0 ORDER BY name, \"K\"",
                     }));
  prepared.clear();
  fetch(h, 2, 1);
  fetch(h, 1, 3);
  /* one prepare serves every rowset: two groups of key conditions, the key
   * carried as a trailing item */
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "SELECT name, dept, \"K\" FROM emp WHERE (\"K\" = ? OR \"K\" = ?) AND "
                         "(dept > 0) ORDER BY name, \"K\"",
                     }));
  t->DRV_FreeStmt(h);
}

TEST_F(SqlText, KeyBlocksSeekFromTheBoundaryRow) {
  uint32_t h = cursor(2, 2, "SELECT name FROM emp ORDER BY dept");
  prepared.clear();
  fetch(h, 2, 0);
  ASSERT_GE(prepared.size(), 1u);
  EXPECT_EQ(texts()[0], "SELECT \"K\", dept FROM emp ORDER BY dept, \"K\"");
  prepared.clear();
  fetch(h, 1, 0);
  ASSERT_GE(prepared.size(), 1u);
  /* from the block's last row (dept 1); H2 sorts NULLs low, so none lie
   * ahead when moving forward */
  EXPECT_EQ(texts()[0],
            "SELECT \"K\", dept FROM emp WHERE (dept > ? OR dept = ? AND \"K\" > ?) "
            "ORDER BY dept, \"K\"");
  /* back from the block's first row (dept 2): the NULLs lie ahead */
  prepared.clear();
  fetch(h, 4, 0);
  ASSERT_GE(prepared.size(), 1u);
  EXPECT_EQ(texts()[0],
            "SELECT \"K\", dept FROM emp WHERE ((dept < ? OR dept IS NULL) OR dept = ? AND \"K\" < ?) "
            "ORDER BY dept DESC, \"K\" DESC");
  t->DRV_FreeStmt(h);
}

}  // namespace
