#ifndef QMR_JDBC_J_CALL_H
#define QMR_JDBC_J_CALL_H
/* Java method calls with one failure rule (0, or 15 with the Java exception
 * left pending), object creation, strings between C and Java, the local
 * reference frame guard and CheckException, which turns the pending
 * exception into a status and a pending message. Class and method look-ups
 * are cached as global references for the life of the process. */
#include <jni.h>

#include <cstddef>

struct MsgList;

/* String modes of a connection. */
enum { JMODE_PLATFORM = 0, JMODE_UTF8 = 1 };

/* Local reference frame capacities: the usual one and the one of prepare,
 * execute, fetch and more-results. */
enum { JFRAME_SMALL = 64, JFRAME_LARGE = 256 };

/* Pushes a local frame and pops it on every way out of the scope. ok() is
 * false when the frame could not be pushed (an OutOfMemoryError is then
 * pending); pop(keep) pops early and answers keep as a reference of the
 * outer frame. */
class JLocalFrame {
 public:
  JLocalFrame(JNIEnv *env, jint capacity)
      : env_(env), pushed_(env != nullptr && env->PushLocalFrame(capacity) == 0) {}
  ~JLocalFrame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  JLocalFrame(const JLocalFrame &) = delete;
  JLocalFrame &operator=(const JLocalFrame &) = delete;
  bool ok() const { return pushed_; }
  jobject pop(jobject keep) {
    if (!pushed_) return keep;
    pushed_ = false;
    return env_->PopLocalFrame(keep);
  }

 private:
  JNIEnv *env_;
  bool pushed_;
};

/* Method call helpers. The plain members find the method on the object's
 * class (their class argument is not used); the In members use the given
 * class when there is one. Each answers 0, or 15 with an exception pending
 * (a missing env, object or method, or what the method threw). The result
 * is stored before the exception test. */
int JCallVoidMethod(JNIEnv *env, jobject obj, jclass unused, const char *name, const char *sig,
                    ...);
int JCallBooleanMethod(JNIEnv *env, jobject obj, jclass unused, const char *name,
                       const char *sig, jboolean *out, ...);
int JCallObjectMethod(JNIEnv *env, jobject obj, jclass unused, const char *name,
                      const char *sig, jobject *out, ...);
int JCallVoidMethodIn(JNIEnv *env, jobject obj, jclass cls, const char *name, const char *sig,
                      ...);
/* The In member of each result type: X(Name, C type) declares
 * JCall<Name>MethodIn, storing the result in *out. */
#define JCALL_RESULT_TYPES(X) \
  X(Object, jobject)          \
  X(Boolean, jboolean)        \
  X(Byte, jbyte)              \
  X(Char, jchar)              \
  X(Short, jshort)            \
  X(Int, jint)                \
  X(Long, jlong)              \
  X(Float, jfloat)            \
  X(Double, jdouble)
#define JCALL_DECLARE_IN(Name, type) \
  int JCall##Name##MethodIn(JNIEnv *env, jobject obj, jclass cls, const char *name, const char *sig, type *out, ...);
JCALL_RESULT_TYPES(JCALL_DECLARE_IN)
#undef JCALL_DECLARE_IN

/* The trace line a call helper logs before its call ("  <label> name=[..]
 * sig=[..]", label CallVoidMethod and so on), for a caller that calls
 * through a method id of its own. */
void JTraceCall(const char *label, const char *name, const char *sig);

/* Logs "NullPointerException in '<what>'  for '<method>' JAVA call" and,
 * with an env, throws that NullPointerException. Answers 15. */
int JReportNullPointer(JNIEnv *env, const char *what, const char *method);

/* A new object of the named class (local reference), or null with the
 * exception (if any) left pending. */
jobject JNewObject(JNIEnv *env, const char *cls, const char *sig, ...);

/* The VM's default charset (String.getBytes() and the platform mode's
 * texts): its name, whether it is UTF-8, and whether it reads the bytes
 * 0x00-0x7F as those characters. Looked up once per process. */
struct JPlatformCharset {
  bool utf8, ascii;
  char name[64];
};
const JPlatformCharset &JPlatformCharsetOf(JNIEnv *env);

/* Answers of JNewStringN. */
enum { JTEXT_MADE = 0, JTEXT_INVALID = 1, JTEXT_FAILED = 2 };
/* n bytes of a client's text as a String (*out, a local reference), never
 * with a character the bytes do not hold: UTF-8 mode reads the agent's
 * UTF-8 (standard UTF-8, in which the three-byte form of a surrogate value
 * is that UTF-16 unit, as in wide text on the wire); platform mode reads
 * the VM's default charset through its decoder with malformed and
 * unmappable input reported (a UTF-8 default charset as Java reads it:
 * without surrogate values). Zero bytes are characters. JTEXT_INVALID
 * when the bytes are not valid text in that encoding (nothing pending),
 * JTEXT_FAILED when the String could not be made (an exception may be
 * pending). */
int JNewStringN(JNIEnv *env, const char *bytes, size_t n, int mode, jstring *out);
/* The same for a NUL-terminated text: the String, or null for no text, a
 * text that is not valid or a String that could not be made. */
jstring JNewString(JNIEnv *env, const char *text, int mode);

/* A malloc'd, NUL-terminated copy of a String (the caller frees it), null
 * for no string or on failure. UTF-8 mode gives the agent's UTF-8 taken
 * from the String's UTF-16 units (utf16_to_utf8_dup); platform mode
 * String.getBytes(). A U+0000 (or zero byte) ends the C text. */
char *JStringToC(JNIEnv *env, jstring str, int mode);
/* The agent's UTF-8 of a String with its byte count in *len (U+0000 kept
 * as a zero byte inside); malloc'd and NUL-terminated; null on failure. */
char *JStringToUtf8(JNIEnv *env, jstring str, size_t *len);
/* The String as 32-bit characters (a high unit and the low one after it
 * joined, a lone surrogate unit kept as its value), malloc'd with a
 * terminating 0; *count gets the number of characters. Null for no string
 * or on failure. */
wchar_t *JStringToUcs4(JNIEnv *env, jstring str, long *count);
/* UTF-16 units into the agent's UTF-8 (malloc'd, NUL-terminated): a pair
 * as its four bytes, a lone surrogate unit as the three-byte form that
 * JNewStringN reads back as that unit. */
char *utf16_to_utf8_dup(const jchar *units, size_t n, size_t *len);

/* The pending exception as a status (0 when none is pending) and one
 * message on list: SQLSTATE (default "S1000"), the SQLException's error
 * code and text (getMessage, or toString for other throwables), cut at
 * 2047 characters. A thrown SQLWarning counts like any SQLException. The
 * exception is cleared. 15 when env is null. */
int CheckException(JNIEnv *env, int mode, MsgList *list);

/* Cached look-ups. JFindClass answers a global reference that the caller
 * must not delete (null with the exception pending when absent);
 * JGetMethodID caches per exact class (null with NoSuchMethodError
 * pending). */
jclass JFindClass(JNIEnv *env, const char *name);
jmethodID JGetMethodID(JNIEnv *env, jclass cls, const char *name, const char *sig);

#endif
