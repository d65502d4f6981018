#ifndef QMR_JDBC_TESTS_BRIDGE_FIXTURE_H
#define QMR_JDBC_TESTS_BRIDGE_FIXTURE_H
/* Shared by the bridge's environment, connection and statement tests: the
 * process environment the VM is created from (test classes and the H2,
 * HSQLDB and Derby drivers on the class path), client identities, connect
 * records, draining messages, and plain JDBC calls made directly through
 * JNI to look at a connection from the side. Include from one file per
 * executable (it brings the sanitizer options of the VM). */
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-info.h"
#include "jdbc/tests/jvm_fixture.h"

namespace bridge_test {

inline void set_vm_environment() {
  std::string cp = std::string(QMR_JAVA_TEST_CLASSES) +
                   ":/usr/share/java/h2.jar:/usr/share/java/hsqldb.jar:/usr/share/java/derby.jar";
  setenv("CLASSPATH", cp.c_str(), 1);
  setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
}

/* Client identities (the engine's per-call owner tokens). */
constexpr uintptr_t CLIENT_A = 0xA1;
constexpr uintptr_t CLIENT_B = 0xB2;

struct Drained {
  MessageTexts t{};
  ~Drained() { strvec_free(&t); }
  std::vector<std::string> texts() const {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < t.count; i++) v.push_back(t.texts[i] ? t.texts[i] : "(absent)");
    return v;
  }
};

inline std::vector<std::string> drain(uint32_t handle, int *status = nullptr) {
  Drained d;
  int rc = jdbc_GetErrors(handle, &d.t);
  if (status) *status = rc;
  return d.texts();
}

/* The handle's pending messages as one text, a line each. */
inline std::string drained_text(uint32_t handle) {
  std::string s;
  for (auto &m : drain(handle)) s += m + "\n";
  return s;
}

/* Prepares and executes sql on the statement; the first failing status. */
inline int prepare_execute(uint32_t stmt, const char *sql) {
  int st = jdbc_Prepare(stmt, sql);
  return st ? st : jdbc_Execute(stmt);
}

/* A connect record of owned copies (null fields stay absent). */
struct Record {
  ConnectRecord r{};
  std::vector<char *> owned;
  char *dup(const char *s) {
    if (!s) return nullptr;
    char *c = strdup(s);
    owned.push_back(c);
    return c;
  }
  Record(const char *driver, const char *url, const char *user = nullptr,
         const char *password = nullptr, int read_only = 0, const char *options = nullptr) {
    r.driver_class = dup(driver);
    r.url = dup(url);
    r.user = dup(user);
    r.password = dup(password);
    r.read_only = read_only;
    r.client_options = dup(options);
  }
  ~Record() {
    for (char *c : owned) free(c);
  }
};

/* An environment of the current client with the handshake item asked. */
inline uint32_t open_env(bool handshake = true) {
  set_vm_environment();
  uint32_t env = 0;
  EXPECT_EQ(jdbc_AllocEnv(nullptr, &env), 0);
  if (handshake) {
    char buf[16] = "";
    EXPECT_EQ(jdbc_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr), 0);
  }
  return env;
}

inline JNIEnv *jni() { return JAttachThread(); }

/* Runs sql on a Java connection; -1 when it throws (exception cleared). */
inline int java_update(jobject conn, const char *sql) {
  JNIEnv *env = jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject st = nullptr;
  if (JCallObjectMethod(env, conn, nullptr, "createStatement", "()Ljava/sql/Statement;", &st)) {
    env->ExceptionClear();
    return -1;
  }
  jint n = 0;
  jstring s = env->NewStringUTF(sql);
  int rc = JCallIntMethodIn(env, st, nullptr, "executeUpdate", "(Ljava/lang/String;)I", &n, s);
  if (rc) env->ExceptionClear();
  (void)JCallVoidMethod(env, st, nullptr, "close", "()V");
  return rc ? -1 : n;
}

/* First column of the first row of a query as an int; -1 on failure. */
inline int java_query_int(jobject conn, const char *sql) {
  JNIEnv *env = jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jobject st = nullptr, rs = nullptr;
  jboolean more = JNI_FALSE;
  jint v = -1;
  jstring s = env->NewStringUTF(sql);
  if (JCallObjectMethod(env, conn, nullptr, "createStatement", "()Ljava/sql/Statement;", &st) ||
      JCallObjectMethod(env, st, nullptr, "executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;",
                        &rs, s) ||
      JCallBooleanMethod(env, rs, nullptr, "next", "()Z", &more) || !more ||
      JCallIntMethodIn(env, rs, nullptr, "getInt", "(I)I", &v, 1)) {
    env->ExceptionClear();
    return -1;
  }
  (void)JCallVoidMethod(env, st, nullptr, "close", "()V");
  return v;
}

inline int java_bool(jobject obj, const char *method) {
  JNIEnv *env = jni();
  jboolean b = JNI_FALSE;
  if (JCallBooleanMethod(env, obj, nullptr, method, "()Z", &b)) {
    env->ExceptionClear();
    return -1;
  }
  return b ? 1 : 0;
}

/* A static String method of a test class, as a C++ string. */
inline std::string java_static_string(const char *cls, const char *method) {
  JNIEnv *env = jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jclass c = env->FindClass(cls);
  if (!c) {
    env->ExceptionClear();
    return "(no class)";
  }
  jmethodID m = env->GetStaticMethodID(c, method, "()Ljava/lang/String;");
  if (!m) {
    env->ExceptionClear();
    return "(no method)";
  }
  jobject s = env->CallStaticObjectMethod(c, m);
  char *t = s ? JStringToUtf8(env, static_cast<jstring>(s), nullptr) : nullptr;
  std::string out = t ? t : "(null)";
  free(t);
  return out;
}

inline void java_static_void(const char *cls, const char *method) {
  JNIEnv *env = jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jclass c = env->FindClass(cls);
  jmethodID m = c ? env->GetStaticMethodID(c, method, "()V") : nullptr;
  if (m) env->CallStaticVoidMethod(c, m);
  if (env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace bridge_test

#endif
