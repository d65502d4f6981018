#ifndef QMR_RPC_XDR_REC_H
#define QMR_RPC_XDR_REC_H
/* Record-marking stream (fragments on stream sockets, optionally scrambled).
 * Each record is a run of fragments, each led by a 4-byte big-endian header:
 * bit 31 last fragment, bit 30 scrambled (body starts with a 4-byte seed that
 * the length counts), the rest the body length. Incoming fragments are
 * accepted in both forms; outgoing ones are scrambled when
 * xdrrec_data_encryption is on. A record ends only by xdrrec_endofrecord.
 * Output fragments are cut every sendsize bytes but staged together: a
 * record leaves in one write unless it outgrows the staging capacity (the
 * largest multiple of sendsize not above 32 KiB). */
#include <cstdint>

#include "rpc/xdr.h"

/* Process-wide switch: nonzero scrambles every outgoing fragment. Written
 * once during start-up, before any stream exists. */
extern int xdrrec_data_encryption;

/* Transport callbacks. readit answers the bytes read (at least 1) or -1 on
 * failure or end of stream; writeit answers the bytes written, and anything
 * other than count is a failure (it must retry short writes itself). */
typedef int (*XdrRecReadFn)(void *handle, char *buf, int count);
typedef int (*XdrRecWriteFn)(void *handle, char *buf, int count);

/* Private state of one record stream (the XdrStream's x_private). */
struct RecStream {
  void *handle;            /* transport handle, given to both callbacks */
  char *buffer;            /* one block: staging area, then receive buffer */
  XdrRecWriteFn writeit;
  char *out_base;          /* start of the staging area: staged bytes begin here */
  char *out_finger;        /* next free byte */
  char *out_boundary;      /* end of the room of the fragment being built */
  char *frag_header;       /* where the header of the fragment being built goes;
                              everything before it is finished wire bytes */
  int32_t frag_sent;       /* a fragment of the current record has been written */
  XdrRecReadFn readit;
  uint32_t in_size;        /* capacity of the receive buffer */
  char *in_base, *in_finger, *in_boundary;
  int32_t fbtbc;           /* payload bytes of the input fragment not yet consumed */
  int32_t last_frag;       /* the input fragment is the last of its record */
  uint32_t sendsize, recvsize;
  uint32_t out_seed_state; /* scrambling state of the fragment being built */
  uint32_t in_seed_state;  /* scrambling state of the input fragment */
  int32_t in_scrambled;    /* the input fragment is scrambled */
  int32_t out_scramble;    /* xdrrec_data_encryption as it was at creation */
  int32_t in_broken;       /* input failed or was malformed: no further reads */
  char *out_stage_end;     /* end of the staging area */
  char *rec_start;         /* header of the current record's first fragment, */
  char *rec_boundary;      /* and the end of its room (while frag_sent is 0) */
  int32_t frag_cut;        /* a non-last fragment of the current record was cut
                              (staged or written) */
  uint64_t in_total;       /* bytes the read callback has delivered in all */
  uint64_t rec_in_start;   /* in_total where the current input record began */
};

extern const XdrOps xdrrec_ops;

/* Sizes below 100 become 4000, others are rounded up to a multiple of 4.
 * Answers 1, or 0 when memory runs out (nothing is kept allocated and the
 * stream must not be used). The stream is released with its x_destroy. */
int xdrrec_create(XdrStream *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle,
                  XdrRecReadFn readit, XdrRecWriteFn writeit);
/* Discards the rest of the current input record; positions at the next.
 * Once the input is broken (xdrrec_input_failed) it answers 0 after one
 * read whose bytes are dropped, so the transport's read callback notices
 * a peer that closes or stays silent. */
int xdrrec_skiprecord(XdrStream *xdrs);
/* 1 when no further input is buffered after the current record (or input
 * failed), else 0. */
int xdrrec_eof(XdrStream *xdrs);
/* Ends the output record and writes everything staged in one call; the
 * system always passes sendnow = 1. With sendnow = 0 a clear record that
 * was never cut and still leaves room is closed inside the buffer and
 * leaves with a later one. */
int xdrrec_endofrecord(XdrStream *xdrs, int sendnow);

/* 1 once the input side is unusable: a read callback failed or a fragment
 * header was malformed (a scrambled fragment shorter than its seed). The
 * transport must then end the connection; every later read fails. */
int xdrrec_input_failed(XdrStream *xdrs);

/* Bytes of the current input record that have arrived so far (headers and
 * bytes buffered but not yet decoded included). */
uint64_t xdrrec_record_bytes(const XdrStream *xdrs);

/* Throws away the output record being built (for a reply whose results
 * failed to encode) and starts an empty one in its place. Answers 1 when no
 * byte of that record had been written yet (its fragments at most staged,
 * and then dropped; earlier records still staged stay queued), so the caller
 * may build another reply (such as SYSTEM_ERR) in its place; 0 when part of
 * it was already written: the peer holds a partial record and the caller
 * must end the connection. */
int xdrrec_abort_output(XdrStream *xdrs);

/* The four bytes of a fragment header as they arrive: *follows, the bytes
 * after the header (for a scrambled fragment its seed and payload), *last,
 * whether the fragment ends its record, *scrambled, whether it is
 * scrambled. 0 when the stream cannot be followed: a scrambled fragment
 * shorter than its own seed. */
int xdrrec_frag_header(const char *bytes, uint32_t *follows, int *last, int *scrambled);

/* The scrambling keystream: state := ((state * M + A) mod 2^32) mod N,
 * each payload byte XORed with the state's low 8 bits before the step.
 * Exposed so peers and tests can work a fragment by hand. */
uint32_t xdrrec_scramble_step(uint32_t state);
/* Seed of a new outgoing fragment: clock seconds XOR the fixed mask. */
uint32_t xdrrec_new_seed(void);
/* Clock used for seeds (seconds); replaceable only by tests, before any
 * stream is used. */
extern uint32_t (*xdrrec_seed_clock)(void);

#endif
