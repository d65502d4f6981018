/* Conversions of the JDBC method wrappers between C values and Java objects.
 * A client's text becomes a String only when its bytes are valid in the
 * client's encoding (never with a replaced character); text in UTF-8 mode
 * is real UTF-8 both ways (characters above U+FFFF, surrogate units and
 * U+0000 survive); sizes from Java are taken as 64-bit counts before any
 * buffer is sized, and no helper leaves a local reference behind. */
#include "jdbc/j-wrap-conv.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "jdbc/j-errors.h"
#include "jdbc/j-records.h"
#include "jdbc/j-call.h"
#include "jdbc/j-vm.h"
#include "support/log.h"
#include "support/unicode.h"
#include "support/utf8.h"

// Builds a context for calls made on the connection itself, so there is no statement object (null
// in the fourth slot); the three capability flags point into the connection so that what one call
// learns is seen by later calls.
JWrapCtx jw_conn_ctx(JConn *conn) {
  return JWrapCtx{conn->jenv,
                  conn->utf8,
                  &conn->messages,
                  nullptr,
                  &conn->can_set_char_stream,
                  &conn->can_set_binary_stream,
                  &conn->java_time_refused};
}

// The statement's own environment, mode and message list are used, while the capability flags are
// shared with the statement's connection; a statement without a connection gets null flag
// pointers.
JWrapCtx jw_stmt_ctx(JStmt *stmt) {
  JConn *conn = stmt->conn;
  return JWrapCtx{stmt->jenv,
                  stmt->utf8,
                  &stmt->messages,
                  &stmt->statement,
                  conn ? &conn->can_set_char_stream : nullptr,
                  conn ? &conn->can_set_binary_stream : nullptr,
                  conn ? &conn->java_time_refused : nullptr};
}

// Formats only when tracing is on, so untraced calls pay nothing; a line longer than 511 bytes is
// cut by vsnprintf.
void jw_trace(const char *fmt, ...) {
  if (!jvm_tracing()) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // The formatted line is passed as a "%s" argument so that any percent sign it holds is printed
  // as it stands, not read as a format.
  log_msg(7, __FILE__, __LINE__, "%s", line);
}

// A failed Java call may leave nothing pending, and then CheckException answers 0; general error
// is answered instead, so a failure never reads as success.
int jw_fail(JWrapCtx *ctx) {
  int st = CheckException(ctx->env, ctx->utf8, ctx->msgs);
  return st ? st : STATUS_GENERAL_ERROR;
}

// The exception is taken and cleared first because the class lookups and IsInstanceOf below are
// JNI calls that must not run with an exception pending.
bool jw_take_unsupported(JNIEnv *env) {
  if (!env || !env->ExceptionCheck()) return false;
  jthrowable e = env->ExceptionOccurred();
  env->ExceptionClear();
  if (!e) return false;
  // The throwable from ExceptionOccurred is a local reference; hold deletes it on every return
  // path below.
  JwLocal hold(env, e);
  auto is = [&](const char *cls_name) {
    jclass cls = JFindClass(env, cls_name);
    if (!cls) {
      // A class the VM cannot find leaves its own exception, which is cleared so the next test can
      // run; such a class simply does not match.
      env->ExceptionClear();
      return false;
    }
    return env->IsInstanceOf(e, cls) == JNI_TRUE;
  };
  if (is("java/sql/SQLFeatureNotSupportedException") || is("java/lang/UnsupportedOperationException") ||
      is("java/lang/LinkageError"))
    return true;
  // Only an SQLException carries an SQLSTATE, so any other throwable is a failure of the call
  // itself.
  if (!is("java/sql/SQLException")) return false;
  jobject state = nullptr;
  if (JCallObjectMethod(env, e, nullptr, "getSQLState", "()Ljava/lang/String;", &state)) {
    // When getSQLState itself throws, the state is unknown and the refusal is not treated as
    // unsupported.
    env->ExceptionClear();
    jw_drop(env, state);
    return false;
  }
  JwLocal hold_state(env, state);
  // Six zeroed bytes hold at most five state characters and always keep a terminator, even for a
  // short or null state.
  char s[6] = "";
  if (state) {
    const jsize n = env->GetStringLength(static_cast<jstring>(state));
    jchar units[5] = {};
    const jsize take = n < 5 ? n : 5;
    env->GetStringRegion(static_cast<jstring>(state), 0, take, units);
    // Each of the first five UTF-16 units becomes one byte; a non-ASCII unit becomes '?', which
    // can match none of the codes tested below.
    for (jsize i = 0; i < take; i++) s[i] = units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
  }
  // Class 0A is tested on its first two characters only, so "0A000" and "0a001" both match; the
  // two other codes must match the whole five characters, ignoring case.
  return (s[0] == '0' && (s[1] == 'A' || s[1] == 'a')) || strcasecmp(s, "HYC00") == 0 ||
         strcasecmp(s, "S1C00") == 0;
}

void jw_drop(JNIEnv *env, jobject obj) {
  if (env && obj) env->DeleteLocalRef(obj);
}

int jw_no_memory(JWrapCtx *ctx) {
  log_msg(3, __FILE__, __LINE__, "Memory allocation failure");
  setErrorMsg(ctx->msgs, "Memory allocation failure", STATUS_GENERAL_ERROR);
  return STATUS_GENERAL_ERROR;
}

const char *jw_encoding_name(JNIEnv *env, int mode) {
  return mode == JMODE_UTF8 ? "UTF-8" : JPlatformCharsetOf(env).name;
}

int jw_invalid_text(JWrapCtx *ctx, const char *what, int index, const char *encoding) {
  char text[200];
  char param[32];
  if (!what) {
    std::snprintf(param, sizeof param, "Parameter %d", index);
    what = param;
  }
  // A message longer than the 200-byte buffer is cut by snprintf; the same text is logged at level
  // 4 and posted with the bad-cast status.
  std::snprintf(text, sizeof text, "%s: text not valid in the client's character encoding (%s)", what, encoding);
  log_msg(4, __FILE__, __LINE__, "%s", text);
  setErrorMsg(ctx->msgs, text, STATUS_BAD_CAST);
  return STATUS_BAD_CAST;
}

/* A client text of len bytes as a String in mode: a text that is not valid
 * there is refused (jw_invalid_text, naming what or parameter index); a
 * String that cannot be made answers 15 with the VM's exception posted, or
 * 16 when memory ran out on this side. */
static int client_text(JWrapCtx *ctx, const char *bytes, size_t len, int mode, const char *what, int index,
                       jstring *out) {
  *out = nullptr;
  // Without an environment no String can be made and nothing can be posted, so general error is
  // answered at once.
  if (!ctx->env) return STATUS_GENERAL_ERROR;
  jstring s = nullptr;
  switch (JNewStringN(ctx->env, bytes, len, mode, &s)) {
    case JTEXT_MADE:
      *out = s;
      return 0;
    case JTEXT_INVALID: return jw_invalid_text(ctx, what, index, jw_encoding_name(ctx->env, mode));
    // Any result other than made or invalid lands here, and a half-made String is deleted before
    // the cause is decided.
    default:
      jw_drop(ctx->env, s);
      // No pending exception means the failure happened on this side before the VM was asked, so
      // it is only logged and answered as no memory.
      if (!ctx->env->ExceptionCheck()) {
        log_msg(3, __FILE__, __LINE__, "Memory allocation failure");
        return STATUS_NO_MEMORY;
      }
      CheckException(ctx->env, ctx->utf8, ctx->msgs);
      return STATUS_GENERAL_ERROR;
  }
}

int jw_text_arg(JWrapCtx *ctx, const char *text, const char *what, jstring *out) {
  // A null text becomes the empty text, so the caller always gets a String on success.
  if (!text) text = "";
  return client_text(ctx, text, std::strlen(text), ctx->utf8, what, 0, out);
}

int jw_catalog_arg(JWrapCtx *ctx, const char *text, int conv, const char *what, jstring *out) {
  *out = nullptr;
  // A null name is passed on as a null String unless the convention is JARG_E, where jw_text_arg
  // turns it into the empty text.
  if (!text && conv != JARG_E) return 0;
  // Under JARG_N an empty name also stands for no name and yields a null String; any other text is
  // converted.
  if (text && !*text && conv == JARG_N) return 0;
  return jw_text_arg(ctx, text, what, out);
}

int jw_param_text(JWrapCtx *ctx, const char *bytes, size_t len, int utf8, int index, jstring *out) {
  // A null buffer is read as zero bytes whatever len says, so nothing is read through it.
  if (!bytes) len = 0;
  return client_text(ctx, bytes, len, utf8, nullptr, index, out);
}

int jw_string_bytes(JNIEnv *env, jstring str, int utf8, char **out, size_t *n) {
  *out = nullptr;
  *n = 0;
  // UTF-8 mode does not go through getBytes, so characters above U+FFFF, lone surrogates and
  // U+0000 keep their own UTF-8 bytes.
  if (utf8 == JMODE_UTF8) {
    *out = JStringToUtf8(env, str, n);
    if (!*out) {
      env->ExceptionClear();
      return STATUS_GENERAL_ERROR;
    }
    return 0;
  }
  jobject arr = nullptr;
  // Other modes use the VM's default charset through String.getBytes(); a null array counts as a
  // failure.
  if (JCallObjectMethod(env, str, nullptr, "getBytes", "()[B", &arr) != 0 || !arr) {
    jw_drop(env, arr);
    env->ExceptionClear();
    return STATUS_GENERAL_ERROR;
  }
  JwLocal hold(env, arr);
  jsize count = env->GetArrayLength(static_cast<jbyteArray>(arr));
  size_t size = count > 0 ? static_cast<size_t>(count) : 0;
  // One byte beyond the count keeps the terminator, so an empty array still yields an allocated,
  // terminated empty text.
  char *copy = static_cast<char *>(std::malloc(size + 1));
  if (!copy) return STATUS_GENERAL_ERROR;
  if (size)
    env->GetByteArrayRegion(static_cast<jbyteArray>(arr), 0, static_cast<jsize>(size),
                            reinterpret_cast<jbyte *>(copy));
  // Any exception from the region copy means the buffer cannot be trusted, so it is freed and
  // nothing is handed out.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    std::free(copy);
    return STATUS_GENERAL_ERROR;
  }
  copy[size] = '\0';
  *out = copy;
  *n = size;
  return 0;
}

bool jw_platform_utf8(JNIEnv *env) { return JPlatformCharsetOf(env).utf8; }

int jw_string_prefix_bytes(JNIEnv *env, jstring str, int utf8, size_t cap, char **out, size_t *n, bool *cut) {
  *cut = false;
  // The whole text is converted first; a text that already fits is answered as it is, uncut.
  if (int st = jw_string_bytes(env, str, utf8, out, n)) return st;
  if (*n <= cap) return 0;
  *cut = true;
  // In UTF-8 the start bytes of characters can be recognised, so cutting back to cap bytes without
  // splitting a character is enough; k never exceeds cap or n, so the terminator stays inside the
  // buffer.
  if (utf8 == JMODE_UTF8 || jw_platform_utf8(env)) {
    const size_t k = utf8_prefix_len(*out, *n, cap);
    (*out)[k] = '\0';
    *n = k;
    return 0;
  }
  /* Another charset: the bytes of a character cannot be told apart, so the
   * longest prefix of whole characters whose own encoding fits is searched
   * for (only when a text is cut). */
  std::free(*out);
  *out = nullptr;
  *n = 0;
  // The String's UTF-16 units are read once so that prefixes of them can be re-encoded below.
  jsize len = env->GetStringLength(str);
  std::vector<jchar> u(static_cast<size_t>(len) + 1);
  if (len) env->GetStringRegion(str, 0, len, u.data());
  std::vector<jsize> starts; /* where each character starts, then len */
  // A surrogate pair counts as one character here, so a prefix never ends between the two halves
  // of a pair.
  for (jsize i = 0; i < len;) {
    starts.push_back(i);
    uint32_t c;
    i += static_cast<jsize>(uni_utf16_get(u.data() + i, static_cast<size_t>(len - i), &c));
  }
  starts.push_back(len);
  // Encodes the first chars characters by making a temporary String of their units and converting
  // it in the default charset; the String is deleted at once, so each attempt leaves no local
  // reference.
  auto encode = [&](size_t chars, char **bytes, size_t *count) -> int {
    jstring p = env->NewString(u.data(), starts[chars]);
    if (!p) {
      env->ExceptionClear();
      return STATUS_GENERAL_ERROR;
    }
    int st = jw_string_bytes(env, p, JMODE_PLATFORM, bytes, count);
    env->DeleteLocalRef(p);
    return st;
  };
  // Binary search over character counts: zero characters always fit, and the full count does not,
  // because the whole text was longer than cap. With 5 characters the first probe is 2, and the
  // loop ends when hi is lo + 1.
  size_t lo = 0, hi = starts.size() - 1; /* lo characters fit, hi do not */
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    char *b = nullptr;
    size_t m = 0;
    if (int st = encode(mid, &b, &m)) return st;
    // Only the byte count m is needed to steer the search; the bytes of each attempt are freed at
    // once.
    std::free(b);
    (m <= cap ? lo : hi) = mid;
  }
  // The final encoding of the lo characters that fit becomes the answer, so *out holds exactly the
  // bytes that were measured.
  return encode(lo, out, n);
}

namespace {

/* The text of a String as malloc'd, terminated units and their count:
 * bytes in the given mode (char) or 32-bit characters (wchar_t). 0, or
 * nonzero (the exception cleared) when it cannot be made. */
int string_units(JWrapCtx *ctx, jstring str, int utf8, char **out, size_t *n) {
  // The char overloads hand the work to the byte helpers; the overload is chosen by the pointer
  // type the templates below pass.
  return jw_string_bytes(ctx->env, str, utf8, out, n);
}

/* The same, at most cap units and whole characters only. */
int string_units(JWrapCtx *ctx, jstring str, int utf8, size_t cap, char **out, size_t *n) {
  bool cut = false;
  return jw_string_prefix_bytes(ctx->env, str, utf8, cap, out, n, &cut);
}

int string_units(JWrapCtx *ctx, jstring str, int, wchar_t **out, size_t *n) {
  // JStringToUcs4 gives a signed count, and a negative one is taken as zero units.
  long count = 0;
  *out = JStringToUcs4(ctx->env, str, &count);
  *n = count > 0 ? static_cast<size_t>(count) : 0;
  if (*out) return 0;
  ctx->env->ExceptionClear();
  return STATUS_GENERAL_ERROR;
}

/* 32-bit characters never split one: the cut is the caller's. */
int string_units(JWrapCtx *ctx, jstring str, int utf8, size_t, wchar_t **out, size_t *n) {
  // The cap is ignored here; fixed_units limits the units it copies to cap - 1 itself.
  return string_units(ctx, str, utf8, out, n);
}

/* Fixed text: at most cap - 1 units and a terminator, whole characters
 * only. A text that cannot be made answers 15, posted as a memory failure
 * when post is set. */
template <typename T>
int fixed_units(JWrapCtx *ctx, jstring str, int utf8, T *buf, size_t cap, long *len, bool post) {
  // A null String gives an empty value: the whole buffer is zeroed and the length is 0.
  if (!str) {
    if (buf && cap) std::memset(buf, 0, cap * sizeof(T));
    if (len) *len = 0;
    return 0;
  }
  T *units;
  size_t n;
  // With no buffer or no room, a prefix of zero units is asked for, so only the conversion is
  // checked and nothing is copied.
  if (string_units(ctx, str, utf8, buf && cap ? cap - 1 : 0, &units, &n) != 0)
    return post ? jw_no_memory(ctx) : STATUS_GENERAL_ERROR;
  size_t take = 0;
  if (buf && cap) {
    // Take is at most cap - 1 so the terminator always fits; for example, 10 units into a cap of 4
    // copy 3 and end with a zero.
    take = n < cap - 1 ? n : cap - 1;
    std::memcpy(buf, units, take * sizeof(T));
    buf[take] = 0;
  }
  std::free(units);
  // The length reported is the count copied, not the full length of the text.
  if (len) *len = static_cast<long>(take);
  return 0;
}

/* Long text: the units become the value's buffer. */
template <typename T>
int long_units(JWrapCtx *ctx, jstring str, LongValue *lv) {
  // A null String leaves an empty value; its buffer is not touched.
  if (!str) {
    lv->size = 0;
    return 0;
  }
  T *units;
  size_t n;
  // A text of more than UINT32_MAX units cannot be described by the 32-bit size and is refused
  // like a failed allocation.
  if (string_units(ctx, str, ctx->utf8, &units, &n) != 0 || n > UINT32_MAX) {
    std::free(units);
    return jw_no_memory(ctx);
  }
  // The malloc'd units are handed to the value, which then owns them; nothing is copied.
  lv->buf = units;
  lv->size = static_cast<uint32_t>(n);
  return 0;
}

}  // namespace

int jw_fixed_text(JWrapCtx *ctx, jstring str, int utf8, char *buf, size_t cap, long *len) {
  return fixed_units(ctx, str, utf8, buf, cap, len, false);
}

int jw_long_text(JWrapCtx *ctx, jstring str, LongValue *lv) { return long_units<char>(ctx, str, lv); }

int jw_fixed_wide(JWrapCtx *ctx, jstring str, wchar_t *buf, size_t cap, long *len) {
  return fixed_units(ctx, str, ctx->utf8, buf, cap, len, true);
}

int jw_long_wide(JWrapCtx *ctx, jstring str, LongValue *lv) { return long_units<wchar_t>(ctx, str, lv); }

int jw_fixed_bytes(JWrapCtx *ctx, jbyteArray arr, void *buf, size_t cap, long *len) {
  unsigned char *out = static_cast<unsigned char *>(buf);
  if (!arr) {
    if (out && cap) std::memset(out, 0, cap);
    if (len) *len = 0;
    return 0;
  }
  // A negative array length is read as zero bytes.
  jsize n = ctx->env->GetArrayLength(arr);
  size_t have = n > 0 ? static_cast<size_t>(n) : 0;
  // Copies at most cap bytes; a longer array is cut and the reported length is the count copied.
  size_t take = out ? (have < cap ? have : cap) : 0;
  if (take) ctx->env->GetByteArrayRegion(arr, 0, static_cast<jsize>(take), reinterpret_cast<jbyte *>(out));
  // Any exception from the array calls is posted through CheckException and its status answered.
  int st = CheckException(ctx->env, ctx->utf8, ctx->msgs);
  if (st) return st;
  if (len) *len = static_cast<long>(take);
  // The rest of the buffer past the copied bytes is zeroed, so a short value leaves no old bytes
  // behind.
  if (out && cap > take) std::memset(out + take, 0, cap - take);
  return 0;
}

int jw_long_bytes(JWrapCtx *ctx, jbyteArray arr, LongValue *lv) {
  if (!arr) {
    lv->size = 0;
    return 0;
  }
  jsize n = ctx->env->GetArrayLength(arr);
  size_t have = n > 0 ? static_cast<size_t>(n) : 0;
  /* One spare byte so that an empty value still owns a buffer. */
  unsigned char *b = static_cast<unsigned char *>(std::calloc(have + 1, 1));
  if (!b) return jw_no_memory(ctx);
  // The extra calloc'd byte stays zero after the copy, so the buffer ends in a zero byte.
  if (have) ctx->env->GetByteArrayRegion(arr, 0, static_cast<jsize>(have), reinterpret_cast<jbyte *>(b));
  int st = CheckException(ctx->env, ctx->utf8, ctx->msgs);
  if (st) {
    std::free(b);
    return st;
  }
  lv->buf = b;
  lv->size = static_cast<uint32_t>(have);
  return 0;
}

namespace {

int64_t floor_div(int64_t a, int64_t b) {
  // C++ division rounds toward zero; when the remainder is nonzero and the signs differ the
  // quotient is lowered by one, so floor_div(-1, 4) is -1, not 0.
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/* Milliseconds of 1582-10-15T00:00, the first day of the Gregorian
 * calendar in java.util.Date's reckoning (Julian days before it). */
constexpr int64_t kGregorianStartMs = -12219292800000LL;

/* Gregorian date of a day count since 1970-01-01. */
void gregorian_date(int64_t z, int v[3]) {
  // Shifts the count so days run from 0000-03-01, making the leap day the last day of each shifted
  // year. For day 0 the steps give era 4, day of era 135080, year of era 369, day of year 306 and
  // month index 10, which is 1970-01-01.
  z += 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  v[2] = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  v[1] = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  v[0] = static_cast<int>(yoe + era * 400 + (v[1] <= 2 ? 1 : 0));
}

/* Julian date of a day count since 1970-01-01 (from its Julian day number). */
void julian_date(int64_t days, int v[3]) {
  // Day 0 has Julian day number 2440588; the added 32082 makes every count positive from the
  // Julian year -4800. For day 0: d = 6769, e = 293, m = 9, which gives 1969-12-19 in the Julian
  // calendar.
  int64_t c = days + 2440588 + 32082;
  int64_t d = floor_div(4 * c + 3, 1461);
  int64_t e = c - floor_div(1461 * d, 4);
  int64_t m = (5 * e + 2) / 153;
  v[2] = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  v[1] = static_cast<int>(m + 3 - 12 * (m / 10));
  v[0] = static_cast<int>(d - 4800 + m / 10);
}

/* The fields of a java.util.Date's instant in the VM's default time zone. */
int instant_fields(JWrapCtx *ctx, jobject value, int v[6]) {
  JNIEnv *env = ctx->env;
  jlong ms = 0;
  // getTime gives the instant in milliseconds since 1970-01-01T00:00 UTC.
  if (JCallLongMethodIn(env, value, nullptr, "getTime", "()J", &ms)) return jw_fail(ctx);
  jclass tz_cls = JFindClass(env, "java/util/TimeZone");
  jmethodID get_default = tz_cls ? env->GetStaticMethodID(tz_cls, "getDefault", "()Ljava/util/TimeZone;") : nullptr;
  jobject tz = get_default ? env->CallStaticObjectMethod(tz_cls, get_default) : nullptr;
  // Any failure to find the default zone (a missing class or method, or a null answer) is posted
  // through jw_fail.
  if (env->ExceptionCheck() || !tz) {
    jw_drop(env, tz);
    return jw_fail(ctx);
  }
  JwLocal hold(env, tz);
  jint offset = 0;
  // getOffset(ms) gives the zone's offset at that very instant, daylight saving included, so each
  // value uses its own offset.
  if (JCallIntMethodIn(env, tz, nullptr, "getOffset", "(J)I", &offset, ms)) return jw_fail(ctx);
  jw_local_fields(jw_local_ms(ms, offset), v);
  return 0;
}

}  // namespace

void jw_local_fields(int64_t local_ms, int v[6]) {
  // Division truncates toward zero, so a negative time has its day pulled back one. For -1 ms: the
  // day becomes -1 and the time 86399999 ms, which gives 1969-12-31 23:59:59.
  int64_t days = local_ms / 86400000, ms_of_day = local_ms % 86400000;
  if (ms_of_day < 0) {
    ms_of_day += 86400000;
    days--;
  }
  int64_t sod = ms_of_day / 1000;
  // The calendar is chosen by the local time, so any time before the first Gregorian day uses
  // Julian dates.
  if (local_ms >= kGregorianStartMs)
    gregorian_date(days, v);
  else
    julian_date(days, v);
  v[3] = static_cast<int>(sod / 3600);
  v[4] = static_cast<int>(sod / 60 % 60);
  v[5] = static_cast<int>(sod % 60);
}

int jw_date_overflow(JWrapCtx *ctx) {
  setError(ctx->msgs, STATUS_DATE_OVERFLOW);
  return STATUS_DATE_OVERFLOW;
}

int jw_date_parts(JWrapCtx *ctx, jobject value, RsDate *out) {
  int v[6] = {};
  // A null value skips the Java calls and yields all-zero fields; a failed call answers the status
  // already posted.
  if (int st = value ? instant_fields(ctx, value, v) : 0) return st;
  // The year range is checked only for a real value, so the zero date of a null one is never
  // refused.
  if (value && !jw_year_fits(v[0])) return jw_date_overflow(ctx);
  *out = RsDate{static_cast<int16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2])};
  return 0;
}

int jw_time_parts(JWrapCtx *ctx, jobject value, RsTime *out) {
  int v[6] = {};
  if (int st = value ? instant_fields(ctx, value, v) : 0) return st;
  *out = RsTime{static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5])};
  return 0;
}

int jw_timestamp_parts(JWrapCtx *ctx, jobject value, RsTimestamp *out) {
  int v[6] = {};
  jint nanos = 0;
  if (value) {
    if (int st = instant_fields(ctx, value, v)) return st;
    // The fraction of a second is taken from getNanos, not from the milliseconds of getTime, which
    // carry only whole milliseconds.
    if (JCallIntMethodIn(ctx->env, value, nullptr, "getNanos", "()I", &nanos)) return jw_fail(ctx);
    if (!jw_year_fits(v[0])) return jw_date_overflow(ctx);
  }
  *out = RsTimestamp{static_cast<int16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                     static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5]),
                     static_cast<uint32_t>(nanos)};
  return 0;
}

jclass jw_java_time_class(JNIEnv *env, JwTemporal k) {
  static const char *const names[] = {"java/time/LocalDate", "java/time/LocalTime", "java/time/LocalDateTime"};
  // Looked up by k as an index, so k must be one of the three kinds; a missing class has its
  // exception cleared and answers null.
  jclass c = JFindClass(env, names[k]);
  if (!c) env->ExceptionClear();
  return c;
}

int jw_java_time_fields(JWrapCtx *ctx, jobject value, JwTemporal k, int v[7]) {
  struct Field {
    const char *getter;
    int at;
  };
  static const Field kDate[] = {{"getYear", 0}, {"getMonthValue", 1}, {"getDayOfMonth", 2}};
  static const Field kTime[] = {{"getHour", 3}, {"getMinute", 4}, {"getSecond", 5}};
  static const Field kTimestamp[] = {{"getYear", 0},   {"getMonthValue", 1}, {"getDayOfMonth", 2}, {"getHour", 3},
                                     {"getMinute", 4}, {"getSecond", 5},     {"getNano", 6}};
  // Each kind picks its getters and the slot of v each one fills; slots a kind lacks keep what the
  // caller put there.
  const Field *fields = k == JW_DATE ? kDate : k == JW_TIME ? kTime : kTimestamp;
  size_t n = k == JW_TIMESTAMP ? 7 : 3;
  jclass cls = jw_java_time_class(ctx->env, k);
  if (!cls) return STATUS_GENERAL_ERROR;
  for (size_t i = 0; i < n; i++) {
    jint x = 0;
    // Getters are looked up on the java.time class of the kind, not on the value's own class.
    if (JCallIntMethodIn(ctx->env, value, cls, fields[i].getter, "()I", &x)) return jw_fail(ctx);
    v[fields[i].at] = x;
  }
  // A time has no year, so only dates and date-times are checked against the year range.
  if (k != JW_TIME && !jw_year_fits(v[0])) return jw_date_overflow(ctx);
  return 0;
}
