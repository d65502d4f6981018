/* Row data on the wire: RowSet (column-major values with indicators),
 * StatusRowSet, DataValue, PutDataArgs, long values and wide text. Every
 * count and length from the wire is checked (in size_t, against the slot,
 * the process-wide maxima and the bytes a memory stream still holds)
 * before anything is allocated or written. On a stream that cannot tell
 * its size (a TCP record) memory follows the bytes that have arrived: slots
 * grow as rows arrive and wide texts as their bytes do, and what a row set
 * reserves ahead of its data stays within reserve_allowance. Row-set values of the short
 * types are coded through inline stream regions where the stream has them
 * (rowset_runs.cpp), value by value elsewhere, with the same bytes and
 * checks either way. */
#include "agent/rowset_xdr.h"

#include "agent/rowset_runs.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

#include "support/utf8.h"

using namespace rsx;

size_t rowset_max_cells = 1000000;
size_t rowset_max_value_bytes = 64u * 1024u * 1024u;

namespace {

/* Decoded slot bytes of one row set: at most this many per value limit. */
constexpr size_t kRowSetValueFactor = 4;
/* Slot bytes a row set may hold on a stream of unknown size: 4 MiB, plus
 * 4096 per byte of the record that has arrived (a NULL row brings 4 bytes,
 * so rows of up to 16 KiB never meet the bound). */
constexpr size_t kReserveFloor = 4u << 20;
constexpr size_t kReservePerByte = 4096;
/* Rows of slots a growing column starts with (at most this many bytes). */
constexpr size_t kFirstSlotBytes = 64u << 10;
/* Wide characters a growing text starts with. */
constexpr size_t kFirstWideChars = 16u << 10;

size_t reserve_allowance(const XdrStream *xdrs) {
  size_t arrived = xdr_bytes_arrived(xdrs);
  if (arrived > (SIZE_MAX - kReserveFloor) / kReservePerByte) return SIZE_MAX;
  return kReserveFloor + arrived * kReservePerByte;
}

/* Whether the stream's size is unknown, so memory must follow its bytes. */
bool size_unknown(const XdrStream *xdrs) { return xdr_bytes_left(xdrs) == SIZE_MAX; }


int put_pad(XdrStream *xdrs, size_t n) {
  static const char zeros[4] = {0, 0, 0, 0};
  uint32_t pad = pad_of(n);
  return pad == 0 || xdrs->x_ops->x_putbytes(xdrs, zeros, pad);
}

int get_u32(XdrStream *xdrs, uint32_t *v) { return xdr_u_int(xdrs, v); }
int put_u32(XdrStream *xdrs, uint32_t v) { return xdr_u_int(xdrs, &v); }

/* Byte source of the wide-text decoder: the stream itself. */
struct StreamBytes {
  XdrStream *xdrs;
  int get(char *dst, size_t n) { return xdrs->x_ops->x_getbytes(xdrs, dst, static_cast<uint32_t>(n)); }
  int get_u32(uint32_t *v) { return xdr_u_int(xdrs, v); }
  size_t left() const { return xdr_bytes_left(xdrs); }
};

/* Room that grows as characters arrive (a terminated text of at most max
 * characters); chars is the caller's to free also after a failure. */
struct GrowingRoom {
  wchar_t *chars = nullptr;
  size_t room = 0; /* characters, the terminator not counted */
  size_t max = 0;
  wchar_t *at_least(size_t need) {
    if (need <= room && chars) return chars;
    size_t next = room * 2 > kFirstWideChars ? room * 2 : kFirstWideChars;
    if (next < need) next = need;
    if (next > max) next = max;
    if (next < need) return nullptr;
    auto *p = static_cast<wchar_t *>(realloc(chars, (next + 1) * sizeof(wchar_t)));
    if (!p) return nullptr;
    size_t from = chars ? room : 0;
    wmemset(p + from, 0, next + 1 - from);
    chars = p;
    room = next;
    return chars;
  }
};

}  // namespace

/* A terminated wide text of count characters whose room grows as its bytes
 * arrive; *out receives the text (also after a failure, for the free pass). */
static int decode_growing_wide(XdrStream *xdrs, wchar_t **out, uint32_t count) {
  GrowingRoom room;
  room.max = count;
  StreamBytes src{xdrs};
  int ok = room.at_least(0) != nullptr && decode_wchars(src, room, count) &&
           room.at_least(count) != nullptr;
  *out = room.chars;
  return ok;
}

int xdr_take_block(XdrStream *xdrs, char **out, uint32_t len, uint32_t extra, size_t limit) {
  /* Nothing to hold: no block is made. */
  if (static_cast<size_t>(len) + extra == 0) return 1;
  return xdr_decode_block(xdrs, out, len, extra, limit);
}

/* ---- Wide text ------------------------------------------------------------ */

int xdr_wchars(XdrStream *xdrs, wchar_t *chars, uint32_t c) {
  switch (xdrs->x_op) {
    case XDR_FREE: return 1;
    case XDR_ENCODE: {
      long size = c ? ucs4_utf8_size(chars, static_cast<long>(c)) : 0;
      if (size < 0 || static_cast<unsigned long>(size) > UINT32_MAX) return 0;
      if (!put_u32(xdrs, static_cast<uint32_t>(size))) return 0;
      if (size == 0) return 1;
      char buf[kChunk];
      size_t done = 0, written = 0;
      while (done < c) {
        uint16_t n = 0;
        long w = ucs4n_to_utf8(chars + done, static_cast<long>(c - done), buf, sizeof buf, &n);
        if (n == 0 || w <= 0) return 0;
        if (!xdrs->x_ops->x_putbytes(xdrs, buf, static_cast<uint32_t>(w))) return 0;
        done += n;
        written += static_cast<size_t>(w);
      }
      if (written != static_cast<size_t>(size)) return 0;
      return put_pad(xdrs, written);
    }
    case XDR_DECODE: {
      StreamBytes src{xdrs};
      FixedRoom room{chars};
      return decode_wchars(src, room, c);
    }
    default: return 0;
  }
}

int xdr_wstring(XdrStream *xdrs, wchar_t **wp, uint32_t bound) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(*wp);
      *wp = nullptr;
      return 1;
    case XDR_ENCODE: {
      size_t n = *wp ? wcslen(*wp) : 0;
      if (n > bound || n > UINT32_MAX) return 0;
      uint32_t count = static_cast<uint32_t>(n);
      if (!put_u32(xdrs, count)) return 0;
      return xdr_wchars(xdrs, *wp, count);
    }
    case XDR_DECODE: {
      uint32_t count = 0;
      if (!get_u32(xdrs, &count)) return 0;
      if (count > bound || count > xdr_bytes_left(xdrs)) return 0;
      size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(wchar_t);
      if (bytes > rowset_max_value_bytes) return 0;
      if (*wp == nullptr && size_unknown(xdrs)) return decode_growing_wide(xdrs, wp, count);
      if (*wp == nullptr) {
        *wp = static_cast<wchar_t *>(calloc(static_cast<size_t>(count) + 1, sizeof(wchar_t)));
        if (!*wp) return 0;
      }
      (*wp)[count] = 0;
      return xdr_wchars(xdrs, *wp, count);
    }
    default: return 0;
  }
}

/* ---- Long values ---------------------------------------------------------- */

namespace {

enum LongKind { LONG_CHAR, LONG_BIN, LONG_WIDE };

/* The characters of a wide long value after its count. */
int decode_wide_value(XdrStream *xdrs, LongValue *lv, uint32_t count) {
  size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(wchar_t);
  if (bytes > rowset_max_value_bytes || count > xdr_bytes_left(xdrs)) return 0;
  if (size_unknown(xdrs)) {
    wchar_t *g = nullptr;
    int ok = decode_growing_wide(xdrs, &g, count);
    lv->buf = g;
    return ok;
  }
  auto *w = static_cast<wchar_t *>(calloc(static_cast<size_t>(count) + 1, sizeof(wchar_t)));
  if (!w) return 0;
  lv->buf = w;
  return xdr_wchars(xdrs, w, count);
}

/* A long value: u32 size (bytes; characters for wide text), then a
 * character value (terminated in memory), binary bytes or wide text. */
int code_long_value(XdrStream *xdrs, LongValue *lv, LongKind kind) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(lv->buf);
      lv->buf = nullptr;
      return 1;
    case XDR_ENCODE:
      if (!put_u32(xdrs, lv->size)) return 0;
      if (lv->size > 0 && !lv->buf) return 0;
      if (kind == LONG_WIDE) return xdr_wchars(xdrs, static_cast<wchar_t *>(lv->buf), lv->size);
      return lv->size == 0 || xdr_opaque(xdrs, lv->buf, lv->size);
    case XDR_DECODE: {
      uint32_t size = 0;
      if (!get_u32(xdrs, &size)) return 0;
      free(lv->buf);
      lv->buf = nullptr;
      lv->size = size;
      if (kind == LONG_WIDE) return decode_wide_value(xdrs, lv, size);
      uint32_t extra = kind == LONG_CHAR ? 1 : 0;
      if (size == 0 && extra == 0) return 1;
      char *p = nullptr;
      int ok = xdr_take_block(xdrs, &p, size, extra, rowset_max_value_bytes);
      lv->buf = p;
      return ok;
    }
    default: return 0;
  }
}

}  // namespace

int xdr_LongCharValue(XdrStream *xdrs, LongValue *lv) { return code_long_value(xdrs, lv, LONG_CHAR); }
int xdr_LongBinValue(XdrStream *xdrs, LongValue *lv) { return code_long_value(xdrs, lv, LONG_BIN); }
int xdr_LongWideValue(XdrStream *xdrs, LongValue *lv) { return code_long_value(xdrs, lv, LONG_WIDE); }

/* ---- RowSet --------------------------------------------------------------- */

namespace {

/* Smallest element length a decoded column of the type may have. */
uint32_t min_elem_len(uint32_t type) {
  switch (type) {
    case RST_UTINYINT: case RST_STINYINT: case RST_BIT: return 1;
    case RST_SHORT: case RST_USHORT: return 2;
    case RST_LONG: case RST_ULONG: case RST_FLOAT: return 4;
    case RST_DOUBLE: return 8;
    case RST_DATE: case RST_TIME: return 6;
    case RST_TIMESTAMP: return 16;
    case RST_STRING: return 1;                       /* room for the terminator */
    case RST_WCHAR: return 4;                        /* one character */
    case RST_WSTRING: return 8;                      /* one character and the terminator */
    case RST_WVARCHAR32: return 8;                   /* the count and one character */
    case RST_VARCHAR8: case RST_VARBIN8: return 1;
    case RST_VARCHAR16: case RST_VARBIN16: return 2;
    case RST_VARCHAR32: case RST_VARBIN32: return 4;
    default: return 0;
  }
}

/* Type and element length announced on the wire for a column. */
void wire_header(const ColumnBuffer *col, uint32_t *type, uint32_t *len) {
  *type = col->type;
  *len = col->elem_len;
  switch (col->type) {
    case RST_STRING: case RST_VARCHAR8: case RST_VARCHAR16: case RST_VARCHAR32:
      *type = RST_LONGCHAR;
      break;
    case RST_VARBIN8: case RST_VARBIN16: case RST_VARBIN32: *type = RST_LONGBINARY; break;
    case RST_WCHAR: *len = col->elem_len / 4; break;
    case RST_WSTRING:
      *type = RST_LONGWCHAR;
      *len = col->elem_len / 4;
      break;
    case RST_WVARCHAR32:
      *type = RST_LONGWCHAR;
      *len = col->elem_len >= 4 ? (col->elem_len - 4) / 4 : 0;
      break;
    default: break;
  }
}

/* A value of type T in a slot, coded by codec; written back on decode. */
template <typename T, typename Codec>
int code_scalar(XdrStream *xdrs, unsigned char *slot, Codec codec) {
  T v;
  memcpy(&v, slot, sizeof v);
  if (!codec(xdrs, &v)) return 0;
  if (xdrs->x_op == XDR_DECODE) memcpy(slot, &v, sizeof v);
  return 1;
}

/* Dates, times and timestamps in a slot, field by field. */
int date_fields(XdrStream *xdrs, RsDate *d) {
  return xdr_short(xdrs, &d->year) && xdr_u_short(xdrs, &d->month) && xdr_u_short(xdrs, &d->day);
}

int time_fields(XdrStream *xdrs, RsTime *t) {
  return xdr_u_short(xdrs, &t->hour) && xdr_u_short(xdrs, &t->minute) && xdr_u_short(xdrs, &t->second);
}

int timestamp_fields(XdrStream *xdrs, RsTimestamp *t) {
  return xdr_short(xdrs, &t->year) && xdr_u_short(xdrs, &t->month) && xdr_u_short(xdrs, &t->day) &&
         xdr_u_short(xdrs, &t->hour) && xdr_u_short(xdrs, &t->minute) && xdr_u_short(xdrs, &t->second) &&
         xdr_u_int(xdrs, &t->fraction);
}

/* Counted bytes after a 1-, 2- or 4-byte count prefix (types 18-23). The
 * count travels as one unit; it must fit both the prefix and the slot. */
int code_prefixed(XdrStream *xdrs, unsigned char *slot, uint32_t elem_len, uint32_t prefix) {
  uint32_t room = elem_len - prefix;
  uint32_t count = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    if (prefix == 1) count = slot[0];
    else if (prefix == 2) { uint16_t c16; memcpy(&c16, slot, 2); count = c16; }
    else memcpy(&count, slot, 4);
    if (count > room) return 0;
    if (!put_u32(xdrs, count)) return 0;
    return xdr_opaque(xdrs, slot + prefix, count);
  }
  if (!get_u32(xdrs, &count)) return 0;
  uint32_t prefix_max = prefix == 1 ? 0xFFu : prefix == 2 ? 0xFFFFu : UINT32_MAX;
  if (count > room || count > prefix_max) return 0;
  if (prefix == 1) slot[0] = static_cast<unsigned char>(count);
  else if (prefix == 2) { uint16_t c16 = static_cast<uint16_t>(count); memcpy(slot, &c16, 2); }
  else memcpy(slot, &count, 4);
  return xdr_opaque(xdrs, slot + prefix, count);
}

/* Terminated string in a slot (type 17): XDR string of at most elem_len - 1
 * bytes. */
int code_slot_string(XdrStream *xdrs, unsigned char *slot, uint32_t elem_len) {
  uint32_t room = elem_len - 1;
  uint32_t len = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    len = static_cast<uint32_t>(strnlen(reinterpret_cast<char *>(slot), room));
    return put_u32(xdrs, len) && xdr_opaque(xdrs, slot, len);
  }
  if (!get_u32(xdrs, &len) || len > room) return 0;
  slot[len] = 0;
  return xdr_opaque(xdrs, slot, len);
}

/* Terminated wide string in a slot (type 25): character count, text. */
int code_slot_wstring(XdrStream *xdrs, unsigned char *slot, uint32_t elem_len) {
  auto *w = reinterpret_cast<wchar_t *>(slot);
  uint32_t room = elem_len / 4 - 1;
  uint32_t count = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    while (count < room && w[count] != 0) count++;
    return put_u32(xdrs, count) && xdr_wchars(xdrs, w, count);
  }
  if (!get_u32(xdrs, &count) || count > room) return 0;
  w[count] = 0;
  return xdr_wchars(xdrs, w, count);
}

/* Counted wide characters in a slot (type 27): u32 count, characters. */
int code_slot_wcounted(XdrStream *xdrs, unsigned char *slot, uint32_t elem_len) {
  uint32_t room = (elem_len - 4) / 4;
  uint32_t count = 0;
  memcpy(&count, slot, 4);
  if (!xdr_u_int(xdrs, &count) || count > room) return 0;
  if (xdrs->x_op == XDR_DECODE) memcpy(slot, &count, 4);
  return xdr_wchars(xdrs, reinterpret_cast<wchar_t *>(slot + 4), count);
}

/* One non-NULL value of a column in its in-memory type's wire form. */
int code_value(XdrStream *xdrs, const ColumnBuffer *col, unsigned char *slot) {
  uint32_t len = col->elem_len;
  switch (col->type) {
    case RST_NONE: return 1;
    case RST_CHAR: case RST_BINARY: return xdr_opaque(xdrs, slot, len);
    case RST_UTINYINT: case RST_BIT: return code_scalar<uint8_t>(xdrs, slot, xdr_u_char);
    case RST_STINYINT: return code_scalar<int8_t>(xdrs, slot, xdr_char);
    case RST_SHORT: return code_scalar<int16_t>(xdrs, slot, xdr_short);
    case RST_LONG: return code_scalar<int32_t>(xdrs, slot, xdr_int);
    case RST_USHORT: return code_scalar<uint16_t>(xdrs, slot, xdr_u_short);
    case RST_ULONG: return code_scalar<uint32_t>(xdrs, slot, xdr_u_int);
    case RST_FLOAT: return code_scalar<float>(xdrs, slot, xdr_float);
    case RST_DOUBLE: return code_scalar<double>(xdrs, slot, xdr_double);
    case RST_DATE: return code_scalar<RsDate>(xdrs, slot, date_fields);
    case RST_TIME: return code_scalar<RsTime>(xdrs, slot, time_fields);
    case RST_TIMESTAMP: return code_scalar<RsTimestamp>(xdrs, slot, timestamp_fields);
    case RST_LONGCHAR: return xdr_LongCharValue(xdrs, reinterpret_cast<LongValue *>(slot));
    case RST_LONGBINARY: return xdr_LongBinValue(xdrs, reinterpret_cast<LongValue *>(slot));
    case RST_LONGWCHAR: return xdr_LongWideValue(xdrs, reinterpret_cast<LongValue *>(slot));
    case RST_STRING: return code_slot_string(xdrs, slot, len);
    case RST_VARCHAR8: case RST_VARCHAR16: case RST_VARCHAR32:
    case RST_VARBIN8: case RST_VARBIN16: case RST_VARBIN32:
      return code_prefixed(xdrs, slot, len, prefix_of(col->type));
    case RST_WCHAR: return xdr_wchars(xdrs, reinterpret_cast<wchar_t *>(slot), len / 4);
    case RST_WSTRING: return code_slot_wstring(xdrs, slot, len);
    case RST_WVARCHAR32: return code_slot_wcounted(xdrs, slot, len);
    default: return 0;
  }
}

/* Checks a column taken from memory before its values are written: slot
 * sizes too small for the type would make the value codecs read past it. */
bool column_encodable(const ColumnBuffer *col, int32_t rows) {
  if (col->type > RST_MAX) return false;
  if (rs_is_long_type(col->type) && col->elem_len < sizeof(LongValue)) return false;
  /* A wide column's slot needs room for its terminator or count only. */
  uint32_t need = min_elem_len(col->type);
  if (col->type == RST_WSTRING || col->type == RST_WVARCHAR32) need = 4;
  if (col->type == RST_WCHAR) need = 0;
  if (col->elem_len < need) return false;
  if ((col->type == RST_WCHAR || col->type == RST_WSTRING || col->type == RST_WVARCHAR32) &&
      col->elem_len % 4 != 0)
    return false;
  return rows == 0 || (col->ind && col->data);
}

}  // namespace

/* One row value by value: the indicator, then (indicator 0) the value. */
int rsx::encode_row_per_value(XdrStream *xdrs, const ColumnBuffer *col, int32_t r) {
  int16_t ind = col->ind[r];
  if (!xdr_short(xdrs, &ind)) return 0;
  return ind != 0 || code_value(xdrs, col, rs_slot(col, r));
}

int rsx::decode_row_per_value(XdrStream *xdrs, ColumnBuffer *col, int32_t r) {
  if (!xdr_short(xdrs, &col->ind[r])) return 0;
  return col->ind[r] != 0 || code_value(xdrs, col, rs_slot(col, r));
}

namespace {


int encode_rowset(XdrStream *xdrs, RowSet *rs, bool runs) {
  uint16_t ncols = rs->cols_used;
  int32_t nrows = rs->rows_filled;
  if (nrows < 0 || nrows > rs->rows_alloc || ncols > rs->col_capacity) return 0;
  if (!xdr_u_short(xdrs, &ncols) || !xdr_int(xdrs, &nrows)) return 0;
  if (ncols == 0 || nrows == 0) return 1;
  if (!rs->cols) return 0;
  runs = runs && xdrs->x_ops->x_inline != nullptr;
  for (uint16_t c = 0; c < ncols; c++) {
    ColumnBuffer *col = &rs->cols[c];
    if (!column_encodable(col, nrows)) return 0;
    uint32_t type, len;
    wire_header(col, &type, &len);
    if (!put_u32(xdrs, type) || !put_u32(xdrs, len)) return 0;
    if (EncodeRuns encode = runs ? run_coders(col->type).encode : nullptr) {
      if (!encode(xdrs, col, nrows)) return 0;
      continue;
    }
    for (int32_t r = 0; r < nrows; r++)
      if (!encode_row_per_value(xdrs, col, r)) return 0;
  }
  return 1;
}

/* Element length of a decoded column, or false when the wire's type and
 * length cannot describe a column. */
bool decoded_elem_len(uint32_t type, uint32_t wire_len, uint32_t *len) {
  if (type > RST_MAX) return false;
  if (rs_is_long_type(type)) {
    *len = sizeof(LongValue);
    return true;
  }
  if (type == RST_WCHAR) {
    if (wire_len == 0 || wire_len > UINT32_MAX / 4) return false;
    *len = wire_len * 4;
    return true;
  }
  if ((type == RST_WSTRING || type == RST_WVARCHAR32) && wire_len % 4 != 0) return false;
  if (wire_len < min_elem_len(type)) return false;
  *len = wire_len;
  return true;
}

/* Rows first..end-1 of a column whose slots hold them. */
int decode_column_rows(XdrStream *xdrs, ColumnBuffer *col, int32_t first, int32_t end, bool runs) {
  if (DecodeRuns decode = runs ? run_coders(col->type).decode : nullptr) return decode(xdrs, col, first, end);
  for (int32_t r = first; r < end; r++)
    if (!decode_row_per_value(xdrs, col, r)) return 0;
  return 1;
}

/* A column of nrows rows on a stream of unknown size: the slots grow as
 * rows arrive, and all slots of the row set (earlier: those of the columns
 * before) stay within what reserve_allowance grants for the bytes that have
 * arrived. A failure releases the column (its slots may hold fewer rows
 * than the row set counts). */
int decode_column_following(XdrStream *xdrs, ColumnBuffer *col, int32_t nrows, bool runs,
                            size_t earlier) {
  size_t len = col->elem_len ? col->elem_len : 1;
  int32_t have = 0;
  int ok = 1;
  while (ok && have < nrows) {
    size_t next = have == 0 ? kFirstSlotBytes / len : static_cast<size_t>(have) * 2;
    if (next < static_cast<size_t>(have) + 1) next = static_cast<size_t>(have) + 1;
    if (next > static_cast<size_t>(nrows)) next = static_cast<size_t>(nrows);
    size_t allowed = reserve_allowance(xdrs);
    size_t fit = allowed > earlier ? (allowed - earlier) / len : 0;
    if (next > fit) next = fit;
    if (next <= static_cast<size_t>(have) ||
        rs_col_grow(col, have, static_cast<int32_t>(next)) != STATUS_OK) {
      ok = 0;
      break;
    }
    int32_t from = have;
    have = static_cast<int32_t>(next);
    ok = decode_column_rows(xdrs, col, from, have, runs);
  }
  if (!ok) {
    rs_col_free(col, have);
    col->type = RST_NONE; /* nothing left that the free pass must visit */
  }
  return ok;
}

int decode_rowset(XdrStream *xdrs, RowSet *rs, bool runs) {
  uint16_t ncols = 0;
  int32_t nrows = 0;
  if (!xdr_u_short(xdrs, &ncols) || !xdr_int(xdrs, &nrows)) return 0;
  rs_free(rs);
  if (nrows < 0) return 0;
  if (ncols == 0 || nrows == 0) return 1;
  size_t cells = static_cast<size_t>(ncols) * static_cast<size_t>(nrows);
  if (cells > rowset_max_cells) return 0;
  /* Each column brings its header (two units) and one indicator per row. */
  size_t min_wire = static_cast<size_t>(ncols) * 8 + cells * 4;
  if (min_wire > xdr_bytes_left(xdrs)) return 0;
  if (rs_init(rs, ncols) != STATUS_OK) return 0;
  rs->cols_used = ncols;
  rs->rows_filled = nrows;
  rs->rows_alloc = nrows;
  runs = runs && xdrs->x_ops->x_inline != nullptr;
  size_t slot_bytes = 0;
  const size_t slot_budget = rowset_max_value_bytes * kRowSetValueFactor;
  for (uint16_t c = 0; c < ncols; c++) {
    ColumnBuffer *col = &rs->cols[c];
    int32_t wtype = 0;
    uint32_t wlen = 0, len = 0;
    if (!xdr_enum(xdrs, &wtype) || !get_u32(xdrs, &wlen)) return 0;
    if (wtype < 0 || !decoded_elem_len(static_cast<uint32_t>(wtype), wlen, &len)) return 0;
    if (!rs_is_long_type(static_cast<uint32_t>(wtype)) && len > rowset_max_value_bytes) return 0;
    size_t col_bytes = static_cast<size_t>(len) * static_cast<size_t>(nrows);
    if (len != 0 && col_bytes / len != static_cast<size_t>(nrows)) return 0;
    if (col_bytes > slot_budget - slot_bytes) return 0;
    slot_bytes += col_bytes;
    col->type = static_cast<uint32_t>(wtype);
    col->elem_len = len;
    if (size_unknown(xdrs)) {
      if (!decode_column_following(xdrs, col, nrows, runs, slot_bytes - col_bytes)) return 0;
      continue;
    }
    if (rs_col_alloc(col, nrows) != STATUS_OK) {
      col->type = RST_NONE; /* nothing allocated that the free pass must visit */
      return 0;
    }
    if (!decode_column_rows(xdrs, col, 0, nrows, runs)) return 0;
  }
  return 1;
}

int code_rowset(XdrStream *xdrs, RowSet *rs, bool runs) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: return encode_rowset(xdrs, rs, runs);
    case XDR_DECODE: return decode_rowset(xdrs, rs, runs);
    case XDR_FREE: rs_free(rs); return 1;
    default: return 0;
  }
}

}  // namespace

int xdr_RowSet(XdrStream *xdrs, RowSet *rs) { return code_rowset(xdrs, rs, true); }

int xdr_RowSet_per_value(XdrStream *xdrs, RowSet *rs) { return code_rowset(xdrs, rs, false); }

int xdr_StatusRowSet(XdrStream *xdrs, StatusRowSet *srs) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      rs_free(&srs->rows);
      free(srs->statuses);
      srs->statuses = nullptr;
      srs->count = 0;
      return 1;
    case XDR_ENCODE: {
      int32_t n = srs->count;
      if (n < 0 || !xdr_int(xdrs, &n)) return 0;
      if (n == 0) return 1;
      if (!srs->statuses || !xdr_RowSet(xdrs, &srs->rows)) return 0;
      for (int32_t i = 0; i < n; i++)
        if (!xdr_u_short(xdrs, &srs->statuses[i])) return 0;
      return 1;
    }
    case XDR_DECODE: {
      int32_t n = 0;
      if (!xdr_int(xdrs, &n) || n < 0) return 0;
      if (n == 0) return 1;
      if (!xdr_RowSet(xdrs, &srs->rows)) return 0;
      if (static_cast<size_t>(n) > rowset_max_cells ||
          static_cast<size_t>(n) > xdr_bytes_left(xdrs) / 4)
        return 0;
      free(srs->statuses);
      srs->statuses = static_cast<uint16_t *>(calloc(static_cast<size_t>(n), sizeof(uint16_t)));
      if (!srs->statuses) return 0;
      for (int32_t i = 0; i < n; i++) srs->statuses[i] = SRS_NO_ROW;
      srs->count = n;
      for (int32_t i = 0; i < n; i++)
        if (!xdr_u_short(xdrs, &srs->statuses[i])) return 0;
      return 1;
    }
    default: return 0;
  }
}

/* ---- DataValue and PutDataArgs -------------------------------------------- */

namespace {

/* Counted bytes of a value; for a wide value (type 24) the 32-bit
 * characters in memory travel as UTF-8. */
int encode_value_bytes(XdrStream *xdrs, const char *value, uint32_t value_len, bool wide) {
  uint32_t chars = value_len / 4;
  if (!wide || chars == 0 || !value) {
    if (value_len > 0 && !value) return 0;
    char *p = const_cast<char *>(value);
    uint32_t n = value_len;
    return xdr_bytes(xdrs, &p, &n, UINT32_MAX);
  }
  const auto *w = reinterpret_cast<const wchar_t *>(value);
  long size = ucs4_utf8_size(w, static_cast<long>(chars));
  if (size <= 0 || static_cast<unsigned long>(size) > UINT32_MAX) return 0;
  char *utf8 = static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (!utf8) return 0;
  long done = ucs4n_to_utf8(w, static_cast<long>(chars), utf8, size, nullptr);
  uint32_t n = static_cast<uint32_t>(size);
  int ok = done == size && xdr_bytes(xdrs, &utf8, &n, UINT32_MAX);
  free(utf8);
  return ok;
}

/* Replaces decoded UTF-8 bytes by the 32-bit characters they hold: a
 * zeroed buffer of characters + 1; value_len becomes 4 x characters. Bytes
 * that are not whole UTF-8 characters fail. */
int widen_value(char **value, uint32_t *value_len) {
  if (*value_len == 0 || !*value) return 1;
  const auto *b = reinterpret_cast<const unsigned char *>(*value);
  size_t chars = 0;
  for (uint32_t i = 0; i < *value_len; i++)
    if ((b[i] & 0xC0) != 0x80) chars++;
  size_t bytes = (chars + 1) * sizeof(wchar_t);
  if (bytes > rowset_max_value_bytes || chars * sizeof(wchar_t) > UINT32_MAX) return 0;
  auto *w = static_cast<wchar_t *>(calloc(chars + 1, sizeof(wchar_t)));
  if (!w) return 0;
  long got = utf8n_to_ucs4(*value, w, static_cast<long>(*value_len), static_cast<long>(chars),
                           nullptr);
  if (got < 0 || static_cast<size_t>(got) != chars) {
    free(w);
    return 0;
  }
  free(*value);
  *value = reinterpret_cast<char *>(w);
  *value_len = static_cast<uint32_t>(chars * sizeof(wchar_t));
  return 1;
}

int decode_value_bytes(XdrStream *xdrs, char **value, uint32_t *value_len) {
  uint32_t n = 0;
  if (!get_u32(xdrs, &n)) return 0;
  free(*value);
  *value = nullptr;
  *value_len = 0;
  if (n == 0) return 1;
  int ok = xdr_take_block(xdrs, value, n, 0, rowset_max_value_bytes);
  if (*value) *value_len = n;
  return ok;
}

}  // namespace

int xdr_DataValue(XdrStream *xdrs, DataValue *dv) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(dv->value);
      dv->value = nullptr;
      dv->value_len = 0;
      return 1;
    case XDR_ENCODE: {
      bool wide = dv->type == RST_WCHAR;
      /* A negative length is an indicator and travels unchanged. */
      int32_t length = wide && dv->length >= 0 ? dv->length / 4 : dv->length;
      return xdr_enum(xdrs, &dv->status) &&
             encode_value_bytes(xdrs, dv->value, dv->value_len, wide) &&
             xdr_enum(xdrs, &dv->type) && xdr_int(xdrs, &length);
    }
    case XDR_DECODE: {
      if (!xdr_enum(xdrs, &dv->status) || !decode_value_bytes(xdrs, &dv->value, &dv->value_len) ||
          !xdr_enum(xdrs, &dv->type) || !xdr_int(xdrs, &dv->length))
        return 0;
      if (dv->type != RST_WCHAR) return 1;
      if (dv->length >= 0) {
        if (dv->length > INT32_MAX / 4) return 0;
        dv->length *= 4;
      }
      return widen_value(&dv->value, &dv->value_len);
    }
    default: return 0;
  }
}

int xdr_PutDataArgs(XdrStream *xdrs, PutDataArgs *pd) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(pd->value);
      pd->value = nullptr;
      pd->value_len = 0;
      return 1;
    case XDR_ENCODE:
      return xdr_u_int(xdrs, &pd->h) && xdr_enum(xdrs, &pd->c_type) &&
             xdr_short(xdrs, &pd->indicator) &&
             encode_value_bytes(xdrs, pd->value, pd->value_len, pd->c_type == RST_WCHAR);
    case XDR_DECODE:
      if (!xdr_u_int(xdrs, &pd->h) || !xdr_enum(xdrs, &pd->c_type) ||
          !xdr_short(xdrs, &pd->indicator) ||
          !decode_value_bytes(xdrs, &pd->value, &pd->value_len))
        return 0;
      return pd->c_type == RST_WCHAR ? widen_value(&pd->value, &pd->value_len) : 1;
    default: return 0;
  }
}
