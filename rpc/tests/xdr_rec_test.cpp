/* Record-marking stream over in-memory callbacks: fragment layout, the
 * scrambled form, buffer boundaries, staged output and its writes, pipelined
 * records, aborted records and broken input. */
#include "rpc/xdr_rec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "rpc/tests/hex_util.h"

namespace {

/* The peer: input to hand out (at most chunk bytes per read, -1 once it is
 * used up) and the writes received. */
struct Pipe {
  std::string in;
  size_t pos = 0;
  size_t chunk = SIZE_MAX;
  int reads = 0;
  std::vector<std::string> writes;
  int short_write = 0; /* bytes the write callback claims not to have sent */
};

int pipe_read(void *h, char *buf, int n) {
  Pipe *p = static_cast<Pipe *>(h);
  if (p->pos >= p->in.size()) return -1;
  size_t take = std::min({static_cast<size_t>(n), p->chunk, p->in.size() - p->pos});
  memcpy(buf, p->in.data() + p->pos, take);
  p->pos += take;
  p->reads++;
  return static_cast<int>(take);
}

int pipe_write(void *h, char *buf, int n) {
  Pipe *p = static_cast<Pipe *>(h);
  p->writes.emplace_back(buf, n);
  return n - p->short_write;
}

uint32_t clock_zero() { return 0; }

class RecStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_clock_ = xdrrec_seed_clock;
    xdrrec_seed_clock = clock_zero; /* seed = 0 ^ 0x5A17C3E9 */
    xdrrec_data_encryption = 0;
  }
  void TearDown() override {
    for (XdrStream &x : streams_) x.x_ops->x_destroy(&x);
    xdrrec_seed_clock = saved_clock_;
    xdrrec_data_encryption = 0;
  }
  XdrStream *open(Pipe *p, uint32_t sendsize, uint32_t recvsize, bool scramble) {
    xdrrec_data_encryption = scramble;
    streams_.emplace_back();
    XdrStream *x = &streams_.back();
    EXPECT_EQ(xdrrec_create(x, sendsize, recvsize, p, pipe_read, pipe_write), 1);
    xdrrec_data_encryption = 0;
    return x;
  }
  std::deque<XdrStream> streams_;
  uint32_t (*saved_clock_)(void) = nullptr;
};

int put_units(XdrStream *x, int from, int count) {
  for (int i = 0; i < count; i++) {
    int32_t v = from + i;
    if (!xdr_int(x, &v)) return 0;
  }
  return 1;
}

std::string units_hex(int from, int count) {
  std::string s;
  char b[9];
  for (int i = 0; i < count; i++) {
    snprintf(b, sizeof b, "%08x", from + i);
    s += b;
  }
  return s;
}

/* Every write, end to end: the bytes the peer receives. */
std::string joined(const std::vector<std::string> &writes) {
  std::string all;
  for (const std::string &w : writes) all += w;
  return all;
}

/* Fragment headers found walking a run of complete fragments; empty when
 * the run does not split into whole fragments. */
std::vector<uint32_t> fragment_headers(const std::string &wire) {
  std::vector<uint32_t> heads;
  size_t pos = 0;
  while (pos < wire.size()) {
    if (wire.size() - pos < 4) return {};
    uint32_t h = 0;
    for (int i = 0; i < 4; i++) h = (h << 8) | static_cast<uint8_t>(wire[pos + i]);
    size_t len = (h & 0x40000000u) ? (h & 0x3FFFFFFFu) : (h & 0x7FFFFFFFu);
    if (wire.size() - pos - 4 < len) return {};
    heads.push_back(h);
    pos += 4 + len;
  }
  return heads;
}

uint32_t from_be(const char *p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

struct OutputCase {
  const char *name;
  bool scramble;
  uint32_t sendsize;
  std::function<int(XdrStream *)> write; /* writes the record's body */
  std::vector<std::string> expected;     /* each fragment, hex */
};

TEST_F(RecStreamTest, OutgoingFragmentsHaveExactLayout) {
  const std::string fill96(96 * 2, '1');
  const OutputCase cases[] = {
      {"twelve_bytes_clear_one_write", false, 4000, [](XdrStream *x) { return put_units(x, 1, 3); },
       {"8000000c 00000001 00000002 00000003"}},
      {"twelve_bytes_scrambled_with_seed", true, 4000,
       [](XdrStream *x) { return put_units(x, 1, 3); },
       {"c0000010 5a17c3e9 e9e45b7f3d480fc0516c83c5"}},
      {"putbytes_exactly_full_then_empty_last", false, 100,
       [](XdrStream *x) {
         std::string b(96, '\x11');
         return x->x_ops->x_putbytes(x, b.data(), 96);
       },
       {"00000060" + fill96, "80000000"}},
      {"putlong_exactly_full_goes_as_one_last", false, 100,
       [](XdrStream *x) { return put_units(x, 0, 24); }, {"80000060" + units_hex(0, 24)}},
      {"send_size_100_splits_into_fragments", false, 100,
       [](XdrStream *x) { return put_units(x, 0, 28); },
       {"00000060" + units_hex(0, 24), "80000010" + units_hex(24, 4)}},
      {"empty_record", false, 4000, [](XdrStream *) { return 1; }, {"80000000"}},
  };
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    XdrStream *x = open(&p, c.sendsize, 4000, c.scramble);
    x->x_op = XDR_ENCODE;
    ASSERT_EQ(c.write(x), 1);
    EXPECT_EQ(p.writes.size(), 0u) << "nothing leaves before the record ends";
    ASSERT_EQ(xdrrec_endofrecord(x, 1), 1);
    /* Every fragment of a record this small leaves in the one write. */
    ASSERT_EQ(p.writes.size(), 1u);
    std::string want;
    for (const std::string &f : c.expected) want += hex_norm(f);
    EXPECT_EQ(to_hex(p.writes[0]), want);
  }
}

TEST_F(RecStreamTest, ScrambledBufferExactlyFullEndsWithSeedOnlyFragment) {
  Pipe p;
  XdrStream *x = open(&p, 100, 4000, true);
  x->x_op = XDR_ENCODE;
  std::string b(92, '\0');
  ASSERT_EQ(x->x_ops->x_putbytes(x, b.data(), 92), 1);
  EXPECT_EQ(p.writes.size(), 0u); /* cut at once, but only staged */
  ASSERT_EQ(xdrrec_endofrecord(x, 1), 1);
  ASSERT_EQ(p.writes.size(), 1u);
  ASSERT_EQ(p.writes[0].size(), 108u);
  EXPECT_EQ(to_hex(p.writes[0].substr(0, 10)), "400000605a17c3e9e9e4"); /* 0 ^ keystream */
  EXPECT_EQ(to_hex(p.writes[0].substr(100)), "c00000045a17c3e9");
}

struct InputCase {
  const char *name;
  const char *wire;
  size_t chunk;                  /* bytes per read */
  std::vector<int32_t> expected; /* units of the record */
};

TEST_F(RecStreamTest, IncomingFragmentsDecodeInBothForms) {
  const char *mixed = "00000004 00000001  c0000008 01020304 04fb9edf";
  const char *mixed_rev = "40000008 01020304 04fb9edf  80000004 00000001";
  const InputCase cases[] = {
      {"clear_single", "8000000c 00000001 00000002 00000003", SIZE_MAX, {1, 2, 3}},
      {"scrambled_single_read_without_switch", "c0000010 5a17c3e9 e9e45b7f3d480fc0516c83c5",
       SIZE_MAX, {1, 2, 3}},
      {"scrambled_one_byte_reads", "c0000010 5a17c3e9 e9e45b7f3d480fc0516c83c5", 1, {1, 2, 3}},
      {"clear_then_scrambled", mixed, SIZE_MAX, {1, 2}},
      {"clear_then_scrambled_one_byte_reads", mixed, 1, {1, 2}},
      {"clear_then_scrambled_three_byte_reads", mixed, 3, {1, 2}},
      {"scrambled_then_clear", mixed_rev, 5, {2, 1}},
      {"empty_fragments_between", "00000000 00000004 00000009 00000000 80000004 0000000a", 2,
       {9, 10}},
  };
  for (const InputCase &c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    p.in = from_hex(c.wire);
    p.chunk = c.chunk;
    XdrStream *x = open(&p, 4000, 4000, false);
    x->x_op = XDR_DECODE;
    ASSERT_EQ(xdrrec_skiprecord(x), 1);
    for (int32_t want : c.expected) {
      int32_t v = -1;
      ASSERT_EQ(xdr_int(x, &v), 1);
      EXPECT_EQ(v, want);
    }
    int32_t extra;
    EXPECT_EQ(xdr_int(x, &extra), 0) << "record must end here";
    EXPECT_EQ(xdrrec_eof(x), 1);
  }
}

TEST_F(RecStreamTest, ManyFragmentsRoundTripBothWays) {
  struct Setup {
    bool scramble;
    uint32_t sendsize, recvsize;
    size_t chunk;
  };
  const Setup setups[] = {{false, 100, 100, SIZE_MAX}, {true, 100, 100, 7}, {false, 100, 4000, 1},
                          {true, 104, 100, 13}};
  for (const Setup &s : setups) {
    SCOPED_TRACE(testing::Message() << "scramble " << s.scramble << " chunk " << s.chunk);
    Pipe out;
    XdrStream *w = open(&out, s.sendsize, 4000, s.scramble);
    w->x_op = XDR_ENCODE;
    std::string text(333, 'q');
    char *tp = text.data();
    ASSERT_EQ(put_units(w, 1000, 300), 1);
    ASSERT_EQ(xdr_string(w, &tp, 1000), 1);
    ASSERT_EQ(put_units(w, 5, 1), 1);
    ASSERT_EQ(xdrrec_endofrecord(w, 1), 1);
    std::vector<uint32_t> heads = fragment_headers(joined(out.writes));
    EXPECT_GT(heads.size(), 10u);
    for (size_t i = 0; i < heads.size(); i++)
      EXPECT_EQ((heads[i] & 0x80000000u) != 0, i + 1 == heads.size()) << "only the last is last";

    Pipe in;
    in.in = joined(out.writes);
    in.chunk = s.chunk;
    XdrStream *r = open(&in, 4000, s.recvsize, false);
    r->x_op = XDR_DECODE;
    ASSERT_EQ(xdrrec_skiprecord(r), 1);
    for (int i = 0; i < 300; i++) {
      int32_t v;
      ASSERT_EQ(xdr_int(r, &v), 1);
      ASSERT_EQ(v, 1000 + i);
    }
    char *got = nullptr;
    ASSERT_EQ(xdr_string(r, &got, 1000), 1);
    EXPECT_EQ(std::string(got), text);
    free(got);
    int32_t last;
    ASSERT_EQ(xdr_int(r, &last), 1);
    EXPECT_EQ(last, 5);
    EXPECT_EQ(xdrrec_eof(r), 1);
  }
}

TEST_F(RecStreamTest, TwoPipelinedRecordsInOneReadAreBothServed) {
  Pipe p;
  p.in = from_hex("80000004 00000001 80000008 00000002 00000003");
  XdrStream *x = open(&p, 4000, 4000, false);
  x->x_op = XDR_DECODE;
  int32_t v;
  ASSERT_EQ(xdrrec_skiprecord(x), 1);
  ASSERT_EQ(xdr_int(x, &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(xdrrec_eof(x), 0) << "the second record is buffered";
  EXPECT_EQ(p.reads, 1);
  ASSERT_EQ(xdrrec_skiprecord(x), 1);
  ASSERT_EQ(xdr_int(x, &v), 1);
  EXPECT_EQ(v, 2);
  /* The rest of a half-read record is skipped, then nothing remains. */
  EXPECT_EQ(xdrrec_eof(x), 1);
  EXPECT_EQ(xdrrec_input_failed(x), 0);
}

TEST_F(RecStreamTest, CodecWantingMoreThanRecordFailsWithoutTouchingNextRecord) {
  Pipe p;
  p.in = from_hex("80000004 00000001 80000004 00000002");
  XdrStream *x = open(&p, 4000, 4000, false);
  x->x_op = XDR_DECODE;
  double d;
  ASSERT_EQ(xdrrec_skiprecord(x), 1);
  EXPECT_EQ(xdr_double(x, &d), 0);
  EXPECT_EQ(xdrrec_input_failed(x), 0);
  ASSERT_EQ(xdrrec_skiprecord(x), 1);
  int32_t v;
  ASSERT_EQ(xdr_int(x, &v), 1);
  EXPECT_EQ(v, 2);
}

TEST_F(RecStreamTest, ScrambledFragmentShorterThanSeedBreaksInput) {
  const char *wires[] = {"c0000000 00000000 00000000", "c0000003 00000000 00000000",
                         "40000001 00000000 80000004 00000001"};
  for (const char *w : wires) {
    SCOPED_TRACE(w);
    Pipe p;
    p.in = from_hex(w);
    XdrStream *x = open(&p, 4000, 4000, false);
    x->x_op = XDR_DECODE;
    ASSERT_EQ(xdrrec_skiprecord(x), 1);
    int32_t v;
    EXPECT_EQ(xdr_int(x, &v), 0);
    EXPECT_EQ(xdrrec_input_failed(x), 1);
    EXPECT_EQ(xdrrec_eof(x), 1);
    EXPECT_EQ(xdrrec_skiprecord(x), 0);
    EXPECT_EQ(p.pos, p.in.size()) << "the rest is read and dropped";
    EXPECT_EQ(xdrrec_skiprecord(x), 0) << "and the peer's end is seen";
  }
}

TEST_F(RecStreamTest, PeerClosingMidRecordFailsAndMarksInput) {
  Pipe p;
  p.in = from_hex("80000008 00000001");
  XdrStream *x = open(&p, 4000, 4000, false);
  x->x_op = XDR_DECODE;
  int32_t a, b;
  ASSERT_EQ(xdrrec_skiprecord(x), 1);
  ASSERT_EQ(xdr_int(x, &a), 1);
  EXPECT_EQ(xdr_int(x, &b), 0);
  EXPECT_EQ(xdrrec_input_failed(x), 1);
  EXPECT_EQ(xdrrec_eof(x), 1);
}

TEST_F(RecStreamTest, BufferSizesAreNormalised) {
  const struct {
    uint32_t given, used;
  } cases[] = {{0, 4000}, {50, 4000}, {99, 4000}, {100, 100}, {4001, 4004}, {4004, 4004}};
  for (auto c : cases) {
    Pipe p;
    XdrStream *x = open(&p, c.given, c.given, false);
    RecStream *rs = reinterpret_cast<RecStream *>(x->x_private);
    EXPECT_EQ(rs->sendsize, c.used) << c.given;
    EXPECT_EQ(rs->recvsize, c.used) << c.given;
    EXPECT_EQ(rs->out_boundary - rs->out_base, static_cast<long>(c.used));
  }
}

TEST_F(RecStreamTest, AbortOutputTellsWhetherTheRecordStartedLeaving) {
  /* Send size 4000: fragments of 3996 clear or 3992 scrambled payload bytes;
   * eight of them (32000 bytes) fill the staging area. */
  struct Case {
    const char *name;
    bool scramble;
    int units;            /* written before the abort */
    int answer;           /* of xdrrec_abort_output */
    size_t writes_before; /* writes that had happened */
  };
  const Case cases[] = {{"nothing_cut_yet", false, 10, 1, 0},
                        {"nothing_cut_scrambled", true, 10, 1, 0},
                        {"two_fragments_only_staged", false, 2500, 1, 0},
                        {"two_fragments_only_staged_scrambled", true, 2500, 1, 0},
                        {"staging_full_so_written", false, 8000, 0, 1},
                        {"staging_full_so_written_scrambled", true, 8000, 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p;
    XdrStream *x = open(&p, 4000, 4000, c.scramble);
    x->x_op = XDR_ENCODE;
    ASSERT_EQ(put_units(x, 0, c.units), 1);
    EXPECT_EQ(p.writes.size(), c.writes_before);
    EXPECT_EQ(xdrrec_abort_output(x), c.answer);
    /* The next record is built from scratch, and nothing of the dropped
     * one goes out with it. */
    ASSERT_EQ(put_units(x, 7, 1), 1);
    ASSERT_EQ(xdrrec_endofrecord(x, 1), 1);
    ASSERT_EQ(p.writes.size(), c.writes_before + 1);
    EXPECT_EQ(to_hex(p.writes.back()),
              c.scramble ? std::string("c00000085a17c3e9") + "e9e45b79" /* 7 ^ keystream e9e45b7e */
                         : "8000000400000007");
  }
}

TEST_F(RecStreamTest, AbortKeepsEarlierRecordsClosedInTheBuffer) {
  /* Record 1 is closed inside the buffer; record 2 is cut once (its first
   * fragment fills the rest of the 100-byte room) and then aborted: record 1
   * stays queued and record 3 starts where record 2 started. */
  Pipe p;
  XdrStream *x = open(&p, 100, 4000, false);
  x->x_op = XDR_ENCODE;
  ASSERT_EQ(put_units(x, 1, 2), 1);
  ASSERT_EQ(xdrrec_endofrecord(x, 0), 1);
  ASSERT_EQ(put_units(x, 100, 30), 1);
  EXPECT_EQ(p.writes.size(), 0u);
  EXPECT_EQ(xdrrec_abort_output(x), 1);
  ASSERT_EQ(put_units(x, 7, 1), 1);
  ASSERT_EQ(xdrrec_endofrecord(x, 1), 1);
  ASSERT_EQ(p.writes.size(), 1u);
  EXPECT_EQ(to_hex(p.writes[0]), hex_norm("80000008 00000001 00000002  80000004 00000007"));
}

TEST_F(RecStreamTest, PipelinedRecordsLeaveInOrderWithTheirFragmentCuts) {
  /* Send size 100. Records closed inside the buffer share its 100-byte
   * room: record 2 (30 units) starts at offset 12 behind record 1, so its
   * first fragment takes 84 bytes (21 units) and the rest (9 units) goes in
   * a last fragment. Record 2 was cut, so its end sends everything. */
  Pipe p;
  XdrStream *x = open(&p, 100, 4000, false);
  x->x_op = XDR_ENCODE;
  ASSERT_EQ(put_units(x, 1, 2), 1);
  ASSERT_EQ(xdrrec_endofrecord(x, 0), 1);
  ASSERT_EQ(put_units(x, 100, 30), 1);
  ASSERT_EQ(xdrrec_endofrecord(x, 0), 1);
  ASSERT_EQ(p.writes.size(), 1u);
  EXPECT_EQ(to_hex(p.writes[0]),
            hex_norm("80000008 00000001 00000002  00000054" + units_hex(100, 21) + " 80000024" +
                     units_hex(121, 9)));
  /* Three small records closed in the buffer leave together, in order,
   * with the one sent at once. */
  ASSERT_EQ(put_units(x, 1, 1), 1);
  ASSERT_EQ(xdrrec_endofrecord(x, 0), 1);
  ASSERT_EQ(put_units(x, 2, 2), 1);
  ASSERT_EQ(xdrrec_endofrecord(x, 0), 1);
  EXPECT_EQ(p.writes.size(), 1u);
  ASSERT_EQ(put_units(x, 4, 1), 1);
  ASSERT_EQ(xdrrec_endofrecord(x, 1), 1);
  ASSERT_EQ(p.writes.size(), 2u);
  EXPECT_EQ(to_hex(p.writes[1]),
            hex_norm("80000004 00000001  80000008 00000002 00000003  80000004 00000004"));
}

/* Expected wire bytes of one record whose body is `body`, worked out from
 * the format: fragments of at most sendsize bytes with their header (and
 * seed 5A17C3E9, the test clock's, when scrambled); a fragment is cut when
 * full and more follows (cut_when_full: a put that fills it exactly cuts it
 * at once, so an empty last fragment may follow). The keystream follows the
 * client documentation's constants. */
std::string expected_record(const std::string &body, uint32_t sendsize, bool scramble,
                            bool cut_when_full) {
  const uint32_t kSeed = 0x5A17C3E9u;
  size_t cap = sendsize - 4 - (scramble ? 4 : 0);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t left = body.size() - pos;
    bool last = cut_when_full ? left < cap : left <= cap;
    size_t n = last ? left : cap;
    uint32_t h = static_cast<uint32_t>(n + (scramble ? 4 : 0)) | (last ? 0x80000000u : 0) |
                 (scramble ? 0x40000000u : 0);
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(h >> s);
    if (scramble) {
      for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(kSeed >> s);
      uint32_t st = kSeed;
      for (size_t i = 0; i < n; i++) {
        out += static_cast<char>(static_cast<uint8_t>(body[pos + i]) ^ (st & 0xFF));
        st = static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(st * 0x2C9277B5u + 0x3A4F1D27u))) %
                                   0xFFFFFFFBu);
      }
    } else {
      out += body.substr(pos, n);
    }
    pos += n;
    if (last) return out;
  }
}

TEST_F(RecStreamTest, StagedRecordLeavesInFewestWritesWithUnchangedBytes) {
  /* Send size 4000 stages up to 8 fragments (32000 bytes) per write; send
   * size 100 up to 327 (32700 bytes); send size 40000 one fragment. */
  struct Case {
    const char *name;
    uint32_t sendsize;
    bool scramble;
    bool by_bytes; /* one putbytes of the body instead of 4-byte units */
    size_t body;   /* bytes */
    size_t writes;
  };
  const Case cases[] = {
      {"empty", 4000, false, false, 0, 1},
      {"empty_scrambled", 4000, true, false, 0, 1},
      {"one_unit", 4000, false, false, 4, 1},
      {"one_unit_scrambled", 4000, true, false, 4, 1},
      {"one_fragment_exactly_full", 4000, false, false, 3996, 1},
      {"one_fragment_exactly_full_scrambled", 4000, true, false, 3992, 1},
      {"exactly_full_by_bytes_then_empty_last", 4000, false, true, 3996, 1},
      {"exactly_full_by_bytes_then_seed_only_last", 4000, true, true, 3992, 1},
      {"several_fragments", 4000, false, false, 10000, 1},
      {"several_fragments_scrambled", 4000, true, false, 10000, 1},
      {"odd_length_by_bytes", 4000, false, true, 9999, 1},
      {"exactly_the_staging_capacity", 4000, false, false, 8 * 3996, 1},
      {"exactly_the_staging_capacity_scrambled", 4000, true, false, 8 * 3992, 1},
      {"capacity_and_one_unit", 4000, false, false, 8 * 3996 + 4, 2},
      {"capacity_and_one_unit_scrambled", 4000, true, false, 8 * 3992 + 4, 2},
      {"twenty_five_fragments_and_a_bit", 4000, false, false, 25 * 3996 + 100, 4},
      {"twenty_five_fragments_and_a_bit_scrambled", 4000, true, false, 25 * 3992 + 100, 4},
      {"small_send_size", 100, false, false, 3000, 1},
      {"small_send_size_over_capacity", 100, false, false, 327 * 96 + 40, 2},
      {"send_size_above_the_limit", 40000, false, false, 100000, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.body, '\0');
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>(i * 13 + (i >> 8));
    Pipe p;
    XdrStream *x = open(&p, c.sendsize, 4000, c.scramble);
    x->x_op = XDR_ENCODE;
    if (c.by_bytes) {
      ASSERT_EQ(x->x_ops->x_putbytes(x, body.data(), static_cast<uint32_t>(body.size())), 1);
    } else {
      for (size_t i = 0; i < body.size(); i += 4) {
        int32_t v = static_cast<int32_t>(from_be(body.data() + i));
        ASSERT_EQ(xdr_int(x, &v), 1);
      }
    }
    ASSERT_EQ(xdrrec_endofrecord(x, 1), 1);
    EXPECT_EQ(p.writes.size(), c.writes);
    std::string want = expected_record(body, c.sendsize, c.scramble, c.by_bytes);
    std::string got = joined(p.writes);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "wire bytes differ";
    /* Each write carries whole fragments only, and every write but the last
     * fills the staging area. */
    uint32_t stage = c.sendsize > 32768 ? c.sendsize : 32768 / c.sendsize * c.sendsize;
    for (size_t i = 0; i < p.writes.size(); i++) {
      EXPECT_FALSE(fragment_headers(p.writes[i]).empty()) << "write " << i;
      if (i + 1 < p.writes.size()) {
        EXPECT_EQ(p.writes[i].size(), stage) << "write " << i;
      }
    }
  }
}

TEST_F(RecStreamTest, FailedWriteOfAFullStagingAreaFailsThePut) {
  Pipe p;
  p.short_write = 1;
  XdrStream *x = open(&p, 4000, 4000, false);
  x->x_op = XDR_ENCODE;
  ASSERT_EQ(put_units(x, 0, 8 * 999), 1) << "all staged";
  EXPECT_EQ(p.writes.size(), 0u);
  int32_t v = 1;
  EXPECT_EQ(xdr_int(x, &v), 0) << "the staging area had to leave and the write failed";
  EXPECT_EQ(p.writes.size(), 1u);
  EXPECT_EQ(xdrrec_abort_output(x), 0) << "part of the record may have left";
}

TEST_F(RecStreamTest, ShortWriteFailsTheFlush) {
  Pipe p;
  p.short_write = 1;
  XdrStream *x = open(&p, 4000, 4000, false);
  x->x_op = XDR_ENCODE;
  ASSERT_EQ(put_units(x, 1, 2), 1);
  EXPECT_EQ(xdrrec_endofrecord(x, 1), 0);
}

TEST_F(RecStreamTest, InlineOnlyInClearBufferedFragments) {
  Pipe p;
  p.in = from_hex("00000008 00000001 00000002 c0000008 01020304 04fb9edf 80000000");
  XdrStream *x = open(&p, 4000, 4000, false);
  x->x_op = XDR_DECODE;
  ASSERT_EQ(xdrrec_skiprecord(x), 1);
  int32_t v;
  ASSERT_EQ(xdr_int(x, &v), 1); /* reads the first header */
  char *in = x->x_ops->x_inline(x, 4);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(to_hex(std::string(in, 4)), "00000002");
  EXPECT_EQ(x->x_ops->x_inline(x, 4), nullptr) << "fragment used up";
  ASSERT_EQ(xdr_int(x, &v), 1);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(x->x_ops->x_getpostn(x), UINT32_MAX);
  EXPECT_EQ(x->x_ops->x_setpostn(x, 0), 0);
}

TEST_F(RecStreamTest, LargeBlockArrivesWhole) {
  /* Above the step size a decoded block grows as its bytes arrive. */
  Pipe out;
  XdrStream *w = open(&out, 4000, 4000, false);
  w->x_op = XDR_ENCODE;
  std::string blob(3u << 20, '\0');
  for (size_t i = 0; i < blob.size(); i++) blob[i] = static_cast<char>(i * 7);
  char *bp = blob.data();
  uint32_t n = static_cast<uint32_t>(blob.size());
  ASSERT_EQ(xdr_bytes(w, &bp, &n, UINT32_MAX), 1);
  ASSERT_EQ(xdrrec_endofrecord(w, 1), 1);
  Pipe in;
  for (const std::string &wr : out.writes) in.in += wr;
  XdrStream *r = open(&in, 4000, 4000, false);
  r->x_op = XDR_DECODE;
  ASSERT_EQ(xdrrec_skiprecord(r), 1);
  char *got = nullptr;
  uint32_t got_n = 0;
  ASSERT_EQ(xdr_bytes(r, &got, &got_n, UINT32_MAX), 1);
  ASSERT_EQ(got_n, blob.size());
  EXPECT_EQ(memcmp(got, blob.data(), blob.size()), 0);
  free(got);
}

TEST_F(RecStreamTest, HugeClaimsOnShortRecordsFailAndFreeCleanly) {
  /* A 12-byte record claiming a 200 MB block, then one claiming 300000
   * elements: both fail when the record ends, and the free pass stays
   * within what was allocated. */
  Pipe p;
  p.in = from_hex("8000000c 0c800000 01020304 05060708  8000000c 000493e0 00000001 00000002");
  XdrStream *x = open(&p, 4000, 4000, false);
  x->x_op = XDR_DECODE;
  ASSERT_EQ(xdrrec_skiprecord(x), 1);
  char *blob = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(xdr_bytes(x, &blob, &n, UINT32_MAX), 0);
  free(blob);
  ASSERT_EQ(xdrrec_skiprecord(x), 1);
  void *arr = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(xdr_array(x, &arr, &count, UINT32_MAX, 4, xdr_proc<xdr_int>), 0);
  ASSERT_NE(arr, nullptr);
  EXPECT_LT(count, 300000u) << "count trimmed to the elements allocated";
  EXPECT_EQ(static_cast<int32_t *>(arr)[1], 2);
  XdrStream f{};
  f.x_op = XDR_FREE;
  EXPECT_EQ(xdr_array(&f, &arr, &count, UINT32_MAX, 4, xdr_proc<xdr_int>), 1);
  EXPECT_EQ(arr, nullptr);
}

}  // namespace
