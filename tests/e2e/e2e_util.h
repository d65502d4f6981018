/* Helpers of the end-to-end suites: byte strings written as hex, starting a
 * server program through the broker stand-in, and a raw socket client that
 * reads whole records (fragment headers of 4 bytes, bit 31 = last). */
#ifndef QMR_TESTS_E2E_UTIL_H
#define QMR_TESTS_E2E_UTIL_H
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef QMR_TEST_WAIT_FACTOR
#define QMR_TEST_WAIT_FACTOR 1
#endif

namespace e2e {

using Bytes = std::vector<uint8_t>;

#if defined(AGENT_MT) && defined(AGENT_ST)
}  // namespace e2e
#include <gtest/gtest.h>
namespace e2e {
/* The two agent programs, for suites run against both builds; build_name
 * names a test instance after its build. */
struct Build {
  const char *name;
  const char *path;
};
inline const Build kBuilds[] = {{"MultiThreaded", AGENT_MT}, {"SingleThreaded", AGENT_ST}};
#if defined(AGENT_MT_HPI) && defined(AGENT_ST_HPI)
/* All four programs: the two builds and their twins linked for the older
 * VM, for the few cases that run on every program. */
inline const Build kPrograms[] = {{"MultiThreaded", AGENT_MT},
                                  {"SingleThreaded", AGENT_ST},
                                  {"MultiThreadedHpi", AGENT_MT_HPI},
                                  {"SingleThreadedHpi", AGENT_ST_HPI}};
#endif
inline std::string build_name(const testing::TestParamInfo<Build> &i) { return i.param.name; }
#endif

/* A wait of the test client, stretched in sanitizer builds (the factor is
 * set by the build type). */
inline int scaled_ms(int timeout_ms) { return timeout_ms * QMR_TEST_WAIT_FACTOR; }

/* "0000 01 0a" -> bytes; blanks are ignored. */
inline Bytes hex(const std::string &text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\n') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back((uint8_t)strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

inline std::string to_hex(const Bytes &b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); i++) {
    snprintf(buf, sizeof buf, "%02x", b[i]);
    s += buf;
    if (i % 4 == 3 && i + 1 < b.size()) s += ' ';
  }
  return s;
}

inline Bytes be32(uint32_t v) {
  return Bytes{(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/* One message as a single last fragment. */
inline Bytes record(const Bytes &msg) { return cat({be32(0x80000000u | (uint32_t)msg.size()), msg}); }

/* Call header with null credentials and verifier. */
inline Bytes call_hdr(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc) {
  return cat({be32(xid), be32(0), be32(2), be32(prog), be32(vers), be32(proc), be32(0), be32(0),
              be32(0), be32(0)});
}

inline long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A server started through the broker stand-in; stopped (SIGKILL) when the
 * object goes unless stop() was called. Its standard error goes to a file,
 * removed with the object unless QMR_E2E_KEEP_STDERR names a directory to
 * keep it in (so a script can scan what the agents printed). */
struct Server {
  pid_t pid = -1;
  int tcp_port = 0, udp_port = 0;
  std::string err_path;
  /* Runs in the started process before it becomes the stand-in (which
   * keeps the process id for the program it runs). */
  void (*child_setup)() = nullptr;

  Server() = default;
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!err_path.empty() && !keep_dir()) unlink(err_path.c_str());
  }

  static const char *keep_dir() {
    const char *d = getenv("QMR_E2E_KEEP_STDERR");
    return d && *d ? d : nullptr;
  }

  /* standin: options of the stand-in; cmd: program and its arguments.
   * Answers false when the stand-in printed no ports. */
  bool start(const std::vector<std::string> &standin, const std::vector<std::string> &cmd) {
    std::string tmpl = std::string(keep_dir() ? keep_dir() : "/tmp") + "/e2e_err_XXXXXX";
    int errfd = mkstemp(tmpl.data());
    if (errfd < 0) return false;
    err_path = tmpl;
    int out[2];
    if (pipe(out) != 0) return false;
    std::vector<std::string> all{BROKER_STANDIN};
    all.insert(all.end(), standin.begin(), standin.end());
    all.push_back("--");
    all.insert(all.end(), cmd.begin(), cmd.end());
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(errfd, 2);
      close(out[0]);
      close(out[1]);
      close(errfd);
      if (child_setup) child_setup();
      std::vector<char *> argv;
      for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(errfd);
    std::string line;
    char c;
    long long deadline = now_ms() + 10000;
    while (now_ms() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      if (read(out[0], &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    close(out[0]);
    return sscanf(line.c_str(), "tcp=%d udp=%d", &tcp_port, &udp_port) == 2;
  }

  /* Waits up to timeout_ms for the process to end; its wait status, or -1. */
  int wait_exit(int timeout_ms) {
    long long deadline = now_ms() + scaled_ms(timeout_ms);
    int status;
    do {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return status;
      }
      usleep(10000);
    } while (now_ms() < deadline);
    return -1;
  }

  bool alive() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  std::string stderr_text() const {
    std::ifstream f(err_path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

inline int tcp_connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

inline bool send_all(int fd, const Bytes &b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

enum ReadStatus { READ_OK = 1, READ_EOF = 0, READ_TIMEOUT = -1 };

/* Reads exactly n bytes within the time limit (counted from the call). */
inline ReadStatus read_exact(int fd, uint8_t *buf, size_t n, int timeout_ms) {
  long long deadline = now_ms() + scaled_ms(timeout_ms);
  size_t done = 0;
  while (done < n) {
    long long left = deadline - now_ms();
    if (left <= 0) return READ_TIMEOUT;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, (int)left) <= 0) return READ_TIMEOUT;
    ssize_t r = recv(fd, buf + done, n - done, 0);
    if (r <= 0) return READ_EOF;
    done += (size_t)r;
  }
  return READ_OK;
}

/* Reads one whole record (all its fragments) into out. */
inline ReadStatus read_record(int fd, Bytes &out, int timeout_ms = 5000) {
  out.clear();
  for (;;) {
    uint8_t h[4];
    ReadStatus st = read_exact(fd, h, 4, timeout_ms);
    if (st != READ_OK) return st;
    uint32_t hdr = (uint32_t)h[0] << 24 | (uint32_t)h[1] << 16 | (uint32_t)h[2] << 8 | h[3];
    size_t len = hdr & 0x7FFFFFFFu;
    size_t at = out.size();
    out.resize(at + len);
    if (len && (st = read_exact(fd, out.data() + at, len, timeout_ms)) != READ_OK) return st;
    if (hdr & 0x80000000u) return READ_OK;
  }
}

/* Waits until the peer closes the connection (reading and dropping bytes). */
inline ReadStatus wait_eof(int fd, int timeout_ms) {
  long long deadline = now_ms() + scaled_ms(timeout_ms);
  uint8_t buf[4096];
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) return READ_TIMEOUT;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, (int)left) <= 0) return READ_TIMEOUT;
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return READ_EOF;
  }
}

inline int udp_socket() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  return s;
}

inline bool udp_send(int s, int port, const Bytes &b) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  return sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) ==
         (ssize_t)b.size();
}

/* One datagram, or READ_TIMEOUT. */
inline ReadStatus udp_recv(int s, Bytes &out, int timeout_ms) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, scaled_ms(timeout_ms)) <= 0) return READ_TIMEOUT;
  out.resize(65536);
  ssize_t n = recv(s, out.data(), out.size(), 0);
  if (n < 0) return READ_EOF;
  out.resize((size_t)n);
  return READ_OK;
}

}  // namespace e2e

#endif
