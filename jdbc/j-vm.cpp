/* Creation of (or joining) the in-process Java VM, thread attachment and
 * detachment. Invariant: every access to the attached-thread set happens
 * under set_lock, and a thread is detached only by the party that removed
 * it from the set, so concurrent detach and environment release never
 * detach a thread twice or touch a destroyed set. */
#include "jdbc/j-vm.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/hash.h"
#include "support/log.h"

namespace {

std::atomic<JavaVM *> the_vm{nullptr};
std::atomic<JNIEnv *> creator_env{nullptr};
std::atomic<int> tracing{0};

/* The VM calls its exit hook instead of exit once it has stopped every Java
 * thread for good; jvm_exit names the function that ends the process then.
 * Without one, Java code ended the process on its own (end_by_java). */
std::atomic<void (*)(int)> exit_handler{nullptr};
std::atomic<bool> exit_hook_given{false};

/* The VM cannot be created twice in one process: once a creation failed,
 * every later one answers its code without trying (after some failures a
 * second attempt aborts the process). */
std::atomic<int> failed_creation{JNI_OK};
/* True while JNI_CreateJavaVM runs: the VM may end the process from inside
 * it (options it refuses only while it starts), through either hook. */
std::atomic<bool> creating{false};

/* Says why the process ends, then ends it with a status that is not 0; no
 * exit handler runs under the agent's other threads. */
[[noreturn]] void end_during_creation(int status) {
  if (status == 0) status = 1;
  log_msg(1, __FILE__, __LINE__, "Java VM ended the process while it was being created (status %d)", status);
  std::fflush(nullptr);
  _exit(status);
}

/* Java code ended the process on its own (System.exit or Runtime.halt
 * called by a driver, by SQL that calls a Java function, by the initial
 * SQL): says so with the status, then ends the process with it. The VM's
 * threads have stopped, the agent's may still be serving, so no exit
 * handler and no static destructor runs; the log targets are flushed. */
[[noreturn]] void end_by_java(int status) {
  log_msg(1, __FILE__, __LINE__, "Java VM ended the process (status %d)", status);
  std::fflush(nullptr);
  _exit(status);
}

void JNICALL vm_exit_hook(jint code) {
  if (creating.load()) end_during_creation(static_cast<int>(code));
  if (void (*end)(int) = exit_handler.load()) end(static_cast<int>(code));
  end_by_java(static_cast<int>(code));
}

/* Called by the VM just before it ends the process on its own: after a
 * failed start (it then exits with status 1) or after a crash report (it
 * then aborts). While a creation runs, the end is logged and made here. */
void JNICALL vm_abort_hook(void) {
  if (creating.load()) end_during_creation(1);
}

/* The VM may also call exit itself while it starts (its dump of a class
 * archive ends the process so, with status 0). */
void exit_during_creation(void) {
  if (creating.load()) end_during_creation(1);
}

std::mutex set_lock;
HashTable *thread_set = nullptr; /* guarded by set_lock */

/* Keys are the 8 bytes of the JNIEnv pointer value. */
struct EnvKey {
  unsigned char bytes[8];
};
static_assert(sizeof(JNIEnv *) == 8, "attached-thread keys are 8-byte pointer values");

EnvKey key_of(JNIEnv *env) {
  EnvKey k;
  std::memcpy(k.bytes, &env, sizeof env);
  return k;
}

void *mark_value(int mark) { return reinterpret_cast<void *>(static_cast<intptr_t>(mark)); }

}  // namespace

JavaVM *jvm_get(void) { return the_vm.load(std::memory_order_acquire); }
void jvm_set(JavaVM *vm) { the_vm.store(vm, std::memory_order_release); }
JNIEnv *jvm_creator_env(void) { return creator_env.load(std::memory_order_acquire); }
void jvm_set_creator_env(JNIEnv *env) { creator_env.store(env, std::memory_order_release); }
void jvm_set_tracing(int on) { tracing.store(on ? 1 : 0, std::memory_order_relaxed); }
int jvm_tracing(void) { return tracing.load(std::memory_order_relaxed); }

int jvm_threads_create(void) {
  std::lock_guard<std::mutex> g(set_lock);
  if (thread_set) return 0;
  thread_set = hash_create(JVM_THREAD_SET_BUCKETS, static_cast<int>(sizeof(EnvKey)));
  return thread_set ? 0 : -1;
}

void jvm_threads_destroy(void) {
  std::lock_guard<std::mutex> g(set_lock);
  if (thread_set) hash_destroy(thread_set);
  thread_set = nullptr;
}

int jvm_threads_exist(void) {
  std::lock_guard<std::mutex> g(set_lock);
  return thread_set != nullptr;
}

int jvm_threads_add(JNIEnv *env, int mark) {
  EnvKey k = key_of(env);
  std::lock_guard<std::mutex> g(set_lock);
  if (!thread_set) return -1;
  return hash_put(thread_set, k.bytes, mark_value(mark)) ? 0 : -1;
}

int jvm_threads_mark(JNIEnv *env) {
  EnvKey k = key_of(env);
  std::lock_guard<std::mutex> g(set_lock);
  if (!thread_set) return 0;
  return static_cast<int>(reinterpret_cast<intptr_t>(hash_get(thread_set, k.bytes)));
}

int jvm_threads_remove(JNIEnv *env) {
  EnvKey k = key_of(env);
  std::lock_guard<std::mutex> g(set_lock);
  if (!thread_set) return 0;
  return hash_delete(thread_set, k.bytes);
}

int jvm_threads_count(void) {
  std::lock_guard<std::mutex> g(set_lock);
  return thread_set ? thread_set->entries : 0;
}

const char *jvm_error_name(int code) {
  switch (code) {
    case JNI_EINVAL: return "invalid arguments";
    case JNI_EEXIST: return "VM already created";
    case JNI_ENOMEM: return "not enough memory";
    case JNI_EVERSION: return "JNI version error";
    case JNI_EDETACHED: return "thread detached from the VM";
    default: return "unknown error";
  }
}

std::vector<std::string> jvm_build_options(const char *classpath, const char *opts) {
  std::vector<std::string> out;
  std::string cp = classpath ? classpath : ".";
  if (cp.size() > JVM_CLASSPATH_MAX) cp.resize(JVM_CLASSPATH_MAX);
  out.push_back("-Djava.class.path=" + cp);
  if (opts) {
    const char *p = opts;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
    int taken = 0;
    std::string cur;
    auto take = [&](std::string s) {
      size_t end = s.size();
      while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) end--;
      s.resize(end);
      if (!s.empty() && taken < JVM_MAX_USER_OPTIONS) {
        out.push_back(s);
        taken++;
      }
    };
    for (; *p && taken < JVM_MAX_USER_OPTIONS; p++) {
      if (std::isspace(static_cast<unsigned char>(*p)) && p[1] == '-') {
        take(cur);
        cur.clear();
        continue;
      }
      cur += *p;
    }
    take(cur);
  }
  /* The agent keeps its own handlers for the termination signals. */
  out.push_back("-Xrs");
  return out;
}

/* The calling thread's env from the VM, attaching it when needed; null on a
 * version error or a refused attach (logged), with the JNI code in *code.
 * *attached tells whether this call attached the thread. */
static JNIEnv *env_of_current_thread(JavaVM *vm, bool *attached, jint *code = nullptr) {
  *attached = false;
  void *env = nullptr;
  jint rc = vm->GetEnv(&env, JNI_VERSION_1_4);
  if (code) *code = rc;
  if (rc == JNI_OK && env) return static_cast<JNIEnv *>(env);
  if (rc == JNI_EVERSION) return nullptr;
  JavaVMAttachArgs args{JNI_VERSION_1_4, nullptr, nullptr};
  rc = vm->AttachCurrentThread(&env, &args);
  if (code) *code = rc < 0 ? rc : JNI_ERR;
  if (rc < 0 || !env) {
    log_msg(3, __FILE__, __LINE__, "Can't attach JVM to current thread");
    return nullptr;
  }
  if (code) *code = JNI_OK;
  *attached = true;
  return static_cast<JNIEnv *>(env);
}

int StartJavaVM(void) {
  if (int failed = failed_creation.load(); failed != JNI_OK) return failed;
  JavaVM *existing = nullptr;
  jsize found = 0;
  if (JNI_GetCreatedJavaVMs(&existing, 1, &found) == JNI_OK && found > 0 && existing) {
    /* The VM outlives environments: join it instead of creating another. */
    bool attached = false;
    jint code = JNI_OK;
    JNIEnv *env = env_of_current_thread(existing, &attached, &code);
    if (!env) return code < 0 ? code : JNI_ERR;
    jvm_set(existing);
    jvm_set_creator_env(env);
    jvm_threads_add(env, JVM_MARK_CREATOR);
    return JNI_OK;
  }

  std::vector<std::string> texts;
  try {
    texts = jvm_build_options(std::getenv("CLASSPATH"), std::getenv("QMR_JVM_OPTS"));
  } catch (const std::bad_alloc &) {
    return JNI_ENOMEM;
  }
  std::vector<JavaVMOption> options(texts.size() + 2);
  for (size_t i = 0; i < texts.size(); i++) {
    options[i].optionString = texts[i].data();
    options[i].extraInfo = nullptr;
  }
  /* The VM's exit goes through vm_exit_hook (see jvm_exit), its abort
   * through vm_abort_hook. */
  static char exit_option[] = "exit", abort_option[] = "abort";
  options[texts.size()].optionString = exit_option;
  options[texts.size()].extraInfo = reinterpret_cast<void *>(&vm_exit_hook);
  options[texts.size() + 1].optionString = abort_option;
  options[texts.size() + 1].extraInfo = reinterpret_cast<void *>(&vm_abort_hook);
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_4;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_TRUE;

  JavaVM *vm = nullptr;
  void *env = nullptr;
  static const bool exit_watched = std::atexit(exit_during_creation) == 0;
  (void)exit_watched;
  creating.store(true);
  jint rc = JNI_CreateJavaVM(&vm, &env, &args);
  creating.store(false);
  if (rc != JNI_OK) {
    rc = rc < 0 ? rc : JNI_ERR;
    failed_creation.store(rc);
    return rc;
  }
  exit_hook_given.store(true);
  jvm_set(vm);
  jvm_set_creator_env(static_cast<JNIEnv *>(env));
  jvm_threads_add(static_cast<JNIEnv *>(env), JVM_MARK_CREATOR);
  return JNI_OK;
}

JNIEnv *JAttachThread(void) {
  JavaVM *vm = jvm_get();
  if (!vm) return nullptr;
  bool attached = false;
  JNIEnv *env = env_of_current_thread(vm, &attached);
  if (env && attached) jvm_threads_add(env, JVM_MARK_ATTACHED);
  return env;
}

/* Detaches the calling thread; the creator only when the thread is ending
 * (ending), since a creator that goes on serving keeps its JNIEnv. */
static void detach_current(bool ending) {
  JavaVM *vm = jvm_get();
  if (!vm) return;
  void *p = nullptr;
  if (vm->GetEnv(&p, JNI_VERSION_1_4) != JNI_OK || !p) return;
  JNIEnv *env = static_cast<JNIEnv *>(p);
  bool creator = env == jvm_creator_env();
  if (creator && !ending) return;
  int was_listed = 0;
  {
    /* Lookup and removal in one step, so a concurrent environment release
     * never sees a half-removed thread. */
    EnvKey k = key_of(env);
    std::lock_guard<std::mutex> g(set_lock);
    if (thread_set) {
      void *mark = hash_get(thread_set, k.bytes);
      if (mark == mark_value(JVM_MARK_CREATOR) && !ending) return;
      if (mark && hash_delete(thread_set, k.bytes) == 1)
        was_listed = mark == mark_value(JVM_MARK_CREATOR) ? JVM_MARK_CREATOR : JVM_MARK_ATTACHED;
    }
  }
  /* The creator record is given up only while it is still this thread's,
   * and before the thread leaves the VM: another thread may have joined the
   * VM meanwhile for a new environment and be the creator now, and once
   * this thread has left, its JNIEnv value may be handed to a new thread,
   * whose record a compare made after the detach would clear. */
  JNIEnv *expected = env;
  bool gave_up = creator_env.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  /* A thread the VM still knows leaves it even when the set forgot it (for
   * example after an environment release): no Java thread outlives its
   * connection. */
  if (vm->DetachCurrentThread() < 0) {
    log_msg(3, __FILE__, __LINE__, "Can't detach JVM from current thread");
    if (was_listed) jvm_threads_add(env, was_listed); /* still attached */
    expected = nullptr;
    if (gave_up) creator_env.compare_exchange_strong(expected, env, std::memory_order_acq_rel);
    return;
  }
}

void JDetachThread(void *) { detach_current(false); }

void JDetachEndingThread(void *) { detach_current(true); }

int jvm_exit(int status, void (*end)(int status)) {
  JavaVM *vm = jvm_get();
  if (!vm || !exit_hook_given.load() || !end) return -1;
  JNIEnv *env = JAttachThread();
  if (!env || env->PushLocalFrame(8) != 0) return -1;
  jclass runtime = env->FindClass("java/lang/Runtime");
  jmethodID get = runtime ? env->GetStaticMethodID(runtime, "getRuntime", "()Ljava/lang/Runtime;") : nullptr;
  jmethodID exit = get ? env->GetMethodID(runtime, "exit", "(I)V") : nullptr;
  jobject current = exit ? env->CallStaticObjectMethod(runtime, get) : nullptr;
  if (current && !env->ExceptionCheck()) {
    exit_handler.store(end);
    /* Runs the shutdown hooks; the VM then ends the process through end. */
    env->CallVoidMethod(current, exit, static_cast<jint>(status));
    exit_handler.store(nullptr);
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  env->PopLocalFrame(nullptr);
  log_msg(3, __FILE__, __LINE__, "the Java VM did not run its shutdown");
  return -1;
}
