/* The forward fetch: fills a row set with the next rows of a statement's
 * result set, reading each column with the getter of its wire type. This
 * is the hot path of the bridge: method ids are resolved once per process
 * (global class references), texts are converted from the String's UTF-16
 * units straight into the row slot, and every local reference a value
 * makes is deleted before the next value is read. Texts longer than their
 * slot are cut at a character boundary, never beyond the slot, and the
 * fetch then answers 19 (binary values are cut without a status). Plain
 * results go through the row-set reader (j-rowreader.cpp) instead. */
#include <jni.h>

#include <cstdlib>
#include <new>
#include <cstring>
#include <mutex>
#include <vector>

#include "jdbc/j-bridge.h"
#include "support/sql_types.h"
#include "support/utf8.h"
#include "jdbc/j-common.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-fetch.h"
#include "jdbc/j-wrap-conv.h"
#include "support/log.h"
#include "support/unicode.h"

using namespace jfetch;

namespace {

struct FetchMethods {
  bool ok;
  jmethodID next, was_null;
  jmethodID get_string, get_boolean, get_byte, get_short, get_int, get_float, get_double;
  jmethodID get_date, get_time, get_timestamp, get_bytes, get_object;
  jclass big_decimal;
  jmethodID to_plain_string, to_string;
  jmethodID nanos;                 /* java.sql.Timestamp.getNanos() */
  jmethodID epoch_ms;              /* java.util.Date.getTime() */
  jclass time_zone;                /* java.util.TimeZone */
  jmethodID tz_default, tz_offset; /* getDefault(), getOffset(long) */
  /* java.time: ResultSet.getObject(int, Class), the classes in JwTemporal
   * order and the getters of their fields (null: none), in the order of the
   * fields of a timestamp. */
  jmethodID get_object_as;
  jclass java_time[3];
  jmethodID java_time_field[3][7];
  /* What a driver that refuses java.time values throws. */
  jclass sql_exception, linkage_error;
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
  m.time_zone = JFindClass(env, "java/util/TimeZone");
  for (int k = JW_DATE; k <= JW_TIMESTAMP; k++) m.java_time[k] = jw_java_time_class(env, static_cast<JwTemporal>(k));
  m.sql_exception = JFindClass(env, "java/sql/SQLException");
  m.linkage_error = JFindClass(env, "java/lang/LinkageError");
  if (!rs || !date || !ts || !obj || !m.big_decimal || !m.time_zone || !m.java_time[JW_DATE] ||
      !m.java_time[JW_TIME] || !m.java_time[JW_TIMESTAMP] || !m.sql_exception || !m.linkage_error) {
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
      {&m.nanos, ts, "getNanos", "()I"},
      {&m.get_object_as, rs, "getObject", "(ILjava/lang/Class;)Ljava/lang/Object;"},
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
  static const char *const field_getters[7] = {"getYear", "getMonthValue", "getDayOfMonth", "getHour",
                                               "getMinute", "getSecond",     "getNano"};
  for (int k = JW_DATE; k <= JW_TIMESTAMP; k++) {
    for (int f = 0; f < 7; f++) {
      bool has = k == JW_TIMESTAMP ? true : k == JW_DATE ? f < 3 : f >= 3 && f < 6;
      m.java_time_field[k][f] = has ? env->GetMethodID(m.java_time[k], field_getters[f], "()I") : nullptr;
      if (has && !m.java_time_field[k][f]) {
        env->ExceptionClear();
        methods = m;
        return;
      }
    }
  }
  m.tz_default = env->GetStaticMethodID(m.time_zone, "getDefault", "()Ljava/util/TimeZone;");
  if (!m.tz_default) {
    env->ExceptionClear();
    methods = m;
    return;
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

/* Next code point from u[i, n); advances i. A lone surrogate unit is its
 * own value; a high surrogate at the end of what was read is not consumed
 * when more units exist (it is then cut). */
inline bool next_cp(const jchar *u, jsize *i, jsize n, bool more, uint32_t *cp) {
  if (more && *i + 1 == n && uni_is_high_surrogate(u[*i])) return false;
  *i += static_cast<jsize>(uni_utf16_get(u + *i, static_cast<size_t>(n - *i), cp));
  return true;
}

/* UTF-8 of the n units u (more: the text goes on past them) into out, at
 * most cap bytes, whole characters only, a lone surrogate unit as nt says;
 * answers the bytes written and in *used the units they came from. */
size_t utf8_from_units(const jchar *u, jsize n, bool more, NarrowText nt, char *out, size_t cap, jsize *used) {
  size_t w = 0;
  jsize i = 0;
  /* ASCII runs while there is room for all of them. */
  while (i < n && u[i] < 0x80 && w < cap) out[w++] = static_cast<char>(u[i++]);
  while (i < n) {
    uint32_t c;
    jsize at = i;
    if (!next_cp(u, &i, n, more, &c)) break;
    if (uni_is_surrogate(c) && nt != NARROW_UTF8_MODE) c = '?';
    if (w + static_cast<size_t>(uni_utf8_size(c)) > cap) {
      i = at;
      break;
    }
    w += static_cast<size_t>(uni_utf8_put(c, out + w));
  }
  *used = i;
  return w;
}

/* 32-bit characters of the n units u into out (at most cap characters);
 * *used as above. */
size_t ucs4_from_units(const jchar *u, jsize n, bool more, unsigned char *out, size_t cap, jsize *used) {
  size_t w = 0;
  jsize i = 0;
  while (i < n && w < cap) {
    uint32_t c;
    if (!next_cp(u, &i, n, more, &c)) break;
    memcpy(out + 4 * w, &c, 4);
    w++;
  }
  *used = i;
  return w;
}

}  // namespace

namespace jfetch {

bool slot_shape(uint32_t type, size_t el, SlotShape *s) {
  switch (type) {
    case RST_CHAR:
    case RST_STRING: *s = {0, el ? el - 1 : 0, false, true}; return el > 0;
    case RST_VARCHAR8: *s = {1, el >= 1 ? std::min<size_t>(el - 1, 0xFF) : 0, false, false}; return el >= 1;
    case RST_VARCHAR16: *s = {2, el >= 2 ? std::min<size_t>(el - 2, 0xFFFF) : 0, false, false}; return el >= 2;
    case RST_VARCHAR32: *s = {4, el >= 4 ? el - 4 : 0, false, false}; return el >= 4;
    case RST_WCHAR: *s = {0, el / 4, true, false}; return true;
    case RST_WSTRING: *s = {0, el >= 4 ? el / 4 - 1 : el / 4, true, false}; return true;
    case RST_WVARCHAR32: *s = {4, el >= 4 ? (el - 4) / 4 : 0, true, false}; return el >= 4;
    case RST_BINARY: *s = {0, el, false, false}; return true;
    case RST_VARBIN32: *s = {4, el >= 4 ? el - 4 : 0, false, false}; return el >= 4;
    default: return false;
  }
}

void finish_slot(unsigned char *slot, const SlotShape &s, size_t w) {
  if (s.terminate) slot[s.hdr + w] = 0;
  if (s.hdr == 1) {
    slot[0] = static_cast<unsigned char>(w);
  } else if (s.hdr == 2) {
    uint16_t n = static_cast<uint16_t>(w);
    memcpy(slot, &n, 2);
  } else if (s.hdr == 4) {
    uint32_t n = static_cast<uint32_t>(w);
    memcpy(slot, &n, 4);
  }
}

NarrowText narrow_text(JNIEnv *env, int mode) {
  if (mode == JMODE_UTF8) return NARROW_UTF8_MODE;
  return JPlatformCharsetOf(env).utf8 ? NARROW_PLATFORM_UTF8 : NARROW_BYTES;
}

bool put_text(unsigned char *slot, const SlotShape &s, const jchar *u, jsize n, bool more, NarrowText nt) {
  jsize used = 0;
  size_t w = s.wide ? ucs4_from_units(u, n, more, slot + s.hdr, s.room, &used)
                    : utf8_from_units(u, n, more, nt, reinterpret_cast<char *>(slot) + s.hdr, s.room, &used);
  finish_slot(slot, s, w);
  return more || used < n;
}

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

int put_string(JNIEnv *env, jstring str, NarrowText nt, unsigned char *slot, const SlotShape &sh, bool *cut) {
  *cut = false;
  if (!str) {
    finish_slot(slot, sh, 0);
    return 0;
  }
  if (sh.wide || nt != NARROW_BYTES) {
    jsize total = env->GetStringLength(str);
    jsize n = read_units(env, str, unit_limit(sh));
    *cut = put_text(slot, sh, units.data(), n, n < total, nt);
    return 0;
  }
  char *bytes = nullptr;
  size_t n = 0;
  if (jw_string_prefix_bytes(env, str, JMODE_PLATFORM, sh.room, &bytes, &n, cut) != 0) return STATUS_GENERAL_ERROR;
  memcpy(slot + sh.hdr, bytes, n);
  free(bytes);
  finish_slot(slot, sh, n);
  return 0;
}

void mark_cut(Reader *r, int32_t row, int32_t col) {
  JStmt *s = r->stmt;
  if (col > s->cut_col_last) s->cut_col_last = col;
  if (s->layer_cols && col >= static_cast<int32_t>(s->ncols) - s->layer_cols) return;
  r->truncated = true;
  if (!s->cut_rows && r->rows > 0) {
    /* Without room for the marks the rows are not told apart: the layer
     * then takes every row of the fetch for a cut one. */
    s->cut_rows = static_cast<uint8_t *>(calloc(static_cast<size_t>(r->rows), 1));
    s->cut_rows_len = s->cut_rows ? r->rows : 0;
  }
  if (row >= 0 && row < s->cut_rows_len) s->cut_rows[row] = 1;
}

}  // namespace jfetch

namespace {

/* Text of s (null: empty) into its slot, cut after its last whole
 * character that fits (the fetch then answers 19). */
int store_text(Reader *r, jstring s, unsigned char *slot, const SlotShape &sh) {
  bool cut = false;
  if (put_string(r->env, s, r->narrow, slot, sh, &cut) != 0) return jw_no_memory(&r->ctx);
  if (cut) mark_cut(r, r->row, r->col);
  return 0;
}

/* The fields of a value that could not be read (or of SQL NULL). */
constexpr int kNoFields[7] = {0, 0, 0, 0, 0, 0, 0};

/* The fields of kind k of a java.sql.Date, Time or Timestamp o: those of
 * its instant in the VM's default time zone (the calendar of
 * java.util.Date, years astronomical). false with the exception pending
 * when a call threw. */
bool java_sql_fields(Reader *r, jobject o, JwTemporal k, int v[7]) {
  JNIEnv *env = r->env;
  const FetchMethods &m = methods;
  if (!r->tz) {
    r->tz = env->CallStaticObjectMethod(m.time_zone, m.tz_default);
    if (env->ExceptionCheck() || !r->tz) return false;
  }
  jlong ms = env->CallLongMethod(o, m.epoch_ms);
  if (env->ExceptionCheck()) return false;
  jint off = env->CallIntMethod(r->tz, m.tz_offset, ms);
  if (env->ExceptionCheck()) return false;
  int f[6];
  jw_local_fields(jw_local_ms(ms, off), f);
  for (int i = 0; i < 6; i++)
    if (k == JW_TIMESTAMP || (k == JW_DATE) == (i < 3)) v[i] = f[i];
  if (k == JW_TIMESTAMP) {
    v[6] = env->CallIntMethod(o, m.nanos);
    if (env->ExceptionCheck()) return false;
  }
  return true;
}

/* A date, time or timestamp value (kind k) of result column jcol into v:
 * its own fields as a java.time value; when the driver does not give that,
 * the java.sql getter's. A driver that refuses java.time values for the
 * column (an SQLException, or no such method) is asked only the java.sql
 * getter from then on in this result; a runtime failure with one value (a
 * driver's own fault) concerns that value only. *present: the value is not
 * NULL. 0, 60 (posted) for a year the fields cannot carry, or 15 with the
 * getter's exception pending. */
int read_temporal(Reader *r, jobject rs, int jcol, JwTemporal k, int v[7], bool *present) {
  JNIEnv *env = r->env;
  const FetchMethods &m = methods;
  *present = false;
  bool offer = !java_time_refused(r->stmt, jcol), refusal = false;
  if (offer) {
    jobject o = env->CallObjectMethod(rs, m.get_object_as, jcol, m.java_time[k]);
    if (!env->ExceptionCheck()) {
      if (!o) return 0;
      for (int f = 0; f < 7 && !env->ExceptionCheck(); f++)
        if (m.java_time_field[k][f]) v[f] = env->CallIntMethod(o, m.java_time_field[k][f]);
      env->DeleteLocalRef(o);
      if (env->ExceptionCheck()) return STATUS_GENERAL_ERROR;
      *present = true;
      return k != JW_TIME && !jw_year_fits(v[0]) ? jw_date_overflow(&r->ctx) : 0;
    }
    if (o) env->DeleteLocalRef(o);
    jthrowable e = env->ExceptionOccurred();
    env->ExceptionClear();
    refusal = e && (env->IsInstanceOf(e, m.sql_exception) || env->IsInstanceOf(e, m.linkage_error));
    if (e) env->DeleteLocalRef(e);
  }
  jmethodID getter = k == JW_DATE ? m.get_date : k == JW_TIME ? m.get_time : m.get_timestamp;
  jobject o = env->CallObjectMethod(rs, getter, jcol);
  if (env->ExceptionCheck()) {
    if (o) env->DeleteLocalRef(o);
    return STATUS_GENERAL_ERROR;
  }
  if (refusal) refuse_java_time(r->stmt, jcol);
  if (!o) return 0;
  bool ok = java_sql_fields(r, o, k, v);
  env->DeleteLocalRef(o);
  if (!ok) return STATUS_GENERAL_ERROR;
  *present = true;
  return k != JW_TIME && !jw_year_fits(v[0]) ? jw_date_overflow(&r->ctx) : 0;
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
    case RST_DATE:
    case RST_TIME:
    case RST_TIMESTAMP: {
      JwTemporal k = col->type == RST_DATE ? JW_DATE : col->type == RST_TIME ? JW_TIME : JW_TIMESTAMP;
      int v[7] = {0, 0, 0, 0, 0, 0, 0};
      bool present = false;
      st = read_temporal(r, rs, jcol, k, v, &present);
      if (st == STATUS_GENERAL_ERROR && env->ExceptionCheck()) st = 0; /* the getter's failure, below */
      put_datetime(col->type, slot, present && !st ? v : kNoFields);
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

}  // namespace

int jstmt_fetch(JStmt *stmt, uint16_t rows, RowSet *out) {
  JNIEnv *env = stmt->jenv;
  stmt->row_count = 0;
  free(stmt->cut_rows);
  stmt->cut_rows = nullptr;
  stmt->cut_rows_len = 0;
  stmt->cut_col_last = -1;
  if (!out) return STATUS_INVALID_ARGUMENT;
  if (!(stmt->flags & JSTMT_EXECUTED)) return STATUS_SEQUENCE_ERROR;
  JLocalFrame frame(env, JFRAME_LARGE);
  const CatRowHooks *hooks = stmt->cat_hooks;
  if (hooks && hooks->fill) return hooks->fill(stmt, rows, out);
  if ((stmt->flags & JSTMT_PROC_CALL) && rows == 0) {
    int st = fetchCallProc(stmt, out);
    stmt->flags |= JSTMT_NO_MORE;
    return st;
  }
  uint32_t wanted = rows;
  if (const uint32_t limit = jstmt_row_limit(stmt)) {
    uint32_t left = limit > stmt->rows_fetched ? limit - stmt->rows_fetched : 0;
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
  Reader r{env, stmt, {}, narrow_text(env, stmt->utf8), nullptr, false, 0, static_cast<int32_t>(wanted)};
  jstmt_ctx(stmt, &r.ctx);
  int status = 0;
  int32_t i = 0;
  jobject rs = stmt->result_set;
  int32_t batched = fetch_batch(&r, rs, out, first_col, ncols, redirect, wanted, &status);
  if (batched >= 0) {
    i = batched;
    wanted = 0;
  }
  /* The per-value reader reads the zone at most once per fetch, when a
   * java.sql date or time value first needs it (the row-set reader reads
   * its own): a default changed meanwhile applies from the next row set on. */
  struct TzRef {
    Reader *r;
    ~TzRef() {
      if (r->tz) r->env->DeleteLocalRef(r->tz);
    }
  } tz_ref{&r};
  while (static_cast<uint32_t>(i) < wanted) {
    if (!rs) {
      stmt->flags |= JSTMT_NO_MORE;
      break;
    }
    if (hooks && hooks->more && !hooks->more(stmt)) {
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
    if (hooks && hooks->skip) {
      bool skip = false;
      if ((status = hooks->skip(stmt, rs, &skip))) break;
      if (skip) continue;
    }
    int row_status = 0;
    bool stop = false;
    r.row = i;
    for (int k = 0; k < ncols; k++) {
      ColumnBuffer *col = &out->cols[first_col + k];
      int jcol = redirect >= 0 ? 1 : k + 1;
      r.col = first_col + k;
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
    i++;
  }
  stmt->row_count = i;
  out->rows_filled = i;
  stmt->rows_fetched += static_cast<uint32_t>(i);
  if (!status && hooks && hooks->fixup) hooks->fixup(stmt, out, i);
  if (!status && r.truncated) {
    setError(&stmt->messages, STATUS_TRUNCATED);
    status = STATUS_TRUNCATED;
  }
  return status;
}

size_t jdbc_text_prefix(const char *text, size_t n, size_t cap, void *record) {
  if (!text || n <= cap) return n;
  const JStmt *stmt = static_cast<const JStmt *>(record);
  if (!stmt || stmt->utf8 == JMODE_UTF8) return utf8_prefix_len(text, n, cap);
  JSlotScope scope;
  if (scope.enter_stmt(stmt->handle)) return utf8_prefix_len(text, n, cap);
  JNIEnv *env = scope.env;
  if (jw_platform_utf8(env)) return utf8_prefix_len(text, n, cap);
  /* Another charset: the text as the String it came from, cut as the
   * fetch cuts a String to its slot. */
  jstring str = nullptr;
  if (JNewStringN(env, text, n, JMODE_PLATFORM, &str) != JTEXT_MADE) {
    env->ExceptionClear();
    return cap;
  }
  char *prefix = nullptr;
  size_t keep = cap;
  bool cut = false;
  if (jw_string_prefix_bytes(env, str, JMODE_PLATFORM, cap, &prefix, &keep, &cut) != 0) keep = cap;
  free(prefix);
  env->DeleteLocalRef(str);
  return keep < cap ? keep : cap;
}

bool jdbc_value_error(int status) {
  const ErrorRow *row = error_row(status);
  return status != 0 && row && row->sqlstate[0] == '2' && row->sqlstate[1] == '2';
}

int jdbc_Fetch(DrvHandle h, uint16_t rows, RowSet *out) {
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) return rc;
  return jstmt_fetch(scope.stmt, rows, out);
}
