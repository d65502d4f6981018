// Hash tables: the string hash and bucket choice, replacement of existing
// keys, collision counting, fixed-length keys, iteration order and stats.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/hash.h"

namespace {

// Turns a small integer into a pointer-sized value, so tests can store and compare values without
// allocating. Every stored value here is nonzero, because hash_get answers null for an absent key
// and word(0) could not be told apart from that.
void *word(uintptr_t v) { return reinterpret_cast<void *>(v); }

// Owns one table for a scope, so hash_destroy runs on every exit, including an ASSERT that returns
// early from the test body.
struct Table {
  HashTable *t;
  Table(int size, int keylen) : t(hash_create(size, keylen)) {}
  ~Table() { hash_destroy(t); }
};

// h := (h >> 28) + h * 8 + c over signed bytes; bucket |h| mod size.
// "a": 97. "ab": 97*8 + 98 = 874. "abc": 874*8 + 99 = 7091.
// "\xff": -1. "\x80": -128. "a\x80": 776 - 128 = 648.
// Longer ones wrap and use the >> 28 term: "connection_table" = -655899702,
// "abcdefghijkl" = 175305208, UTF-8 "été café" = 1777759957.
struct BucketCase {
  const char *key;
  int size;
  int bucket;
};

TEST(HashTable, StringKeysGoToTheBucketOfTheirHash) {
  // Traced from the hashes above: "abc" is 7091 = 65*109 + 6 = 101*70 + 21, giving buckets 6 and
  // 21. "\x80" is -128, whose magnitude 128 leaves 63 mod 65 and 27 mod 101. A table of one bucket
  // takes every key.
  const BucketCase cases[] = {
      {"a", 65, 32},          {"ab", 65, 29},
      {"abc", 65, 6},         {"abc", 101, 21},
      {"\xff", 65, 1},        {"\x80", 65, 63},
      {"\x80", 101, 27},      {"a\x80", 65, 63},
      {"", 65, 0},            {"connection_table", 65, 42},
      {"connection_table", 101, 46}, {"connection_table", 1024, 54},
      {"abcdefghijkl", 65, 13}, {"\xc3\xa9t\xc3\xa9 caf\xc3\xa9", 65, 12},
      {"\xc3\xa9t\xc3\xa9 caf\xc3\xa9", 1024, 725}, {"anything", 1, 0},
  };
  // Each case gets a fresh table, so the put always lands in an empty bucket. The bucket it fills
  // is checked through the buckets array itself, not only through hash_bucket_of.
  for (const auto &c : cases) {
    Table tab(c.size, 0);
    EXPECT_EQ(hash_bucket_of(tab.t, c.key), c.bucket) << c.key << " size " << c.size;
    ASSERT_NE(hash_put(tab.t, c.key, word(1)), nullptr);
    EXPECT_NE(tab.t->buckets[c.bucket], nullptr) << c.key;
  }
}

// With a nonzero key length the bucket is always 0, so every key after the first counts as a
// collision: 4 keys give 3, and buckets 1 to 99 stay empty. The key of two zero bytes is an entry
// like the rest.
TEST(HashTable, FixedLengthKeysAllLiveInBucketZero) {
  Table tab(100, 2);
  const unsigned char keys[][2] = {{0, 1}, {0xff, 0xff}, {7, 0}, {0, 0}};
  for (const auto &k : keys) {
    EXPECT_EQ(hash_bucket_of(tab.t, k), 0);
    hash_put(tab.t, k, word(k[0] + 1));
  }
  EXPECT_EQ(tab.t->entries, 4);
  EXPECT_EQ(tab.t->collisions, 3);
  for (int b = 1; b < 100; ++b) EXPECT_EQ(tab.t->buckets[b], nullptr);
}

// A second put of the same key updates the existing entry in place: the same entry pointer comes
// back, with one entry and no collision.
TEST(HashTable, PuttingAKeyTwiceKeepsOneEntryWithTheSecondValue) {
  Table tab(65, 0);
  HashEntry *first = hash_put(tab.t, "key", word(1));
  HashEntry *second = hash_put(tab.t, "key", word(2));
  EXPECT_EQ(first, second);
  EXPECT_EQ(tab.t->entries, 1);
  EXPECT_EQ(tab.t->collisions, 0);
  EXPECT_EQ(hash_get(tab.t, "key"), word(2));
}

// The table stores its own copy of the key text. Changing the caller's buffer afterwards neither
// breaks the old lookup nor makes the new text findable.
TEST(HashTable, KeysAreCopiedNotReferenced) {
  Table tab(65, 0);
  char key[] = "mutable";
  hash_put(tab.t, key, word(5));
  key[0] = 'X';
  EXPECT_EQ(hash_get(tab.t, "mutable"), word(5));
  EXPECT_EQ(hash_get(tab.t, key), nullptr);
}

// In a table of 10 buckets "a" (97) and "k" (107) share bucket 7.
TEST(HashTable, CollisionsCountSharedBucketsAndDeletionUndoesThem) {
  // Deleting either entry of the shared bucket must bring collisions back to 0. Collisions behave
  // as entries minus occupied buckets: 3 entries in 2 buckets give 1.
  const char *deleted[] = {"a", "k"};
  for (const char *gone : deleted) {
    Table tab(10, 0);
    ASSERT_EQ(hash_bucket_of(tab.t, "a"), 7);
    ASSERT_EQ(hash_bucket_of(tab.t, "k"), 7);
    hash_put(tab.t, "a", word(1));
    hash_put(tab.t, "k", word(2));
    hash_put(tab.t, "b", word(3));
    EXPECT_EQ(tab.t->entries, 3);
    EXPECT_EQ(tab.t->collisions, 1);
    EXPECT_EQ(hash_delete(tab.t, gone), 1);
    EXPECT_EQ(tab.t->entries, 2);
    EXPECT_EQ(tab.t->collisions, 0);
    EXPECT_EQ(hash_get(tab.t, gone), nullptr);
    const char *other = std::strcmp(gone, "a") == 0 ? "k" : "a";
    EXPECT_NE(hash_get(tab.t, other), nullptr);
    EXPECT_EQ(hash_get(tab.t, "b"), word(3));
  }
}

// Only the first 8 bytes form the key, so the two texts that differ after "ABCDEFGH" are one
// entry, and the second put replaces the value. Zero bytes compare like any other byte, so z1 and
// z2 stay apart, for 3 entries in all.
TEST(HashTable, EightByteKeysIgnoreBytesAfterTheEighthAndMayHoldZeros) {
  Table tab(1024, 8);
  const char k1[] = "ABCDEFGH-one";
  const char k2[] = "ABCDEFGH-two";
  hash_put(tab.t, k1, word(1));
  hash_put(tab.t, k2, word(2));
  EXPECT_EQ(tab.t->entries, 1);
  EXPECT_EQ(hash_get(tab.t, k1), word(2));

  const unsigned char z1[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  const unsigned char z2[8] = {0, 0, 0, 0, 0, 0, 0, 2};
  hash_put(tab.t, z1, word(10));
  hash_put(tab.t, z2, word(20));
  EXPECT_EQ(tab.t->entries, 3);
  EXPECT_EQ(hash_get(tab.t, z1), word(10));
  EXPECT_EQ(hash_get(tab.t, z2), word(20));
}

// A size of 0 or below becomes one bucket, so "x" and "y" share it and give one collision while
// both stay retrievable.
TEST(HashTable, NonPositiveBucketCountGivesOneWorkingBucket) {
  const int sizes[] = {0, -5};
  for (int size : sizes) {
    Table tab(size, 0);
    ASSERT_NE(tab.t, nullptr);
    EXPECT_EQ(tab.t->size, 1);
    hash_put(tab.t, "x", word(1));
    hash_put(tab.t, "y", word(2));
    EXPECT_EQ(hash_get(tab.t, "x"), word(1));
    EXPECT_EQ(hash_get(tab.t, "y"), word(2));
    EXPECT_EQ(tab.t->collisions, 1);
  }
}

// Misses through every lookup and removal call leave entries and collisions untouched and do not
// disturb the present key.
TEST(HashTable, AbsentKeysAnswerZeroAndDeleteChangesNothing) {
  Table tab(65, 0);
  hash_put(tab.t, "present", word(9));
  EXPECT_EQ(hash_get(tab.t, "absent"), nullptr);
  EXPECT_EQ(hash_find_entry(tab.t, "absent"), nullptr);
  EXPECT_EQ(hash_unlink(tab.t, "absent"), nullptr);
  EXPECT_EQ(hash_delete(tab.t, "absent"), 0);
  EXPECT_EQ(tab.t->entries, 1);
  EXPECT_EQ(tab.t->collisions, 0);
  EXPECT_EQ(hash_get(tab.t, "present"), word(9));
}

// hash_unlink detaches the entry and lowers entries but frees nothing. The entry and its copied
// key pass to the caller and are released here with free.
TEST(HashTable, UnlinkHandsBackTheEntryUnfreed) {
  Table tab(65, 0);
  hash_put(tab.t, "k", word(4));
  HashEntry *e = hash_unlink(tab.t, "k");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(static_cast<char *>(e->key), "k");
  EXPECT_EQ(e->value, word(4));
  EXPECT_EQ(tab.t->entries, 0);
  EXPECT_EQ(hash_get(tab.t, "k"), nullptr);
  std::free(e->key);
  std::free(e);
}

struct Visit {
  std::vector<std::string> keys;
  std::vector<uintptr_t> values;
};

// Returns 1 for each entry; the test expects hash_foreach to answer 0 after visiting all four.
int record_visit(void *value, const void *key, void *user) {
  Visit *v = static_cast<Visit *>(user);
  v->keys.emplace_back(static_cast<const char *>(key));
  v->values.push_back(reinterpret_cast<uintptr_t>(value));
  return 1;
}

// Buckets in index order, newest entry first within a bucket:
// size 10: "b" (98) -> 8, "a" and "k" -> 7, "c" (99) -> 9.
TEST(HashTable, ForeachVisitsBucketsInOrderChainHeadFirst) {
  // Insert order is c, a, b, k. The visit order k, a, b, c shows bucket 7 first, with "k" ahead of
  // the older "a", then buckets 8 and 9.
  Table tab(10, 0);
  hash_put(tab.t, "c", word(3));
  hash_put(tab.t, "a", word(1));
  hash_put(tab.t, "b", word(2));
  hash_put(tab.t, "k", word(11));
  Visit v;
  EXPECT_EQ(hash_foreach(tab.t, record_visit, &v), 0);
  EXPECT_EQ(v.keys, (std::vector<std::string>{"k", "a", "b", "c"}));
  EXPECT_EQ(v.values, (std::vector<uintptr_t>{11, 1, 2, 3}));
}

// hash_link_entry puts a caller-owned entry at the head of bucket 7, where "a" already is. It
// stores the caller's key pointer itself, not a copy, and counts the entry like a put.
TEST(HashTable, LinkEntryKeepsCallersKeyAndCounts) {
  Table tab(10, 0);
  hash_put(tab.t, "a", word(1));
  static char key[] = "k";
  HashEntry entry{};
  hash_link_entry(tab.t, &entry, key, word(7));
  EXPECT_EQ(entry.key, key);
  EXPECT_EQ(tab.t->buckets[7], &entry);
  EXPECT_EQ(tab.t->entries, 2);
  EXPECT_EQ(tab.t->collisions, 1);
  EXPECT_EQ(hash_get(tab.t, "k"), word(7));
  // The table must not free the caller's entry.
  EXPECT_EQ(hash_unlink(tab.t, "k"), &entry);
}

struct StatsCase {
  int size;
  std::vector<const char *> keys;
  const char *expected;
};

// Percentages use integer division before being printed as floats: %full is entries*100/size and
// %coll is collisions*100/entries. So 2 in 3 buckets gives 66, 1 collision in 4 entries gives 25,
// and an empty table prints 0 for both.
TEST(HashTable, PrintStatsUsesIntegerPercentages) {
  const StatsCase cases[] = {
      {10, {}, "size=10, entries=0, colls=0, %full=0.000000, %coll=0.000000\n"},
      {10, {"a", "k", "b", "c"}, "size=10, entries=4, colls=1, %full=40.000000, %coll=25.000000\n"},
      {3, {"a", "b"}, "size=3, entries=2, colls=0, %full=66.000000, %coll=0.000000\n"},
      {1, {"a", "b", "c"}, "size=1, entries=3, colls=2, %full=300.000000, %coll=66.000000\n"},
  };
  for (const auto &c : cases) {
    Table tab(c.size, 0);
    for (const char *k : c.keys) hash_put(tab.t, k, word(1));
    char buf[256] = {};
    // One byte of buf is kept out of the stream, so the text always stays NUL-terminated for
    // EXPECT_STREQ.
    FILE *f = fmemopen(buf, sizeof buf - 1, "w");
    ASSERT_NE(f, nullptr);
    hash_print_stats(tab.t, f);
    std::fclose(f);
    EXPECT_STREQ(buf, c.expected);
  }
}

// With 7 buckets and 500 keys every bucket is used, so collisions are 500 - 7 = 493. After the 250
// even keys are deleted it is 243, which needs each bucket to still hold an odd key.
TEST(HashTable, ManyKeysSurviveChainsAndDeletion) {
  Table tab(7, 0);
  for (int i = 0; i < 500; ++i) hash_put(tab.t, std::to_string(i).c_str(), word(i + 1));
  EXPECT_EQ(tab.t->entries, 500);
  EXPECT_EQ(tab.t->collisions, 500 - 7);
  for (int i = 0; i < 500; i += 2) EXPECT_EQ(hash_delete(tab.t, std::to_string(i).c_str()), 1);
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(hash_get(tab.t, std::to_string(i).c_str()), i % 2 ? word(i + 1) : nullptr) << i;
  EXPECT_EQ(tab.t->entries, 250);
  EXPECT_EQ(tab.t->collisions, 250 - 7);
}

}  // namespace
