/* Detached worker threads and bounded counting semaphores over POSIX
 * threads. A semaphore's count and max are touched only under its mutex and
 * stay within 0..max; every successful post wakes one waiter. */
#include "support/thread.h"

#include <cstdlib>

namespace {

struct ThreadStart {
  ThreadRoutine routine;
  void *arg;
};

/* Destroys the attribute object on every way out of thread_start. */
struct AttrGuard {
  pthread_attr_t attr;
  bool live = false;
  ~AttrGuard() {
    if (live) pthread_attr_destroy(&attr);
  }
};

/* Written once before any thread exists, read-only afterwards. */
sigset_t kept_blocked;
bool have_kept_blocked = false;

}  // namespace

void thread_keep_signals_blocked(const sigset_t *set) {
  kept_blocked = *set;
  have_kept_blocked = true;
}

int thread_create(pthread_t *id, const pthread_attr_t *attr, void *(*routine)(void *), void *arg) {
  if (!have_kept_blocked) return pthread_create(id, attr, routine, arg);
  /* The new thread inherits the mask it is created under. */
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &kept_blocked, &old);
  int rc = pthread_create(id, attr, routine, arg);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

void *thread_trampoline(void *start_record) {
  ThreadStart *start = static_cast<ThreadStart *>(start_record);
  ThreadRoutine routine = start->routine;
  void *arg = start->arg;
  std::free(start);
  routine(arg);
  return nullptr;
}

pthread_t thread_start(ThreadRoutine routine, size_t stack_size, void *arg) {
  ThreadStart *start = static_cast<ThreadStart *>(std::malloc(sizeof(ThreadStart)));
  if (!start) return 0;
  start->routine = routine;
  start->arg = arg;
  AttrGuard guard;
  if (pthread_attr_init(&guard.attr) != 0) {
    std::free(start);
    return 0;
  }
  guard.live = true;
  if (stack_size != 0 && pthread_attr_setstacksize(&guard.attr, stack_size) != 0) {
    std::free(start);
    return 0;
  }
  pthread_t id;
  if (thread_create(&id, &guard.attr, thread_trampoline, start) != 0) {
    std::free(start);
    return 0;
  }
  pthread_detach(id);
  return id;
}

void thread_exit(int result) {
  pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(result)));
}

int csem_init(CountingSemaphore *sem, int initial, int max) {
  sem->count = initial;
  sem->max = max;
  int rc = pthread_mutex_init(&sem->mutex, nullptr);
  if (rc != 0) return rc;
  rc = pthread_cond_init(&sem->cond, nullptr);
  if (rc != 0) pthread_mutex_destroy(&sem->mutex);
  return rc;
}

void csem_destroy(CountingSemaphore *sem) {
  pthread_mutex_destroy(&sem->mutex);
  pthread_cond_destroy(&sem->cond);
}

int csem_wait(CountingSemaphore *sem) {
  if (pthread_mutex_lock(&sem->mutex) != 0) return -1;
  while (sem->count == 0) pthread_cond_wait(&sem->cond, &sem->mutex);
  sem->count--;
  pthread_mutex_unlock(&sem->mutex);
  return 0;
}

/* Signalling on every increment, not only on 0 -> 1: with max above 1, two
 * posts before any waiter runs would otherwise wake only one of two
 * waiters while the count says two units are there. */
int csem_post(CountingSemaphore *sem) {
  int rc = pthread_mutex_lock(&sem->mutex);
  if (rc != 0) return rc;
  if (sem->count < sem->max) {
    sem->count++;
    pthread_cond_signal(&sem->cond);
  }
  pthread_mutex_unlock(&sem->mutex);
  return 0;
}
