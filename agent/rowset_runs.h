#ifndef QMR_AGENT_ROWSET_RUNS_H
#define QMR_AGENT_ROWSET_RUNS_H
/* The inline-run codec of row-set columns (rowset_runs.cpp): rows of the
 * short-valued types coded straight into or out of regions the stream hands
 * out, with the bytes and the checks of the value-by-value path of
 * rowset_xdr.cpp, on which it falls back row by row. Internal to the
 * row-set codec: also declares the pieces of that path both share. */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "agent/rowset.h"
#include "rpc/xdr.h"
#include "support/utf8.h"

namespace rsx {

/* Run coders of one column type; null for the long types, whose values
 * always go value by value. */
using EncodeRuns = int (*)(XdrStream *xdrs, const ColumnBuffer *col, int32_t nrows);
using DecodeRuns = int (*)(XdrStream *xdrs, ColumnBuffer *col, int32_t first, int32_t end);
struct RunCoders {
  EncodeRuns encode;
  DecodeRuns decode;
};
/* The run coders of a type up to RST_MAX. */
const RunCoders &run_coders(uint32_t type);

/* ---- Shared with the value-by-value path --------------------------------- */

/* Wide text is converted through a buffer of this size. */
constexpr size_t kChunk = 512;

inline uint32_t pad_of(size_t n) { return static_cast<uint32_t>((4u - (n & 3u)) & 3u); }

/* Bytes of the count prefix of types 18-23 and 27 (0 for the others). */
inline uint32_t prefix_of(uint32_t type) {
  switch (type) {
    case RST_VARCHAR8: case RST_VARBIN8: return 1;
    case RST_VARCHAR16: case RST_VARBIN16: return 2;
    case RST_VARCHAR32: case RST_VARBIN32: case RST_WVARCHAR32: return 4;
    default: return 0;
  }
}

/* One row value by value: the indicator, then (indicator 0) the value
 * (rowset_xdr.cpp). */
int encode_row_per_value(XdrStream *xdrs, const ColumnBuffer *col, int32_t r);
int decode_row_per_value(XdrStream *xdrs, ColumnBuffer *col, int32_t r);

/* Room for a wide text decoded into a buffer that is already big enough. */
struct FixedRoom {
  wchar_t *chars;
  wchar_t *at_least(size_t) { return chars; }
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

}  // namespace rsx

#endif
