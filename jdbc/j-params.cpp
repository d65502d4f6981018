/* Parameters: keeps the client's parameter rows and descriptions on the
 * statement, reads one value of a parameter row, checks it against its
 * target type and converts it into the setter call of that type.
 * Invariant: a value reaches Java only after it was checked against its
 * target type. */
#include <jni.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "agent/protocol.h"
#include "jdbc/j-bridge.h"
#include "support/sql_types.h"
#include "jdbc/j-common.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "jdbc/j-wrap-conv.h"
#include "support/log.h"
#include "support/unicode.h"

/* ---- Setter table ------------------------------------------------------- */

/* Dates and times go as java.time values (the database's own fields, any
 * era); a value the driver does not take so goes as the java.sql value. A
 * driver that refuses java.time values gets only those from the first such
 * refusal that the java.sql setter then took on (the connection's mark). */
template <int (*java_time)(JWrapCtx *, jobject, int, const TimestampRecord *, int *),
          int (*java_sql)(JWrapCtx *, jobject, int, const TimestampRecord *)>
static int set_temporal(JWrapCtx *c, jobject ps, int index, const TimestampRecord *v) {
  int refused = 0;
  if (!c->java_time_refused || !*c->java_time_refused) {
    int st = java_time(c, ps, index, v, &refused);
    if (st != STATUS_NOT_CAPABLE) return st;
  }
  int st = java_sql(c, ps, index, v);
  if (!st && refused && c->java_time_refused) *c->java_time_refused = 1;
  return st;
}

const JParamSetters jexec_default_setters = {
    .set_string = PreparedStatement_setString,
    .set_bigdecimal = PreparedStatement_setBigDecimal,
    /* Long character parameters travel as a java.io.Reader over the String,
     * so that every character (not only ASCII) reaches the driver unchanged;
     * a driver without a usable stream setter gets setString (the
     * connection's capability flag). */
    .set_char_stream = PreparedStatement_setCharacterStream,
    .set_bytes = PreparedStatement_setBytes,
    .set_binary_stream = PreparedStatement_setBinaryStream,
    .set_boolean = PreparedStatement_setBoolean,
    .set_byte = PreparedStatement_setByte,
    .set_short = PreparedStatement_setShort,
    .set_int = PreparedStatement_setInt,
    .set_long = PreparedStatement_setLong,
    .set_float = PreparedStatement_setFloat,
    .set_double = PreparedStatement_setDouble,
    .set_date = set_temporal<PreparedStatement_setLocalDate, PreparedStatement_setDate>,
    .set_time = set_temporal<PreparedStatement_setLocalTime, PreparedStatement_setTime>,
    .set_timestamp = set_temporal<PreparedStatement_setLocalDateTime, PreparedStatement_setTimestamp>,
};

/* ---- Reading values from the parameter row set ------------------------- */

/* The value of type T at p (unaligned). */
template <typename T>
static T load(const unsigned char *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* The code point of the wide characters at p[i] (of n): a high surrogate
 * value followed by a low one is the character beyond the BMP they stand
 * for (a UTF-16 client's form of it); *taken gets 2 then, else 1. */
static uint32_t wide_code_point(const unsigned char *p, size_t i, size_t n, size_t *taken) {
  uint32_t c = load<uint32_t>(p + 4 * i);
  *taken = 1;
  if (uni_is_high_surrogate(c) && i + 1 < n) {
    uint32_t low = load<uint32_t>(p + 4 * (i + 1));
    if (uni_is_low_surrogate(low)) {
      *taken = 2;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return c;
}

/* Wide characters [p, p + 4n) as the agent's UTF-8 into a malloc'd
 * scratch buffer (read back in UTF-8 mode): a pair of surrogate values is
 * the character they stand for, and a lone one takes its three-byte form
 * and so reaches the String as the UTF-16 unit it is. 121 (nothing posted)
 * for a value above U+10FFFF (or a negative one), which no String holds. */
static int wide_to_scratch(const unsigned char *p, size_t n, bool stop_at_nul, JParamValue *v,
                           char **scratch) {
  size_t chars = 0, size = 0;
  for (size_t taken; chars < n; chars += taken) {
    uint32_t c = wide_code_point(p, chars, n, &taken);
    if (c == 0 && stop_at_nul) break;
    if (c > UNI_MAX) return STATUS_BAD_CAST;
    size += static_cast<size_t>(uni_utf8_size(c));
  }
  char *buf = static_cast<char *>(malloc(size + 1));
  if (!buf) return STATUS_NO_MEMORY;
  size_t w = 0;
  for (size_t i = 0, taken; i < chars; i += taken)
    w += static_cast<size_t>(uni_utf8_put(wide_code_point(p, i, chars, &taken), buf + w));
  buf[w] = '\0';
  free(*scratch);
  *scratch = buf;
  v->kind = JPK_WIDE;
  v->text = buf;
  v->len = w;
  return 0;
}

int jexec_read_param(const RowSet *rs, uint16_t c, int32_t row, JParamValue *v, char **scratch) {
  memset(v, 0, sizeof *v);
  const ColumnBuffer *col = &rs->cols[c];
  const unsigned char *p = rs_slot(col, row);
  size_t el = col->elem_len;
  v->wire_type = static_cast<int>(col->type);
  auto bytes = [&](JParamKind kind, const unsigned char *t, size_t n) {
    v->kind = kind;
    v->text = reinterpret_cast<const char *>(t);
    v->len = n;
    return 0;
  };
  /* A value led by a count of hdr bytes; it never reaches past its slot. */
  auto counted = [&](JParamKind kind, size_t hdr) {
    if (el < hdr) return bytes(kind, p, 0);
    size_t n = hdr == 1 ? p[0] : hdr == 2 ? load<uint16_t>(p) : load<uint32_t>(p);
    return bytes(kind, p + hdr, n > el - hdr ? el - hdr : n);
  };
  auto long_value = [&](JParamKind kind) {
    LongValue lv;
    memcpy(&lv, p, sizeof lv);
    return bytes(kind, static_cast<const unsigned char *>(lv.buf), lv.buf ? lv.size : 0);
  };
  /* A number of kind JPK_SIGNED, JPK_UNSIGNED or JPK_DOUBLE. */
  auto number = [&](JParamKind kind, auto x) {
    v->kind = kind;
    if (kind == JPK_SIGNED)
      v->i = static_cast<int64_t>(x);
    else if (kind == JPK_UNSIGNED)
      v->u = static_cast<uint64_t>(x);
    else
      v->d = static_cast<double>(x);
    return 0;
  };
  auto datetime = [&](int type, const TimestampRecord &ts) {
    v->kind = JPK_DATETIME;
    v->dt_type = type;
    v->ts = ts;
    return 0;
  };
  switch (col->type) {
    case RST_CHAR:
    case RST_STRING: return bytes(JPK_TEXT, p, strnlen(reinterpret_cast<const char *>(p), el));
    case RST_LONGCHAR: return long_value(JPK_TEXT);
    case RST_VARCHAR8: return counted(JPK_TEXT, 1);
    case RST_VARCHAR16: return counted(JPK_TEXT, 2);
    case RST_VARCHAR32: return counted(JPK_TEXT, 4);
    case RST_STINYINT: return number(JPK_SIGNED, static_cast<int8_t>(p[0]));
    case RST_SHORT: return number(JPK_SIGNED, load<int16_t>(p));
    case RST_LONG: return number(JPK_SIGNED, load<int32_t>(p));
    case RST_UTINYINT: case RST_BIT: return number(JPK_UNSIGNED, p[0]);
    case RST_USHORT: return number(JPK_UNSIGNED, load<uint16_t>(p));
    case RST_ULONG: return number(JPK_UNSIGNED, load<uint32_t>(p));
    case RST_FLOAT: return number(JPK_DOUBLE, load<float>(p));
    case RST_DOUBLE: return number(JPK_DOUBLE, load<double>(p));
    case RST_DATE: {
      RsDate d = load<RsDate>(p);
      return datetime(RST_DATE, TimestampRecord{d.year, d.month, d.day, 0, 0, 0, 0});
    }
    case RST_TIME: {
      RsTime t = load<RsTime>(p);
      return datetime(RST_TIME, TimestampRecord{0, 0, 0, t.hour, t.minute, t.second, 0});
    }
    case RST_TIMESTAMP: return datetime(RST_TIMESTAMP, load<TimestampRecord>(p));
    case RST_BINARY: return bytes(JPK_BINARY, p, el);
    case RST_LONGBINARY: return long_value(JPK_BINARY);
    case RST_VARBIN8: return counted(JPK_BINARY, 1);
    case RST_VARBIN16: return counted(JPK_BINARY, 2);
    case RST_VARBIN32: return counted(JPK_BINARY, 4);
    case RST_WCHAR: return wide_to_scratch(p, el / 4, true, v, scratch);
    case RST_WSTRING: return wide_to_scratch(p, el / 4, true, v, scratch);
    case RST_LONGWCHAR: {
      LongValue lv;
      memcpy(&lv, p, sizeof lv);
      return wide_to_scratch(static_cast<const unsigned char *>(lv.buf), lv.buf ? lv.size : 0,
                             false, v, scratch);
    }
    case RST_WVARCHAR32: {
      if (el < 4) return wide_to_scratch(p, 0, false, v, scratch);
      size_t n = load<uint32_t>(p);
      if (n > (el - 4) / 4) n = (el - 4) / 4;
      return wide_to_scratch(p + 4, n, false, v, scratch);
    }
    default:
      log_msg(4, __FILE__, __LINE__, "unknown bind type [%d] in parameters",
              static_cast<int>(col->type));
      return STATUS_NOT_CAPABLE;
  }
}

int jexec_invalid_wide(JWrapCtx *ctx, int index) {
  return jw_invalid_text(ctx, nullptr, index, "32-bit wide characters");
}

/* ---- Number and date texts --------------------------------------------- */

/* A terminated copy of a short text with surrounding white space removed;
 * false when it does not fit. */
bool jexec_trimmed_copy(const char *text, size_t len, char *buf, size_t cap) {
  while (len && (*text == ' ' || *text == '\t')) {
    text++;
    len--;
  }
  while (len && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\0')) len--;
  if (len >= cap) return false;
  memcpy(buf, text, len);
  buf[len] = '\0';
  return true;
}

/* The whole text as a base-10 integer: 0, 121 not a number, 58 beyond
 * 64 bits. */
static int parse_whole_long(const char *text, size_t len, long *out) {
  char buf[64];
  if (!jexec_trimmed_copy(text, len, buf, sizeof buf) || !buf[0]) return STATUS_BAD_CAST;
  errno = 0;
  char *end;
  long v = strtol(buf, &end, 10);
  if (end == buf || *end) return STATUS_BAD_CAST;
  if (errno == ERANGE) return STATUS_OUT_OF_RANGE;
  *out = v;
  return 0;
}

static int parse_whole_double(const char *text, size_t len, double *out) {
  char buf[128];
  if (!jexec_trimmed_copy(text, len, buf, sizeof buf) || !buf[0]) return STATUS_BAD_CAST;
  char *end;
  double v = strtod(buf, &end);
  if (end == buf || *end || std::isnan(v)) return STATUS_BAD_CAST;
  *out = v;
  return 0;
}

/* A valid numeric literal: [+-]digits[.digits][e[+-]digits] with at least
 * one digit before the exponent. */
bool jexec_numeric_literal(const char *s) {
  const char *p = s;
  if (*p == '+' || *p == '-') p++;
  int digits = 0;
  while (*p >= '0' && *p <= '9') p++, digits++;
  if (*p == '.') {
    p++;
    while (*p >= '0' && *p <= '9') p++, digits++;
  }
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') p++;
  }
  return *p == '\0';
}

static int days_in_month(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return d[m - 1];
}

int jexec_datetime_valid(const TimestampRecord *ts, int target) {
  bool date = target == SQLTYPE_DATE || target == SQLTYPE_TYPE_DATE || target == SQLTYPE_TIMESTAMP || target == SQLTYPE_TYPE_TIMESTAMP;
  bool time = target == SQLTYPE_TIME || target == SQLTYPE_TYPE_TIME || target == SQLTYPE_TIMESTAMP || target == SQLTYPE_TYPE_TIMESTAMP;
  /* Years are astronomical (1 BC is 0) and proleptic Gregorian. */
  if (date && (ts->year < -9999 || ts->month < 1 || ts->month > 12 || ts->day < 1 ||
               ts->day > days_in_month(ts->year, ts->month)))
    return 0;
  if (time && (ts->hour > 23 || ts->minute > 59 || ts->second > 59)) return 0;
  if ((target == SQLTYPE_TIMESTAMP || target == SQLTYPE_TYPE_TIMESTAMP) && ts->fraction > 999999999u) return 0;
  return 1;
}

static bool only_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return *p == '\0';
}

int ParseTimestampString(const char *text, TimestampRecord *out) {
  if (!text || !out) return 0;
  TimestampRecord r{};
  int a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0, n = -1;
  bool iso = strlen(text) >= 5 && text[4] == '-';
  int got = iso ? sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &a, &b, &c, &h, &mi, &s, &n)
                : sscanf(text, "%2d.%2d.%4d %2d:%2d:%2d%n", &a, &b, &c, &h, &mi, &s, &n);
  if (got >= 5) {
    int year = iso ? a : c, day = iso ? c : a;
    r.year = static_cast<int16_t>(year);
    r.month = static_cast<uint16_t>(b);
    r.day = static_cast<uint16_t>(day);
    r.hour = static_cast<uint16_t>(h);
    r.minute = static_cast<uint16_t>(mi);
    if (got == 6 && n >= 0) {
      r.second = static_cast<uint16_t>(s);
      const char *p = text + n;
      if (*p == '.') {
        p++;
        uint32_t frac = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 9) frac = frac * 10 + static_cast<uint32_t>(*p++ - '0'), digits++;
        while (*p >= '0' && *p <= '9') p++; /* digits beyond nanoseconds are dropped */
        for (int i = digits; i < 9; i++) frac *= 10;
        r.fraction = frac;
      }
      if (!only_blanks(p)) return 0;
    } else if (got == 5) {
      /* "date hh:mm": nothing may follow the minutes but blanks. */
      int m2 = -1;
      if (iso) sscanf(text, "%*4d-%*2d-%*2d %*2d:%*2d%n", &m2);
      else sscanf(text, "%*2d.%*2d.%*4d %*2d:%*2d%n", &m2);
      if (m2 < 0 || !only_blanks(text + m2)) return 0;
    } else {
      return 0;
    }
    *out = r;
    return 1;
  }
  n = -1;
  got = iso ? sscanf(text, "%4d-%2d-%2d%n", &a, &b, &c, &n) : sscanf(text, "%2d.%2d.%4d%n", &a, &b, &c, &n);
  if (got == 3 && n >= 0 && only_blanks(text + n)) {
    r.year = static_cast<int16_t>(iso ? a : c);
    r.month = static_cast<uint16_t>(b);
    r.day = static_cast<uint16_t>(iso ? c : a);
    *out = r;
    return 1;
  }
  n = -1;
  int m3 = -1;
  got = sscanf(text, "%2d:%2d%n:%2d%n", &h, &mi, &n, &s, &m3);
  if (got == 2 || got == 3) {
    int end = got == 3 ? m3 : n;
    if (end < 0 || !only_blanks(text + end)) return 0;
    r.hour = static_cast<uint16_t>(h);
    r.minute = static_cast<uint16_t>(mi);
    r.second = static_cast<uint16_t>(got == 3 ? s : 0);
    *out = r;
    return 1;
  }
  return 0;
}

/* ---- Converting one value ------------------------------------------------ */

static int post(JWrapCtx *ctx, int status) {
  setError(ctx->msgs, status);
  return status;
}

static int float_range(JWrapCtx *ctx, double v, float *out) {
  if (!(v >= -3.4028234663852886e38 && v <= 3.4028234663852886e38)) {
    log_msg(3, __FILE__, __LINE__, "Float value out of range [%f]", v);
    return post(ctx, STATUS_OUT_OF_RANGE);
  }
  *out = static_cast<float>(v);
  return 0;
}

/* A double truncated toward zero into [lo, hi]; 58 outside. */
static int trunc_range(JWrapCtx *ctx, double d, long lo, long hi, long *out) {
  if (!(d > static_cast<double>(lo) - 1.0 && d < static_cast<double>(hi) + 1.0))
    return post(ctx, STATUS_OUT_OF_RANGE);
  *out = static_cast<long>(d);
  return 0;
}

/* The integral value of a text, signed, unsigned or double value, checked
 * to lie in [lo, hi] (58 outside, 121 for a text that is not a number). */
static int integral(JWrapCtx *ctx, const JParamValue *v, long lo, long hi, long *out) {
  long x = 0;
  switch (v->kind) {
    case JPK_TEXT:
    case JPK_WIDE: {
      int st = parse_whole_long(v->text, v->len, &x);
      if (st) return post(ctx, st);
      break;
    }
    case JPK_SIGNED: x = static_cast<long>(v->i); break;
    case JPK_UNSIGNED:
      if (v->u > static_cast<uint64_t>(hi)) return post(ctx, STATUS_OUT_OF_RANGE);
      x = static_cast<long>(v->u);
      break;
    case JPK_DOUBLE: {
      int st = trunc_range(ctx, v->d, lo, hi, &x);
      if (st) return st;
      break;
    }
    default: return STATUS_NOT_CAPABLE;
  }
  if (x < lo || x > hi) return post(ctx, STATUS_OUT_OF_RANGE);
  *out = x;
  return 0;
}

static int text_double(JWrapCtx *ctx, const JParamValue *v, double *out) {
  int st = parse_whole_double(v->text, v->len, out);
  return st ? post(ctx, st) : 0;
}

/* The first n bytes of a binary value; 121 when it is shorter. */
static int binary_head(JWrapCtx *ctx, const JParamValue *v, size_t n, void *out) {
  if (v->len < n) return post(ctx, STATUS_BAD_CAST);
  memcpy(out, v->text, n);
  return 0;
}

static bool is_text(const JParamValue *v) { return v->kind == JPK_TEXT || v->kind == JPK_WIDE; }

/* A SMALLINT or TINYINT value (T its width) before its range check: a
 * binary value's first bytes, else the integral value over the widest range,
 * so the range message names the value. */
template <typename T>
static int small_integral(JWrapCtx *ctx, const JParamValue *v, long *out) {
  if (v->kind == JPK_BINARY) {
    T t;
    if (int st = binary_head(ctx, v, sizeof t, &t)) return st;
    *out = t;
    return 0;
  }
  if (is_text(v) || v->kind == JPK_SIGNED || v->kind == JPK_DOUBLE)
    return integral(ctx, v, LONG_MIN, LONG_MAX, out);
  return STATUS_NOT_CAPABLE;
}

/* Binds a SMALLINT (T int16_t) or TINYINT (T int8_t) value: an unsigned
 * value within T's unsigned range through the setter of the wider type W;
 * any other value checked to T's range (logged as "<what> value out of
 * range") through the setter of T. */
template <typename T, typename W>
static int bind_small(JWrapCtx *ctx, jobject ps, int i, const JParamValue *v, const char *what,
                      int (*set_wider)(JWrapCtx *, jobject, int, W), int (*set)(JWrapCtx *, jobject, int, T)) {
  if (v->kind == JPK_UNSIGNED) {
    if (v->u > std::numeric_limits<std::make_unsigned_t<T>>::max()) return post(ctx, STATUS_OUT_OF_RANGE);
    return set_wider(ctx, ps, i, static_cast<W>(v->u));
  }
  long x;
  if (int st = small_integral<T>(ctx, v, &x)) return st;
  if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max()) {
    log_msg(3, __FILE__, __LINE__, "%s value out of range [%ld]", what, x);
    return post(ctx, STATUS_OUT_OF_RANGE);
  }
  return set(ctx, ps, i, static_cast<T>(x));
}

/* Binds a BIGINT value through setLong: a text parsed in full, a signed or
 * unsigned value, a double truncated toward zero. A value outside the
 * signed 64-bit range is logged and answers 58. */
static int bind_bigint(JWrapCtx *ctx, const JParamSetters *ops, jobject ps, int i, const JParamValue *v) {
  char shown[80];
  shown[0] = '\0';
  switch (v->kind) {
    case JPK_TEXT:
    case JPK_WIDE: {
      long parsed = 0;
      int st = parse_whole_long(v->text, v->len, &parsed);
      if (st == STATUS_OUT_OF_RANGE) {
        jexec_trimmed_copy(v->text, v->len < 64 ? v->len : 64, shown, sizeof shown);
        break;
      }
      if (st) return post(ctx, st);
      return ops->set_long(ctx, ps, i, static_cast<int64_t>(parsed));
    }
    case JPK_SIGNED: return ops->set_long(ctx, ps, i, v->i);
    case JPK_UNSIGNED:
      if (v->u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        snprintf(shown, sizeof shown, "%lu", static_cast<unsigned long>(v->u));
        break;
      }
      return ops->set_long(ctx, ps, i, static_cast<int64_t>(v->u));
    case JPK_DOUBLE:
      /* [-2^63, 2^63) holds exactly the doubles whose truncation fits. */
      if (!(v->d >= -0x1p63 && v->d < 0x1p63)) {
        snprintf(shown, sizeof shown, "%.17g", v->d);
        break;
      }
      return ops->set_long(ctx, ps, i, static_cast<int64_t>(v->d));
    case JPK_BINARY: return ops->set_bytes(ctx, ps, i, v->text, v->len);
    default: return STATUS_NOT_CAPABLE;
  }
  log_msg(3, __FILE__, __LINE__, "Long value out of range [%s]", shown);
  return post(ctx, STATUS_OUT_OF_RANGE);
}

/* Formats a number for a character target. */
static size_t number_text(const JParamValue *v, char *buf, size_t cap) {
  int n = 0;
  if (v->kind == JPK_SIGNED) n = snprintf(buf, cap, "%ld", static_cast<long>(v->i));
  else if (v->kind == JPK_UNSIGNED) n = snprintf(buf, cap, "%lu", static_cast<unsigned long>(v->u));
  else n = snprintf(buf, cap, "%.17g", v->d);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

/* Text of a text or wide value with the mode it is read in. */
static int text_mode(JWrapCtx *ctx, const JParamValue *v) {
  return v->kind == JPK_WIDE ? JMODE_UTF8 : ctx->utf8;
}

static bool is_number(const JParamValue *v) {
  return v->kind == JPK_SIGNED || v->kind == JPK_UNSIGNED || v->kind == JPK_DOUBLE;
}

/* The value bytes of a number for a binary target: 4 for integers, 8 for doubles. */
static size_t number_bytes(const JParamValue *v, unsigned char *out) {
  if (v->kind == JPK_DOUBLE) {
    memcpy(out, &v->d, 8);
    return 8;
  }
  uint32_t x = v->kind == JPK_SIGNED ? static_cast<uint32_t>(static_cast<int32_t>(v->i))
                                     : static_cast<uint32_t>(v->u);
  memcpy(out, &x, 4);
  return 4;
}

static int date_value(JWrapCtx *ctx, const JParamValue *v, int target, TimestampRecord *ts) {
  if (is_text(v)) {
    char buf[80];
    if (!jexec_trimmed_copy(v->text, v->len, buf, sizeof buf) || !ParseTimestampString(buf, ts))
      return post(ctx, STATUS_BAD_DATETIME);
  } else if (v->kind == JPK_DATETIME) {
    *ts = v->ts;
  } else {
    return STATUS_NOT_CAPABLE;
  }
  if (!jexec_datetime_valid(ts, target)) return post(ctx, STATUS_BAD_DATETIME);
  return 0;
}

/* A value as a double for a REAL (binary: a 4-byte float) or a DOUBLE
 * (binary: an 8-byte double) target. */
static int floating(JWrapCtx *ctx, const JParamValue *v, bool binary_double, double *d) {
  if (is_text(v)) return text_double(ctx, v, d);
  if (v->kind == JPK_SIGNED) {
    *d = static_cast<double>(v->i);
  } else if (v->kind == JPK_UNSIGNED) {
    *d = static_cast<double>(v->u);
  } else if (v->kind == JPK_DOUBLE) {
    *d = v->d;
  } else if (v->kind == JPK_BINARY && binary_double) {
    return binary_head(ctx, v, 8, d);
  } else if (v->kind == JPK_BINARY) {
    float f;
    if (int st = binary_head(ctx, v, 4, &f)) return st;
    *d = f;
  } else {
    return STATUS_NOT_CAPABLE;
  }
  return 0;
}

int jexec_bind_value(JWrapCtx *ctx, const JParamSetters *ops, jobject ps, int i, int target,
                     const JParamValue *v) {
  char num[64];
  unsigned char raw[8];
  switch (target) {
    case SQLTYPE_BIGINT: return bind_bigint(ctx, ops, ps, i, v);
    case SQLTYPE_CHAR: case SQLTYPE_VARCHAR: case SQLTYPE_WVARCHAR: case SQLTYPE_WCHAR:
      if (is_text(v)) return ops->set_string(ctx, ps, i, v->text, v->len, text_mode(ctx, v));
      if (is_number(v)) return ops->set_string(ctx, ps, i, num, number_text(v, num, sizeof num), ctx->utf8);
      if (v->kind == JPK_BINARY) return ops->set_bytes(ctx, ps, i, v->text, v->len);
      return STATUS_NOT_CAPABLE;
    case SQLTYPE_NUMERIC: case SQLTYPE_DECIMAL:
      if (is_text(v)) return ops->set_bigdecimal(ctx, ps, i, v->text, v->len, text_mode(ctx, v));
      if (v->kind == JPK_SIGNED) return ops->set_int(ctx, ps, i, static_cast<int32_t>(v->i));
      if (v->kind == JPK_UNSIGNED) return ops->set_long(ctx, ps, i, static_cast<int64_t>(v->u));
      if (v->kind == JPK_DOUBLE) return ops->set_double(ctx, ps, i, v->d);
      if (v->kind == JPK_BINARY) return ops->set_bytes(ctx, ps, i, v->text, v->len);
      return STATUS_NOT_CAPABLE;
    case SQLTYPE_INTEGER: {
      if (v->kind == JPK_UNSIGNED) return ops->set_long(ctx, ps, i, static_cast<int64_t>(v->u));
      if (v->kind == JPK_BINARY) {
        int32_t x;
        if (int st = binary_head(ctx, v, 4, &x)) return st;
        return ops->set_int(ctx, ps, i, x);
      }
      long x;
      if (int st = integral(ctx, v, INT32_MIN, INT32_MAX, &x)) return st;
      return ops->set_int(ctx, ps, i, static_cast<int32_t>(x));
    }
    case SQLTYPE_SMALLINT: return bind_small<int16_t, int32_t>(ctx, ps, i, v, "Short", ops->set_int, ops->set_short);
    case SQLTYPE_TINYINT: return bind_small<int8_t, int16_t>(ctx, ps, i, v, "Byte", ops->set_short, ops->set_byte);
    case SQLTYPE_REAL: {
      double d;
      if (int st = floating(ctx, v, false, &d)) return st;
      float f;
      if (int st = float_range(ctx, d, &f)) return st;
      return ops->set_float(ctx, ps, i, f);
    }
    case SQLTYPE_FLOAT: case SQLTYPE_DOUBLE: {
      /* FLOAT is double precision. */
      double d;
      if (int st = floating(ctx, v, true, &d)) return st;
      return ops->set_double(ctx, ps, i, d);
    }
    case SQLTYPE_DATE: case SQLTYPE_TYPE_DATE: case SQLTYPE_TIME: case SQLTYPE_TYPE_TIME: case SQLTYPE_TIMESTAMP: case SQLTYPE_TYPE_TIMESTAMP: {
      TimestampRecord ts{};
      if (int st = date_value(ctx, v, target, &ts)) return st;
      if (target == SQLTYPE_DATE || target == SQLTYPE_TYPE_DATE) return ops->set_date(ctx, ps, i, &ts);
      if (target == SQLTYPE_TIME || target == SQLTYPE_TYPE_TIME) return ops->set_time(ctx, ps, i, &ts);
      return ops->set_timestamp(ctx, ps, i, &ts);
    }
    case SQLTYPE_LONGVARCHAR: case SQLTYPE_WLONGVARCHAR:
      if (is_text(v)) return ops->set_char_stream(ctx, ps, i, v->text, v->len, text_mode(ctx, v));
      if (is_number(v))
        return ops->set_char_stream(ctx, ps, i, num, number_text(v, num, sizeof num), ctx->utf8);
      if (v->kind == JPK_BINARY) return ops->set_binary_stream(ctx, ps, i, v->text, v->len);
      return STATUS_NOT_CAPABLE;
    case SQLTYPE_BIT:
      if (is_text(v)) {
        char ch = v->len ? v->text[0] : '\0';
        return ops->set_boolean(ctx, ps, i, ch == 'T' || ch == 't' || ch == '1');
      }
      if (v->kind == JPK_SIGNED) return ops->set_boolean(ctx, ps, i, v->i != 0);
      if (v->kind == JPK_UNSIGNED) return ops->set_boolean(ctx, ps, i, v->u != 0);
      if (v->kind == JPK_DOUBLE) return ops->set_boolean(ctx, ps, i, v->d != 0);
      if (v->kind == JPK_BINARY) {
        unsigned char b;
        if (int st = binary_head(ctx, v, 1, &b)) return st;
        return ops->set_boolean(ctx, ps, i, b != 0);
      }
      return STATUS_NOT_CAPABLE;
    case SQLTYPE_LONGVARBINARY:
      if (is_text(v)) return ops->set_char_stream(ctx, ps, i, v->text, v->len, text_mode(ctx, v));
      if (is_number(v)) return ops->set_binary_stream(ctx, ps, i, raw, number_bytes(v, raw));
      if (v->kind == JPK_BINARY) return ops->set_binary_stream(ctx, ps, i, v->text, v->len);
      return STATUS_NOT_CAPABLE;
    case SQLTYPE_VARBINARY: case SQLTYPE_BINARY:
      /* A text for a binary target is its bytes (drivers refuse a String
       * for a binary column). */
      if (is_text(v)) return ops->set_bytes(ctx, ps, i, v->text, v->len);
      if (is_number(v)) return ops->set_bytes(ctx, ps, i, raw, number_bytes(v, raw));
      if (v->kind == JPK_BINARY) return ops->set_bytes(ctx, ps, i, v->text, v->len);
      return STATUS_NOT_CAPABLE;
    default: return STATUS_NOT_CAPABLE;
  }
}

/* ---- Parameter state ----------------------------------------------------- */

int jstmt_set_params(JStmt *stmt, RowSet *params) {
  rs_destroy(&stmt->params);
  stmt->params = params;
  stmt->flags |= JSTMT_PARAMS_DIRTY;
  return 0;
}

int jstmt_set_param_descs(JStmt *stmt, uint16_t count, const ParamDesc *descs) {
  free(stmt->param_descs);
  stmt->param_descs = nullptr;
  stmt->nparam_descs = 0;
  if (count && descs) {
    auto *copy = static_cast<ParamDesc *>(malloc(sizeof(ParamDesc) * count));
    if (!copy) return STATUS_NO_MEMORY;
    memcpy(copy, descs, sizeof(ParamDesc) * count);
    stmt->param_descs = copy;
    stmt->nparam_descs = count;
  }
  stmt->flags |= JSTMT_PARAMS_DIRTY;
  return 0;
}

int defaultParamDescs(JStmt *stmt) {
  coldescs_free(stmt->param_cols, stmt->nparams);
  stmt->param_cols = nullptr;
  stmt->nparams = 0;
  int n = stmt->parsed.markers;
  if (n <= 0) return 0;
  ColumnDescriptor *d = coldescs_alloc(static_cast<size_t>(n));
  if (!d) return STATUS_NO_MEMORY;
  bool call = (stmt->flags & JSTMT_PROC_CALL) != 0;
  for (int i = 0; i < n; i++) {
    if (call) strcpy(d[i].name, "*B");
    d[i].sql_type_desc = -9999;
    d[i].sql_type = 12;
    d[i].col_size = 255;
    d[i].scale = 0;
    d[i].display_size = 255;
    d[i].wire_type = RST_STRING;
    d[i].buffer_len = 0;
    d[i].flags = 2;
  }
  stmt->param_cols = d;
  stmt->nparams = static_cast<uint16_t>(n);
  return 0;
}

/* The driver's own type of parameter index (ParameterMetaData); 0, or 15
 * with nothing posted. */
static int driver_param_type(JNIEnv *env, jobject ps, int index, int *out) {
  jclass ps_cls = JFindClass(env, "java/sql/PreparedStatement");
  jclass md_cls = JFindClass(env, "java/sql/ParameterMetaData");
  jmethodID get_md = ps_cls ? JGetMethodID(env, ps_cls, "getParameterMetaData", "()Ljava/sql/ParameterMetaData;") : nullptr;
  jmethodID get_type = md_cls ? JGetMethodID(env, md_cls, "getParameterType", "(I)I") : nullptr;
  if (!get_md || !get_type) {
    env->ExceptionClear();
    return STATUS_GENERAL_ERROR;
  }
  jobject md = env->CallObjectMethod(ps, get_md);
  if (env->ExceptionCheck() || !md) {
    env->ExceptionClear();
    return STATUS_GENERAL_ERROR;
  }
  jint t = env->CallIntMethod(md, get_type, static_cast<jint>(index));
  env->DeleteLocalRef(md);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return STATUS_GENERAL_ERROR;
  }
  *out = t;
  return 0;
}

/* setNull with the described type; a driver that refuses a NULL of that
 * type for the column (a LONGVARBINARY NULL for a BLOB) gets one of the
 * parameter's own type instead. */
static int set_null(JStmt *stmt, JWrapCtx *ctx, int index, int target) {
  const int pending = msglist_mark(&stmt->messages);
  int st = PreparedStatement_setNull(ctx, stmt->statement, index, target);
  if (!st) return 0;
  int own = 0;
  if (driver_param_type(stmt->jenv, stmt->statement, index, &own) || own == target) return st;
  if (PreparedStatement_setNull(ctx, stmt->statement, index, own)) return st;
  msglist_drop_after(&stmt->messages, pending); /* the refusal of the first */
  return 0;
}

const ParamDesc *jexec_param_desc(const JStmt *stmt, int c) {
  return c < stmt->nparam_descs ? &stmt->param_descs[c] : nullptr;
}

int bindParams(JStmt *stmt, int row) {
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  if (stmt->statement) {
    if (int st = PreparedStatement_clearParameters(&ctx, stmt->statement)) return st;
  }
  RowSet *rs = stmt->params;
  if (rs && stmt->statement) {
    if (row < 0 || row >= rs->rows_filled) return STATUS_PARAM_COUNT;
    bool call = (stmt->flags & JSTMT_PROC_CALL) != 0;
    char *scratch = nullptr;
    for (uint16_t c = 0; c < rs->cols_used; c++) {
      const ParamDesc *pd = jexec_param_desc(stmt, c);
      int target = pd ? pd->sql_type : 1;
      int dir = pd && pd->direction ? pd->direction : 1;
      int index = c + 1;
      int st = 0;
      if (call && dir == 4) {
        /* An output-only parameter takes no value: drivers refuse one. */
      } else if (rs->cols[c].ind[row] != 0) {
        /* Only indicator 0 carries a value. */
        st = set_null(stmt, &ctx, index, target);
      } else {
        JParamValue v;
        st = jexec_read_param(rs, c, row, &v, &scratch);
        if (st == STATUS_BAD_CAST) st = jexec_invalid_wide(&ctx, index);
        if (!st) st = jexec_bind_value(&ctx, &jexec_default_setters, stmt->statement, index, target, &v);
      }
      if (!st && call && (dir == 2 || dir == 4)) {
        st = CallableStatement_registerOutParameter(&ctx, stmt->statement, index, target);
        if (!st) stmt->flags |= JSTMT_OUT_PENDING;
      }
      if (st) {
        free(scratch);
        return st;
      }
    }
    free(scratch);
  }
  stmt->flags &= static_cast<uint16_t>(~JSTMT_PARAMS_DIRTY);
  return 0;
}

