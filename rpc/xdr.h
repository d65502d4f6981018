#ifndef QMR_RPC_XDR_H
#define QMR_RPC_XDR_H
/* XDR streams and primitive codecs. One codec routine serves all three
 * directions of its stream: encode (memory to wire), decode (wire to memory,
 * allocating missing targets with calloc) and free (releasing with free()
 * what decoding allocated and nulling the pointers). Every length or count
 * taken from the wire is bounded before anything is allocated for it. */
#include <cstddef>
#include <cstdint>

enum XdrOp : int32_t { XDR_ENCODE = 0, XDR_DECODE = 1, XDR_FREE = 2 };

struct XdrStream;

/* Stream operations; the slot order is fixed:
 *   0 x_getlong   read one big-endian unit into a 32-bit location  -> 1/0
 *   1 x_putlong   write one 32-bit value as a big-endian unit      -> 1/0
 *   2 x_getbytes  read count raw bytes                              -> 1/0
 *   3 x_putbytes  write count raw bytes                             -> 1/0
 *   4 x_getpostn  current position (unsigned; -1 when the kind has none)
 *   5 x_setpostn  move to a position                                -> 1/0
 *   6 x_inline    pointer to count contiguous buffered bytes (advanced
 *                 past them), or nullptr: then use the unit operations
 *   7 x_destroy   release the stream's own state */
struct XdrOps {
  int (*x_getlong)(XdrStream *xdrs, int32_t *lp);
  int (*x_putlong)(XdrStream *xdrs, const int32_t *lp);
  int (*x_getbytes)(XdrStream *xdrs, char *addr, uint32_t len);
  int (*x_putbytes)(XdrStream *xdrs, const char *addr, uint32_t len);
  uint32_t (*x_getpostn)(XdrStream *xdrs);
  int (*x_setpostn)(XdrStream *xdrs, uint32_t pos);
  char *(*x_inline)(XdrStream *xdrs, uint32_t len);
  void (*x_destroy)(XdrStream *xdrs);
};

struct XdrStream {
  XdrOp x_op;           /* direction */
  const XdrOps *x_ops;  /* operations of the stream kind */
  char *x_private;      /* memory stream: current position; record stream: its RecStream */
  char *x_base;         /* memory stream: start of the buffer */
  int32_t x_handy;      /* memory stream: bytes left */
};

/* A codec routine: encodes, decodes or frees one record according to the
 * stream's direction; 1 success, 0 failure. A failed decode may leave a
 * partly filled record that the free pass of the same codec must release.
 * Codecs of typed records are turned into an XdrProc with xdr_proc<codec>
 * (below), so no function pointer is ever called through a wrong type. */
typedef int (*XdrProc)(XdrStream *xdrs, void *obj);

template <typename F> struct XdrProcObject;
template <typename T> struct XdrProcObject<int (*)(XdrStream *, T *)> { using type = T; };

/* xdr_proc<xdr_int> is an XdrProc that calls xdr_int on the object. */
template <auto Codec>
int xdr_proc(XdrStream *xdrs, void *obj) {
  using T = typename XdrProcObject<decltype(Codec)>::type;
  return Codec(xdrs, static_cast<T *>(obj));
}

/* One arm of a discriminated union; a table ends with a row whose proc is null. */
struct XdrDiscrim {
  int32_t value;
  XdrProc proc;
};

/* ---- memory stream ---- */
extern const XdrOps xdrmem_ops;
/* The stream covers exactly size bytes of buffer: nothing beyond them is
 * ever read, whatever the buffer held before. */
void xdrmem_create(XdrStream *xdrs, char *addr, uint32_t size, XdrOp op);

/* ---- size limit for decoded data ----
 * Largest allocation (bytes) that decoding one string, byte block or array
 * may make when the codec's own bound is larger ("unbounded" bounds such as
 * that of xdr_wrapstring). Default 256 MiB. Set once at start-up, before
 * any stream is used. Where the stream knows how many bytes remain (memory
 * stream) a length is also checked against them before allocating; on
 * other streams large blocks are grown as their bytes actually arrive. */
extern uint32_t xdr_size_limit;

/* ---- primitives ---- every one answers 1 for XDR_FREE unless noted, and 0
 * for an unknown direction. All integers are 32-bit units on the wire. */
int xdr_void(XdrStream *xdrs, void *unused);
int xdr_int(XdrStream *xdrs, int32_t *ip);
int xdr_u_int(XdrStream *xdrs, uint32_t *up);
int xdr_enum(XdrStream *xdrs, int32_t *ep);
int xdr_long(XdrStream *xdrs, int32_t *lp);     /* 32-bit in memory as well */
int xdr_u_long(XdrStream *xdrs, uint32_t *ulp); /* 32-bit in memory as well */
int xdr_short(XdrStream *xdrs, int16_t *sp);
int xdr_u_short(XdrStream *xdrs, uint16_t *usp);
int xdr_char(XdrStream *xdrs, int8_t *cp);
int xdr_u_char(XdrStream *xdrs, uint8_t *ucp);
int xdr_bool(XdrStream *xdrs, int32_t *bp);     /* encodes 0/1; decodes nonzero as 1 */
extern "C" int xdr_float(XdrStream *xdrs, float *fp);
extern "C" int xdr_double(XdrStream *xdrs, double *dp);

/* Bytes a decoding stream still holds: what is left of a memory stream,
 * SIZE_MAX for a stream that cannot tell. */
size_t xdr_bytes_left(const XdrStream *xdrs);
/* Bytes of the input being decoded that have arrived: a memory stream's
 * whole size, a record stream's bytes of its current record so far;
 * SIZE_MAX for a stream that cannot tell. Bounds what a decoder reserves
 * ahead of the data on streams whose size is not known in advance. */
size_t xdr_bytes_arrived(const XdrStream *xdrs);
/* Decodes len raw bytes (then their padding) into a new zeroed block of
 * len + extra bytes (extra stays zero). Refuses len + extra above limit and
 * len above what the stream still holds before allocating; on other
 * streams the block grows only as bytes arrive. *out receives the block
 * also when reading fails, so the free pass releases it. 1/0. */
int xdr_decode_block(XdrStream *xdrs, char **out, uint32_t len, uint32_t extra, size_t limit);

/* cnt bytes at cp, padded with zero bytes to a multiple of 4 on the wire. */
int xdr_opaque(XdrStream *xdrs, void *cp, uint32_t cnt);
/* Counted bytes: unsigned length (at most maxsize), then opaque. Decode
 * allocates *cpp (zeroed) when it is null; free releases and nulls it. */
int xdr_bytes(XdrStream *xdrs, char **cpp, uint32_t *sizep, uint32_t maxsize);
/* NUL-terminated text: length without the NUL (at most maxsize), then
 * opaque. Decode allocates length + 1 bytes when *cpp is null. */
int xdr_string(XdrStream *xdrs, char **cpp, uint32_t maxsize);
/* xdr_string bounded only by xdr_size_limit. */
int xdr_wrapstring(XdrStream *xdrs, char **cpp);
/* Counted array: unsigned count (at most maxsize, and count * elsize within
 * 32 bits and xdr_size_limit), then each element through elproc. Decode
 * allocates *addrp (zeroed) when it is null. When a decode fails, *sizep is
 * left no larger than the number of elements allocated, so the free pass
 * stays within the array. */
int xdr_array(XdrStream *xdrs, void **addrp, uint32_t *sizep, uint32_t maxsize,
              uint32_t elsize, XdrProc elproc);
/* Fixed array of nelem elements; no allocation. */
int xdr_vector(XdrStream *xdrs, void *basep, uint32_t nelem, uint32_t elsize, XdrProc elproc);
/* Object behind a pointer (never absent on the wire). */
int xdr_reference(XdrStream *xdrs, void **pp, uint32_t size, XdrProc proc);
/* Optional object: a boolean "present", then the object. */
int xdr_pointer(XdrStream *xdrs, void **objpp, uint32_t objsize, XdrProc proc);
/* Discriminated union: the discriminant as an enum, then the matching arm
 * (or dfault; no match and no default fails). */
int xdr_union(XdrStream *xdrs, int32_t *dscmp, void *unp, const XdrDiscrim *choices,
              XdrProc dfault);
/* Runs proc in XDR_FREE mode on objp. */
void xdr_free(XdrProc proc, void *objp);

#endif
