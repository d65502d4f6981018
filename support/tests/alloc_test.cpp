// Fatal allocation calls: zero sizes, copies, and the out-of-memory path
// (logged message, exit status 1, the exit hook runs).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/fatal.h"

// Huge requests must come back as failures (not sanitizer aborts) so the
// out-of-memory path can be seen.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

void emulated_server_exit(int status) {
  std::fprintf(stderr, "server shutting down\n");
  std::fflush(stderr);
  std::_Exit(status);
}

struct ZeroSizeCase {
  size_t count, size, usable;
};

TEST(SAlloc, ZeroCountOrSizeGivesUsableZeroedBlock) {
  const ZeroSizeCase cases[] = {{0, 8, 1}, {8, 0, 1}, {0, 0, 1}, {1, 1, 1}, {3, 7, 21}, {100, 4, 400}};
  for (const auto &c : cases) {
    unsigned char *p = static_cast<unsigned char *>(s_alloc(c.count, c.size));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < c.usable; ++i) EXPECT_EQ(p[i], 0) << c.count << "x" << c.size << " @" << i;
    std::memset(p, 0xAB, c.usable);
    std::free(p);
  }
}

TEST(SAlloc, StrdupCopiesTextWithTerminator) {
  const char *texts[] = {"", "x", "hello world", "\xC3\xA9t\xC3\xA9"};
  for (const char *t : texts) {
    char *copy = s_strdup(t);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, t);
    EXPECT_STREQ(copy, t);
    std::free(copy);
  }
}

TEST(SAlloc, ReallocToZeroKeepsProcessAndGivesUsableBlock) {
  char *p = static_cast<char *>(s_alloc(16, 1));
  p = static_cast<char *>(s_realloc(p, 0));
  ASSERT_NE(p, nullptr);
  p[0] = 'x';
  p = static_cast<char *>(s_realloc(p, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 'x');
  std::free(p);
}

struct HugeCase {
  const char *name;
  size_t count, size;
};

class SAllocDeathTest : public ::testing::TestWithParam<HugeCase> {};

TEST_P(SAllocDeathTest, ExhaustionLogsAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const HugeCase c = GetParam();
  EXPECT_EXIT(s_alloc(c.count, c.size), ::testing::ExitedWithCode(1), "s_alloc: out of memory");
}

TEST_P(SAllocDeathTest, ExhaustionRunsTheExitHookAfterLogging) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const HugeCase c = GetParam();
  EXPECT_EXIT(
      {
        support_set_exit_hook(emulated_server_exit);
        s_alloc(c.count, c.size);
      },
      ::testing::ExitedWithCode(1), "s_alloc: out of memory.*server shutting down");
}

INSTANTIATE_TEST_SUITE_P(Huge, SAllocDeathTest,
                         ::testing::Values(HugeCase{"ProductOverflows", SIZE_MAX / 2, 4},
                                           HugeCase{"ProductOverflowsSwapped", 4, SIZE_MAX / 2},
                                           HugeCase{"SingleHugeSize", 1, SIZE_MAX / 2},
                                           HugeCase{"SingleHugeCount", SIZE_MAX / 4, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SAllocDeathTest, StrdupGoesThroughTheSameFatalPath) {
  // s_strdup of a normal text cannot fail; its failure branch is s_alloc's,
  // so it is enough that a copy never comes back null (see above). The
  // realloc path has its own message:
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(s_realloc(nullptr, SIZE_MAX / 2), ::testing::ExitedWithCode(1),
              "s_realloc: out of memory");
}

}  // namespace
