/* JNI call helpers and exception capture. Every helper deletes the local
 * references it makes and does not return; cached classes and method ids
 * are global and live as long as the process (the VM is never destroyed).
 * The caches are shared by all threads under one mutex that is never held
 * across a call that may run Java code. */
#include "jdbc/j-call.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "jdbc/j-errors.h"
#include "jdbc/j-vm.h"
#include "support/log.h"
#include "support/unicode.h"

namespace {

// Guards both caches below, but only for a find or an insert; FindClass and GetMethodID, which may
// run class initialisers, are always called with it released.
std::mutex cache_lock;
// Class name to global reference; entries are never removed, so a returned class stays valid for
// the process.
std::unordered_map<std::string, jclass> class_cache;
// A method id kept together with the exact class it was looked up on, since one name and signature
// on different classes may give different ids.
struct MethodSlot {
  jclass cls; /* global */
  jmethodID id;
};
// Keyed by name and signature; the vector holds one slot per distinct class.
std::unordered_map<std::string, std::vector<MethodSlot>> method_cache;

// Logs at level 7 only while Java call tracing is on; a null name or signature prints as empty.
void trace(const char *fmt, const char *name, const char *sig) {
  if (jvm_tracing()) log_msg(7, __FILE__, __LINE__, fmt, name ? name : "", sig ? sig : "");
}

}  // namespace

// Looks up the cache first and, on a miss, calls FindClass outside the lock. If two threads miss
// the same name, emplace keeps the first global reference and the second thread deletes its own,
// so both return the cached one. On a failed FindClass the pending exception is left for the
// caller.
jclass JFindClass(JNIEnv *env, const char *name) {
  if (!env || !name) return nullptr;
  {
    std::lock_guard<std::mutex> g(cache_lock);
    auto it = class_cache.find(name);
    if (it != class_cache.end()) return it->second;
  }
  jclass local = env->FindClass(name);
  if (!local) return nullptr;
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (!global) return nullptr;
  std::lock_guard<std::mutex> g(cache_lock);
  auto [it, added] = class_cache.emplace(name, global);
  if (!added) env->DeleteGlobalRef(global);
  return it->second;
}

jmethodID JGetMethodID(JNIEnv *env, jclass cls, const char *name, const char *sig) {
  if (!env || !cls || !name || !sig) return nullptr;
  // Example: getErrorCode with "()I" gives the key "getErrorCode\n()I"; the newline cannot occur
  // in either part, so keys do not collide.
  std::string key = std::string(name) + '\n' + sig;
  {
    std::lock_guard<std::mutex> g(cache_lock);
    auto it = method_cache.find(key);
    // The scan compares with IsSameObject, so a subclass calling the same method gets a slot of
    // its own rather than its parent's id.
    if (it != method_cache.end())
      for (const MethodSlot &m : it->second)
        if (env->IsSameObject(m.cls, cls)) return m.id;
  }
  /* May initialise the class (Java code): done outside the lock. */
  jmethodID id = env->GetMethodID(cls, name, sig);
  // A missing method leaves NoSuchMethodError pending and caches nothing.
  if (!id) return nullptr;
  // The class is held globally so that later comparisons still work after the caller's local
  // reference is gone; if that fails the id is still answered, just not cached.
  jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
  if (!global) return id;
  std::lock_guard<std::mutex> g(cache_lock);
  method_cache[key].push_back(MethodSlot{global, id});
  return id;
}

// The label is written into a format whose %%s escapes become %s, e.g. "  CallVoidMethod name=[%s]
// sig=[%s]", which trace then fills; a label past the 64-byte buffer is cut.
void JTraceCall(const char *label, const char *name, const char *sig) {
  if (!jvm_tracing()) return;
  char fmt[64];
  std::snprintf(fmt, sizeof fmt, "  %s name=[%%s] sig=[%%s]", label);
  trace(fmt, name, sig);
}

// The what text is cut to 10 characters and the method to 80, so the whole message always fits the
// 256-byte buffer.
int JReportNullPointer(JNIEnv *env, const char *what, const char *method) {
  char text[256];
  std::snprintf(text, sizeof text, "NullPointerException in '%.10s'  for '%.80s' JAVA call",
                what ? what : "null", method ? method : "null");
  log_msg(3, __FILE__, __LINE__, "%s", text);
  if (env) {
    jclass npe = JFindClass(env, "java/lang/NullPointerException");
    // The thrown exception stays pending, so a later CheckException reports it like any failure
    // from Java.
    if (npe) env->ThrowNew(npe, text);
  }
  return STATUS_GENERAL_ERROR;
}

/* Steps shared by every call helper up to the method id. */
static int resolve(JNIEnv *env, jobject obj, jclass given, const char *name, const char *sig,
                   const char *trace_fmt, jmethodID *mid) {
  // Order matters: the trace comes first so that even a null env or object is logged, then the
  // null checks, then the class.
  trace(trace_fmt, name, sig);
  if (!env) return JReportNullPointer(nullptr, "env", name);
  if (!obj) return JReportNullPointer(env, "obj", name);
  jclass cls = given;
  jclass own = nullptr;
  // Without a given class the object's runtime class is used; its local reference is deleted once
  // the id is found, since the cache keeps its own global copy.
  if (!cls) {
    own = env->GetObjectClass(obj);
    if (!own) return JReportNullPointer(env, "class", name);
    cls = own;
  }
  *mid = JGetMethodID(env, cls, name, sig);
  if (own) env->DeleteLocalRef(own);
  // Also fails when GetMethodID returned an id but class initialisation left an exception pending.
  if (!*mid || env->ExceptionCheck()) return STATUS_GENERAL_ERROR;
  return 0;
}

// Every helper's final answer: 15 exactly when the Java call threw, with the exception kept
// pending.
static int finish(JNIEnv *env) { return env->ExceptionCheck() ? STATUS_GENERAL_ERROR : 0; }

// Each generated helper resolves the method id, passes its variable arguments on to the JNI V
// call, and stores the result before testing for an exception; use_class decides whether the cls
// argument reaches resolve.
#define QMR_CALL_HELPER(fn, type, jnicall, label, use_class)                                    \
  int fn(JNIEnv *env, jobject obj, jclass cls, const char *name, const char *sig, type *out,   \
         ...) {                                                                                 \
    jmethodID mid;                                                                              \
    int rc = resolve(env, obj, use_class ? cls : nullptr, name, sig,                            \
                     "  " label " name=[%s] sig=[%s]", &mid);                                   \
    if (rc) return rc;                                                                          \
    va_list ap;                                                                                 \
    va_start(ap, out);                                                                          \
    type r = env->jnicall(obj, mid, ap);                                                        \
    va_end(ap);                                                                                 \
    if (out) *out = r;                                                                          \
    return finish(env);                                                                         \
  }

// These two are generated with use_class false, so their class argument is ignored; the
// JCALL_RESULT_TYPES list below generates the In members with it true.
QMR_CALL_HELPER(JCallBooleanMethod, jboolean, CallBooleanMethodV, "CallBooleanMethod", false)
QMR_CALL_HELPER(JCallObjectMethod, jobject, CallObjectMethodV, "CallObjectMethod", false)
#define QMR_IN_HELPER(Name, type) \
  QMR_CALL_HELPER(JCall##Name##MethodIn, type, Call##Name##MethodV, "Call" #Name "Method", true)
JCALL_RESULT_TYPES(QMR_IN_HELPER)
#undef QMR_IN_HELPER
#undef QMR_CALL_HELPER

static int call_void(JNIEnv *env, jobject obj, jclass cls, const char *name, const char *sig,
                     va_list ap) {
  // Shared body of the two void entry points, which differ only in whether a class is passed.
  jmethodID mid;
  int rc = resolve(env, obj, cls, name, sig, "  CallVoidMethod name=[%s] sig=[%s]", &mid);
  if (rc) return rc;
  env->CallVoidMethodV(obj, mid, ap);
  return finish(env);
}

// The class parameter is unnamed: the method is always found on the object's own class.
int JCallVoidMethod(JNIEnv *env, jobject obj, jclass, const char *name, const char *sig, ...) {
  va_list ap;
  va_start(ap, sig);
  int rc = call_void(env, obj, nullptr, name, sig, ap);
  va_end(ap);
  return rc;
}

int JCallVoidMethodIn(JNIEnv *env, jobject obj, jclass cls, const char *name, const char *sig,
                      ...) {
  va_list ap;
  va_start(ap, sig);
  int rc = call_void(env, obj, cls, name, sig, ap);
  va_end(ap);
  return rc;
}

// The class comes from the global cache and must not be deleted here; the constructor is looked up
// as "<init>" through the same method cache.
jobject JNewObject(JNIEnv *env, const char *cls_name, const char *sig, ...) {
  if (!env) return nullptr;
  jclass cls = JFindClass(env, cls_name);
  if (!cls) return nullptr;
  jmethodID ctor = JGetMethodID(env, cls, "<init>", sig);
  if (!ctor) return nullptr;
  va_list ap;
  va_start(ap, sig);
  jobject obj = env->NewObjectV(cls, ctor, ap);
  va_end(ap);
  // When the constructor throws, any object made is dropped and the exception stays pending for
  // the caller.
  if (env->ExceptionCheck()) {
    if (obj) env->DeleteLocalRef(obj);
    return nullptr;
  }
  return obj;
}

/* ---- Strings ------------------------------------------------------------ */

char *utf16_to_utf8_dup(const jchar *u, size_t n, size_t *len) {
  /* At most 3 bytes per unit (a pair of units gives 4). */
  if (n > (SIZE_MAX - 1) / 3) return nullptr;
  // Example: n = 2 holding one surrogate pair allocates 7 bytes and uses 4 plus the NUL; a unit
  // outside a pair needs at most 3 bytes.
  char *out = static_cast<char *>(std::malloc(n * 3 + 1));
  if (!out) return nullptr;
  size_t o = 0;
  // Advances by the unit count that uni_utf16_get reports, so a pair is consumed in one step.
  for (size_t i = 0; i < n;) {
    uint32_t c;
    i += uni_utf16_get(u + i, n - i, &c);
    o += static_cast<size_t>(uni_utf8_put(c, out + o));
  }
  out[o] = '\0';
  if (len) *len = o;
  return out;
}

namespace {

/* The VM's default charset and the calls that decode with it, resolved
 * once per process (global references). */
struct PlatformCodec {
  // Its name starts as a descriptive placeholder that is kept when the charset name cannot be
  // read.
  JPlatformCharset info;
  bool ok;             /* the calls below were all found */
  jobject charset;     /* java.nio.charset.Charset */
  jobject report;      /* CodingErrorAction.REPORT */
  jclass byte_buffer;  /* java.nio.ByteBuffer */
  jclass coding_error; /* java.nio.charset.CharacterCodingException */
  jmethodID new_decoder, on_malformed, on_unmappable, decode, wrap, to_string;
};

// Written once under platform_once and only read afterwards, so readers need no lock.
PlatformCodec platform;
std::once_flag platform_once;

/* The result of the call just made as a global reference (the local one
 * deleted); null when there is none or the call threw. */
jobject keep_global(JNIEnv *env, jobject local) {
  // Tests for a pending exception before using local, since after a throw the result must not be
  // kept.
  if (env->ExceptionCheck()) {
    if (local) env->DeleteLocalRef(local);
    return nullptr;
  }
  if (!local) return nullptr;
  jobject g = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  return g;
}

// Declared ahead because resolve_platform already uses it to probe the charset's ASCII range.
jstring decode_platform(JNIEnv *env, const PlatformCodec &p, jbyteArray bytes, bool *invalid);

// Runs with the env of whichever thread first needs the codec; every failure just leaves fields
// null and ok false, and every exception it raises is cleared so the calling thread continues.
void resolve_platform(JNIEnv *env) {
  PlatformCodec p{};
  std::snprintf(p.info.name, sizeof p.info.name, "%s", "the VM's default charset");
  jclass cs_cls = JFindClass(env, "java/nio/charset/Charset");
  jclass dec_cls = JFindClass(env, "java/nio/charset/CharsetDecoder");
  jclass action_cls = JFindClass(env, "java/nio/charset/CodingErrorAction");
  jclass obj_cls = JFindClass(env, "java/lang/Object");
  p.byte_buffer = JFindClass(env, "java/nio/ByteBuffer");
  p.coding_error = JFindClass(env, "java/nio/charset/CharacterCodingException");
  // Each look-up depends on its class having been found; the condition below checks them all
  // before any call.
  jmethodID def = cs_cls ? env->GetStaticMethodID(cs_cls, "defaultCharset", "()Ljava/nio/charset/Charset;") : nullptr;
  jmethodID name = cs_cls ? env->GetMethodID(cs_cls, "name", "()Ljava/lang/String;") : nullptr;
  jfieldID report = action_cls ? env->GetStaticFieldID(action_cls, "REPORT", "Ljava/nio/charset/CodingErrorAction;") : nullptr;
  if (cs_cls && dec_cls && obj_cls && p.byte_buffer && p.coding_error && def && name && report) {
    p.charset = keep_global(env, env->CallStaticObjectMethod(cs_cls, def));
    p.report = keep_global(env, env->GetStaticObjectField(action_cls, report));
    p.new_decoder = env->GetMethodID(cs_cls, "newDecoder", "()Ljava/nio/charset/CharsetDecoder;");
    p.on_malformed = env->GetMethodID(dec_cls, "onMalformedInput",
                                      "(Ljava/nio/charset/CodingErrorAction;)Ljava/nio/charset/CharsetDecoder;");
    p.on_unmappable = env->GetMethodID(dec_cls, "onUnmappableCharacter",
                                       "(Ljava/nio/charset/CodingErrorAction;)Ljava/nio/charset/CharsetDecoder;");
    p.decode = env->GetMethodID(dec_cls, "decode", "(Ljava/nio/ByteBuffer;)Ljava/nio/CharBuffer;");
    p.wrap = env->GetStaticMethodID(p.byte_buffer, "wrap", "([B)Ljava/nio/ByteBuffer;");
    p.to_string = env->GetMethodID(obj_cls, "toString", "()Ljava/lang/String;");
    // A failed GetMethodID in the chain above leaves NoSuchMethodError pending; clearing it lets
    // the null fields decide ok instead.
    env->ExceptionClear();
    p.ok = p.charset && p.report && p.new_decoder && p.on_malformed && p.on_unmappable && p.decode && p.wrap &&
           p.to_string;
    jstring n = p.charset ? static_cast<jstring>(env->CallObjectMethod(p.charset, name)) : nullptr;
    if (n && !env->ExceptionCheck()) {
      const char *c = env->GetStringUTFChars(n, nullptr);
      if (c) {
        std::snprintf(p.info.name, sizeof p.info.name, "%s", c);
        // Only the exact name "UTF-8" selects the direct UTF-8 path.
        p.info.utf8 = std::strcmp(c, "UTF-8") == 0;
        env->ReleaseStringUTFChars(n, c);
      }
    }
    if (n) env->DeleteLocalRef(n);
  }
  env->ExceptionClear();
  /* Whether the charset reads the bytes 0x00-0x7F as those characters, so
   * that a text of such bytes alone needs no decoder. */
  if (p.info.utf8) {
    // UTF-8 reads 0x00 to 0x7F as themselves, so no probe is needed.
    p.info.ascii = true;
  } else if (p.ok) {
    // Probe: decodes the bytes 0 to 127 and sets ascii only if exactly 128 characters come back,
    // each equal to its byte.
    jbyte ascii[128];
    for (int i = 0; i < 128; i++) ascii[i] = static_cast<jbyte>(i);
    jbyteArray arr = env->NewByteArray(128);
    if (arr) {
      env->SetByteArrayRegion(arr, 0, 128, ascii);
      bool invalid = false;
      jstring s = decode_platform(env, p, arr, &invalid);
      if (s && env->GetStringLength(s) == 128) {
        jchar u[128];
        env->GetStringRegion(s, 0, 128, u);
        p.info.ascii = true;
        for (int i = 0; i < 128; i++) p.info.ascii = p.info.ascii && u[i] == i;
      }
      if (s) env->DeleteLocalRef(s);
      env->DeleteLocalRef(arr);
    }
    env->ExceptionClear();
  }
  // Copied whole into the shared global, only after every field is final.
  platform = p;
}

// call_once runs resolution once even when it fails, so every later caller sees the same result
// without retrying.
const PlatformCodec &platform_codec(JNIEnv *env) {
  std::call_once(platform_once, [env] { resolve_platform(env); });
  return platform;
}

/* bytes decoded by the default charset with malformed and unmappable input
 * reported: the String, or null with *invalid set when the bytes are not
 * valid text there (nothing pending), or null with an exception pending. */
jstring decode_platform(JNIEnv *env, const PlatformCodec &p, jbyteArray bytes, bool *invalid) {
  *invalid = false;
  /* Each step runs only when the one before made its object and threw
   * nothing; every object made is dropped. */
  auto call = [env](jobject obj, jmethodID m, auto... args) -> jobject {
    // Skips the call when the previous step produced nothing or threw, so one failure passes
    // through the remaining steps as nulls.
    if (!obj || env->ExceptionCheck()) return nullptr;
    return env->CallObjectMethod(obj, m, args...);
  };
  jobject buf = env->CallStaticObjectMethod(p.byte_buffer, p.wrap, bytes);
  // The decoder is made only when the ByteBuffer exists.
  jobject dec = buf ? call(p.charset, p.new_decoder) : nullptr;
  jobject r1 = call(dec, p.on_malformed, p.report);
  jobject r2 = call(r1, p.on_unmappable, p.report);
  jobject chars = call(r2, p.decode, buf);
  jstring s = static_cast<jstring>(call(chars, p.to_string));
  // Every intermediate local is dropped; only the String s may be returned.
  for (jobject o : {chars, r2, r1, dec, buf})
    if (o) env->DeleteLocalRef(o);
  if (!env->ExceptionCheck()) return s;
  if (s) env->DeleteLocalRef(s);
  // With REPORT set, bad input throws CharacterCodingException, which is turned into *invalid with
  // nothing pending; any other throwable is rethrown so it stays pending.
  jthrowable e = env->ExceptionOccurred();
  env->ExceptionClear();
  if (env->IsInstanceOf(e, p.coding_error)) *invalid = true;
  else env->Throw(e);
  env->DeleteLocalRef(e);
  return nullptr;
}

/* UTF-16 units for a String: a stack buffer for short texts. */
struct Units {
  // Texts of up to 256 units avoid the heap.
  jchar small[256];
  std::unique_ptr<jchar[]> big;
  jchar *get(size_t n) {
    // n is the UTF-8 byte count, which is never smaller than the number of UTF-16 units it yields,
    // so n units always suffice.
    if (n <= sizeof small / sizeof small[0]) return small;
    big.reset(new (std::nothrow) jchar[n]);
    return big.get();
  }
};

/* A String of n bytes of UTF-8 (surrogate units when allowed). */
int utf8_string(JNIEnv *env, const unsigned char *p, size_t n, bool surrogates, jstring *out) {
  static_assert(sizeof(jchar) == sizeof(uint16_t));
  Units units;
  // A zero-byte text still gets a non-null buffer, so an empty String can be made.
  jchar *u = units.get(n ? n : 1);
  if (!u) return JTEXT_FAILED;
  size_t k = 0;
  // Invalid bytes return before any String is made, so no exception is pending.
  if (!uni_utf8_to_utf16(p, n, surrogates, reinterpret_cast<uint16_t *>(u), &k, nullptr)) return JTEXT_INVALID;
  *out = env->NewString(u, static_cast<jsize>(k));
  return *out ? JTEXT_MADE : JTEXT_FAILED;
}

// True also for n = 0.
bool all_ascii(const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] >= 0x80) return false;
  return true;
}

}  // namespace

const JPlatformCharset &JPlatformCharsetOf(JNIEnv *env) { return platform_codec(env).info; }

int JNewStringN(JNIEnv *env, const char *bytes, size_t n, int mode, jstring *out) {
  *out = nullptr;
  // The limit keeps n within jsize, which is a signed 32-bit count.
  if (!env || n > 0x7FFFFFFF) return JTEXT_FAILED;
  // A null byte pointer reads as an empty text.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes ? bytes : "");
  if (mode == JMODE_UTF8) return utf8_string(env, p, n, true, out);
  /* The default charset's own reading; UTF-8 there is Java's, which
   * refuses the forms of surrogate values. ASCII bytes read the same in
   * UTF-8 and in a charset that keeps ASCII. */
  const PlatformCodec &codec = platform_codec(env);
  // Example: with a non-UTF-8 charset that keeps ASCII, "abc" is built directly here, while a text
  // containing byte 0xE9 goes through the charset's decoder below.
  if (codec.info.utf8 || (codec.info.ascii && all_ascii(p, n))) return utf8_string(env, p, n, false, out);
  if (!codec.ok) return JTEXT_FAILED;
  jbyteArray arr = env->NewByteArray(static_cast<jsize>(n));
  if (!arr) return JTEXT_FAILED;
  // Skipped for n = 0, leaving an empty array.
  if (n) env->SetByteArrayRegion(arr, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte *>(p));
  bool invalid = false;
  *out = decode_platform(env, codec, arr, &invalid);
  env->DeleteLocalRef(arr);
  if (*out) return JTEXT_MADE;
  return invalid ? JTEXT_INVALID : JTEXT_FAILED;
}

jstring JNewString(JNIEnv *env, const char *text, int mode) {
  if (!env || !text) return nullptr;
  jstring s = nullptr;
  // The status is collapsed to null for every answer other than JTEXT_MADE.
  return JNewStringN(env, text, std::strlen(text), mode, &s) == JTEXT_MADE ? s : nullptr;
}

// Copies the UTF-16 units out of the String, then converts them through utf16_to_utf8_dup.
char *JStringToUtf8(JNIEnv *env, jstring str, size_t *len) {
  if (!env || !str) return nullptr;
  jsize n = env->GetStringLength(str);
  if (n < 0) return nullptr;
  std::vector<jchar> units(static_cast<size_t>(n));
  if (n > 0) env->GetStringRegion(str, 0, n, units.data());
  if (env->ExceptionCheck()) return nullptr;
  return utf16_to_utf8_dup(units.data(), units.size(), len);
}

wchar_t *JStringToUcs4(JNIEnv *env, jstring str, long *count) {
  if (count) *count = 0;
  if (!env || !str) return nullptr;
  jsize n = env->GetStringLength(str);
  if (n < 0) return nullptr;
  std::vector<jchar> u(static_cast<size_t>(n));
  if (n > 0) env->GetStringRegion(str, 0, n, u.data());
  if (env->ExceptionCheck()) return nullptr;
  // At most one character per unit, so n + 1 zeroed slots always leave room for the terminating 0.
  wchar_t *out = static_cast<wchar_t *>(std::calloc(static_cast<size_t>(n) + 1, sizeof(wchar_t)));
  if (!out) return nullptr;
  long o = 0;
  for (size_t i = 0; i < u.size();) {
    uint32_t c;
    i += uni_utf16_get(u.data() + i, u.size() - i, &c);
    out[o++] = static_cast<wchar_t>(c);
  }
  if (count) *count = o;
  return out;
}

// Platform mode uses String.getBytes() with no charset argument, so Java encodes with its default
// charset.
char *JStringToC(JNIEnv *env, jstring str, int mode) {
  if (!env || !str) return nullptr;
  if (mode == JMODE_UTF8) return JStringToUtf8(env, str, nullptr);
  jobject bytes = nullptr;
  if (JCallObjectMethod(env, str, nullptr, "getBytes", "()[B", &bytes) != 0) {
    if (bytes) env->DeleteLocalRef(bytes);
    return nullptr;
  }
  if (!bytes) return nullptr;
  jbyteArray arr = static_cast<jbyteArray>(bytes);
  jsize n = env->GetArrayLength(arr);
  // The extra zeroed byte terminates the copy; a zero byte inside the text ends it earlier for C
  // readers.
  char *out = static_cast<char *>(std::calloc(static_cast<size_t>(n) + 1, 1));
  if (out && n > 0) env->GetByteArrayRegion(arr, 0, n, reinterpret_cast<jbyte *>(out));
  env->DeleteLocalRef(arr);
  return out;
}

/* ---- Exception capture --------------------------------------------------- */

int CheckException(JNIEnv *env, int mode, MsgList *list) {
  if (!env) {
    log_msg(3, __FILE__, __LINE__, "Environment is null in JAVA Calls");
    return STATUS_GENERAL_ERROR;
  }
  if (!env->ExceptionCheck()) return 0;
  if (jvm_tracing()) log_msg(7, __FILE__, __LINE__, "  Exception occured");

  // Stays "S1000" unless an SQLException supplies a non-empty state.
  char state[6] = "S1000";
  std::string text;
  int native = 0;
  // Taken and cleared before anything else, because most JNI calls may not run with an exception
  // pending.
  jthrowable exc = env->ExceptionOccurred();
  env->ExceptionClear();
  jclass exc_class = exc ? env->GetObjectClass(exc) : nullptr;
  const char *failure = nullptr;

  /* Reads a String result of the exception into dst (none: unchanged). */
  auto read_string = [&](jmethodID mid, std::string *dst) -> bool {
    // Answers false when the method itself threw (that exception is cleared); otherwise true,
    // replacing *dst only when a non-null String converts.
    jstring s = static_cast<jstring>(env->CallObjectMethod(exc, mid));
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      if (s) env->DeleteLocalRef(s);
      return false;
    }
    if (s) {
      char *c = JStringToC(env, s, mode);
      env->ExceptionClear();
      if (c) *dst = c;
      std::free(c);
      env->DeleteLocalRef(s);
    }
    return true;
  };

  // Each failed step breaks out with a failure text, and all of them share the cleanup below.
  do {
    if (!exc || !exc_class) {
      failure = "Can't find Exception class";
      break;
    }
    // Only tested for the trace line: a warning goes on through the SQLException path unchanged.
    jclass warning = JFindClass(env, "java/sql/SQLWarning");
    if (!warning) {
      failure = "Can't find SQLWarning class";
      break;
    }
    /* A thrown warning fails the call like any SQLException. */
    if (env->IsInstanceOf(exc, warning) && jvm_tracing())
      log_msg(7, __FILE__, __LINE__, "  === SQLWarning ===");
    jclass sqlexc = JFindClass(env, "java/sql/SQLException");
    if (!sqlexc) {
      failure = "Can't find SQLException class";
      break;
    }
    bool is_sql = env->IsInstanceOf(exc, sqlexc);
    if (is_sql) {
      jmethodID get_state = JGetMethodID(env, exc_class, "getSQLState", "()Ljava/lang/String;");
      if (!get_state) {
        failure = "Can't find getSQLState";
        break;
      }
      jmethodID get_code = JGetMethodID(env, exc_class, "getErrorCode", "()I");
      if (!get_code) {
        failure = "Can't find getErrorCode";
        break;
      }
      std::string s;
      bool have = false;
      if (!read_string(get_state, &s)) {
        failure = "Exception in Exception.getSQLState";
        break;
      }
      have = !s.empty();
      if (have) {
        // Example: "08001" is kept whole, while "HY000X" is cut to "HY000"; an empty state leaves
        // "S1000".
        std::snprintf(state, sizeof state, "%.5s", s.c_str());
      }
      // A throw here breaks out; that exception is cleared after the loop.
      jint code = env->CallIntMethod(exc, get_code);
      if (env->ExceptionCheck()) {
        failure = "Exception in Exception.getErrorCode";
        break;
      }
      native = code;
    }
    // Only checks that the class can be found; the reference itself is not used.
    if (!JFindClass(env, "java/lang/Exception")) {
      failure = "Can't find Exception class";
      break;
    }
    // For other throwables toString gives the class name along with any message.
    const char *mname = is_sql ? "getMessage" : "toString";
    jmethodID text_mid = JGetMethodID(env, exc_class, mname, "()Ljava/lang/String;");
    if (!text_mid) {
      failure = is_sql ? "Can't find getMessage " : "Can't find toString";
      break;
    }
    if (!read_string(text_mid, &text)) {
      failure = is_sql ? "Exception in Exception.getMessage" : "Exception in Exception.toString";
      break;
    }
  } while (false);

  // Clears whatever the step that failed left pending.
  env->ExceptionClear();
  if (failure) {
    log_msg(3, __FILE__, __LINE__, "%s", failure);
    // The failure text takes the place of the message, while any state and code already read are
    // kept.
    text = failure;
  }
  // The text is cut to MSG_TEXT_MAX bytes.
  if (text.size() > MSG_TEXT_MAX) text.resize(MSG_TEXT_MAX);
  if (exc_class) env->DeleteLocalRef(exc_class);
  if (exc) env->DeleteLocalRef(exc);

  int status = 0;
  // Posts one message on list with this state, text and native code, and sets status from it.
  setSQLException(&status, state, text.c_str(), native, list);
  /* Without a list nothing is posted, but the call still failed. */
  if (status == 0) status = error_code_for_sqlstate(state);
  if (jvm_tracing()) log_msg(7, __FILE__, __LINE__, "CheckException return sts=[%d]", status);
  return status;
}
