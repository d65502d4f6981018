#ifndef QMR_SUPPORT_TESTS_PROC_UTIL_H
#define QMR_SUPPORT_TESTS_PROC_UTIL_H
/* Test helpers: run a function in a forked child, or a program, with its
 * standard error captured, and collect the exit status. Process-wide state
 * (log targets, locale, option variables) thus starts fresh in every case. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace testproc {

struct Result {
  int status = -1;   /* exit status, or -1 when killed by a signal */
  int signal = 0;    /* the killing signal */
  std::string err;   /* everything written to standard error */
};

inline void decode_status(int ws, Result *r) {
  if (WIFEXITED(ws)) r->status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r->signal = WTERMSIG(ws);
}

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return out;
}

/* Runs fn in a child whose standard error is a pipe; the child exits 0 after
 * fn returns unless fn exits itself. */
inline Result run_child(const std::function<void()> &fn) {
  int p[2];
  if (pipe(p) != 0) return {};
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 2);
    close(p[1]);
    fn();
    fflush(stderr);
    _exit(0);
  }
  close(p[1]);
  Result r;
  r.err = read_all(p[0]);
  close(p[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  decode_status(ws, &r);
  return r;
}

/* The current environment without the variables that change option order or
 * message language, plus the given NAME=value words (each in place of a
 * variable of that name). */
inline std::vector<std::string> clean_env(const std::vector<std::string> &extra) {
  static const char *const dropped[] = {"POSIXLY_CORRECT=", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES=",
                                        "LANG=", "QMRCONFIG=", "QMR_LOCALEDIR="};
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) {
    bool drop = false;
    for (const char *d : dropped)
      if (std::strncmp(*e, d, std::strlen(d)) == 0) drop = true;
    for (const std::string &x : extra) {
      size_t eq = x.find('=');
      if (eq != std::string::npos && std::strncmp(*e, x.c_str(), eq + 1) == 0) drop = true;
    }
    if (!drop) env.emplace_back(*e);
  }
  for (const std::string &x : extra) env.push_back(x);
  return env;
}

/* A started program with its standard error on a pipe. */
struct Process {
  pid_t pid = -1;
  int err_fd = -1;
  std::string err;
  std::string cwd; /* the program's working directory; empty: ours */

  /* inherit: (descriptor of ours, descriptor number in the program) */
  bool start(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
             const std::vector<std::pair<int, int>> &inherit = {}) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    for (const auto &fd : inherit) posix_spawn_file_actions_adddup2(&fa, fd.first, fd.second);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> env = clean_env(extra_env);
    std::vector<char *> av, ev;
    for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const std::string &e : env) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    err_fd = p[0];
    return rc == 0;
  }

  /* Reads standard error until it contains text or the time runs out. */
  bool wait_for(const std::string &text, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (err.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd pfd = {err_fd, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(err_fd, buf, sizeof buf);
      if (n <= 0) return err.find(text) != std::string::npos;
      err.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  /* Collects the rest of standard error and the status; a program still
   * running after timeout_ms is killed (status -1, signal SIGKILL). */
  Result finish(int timeout_ms = 20000) {
    Result r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) {
        kill(pid, SIGKILL);
        break;
      }
      pollfd pfd = {err_fd, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(err_fd, buf, sizeof buf);
      if (n <= 0) break;
      err.append(buf, static_cast<size_t>(n));
    }
    close(err_fd);
    int ws = 0;
    waitpid(pid, &ws, 0);
    decode_status(ws, &r);
    r.err = err;
    return r;
  }
};

inline Result run_program(const std::vector<std::string> &argv,
                          const std::vector<std::string> &extra_env = {},
                          const std::vector<std::pair<int, int>> &inherit = {}) {
  Process p;
  if (!p.start(argv, extra_env, inherit)) return {};
  return p.finish();
}

}  // namespace testproc

#endif
