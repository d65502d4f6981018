#ifndef QMR_CURSOR_SQLPROBE_H
#define QMR_CURSOR_SQLPROBE_H
/* Parameter-type probing: from a statement with parameter markers, builds
 * SELECT statements over the same tables that return no rows and whose
 * columns, in order, stand for the markers whose type can be inferred (the
 * column a value is stored into, or the other side of its comparison). The
 * caller uses the probes only when they cover every marker. */
#include <cstdint>

#include "sql/items.h"
#include "sql/sqltree.h"

/* The result of one probing; owned by the caller (usually on its stack). */
struct ParamProbe {
  char *sql;           /* copy of the text, leading white space removed */
  char *errorPosition; /* parser's texts, as for an analysed statement */
  char *errorMessage;
  SqlNode *tree;
  int32_t kind;        /* statement kind; -1 before probing */
  uint16_t flags;      /* kept 0 */
  char **probes;       /* owned array of owned probe texts */
  int32_t probeCount;
  int32_t paramsCovered; /* probe columns that stand for markers */
  char *valueMask;       /* INSERT ... VALUES without column list: '?' or 'X' per item */
  /* Null, or one mark per column of the probes in order: '?' a column that
   * describes its marker, '-' one written for a marker that keeps its own
   * description (a subquery's, or one compared with a column the probe
   * cannot read); both count as covered. */
  char *columnMarks;
  const char *emptyColumn; /* written for a marker with nothing to compare to (not owned) */
};

/* Every field empty, kind -1; emptyColumn must outlive the probe. */
void SCR_DescParamsInit(ParamProbe *probe, const char *emptyColumn);
/* Frees the probes, the value mask, the texts and the tree. */
void SCR_DescParamsFree(ParamProbe *probe);
/* 68 when the statement does not parse; 0 otherwise, also when fewer probes
 * or none could be built. */
int SCR_DescParams(ParamProbe *probe, const char *text);

/* Builders (0, 15 or 16). tables: ItemArray of owned char *; columns:
 * ItemArray of SqlNode *, a null entry standing for the empty column. */
int scr_ProbeBuild(ParamProbe *probe, ItemArray *tables, ItemArray *columns);
int scr_TableListGet(SqlNode *node, ItemArray *tables);
int scr_SetColsGet(SqlNode *node, ItemArray *columns);
int scr_ParamColsWhere(SqlNode *node, ItemArray *columns);
int scr_ParamColsSelect(ParamProbe *probe, SqlNode *node);

#endif
