// A protocol analyser must read our wire bytes as ONC RPC: a session of the
// runtime's client with the test server goes through a recording relay, is
// turned into a capture file (text2pcap, 1400-byte segments) and decoded by
// tshark. Every call must pair with a reply of the same xid, the statuses
// must be those the calls provoke, and nothing may decode as malformed.
// Skipped when tshark or text2pcap is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "rpc/clnt.h"
#include "rpc/xdr_rec.h"

namespace {

const uint32_t kTestProg = 0x20000155;
const struct timeval kTimeout = {30, 0};

struct Blob {
  uint32_t len;
  char *val;
};
int xdr_blob(XdrStream *x, Blob *b) { return xdr_bytes(x, &b->val, &b->len, 1u << 20); }

bool have_tool(const char *name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Relays one TCP connection to the server and records what each side sent,
// in order.
struct Relay {
  struct Chunk {
    bool to_server;
    e2e::Bytes bytes;
  };
  int listen_fd = -1;
  int port = 0;
  std::vector<Chunk> chunks;
  std::mutex mu;
  std::thread worker;

  bool start(int server_port) {
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd, 1) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return false;
    port = ntohs(a.sin_port);
    worker = std::thread([this, server_port] { pump(server_port); });
    return true;
  }

  void pump(int server_port) {
    int c = accept(listen_fd, nullptr, nullptr);
    int s = e2e::tcp_connect(server_port);
    if (c < 0 || s < 0) return;
    pollfd fds[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
    char buf[65536];
    for (bool open = true; open;) {
      if (poll(fds, 2, 30000) <= 0) break;
      for (int i = 0; i < 2 && open; i++) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        {
          std::lock_guard<std::mutex> g(mu);
          chunks.push_back({i == 0, e2e::Bytes(buf, buf + n)});
        }
        if (!e2e::send_all(fds[1 - i].fd, e2e::Bytes(buf, buf + n))) open = false;
      }
    }
    close(c);
    close(s);
  }

  void finish() {
    if (worker.joinable()) worker.join();
    if (listen_fd >= 0) close(listen_fd);
  }

  // text2pcap input: "I" marks client-to-server segments, "O" the others
  // (with -D the dummy headers' ports follow the direction).
  std::string hexdump() {
    std::ostringstream out;
    char line[32];
    for (const Chunk &ch : chunks) {
      for (size_t off = 0; off < ch.bytes.size(); off += 1400) {
        size_t end = std::min(ch.bytes.size(), off + 1400);
        out << (ch.to_server ? "I\n" : "O\n");
        for (size_t i = off; i < end; i++) {
          if ((i - off) % 16 == 0) {
            snprintf(line, sizeof line, "%s%06zx", i == off ? "" : "\n", i - off);
            out << line;
          }
          snprintf(line, sizeof line, " %02x", ch.bytes[i]);
          out << line;
        }
        out << "\n";
      }
    }
    return out.str();
  }
};

struct Decoded {
  std::string xid, msgtyp, proc, accept;
};

std::vector<Decoded> decode(const std::string &text, bool first_values = true) {
  std::vector<Decoded> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::string cell;
    std::istringstream ls(line);
    while (std::getline(ls, cell, '\t')) f.push_back(cell);
    f.resize(4);
    // A field shown twice in one message comes as "a,b": keep the first.
    if (first_values)
      for (auto &v : f) v = v.substr(0, v.find(','));
    out.push_back({f[0], f[1], f[2], f[3]});
  }
  return out;
}

TEST(PeerCapture, AnalyserDecodesSessionWithPairedXidsAndNoMalformedPackets) {
  if (!have_tool("tshark") || !have_tool("text2pcap")) GTEST_SKIP() << "tshark/text2pcap not installed";
  e2e::Server server;
  ASSERT_TRUE(server.start({"--tcp-only"}, {RPC_TESTSRV, "tcp=3"}));
  Relay relay;
  ASSERT_TRUE(relay.start(server.tcp_port));

  // Calls and the accept status each must get: 0 SUCCESS, 2 PROG_MISMATCH,
  // 3 PROC_UNAVAIL, 4 GARBAGE_ARGS. Echo sizes include records of several
  // fragments (send size 4000) and of several TCP segments.
  struct Call {
    uint32_t vers, proc, size;
    bool junk;
    const char *accept;
  };
  const Call calls[] = {
      {2, 0, 0, false, "0"},      {2, 1, 0, false, "0"},     {2, 1, 5, false, "0"},
      {2, 1, 3000, false, "0"},   {2, 1, 10000, false, "0"}, {1, 1, 70000, false, "0"},
      {2, 99, 0, false, "3"},     {2, 1, 0, true, "4"},      {3, 0, 0, false, "2"},
  };
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(relay.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int sock = -1;
  Client *cl = nullptr;
  for (const Call &c : calls) {
    // One connection serves every call; a version change needs a handle of
    // its own, given the same socket.
    Client *h = clnttcp_create(&a, kTestProg, c.vers, &sock, 0, 0);
    ASSERT_NE(h, nullptr);
    std::vector<char> data(c.size, 'x');
    Blob in{c.size, data.data()}, out{0, nullptr};
    uint32_t junk_len = 0xfffffff0u;
    if (c.junk)
      clnt_call(h, c.proc, xdr_proc<xdr_u_int>, &junk_len, xdr_void, nullptr, kTimeout);
    else if (c.proc == 1)
      EXPECT_EQ(clnt_call(h, c.proc, xdr_proc<xdr_blob>, &in, xdr_proc<xdr_blob>, &out, kTimeout), RPC_SUCCESS);
    else
      clnt_call(h, c.proc, xdr_void, nullptr, xdr_void, nullptr, kTimeout);
    clnt_freeres(h, xdr_proc<xdr_blob>, &out);
    if (cl == nullptr)
      cl = h; // owns the socket; destroyed last
    else
      clnt_destroy(h);
  }
  clnt_destroy(cl);
  relay.finish();
  ASSERT_FALSE(relay.chunks.empty());

  std::string dir = std::string(QMR_BINARY_DIR) + "/test-fixtures";
  mkdir(dir.c_str(), 0700);
  std::string base = dir + "/capture_" + std::to_string(getpid());
  {
    std::ofstream f(base + ".txt");
    f << relay.hexdump();
  }
  ASSERT_EQ(system(("text2pcap -q -D -T 50000,50001 '" + base + ".txt' '" + base + ".pcap' >/dev/null 2>&1").c_str()), 0);
  std::string tshark = "tshark -r '" + base + ".pcap' -o rpc.dissect_unknown_programs:TRUE -d tcp.port==50001,rpc";
  // Per frame: malformed markers and expert severities (error = 8388608).
  std::string flags = run(tshark + " -T fields -e frame.number -e _ws.malformed -e _ws.expert.severity 2>/dev/null");
  EXPECT_NE(flags, "");
  for (const Decoded &f : decode(flags, false)) {
    EXPECT_EQ(f.msgtyp, "") << "malformed frame " << f.xid;
    EXPECT_EQ(f.proc.find("8388608"), std::string::npos) << "expert error in frame " << f.xid;
  }
  std::vector<Decoded> rpc = decode(run(
      tshark + " -Y rpc.msgtyp -T fields -e rpc.xid -e rpc.msgtyp -e rpc.procedure -e rpc.state_accept 2>/dev/null"));

  // Calls and replies alternate, each reply with its call's xid.
  ASSERT_EQ(rpc.size(), 2 * std::size(calls)) << base;
  std::map<std::string, int> seen;
  for (size_t i = 0; i < std::size(calls); i++) {
    const Decoded &call = rpc[2 * i], &reply = rpc[2 * i + 1];
    SCOPED_TRACE(i);
    EXPECT_EQ(call.msgtyp, "0");
    EXPECT_EQ(call.proc, std::to_string(calls[i].proc));
    EXPECT_EQ(reply.msgtyp, "1");
    EXPECT_EQ(reply.xid, call.xid);
    EXPECT_EQ(reply.accept, calls[i].accept);
    EXPECT_EQ(seen[call.xid]++, 0) << "xid used twice: " << call.xid;
  }
  if (!HasFailure()) {
    unlink((base + ".txt").c_str());
    unlink((base + ".pcap").c_str());
  }
}

}  // namespace
