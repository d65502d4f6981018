/* The process's table of XA branches: the share of unfinished branches per
 * connection, branches finished through another connection, and the order
 * it imposes between a prepare and a teardown of one identifier (each
 * waiting for the other from a thread of its own). */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "jdbc/j-xatable.h"

namespace {

XID xid(const std::string &gtrid) {
  XID x{};
  x.formatID = 0x51;
  x.gtrid_length = static_cast<int64_t>(gtrid.size());
  x.bqual_length = 1;
  memcpy(x.data, gtrid.data(), gtrid.size());
  x.data[gtrid.size()] = 'b';
  return x;
}

/* The branches a teardown of owner claims, released again unchanged. */
int claim_and_release(const void *owner) {
  JXaHeld *held = nullptr;
  const int n = jxa_table_claim(owner, &held);
  for (int i = 0; i < n; i++) jxa_table_release(owner, &held[i].xid, false);
  free(held);
  return n;
}

/* Waits (bounded) until flag is set. */
bool becomes_set(const std::atomic<bool> &flag) {
  for (int i = 0; i < 1000 * QMR_TEST_WAIT_FACTOR && !flag.load(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag.load();
}

/* A short look at a flag that must stay clear: a wrong table can only make
 * this pass, never a right one fail. */
bool stays_clear(const std::atomic<bool> &flag) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return !flag.load();
}

TEST(XaTable, ShareOfUnfinishedBranchesPerConnection) {
  int conn = 0, other = 0;
  const uint64_t rm = jxa_rm_tag("ds.XA", "DatabaseName=one", "u"),
                 elsewhere = jxa_rm_tag("ds.XA", "DatabaseName=two", "u");
  for (int i = 0; i < JXA_BRANCH_LIMIT; i++) {
    const XID x = xid("share" + std::to_string(i));
    ASSERT_TRUE(jxa_table_may_start(&conn, &x)) << i;
    ASSERT_TRUE(jxa_table_started(&conn, rm, &x, true));
    jxa_table_ended(&conn, &x, false);
  }
  const XID next = xid("share-next"), first = xid("share0");
  EXPECT_FALSE(jxa_table_may_start(&conn, &next));
  EXPECT_TRUE(jxa_table_may_start(&conn, &first)) << "joining a branch it holds";
  EXPECT_TRUE(jxa_table_may_start(&other, &next)) << "the share is the connection's";
  jxa_table_finished(elsewhere, &first);
  EXPECT_FALSE(jxa_table_may_start(&conn, &next)) << "finished on another resource manager";
  jxa_table_finished(rm, &first);
  EXPECT_TRUE(jxa_table_may_start(&conn, &next)) << "finished through any connection of the same one";
  const XID second = xid("share1");
  jxa_table_prepare_end(rm, &second, false);  /* no prepare counted: nothing changes */
  EXPECT_EQ(jxa_table_held(&conn), JXA_BRANCH_LIMIT - 1);
  ASSERT_EQ(jxa_table_prepare_begin(&second), JXA_PREPARE_GO);
  jxa_table_prepare_end(rm, &second, true);
  EXPECT_EQ(jxa_table_held(&conn), JXA_BRANCH_LIMIT - 2) << "a prepared branch is finished";
  jxa_table_forget_owner(&conn);
  EXPECT_EQ(jxa_table_held(&conn), 0);
  EXPECT_EQ(claim_and_release(&conn), 0);
}

/* A teardown that holds its claim keeps a prepare of the identifier
 * waiting; the prepare then answers by what the teardown did. */
TEST(XaTable, PrepareWaitsForTheTeardownThatClaimedItsBranch) {
  for (bool rolled_back : {true, false}) {
    SCOPED_TRACE(rolled_back ? "rolled back" : "left");
    int conn = 0;
    const uint64_t rm = jxa_rm_tag("ds.XA", "p", "u");
    const XID x = xid(rolled_back ? "claim-rb" : "claim-left");
    ASSERT_TRUE(jxa_table_started(&conn, rm, &x, true));
    jxa_table_ended(&conn, &x, false);
    JXaHeld *held = nullptr;
    ASSERT_EQ(jxa_table_claim(&conn, &held), 1);
    EXPECT_EQ(held[0].hold, JXA_ENDED);
    std::atomic<bool> answered{false};
    JXaPrepareGate gate = JXA_PREPARE_NO_MEMORY;
    std::thread preparer([&] {
      gate = jxa_table_prepare_begin(&x);
      answered = true;
    });
    EXPECT_TRUE(stays_clear(answered)) << "the prepare went on under the teardown";
    jxa_table_release(&conn, &held[0].xid, rolled_back);
    free(held);
    EXPECT_TRUE(becomes_set(answered));
    preparer.join();
    EXPECT_EQ(gate, rolled_back ? JXA_PREPARE_ROLLED_BACK : JXA_PREPARE_GO);
    if (gate == JXA_PREPARE_GO) jxa_table_prepare_end(rm, &x, true);
    EXPECT_EQ(jxa_table_held(&conn), 0);
  }
}

/* A teardown waits for a prepare of its branch that has begun; a branch
 * the prepare finished is no longer the teardown's, one it did not finish
 * is claimed after it. */
TEST(XaTable, TeardownWaitsForAPrepareThatHasBegun) {
  for (bool prepared : {true, false}) {
    SCOPED_TRACE(prepared ? "prepared" : "prepare failed");
    int conn = 0;
    const uint64_t rm = jxa_rm_tag("ds.XA", "t", "u");
    const XID x = xid(prepared ? "busy-ok" : "busy-failed");
    ASSERT_TRUE(jxa_table_started(&conn, rm, &x, true));
    jxa_table_ended(&conn, &x, false);
    ASSERT_EQ(jxa_table_prepare_begin(&x), JXA_PREPARE_GO);
    std::atomic<bool> claimed{false};
    int n = -1;
    std::thread teardown([&] {
      n = claim_and_release(&conn);
      claimed = true;
    });
    EXPECT_TRUE(stays_clear(claimed)) << "the teardown claimed a branch being prepared";
    jxa_table_prepare_end(rm, &x, prepared);
    EXPECT_TRUE(becomes_set(claimed));
    teardown.join();
    EXPECT_EQ(n, prepared ? 0 : 1);
    EXPECT_EQ(jxa_table_held(&conn), 0);
  }
}

/* A rollback by a teardown is remembered for later prepares until the
 * identifier starts a new branch, or until JXA_ROLLED_BACK_MEMORY newer
 * rollbacks have pushed it out. */
TEST(XaTable, RollbackOfATeardownIsRememberedWithinBounds) {
  int conn = 0;
  const uint64_t rm = jxa_rm_tag("ds.XA", "r", "u");
  auto tear_down = [&](const XID &x) {
    ASSERT_TRUE(jxa_table_started(&conn, rm, &x, true));
    JXaHeld *held = nullptr;
    ASSERT_EQ(jxa_table_claim(&conn, &held), 1);
    EXPECT_EQ(held[0].hold, JXA_ACTIVE);
    jxa_table_release(&conn, &held[0].xid, true);
    free(held);
  };
  const XID old = xid("remembered"), reused = xid("reused");
  tear_down(old);
  tear_down(reused);
  EXPECT_EQ(jxa_table_prepare_begin(&old), JXA_PREPARE_ROLLED_BACK);
  /* Joining is no new branch; a fresh start is. */
  ASSERT_TRUE(jxa_table_started(&conn, rm, &reused, false));
  EXPECT_EQ(jxa_table_prepare_begin(&reused), JXA_PREPARE_ROLLED_BACK);
  ASSERT_TRUE(jxa_table_started(&conn, rm, &reused, true));
  ASSERT_EQ(jxa_table_prepare_begin(&reused), JXA_PREPARE_GO);
  jxa_table_prepare_end(rm, &reused, true);
  for (int i = 0; i < JXA_ROLLED_BACK_MEMORY - 2; i++) tear_down(xid("filler" + std::to_string(i)));
  EXPECT_EQ(jxa_table_prepare_begin(&old), JXA_PREPARE_ROLLED_BACK) << "still within the bound";
  tear_down(xid("one-more")); /* the JXA_ROLLED_BACK_MEMORY-th newer one */
  ASSERT_EQ(jxa_table_prepare_begin(&old), JXA_PREPARE_GO) << "pushed out";
  jxa_table_prepare_end(rm, &old, false);
  EXPECT_EQ(jxa_table_held(&conn), 0);
}

}  // namespace
