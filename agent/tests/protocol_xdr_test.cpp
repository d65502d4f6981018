/* Protocol record codecs: hand-written wire bytes for each kind of field and
 * record, round trips of every argument and result record by procedure,
 * and the free pass after decodes cut short at every byte. */
#include "agent/protocol.h"

#include "agent/tests/hex_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

/* Encodes rec; answers the bytes, or "FAIL" when the codec refused. */
std::string encode_hex(XdrProc proc, void *rec) {
  // A 64 KiB buffer leaves room for every sample; a codec that returns false is reported as the
  // text "FAIL" instead of bytes.
  std::vector<char> buf(1 << 16);
  XdrStream x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
  if (!proc(&x, rec)) return "FAIL";
  // x_getpostn reports how many bytes the encoder has written, so only those bytes are shown.
  return tohex(buf.data(), x.x_ops->x_getpostn(&x));
}

/* Decodes exactly the given bytes into rec (zeroed by the caller). */
bool decode_all(XdrProc proc, void *rec, std::vector<char> bytes) {
  // Takes the bytes by value so the stream reads its own copy.
  XdrStream x;
  xdrmem_create(&x, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
  int ok = proc(&x, rec);
  // A decode that succeeds but leaves unread bytes (x_handy nonzero) counts as a failure, so
  // samples must be consumed exactly.
  return ok && x.x_handy == 0;
}

/* Runs the free pass; an unknown value kind fails it (after releasing). */
int free_rec(XdrProc proc, void *rec) {
  // The free pass runs with no buffer; the codec walks the record and releases what it owns, and
  // the result is checked only where a test needs it.
  XdrStream x;
  xdrmem_create(&x, nullptr, 0, XDR_FREE);
  return proc(&x, rec);
}

// Passes handwritten hex, with any separators and either case, through hex and tohex so it
// compares equal to encode_hex output.
std::string canon(const std::string &h) { return tohex(hex(h).data(), hex(h).size()); }

// Strings in records are made with strdup because the free pass releases them.
char *dup(const char *s) { return strdup(s); }

/* ---- Wire fragments, written from the record layouts ---------------------- */

const std::string H = "CCCC0001 ";
// The golden cases show the nstr form: the length unit is one more than the character count, the
// characters are padded to a multiple of four bytes, an absent value is a single zero unit and an
// empty one is the unit 1.
const std::string NSTR_ABC = "00000004 61626300 ";
const std::string NSTR_SQL = "00000009 73656C65 63742031 ";     /* "select 1" */
// The same text as NSTR_SQL in the plain string form, whose length unit counts only the
// characters: 8 instead of 9.
const std::string STR_SQL = "00000008 73656C65 63742031 ";      /* "select 1" */
const std::string PARAMDESC = "0000000C 00000001 0000000A 00000002 00000001 ";
// A ParamDesc followed by the parameter name as an nstr.
const std::string NAMEDPARAM = PARAMDESC + "00000003 70310000 "; /* "p1" */
/* 2 columns x 2 rows: i32 {1, NULL}; long characters {"ab", NULL}. */
const std::string ROWSET =
    "00000002 00000002 "
    "00000005 00000004 00000000 00000001 FFFFFFFF "
    "0000000F 00000010 00000000 00000002 61620000 FFFFFFFF ";
/* "ID", -, "dbo", "t", "id", 4, 4, 0x21, 10, 0, 11, 5, 4 */
const std::string COLDESC =
    "00000002 49440000 00000000 00000004 64626F00 00000002 74000000 00000003 69640000 "
    "00000004 00000004 00000021 0000000A 00000000 0000000B 00000005 00000004 ";
// The XID data travels as one four-byte unit per byte, sign-extended, with 128 units in all; the
// three set bytes are followed by 125 zero units.
std::string xid_hex() {
  std::string s = "00001234 00000002 00000001 FFFFFF80 0000007F 00000001 ";
  for (int i = 3; i < 128; i++) s += "00000000 ";
  return s;
}
const std::string XIDH = xid_hex();
const std::string COLATTR_D = "00000001 00000002 00000003 3FF00000 00000000 ";
const std::string COLATTR_S = "00000000 00000005 00000000 00000002 78000000 ";
// A row-set count of 2 with ROWSET as its first entry, followed by two trailing units.
const std::string SRS = "00000002 " + ROWSET + "00000000 00000003 ";
const std::string CONNECT_RECORD =
    NSTR_ABC + "00000005 577F0101 00000000 00000002 64000000 00000000 00000002 75000000 "
    "00000001 00000001 00000002 70000000 0000FFFF 00000000 00000002 ";

/* ---- Golden records: encode gives the bytes, decode gives the record ------ */

struct GoldenCase {
  const char *name;
  XdrProc proc;
  size_t size;
  // The record buffer arrives zeroed; parts are heap-allocated because the free pass that follows
  // the encode releases them.
  void (*make)(void *rec);        /* fills a zeroed record (malloc'd parts) */
  // Either the expected bytes, or "FAIL" when encoding must be refused; failing cases skip the
  // decode and check steps.
  std::string wire;               /* "FAIL": encoding must be refused */
  void (*check)(const void *rec); /* expectations on the decoded record */
};

// AS and CAS view a raw byte buffer as a record of type T, mutable or const.
#define AS(T, p) (*static_cast<T *>(p))
#define CAS(T, p) (*static_cast<const T *>(p))
// Supplies two initializers at once, the type-erased codec for T and the record size, filling the
// proc and size fields of a case.
#define CODEC(T) xdr_proc<xdr_##T>, sizeof(T)

void no_check(const void *) {}

// Each case is encoded from make's record, compared with wire, decoded back from wire and checked.
const GoldenCase kGolden[] = {
    {"AbsentNstrIsOneZeroUnit", CODEC(Reserved50Args),
     [](void *p) { AS(Reserved50Args, p) = {0xCCCC0001, 7, nullptr}; },
     H + "00000007 00000000",
     [](const void *p) {
       EXPECT_EQ(CAS(Reserved50Args, p).value, 7);
       EXPECT_EQ(CAS(Reserved50Args, p).text, nullptr);
     }},
    {"EmptyNstrIsTheUnitOne", CODEC(Reserved50Args),
     [](void *p) { AS(Reserved50Args, p) = {0xCCCC0001, 7, dup("")}; }, H + "00000007 00000001",
     [](const void *p) {
       ASSERT_NE(CAS(Reserved50Args, p).text, nullptr);
       EXPECT_STREQ(CAS(Reserved50Args, p).text, "");
     }},
    {"ThreeCharNstrIsFourAndOnePadByte", CODEC(Reserved50Args),
     [](void *p) { AS(Reserved50Args, p) = {0xCCCC0001, -1, dup("abc")}; },
     H + "FFFFFFFF 00000004 61626300",
     [](const void *p) {
       EXPECT_EQ(CAS(Reserved50Args, p).value, -1);
       EXPECT_STREQ(CAS(Reserved50Args, p).text, "abc");
     }},
    {"FourCharNstrHasNoPadding", CODEC(Reserved50Args),
     [](void *p) { AS(Reserved50Args, p) = {0xCCCC0001, 0, dup("abcd")}; },
     H + "00000000 00000005 61626364",
     [](const void *p) { EXPECT_STREQ(CAS(Reserved50Args, p).text, "abcd"); }},
    /* Handle, SQL absent (one zero unit), cursor type 3, concurrency 4. */
    {"AllocPrepareWithoutText", CODEC(AllocPrepareArgs),
     [](void *p) { AS(AllocPrepareArgs, p) = {0xBBBB0001, nullptr, 3, 4}; },
     "BBBB0001 00000000 00000003 00000004",
     [](const void *p) {
       EXPECT_EQ(CAS(AllocPrepareArgs, p).sql, nullptr);
       EXPECT_EQ(CAS(AllocPrepareArgs, p).cursor_type, 3);
       EXPECT_EQ(CAS(AllocPrepareArgs, p).concurrency, 4);
     }},
    /* Handle, SQL absent, no values, no descriptions, row-set size 10. */
    {"PrepExecDescribeWithoutText", CODEC(PrepExecDescribeArgs),
     [](void *p) { AS(PrepExecDescribeArgs, p) = {0xCCCC0001, nullptr, nullptr, {0, nullptr}, 10}; },
     H + "00000000 00000000 00000000 0000000A",
     [](const void *p) {
       EXPECT_EQ(CAS(PrepExecDescribeArgs, p).sql, nullptr);
       EXPECT_EQ(CAS(PrepExecDescribeArgs, p).rowset_size, 10);
     }},
    /* One item: SQL absent, no descriptions, no values. */
    {"BatchItemWithoutText", CODEC(ExecBatchArgs),
     [](void *p) {
       // calloc leaves the item's SQL, descriptions and values null, which encode as absent.
       auto *items = static_cast<SqlBatchItem *>(calloc(1, sizeof(SqlBatchItem)));
       AS(ExecBatchArgs, p) = {0xCCCC0001, {1, items}};
     },
     H + "00000001 00000000 00000000 00000000",
     [](const void *p) {
       ASSERT_EQ(CAS(ExecBatchArgs, p).items.count, 1u);
       EXPECT_EQ(CAS(ExecBatchArgs, p).items.items[0].sql, nullptr);
       EXPECT_EQ(CAS(ExecBatchArgs, p).items.items[0].params, nullptr);
     }},
    {"StringCarriesLengthWithoutTerminator", CODEC(PrepareArgs),
     [](void *p) { AS(PrepareArgs, p) = {0xCCCC0001, dup("select 1")}; }, H + STR_SQL,
     [](const void *p) { EXPECT_STREQ(CAS(PrepareArgs, p).sql, "select 1"); }},
    {"AbsentCursorNameStringTravelsEmpty", CODEC(GetCursorNameRes),
     [](void *p) { AS(GetCursorNameRes, p) = {0, nullptr}; }, "00000000 00000000",
     [](const void *p) { EXPECT_STREQ(CAS(GetCursorNameRes, p).name, ""); }},
    {"UnsignedSixteenBitsZeroExtendSignedSignExtend", CODEC(DDStatisticsArgs),
     [](void *p) {
       auto *pp = static_cast<DDStatisticsParams *>(calloc(1, sizeof(DDStatisticsParams)));
       *pp = {nullptr, dup(""), dup("t"), 65535, 1};
       AS(DDStatisticsArgs, p) = {0xCCCC0001, pp};
     },
     H + "00000001 00000000 00000001 00000002 74000000 0000FFFF 00000001",
     [](const void *p) {
       // The qualifier stays absent (one zero unit) while the owner is an empty nstr (the unit 1),
       // so the decode must tell the two apart.
       const DDStatisticsParams *pp = CAS(DDStatisticsArgs, p).params;
       ASSERT_NE(pp, nullptr);
       EXPECT_EQ(pp->qualifier, nullptr);
       EXPECT_STREQ(pp->owner, "");
       EXPECT_STREQ(pp->table, "t");
       EXPECT_EQ(pp->unique, 65535);
       EXPECT_EQ(pp->accuracy, 1);
     }},
    {"TypeInfoSqlTypeIsSignExtended", CODEC(DDTypeInfoArgs),
     [](void *p) { AS(DDTypeInfoArgs, p) = {0xCCCC0001, -5}; }, H + "FFFFFFFB",
     [](const void *p) { EXPECT_EQ(CAS(DDTypeInfoArgs, p).sql_type, -5); }},
    {"ColumnDescriptorThirteenFields", CODEC(ColumnDescriptor),
     [](void *p) {
       ColumnDescriptor &d = AS(ColumnDescriptor, p);
       // The name is a fixed array inside the descriptor, not a pointer, so it is filled with
       // strcpy; the refused case below fills COLDESC_NAME_MAX + 1 characters of it.
       strcpy(d.name, "ID");
       d.owner = dup("dbo");
       d.table = dup("t");
       d.column = dup("id");
       d.sql_type_desc = 4;
       d.sql_type = 4;
       d.flags = 0x21;
       d.col_size = 10;
       d.display_size = 11;
       d.wire_type = 5;
       d.buffer_len = 4;
     },
     COLDESC,
     [](const void *p) {
       const ColumnDescriptor &d = CAS(ColumnDescriptor, p);
       EXPECT_STREQ(d.name, "ID");
       EXPECT_EQ(d.qualifier, nullptr);
       EXPECT_STREQ(d.owner, "dbo");
       EXPECT_STREQ(d.table, "t");
       EXPECT_STREQ(d.column, "id");
       EXPECT_EQ(d.sql_type_desc, 4);
       EXPECT_EQ(d.sql_type, 4);
       EXPECT_EQ(d.flags, 0x21);
       EXPECT_EQ(d.col_size, 10u);
       EXPECT_EQ(d.scale, 0);
       EXPECT_EQ(d.display_size, 11u);
       EXPECT_EQ(d.wire_type, 5);
       EXPECT_EQ(d.buffer_len, 4u);
     }},
    {"ColumnDescriptorNameOfFortyOneCharsIsRefused", CODEC(ColumnDescriptor),
     [](void *p) { memset(AS(ColumnDescriptor, p).name, 'n', COLDESC_NAME_MAX + 1); }, "FAIL",
     no_check},
    {"ParamDescScaleZeroExtendedDirectionSignExtended", CODEC(ParamDesc),
     [](void *p) { AS(ParamDesc, p) = {-9, 27, 100, 65535, -2}; },
     "FFFFFFF7 0000001B 00000064 0000FFFF FFFFFFFE",
     [](const void *p) {
       const ParamDesc &d = CAS(ParamDesc, p);
       EXPECT_EQ(d.sql_type, -9);
       EXPECT_EQ(d.c_type, 27);
       EXPECT_EQ(d.size, 100u);
       EXPECT_EQ(d.scale, 65535);
       EXPECT_EQ(d.direction, -2);
     }},
    {"NamedParamDescEndsWithItsName", CODEC(NamedParamDesc),
     [](void *p) { AS(NamedParamDesc, p) = {12, 1, 10, 2, 1, dup("p1")}; }, NAMEDPARAM,
     [](const void *p) {
       EXPECT_EQ(CAS(NamedParamDesc, p).size, 10u);
       EXPECT_STREQ(CAS(NamedParamDesc, p).name, "p1");
     }},
    {"XidDataByteEightyTravelsAsMinus128", CODEC(XID),
     [](void *p) {
       XID &x = AS(XID, p);
       x.formatID = 0x1234;
       x.gtrid_length = 2;
       x.bqual_length = 1;
       // A byte with its high bit set travels sign-extended as FFFFFF80 and must decode back to
       // the same byte.
       x.data[0] = static_cast<char>(0x80);
       x.data[1] = 0x7F;
       x.data[2] = 1;
     },
     XIDH,
     [](const void *p) {
       const XID &x = CAS(XID, p);
       EXPECT_EQ(x.formatID, 0x1234);
       EXPECT_EQ(x.gtrid_length, 2);
       EXPECT_EQ(x.bqual_length, 1);
       EXPECT_EQ(static_cast<unsigned char>(x.data[0]), 0x80);
       EXPECT_EQ(x.data[1], 0x7F);
       EXPECT_EQ(x.data[2], 1);
       for (int i = 3; i < XID_DATA_SIZE; i++) EXPECT_EQ(x.data[i], 0);
     }},
    {"GetInfoKindZeroCarriesNothing", CODEC(GetInfoRes),
     [](void *p) { AS(GetInfoRes, p) = {1, OPTVAL_NONE, nullptr, 99}; }, "00000001 00000000",
     [](const void *p) {
       EXPECT_EQ(CAS(GetInfoRes, p).status, 1);
       EXPECT_EQ(CAS(GetInfoRes, p).kind, 0);
       EXPECT_EQ(CAS(GetInfoRes, p).text, nullptr);
     }},
    {"GetInfoKindOneCarriesAnNstr", CODEC(GetInfoRes),
     [](void *p) { AS(GetInfoRes, p) = {0, OPTVAL_STRING, dup("jdbc"), 0}; },
     "00000000 00000001 00000005 6A646263",
     [](const void *p) {
       EXPECT_EQ(CAS(GetInfoRes, p).kind, 1);
       EXPECT_STREQ(CAS(GetInfoRes, p).text, "jdbc");
     }},
    {"GetInfoKindTwoCarriesOneInt", CODEC(GetInfoRes),
     [](void *p) { AS(GetInfoRes, p) = {75, OPTVAL_INT, nullptr, -2}; },
     "0000004B 00000002 FFFFFFFE",
     [](const void *p) {
       EXPECT_EQ(CAS(GetInfoRes, p).status, 75);
       EXPECT_EQ(CAS(GetInfoRes, p).kind, 2);
       EXPECT_EQ(CAS(GetInfoRes, p).ival, -2);
       EXPECT_EQ(CAS(GetInfoRes, p).text, nullptr);
     }},
    {"GetInfoUnknownKindIsRefused", CODEC(GetInfoRes),
     [](void *p) { AS(GetInfoRes, p) = {0, 3, nullptr, 0}; }, "FAIL", no_check},
    {"SetOptionKindOneCarriesAPath", CODEC(SetOptionArgs),
     [](void *p) { AS(SetOptionArgs, p) = {0xAAAA0000, 0x11030001, OPTVAL_STRING, dup("abc"), 0}; },
     "AAAA0000 11030001 00000001 00000004 61626300",
     [](const void *p) {
       EXPECT_EQ(CAS(SetOptionArgs, p).code, 0x11030001u);
       EXPECT_STREQ(CAS(SetOptionArgs, p).text, "abc");
     }},
    {"ColumnAttrDoubleIsTwoUnitsHighHalfFirst", CODEC(ColumnAttr),
     [](void *p) {
       ColumnAttr &a = AS(ColumnAttr, p);
       a.column = 1;
       a.attribute = 2;
       a.kind = COLATTR_DOUBLE;
       a.value.dbl = 1.0;
     },
     COLATTR_D,
     [](const void *p) {
       // The decoded kind is compared with its numeric value, which matches COLATTR_DOUBLE.
       EXPECT_EQ(CAS(ColumnAttr, p).kind, 3);
       EXPECT_EQ(CAS(ColumnAttr, p).value.dbl, 1.0);
     }},
    {"ColumnAttrNegativeAttributeAndUnsignedValue", CODEC(ColumnAttr),
     [](void *p) {
       ColumnAttr &a = AS(ColumnAttr, p);
       a.column = 0;
       a.attribute = -3;
       a.kind = COLATTR_U32;
       a.value.u32 = 0xFFFFFFFEu;
     },
     "00000000 FFFFFFFD 00000002 FFFFFFFE",
     [](const void *p) {
       EXPECT_EQ(CAS(ColumnAttr, p).attribute, -3);
       EXPECT_EQ(CAS(ColumnAttr, p).value.u32, 0xFFFFFFFEu);
     }},
    {"ColumnAttrStringValue", CODEC(ColumnAttr),
     [](void *p) {
       ColumnAttr &a = AS(ColumnAttr, p);
       a.attribute = 5;
       a.kind = COLATTR_STRING;
       a.value.str = dup("x");
     },
     COLATTR_S, [](const void *p) { EXPECT_STREQ(CAS(ColumnAttr, p).value.str, "x"); }},
    {"ColumnAttrUnknownKindIsRefused", CODEC(ColumnAttr),
     [](void *p) { AS(ColumnAttr, p).kind = 4; }, "FAIL", no_check},
    {"MessageTextsWithAnAbsentText", CODEC(MessageTexts),
     [](void *p) {
       MessageTexts &m = AS(MessageTexts, p);
       m.native_code = 1234;
       m.count = 2;
       m.texts = static_cast<char **>(calloc(2, sizeof(char *)));
       // The second text stays null from calloc and travels as a single zero unit.
       m.texts[0] = dup("a");
     },
     "000004D2 00000002 00000002 61000000 00000000",
     [](const void *p) {
       const MessageTexts &m = CAS(MessageTexts, p);
       EXPECT_EQ(m.native_code, 1234);
       ASSERT_EQ(m.count, 2u);
       EXPECT_STREQ(m.texts[0], "a");
       EXPECT_EQ(m.texts[1], nullptr);
     }},
    {"MoreThanTenMessageTextsAreNeverEncoded", CODEC(MessageTexts),
     [](void *p) {
       MessageTexts &m = AS(MessageTexts, p);
       // Eleven texts are one more than the ten the codec accepts, so encoding is refused;
       // MessageTexts.TenTextsEncodeElevenDoNot below checks the same boundary through
       // GetErrorsRes.
       m.count = 11;
       m.texts = static_cast<char **>(calloc(11, sizeof(char *)));
     },
     "FAIL", no_check},
    {"ClientTypeListKindOne", CODEC(ClientTypeList),
     [](void *p) {
       ClientTypeList &l = AS(ClientTypeList, p);
       l.kind = 1;
       l.rows.count = 1;
       l.rows.items = static_cast<ClientTypeRow *>(calloc(1, sizeof(ClientTypeRow)));
       l.rows.items[0] = {5, 4, 0xFFFF};
     },
     "00000001 00000001 00000005 00000004 0000FFFF",
     [](const void *p) {
       const ClientTypeList &l = CAS(ClientTypeList, p);
       ASSERT_EQ(l.rows.count, 1u);
       EXPECT_EQ(l.rows.items[0].c_type, 5);
       EXPECT_EQ(l.rows.items[0].value, 4u);
       EXPECT_EQ(l.rows.items[0].mask, 0xFFFFu);
     }},
    {"ClientTypeListOfOtherKindEncodesAsKindOneWithoutRows", CODEC(ClientTypeList),
     [](void *p) {
       ClientTypeList &l = AS(ClientTypeList, p);
       // The encoder writes any kind other than 1 as kind 1 with no rows, dropping the row it was
       // given, while decoding kind 2 is refused (ClientTypeListKindTwo).
       l.kind = 2;
       l.rows.count = 1;
       l.rows.items = static_cast<ClientTypeRow *>(calloc(1, sizeof(ClientTypeRow)));
     },
     "00000001 00000000",
     [](const void *p) {
       EXPECT_EQ(CAS(ClientTypeList, p).kind, 1);
       EXPECT_EQ(CAS(ClientTypeList, p).rows.count, 0u);
     }},
    {"ConnectArgsWithoutRecord", CODEC(ConnectArgs),
     [](void *p) { AS(ConnectArgs, p) = {0xAAAA0001, nullptr}; }, "AAAA0001 00000000",
     [](const void *p) { EXPECT_EQ(CAS(ConnectArgs, p).record, nullptr); }},
    {"ConnectRecordLocalFieldsDoNotTravel", CODEC(ConnectRecord),
     [](void *p) {
       ConnectRecord &c = AS(ConnectRecord, p);
       c.string1 = dup("abc");
       c.client_options = dup("\x57\x7F\x01\x01");
       c.driver_class = dup("d");
       c.url = dup("u");
       c.read_only = 1;
       c.user = dup("");
       c.password = dup("p");
       c.value10 = 0xFFFF;
       c.value12 = 2;
       // local_int and local_ptr are not written to the wire, so the decoded record has them as
       // zero and null.
       c.local_int = 77;
       c.local_ptr = malloc(8);
     },
     CONNECT_RECORD,
     [](const void *p) {
       const ConnectRecord &c = CAS(ConnectRecord, p);
       EXPECT_STREQ(c.string1, "abc");
       EXPECT_STREQ(c.client_options, "\x57\x7F\x01\x01");
       EXPECT_EQ(c.string3, nullptr);
       EXPECT_STREQ(c.driver_class, "d");
       EXPECT_EQ(c.string5, nullptr);
       EXPECT_STREQ(c.url, "u");
       EXPECT_EQ(c.read_only, 1);
       EXPECT_STREQ(c.user, "");
       EXPECT_STREQ(c.password, "p");
       EXPECT_EQ(c.value10, 0xFFFF);
       EXPECT_EQ(c.string11, nullptr);
       EXPECT_EQ(c.value12, 2);
       EXPECT_EQ(c.local_int, 0);
       EXPECT_EQ(c.local_ptr, nullptr);
     }},
    {"XaOpenWorkerFlagIsABool", CODEC(XaOpenArgs),
     [](void *p) { AS(XaOpenArgs, p) = {0xBBBB0001, 5, dup("abc"), 0, 0}; },
     "BBBB0001 00000001 00000004 61626300 00000000 00000000",
     [](const void *p) { EXPECT_EQ(CAS(XaOpenArgs, p).use_worker, 1); }},
};

// Runs one test per golden case.
class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// Steps in order: build the record in a zeroed buffer, encode it, run the free pass on it, then
// for accepted cases compare the bytes, decode into a fresh zeroed buffer, check the result, and
// require that the final free pass succeed.
TEST_P(GoldenTest, EncodeGivesTheBytesAndDecodeGivesTheRecord) {
  const GoldenCase &c = GetParam();
  std::vector<char> made(c.size, 0);
  c.make(made.data());
  std::string got = encode_hex(c.proc, made.data());
  // The free pass runs before the "FAIL" branch, so records whose encoding is refused also give
  // back what make allocated.
  free_rec(c.proc, made.data());
  if (c.wire == "FAIL") {
    EXPECT_EQ(got, "FAIL");
    return;
  }
  EXPECT_EQ(got, canon(c.wire));
  std::vector<char> rec(c.size, 0);
  ASSERT_TRUE(decode_all(c.proc, rec.data(), hex(c.wire)));
  c.check(rec.data());
  EXPECT_TRUE(free_rec(c.proc, rec.data()));
}

// Each instantiated test takes its case's name, so the names in kGolden must be distinct and valid
// test names.
INSTANTIATE_TEST_SUITE_P(Records, GoldenTest, ::testing::ValuesIn(kGolden),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Decodes that must fail ------------------------------------------------ */

struct BadCase {
  const char *name;
  XdrProc proc;
  size_t size;
  std::string wire;
};

// Each wire sample must be refused by decode_all, either by the codec itself or because bytes are
// left over.
const BadCase kBad[] = {
    {"ColumnDescriptorNameOfFortyOne", CODEC(ColumnDescriptor),
     "00000029 " + std::string(88, '6')},
    {"ElevenMessageTexts", CODEC(MessageTexts),
     "00000000 0000000B 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
     "00000000 00000000 00000000 00000000"},
    {"ClientTypeListKindTwo", CODEC(ClientTypeList), "00000002 00000000"},
    {"SetOptionKindThree", CODEC(SetOptionArgs), "AAAA0000 11030001 00000003 00000000"},
    {"GetInfoNegativeKind", CODEC(GetInfoRes), "00000000 FFFFFFFF 00000000"},
    {"ColumnAttrKindFour", CODEC(ColumnAttr), "00000000 00000001 00000004 00000000"},
    {"NstrLongerThanTheInput", CODEC(Reserved50Args), H + "00000000 00000100 61626300"},
    {"ArrayCountBeyondTheInput", CODEC(SetParamDescsArgs), H + "00100000 " + PARAMDESC},
    {"HugeArrayCount", CODEC(ExecBatchRes), "00000000 FFFFFFFF 00000001"},
    {"StringLengthBeyondTheInput", CODEC(PrepareArgs), H + "7FFFFFFF 61626364"},
};

class BadDecodeTest : public ::testing::TestWithParam<BadCase> {};

// The free pass follows each failed decode so that anything allocated before the failure is
// released; its return value is not checked here.
TEST_P(BadDecodeTest, FailsAndFreesCleanly) {
  const BadCase &c = GetParam();
  std::vector<char> rec(c.size, 0);
  EXPECT_FALSE(decode_all(c.proc, rec.data(), hex(c.wire)));
  free_rec(c.proc, rec.data());
}

INSTANTIATE_TEST_SUITE_P(Records, BadDecodeTest, ::testing::ValuesIn(kBad),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- Required fields that may arrive absent -------------------------------- */

TEST(RequiredFields, AbsentSqlConnectRecordAndXidDecodeAsNull) {
  // A required SQL string arriving with the length unit FFFFFFFF decodes as a null pointer rather
  // than failing.
  PrepareArgs pa{};
  ASSERT_TRUE(decode_all(xdr_proc<xdr_PrepareArgs>, &pa, hex(H + "FFFFFFFF")));
  EXPECT_EQ(pa.sql, nullptr);
  PrepareExecuteArgs pe{};
  ASSERT_TRUE(decode_all(xdr_proc<xdr_PrepareExecuteArgs>, &pe,
                         hex(H + "00000000 00000000 00000000")));
  EXPECT_EQ(pe.sql, nullptr);
  XaCommitArgs xa{};
  ASSERT_TRUE(decode_all(xdr_proc<xdr_XaCommitArgs>, &xa,
                         hex("BBBB0001 00000000 00000000 00000000")));
  EXPECT_EQ(xa.xid, nullptr);
}

/* ---- Every record of every procedure ---------------------------------------- */

/* One fully populated wire example per record, written from the tables. */
const std::map<std::string, std::vector<std::string>> kSamples = {
    {"handle", {H}},
    {"status", {"0000004B"}},
    {"xa code", {"FFFFFFFD"}},
    {"GetInfoArgs", {H + "11010000"}},
    {"SetOptionArgs", {"AAAA0000 11030001 00000001 " + NSTR_ABC, H + "20030000 00000002 00000010",
                       H + "00000000 00000000"}},
    {"AllocEnvArgs", {NSTR_ABC + "00000000"}},
    {"ConnectArgs", {"AAAA0001 00000001 " + CONNECT_RECORD, "AAAA0001 00000000"}},
    {"SetCursorNameArgs", {H + "00000002 63310000"}},
    {"PrepareArgs", {H + STR_SQL}},
    {"SetParamsArgs", {H + "00000001 " + ROWSET, H + "00000000"}},
    {"Reserved14Args", {H + "00000001 0000FFFF"}},
    {"NativeSqlArgs", {"BBBB0001 " + STR_SQL}},
    {"SetParamDescsArgs", {H + "00000002 " + PARAMDESC + PARAMDESC}},
    {"FetchArgs", {H + "00000064"}},
    {"GetTypeConversionsArgs", {"BBBB0001 00000001"}},
    {"ScrollFetchArgs", {H + "FFFFFFFF"}},
    {"SetPosArgs", {H + "00000003 00000001 00000000 00000001 " + ROWSET +
                    "00000002 00000001 00000002"}},
    {"GetDataArgs", {H + "00000001 0000000F 00001000"}},
    {"PutDataArgs", {H + "00000001 00000000 00000003 61626300",
                     H + "00000018 00000000 00000002 C3A90000"}},
    {"DDColumnPrivilegesArgs", {H + "00000001 " + NSTR_ABC + "00000000 00000001 " + NSTR_ABC}},
    {"DDColumnsArgs", {H + "00000001 00000000 00000000 " + NSTR_ABC + "00000002 25000000",
                       H + "00000000"}},
    {"DDForeignKeysArgs",
     {H + "00000001 " + NSTR_ABC + NSTR_ABC + NSTR_ABC + "00000000 00000000 00000001"}},
    {"DDPrimaryKeysArgs", {H + "00000001 00000000 00000000 " + NSTR_ABC}},
    {"DDProcedureColumnsArgs", {H + "00000001 00000000 00000000 " + NSTR_ABC + NSTR_ABC}},
    {"DDProceduresArgs", {H + "00000001 00000000 00000000 " + NSTR_ABC}},
    {"DDSpecialColumnsArgs",
     {H + "00000001 00000000 00000000 " + NSTR_ABC + "00000001 00000000 00000001"}},
    {"DDStatisticsArgs", {H + "00000001 00000000 00000000 " + NSTR_ABC + "00000000 00000001"}},
    {"DDTablePrivilegesArgs", {H + "00000001 00000000 00000000 " + NSTR_ABC}},
    {"DDTablesArgs", {H + "00000001 00000000 00000000 " + NSTR_ABC + "00000004 27542700"}},
    {"DDTypeInfoArgs", {H + "00000000"}},
    {"ExtendedFetchArgs", {H + "00000001 00000002"}},
    {"BulkOperationsArgs", {H + "00000004 00000002 00000001 00000002 00000002 00000001 " + ROWSET +
                            "00000001 00000001 00000000"}},
    {"PrepareExecuteArgs", {H + NSTR_SQL + "00000001 " + ROWSET + "00000001 " + PARAMDESC}},
    {"PrepExecDescribeArgs",
     {H + NSTR_SQL + "00000001 " + ROWSET + "00000001 " + PARAMDESC + "00000014"}},
    {"PrepExecDescribeExArgs", {H + NSTR_SQL + "00000000 00000000 00000014"}},
    {"AllocPrepareArgs", {"BBBB0001 " + NSTR_SQL + "00000001 00000002"}},
    {"ExecBatchArgs", {H + "00000002 " + NSTR_SQL + "00000001 " + PARAMDESC + "00000001 " +
                       ROWSET + NSTR_SQL + "00000000 00000000"}},
    {"Reserved50Args", {H + "00000007 " + NSTR_ABC}},
    {"PrepareExecuteNamedArgs", {H + NSTR_SQL + "00000000 00000001 " + NAMEDPARAM}},
    {"XaCloseArgs", {"BBBB0001 " + NSTR_ABC + "00000000 00000000"}},
    {"XaCommitArgs", {"BBBB0001 00000001 " + XIDH + "00000000 00000000"}},
    {"XaEndArgs", {"BBBB0001 00000001 " + XIDH + "00000000 04000000"}},
    {"XaForgetArgs", {"BBBB0001 00000001 " + XIDH + "00000000 00000000"}},
    {"XaPrepareArgs", {"BBBB0001 00000001 " + XIDH + "00000000 00000000"}},
    {"XaRollbackArgs", {"BBBB0001 00000001 " + XIDH + "00000000 00000000"}},
    {"XaStartArgs", {"BBBB0001 00000001 " + XIDH + "00000000 00200000"}},
    {"XaCompleteArgs", {"BBBB0001 00000001 00000005 00000000 00000000"}},
    {"XaOpenArgs", {"BBBB0001 00000001 " + NSTR_ABC + "00000000 00000000"}},
    {"XaRecoverArgs", {"BBBB0001 00000005 00000000 01000000"}},
    {"SetNamedParamDescsArgs", {H + "00000001 " + NAMEDPARAM}},
    {"GetInfoRes", {"00000000 00000001 00000005 6A646263", "00000000 00000002 00000400",
                    "00000001 00000000"}},
    {"GetErrorsRes", {"00000000 000004D2 00000002 00000002 61000000 00000000"}},
    {"HandleRes", {"00000000 AAAA0000"}},
    {"ConnectRes", {"00000000 BBBB0000 00000000", "0000000F 00000000 00000004 610A6200"}},
    {"GetCursorNameRes", {"00000000 00000004 53514C5F"}},
    {"Reserved14Res", {"00000000 00000007"}},
    {"DescribeRes", {"00000000 00000001 " + COLDESC}},
    {"NativeSqlRes", {"00000000 " + STR_SQL}},
    {"FetchRes", {"00000000 " + ROWSET, "00000000 00000000 00000000"}},
    {"GetTypeConversionsRes",
     {"00000000 00000001 00000001 00000001 00000005 00000004 0000FFFF", "0000002B 00000000"}},
    {"ScrollFetchRes", {"00000000 00000001 " + SRS + "00000002 00000064",
                        "00000000 00000001 00000000 00000000 FFFFFFFF"}},
    {"SetPosRes", {"00000000 00000002 00000000 00000001"}},
    {"DataValue", {"00000000 00000003 61626300 00000001 00000003",
                   "00000000 00000003 68C3A900 00000018 00000002"}},
    {"Reserved38Res", {"00000000 00000001 00000002 00000001 00000003"}},
    {"BulkOperationsRes", {"00000000 00000001 00000000 00000001 00000001 " + SRS}},
    {"PrepExecDescribeRes",
     {"00000000 00000014 00000001 " + COLDESC + "00000000 00000007"}},
    {"AllocPrepareRes", {"00000000 CCCC0003"}},
    {"GetColTypesRes", {"00000000 00000001 " + COLDESC + ROWSET}},
    {"ExecBatchRes", {"00000000 00000002 00000001 FFFFFFFF"}},
    {"ColAttributesRes",
     {"00000000 00000001 00000002 00000001 " + COLDESC + "00000002 " + COLATTR_D + COLATTR_S}},
    {"PrepExecDescribeExRes",
     {"00000000 00000014 00000001 " + COLDESC + "00000001 " + COLDESC +
      "00000000 00000002 00000002 " + COLATTR_D + COLATTR_S}},
    {"XaCompleteRes", {"00000000 00000003"}},
    {"XaRecoverRes", {"00000001 00000001 " + XIDH, "00000000 00000000"}},
};

// One record of one procedure: the procedure number, the record name used to look up samples, its
// codec and its size.
struct RecordUse {
  int proc;
  const char *name;
  XdrProc codec;
  uint32_t size;
};

// Two entries per procedure, the argument record first and then the result record. Procedures that
// share a record name reuse the same samples, so some samples run several times.
std::vector<RecordUse> all_records() {
  std::vector<RecordUse> v;
  for (unsigned i = 0; i < protocol_codecs_count; i++) {
    const ProtocolCodecs &p = protocol_codecs[i];
    v.push_back({p.proc, p.arg_name, p.arg, p.arg_size});
    v.push_back({p.proc, p.res_name, p.res, p.res_size});
  }
  return v;
}

// The codec table must list procedures 1 to 66 in ascending order with 54 left out, 65 entries in
// all.
TEST(ProcedureList, HasEveryProcedureButZeroAndFiftyFour) {
  std::vector<int> procs;
  for (unsigned i = 0; i < protocol_codecs_count; i++) procs.push_back(protocol_codecs[i].proc);
  std::vector<int> want;
  for (int p = 1; p <= 66; p++)
    if (p != 54) want.push_back(p);
  EXPECT_EQ(procs, want);
}

class RecordRoundTrip : public ::testing::TestWithParam<RecordUse> {};

/* Decode every sample (all bytes used), encode it back to the same bytes,
 * free; then cut the sample short at every byte: the decode fails and the
 * free pass releases what it had allocated. */
TEST_P(RecordRoundTrip, DecodeEncodeFreeAndTruncatedDecodes) {
  const RecordUse &u = GetParam();
  auto it = kSamples.find(u.name);
  // Every record named in the codec table must have at least one sample in kSamples.
  ASSERT_NE(it, kSamples.end()) << "no sample for " << u.name;
  for (const std::string &sample : it->second) {
    std::vector<char> bytes = hex(sample);
    std::vector<char> rec(u.size, 0);
    ASSERT_TRUE(decode_all(u.codec, rec.data(), bytes)) << u.name << ": " << sample;
    // Re-encoding the decoded record must reproduce the sample byte for byte.
    EXPECT_EQ(encode_hex(u.codec, rec.data()), tohex(bytes.data(), bytes.size())) << u.name;
    EXPECT_TRUE(free_rec(u.codec, rec.data()));
    // Every prefix of the sample, from empty up to one byte short, must fail to decode, and the
    // free pass must then release whatever the partial decode had allocated.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
      std::vector<char> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
      std::vector<char> r2(u.size, 0);
      EXPECT_FALSE(decode_all(u.codec, r2.data(), part)) << u.name << " cut at " << cut;
      free_rec(u.codec, r2.data());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Procedures, RecordRoundTrip, ::testing::ValuesIn(all_records()),
                         [](const auto &info) {
                           // The test name is procedure_record_index with every non-alphanumeric
                           // character turned into an underscore; the index keeps the names unique
                           // when one record appears for several procedures.
                           std::string n = std::to_string(info.param.proc) + "_" +
                                           info.param.name + "_" + std::to_string(info.index);
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Ten texts, each encoded as the nstr unit 2 plus one padded byte, are accepted, while eleven are
// refused.
TEST(MessageTexts, TenTextsEncodeElevenDoNot) {
  for (uint32_t n : {10u, 11u}) {
    GetErrorsRes r{};
    r.texts.count = n;
    r.texts.texts = static_cast<char **>(calloc(n, sizeof(char *)));
    for (uint32_t i = 0; i < n; i++) r.texts.texts[i] = strdup("m");
    std::string got = encode_hex(xdr_proc<xdr_GetErrorsRes>, &r);
    if (n == 10) {
      std::string want = "00000000 00000000 0000000A";
      for (int i = 0; i < 10; i++) want += " 00000002 6D000000";
      EXPECT_EQ(got, canon(want));
    } else {
      EXPECT_EQ(got, "FAIL");
    }
    EXPECT_TRUE(free_rec(xdr_proc<xdr_GetErrorsRes>, &r));
    // After the free pass the texts pointer is null, so the array was released and the field
    // cleared.
    EXPECT_EQ(r.texts.texts, nullptr);
  }
}

}  // namespace
