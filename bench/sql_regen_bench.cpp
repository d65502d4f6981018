/* SQL analysis benchmark: the parse, the regeneration and the analysis a
 * scrollable prepare makes (SCR_AnalyseSQL, the select-list columns and
 * tables, the three markers), timed in one process for statements that grow
 * in one dimension: an IN list of 1k, 10k and 100k markers, 1k, 4k and
 * 9,994 nested parentheses, and a string literal of 1, 4 and 16 MB. For
 * each it prints the best of several passes and the time per kilobyte of
 * statement, which stays flat when the cost is linear in the statement's
 * size. Every statement must analyse; a failure ends the run with status 1.
 *
 * Usage: sql_regen_bench [passes [size]] (default 5 passes, every size);
 * with a size, only the statements of that size are run (for a profiler). */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/sqlanalyse.h"
#include "sql/sqlparse.h"
#include "sql/sqltree.h"

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string inList(int n) {
  std::string s = "SELECT a FROM t WHERE x IN (";
  for (int i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s + ")";
}

std::string nested(int n) { return "SELECT " + std::string(n, '(') + "1" + std::string(n, ')') + " FROM t"; }

std::string literal(size_t bytes) { return "SELECT a FROM t WHERE x = '" + std::string(bytes, 'b') + "'"; }

struct Times {
  double parse = 1e9, regen = 1e9, analyse = 1e9;
};

/* One pass: parse and regenerate the bare tree, then the whole analysis of
 * a scrollable prepare. False when any step fails. */
bool pass(const std::string &sql, Times *best) {
  SqlNode *tree = nullptr;
  double t0 = now_s();
  int status = SCR_ParseText(sql.data(), sql.data() + sql.size(), &tree, nullptr, nullptr);
  double t1 = now_s();
  int done = status == 0 ? SCR_RegenerateText(tree) : 0;
  double t2 = now_s();
  SCR_FreeTree(&tree, SCR_FreeNodeText);
  if (!done) return false;

  ScrStatement st;
  SCR_Init(&st);
  ItemArray *cols = ARR_New(sizeof(ColumnRef));
  ItemArray *tables = ARR_New(sizeof(TableName));
  double t3 = now_s();
  bool ok = cols && tables && SCR_AnalyseSQL(&st, sql.c_str(), 0, 0) == STATUS_OK &&
            SCR_SelectColsGet(&st, cols) == STATUS_OK && SCR_TablesGet(&st, tables, 0) == STATUS_OK &&
            SCR_SelListMark(&st) == STATUS_OK && SCR_WhereMark(&st) == STATUS_OK && SCR_OrderByMark(&st) == STATUS_OK;
  double t4 = now_s();
  ARR_Free(&cols, nullptr);
  ARR_Free(&tables, scr_FreeTableName);
  SCR_Reset(&st);
  if (!ok) return false;
  if (t1 - t0 < best->parse) best->parse = t1 - t0;
  if (t2 - t1 < best->regen) best->regen = t2 - t1;
  if (t4 - t3 < best->analyse) best->analyse = t4 - t3;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 5;
  if (passes < 1) passes = 1;
  long only = argc > 2 ? std::atol(argv[2]) : 0;
  struct Case {
    const char *name;
    std::string sql;
  };
  std::vector<Case> cases;
  for (int n : {1000, 10000, 100000}) cases.push_back({"IN list markers", inList(n)});
  for (int n : {1000, 4000, 9994}) cases.push_back({"nested parentheses", nested(n)});
  for (size_t mb : {1, 4, 16}) cases.push_back({"literal bytes", literal(mb << 20)});
  const int sizes[] = {1000, 10000, 100000, 1000, 4000, 9994, 1 << 20, 4 << 20, 16 << 20};

  std::printf("%-20s %10s %10s %11s %11s %11s %11s\n", "statement", "size", "bytes", "parse ms", "regen ms",
              "analyse ms", "us per KB");
  for (size_t i = 0; i < cases.size(); ++i) {
    if (only != 0 && only != sizes[i]) continue;
    Times best;
    for (int p = 0; p < passes; ++p) {
      if (!pass(cases[i].sql, &best)) {
        std::printf("%-20s %10d failed\n", cases[i].name, sizes[i]);
        return 1;
      }
    }
    double kb = static_cast<double>(cases[i].sql.size()) / 1024.0;
    std::printf("%-20s %10d %10zu %11.3f %11.3f %11.3f %11.2f\n", cases[i].name, sizes[i], cases[i].sql.size(),
                best.parse * 1e3, best.regen * 1e3, best.analyse * 1e3, (best.parse + best.regen + best.analyse) * 1e6 / kb);
  }
  return 0;
}
