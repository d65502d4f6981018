/* Information and option calls through the wire: the agent started as the
 * broker would, an H2 connection made over a raw socket (the connect
 * arguments encoded by the protocol codec), information calls whose replies
 * are compared byte for byte with replies written by hand from the record
 * layouts, and option calls made with the protocol client library whose
 * replaced values are read back. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "rpc/xdr.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"

using namespace e2e;

namespace {


std::string call(uint32_t xid, uint32_t proc, const std::string &args) {
  char head[160];
  snprintf(head, sizeof head,
           "%08x 00000000 00000002 000494f0 00000002 %08x 00000000 00000000 00000000 00000000 ",
           xid, proc);
  return head + args;
}
std::string reply(uint32_t xid, const std::string &results) {
  char head[80];
  snprintf(head, sizeof head, "%08x 00000001 00000000 00000000 00000000 00000000 ", xid);
  return head + results;
}
std::string word(uint32_t v) {
  char b[12];
  snprintf(b, sizeof b, "%08x", v);
  return b;
}

/* The agent with the maxrows option, an environment and (on demand) an H2
 * connection, all of one client: a raw socket, or the client library. */
class InfoWire : public testing::TestWithParam<Build> {
 protected:
  Server srv;
  int fd = -1;
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0, xid = 0x5000;

  void SetUp() override {
    ASSERT_TRUE(qmrtest::start_agent(&srv, GetParam().path, {"--tcp-only"}, {"+maxrows", "500"}));
  }
  void TearDown() override {
    if (qc) qc_close(qc);
    if (fd >= 0) close(fd);
  }

  /* One raw call; the reply's bytes as hex. */
  std::string raw(uint32_t proc, const std::string &args, uint32_t *used_xid) {
    *used_xid = ++xid;
    if (!send_all(fd, record(hex(call(xid, proc, args))))) return "(send failed)";
    Bytes got;
    if (read_record(fd, got, 20000) != READ_OK) return "(no reply)";
    return to_hex(got);
  }
  void expect_info(uint32_t h, uint32_t code, const std::string &results) {
    uint32_t x = 0;
    std::string got = raw(1, word(h) + word(code), &x);
    EXPECT_EQ(got, to_hex(hex(reply(x, results)))) << std::hex << code;
  }
  /* The word at index n (0-based) of a hex reply, after the 24-byte header. */
  static uint32_t result_word(const std::string &hex_reply, size_t n) {
    Bytes b = hex(hex_reply);
    size_t at = 24 + 4 * n;
    if (b.size() < at + 4) return 0xFFFFFFFF;
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
  }
  void open_raw() {
    fd = tcp_connect(srv.tcp_port);
    ASSERT_GE(fd, 0);
    uint32_t x = 0;
    std::string r = raw(4, "00000000 00000000", &x);
    ASSERT_EQ(result_word(r, 0), 0u) << r;
    env = result_word(r, 1);
  }
  int connect_raw(const char *url) {
    ConnectRecord rec{};
    rec.driver_class = const_cast<char *>("org.h2.Driver");
    rec.url = const_cast<char *>(url);
    ConnectArgs args{env, &rec};
    char buf[1024];
    XdrStream x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!xdr_ConnectArgs(&x, &args)) return -1;
    size_t n = x.x_ops->x_getpostn(&x);
    uint32_t used = 0;
    std::string r = raw(6, to_hex(Bytes(buf, buf + n)), &used);
    conn = result_word(r, 1);
    return static_cast<int>(result_word(r, 0));
  }
  void open_client() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(srv.tcp_port));
    qc = qc_open_tcp(&a);
    ASSERT_NE(qc, nullptr);
    AllocEnvArgs args{};
    HandleRes res{};
    ASSERT_EQ(qc_AllocEnv(qc, &args, &res), 0);
    ASSERT_EQ(res.status, 0);
    env = res.handle;
  }
  int connect_client(const char *url, const char *driver = "org.h2.Driver",
                     const char *user = nullptr, const char *password = nullptr) {
    ConnectRecord rec{};
    rec.driver_class = const_cast<char *>(driver);
    rec.url = const_cast<char *>(url);
    rec.user = const_cast<char *>(user);
    rec.password = const_cast<char *>(password);
    ConnectArgs args{env, &rec};
    ConnectRes res{};
    if (qc_Connect(qc, &args, &res) != 0) return -1;
    conn = res.handle;
    int st = res.status;
    qc_free(6, &res);
    return st;
  }
  int set_int(uint32_t h, uint32_t code, int32_t v) {
    SetOptionArgs args{h, code, 2, nullptr, v};
    int32_t res = -1;
    return qc_SetOption(qc, &args, &res) == 0 ? res : -1;
  }
  std::string get_text(uint32_t h, uint32_t code, int *status) {
    GetInfoArgs args{h, code};
    GetInfoRes res{};
    if (qc_GetInfo(qc, &args, &res) != 0) return "(call failed)";
    *status = res.status;
    std::string t = res.text ? res.text : "(absent)";
    qc_free(1, &res);
    return t;
  }
  int32_t get_int(uint32_t h, uint32_t code, int *status) {
    GetInfoArgs args{h, code};
    GetInfoRes res{};
    if (qc_GetInfo(qc, &args, &res) != 0) return -1;
    *status = res.status;
    int32_t v = res.ival;
    qc_free(1, &res);
    return v;
  }
};

TEST_P(InfoWire, HandshakeAndAgentItemsByteForByte) {
  open_raw();
  /* status 0, kind 1, nstr of 5 (with the NUL) "jdbc" */
  expect_info(env, 0x11010000, "00000000 00000001 00000005 6a646263");
  ASSERT_EQ(connect_raw("jdbc:h2:mem:wire1"), 0);
  struct Case {
    uint32_t code;
    const char *results;
  } cases[] = {
      {0x22010001, "00000000 00000002 002affff"},
      {0x22010002, "00000000 00000002 00000001"},
      {0x22010005, "00000000 00000002 00000000"},
      {0x22010009, "00000000 00000002 000000ff"},
      /* the single-threaded build has no XA: bit 0x2000 is clear */
      {0x22010011, GetParam().path == std::string(AGENT_ST) ? "00000000 00000002 0000159f"
                                                            : "00000000 00000002 0000359f"},
      {0x22010013, "00000000 00000002 00000000"},
      {0x22040000 | 43, "00000000 00000002 0000000b"},
      {0x22040000 | 44, "00000000 00000002 0000001f"},
      {0x22040000 | 8, "00000000 00000002 000000bf"},
      {0x22040000 | 144, "00000000 00000002 00000e45"}, /* no positioned refresh */
      /* "JDBC Server": 12 with the NUL, 11 bytes and one pad byte */
      {0x21040000 | 13, "00000000 00000001 0000000c 4a444243 20536572 76657200"},
      {0x21040000 | 77, "00000000 00000001 00000006 30332e35 30000000"},
      {0x21040000 | 17, "00000000 00000001 00000003 48320000"},
  };
  for (const Case &c : cases) expect_info(conn, c.code, c.results);
}

TEST_P(InfoWire, OptionsReplacedAndReadBack) {
  open_client();
  GetInfoArgs hs_args{env, 0x11010000};
  GetInfoRes hs_res{};
  ASSERT_EQ(qc_GetInfo(qc, &hs_args, &hs_res), 0);
  EXPECT_EQ(hs_res.status, 0);
  qc_free(1, &hs_res);
  ASSERT_EQ(connect_client("jdbc:h2:mem:wire2"), 0);
  HandleRes hs{};
  ASSERT_EQ(qc_AllocStmt(qc, &conn, &hs), 0);
  ASSERT_EQ(hs.status, 0);
  uint32_t stmt = hs.handle;
  struct Case {
    uint32_t handle, code;
    int32_t value;
    int status;
    int32_t read_back;
  } cases[] = {
      {stmt, 0x32030009, 101, 75, 100}, /* row-set size above 100 */
      {stmt, 0x32030007, 3, 75, 4},     /* row versions become values */
      {stmt, 0x32030006, 2, 75, 1},     /* dynamic without the keyset-client flag */
      {stmt, 0x32030001, 1000, 75, 500}, /* max rows above the maxrows option */
      {stmt, 0x32030001, 100, 0, 100},
      {stmt, 0x32030008, 6000, 75, 0},  /* keyset size refused, old value kept */
      {stmt, 0x3203041A, 2, 0, 2},
      {stmt, 0x3203041A, 3, 21, 2},
      {conn, 0x22030000, 0, 0, 0},
      {conn, 0x22030001, 1, 0, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(set_int(c.handle, c.code, c.value), c.status) << std::hex << c.code;
    int st = -1;
    EXPECT_EQ(get_int(c.handle, c.code, &st), c.read_back) << std::hex << c.code;
    EXPECT_EQ(st, 0) << std::hex << c.code;
  }
  /* After agent item 8 a keyset size above 5000 is capped and kept. */
  int st = -1;
  EXPECT_EQ(get_int(conn, 0x22010008, &st), 1);
  EXPECT_EQ(set_int(stmt, 0x32030008, 6000), 0);
  EXPECT_EQ(get_int(stmt, 0x32030008, &st), 5000);
  EXPECT_EQ(set_int(env, 0x12030000, 1), 43);
}

/* CURSOR_SENSITIVITY=disabled, read when the environment is made: only
 * forward-only and static cursors are offered. */
class InfoWireSensitivity : public InfoWire {
 protected:
  void SetUp() override {
    setenv("CURSOR_SENSITIVITY", "disabled", 1);
    InfoWire::SetUp();
    unsetenv("CURSOR_SENSITIVITY");
  }
};

TEST_P(InfoWireSensitivity, DisabledModeOffersStaticCursors) {
  open_client();
  int st = -1;
  (void)get_text(env, 0x11010000, &st);
  ASSERT_EQ(connect_client("jdbc:h2:mem:sens"), 0);
  EXPECT_EQ(get_int(conn, 0x22040000 | 44, &st), 17);
  EXPECT_EQ(get_int(conn, 0x2201000B, &st), 0);
  HandleRes hs{};
  ASSERT_EQ(qc_AllocStmt(qc, &conn, &hs), 0);
  uint32_t stmt = hs.handle;
  struct Case {
    int32_t value;
    int status;
    int32_t stored;
  } cases[] = {{1, 75, 3}, {0, 0, 0}, {2, 75, 3}, {3, 0, 3}};
  for (const Case &c : cases) {
    EXPECT_EQ(set_int(stmt, 0x32030006, c.value), c.status) << c.value;
    EXPECT_EQ(get_int(stmt, 0x32030006, &st), c.stored) << c.value;
  }
}

/* Information numbers answered by each database's metadata through the
 * agent; the expected values follow from the drivers' metadata answers. */
TEST_P(InfoWire, InformationNumbersPerDriver) {
  struct Item {
    uint16_t number;
    bool text;
    int32_t value;
    const char *expect_text;
  };
  struct Db {
    qmrtest::DbKind kind;
    std::vector<Item> items;
  } dbs[] = {
      {qmrtest::DB_H2,
       {{17, true, 0, "H2"}, {15, false, 1, nullptr}, {32, false, 255, nullptr},
        {46, false, 3, nullptr}, {85, false, 1, nullptr}, {115, false, 51, nullptr}}},
      {qmrtest::DB_HSQLDB,
       {{17, true, 0, "HSQL Database Engine"}, {15, false, 2, nullptr}, {32, false, 128, nullptr},
        {85, false, 2, nullptr}, {115, false, 63, nullptr}, {118, false, 8, nullptr}}},
      {qmrtest::DB_DERBY,
       {{17, true, 0, "Apache Derby"}, {46, false, 2, nullptr}, {93, false, 4, nullptr},
        {114, false, 2, nullptr}, {56, false, 0, nullptr}}},
      /* lower-case identifiers, NULLs sorted high, full outer joins */
      {qmrtest::DB_POSTGRES,
       {{17, true, 0, "PostgreSQL"}, {28, false, 2, nullptr}, {29, true, 0, "\""},
        {85, false, 0, nullptr}, {115, false, 63, nullptr}}},
  };
  open_client();
  int st = -1;
  (void)get_text(env, 0x11010000, &st);
  ASSERT_EQ(st, 0);
  for (const Db &db : dbs) {
    qmrtest::DriverEnv de = qmrtest::driver_env(db.kind, "infodb");
    if (!de.error.empty()) ADD_FAILURE() << de.info.name << ": " << de.error;
    if (!de.available) continue;
    ASSERT_EQ(connect_client(de.url.c_str(), de.info.driver_class, de.user.c_str(),
                             de.password.c_str()),
              0)
        << de.info.name;
    for (const Item &i : db.items) {
      if (i.text) {
        EXPECT_EQ(get_text(conn, 0x21040000u | i.number, &st), i.expect_text)
            << de.info.name << " item " << i.number;
      } else {
        EXPECT_EQ(get_int(conn, 0x22040000u | i.number, &st), i.value)
            << de.info.name << " item " << i.number;
      }
      EXPECT_EQ(st, 0) << de.info.name << " item " << i.number;
    }
    uint32_t h = conn;
    int32_t res = -1;
    EXPECT_EQ(qc_call(qc, 7, &h, &res), 0);
    EXPECT_EQ(res, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, InfoWire, testing::ValuesIn(kBuilds), build_name);
INSTANTIATE_TEST_SUITE_P(Builds, InfoWireSensitivity, testing::ValuesIn(kBuilds), build_name);

}  // namespace
