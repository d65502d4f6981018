/* The four deliverables as processes: usage text and exit status on command
 * line errors, option forms, response files, log targets, the message
 * catalog, and shutdown on signals. Every program gets, as the broker would
 * give it, a TCP listener on descriptor 3 and a UDP socket on descriptor 4,
 * so "+internal tcp=3" starts a server that runs until signalled. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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

}  // namespace
