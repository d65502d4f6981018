/* Row data on the wire: RowSet (column-major values with indicators),
 * StatusRowSet, DataValue, PutDataArgs, long values and wide text. Every
 * count and length from the wire is checked (in size_t, against the slot,
 * the process-wide maxima and the bytes a memory stream still holds)
 * before anything is allocated or written. On a stream that cannot tell
 * its size (a TCP record) memory follows the bytes that have arrived: slots
 * grow as rows arrive and wide texts as their bytes do, and what a row set
 * reserves ahead of its data stays within reserve_allowance. Row-set values of the short
 * types are coded through inline stream regions where the stream has them,
 * value by value elsewhere, with the same bytes and checks either way. */
#include "agent/rowset_xdr.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

#include "support/utf8.h"

size_t rowset_max_cells = 1000000;
size_t rowset_max_value_bytes = 64u * 1024u * 1024u;

namespace {

/* Wide text is converted through a buffer of this size. */
constexpr size_t kChunk = 512;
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

uint32_t pad_of(size_t n) { return static_cast<uint32_t>((4u - (n & 3u)) & 3u); }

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

/* Room for a wide text decoded into a buffer that is already big enough. */
struct FixedRoom {
  wchar_t *chars;
  wchar_t *at_least(size_t) { return chars; }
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

/* Wide text of exactly c characters from a byte source (the stream, or an
 * inline region backed by it) into a room: one algorithm, so every path
 * accepts and refuses the same bytes. Each character takes at least one
 * byte, so the room is asked only for what the bytes read can give. */
template <typename Src, typename Room>
int decode_wchars(Src &src, Room &room, uint32_t c) {
  uint32_t nbytes = 0;
  if (!src.get_u32(&nbytes)) return 0;
  /* Every character takes at least one byte, so a text of c characters
   * never travels in fewer than c bytes. */
  if (nbytes == 0) return c == 0;
  if (c == 0 || nbytes < c || nbytes > src.left()) return 0;
  char buf[kChunk];
  size_t carry = 0, unread = nbytes, done = 0;
  while (done < c) {
    size_t take = kChunk - carry;
    if (take > unread) take = unread;
    if (take > 0 && !src.get(buf + carry, take)) return 0;
    unread -= take;
    size_t avail = carry + take;
    uint16_t used = 0;
    size_t most = c - done < avail ? c - done : avail;
    wchar_t *chars = room.at_least(done + most);
    if (!chars) return 0;
    long k = utf8n_to_ucs4(buf, chars + done, static_cast<long>(avail),
                           static_cast<long>(c - done), &used);
    done += static_cast<size_t>(k);
    carry = avail - used;
    /* Without progress the bytes left are a bad sequence, or the text
     * ended inside a character. */
    if (k == 0 && (unread == 0 || carry >= 4)) return 0;
    memmove(buf, buf + used, carry);
  }
  if (carry != 0 || unread != 0) return 0;
  char scratch[4];
  uint32_t pad = pad_of(nbytes);
  return pad == 0 || src.get(scratch, pad);
}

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

/* Long character (extra 1: terminated) or binary (extra 0) value. */
int code_long_bytes(XdrStream *xdrs, LongValue *lv, uint32_t extra) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(lv->buf);
      lv->buf = nullptr;
      return 1;
    case XDR_ENCODE:
      if (!put_u32(xdrs, lv->size)) return 0;
      if (lv->size == 0) return 1;
      if (!lv->buf) return 0;
      return xdr_opaque(xdrs, lv->buf, lv->size);
    case XDR_DECODE: {
      uint32_t size = 0;
      if (!get_u32(xdrs, &size)) return 0;
      free(lv->buf);
      lv->buf = nullptr;
      lv->size = size;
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

int xdr_LongCharValue(XdrStream *xdrs, LongValue *lv) { return code_long_bytes(xdrs, lv, 1); }
int xdr_LongBinValue(XdrStream *xdrs, LongValue *lv) { return code_long_bytes(xdrs, lv, 0); }

int xdr_LongWideValue(XdrStream *xdrs, LongValue *lv) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      free(lv->buf);
      lv->buf = nullptr;
      return 1;
    case XDR_ENCODE:
      if (!put_u32(xdrs, lv->size)) return 0;
      if (lv->size > 0 && !lv->buf) return 0;
      return xdr_wchars(xdrs, static_cast<wchar_t *>(lv->buf), lv->size);
    case XDR_DECODE: {
      uint32_t count = 0;
      if (!get_u32(xdrs, &count)) return 0;
      free(lv->buf);
      lv->buf = nullptr;
      lv->size = count;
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
    default: return 0;
  }
}

/* ---- RowSet --------------------------------------------------------------- */

namespace {

/* Bytes of the count prefix of types 18-23 and 27 (0 for the others). */
uint32_t prefix_of(uint32_t type) {
  switch (type) {
    case RST_VARCHAR8: case RST_VARBIN8: return 1;
    case RST_VARCHAR16: case RST_VARBIN16: return 2;
    case RST_VARCHAR32: case RST_VARBIN32: case RST_WVARCHAR32: return 4;
    default: return 0;
  }
}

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

template <typename T, typename Codec>
int code_scalar(XdrStream *xdrs, unsigned char *slot, Codec codec) {
  T v;
  memcpy(&v, slot, sizeof v);
  if (!codec(xdrs, &v)) return 0;
  if (xdrs->x_op == XDR_DECODE) memcpy(slot, &v, sizeof v);
  return 1;
}

int code_date(XdrStream *xdrs, unsigned char *slot) {
  RsDate d;
  memcpy(&d, slot, sizeof d);
  if (!xdr_short(xdrs, &d.year) || !xdr_u_short(xdrs, &d.month) || !xdr_u_short(xdrs, &d.day))
    return 0;
  if (xdrs->x_op == XDR_DECODE) memcpy(slot, &d, sizeof d);
  return 1;
}

int code_time(XdrStream *xdrs, unsigned char *slot) {
  RsTime t;
  memcpy(&t, slot, sizeof t);
  if (!xdr_u_short(xdrs, &t.hour) || !xdr_u_short(xdrs, &t.minute) ||
      !xdr_u_short(xdrs, &t.second))
    return 0;
  if (xdrs->x_op == XDR_DECODE) memcpy(slot, &t, sizeof t);
  return 1;
}

int code_timestamp(XdrStream *xdrs, unsigned char *slot) {
  RsTimestamp t;
  memcpy(&t, slot, sizeof t);
  if (!xdr_short(xdrs, &t.year) || !xdr_u_short(xdrs, &t.month) || !xdr_u_short(xdrs, &t.day) ||
      !xdr_u_short(xdrs, &t.hour) || !xdr_u_short(xdrs, &t.minute) ||
      !xdr_u_short(xdrs, &t.second) || !xdr_u_int(xdrs, &t.fraction))
    return 0;
  if (xdrs->x_op == XDR_DECODE) memcpy(slot, &t, sizeof t);
  return 1;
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
    case RST_DATE: return code_date(xdrs, slot);
    case RST_TIME: return code_time(xdrs, slot);
    case RST_TIMESTAMP: return code_timestamp(xdrs, slot);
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

/* One row value by value: the indicator, then (indicator 0) the value. */
int encode_row_per_value(XdrStream *xdrs, const ColumnBuffer *col, int32_t r) {
  int16_t ind = col->ind[r];
  if (!xdr_short(xdrs, &ind)) return 0;
  return ind != 0 || code_value(xdrs, col, rs_slot(col, r));
}

int decode_row_per_value(XdrStream *xdrs, ColumnBuffer *col, int32_t r) {
  if (!xdr_short(xdrs, &col->ind[r])) return 0;
  return col->ind[r] != 0 || code_value(xdrs, col, rs_slot(col, r));
}

/* ---- Inline runs ------------------------------------------------------------
 * Rows of the short-valued types are coded straight into or out of regions
 * the stream hands out (x_inline), with the bytes and the checks of the
 * value-by-value path. Where the stream has no region to give (end of a
 * fragment or of the buffered input, scrambled input, end of a memory
 * buffer) the row goes value by value, so the wire is the same either way.
 * Long values always go value by value. */

/* Bytes asked for at once; a region never spans more than kRunRows rows. */
constexpr size_t kRunBytes = 2048;
constexpr int32_t kRunRows = 512;

constexpr bool inline_type(uint32_t type) {
  return type <= RST_MAX && type != RST_LONGCHAR && type != RST_LONGBINARY &&
         type != RST_LONGWCHAR;
}

void be32_out(unsigned char *&p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
  p += 4;
}

uint32_t be32_in(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

/* Units of the small integers as the primitives write them: signed ones
 * sign-extended, unsigned ones zero-extended. */
uint32_t unit_i16(int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }
uint32_t unit_i8(int8_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

void bytes_out(unsigned char *&p, const void *src, size_t n) {
  if (n == 0) return;
  memcpy(p, src, n);
  p += n;
  for (uint32_t k = pad_of(n); k > 0; k--) *p++ = 0;
}

/* What the sizing pass learns of one row for the writing pass. */
struct RowPlan {
  uint32_t count; /* characters or bytes of the value's count unit */
  uint32_t text;  /* UTF-8 bytes of a wide value */
};

/* UTF-8 size of c wide characters as xdr_wchars announces it; false when
 * that path would refuse them. */
bool wide_size(const wchar_t *w, uint32_t c, uint32_t *size) {
  long n = c ? ucs4_utf8_size(w, static_cast<long>(c)) : 0;
  if (n < 0 || static_cast<unsigned long>(n) > UINT32_MAX) return false;
  *size = static_cast<uint32_t>(n);
  return true;
}

size_t text_wire(uint32_t size) { return 4 + static_cast<size_t>(size) + pad_of(size); }

/* Wire bytes of row r (indicator included), or 0 when the row must go value
 * by value, whose checks then refuse it. *block: the value path's last write
 * for the row is a byte block rather than a unit (see encode_run). */
template <uint32_t kType>
size_t row_wire_size(const ColumnBuffer *col, int32_t r, RowPlan *plan, bool *block) {
  *block = false;
  plan->count = plan->text = 0;
  if (col->ind[r] != 0) return 4;
  const unsigned char *slot = rs_slot(col, r);
  uint32_t len = col->elem_len;
  switch (kType) {
    case RST_NONE: return 4;
    case RST_CHAR: case RST_BINARY:
      *block = len > 0;
      return 4 + static_cast<size_t>(len) + pad_of(len);
    case RST_UTINYINT: case RST_BIT: case RST_STINYINT: case RST_SHORT: case RST_USHORT:
    case RST_LONG: case RST_ULONG: case RST_FLOAT:
      return 8;
    case RST_DOUBLE: return 12;
    case RST_DATE: case RST_TIME: return 16;
    case RST_TIMESTAMP: return 32;
    case RST_STRING: {
      uint32_t n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(slot), len - 1));
      plan->count = n;
      *block = n > 0;
      return 4 + text_wire(n);
    }
    case RST_VARCHAR8: case RST_VARCHAR16: case RST_VARCHAR32:
    case RST_VARBIN8: case RST_VARBIN16: case RST_VARBIN32: {
      uint32_t prefix = prefix_of(kType), count = 0;
      if (prefix == 1) count = slot[0];
      else if (prefix == 2) { uint16_t c16; memcpy(&c16, slot, 2); count = c16; }
      else memcpy(&count, slot, 4);
      if (count > len - prefix) return 0;
      plan->count = count;
      *block = count > 0;
      return 4 + text_wire(count);
    }
    case RST_WCHAR: {
      uint32_t size = 0;
      if (!wide_size(reinterpret_cast<const wchar_t *>(slot), len / 4, &size)) return 0;
      plan->count = len / 4;
      plan->text = size;
      *block = size > 0;
      return 4 + text_wire(size);
    }
    case RST_WSTRING: case RST_WVARCHAR32: {
      const wchar_t *w;
      uint32_t count = 0;
      if (kType == RST_WSTRING) {
        w = reinterpret_cast<const wchar_t *>(slot);
        uint32_t room = len / 4 - 1;
        while (count < room && w[count] != 0) count++;
      } else {
        w = reinterpret_cast<const wchar_t *>(slot + 4);
        memcpy(&count, slot, 4);
        if (count > (len - 4) / 4) return 0;
      }
      uint32_t size = 0;
      if (!wide_size(w, count, &size)) return 0;
      plan->count = count;
      plan->text = size;
      *block = size > 0;
      return 8 + text_wire(size);
    }
    default: return 0;
  }
}

/* Writes UTF-8 text of a wide value: byte count, bytes, padding. */
bool wide_out(unsigned char *&p, const wchar_t *w, uint32_t c, uint32_t size) {
  be32_out(p, size);
  if (size == 0) return true;
  long got = ucs4n_to_utf8(w, static_cast<long>(c), reinterpret_cast<char *>(p), size, nullptr);
  if (got != static_cast<long>(size)) return false;
  p += size;
  for (uint32_t k = pad_of(size); k > 0; k--) *p++ = 0;
  return true;
}

/* Writes row r as sized by row_wire_size. */
template <uint32_t kType>
bool row_out(unsigned char *&p, const ColumnBuffer *col, int32_t r, const RowPlan &plan) {
  int16_t ind = col->ind[r];
  be32_out(p, unit_i16(ind));
  if (ind != 0) return true;
  const unsigned char *slot = rs_slot(col, r);
  uint32_t len = col->elem_len;
  switch (kType) {
    case RST_NONE: return true;
    case RST_CHAR: case RST_BINARY: bytes_out(p, slot, len); return true;
    case RST_UTINYINT: case RST_BIT: be32_out(p, slot[0]); return true;
    case RST_STINYINT: {
      int8_t v;
      memcpy(&v, slot, 1);
      be32_out(p, unit_i8(v));
      return true;
    }
    case RST_SHORT: {
      int16_t v;
      memcpy(&v, slot, 2);
      be32_out(p, unit_i16(v));
      return true;
    }
    case RST_USHORT: {
      uint16_t v;
      memcpy(&v, slot, 2);
      be32_out(p, v);
      return true;
    }
    case RST_LONG: case RST_ULONG: case RST_FLOAT: {
      uint32_t v;
      memcpy(&v, slot, 4);
      be32_out(p, v);
      return true;
    }
    case RST_DOUBLE: {
      uint64_t bits;
      memcpy(&bits, slot, 8);
      be32_out(p, static_cast<uint32_t>(bits >> 32));
      be32_out(p, static_cast<uint32_t>(bits));
      return true;
    }
    case RST_DATE: {
      RsDate d;
      memcpy(&d, slot, sizeof d);
      be32_out(p, unit_i16(d.year));
      be32_out(p, d.month);
      be32_out(p, d.day);
      return true;
    }
    case RST_TIME: {
      RsTime t;
      memcpy(&t, slot, sizeof t);
      be32_out(p, t.hour);
      be32_out(p, t.minute);
      be32_out(p, t.second);
      return true;
    }
    case RST_TIMESTAMP: {
      RsTimestamp t;
      memcpy(&t, slot, sizeof t);
      be32_out(p, unit_i16(t.year));
      be32_out(p, t.month);
      be32_out(p, t.day);
      be32_out(p, t.hour);
      be32_out(p, t.minute);
      be32_out(p, t.second);
      be32_out(p, t.fraction);
      return true;
    }
    case RST_STRING:
      be32_out(p, plan.count);
      bytes_out(p, slot, plan.count);
      return true;
    case RST_VARCHAR8: case RST_VARCHAR16: case RST_VARCHAR32:
    case RST_VARBIN8: case RST_VARBIN16: case RST_VARBIN32:
      be32_out(p, plan.count);
      bytes_out(p, slot + prefix_of(kType), plan.count);
      return true;
    case RST_WCHAR:
      return wide_out(p, reinterpret_cast<const wchar_t *>(slot), plan.count, plan.text);
    case RST_WSTRING:
      be32_out(p, plan.count);
      return wide_out(p, reinterpret_cast<const wchar_t *>(slot), plan.count, plan.text);
    case RST_WVARCHAR32:
      be32_out(p, plan.count);
      return wide_out(p, reinterpret_cast<const wchar_t *>(slot + 4), plan.count, plan.text);
    default: return false;
  }
}

/* Rows of one column in runs. A run is sized exactly, asked of the stream
 * as one region and filled; without a region it is halved, and a single
 * row without one goes value by value. A record stream cuts a fragment
 * the moment a byte block fills it exactly but waits for the next write
 * after a unit does; a run that ends with a block is followed by an empty
 * block write so the fragments come out as the value path cuts them. */
template <uint32_t kType>
int encode_column_runs(XdrStream *xdrs, const ColumnBuffer *col, int32_t nrows) {
  static const char zeros[4] = {0, 0, 0, 0};
  RowPlan plans[kRunRows];
  size_t target = kRunBytes;
  int32_t r = 0;
  while (r < nrows) {
    size_t bytes = 0;
    int32_t end = r;
    bool last_block = false;
    while (end < nrows && end - r < kRunRows) {
      bool block = false;
      size_t s = row_wire_size<kType>(col, end, &plans[end - r], &block);
      if (s == 0 || (end > r && bytes + s > target)) break;
      bytes += s;
      last_block = block;
      end++;
      if (bytes >= target) break;
    }
    if (end > r) {
      char *region = bytes <= UINT32_MAX
                         ? xdrs->x_ops->x_inline(xdrs, static_cast<uint32_t>(bytes))
                         : nullptr;
      if (region) {
        auto *p = reinterpret_cast<unsigned char *>(region);
        for (int32_t i = r; i < end; i++)
          if (!row_out<kType>(p, col, i, plans[i - r])) return 0;
        if (p != reinterpret_cast<unsigned char *>(region) + bytes) return 0;
        if (last_block && !xdrs->x_ops->x_putbytes(xdrs, zeros, 0)) return 0;
        r = end;
        target = kRunBytes;
        continue;
      }
      if (end - r > 1) {
        target = bytes / 2;
        continue;
      }
    }
    if (!encode_row_per_value(xdrs, col, r)) return 0;
    r++;
    target = kRunBytes;
  }
  return 1;
}

/* A region of input the stream handed out, consumed front to back; what a
 * read needs beyond its end comes from the stream, which continues right
 * after it. */
struct InRegion {
  XdrStream *xdrs;
  const unsigned char *p, *end;

  size_t have() const { return static_cast<size_t>(end - p); }
  int get(char *dst, size_t n) {
    size_t h = have();
    if (h >= n) {
      if (n) memcpy(dst, p, n);
      p += n;
      return 1;
    }
    if (h) memcpy(dst, p, h);
    p = end;
    return xdrs->x_ops->x_getbytes(xdrs, dst + h, static_cast<uint32_t>(n - h));
  }
  int get_u32(uint32_t *v) {
    if (have() >= 4) {
      *v = be32_in(p);
      p += 4;
      return 1;
    }
    unsigned char b[4];
    if (!get(reinterpret_cast<char *>(b), 4)) return 0;
    *v = be32_in(b);
    return 1;
  }
  /* Opaque bytes: n bytes, then padding that is read and ignored. */
  int opaque(void *dst, size_t n) {
    if (n == 0) return 1;
    char scratch[4];
    uint32_t pad = pad_of(n);
    return get(static_cast<char *>(dst), n) && (pad == 0 || get(scratch, pad));
  }
  size_t left() const {
    size_t rest = xdr_bytes_left(xdrs);
    return rest == SIZE_MAX ? SIZE_MAX : rest + have();
  }
};

/* Decodes one non-NULL value of an inline type, exactly as code_value. */
template <uint32_t kType>
int value_in(InRegion &in, ColumnBuffer *col, unsigned char *slot) {
  uint32_t len = col->elem_len;
  uint32_t u = 0;
  switch (kType) {
    case RST_NONE: return 1;
    case RST_CHAR: case RST_BINARY: return in.opaque(slot, len);
    case RST_UTINYINT: case RST_BIT: case RST_STINYINT:
      if (!in.get_u32(&u)) return 0;
      slot[0] = static_cast<unsigned char>(u);
      return 1;
    case RST_SHORT: case RST_USHORT: {
      if (!in.get_u32(&u)) return 0;
      uint16_t v = static_cast<uint16_t>(u);
      memcpy(slot, &v, 2);
      return 1;
    }
    case RST_LONG: case RST_ULONG: case RST_FLOAT:
      if (!in.get_u32(&u)) return 0;
      memcpy(slot, &u, 4);
      return 1;
    case RST_DOUBLE: {
      uint32_t lo = 0;
      if (!in.get_u32(&u) || !in.get_u32(&lo)) return 0;
      uint64_t bits = static_cast<uint64_t>(u) << 32 | lo;
      memcpy(slot, &bits, 8);
      return 1;
    }
    case RST_DATE: case RST_TIME: {
      uint16_t f[3];
      for (uint16_t &v : f) {
        if (!in.get_u32(&u)) return 0;
        v = static_cast<uint16_t>(u);
      }
      static_assert(sizeof(RsDate) == 6 && sizeof(RsTime) == 6, "three 16-bit fields");
      memcpy(slot, f, 6);
      return 1;
    }
    case RST_TIMESTAMP: {
      RsTimestamp t;
      uint16_t f[6];
      for (uint16_t &v : f) {
        if (!in.get_u32(&u)) return 0;
        v = static_cast<uint16_t>(u);
      }
      if (!in.get_u32(&t.fraction)) return 0;
      t.year = static_cast<int16_t>(f[0]);
      t.month = f[1];
      t.day = f[2];
      t.hour = f[3];
      t.minute = f[4];
      t.second = f[5];
      memcpy(slot, &t, sizeof t);
      return 1;
    }
    case RST_STRING:
      if (!in.get_u32(&u) || u > len - 1) return 0;
      slot[u] = 0;
      return in.opaque(slot, u);
    case RST_VARCHAR8: case RST_VARCHAR16: case RST_VARCHAR32:
    case RST_VARBIN8: case RST_VARBIN16: case RST_VARBIN32: {
      uint32_t prefix = prefix_of(kType);
      uint32_t prefix_max = prefix == 1 ? 0xFFu : prefix == 2 ? 0xFFFFu : UINT32_MAX;
      if (!in.get_u32(&u) || u > len - prefix || u > prefix_max) return 0;
      if (prefix == 1) slot[0] = static_cast<unsigned char>(u);
      else if (prefix == 2) { uint16_t c16 = static_cast<uint16_t>(u); memcpy(slot, &c16, 2); }
      else memcpy(slot, &u, 4);
      return in.opaque(slot + prefix, u);
    }
    case RST_WCHAR: {
      FixedRoom room{reinterpret_cast<wchar_t *>(slot)};
      return decode_wchars(in, room, len / 4);
    }
    case RST_WSTRING: {
      auto *w = reinterpret_cast<wchar_t *>(slot);
      if (!in.get_u32(&u) || u > len / 4 - 1) return 0;
      w[u] = 0;
      FixedRoom room{w};
      return decode_wchars(in, room, u);
    }
    case RST_WVARCHAR32: {
      if (!in.get_u32(&u) || u > (len - 4) / 4) return 0;
      memcpy(slot, &u, 4);
      FixedRoom room{reinterpret_cast<wchar_t *>(slot + 4)};
      return decode_wchars(in, room, u);
    }
    default: return 0;
  }
}

/* Rows of one column through input regions. A region is only ever asked
 * for bytes the column certainly still holds (every row left brings at
 * least its indicator), so it never takes bytes that belong to what
 * follows; a row that finds the region empty asks for the next one, and
 * without one goes value by value. After a stream that gives no region
 * at all (scrambled input), later rows stop asking for a while. */
template <uint32_t kType>
int decode_column_runs(XdrStream *xdrs, ColumnBuffer *col, int32_t first, int32_t end) {
  InRegion in{xdrs, nullptr, nullptr};
  int32_t skip = 0, backoff = 1;
  for (int32_t r = first; r < end; r++) {
    if (in.p == in.end) {
      char *q = nullptr;
      size_t want = static_cast<size_t>(end - r) * 4;
      if (want > kRunBytes) want = kRunBytes;
      if (skip > 0) {
        skip--;
      } else {
        while (want >= 4 && !(q = xdrs->x_ops->x_inline(xdrs, static_cast<uint32_t>(want))))
          want = (want / 2) & ~static_cast<size_t>(3);
        if (q) {
          backoff = 1;
        } else {
          skip = backoff;
          if (backoff < 64) backoff *= 2;
        }
      }
      if (!q) {
        in.p = in.end = nullptr;
        if (!decode_row_per_value(xdrs, col, r)) return 0;
        continue;
      }
      in.p = reinterpret_cast<const unsigned char *>(q);
      in.end = in.p + want;
    }
    uint32_t u = 0;
    if (!in.get_u32(&u)) return 0;
    col->ind[r] = static_cast<int16_t>(static_cast<uint16_t>(u));
    if (col->ind[r] == 0 && !value_in<kType>(in, col, rs_slot(col, r))) return 0;
  }
  /* Rows take at least the bytes asked for, so none are left over. */
  return in.p == in.end;
}

/* Run coders by type, each specialised for its type's row layout; long
 * types have none (their values always go value by value). */
using EncodeRuns = int (*)(XdrStream *xdrs, const ColumnBuffer *col, int32_t nrows);
using DecodeRuns = int (*)(XdrStream *xdrs, ColumnBuffer *col, int32_t first, int32_t end);

struct RunCoders {
  EncodeRuns encode;
  DecodeRuns decode;
};

template <size_t... T>
constexpr std::array<RunCoders, sizeof...(T)> make_run_coders(std::index_sequence<T...>) {
  return {RunCoders{
      .encode = inline_type(T) ? &encode_column_runs<T> : nullptr,
      .decode = inline_type(T) ? &decode_column_runs<T> : nullptr,
  }...};
}

constexpr std::array<RunCoders, RST_MAX + 1> kRunCoders =
    make_run_coders(std::make_index_sequence<RST_MAX + 1>());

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
    if (runs && kRunCoders[col->type].encode) {
      if (!kRunCoders[col->type].encode(xdrs, col, nrows)) return 0;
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
  if (runs && kRunCoders[col->type].decode) return kRunCoders[col->type].decode(xdrs, col, first, end);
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
