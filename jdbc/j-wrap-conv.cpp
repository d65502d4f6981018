/* Conversions of the JDBC method wrappers between C values and Java objects.
 * Text in UTF-8 mode is real UTF-8 both ways (characters above U+FFFF and
 * U+0000 survive); sizes from Java are taken as 64-bit counts before any
 * buffer is sized, and no helper leaves a local reference behind. */
#include "jdbc/j-wrap-conv.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jdbc/j-errors.h"
#include "jdbc/j-records.h"
#include "jdbc/j-call.h"
#include "jdbc/j-vm.h"
#include "support/log.h"

JWrapCtx jw_conn_ctx(JConn *conn) {
  return JWrapCtx{conn->jenv,
                  conn->utf8,
                  &conn->messages,
                  nullptr,
                  &conn->can_set_char_stream,
                  &conn->can_set_binary_stream};
}

JWrapCtx jw_stmt_ctx(JStmt *stmt) {
  JConn *conn = stmt->conn;
  return JWrapCtx{stmt->jenv,
                  stmt->utf8,
                  &stmt->messages,
                  &stmt->statement,
                  conn ? &conn->can_set_char_stream : nullptr,
                  conn ? &conn->can_set_binary_stream : nullptr};
}

void jw_trace(const char *fmt, ...) {
  if (!jvm_tracing()) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  log_msg(7, __FILE__, __LINE__, "%s", line);
}

int jw_fail(JWrapCtx *ctx) {
  int st = CheckException(ctx->env, ctx->utf8, ctx->msgs);
  return st ? st : STATUS_GENERAL_ERROR;
}

void jw_drop(JNIEnv *env, jobject obj) {
  if (env && obj) env->DeleteLocalRef(obj);
}

int jw_no_memory(JWrapCtx *ctx) {
  log_msg(3, __FILE__, __LINE__, "Memory allocation failure");
  setErrorMsg(ctx->msgs, "Memory allocation failure", STATUS_GENERAL_ERROR);
  return STATUS_GENERAL_ERROR;
}

/* A String made just now: failure (or an exception raised while making it)
 * is posted and answers 15. */
static int made(JWrapCtx *ctx, jstring s, jstring *out) {
  if (!s || ctx->env->ExceptionCheck()) {
    jw_drop(ctx->env, s);
    CheckException(ctx->env, ctx->utf8, ctx->msgs);
    return STATUS_GENERAL_ERROR;
  }
  *out = s;
  return 0;
}

int jw_text_arg(JWrapCtx *ctx, const char *text, jstring *out) {
  *out = nullptr;
  if (!ctx->env) return STATUS_GENERAL_ERROR;
  return made(ctx, JNewString(ctx->env, text ? text : "", ctx->utf8), out);
}

int jw_catalog_arg(JWrapCtx *ctx, const char *text, int conv, jstring *out) {
  *out = nullptr;
  if (!text && conv != JARG_E) return 0;
  if (text && !*text && conv == JARG_N) return 0;
  return jw_text_arg(ctx, text, out);
}

jstring jw_utf8n_to_string(JNIEnv *env, const char *bytes, size_t n) {
  std::vector<jchar> u;
  try {
    u = utf8_to_utf16(bytes, n);
  } catch (const std::exception &) {
    return nullptr;
  }
  if (u.size() > 0x7FFFFFFF) return nullptr;
  return env->NewString(u.data(), static_cast<jsize>(u.size()));
}

int jw_param_text(JWrapCtx *ctx, const char *bytes, size_t len, int utf8, jstring *out) {
  *out = nullptr;
  if (!ctx->env) return STATUS_GENERAL_ERROR;
  if (!bytes) len = 0;
  if (len > 0x7FFFFFFF) return STATUS_NO_MEMORY;
  JNIEnv *env = ctx->env;
  if (utf8) return made(ctx, jw_utf8n_to_string(env, bytes ? bytes : "", len), out);
  jbyteArray arr = env->NewByteArray(static_cast<jsize>(len));
  if (!arr) {
    env->ExceptionClear();
    return STATUS_NO_MEMORY;
  }
  JwLocal hold(env, arr);
  if (len) env->SetByteArrayRegion(arr, 0, static_cast<jsize>(len), reinterpret_cast<const jbyte *>(bytes));
  return made(ctx, static_cast<jstring>(JNewObject(env, "java/lang/String", "([B)V", arr)), out);
}

int jw_string_bytes(JNIEnv *env, jstring str, int utf8, char **out, size_t *n) {
  *out = nullptr;
  *n = 0;
  if (utf8 == JMODE_UTF8) {
    *out = JStringToUtf8(env, str, n);
    if (!*out) {
      env->ExceptionClear();
      return STATUS_GENERAL_ERROR;
    }
    return 0;
  }
  jobject arr = nullptr;
  if (JCallObjectMethod(env, str, nullptr, "getBytes", "()[B", &arr) != 0 || !arr) {
    jw_drop(env, arr);
    env->ExceptionClear();
    return STATUS_GENERAL_ERROR;
  }
  JwLocal hold(env, arr);
  jsize count = env->GetArrayLength(static_cast<jbyteArray>(arr));
  size_t size = count > 0 ? static_cast<size_t>(count) : 0;
  char *copy = static_cast<char *>(std::malloc(size + 1));
  if (!copy) return STATUS_GENERAL_ERROR;
  if (size)
    env->GetByteArrayRegion(static_cast<jbyteArray>(arr), 0, static_cast<jsize>(size),
                            reinterpret_cast<jbyte *>(copy));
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

namespace {

/* The text of a String as malloc'd, terminated units and their count:
 * bytes in the given mode (char) or 32-bit characters (wchar_t). 0, or
 * nonzero (the exception cleared) when it cannot be made. */
int string_units(JWrapCtx *ctx, jstring str, int utf8, char **out, size_t *n) {
  return jw_string_bytes(ctx->env, str, utf8, out, n);
}

int string_units(JWrapCtx *ctx, jstring str, int, wchar_t **out, size_t *n) {
  long count = 0;
  *out = JStringToUcs4(ctx->env, str, &count);
  *n = count > 0 ? static_cast<size_t>(count) : 0;
  if (*out) return 0;
  ctx->env->ExceptionClear();
  return STATUS_GENERAL_ERROR;
}

/* Fixed text: at most cap - 1 units and a terminator. A text that cannot
 * be made answers 15, posted as a memory failure when post is set. */
template <typename T>
int fixed_units(JWrapCtx *ctx, jstring str, int utf8, T *buf, size_t cap, long *len, bool post) {
  if (!str) {
    if (buf && cap) std::memset(buf, 0, cap * sizeof(T));
    if (len) *len = 0;
    return 0;
  }
  T *units;
  size_t n;
  if (string_units(ctx, str, utf8, &units, &n) != 0) return post ? jw_no_memory(ctx) : STATUS_GENERAL_ERROR;
  size_t take = 0;
  if (buf && cap) {
    take = n < cap - 1 ? n : cap - 1;
    std::memcpy(buf, units, take * sizeof(T));
    buf[take] = 0;
  }
  std::free(units);
  if (len) *len = static_cast<long>(take);
  return 0;
}

/* Long text: the units become the value's buffer. */
template <typename T>
int long_units(JWrapCtx *ctx, jstring str, LongValue *lv) {
  if (!str) {
    lv->size = 0;
    return 0;
  }
  T *units;
  size_t n;
  if (string_units(ctx, str, ctx->utf8, &units, &n) != 0 || n > UINT32_MAX) {
    std::free(units);
    return jw_no_memory(ctx);
  }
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
  jsize n = ctx->env->GetArrayLength(arr);
  size_t have = n > 0 ? static_cast<size_t>(n) : 0;
  size_t take = out ? (have < cap ? have : cap) : 0;
  if (take) ctx->env->GetByteArrayRegion(arr, 0, static_cast<jsize>(take), reinterpret_cast<jbyte *>(out));
  int st = CheckException(ctx->env, ctx->utf8, ctx->msgs);
  if (st) return st;
  if (len) *len = static_cast<long>(take);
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

/* The "()I" getters of a date/time value and what is added to each:
 * dates read the first three, times the next three, timestamps all. */
struct PartGetter {
  const char *name;
  int add;
};
const PartGetter kParts[] = {{"getYear", 1900}, {"getMonth", 1},   {"getDate", 0}, {"getHours", 0},
                             {"getMinutes", 0}, {"getSeconds", 0}, {"getNanos", 0}};
enum { kDateFirst = 0, kTimeFirst = 3 };

/* Calls n getters from first in order into v; the first failure ends the
 * walk. */
int read_parts(JWrapCtx *ctx, jobject value, size_t first, size_t n, int *v) {
  JNIEnv *env = ctx->env;
  jclass cls = env->GetObjectClass(value);
  JwLocal hold(env, cls);
  for (size_t i = 0; i < n; i++) {
    const PartGetter &g = kParts[first + i];
    jint part = 0;
    if (JCallIntMethodIn(env, value, cls, g.name, "()I", &part) != 0) return jw_fail(ctx);
    v[i] = part + g.add;
  }
  return 0;
}

}  // namespace

int jw_date_overflow(JWrapCtx *ctx) {
  setError(ctx->msgs, STATUS_DATE_OVERFLOW);
  return STATUS_DATE_OVERFLOW;
}

int jw_date_parts(JWrapCtx *ctx, jobject value, RsDate *out) {
  int v[3] = {};
  if (int st = value ? read_parts(ctx, value, kDateFirst, 3, v) : 0) return st;
  if (value && !jw_year_fits(v[0])) return jw_date_overflow(ctx);
  *out = RsDate{static_cast<int16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2])};
  return 0;
}

int jw_time_parts(JWrapCtx *ctx, jobject value, RsTime *out) {
  int v[3] = {};
  if (int st = value ? read_parts(ctx, value, kTimeFirst, 3, v) : 0) return st;
  *out = RsTime{static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2])};
  return 0;
}

int jw_timestamp_parts(JWrapCtx *ctx, jobject value, RsTimestamp *out) {
  int v[7] = {};
  if (int st = value ? read_parts(ctx, value, kDateFirst, 7, v) : 0) return st;
  if (value && !jw_year_fits(v[0])) return jw_date_overflow(ctx);
  *out = RsTimestamp{static_cast<int16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                     static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5]),
                     static_cast<uint32_t>(v[6])};
  return 0;
}
