/* Inline runs: rows of the short-valued types are coded straight into or
 * out of regions the stream hands out (x_inline), with the bytes and the
 * checks of the value-by-value path. Where the stream has no region to give
 * (end of a fragment or of the buffered input, scrambled input, end of a
 * memory buffer) the row goes value by value, so the wire is the same
 * either way. Long values always go value by value. */
#include "agent/rowset_runs.h"

#include <array>
#include <climits>
#include <cstring>
#include <utility>

#include "support/utf8.h"

using namespace rsx;

namespace {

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

/* The value of type T in a slot (unaligned). */
template <typename T>
T load(const unsigned char *slot) {
  T v;
  memcpy(&v, slot, sizeof v);
  return v;
}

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
    case RST_STINYINT: be32_out(p, unit_i8(load<int8_t>(slot))); return true;
    case RST_SHORT: be32_out(p, unit_i16(load<int16_t>(slot))); return true;
    case RST_USHORT: be32_out(p, load<uint16_t>(slot)); return true;
    case RST_LONG: case RST_ULONG: case RST_FLOAT: be32_out(p, load<uint32_t>(slot)); return true;
    case RST_DOUBLE: {
      uint64_t bits = load<uint64_t>(slot);
      be32_out(p, static_cast<uint32_t>(bits >> 32));
      be32_out(p, static_cast<uint32_t>(bits));
      return true;
    }
    case RST_DATE: {
      RsDate d = load<RsDate>(slot);
      for (uint32_t u : {unit_i16(d.year), uint32_t{d.month}, uint32_t{d.day}}) be32_out(p, u);
      return true;
    }
    case RST_TIME: {
      RsTime t = load<RsTime>(slot);
      for (uint32_t u : {uint32_t{t.hour}, uint32_t{t.minute}, uint32_t{t.second}}) be32_out(p, u);
      return true;
    }
    case RST_TIMESTAMP: {
      RsTimestamp t = load<RsTimestamp>(slot);
      for (uint32_t u : {unit_i16(t.year), uint32_t{t.month}, uint32_t{t.day}, uint32_t{t.hour},
                         uint32_t{t.minute}, uint32_t{t.second}, t.fraction})
        be32_out(p, u);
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
 * block write so the fragments come out as the value path cuts them.
 * Each row is sized once: the sizes of rows not yet written (after a
 * halved run) are kept for the next runs, in a ring of kRunRows entries
 * indexed by row (a run never reaches kRunRows rows past its first), and a
 * run is halved by dropping rows from its end. */
template <uint32_t kType>
int encode_column_runs(XdrStream *xdrs, const ColumnBuffer *col, int32_t nrows) {
  static const char zeros[4] = {0, 0, 0, 0};
  static_assert((kRunRows & (kRunRows - 1)) == 0, "ring indexed by row bits");
  struct Sized {
    RowPlan plan;
    uint32_t wire; /* row_wire_size's answer */
    bool block;
  };
  Sized ring[kRunRows];
  auto at = [&ring](int32_t row) -> Sized & { return ring[static_cast<uint32_t>(row) & (kRunRows - 1)]; };
  int32_t sized_to = 0; /* rows below this one (and from r on) are in the ring */
  const size_t target = kRunBytes;
  int32_t r = 0;
  while (r < nrows) {
    size_t bytes = 0;
    int32_t end = r;
    bool last_block = false;
    while (end < nrows && end - r < kRunRows) {
      if (end == sized_to) {
        Sized &z = at(end);
        bool block = false;
        size_t w = row_wire_size<kType>(col, end, &z.plan, &block);
        z.wire = w > UINT32_MAX ? 0 : static_cast<uint32_t>(w);
        z.block = block;
        sized_to++;
      }
      const Sized &z = at(end);
      size_t s = z.wire;
      if (s == 0 || (end > r && bytes + s > target)) break;
      bytes += s;
      last_block = z.block;
      end++;
      if (bytes >= target) break;
    }
    /* Without a region the run is halved: its longest part of at most
     * half its bytes (at least its first row), which is the run that
     * sizing from r again with half the target would choose. */
    char *region = nullptr;
    while (end > r) {
      region = bytes <= UINT32_MAX ? xdrs->x_ops->x_inline(xdrs, static_cast<uint32_t>(bytes)) : nullptr;
      if (region || end - r == 1) break;
      size_t half = bytes / 2;
      while (end - r > 1 && bytes > half) bytes -= at(--end).wire;
      last_block = at(end - 1).block;
    }
    if (region) {
      auto *p = reinterpret_cast<unsigned char *>(region);
      for (int32_t i = r; i < end; i++)
        if (!row_out<kType>(p, col, i, at(i).plan)) return 0;
      if (p != reinterpret_cast<unsigned char *>(region) + bytes) return 0;
      if (last_block && !xdrs->x_ops->x_putbytes(xdrs, zeros, 0)) return 0;
      r = end;
      continue;
    }
    if (!encode_row_per_value(xdrs, col, r)) return 0;
    r++;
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
template <size_t... T>
constexpr std::array<RunCoders, sizeof...(T)> make_run_coders(std::index_sequence<T...>) {
  return {RunCoders{
      .encode = inline_type(T) ? &encode_column_runs<T> : nullptr,
      .decode = inline_type(T) ? &decode_column_runs<T> : nullptr,
  }...};
}

constexpr std::array<RunCoders, RST_MAX + 1> kRunCoders =
    make_run_coders(std::make_index_sequence<RST_MAX + 1>());

}  // namespace

const RunCoders &rsx::run_coders(uint32_t type) { return kRunCoders[type]; }
