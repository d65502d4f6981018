/* Many connection threads attach to the VM, work in Java and detach at the
 * same time; the attached-thread set stays consistent and only the creator
 * is left in it. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jdbc/tests/jvm_fixture.h"

namespace {

// Sixteen threads each attach, call Java, capture an exception and detach twenty times, while the
// creator stays attached. Afterwards the attached count must be back where it started.
TEST(ConcurrentAttach, SixteenThreadsAttachWorkAndDetach) {
  JNIEnv *creator = test_vm_env();
  ASSERT_NE(creator, nullptr);
  const int kThreads = 16, kRounds = 20;
  // Count taken before any worker attaches, compared at the end to show that every attach was
  // undone.
  int before = jvm_threads_count();
  std::atomic<int> failures{0};
  std::atomic<int> max_seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; r++) {
        JNIEnv *env = JAttachThread();
        // Each attach must give an environment other than the creator's, marked as attached; a
        // thread stops at its first failure.
        if (!env || env == creator || jvm_threads_mark(env) != JVM_MARK_ATTACHED) {
          failures++;
          return;
        }
        int n = jvm_threads_count();
        int m = max_seen.load();
        // Retries only while max_seen holds a smaller value than this thread's count, so it ends
        // as the largest count any thread saw.
        while (n > m && !max_seen.compare_exchange_weak(m, n)) {
        }
        {
          // Frees the round's local references before the thread detaches.
          JLocalFrame frame(env, JFRAME_SMALL);
          jobject obj = JNewObject(env, "qmrtest/Thrower", "()V");
          jint sum = 0;
          if (!obj || JCallIntMethodIn(env, obj, nullptr, "add", "(II)I", &sum, t, r) != 0 ||
              sum != t + r)
            failures++;
          if (JCallVoidMethod(env, obj, nullptr, "bump", "()V") != 0) failures++;
          /* An exception captured on this thread stays on this thread. */
          jstring st = JNewString(env, "08S01", JMODE_UTF8);
          JCallVoidMethod(env, obj, nullptr, "sqlException",
                          "(Ljava/lang/String;ILjava/lang/String;)V", st, t, st);
          MsgList list{0, nullptr};
          if (CheckException(env, JMODE_UTF8, &list) != 54 || !list.head ||
              list.head->native != t)
            failures++;
          clearErrors(&list);
        }
        JDetachThread(nullptr);
        void *p = nullptr;
        // After detaching, GetEnv must report this thread as detached.
        if (jvm_get()->GetEnv(&p, JNI_VERSION_1_4) != JNI_EDETACHED) failures++;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(jvm_threads_count(), before);
  EXPECT_EQ(jvm_threads_mark(creator), JVM_MARK_CREATOR);
  // A maximum above the starting count shows that attachments overlapped.
  EXPECT_GT(max_seen.load(), before);

  /* Every bump arrived. */
  JLocalFrame frame(creator, JFRAME_SMALL);
  jclass cls = JFindClass(creator, "qmrtest/Thrower");
  ASSERT_NE(cls, nullptr);
  jfieldID counter = creator->GetStaticFieldID(cls, "counter", "I");
  // Each of the 16 threads calls bump once per round, 20 rounds each.
  EXPECT_EQ(creator->GetStaticIntField(cls, counter), kThreads * kRounds);
}

}  // namespace
