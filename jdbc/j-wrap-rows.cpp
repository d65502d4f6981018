/* The wrappers that are one row each in j-wrappers.h: every row expands
 * here into its function, which traces its label and calls its Java method
 * through the generic call path of its kind (j-wrap-conv.h). Adding a
 * wrapper of an existing kind is adding a row. */
#include <cstdio>

#include "jdbc/j-call.h"
#include "jdbc/j-wrap-conv.h"
#include "jdbc/j-wrappers.h"

namespace {

/* ---- Method rows: the call of each kind ---------------------------------- */

int call_VOID0(JWrapCtx *c, const char *name, const char *sig, jobject obj) {
  return jw_void(c, obj, name, sig);
}
int call_BOOL0(JWrapCtx *c, const char *name, const char *sig, jobject obj, int *out) {
  return jw_value<jboolean>(c, obj, name, sig, out);
}
int call_INT0(JWrapCtx *c, const char *name, const char *sig, jobject obj, int *out) {
  return jw_value<jint>(c, obj, name, sig, out);
}
int call_OBJECT0(JWrapCtx *c, const char *name, const char *sig, jobject obj, jobject *out) {
  return jw_object(c, obj, name, sig, out);
}
int call_INT_AT(JWrapCtx *c, const char *name, const char *sig, jobject obj, int index, int *out) {
  return jw_value<jint>(c, obj, name, sig, out, static_cast<jint>(index));
}
int call_BOOL_AT(JWrapCtx *c, const char *name, const char *sig, jobject obj, int index, int *out) {
  return jw_value<jboolean>(c, obj, name, sig, out, static_cast<jint>(index));
}
int call_SET_INT(JWrapCtx *c, const char *name, const char *sig, jobject obj, int value) {
  return jw_void(c, obj, name, sig, static_cast<jint>(value));
}
int call_SET_BOOL(JWrapCtx *c, const char *name, const char *sig, jobject obj, int value) {
  return jw_void(c, obj, name, sig, jw_low8(value));
}
int call_SET_TEXT(JWrapCtx *c, const char *name, const char *sig, jobject obj, const char *text) {
  jstring s = nullptr;
  char what[64];
  snprintf(what, sizeof what, "Argument of %s", name);
  if (int st = jw_text_arg(c, text, what, &s)) return st;
  JwLocal hold(c->env, s);
  return jw_void(c, obj, name, sig, s);
}

}  // namespace

/* The parameter names of each kind's prototype, in order. */
#define JW_ARGS_VOID0 obj
#define JW_ARGS_BOOL0 obj, out
#define JW_ARGS_INT0 obj, out
#define JW_ARGS_OBJECT0 obj, out
#define JW_ARGS_INT_AT obj, index, out
#define JW_ARGS_BOOL_AT obj, index, out
#define JW_ARGS_SET_INT obj, value
#define JW_ARGS_SET_BOOL obj, value
#define JW_ARGS_SET_TEXT obj, text

#define JW_DEFINE_METHOD(kind, cls, method, sig)                   \
  JW_PROTO_##kind(cls##_##method) {                                \
    JW_ENTER(ctx, #cls "." #method);                               \
    return call_##kind(ctx, #method, sig, JW_ARGS_##kind);         \
  }
JW_METHOD_ROWS(JW_DEFINE_METHOD)
#undef JW_DEFINE_METHOD

/* ---- PreparedStatement setters ------------------------------------------- */

#define JW_DEFINE_SETTER(method, sig, ctype, jtype)                                             \
  int PreparedStatement_##method(JWrapCtx *ctx, jobject ps, int index, ctype value) {          \
    JW_ENTER(ctx, "PreparedStatement." #method "(%d,)", index);                                 \
    return jw_void(ctx, ps, #method, sig, static_cast<jint>(index), static_cast<jtype>(value)); \
  }
JW_SETTER_ROWS(JW_DEFINE_SETTER)
#undef JW_DEFINE_SETTER

/* ---- Getters of ResultSet and CallableStatement --------------------------- */

namespace {

/* The conversions of an object getter's result, by the row's C type. */
int convert(JWrapCtx *c, jobject v, char *buf, size_t cap, long *len) {
  return jw_fixed_text(c, static_cast<jstring>(v), c->utf8, buf, cap, len);
}
int convert(JWrapCtx *c, jobject v, wchar_t *buf, size_t cap, long *len) {
  return jw_fixed_wide(c, static_cast<jstring>(v), buf, cap, len);
}
int convert(JWrapCtx *c, jobject v, void *buf, size_t cap, long *len) {
  return jw_fixed_bytes(c, static_cast<jbyteArray>(v), buf, cap, len);
}
int convert(JWrapCtx *c, jobject v, char *, LongValue *lv) { return jw_long_text(c, static_cast<jstring>(v), lv); }
int convert(JWrapCtx *c, jobject v, wchar_t *, LongValue *lv) { return jw_long_wide(c, static_cast<jstring>(v), lv); }
int convert(JWrapCtx *c, jobject v, void *, LongValue *lv) { return jw_long_bytes(c, static_cast<jbyteArray>(v), lv); }
int convert(JWrapCtx *c, jobject v, RsDate *out) { return jw_date_parts(c, v, out); }
int convert(JWrapCtx *c, jobject v, RsTime *out) { return jw_time_parts(c, v, out); }
int convert(JWrapCtx *c, jobject v, RsTimestamp *out) { return jw_timestamp_parts(c, v, out); }

/* The object getter path: calls name/sig with the index and converts the
 * result, held for the call, into out. */
template <class... Out>
int get_object(JWrapCtx *c, jobject obj, const char *name, const char *sig, int index, Out... out) {
  jobject v = nullptr;
  if (int st = jw_object(c, obj, name, sig, &v, static_cast<jint>(index))) return st;
  JwLocal hold(c->env, v);
  return convert(c, v, out...);
}

}  // namespace

/* The call of each shape. A primitive C type is its Java type (jbyte is
 * int8_t, and so on). */
#define JW_GET_CALL_BOOL(T, method, sig) jw_value<jboolean>(ctx, obj, #method, sig, out, static_cast<jint>(index))
#define JW_GET_CALL_VALUE(T, method, sig) jw_value<T>(ctx, obj, #method, sig, out, static_cast<jint>(index))
#define JW_GET_CALL_PARTS(T, method, sig) get_object(ctx, obj, #method, sig, index, out)
#define JW_GET_CALL_FIXED(T, method, sig) get_object(ctx, obj, #method, sig, index, buf, cap, len)
#define JW_GET_CALL_LONG(T, method, sig) get_object(ctx, obj, #method, sig, index, static_cast<T *>(nullptr), lv)
#define JW_GET_CALL_OBJECT(T, method, sig) jw_object(ctx, obj, #method, sig, out, static_cast<jint>(index))

#define JW_DEFINE_GETTER(getter, method, sig, shape, T, cs_label, rs_label) \
  JW_PROTO_GET_##shape(CallableStatement_##getter, T) {                     \
    JW_ENTER(ctx, "CallableStatement." cs_label);                           \
    return JW_GET_CALL_##shape(T, method, sig);                             \
  }                                                                         \
  JW_PROTO_GET_##shape(ResultSet_##getter, T) {                             \
    JW_ENTER(ctx, "ResultSet." rs_label);                                   \
    return JW_GET_CALL_##shape(T, method, sig);                             \
  }
JW_GETTER_ROWS(JW_DEFINE_GETTER)
#undef JW_DEFINE_GETTER
