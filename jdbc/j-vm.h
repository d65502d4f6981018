#ifndef QMR_JDBC_J_VM_H
#define QMR_JDBC_J_VM_H
/* The one Java VM of the process and the rule by which agent threads become
 * Java threads. The attached-thread set (keyed by JNIEnv pointer value) is
 * guarded by one mutex taken by every access; the thread that created or
 * joined the VM (the creator) is never detached by JDetachThread. */
#include <jni.h>

#include <string>
#include <vector>

enum {
  JVM_MAX_USER_OPTIONS = 100,  /* options taken from QMR_JVM_OPTS */
  JVM_CLASSPATH_MAX = 1000,    /* bytes of CLASSPATH in the class-path option */
  JVM_THREAD_SET_BUCKETS = 1024,
  JVM_MARK_CREATOR = 2,
  JVM_MARK_ATTACHED = 1,
};

/* The option texts the VM is created with: "-Djava.class.path=" + at most
 * 1000 bytes of classpath (null: "."), the QMR_JVM_OPTS options (opts may be
 * null) split as a white-space character directly before '-' starts a new
 * option (at most 100), and "-Xrs" last so that the agent keeps its own
 * signal handling. */
std::vector<std::string> jvm_build_options(const char *classpath, const char *opts);

/* Creates the VM from CLASSPATH and QMR_JVM_OPTS, with the VM's exit hook
 * of jvm_exit, or joins the VM already in the process; either way the
 * calling thread becomes the creator (kept in the attached-thread set with
 * mark 2). 0 on success, else the negative JNI code (-4 also when the option
 * texts cannot be allocated). A process creates the VM once: after a failed
 * creation every later call answers its code without trying again. Where
 * the VM ends the process while it is being created, a level-1 line says so
 * and the process ends with status 1; where Java code ends it later on its
 * own (System.exit), a level-1 line names the VM's end and the status, and
 * the process ends with that status without running exit handlers.
 * Requires the attached-thread set (jvm_threads_create). */
int StartJavaVM(void);
/* "invalid arguments" (-6) ... "thread detached from the VM" (-2), else
 * "unknown error". */
const char *jvm_error_name(int code);

/* The calling thread's JNIEnv, attaching the thread the first time (it then
 * enters the set with mark 1); null when the VM is absent or refuses. */
JNIEnv *JAttachThread(void);
/* Detaches the calling thread when the VM knows it and it is not the
 * creator (removing it from the set when listed there).
 * The argument is ignored (the form of the connection-thread exit hook). */
void JDetachThread(void *unused);
/* The same for a connection thread that is ending: it leaves the VM also
 * when it is the creator. The creator record is cleared only when it is
 * still the calling thread's (a thread that has joined the VM since keeps
 * its record), and before the thread leaves. */
void JDetachEndingThread(void *unused);

/* Ends the process through the VM's own exit, from the calling thread
 * (attached for it): Runtime.exit(status) runs the shutdown hooks that the
 * drivers registered (they close the databases they keep open), then the
 * VM stops every Java thread at its last safepoint and, instead of exit,
 * calls end(status), which must end the process without exit handlers. The
 * VM is never torn down under threads that still use it: a thread that
 * enters it later waits there until the process has gone. Answers -1 only
 * when there is no VM, the VM is not one this process created (its exit
 * hook is not ours), or the call failed; the process then goes on. */
int jvm_exit(int status, void (*end)(int status));

/* Process-wide VM state, read without a lock. The handle and creator are
 * written while the environment is created; the creator record is cleared
 * only by its own thread when that thread ends (JDetachEndingThread). */
JavaVM *jvm_get(void);
void jvm_set(JavaVM *vm);
JNIEnv *jvm_creator_env(void);
void jvm_set_creator_env(JNIEnv *env);

/* The attached-thread set. create: 0, or -1 when memory is short (an
 * existing set is kept). destroy: the set is gone and JDetachThread does
 * nothing until the next create. */
int jvm_threads_create(void);
void jvm_threads_destroy(void);
int jvm_threads_exist(void);
/* 0 on success, -1 without a set or memory. */
int jvm_threads_add(JNIEnv *env, int mark);
/* The mark of env (1 or 2), 0 when absent. */
int jvm_threads_mark(JNIEnv *env);
/* 1 when env was present and is now removed, else 0. */
int jvm_threads_remove(JNIEnv *env);
int jvm_threads_count(void);

/* The Java call tracing switch (LOG_JAVA_CALLS). */
void jvm_set_tracing(int on);
int jvm_tracing(void);

#endif
