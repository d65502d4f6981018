/* Primitive XDR codecs. Each routine encodes, decodes or frees according to
 * the stream's direction. Decoded lengths and counts are checked against the
 * codec's bound, xdr_size_limit and (memory streams) the bytes left before
 * anything is allocated; memory comes from calloc and goes back with free. */
#include "rpc/xdr.h"

#include "rpc/xdr_rec.h"

#include <cstdlib>
#include <cstring>

// Global cap in bytes (256 MiB by default) on any single block, string or array that a decode
// allocates. Tests change it temporarily.
uint32_t xdr_size_limit = 256u * 1024u * 1024u;

namespace {

/* Blocks above this size are allocated step by step as their bytes arrive
 * on streams that cannot tell how much input is left. */
constexpr size_t kGrowStep = 1u << 20;

// Source of zero bytes for encoded padding, of which at most three are ever needed.
const char kZeroPad[4] = {0, 0, 0, 0};

// Bytes needed to reach a multiple of four. For example, n=5 gives (4-1)&3=3, n=4 gives 4&3=0, and
// n=0 gives 0.
uint32_t pad_of(uint32_t n) { return (4u - (n & 3u)) & 3u; }

int get_unit(XdrStream *xdrs, int32_t *v) { return xdrs->x_ops->x_getlong(xdrs, v); }
int put_unit(XdrStream *xdrs, int32_t v) { return xdrs->x_ops->x_putlong(xdrs, &v); }

}  // namespace

// For memory streams, the remaining input is read from x_handy and clamped to 0 when negative. Any
// other stream reports SIZE_MAX, which makes every length-against-remaining check pass.
size_t xdr_bytes_left(const XdrStream *xdrs) {
  if (xdrs->x_ops == &xdrmem_ops) return xdrs->x_handy < 0 ? 0 : static_cast<size_t>(xdrs->x_handy);
  return SIZE_MAX;
}

size_t xdr_bytes_arrived(const XdrStream *xdrs) {
  // For a memory stream, position plus remaining is the stream's full length. For record streams
  // the answer comes from xdrrec_record_bytes; any other stream reports SIZE_MAX.
  if (xdrs->x_ops == &xdrmem_ops) return xdrs->x_ops->x_getpostn(const_cast<XdrStream *>(xdrs)) + xdr_bytes_left(xdrs);
  if (xdrs->x_ops == &xdrrec_ops) return static_cast<size_t>(xdrrec_record_bytes(xdrs));
  return SIZE_MAX;
}

// Allocates len data bytes plus extra zeroed bytes, fills the data from the stream, then skips
// padding. It refuses before allocating when len+extra exceeds limit or len exceeds the bytes
// left. After a later failure the partial block is still stored in *out, so the caller's free pass
// releases it.
int xdr_decode_block(XdrStream *xdrs, char **out, uint32_t len, uint32_t extra, size_t limit) {
  // Summed in size_t so that len UINT32_MAX plus extra cannot wrap.
  size_t want = static_cast<size_t>(len) + extra;
  if (want > limit || len > xdr_bytes_left(xdrs)) return 0;
  size_t have = len;
  // On streams of unknown length, allocation starts at 1 MiB and doubles as data arrives. For
  // example, len 3 MiB reads 1 MiB, grows to 2 MiB, then to 3 MiB (capped at len).
  if (xdr_bytes_left(xdrs) == SIZE_MAX && have > kGrowStep) have = kGrowStep;
  char *p = static_cast<char *>(calloc(have + extra, 1));
  if (!p) return 0;
  size_t done = 0;
  while (done < len) {
    if (done == have) {
      size_t next = have * 2 < len ? have * 2 : len;
      char *q = static_cast<char *>(realloc(p, next + extra));
      if (!q) {
        *out = p;
        return 0;
      }
      p = q;
      // The new area and the extra tail are zeroed to match calloc, so a string's terminator is
      // always present.
      memset(p + have, 0, next - have + extra);
      have = next;
    }
    size_t take = have - done;
    if (!xdrs->x_ops->x_getbytes(xdrs, p + done, static_cast<uint32_t>(take))) {
      *out = p;
      return 0;
    }
    done += take;
  }
  *out = p;
  // The padding is read and discarded without checking that it is zero.
  char scratch[4];
  uint32_t pad = pad_of(len);
  return pad == 0 || xdrs->x_ops->x_getbytes(xdrs, scratch, pad);
}

int xdr_void(XdrStream *, void *) { return 1; }

// Pattern shared by the scalar codecs: a switch on direction, where free does nothing and an
// unhandled direction returns 0.
int xdr_int(XdrStream *xdrs, int32_t *ip) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: return put_unit(xdrs, *ip);
    case XDR_DECODE: return get_unit(xdrs, ip);
    case XDR_FREE: return 1;
  }
  return 0;
}

int xdr_u_int(XdrStream *xdrs, uint32_t *up) {
  switch (xdrs->x_op) {
    case XDR_ENCODE: return put_unit(xdrs, static_cast<int32_t>(*up));
    case XDR_DECODE: {
      int32_t v;
      if (!get_unit(xdrs, &v)) return 0;
      *up = static_cast<uint32_t>(v);
      return 1;
    }
    case XDR_FREE: return 1;
  }
  return 0;
}

int xdr_enum(XdrStream *xdrs, int32_t *ep) { return xdr_int(xdrs, ep); }
int xdr_long(XdrStream *xdrs, int32_t *lp) { return xdr_int(xdrs, lp); }
int xdr_u_long(XdrStream *xdrs, uint32_t *ulp) { return xdr_u_int(xdrs, ulp); }

// Encoding sign-extends, so -2 becomes fffffffe. Decoding keeps the low 16 bits: 00012345 gives
// 0x2345 and 0000ffff gives -1.
int xdr_short(XdrStream *xdrs, int16_t *sp) {
  int32_t v;
  switch (xdrs->x_op) {
    case XDR_ENCODE: return put_unit(xdrs, *sp);
    case XDR_DECODE:
      if (!get_unit(xdrs, &v)) return 0;
      *sp = static_cast<int16_t>(static_cast<uint16_t>(v));
      return 1;
    case XDR_FREE: return 1;
  }
  return 0;
}

// Encoding zero-extends, so 0xfffe becomes 0000fffe. Decoding ffff8000 keeps 0x8000.
int xdr_u_short(XdrStream *xdrs, uint16_t *usp) {
  int32_t v;
  switch (xdrs->x_op) {
    case XDR_ENCODE: return put_unit(xdrs, static_cast<int32_t>(static_cast<uint32_t>(*usp)));
    case XDR_DECODE:
      if (!get_unit(xdrs, &v)) return 0;
      *usp = static_cast<uint16_t>(v);
      return 1;
    case XDR_FREE: return 1;
  }
  return 0;
}

// Same widening and narrowing as xdr_short, over 8 bits: -1 encodes as ffffffff, and 000001ff
// decodes to -1.
int xdr_char(XdrStream *xdrs, int8_t *cp) {
  int32_t v;
  switch (xdrs->x_op) {
    case XDR_ENCODE: return put_unit(xdrs, *cp);
    case XDR_DECODE:
      if (!get_unit(xdrs, &v)) return 0;
      *cp = static_cast<int8_t>(static_cast<uint8_t>(v));
      return 1;
    case XDR_FREE: return 1;
  }
  return 0;
}

int xdr_u_char(XdrStream *xdrs, uint8_t *ucp) {
  int32_t v;
  switch (xdrs->x_op) {
    case XDR_ENCODE: return put_unit(xdrs, static_cast<int32_t>(static_cast<uint32_t>(*ucp)));
    case XDR_DECODE:
      if (!get_unit(xdrs, &v)) return 0;
      *ucp = static_cast<uint8_t>(v);
      return 1;
    case XDR_FREE: return 1;
  }
  return 0;
}

// Encoding normalises to 0 or 1. Decoding maps any nonzero unit, such as 7, to 1.
int xdr_bool(XdrStream *xdrs, int32_t *bp) {
  int32_t v;
  switch (xdrs->x_op) {
    case XDR_ENCODE: return put_unit(xdrs, *bp ? 1 : 0);
    case XDR_DECODE:
      if (!get_unit(xdrs, &v)) return 0;
      *bp = v != 0;
      return 1;
    case XDR_FREE: return 1;
  }
  return 0;
}

// The IEEE bit pattern travels as one unit; for example, 1.0f becomes 3f800000.
extern "C" int xdr_float(XdrStream *xdrs, float *fp) {
  static_assert(sizeof(float) == 4, "IEEE single expected");
  int32_t v;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      memcpy(&v, fp, 4);
      return put_unit(xdrs, v);
    case XDR_DECODE:
      if (!get_unit(xdrs, &v)) return 0;
      memcpy(fp, &v, 4);
      return 1;
    case XDR_FREE: return 1;
  }
  return 0;
}

// The high word goes first, so 1.0 becomes 3ff00000 followed by 00000000.
extern "C" int xdr_double(XdrStream *xdrs, double *dp) {
  static_assert(sizeof(double) == 8, "IEEE double expected");
  uint64_t bits;
  int32_t hi, lo;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      memcpy(&bits, dp, 8);
      return put_unit(xdrs, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))) &&
             put_unit(xdrs, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    case XDR_DECODE:
      if (!get_unit(xdrs, &hi) || !get_unit(xdrs, &lo)) return 0;
      bits = (static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo);
      memcpy(dp, &bits, 8);
      return 1;
    case XDR_FREE: return 1;
  }
  return 0;
}

// A zero count returns 1 before the direction is checked and touches nothing. Otherwise the
// caller's buffer must hold cnt bytes, and pad_of supplies the trailing padding.
int xdr_opaque(XdrStream *xdrs, void *cp, uint32_t cnt) {
  if (cnt == 0) return 1;
  uint32_t pad = pad_of(cnt);
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      if (!xdrs->x_ops->x_putbytes(xdrs, static_cast<const char *>(cp), cnt)) return 0;
      return pad == 0 || xdrs->x_ops->x_putbytes(xdrs, kZeroPad, pad);
    case XDR_DECODE: {
      if (!xdrs->x_ops->x_getbytes(xdrs, static_cast<char *>(cp), cnt)) return 0;
      char scratch[4];
      return pad == 0 || xdrs->x_ops->x_getbytes(xdrs, scratch, pad);
    }
    case XDR_FREE: return 1;
  }
  return 0;
}

// The free path comes first and never touches the stream, since xdr_free's stream has no ops. In
// both other directions the length passes through xdr_u_int and is checked against maxsize. A
// decode fills a caller buffer when *cpp is set, and allocates otherwise.
int xdr_bytes(XdrStream *xdrs, char **cpp, uint32_t *sizep, uint32_t maxsize) {
  if (xdrs->x_op == XDR_FREE) {
    free(*cpp);
    *cpp = nullptr;
    return 1;
  }
  if (!xdr_u_int(xdrs, sizep)) return 0;
  uint32_t len = *sizep;
  if (len > maxsize) return 0;
  switch (xdrs->x_op) {
    case XDR_DECODE:
      // A zero length leaves *cpp untouched, so a null pointer stays null.
      if (len == 0) return 1;
      if (*cpp == nullptr) return xdr_decode_block(xdrs, cpp, len, 0, xdr_size_limit);
      return xdr_opaque(xdrs, *cpp, len);
    case XDR_ENCODE:
      if (len == 0) return 1;
      return xdr_opaque(xdrs, *cpp, len);
    default: return 0;
  }
}

int xdr_string(XdrStream *xdrs, char **cpp, uint32_t maxsize) {
  char *sp = *cpp;
  uint32_t size = 0;
  switch (xdrs->x_op) {
    case XDR_FREE:
      /* Released whatever its length: a pass that kept long strings would leak them. */
      free(sp);
      *cpp = nullptr;
      return 1;
    case XDR_ENCODE: {
      // Encoding refuses a null or overlong string before writing anything.
      if (sp == nullptr) return 0;
      size_t n = strlen(sp);
      if (n > maxsize) return 0;
      size = static_cast<uint32_t>(n);
      break;
    }
    case XDR_DECODE: break;
    default: return 0;
  }
  if (!xdr_u_int(xdrs, &size)) return 0;
  if (size > maxsize) return 0;
  if (xdrs->x_op == XDR_ENCODE) return xdr_opaque(xdrs, sp, size);
  if (size == UINT32_MAX) return 1;
  // The one extra zeroed byte becomes the terminator.
  if (sp == nullptr) return xdr_decode_block(xdrs, cpp, size, 1, xdr_size_limit);
  // A caller-supplied buffer must hold size+1 bytes, because of this terminator.
  sp[size] = '\0';
  return xdr_opaque(xdrs, sp, size);
}

// No bound of its own: only xdr_size_limit and the bytes left limit the decode.
int xdr_wrapstring(XdrStream *xdrs, char **cpp) { return xdr_string(xdrs, cpp, UINT32_MAX); }

int xdr_array(XdrStream *xdrs, void **addrp, uint32_t *sizep, uint32_t maxsize, uint32_t elsize,
              XdrProc elproc) {
  char *base = static_cast<char *>(*addrp);
  // When freeing, the count is not read; *sizep is used as it stands.
  if (xdrs->x_op != XDR_FREE) {
    if (!xdr_u_int(xdrs, sizep)) return 0;
    uint32_t c = *sizep;
    // Guards the byte size against 32-bit overflow. For example, elsize 8 with count 0x20000000 is
    // refused because it exceeds UINT32_MAX/8.
    if (elsize == 0 || c > maxsize || c > UINT32_MAX / elsize) return 0;
  }
  uint32_t count = *sizep;
  size_t allocated = count; /* elements that exist at base */
  bool grow = false;
  if (base == nullptr) {
    switch (xdrs->x_op) {
      case XDR_DECODE: {
        if (count == 0) return 1;
        size_t bytes = static_cast<size_t>(count) * elsize;
        /* Every wire element takes at least one unit. */
        if (bytes > xdr_size_limit || count > xdr_bytes_left(xdrs) / 4) return 0;
        // On unknown-length streams, allocation starts with as many elements as fit in 1 MiB (at
        // least one) and grows in the loop.
        if (xdr_bytes_left(xdrs) == SIZE_MAX && bytes > kGrowStep) {
          allocated = kGrowStep / elsize;
          if (allocated == 0) allocated = 1;
          grow = true;
        }
        base = static_cast<char *>(calloc(allocated, elsize));
        if (!base) return 0;
        *addrp = base;
        break;
      }
      case XDR_FREE: return 1;
      default:
        /* An absent array with a nonzero count has nothing to encode. */
        return count == 0;
    }
  }
  int ok = 1;
  // elproc codes each element in place; with a caller-supplied base, the caller's array must
  // already hold count elements.
  for (uint32_t i = 0; i < count && ok; i++) {
    if (grow && i == allocated) {
      size_t next = allocated * 2 < count ? allocated * 2 : count;
      char *q = static_cast<char *>(realloc(base, next * elsize));
      if (!q) {
        ok = 0;
        break;
      }
      // New elements are zeroed so that element procs see null pointers, and the free pass can
      // walk them after a failure.
      memset(q + allocated * elsize, 0, (next - allocated) * elsize);
      base = q;
      *addrp = base;
      allocated = next;
    }
    ok = elproc(xdrs, base + static_cast<size_t>(i) * elsize);
  }
  /* A failed decode leaves a count the free pass can walk safely. */
  if (!ok && grow) *sizep = static_cast<uint32_t>(allocated);
  // The loop has already freed each element's contents; the block itself is released last.
  if (xdrs->x_op == XDR_FREE) {
    free(base);
    *addrp = nullptr;
  }
  return ok;
}

// Fixed count: nothing goes on the wire for the length and nothing is allocated.
int xdr_vector(XdrStream *xdrs, void *basep, uint32_t nelem, uint32_t elsize, XdrProc elproc) {
  char *p = static_cast<char *>(basep);
  for (uint32_t i = 0; i < nelem; i++) {
    if (!elproc(xdrs, p + static_cast<size_t>(i) * elsize)) return 0;
  }
  return 1;
}

// On decode into a null pointer, allocates size zeroed bytes (at least 1). The free pass runs proc
// on the target, then frees it; encoding through a null pointer fails.
int xdr_reference(XdrStream *xdrs, void **pp, uint32_t size, XdrProc proc) {
  void *loc = *pp;
  if (loc == nullptr) {
    switch (xdrs->x_op) {
      case XDR_DECODE:
        if (size > xdr_size_limit) return 0;
        loc = calloc(1, size ? size : 1);
        if (!loc) return 0;
        *pp = loc;
        break;
      case XDR_FREE: return 1;
      default: return 0; /* nothing to encode */
    }
  }
  int ok = proc(xdrs, loc);
  if (xdrs->x_op == XDR_FREE) {
    free(loc);
    *pp = nullptr;
  }
  return ok;
}

int xdr_pointer(XdrStream *xdrs, void **objpp, uint32_t objsize, XdrProc proc) {
  // When freeing, the presence flag comes from whether the pointer is set, since nothing is read.
  int32_t more = *objpp != nullptr;
  if (xdrs->x_op != XDR_FREE && !xdr_bool(xdrs, &more)) return 0;
  // Clearing the pointer on a decoded 0 does not free what it pointed to.
  if (!more) {
    *objpp = nullptr;
    return 1;
  }
  return xdr_reference(xdrs, objpp, objsize, proc);
}

int xdr_union(XdrStream *xdrs, int32_t *dscmp, void *unp, const XdrDiscrim *choices,
              XdrProc dfault) {
  // In the free direction xdr_enum leaves *dscmp alone, so the stored discriminant chooses the
  // arm. The table ends at the first null proc, and the first matching value wins.
  if (!xdr_enum(xdrs, dscmp)) return 0;
  for (; choices->proc != nullptr; choices++) {
    if (choices->value == *dscmp) return choices->proc(xdrs, unp);
  }
  return dfault ? dfault(xdrs, unp) : 0;
}

void xdr_free(XdrProc proc, void *objp) {
  // Zero-initialised with only x_op set, so any codec reached in the free direction must not use
  // the stream's ops.
  XdrStream x{};
  x.x_op = XDR_FREE;
  proc(&x, objp);
}
