// Arbitrary text as a statement: the analysis, every rewrite and the
// parameter probing stay in bounds, and an analysis that succeeds always
// leaves a regenerated text; marking a SELECT always leaves the marker.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sql/sqlanalyse.h"
#include "sql/sqlprobe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str(); /* the statement ends at a zero byte */

  ScrStatement s;
  SCR_Init(&s);
  int rc = SCR_AnalyseSQL(&s, text.c_str(), 0, size & 1);
  if (rc == 0 && (s.tree == nullptr || s.tree->text == nullptr)) std::abort();
  if (rc == 0 && s.kind == SCR_KIND_SELECT) {
    ItemArray *tables = ARR_New(sizeof(TableName));
    SCR_TablesGet(&s, tables, 1);
    ARR_Free(&tables, scr_FreeTableName);
    ItemArray *cols = ARR_New(sizeof(ColumnRef));
    SCR_SelectColsGet(&s, cols);
    ARR_Free(&cols, nullptr);
    ItemArray *obs = ARR_New(sizeof(OrderByCol));
    SCR_OrderByColsGet(&s, obs);
    SCR_OrderByReverse(&s);
    SCR_OrderByNumsToNames(&s, obs);
    ARR_Free(&obs, nullptr);
    if (SCR_SelListMark(&s) == 0 && std::strstr(s.tree->text, SCR_MARKER) == nullptr) std::abort();
    SCR_WhereMark(&s);
    SCR_OrderByMark(&s);
  }
  SCR_Reset(&s);

  ParamProbe p;
  SCR_DescParamsInit(&p, "NULL");
  SCR_DescParams(&p, text.c_str());
  for (int32_t i = 0; i < p.probeCount; ++i)
    if (std::strncmp(p.probes[i], "SELECT ", 7) != 0) std::abort();
  SCR_DescParamsFree(&p);
  return 0;
}
