/* Row sets coded through inline stream regions against the value-by-value
 * reference path: every RowSetType with NULLs, empty and full values, every
 * padding and multi-byte characters, through memory streams and record
 * streams whose fragments cut every run (tiny send size), scramble them or
 * hold them whole; truncated and hostile input refused as before. */
#include "agent/rowset_xdr.h"

#include "agent/tests/hex_bytes.h"
#include "rpc/xdr_rec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Codec = int (*)(XdrStream *, RowSet *);

/* ---- Building row sets -------------------------------------------------- */

/* Characters of 1, 2, 3 and 4 UTF-8 bytes, and the zero character. */
const wchar_t kWide[] = {L'a', 0xE9, 0x20AC, 0x1F600, L'z', 0x7FF, 0x800, 0xFFFF, 0x10000, 0};
constexpr size_t kWideN = sizeof kWide / sizeof kWide[0];

struct ColSpec {
  uint32_t type;
  uint32_t elem_len;
};

/* Row r's indicator: mostly values, some NULLs, some other suppressing
 * indicators. */
int16_t ind_of(int32_t r) {
  if (r % 5 == 3) return -1;
  if (r % 11 == 7) return 2;
  return 0;
}

void put_wide(unsigned char *dst, uint32_t n, int32_t r) {
  for (uint32_t k = 0; k < n; k++) {
    wchar_t w = kWide[(static_cast<size_t>(r) + k) % kWideN];
    memcpy(dst + 4 * k, &w, 4);
  }
}

/* Fills row r of a column: byte strings and counts run through every
 * length from empty to the slot's room, wide text through every UTF-8
 * length. */
void fill_row(ColumnBuffer *col, int32_t r) {
  unsigned char *slot = rs_slot(col, r);
  uint32_t len = col->elem_len;
  auto text = [r](unsigned char *d, uint32_t n) {
    for (uint32_t k = 0; k < n; k++)
      d[k] = static_cast<unsigned char>(k % 3 == 2 ? 0xC3 + (r & 1) : 'a' + (r + k) % 26);
  };
  switch (col->type) {
    case RST_STRING: text(slot, static_cast<uint32_t>(r) % len); break;
    case RST_VARCHAR8: case RST_VARBIN8: {
      uint32_t n = static_cast<uint32_t>(r) % len;
      slot[0] = static_cast<unsigned char>(n);
      text(slot + 1, n);
      break;
    }
    case RST_VARCHAR16: case RST_VARBIN16: {
      uint16_t n = static_cast<uint16_t>(static_cast<uint32_t>(r) % (len - 1));
      memcpy(slot, &n, 2);
      text(slot + 2, n);
      break;
    }
    case RST_VARCHAR32: case RST_VARBIN32: {
      uint32_t n = static_cast<uint32_t>(r) % (len - 3);
      memcpy(slot, &n, 4);
      text(slot + 4, n);
      break;
    }
    case RST_WCHAR: put_wide(slot, len / 4, r); break;
    case RST_WSTRING: put_wide(slot, static_cast<uint32_t>(r) % (len / 4), r); break;
    case RST_WVARCHAR32: {
      uint32_t n = static_cast<uint32_t>(r) % (len / 4);
      memcpy(slot, &n, 4);
      put_wide(slot + 4, n, r);
      break;
    }
    case RST_LONGCHAR: case RST_LONGBINARY: case RST_LONGWCHAR: {
      auto *lv = reinterpret_cast<LongValue *>(slot);
      uint32_t n = static_cast<uint32_t>(r) % 7;
      lv->size = n;
      lv->buf = calloc(4 * n + 4, 1);
      if (col->type == RST_LONGWCHAR) put_wide(static_cast<unsigned char *>(lv->buf), n, r);
      else text(static_cast<unsigned char *>(lv->buf), n);
      break;
    }
    default: /* fixed forms: every byte of the slot varies */
      for (uint32_t k = 0; k < len; k++) slot[k] = static_cast<unsigned char>(r * 37 + k * 91 + 5);
      break;
  }
}

void build(RowSet *rs, const std::vector<ColSpec> &cols, int32_t rows) {
  *rs = RowSet{};
  ASSERT_EQ(rs_init(rs, static_cast<uint16_t>(cols.size())), STATUS_OK);
  for (size_t c = 0; c < cols.size(); c++) {
    rs->cols[c].type = cols[c].type;
    rs->cols[c].elem_len = cols[c].elem_len;
  }
  rs->cols_used = static_cast<uint16_t>(cols.size());
  ASSERT_EQ(rs_alloc_rows(rs, rows), STATUS_OK);
  rs->rows_filled = rows;
  for (size_t c = 0; c < cols.size(); c++) {
    for (int32_t r = 0; r < rows; r++) {
      rs->cols[c].ind[r] = ind_of(r);
      fill_row(&rs->cols[c], r);
    }
  }
}

struct TypeCase {
  const char *name;
  std::vector<ColSpec> cols;
  int32_t rows;
};

/* Every RowSetType; fixed byte columns in every length 1-8 so each padding
 * occurs; counted columns of 32 characters; wide ones of 8. */
const std::vector<TypeCase> kTypeCases = {
    {"NoValue", {{RST_NONE, 1}}, 12},
    {"FixedCharactersEveryPadding",
     {{RST_CHAR, 1}, {RST_CHAR, 2}, {RST_CHAR, 3}, {RST_CHAR, 4}, {RST_CHAR, 5}, {RST_CHAR, 6},
      {RST_CHAR, 7}, {RST_CHAR, 8}},
     23},
    {"FixedBinaryEveryPadding",
     {{RST_BINARY, 1}, {RST_BINARY, 2}, {RST_BINARY, 3}, {RST_BINARY, 4}, {RST_BINARY, 5},
      {RST_BINARY, 7}, {RST_BINARY, 9}},
     23},
    {"SmallIntegers",
     {{RST_UTINYINT, 1}, {RST_BIT, 1}, {RST_STINYINT, 1}, {RST_SHORT, 2}, {RST_USHORT, 2}}, 60},
    {"Integers32AndFloat", {{RST_LONG, 4}, {RST_ULONG, 4}, {RST_FLOAT, 4}}, 60},
    {"Double", {{RST_DOUBLE, 8}}, 60},
    {"DateTimeTimestamp", {{RST_DATE, 6}, {RST_TIME, 6}, {RST_TIMESTAMP, 16}}, 45},
    {"LongValues", {{RST_LONGCHAR, 16}, {RST_LONGBINARY, 16}, {RST_LONGWCHAR, 16}}, 20},
    {"TerminatedString", {{RST_STRING, 9}, {RST_STRING, 33}}, 40},
    {"PrefixedCharacters", {{RST_VARCHAR8, 33}, {RST_VARCHAR16, 34}, {RST_VARCHAR32, 36}}, 40},
    {"PrefixedBinary", {{RST_VARBIN8, 33}, {RST_VARBIN16, 34}, {RST_VARBIN32, 36}}, 40},
    {"FixedWide", {{RST_WCHAR, 20}, {RST_WCHAR, 4}}, 30},
    {"TerminatedWide", {{RST_WSTRING, 36}}, 30},
    {"CountedWide", {{RST_WVARCHAR32, 36}}, 30},
    {"FetchShapeWithLongBetween",
     {{RST_LONG, 4}, {RST_VARCHAR32, 36}, {RST_LONGCHAR, 16}, {RST_DOUBLE, 8},
      {RST_TIMESTAMP, 16}},
     100},
    {"OneRow", {{RST_TIMESTAMP, 16}, {RST_VARCHAR8, 9}}, 1},
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

/* ---- Streams ---------------------------------------------------------------- */

std::vector<char> encode_mem(Codec codec, RowSet *rs) {
  std::vector<char> buf(1 << 20);
  XdrStream x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
  if (!codec(&x, rs)) return {};
  buf.resize(x.x_ops->x_getpostn(&x));
  return buf;
}

struct Pipe {
  std::vector<char> bytes;
  size_t pos = 0;
  size_t max_read = SIZE_MAX; /* bytes handed out per read */
};
int pipe_write(void *h, char *buf, int n) {
  auto *p = static_cast<Pipe *>(h);
  p->bytes.insert(p->bytes.end(), buf, buf + n);
  return n;
}
int pipe_read(void *h, char *buf, int n) {
  auto *p = static_cast<Pipe *>(h);
  size_t k = p->bytes.size() - p->pos;
  if (k == 0) return -1;
  if (k > static_cast<size_t>(n)) k = static_cast<size_t>(n);
  if (k > p->max_read) k = p->max_read;
  memcpy(buf, p->bytes.data() + p->pos, k);
  p->pos += k;
  return static_cast<int>(k);
}

uint32_t fixed_clock() { return 0x1234567u; }

/* Scrambling and a fixed seed clock for one scope. */
struct RecGuard {
  int enc = xdrrec_data_encryption;
  uint32_t (*clock)(void) = xdrrec_seed_clock;
  explicit RecGuard(bool scramble) {
    xdrrec_data_encryption = scramble ? 1 : 0;
    xdrrec_seed_clock = fixed_clock;
  }
  ~RecGuard() {
    xdrrec_data_encryption = enc;
    xdrrec_seed_clock = clock;
  }
};

/* One record holding the row set, as it leaves a record stream. */
std::vector<char> encode_rec(Codec codec, RowSet *rs, uint32_t sendsize, bool scramble) {
  RecGuard g(scramble);
  Pipe pipe;
  XdrStream x;
  if (!xdrrec_create(&x, sendsize, sendsize, &pipe, pipe_read, pipe_write)) return {};
  x.x_op = XDR_ENCODE;
  bool ok = codec(&x, rs) && xdrrec_endofrecord(&x, 1);
  x.x_ops->x_destroy(&x);
  return ok ? pipe.bytes : std::vector<char>{};
}

uint32_t be32(const char *p) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(u[0]) << 24 | u[1] << 16 | u[2] << 8 | u[3];
}

/* The payload of a record from its fragments: headers removed, scrambled
 * fragments unscrambled (their first four bytes are the seed; each payload
 * byte is XORed with the low byte of the state, which then steps). Empty
 * when the framing is broken. */
std::vector<char> unframe(const std::vector<char> &wire) {
  std::vector<char> out;
  size_t i = 0;
  for (;;) {
    if (wire.size() - i < 4) return {};
    uint32_t h = be32(&wire[i]);
    i += 4;
    uint32_t len = h & 0x3FFFFFFFu;
    if (wire.size() - i < len) return {};
    if (h & 0x40000000u) {
      if (len < 4) return {};
      uint32_t state = be32(&wire[i]);
      for (uint32_t k = 4; k < len; k++) {
        out.push_back(static_cast<char>(static_cast<uint8_t>(wire[i + k]) ^ (state & 0xFF)));
        state = xdrrec_scramble_step(state);
      }
    } else {
      out.insert(out.end(), wire.begin() + static_cast<long>(i),
                 wire.begin() + static_cast<long>(i + len));
    }
    i += len;
    if (h & 0x80000000u) return i == wire.size() ? out : std::vector<char>{};
  }
}

bool decode_mem(Codec codec, RowSet *rs, std::vector<char> bytes) {
  XdrStream x;
  xdrmem_create(&x, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
  return codec(&x, rs) && x.x_handy == 0;
}

/* Decodes the first record of wire through a record stream whose reads
 * deliver at most max_read bytes each; the record must be used up. */
bool decode_rec(Codec codec, RowSet *rs, const std::vector<char> &wire, uint32_t recvsize,
                size_t max_read) {
  Pipe pipe;
  pipe.bytes = wire;
  pipe.max_read = max_read;
  XdrStream x;
  if (!xdrrec_create(&x, recvsize, recvsize, &pipe, pipe_read, pipe_write)) return false;
  x.x_op = XDR_DECODE;
  bool ok = xdrrec_skiprecord(&x) && codec(&x, rs);
  char extra;
  if (ok) ok = !x.x_ops->x_getbytes(&x, &extra, 1); /* nothing of the record left */
  x.x_ops->x_destroy(&x);
  return ok;
}

void free_rs(RowSet *rs) {
  XdrStream x;
  xdrmem_create(&x, nullptr, 0, XDR_FREE);
  xdr_RowSet(&x, rs);
}

/* Same columns, same indicators, rows equal by rs_rows_equal. */
void expect_same_rows(const RowSet &a, const RowSet &b) {
  ASSERT_EQ(a.cols_used, b.cols_used);
  ASSERT_EQ(a.rows_filled, b.rows_filled);
  for (uint16_t c = 0; c < a.cols_used; c++) {
    ASSERT_EQ(a.cols[c].type, b.cols[c].type) << "column " << c;
    ASSERT_EQ(a.cols[c].elem_len, b.cols[c].elem_len) << "column " << c;
    for (int32_t r = 0; r < a.rows_filled; r++)
      ASSERT_EQ(a.cols[c].ind[r], b.cols[c].ind[r]) << "column " << c << " row " << r;
  }
  for (int32_t r = 0; r < a.rows_filled; r++) {
    int equal = 0;
    ASSERT_EQ(rs_rows_equal(&a, r, &b, r, &equal), STATUS_OK);
    EXPECT_EQ(equal, 1) << "row " << r;
  }
}

struct RecKind {
  const char *name;
  uint32_t sendsize;
  bool scramble;
};
const RecKind kRecKinds[] = {
    {"TinyFragments", 100, false},
    {"TinyScrambled", 100, true},
    {"Scrambled", 4000, true},
    {"Default", 4000, false},
    {"Large", 1u << 20, false},
};

/* ---- Differential tests -------------------------------------------------------- */

class RowSetRuns : public ::testing::TestWithParam<TypeCase> {};

TEST_P(RowSetRuns, MemoryStreamBytesEqualValueByValueBytes) {
  RowSet rs{};
  build(&rs, GetParam().cols, GetParam().rows);
  std::vector<char> ref = encode_mem(xdr_RowSet_per_value, &rs);
  std::vector<char> fast = encode_mem(xdr_RowSet, &rs);
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(tohex(fast.data(), fast.size()), tohex(ref.data(), ref.size()));
  free_rs(&rs);
}

TEST_P(RowSetRuns, RecordStreamsCarryTheSameFragmentsAndPayload) {
  RowSet rs{};
  build(&rs, GetParam().cols, GetParam().rows);
  std::vector<char> payload = encode_mem(xdr_RowSet_per_value, &rs);
  ASSERT_FALSE(payload.empty());
  for (const RecKind &k : kRecKinds) {
    std::vector<char> ref = encode_rec(xdr_RowSet_per_value, &rs, k.sendsize, k.scramble);
    std::vector<char> fast = encode_rec(xdr_RowSet, &rs, k.sendsize, k.scramble);
    ASSERT_FALSE(fast.empty()) << k.name;
    EXPECT_EQ(tohex(fast.data(), fast.size()), tohex(ref.data(), ref.size())) << k.name;
    std::vector<char> got = unframe(fast);
    EXPECT_EQ(tohex(got.data(), got.size()), tohex(payload.data(), payload.size())) << k.name;
  }
  free_rs(&rs);
}

TEST_P(RowSetRuns, DecodeThroughEveryStreamGivesTheReferenceRows) {
  RowSet rs{};
  build(&rs, GetParam().cols, GetParam().rows);
  std::vector<char> payload = encode_mem(xdr_RowSet_per_value, &rs);
  RowSet want{};
  ASSERT_TRUE(decode_mem(xdr_RowSet_per_value, &want, payload));
  /* Columns whose type travels unchanged decode to the rows sent. */
  for (uint16_t c = 0; c < rs.cols_used; c++) {
    if (rs.cols[c].type != want.cols[c].type || rs.cols[c].elem_len != want.cols[c].elem_len)
      continue;
    for (int32_t r = 0; r < rs.rows_filled; r++) {
      ASSERT_EQ(want.cols[c].ind[r], rs.cols[c].ind[r]);
      if (rs.cols[c].ind[r] == 0 && rs.cols[c].type != RST_NONE &&
          !rs_is_long_type(rs.cols[c].type)) {
        ASSERT_EQ(memcmp(rs_slot(&want.cols[c], r), rs_slot(&rs.cols[c], r), rs.cols[c].elem_len),
                  0)
            << "column " << c << " row " << r;
      }
    }
  }
  RowSet got{};
  ASSERT_TRUE(decode_mem(xdr_RowSet, &got, payload));
  expect_same_rows(got, want);
  free_rs(&got);
  for (const RecKind &k : kRecKinds) {
    std::vector<char> wire = encode_rec(xdr_RowSet_per_value, &rs, k.sendsize, k.scramble);
    struct {
      uint32_t recvsize;
      size_t max_read;
    } reads[] = {{100, SIZE_MAX}, {4000, SIZE_MAX}, {4000, 7}, {1u << 20, SIZE_MAX}};
    for (auto rd : reads) {
      RowSet g{};
      ASSERT_TRUE(decode_rec(xdr_RowSet, &g, wire, rd.recvsize, rd.max_read))
          << k.name << " recv " << rd.recvsize << " reads of " << rd.max_read;
      expect_same_rows(g, want);
      free_rs(&g);
    }
  }
  free_rs(&want);
  free_rs(&rs);
}

TEST_P(RowSetRuns, EveryTruncationFailsCleanly) {
  RowSet rs{};
  build(&rs, GetParam().cols, GetParam().rows);
  std::vector<char> payload = encode_mem(xdr_RowSet_per_value, &rs);
  for (size_t cut = 0; cut < payload.size(); cut++) {
    RowSet g{};
    EXPECT_FALSE(decode_mem(xdr_RowSet, &g, std::vector<char>(payload.begin(),
                                                              payload.begin() + static_cast<long>(cut))))
        << "cut at " << cut;
    free_rs(&g);
  }
  /* Cut inside the fragments of a record stream: the input ends early. */
  std::vector<char> wire = encode_rec(xdr_RowSet_per_value, &rs, 100, false);
  for (size_t cut = 0; cut < wire.size(); cut++) {
    std::vector<char> part(wire.begin(), wire.begin() + static_cast<long>(cut));
    RowSet g{}, ref{};
    bool ok = decode_rec(xdr_RowSet, &g, part, 4000, SIZE_MAX);
    EXPECT_EQ(ok, decode_rec(xdr_RowSet_per_value, &ref, part, 4000, SIZE_MAX)) << cut;
    /* Only an empty last fragment (4 bytes) may go missing unnoticed. */
    if (cut + 4 < wire.size()) {
      EXPECT_FALSE(ok) << "record cut at " << cut;
    }
    free_rs(&g);
    free_rs(&ref);
  }
  free_rs(&rs);
}

INSTANTIATE_TEST_SUITE_P(Types, RowSetRuns, ::testing::ValuesIn(kTypeCases),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Fragment cut where a run ends ---------------------------------------------
 * Send size 100: a fragment holds 96 payload bytes. Ten rows of 8 bytes
 * after the 16 bytes of counts and column header fill it exactly. A byte
 * block filling it cuts the fragment at once (the record then ends with an
 * empty last fragment); a unit filling it leaves it for the record's end. */

std::string units(const std::vector<std::string> &parts) {
  std::string s;
  for (const std::string &p : parts) s += p + " ";
  return s;
}

TEST(RowSetRunFragments, RunFillingAFragmentCutsItAsTheValuePathDoes) {
  struct Case {
    const char *name;
    ColSpec col;
    const char *value; /* slot bytes of every row */
    const char *row;   /* the row's wire bytes */
    const char *first_header;
    const char *trailer;
  } cases[] = {
      {"CharactersEndWithABlock", {RST_CHAR, 4}, "61626364", "00000000 61626364", "00000060",
       "80000000"},
      {"IntegersEndWithAUnit", {RST_LONG, 4}, "07000000", "00000000 00000007", "80000060", ""},
  };
  for (const Case &c : cases) {
    RowSet rs{};
    build(&rs, {c.col}, 10);
    std::vector<char> v = hex(c.value);
    for (int32_t r = 0; r < 10; r++) {
      rs.cols[0].ind[r] = 0;
      memcpy(rs_slot(&rs.cols[0], r), v.data(), v.size());
    }
    std::vector<std::string> parts = {c.first_header, "00000001 0000000A",
                                      c.col.type == RST_CHAR ? "00000001 00000004"
                                                             : "00000005 00000004"};
    for (int i = 0; i < 10; i++) parts.push_back(c.row);
    parts.push_back(c.trailer);
    std::vector<char> want = hex(units(parts));
    for (Codec codec : {xdr_RowSet, xdr_RowSet_per_value}) {
      std::vector<char> wire = encode_rec(codec, &rs, 100, false);
      EXPECT_EQ(tohex(wire.data(), wire.size()), tohex(want.data(), want.size()))
          << c.name << (codec == xdr_RowSet ? " (runs)" : " (per value)");
    }
    free_rs(&rs);
  }
}

/* ---- Hostile input inside a region --------------------------------------------- */

struct Hostile {
  const char *name;
  std::string bad;  /* refused */
  std::string good; /* the same with the fault repaired: accepted */
};

/* Trailing rows give the decoder's region room to hold the hostile value. */
const Hostile kHostile[] = {
    {"EightBitCountAboveSlot",
     "00000001 00000003 00000012 00000006 00000000 00000002 61620000 00000000 00000006 "
     "61626364 65660000 FFFFFFFF",
     "00000001 00000003 00000012 00000006 00000000 00000002 61620000 00000000 00000005 "
     "61626364 65000000 FFFFFFFF"},
    {"ThirtyTwoBitCountNearFourGigabytes",
     "00000001 00000003 00000014 00000008 00000000 FFFFFFFC 61626364 FFFFFFFF FFFFFFFF",
     "00000001 00000003 00000014 00000008 00000000 00000004 61626364 FFFFFFFF FFFFFFFF"},
    {"TerminatedStringFillingTheTerminator",
     "00000001 00000003 00000011 00000004 00000000 00000004 61626364 FFFFFFFF FFFFFFFF",
     "00000001 00000003 00000011 00000004 00000000 00000003 61626300 FFFFFFFF FFFFFFFF"},
    {"CountRunningPastTheRegionAndTheInput",
     "00000001 00000004 00000011 00000040 00000000 00000030 61626364 65666768 "
     "FFFFFFFF FFFFFFFF FFFFFFFF",
     "00000001 00000004 00000011 00000040 00000000 00000008 61626364 65666768 "
     "FFFFFFFF FFFFFFFF FFFFFFFF"},
    {"WideByteCountPastTheInput",
     "00000001 00000003 00000018 00000001 00000000 00000040 61000000 FFFFFFFF FFFFFFFF",
     "00000001 00000003 00000018 00000001 00000000 00000001 61000000 FFFFFFFF FFFFFFFF"},
    {"TerminatedWideCountAboveSlot",
     "00000001 00000002 00000019 00000008 00000000 00000002 00000002 61620000 FFFFFFFF",
     "00000001 00000002 00000019 00000008 00000000 00000001 00000001 61000000 FFFFFFFF"},
    {"CountedWideCountAboveSlot",
     "00000001 00000002 0000001B 00000008 00000000 00000002 00000002 61620000 FFFFFFFF",
     "00000001 00000002 0000001B 00000008 00000000 00000001 00000001 61000000 FFFFFFFF"},
    {"WideTextWithBytesLeftOver",
     "00000001 00000002 00000018 00000001 00000000 00000002 61620000 FFFFFFFF",
     "00000001 00000002 00000018 00000002 00000000 00000002 61620000 FFFFFFFF"},
    {"FixedCharactersCutShort",
     "00000001 00000002 00000001 00000008 FFFFFFFF 00000000 61626364",
     "00000001 00000002 00000001 00000008 FFFFFFFF 00000000 61626364 65666768"},
};

/* The bytes as the only fragment of a record. */
std::vector<char> one_fragment(const std::vector<char> &payload) {
  std::vector<char> w = hex("80000000");
  uint32_t n = static_cast<uint32_t>(payload.size());
  w[1] = static_cast<char>(n >> 16);
  w[2] = static_cast<char>(n >> 8);
  w[3] = static_cast<char>(n);
  w.insert(w.end(), payload.begin(), payload.end());
  return w;
}

void PrintTo(const Hostile &h, std::ostream *os) { *os << h.name; }

class RowSetRunsHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(RowSetRunsHostile, RefusedAsByTheValuePathAndTheRepairAccepted) {
  for (Codec codec : {xdr_RowSet, xdr_RowSet_per_value}) {
    const char *path = codec == xdr_RowSet ? "runs" : "per value";
    RowSet rs{};
    EXPECT_FALSE(decode_mem(codec, &rs, hex(GetParam().bad))) << path;
    free_rs(&rs);
    EXPECT_EQ(rs.cols, nullptr);
    EXPECT_FALSE(decode_rec(codec, &rs, one_fragment(hex(GetParam().bad)), 4000, SIZE_MAX))
        << path;
    free_rs(&rs);
    EXPECT_TRUE(decode_mem(codec, &rs, hex(GetParam().good))) << path;
    free_rs(&rs);
    EXPECT_TRUE(decode_rec(codec, &rs, one_fragment(hex(GetParam().good)), 4000, SIZE_MAX))
        << path;
    free_rs(&rs);
  }
}

INSTANTIATE_TEST_SUITE_P(Wire, RowSetRunsHostile, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RowSetRunsHostileIndicator, OnlyTheLowSixteenBitsOfAnIndicatorCount) {
  /* 0x00010000 is indicator 0 (a value follows), 0x0001FFFF is -1. */
  std::vector<char> wire =
      hex("00000001 00000002 00000005 00000004 00010000 00000009 0001FFFF");
  for (Codec codec : {xdr_RowSet, xdr_RowSet_per_value}) {
    RowSet rs{};
    ASSERT_TRUE(decode_mem(codec, &rs, wire));
    EXPECT_EQ(rs.cols[0].ind[0], 0);
    EXPECT_EQ(rs.cols[0].ind[1], -1);
    int32_t v;
    memcpy(&v, rs_slot(&rs.cols[0], 0), 4);
    EXPECT_EQ(v, 9);
    free_rs(&rs);
  }
}

/* ---- The regions are used ------------------------------------------------------ */

/* A memory stream that counts the unit and byte calls made on it. */
int g_calls = 0;
int cnt_getlong(XdrStream *x, int32_t *v) { g_calls++; return xdrmem_ops.x_getlong(x, v); }
int cnt_putlong(XdrStream *x, const int32_t *v) { g_calls++; return xdrmem_ops.x_putlong(x, v); }
int cnt_getbytes(XdrStream *x, char *a, uint32_t n) { g_calls++; return xdrmem_ops.x_getbytes(x, a, n); }
int cnt_putbytes(XdrStream *x, const char *a, uint32_t n) {
  g_calls++;
  return xdrmem_ops.x_putbytes(x, a, n);
}
const XdrOps kCountingOps = {
    .x_getlong = cnt_getlong,
    .x_putlong = cnt_putlong,
    .x_getbytes = cnt_getbytes,
    .x_putbytes = cnt_putbytes,
    .x_getpostn = xdrmem_ops.x_getpostn,
    .x_setpostn = xdrmem_ops.x_setpostn,
    .x_inline = xdrmem_ops.x_inline,
    .x_destroy = xdrmem_ops.x_destroy,
};

TEST(RowSetRunsUseRegions, HundredRowsTakeFewUnitCalls) {
  RowSet rs{};
  build(&rs, {{RST_LONG, 4}, {RST_CHAR, 5}, {RST_DOUBLE, 8}, {RST_TIMESTAMP, 16}}, 100);
  struct Run {
    Codec codec;
    int enc_calls, dec_calls;
  } runs[] = {{xdr_RowSet, 0, 0}, {xdr_RowSet_per_value, 0, 0}};
  for (Run &run : runs) {
    std::vector<char> buf(1 << 16);
    XdrStream x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    x.x_ops = &kCountingOps;
    g_calls = 0;
    ASSERT_TRUE(run.codec(&x, &rs));
    run.enc_calls = g_calls;
    uint32_t used = xdrmem_ops.x_getpostn(&x);
    xdrmem_create(&x, buf.data(), used, XDR_DECODE);
    x.x_ops = &kCountingOps;
    RowSet got{};
    g_calls = 0;
    ASSERT_TRUE(run.codec(&x, &got));
    run.dec_calls = g_calls;
    free_rs(&got);
  }
  /* Value by value: an indicator and at least one unit per value. */
  EXPECT_GT(runs[1].enc_calls, 800);
  EXPECT_GT(runs[1].dec_calls, 800);
  /* In runs: the counts and column headers, one block write per run. */
  EXPECT_LT(runs[0].enc_calls, 40);
  EXPECT_LT(runs[0].dec_calls, 200);
  free_rs(&rs);
}

}  // namespace
