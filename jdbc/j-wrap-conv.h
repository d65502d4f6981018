#ifndef QMR_JDBC_J_WRAP_CONV_H
#define QMR_JDBC_J_WRAP_CONV_H
/* Conversions shared by the JDBC method wrappers: C texts into Strings and
 * Java results (Strings, byte arrays, dates) into C buffers. Every helper
 * deletes the local references it makes; none leaves an exception pending
 * on a nonzero answer unless it says so. */
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "jdbc/j-call.h"
#include "jdbc/j-wrappers.h"

/* Logs the trace label at level 7 when Java call tracing is on. */
void jw_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The status of a failed Java call: CheckException's (which posts the
 * pending exception on ctx->msgs), never 0. */
int jw_fail(JWrapCtx *ctx);

/* Clears the pending exception and tells whether it refuses the call as
 * one the driver does not support at all: a
 * java.sql.SQLFeatureNotSupportedException, an SQLException whose SQLSTATE
 * is of class 0A ("feature not supported") or HYC00 / S1C00 ("optional
 * feature not implemented", "driver not capable"), an
 * UnsupportedOperationException, or a LinkageError (a driver built without
 * the method). Any other failure (the statement's own: a syntax error, an
 * unknown name, a closed statement) is not such a refusal. False when
 * nothing is pending. */
bool jw_take_unsupported(JNIEnv *env);

/* Deletes a local reference when there is one. */
void jw_drop(JNIEnv *env, jobject obj);

/* Owns one local reference for a scope. */
struct JwLocal {
  JNIEnv *env;
  jobject obj;
  JwLocal(JNIEnv *e, jobject o) : env(e), obj(o) {}
  ~JwLocal() { jw_drop(env, obj); }
  JwLocal(const JwLocal &) = delete;
  JwLocal &operator=(const JwLocal &) = delete;
};

/* A client's text becomes a String only when its bytes are valid in its
 * encoding (JNewStringN); one that is not is refused: the message "<what>:
 * text not valid in the client's character encoding (<encoding>)" is
 * posted with 121 (22018) and answered. */

/* Text argument: a String of text (null: the empty text) in ctx's mode;
 * what names it in the refusal ("SQL text"). 0, 121 (refused), 15 after
 * posting the VM's exception, or 16 when memory runs out. */
int jw_text_arg(JWrapCtx *ctx, const char *text, const char *what, jstring *out);
/* Catalog argument by convention (JARG_N / JARG_A / JARG_E); *out may be
 * null on success. */
int jw_catalog_arg(JWrapCtx *ctx, const char *text, int conv, const char *what, jstring *out);
/* Parameter text: len bytes in mode utf8 (JMODE_UTF8 or JMODE_PLATFORM);
 * zero bytes stay inside the value; a refusal names parameter index. As
 * jw_text_arg otherwise. */
int jw_param_text(JWrapCtx *ctx, const char *bytes, size_t len, int utf8, int index, jstring *out);
/* Posts the refusal of a client's text (what, or "Parameter <index>" when
 * what is null) in the named encoding and answers 121. */
int jw_invalid_text(JWrapCtx *ctx, const char *what, int index, const char *encoding);
/* The name of the encoding of a mode's texts: "UTF-8", or the VM's
 * default charset's. */
const char *jw_encoding_name(JNIEnv *env, int mode);

/* The bytes of a String: real UTF-8 in UTF-8 mode, else String.getBytes().
 * *out is malloc'd and NUL-terminated, *n its byte count. 0, or 15 with
 * the exception cleared (nothing posted). */
int jw_string_bytes(JNIEnv *env, jstring str, int utf8, char **out, size_t *n);

/* Result conversions (see j-wrappers.h); text in ctx's mode. */
int jw_fixed_text(JWrapCtx *ctx, jstring str, int utf8, char *buf, size_t cap, long *len);
int jw_long_text(JWrapCtx *ctx, jstring str, LongValue *lv);
int jw_fixed_wide(JWrapCtx *ctx, jstring str, wchar_t *buf, size_t cap, long *len);
int jw_long_wide(JWrapCtx *ctx, jstring str, LongValue *lv);
int jw_fixed_bytes(JWrapCtx *ctx, jbyteArray arr, void *buf, size_t cap, long *len);
int jw_long_bytes(JWrapCtx *ctx, jbyteArray arr, LongValue *lv);
/* Parts of a java.sql.Date, Time or Timestamp: the fields of its instant
 * in the VM's default time zone, in the calendar java.util.Date uses
 * (Julian before 15 October 1582), years astronomical (1 BC is 0). Date and
 * timestamp parts answer 60 (posted) for a year outside jw_year_fits. */
int jw_date_parts(JWrapCtx *ctx, jobject value, RsDate *out);
int jw_time_parts(JWrapCtx *ctx, jobject value, RsTime *out);
int jw_timestamp_parts(JWrapCtx *ctx, jobject value, RsTimestamp *out);

/* The kinds of date and time value a column or parameter is read as. */
enum JwTemporal { JW_DATE = 0, JW_TIME = 1, JW_TIMESTAMP = 2 };
/* The fields (year, month, day, hours, minutes, seconds, nanoseconds) of a
 * java.time.LocalDate, LocalTime or LocalDateTime of kind k into v (the
 * fields the kind has not are left alone). 0, 60 (posted) for a year
 * outside jw_year_fits, or jw_fail's status. */
int jw_java_time_fields(JWrapCtx *ctx, jobject value, JwTemporal k, int v[7]);
/* The class of kind k (a global reference, null with nothing pending when
 * the VM has none). */
jclass jw_java_time_class(JNIEnv *env, JwTemporal k);

/* Date and time fields (year, month, day, hours, minutes, seconds) of a
 * local time in milliseconds since 1970-01-01T00:00, in the calendar of
 * java.util.Date: Gregorian from 1582-10-15, Julian before, astronomical
 * years. */
void jw_local_fields(int64_t local_ms, int v[6]);
/* An instant's milliseconds plus a zone offset, held at the ends of the
 * range instead of wrapping (such a year answers 60 anyway). */
inline int64_t jw_local_ms(int64_t ms, int32_t offset) {
  int64_t local;
  if (__builtin_add_overflow(ms, static_cast<int64_t>(offset), &local)) return ms < 0 ? INT64_MIN : INT64_MAX;
  return local;
}

/* A year the wire's date fields carry as the same date: four digits at
 * most either way (a later year would arrive as another date). */
inline bool jw_year_fits(int year) { return year >= -9999 && year <= 9999; }

/* Whether the VM's default charset (String.getBytes()) is UTF-8; asked
 * once per process. */
bool jw_platform_utf8(JNIEnv *env);
/* The bytes of the longest prefix of whole characters of str that takes at
 * most cap bytes in the given mode (UTF-8 or the default charset), as
 * jw_string_bytes gives them; *cut when that is not the whole text. 0, or
 * 15 with the exception cleared (nothing posted). */
int jw_string_prefix_bytes(JNIEnv *env, jstring str, int utf8, size_t cap, char **out, size_t *n, bool *cut);
/* Posts "Date overflow" (22008) and answers 60. */
int jw_date_overflow(JWrapCtx *ctx);

/* Posts "Memory allocation failure" (code 15), logs it and answers 15. */
int jw_no_memory(JWrapCtx *ctx);

/* An int flag as a Java boolean: its low 8 bits. */
inline jboolean jw_low8(int v) { return static_cast<jboolean>(v & 0xFF); }

/* Entry of every wrapper: a null context answers STATUS_GENERAL_ERROR,
 * else the label is traced. */
#define JW_ENTER(ctx, ...)                   \
  do {                                       \
    if (!(ctx)) return STATUS_GENERAL_ERROR; \
    jw_trace(__VA_ARGS__);                   \
  } while (0)

/* ---- The generic call paths, one per kind of result ----------------------
 * Each calls name/sig on obj with args (the method id is looked up on the
 * object's class and cached by JGetMethodID; the Java call is traced) and
 * answers 0 or jw_fail's status; *out is set only on success. The args go
 * through C variable arguments: pass jint, jlong, jdouble (a float too),
 * jw_low8 for a "Z" parameter, or an object. */
template <class... A>
int jw_void(JWrapCtx *c, jobject obj, const char *name, const char *sig, A... args) {
  if (JCallVoidMethod(c->env, obj, nullptr, name, sig, args...)) return jw_fail(c);
  return 0;
}

/* *out: a local reference (or null); nothing is left on failure. */
template <class... A>
int jw_object(JWrapCtx *c, jobject obj, const char *name, const char *sig, jobject *out, A... args) {
  jobject r = nullptr;
  if (JCallObjectMethod(c->env, obj, nullptr, name, sig, &r, args...)) {
    jw_drop(c->env, r);
    return jw_fail(c);
  }
  *out = r;
  return 0;
}

/* The call helper of each result type. */
template <class J> struct JwPrimitive;
#define JW_PRIMITIVE(Name, type) \
  template <> struct JwPrimitive<type> { static constexpr auto call = JCall##Name##MethodIn; };
JCALL_RESULT_TYPES(JW_PRIMITIVE)
#undef JW_PRIMITIVE

/* A primitive result J stored as T (a boolean as 1 or 0). */
template <class J, class T, class... A>
int jw_value(JWrapCtx *c, jobject obj, const char *name, const char *sig, T *out, A... args) {
  J v = 0;
  if (JwPrimitive<J>::call(c->env, obj, nullptr, name, sig, &v, args...)) return jw_fail(c);
  if constexpr (std::is_same_v<J, jboolean>)
    *out = v ? 1 : 0;
  else
    *out = static_cast<T>(v);
  return 0;
}

#endif
