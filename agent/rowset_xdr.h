#ifndef QMR_AGENT_ROWSET_XDR_H
#define QMR_AGENT_ROWSET_XDR_H
/* Wire form of row data: RowSet (column-major, one indicator per value),
 * StatusRowSet, DataValue and PutDataArgs, and the value codecs they use.
 * Wide text is 32-bit characters in memory and UTF-8 on the wire. Decoding
 * checks every length and count from the wire before allocating, against
 * the slot it fills and against the process-wide maxima below. */
#include <cstddef>
#include <cstdint>

#include "agent/rowset.h"
#include "rpc/xdr.h"

/* Process-wide decode limits; set once at start-up before any stream is
 * used. A decoded row set whose rows x columns exceed rowset_max_cells, or
 * a single value (slot, long value, wide text or DataValue bytes) larger
 * than rowset_max_value_bytes, fails the decode. */
extern size_t rowset_max_cells;       /* default 1,000,000 */
extern size_t rowset_max_value_bytes; /* default 64 MiB */

/* Result of procedures 28 and 49. For RowSetType 24 the bytes in memory
 * are 32-bit characters (value_len = 4 x characters) and the length is in
 * bytes; on the wire the text is UTF-8 and the length in characters. A
 * negative length is an indicator (-1 NULL, -4 no total) and travels
 * unchanged; received bytes that are not whole UTF-8 characters fail. */
struct DataValue {
  int32_t status;
  uint32_t value_len; /* bytes of value */
  char *value;        /* owned */
  int32_t type;       /* RowSetType */
  int32_t length;     /* length or indicator (-1 NULL) */
};

/* Argument of procedure 29. For type 24 the value is as in DataValue. */
struct PutDataArgs {
  uint32_t h;
  int32_t c_type; /* RowSetType */
  int16_t indicator;
  uint32_t value_len; /* bytes of value */
  char *value;        /* owned */
};

/* Row set in place: u16 columns, i32 rows, then per column the type and
 * element length and per row the indicator and (indicator 0) the value.
 * The free pass releases the row set's contents, not the record. */
int xdr_RowSet(XdrStream *xdrs, RowSet *rs);
/* Reference path: the same codec coding every value through the stream's
 * unit operations, never through inline regions. Same bytes, same checks;
 * kept for the differential tests and the codec benchmark. */
int xdr_RowSet_per_value(XdrStream *xdrs, RowSet *rs);
/* i32 row count n; when n is not 0 the row set and n u16 statuses. */
int xdr_StatusRowSet(XdrStream *xdrs, StatusRowSet *srs);
int xdr_DataValue(XdrStream *xdrs, DataValue *dv);
int xdr_PutDataArgs(XdrStream *xdrs, PutDataArgs *pd);

/* Wide text of exactly c characters: u32 UTF-8 byte count, the bytes,
 * padding. Decode fills chars[0..c-1] and fails unless the bytes make
 * exactly c characters. Free does nothing. */
int xdr_wchars(XdrStream *xdrs, wchar_t *chars, uint32_t c);
/* u32 character count (at most bound), then the wide text. Decode
 * allocates count + 1 zeroed characters when *wp is null and terminates
 * them; free releases *wp and nulls it. */
int xdr_wstring(XdrStream *xdrs, wchar_t **wp, uint32_t bound);
/* Long values: u32 size (bytes), the bytes, padding; decode adds a
 * terminator (types 15); xdr_LongBinValue adds none (type 16). */
int xdr_LongCharValue(XdrStream *xdrs, LongValue *lv);
int xdr_LongBinValue(XdrStream *xdrs, LongValue *lv);
/* u32 character count, then the wide text; decode allocates count + 1
 * characters and terminates them (type 26). */
int xdr_LongWideValue(XdrStream *xdrs, LongValue *lv);

/* Shared by the protocol codecs: xdr_decode_block (rpc/xdr.h), except that
 * an empty block (len + extra of 0) makes no allocation and leaves *out as
 * it is. 1/0. */
int xdr_take_block(XdrStream *xdrs, char **out, uint32_t len, uint32_t extra, size_t limit);

#endif
