/* The VM's option list from CLASSPATH and QMR_JVM_OPTS, the entries of a
 * class-loader path (no VM needed), and VM creations that fail: each in a
 * child process of its own, since a process creates the VM once. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jdbc/j-common.h"
#include "jdbc/j-vm.h"
#include "support/tests/proc_util.h"

namespace {

using Opts = std::vector<std::string>;

TEST(JvmOptions, SplitAtWhiteSpaceBeforeADash) {
  const struct {
    const char *classpath;
    const char *opts;
    Opts want;
  } kCases[] = {
      {nullptr, nullptr, {"-Djava.class.path=.", "-Xrs"}},
      {"", nullptr, {"-Djava.class.path=", "-Xrs"}},
      {"/a.jar:/b", nullptr, {"-Djava.class.path=/a.jar:/b", "-Xrs"}},
      {".", "  -Xms64m  -Xmx512m ", {"-Djava.class.path=.", "-Xms64m", "-Xmx512m", "-Xrs"}},
      {".", "-Dlist=a -b", {"-Djava.class.path=.", "-Dlist=a", "-b", "-Xrs"}},
      {".", "-Xmx512m -Dname=a b  -verbose:gc",
       {"-Djava.class.path=.", "-Xmx512m", "-Dname=a b", "-verbose:gc", "-Xrs"}},
      {".", "   ", {"-Djava.class.path=.", "-Xrs"}},
      {".", "", {"-Djava.class.path=.", "-Xrs"}},
      {".", "-a\t-b\n-c", {"-Djava.class.path=.", "-a", "-b", "-c", "-Xrs"}},
      {".", "-Dx=1-2 -Dy= -z", {"-Djava.class.path=.", "-Dx=1-2", "-Dy=", "-z", "-Xrs"}},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(jvm_build_options(c.classpath, c.opts), c.want)
        << (c.opts ? c.opts : "(unset)");
  }
}

TEST(JvmOptions, OnlyTheFirstHundredOptionsAreTaken) {
  std::string opts;
  for (int i = 0; i < 150; i++) opts += "-Dp" + std::to_string(i) + "=v ";
  Opts got = jvm_build_options(".", opts.c_str());
  ASSERT_EQ(got.size(), 102u); /* class path, 100 options, -Xrs */
  EXPECT_EQ(got[1], "-Dp0=v");
  EXPECT_EQ(got[100], "-Dp99=v");
  EXPECT_EQ(got[101], "-Xrs");
}

TEST(JvmOptions, ClassPathIsCutAt1000Bytes) {
  std::string cp(1500, 'c');
  Opts got = jvm_build_options(cp.c_str(), nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "-Djava.class.path=" + std::string(1000, 'c'));
}

TEST(ClassLoaderPath, EntriesKeepALeadingColon) {
  const struct {
    const char *path;
    std::vector<std::string> want;
  } kCases[] = {
      {"/opt/a.jar:/opt/classes/", {"/opt/a.jar", "/opt/classes/"}},
      {"a::b", {"a", ":b"}},
      {"", {}},
      {":", {}},
      {"::", {}},
      {"a:", {"a"}},
      {"x", {"x"}},
  };
  for (const auto &c : kCases) {
    char **v = nullptr;
    int n = classpath_entries(c.path, &v);
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) got.push_back(v[i]);
    EXPECT_EQ(got, c.want) << c.path;
    for (int i = 0; i < n; i++) std::free(v[i]);
    std::free(v);
  }
}

/* Options the VM refuses at different points of its start: while it reads
 * them (invalid arguments), and once it has set up part of itself (a thread
 * stack too small for it; -1). A second creation is not tried: it answers
 * the first one's code, and the process goes on (a second attempt after the
 * later failures aborts the process with a crash report). */
TEST(JvmCreation, FailedCreationIsNotTriedAgain) {
  const struct {
    const char *opts;
    int code;
  } kCases[] = {{"-Xmxnonsense", -6}, {"-Xss1k", -1}, {"-XX:ThreadStackSize=1", -1}};
  char dir[] = "/tmp/qmr_jvmopt_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const auto &c : kCases) {
    testproc::Result r = testproc::run_child([&] {
      if (chdir(dir) != 0) _exit(3); /* where a crash report would go */
      setenv("CLASSPATH", ".", 1);
      setenv("QMR_JVM_OPTS", c.opts, 1);
      if (jvm_threads_create() != 0) _exit(3);
      int first = StartJavaVM();
      int second = StartJavaVM();
      fprintf(stderr, "\ncodes %d %d\n", first, second);
    });
    EXPECT_EQ(r.signal, 0) << c.opts;
    EXPECT_EQ(r.status, 0) << c.opts;
    EXPECT_NE(r.err.find("\ncodes " + std::to_string(c.code) + " " + std::to_string(c.code) + "\n"),
              std::string::npos)
        << c.opts << ": " << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a crash report in " << dir;
  std::filesystem::remove_all(dir);
}

/* Options the VM accepts at first and then ends the process for while it
 * starts (heap sizes that contradict each other, a metaspace too small for
 * its first classes, an agent library that is not there, a class archive
 * dump, which ends it with status 0): a level-1 line names the failed
 * creation first, and the process ends with status 1, without a crash
 * report. */
TEST(JvmCreation, VmThatEndsTheProcessWhileStartingIsLogged) {
  char dir[] = "/tmp/qmr_jvmopt_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string archive = std::string(dir) + "/dump.jsa";
  const std::string dump = "-Xshare:dump -XX:SharedClassListFile=/dev/null -XX:SharedArchiveFile=" + archive;
  const std::string kOptionSets[] = {"-Xms2g -Xmx1g", "-XX:MaxMetaspaceSize=1k", "-agentlib:qmr_no_such_agent",
                                     dump};
  for (const std::string &opts : kOptionSets) {
    testproc::Result r = testproc::run_child([&] {
      if (chdir(dir) != 0) _exit(3);
      setenv("CLASSPATH", ".", 1);
      setenv("QMR_JVM_OPTS", opts.c_str(), 1);
      if (jvm_threads_create() != 0) _exit(3);
      int rc = StartJavaVM();
      fprintf(stderr, "\nreturned %d\n", rc);
    });
    EXPECT_EQ(r.signal, 0) << opts;
    EXPECT_EQ(r.status, 1) << opts << ": " << r.err;
    EXPECT_NE(r.err.find("Java VM ended the process while it was being created (status 1)\n"), std::string::npos)
        << opts << ": " << r.err;
    EXPECT_EQ(r.err.find("returned"), std::string::npos) << opts;
    EXPECT_EQ(r.err.find("hs_err"), std::string::npos) << opts;
  }
  for (const auto &e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().rfind("hs_err", 0), std::string::npos) << e.path();
  std::filesystem::remove_all(dir);
}

}  // namespace
