/* The forward fetch: fills a row set with the next rows of a statement's
 * result set, reading each column with the getter of its wire type. This
 * is the hot path of the bridge: method ids are resolved once per process
 * (global class references), texts are converted from the String's UTF-16
 * units straight into the row slot, and every local reference a value
 * makes is deleted before the next value is read. Values longer than their
 * slot are cut at a character boundary, never beyond the slot. */
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/jdbc_cat.h"
#include "jdbc/jdbc_exec.h"
#include "jdbc/jdbc_wrap_conv.h"
#include "support/log.h"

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

/* Next code point from units [i, n); advances i. A lone surrogate is
 * U+FFFD; a high surrogate at the end of what was read is not consumed
 * when more units exist (it is then cut). */
inline bool next_cp(jsize *i, jsize n, bool more, uint32_t *cp) {
  uint32_t u = units[static_cast<size_t>(*i)];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (*i + 1 < n) {
      uint32_t l = units[static_cast<size_t>(*i) + 1];
      if (l >= 0xDC00 && l <= 0xDFFF) {
        *cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
        *i += 2;
        return true;
      }
    } else if (more) {
      return false;
    }
    *cp = 0xFFFD;
  } else if (u >= 0xDC00 && u <= 0xDFFF) {
    *cp = 0xFFFD;
  } else {
    *cp = u;
  }
  *i += 1;
  return true;
}

/* UTF-8 of s into out (at most cap bytes, whole characters only); answers
 * the bytes written. */
size_t utf8_into(JNIEnv *env, jstring s, char *out, size_t cap) {
  jsize max = cap > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<jsize>(cap) + 1;
  jsize total = env->GetStringLength(s);
  jsize n = read_units(env, s, max);
  bool more = n < total;
  size_t w = 0;
  for (jsize i = 0; i < n;) {
    uint32_t c;
    if (!next_cp(&i, n, more, &c)) break;
    if (c < 0x80) {
      if (w + 1 > cap) break;
      out[w++] = static_cast<char>(c);
    } else if (c < 0x800) {
      if (w + 2 > cap) break;
      out[w++] = static_cast<char>(0xC0 | (c >> 6));
      out[w++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (w + 3 > cap) break;
      out[w++] = static_cast<char>(0xE0 | (c >> 12));
      out[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[w++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      if (w + 4 > cap) break;
      out[w++] = static_cast<char>(0xF0 | (c >> 18));
      out[w++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[w++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return w;
}

/* 32-bit characters of s into out (at most cap characters). */
size_t ucs4_into(JNIEnv *env, jstring s, unsigned char *out, size_t cap) {
  jsize max = cap > 0x1FFFFFFF ? 0x3FFFFFFF : static_cast<jsize>(cap * 2);
  jsize total = env->GetStringLength(s);
  jsize n = read_units(env, s, max);
  bool more = n < total;
  size_t w = 0;
  for (jsize i = 0; i < n && w < cap;) {
    uint32_t c;
    if (!next_cp(&i, n, more, &c)) break;
    memcpy(out + 4 * w, &c, 4);
    w++;
  }
  return w;
}

struct Reader {
  JNIEnv *env;
  JStmt *stmt;
  JWrapCtx ctx;
  bool direct_text; /* texts go through utf8_into */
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

/* Text of s into a slot region of cap bytes (cap - 1 used, then a NUL when
 * terminated); answers the bytes stored. */
int store_text(Reader *r, jstring s, char *buf, size_t cap, bool terminate, size_t *len) {
  *len = 0;
  if (!s || cap == 0) {
    if (cap && terminate) buf[0] = '\0';
    return 0;
  }
  size_t room = terminate ? cap - 1 : cap;
  if (r->direct_text) {
    *len = utf8_into(r->env, s, buf, room);
    if (terminate) buf[*len] = '\0';
    return 0;
  }
  /* Platform charset other than UTF-8: String.getBytes(). */
  char *bytes = nullptr;
  size_t n = 0;
  if (jw_string_bytes(r->env, s, JMODE_PLATFORM, &bytes, &n) != 0) return jw_no_memory(&r->ctx);
  size_t take = n < room ? n : room;
  memcpy(buf, bytes, take);
  if (terminate) buf[take] = '\0';
  free(bytes);
  *len = take;
  return 0;
}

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
    case RST_STRING: {
      o = env->CallObjectMethod(rs, m.get_string, jcol);
      if (env->ExceptionCheck()) break;
      size_t len;
      st = store_text(r, static_cast<jstring>(o), reinterpret_cast<char *>(slot), el, true, &len);
      break;
    }
    case RST_VARCHAR32: {
      o = env->CallObjectMethod(rs, m.get_string, jcol);
      if (env->ExceptionCheck() || el < 4) break;
      size_t len;
      st = store_text(r, static_cast<jstring>(o), reinterpret_cast<char *>(slot + 4), el - 4, false, &len);
      uint32_t n = static_cast<uint32_t>(len);
      memcpy(slot, &n, 4);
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
      RsDate d{};
      int v[6] = {0, 0, 0, 0, 0, 0};
      if (o && !env->ExceptionCheck() &&
          (local_fields(r, o, v) ||
           (!env->ExceptionCheck() && !date_field(env, o, m.year, 1900, &v[0]) &&
            !date_field(env, o, m.month, 1, &v[1]) && !date_field(env, o, m.day, 0, &v[2])))) {
        d.year = static_cast<int16_t>(v[0]);
        d.month = static_cast<uint16_t>(v[1]);
        d.day = static_cast<uint16_t>(v[2]);
      }
      memcpy(slot, &d, sizeof d);
      break;
    }
    case RST_TIME: {
      o = env->CallObjectMethod(rs, m.get_time, jcol);
      RsTime t{};
      int v[6] = {0, 0, 0, 0, 0, 0};
      if (o && !env->ExceptionCheck() &&
          (local_fields(r, o, v) ||
           (!env->ExceptionCheck() && !date_field(env, o, m.hours, 0, &v[3]) &&
            !date_field(env, o, m.minutes, 0, &v[4]) && !date_field(env, o, m.seconds, 0, &v[5])))) {
        t.hour = static_cast<uint16_t>(v[3]);
        t.minute = static_cast<uint16_t>(v[4]);
        t.second = static_cast<uint16_t>(v[5]);
      }
      memcpy(slot, &t, sizeof t);
      break;
    }
    case RST_TIMESTAMP: {
      o = env->CallObjectMethod(rs, m.get_timestamp, jcol);
      RsTimestamp t{};
      int v[7] = {0, 0, 0, 0, 0, 0, 0};
      bool ok = o && !env->ExceptionCheck() &&
                (local_fields(r, o, v) ||
                 (!env->ExceptionCheck() && !date_field(env, o, m.year, 1900, &v[0]) &&
                  !date_field(env, o, m.month, 1, &v[1]) && !date_field(env, o, m.day, 0, &v[2]) &&
                  !date_field(env, o, m.hours, 0, &v[3]) && !date_field(env, o, m.minutes, 0, &v[4]) &&
                  !date_field(env, o, m.seconds, 0, &v[5])));
      if (ok && !date_field(env, o, m.nanos, 0, &v[6])) {
        t.year = static_cast<int16_t>(v[0]);
        t.month = static_cast<uint16_t>(v[1]);
        t.day = static_cast<uint16_t>(v[2]);
        t.hour = static_cast<uint16_t>(v[3]);
        t.minute = static_cast<uint16_t>(v[4]);
        t.second = static_cast<uint16_t>(v[5]);
        t.fraction = static_cast<uint32_t>(v[6]);
      }
      memcpy(slot, &t, sizeof t);
      break;
    }
    case RST_BINARY:
    case RST_VARBIN32: {
      o = env->CallObjectMethod(rs, m.get_bytes, jcol);
      if (env->ExceptionCheck()) break;
      size_t hdr = col->type == RST_VARBIN32 ? 4 : 0;
      if (el < hdr) break;
      jsize n = o ? env->GetArrayLength(static_cast<jbyteArray>(o)) : 0;
      size_t take = static_cast<size_t>(n) < el - hdr ? static_cast<size_t>(n) : el - hdr;
      if (take) env->GetByteArrayRegion(static_cast<jbyteArray>(o), 0, static_cast<jsize>(take),
                                        reinterpret_cast<jbyte *>(slot + hdr));
      if (hdr) {
        uint32_t n32 = static_cast<uint32_t>(take);
        memcpy(slot, &n32, 4);
      }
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
    case RST_WCHAR:
    case RST_WSTRING: {
      o = env->CallObjectMethod(rs, m.get_string, jcol);
      if (env->ExceptionCheck() || !o) break;
      /* A terminated slot keeps its last character for the terminator. */
      size_t cap = col->type == RST_WSTRING && el >= 4 ? el / 4 - 1 : el / 4;
      ucs4_into(env, static_cast<jstring>(o), slot, cap);
      break;
    }
    case RST_WVARCHAR32: {
      o = env->CallObjectMethod(rs, m.get_string, jcol);
      if (env->ExceptionCheck() || el < 4) break;
      uint32_t n = o ? static_cast<uint32_t>(ucs4_into(env, static_cast<jstring>(o), slot + 4, (el - 4) / 4)) : 0;
      memcpy(slot, &n, 4);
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
  char *slot = reinterpret_cast<char *>(rs_slot(col, row));
  jobject o = env->CallObjectMethod(rs, m.get_object, jcol);
  jobject s = nullptr;
  int st = 0;
  if (!env->ExceptionCheck() && o) {
    s = env->CallObjectMethod(o, env->IsInstanceOf(o, m.big_decimal) ? m.to_plain_string : m.to_string);
    if (!env->ExceptionCheck()) {
      size_t len;
      st = store_text(r, static_cast<jstring>(s), slot, col->elem_len, true, &len);
    }
  } else if (!env->ExceptionCheck() && col->elem_len) {
    slot[0] = '\0';
  }
  if (s) env->DeleteLocalRef(s);
  if (o) env->DeleteLocalRef(o);
  if (env->ExceptionCheck()) return CheckException(env, r->stmt->utf8, &r->stmt->messages);
  return st;
}

}  // namespace

int jstmt_fetch(JStmt *stmt, uint16_t rows, RowSet *out) {
  JNIEnv *env = stmt->jenv;
  stmt->row_count = 0;
  if (!out) return DRV_EINVAL;
  if (!(stmt->flags & JSTMT_EXECUTED)) return JEXEC_NOT_PREPARED;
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
    if (stmt->cols[c].sql_type == -4 || stmt->cols[c].sql_type == -1) wanted = 1;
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

int jdbc_Fetch(DrvHandle h, uint16_t rows, RowSet *out) {
  JStmt *stmt = jdbc_stmt_lookup(h);
  if (!stmt) return DRV_EINVAL;
  JNIEnv *env = JAttachThread();
  if (!env) return STATUS_GENERAL_ERROR;
  stmt->jenv = env;
  if (stmt->conn) stmt->conn->jenv = env;
  return jstmt_fetch(stmt, rows, out);
}
