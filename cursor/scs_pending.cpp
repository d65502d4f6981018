/* The entry of bulk operations by bookmark. It is not built yet: a known
 * statement answers 43 ("Driver not capable"), as the slot did before the
 * layer existed. */
#include <cstdlib>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/scs.h"

static int not_built(DrvHandle h) {
  return scs_stmt(h) ? static_cast<int>(SCS_ST_NOT_CAPABLE) : static_cast<int>(STATUS_INVALID_ARGUMENT);
}

int SCS_BulkOperations(DrvHandle h, uint16_t, const uint32_t *, uint16_t, RowSet *values,
                       uint16_t *columns, uint16_t, uint16_t **, uint16_t *, StatusRowSet **) {
  rs_destroy(&values);
  free(columns);
  return not_built(h);
}
