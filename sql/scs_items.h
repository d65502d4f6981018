#ifndef QMR_CURSOR_SCS_ITEMS_H
#define QMR_CURSOR_SCS_ITEMS_H
/* The two cursor-layer entries the driver calls directly: one ODBC
 * information value of the driver through its own table, and the cursor
 * layer's share of an extended column describe. Invariant: information
 * values are copied only within the destination the caller gives. */
#include <cstdint>

#include "agent/drv_entries.h"

struct ColumnAttr;
struct ColumnDescriptor;
struct ScrollState;

/* Scroll-state flag: the select list was analysed and carries column
 * attributes. */
enum : uint16_t { SCS_FLAG_SELECT_ATTRS = 0x1000 };

enum {
  SCS_INFO_BAD_ITEM = 27,  /* the item is not one the layer asks */
  SCS_INFO_TRUNCATED = 19, /* a string value did not fit */
};

/* One information value of the driver: integer items 8, 26, 28, 43, 44, 72,
 * 78, 79, 80, 82, 83, 93 and 99 (4 bytes), string items 11, 17, 29 and 47
 * (copied with a terminator when shorter than dest_len, else dest_len bytes
 * without one and 19); any other item 27. A driver failure is answered as
 * it is. dest and out_len may be null. */
int SCS_GetInfoItem(const DRV_Engine *driver, DrvHandle conn, uint16_t item, void *dest,
                    int16_t dest_len, int32_t *out_len);

/* Adjusts the describe of column `column` from the layer's analysis of the
 * select list: only with SCS_FLAG_SELECT_ATTRS set and select columns known
 * to the layer; answers 0. */
int SCS_ColAttributes(ScrollState *state, uint16_t column, ColumnDescriptor *desc,
                      uint32_t name_mask, uint32_t stride, int32_t count, ColumnAttr *entries);

#endif
