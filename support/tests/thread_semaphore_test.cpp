// Detached threads and bounded counting semaphores: bounds, blocking and
// release, no lost wake-ups, a bounded buffer under concurrent load, and the
// signals every started thread begins with blocked.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "support/tests/proc_util.h"
#include "support/thread.h"

namespace {

int count_of(CountingSemaphore *sem) {
  pthread_mutex_lock(&sem->mutex);
  int c = sem->count;
  pthread_mutex_unlock(&sem->mutex);
  return c;
}

struct BoundCase {
  int initial, max, posts, waits, expected;
};

TEST(Semaphore, PostsStopAtTheMaximumAndWaitsTakeOneEach) {
  const BoundCase cases[] = {
      {0, 1, 2, 0, 1}, {0, 1, 1, 1, 0}, {0, 3, 5, 0, 3}, {2, 3, 0, 0, 2},
      {2, 3, 4, 1, 2}, {3, 3, 1, 3, 0}, {0, 5, 5, 2, 3},
  };
  for (const auto &c : cases) {
    CountingSemaphore sem;
    ASSERT_EQ(csem_init(&sem, c.initial, c.max), 0);
    for (int i = 0; i < c.posts; ++i) EXPECT_EQ(csem_post(&sem), 0);
    for (int i = 0; i < c.waits; ++i) EXPECT_EQ(csem_wait(&sem), 0);
    EXPECT_EQ(count_of(&sem), c.expected)
        << c.initial << "/" << c.max << " posts " << c.posts << " waits " << c.waits;
    EXPECT_EQ(sem.max, c.max);
    csem_destroy(&sem);
  }
}

TEST(Semaphore, SecondWaitOnAHandOffSignalBlocksUntilTheNextPost) {
  CountingSemaphore sem;
  ASSERT_EQ(csem_init(&sem, 0, 1), 0);
  csem_post(&sem);
  csem_post(&sem);  // dropped: the maximum is 1
  EXPECT_EQ(count_of(&sem), 1);
  EXPECT_EQ(csem_wait(&sem), 0);  // returns at once
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    csem_wait(&sem);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load());
  csem_post(&sem);
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(count_of(&sem), 0);
  csem_destroy(&sem);
}

// Two waiters blocked, then two posts back to back: both must wake even
// though only the first post raised the count from 0.
TEST(Semaphore, BackToBackPostsWakeEveryBlockedWaiter) {
  for (int round = 0; round < 20; ++round) {
    CountingSemaphore sem;
    ASSERT_EQ(csem_init(&sem, 0, 4), 0);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
      waiters.emplace_back([&] {
        csem_wait(&sem);
        woke++;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    csem_post(&sem);
    csem_post(&sem);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (woke.load() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int woken = woke.load();
    // Release any waiter left behind so the threads can be joined.
    for (int i = woken; i < 2; ++i) csem_post(&sem);
    for (auto &t : waiters) t.join();
    ASSERT_EQ(woken, 2) << "a waiter stayed blocked in round " << round;
    csem_destroy(&sem);
  }
}

// A bounded buffer: "free" counts empty slots, "full" counts items; several
// producers and consumers move every item exactly once.
struct Ring {
  static constexpr int kSlots = 8;
  CountingSemaphore free_slots, full_slots;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  long items[kSlots] = {};
  int head = 0, tail = 0;
};

TEST(SemaphoreConcurrency, ProducersAndConsumersMoveEveryItemOnce) {
  const int producers = 4, consumers = 4, per_producer = 2000;
  Ring ring;
  ASSERT_EQ(csem_init(&ring.free_slots, Ring::kSlots, Ring::kSlots), 0);
  ASSERT_EQ(csem_init(&ring.full_slots, 0, Ring::kSlots), 0);
  std::atomic<long> sum{0};
  std::atomic<int> taken{0};
  const int total = producers * per_producer;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < per_producer; ++i) {
        csem_wait(&ring.free_slots);
        pthread_mutex_lock(&ring.lock);
        ring.items[ring.tail] = p * per_producer + i + 1;
        ring.tail = (ring.tail + 1) % Ring::kSlots;
        pthread_mutex_unlock(&ring.lock);
        csem_post(&ring.full_slots);
      }
    });
  for (int c = 0; c < consumers; ++c)
    threads.emplace_back([&] {
      for (;;) {
        if (taken.fetch_add(1) >= total) return;
        csem_wait(&ring.full_slots);
        pthread_mutex_lock(&ring.lock);
        long v = ring.items[ring.head];
        ring.head = (ring.head + 1) % Ring::kSlots;
        pthread_mutex_unlock(&ring.lock);
        csem_post(&ring.free_slots);
        sum += v;
      }
    });
  for (auto &t : threads) t.join();
  const long n = total;
  EXPECT_EQ(sum.load(), n * (n + 1) / 2);
  EXPECT_EQ(count_of(&ring.full_slots), 0);
  EXPECT_EQ(count_of(&ring.free_slots), Ring::kSlots);
  csem_destroy(&ring.free_slots);
  csem_destroy(&ring.full_slots);
}

struct StartProbe {
  CountingSemaphore started; /* posted once thread_start has returned */
  CountingSemaphore done;
  int detach_state = -1;
  size_t stack_size = 0;
  int ran = 0;
};

void probe_routine(void *arg) {
  StartProbe *probe = static_cast<StartProbe *>(arg);
  csem_wait(&probe->started);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getdetachstate(&attr, &probe->detach_state);
    pthread_attr_getstacksize(&attr, &probe->stack_size);
    pthread_attr_destroy(&attr);
  }
  probe->ran = 1;
  csem_post(&probe->done);
}

struct StackCase {
  size_t requested;
  size_t at_least;
};

TEST(ThreadStart, RunsTheRoutineInADetachedThread) {
  const StackCase cases[] = {{0, static_cast<size_t>(PTHREAD_STACK_MIN)}, {1u << 20, 1u << 20}, {4u << 20, 4u << 20}};
  for (const auto &c : cases) {
    StartProbe probe;
    ASSERT_EQ(csem_init(&probe.started, 0, 1), 0);
    ASSERT_EQ(csem_init(&probe.done, 0, 1), 0);
    pthread_t id = thread_start(probe_routine, c.requested, &probe);
    ASSERT_NE(id, pthread_t{0});
    csem_post(&probe.started);
    ASSERT_EQ(csem_wait(&probe.done), 0);
    EXPECT_EQ(probe.ran, 1);
    EXPECT_EQ(probe.detach_state, PTHREAD_CREATE_DETACHED);
    EXPECT_GE(probe.stack_size, c.at_least) << c.requested;
    // Let the thread finish returning before its probe goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    csem_destroy(&probe.started);
    csem_destroy(&probe.done);
  }
}

/* 1 when signo is blocked in the calling thread. */
int blocked_here(int signo) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, signo);
}

struct MaskProbe {
  CountingSemaphore done;
  int usr1 = -1, usr2 = -1;
};

void mask_probe(void *arg) {
  auto *probe = static_cast<MaskProbe *>(arg);
  probe->usr1 = blocked_here(SIGUSR1);
  probe->usr2 = blocked_here(SIGUSR2);
  csem_post(&probe->done);
}

/* A thread that has a kept signal unblocked (as a thread the Java VM knows
 * has its suspend signal) starts threads, detached and joinable, that begin
 * with it blocked, and with what the starter blocks itself; the starter's
 * own mask stays as it was. */
TEST(ThreadStart, NewThreadsBeginWithTheKeptSignalsBlocked) {
  testproc::Result r = testproc::run_child([] {
    sigset_t keep;
    sigemptyset(&keep);
    sigaddset(&keep, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &keep, nullptr);
    thread_keep_signals_blocked(&keep);
    pthread_sigmask(SIG_UNBLOCK, &keep, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &own, nullptr);
    MaskProbe detached, joinable;
    csem_init(&detached.done, 0, 1);
    csem_init(&joinable.done, 0, 1);
    if (thread_start(mask_probe, 0, &detached) == 0) _exit(3);
    csem_wait(&detached.done);
    pthread_t id;
    if (thread_create(&id, nullptr, [](void *p) -> void * { mask_probe(p); return nullptr; }, &joinable) != 0)
      _exit(3);
    pthread_join(id, nullptr);
    fprintf(stderr, "detached %d %d, joinable %d %d, starter %d %d", detached.usr1, detached.usr2, joinable.usr1,
            joinable.usr2, blocked_here(SIGUSR1), blocked_here(SIGUSR2));
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "detached 1 1, joinable 1 1, starter 1 0");
}

void must_not_run(void *arg) { *static_cast<int *>(arg) = 1; }

TEST(ThreadStart, FailureToStartAnswersZeroAndRunsNothing) {
  int ran = 0;
  // A stack smaller than the system minimum cannot be set.
  EXPECT_EQ(thread_start(must_not_run, 1, &ran), pthread_t{0});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran, 0);
}

void quick_routine(void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); }

TEST(ThreadConcurrency, ManyShortDetachedThreadsEndWithoutJoin) {
  std::atomic<int> done{0};
  const int n = 50;
  for (int i = 0; i < n; ++i) ASSERT_NE(thread_start(quick_routine, 0, &done), pthread_t{0});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done.load() < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done.load(), n);
}

}  // namespace
