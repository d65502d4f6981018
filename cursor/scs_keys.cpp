/* Key columns, keysets and fetches by key values. */
#include "cursor/ks.h"
#include "cursor/scs.h"

int scs_p_BuildKeysBeforeExecute(ScrollState *) { return 0; }
int scs_p_KeysetFetch(ScrollState *, StatusRowSet *, int32_t) { return SCS_ST_NOT_CAPABLE; }
int scs_p_MixedFetch(ScrollState *, int32_t, int32_t, StatusRowSet *) { return SCS_ST_NOT_CAPABLE; }
int scs_p_DynamicScroll(ScrollState *, int32_t, int32_t, StatusRowSet *) { return SCS_ST_NOT_CAPABLE; }
