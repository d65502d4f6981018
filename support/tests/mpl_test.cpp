// MplPool: chunk sizing, 16-byte alignment of finished objects, objects that
// never move once finished, freeing back, and the fatal out-of-memory path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/alloc.h"

// The sanitizer's allocator returns null for impossible sizes instead of aborting, so the death
// tests reach the pool's own out-of-memory exit.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Walks from the newest chunk back through the prev links.
size_t chunk_count(const MplPool &pool) {
  size_t n = 0;
  for (MplChunk *c = pool.chunks; c; c = c->prev) ++n;
  return n;
}

// The size of a chunk is the distance from its header to its end pointer; the pool must hold at
// least one chunk.
size_t newest_chunk_size(const MplPool &pool) {
  return static_cast<size_t>(pool.chunks->end - reinterpret_cast<char *>(pool.chunks));
}

// Every test case gets a freshly started pool that is destroyed at scope exit.
struct Pool {
  MplPool p;
  Pool() { mpl_start(&p); }
  ~Pool() { mpl_destroy(&p); }
};

TEST(MplPool, StartMakesAnEmptyRecordThatTakesNoMemory) {
  MplPool pool;
  // Filling with 0x5A shows that the null checks below come from mpl_start writing every field,
  // not from memory that happened to be zero.
  std::memset(&pool, 0x5A, sizeof pool);
  mpl_start(&pool);
  EXPECT_EQ(pool.chunks, nullptr);
  EXPECT_EQ(pool.base, nullptr);
  EXPECT_EQ(pool.next, nullptr);
  EXPECT_EQ(pool.limit, nullptr);
}

// Chunk size = len + n + len/8 + 100 rounded up to 4096.
struct SizeCase {
  // Here the object is empty before the grow, so len is 0. For example, 3996 + 100 = 4096 fits
  // exactly, 3997 needs 8192, 8093 needs 12288, and 0 bytes still gets 4096.
  size_t n, chunk;
};

TEST(MplPool, FirstChunkSizeFollowsTheRoundingRule) {
  const SizeCase cases[] = {{1, 4096},    {100, 4096},  {3996, 4096}, {3997, 8192},
                            {8092, 8192}, {8093, 12288}, {0, 4096}};
  for (const auto &c : cases) {
    Pool pool;
    std::string bytes(c.n, 'q');
    mpl_grow(&pool.p, bytes.data(), c.n);
    ASSERT_NE(pool.p.chunks, nullptr) << c.n;
    EXPECT_EQ(newest_chunk_size(pool.p), c.chunk) << "n=" << c.n;
    // A fresh chunk's whole tail is free space, and the object starts on a 16-byte boundary.
    EXPECT_EQ(pool.p.limit, pool.p.chunks->end);
    EXPECT_EQ(addr(pool.p.base) % 16, 0u);
    EXPECT_EQ(mpl_object_size(&pool.p), c.n);
  }
}

TEST(MplPool, GrowingObjectMovesToChunkWithEighthHeadroom) {
  Pool pool;
  std::string first(3900, 'a');
  mpl_grow(&pool.p, first.data(), first.size());
  ASSERT_EQ(newest_chunk_size(pool.p), 4096u);
  // 3900 + 200 + 3900/8 + 100 = 4687 -> 8192; the lone object's old chunk
  // is released.
  std::string more(200, 'b');
  mpl_grow(&pool.p, more.data(), more.size());
  EXPECT_EQ(newest_chunk_size(pool.p), 8192u);
  EXPECT_EQ(chunk_count(pool.p), 1u);
  char *obj = static_cast<char *>(mpl_finish(&pool.p));
  // The bytes built before the move arrive intact, in order, in the new chunk.
  EXPECT_EQ(std::string(obj, 4100), first + more);
  EXPECT_EQ(addr(obj) % 16, 0u);
}

TEST(MplPool, TenThousandSingleByteAppendsMakeOneAlignedObject) {
  Pool pool;
  // Each byte-by-byte append that outgrows its chunk forces another move with headroom of an
  // eighth of the object.
  for (int i = 0; i < 10000; ++i) mpl_grow1(&pool.p, static_cast<char>('A' + i % 26));
  size_t size = 0;
  char *obj = static_cast<char *>(mpl_finish_size(&pool.p, &size));
  EXPECT_EQ(size, 10000u);
  EXPECT_EQ(addr(obj) % 16, 0u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(obj[i], static_cast<char>('A' + i % 26)) << i;
  // Every chunk the object outgrew held nothing else and was released.
  EXPECT_EQ(chunk_count(pool.p), 1u);
}

struct NextStartCase {
  size_t len, gap;
};

TEST(MplPool, NextObjectStartsAtPreviousEndRoundedUpTo16) {
  // The gap is the first object's length rounded up to 16: 16 stays 16, 17 becomes 32 and 33
  // becomes 48.
  const NextStartCase cases[] = {{1, 16}, {15, 16}, {16, 16}, {17, 32}, {31, 32}, {33, 48}};
  for (const auto &c : cases) {
    Pool pool;
    std::string bytes(c.len, 'z');
    mpl_grow(&pool.p, bytes.data(), c.len);
    char *first = static_cast<char *>(mpl_finish(&pool.p));
    mpl_grow1(&pool.p, 'y');
    char *second = static_cast<char *>(mpl_finish(&pool.p));
    EXPECT_EQ(addr(second) - addr(first), c.gap) << "len=" << c.len;
    EXPECT_EQ(addr(second) % 16, 0u);
  }
}

// The first object stays at its address and readable after the second grows past 20000 bytes.
TEST(MplPool, FinishedObjectsStayPutWhileLaterObjectsGrow) {
  Pool pool;
  const char text[] = "first object";
  mpl_grow(&pool.p, text, sizeof text);
  char *first = static_cast<char *>(mpl_finish(&pool.p));
  for (int i = 0; i < 20000; ++i) mpl_grow1(&pool.p, 'x');
  mpl_grow1(&pool.p, '\0');
  char *second = static_cast<char *>(mpl_finish(&pool.p));
  EXPECT_STREQ(first, "first object");
  EXPECT_EQ(std::strlen(second), 20000u);
  EXPECT_EQ(addr(second) % 16, 0u);
  // The chunk holding the finished object plus the newest one.
  EXPECT_EQ(chunk_count(pool.p), 2u);
}

// Destroy on a pool that never allocated leaves all four fields null. The same pool is then reused
// three times with no further mpl_start, and each destroy empties it again.
TEST(MplPool, DestroyOnEmptyPoolLeavesItEmptyAndReusable) {
  MplPool pool;
  mpl_start(&pool);
  mpl_destroy(&pool);
  EXPECT_EQ(pool.chunks, nullptr);
  EXPECT_EQ(pool.base, nullptr);
  EXPECT_EQ(pool.next, nullptr);
  EXPECT_EQ(pool.limit, nullptr);
  for (int round = 0; round < 3; ++round) {
    const char text[] = "again";
    mpl_grow(&pool, text, sizeof text);
    EXPECT_STREQ(static_cast<char *>(mpl_finish(&pool)), "again");
    mpl_destroy(&pool);
    EXPECT_EQ(pool.chunks, nullptr);
    EXPECT_EQ(pool.next, nullptr);
  }
}

// "keep" and "drop" share the first chunk, and the 9000-byte object (9100 rounded up to 12288)
// needs a second. Freeing back to drop releases that newer chunk and resets building to drop's
// address, so the next object lands there while keep is untouched.
TEST(MplPool, FreeBackToAnObjectReusesItsPlaceAndDropsNewerChunks) {
  Pool pool;
  mpl_grow(&pool.p, "keep", 5);
  char *keep = static_cast<char *>(mpl_finish(&pool.p));
  mpl_grow(&pool.p, "drop", 5);
  char *drop = static_cast<char *>(mpl_finish(&pool.p));
  std::string big(9000, 'b');
  mpl_grow(&pool.p, big.data(), big.size());
  mpl_finish(&pool.p);
  ASSERT_EQ(chunk_count(pool.p), 2u);
  mpl_free(&pool.p, drop);
  EXPECT_EQ(chunk_count(pool.p), 1u);
  EXPECT_EQ(pool.p.base, drop);
  EXPECT_EQ(pool.p.next, drop);
  EXPECT_EQ(pool.p.limit, pool.p.chunks->end);
  mpl_grow(&pool.p, "new", 4);
  EXPECT_EQ(mpl_finish(&pool.p), drop);
  EXPECT_STREQ(keep, "keep");
}

// A null address throws away only the unfinished bytes; finished objects remain.
TEST(MplPool, FreeWithoutAddressDiscardsOnlyTheObjectBeingBuilt) {
  Pool pool;
  mpl_grow(&pool.p, "done", 5);
  char *done = static_cast<char *>(mpl_finish(&pool.p));
  mpl_grow(&pool.p, "partial", 7);
  mpl_free(&pool.p, nullptr);
  EXPECT_EQ(mpl_object_size(&pool.p), 0u);
  EXPECT_STREQ(done, "done");
}

// An address inside no chunk releases everything, leaving the pool as mpl_start left it.
TEST(MplPool, FreeWithForeignAddressEmptiesThePool) {
  Pool pool;
  mpl_grow(&pool.p, "x", 2);
  mpl_finish(&pool.p);
  int outside = 0;
  mpl_free(&pool.p, &outside);
  EXPECT_EQ(pool.p.chunks, nullptr);
  EXPECT_EQ(pool.p.base, nullptr);
  EXPECT_EQ(pool.p.next, nullptr);
  EXPECT_EQ(pool.p.limit, nullptr);
}

// The two built bytes plus 10 reserved make a 12-byte object, padded to 16. base == next means
// nothing is under construction. A second alloc with nothing built reserves 40 bytes, padded to
// 48.
TEST(MplPool, AllocFinishesBuiltBytesAndReservationAsOneObject) {
  Pool pool;
  mpl_grow(&pool.p, "ab", 2);
  char *obj = static_cast<char *>(mpl_alloc(&pool.p, 10));
  EXPECT_EQ(std::memcmp(obj, "ab", 2), 0);
  EXPECT_EQ(addr(obj) % 16, 0u);
  EXPECT_EQ(pool.p.base, pool.p.next);
  EXPECT_EQ(addr(pool.p.next) - addr(obj), 16u);
  char *lone = static_cast<char *>(mpl_alloc(&pool.p, 40));
  EXPECT_EQ(addr(lone) - addr(obj), 16u);
  EXPECT_EQ(addr(pool.p.next) - addr(lone), 48u);
}

// The blank's address is right after the three built bytes, yet next ends at base+16 rather than
// base+8. One more byte puts next at base+17, and mpl_align moves it to base+32 and returns it.
TEST(MplPool, BlankReservesAtEndAndAlignRoundsNext) {
  Pool pool;
  mpl_grow(&pool.p, "abc", 3);
  char *blank = static_cast<char *>(mpl_blank(&pool.p, 5));
  EXPECT_EQ(blank, pool.p.base + 3);
  EXPECT_EQ(pool.p.next, pool.p.base + 16);
  mpl_grow1(&pool.p, 'x');
  EXPECT_EQ(mpl_align(&pool.p), pool.p.base + 32);
}

// mpl_xcalloc's block is zeroed and is given back with mpl_xfree.
TEST(MplPool, XcallocGivesZeroedBlock) {
  unsigned char *p = static_cast<unsigned char *>(mpl_xcalloc(64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  mpl_xfree(p);
}

TEST(MplPoolDeathTest, ChunkExhaustionLogsAndExitsWithStatusOne) {
  // The threadsafe style re-runs the test binary for each death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MplPool pool;
        mpl_start(&pool);
        mpl_make_room(&pool, SIZE_MAX / 2);
      },
      ::testing::ExitedWithCode(1), "out of memory");
  // The sizing rule's added 100 bytes would pass SIZE_MAX for this request, and it must still end
  // in the logged exit.
  EXPECT_EXIT(
      {
        MplPool pool;
        mpl_start(&pool);
        mpl_make_room(&pool, SIZE_MAX - 10);
      },
      ::testing::ExitedWithCode(1), "out of memory");
  EXPECT_EXIT(mpl_xcalloc(SIZE_MAX / 2), ::testing::ExitedWithCode(1), "out of memory");
}

}  // namespace
