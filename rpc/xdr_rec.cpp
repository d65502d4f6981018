/* Record-marking stream: XDR over a transport's read and write callbacks,
 * each record split into fragments led by a 4-byte header, optionally
 * scrambled. Output is staged: fragments are cut every sendsize bytes as they
 * are built, and completed ones wait in a staging area of a few sendsize
 * blocks, so a record of up to the staging capacity leaves in one write.
 * Invariants: the staging area always holds the header slot (and seed) of the
 * fragment being built, everything before that header is complete, final
 * wire bytes, and no byte of a record leaves before that record ends unless
 * the staging area is full; an input read never goes past the current
 * fragment, so a short record cannot consume the next one. */
#include "rpc/xdr_rec.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

int xdrrec_data_encryption = 0;

namespace {

/* Scrambling constants: every sender and receiver must use these values;
 * docs/protocol-scrambling.md describes them for client writers. */
constexpr uint32_t kScrambleMultiplier = 0x2C9277B5u;
constexpr uint32_t kScrambleAddend = 0x3A4F1D27u;
constexpr uint32_t kScrambleModulus = 0xFFFFFFFBu;
constexpr uint32_t kSeedMask = 0x5A17C3E9u;

constexpr uint32_t kLastFrag = 0x80000000u;
constexpr uint32_t kScrambledFrag = 0x40000000u;
constexpr uint32_t kMaxBufSize = 1u << 30; /* fragment lengths must fit 30 bits */
/* Staged output leaves in writes of at most this many bytes (or one
 * fragment, when sendsize is larger). */
constexpr uint32_t kStageLimit = 32u * 1024u;

uint32_t default_clock() { return static_cast<uint32_t>(time(nullptr)); }

RecStream *rec_of(XdrStream *xdrs) { return reinterpret_cast<RecStream *>(xdrs->x_private); }

uint32_t fix_size(uint32_t s) {
  if (s < 100) return 4000;
  if (s > kMaxBufSize) return kMaxBufSize;
  return (s + 3u) & ~3u;
}

/* Staging capacity: the largest multiple of sendsize not above the limit,
 * at least one fragment. */
uint32_t stage_size(uint32_t sendsize) {
  uint32_t n = kStageLimit / sendsize;
  return n > 0 ? n * sendsize : sendsize;
}

void put_be32(char *p, uint32_t v) {
  v = htonl(v);
  memcpy(p, &v, 4);
}

uint32_t get_be32(const char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return ntohl(v);
}

/* Opens a fragment whose header goes at p and whose bytes (header
 * included) may run up to boundary; a scrambled one takes its seed now. */
void open_fragment(RecStream *rs, char *p, char *boundary) {
  rs->frag_header = p;
  rs->out_finger = p + 4;
  rs->out_boundary = boundary;
  if (rs->out_scramble) {
    rs->out_seed_state = xdrrec_new_seed();
    put_be32(rs->out_finger, rs->out_seed_state);
    rs->out_finger += 4;
  }
}

/* Empty staging area: the next record starts at its beginning. */
void reset_output(RecStream *rs) {
  open_fragment(rs, rs->out_base, rs->out_base + rs->sendsize);
  rs->rec_start = rs->frag_header;
  rs->rec_boundary = rs->out_boundary;
}

/* Finishes the fragment being built in place: its header, then its
 * payload scrambled when scrambling. Its bytes stay staged. */
void close_fragment(RecStream *rs, bool last) {
  uint32_t len = static_cast<uint32_t>(rs->out_finger - rs->frag_header - 4);
  uint32_t header = len | (last ? kLastFrag : 0) | (rs->out_scramble ? kScrambledFrag : 0);
  put_be32(rs->frag_header, header);
  if (rs->out_scramble) {
    uint32_t state = rs->out_seed_state;
    for (char *p = rs->frag_header + 8; p < rs->out_finger; p++) {
      *p = static_cast<char>(static_cast<uint8_t>(*p) ^ static_cast<uint8_t>(state));
      state = xdrrec_scramble_step(state);
    }
  }
}

/* Hands every staged byte to the transport in one write and empties the
 * staging area. */
int write_staged(RecStream *rs) {
  int count = static_cast<int>(rs->out_finger - rs->out_base);
  int written = rs->writeit(rs->handle, rs->out_base, count);
  reset_output(rs);
  return written == count;
}

/* The fragment being built is full: it is closed as a non-last fragment
 * and stays staged while another full fragment fits behind it; otherwise
 * the staging area leaves now. */
int cut_fragment(RecStream *rs) {
  close_fragment(rs, false);
  rs->frag_cut = 1;
  if (static_cast<size_t>(rs->out_stage_end - rs->out_finger) >= rs->sendsize) {
    open_fragment(rs, rs->out_finger, rs->out_finger + rs->sendsize);
    return 1;
  }
  rs->frag_sent = 1;
  return write_staged(rs);
}

/* Refills the receive buffer, keeping the position's alignment modulo 4. */
int fill_input(RecStream *rs) {
  if (rs->in_broken) return 0;
  uint32_t i = static_cast<uint32_t>(rs->in_boundary - rs->in_base) % 4u;
  int n = rs->readit(rs->handle, rs->in_base + i, static_cast<int>(rs->in_size - i));
  if (n <= 0 || static_cast<uint32_t>(n) > rs->in_size - i) {
    rs->in_broken = 1;
    return 0;
  }
  rs->in_finger = rs->in_base + i;
  rs->in_boundary = rs->in_finger + n;
  rs->in_total += static_cast<uint32_t>(n);
  return 1;
}

/* Takes len input bytes into dst (nullptr: skip them), unscrambling when the
 * current fragment is scrambled. */
int get_input_bytes(RecStream *rs, char *dst, size_t len) {
  while (len > 0) {
    size_t buffered = static_cast<size_t>(rs->in_boundary - rs->in_finger);
    if (buffered == 0) {
      if (!fill_input(rs)) return 0;
      continue;
    }
    size_t take = len < buffered ? len : buffered;
    if (dst) {
      memcpy(dst, rs->in_finger, take);
      if (rs->in_scrambled) {
        uint32_t state = rs->in_seed_state;
        for (size_t k = 0; k < take; k++) {
          dst[k] = static_cast<char>(static_cast<uint8_t>(dst[k]) ^ static_cast<uint8_t>(state));
          state = xdrrec_scramble_step(state);
        }
        rs->in_seed_state = state;
      }
      dst += take;
    }
    rs->in_finger += take;
    len -= take;
  }
  return 1;
}

/* Reads the next fragment header (and seed of a scrambled fragment). */
int next_fragment(RecStream *rs) {
  rs->in_scrambled = 0;
  char buf[4];
  if (!get_input_bytes(rs, buf, 4)) return 0;
  uint32_t follows = 0;
  int last = 0, scrambled = 0;
  int ok = xdrrec_frag_header(buf, &follows, &last, &scrambled);
  rs->last_frag = last;
  if (!ok) {
    /* Shorter than its own seed: the peer's stream is not ours to follow. */
    rs->in_broken = 1;
    return 0;
  }
  if (scrambled) {
    if (!get_input_bytes(rs, buf, 4)) return 0;
    rs->in_seed_state = get_be32(buf);
    rs->in_scrambled = 1;
    rs->fbtbc = static_cast<int32_t>(follows - 4);
  } else {
    rs->fbtbc = static_cast<int32_t>(follows);
  }
  return 1;
}

/* Skips what is left of the current input record. */
int skip_record_rest(RecStream *rs) {
  while (rs->fbtbc > 0 || !rs->last_frag) {
    if (!get_input_bytes(rs, nullptr, static_cast<size_t>(rs->fbtbc))) return 0;
    rs->fbtbc = 0;
    if (!rs->last_frag && !next_fragment(rs)) return 0;
  }
  return 1;
}

int xdrrec_getbytes(XdrStream *xdrs, char *addr, uint32_t len) {
  RecStream *rs = rec_of(xdrs);
  while (len > 0) {
    if (rs->in_broken) return 0;
    if (rs->fbtbc == 0) {
      if (rs->last_frag) return 0; /* the record ends here */
      if (!next_fragment(rs)) return 0;
      continue;
    }
    uint32_t take = static_cast<uint32_t>(rs->fbtbc) < len ? static_cast<uint32_t>(rs->fbtbc) : len;
    if (!get_input_bytes(rs, addr, take)) return 0;
    addr += take;
    rs->fbtbc -= static_cast<int32_t>(take);
    len -= take;
  }
  return 1;
}

int xdrrec_getlong(XdrStream *xdrs, int32_t *lp) {
  RecStream *rs = rec_of(xdrs);
  char buf[4];
  if (!rs->in_scrambled && rs->fbtbc >= 4 && rs->in_boundary - rs->in_finger >= 4) {
    memcpy(buf, rs->in_finger, 4);
    rs->in_finger += 4;
    rs->fbtbc -= 4;
  } else if (!xdrrec_getbytes(xdrs, buf, 4)) {
    return 0;
  }
  *lp = static_cast<int32_t>(get_be32(buf));
  return 1;
}

int xdrrec_putlong(XdrStream *xdrs, const int32_t *lp) {
  RecStream *rs = rec_of(xdrs);
  if (rs->out_boundary - rs->out_finger < 4 && !cut_fragment(rs)) return 0;
  put_be32(rs->out_finger, static_cast<uint32_t>(*lp));
  rs->out_finger += 4;
  return 1;
}

int xdrrec_putbytes(XdrStream *xdrs, const char *addr, uint32_t len) {
  RecStream *rs = rec_of(xdrs);
  while (len > 0 || rs->out_finger == rs->out_boundary) {
    size_t room = static_cast<size_t>(rs->out_boundary - rs->out_finger);
    size_t take = len < room ? len : room;
    if (take) memcpy(rs->out_finger, addr, take);
    rs->out_finger += take;
    addr += take;
    len -= static_cast<uint32_t>(take);
    /* Exactly full: the fragment is cut now, even with nothing more to copy. */
    if (rs->out_finger == rs->out_boundary && !cut_fragment(rs)) return 0;
  }
  return 1;
}

uint32_t xdrrec_getpos(XdrStream *) { return UINT32_MAX; }

int xdrrec_setpos(XdrStream *, uint32_t) { return 0; }

char *xdrrec_inline(XdrStream *xdrs, uint32_t len) {
  RecStream *rs = rec_of(xdrs);
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      if (static_cast<size_t>(rs->out_boundary - rs->out_finger) >= len) {
        char *p = rs->out_finger;
        rs->out_finger += len;
        return p;
      }
      return nullptr;
    case XDR_DECODE:
      if (!rs->in_scrambled && rs->fbtbc >= 0 && static_cast<uint32_t>(rs->fbtbc) >= len &&
          static_cast<size_t>(rs->in_boundary - rs->in_finger) >= len) {
        char *p = rs->in_finger;
        rs->in_finger += len;
        rs->fbtbc -= static_cast<int32_t>(len);
        return p;
      }
      return nullptr;
    default: return nullptr;
  }
}

void xdrrec_destroy(XdrStream *xdrs) {
  RecStream *rs = rec_of(xdrs);
  if (!rs) return;
  free(rs->buffer);
  free(rs);
  xdrs->x_private = nullptr;
}

}  // namespace

const XdrOps xdrrec_ops = {
    .x_getlong = xdrrec_getlong,
    .x_putlong = xdrrec_putlong,
    .x_getbytes = xdrrec_getbytes,
    .x_putbytes = xdrrec_putbytes,
    .x_getpostn = xdrrec_getpos,
    .x_setpostn = xdrrec_setpos,
    .x_inline = xdrrec_inline,
    .x_destroy = xdrrec_destroy,
};

uint32_t (*xdrrec_seed_clock)(void) = default_clock;

int xdrrec_frag_header(const char *bytes, uint32_t *follows, int *last, int *scrambled) {
  uint32_t header = get_be32(bytes);
  *last = (header & kLastFrag) != 0;
  *scrambled = (header & kScrambledFrag) != 0;
  *follows = header & (kScrambledFrag - 1);
  return !*scrambled || *follows >= 4;
}

uint32_t xdrrec_scramble_step(uint32_t state) {
  return (state * kScrambleMultiplier + kScrambleAddend) % kScrambleModulus;
}

uint32_t xdrrec_new_seed(void) { return xdrrec_seed_clock() ^ kSeedMask; }

int xdrrec_create(XdrStream *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle,
                  XdrRecReadFn readit, XdrRecWriteFn writeit) {
  xdrs->x_ops = nullptr;
  xdrs->x_private = nullptr;
  sendsize = fix_size(sendsize);
  recvsize = fix_size(recvsize);
  RecStream *rs = static_cast<RecStream *>(calloc(1, sizeof(RecStream)));
  if (!rs) return 0;
  uint32_t stagesize = stage_size(sendsize);
  char *buf = static_cast<char *>(calloc(static_cast<size_t>(stagesize) + recvsize, 1));
  if (!buf) {
    free(rs);
    return 0;
  }
  rs->handle = handle;
  rs->buffer = buf;
  rs->readit = readit;
  rs->writeit = writeit;
  rs->sendsize = sendsize;
  rs->recvsize = recvsize;
  rs->out_base = buf;
  rs->out_stage_end = buf + stagesize;
  rs->out_scramble = xdrrec_data_encryption != 0;
  reset_output(rs);
  rs->in_size = recvsize;
  rs->in_base = buf + stagesize;
  rs->in_finger = rs->in_boundary = rs->in_base + recvsize;
  rs->fbtbc = 0;
  rs->last_frag = 1;
  xdrs->x_ops = &xdrrec_ops;
  xdrs->x_private = reinterpret_cast<char *>(rs);
  xdrs->x_base = nullptr;
  xdrs->x_handy = 0;
  return 1;
}

int xdrrec_skiprecord(XdrStream *xdrs) {
  RecStream *rs = rec_of(xdrs);
  if (rs->in_broken) {
    /* Input that cannot be followed any more is read and dropped, so a
     * transport that only watches its callbacks still sees the peer close
     * or go quiet (and ends the connection) instead of spinning here. */
    rs->readit(rs->handle, rs->in_base, static_cast<int>(rs->in_size));
    rs->in_finger = rs->in_boundary = rs->in_base + rs->in_size;
    return 0;
  }
  if (!skip_record_rest(rs)) return 0;
  rs->last_frag = 0;
  rs->rec_in_start = rs->in_total - static_cast<uint64_t>(rs->in_boundary - rs->in_finger);
  return 1;
}

uint64_t xdrrec_record_bytes(const XdrStream *xdrs) {
  const RecStream *rs = reinterpret_cast<const RecStream *>(xdrs->x_private);
  return rs->in_total - rs->rec_in_start;
}

int xdrrec_eof(XdrStream *xdrs) {
  RecStream *rs = rec_of(xdrs);
  if (rs->in_broken || !skip_record_rest(rs)) return 1;
  return rs->in_finger == rs->in_boundary;
}

int xdrrec_endofrecord(XdrStream *xdrs, int sendnow) {
  RecStream *rs = rec_of(xdrs);
  /* Scrambled fragments each carry their own seed, so records are never
   * closed inside the buffer then: they always leave at once. */
  if (sendnow || rs->frag_cut || rs->out_scramble || rs->out_finger + 4 >= rs->out_boundary) {
    close_fragment(rs, true);
    rs->frag_sent = 0;
    rs->frag_cut = 0;
    return write_staged(rs);
  }
  /* Closed inside the buffer: the next record's first fragment shares the
   * rest of this fragment's room, as if the two had been cut together. */
  uint32_t len = static_cast<uint32_t>(rs->out_finger - rs->frag_header - 4);
  put_be32(rs->frag_header, len | kLastFrag);
  rs->frag_header = rs->out_finger;
  rs->out_finger += 4;
  rs->rec_start = rs->frag_header;
  rs->rec_boundary = rs->out_boundary;
  return 1;
}

int xdrrec_input_failed(XdrStream *xdrs) { return rec_of(xdrs)->in_broken != 0; }

int xdrrec_abort_output(XdrStream *xdrs) {
  RecStream *rs = rec_of(xdrs);
  int nothing_left = !rs->frag_sent;
  if (nothing_left) {
    /* Its staged fragments are dropped; records closed in the buffer before
     * it stay queued, and the next record takes its place exactly. */
    open_fragment(rs, rs->rec_start, rs->rec_boundary);
  } else {
    reset_output(rs);
  }
  rs->frag_sent = 0;
  rs->frag_cut = 0;
  return nothing_left;
}
