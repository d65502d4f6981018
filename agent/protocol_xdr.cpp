/* Codecs of the protocol records. Each record is described once by a field
 * list (offset, wire form, bounds) and coded by one generic routine in all
 * three directions. The free pass visits every field even after a failure,
 * so whatever a partial decode allocated is released. */
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "agent/procedures.h"
#include "agent/protocol.h"
#include "agent/rowset_xdr.h"

/* ---- Typed field codecs ------------------------------------------------ */

int xdr_int8(XdrStream *xdrs, int8_t *p) { return xdr_char(xdrs, p); }
// Each wrapper gives a library primitive a name that takes the exact member type, so the
// compile-time checks in array_field, optional_field and inplace_field can match a codec against
// the member it is given; the wire form is the primitive's.
int xdr_uint8(XdrStream *xdrs, uint8_t *p) { return xdr_u_char(xdrs, p); }
int xdr_int16(XdrStream *xdrs, int16_t *p) { return xdr_short(xdrs, p); }
int xdr_uint16(XdrStream *xdrs, uint16_t *p) { return xdr_u_short(xdrs, p); }
int xdr_int32(XdrStream *xdrs, int32_t *p) { return xdr_int(xdrs, p); }
int xdr_uint32(XdrStream *xdrs, uint32_t *p) { return xdr_u_int(xdrs, p); }
int xdr_float32(XdrStream *xdrs, float *p) { return xdr_float(xdrs, p); }
int xdr_float64(XdrStream *xdrs, double *p) { return xdr_double(xdrs, p); }
// Status, type and flag codes are int32_t members that travel as XDR enums.
int xdr_status(XdrStream *xdrs, int32_t *p) { return xdr_enum(xdrs, p); }
int xdr_typecode(XdrStream *xdrs, int32_t *p) { return xdr_enum(xdrs, p); }
int xdr_sqltype(XdrStream *xdrs, int32_t *p) { return xdr_enum(xdrs, p); }
// The 16-bit forms (sqltype16, scale16, indicator) travel as shorts; they are not widened to the
// enum form.
int xdr_sqltype16(XdrStream *xdrs, int16_t *p) { return xdr_short(xdrs, p); }
int xdr_size32(XdrStream *xdrs, uint32_t *p) { return xdr_u_int(xdrs, p); }
int xdr_scale16(XdrStream *xdrs, uint16_t *p) { return xdr_u_short(xdrs, p); }
int xdr_indicator(XdrStream *xdrs, int16_t *p) { return xdr_short(xdrs, p); }
// Bookmarks and handles are plain unsigned 32-bit values on the wire.
int xdr_bookmark(XdrStream *xdrs, uint32_t *p) { return xdr_u_int(xdrs, p); }
int xdr_colflags(XdrStream *xdrs, int32_t *p) { return xdr_enum(xdrs, p); }
int xdr_enum32(XdrStream *xdrs, int32_t *p) { return xdr_enum(xdrs, p); }
int xdr_handle(XdrStream *xdrs, uint32_t *p) { return xdr_u_int(xdrs, p); }

// An optional string travels as a 32-bit length that counts the terminator, followed by the text
// bytes. A null pointer sends 0, "" sends 1 with no bytes, and "ab" sends 3 and then its two
// bytes; decoding reads that length back.
int xdr_nstr(XdrStream *xdrs, char **p) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      // The pointer is nulled so that a second free pass, or a later decode into the same record,
      // finds nothing to release.
      free(*p);
      *p = nullptr;
      return 1;
    case XDR_ENCODE: {
      size_t n = *p ? strlen(*p) : 0;
      // A text whose length plus terminator cannot be counted in 32 bits is refused rather than
      // sent with a wrapped length.
      if (n >= UINT32_MAX) return 0;
      uint32_t len = *p ? static_cast<uint32_t>(n + 1) : 0;
      if (!xdr_u_int(xdrs, &len)) return 0;
      // Only a text of one character or more sends bytes, so the empty and the absent string
      // differ on the wire only in their length word.
      return len > 1 ? xdr_opaque(xdrs, *p, len - 1) : 1;
    }
    case XDR_DECODE: {
      uint32_t len = 0;
      if (!xdr_u_int(xdrs, &len)) return 0;
      if (len == 0) return 1; /* absent; the record was zeroed */
      // Any string already held is released before the new one is taken. The member is cleared
      // first, so a failing take leaves null rather than a freed pointer.
      char *old = *p;
      *p = nullptr;
      free(old);
      // The received length minus the terminator goes to xdr_take_block, bounded by
      // xdr_size_limit.
      return xdr_take_block(xdrs, p, len - 1, 1, xdr_size_limit);
    }
    // Any operation other than encode, decode or free fails.
    default: return 0;
  }
}

/* ---- The generic record codec ------------------------------------------ */

namespace {

// A field kind selects how code_field and code_value treat the bytes at a field's offset; for each
// kind, the comment beside it gives the meaning of a, b and aux.
enum FieldKind : uint8_t {
  // FK_NONE is the sub kind of every non-arm row. If code_value is ever reached with it, it fails.
  FK_NONE,
  FK_I16,      /* xdr_short */
  FK_U16,      /* xdr_u_short */
  FK_I32,      /* xdr_int / xdr_enum */
  FK_U32,      /* xdr_u_int */
  FK_F64,      /* xdr_double */
  // The member must be an int32_t, which F_BOOL checks at compile time.
  FK_BOOL,     /* int32 as xdr_bool */
  // Decoding replaces only the low half and keeps the high 32 bits the member already had.
  FK_LOW32,    /* low 32 bits of an int64 as xdr_int */
  FK_NSTR,     /* optional string */
  FK_STRING,   /* XDR string, a = bound; absent encodes as empty */
  // Nothing is allocated or freed for this kind, because the text lives in the record's own
  // buffer.
  FK_NAMEBUF,  /* XDR string in a fixed buffer of the record, a = bound */
  FK_CHARS,    /* a chars, each a unit of its own */
  FK_ARRAY,    /* count at offset, items at aux; a = max, b = element size */
  FK_OPTIONAL, /* pointer, b = object size */
  FK_INPLACE,  /* object in the record */
  // The range check runs on every pass, the free pass included, which reads no stream.
  FK_KIND16,   /* int16 kind that must lie in [a, b] in every direction */
  // Several arm rows may share one member as alternatives; only the row whose value equals the
  // kind codes it.
  FK_ARM,      /* coded as sub only when the int16 kind at aux equals a */
  // The member keeps whatever value it had before a decode.
  FK_UNSENT,   /* never travels */
  // A decoded record never carries a value in this member: it is set to null, and the free pass
  // releases whatever local code stored there.
  FK_LOCALPTR, /* cleared on decode, released on free */
};

// One row of a record's field list. Here offset locates the member and aux is a second offset (the
// array items, or the kind an arm depends on). The fields a and b carry per-kind bounds, and proc
// is the element or object codec for arrays, optionals and in-place objects, null otherwise.
struct FieldDesc {
  uint32_t offset;
  uint32_t aux;
  FieldKind kind;
  FieldKind sub;
  int32_t a;
  uint32_t b;
  XdrProc proc;
};

// Maps a member's C++ type to its wire form at compile time. An F_VAL row therefore follows its
// member's declared type, and a type with no form here stops the build rather than being misread.
template <typename M>
constexpr FieldKind scalar_kind() {
  if constexpr (std::is_same_v<M, int16_t>) return FK_I16;
  else if constexpr (std::is_same_v<M, uint16_t>) return FK_U16;
  else if constexpr (std::is_same_v<M, int32_t>) return FK_I32;
  else if constexpr (std::is_same_v<M, uint32_t>) return FK_U32;
  else if constexpr (std::is_same_v<M, int64_t>) return FK_LOW32;
  else if constexpr (std::is_same_v<M, double>) return FK_F64;
  else static_assert(!std::is_same_v<M, M>, "no scalar wire form for this member type");
}

// Only WireArray<T> is specialised, so F_ARRAY on a member of any other type does not compile.
template <typename M> struct ArrayElem;
template <typename T> struct ArrayElem<WireArray<T>> { using type = T; };

// The type of object a codec takes, as reported by XdrProcObject. Every builder compares it with
// the member's type.
template <auto Codec>
using CodecObject = typename XdrProcObject<decltype(Codec)>::type;

// The row's offset is the WireArray member itself, and code_field reads the count there, so the
// count must lie at the start of WireArray. The items pointer sits at aux. A max of kUnbounded is
// stored in a as -1 and becomes UINT32_MAX again in code_field.
template <typename M, auto Codec>
constexpr FieldDesc array_field(size_t off, uint32_t max) {
  using T = typename ArrayElem<M>::type;
  static_assert(std::is_same_v<CodecObject<Codec>, T>, "element codec does not fit the array");
  return {static_cast<uint32_t>(off), static_cast<uint32_t>(off + offsetof(M, items)), FK_ARRAY,
          FK_NONE, static_cast<int32_t>(max), sizeof(T), xdr_proc<Codec>};
}

// The pointee size goes in b, for xdr_pointer.
template <typename M, auto Codec>
constexpr FieldDesc optional_field(size_t off) {
  static_assert(std::is_pointer_v<M>, "an optional field is a pointer");
  using T = std::remove_pointer_t<M>;
  static_assert(std::is_same_v<CodecObject<Codec>, T>, "codec does not fit the object");
  return {static_cast<uint32_t>(off), 0, FK_OPTIONAL, FK_NONE, 0, sizeof(T), xdr_proc<Codec>};
}

// The object is embedded in the record, so its codec is called on the member's address and no size
// is carried.
template <typename M, auto Codec>
constexpr FieldDesc inplace_field(size_t off) {
  static_assert(std::is_same_v<CodecObject<Codec>, M>, "codec does not fit the object");
  return {static_cast<uint32_t>(off), 0, FK_INPLACE, FK_NONE, 0, 0, xdr_proc<Codec>};
}

// Returns the offset unchanged; its only job is to refuse, at compile time, a member whose type
// differs from what the wire form reads. For example, F_BOOL on an int16_t member does not
// compile.
template <typename M, typename Want>
constexpr uint32_t typed_offset(size_t off) {
  static_assert(std::is_same_v<M, Want>, "member type does not fit its wire form");
  return static_cast<uint32_t>(off);
}

// Used as an array's maximum, or as a string's bound, to mean no limit beyond 32 bits.
constexpr uint32_t kUnbounded = UINT32_MAX;

// A row for a kind needing neither a second offset nor a codec; a and b default to 0.
constexpr FieldDesc plain_field(size_t off, FieldKind kind, int32_t a = 0, uint32_t b = 0) {
  return {static_cast<uint32_t>(off), 0, kind, FK_NONE, a, b, nullptr};
}

}  // namespace

/* Field-list builders: R is the record, m the member. The member's type
 * is checked against the wire form at compile time. */
/* Field rows of the record `Rec` that the enclosing codec names (a
 * RECORD_CODEC row, or a `using Rec = ...` beside a hand-written table). */
#define F_VAL(m) plain_field(offsetof(Rec, m), scalar_kind<decltype(Rec::m)>())
#define F_BOOL(m) plain_field(typed_offset<decltype(Rec::m), int32_t>(offsetof(Rec, m)), FK_BOOL)
#define F_NSTR(m) plain_field(typed_offset<decltype(Rec::m), char *>(offsetof(Rec, m)), FK_NSTR)
// Strings named with F_STRING are unbounded; the bound travels in a.
#define F_STRING(m)                                                                      \
  plain_field(typed_offset<decltype(Rec::m), char *>(offsetof(Rec, m)), FK_STRING, \
              static_cast<int32_t>(kUnbounded))
#define F_ARRAY(m, codec, max) array_field<decltype(Rec::m), codec>(offsetof(Rec, m), max)
#define F_OPT(m, codec) optional_field<decltype(Rec::m), codec>(offsetof(Rec, m))
#define F_INPLACE(m, codec) inplace_field<decltype(Rec::m), codec>(offsetof(Rec, m))
// The bounds lo and hi are stored in a and b; code_field compares the kind with both as int32
// values.
#define F_KIND(m, lo, hi) \
  plain_field(typed_offset<decltype(Rec::m), int16_t>(offsetof(Rec, m)), FK_KIND16, lo, hi)
// Here value selects the arm and sub is the wire form used when it is selected. The member's type
// is not checked, so sub must match the union member by hand.
#define F_ARM(m, kindm, value, sub) \
  FieldDesc{offsetof(Rec, m), offsetof(Rec, kindm), FK_ARM, sub, value, 0, nullptr}

namespace {

int code_value(XdrStream *xdrs, char *at, FieldKind kind, const FieldDesc &f);

// Handles the kinds that need more of the record than one member (an items offset, a kind held
// elsewhere) or a codec. Every other kind goes to code_value with the member's address.
int code_field(XdrStream *xdrs, char *rec, const FieldDesc &f) {
  char *at = rec + f.offset;
  switch (f.kind) {
    case FK_ARRAY: {
      auto *count = reinterpret_cast<uint32_t *>(at);
      auto **items = reinterpret_cast<void **>(rec + f.aux);
      // The count and the items pointer are coded together, with f.a as the maximum count and f.b
      // as the size of one element.
      return xdr_array(xdrs, items, count, static_cast<uint32_t>(f.a), f.b, f.proc);
    }
    case FK_OPTIONAL: return xdr_pointer(xdrs, reinterpret_cast<void **>(at), f.b, f.proc);
    case FK_INPLACE: return f.proc(xdrs, at);
    case FK_KIND16: {
      auto *kind = reinterpret_cast<int16_t *>(at);
      // On encode and decode the kind is coded first and then checked. For instance, a decoded
      // kind of 7 against a range of 0 to 3 fails the record.
      if (xdrs->x_op != XDR_FREE && !xdr_short(xdrs, kind)) return 0;
      return *kind >= f.a && *kind <= static_cast<int32_t>(f.b);
    }
    case FK_ARM: {
      // The kind is read from the record, so its KIND16 row must come before its arms in the list;
      // on decode, that order is what places the received kind in the record before the arms test
      // it.
      int16_t kind = *reinterpret_cast<int16_t *>(rec + f.aux);
      // An arm that is not selected codes nothing and succeeds.
      if (kind != f.a) return 1;
      return code_value(xdrs, at, f.sub, f);
    }
    default: return code_value(xdrs, at, f.kind, f);
  }
}

// Codes one value of the given kind at the given address. The kind is passed separately so that an
// arm can code its member with its sub kind.
int code_value(XdrStream *xdrs, char *at, FieldKind kind, const FieldDesc &f) {
  switch (kind) {
    case FK_I16: return xdr_short(xdrs, reinterpret_cast<int16_t *>(at));
    case FK_U16: return xdr_u_short(xdrs, reinterpret_cast<uint16_t *>(at));
    case FK_I32: return xdr_int(xdrs, reinterpret_cast<int32_t *>(at));
    case FK_U32: return xdr_u_int(xdrs, reinterpret_cast<uint32_t *>(at));
    case FK_F64: return xdr_double(xdrs, reinterpret_cast<double *>(at));
    case FK_BOOL: return xdr_bool(xdrs, reinterpret_cast<int32_t *>(at));
    case FK_LOW32: {
      auto *v = reinterpret_cast<int64_t *>(at);
      // The value goes through the unsigned types, so the low half is taken without relying on a
      // signed conversion.
      int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*v)));
      if (!xdr_int(xdrs, &low)) return 0;
      // If the member holds 2^32 + 7 and 9 arrives, the member becomes 2^32 + 9.
      if (xdrs->x_op == XDR_DECODE) {
        uint64_t high = static_cast<uint64_t>(*v) & 0xFFFFFFFF00000000u;
        *v = static_cast<int64_t>(high | static_cast<uint32_t>(low));
      }
      return 1;
    }
    case FK_NSTR: return xdr_nstr(xdrs, reinterpret_cast<char **>(at));
    case FK_STRING: {
      auto **sp = reinterpret_cast<char **>(at);
      if (xdrs->x_op == XDR_ENCODE && *sp == nullptr) {
        /* An absent text travels as the empty string: a client cannot
         * decode any other form of "no text" here. */
        uint32_t zero = 0;
        return xdr_u_int(xdrs, &zero);
      }
      // A present text on encode, every decode, and the free pass all go to xdr_string with the
      // bound from a.
      return xdr_string(xdrs, sp, static_cast<uint32_t>(f.a));
    }
    case FK_NAMEBUF: {
      uint32_t bound = static_cast<uint32_t>(f.a);
      if (xdrs->x_op == XDR_FREE) return 1; /* part of the record */
      // Looking at bound + 1 bytes lets a text exactly bound long pass, while a longer one fails
      // before any byte is sent.
      if (xdrs->x_op == XDR_ENCODE && strnlen(at, bound + 1) > bound) return 0;
      // A copy of the buffer's address is passed because xdr_string takes a char**; with a
      // non-null pointer it decodes into that buffer instead of allocating.
      char *buf = at;
      return xdr_string(xdrs, &buf, bound);
    }
    case FK_CHARS:
      // The chars are coded one by one with xdr_char, through xdr_vector with an element size of
      // 1; a fixed count of a is sent and no length travels.
      return xdr_vector(xdrs, at, static_cast<uint32_t>(f.a), 1, xdr_proc<xdr_char>);
    case FK_UNSENT: return 1;
    case FK_LOCALPTR: {
      auto **pp = reinterpret_cast<void **>(at);
      if (xdrs->x_op == XDR_DECODE) *pp = nullptr;
      if (xdrs->x_op == XDR_FREE) {
        free(*pp);
        *pp = nullptr;
      }
      return 1;
    }
    default: return 0;
  }
}

/* Codes the fields in order. Encoding and decoding stop at the first
 * failure; the free pass goes on so that nothing is left allocated. */
int code_fields(XdrStream *xdrs, void *record, const FieldDesc *fields, size_t n) {
  // Any other operation fails before a single field is touched.
  if (xdrs->x_op != XDR_ENCODE && xdrs->x_op != XDR_DECODE && xdrs->x_op != XDR_FREE) return 0;
  char *rec = static_cast<char *>(record);
  int ok = 1;
  for (size_t i = 0; i < n; i++) {
    if (!code_field(xdrs, rec, fields[i])) {
      ok = 0;
      // On a free pass the loop goes on. For example, a decode that failed on its third string
      // still has its first two released when that record is freed.
      if (xdrs->x_op != XDR_FREE) break;
    }
  }
  return ok;
}

}  // namespace

// Puts the field table in a namespace named after the record, with Rec bound so the F_ macros can
// name its members. It then defines xdr_R over that table; std::size counts the rows, so adding a
// row needs no other change.
#define RECORD_CODEC(R, ...)                                                     \
  namespace {                                                                    \
  namespace R##_codec {                                                          \
  using Rec = R;                                                                 \
  const FieldDesc fields[] = {__VA_ARGS__};                                      \
  }                                                                              \
  }                                                                              \
  int xdr_##R(XdrStream *xdrs, R *r) {                                           \
    return code_fields(xdrs, r, R##_codec::fields, std::size(R##_codec::fields)); \
  }

/* ---- Shared records ------------------------------------------------------ */

RECORD_CODEC(ConnectRecord, F_NSTR(string1), F_NSTR(client_options), F_NSTR(string3),
             F_NSTR(driver_class), F_NSTR(string5), F_NSTR(url), F_BOOL(read_only), F_NSTR(user),
             F_NSTR(password), F_VAL(value10), F_NSTR(string11), F_VAL(value12),
             plain_field(offsetof(ConnectRecord, local_int), FK_UNSENT),
             plain_field(offsetof(ConnectRecord, local_ptr), FK_LOCALPTR))

RECORD_CODEC(ColumnDescriptor,
             plain_field(offsetof(ColumnDescriptor, name), FK_NAMEBUF, COLDESC_NAME_MAX),
             F_NSTR(qualifier), F_NSTR(owner), F_NSTR(table), F_NSTR(column), F_VAL(sql_type_desc),
             F_VAL(sql_type), F_VAL(flags), F_VAL(col_size), F_VAL(scale), F_VAL(display_size),
             F_VAL(wire_type), F_VAL(buffer_len))

RECORD_CODEC(ParamDesc, F_VAL(sql_type), F_VAL(c_type), F_VAL(size), F_VAL(scale), F_VAL(direction))

RECORD_CODEC(NamedParamDesc, F_VAL(sql_type), F_VAL(c_type), F_VAL(size), F_VAL(scale),
             F_VAL(direction), F_NSTR(name))

RECORD_CODEC(ColumnAttr, F_VAL(column), F_VAL(attribute),
             F_KIND(kind, COLATTR_STRING, COLATTR_DOUBLE),
             F_ARM(value, kind, COLATTR_STRING, FK_NSTR), F_ARM(value, kind, COLATTR_I32, FK_I32),
             F_ARM(value, kind, COLATTR_U32, FK_U32), F_ARM(value, kind, COLATTR_DOUBLE, FK_F64))

RECORD_CODEC(ClientTypeRow, F_VAL(c_type), F_VAL(value), F_VAL(mask))

namespace {
namespace ClientTypeList_codec {
using Rec = ClientTypeList;
// The row array alone is table-driven; the list's kind is coded by hand in xdr_ClientTypeList,
// ahead of these rows.
const FieldDesc rows[] = {F_ARRAY(rows, xdr_ClientTypeRow, kUnbounded)};
}  // namespace ClientTypeList_codec
}  // namespace

/* Only kind 1 is understood on the wire. A list of another kind (an
 * unsupported request) is encoded as kind 1 without rows so the reply stays
 * decodable; decoding another kind fails; the free pass releases the rows
 * whatever the kind. */
int xdr_ClientTypeList(XdrStream *xdrs, ClientTypeList *r) {
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      // A list of another kind sends the understood kind and a zero row count, then returns
      // without coding the rows.
      if (r->kind != CLIENT_TYPE_LIST_KIND) {
        uint16_t kind = CLIENT_TYPE_LIST_KIND;
        uint32_t none = 0;
        return xdr_u_short(xdrs, &kind) && xdr_u_int(xdrs, &none);
      }
      if (!xdr_u_short(xdrs, &r->kind)) return 0;
      break;
    case XDR_DECODE:
      // A different kind fails before any row is decoded, so nothing has been allocated for the
      // rows.
      if (!xdr_u_short(xdrs, &r->kind) || r->kind != CLIENT_TYPE_LIST_KIND) return 0;
      break;
    // The free pass skips the kind and releases the rows.
    case XDR_FREE: break;
    default: return 0;
  }
  return code_fields(xdrs, r, ClientTypeList_codec::rows, std::size(ClientTypeList_codec::rows));
}

namespace {
namespace MessageTexts_codec {
using Rec = MessageTexts;
// This table is written by hand because the texts are a bare char** with a separate count rather
// than a WireArray. Each text is coded by xdr_nstr, with sizeof(char *) as the element size.
const FieldDesc fields[] = {
    F_VAL(native_code),
    FieldDesc{offsetof(MessageTexts, count), offsetof(MessageTexts, texts), FK_ARRAY, FK_NONE,
              MESSAGE_TEXTS_MAX, sizeof(char *), xdr_proc<xdr_nstr>},
};
// Stands in for the member-type checks that F_ARRAY would have made.
static_assert(std::is_same_v<decltype(MessageTexts::count), uint32_t> &&
              std::is_same_v<decltype(MessageTexts::texts), char **>);
}  // namespace MessageTexts_codec
}  // namespace
int xdr_MessageTexts(XdrStream *xdrs, MessageTexts *r) {
  return code_fields(xdrs, r, MessageTexts_codec::fields, std::size(MessageTexts_codec::fields));
}

// The data member is always sent as XID_DATA_SIZE chars, whatever the two length members say.
RECORD_CODEC(XID, F_VAL(formatID), F_VAL(gtrid_length), F_VAL(bqual_length),
             plain_field(offsetof(XID, data), FK_CHARS, XID_DATA_SIZE))

RECORD_CODEC(SqlBatchItem, F_NSTR(sql), F_ARRAY(descs, xdr_ParamDesc, kUnbounded),
             F_OPT(params, xdr_RowSet))

RECORD_CODEC(DDColumnPrivilegesParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(table),
             F_NSTR(column))
RECORD_CODEC(DDColumnsParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(table), F_NSTR(column))
RECORD_CODEC(DDForeignKeysParams, F_NSTR(pk_qualifier), F_NSTR(pk_owner), F_NSTR(pk_table),
             F_NSTR(fk_qualifier), F_NSTR(fk_owner), F_NSTR(fk_table))
RECORD_CODEC(DDPrimaryKeysParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(table))
RECORD_CODEC(DDProcedureColumnsParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(procedure),
             F_NSTR(column))
RECORD_CODEC(DDProceduresParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(procedure))
RECORD_CODEC(DDSpecialColumnsParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(table),
             F_VAL(identifier_type), F_VAL(scope), F_VAL(nullable))
RECORD_CODEC(DDStatisticsParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(table), F_VAL(unique),
             F_VAL(accuracy))
RECORD_CODEC(DDTablePrivilegesParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(table))
RECORD_CODEC(DDTablesParams, F_NSTR(qualifier), F_NSTR(owner), F_NSTR(table), F_NSTR(table_types))

/* ---- Argument records ----------------------------------------------------- */

RECORD_CODEC(GetInfoArgs, F_VAL(h), F_VAL(code))
RECORD_CODEC(SetOptionArgs, F_VAL(h), F_VAL(code), F_KIND(kind, OPTVAL_NONE, OPTVAL_INT),
             F_ARM(text, kind, OPTVAL_STRING, FK_NSTR), F_ARM(ival, kind, OPTVAL_INT, FK_I32))
RECORD_CODEC(AllocEnvArgs, F_NSTR(string1), F_NSTR(string2))
RECORD_CODEC(ConnectArgs, F_VAL(h), F_OPT(record, xdr_ConnectRecord))
RECORD_CODEC(SetCursorNameArgs, F_VAL(h), F_STRING(name))
RECORD_CODEC(PrepareArgs, F_VAL(h), F_STRING(sql))
RECORD_CODEC(SetParamsArgs, F_VAL(h), F_OPT(params, xdr_RowSet))
RECORD_CODEC(Reserved14Args, F_VAL(h), F_VAL(value1), F_VAL(value2))
RECORD_CODEC(NativeSqlArgs, F_VAL(h), F_STRING(sql))
RECORD_CODEC(SetParamDescsArgs, F_VAL(h), F_ARRAY(descs, xdr_ParamDesc, kUnbounded))
RECORD_CODEC(FetchArgs, F_VAL(h), F_VAL(rows))
RECORD_CODEC(GetTypeConversionsArgs, F_VAL(h), F_VAL(kind))
RECORD_CODEC(ScrollFetchArgs, F_VAL(h), F_VAL(row))
RECORD_CODEC(SetPosArgs, F_VAL(h), F_VAL(row), F_VAL(operation), F_VAL(lock_type),
             F_OPT(values, xdr_RowSet), F_ARRAY(columns, xdr_uint16, kUnbounded))
RECORD_CODEC(GetDataArgs, F_VAL(h), F_VAL(column), F_VAL(c_type), F_VAL(buffer_length))

#define DD_ARGS(Name) RECORD_CODEC(Name##Args, F_VAL(h), F_OPT(params, xdr_##Name##Params))
DD_ARGS(DDColumnPrivileges)
DD_ARGS(DDColumns)
DD_ARGS(DDForeignKeys)
DD_ARGS(DDPrimaryKeys)
DD_ARGS(DDProcedureColumns)
DD_ARGS(DDProcedures)
DD_ARGS(DDSpecialColumns)
DD_ARGS(DDStatistics)
DD_ARGS(DDTablePrivileges)
DD_ARGS(DDTables)

RECORD_CODEC(DDTypeInfoArgs, F_VAL(h), F_VAL(sql_type))
RECORD_CODEC(ExtendedFetchArgs, F_VAL(h), F_VAL(row), F_VAL(orientation))
RECORD_CODEC(BulkOperationsArgs, F_VAL(h), F_VAL(operation),
             F_ARRAY(bookmarks, xdr_bookmark, kUnbounded), F_VAL(bookmark_count),
             F_OPT(values, xdr_RowSet), F_ARRAY(columns, xdr_uint16, kUnbounded),
             F_VAL(further_count))
RECORD_CODEC(PrepareExecuteArgs, F_VAL(h), F_NSTR(sql), F_OPT(params, xdr_RowSet),
             F_ARRAY(descs, xdr_ParamDesc, kUnbounded))
RECORD_CODEC(PrepExecDescribeArgs, F_VAL(h), F_NSTR(sql), F_OPT(params, xdr_RowSet),
             F_ARRAY(descs, xdr_ParamDesc, kUnbounded), F_VAL(rowset_size))
int xdr_PrepExecDescribeExArgs(XdrStream *xdrs, PrepExecDescribeExArgs *r) {
  // The Ex arguments are coded by the PrepExecDescribeArgs table.
  return xdr_PrepExecDescribeArgs(xdrs, r);
}
RECORD_CODEC(AllocPrepareArgs, F_VAL(h), F_NSTR(sql), F_VAL(cursor_type), F_VAL(concurrency))
RECORD_CODEC(ExecBatchArgs, F_VAL(h), F_ARRAY(items, xdr_SqlBatchItem, kUnbounded))
RECORD_CODEC(Reserved50Args, F_VAL(h), F_VAL(value), F_NSTR(text))
RECORD_CODEC(PrepareExecuteNamedArgs, F_VAL(h), F_NSTR(sql), F_OPT(params, xdr_RowSet),
             F_ARRAY(descs, xdr_NamedParamDesc, kUnbounded))
RECORD_CODEC(XaCloseArgs, F_VAL(h), F_NSTR(xa_info), F_VAL(rmid), F_VAL(flags))
RECORD_CODEC(XaXidArgs, F_VAL(h), F_OPT(xid, xdr_XID), F_VAL(rmid), F_VAL(flags))
int xdr_XaCommitArgs(XdrStream *xdrs, XaCommitArgs *r) { return xdr_XaXidArgs(xdrs, r); }
// Commit, end, forget, prepare, rollback and start all travel in the XaXidArgs form: the handle,
// an optional XID, then rmid and flags.
int xdr_XaEndArgs(XdrStream *xdrs, XaEndArgs *r) { return xdr_XaXidArgs(xdrs, r); }
int xdr_XaForgetArgs(XdrStream *xdrs, XaForgetArgs *r) { return xdr_XaXidArgs(xdrs, r); }
int xdr_XaPrepareArgs(XdrStream *xdrs, XaPrepareArgs *r) { return xdr_XaXidArgs(xdrs, r); }
int xdr_XaRollbackArgs(XdrStream *xdrs, XaRollbackArgs *r) { return xdr_XaXidArgs(xdrs, r); }
int xdr_XaStartArgs(XdrStream *xdrs, XaStartArgs *r) { return xdr_XaXidArgs(xdrs, r); }
// The handle is optional and coded by xdr_int32, so the member must be an int32_t pointer.
RECORD_CODEC(XaCompleteArgs, F_VAL(h), F_OPT(handle, xdr_int32), F_VAL(rmid), F_VAL(flags))
RECORD_CODEC(XaOpenArgs, F_VAL(h), F_BOOL(use_worker), F_NSTR(xa_info), F_VAL(rmid), F_VAL(flags))
RECORD_CODEC(XaRecoverArgs, F_VAL(h), F_VAL(count), F_VAL(rmid), F_VAL(flags))
RECORD_CODEC(SetNamedParamDescsArgs, F_VAL(h), F_ARRAY(descs, xdr_NamedParamDesc, kUnbounded))

/* ---- Result records ------------------------------------------------------- */

RECORD_CODEC(GetInfoRes, F_VAL(status), F_KIND(kind, OPTVAL_NONE, OPTVAL_INT),
             F_ARM(text, kind, OPTVAL_STRING, FK_NSTR), F_ARM(ival, kind, OPTVAL_INT, FK_I32))
RECORD_CODEC(GetErrorsRes, F_VAL(status), F_INPLACE(texts, xdr_MessageTexts))
RECORD_CODEC(HandleRes, F_VAL(status), F_VAL(handle))
RECORD_CODEC(ConnectRes, F_VAL(status), F_VAL(handle), F_NSTR(messages))
RECORD_CODEC(GetCursorNameRes, F_VAL(status), F_STRING(name))
RECORD_CODEC(Reserved14Res, F_VAL(status), F_VAL(value))
RECORD_CODEC(DescribeRes, F_VAL(status), F_ARRAY(cols, xdr_ColumnDescriptor, kUnbounded))
RECORD_CODEC(NativeSqlRes, F_VAL(status), F_STRING(sql))
RECORD_CODEC(FetchRes, F_VAL(status), F_INPLACE(rows, xdr_RowSet))
RECORD_CODEC(GetTypeConversionsRes, F_VAL(status), F_OPT(list, xdr_ClientTypeList))
RECORD_CODEC(ScrollFetchRes, F_VAL(status), F_OPT(rows, xdr_StatusRowSet), F_VAL(rows_fetched),
             F_VAL(result_size))
RECORD_CODEC(SetPosRes, F_VAL(status), F_ARRAY(statuses, xdr_uint16, kUnbounded))
RECORD_CODEC(Reserved38Res, F_VAL(status), F_VAL(value1), F_VAL(value2),
             F_ARRAY(values, xdr_uint16, kUnbounded))
RECORD_CODEC(BulkOperationsRes, F_VAL(status), F_ARRAY(statuses, xdr_uint16, kUnbounded),
             F_VAL(rows), F_OPT(rowset, xdr_StatusRowSet))
RECORD_CODEC(PrepExecDescribeRes, F_VAL(status), F_VAL(rowset_size),
             F_ARRAY(cols, xdr_ColumnDescriptor, kUnbounded),
             F_ARRAY(params, xdr_ColumnDescriptor, kUnbounded), F_VAL(value))
RECORD_CODEC(AllocPrepareRes, F_VAL(status), F_VAL(handle))
RECORD_CODEC(GetColTypesRes, F_VAL(status), F_ARRAY(cols, xdr_ColumnDescriptor, kUnbounded),
             F_INPLACE(rows, xdr_RowSet))
RECORD_CODEC(ExecBatchRes, F_VAL(status), F_ARRAY(counts, xdr_int32, kUnbounded))
RECORD_CODEC(ColAttributesRes, F_VAL(status), F_VAL(column_count), F_VAL(attr_count),
             F_ARRAY(cols, xdr_ColumnDescriptor, kUnbounded),
             F_ARRAY(attrs, xdr_ColumnAttr, kUnbounded))
RECORD_CODEC(PrepExecDescribeExRes, F_VAL(status), F_VAL(rowset_size),
             F_ARRAY(cols, xdr_ColumnDescriptor, kUnbounded),
             F_ARRAY(params, xdr_ColumnDescriptor, kUnbounded), F_VAL(value), F_VAL(attr_count),
             F_ARRAY(attrs, xdr_ColumnAttr, kUnbounded))
RECORD_CODEC(XaCompleteRes, F_VAL(status), F_VAL(retval))
RECORD_CODEC(XaRecoverRes, F_VAL(status), F_ARRAY(xids, xdr_XID, kUnbounded))

/* ---- Record list by procedure ------------------------------------------- */

/* The bare values travel under these names; records under their own. */
constexpr const char *record_name(std::string_view codec, const char *name) {
  // Only the codec named int32 is renamed; every record keeps its own name. The comparison on
  // string_view lets this run at compile time.
  return codec == "int32" ? "xa code" : name;
}

// Expands one procedure into its number, then the argument codec and the result codec, each with a
// name and the size of the type that codec takes.
#define DBSV_CODECS(n, name, arg, res)                                                  \
  {n,                                                                                  \
   record_name(#arg, #arg), xdr_proc<xdr_##arg>, sizeof(CodecObject<xdr_##arg>),       \
   record_name(#res, #res), xdr_proc<xdr_##res>, sizeof(CodecObject<xdr_##res>)},
// One entry for each procedure in DBSV_PROCEDURE_LIST, in that list's order.
const ProtocolCodecs protocol_codecs[] = {DBSV_PROCEDURE_LIST(DBSV_CODECS)};
#undef DBSV_CODECS
// Computed from the array itself, so it changes whenever the procedure list does.
const unsigned protocol_codecs_count = std::size(protocol_codecs);
