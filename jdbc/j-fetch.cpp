/* The forward fetch: fills a row set with the next rows of a statement's
 * result set, reading each column with the getter of its wire type. This
 * is the hot path of the bridge: method ids are resolved once per process
 * (global class references), texts are converted from the String's UTF-16
 * units straight into the row slot, and every local reference a value
 * makes is deleted before the next value is read. Values longer than their
 * slot are cut at a character boundary, never beyond the slot. */
#include <jni.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <cstring>
#include <mutex>
#include <vector>

#include "jdbc/j-bridge.h"
#include "jdbc/j-types.h"
#include "jdbc/j-common.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-wrap-conv.h"
#include "support/log.h"
#include "support/unicode.h"

namespace {

struct FetchMethods {
  bool ok;
  bool platform_utf8; /* the VM's default charset is UTF-8 */
  jmethodID next, was_null;
  jmethodID get_string, get_boolean, get_byte, get_short, get_int, get_float, get_double;
  jmethodID get_date, get_time, get_timestamp, get_bytes, get_object;
  jclass big_decimal;
  jmethodID to_plain_string, to_string;
  jmethodID year, month, day, hours, minutes, seconds, nanos;
  jmethodID epoch_ms;              /* java.util.Date.getTime() */
  jclass time_zone;                /* java.util.TimeZone */
  jmethodID tz_default, tz_offset; /* getDefault(), getOffset(long) */
};

FetchMethods methods;
std::once_flag methods_once;

void resolve_methods(JNIEnv *env) {
  FetchMethods m{};
  jclass rs = JFindClass(env, "java/sql/ResultSet");
  jclass date = JFindClass(env, "java/util/Date");
  jclass ts = JFindClass(env, "java/sql/Timestamp");
  jclass obj = JFindClass(env, "java/lang/Object");
  m.big_decimal = JFindClass(env, "java/math/BigDecimal");
  jclass charset = JFindClass(env, "java/nio/charset/Charset");
  m.time_zone = JFindClass(env, "java/util/TimeZone");
  if (!rs || !date || !ts || !obj || !m.big_decimal || !charset || !m.time_zone) {
    env->ExceptionClear();
    methods = m;
    return;
  }
  struct {
    jmethodID *id;
    jclass cls;
    const char *name, *sig;
  } table[] = {
      {&m.next, rs, "next", "()Z"},
      {&m.was_null, rs, "wasNull", "()Z"},
      {&m.get_string, rs, "getString", "(I)Ljava/lang/String;"},
      {&m.get_boolean, rs, "getBoolean", "(I)Z"},
      {&m.get_byte, rs, "getByte", "(I)B"},
      {&m.get_short, rs, "getShort", "(I)S"},
      {&m.get_int, rs, "getInt", "(I)I"},
      {&m.get_float, rs, "getFloat", "(I)F"},
      {&m.get_double, rs, "getDouble", "(I)D"},
      {&m.get_date, rs, "getDate", "(I)Ljava/sql/Date;"},
      {&m.get_time, rs, "getTime", "(I)Ljava/sql/Time;"},
      {&m.get_timestamp, rs, "getTimestamp", "(I)Ljava/sql/Timestamp;"},
      {&m.get_bytes, rs, "getBytes", "(I)[B"},
      {&m.get_object, rs, "getObject", "(I)Ljava/lang/Object;"},
      {&m.to_plain_string, m.big_decimal, "toPlainString", "()Ljava/lang/String;"},
      {&m.to_string, obj, "toString", "()Ljava/lang/String;"},
      {&m.year, date, "getYear", "()I"},
      {&m.month, date, "getMonth", "()I"},
      {&m.day, date, "getDate", "()I"},
      {&m.hours, date, "getHours", "()I"},
      {&m.minutes, date, "getMinutes", "()I"},
      {&m.seconds, date, "getSeconds", "()I"},
      {&m.nanos, ts, "getNanos", "()I"},
      {&m.epoch_ms, date, "getTime", "()J"},
      {&m.tz_offset, m.time_zone, "getOffset", "(J)I"},
  };
  for (auto &e : table) {
    *e.id = env->GetMethodID(e.cls, e.name, e.sig);
    if (!*e.id) {
      env->ExceptionClear();
      methods = m;
      return;
    }
  }
  m.tz_default = env->GetStaticMethodID(m.time_zone, "getDefault", "()Ljava/util/TimeZone;");
  if (!m.tz_default) {
    env->ExceptionClear();
    methods = m;
    return;
  }
  /* Platform-mode texts can take the direct path when the VM's charset is UTF-8. */
  jmethodID def = env->GetStaticMethodID(charset, "defaultCharset", "()Ljava/nio/charset/Charset;");
  jmethodID name = env->GetMethodID(charset, "name", "()Ljava/lang/String;");
  if (def && name) {
    jobject cs = env->CallStaticObjectMethod(charset, def);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      if (cs) env->DeleteLocalRef(cs);
      cs = nullptr;
    }
    jstring n = cs ? static_cast<jstring>(env->CallObjectMethod(cs, name)) : nullptr;
    if (n && !env->ExceptionCheck()) {
      const char *c = env->GetStringUTFChars(n, nullptr);
      if (c) {
        m.platform_utf8 = strcmp(c, "UTF-8") == 0;
        env->ReleaseStringUTFChars(n, c);
      }
    }
    if (n) env->DeleteLocalRef(n);
    if (cs) env->DeleteLocalRef(cs);
  }
  env->ExceptionClear();
  m.ok = true;
  methods = m;
}

/* Per-thread scratch of UTF-16 units, grown on demand and kept. */
thread_local std::vector<jchar> units;

/* The first `max` units of s (all when fewer); answers the count read. */
jsize read_units(JNIEnv *env, jstring s, jsize max) {
  jsize len = env->GetStringLength(s);
  jsize take = len < max ? len : max;
  if (units.size() < static_cast<size_t>(take) + 1) units.resize(static_cast<size_t>(take) + 64);
  if (take > 0) env->GetStringRegion(s, 0, take, units.data());
  return take;
}

/* Next code point from u[i, n); advances i. A lone surrogate is U+FFFD; a
 * high surrogate at the end of what was read is not consumed when more
 * units exist (it is then cut). */
inline bool next_cp(const jchar *u, jsize *i, jsize n, bool more, uint32_t *cp) {
  if (more && *i + 1 == n && uni_is_high_surrogate(u[*i])) return false;
  *i += static_cast<jsize>(uni_utf16_get(u + *i, static_cast<size_t>(n - *i), cp));
  return true;
}

/* UTF-8 of the n units u (more: the text goes on past them) into out, at
 * most cap bytes, whole characters only; answers the bytes written. */
size_t utf8_from_units(const jchar *u, jsize n, bool more, char *out, size_t cap) {
  size_t w = 0;
  jsize i = 0;
  /* ASCII runs while there is room for all of them. */
  while (i < n && u[i] < 0x80 && w < cap) out[w++] = static_cast<char>(u[i++]);
  while (i < n) {
    uint32_t c;
    if (!next_cp(u, &i, n, more, &c)) break;
    if (w + static_cast<size_t>(uni_utf8_size(c)) > cap) break;
    w += static_cast<size_t>(uni_utf8_put(c, out + w));
  }
  return w;
}

/* 32-bit characters of the n units u into out (at most cap characters). */
size_t ucs4_from_units(const jchar *u, jsize n, bool more, unsigned char *out, size_t cap) {
  size_t w = 0;
  for (jsize i = 0; i < n && w < cap;) {
    uint32_t c;
    if (!next_cp(u, &i, n, more, &c)) break;
    memcpy(out + 4 * w, &c, 4);
    w++;
  }
  return w;
}

/* Units read for a text slot of cap bytes (UTF-8) or cap characters
 * (32-bit): one more than can fit, so a cut is known to be one. */
inline jsize utf8_unit_limit(size_t cap) {
  return cap > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<jsize>(cap) + 1;
}
inline jsize ucs4_unit_limit(size_t cap) {
  return cap > 0x1FFFFFFF ? 0x3FFFFFFF : static_cast<jsize>(cap * 2);
}

/* Where a text or binary value goes in its row slot: `hdr` bytes of count
 * first (0 or 4), room for `room` bytes (UTF-8, binary) or 32-bit
 * characters (wide), then a NUL when `terminate`. */
struct SlotShape {
  size_t hdr, room;
  bool wide, terminate;
};

/* The shape of a slot of el bytes of a text or binary column; false when
 * the type has none or the slot cannot hold even its count (nothing is
 * stored then). A terminated wide slot keeps its last character for the
 * terminator. */
bool slot_shape(uint32_t type, size_t el, SlotShape *s) {
  switch (type) {
    case RST_CHAR:
    case RST_STRING: *s = {0, el ? el - 1 : 0, false, true}; return el > 0;
    case RST_VARCHAR32: *s = {4, el >= 4 ? el - 4 : 0, false, false}; return el >= 4;
    case RST_WCHAR: *s = {0, el / 4, true, false}; return true;
    case RST_WSTRING: *s = {0, el >= 4 ? el / 4 - 1 : el / 4, true, false}; return true;
    case RST_WVARCHAR32: *s = {4, el >= 4 ? (el - 4) / 4 : 0, true, false}; return el >= 4;
    case RST_BINARY: *s = {0, el, false, false}; return true;
    case RST_VARBIN32: *s = {4, el >= 4 ? el - 4 : 0, false, false}; return el >= 4;
    default: return false;
  }
}

/* Units read for a text value going into the shape. */
inline jsize unit_limit(const SlotShape &s) {
  return s.wide ? ucs4_unit_limit(s.room) : utf8_unit_limit(s.room);
}

/* Ends a value of w bytes or characters in its slot: its NUL or its count. */
void finish_slot(unsigned char *slot, const SlotShape &s, size_t w) {
  if (s.terminate) slot[s.hdr + w] = 0;
  if (s.hdr) {
    uint32_t n = static_cast<uint32_t>(w);
    memcpy(slot, &n, 4);
  }
}

/* A text value of n units (more: it goes on past them) into its slot. */
void put_text(unsigned char *slot, const SlotShape &s, const jchar *u, jsize n, bool more) {
  size_t w = s.wide ? ucs4_from_units(u, n, more, slot + s.hdr, s.room)
                    : utf8_from_units(u, n, more, reinterpret_cast<char *>(slot) + s.hdr, s.room);
  finish_slot(slot, s, w);
}

/* Date, time and timestamp fields (year, month, day, hours, minutes,
 * seconds, fraction) into the slot of a column of that type. */
void put_datetime(uint32_t type, unsigned char *slot, const int f[7]) {
  if (type == RST_DATE) {
    RsDate d{static_cast<int16_t>(f[0]), static_cast<uint16_t>(f[1]), static_cast<uint16_t>(f[2])};
    memcpy(slot, &d, sizeof d);
  } else if (type == RST_TIME) {
    RsTime t{static_cast<uint16_t>(f[3]), static_cast<uint16_t>(f[4]), static_cast<uint16_t>(f[5])};
    memcpy(slot, &t, sizeof t);
  } else {
    RsTimestamp t{};
    t.year = static_cast<int16_t>(f[0]);
    t.month = static_cast<uint16_t>(f[1]);
    t.day = static_cast<uint16_t>(f[2]);
    t.hour = static_cast<uint16_t>(f[3]);
    t.minute = static_cast<uint16_t>(f[4]);
    t.second = static_cast<uint16_t>(f[5]);
    t.fraction = static_cast<uint32_t>(f[6]);
    memcpy(slot, &t, sizeof t);
  }
}

struct Reader {
  JNIEnv *env;
  JStmt *stmt;
  JWrapCtx ctx;
  bool direct_text; /* narrow texts are converted from the String's units */
  jobject tz;       /* the VM's default TimeZone for this fetch, or null */
};

/* Milliseconds of 1582-10-15T00:00Z: before it java.util.Date counts in
 * the Julian calendar, which only its own field getters reproduce. */
constexpr int64_t GREGORIAN_START_MS = -12219292800000LL;

/* Civil date of a day count since 1970-01-01 (proleptic Gregorian). */
void civil_from_days(int64_t z, int *y, int *m, int *d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

/* Local date and time fields of a java.util.Date in the VM's default time
 * zone from its instant: two calls instead of one per field. false when
 * the instant needs the field getters (before the Gregorian start, or no
 * time zone); an exception is then left pending only if a call threw. */
bool local_fields(Reader *r, jobject o, int v[6]) {
  JNIEnv *env = r->env;
  if (!r->tz) return false;
  jlong ms = env->CallLongMethod(o, methods.epoch_ms);
  if (env->ExceptionCheck()) return false;
  jint off = env->CallIntMethod(r->tz, methods.tz_offset, ms);
  if (env->ExceptionCheck()) return false;
  int64_t local = static_cast<int64_t>(ms) + off;
  if (local < GREGORIAN_START_MS) return false;
  int64_t secs = local >= 0 ? local / 1000 : -((-local + 999) / 1000);
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t sod = secs - days * 86400;
  civil_from_days(days, &v[0], &v[1], &v[2]);
  v[3] = static_cast<int>(sod / 3600);
  v[4] = static_cast<int>(sod / 60 % 60);
  v[5] = static_cast<int>(sod % 60);
  return true;
}

/* Text of s (null: empty) into its slot. Wide slots and UTF-8 texts are
 * converted from the String's units; a platform charset other than UTF-8
 * goes through String.getBytes(). */
int store_text(Reader *r, jstring s, unsigned char *slot, const SlotShape &sh) {
  if (!s) {
    finish_slot(slot, sh, 0);
    return 0;
  }
  if (sh.wide || r->direct_text) {
    jsize total = r->env->GetStringLength(s);
    jsize n = read_units(r->env, s, unit_limit(sh));
    put_text(slot, sh, units.data(), n, n < total);
    return 0;
  }
  char *bytes = nullptr;
  size_t n = 0;
  if (jw_string_bytes(r->env, s, JMODE_PLATFORM, &bytes, &n) != 0) return jw_no_memory(&r->ctx);
  size_t take = n < sh.room ? n : sh.room;
  memcpy(slot + sh.hdr, bytes, take);
  free(bytes);
  finish_slot(slot, sh, take);
  return 0;
}

/* The fields of a value that could not be read (or of SQL NULL). */
constexpr int kNoFields[7] = {0, 0, 0, 0, 0, 0, 0};

int date_field(JNIEnv *env, jobject o, jmethodID m, int add, int *out) {
  jint v = env->CallIntMethod(o, m);
  if (env->ExceptionCheck()) return STATUS_GENERAL_ERROR;
  *out = v + add;
  return 0;
}

/* Reads result column jcol into row `row` of col. 0, or the exception's
 * status (posted on the statement). */
int read_value(Reader *r, jobject rs, int jcol, ColumnBuffer *col, int32_t row) {
  JNIEnv *env = r->env;
  const FetchMethods &m = methods;
  unsigned char *slot = rs_slot(col, row);
  size_t el = col->elem_len;
  jobject o = nullptr;
  int st = 0;
  switch (col->type) {
    case RST_CHAR:
    case RST_STRING:
    case RST_VARCHAR32:
    case RST_WCHAR:
    case RST_WSTRING:
    case RST_WVARCHAR32: {
      o = env->CallObjectMethod(rs, m.get_string, jcol);
      SlotShape sh;
      if (env->ExceptionCheck() || !slot_shape(col->type, el, &sh)) break;
      st = store_text(r, static_cast<jstring>(o), slot, sh);
      break;
    }
    case RST_UTINYINT: {
      jboolean v = env->CallBooleanMethod(rs, m.get_boolean, jcol);
      slot[0] = v ? 1 : 0;
      break;
    }
    case RST_STINYINT: {
      jbyte v = env->CallByteMethod(rs, m.get_byte, jcol);
      memcpy(slot, &v, 1);
      break;
    }
    case RST_SHORT: {
      jshort v = env->CallShortMethod(rs, m.get_short, jcol);
      memcpy(slot, &v, 2);
      break;
    }
    case RST_LONG: {
      jint v = env->CallIntMethod(rs, m.get_int, jcol);
      memcpy(slot, &v, 4);
      break;
    }
    case RST_FLOAT: {
      jfloat v = env->CallFloatMethod(rs, m.get_float, jcol);
      memcpy(slot, &v, 4);
      break;
    }
    case RST_DOUBLE: {
      jdouble v = env->CallDoubleMethod(rs, m.get_double, jcol);
      memcpy(slot, &v, 8);
      break;
    }
    case RST_DATE: {
      o = env->CallObjectMethod(rs, m.get_date, jcol);
      int v[7] = {0, 0, 0, 0, 0, 0, 0};
      bool ok = o && !env->ExceptionCheck() &&
                (local_fields(r, o, v) ||
                 (!env->ExceptionCheck() && !date_field(env, o, m.year, 1900, &v[0]) &&
                  !date_field(env, o, m.month, 1, &v[1]) && !date_field(env, o, m.day, 0, &v[2])));
      put_datetime(RST_DATE, slot, ok ? v : kNoFields);
      break;
    }
    case RST_TIME: {
      o = env->CallObjectMethod(rs, m.get_time, jcol);
      int v[7] = {0, 0, 0, 0, 0, 0, 0};
      bool ok = o && !env->ExceptionCheck() &&
                (local_fields(r, o, v) ||
                 (!env->ExceptionCheck() && !date_field(env, o, m.hours, 0, &v[3]) &&
                  !date_field(env, o, m.minutes, 0, &v[4]) && !date_field(env, o, m.seconds, 0, &v[5])));
      put_datetime(RST_TIME, slot, ok ? v : kNoFields);
      break;
    }
    case RST_TIMESTAMP: {
      o = env->CallObjectMethod(rs, m.get_timestamp, jcol);
      int v[7] = {0, 0, 0, 0, 0, 0, 0};
      bool ok = o && !env->ExceptionCheck() &&
                (local_fields(r, o, v) ||
                 (!env->ExceptionCheck() && !date_field(env, o, m.year, 1900, &v[0]) &&
                  !date_field(env, o, m.month, 1, &v[1]) && !date_field(env, o, m.day, 0, &v[2]) &&
                  !date_field(env, o, m.hours, 0, &v[3]) && !date_field(env, o, m.minutes, 0, &v[4]) &&
                  !date_field(env, o, m.seconds, 0, &v[5])));
      ok = ok && !date_field(env, o, m.nanos, 0, &v[6]);
      put_datetime(RST_TIMESTAMP, slot, ok ? v : kNoFields);
      break;
    }
    case RST_BINARY:
    case RST_VARBIN32: {
      o = env->CallObjectMethod(rs, m.get_bytes, jcol);
      SlotShape sh;
      if (env->ExceptionCheck() || !slot_shape(col->type, el, &sh)) break;
      jsize n = o ? env->GetArrayLength(static_cast<jbyteArray>(o)) : 0;
      size_t take = static_cast<size_t>(n) < sh.room ? static_cast<size_t>(n) : sh.room;
      if (take) env->GetByteArrayRegion(static_cast<jbyteArray>(o), 0, static_cast<jsize>(take),
                                        reinterpret_cast<jbyte *>(slot + sh.hdr));
      finish_slot(slot, sh, take);
      break;
    }
    case RST_LONGCHAR: {
      o = env->CallObjectMethod(rs, m.get_string, jcol);
      if (env->ExceptionCheck()) break;
      LongValue lv{};
      if (o && r->stmt->utf8 == JMODE_UTF8) {
        size_t n = 0;
        char *bytes = JStringToUtf8(env, static_cast<jstring>(o), &n);
        if (!bytes || n > UINT32_MAX) {
          free(bytes);
          env->ExceptionClear();
          st = jw_no_memory(&r->ctx);
        } else {
          lv.buf = bytes;
          lv.size = static_cast<uint32_t>(n);
        }
      } else {
        st = jw_long_text(&r->ctx, static_cast<jstring>(o), &lv);
      }
      memcpy(slot, &lv, sizeof lv);
      break;
    }
    case RST_LONGBINARY: {
      o = env->CallObjectMethod(rs, m.get_bytes, jcol);
      if (env->ExceptionCheck()) break;
      LongValue lv{};
      st = jw_long_bytes(&r->ctx, static_cast<jbyteArray>(o), &lv);
      memcpy(slot, &lv, sizeof lv);
      break;
    }
    case RST_LONGWCHAR: {
      o = env->CallObjectMethod(rs, m.get_string, jcol);
      if (env->ExceptionCheck()) break;
      LongValue lv{};
      st = jw_long_wide(&r->ctx, static_cast<jstring>(o), &lv);
      memcpy(slot, &lv, sizeof lv);
      break;
    }
    default:
      return STATUS_GENERAL_ERROR;
  }
  if (o) env->DeleteLocalRef(o);
  if (env->ExceptionCheck()) return CheckException(env, r->stmt->utf8, &r->stmt->messages);
  return st;
}

/* Type 17: the value's text (BigDecimal in plain notation). */
int read_object_text(Reader *r, jobject rs, int jcol, ColumnBuffer *col, int32_t row) {
  JNIEnv *env = r->env;
  const FetchMethods &m = methods;
  unsigned char *slot = rs_slot(col, row);
  SlotShape sh;
  bool has_room = slot_shape(RST_STRING, col->elem_len, &sh);
  jobject o = env->CallObjectMethod(rs, m.get_object, jcol);
  jobject s = nullptr;
  int st = 0;
  if (!env->ExceptionCheck() && o) {
    s = env->CallObjectMethod(o, env->IsInstanceOf(o, m.big_decimal) ? m.to_plain_string : m.to_string);
    if (!env->ExceptionCheck() && has_room) st = store_text(r, static_cast<jstring>(s), slot, sh);
  } else if (!env->ExceptionCheck() && has_room) {
    finish_slot(slot, sh, 0);
  }
  if (s) env->DeleteLocalRef(s);
  if (o) env->DeleteLocalRef(o);
  if (env->ExceptionCheck()) return CheckException(env, r->stmt->utf8, &r->stmt->messages);
  return st;
}

/* ---- The row-set reader -------------------------------------------------
 * A carried Java class reads a whole row set with the same getters the
 * per-value reader above calls, into flat arrays; the agent then crosses
 * into the VM a handful of times per row set instead of about four times
 * per value. Used for plain results whose every column has a reader kind
 * (long values, catalog results and texts in a platform charset other
 * than UTF-8 keep the per-value reader). */

enum BatchKind : jint {
  BK_NONE = 0,
  BK_STRING = 1,
  BK_OBJECT_TEXT = 2,
  BK_BOOLEAN = 3,
  BK_BYTE = 4,
  BK_SHORT = 5,
  BK_INT = 6,
  BK_FLOAT = 7,
  BK_DOUBLE = 8,
  BK_DATE = 9,
  BK_TIME = 10,
  BK_TIMESTAMP = 11,
  BK_BYTES = 12,
};

struct BatchClass {
  bool ok;
  jclass cls; /* global reference */
  jmethodID ctor, fill;
  jfieldID num, fields, nulls, at, len, total, chars, chars_used, bytes, bytes_used, failure, end;
};

BatchClass batch_class;
std::once_flag batch_class_once;
std::atomic<bool> batch_allowed{true};

void resolve_batch_class(JNIEnv *env) {
  BatchClass b{};
  jclass cls = JDefineCarriedClass(env, QMR_ROWREADER_CLASS, qmr_class_RowReader, qmr_class_RowReader_size);
  if (!cls) {
    env->ExceptionClear();
    batch_class = b;
    return;
  }
  b.cls = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  if (!b.cls) {
    env->ExceptionClear();
    batch_class = b;
    return;
  }
  b.ctor = env->GetMethodID(b.cls, "<init>", "([I[I[I)V");
  b.fill = env->GetMethodID(b.cls, "fill", "(Ljava/sql/ResultSet;I)I");
  struct {
    jfieldID *id;
    const char *name, *sig;
  } table[] = {
      {&b.num, "num", "[J"},       {&b.fields, "fields", "[I"},     {&b.nulls, "nulls", "[B"},
      {&b.at, "at", "[I"},         {&b.len, "len", "[I"},           {&b.total, "total", "[I"},
      {&b.chars, "chars", "[C"},   {&b.chars_used, "charsUsed", "I"}, {&b.bytes, "bytes", "[B"},
      {&b.bytes_used, "bytesUsed", "I"}, {&b.failure, "failure", "Ljava/lang/Throwable;"},
      {&b.end, "end", "Z"},
  };
  bool ok = b.ctor && b.fill;
  for (auto &e : table) {
    if (!ok) break;
    *e.id = env->GetFieldID(b.cls, e.name, e.sig);
    ok = *e.id != nullptr;
  }
  env->ExceptionClear();
  b.ok = ok;
  batch_class = b;
}

}  // namespace

/* A statement's reader: the Java object and the column set it was made for. */
struct JRowBatch {
  jobject reader; /* global reference */
  std::vector<jint> kinds, columns, limits;
};

namespace {

/* Per-thread copies of the reader's arrays. */
struct BatchScratch {
  std::vector<jlong> num;
  std::vector<jint> fields, at, len, total;
  std::vector<jbyte> nulls, bytes;
  std::vector<jchar> chars;
};
thread_local BatchScratch scratch;

/* The reader kind of a row-set column and the units or bytes it reads per
 * value; BK_NONE when the column needs the per-value reader. */
BatchKind batch_kind(uint32_t type, size_t el, bool direct_text, jint *limit) {
  *limit = 0;
  SlotShape sh;
  bool has_room = slot_shape(type, el, &sh);
  switch (type) {
    case RST_CHAR:
    case RST_STRING:
    case RST_VARCHAR32:
    case RST_WCHAR:
    case RST_WSTRING:
    case RST_WVARCHAR32:
      if (!sh.wide && !direct_text) return BK_NONE;
      if (has_room) *limit = unit_limit(sh);
      return type == RST_STRING ? BK_OBJECT_TEXT : BK_STRING;
    case RST_BINARY:
    case RST_VARBIN32:
      if (has_room) *limit = sh.room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<jint>(sh.room);
      return BK_BYTES;
    case RST_UTINYINT: return BK_BOOLEAN;
    case RST_STINYINT: return BK_BYTE;
    case RST_SHORT: return BK_SHORT;
    case RST_LONG: return BK_INT;
    case RST_FLOAT: return BK_FLOAT;
    case RST_DOUBLE: return BK_DOUBLE;
    case RST_DATE: return BK_DATE;
    case RST_TIME: return BK_TIME;
    case RST_TIMESTAMP: return BK_TIMESTAMP;
    default:
      return BK_NONE;
  }
}

jobject new_int_array(JNIEnv *env, const std::vector<jint> &v) {
  jintArray a = env->NewIntArray(static_cast<jsize>(v.size()));
  if (a && !v.empty()) env->SetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
  return a;
}

/* The statement's reader for these columns, made or remade as needed;
 * null when there is none (the per-value reader is used). */
JRowBatch *batch_for(JStmt *stmt, const std::vector<jint> &kinds, const std::vector<jint> &columns,
                     const std::vector<jint> &limits) {
  JNIEnv *env = stmt->jenv;
  JRowBatch *b = stmt->row_batch;
  if (b && b->kinds == kinds && b->columns == columns && b->limits == limits) return b;
  jstmt_fetch_release(stmt);
  jobject k = new_int_array(env, kinds);
  jobject c = k ? new_int_array(env, columns) : nullptr;
  jobject l = c ? new_int_array(env, limits) : nullptr;
  jobject o = l ? env->NewObject(batch_class.cls, batch_class.ctor, k, c, l) : nullptr;
  jobject g = o && !env->ExceptionCheck() ? env->NewGlobalRef(o) : nullptr;
  env->ExceptionClear();
  for (jobject r : {k, c, l, o})
    if (r) env->DeleteLocalRef(r);
  if (!g) return nullptr;
  b = new (std::nothrow) JRowBatch;
  if (!b) {
    env->DeleteGlobalRef(g);
    return nullptr;
  }
  b->reader = g;
  b->kinds = kinds;
  b->columns = columns;
  b->limits = limits;
  stmt->row_batch = b;
  return b;
}

template <typename T, typename A>
bool copy_region(JNIEnv *env, jobject reader, jfieldID f, jsize n, std::vector<T> *out,
                 void (JNIEnv::*get)(A, jsize, jsize, T *)) {
  if (out->size() < static_cast<size_t>(n)) out->resize(static_cast<size_t>(n));
  if (n == 0) return true;
  jobject a = env->GetObjectField(reader, f);
  if (!a) return false;
  (env->*get)(static_cast<A>(a), 0, n, out->data());
  env->DeleteLocalRef(a);
  return !env->ExceptionCheck();
}

/* What one reader call works on. */
struct BatchCall {
  JRowBatch *b;
  const std::vector<jint> *kinds;
  int first_col, ncols;
  bool any_num, any_fields, any_chars, any_bytes;
};

/* One reader call: up to n rows into rows [base, base + n) of out. Answers
 * the rows stored; *stop when the fetch must not ask for more (end of the
 * result, a failure posted in *status). */
int32_t fill_chunk(Reader *r, const BatchCall &call, jobject rs, RowSet *out, int32_t base,
                   int32_t n, bool *stop, int *status) {
  JStmt *stmt = r->stmt;
  JNIEnv *env = r->env;
  JRowBatch *b = call.b;
  const std::vector<jint> &kinds = *call.kinds;
  const int first_col = call.first_col, ncols = call.ncols;
  const bool any_num = call.any_num, any_fields = call.any_fields, any_chars = call.any_chars,
             any_bytes = call.any_bytes;
  const BatchClass &bc = batch_class;
  *stop = true;
  jint got = env->CallIntMethod(b->reader, bc.fill, rs, static_cast<jint>(n));
  if (env->ExceptionCheck()) {
    *status = CheckException(env, stmt->utf8, &stmt->messages);
    return 0;
  }
  if (got < 0 || got > n) got = 0;
  jsize values = got * ncols;
  BatchScratch &s = scratch;
  bool ok = copy_region(env, b->reader, bc.nulls, values, &s.nulls, &JNIEnv::GetByteArrayRegion);
  if (ok && any_num) ok = copy_region(env, b->reader, bc.num, values, &s.num, &JNIEnv::GetLongArrayRegion);
  if (ok && any_fields)
    ok = copy_region(env, b->reader, bc.fields, values * 7, &s.fields, &JNIEnv::GetIntArrayRegion);
  if (ok && (any_chars || any_bytes)) {
    ok = copy_region(env, b->reader, bc.at, values, &s.at, &JNIEnv::GetIntArrayRegion) &&
         copy_region(env, b->reader, bc.len, values, &s.len, &JNIEnv::GetIntArrayRegion) &&
         copy_region(env, b->reader, bc.total, values, &s.total, &JNIEnv::GetIntArrayRegion);
  }
  jint chars_used = any_chars && got ? env->GetIntField(b->reader, bc.chars_used) : 0;
  jint bytes_used = any_bytes && got ? env->GetIntField(b->reader, bc.bytes_used) : 0;
  if (ok && chars_used > 0)
    ok = copy_region(env, b->reader, bc.chars, chars_used, &s.chars, &JNIEnv::GetCharArrayRegion);
  if (ok && bytes_used > 0)
    ok = copy_region(env, b->reader, bc.bytes, bytes_used, &s.bytes, &JNIEnv::GetByteArrayRegion);
  if (!ok || env->ExceptionCheck()) {
    /* The rows are gone from the result set: report, do not retry. */
    env->ExceptionClear();
    *status = jw_no_memory(&r->ctx);
    return 0;
  }
  /* Values into slots. Offsets and lengths come from our own reader but
   * are checked against what was copied all the same. */
  struct Target {
    ColumnBuffer *col;
    SlotShape shape;
    bool has_room;
  };
  std::vector<Target> targets(static_cast<size_t>(ncols));
  for (int k = 0; k < ncols; k++) {
    Target &t = targets[static_cast<size_t>(k)];
    t.col = &out->cols[first_col + k];
    t.has_room = slot_shape(t.col->type, t.col->elem_len, &t.shape);
  }
  for (int32_t row = 0; row < got; row++) {
    for (int k = 0; k < ncols; k++) {
      const Target &t = targets[static_cast<size_t>(k)];
      ColumnBuffer *col = t.col;
      size_t v = static_cast<size_t>(row) * static_cast<size_t>(ncols) + static_cast<size_t>(k);
      unsigned char *slot = rs_slot(col, base + row);
      jint kind = kinds[static_cast<size_t>(k)];
      if (kind == BK_STRING || kind == BK_OBJECT_TEXT || kind == BK_BYTES) {
        if (t.has_room) {
          jint at = s.at[v], len = s.len[v];
          jint used = kind == BK_BYTES ? bytes_used : chars_used;
          bool ok = at >= 0 && len >= 0 && len <= used - at;
          if (kind == BK_BYTES) {
            size_t take = ok ? (static_cast<size_t>(len) < t.shape.room ? static_cast<size_t>(len) : t.shape.room) : 0;
            if (take) memcpy(slot + t.shape.hdr, s.bytes.data() + at, take);
            finish_slot(slot, t.shape, take);
          } else {
            put_text(slot, t.shape, ok ? s.chars.data() + at : nullptr, ok ? len : 0, ok && s.total[v] > len);
          }
        }
      } else if (kind == BK_DATE || kind == BK_TIME || kind == BK_TIMESTAMP) {
        put_datetime(col->type, slot, &s.fields[v * 7]);
      } else {
        switch (col->type) {
          case RST_UTINYINT:
            slot[0] = s.num[v] ? 1 : 0;
            break;
          case RST_STINYINT: {
            int8_t x = static_cast<int8_t>(s.num[v]);
            memcpy(slot, &x, 1);
            break;
          }
          case RST_SHORT: {
            int16_t x = static_cast<int16_t>(s.num[v]);
            memcpy(slot, &x, 2);
            break;
          }
          case RST_LONG:
          case RST_FLOAT: {
            uint32_t x = static_cast<uint32_t>(s.num[v]);
            memcpy(slot, &x, 4);
            break;
          }
          case RST_DOUBLE:
            memcpy(slot, &s.num[v], 8);
            break;
          default:
            break;
        }
      }
      col->ind[base + row] = s.nulls[v] ? -1 : 0;
    }
  }
  bool end = env->GetBooleanField(b->reader, bc.end);
  if (end) stmt->flags |= JSTMT_NO_MORE;
  jobject failure = env->GetObjectField(b->reader, bc.failure);
  if (failure) {
    env->SetObjectField(b->reader, bc.failure, nullptr);
    env->Throw(static_cast<jthrowable>(failure));
    env->DeleteLocalRef(failure);
    *status = CheckException(env, stmt->utf8, &stmt->messages);
  }
  env->ExceptionClear();
  *stop = end || failure != nullptr;
  return got;
}

/* Values per reader call: long row sets of many columns are read in
 * several calls, so the reader's arrays stay small. */
constexpr int32_t kBatchValues = 64 * 1024;

/* Reads up to `wanted` rows through the statement's reader. Answers -1 when
 * the reader cannot be used (nothing was read: the caller reads value by
 * value), else the rows stored, with *status set. */
int32_t fetch_batch(Reader *r, jobject rs, RowSet *out, int first_col, int ncols, int redirect,
                    uint32_t wanted, int *status) {
  JStmt *stmt = r->stmt;
  JNIEnv *env = r->env;
  *status = 0;
  if (!batch_allowed.load(std::memory_order_relaxed) || stmt->catalog_kind != JCAT_NONE ||
      (stmt->flags & JSTMT_PROC_CALL) || !rs || ncols < 1 || wanted > 0x7FFFFFFF)
    return -1;
  std::vector<jint> kinds(static_cast<size_t>(ncols)), columns(kinds.size()), limits(kinds.size());
  bool any_num = false, any_fields = false, any_chars = false, any_bytes = false;
  for (int k = 0; k < ncols; k++) {
    const ColumnBuffer *col = &out->cols[first_col + k];
    BatchKind kind = batch_kind(col->type, col->elem_len, r->direct_text, &limits[static_cast<size_t>(k)]);
    if (kind == BK_NONE) return -1;
    kinds[static_cast<size_t>(k)] = kind;
    columns[static_cast<size_t>(k)] = redirect >= 0 ? 1 : k + 1;
    any_fields |= kind == BK_DATE || kind == BK_TIME || kind == BK_TIMESTAMP;
    any_chars |= kind == BK_STRING || kind == BK_OBJECT_TEXT;
    any_bytes |= kind == BK_BYTES;
    any_num |= kind >= BK_BOOLEAN && kind <= BK_DOUBLE;
  }
  std::call_once(batch_class_once, resolve_batch_class, env);
  if (!batch_class.ok) return -1;
  JRowBatch *b = batch_for(stmt, kinds, columns, limits);
  if (!b) return -1;
  BatchCall call{b, &kinds, first_col, ncols, any_num, any_fields, any_chars, any_bytes};
  const int32_t per_call = kBatchValues / ncols > 0 ? kBatchValues / ncols : 1;
  int32_t done = 0;
  while (static_cast<uint32_t>(done) < wanted) {
    uint32_t left = wanted - static_cast<uint32_t>(done);
    int32_t n = left < static_cast<uint32_t>(per_call) ? static_cast<int32_t>(left) : per_call;
    bool stop = true;
    int32_t got = fill_chunk(r, call, rs, out, done, n, &stop, status);
    done += got;
    if (stop || got < n) break;
  }
  return done;
}

}  // namespace

int jstmt_fetch(JStmt *stmt, uint16_t rows, RowSet *out) {
  JNIEnv *env = stmt->jenv;
  stmt->row_count = 0;
  if (!out) return STATUS_INVALID_ARGUMENT;
  if (!(stmt->flags & JSTMT_EXECUTED)) return STATUS_SEQUENCE_ERROR;
  JLocalFrame frame(env, JFRAME_LARGE);
  if (stmt->catalog_kind == JCAT_BUILTIN_TYPE_INFO) return cat_FillBuiltinTypeInfo(stmt, rows, out);
  if ((stmt->flags & JSTMT_PROC_CALL) && rows == 0) {
    int st = fetchCallProc(stmt, out);
    stmt->flags |= JSTMT_NO_MORE;
    return st;
  }
  uint32_t wanted = rows;
  if (stmt->max_rows) {
    uint32_t left = stmt->max_rows > stmt->rows_fetched ? stmt->max_rows - stmt->rows_fetched : 0;
    if (left < wanted) wanted = left;
  }
  if (wanted == 0 || (stmt->flags & JSTMT_NO_MORE)) {
    rs_free(out);
    return 0;
  }
  for (uint16_t c = 0; c < stmt->ncols; c++)
    if (stmt->cols[c].sql_type == SQLTYPE_LONGVARBINARY || stmt->cols[c].sql_type == SQLTYPE_LONGVARCHAR) wanted = 1;
  if (int st = rs_from_coldescs(stmt->cols, stmt->ncols, static_cast<int32_t>(wanted), out)) return st;
  int first_col = 0, ncols;
  int redirect = stmt->fetch_redirect_col;
  if (redirect >= 0) {
    if (redirect >= out->cols_used) {
      log_msg(3, __FILE__, __LINE__, "The redirectCol is more than count of Columns");
      return STATUS_GENERAL_ERROR;
    }
    first_col = redirect;
    ncols = 1;
  } else {
    ncols = stmt->fetch_col_count != -1 ? stmt->fetch_col_count : out->cols_used;
    if (ncols > out->cols_used) ncols = out->cols_used;
  }
  std::call_once(methods_once, resolve_methods, env);
  if (!methods.ok) return STATUS_GENERAL_ERROR;
  Reader r{env, stmt, {}, false, nullptr};
  jstmt_ctx(stmt, &r.ctx);
  /* The zone is read once per fetch: a default changed meanwhile applies
   * from the next row set on. */
  r.tz = env->CallStaticObjectMethod(methods.time_zone, methods.tz_default);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    r.tz = nullptr;
  }
  struct TzRef {
    JNIEnv *env;
    jobject tz;
    ~TzRef() {
      if (tz) env->DeleteLocalRef(tz);
    }
  } tz_ref{env, r.tz};
  r.direct_text = stmt->utf8 == JMODE_UTF8 || methods.platform_utf8;
  JConn *conn = stmt->conn;
  int status = 0;
  int32_t i = 0;
  jobject rs = stmt->result_set;
  int32_t batched = fetch_batch(&r, rs, out, first_col, ncols, redirect, wanted, &status);
  if (batched >= 0) {
    i = batched;
    wanted = 0;
  }
  while (static_cast<uint32_t>(i) < wanted) {
    if (!rs) {
      stmt->flags |= JSTMT_NO_MORE;
      break;
    }
    if (stmt->catalog_kind == JCAT_STATISTICS && conn && conn->statistics_off) {
      stmt->flags |= JSTMT_NO_MORE;
      break;
    }
    jboolean has = env->CallBooleanMethod(rs, methods.next);
    if (env->ExceptionCheck()) {
      status = CheckException(env, stmt->utf8, &stmt->messages);
      break;
    }
    if (!has) {
      stmt->flags |= JSTMT_NO_MORE;
      break;
    }
    if (stmt->catalog_kind == JCAT_TYPE_INFO && stmt->type_filter) {
      jshort t = env->CallShortMethod(rs, methods.get_short, 2);
      if (env->ExceptionCheck()) {
        status = CheckException(env, stmt->utf8, &stmt->messages);
        break;
      }
      if (t == 91) t = 9;
      else if (t == 92) t = 10;
      else if (t == 93) t = 11;
      if (t != stmt->type_filter) continue;
    }
    int row_status = 0;
    bool stop = false;
    for (int k = 0; k < ncols; k++) {
      ColumnBuffer *col = &out->cols[first_col + k];
      int jcol = redirect >= 0 ? 1 : k + 1;
      int st = col->type == RST_STRING ? read_object_text(&r, rs, jcol, col, i)
                                       : read_value(&r, rs, jcol, col, i);
      if (st) {
        row_status = st;
        continue;
      }
      jboolean null = env->CallBooleanMethod(rs, methods.was_null);
      if (env->ExceptionCheck()) {
        status = CheckException(env, stmt->utf8, &stmt->messages);
        stop = true;
        break;
      }
      col->ind[i] = null ? -1 : 0;
    }
    if (stop) break;
    if (row_status) {
      status = row_status;
      break;
    }
    if (conn && (stmt->catalog_kind == JCAT_TABLES || stmt->catalog_kind == JCAT_STATISTICS ||
                 stmt->catalog_kind == JCAT_COLUMNS)) {
      if (conn->drop_catalog && out->cols_used > 0) out->cols[0].ind[i] = -1;
      if (conn->drop_schema && out->cols_used > 1) out->cols[1].ind[i] = -1;
    }
    i++;
  }
  stmt->row_count = i;
  out->rows_filled = i;
  stmt->rows_fetched += static_cast<uint32_t>(i);
  if (!status && stmt->fixup) stmt->fixup(stmt, out, i);
  return status;
}

void jstmt_fetch_release(JStmt *stmt) {
  JRowBatch *b = stmt->row_batch;
  if (!b) return;
  stmt->row_batch = nullptr;
  if (stmt->jenv && b->reader) stmt->jenv->DeleteGlobalRef(b->reader);
  delete b;
}

void jfetch_allow_batch(bool allow) { batch_allowed.store(allow); }

int jdbc_Fetch(DrvHandle h, uint16_t rows, RowSet *out) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) return rc;
  return jstmt_fetch(scope.stmt, rows, out);
}
