/* The running-statement list: the scopes of the executing threads, linked
 * through themselves under one mutex. The stop copies the references under
 * the mutex and cancels outside it, so an execution that ends meanwhile
 * leaves its scope at once. */
#include "jdbc/j-cancel.h"

#include <mutex>
#include <vector>

#include "jdbc/j-call.h"
#include "jdbc/j-vm.h"
#include "support/log.h"

namespace {

std::mutex list_lock;
JRunningStatement *running = nullptr; /* guarded by list_lock */

}  // namespace

JRunningStatement::JRunningStatement(JNIEnv *env, jobject statement)
    : env_(env), ref_(env && statement ? env->NewGlobalRef(statement) : nullptr) {
  if (!ref_) return;
  std::lock_guard<std::mutex> g(list_lock);
  next_ = running;
  if (running) running->prev_ = this;
  running = this;
}

JRunningStatement::~JRunningStatement() {
  if (!ref_) return;
  {
    std::lock_guard<std::mutex> g(list_lock);
    if (prev_)
      prev_->next_ = next_;
    else
      running = next_;
    if (next_) next_->prev_ = prev_;
  }
  env_->DeleteGlobalRef(ref_);
}

int jstmt_cancel_running(void) {
  JNIEnv *env = JAttachThread();
  if (!env) return 0;
  std::vector<jobject> refs;
  {
    std::lock_guard<std::mutex> g(list_lock);
    for (JRunningStatement *r = running; r; r = r->next_)
      if (jobject copy = env->NewGlobalRef(r->ref_)) refs.push_back(copy);
  }
  int cancelled = 0;
  for (jobject stmt : refs) {
    if (JCallVoidMethod(env, stmt, nullptr, "cancel", "()V") == 0) {
      cancelled++;
    } else {
      env->ExceptionClear();
      log_msg(6, __FILE__, __LINE__, "a running statement could not be cancelled");
    }
    env->DeleteGlobalRef(stmt);
  }
  return cancelled;
}
