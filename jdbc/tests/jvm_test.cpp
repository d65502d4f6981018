/* The in-process VM: start with CLASSPATH and QMR_JVM_OPTS, joining an
 * existing VM, attach and detach, carried classes, the call helpers, string
 * conversions and exception capture against a fixture class and H2. */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/rowset.h"
#include "jdbc/tests/jvm_fixture.h"
#include "support/log.h"

namespace {

// Every test calls this instead of sharing one env: test_vm_env sets CLASSPATH and QMR_JVM_OPTS,
// creates the thread set and starts or joins the VM, then answers the creator's env. The EXPECT
// only records a failure and still returns, so each caller stops itself with its own ASSERT on the
// result.
JNIEnv *vm_env() {
  JNIEnv *env = test_vm_env();
  EXPECT_NE(env, nullptr);
  return env;
}

// A null conversion result becomes "(none)", so a comparison fails with a readable value instead
// of building a std::string from a null pointer. The copy comes from JStringToUtf8 and is released
// with std::free.
std::string java_string(JNIEnv *env, jobject s) {
  char *c = JStringToUtf8(env, static_cast<jstring>(s), nullptr);
  std::string out = c ? c : "(none)";
  std::free(c);
  return out;
}

// The class and key refs are deleted here; the property value stays a local ref for the caller's
// frame to release. No exception check is made, so a missing property comes back as null.
jobject system_property(JNIEnv *env, const char *name) {
  jclass sys = env->FindClass("java/lang/System");
  jmethodID get = env->GetStaticMethodID(sys, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  jstring key = env->NewStringUTF(name);
  jobject v = env->CallStaticObjectMethod(sys, get, key);
  env->DeleteLocalRef(key);
  env->DeleteLocalRef(sys);
  return v;
}

// The no-argument constructor of the fixture class found on QMR_JAVA_TEST_CLASSES; its methods
// add, twice, text and the throwing ones are what the tests below call.
jobject new_thrower(JNIEnv *env) { return JNewObject(env, "qmrtest/Thrower", "()V"); }

// Owns what msglist_drain hands out: the destructor frees each text and then the array, so an
// ASSERT that leaves a test early still releases them. A null text, as for a null message, is
// passed to std::free harmlessly.
struct Drained {
  MessageTexts t{};
  ~Drained() {
    for (uint32_t i = 0; i < t.count; i++) std::free(t.texts[i]);
    std::free(t.texts);
  }
};

TEST(JavaVm, StartsWithClassPathAndUserOptions) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  std::string cp = std::string(QMR_JAVA_TEST_CLASSES) + ":" + QMR_H2_JAR;
  // The class path reaches the VM exactly as the fixture joined it, with the test classes first
  // and the H2 jar second.
  EXPECT_EQ(java_string(env, system_property(env, "java.class.path")), cp);
  // The fixture's options split only at white space before a dash, so the value "two words" stays
  // whole, while the leading, trailing and doubled spaces around the options are dropped.
  EXPECT_EQ(java_string(env, system_property(env, "qmr.test.words")), "two words");
  /* The VM's own record of its options: the user's and -Xrs. */
  jclass mf = env->FindClass("java/lang/management/ManagementFactory");
  ASSERT_NE(mf, nullptr);
  jmethodID rt = env->GetStaticMethodID(mf, "getRuntimeMXBean", "()Ljava/lang/management/RuntimeMXBean;");
  jobject bean = env->CallStaticObjectMethod(mf, rt);
  jobject args = nullptr;
  // getInputArguments lists the options the VM was created with; its toString gives one text that
  // can be searched for each option.
  ASSERT_EQ(JCallObjectMethod(env, bean, nullptr, "getInputArguments", "()Ljava/util/List;", &args), 0);
  jobject text = nullptr;
  ASSERT_EQ(JCallObjectMethod(env, args, nullptr, "toString", "()Ljava/lang/String;", &text), 0);
  std::string all = java_string(env, text);
  // -Xrs is not in QMR_JVM_OPTS: jvm_build_options appends it after the user's options.
  for (const char *want : {"-Xmx128m", "-Dqmr.test.words=two words", "-Xss1m", "-Xrs"})
    EXPECT_NE(all.find(want), std::string::npos) << want << " in " << all;
  // The thread that started or joined the VM through vm_env is recorded in the thread set as the
  // creator.
  EXPECT_EQ(jvm_threads_mark(env), JVM_MARK_CREATOR);
}

// Written by the handler and read only after raise returns, on the same thread.
int seen_signal = 0;
void note_signal(int signo) { seen_signal = signo; }

/* The VM is told to leave the termination signals to the agent. */
TEST(JavaVm, AgentSignalHandlersSurviveTheVm) {
  struct sigaction sa {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  // The handlers go in before vm_env, so if this test is the one that starts the VM, the check
  // below shows that creating it did not replace them.
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(sigaction(signo, &sa, nullptr), 0);
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(signo, nullptr, &now), 0);
    // With -Xrs the VM reduces its use of OS signals and leaves these handlers in place.
    EXPECT_EQ(now.sa_handler, note_signal) << signo;
  }
  // raise sends the signal to the calling thread, and the handler runs before raise returns, so
  // the value can be checked on the next line.
  raise(SIGTERM);
  EXPECT_EQ(seen_signal, SIGTERM);
}

TEST(JavaVm, SecondStartJoinsTheExistingVm) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JavaVM *first = jvm_get();
  // A second start on the same thread joins the VM rather than creating one: it answers 0, keeps
  // the JavaVM pointer and leaves the creator env as it was.
  EXPECT_EQ(StartJavaVM(), 0);
  EXPECT_EQ(jvm_get(), first);
  EXPECT_EQ(jvm_creator_env(), env);
  JavaVM *vms[2];
  jsize n = 0;
  // The buffer holds two entries, so a second VM would show up as a count of 2.
  ASSERT_EQ(JNI_GetCreatedJavaVMs(vms, 2, &n), JNI_OK);
  EXPECT_EQ(n, 1);
}

TEST(JavaVm, ErrorNamesFollowTheJniCodes) {
  const struct {
    int code;
    const char *name;
  } kCases[] = {{-6, "invalid arguments"}, {-5, "VM already created"}, {-4, "not enough memory"},
                {-3, "JNI version error"}, {-2, "thread detached from the VM"},
                {-1, "unknown error"},     {-7, "unknown error"}};
  // The codes are JNI's: -1 JNI_ERR down to -6 JNI_EINVAL. -7 is not one of them and gets the same
  // name as -1.
  for (const auto &c : kCases) EXPECT_STREQ(jvm_error_name(c.code), c.name) << c.code;
}

TEST(VmAttach, CreatorGetsItsEnvAndIsNeverDetached) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  int before = jvm_threads_count();
  // Attaching the creator answers its existing env and adds no entry to the set.
  EXPECT_EQ(JAttachThread(), env);
  EXPECT_EQ(jvm_threads_count(), before);
  // Detaching is refused for the creator: GetEnv below still answers JNI_OK with the same env.
  JDetachThread(nullptr);
  void *now = nullptr;
  EXPECT_EQ(jvm_get()->GetEnv(&now, JNI_VERSION_1_4), JNI_OK);
  EXPECT_EQ(now, env);
  EXPECT_EQ(jvm_threads_mark(env), JVM_MARK_CREATOR);
}

TEST(VmAttach, OtherCallerAttachesWorksAndDetaches) {
  ASSERT_NE(vm_env(), nullptr);
  int before = jvm_threads_count();
  std::thread t([&] {
    void *p = nullptr;
    // A new native thread starts detached from the VM.
    EXPECT_EQ(jvm_get()->GetEnv(&p, JNI_VERSION_1_4), JNI_EDETACHED);
    JDetachThread(nullptr); /* never attached: nothing happens */
    EXPECT_EQ(jvm_threads_count(), before);
    JNIEnv *env = JAttachThread();
    ASSERT_NE(env, nullptr);
    EXPECT_NE(env, jvm_creator_env());
    EXPECT_EQ(jvm_threads_mark(env), JVM_MARK_ATTACHED);
    // The attach adds exactly one entry, marked JVM_MARK_ATTACHED.
    EXPECT_EQ(jvm_threads_count(), before + 1);
    EXPECT_EQ(JAttachThread(), env); /* already attached: same env, no new entry */
    EXPECT_EQ(jvm_threads_count(), before + 1);
    {
      // The frame is closed in its own block so that its local refs are released while the thread
      // is still attached; once the thread is detached the env may no longer be used.
      JLocalFrame frame(env, JFRAME_SMALL);
      jobject t = new_thrower(env);
      jint sum = 0;
      // The call helpers work on an attached thread's env as on the creator's: 40 + 2 gives 42.
      EXPECT_EQ(JCallIntMethodIn(env, t, nullptr, "add", "(II)I", &sum, 40, 2), 0);
      EXPECT_EQ(sum, 42);
    }
    JDetachThread(nullptr);
    // Detaching removes the entry: the env has no mark any more and the count is back to its value
    // before the thread.
    EXPECT_EQ(jvm_threads_mark(env), 0);
    EXPECT_EQ(jvm_get()->GetEnv(&p, JNI_VERSION_1_4), JNI_EDETACHED);
  });
  t.join();
  EXPECT_EQ(jvm_threads_count(), before);
}

TEST(VmAttach, DetachAfterTheSetIsGoneStillLeavesTheVm) {
  ASSERT_NE(vm_env(), nullptr);
  JNIEnv *creator = jvm_creator_env();
  std::thread t([&] {
    ASSERT_NE(JAttachThread(), nullptr);
    // The set is destroyed while this thread is attached; the detach that follows must still leave
    // the VM even without an entry to remove.
    jvm_threads_destroy();
    JDetachThread(nullptr);
    void *p = nullptr;
    EXPECT_EQ(jvm_get()->GetEnv(&p, JNI_VERSION_1_4), JNI_EDETACHED);
  });
  t.join();
  // The set is created again and the creator re-registered on the main thread, so that tests run
  // later in the same process find the set and the creator record.
  ASSERT_EQ(jvm_threads_create(), 0);
  ASSERT_EQ(jvm_threads_add(creator, JVM_MARK_CREATOR), 0);
}

// GetEnv answers JNI_OK only for a thread attached to the VM.
bool calling_thread_attached() {
  void *p = nullptr;
  return jvm_get()->GetEnv(&p, JNI_VERSION_1_4) == JNI_OK;
}

/* A connection thread that ends leaves the VM also as the creator, and
 * gives up the creator record only while the record is its own: a thread
 * that has joined the VM since (for a new environment) stays the creator. */
TEST(VmAttach, EndingThreadGivesUpOnlyItsOwnCreatorRecord) {
  JNIEnv *main_env = vm_env();
  ASSERT_NE(main_env, nullptr);
  int before = jvm_threads_count();

  /* Alone: the record goes with the thread. */
  std::thread alone([&] {
    // On a thread of its own StartJavaVM joins the running VM, and that thread becomes the creator
    // with an env of its own.
    EXPECT_EQ(StartJavaVM(), 0);
    JNIEnv *env = jvm_creator_env();
    EXPECT_NE(env, main_env);
    EXPECT_EQ(jvm_threads_mark(env), JVM_MARK_CREATOR);
    // The ending thread leaves the VM and clears the creator record, because the record is still
    // its own.
    JDetachEndingThread(nullptr);
    EXPECT_FALSE(calling_thread_attached());
    EXPECT_EQ(jvm_creator_env(), nullptr);
    EXPECT_EQ(jvm_threads_mark(env), 0);
  });
  alone.join();
  // The main thread joins again and becomes the creator; its env is the same as before because it
  // never detached.
  ASSERT_EQ(vm_env(), main_env); /* this thread joins again: the creator */

  /* Another thread joined after it: that thread's record stays. */
  std::promise<JNIEnv *> joined;
  std::promise<void> rejoined;
  // The promises order the steps: the thread becomes the creator, waits while the main thread
  // takes the record back, and only then ends.
  std::thread ending([&] {
    JNIEnv *env = StartJavaVM() == 0 ? jvm_creator_env() : nullptr;
    joined.set_value(env);
    rejoined.get_future().wait();
    JDetachEndingThread(nullptr);
    EXPECT_FALSE(calling_thread_attached());
  });
  JNIEnv *ending_env = joined.get_future().get();
  EXPECT_NE(ending_env, nullptr);
  EXPECT_NE(ending_env, main_env);
  // The main thread takes the creator record back while the ending thread is still attached.
  EXPECT_EQ(vm_env(), main_env);
  rejoined.set_value();
  ending.join();
  // The ending thread left the VM, but the record stayed with the main thread, which joined after
  // it.
  EXPECT_EQ(jvm_creator_env(), main_env);
  EXPECT_EQ(jvm_threads_mark(main_env), JVM_MARK_CREATOR);
  // Both extra threads left the set, so the count is back to its value at the start.
  EXPECT_EQ(jvm_threads_count(), before);
}

TEST(CarriedClasses, XaXidLoadsThroughTheSystemLoaderAndComparesByValue) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jclass cls = nullptr;
  // JLoadXAXidClass defines the carried Xid class; the test checks that it implements
  // javax.transaction.xa.Xid.
  ASSERT_EQ(JLoadXAXidClass(env, &cls), 0);
  ASSERT_NE(cls, nullptr);
  jclass xid_if = env->FindClass("javax/transaction/xa/Xid");
  ASSERT_NE(xid_if, nullptr);
  EXPECT_TRUE(env->IsAssignableFrom(cls, xid_if));
  /* Defined once: a second load gives the same class. */
  jclass again = nullptr;
  ASSERT_EQ(JLoadXAXidClass(env, &again), 0);
  EXPECT_TRUE(env->IsSameObject(cls, again));

  jmethodID ctor = env->GetMethodID(cls, "<init>", "(I[B[B)V");
  ASSERT_NE(ctor, nullptr);
  // Makes a Java byte array from the first n bytes of s; the local ref is released when the frame
  // closes.
  auto bytes = [&](const char *s, int n) {
    jbyteArray a = env->NewByteArray(n);
    env->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte *>(s));
    return a;
  };
  // a and b hold the same values; c differs only in the case of one branch-qualifier byte, d only
  // in the format id.
  jobject a = env->NewObject(cls, ctor, 7, bytes("gtrid", 5), bytes("bq", 2));
  jobject b = env->NewObject(cls, ctor, 7, bytes("gtrid", 5), bytes("bq", 2));
  jobject c = env->NewObject(cls, ctor, 7, bytes("gtrid", 5), bytes("bQ", 2));
  jobject d = env->NewObject(cls, ctor, 8, bytes("gtrid", 5), bytes("bq", 2));
  ASSERT_FALSE(env->ExceptionCheck());
  jint fmt = 0;
  EXPECT_EQ(JCallIntMethodIn(env, a, cls, "getFormatId", "()I", &fmt), 0);
  EXPECT_EQ(fmt, 7);
  const struct {
    jobject other;
    bool equal;
  } kCases[] = {{b, true}, {c, false}, {d, false}};
  for (const auto &k : kCases) {
    jboolean eq = JNI_FALSE;
    EXPECT_EQ(JCallBooleanMethod(env, a, nullptr, "equals", "(Ljava/lang/Object;)Z", &eq, k.other), 0);
    EXPECT_EQ(eq == JNI_TRUE, k.equal);
  }
  // Two objects that are equal by value must give the same hash code.
  jint ha = 0, hb = 0;
  EXPECT_EQ(JCallIntMethodIn(env, a, nullptr, "hashCode", "()I", &ha), 0);
  EXPECT_EQ(JCallIntMethodIn(env, b, nullptr, "hashCode", "()I", &hb), 0);
  EXPECT_EQ(ha, hb);

  /* The copying constructor takes the values of any Xid. */
  jmethodID copy = env->GetMethodID(cls, "<init>", "(Ljavax/transaction/xa/Xid;)V");
  ASSERT_NE(copy, nullptr);
  jobject e = env->NewObject(cls, copy, a);
  ASSERT_NE(e, nullptr);
  jboolean same = JNI_FALSE;
  EXPECT_EQ(JCallBooleanMethod(env, e, nullptr, "equals", "(Ljava/lang/Object;)Z", &same, a), 0);
  EXPECT_EQ(same, JNI_TRUE);

  /* 64 bytes are the limit; 65 throw XAException(XAER_INVAL = -5). */
  std::string s64(64, 'g'), s65(65, 'g');
  jobject ok = env->NewObject(cls, ctor, 1, bytes(s64.c_str(), 64), bytes("", 0));
  EXPECT_NE(ok, nullptr);
  EXPECT_FALSE(env->ExceptionCheck());
  // The failing constructor answers null and leaves the XAException pending; it is cleared before
  // the next JNI calls, as JNI requires.
  jobject bad = env->NewObject(cls, ctor, 1, bytes(s65.c_str(), 65), bytes("", 0));
  EXPECT_EQ(bad, nullptr);
  jthrowable exc = env->ExceptionOccurred();
  ASSERT_NE(exc, nullptr);
  env->ExceptionClear();
  jclass xa_exc = env->FindClass("javax/transaction/xa/XAException");
  EXPECT_TRUE(env->IsInstanceOf(exc, xa_exc));
  // errorCode is the public int field of XAException; -5 is XAER_INVAL.
  jfieldID code = env->GetFieldID(xa_exc, "errorCode", "I");
  EXPECT_EQ(env->GetIntField(exc, code), -5);

  /* Through the system class loader, not the bootstrap loader. */
  jobject loader = nullptr;
  jclass class_class = env->FindClass("java/lang/Class");
  // getClassLoader is called on the Class object, so the class given is java.lang.Class. The
  // bootstrap loader shows as null, so a non-null loader means the class was not defined there.
  ASSERT_EQ(JCallObjectMethodIn(env, cls, class_class, "getClassLoader", "()Ljava/lang/ClassLoader;", &loader), 0);
  EXPECT_NE(loader, nullptr);
}

TEST(CarriedClasses, ClassLoaderFindsClassesOnItsPath) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  // Paths with no entries, as classpath_entries splits them, give no loader and leave no exception
  // pending.
  EXPECT_EQ(JNewClassLoader(env, ""), nullptr);
  EXPECT_EQ(JNewClassLoader(env, ":"), nullptr);
  EXPECT_FALSE(env->ExceptionCheck());
  // A missing jar still becomes a URL: the loader takes the entries as they are. The trailing
  // slash marks the test classes as a directory.
  std::string path = std::string("/nonexistent/x.jar:") + QMR_JAVA_TEST_CLASSES + "/";
  jobject loader = JNewClassLoader(env, path.c_str());
  ASSERT_NE(loader, nullptr);
  jobject urls = nullptr;
  ASSERT_EQ(JCallObjectMethod(env, loader, nullptr, "getURLs", "()[Ljava/net/URL;", &urls), 0);
  // One URL per entry, in the order of the path.
  ASSERT_EQ(env->GetArrayLength(static_cast<jobjectArray>(urls)), 2);
  jobject u0 = env->GetObjectArrayElement(static_cast<jobjectArray>(urls), 0);
  jobject s0 = nullptr;
  ASSERT_EQ(JCallObjectMethod(env, u0, nullptr, "toString", "()Ljava/lang/String;", &s0), 0);
  EXPECT_EQ(java_string(env, s0), "file:/nonexistent/x.jar");
  // loadClass takes the binary name with dots, not the slash form that FindClass uses.
  jstring name = JNewString(env, "qmrtest.Thrower", JMODE_UTF8);
  jobject found = nullptr;
  ASSERT_EQ(JCallObjectMethod(env, loader, nullptr, "loadClass",
                              "(Ljava/lang/String;)Ljava/lang/Class;", &found, name), 0);
  EXPECT_NE(found, nullptr);
}

/* ---- Call helpers ---------------------------------------------------------- */

TEST(CallHelpers, TypedCallsPassArgumentsAndResults) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject t = new_thrower(env);
  ASSERT_NE(t, nullptr);
  jint i = 0;
  jlong l = 0;
  jdouble d = 0;
  jfloat f = 0;
  jboolean z = JNI_FALSE;
  jbyte b = 0;
  jshort s = 0;
  jchar c = 0;
  jobject o = t;
  EXPECT_EQ(JCallIntMethodIn(env, t, nullptr, "add", "(II)I", &i, -7, 3), 0);
  EXPECT_EQ(i, -4);
  // The value needs more than 32 bits, so a jlong cut short on its way through the variable
  // arguments would show.
  EXPECT_EQ(JCallLongMethodIn(env, t, nullptr, "twice", "(J)J", &l, jlong{0x100000000}), 0);
  EXPECT_EQ(l, 0x200000000);
  EXPECT_EQ(JCallDoubleMethodIn(env, t, nullptr, "half", "(D)D", &d, 5.0), 0);
  EXPECT_EQ(d, 2.5);
  // 9.0 is a double and reaches the float parameter through the variable arguments.
  EXPECT_EQ(JCallFloatMethodIn(env, t, nullptr, "third", "(F)F", &f, 9.0), 0);
  EXPECT_EQ(f, 3.0f);
  EXPECT_EQ(JCallBooleanMethod(env, t, nullptr, "not", "(Z)Z", &z, JNI_FALSE), 0);
  EXPECT_EQ(z, JNI_TRUE);
  EXPECT_EQ(JCallByteMethodIn(env, t, nullptr, "negByte", "(B)B", &b, 5), 0);
  EXPECT_EQ(b, -5);
  // 300 does not fit in a byte, so this checks that the short travels whole.
  EXPECT_EQ(JCallShortMethodIn(env, t, nullptr, "negShort", "(S)S", &s, 300), 0);
  EXPECT_EQ(s, -300);
  EXPECT_EQ(JCallCharMethodIn(env, t, nullptr, "next", "(C)C", &c, 'a'), 0);
  EXPECT_EQ(c, 'b');
  // o starts as t, so the null result shows that the helper wrote the method's answer.
  EXPECT_EQ(JCallObjectMethod(env, t, nullptr, "nothing", "()Ljava/lang/Object;", &o), 0);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(JCallVoidMethod(env, t, nullptr, "bump", "()V"), 0);
  jclass tc = env->GetObjectClass(t);
  // The helpers work both with a null class and with the object's class given.
  EXPECT_EQ(JCallVoidMethodIn(env, t, tc, "bump", "()V"), 0);
}

TEST(CallHelpers, FailuresAnswer15AndPostTheJavaException) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject t = new_thrower(env);
  jint i = 0;
  struct Case {
    const char *what;
    int (*call)(JNIEnv *, jobject);
    const char *text;
  };
  const Case kCases[] = {
      {"null object",
       [](JNIEnv *e, jobject) { jint r; return JCallIntMethodIn(e, nullptr, nullptr, "add", "(II)I", &r, 1, 2); },
       "[JDBC Server]java.lang.NullPointerException: NullPointerException in 'obj'  for 'add' JAVA call[SQLSTATE:S1000]"},
      {"missing method",
       [](JNIEnv *e, jobject o) { jint r; return JCallIntMethodIn(e, o, nullptr, "nosuch", "()I", &r); },
       "[JDBC Server]java.lang.NoSuchMethodError: nosuch[SQLSTATE:S1000]"},
      {"wrong signature",
       [](JNIEnv *e, jobject o) { return JCallVoidMethod(e, o, nullptr, "add", "(I)V", 1); },
       "[JDBC Server]java.lang.NoSuchMethodError: Lqmrtest/Thrower;.add(I)V[SQLSTATE:S1000]"},
      {"thrown by the method",
       [](JNIEnv *e, jobject o) {
         jstring m = JNewString(e, "boom", JMODE_UTF8);
         return JCallVoidMethod(e, o, nullptr, "runtime", "(Ljava/lang/String;)V", m);
       },
       "[JDBC Server]java.lang.RuntimeException: boom[SQLSTATE:S1000]"},
  };
  for (const Case &c : kCases) {
    // Each failure answers 15 and leaves the Java exception pending for CheckException to read.
    EXPECT_EQ(c.call(env, t), 15) << c.what;
    EXPECT_TRUE(env->ExceptionCheck()) << c.what;
    MsgList list{0, nullptr};
    // CheckException turns the pending exception into one message, S1000 with native code 0 for
    // these, and clears it.
    EXPECT_EQ(CheckException(env, JMODE_UTF8, &list), 15) << c.what;
    EXPECT_FALSE(env->ExceptionCheck());
    Drained d;
    ASSERT_EQ(msglist_drain(&list, &d.t, 10), 0);
    ASSERT_EQ(d.t.count, 1u) << c.what;
    EXPECT_STREQ(d.t.texts[0], c.text) << c.what;
    EXPECT_EQ(d.t.native_code, 0);
  }
  /* No env: 15 and nothing thrown anywhere. */
  EXPECT_EQ(JCallIntMethodIn(nullptr, t, nullptr, "add", "(II)I", &i, 1, 2), 15);
  EXPECT_FALSE(env->ExceptionCheck());
  MsgList list{0, nullptr};
  // With a null env CheckException also answers 15 and adds nothing to the list.
  EXPECT_EQ(CheckException(nullptr, JMODE_UTF8, &list), 15);
  EXPECT_EQ(list.head, nullptr);
  // With nothing pending CheckException answers 0 and the list stays empty.
  EXPECT_EQ(CheckException(env, JMODE_UTF8, &list), 0);
  EXPECT_EQ(list.head, nullptr);
}

TEST(CallHelpers, TracingLogsEachCallByNameAndSignature) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  // Static, because the capture-less lambda below has to convert to a plain function pointer for
  // log_add_callback.
  static std::vector<std::string> lines;
  lines.clear();
  LogTarget *target = log_add_callback(
      [](LogTarget *, int, const char *text) { lines.push_back(text); }, nullptr, 7, ~0u, 0);
  ASSERT_NE(target, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject t = new_thrower(env);
  jint r = 0;
  jvm_set_tracing(1);
  JCallIntMethodIn(env, t, nullptr, "add", "(II)I", &r, 1, 1);
  jstring st = JNewString(env, "08S01", JMODE_UTF8);
  jstring msg = JNewString(env, "gone", JMODE_UTF8);
  // This call throws a SQLException with state 08S01, which CheckException answers as 54, the
  // status that the trace line below records.
  JCallVoidMethod(env, t, nullptr, "sqlException", "(Ljava/lang/String;ILjava/lang/String;)V", st, 1, msg);
  MsgList list{0, nullptr};
  CheckException(env, JMODE_UTF8, &list);
  jvm_set_tracing(0);
  JCallIntMethodIn(env, t, nullptr, "add", "(II)I", &r, 1, 1);
  log_remove(target);
  // Frees the message list that CheckException filled; it is never drained here.
  clearErrors(&list);
  auto has = [&](const std::string &want) {
    for (const std::string &l : lines)
      if (l.find(want) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("  CallIntMethod name=[add] sig=[(II)I]"));
  EXPECT_TRUE(has("  CallVoidMethod name=[sqlException] sig=[(Ljava/lang/String;ILjava/lang/String;)V]"));
  EXPECT_TRUE(has("  Exception occured"));
  EXPECT_TRUE(has("CheckException return sts=[54]"));
  int adds = 0;
  for (const std::string &l : lines) adds += l.find("name=[add]") != std::string::npos;
  // Only the call made while tracing was on is logged.
  EXPECT_EQ(adds, 1); /* the call after switching off is not traced */
}

/* ---- Exception capture ------------------------------------------------------ */

struct CaptureCase {
  const char *what;
  // This method is called with the state, the code and the message in that order.
  const char *method; /* Thrower method taking (String, int, String) or none */
  const char *state;
  int code;
  const char *message;
  // What CheckException answers for the thrown exception.
  int status;
  // The vendor code that the drained message carries.
  int native;
  // The expected drained text, or null where the message is null.
  const char *text;
};

// The status follows the SQLSTATE: 08S01 gives 54, 08004 gives 53, 42000 gives 71, 22012 gives 61,
// the thrown warning 01004 gives 19, and a null, short or unlisted state gives 15. A null state
// shows as S1000, a seven-character state is cut to its first five (0800412 reads as 08004 and
// gives 53), while "08" is kept as it is; tab and newline become spaces in the text.
const CaptureCase kCaptures[] = {
    {"sqlstate and vendor code", "sqlException", "08S01", 17002, "link down", 54, 17002,
     "[JDBC Server]link down[SQLSTATE:08S01]"},
    {"rejected", "sqlException", "08004", 1, "rejected", 53, 1,
     "[JDBC Server]rejected[SQLSTATE:08004]"},
    {"null sqlstate", "sqlException", nullptr, 3, "no state", 15, 3,
     "[JDBC Server]no state[SQLSTATE:S1000]"},
    {"seven-character sqlstate", "sqlException", "0800412", 5, "long state", 53, 5,
     "[JDBC Server]long state[SQLSTATE:08004]"},
    {"short sqlstate", "sqlException", "08", 5, "short", 15, 5, "[JDBC Server]short[SQLSTATE:08]"},
    {"row 184 is not searched", "sqlException", "IM501", 0, "failover", 15, 0,
     "[JDBC Server]failover[SQLSTATE:IM501]"},
    {"control characters", "sqlException", "42000", 0, "a\tb\nc", 71, 0,
     "[JDBC Server]a b c[SQLSTATE:42000]"},
    {"null message", "sqlException", "22012", 0, nullptr, 61, 0, nullptr},
    {"thrown warning fails too", "sqlWarning", "01004", 3, "truncated", 19, 3,
     "[JDBC Server]truncated[SQLSTATE:01004]"},
};

TEST(ExceptionCapture, SqlExceptionsGiveStatusSqlstateNativeAndText) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  // Both modes give the same status, code and text for this ASCII input.
  for (int mode : {JMODE_UTF8, JMODE_PLATFORM}) {
    for (const CaptureCase &c : kCaptures) {
      JLocalFrame frame(env, JFRAME_SMALL);
      jobject t = new_thrower(env);
      // A null state or message gives a null jstring, as JNewString answers null for null text.
      jstring st = JNewString(env, c.state, mode);
      jstring msg = JNewString(env, c.message, mode);
      std::string sig = "(Ljava/lang/String;ILjava/lang/String;)V";
      // Every case throws, so the call itself always answers 15; only CheckException tells the
      // cases apart.
      EXPECT_EQ(JCallVoidMethod(env, t, nullptr, c.method, sig.c_str(), st, c.code, msg), 15);
      MsgList list{0, nullptr};
      EXPECT_EQ(CheckException(env, mode, &list), c.status) << c.what;
      Drained d;
      ASSERT_EQ(msglist_drain(&list, &d.t, 10), 0);
      ASSERT_EQ(d.t.count, 1u) << c.what;
      EXPECT_EQ(d.t.native_code, c.native) << c.what;
      if (c.text)
        EXPECT_STREQ(d.t.texts[0], c.text) << c.what << " mode " << mode;
      else
        EXPECT_EQ(d.t.texts[0], nullptr) << c.what;
    }
  }
}

TEST(ExceptionCapture, OtherThrowablesAndFailingGettersFollowTheFallbackRules) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  const struct {
    const char *method;
    const char *sig;
    int status;
    int native;
    const char *text;
  } kCases[] = {
      {"runtime", "(Ljava/lang/String;)V", 15, 0, "[JDBC Server]java.lang.RuntimeException: m[SQLSTATE:S1000]"},
      {"error", "(Ljava/lang/String;)V", 15, 0, "[JDBC Server]java.lang.Error: m[SQLSTATE:S1000]"},
      {"badState", "()V", 15, 0, "[JDBC Server]Exception in Exception.getSQLState[SQLSTATE:S1000]"},
      {"badCode", "()V", 50, 0, "[JDBC Server]Exception in Exception.getErrorCode[SQLSTATE:08001]"},
  };
  for (const auto &c : kCases) {
    JLocalFrame frame(env, JFRAME_SMALL);
    jobject t = new_thrower(env);
    jstring m = JNewString(env, "m", JMODE_UTF8);
    EXPECT_EQ(JCallVoidMethod(env, t, nullptr, c.method, c.sig, m), 15);
    MsgList list{0, nullptr};
    EXPECT_EQ(CheckException(env, JMODE_UTF8, &list), c.status) << c.method;
    EXPECT_FALSE(env->ExceptionCheck());
    Drained d;
    ASSERT_EQ(msglist_drain(&list, &d.t, 10), 0);
    ASSERT_EQ(d.t.count, 1u);
    EXPECT_EQ(d.t.native_code, c.native);
    EXPECT_STREQ(d.t.texts[0], c.text) << c.method;
  }
}

TEST(ExceptionCapture, LongMessagesAreCutAt2047Characters) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject t = new_thrower(env);
  // The fixture builds a 5000-character message of letters cycling from a to z, with state HY000
  // and code 7.
  EXPECT_EQ(JCallVoidMethod(env, t, nullptr, "longMessage", "(I)V", 5000), 15);
  MsgList list{0, nullptr};
  EXPECT_EQ(CheckException(env, JMODE_UTF8, &list), 15);
  ASSERT_NE(list.head, nullptr);
  // The list keeps the bare message, cut to 2047 characters; the "[JDBC Server]" prefix and
  // SQLSTATE suffix seen in drained texts are not part of it.
  EXPECT_EQ(std::strlen(list.head->text), 2047u);
  EXPECT_EQ(std::string(list.head->text, 3), "abc");
  // The last kept character is index 2046: 2046 % 26 = 18, so it is 's'.
  EXPECT_EQ(list.head->text[2046], 'a' + 2046 % 26);
  EXPECT_STREQ(list.head->sqlstate, "HY000");
  EXPECT_EQ(list.head->native, 7);
  clearErrors(&list);
}

TEST(ExceptionCapture, WithoutAListTheFailureStillCounts) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject t = new_thrower(env);
  jstring st = JNewString(env, "08004", JMODE_UTF8);
  JCallVoidMethod(env, t, nullptr, "sqlException", "(Ljava/lang/String;ILjava/lang/String;)V", st, 1, st);
  // With no list, 08004 still answers 53 and the exception is still cleared.
  EXPECT_EQ(CheckException(env, JMODE_UTF8, nullptr), 53);
  EXPECT_FALSE(env->ExceptionCheck());
}

/* A real driver: H2 in memory. */
TEST(ExceptionCapture, DriverErrorsFromH2ReachTheList) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jclass dm = env->FindClass("java/sql/DriverManager");
  ASSERT_NE(dm, nullptr);
  jmethodID get = env->GetStaticMethodID(dm, "getConnection", "(Ljava/lang/String;)Ljava/sql/Connection;");
  // "jdbc:h2:mem:" opens a private in-memory database, so the table T starts absent every time the
  // test runs.
  jobject conn = env->CallStaticObjectMethod(dm, get, JNewString(env, "jdbc:h2:mem:", JMODE_UTF8));
  ASSERT_FALSE(env->ExceptionCheck());
  ASSERT_NE(conn, nullptr);
  jobject stmt = nullptr;
  ASSERT_EQ(JCallObjectMethod(env, conn, nullptr, "createStatement", "()Ljava/sql/Statement;", &stmt), 0);
  const struct {
    const char *sql;
    int status;
    int native;
    const char *text;
  } kCases[] = {
      {"CREATE TABLE T(A INT)", 0, 0, nullptr},
      {"CREATE TABLE T(A INT)", 9, 42101,
       "[JDBC Server]Table \"T\" already exists; SQL statement: CREATE TABLE T(A INT) [42101-214][SQLSTATE:42S01]"},
      {"SELECT * FROM NOSUCH", 10, 42102,
       "[JDBC Server]Table \"NOSUCH\" not found; SQL statement: SELECT * FROM NOSUCH [42102-214][SQLSTATE:42S02]"},
  };
  // The first CREATE succeeds, with status 0 and an empty list; the repeated CREATE gives 9 with
  // 42S01 and the missing table gives 10 with 42S02. The native codes are H2's error codes.
  for (const auto &c : kCases) {
    jboolean res = JNI_FALSE;
    jstring sql = JNewString(env, c.sql, JMODE_PLATFORM);
    int rc = JCallBooleanMethod(env, stmt, nullptr, "execute", "(Ljava/lang/String;)Z", &res, sql);
    EXPECT_EQ(rc, c.status ? 15 : 0) << c.sql;
    MsgList list{0, nullptr};
    EXPECT_EQ(CheckException(env, JMODE_PLATFORM, &list), c.status) << c.sql;
    Drained d;
    ASSERT_EQ(msglist_drain(&list, &d.t, 10), 0);
    if (!c.text) {
      EXPECT_EQ(d.t.count, 0u);
      continue;
    }
    ASSERT_EQ(d.t.count, 1u);
    EXPECT_EQ(d.t.native_code, c.native);
    EXPECT_STREQ(d.t.texts[0], c.text);
  }
  // Closing the connection discards the in-memory database.
  EXPECT_EQ(JCallVoidMethod(env, conn, nullptr, "close", "()V"), 0);
}

/* ---- Strings ------------------------------------------------------------------ */

/* A lone surrogate unit leaves as the three-byte form that the agent reads
 * back as that unit (UTF-8 mode), or as its value (32-bit text). */
TEST(JavaStrings, TextLeavesTheVmAsStandardUtf8) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject t = new_thrower(env);
  const struct {
    int which;
    const char *utf8;
    size_t len;
    std::vector<wchar_t> wide;
  } kCases[] = {
      {0, "a\0b", 3, {L'a', 0, L'b'}},
      {1, "x\xF0\x9F\x98\x80y", 6, {L'x', 0x1F600, L'y'}},
      {2, "caf\xC3\xA9 \xE2\x82\xAC", 9, {L'c', L'a', L'f', 0xE9, L' ', 0x20AC}},
      {3, "\xED\xA0\x80z", 4, {0xD800, L'z'}},
      {4, "a\xED\xB8\x80", 4, {L'a', 0xDE00}},
  };
  for (const auto &c : kCases) {
    jobject s = nullptr;
    // Thrower.text(which) answers the string for each case: an embedded zero, a character beyond
    // the BMP, accented and euro text, and lone high and low surrogates.
    ASSERT_EQ(JCallObjectMethod(env, t, nullptr, "text", "(I)Ljava/lang/String;", &s, c.which), 0);
    size_t len = 0;
    // With a length out, the copy keeps the embedded zero of case 0.
    char *u = JStringToUtf8(env, static_cast<jstring>(s), &len);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::string(u, len), std::string(c.utf8, c.len)) << c.which;
    std::free(u);
    char *cc = JStringToC(env, static_cast<jstring>(s), JMODE_UTF8);
    // EXPECT_STREQ stops at the first zero byte, so for case 0 only "a" is compared here.
    EXPECT_STREQ(cc, std::string(c.utf8, c.len).c_str()) << c.which;
    std::free(cc);
    long n = 0;
    wchar_t *w = JStringToUcs4(env, static_cast<jstring>(s), &n);
    ASSERT_NE(w, nullptr);
    // A pair arrives as one 32-bit value, while a lone surrogate arrives as its own value.
    EXPECT_EQ(std::vector<wchar_t>(w, w + n), c.wide) << c.which;
    // The wide copy is zero-terminated after its n characters.
    EXPECT_EQ(w[n], 0);
    std::free(w);
  }
  /* Platform mode: a zero byte ends the C copy. */
  jobject s = nullptr;
  ASSERT_EQ(JCallObjectMethod(env, t, nullptr, "text", "(I)Ljava/lang/String;", &s, 0), 0);
  // In platform mode the copy ends at the zero byte, giving only "a".
  char *p = JStringToC(env, static_cast<jstring>(s), JMODE_PLATFORM);
  EXPECT_STREQ(p, "a");
  std::free(p);
  EXPECT_EQ(JStringToC(env, nullptr, JMODE_UTF8), nullptr);
}

TEST(JavaStrings, TextEntersTheVmWithItsCharacters) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject t = new_thrower(env);
  const struct {
    std::string text;
    int mode;
    int answer;
    int java_length;
  } kCases[] = {
      {"abc", JMODE_PLATFORM, JTEXT_MADE, 3},
      {"abc", JMODE_UTF8, JTEXT_MADE, 3},
      {"", JMODE_UTF8, JTEXT_MADE, 0},
      {std::string("a\0b", 3), JMODE_UTF8, JTEXT_MADE, 3},
      {"x\xF0\x9F\x98\x80y", JMODE_UTF8, JTEXT_MADE, 4}, /* a surrogate pair */
      {"caf\xC3\xA9", JMODE_UTF8, JTEXT_MADE, 4},
      {"a\xFF" "b", JMODE_UTF8, JTEXT_INVALID, 0}, /* refused, never U+FFFD */
      {"a\xC0\xAF" "b", JMODE_UTF8, JTEXT_INVALID, 0},
      /* The three-byte form of a surrogate value is that UTF-16 unit. */
      {"a\xED\xA0\x80" "b", JMODE_UTF8, JTEXT_MADE, 3},
      {"\xED\xA0\xBD\xED\xB8\x80", JMODE_UTF8, JTEXT_MADE, 2},
  };
  for (const auto &c : kCases) {
    jstring s = nullptr;
    // JNewStringN answers JTEXT_MADE or JTEXT_INVALID and leaves no Java exception pending in
    // either case.
    EXPECT_EQ(JNewStringN(env, c.text.data(), c.text.size(), c.mode, &s), c.answer) << c.text;
    EXPECT_FALSE(env->ExceptionCheck());
    if (c.answer != JTEXT_MADE) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    jint n = -2;
    // Thrower.length counts UTF-16 units: x, a surrogate pair and y give 4.
    ASSERT_EQ(JCallIntMethodIn(env, t, nullptr, "length", "(Ljava/lang/String;)I", &n, s), 0);
    EXPECT_EQ(n, c.java_length) << c.text;
  }
  EXPECT_EQ(JNewString(env, nullptr, JMODE_UTF8), nullptr);
  // JNewString answers null where JNewStringN would report invalid text.
  EXPECT_EQ(JNewString(env, "a\xFF", JMODE_UTF8), nullptr);
  jstring round = JNewString(env, "x\xF0\x9F\x98\x80y", JMODE_UTF8);
  char *back = JStringToC(env, round, JMODE_UTF8);
  EXPECT_STREQ(back, "x\xF0\x9F\x98\x80y");
  std::free(back);
  /* Two surrogate forms become one character beyond the BMP, which leaves
   * as its four bytes. */
  ASSERT_EQ(JNewStringN(env, "\xED\xA0\xBD\xED\xB8\x80", 6, JMODE_UTF8, &round), JTEXT_MADE);
  // The high and low surrogate forms, D83D and DE00, join into one pair that leaves the VM as the
  // four bytes of U+1F600.
  EXPECT_EQ(java_string(env, round), "\xF0\x9F\x98\x80");
}

/* Client text becomes a String exactly as the VM's own decoder with
 * malformed and unmappable input reported reads it (the independent
 * reference), or is refused where that decoder refuses it: in platform mode
 * with the VM's default charset, in UTF-8 mode with UTF-8 (where the
 * three-byte forms of surrogate values are units of their own, which Java's
 * decoder refuses). Every malformed kind, then random byte strings. */
TEST(JavaStrings, ClientTextReadsAsTheVmsOwnDecoderReadsIt) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  jclass thrower = JFindClass(env, "qmrtest/Thrower");
  ASSERT_NE(thrower, nullptr);
  // decode reads the bytes with the named charset, or the default when the name is null, reporting
  // malformed and unmappable input and answering null on refusal; same compares two strings that
  // may be null.
  jmethodID decode = env->GetStaticMethodID(thrower, "decode", "([BLjava/lang/String;)Ljava/lang/String;");
  jmethodID same = env->GetStaticMethodID(thrower, "same", "(Ljava/lang/String;Ljava/lang/String;)Z");
  ASSERT_TRUE(decode && same);
  std::vector<std::string> texts = {
      "", "plain", std::string("a\0b", 3), "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF",
      "A\xC0\xAF" "B", "\xE0\x80\xAF", "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80", "ab\xE2\x82",
      "x\x80", "\xF4\x90\x80\x80", "\xED\xA0\x80", "\xED\xA0\xBD\xED\xB8\x80", "\xFF", "\x93\xFA\x96\x7B",
  };
  // A fixed seed keeps the 3000 random strings the same on every run, so a failure can be
  // repeated.
  std::mt19937 rng(3737);
  // The pool holds bytes at UTF-8 boundaries: ASCII, continuation bytes, lead bytes of each
  // length, bytes that start surrogate forms, bytes that are never valid, and a few for other
  // charsets.
  const unsigned char pool[] = {'a', 0x00, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 0x81, 0x5C, 0x93};
  std::uniform_int_distribution<size_t> pick(0, sizeof pool - 1), len(0, 10);
  for (int i = 0; i < 3000; i++) {
    std::string b(len(rng), '\0');
    for (char &ch : b) ch = static_cast<char>(pool[pick(rng)]);
    texts.push_back(b);
  }
  jstring utf8_name = env->NewStringUTF("UTF-8");
  for (const std::string &b : texts) {
    JLocalFrame frame(env, JFRAME_SMALL);
    jbyteArray arr = env->NewByteArray(static_cast<jsize>(b.size()));
    env->SetByteArrayRegion(arr, 0, static_cast<jsize>(b.size()), reinterpret_cast<const jbyte *>(b.data()));
    bool surrogate_form = false;
    // 0xED followed by a byte of 0xA0 or more starts a three-byte surrogate form, which
    // JNewStringN accepts and Java's UTF-8 decoder refuses.
    for (size_t i = 0; i + 1 < b.size(); i++)
      if (static_cast<unsigned char>(b[i]) == 0xED && static_cast<unsigned char>(b[i + 1]) >= 0xA0)
        surrogate_form = true;
    for (int mode : {JMODE_PLATFORM, JMODE_UTF8}) {
      // Such strings are still compared in platform mode.
      if (mode == JMODE_UTF8 && surrogate_form) continue; /* the case table above has those */
      jobject want = env->CallStaticObjectMethod(thrower, decode, arr, mode == JMODE_UTF8 ? utf8_name : nullptr);
      ASSERT_FALSE(env->ExceptionCheck());
      jstring got = nullptr;
      int answer = JNewStringN(env, b.data(), b.size(), mode, &got);
      ASSERT_FALSE(env->ExceptionCheck());
      // A null answer from the reference decoder means it refused the bytes, so JNewStringN must
      // refuse them too.
      EXPECT_EQ(answer, want ? JTEXT_MADE : JTEXT_INVALID) << testing::PrintToString(b) << " mode " << mode;
      EXPECT_TRUE(env->CallStaticBooleanMethod(thrower, same, want, got)) << testing::PrintToString(b) << " mode "
                                                                        << mode;
    }
  }
  env->DeleteLocalRef(utf8_name);
}

TEST(LocalFrame, PopKeepsOneResultInTheOuterFrame) {
  JNIEnv *env = vm_env();
  ASSERT_NE(env, nullptr);
  JLocalFrame outer(env, JFRAME_SMALL);
  jobject kept;
  {
    // The large frame holds the 300 short-lived refs; each is deleted as soon as it is made.
    JLocalFrame inner(env, JFRAME_LARGE);
    ASSERT_TRUE(inner.ok());
    for (int i = 0; i < 300; i++) env->DeleteLocalRef(JNewString(env, "junk", JMODE_UTF8));
    jstring s = JNewString(env, "kept", JMODE_UTF8);
    // pop closes the inner frame and answers s as a new local ref in the outer frame; the other
    // refs go with the inner frame.
    kept = inner.pop(s);
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(env->GetObjectRefType(kept), JNILocalRefType);
  EXPECT_EQ(java_string(env, kept), "kept");
  // A frame made with no env is never open, and ok() reports that.
  JLocalFrame none(nullptr, JFRAME_SMALL);
  EXPECT_FALSE(none.ok());
}

}  // namespace
