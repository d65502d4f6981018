/* XDR primitives and the memory stream: golden bytes in both directions,
 * free passes, bounds and short buffers. */
#include "rpc/xdr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rpc/tests/hex_util.h"

namespace {

// One wire form with its matching encode and decode routines. Each case is replayed by the four
// golden tests, which encode into a full and a short buffer and decode from a full and a truncated
// copy of the hex.
struct GoldenCase {
  const char *name;
  const char *hex;                           /* the wire form */
  // Returns the codec's result, which the tests expect to be 1 on success and 0 on failure.
  std::function<int(XdrStream *)> encode;    /* encodes the case's value */
  std::function<bool(XdrStream *)> decode;   /* decodes and compares with the value */
};

// Builds a case for a scalar codec. The encoder copies the value because every codec takes a
// non-const pointer. The decoder starts from a value-initialised T and compares with memcmp, so
// floats and doubles must match bit for bit rather than by ==.
template <typename T, int (*Codec)(XdrStream *, T *)>
GoldenCase scalar(const char *name, T value, const char *hex) {
  return {name, hex,
          [value](XdrStream *x) {
            T v = value;
            return Codec(x, &v);
          },
          [value](XdrStream *x) {
            T v{};
            return Codec(x, &v) && memcmp(&v, &value, sizeof v) == 0;
          }};
}

// A two-unit record used as the second union arm.
struct IntPair {
  int32_t a;
  int32_t b;
};

// Encodes a then b, each as one unit, so the pair takes eight bytes on the wire.
int xdr_intpair(XdrStream *x, IntPair *p) { return xdr_int(x, &p->a) && xdr_int(x, &p->b); }

// Discriminant table for xdr_union: 1 selects a single int and 2 selects an IntPair. The entry
// with a null proc ends the table, so its value 0 is never matched.
const XdrDiscrim kArms[] = {{1, xdr_proc<xdr_int>}, {2, xdr_proc<xdr_intpair>}, {0, nullptr}};

// Rebuilt for each test. Every case must encode to exactly its hex, and decoding that hex must
// consume all of it.
std::vector<GoldenCase> golden_cases() {
  return {
      scalar<int32_t, xdr_int>("int_positive", 0x12345678, "12345678"),
      scalar<int32_t, xdr_int>("int_minus_one", -1, "ffffffff"),
      scalar<uint32_t, xdr_u_int>("u_int_top_bit", 0x80000001u, "80000001"),
      scalar<int32_t, xdr_enum>("enum", 3, "00000003"),
      scalar<int32_t, xdr_long>("long", -2, "fffffffe"),
      scalar<uint32_t, xdr_u_long>("u_long", 0xfffffffeu, "fffffffe"),
      scalar<int16_t, xdr_short>("short_negative_widens_signed", -2, "fffffffe"),
      scalar<uint16_t, xdr_u_short>("u_short_widens_unsigned", 0xfffe, "0000fffe"),
      scalar<int8_t, xdr_char>("char_negative", -1, "ffffffff"),
      scalar<uint8_t, xdr_u_char>("u_char", 0xff, "000000ff"),
      scalar<int32_t, xdr_bool>("bool_true", 1, "00000001"),
      scalar<int32_t, xdr_bool>("bool_false", 0, "00000000"),
      scalar<float, xdr_float>("float_one", 1.0f, "3f800000"),
      scalar<float, xdr_float>("float_minus_2_5", -2.5f, "c0200000"),
      scalar<double, xdr_double>("double_one", 1.0, "3ff0000000000000"),
      scalar<double, xdr_double>("double_minus_two", -2.0, "c000000000000000"),
      scalar<double, xdr_double>("double_halves_order", 1.0000000000000002, "3ff0000000000001"),
      {"opaque_5_padded", "0102030405000000",
       [](XdrStream *x) {
         // Five data bytes need three zero padding bytes to fill two units.
         char b[5] = {1, 2, 3, 4, 5};
         return xdr_opaque(x, b, 5);
       },
       [](XdrStream *x) {
         char b[5] = {};
         return xdr_opaque(x, b, 5) && memcmp(b, "\1\2\3\4\5", 5) == 0;
       }},
      {"opaque_4_no_padding", "deadbeef",
       [](XdrStream *x) { return xdr_opaque(x, const_cast<char *>("\xde\xad\xbe\xef"), 4); },
       [](XdrStream *x) {
         char b[4] = {};
         return xdr_opaque(x, b, 4) && memcmp(b, "\xde\xad\xbe\xef", 4) == 0;
       }},
      {"opaque_0_nothing", "", [](XdrStream *x) { return xdr_opaque(x, nullptr, 0); },
       [](XdrStream *x) { return xdr_opaque(x, nullptr, 0) == 1; }},
      {"string_empty", "00000000",
       [](XdrStream *x) {
         // An empty string encodes as the length 0 alone.
         char *s = const_cast<char *>("");
         return xdr_string(x, &s, 40);
       },
       [](XdrStream *x) {
         // Decoding allocates even for length 0: one zeroed byte, so s becomes a non-null empty
         // string that must be freed.
         char *s = nullptr;
         bool ok = xdr_string(x, &s, 40) && s != nullptr && s[0] == '\0';
         free(s);
         return ok;
       }},
      {"string_short_padded", "00000003 61626300",
       [](XdrStream *x) {
         // Three characters plus one padding byte after the length unit.
         char *s = const_cast<char *>("abc");
         return xdr_string(x, &s, 40);
       },
       [](XdrStream *x) {
         char *s = nullptr;
         bool ok = xdr_string(x, &s, 40) && s && strcmp(s, "abc") == 0;
         free(s);
         return ok;
       }},
      {"string_multiple_of_four", "00000004 74657374",
       [](XdrStream *x) {
         // A length equal to maxsize is accepted, and four characters need no padding.
         char *s = const_cast<char *>("test");
         return xdr_string(x, &s, 4);
       },
       [](XdrStream *x) {
         char *s = nullptr;
         bool ok = xdr_string(x, &s, 4) && s && strcmp(s, "test") == 0;
         free(s);
         return ok;
       }},
      {"bytes_3", "00000003 0a0b0c00",
       [](XdrStream *x) {
         // Counted bytes: the length unit, then the three data bytes padded to four.
         char b[3] = {10, 11, 12};
         char *p = b;
         uint32_t n = 3;
         return xdr_bytes(x, &p, &n, 100);
       },
       [](XdrStream *x) {
         char *p = nullptr;
         uint32_t n = 0;
         bool ok = xdr_bytes(x, &p, &n, 100) && n == 3 && p && memcmp(p, "\x0a\x0b\x0c", 3) == 0;
         free(p);
         return ok;
       }},
      {"bytes_empty", "00000000",
       [](XdrStream *x) {
         // A zero count encodes with no data, so a null pointer is accepted here.
         char *p = nullptr;
         uint32_t n = 0;
         return xdr_bytes(x, &p, &n, 100);
       },
       [](XdrStream *x) {
         char *p = nullptr;
         // n starts at 9 to show two things: the decoded length overwrites it, and zero-length
         // data allocates nothing.
         uint32_t n = 9;
         return xdr_bytes(x, &p, &n, 100) && n == 0 && p == nullptr;
       }},
      {"array_of_ints", "00000002 00000001 ffffffff",
       [](XdrStream *x) {
         // Count 2, element size 4 bytes, bound 10.
         int32_t a[2] = {1, -1};
         void *p = a;
         uint32_t n = 2;
         return xdr_array(x, &p, &n, 10, 4, xdr_proc<xdr_int>);
       },
       [](XdrStream *x) {
         void *p = nullptr;
         uint32_t n = 0;
         // With p null the decoder callocs two elements, which the test frees.
         bool ok = xdr_array(x, &p, &n, 10, 4, xdr_proc<xdr_int>) && n == 2 &&
                   static_cast<int32_t *>(p)[0] == 1 && static_cast<int32_t *>(p)[1] == -1;
         free(p);
         return ok;
       }},
      {"array_empty", "00000000",
       [](XdrStream *x) {
         void *p = nullptr;
         uint32_t n = 0;
         return xdr_array(x, &p, &n, 10, 4, xdr_proc<xdr_int>);
       },
       [](XdrStream *x) {
         void *p = nullptr;
         // n starts at 5. The zero count returns before any calloc, so p stays null.
         uint32_t n = 5;
         return xdr_array(x, &p, &n, 10, 4, xdr_proc<xdr_int>) && n == 0 && p == nullptr;
       }},
      {"vector_of_shorts", "00000001 00000002 00000003",
       [](XdrStream *x) {
         // Fixed length, so no count goes on the wire; each short is widened to a full unit.
         int16_t v[3] = {1, 2, 3};
         return xdr_vector(x, v, 3, 2, xdr_proc<xdr_short>);
       },
       [](XdrStream *x) {
         int16_t v[3] = {};
         return xdr_vector(x, v, 3, 2, xdr_proc<xdr_short>) && v[0] == 1 && v[1] == 2 && v[2] == 3;
       }},
      {"pointer_absent", "00000000",
       [](XdrStream *x) {
         // An absent pointer encodes as the flag 0 only.
         void *p = nullptr;
         return xdr_pointer(x, &p, 4, xdr_proc<xdr_int>);
       },
       [](XdrStream *x) {
         void *p = nullptr;
         return xdr_pointer(x, &p, 4, xdr_proc<xdr_int>) && p == nullptr;
       }},
      {"pointer_present", "00000001 00000007",
       [](XdrStream *x) {
         // A present pointer encodes the flag 1, then the pointee.
         int32_t v = 7;
         void *p = &v;
         return xdr_pointer(x, &p, 4, xdr_proc<xdr_int>);
       },
       [](XdrStream *x) {
         // Decoding allocates four bytes for the int, which the test frees.
         void *p = nullptr;
         bool ok = xdr_pointer(x, &p, 4, xdr_proc<xdr_int>) && p && *static_cast<int32_t *>(p) == 7;
         free(p);
         return ok;
       }},
      {"union_second_arm", "00000002 00000005 00000006",
       [](XdrStream *x) {
         // Discriminant 2 picks the IntPair arm, giving three units in all.
         int32_t d = 2;
         IntPair u{5, 6};
         return xdr_union(x, &d, &u, kArms, nullptr);
       },
       [](XdrStream *x) {
         int32_t d = 0;
         IntPair u{};
         return xdr_union(x, &d, &u, kArms, nullptr) && d == 2 && u.a == 5 && u.b == 6;
       }},
  };
}

TEST(XdrPrimitives, EncodeWritesGoldenBytes) {
  for (const GoldenCase &c : golden_cases()) {
    SCOPED_TRACE(c.name);
    // Pre-filling with 0x5a means a pad byte the codec failed to write shows up as 5a instead of
    // 00 in the compared prefix.
    char buf[64];
    memset(buf, 0x5a, sizeof buf);
    XdrStream x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_EQ(c.encode(&x), 1);
    // The stream position after encoding is the number of bytes written, which bounds the compared
    // prefix.
    uint32_t len = x.x_ops->x_getpostn(&x);
    EXPECT_EQ(to_hex(std::string(buf, len)), hex_norm(c.hex));
  }
}

TEST(XdrPrimitives, DecodeReadsGoldenBytesExactly) {
  for (const GoldenCase &c : golden_cases()) {
    SCOPED_TRACE(c.name);
    std::string wire = from_hex(c.hex);
    XdrStream x;
    xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
    EXPECT_TRUE(c.decode(&x));
    // A final position equal to the wire size shows the padding was consumed and nothing beyond it
    // was read.
    EXPECT_EQ(x.x_ops->x_getpostn(&x), wire.size());
  }
}

TEST(XdrPrimitives, EncodeFailsWhenBufferIsOneByteShort) {
  for (const GoldenCase &c : golden_cases()) {
    std::string wire = from_hex(c.hex);
    // The empty-wire case is skipped because size minus one would wrap around.
    if (wire.empty()) continue;
    SCOPED_TRACE(c.name);
    // One byte short. For example, opaque_5_padded needs eight bytes and gets seven, so its
    // padding write must fail.
    std::vector<char> buf(wire.size() - 1);
    XdrStream x;
    xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
    EXPECT_EQ(c.encode(&x), 0);
  }
}

TEST(XdrPrimitives, DecodeFailsWhenInputIsOneByteShort) {
  for (const GoldenCase &c : golden_cases()) {
    std::string wire = from_hex(c.hex);
    if (wire.empty()) continue;
    SCOPED_TRACE(c.name);
    XdrStream x;
    // The stream covers one byte less than the wire. The decode lambdas free any partial
    // allocation themselves.
    xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size() - 1), XDR_DECODE);
    EXPECT_FALSE(c.decode(&x));
  }
}

struct DecodeCase {
  const char *name;
  const char *hex;
  std::function<bool(XdrStream *)> check; /* decode result and value as expected */
};

// Decodes of wire values that are out of range for the target type or not canonical. Each check is
// true only if the codec succeeded and the value came out as the case name says.
TEST(XdrPrimitives, DecodeNarrowsAndNormalises) {
  const DecodeCase cases[] = {
      {"bool_seven_is_one", "00000007",
       [](XdrStream *x) {
         int32_t b = 0;
         // Any nonzero unit decodes as 1.
         return xdr_bool(x, &b) && b == 1;
       }},
      {"short_keeps_low_16_bits", "00012345",
       [](XdrStream *x) {
         int16_t s = 0;
         // Only the low 16 bits survive: 0x00012345 gives 0x2345.
         return xdr_short(x, &s) && s == 0x2345;
       }},
      {"short_low_bits_negative", "0000ffff",
       [](XdrStream *x) {
         int16_t s = 0;
         // The low bits 0xffff, reinterpreted as signed, give -1.
         return xdr_short(x, &s) && s == -1;
       }},
      {"u_short_keeps_low_16_bits", "ffff8000",
       [](XdrStream *x) {
         uint16_t s = 0;
         // The high half ffff is discarded, leaving 0x8000.
         return xdr_u_short(x, &s) && s == 0x8000;
       }},
      {"char_keeps_low_8_bits", "000001ff",
       [](XdrStream *x) {
         int8_t c = 0;
         // The low byte ff, read as signed, gives -1.
         return xdr_char(x, &c) && c == -1;
       }},
      {"u_char_keeps_low_8_bits", "00000180",
       [](XdrStream *x) {
         uint8_t c = 0;
         return xdr_u_char(x, &c) && c == 0x80;
       }},
      {"opaque_padding_not_checked", "01020304 05ffffff",
       [](XdrStream *x) {
         char b[5];
         // The ff padding bytes are read and discarded without any check.
         return xdr_opaque(x, b, 5) && b[4] == 5;
       }},
      {"string_all_ones_length_leaves_pointer", "ffffffff",
       [](XdrStream *x) {
         char *s = nullptr;
         return xdr_string(x, &s, UINT32_MAX) && s == nullptr;
       }},
      {"union_without_arm_uses_default", "00000009 0000002a",
       [](XdrStream *x) {
         int32_t d = 0, v = 0;
         // Discriminant 9 matches no arm, so the default xdr_int reads 0x2a, which is 42.
         return xdr_union(x, &d, &v, kArms, xdr_proc<xdr_int>) && d == 9 && v == 42;
       }},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string wire = from_hex(c.hex);
    XdrStream x;
    xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
    EXPECT_TRUE(c.check(&x));
  }
}

/* Decodes that must fail, and where the stream must stand afterwards
 * (bytes consumed), showing that no data behind a refused length was read. */
struct RefuseCase {
  const char *name;
  const char *hex;
  // Bytes the stream must have read afterwards; 4 means only the length or count unit.
  uint32_t consumed;
  std::function<int(XdrStream *)> decode; /* must answer 0 and leave targets unallocated */
};

TEST(XdrPrimitives, DecodeRefusesOutOfBoundLengthsBeforeReadingData) {
  const RefuseCase cases[] = {
      {"string_41_over_max_40", "00000029" "41414141", 4,
       [](XdrStream *x) {
         char *s = nullptr;
         int r = xdr_string(x, &s, 40);
         return r || s != nullptr;
       }},
      {"bytes_over_max", "00000065", 4,
       [](XdrStream *x) {
         char *p = nullptr;
         uint32_t n;
         int r = xdr_bytes(x, &p, &n, 100);
         return r || p != nullptr;
       }},
      {"array_count_over_max", "00000011", 4,
       [](XdrStream *x) {
         void *p = nullptr;
         uint32_t n;
         int r = xdr_array(x, &p, &n, 16, 4, xdr_proc<xdr_int>);
         return r || p != nullptr;
       }},
      {"array_size_overflows_32_bits", "20000000", 4,
       [](XdrStream *x) {
         void *p = nullptr;
         uint32_t n;
         int r = xdr_array(x, &p, &n, UINT32_MAX, 8, xdr_proc<xdr_double>);
         return r || p != nullptr;
       }},
      {"bytes_longer_than_stream", "7fffffff 00000000", 4,
       [](XdrStream *x) {
         char *p = nullptr;
         uint32_t n;
         int r = xdr_bytes(x, &p, &n, UINT32_MAX);
         return r || p != nullptr;
       }},
      {"string_longer_than_stream", "00000009 41424344", 4,
       [](XdrStream *x) {
         char *s = nullptr;
         int r = xdr_wrapstring(x, &s);
         return r || s != nullptr;
       }},
      {"array_count_beyond_stream_units", "00000003 00000001 00000002", 4,
       [](XdrStream *x) {
         void *p = nullptr;
         uint32_t n;
         int r = xdr_array(x, &p, &n, 100, 4, xdr_proc<xdr_int>);
         return r || p != nullptr;
       }},
  };
  for (const RefuseCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string wire = from_hex(c.hex);
    XdrStream x;
    xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
    // Each lambda returns nonzero if the codec succeeded or allocated, so 0 means refused with
    // nothing allocated.
    EXPECT_EQ(c.decode(&x), 0);
    EXPECT_EQ(x.x_ops->x_getpostn(&x), c.consumed);
  }
}

TEST(XdrPrimitives, SizeLimitCapsUnboundedDecodes) {
  // Twenty bytes (0x14) of data follow the length.
  std::string wire = from_hex("00000014" "0102030405060708090a0b0c0d0e0f1011121314");
  uint32_t saved = xdr_size_limit;
  // With the limit below the length, the decode is refused even though the bound is UINT32_MAX and
  // the data is present.
  xdr_size_limit = 16;
  XdrStream x;
  xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
  char *p = nullptr;
  uint32_t n;
  EXPECT_EQ(xdr_bytes(&x, &p, &n, UINT32_MAX), 0);
  EXPECT_EQ(p, nullptr);
  // With the limit equal to the length, the decode is accepted, since only a length above the
  // limit is refused.
  xdr_size_limit = 20;
  xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
  EXPECT_EQ(xdr_bytes(&x, &p, &n, UINT32_MAX), 1);
  EXPECT_EQ(n, 20u);
  free(p);
  // Restores the global for later tests. The checks above are EXPECTs, so this line is always
  // reached.
  xdr_size_limit = saved;
}

TEST(XdrPrimitives, EncodeRefusesStringOverMaxAndAbsentString) {
  char buf[16];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  char *s = const_cast<char *>("hello");
  // "hello" has 5 characters, over the bound of 4.
  EXPECT_EQ(xdr_string(&x, &s, 4), 0);
  char *none = nullptr;
  // A null string has nothing to encode and is refused.
  EXPECT_EQ(xdr_string(&x, &none, 4), 0);
}

TEST(XdrPrimitives, UnknownDirectionFails) {
  char buf[16] = {};
  XdrStream x;
  // The test expects direction value 3 to match none of the codecs' cases, so each call must
  // return 0.
  xdrmem_create(&x, buf, sizeof buf, static_cast<XdrOp>(3));
  int32_t i = 0;
  double d = 0;
  char *s = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(xdr_int(&x, &i), 0);
  EXPECT_EQ(xdr_double(&x, &d), 0);
  EXPECT_EQ(xdr_opaque(&x, buf, 4), 0);
  EXPECT_EQ(xdr_string(&x, &s, 10), 0);
  EXPECT_EQ(xdr_bytes(&x, &s, &n, 10), 0);
}

TEST(XdrPrimitives, UnionWithoutArmOrDefaultFails) {
  std::string wire = from_hex("00000009 0000002a");
  XdrStream x;
  // Same bytes as union_without_arm_uses_default, but with no default proc, so discriminant 9
  // fails.
  xdrmem_create(&x, wire.data(), 8, XDR_DECODE);
  int32_t d = 0, v = 0;
  EXPECT_EQ(xdr_union(&x, &d, &v, kArms, nullptr), 0);
}

TEST(XdrPrimitives, PointerDecodingZeroClearsPointerWithoutReadingMore) {
  std::string wire = from_hex("00000000 00000007");
  XdrStream x;
  xdrmem_create(&x, wire.data(), 8, XDR_DECODE);
  int32_t target = 1;
  // p starts at a stack int to show that flag 0 clears the pointer without freeing what it pointed
  // to.
  void *p = &target;
  EXPECT_EQ(xdr_pointer(&x, &p, 4, xdr_proc<xdr_int>), 1);
  EXPECT_EQ(p, nullptr);
  // Only the flag unit was consumed; the 7 after it stays unread.
  EXPECT_EQ(x.x_ops->x_getpostn(&x), 4u);
}

/* A record with every allocating codec, driven through all three directions. */
struct Sample {
  char *name;
  char *blob;
  uint32_t blob_len;
  int32_t *list;
  uint32_t list_len;
  double *opt;
  // An array of strings, each coded by xdr_name40.
  char **names;
  uint32_t names_len;
};

// Element proc for names, with bound 40, wrapped by xdr_proc to fit XdrProc.
int xdr_name40(XdrStream *x, char **s) { return xdr_string(x, s, 40); }

int xdr_sample(XdrStream *x, Sample *s) {
  // xdr_array and xdr_pointer take void**, so the typed fields pass through void* locals.
  void *list = s->list, *opt = s->opt, *names = s->names;
  int ok = xdr_string(x, &s->name, 40) && xdr_bytes(x, &s->blob, &s->blob_len, 64) &&
           xdr_array(x, &list, &s->list_len, 8, 4, xdr_proc<xdr_int>) &&
           xdr_pointer(x, &opt, 8, xdr_proc<xdr_double>) &&
           xdr_array(x, &names, &s->names_len, 4, sizeof(char *), xdr_proc<xdr_name40>);
  // Written back after the chain whatever ok is, so blocks allocated before a failure stay
  // reachable from the record for the free pass.
  s->list = static_cast<int32_t *>(list);
  s->opt = static_cast<double *>(opt);
  s->names = static_cast<char **>(names);
  return ok;
}

TEST(XdrPrimitives, RoundTripEncodeDecodeFreeOfNestedRecord) {
  int32_t list[3] = {7, -8, 9};
  double d = 1.0;
  char *names[2] = {const_cast<char *>("a"), const_cast<char *>("bcdef")};
  // A two-byte blob, three ints, a present 1.0 and two names.
  Sample in{const_cast<char *>("row"), const_cast<char *>("\x01\x02"), 2, list, 3, &d, names, 2};
  // The last unit group is count 2, then "a" padded to one unit, then "bcdef" padded to eight
  // bytes.
  const char *expected =
      "00000003 726f7700"          /* "row" */
      "00000002 01020000"          /* 2 bytes */
      "00000003 00000007 fffffff8 00000009"
      "00000001 3ff0000000000000"  /* present 1.0 */
      "00000002 00000001 61000000 00000005 62636465 66000000";
  char buf[128];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_EQ(xdr_sample(&x, &in), 1);
  std::string wire(buf, x.x_ops->x_getpostn(&x));
  EXPECT_EQ(to_hex(wire), hex_norm(expected));

  // All pointers start null, so each codec allocates its own storage.
  Sample out{};
  xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
  ASSERT_EQ(xdr_sample(&x, &out), 1);
  EXPECT_STREQ(out.name, "row");
  EXPECT_EQ(out.blob_len, 2u);
  EXPECT_EQ(memcmp(out.blob, "\x01\x02", 2), 0);
  ASSERT_EQ(out.list_len, 3u);
  EXPECT_EQ(out.list[1], -8);
  ASSERT_NE(out.opt, nullptr);
  EXPECT_EQ(*out.opt, 1.0);
  ASSERT_EQ(out.names_len, 2u);
  EXPECT_STREQ(out.names[1], "bcdef");

  // Runs xdr_sample in the free direction, releasing every allocation and nulling each field.
  xdr_free(xdr_proc<xdr_sample>, &out);
  EXPECT_EQ(out.name, nullptr);
  EXPECT_EQ(out.blob, nullptr);
  EXPECT_EQ(out.list, nullptr);
  EXPECT_EQ(out.opt, nullptr);
  EXPECT_EQ(out.names, nullptr);
}

TEST(XdrPrimitives, FailedDecodeLeavesRecordThatFreePassReleases) {
  /* Cut after the first of two names: everything decoded so far must be
   * released by the free pass (the leak checker of the sanitizer build
   * catches what is not). */
  const char *cut =
      "00000003 726f7700 00000002 01020000 00000001 00000007 00000001 3ff0000000000000"
      "00000002 00000001 61000000 00000005 6263";
  // The stream ends two bytes into "bcdef". The second name's length 5 exceeds the 2 bytes left,
  // so it is refused before allocation. That leaves names[1] null from calloc, while names_len
  // stays 2 for the free pass.
  std::string wire = from_hex(cut);
  Sample out{};
  XdrStream x;
  xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
  EXPECT_EQ(xdr_sample(&x, &out), 0);
  // The first name survives the failed decode.
  EXPECT_STREQ(out.names[0], "a");
  xdr_free(xdr_proc<xdr_sample>, &out);
  EXPECT_EQ(out.names, nullptr);
  EXPECT_EQ(out.name, nullptr);
}

TEST(XdrMemStream, SixByteBufferTakesOneUnitAndPositionsWithinIt) {
  char buf[6];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  // Six bytes: one four-byte unit fits, and the second needs four with only two left.
  int32_t v = 1;
  EXPECT_EQ(x.x_ops->x_putlong(&x, &v), 1);
  EXPECT_EQ(x.x_ops->x_putlong(&x, &v), 0);
  // Position 7 lies past the buffer end. Position 6, the end itself, is allowed and leaves x_handy
  // at 0.
  EXPECT_EQ(x.x_ops->x_setpostn(&x, 7), 0);
  EXPECT_EQ(x.x_ops->x_setpostn(&x, 6), 1);
  EXPECT_EQ(x.x_handy, 0);
  EXPECT_EQ(x.x_ops->x_setpostn(&x, 0), 1);
  EXPECT_EQ(x.x_handy, 6);
  // An inline request for more than the six bytes left gets null. Exactly six returns the buffer
  // start and uses them all.
  EXPECT_EQ(x.x_ops->x_inline(&x, 7), nullptr);
  EXPECT_EQ(x.x_ops->x_inline(&x, 6), buf);
  EXPECT_EQ(x.x_handy, 0);
}

TEST(XdrMemStream, ShortStreamOverLongBufferDoesNotReadStaleBytes) {
  /* The buffer still holds a longer message; the new stream covers 8 bytes. */
  std::string buf = from_hex("00000005 68656c6c 6f000000 00000001");
  XdrStream x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_DECODE);
  char *s = nullptr;
  ASSERT_EQ(xdr_string(&x, &s, 40), 1);
  EXPECT_STREQ(s, "hello");
  free(s);
  s = nullptr;
  // Same buffer, but a stream of eight bytes. Length 5 needs eight more bytes with only four
  // remaining, so it is refused without reading the stale bytes past the end.
  xdrmem_create(&x, buf.data(), 8, XDR_DECODE);
  EXPECT_EQ(xdr_string(&x, &s, 40), 0);
  EXPECT_EQ(s, nullptr);
  int32_t a, b, c;
  xdrmem_create(&x, buf.data(), 8, XDR_DECODE);
  // Three ints need twelve bytes, so the third read fails at the eight-byte end.
  EXPECT_EQ(xdr_int(&x, &a) && xdr_int(&x, &b) && xdr_int(&x, &c), 0);
}

TEST(XdrMemStream, FreeDirectionTouchesNoBuffer) {
  XdrStream x;
  // A null buffer and zero length: the free direction must never reach the stream's storage.
  xdrmem_create(&x, nullptr, 0, XDR_FREE);
  int32_t i = 5;
  char *s = static_cast<char *>(malloc(4));
  strcpy(s, "abc");
  // xdr_int does nothing when freeing and still reports success.
  EXPECT_EQ(xdr_int(&x, &i), 1);
  EXPECT_EQ(xdr_string(&x, &s, 1), 1); /* released even beyond its bound */
  EXPECT_EQ(s, nullptr);
}

}  // namespace
