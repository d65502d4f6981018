/* Lost updates through the wire, against both agent programs: another
 * transaction commits a change to a row while a client's cursor holds
 * that row between the read that delivered it and the lock or compare
 * that is to protect it.
 * - The other writer's commit put there by qmrtest.HookDriver (inside the
 *   agent, so it needs no second call to a single-threaded agent), on H2,
 *   HSQLDB, Derby and PostgreSQL: under values concurrency, after the read,
 *   the positioned update (keyset-driven, dynamic and static cursors) and
 *   the bulk update by bookmark answer 91 and the row keeps the other
 *   writer's 900; under lock concurrency, before the lock, the fetch
 *   delivers 900 and the update based on it writes 905.
 * - PostgreSQL, the other writer a client of a second agent: a lock that
 *   waited for the other writer's commit delivers the committed 900 (the
 *   update writes 905); a SELECT held inside its select list (a function
 *   waiting for an advisory lock the test releases) while the other writer
 *   commits delivers 1000, and the update based on it answers 91.
 * - Eight clients of the multi-threaded agent transfer amounts between
 *   four accounts for a few seconds, by positioned and bulk updates under
 *   lock and values concurrency, on H2 and PostgreSQL at once: the sum of
 *   the balances never changes.
 * - Four clients of the multi-threaded agent add 1 to a column of a domain
 *   over an integer, by positioned and bulk updates under values
 *   concurrency with autocommit on, on HSQLDB and PostgreSQL at once: the
 *   sum of the column is the number of rows answered updated.
 * The agents of a program are started once and serve every test. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "wire_client.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

using namespace e2e;

namespace {

enum { FIRST = 2 };
enum : uint32_t {
  OPT_CURSOR_TYPE = 0x32030006,
  OPT_CONCURRENCY = 0x32030007,
  OPT_ROWSET_SIZE = 0x32030009,
  OPT_AUTOCOMMIT = 0x22030000,
};
enum { KEYSET = 1, DYNAMIC = 2, STATIC = 3, LOCK = 2, VALUES = 4 };
enum : uint32_t { FETCH_PROC = 20, SETPOS_PROC = 27, EXTFETCH_PROC = 42, BULK_PROC = 43 };

/* An agent whose VM also finds the Java test fixtures. */
bool start_agent(Server *srv, const char *path) {
  setenv("CLASSPATH", (qmrtest::class_path() + ":" + QMR_JAVA_TEST_CLASSES).c_str(), 1);
  setenv("QMR_JVM_OPTS", qmrtest::jvm_opts_for_test().c_str(), 1);
  return srv->start({"--tcp-only"}, {path});
}

/* The agents the tests share, started once per program: the clients'
 * (which 0) and the other writer's (which 1). Null when it did not start
 * (its standard error then in *why). */
Server *agent(const char *path, int which, std::string *why) {
  struct Started {
    const char *path;
    int which;
    std::unique_ptr<Server> srv;
  };
  static std::vector<Started> started;
  for (Started &a : started)
    if (a.path == path && a.which == which) return a.srv->alive() ? a.srv.get() : nullptr;
  auto srv = std::make_unique<Server>();
  if (!start_agent(srv.get(), path)) {
    *why = srv->stderr_text();
    return nullptr;
  }
  started.push_back(Started{path, which, std::move(srv)});
  return started.back().srv.get();
}

/* A column value of a fetched row as an integer. */
int32_t int_at(const RowSet &rs, uint16_t c, int32_t r) {
  const ColumnBuffer &b = rs.cols[c];
  if (b.ind[r] != 0) return INT32_MIN;
  if (b.type == RST_SHORT) {
    int16_t v;
    memcpy(&v, rs_slot(&b, r), 2);
    return v;
  }
  int32_t v;
  memcpy(&v, rs_slot(&b, r), 4);
  return v;
}

/* A rowset of bal values (one INT column). */
RowSet *bal_values(const std::vector<int32_t> &bals) {
  RowSet *v = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(v, 1);
  v->cols[0].type = RST_LONG;
  v->cols[0].elem_len = 4;
  v->cols_used = 1;
  rs_alloc_rows(v, static_cast<int32_t>(bals.size()));
  for (size_t i = 0; i < bals.size(); i++) {
    memcpy(rs_slot(&v->cols[0], static_cast<int32_t>(i)), &bals[i], 4);
    v->cols[0].ind[i] = 0;
  }
  v->rows_filled = static_cast<int32_t>(bals.size());
  return v;
}

/* One client connection to an agent. */
struct Client {
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0;
  ~Client() {
    if (qc) qc_close(qc);
  }
  bool open(const Server &srv, const char *driver, const std::string &url, const qmrtest::DriverEnv &e,
            bool autocommit = true) {
    qc = open_loopback(srv.tcp_port);
    if (!qc || !open_connection(qc, driver, url.c_str(), e.user.c_str(), e.password.c_str(), &env, &conn))
      return false;
    /* the keyset-client item, as the broker asks it: dynamic cursors are offered */
    GetInfoArgs gi{conn, 0x22010011};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0) return false;
    qc_free(1, &gr);
    return autocommit || option(conn, OPT_AUTOCOMMIT, 0) == 0;
  }
  uint32_t stmt() { return alloc_stmt(qc, conn); }
  void free_stmt(uint32_t h) { e2e::free_stmt(qc, h); }
  int option(uint32_t h, uint32_t code, int32_t v) { return set_int_option(qc, h, code, v); }
  int run(uint32_t h, const std::string &sql) { return prepare_execute(qc, h, sql.c_str()); }
  /* sql on a statement of its own. */
  int exec(const std::string &sql) { return exec_on_own_stmt(qc, conn, sql.c_str()); }
  std::string errors(uint32_t h) { return pending_messages(qc, h); }
  int commit() {
    int32_t res = -1;
    return qc_Commit(qc, &conn, &res) == 0 ? res : -1;
  }
  int rollback() {
    int32_t res = -1;
    return qc_Rollback(qc, &conn, &res) == 0 ? res : -1;
  }
  /* A statement with the cursor type, concurrency and rowsets of n rows;
   * 0 when a step failed. */
  uint32_t cursor(int type, int concurrency, int n) {
    const uint32_t h = stmt();
    if (!h || option(h, OPT_CURSOR_TYPE, type) != 0 || option(h, OPT_CONCURRENCY, concurrency) != 0 ||
        option(h, OPT_ROWSET_SIZE, n) != 0)
      return 0;
    return h;
  }
  /* The first rowset: its answer, and "status:id|bal" per row. */
  struct Rows {
    int status = -1;
    std::vector<std::string> rows;
    std::vector<int32_t> bal;
  };
  Rows first(uint32_t h) {
    ExtendedFetchArgs a{h, 1, FIRST};
    ScrollFetchRes r{};
    Rows out;
    if (qc_ExtendedFetch(qc, &a, &r) != 0) return out;
    out.status = r.status;
    if (r.rows) {
      const RowSet &rs = r.rows->rows;
      for (int32_t i = 0; i < rs.rows_filled && rs.cols_used >= 2; i++) {
        out.bal.push_back(int_at(rs, 1, i));
        out.rows.push_back(std::to_string(r.rows->statuses[i]) + ":" + std::to_string(int_at(rs, 0, i)) + "|" +
                           std::to_string(out.bal.back()));
      }
    }
    qc_free(EXTFETCH_PROC, &r);
    return out;
  }
  /* A positioned update of bal (column 2) in row (-2: every row of the
   * rowset, one value each); the statuses in *statuses. */
  int update(uint32_t h, int32_t row, const std::vector<int32_t> &bals, std::vector<uint16_t> *statuses) {
    return write<SetPosRes>(SETPOS_PROC, bals, statuses, [&](RowSet *v, uint16_t *col, SetPosRes *r) {
      SetPosArgs a{h, row, 2, 0, v, {1, col}};
      return qc_SetPos(qc, &a, r);
    });
  }
  /* A bulk update of bal by bookmark; one status per bookmark. */
  int bulk(uint32_t h, std::vector<uint32_t> books, const std::vector<int32_t> &bals,
           std::vector<uint16_t> *statuses) {
    return write<BulkOperationsRes>(BULK_PROC, bals, statuses, [&](RowSet *v, uint16_t *col, BulkOperationsRes *r) {
      BulkOperationsArgs a{h, 5, {static_cast<uint32_t>(books.size()), books.data()},
                           static_cast<uint16_t>(books.size()), v, {1, col}, 1};
      return qc_BulkOperations(qc, &a, r);
    });
  }
  /* One call writing bals into column 2 (call(values, column, result)):
   * its answer, its statuses in *statuses; -1 when the call failed. */
  template <typename Res, typename Call>
  int write(uint32_t proc, const std::vector<int32_t> &bals, std::vector<uint16_t> *statuses, Call call) {
    uint16_t col = 2;
    RowSet *v = bal_values(bals);
    Res r{};
    const int32_t sent = call(v, &col, &r);
    rs_destroy(&v);
    if (sent != 0) return -1;
    statuses->assign(r.statuses.items, r.statuses.items + r.statuses.count);
    const int st = r.status;
    qc_free(proc, &r);
    return st;
  }
  /* The first column of the first row of sql, an INT; INT32_MIN when none. */
  int32_t scalar(const std::string &sql) {
    const uint32_t h = stmt();
    int32_t v = INT32_MIN;
    if (h && run(h, sql) == 0) {
      FetchArgs fa{h, 1};
      FetchRes fr{};
      if (qc_Fetch(qc, &fa, &fr) == 0 && fr.status == 0 && fr.rows.rows_filled > 0) v = int_at(fr.rows, 0, 0);
      qc_free(FETCH_PROC, &fr);
    }
    if (h) free_stmt(h);
    return v;
  }
  /* "id|bal" of every row of table, by id. */
  std::vector<std::string> table(const std::string &name) {
    std::vector<std::string> out;
    const uint32_t h = stmt();
    if (h && run(h, "SELECT id, bal FROM " + name + " ORDER BY id") == 0) {
      FetchArgs fa{h, 100};
      FetchRes fr{};
      if (qc_Fetch(qc, &fa, &fr) == 0)
        for (int32_t i = 0; i < fr.rows.rows_filled; i++)
          out.push_back(std::to_string(int_at(fr.rows, 0, i)) + "|" + std::to_string(int_at(fr.rows, 1, i)));
      qc_free(FETCH_PROC, &fr);
    }
    if (h) free_stmt(h);
    return out;
  }
};

/* Waits until query answers 1 (at most 30 seconds, stretched in sanitizer
 * builds); false when it never did. */
bool wait_for(Client &c, const std::string &query) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled_ms(30000));
  while (std::chrono::steady_clock::now() < end) {
    if (c.scalar(query) == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class LostUpdateWire : public testing::TestWithParam<Build> {};

/* The hook commits the other writer's withdrawal of 100 from row 1: under
 * values concurrency just after the read that delivers the rows (the rows
 * by key; a static cursor's SELECT at execute, the second of its select
 * list after the one that describes it at prepare), under lock concurrency
 * just before the first lock. */
TEST_P(LostUpdateWire, CommitBetweenReadAndLockOrCompareIsNeverLost) {
  std::string why;
  Server *agent_of_build = agent(GetParam().path, 0, &why);
  ASSERT_NE(agent_of_build, nullptr) << why;
  Server &srv = *agent_of_build;
  struct Case {
    const char *name;
    int type, concurrency;
    bool bulk;
    const char *hook;
  };
  const Case cases[] = {
      {"keyset, values, positioned", KEYSET, VALUES, false, "when=lu_seen^= ?~at=next"},
      {"keyset, values, bulk", KEYSET, VALUES, true, "when=lu_seen^= ?~at=next"},
      {"dynamic, values, positioned", DYNAMIC, VALUES, false, "when=lu_seen^= ?~at=next"},
      {"static, values, positioned", STATIC, VALUES, false, "when=lu_seen~nth=2~at=next"},
      {"keyset, lock, positioned", KEYSET, LOCK, false, "when=UPDATE~at=before"},
      {"static, lock, bulk", STATIC, LOCK, true, "when=UPDATE~at=before"},
  };
  for (qmrtest::DbKind kind : {qmrtest::DB_H2, qmrtest::DB_HSQLDB, qmrtest::DB_DERBY, qmrtest::DB_POSTGRES}) {
    const qmrtest::DriverEnv e = qmrtest::driver_env(kind, "lostupd");
    SCOPED_TRACE(e.info.name);
    if (!e.error.empty()) FAIL() << e.error;
    if (!e.available) continue;
    Client admin;
    ASSERT_TRUE(admin.open(srv, e.info.driver_class, e.url, e)) << srv.stderr_text();
    admin.exec("DROP TABLE lostupd_hook");
    ASSERT_EQ(admin.exec("CREATE TABLE lostupd_hook (id INT PRIMARY KEY, bal INT)"), 0) << admin.errors(admin.conn);
    /* one hooked connection per hook, its hook set again by each commit */
    std::unique_ptr<Client> hooked;
    std::string hook;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(admin.exec("DELETE FROM lostupd_hook"), 0);
      ASSERT_EQ(admin.exec("INSERT INTO lostupd_hook VALUES (1, 1000), (2, 1000)"), 0) << admin.errors(admin.conn);
      if (hook != c.hook) {
        hook = c.hook;
        hooked = std::make_unique<Client>();
        const std::string url =
            "jdbc:qmrhook:" + hook + "~run=UPDATE lostupd_hook SET bal = bal - 100 WHERE id = 1~url=" + e.url;
        ASSERT_TRUE(hooked->open(srv, "qmrtest.HookDriver", url, e, false)) << srv.stderr_text();
      }
      Client &b = *hooked;
      const uint32_t h = b.cursor(c.type, c.concurrency, 2);
      ASSERT_NE(h, 0u) << b.errors(b.conn);
      ASSERT_EQ(b.run(h, "SELECT id, bal AS lu_seen FROM lostupd_hook ORDER BY id"), 0) << b.errors(h);
      const Client::Rows f = b.first(h);
      ASSERT_EQ(f.status, 0) << b.errors(h);
      const bool values = c.concurrency == VALUES;
      /* values: read before the other commit; lock: what the lock protects */
      EXPECT_EQ(f.rows, (std::vector<std::string>{values ? "0:1|1000" : "0:1|900", "0:2|1000"}));
      ASSERT_EQ(f.bal.size(), 2u);
      std::vector<uint16_t> statuses;
      const int st = c.bulk ? b.bulk(h, {1}, {f.bal[0] + 5}, &statuses) : b.update(h, 1, {f.bal[0] + 5}, &statuses);
      EXPECT_EQ(st, values ? 91 : 0) << b.errors(h);
      EXPECT_EQ(statuses, (std::vector<uint16_t>{static_cast<uint16_t>(values ? 5 : 2)}));
      EXPECT_EQ(b.commit(), 0) << b.errors(b.conn);
      b.free_stmt(h);
      EXPECT_EQ(admin.table("lostupd_hook"), (std::vector<std::string>{values ? "1|900" : "1|905", "2|1000"}));
    }
    admin.exec("DROP TABLE lostupd_hook");
  }
  EXPECT_TRUE(srv.alive());
}

/* PostgreSQL; the other writer is a client of a second agent. */
class LostUpdatePg : public LostUpdateWire {
 protected:
  Server *srv = nullptr, *other = nullptr;
  qmrtest::DriverEnv e = qmrtest::driver_env(qmrtest::DB_POSTGRES, "lostupd");
  Client w;      // the other writer
  Client probe;  // looks at the server's sessions and locks, a transaction per look
  void SetUp() override {
    QMR_REQUIRE_DRIVER(e);
    std::string why;
    srv = agent(GetParam().path, 0, &why);
    ASSERT_NE(srv, nullptr) << why;
    other = agent(GetParam().path, 1, &why);
    ASSERT_NE(other, nullptr) << why;
    ASSERT_TRUE(w.open(*other, e.info.driver_class, e.url, e, false)) << other->stderr_text();
    ASSERT_TRUE(probe.open(*other, e.info.driver_class, e.url, e)) << other->stderr_text();
  }
  /* table with the row (1, 1000), committed. */
  void make(const std::string &table) {
    w.exec("DROP TABLE IF EXISTS " + table);
    ASSERT_EQ(w.exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, bal INT)"), 0) << w.errors(w.conn);
    ASSERT_EQ(w.exec("INSERT INTO " + table + " VALUES (1, 1000)"), 0) << w.errors(w.conn);
    ASSERT_EQ(w.commit(), 0);
  }
};

/* The sequence: the other writer's withdrawal of 100 is not yet
 * committed when the client's cursor (lock concurrency, a row at a time)
 * fetches the row; the lock waits for the other writer (seen waiting in
 * pg_stat_activity), which then commits. The fetch delivers 900, the
 * update based on it writes 905: the withdrawal stays. A static cursor
 * locks its rows, and reads them again, at its first fetch too. */
TEST_P(LostUpdatePg, LockThatWaitedDeliversWhatItProtects) {
  for (int type : {KEYSET, DYNAMIC, STATIC}) {
    SCOPED_TRACE(type);
    make("lostupd_wait");
    Client b;
    ASSERT_TRUE(b.open(*srv, e.info.driver_class, e.url, e, false)) << srv->stderr_text();
    ASSERT_EQ(w.exec("UPDATE lostupd_wait SET bal = bal - 100 WHERE id = 1"), 0) << w.errors(w.conn);
    const uint32_t h = b.cursor(type, LOCK, 1);
    ASSERT_NE(h, 0u);
    Client::Rows f;
    int ran = -1;
    std::thread fetch([&] {
      ran = b.run(h, "SELECT id, bal FROM lostupd_wait WHERE id = 1");
      if (ran == 0) f = b.first(h);
    });
    const bool waited = wait_for(probe, "SELECT COUNT(*)::int FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                    "AND query LIKE '%lostupd_wait%'");
    EXPECT_EQ(w.commit(), 0);
    fetch.join();
    ASSERT_TRUE(waited);
    ASSERT_EQ(ran, 0) << b.errors(h);
    ASSERT_EQ(f.status, 0) << b.errors(h);
    ASSERT_EQ(f.bal.size(), 1u);
    EXPECT_EQ(f.bal[0], 900);
    std::vector<uint16_t> statuses;
    EXPECT_EQ(b.update(h, 1, {f.bal[0] + 5}, &statuses), 0) << b.errors(h);
    EXPECT_EQ(b.commit(), 0);
    b.free_stmt(h);
    EXPECT_EQ(w.table("lostupd_wait"), (std::vector<std::string>{"1|905"}));
    EXPECT_EQ(w.commit(), 0);
  }
}

/* The second sequence: the client's SELECT (values concurrency, a
 * row at a time) has a function in its select list that waits for an
 * advisory lock the other writer holds; while it waits (seen in pg_locks)
 * the other writer commits its withdrawal and lets the lock go. The row
 * was read before that commit, with 1000: the positioned update (keyset
 * and dynamic cursors) and the bulk update by bookmark based on it answer
 * 91, and the row keeps 900. */
TEST_P(LostUpdatePg, SlowSelectComparesWhatItDelivered) {
  ASSERT_EQ(w.exec("CREATE OR REPLACE FUNCTION lostupd_gate(v INT) RETURNS INT AS 'BEGIN "
                   "PERFORM pg_advisory_lock_shared(4711); PERFORM pg_advisory_unlock_shared(4711); RETURN v; END' "
                   "LANGUAGE plpgsql VOLATILE"),
            0)
      << w.errors(w.conn);
  ASSERT_EQ(w.commit(), 0);
  struct Case {
    int type;
    bool bulk;
  };
  for (Case c : {Case{KEYSET, false}, Case{DYNAMIC, false}, Case{KEYSET, true}}) {
    SCOPED_TRACE(std::to_string(c.type) + (c.bulk ? " bulk" : " positioned"));
    make("lostupd_slow");
    Client b;
    ASSERT_TRUE(b.open(*srv, e.info.driver_class, e.url, e, false)) << srv->stderr_text();
    const uint32_t h = b.cursor(c.type, VALUES, 1);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(b.run(h, "SELECT id, bal, lostupd_gate(bal) AS w FROM lostupd_slow WHERE id = 1"), 0) << b.errors(h);
    ASSERT_EQ(w.scalar("SELECT 1 FROM (SELECT pg_advisory_lock(4711)) l"), 1) << w.errors(w.conn);
    ASSERT_EQ(w.exec("UPDATE lostupd_slow SET bal = bal - 100 WHERE id = 1"), 0) << w.errors(w.conn);
    Client::Rows f;
    std::thread fetch([&] { f = b.first(h); });
    const bool waited = wait_for(probe, "SELECT COUNT(*)::int FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
                                    "AND objid = 4711");
    EXPECT_EQ(w.commit(), 0);
    EXPECT_EQ(w.scalar("SELECT 1 FROM (SELECT pg_advisory_unlock(4711)) l"), 1);
    fetch.join();
    ASSERT_TRUE(waited);
    ASSERT_EQ(f.status, 0) << b.errors(h);
    ASSERT_EQ(f.bal.size(), 1u);
    EXPECT_EQ(f.bal[0], 1000);
    std::vector<uint16_t> statuses;
    const int st = c.bulk ? b.bulk(h, {1}, {f.bal[0] + 5}, &statuses) : b.update(h, 1, {f.bal[0] + 5}, &statuses);
    EXPECT_EQ(st, 91) << b.errors(h);
    EXPECT_EQ(statuses, (std::vector<uint16_t>{5}));
    EXPECT_EQ(b.commit(), 0);
    b.free_stmt(h);
    EXPECT_EQ(w.table("lostupd_slow"), (std::vector<std::string>{"1|900"}));
    EXPECT_EQ(w.commit(), 0);
  }
}

/* Eight clients of the multi-threaded agent transfer random amounts
 * between two of four accounts for three seconds on H2 and, at the same
 * time, eight on PostgreSQL, each transfer one transaction: a
 * keyset-driven cursor over the two accounts under lock or values
 * concurrency, the new balances computed from the rows delivered and
 * written by a positioned update of the rowset or a bulk update of both
 * bookmarks; any answer but 0 rolls the transfer back (a conflict under
 * values concurrency, a lock timeout or a deadlock). The sum of the
 * balances never changes, and transfers of every kind commit. */
TEST(LostUpdateSoak, SumOfBalancesNeverChanges) {
  std::string why;
  Server *agent_mt = agent(AGENT_MT, 0, &why);
  ASSERT_NE(agent_mt, nullptr) << why;
  Server &srv = *agent_mt;
  auto soak = [&](qmrtest::DbKind kind) {
    const qmrtest::DriverEnv e = qmrtest::driver_env(kind, "lostupdsoak");
    SCOPED_TRACE(e.info.name);
    if (!e.error.empty()) {
      ADD_FAILURE() << e.error;
      return;
    }
    if (!e.available) return;
    /* H2 gives up a lock wait after LOCK_TIMEOUT; PostgreSQL waits for
     * the lock's holder, and breaks a deadlock after deadlock_timeout */
    const std::string url = kind == qmrtest::DB_H2 ? e.url + ";LOCK_TIMEOUT=2000" : e.url;
    Client admin;
    ASSERT_TRUE(admin.open(srv, e.info.driver_class, url, e)) << srv.stderr_text();
    admin.exec("DROP TABLE lostupd_soak");
    ASSERT_EQ(admin.exec("CREATE TABLE lostupd_soak (id INT PRIMARY KEY, bal INT)"), 0) << admin.errors(admin.conn);
    ASSERT_EQ(admin.exec("INSERT INTO lostupd_soak VALUES (1, 1000), (2, 1000), (3, 1000), (4, 1000)"), 0);
    const std::string sum = "SELECT CAST(SUM(bal) AS INT) FROM lostupd_soak";
    ASSERT_EQ(admin.scalar(sum), 4000);
    constexpr int kClients = 8;
    std::atomic<int> committed[2][2] = {};  // [values][bulk]
    std::atomic<int> failures{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; k++) {
      clients.emplace_back([&, k] {
        Client c;
        if (!c.open(srv, e.info.driver_class, url, e, false)) {
          failures++;
          return;
        }
        std::mt19937 rng(static_cast<unsigned>(k + 1));
        while (std::chrono::steady_clock::now() < end) {
          const int a = static_cast<int>(rng() % 4) + 1;
          const int b = a % 4 + 1;
          const bool values = rng() % 2, bulk = rng() % 2;
          const int32_t amount = static_cast<int32_t>(rng() % 50) + 1;
          const uint32_t h = c.cursor(KEYSET, values ? VALUES : LOCK, 2);
          bool ok = h != 0 &&
                    c.run(h, "SELECT id, bal FROM lostupd_soak WHERE id IN (" + std::to_string(a) + ", " +
                                 std::to_string(b) + ") ORDER BY id") == 0;
          Client::Rows f;
          if (ok) f = c.first(h);
          ok = ok && f.status == 0 && f.bal.size() == 2;
          if (ok) {
            /* rows in id order: the lower id gives when it is a */
            const int32_t give = a < b ? -amount : amount;
            const std::vector<int32_t> bals = {f.bal[0] + give, f.bal[1] - give};
            std::vector<uint16_t> statuses;
            ok = (bulk ? c.bulk(h, {1, 2}, bals, &statuses) : c.update(h, -2, bals, &statuses)) == 0;
          }
          if (h) c.free_stmt(h);
          if (ok && c.commit() == 0)
            committed[values][bulk]++;
          else
            c.rollback();
        }
      });
    }
    for (std::thread &t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(admin.scalar(sum), 4000);
    for (int v = 0; v < 2; v++)
      for (int b = 0; b < 2; b++) EXPECT_GT(committed[v][b].load(), 0) << "values " << v << ", bulk " << b;
    admin.exec("DROP TABLE lostupd_soak");
  };
  std::vector<std::thread> databases;
  for (qmrtest::DbKind kind : {qmrtest::DB_H2, qmrtest::DB_POSTGRES}) databases.emplace_back(soak, kind);
  for (std::thread &t : databases) t.join();
  EXPECT_TRUE(srv.alive());
}

/* Four clients of the multi-threaded agent add 1 to V, a column of a
 * domain over an integer, in every row of a keyset-driven cursor under
 * values concurrency with autocommit on, for two seconds on HSQLDB and
 * PostgreSQL at once: by a positioned update of the rowset or a bulk
 * update of its bookmarks, the new values computed from the rows
 * delivered. A row answered updated added 1 to what the others had added
 * before it, and no other row added anything: the sum of V equals the
 * number of rows answered updated. */
TEST(LostUpdateSoak, DomainColumnCountsEveryRowAnsweredUpdated) {
  std::string why;
  Server *agent_mt = agent(AGENT_MT, 0, &why);
  ASSERT_NE(agent_mt, nullptr) << why;
  Server &srv = *agent_mt;
  auto soak = [&](qmrtest::DbKind kind) {
    const qmrtest::DriverEnv e = qmrtest::driver_env(kind, "lostupddom");
    SCOPED_TRACE(e.info.name);
    if (!e.error.empty()) {
      ADD_FAILURE() << e.error;
      return;
    }
    if (!e.available) return;
    Client admin;
    ASSERT_TRUE(admin.open(srv, e.info.driver_class, e.url, e)) << srv.stderr_text();
    admin.exec("DROP TABLE lostupd_dom");
    admin.exec("DROP DOMAIN lostupd_count");
    ASSERT_EQ(admin.exec("CREATE DOMAIN lostupd_count AS INTEGER"), 0) << admin.errors(admin.conn);
    ASSERT_EQ(admin.exec("CREATE TABLE lostupd_dom (id INT PRIMARY KEY, v lostupd_count)"), 0)
        << admin.errors(admin.conn);
    ASSERT_EQ(admin.exec("INSERT INTO lostupd_dom VALUES (1, 0), (2, 0), (3, 0), (4, 0)"), 0)
        << admin.errors(admin.conn);
    constexpr int kClients = 4;
    std::atomic<int> updated[2] = {};  // [bulk]
    std::atomic<int> failures{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; k++) {
      clients.emplace_back([&, k] {
        Client c;
        if (!c.open(srv, e.info.driver_class, e.url, e)) {
          failures++;
          return;
        }
        std::mt19937 rng(static_cast<unsigned>(k + 1));
        while (std::chrono::steady_clock::now() < end) {
          const bool bulk = rng() % 2;
          const uint32_t h = c.cursor(KEYSET, VALUES, 4);
          Client::Rows f;
          if (h && c.run(h, "SELECT id, v FROM lostupd_dom ORDER BY id") == 0) f = c.first(h);
          if (f.status == 0 && f.bal.size() == 4) {
            std::vector<int32_t> plus_one;
            for (int32_t v : f.bal) plus_one.push_back(v + 1);
            std::vector<uint16_t> statuses;
            if (bulk) c.bulk(h, {1, 2, 3, 4}, plus_one, &statuses);
            else c.update(h, -2, plus_one, &statuses);
            updated[bulk] += static_cast<int>(std::count(statuses.begin(), statuses.end(), uint16_t{2}));
          } else {
            failures++;
          }
          if (h) c.free_stmt(h);
        }
      });
    }
    for (std::thread &t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(updated[0].load(), 0);
    EXPECT_GT(updated[1].load(), 0);
    EXPECT_EQ(admin.scalar("SELECT CAST(SUM(v) AS INT) FROM lostupd_dom"), updated[0].load() + updated[1].load());
    admin.exec("DROP TABLE lostupd_dom");
    admin.exec("DROP DOMAIN lostupd_count");
  };
  std::vector<std::thread> databases;
  for (qmrtest::DbKind kind : {qmrtest::DB_HSQLDB, qmrtest::DB_POSTGRES}) databases.emplace_back(soak, kind);
  for (std::thread &t : databases) t.join();
  EXPECT_TRUE(srv.alive());
}

INSTANTIATE_TEST_SUITE_P(Builds, LostUpdateWire, testing::ValuesIn(kBuilds), build_name);
INSTANTIATE_TEST_SUITE_P(Builds, LostUpdatePg, testing::ValuesIn(kBuilds), build_name);

}  // namespace
