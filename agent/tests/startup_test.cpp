/* The four deliverables as processes: usage text and exit status on command
 * line errors, option forms, response files, log targets, the message
 * catalog, shutdown on signals, and the same signals, VM creations that
 * fail and a message cut at the line's length once a client has made the
 * agent create its Java VM. Every program gets, as the broker would give
 * it, a TCP listener on descriptor 3 and a UDP socket on descriptor 4, so
 * "+internal tcp=3" starts a server that runs until signalled; a client
 * reaches it on the listener's port with calls written byte by byte. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tests/proc_util.h"

namespace {

using testproc::Process;
using testproc::Result;
using testproc::run_program;

const std::string kBin = QMR_BINARY_DIR "/agent/";

#if defined(__clang__)
#define TEST_COMPILER "clang " __clang_version__
#else
#define TEST_COMPILER "GCC " __VERSION__
#endif

struct Deliverable {
  const char *name;
  const char *title;
};

const Deliverable kDeliverables[] = {
    {"jdbcagent_mt", "jdbcagent: JDBC database agent for Java 17, multi-threaded\n"},
    {"jdbcagent", "jdbcagent: JDBC database agent for Java 17, single-threaded\n"},
    {"jdbcagent_mt_hpi", "jdbcagent: JDBC database agent for Java 1.4 (older VM), multi-threaded\n"},
    {"jdbcagent_hpi", "jdbcagent: JDBC database agent for Java 1.4 (older VM), single-threaded\n"},
};

/* For all four names (9 to 16 characters) the items wrap before +jetfix and
 * before +debug; continuation lines start with name length + 2 blanks,
 * followed by the item's own leading blank. */
std::string usage_of(const Deliverable &d, const char *usage_word = "Usage",
                     const char *loglevel_help = "log level", const char *debug_help = "debug mode") {
  std::string name = d.name;
  std::string indent(name.size() + 2, ' ');
  return std::string(d.title) + "Version 1.0.0 (2026-12-13)\n" + "Built with " TEST_COMPILER
         " for Linux x86-64\n" + "\n" + usage_word + ":\n" + "  " + name +
         " [-CmijrlLd] [+noautocommit] [+maxrows num] [+initsql arg]\n" + indent +
         " [+jetfix] [+norowsetlimit] [+loglevel num] [+logfile arg]\n" + indent + " [+debug]\n" +
         "  +noautocommit    turn autocommit off by default\n"
         "  +maxrows         maximum allowed rows to fetch\n"
         "  +initsql         execute SQL from this file for every connection made\n"
         "  +jetfix          Jet Engine Compatibility Features\n"
         "  +norowsetlimit   turn off rowset size limit\n"
         "  +loglevel        " +
         loglevel_help +
         "\n"
         "  +logfile         log file\n"
         "  +debug           " +
         debug_help + "\n";
}

/* Loopback sockets for descriptors 3 (TCP listener) and 4 (UDP), kept above
 * the low numbers so that the spawn's dup2 never meets itself. */
struct BrokerSockets {
  int tcp = -1, udp = -1;
  BrokerSockets() {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int t = socket(AF_INET, SOCK_STREAM, 0);
    bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(t, 8);
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    bind(u, reinterpret_cast<sockaddr *>(&a), sizeof a);
    tcp = fcntl(t, F_DUPFD_CLOEXEC, 20);
    udp = fcntl(u, F_DUPFD_CLOEXEC, 20);
    close(t);
    close(u);
  }
  ~BrokerSockets() {
    close(tcp);
    close(udp);
  }
  std::vector<std::pair<int, int>> inherit() const { return {{tcp, 3}, {udp, 4}}; }
};

const BrokerSockets &broker() {
  static BrokerSockets sockets;
  return sockets;
}

/* A started agent with the broker's sockets. */
struct Agent : Process {
  bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
    return Process::start(argv, env, broker().inherit());
  }
};

Result run_agent(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
  return run_program(argv, env, broker().inherit());
}

std::vector<std::string> cmd(const char *exe, std::vector<std::string> args) {
  args.insert(args.begin(), kBin + exe);
  return args;
}

std::string temp_path(const char *tag) {
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/qmr_startup_%s_%d_XXXXXX", tag, static_cast<int>(getpid()));
  int fd = mkstemp(path);
  close(fd);
  unlink(path);
  return path;
}

std::string write_file(const char *tag, const std::string &content) {
  std::string p = temp_path(tag);
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool wait_for_file_text(const std::string &path, const std::string &text, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool wait_for_file(const std::string &path, int ms = 10000) {
  struct stat st;
  for (int waited = 0; waited < ms; waited += 20) {
    if (stat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StartupUsage, EveryDeliverablePrintsUsageWithoutArguments) {
  for (const Deliverable &d : kDeliverables) {
    Result r = run_agent(cmd(d.name, {}));
    EXPECT_EQ(r.status, 1) << d.name;
    EXPECT_EQ(r.err, usage_of(d)) << d.name;
  }
}

TEST(StartupUsage, CommandLineErrorsPrintUsageAndExitOne) {
  const Deliverable &d = kDeliverables[0];
  std::vector<std::vector<std::string>> cases = {
      {"-x"},
      {"+log", "3"},
      {"+nosuch", "+internal", "tcp=3"},
      {"-l"},
      {"+internal"},
      {"+debug=1", "+internal", "tcp=3"},
      {"-l3"},                          /* valid, but no internal list */
      {"--", "+internal", "tcp=3"},     /* after "--" nothing is an option */
  };
  for (const auto &args : cases) {
    Result r = run_agent(cmd(d.name, args));
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, usage_of(d)) << args[0];
  }
}

TEST(StartupUsage, PosixlyCorrectStopsAtFirstNonOption) {
  const Deliverable &d = kDeliverables[1];
  Result r = run_agent(cmd(d.name, {"word", "+internal", "tcp=3"}), {"POSIXLY_CORRECT=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, usage_of(d));

  Agent p;  /* without it the non-option is skipped and scanning goes on */
  ASSERT_TRUE(p.start(cmd(d.name, {"word", "+internal", "tcp=3"}), {}));
  EXPECT_TRUE(p.wait_for("server starting\n"));
  kill(p.pid, SIGTERM);
  Result done = p.finish();
  EXPECT_EQ(done.status, 0);
}

TEST(StartupUsage, UsageTranslatedThroughCatalog) {
  const Deliverable &d = kDeliverables[0];
  Result r = run_agent(cmd(d.name, {}), {"LANGUAGE=xx", "LC_ALL=C.UTF-8",
                                           "QMR_LOCALEDIR=" QMR_BINARY_DIR "/locale"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, usage_of(d, "Gebrauch", "Protokollstufe", "Fehlersuche"));
}

/* Starts the program, waits for the text on stderr, sends the signals, and
 * answers the result. */
Result run_until_signals(const std::vector<std::string> &argv, const std::string &ready,
                         const std::vector<int> &signals, const std::vector<std::string> &env = {}) {
  Agent p;
  if (!p.start(argv, env)) return {};
  EXPECT_TRUE(p.wait_for(ready)) << "never saw: " << ready << " in [" << p.err << "]";
  for (int s : signals) kill(p.pid, s);
  return p.finish();
}

TEST(StartupSignalThread, TerminationSignalsExitZero) {
  struct Case {
    int signo;
    const char *line;
  } cases[] = {
      {SIGTERM, "got SIGTERM\n"},
      {SIGINT, "got SIGINT\n"},
      {SIGQUIT, "got SIGQUIT\n"},
  };
  for (const Deliverable &d : kDeliverables) {
    for (const Case &c : cases) {
      Result r = run_until_signals(cmd(d.name, {"+internal", "tcp=3"}), "server starting\n", {c.signo});
      EXPECT_EQ(r.signal, 0) << d.name << " " << c.line;
      EXPECT_EQ(r.status, 0) << d.name << " " << c.line;
      EXPECT_EQ(r.err, std::string("server starting\n") + c.line + "server shutting down\n")
          << d.name;
    }
  }
}

TEST(StartupSignalThread, SighupIsLoggedAndIgnored) {
  for (const Deliverable &d : {kDeliverables[0], kDeliverables[1]}) {
    Agent p;
    ASSERT_TRUE(p.start(cmd(d.name, {"+internal", "tcp=3"}), {}));
    ASSERT_TRUE(p.wait_for("server starting\n"));
    std::string expected = "server starting\n";
    for (int i = 0; i < 3; i++) {
      kill(p.pid, SIGHUP);
      expected += "got SIGHUP\n";
      ASSERT_TRUE(p.wait_for(expected)) << p.err;
    }
    kill(p.pid, SIGTERM);
    Result r = p.finish();
    EXPECT_EQ(r.status, 0) << d.name;
    EXPECT_EQ(r.err, expected + "got SIGTERM\nserver shutting down\n") << d.name;
  }
}

TEST(StartupSignalThread, SignalDuringStartupIsHandledOnceServing) {
  /* The signals are blocked from the first instruction of main: a SIGTERM
   * sent as soon as the log file exists is handled, not fatal. */
  std::string log = temp_path("early");
  Agent p;
  ASSERT_TRUE(p.start(cmd("jdbcagent_mt", {"-l", "7", "-L", log, "+internal", "tcp=3"}), {}));
  ASSERT_TRUE(wait_for_file(log));
  kill(p.pid, SIGTERM);
  Result r = p.finish();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string text = read_file(log);
  EXPECT_NE(text.find("got SIGTERM\n"), std::string::npos) << text;
  unlink(log.c_str());
}

TEST(StartupLogging, LogFileGetsDateLineAndTimedLines) {
  std::string log = temp_path("log");
  Agent p;
  ASSERT_TRUE(p.start(cmd("jdbcagent_mt", {"+loglevel", "7", "+logfile", log, "+internal", "tcp=3"}), {}));
  ASSERT_TRUE(wait_for_file_text(log, "server starting\n"));
  kill(p.pid, SIGTERM);
  Result r = p.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  /* a log target exists: nothing raw on stderr */
  const char *t = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";
  std::regex pattern(std::string("\n\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} [0-3][0-9] [0-9]{4}\n") + t +
                     "server starting\n" + t + "got SIGTERM\n" + t + "server shutting down\n");
  std::string text = read_file(log);
  EXPECT_TRUE(std::regex_match(text, pattern)) << "[" << text << "]";
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(log.c_str());
}

TEST(StartupLogging, LogLevelOptionForms) {
  /* Level 3 drops the level-7 and level-6 lines; with a target in place
   * nothing reaches stderr either. */
  std::vector<std::vector<std::string>> forms = {
      {"-l3"}, {"--loglevel=3"}, {"+loglevel", "3"}, {"+logl", "3"}, {"-l", "3"}};
  for (const auto &form : forms) {
    std::string log = temp_path("lvl");
    std::vector<std::string> args = form;
    args.insert(args.end(), {"-L", log, "+internal", "tcp=3"});
    Agent p;
    ASSERT_TRUE(p.start(cmd("jdbcagent", args), {}));
    ASSERT_TRUE(wait_for_file(log)) << form[0];
    kill(p.pid, SIGINT);
    Result r = p.finish();
    EXPECT_EQ(r.status, 0) << form[0];
    EXPECT_EQ(r.err, "") << form[0];
    EXPECT_EQ(read_file(log), "") << form[0];
    unlink(log.c_str());
  }
}

TEST(StartupLogging, DebugTargetPrefixesProgramName) {
  struct Case {
    std::vector<std::string> args;
    const char *expected_start;
  } cases[] = {
      {{"-dC", "+internal", "tcp=3"}, "jdbcagent_mt: server starting\n"},
      {{"--debug", "+internal=tcp=3"}, "jdbcagent_mt: server starting\n"},
      {{"+internal", "tcp=3", "--", "-d"}, "server starting\n"},
  };
  for (const Case &c : cases) {
    Result r = run_until_signals(cmd("jdbcagent_mt", c.args), "server starting\n", {SIGTERM});
    EXPECT_EQ(r.status, 0);
    std::string prefix = c.args[0] == "+internal" ? "" : "jdbcagent_mt: ";
    EXPECT_EQ(r.err, std::string(c.expected_start) + prefix + "got SIGTERM\n" + prefix +
                         "server shutting down\n")
        << c.args[0];
  }
}

TEST(StartupLogging, GeneratedLogFileNamedAfterProgramAndPid) {
  Agent p;
  ASSERT_TRUE(p.start(cmd("jdbcagent", {"-l0", "+internal", "tcp=3"}), {}));
  std::string log = "/tmp/jdbcagent." + std::to_string(p.pid) + ".log";
  ASSERT_TRUE(wait_for_file(log));
  kill(p.pid, SIGTERM);
  Result r = p.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  struct stat st;
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(log.c_str());
}

/* Starts the program from a forked child that first runs prepare(pid): the
 * process id stays the same across exec, so prepare can lay out files that
 * depend on it. */
bool start_prepared(Agent *p, const std::vector<std::string> &argv,
                    const std::function<void(pid_t)> &prepare) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> env = testproc::clean_env({});
  std::vector<char *> av, ev;
  for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string &e : env) ev.push_back(const_cast<char *>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    dup2(broker().tcp, 3);
    dup2(broker().udp, 4);
    prepare(getpid());
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  close(fds[1]);
  p->pid = pid;
  p->err_fd = fds[0];
  return pid > 0;
}

TEST(StartupLogging, GeneratedLogFileIsNeverOpenedThroughALink) {
  std::string victim = temp_path("victim");
  std::string link;
  Agent p;
  ASSERT_TRUE(start_prepared(&p, cmd("jdbcagent_mt", {"-l7", "+internal", "tcp=3"}), [&](pid_t pid) {
    std::string name = "/tmp/jdbcagent_mt." + std::to_string(pid) + ".log";
    if (symlink(victim.c_str(), name.c_str()) != 0) _exit(126);
  }));
  link = "/tmp/jdbcagent_mt." + std::to_string(p.pid) + ".log";
  /* The link is refused with one line saying why; the messages stay raw
   * on stderr. */
  EXPECT_TRUE(p.wait_for("server starting\n")) << p.err;
  kill(p.pid, SIGTERM);
  Result r = p.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "jdbcagent_mt: log file " + link +
                       " not used: it exists and cannot be opened as a file; logging to standard "
                       "error\nserver starting\ngot SIGTERM\nserver shutting down\n");
  struct stat st;
  EXPECT_NE(stat(victim.c_str(), &st), 0) << "the link's target was created";
  unlink(link.c_str());
  unlink(victim.c_str());
}

TEST(StartupLogging, CatalogTranslatesLogFormat) {
  Result r = run_until_signals(cmd("jdbcagent_mt", {"+internal", "tcp=3"}), "Server startet\n", {SIGTERM},
                               {"LANGUAGE=xx", "LC_ALL=C.UTF-8", "QMR_LOCALEDIR=" QMR_BINARY_DIR "/locale"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Server startet\ngot SIGTERM\nserver shutting down\n");
}

TEST(StartupResponseFile, WordsOfLastAtArgument) {
  std::string log = temp_path("rsp_log");
  /* quoted path with a blank, an empty word as the internal list, and a last
   * word without a newline */
  std::string rsp = write_file("rsp", "-l 7\t'-L' \"" + log + " x\"\n+internal \"\"\n-d");
  /* Each line goes to standard error first, then to the file: the signal
   * waits for both, or the exit could come between the two writes. */
  Agent p;
  ASSERT_TRUE(p.start(cmd("jdbcagent_mt", {"@" + rsp})));
  EXPECT_TRUE(p.wait_for("server starting\n")) << p.err;
  EXPECT_TRUE(wait_for_file_text(log + " x", "server starting\n"));
  kill(p.pid, SIGTERM);
  Result r = p.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "jdbcagent_mt: server starting\njdbcagent_mt: got SIGTERM\njdbcagent_mt: server shutting down\n");
  EXPECT_NE(read_file(log + " x").find("server starting\n"), std::string::npos);
  unlink((log + " x").c_str());
  unlink(rsp.c_str());
}

TEST(StartupResponseFile, CarriageReturnIsPartOfTheWord) {
  std::string rsp = write_file("rsp_cr", "+internal tcp=3\r\n-d\r\n");
  const Deliverable &d = kDeliverables[0];
  Result r = run_agent(cmd(d.name, {"@" + rsp}));
  EXPECT_EQ(r.status, 1); /* "-d\r": '\r' is no option letter */
  EXPECT_EQ(r.err, usage_of(d));
  unlink(rsp.c_str());
}

TEST(StartupResponseFile, AtArgumentNotLastPassesThrough) {
  std::string rsp = write_file("rsp_mid", "-d\n");
  Result r = run_until_signals(cmd("jdbcagent_mt", {"@" + rsp, "+internal", "tcp=3"}), "server starting\n",
                               {SIGTERM});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "server starting\ngot SIGTERM\nserver shutting down\n");
  unlink(rsp.c_str());
}

/* Missing, and there but unreadable: a directory, and a file whose read
 * fails (the process's memory at address 0). */
TEST(StartupResponseFile, UnreadableFileExitsOne) {
  std::string dir = temp_path("rsp_dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/nonexistent/qmr.rsp", "unable to open response file /nonexistent/qmr.rsp\n"},
      {dir, "unable to read response file " + dir + " (Is a directory)\n"},
      {"/proc/self/mem", "unable to read response file /proc/self/mem (Input/output error)\n"},
  };
  for (const Deliverable &d : kDeliverables) {
    for (const Case &c : cases) {
      Result r = run_agent(cmd(d.name, {"+internal", "tcp=3", "@" + c.path}));
      EXPECT_EQ(r.status, 1) << d.name << " " << c.path;
      EXPECT_EQ(r.err, c.message + "server shutting down\n") << d.name;
    }
  }
  rmdir(dir.c_str());
}

/* ---- calls, and the agent with its Java VM ---------------------------------- */

/* A client of the agent on the broker's TCP listener: calls of program
 * 300272 version 2 written byte by byte, one record each. */
struct RpcClient {
  int fd = -1;
  uint32_t xid = 0x51000;
  RpcClient() {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(broker().tcp, reinterpret_cast<sockaddr *>(&a), &len);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~RpcClient() {
    if (fd >= 0) close(fd);
  }
  RpcClient(const RpcClient &) = delete;
  RpcClient &operator=(const RpcClient &) = delete;

  static void put32(std::vector<uint8_t> *b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
  }
  static uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  }
  bool read_exact(uint8_t *p, size_t n, std::chrono::steady_clock::time_point deadline) {
    while (n > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pfd = {fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t got = recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  /* The result's bytes of an accepted, successful reply; false when none
   * came (the connection ended, or nothing within the time). */
  bool call(uint32_t proc, const std::vector<uint8_t> &args, std::vector<uint8_t> *result,
            int timeout_ms = 30000) {
    if (fd < 0) return false;
    std::vector<uint8_t> msg;
    for (uint32_t v : {++xid, 0u, 2u, 300272u, 2u, proc, 0u, 0u, 0u, 0u}) put32(&msg, v);
    msg.insert(msg.end(), args.begin(), args.end());
    std::vector<uint8_t> rec;
    put32(&rec, 0x80000000u | static_cast<uint32_t>(msg.size()));
    rec.insert(rec.end(), msg.begin(), msg.end());
    if (send(fd, rec.data(), rec.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rec.size())) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> reply;
    for (bool last = false; !last;) {
      uint8_t h[4];
      if (!read_exact(h, 4, deadline)) return false;
      uint32_t mark = get32(std::vector<uint8_t>(h, h + 4), 0);
      last = mark & 0x80000000u;
      size_t at = reply.size();
      reply.resize(at + (mark & 0x7FFFFFFFu));
      if (!read_exact(reply.data() + at, mark & 0x7FFFFFFFu, deadline)) return false;
    }
    /* xid, reply, accepted, null verifier, success */
    if (reply.size() < 24 || get32(reply, 0) != xid || get32(reply, 4) != 1 || get32(reply, 8) != 0 ||
        get32(reply, 20) != 0)
      return false;
    result->assign(reply.begin() + 24, reply.end());
    return true;
  }
  /* AllocEnv: "status handle", or "no reply". */
  std::string alloc_env() {
    std::vector<uint8_t> res;
    if (!call(4, {0, 0, 0, 0, 0, 0, 0, 0}, &res) || res.size() != 8) return "no reply";
    char text[32];
    std::snprintf(text, sizeof text, "%d %08x", static_cast<int32_t>(get32(res, 0)), get32(res, 4));
    return text;
  }
  static void put_text(std::vector<uint8_t> *b, const char *text) { /* an optional string */
    if (!text) return put32(b, 0);
    const size_t n = std::strlen(text);
    put32(b, static_cast<uint32_t>(n + 1));
    b->insert(b->end(), text, text + n);
    while (b->size() % 4) b->push_back(0);
  }
  /* Connect on env to the driver and URL, then Disconnect: "connect
   * disconnect" statuses, or "no reply". */
  std::string connect_and_disconnect(uint32_t env, const char *driver, const char *url) {
    std::vector<uint8_t> args, res;
    put32(&args, env);
    put32(&args, 1); /* the record follows */
    for (const char *text : {(const char *)nullptr, (const char *)nullptr, (const char *)nullptr, driver,
                             (const char *)nullptr, url})
      put_text(&args, text);
    put32(&args, 0); /* read-only */
    put_text(&args, nullptr);
    put_text(&args, nullptr);
    put32(&args, 0);
    put_text(&args, nullptr);
    put32(&args, 0);
    if (!call(6, args, &res) || res.size() < 8) return "no reply";
    const int32_t status = static_cast<int32_t>(get32(res, 0));
    std::vector<uint8_t> handle(res.begin() + 4, res.begin() + 8);
    if (!call(7, handle, &res) || res.size() != 4) return std::to_string(status) + " no reply";
    return std::to_string(status) + " " + std::to_string(static_cast<int32_t>(get32(res, 0)));
  }
  /* SetOption with a text value: its status, or -100 without a reply. */
  int set_option_text(uint32_t code, const std::string &text) {
    std::vector<uint8_t> args;
    for (uint32_t v : {0u, code, 1u /* text */, static_cast<uint32_t>(text.size() + 1)}) put32(&args, v);
    args.insert(args.end(), text.begin(), text.end());
    while (args.size() % 4) args.push_back(0);
    std::vector<uint8_t> res;
    if (!call(2, args, &res) || res.size() != 4) return -100;
    return static_cast<int32_t>(get32(res, 0));
  }
};

const char kEnvHandleZero[] = "0 aaaa0000";
const char kVmOpts[] = "-Xmx64m -Duser.timezone=UTC";

/* The environment of an agent that creates its Java VM: the options, and
 * the sanitizers told that the VM handles SIGSEGV itself and keeps its
 * memory for the life of the process (plain builds ignore them). */
std::vector<std::string> vm_env(const std::string &opts) {
  return {"CLASSPATH=/usr/share/java/h2.jar", "QMR_JVM_OPTS=" + opts,
          "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_stack_use_after_return=0:detect_leaks=0",
          "TSAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:report_bugs=0"};
}

/* A fresh working directory for one agent, where the VM would write a
 * crash report; removed at the end. */
struct WorkDir {
  std::string path;
  WorkDir() {
    char t[] = "/tmp/qmr_startup_vm_XXXXXX";
    if (mkdtemp(t)) path = t;
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  /* The names of crash reports (hs_err_pid<N>.log) left here. */
  std::string crash_reports() const {
    std::string out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(path, ec))
      if (e.path().filename().string().rfind("hs_err", 0) == 0) out += e.path().filename().string() + " ";
    return out;
  }
};

/* Waits until no signal signo is pending for the process as a whole (it
 * was taken by one of its threads); false when it still is at the end. */
bool signal_taken(pid_t pid, int signo, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 10) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    unsigned long long pending = ~0ull;
    while (std::getline(status, line))
      if (line.rfind("ShdPnd:", 0) == 0) pending = std::stoull(line.substr(7), nullptr, 16);
    if (pending != ~0ull && !(pending & (1ull << (signo - 1)))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

/* Reads the program's standard error until text appears at or after from. */
bool wait_for_after(Agent *p, const std::string &text, size_t from, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (p->err.find(text, from) != std::string::npos) return true;
    p->wait_for("\x01", 20); /* reads what there is */
  }
  return p->err.find(text, from) != std::string::npos;
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

/* Signals the Java VM takes for itself (SIGUSR2, by which it suspends its
 * threads; SIGPIPE and SIGXFSZ, which it ignores) and SIGHUP, sent once the
 * VM exists: while the client that made the VM is connected (the
 * multi-threaded programs serve it on a thread attached to the VM) beside
 * one whose thread left the VM at its disconnect, and after both left. The
 * agent serves on, and then ends on a termination signal as it does
 * without a VM; a SIGUSR2 sent before the VM existed waits for the VM's
 * threads. No crash report in its working directory. Every program. */
TEST(StartupJavaVm, SignalsOnceTheVmExistsLeaveTheAgentServing) {
  struct End {
    int signo;
    const char *line;
  } ends[] = {{SIGTERM, "got SIGTERM\n"}, {SIGINT, "got SIGINT\n"}, {SIGQUIT, "got SIGQUIT\n"},
              {SIGTERM, "got SIGTERM\n"}};
  for (size_t i = 0; i < std::size(kDeliverables); i++) {
    const Deliverable &d = kDeliverables[i];
    SCOPED_TRACE(d.name);
    WorkDir dir;
    Agent p;
    p.cwd = dir.path;
    ASSERT_TRUE(p.start(cmd(d.name, {"+internal", "tcp=3"}), vm_env(kVmOpts)));
    ASSERT_TRUE(p.wait_for("server starting\n")) << p.err;
    kill(p.pid, SIGUSR2);
    auto send_and_serve = [&](const char *when) {
      for (int signo : {SIGUSR2, SIGUSR2, SIGUSR2, SIGPIPE, SIGXFSZ, SIGHUP, SIGUSR2, SIGUSR2}) {
        const size_t seen = p.err.size();
        kill(p.pid, signo);
        if (signo == SIGHUP)
          EXPECT_TRUE(wait_for_after(&p, "got SIGHUP\n", seen)) << when;
        else
          EXPECT_TRUE(signal_taken(p.pid, signo)) << when << ": signal " << signo;
      }
      RpcClient other;
      EXPECT_EQ(other.alloc_env().substr(0, 2), "0 ") << when;
    };
    {
      RpcClient creator, left_vm;
      ASSERT_EQ(creator.alloc_env(), kEnvHandleZero) << p.err;
      EXPECT_TRUE(signal_taken(p.pid, SIGUSR2)) << "the early SIGUSR2 once the VM exists";
      EXPECT_EQ(left_vm.alloc_env(), kEnvHandleZero);
      EXPECT_EQ(left_vm.connect_and_disconnect(0xAAAA0000u, "org.h2.Driver", "jdbc:h2:mem:signals"), "0 0");
      send_and_serve("creator connected");
    }
    send_and_serve("creator gone");
    kill(p.pid, ends[i].signo);
    Result r = p.finish(60000);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    size_t got = r.err.find(ends[i].line);
    EXPECT_NE(got, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("server shutting down\n", got), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.err, "got SIGHUP\n"), 2u) << r.err;
    EXPECT_EQ(dir.crash_reports(), "");
  }
}

/* A VM creation that fails once the VM has set up part of itself (a thread
 * stack too small for it) is not tried again: both environments answer 15,
 * the second with the first one's line, and the agent goes on answering;
 * no crash report. Every program. */
TEST(StartupJavaVm, FailedVmCreationIsNotTriedAgain) {
  const std::string line = "Can't create Java VM [-1|unknown error]\n";
  for (const Deliverable &d : kDeliverables) {
    SCOPED_TRACE(d.name);
    WorkDir dir;
    Agent p;
    p.cwd = dir.path;
    ASSERT_TRUE(p.start(cmd(d.name, {"+internal", "tcp=3"}), vm_env("-Xss1k")));
    ASSERT_TRUE(p.wait_for("server starting\n")) << p.err;
    {
      RpcClient c;
      EXPECT_EQ(c.alloc_env(), "15 00000000");
      EXPECT_EQ(c.alloc_env(), "15 00000000");
      RpcClient other;
      EXPECT_EQ(other.alloc_env(), "15 00000000");
    }
    kill(p.pid, SIGTERM);
    Result r = p.finish();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.err, line), 3u) << r.err;
    EXPECT_NE(r.err.find("got SIGTERM\n"), std::string::npos) << r.err;
    EXPECT_EQ(dir.crash_reports(), "");
  }
}

/* Options the VM takes, then refuses while it starts, end the process from
 * inside its creation: the log (at level 1, so nothing less urgent) names
 * the failed creation first, the status is not 0, and no crash report is
 * left. Every program. */
TEST(StartupJavaVm, VmThatEndsTheProcessWhileCreatedIsLoggedAtLevelOne) {
  for (const Deliverable &d : kDeliverables) {
    for (const char *opts : {"-Xms2g -Xmx1g", "-XX:MaxMetaspaceSize=1k"}) {
      SCOPED_TRACE(std::string(d.name) + " " + opts);
      WorkDir dir;
      const std::string log = dir.path + "/agent.log";
      Agent p;
      p.cwd = dir.path;
      ASSERT_TRUE(p.start(cmd(d.name, {"+loglevel", "1", "+logfile", log, "+internal", "tcp=3"}), vm_env(opts)));
      ASSERT_TRUE(wait_for_file(log));
      {
        RpcClient c;
        EXPECT_EQ(c.alloc_env(), "no reply");
      }
      Result r = p.finish();
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 1);
      const char *t = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";
      std::regex pattern(std::string("\n\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} [0-3][0-9] [0-9]{4}\n") + t +
                         "Java VM ended the process while it was being created \\(status 1\\)\n");
      std::string text = read_file(log);
      EXPECT_TRUE(std::regex_match(text, pattern)) << "[" << text << "]";
      EXPECT_EQ(dir.crash_reports(), "");
    }
  }
}

/* Whole UTF-8 sequences only, by their lead bytes. */
bool valid_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

/* A message longer than the line (a TLS key file path of 9,000 bytes of
 * 3-byte characters), then a short one, on the log file and the debug
 * target: the long line is cut within the line, after a whole character,
 * and still ends; the short message is a line of its own. Every program. */
TEST(StartupLogging, CutMessageKeepsItsLineEndOnBothTargets) {
  std::string path = "/nonexistent/";
  for (int i = 0; i < 3000; i++) path += "\xe2\x82\xac";
  for (const Deliverable &d : kDeliverables) {
    SCOPED_TRACE(d.name);
    std::string log = temp_path("cut");
    Agent p;
    ASSERT_TRUE(p.start(cmd(d.name, {"-l", "7", "-L", log, "-d", "+internal", "tcp=3"})));
    ASSERT_TRUE(p.wait_for("server starting\n")) << p.err;
    {
      RpcClient c;
      EXPECT_NE(c.set_option_text(0x11030001, path), 0);
      EXPECT_NE(c.set_option_text(0x11030001, ""), 0);
    }
    ASSERT_TRUE(p.wait_for("no SSLKeyFile specified\n")) << p.err.size();
    ASSERT_TRUE(wait_for_file_text(log, "no SSLKeyFile specified\n"));
    kill(p.pid, SIGTERM);
    Result r = p.finish();
    EXPECT_EQ(r.status, 0);
    const std::string cut_start = "unable to initialize SSL from '/nonexistent/";
    struct Target {
      const char *name;
      std::string text, prefix; /* a line's prefix before the message */
    } targets[] = {{"debug", r.err, std::string(d.name) + ": "}, {"log file", read_file(log), "hh:mm:ss "}};
    for (const Target &t : targets) {
      size_t at = t.text.find(cut_start);
      ASSERT_NE(at, std::string::npos) << t.name;
      size_t end = t.text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << t.name;
      const std::string line = t.text.substr(at, end + 1 - at);
      EXPECT_LE(t.prefix.size() + line.size(), 8191u) << t.name;
      EXPECT_GT(t.prefix.size() + line.size(), 8191u - 3) << t.name << ": cut short of the line";
      EXPECT_TRUE(valid_utf8(line)) << t.name;
      const std::string next = t.text.substr(end + 1, t.prefix.size() + 24);
      EXPECT_EQ(next.substr(t.prefix.size()), "no SSLKeyFile specified\n") << t.name << ": [" << next << "]";
    }
    unlink(log.c_str());
  }
}

}  // namespace
