/* The execution slots of the bridge's driver table (prepare, parameters,
 * execute, describe, fetch, more results, combined prepare-and-execute,
 * extended column attributes), filled into a table being built before the
 * engine takes it. */
#include "jdbc/j-exec.h"

void jdbc_fill_exec_slots(DRV_Entries *t) {
  t->DRV_Prepare = jdbc_Prepare;
  t->DRV_SetParams = jdbc_SetParams;
  t->DRV_Execute = jdbc_Execute;
  t->DRV_DescribeCols = jdbc_DescribeCols;
  t->DRV_DescribeParams = jdbc_DescribeParams;
  t->DRV_SetParamDescs = jdbc_SetParamDescs;
  t->DRV_Fetch = jdbc_Fetch;
  t->DRV_MoreResults = jdbc_MoreResults;
  t->DRV_PrepareExecute = jdbc_PrepareExecute;
  t->DRV_ColAttributes = jdbc_ColAttributes;
}
