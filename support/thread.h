#ifndef QMR_SUPPORT_THREAD_H
#define QMR_SUPPORT_THREAD_H
/* Detached threads and CountingSemaphore, a counting semaphore with an
 * upper bound built from a mutex and a condition variable. Invariant:
 * 0 <= count <= max, read and written only with the mutex held. Every
 * thread started here begins with the kept signals blocked, whatever the
 * starting thread's mask. */
#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>

typedef void (*ThreadRoutine)(void *arg);

/* The signals every thread started here begins with blocked (in addition
 * to the starting thread's): set once by the program entry, before any
 * thread exists. A thread that the Java VM knows has some of them unblocked
 * (the VM's own), so the threads it starts would otherwise take them. */
void thread_keep_signals_blocked(const sigset_t *set);
/* pthread_create, the new thread beginning with the kept signals blocked. */
int thread_create(pthread_t *id, const pthread_attr_t *attr, void *(*routine)(void *), void *arg);

/* Starts a detached thread running routine(arg); stack_size 0 keeps the
 * default. Answers the thread id, or 0 when no thread was started (nothing
 * is left allocated and the caller still owns arg). */
pthread_t thread_start(ThreadRoutine routine, size_t stack_size, void *arg);
void *thread_trampoline(void *start_record);
[[noreturn]] void thread_exit(int result);

struct CountingSemaphore {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t count;
  int32_t max;
};

/* 0, or the thread library's error number. */
int csem_init(CountingSemaphore *sem, int initial, int max);
void csem_destroy(CountingSemaphore *sem);
/* Takes one unit, blocking while none is there. 0, or -1 when the mutex
 * cannot be locked. */
int csem_wait(CountingSemaphore *sem);
/* Adds one unit unless count is already max (then the post is dropped).
 * 0, or the error number of locking. */
int csem_post(CountingSemaphore *sem);

#endif
