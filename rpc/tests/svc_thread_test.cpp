/* Connection threads of a threaded listener, in process: each accepted
 * connection is served on its own thread, and when it ends the exit hook
 * runs on that thread after the transport is gone. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "rpc/svc.h"

namespace {

enum : uint32_t { PROG = 0x20000179 };

std::atomic<int> hook_calls{0};
std::atomic<int> served_on_main{0};
pthread_t main_thread;

void exit_hook(Xprt *) { hook_calls++; }

void dispatch(SvcReq *, Xprt *x) {
  if (pthread_equal(pthread_self(), main_thread)) served_on_main++;
  svc_sendreply(x, xdr_void, nullptr);
}

int connect_to(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? s : -1;
}

/* Null call to PROG version 1 as one record; the expected reply. */
const uint8_t kCall[] = {0x80, 0, 0, 40, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 2, 0x20, 0, 0x01, 0x79,
                         0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kReply[] = {0x80, 0, 0, 24, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0,
                          0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0};

bool read_n(int fd, uint8_t *buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    ssize_t r = recv(fd, buf + done, n - done, 0);
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

TEST(SvcConnThread, ConnectionsAreServedOnTheirOwnThreadsAndRunTheExitHook) {
  main_thread = pthread_self();
  svc_thread_exit_hook = exit_hook;
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  Xprt *listener = svctcp_create(ls, 0, 0);
  ASSERT_NE(listener, nullptr);
  ASSERT_EQ(svc_control(listener, SVCSET_THREADED, nullptr), 1);
  ASSERT_EQ(svc_register(listener, PROG, 1, dispatch, 0), 1);

  const int kClients = 8;
  std::vector<int> clients;
  for (int i = 0; i < kClients; i++) {
    int c = connect_to(listener->port);
    ASSERT_GE(c, 0);
    clients.push_back(c);
    /* The main thread's share: accept, hand the connection to a thread. */
    EXPECT_EQ(svc_getreq_xprt(listener), XPRT_IDLE);
  }
  /* All connections are open at once; each is answered. */
  for (int c : clients) ASSERT_EQ(send(c, kCall, sizeof kCall, MSG_NOSIGNAL), (ssize_t)sizeof kCall);
  for (int c : clients) {
    uint8_t buf[sizeof kReply];
    ASSERT_TRUE(read_n(c, buf, sizeof buf));
    EXPECT_EQ(memcmp(buf, kReply, sizeof kReply), 0);
  }
  EXPECT_EQ(served_on_main.load(), 0);
  EXPECT_EQ(hook_calls.load(), 0);
  for (int c : clients) close(c);
  for (int i = 0; i < 500 && hook_calls.load() < kClients; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(hook_calls.load(), kClients);
  svc_thread_exit_hook = nullptr;
}

}  // namespace
