/* Entries of positioned operations and bulk operations. They are not
 * built yet: a known statement answers 43 ("Driver not capable"), as the
 * slots did before the layer existed. */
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
