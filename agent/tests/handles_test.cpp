/* Handle tables: handle values, lowest-free reuse, growth by 5 up to 65535
 * entries, rejection of foreign, stale and out-of-range handles, owner
 * checks, and concurrent use with the lock enabled. */
#include "agent/handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Creates the table with the given tag, expecting success, and releases it with hdl_done when the
// object leaves scope.
struct Table {
  HandleTable t{};
  explicit Table(uint32_t tag) { EXPECT_EQ(hdl_init(&t, tag), 0); }
  ~Table() { hdl_done(&t); }
};

// Distinct addresses only; the tables store and return these pointers and never read the integers.
int g_objects[16];
void *obj(int i) { return &g_objects[i]; }

// Only the low 16 bits of the tag are kept, and a zero low half becomes 0xFFFF: 0x0DBC0000 yields
// 0xFFFF, while 0x00010001 yields 0x0001. Every fresh table starts with five free entries and the
// lock off.
TEST(HandleTable, InitTakesLowSixteenBitsOfTagAndReplacesZero) {
  struct Case {
    uint32_t given;
    uint16_t tag;
  } cases[] = {
      {0xAAAA, 0xAAAA},     {0x0DBCBBBB, 0xBBBB}, {0x0DBCCCCC, 0xCCCC},
      {0, 0xFFFF},          {0x0DBC0000, 0xFFFF}, {0x00010001, 0x0001},
  };
  for (const Case &c : cases) {
    Table tb(c.given);
    EXPECT_EQ(tb.t.tag, c.tag) << std::hex << c.given;
    EXPECT_EQ(tb.t.capacity, 5);
    EXPECT_EQ(tb.t.free_entries, 5);
    EXPECT_EQ(tb.t.lock_enabled, 0);
  }
}

// Each handle is the table tag in the high half and the entry index in the low half. The sixth
// allocation finds no free entry, so capacity rises from 5 to 10 and four entries remain free.
TEST(HandleTable, SuccessiveAllocationsCountUpAndGrowByFive) {
  struct Step {
    uint32_t handle;
    uint16_t capacity;
    uint16_t free_entries;
  } steps[] = {
      {0xCCCC0000, 5, 4},  {0xCCCC0001, 5, 3},  {0xCCCC0002, 5, 2},  {0xCCCC0003, 5, 1},
      {0xCCCC0004, 5, 0},  {0xCCCC0005, 10, 4}, {0xCCCC0006, 10, 3}, {0xCCCC0007, 10, 2},
      {0xCCCC0008, 10, 1}, {0xCCCC0009, 10, 0}, {0xCCCC000A, 15, 4},
  };
  Table tb(0x0DBCCCCC);
  int i = 0;
  for (const Step &s : steps) {
    uint32_t h = 0;
    ASSERT_EQ(hdl_alloc(&tb.t, &h, obj(i % 16)), 0);
    EXPECT_EQ(h, s.handle);
    EXPECT_EQ(tb.t.capacity, s.capacity);
    EXPECT_EQ(tb.t.free_entries, s.free_entries);
    // Each allocation's object can be looked up at once through the returned handle.
    EXPECT_EQ(hdl_get(&tb.t, h), obj(i % 16));
    i++;
  }
  /* Earlier objects stay reachable after the array grew. */
  EXPECT_EQ(hdl_get(&tb.t, 0xCCCC0000), obj(0));
  EXPECT_EQ(hdl_get(&tb.t, 0xCCCC0004), obj(4));
}

// After releases the lowest free index is handed out first: releasing 3 and then 1 gives 1, then
// 3, then 5. In the three-allocation case, indices 3 and 4 were never used and come before the
// growth to index 5.
TEST(HandleTable, ReleasedIndicesAreReusedLowestFirst) {
  struct Case {
    int allocated;
    std::vector<uint16_t> released;
    std::vector<uint32_t> next; /* handles of the following allocations */
  } cases[] = {
      {5, {2}, {0xCCCC0002, 0xCCCC0005}},
      {5, {3, 1}, {0xCCCC0001, 0xCCCC0003, 0xCCCC0005}},
      {10, {7, 0}, {0xCCCC0000, 0xCCCC0007, 0xCCCC000A}},
      {5, {0, 1, 2, 3, 4}, {0xCCCC0000, 0xCCCC0001, 0xCCCC0002}},
      {3, {1}, {0xCCCC0001, 0xCCCC0003, 0xCCCC0004, 0xCCCC0005}},
  };
  for (const Case &c : cases) {
    Table tb(HDL_TAG_STMT);
    for (int i = 0; i < c.allocated; i++) {
      uint32_t h;
      ASSERT_EQ(hdl_alloc(&tb.t, &h, obj(i)), 0);
    }
    // The statement table's handles carry the tag 0xCCCC, so index idx has the handle 0xCCCC0000 |
    // idx.
    for (uint16_t idx : c.released) EXPECT_EQ(hdl_release(&tb.t, 0xCCCC0000u | idx), 0);
    for (uint32_t want : c.next) {
      uint32_t h;
      ASSERT_EQ(hdl_alloc(&tb.t, &h, obj(15)), 0);
      EXPECT_EQ(h, want) << "after " << c.allocated << " allocations";
    }
  }
}

// Six allocations force growth to capacity 10; after releasing index 3, 10 - 6 + 1 = 5 entries are
// free, and that count must survive all the rejected calls below.
TEST(HandleTable, LookupRejectsForeignStaleAndOutOfRangeHandles) {
  Table tb(HDL_TAG_STMT);
  uint32_t h[6];
  for (int i = 0; i < 6; i++) ASSERT_EQ(hdl_alloc(&tb.t, &h[i], obj(i)), 0);
  ASSERT_EQ(tb.t.capacity, 10);
  ASSERT_EQ(hdl_release(&tb.t, h[3]), 0);
  struct Case {
    const char *what;
    uint32_t handle;
    void *want;
  } cases[] = {
      {"own statement handle", 0xCCCC0001, obj(1)},
      {"connection tag on statement table", 0xBBBB0001, nullptr},
      {"environment tag on statement table", 0xAAAA0000, nullptr},
      {"released entry", 0xCCCC0003, nullptr},
      {"free entry never used", 0xCCCC0007, nullptr},
      {"index equal to the capacity", 0xCCCC000A, nullptr},
      {"index far beyond the capacity", 0xCCCCFFFF, nullptr},
      {"zero handle", 0x00000000, nullptr},
      {"tag zero with a used index", 0x00000001, nullptr},
  };
  // Every handle rejected by lookup must also be rejected by release, with
  // STATUS_INVALID_ARGUMENT.
  for (const Case &c : cases) {
    EXPECT_EQ(hdl_get(&tb.t, c.handle), c.want) << c.what;
    if (!c.want) {
      EXPECT_EQ(hdl_release(&tb.t, c.handle), STATUS_INVALID_ARGUMENT) << c.what;
    }
  }
  // A null table is rejected by both lookup and release.
  EXPECT_EQ(hdl_get(nullptr, 0xCCCC0001), nullptr);
  EXPECT_EQ(hdl_release(nullptr, 0xCCCC0001), STATUS_INVALID_ARGUMENT);
  /* None of the rejected releases touched an entry in use. */
  EXPECT_EQ(tb.t.free_entries, 5);
  EXPECT_EQ(hdl_get(&tb.t, h[5]), obj(5));
}

// With shares (3, 5), each owner may hold three entries and all datagram-flagged owners together
// may hold five. udp_a takes three and udp_b two, so udp_b's third and udp_c's first are refused,
// while tcp_b still gets its second. Owner 0 is not limited.
TEST(HandleTable, SharesLimitEachOwnerAndAllDatagramOwnersTogether) {
  Table tb(HDL_TAG_STMT);
  ASSERT_EQ(hdl_set_shares(&tb.t, 3, 5), 0);
  const HdlOwner tcp_a = 0x1000, tcp_b = 0x2000;
  const HdlOwner udp_a = HDL_OWNER_DATAGRAM | 0x7F00000104D2, udp_b = HDL_OWNER_DATAGRAM | 0x7F00000104D3,
                 udp_c = HDL_OWNER_DATAGRAM | 0x7F00000104D4;
  /* Owner, then the status expected for each allocation in turn. */
  struct Step {
    HdlOwner owner;
    int status;
  } steps[] = {
      {tcp_a, 0},   {tcp_a, 0},   {tcp_a, 0}, {tcp_a, STATUS_HANDLE_LIMIT}, /* share of 3 */
      {tcp_b, 0},                                                 /* others unaffected */
      {udp_a, 0},   {udp_a, 0},   {udp_a, 0}, {udp_a, STATUS_HANDLE_LIMIT},
      {udp_b, 0},   {udp_b, 0},   {udp_b, STATUS_HANDLE_LIMIT},            /* 5 for all senders */
      {udp_c, STATUS_HANDLE_LIMIT}, {tcp_b, 0},
      {0, 0},       {0, 0},       {0, 0},   {0, 0},               /* owner 0: no share */
  };
  // Handles granted to tcp_a and udp_a are kept so that one of each can be given back later.
  std::vector<uint32_t> tcp_a_handles, udp_a_handles;
  for (const Step &st : steps) {
    uint32_t h = 0;
    EXPECT_EQ(hdl_alloc(&tb.t, &h, obj(0), st.owner), st.status) << std::hex << st.owner;
    if (st.status == 0 && st.owner == tcp_a) tcp_a_handles.push_back(h);
    if (st.status == 0 && st.owner == udp_a) udp_a_handles.push_back(h);
  }
  /* A handle given back is room again, for that owner and for all senders. */
  uint32_t h = 0;
  // Giving back through the owner-checked call frees one of tcp_a's three slots, so its next
  // allocation succeeds.
  ASSERT_EQ(hdl_release_owned(&tb.t, tcp_a_handles[0], tcp_a), 0);
  EXPECT_EQ(hdl_alloc(&tb.t, &h, obj(0), tcp_a), 0);
  // The unchecked release of a datagram owner's handle also returns room to the shared datagram
  // total, so udp_c gets exactly one entry before hitting the limit again.
  ASSERT_EQ(hdl_release(&tb.t, udp_a_handles[0]), 0);
  EXPECT_EQ(hdl_alloc(&tb.t, &h, obj(0), udp_c), 0);
  EXPECT_EQ(hdl_alloc(&tb.t, &h, obj(0), udp_c), STATUS_HANDLE_LIMIT);
}

// Each entry records its owner. Owner-checked lookups and releases by any other owner, including
// owner 0, behave as if the entry did not exist.
TEST(HandleTable, OwnerCheckedCallsTreatOtherClientsEntriesAsAbsent) {
  const HdlOwner alice = 0x1000, bob = 0x2000;
  Table tb(HDL_TAG_CONN);
  uint32_t ha, hb;
  ASSERT_EQ(hdl_alloc(&tb.t, &ha, obj(1), alice), 0);
  ASSERT_EQ(hdl_alloc(&tb.t, &hb, obj(2), bob), 0);
  EXPECT_EQ(ha, 0xBBBB0000u);
  EXPECT_EQ(hb, 0xBBBB0001u);

  struct Case {
    uint32_t handle;
    HdlOwner owner;
    void *want;
  } cases[] = {
      {0xBBBB0000, alice, obj(1)}, {0xBBBB0000, bob, nullptr}, {0xBBBB0001, bob, obj(2)},
      {0xBBBB0001, alice, nullptr}, {0xBBBB0001, 0, nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(hdl_get_owned(&tb.t, c.handle, c.owner), c.want)
        << std::hex << c.handle << " owner " << c.owner;
  /* The unchecked lookup serves layers that resolved the caller already. */
  EXPECT_EQ(hdl_get(&tb.t, hb), obj(2));

  // A release attempted by the wrong owner fails and leaves the entry usable by its real owner.
  EXPECT_EQ(hdl_release_owned(&tb.t, hb, alice), STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(hdl_get_owned(&tb.t, hb, bob), obj(2)) << "a foreign release must not free it";
  EXPECT_EQ(hdl_release_owned(&tb.t, hb, bob), 0);
  EXPECT_EQ(hdl_get_owned(&tb.t, hb, bob), nullptr) << "stale handle";
  EXPECT_EQ(hdl_release_owned(&tb.t, hb, bob), STATUS_INVALID_ARGUMENT);

  /* The freed index goes to the next client; the old holder cannot reach it. */
  uint32_t hc;
  // The freed index is reused with the same handle value, so the handle alone cannot tell old from
  // new; only the owner check keeps bob from reaching alice's new object.
  ASSERT_EQ(hdl_alloc(&tb.t, &hc, obj(3), alice), 0);
  EXPECT_EQ(hc, hb);
  EXPECT_EQ(hdl_get_owned(&tb.t, hc, bob), nullptr);
  EXPECT_EQ(hdl_get_owned(&tb.t, hc, alice), obj(3));
}

// Capacity steps by five: after the 65530th allocation (i = 65529) it is 65530, and one last
// growth reaches 65535, so index 0xFFFF is never handed out.
TEST(HandleTable, FullTableOf65535EntriesAnswers131UntilOneIsReleased) {
  Table tb(HDL_TAG_STMT);
  uint32_t h = 0;
  for (uint32_t i = 0; i < 65535; i++) {
    ASSERT_EQ(hdl_alloc(&tb.t, &h, obj(i % 16)), 0) << i;
    ASSERT_EQ(h, 0xCCCC0000u | i);
    if (i == 65529) {
      ASSERT_EQ(tb.t.capacity, 65530);
    }
  }
  EXPECT_EQ(tb.t.capacity, 65535);
  EXPECT_EQ(tb.t.free_entries, 0);
  EXPECT_EQ(hdl_get(&tb.t, 0xCCCCFFFE), obj(65534 % 16));

  // The handle is preset to a nonzero value to show that a refused allocation writes 0 into it and
  // does not grow the table.
  h = 12345;
  EXPECT_EQ(hdl_alloc(&tb.t, &h, obj(0)), STATUS_HANDLE_LIMIT);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(tb.t.capacity, 65535);
  EXPECT_EQ(hdl_alloc(&tb.t, &h, obj(0)), STATUS_HANDLE_LIMIT);

  // Releasing index 0x100 of the full table lets exactly one allocation succeed, reusing that
  // index.
  ASSERT_EQ(hdl_release(&tb.t, 0xCCCC0100), 0);
  ASSERT_EQ(hdl_alloc(&tb.t, &h, obj(7)), 0);
  EXPECT_EQ(h, 0xCCCC0100u);
  EXPECT_EQ(hdl_alloc(&tb.t, &h, obj(0)), STATUS_HANDLE_LIMIT);
}

// Calling hdl_init again on a table in use resets it to five free entries with the lock off; after
// hdl_done the entries are gone and both lookups and allocations fail.
TEST(HandleTable, ReinitAndDoneClearTheTableAndTheLock) {
  HandleTable t{};
  ASSERT_EQ(hdl_init(&t, HDL_TAG_ENV), 0);
  ASSERT_EQ(hdl_enable_lock(&t), 0);
  uint32_t h;
  for (int i = 0; i < 7; i++) ASSERT_EQ(hdl_alloc(&t, &h, obj(i)), 0);
  ASSERT_EQ(hdl_init(&t, HDL_TAG_ENV), 0);
  EXPECT_EQ(t.lock_enabled, 0);
  EXPECT_EQ(t.capacity, 5);
  EXPECT_EQ(t.free_entries, 5);
  EXPECT_EQ(hdl_get(&t, 0xAAAA0000), nullptr);
  ASSERT_EQ(hdl_alloc(&t, &h, obj(9)), 0);
  EXPECT_EQ(h, 0xAAAA0000u);
  hdl_done(&t);
  EXPECT_EQ(t.entries, nullptr);
  EXPECT_EQ(t.capacity, 0);
  EXPECT_EQ(hdl_get(&t, 0xAAAA0000), nullptr);
  EXPECT_EQ(hdl_alloc(&t, &h, obj(1)), STATUS_INVALID_ARGUMENT) << "a finished table hands out nothing";
  EXPECT_EQ(h, 0u);
}

/* Threads of different clients allocate, look up and release at the same
 * time on one locked table; each sees only its own objects. */
TEST(HandleTableConcurrency, SharesHoldWhileClientsAllocateAndReleaseInParallel) {
  Table tb(HDL_TAG_STMT);
  ASSERT_EQ(hdl_enable_lock(&tb.t), 0);
  // Each owner's share is four and all datagram owners together may hold eight. The four
  // odd-numbered threads are datagram senders and can be refused below their own share, while each
  // even-numbered thread must get exactly four of its six attempts.
  constexpr int kThreads = 8, kRounds = 300, kShare = 4;
  ASSERT_EQ(hdl_set_shares(&tb.t, kShare, 2 * kShare), 0);
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      /* Half the threads are UDP senders, which also share one limit. */
      HdlOwner me = t % 2 ? HDL_OWNER_DATAGRAM | static_cast<HdlOwner>(t) : 0x100 + t;
      for (int round = 0; round < kRounds; round++) {
        std::vector<uint32_t> held;
        for (int k = 0; k < kShare + 2; k++) {
          uint32_t h = 0;
          int st = hdl_alloc(&tb.t, &h, obj(t), me);
          // Only STATUS_HANDLE_LIMIT is an expected refusal; any other nonzero status counts as an
          // error.
          if (st == 0) held.push_back(h);
          else if (st != STATUS_HANDLE_LIMIT) errors++;
        }
        /* Never above the share; a TCP client always gets all of it,
         * whatever the UDP senders do. */
        if (held.size() > kShare) errors++;
        if (!(t % 2) && held.size() != kShare) errors++;
        for (uint32_t h : held)
          if (hdl_release_owned(&tb.t, h, me) != 0) errors++;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  /* Everything given back: every owner has its whole share again. */
  for (int k = 0; k < 2 * kShare; k++) {
    uint32_t h = 0;
    EXPECT_EQ(hdl_alloc(&tb.t, &h, obj(0), HDL_OWNER_DATAGRAM | (k / kShare + 1)), 0) << k;
  }
}

// Each thread repeatedly takes six entries for its own owner id, checks every one through both
// lookups, and gives them all back.
TEST(HandleTableConcurrency, ClientsAllocateLookUpAndReleaseInParallel) {
  Table tb(HDL_TAG_STMT);
  ASSERT_EQ(hdl_enable_lock(&tb.t), 0);
  constexpr int kThreads = 8, kRounds = 2000, kHeld = 6;
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  static int payload[kThreads][kHeld];
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      // other is the next thread's owner id, wrapping from thread 7 back to thread 0, so every
      // foreign check targets an owner that is active at the same time.
      HdlOwner me = 0x100 + t, other = 0x100 + (t + 1) % kThreads;
      uint32_t held[kHeld];
      for (int round = 0; round < kRounds; round++) {
        for (int k = 0; k < kHeld; k++)
          if (hdl_alloc(&tb.t, &held[k], &payload[t][k], me) != 0) errors++;
        for (int k = 0; k < kHeld; k++) {
          if (hdl_get_owned(&tb.t, held[k], me) != &payload[t][k]) errors++;
          if (hdl_get_owned(&tb.t, held[k], other) != nullptr) errors++;
          if (hdl_get(&tb.t, held[k]) != &payload[t][k]) errors++;
        }
        for (int k = 0; k < kHeld; k++)
          if (hdl_release_owned(&tb.t, held[k], me) != 0) errors++;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  // All entries are free again. At most 8 * 6 = 48 entries are held at once and growth is in steps
  // of five, so capacity stays within 53.
  EXPECT_EQ(tb.t.free_entries, tb.t.capacity);
  EXPECT_LE(tb.t.capacity, kThreads * kHeld + 5);
  uint32_t h;
  // With everything released, the lowest index, 0, is handed out first.
  ASSERT_EQ(hdl_alloc(&tb.t, &h, obj(0)), 0);
  EXPECT_EQ(h, 0xCCCC0000u);
}

}  // namespace
