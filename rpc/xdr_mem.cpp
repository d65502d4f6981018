/* Memory stream: XDR over one caller-owned buffer of a fixed size.
 * Invariant: x_private + x_handy is the end of the buffer, and no operation
 * touches a byte outside [x_base, end). */
#include <arpa/inet.h>

#include <cstring>

#include "rpc/xdr.h"

namespace {

// The buffer's end is not stored; it is recovered from the invariant, so every operation must move
// x_private and x_handy together.
char *mem_end(XdrStream *xdrs) { return xdrs->x_private + xdrs->x_handy; }

int xdrmem_getlong(XdrStream *xdrs, int32_t *lp) {
  // Fewer than 4 bytes left fails without moving the position.
  if (xdrs->x_handy < 4) return 0;
  uint32_t v;
  // memcpy reads the unit whatever the alignment of the current position.
  memcpy(&v, xdrs->x_private, 4);
  *lp = static_cast<int32_t>(ntohl(v));
  xdrs->x_private += 4;
  xdrs->x_handy -= 4;
  return 1;
}

int xdrmem_putlong(XdrStream *xdrs, const int32_t *lp) {
  if (xdrs->x_handy < 4) return 0;
  uint32_t v = htonl(static_cast<uint32_t>(*lp));
  memcpy(xdrs->x_private, &v, 4);
  xdrs->x_private += 4;
  xdrs->x_handy -= 4;
  return 1;
}

int xdrmem_getbytes(XdrStream *xdrs, char *addr, uint32_t len) {
  // x_handy is never negative, so the unsigned compare handles any len: with 6 bytes left, len 10
  // fails and nothing moves.
  if (static_cast<uint32_t>(xdrs->x_handy) < len) return 0;
  if (len) memcpy(addr, xdrs->x_private, len);
  xdrs->x_private += len;
  xdrs->x_handy -= static_cast<int32_t>(len);
  return 1;
}

int xdrmem_putbytes(XdrStream *xdrs, const char *addr, uint32_t len) {
  if (static_cast<uint32_t>(xdrs->x_handy) < len) return 0;
  if (len) memcpy(xdrs->x_private, addr, len);
  xdrs->x_private += len;
  xdrs->x_handy -= static_cast<int32_t>(len);
  return 1;
}

uint32_t xdrmem_getpos(XdrStream *xdrs) {
  return static_cast<uint32_t>(xdrs->x_private - xdrs->x_base);
}

int xdrmem_setpos(XdrStream *xdrs, uint32_t pos) {
  char *end = mem_end(xdrs);
  // A position equal to the buffer size is allowed: for a 100-byte buffer, pos 100 leaves x_handy
  // 0, while pos 101 fails.
  if (static_cast<size_t>(pos) > static_cast<size_t>(end - xdrs->x_base)) return 0;
  xdrs->x_private = xdrs->x_base + pos;
  xdrs->x_handy = static_cast<int32_t>(end - xdrs->x_private);
  return 1;
}

// The pointer is into the caller's own buffer, not a copy; nullptr when fewer than len bytes
// remain, so the caller falls back to the unit operations.
char *xdrmem_inline(XdrStream *xdrs, uint32_t len) {
  if (static_cast<uint32_t>(xdrs->x_handy) < len) return nullptr;
  char *p = xdrs->x_private;
  xdrs->x_private += len;
  xdrs->x_handy -= static_cast<int32_t>(len);
  return p;
}

// The buffer belongs to the caller, so there is nothing to release.
void xdrmem_destroy(XdrStream *) {}

}  // namespace

const XdrOps xdrmem_ops = {
    .x_getlong = xdrmem_getlong,
    .x_putlong = xdrmem_putlong,
    .x_getbytes = xdrmem_getbytes,
    .x_putbytes = xdrmem_putbytes,
    .x_getpostn = xdrmem_getpos,
    .x_setpostn = xdrmem_setpos,
    .x_inline = xdrmem_inline,
    .x_destroy = xdrmem_destroy,
};

void xdrmem_create(XdrStream *xdrs, char *addr, uint32_t size, XdrOp op) {
  /* handy is 32-bit signed: a larger buffer is used up to that limit. */
  if (size > 0x7fffffffu) size = 0x7fffffffu;
  xdrs->x_op = op;
  xdrs->x_ops = &xdrmem_ops;
  xdrs->x_private = addr;
  xdrs->x_base = addr;
  xdrs->x_handy = static_cast<int32_t>(size);
}
