#ifndef QMR_JDBC_TESTS_JVM_FIXTURE_H
#define QMR_JDBC_TESTS_JVM_FIXTURE_H
/* Shared by the bridge's VM tests: starts (or joins) the process's Java VM
 * with the test classes and H2 on the class path, and sets the sanitizer
 * options the VM needs (it handles SIGSEGV itself and keeps memory that
 * the leak checker would report). Include from one file per executable. */
#include <jni.h>

#include <cstdlib>
#include <string>

#include "jdbc/j-common.h"

#define QMR_H2_JAR "/usr/share/java/h2.jar"

extern "C" {
#if defined(__SANITIZE_ADDRESS__)
const char *__asan_default_options() {
  return "handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0";
}
const char *__lsan_default_suppressions() {
  return "leak:libjvm.so\nleak:libjli.so\nleak:libjava.so\nleak:libzip.so\n";
}
#endif
#if defined(__SANITIZE_THREAD__)
const char *__tsan_default_options() { return "handle_segv=0:allow_user_segv_handler=1"; }
/* The VM's own locking is invisible to the tool: ignore what its libraries
 * do through intercepted calls, and zlib, which the VM calls to read the
 * class path's archives under locks of its own. */
const char *__tsan_default_suppressions() {
  return "called_from_lib:libjvm.so\ncalled_from_lib:libjava.so\ncalled_from_lib:libjimage.so\n"
         "called_from_lib:libzip.so\ncalled_from_lib:libnio.so\ncalled_from_lib:libnet.so\n"
         "called_from_lib:libverify.so\ncalled_from_lib:libz.so.1\nrace:libjvm.so\n"
         "race:libjimage.so\nrace:libjava.so\nrace:libzip.so\nrace:libz.so.1\n";
}
#endif
}

/* Starts or joins the VM on the calling thread; the thread-set exists. */
inline JNIEnv *test_vm_env() {
  std::string cp = std::string(QMR_JAVA_TEST_CLASSES) + ":" + QMR_H2_JAR;
  setenv("CLASSPATH", cp.c_str(), 1);
  setenv("QMR_JVM_OPTS", " -Xmx128m  -Dqmr.test.words=two words -Xss1m ", 1);
  if (jvm_threads_create() != 0) return nullptr;
  if (StartJavaVM() != 0) return nullptr;
  return jvm_creator_env();
}

#endif
