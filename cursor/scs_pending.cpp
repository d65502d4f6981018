/* Entries of positioned operations, bulk operations, long data and
 * statement batches. They are not built yet: a known statement answers 43
 * ("Driver not capable"), as the slots did before the layer existed. */
#include <cstdlib>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/scs.h"

static int not_built(DrvHandle h) {
  return scs_stmt(h) ? static_cast<int>(SCS_ST_NOT_CAPABLE) : static_cast<int>(STATUS_INVALID_ARGUMENT);
}

int SCS_SetPos(DrvHandle h, int32_t, uint16_t, uint16_t, uint16_t **, uint32_t *, RowSet *values,
               uint16_t *columns, uint16_t) {
  rs_destroy(&values);
  free(columns);
  return not_built(h);
}

int SCS_BulkOperations(DrvHandle h, uint16_t, const uint32_t *, uint16_t, RowSet *values,
                       uint16_t *columns, uint16_t, uint16_t **, uint16_t *, StatusRowSet **) {
  rs_destroy(&values);
  free(columns);
  return not_built(h);
}

int SCS_FetchSplitLong(DrvHandle h, StatusRowSet **, int32_t, uint32_t *, int32_t *, int32_t) {
  return not_built(h);
}

int SCS_GetLongData(DrvHandle h, int32_t, int32_t, uint32_t, void **, uint32_t *, int32_t *,
                    int32_t *) {
  return not_built(h);
}

int SCS_ExecBatch(DrvHandle h, uint16_t nitems, SqlBatchItem *items, uint16_t *, int32_t **) {
  for (uint16_t i = 0; items && i < nitems; i++) rs_destroy(&items[i].params);
  return not_built(h);
}
