// The dataset cache filled from H2 through the bridge's own fetch slot: a
// 12,000-row result spills to both files (one log line), absolute windows
// read back the right rows, and the files are gone once the cache is closed.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cursor/dsc.h"
#include "cursor/tests/open_fds.h"
#include "jdbc/tests/bridge_fixture.h"
#include "support/log.h"

using namespace bridge_test;

namespace {

std::mutex g_mutex;
std::vector<std::string> g_log;
void capture(LogTarget *, int, const char *text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_log.push_back(text);
}

// Column c of window row i as text (NULL: "(null)").
std::string text_at(const RowSet &rs, int32_t i, uint16_t c) {
  const ColumnBuffer *col = &rs.cols[c];
  if (col->ind[i] != 0) return "(null)";
  char buf[256];
  uint32_t len = sizeof buf;
  EXPECT_EQ(rs_get_value(&rs, i, c, buf, &len), 0);
  std::string s(buf, len);
  if (col->type == RST_STRING) s = s.c_str();
  return s;
}

class DscBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    scope = new DrvCallOwnerScope(CLIENT_A);
    env = open_env();
    Record r("org.h2.Driver", "jdbc:h2:mem:dsc", nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    const char *create =
        "CREATE TABLE IF NOT EXISTS big AS SELECT X AS id, 'row ' || X AS name, "
        "TIMESTAMP '2026-01-01 00:00:00' + X * INTERVAL '1' SECOND AS ts "
        "FROM SYSTEM_RANGE(1, 12000)";
    ASSERT_EQ(prepare_execute(stmt, create), 0) << drained_text(stmt);
  }
  void TearDown() override {
    DSC_Close(&dsc);
    rs_free(&rows);
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
    delete scope;
  }
  // Executes sql and fills the cache from it.
  int fill(const char *sql, int32_t *total) {
    EXPECT_EQ(prepare_execute(stmt, sql), 0) << drained_text(stmt);
    DSC_Init(&dsc);
    int st = dsc_Open(&dsc, &jdbc_Entries, stmt, &rows, total);
    EXPECT_EQ(st, 0) << drained_text(stmt);
    return st;
  }
  uint32_t env = 0, conn = 0, stmt = 0;
  DrvCallOwnerScope *scope = nullptr;
  DSC dsc{};
  RowSet rows{};
};

TEST_F(DscBridge, TwelveThousandRowsSpillAndReadBackByPosition) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
  }
  LogTarget *t = log_add_callback(capture, nullptr, 7, ~0u, 0);
  int32_t total = -1;
  ASSERT_EQ(fill("SELECT id, name, ts FROM big ORDER BY id", &total), 0);
  EXPECT_EQ(total, 12000);
  EXPECT_EQ(dsc.state, DSC_SPILLED);
  EXPECT_EQ(rows.rows_filled, 0);
  // The VM opens files of its own: the two files are followed by identity.
  struct stat files[2];
  ASSERT_EQ(fstat(fileno(dsc.data), &files[0]), 0);
  ASSERT_EQ(fstat(fileno(dsc.index), &files[1]), 0);
  EXPECT_EQ(files[0].st_nlink, 0u);  // anonymous: no name in any folder
  EXPECT_EQ(files[1].st_nlink, 0u);
  EXPECT_EQ(fds_on(files[0]), 1);
  EXPECT_EQ(fds_on(files[1]), 1);
  char line[128];
  snprintf(line, sizeof line, "dsc_Open: Opened temporary files for pDSC=%p\n",
           static_cast<void *>(&dsc));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (auto &l : g_log) n += l == line;
    EXPECT_EQ(n, 1);
  }
  ASSERT_EQ(rows.cols_used, 0);
  int32_t start = -1;
  // Absolute rows 4,990 and 11,000 (1-based result rows 4991 and 11001).
  for (int32_t first : {4990, 11000, 0, 11999}) {
    SCOPED_TRACE(first);
    ASSERT_EQ(DSC_LoadWindow(&dsc, first, 10, &start, &rows), 0);
    ASSERT_EQ(rows.cols_used, 3);
    ASSERT_EQ(rows.cols[2].type, uint32_t{RST_TIMESTAMP});
    int32_t last = std::min(first + 10, 12000);
    for (int32_t r = first; r < last; r++) {
      int32_t i = r - start;
      ASSERT_GE(i, 0);
      ASSERT_LT(i, rows.rows_filled);
      std::string id = std::to_string(r + 1);
      EXPECT_EQ(text_at(rows, i, 1), "row " + id);
      RsTimestamp ts;
      memcpy(&ts, rs_slot(&rows.cols[2], i), sizeof ts);
      int secs = r + 1;
      EXPECT_EQ(ts.year, 2026);
      EXPECT_EQ(ts.hour * 3600 + ts.minute * 60 + ts.second, secs % 86400);
      EXPECT_EQ(ts.day, 1 + secs / 86400);
    }
  }
  EXPECT_EQ(DSC_LoadWindow(&dsc, 12000, 1, &start, &rows), 15);
  DSC_Close(&dsc);
  EXPECT_EQ(fds_on(files[0]), 0);
  EXPECT_EQ(fds_on(files[1]), 0);
  log_remove(t);
}

TEST_F(DscBridge, FiveThousandRowsStayInMemory) {
  int32_t total = -1;
  ASSERT_EQ(fill("SELECT id, name FROM big WHERE id <= 5000 ORDER BY id", &total), 0);
  EXPECT_EQ(total, 5000);
  EXPECT_EQ(dsc.state, DSC_IN_MEMORY);
  EXPECT_EQ(dsc.data, nullptr);
  EXPECT_EQ(dsc.index, nullptr);
  ASSERT_EQ(rows.rows_filled, 5000);
  EXPECT_EQ(text_at(rows, 4999, 1), "row 5000");
}

}  // namespace
