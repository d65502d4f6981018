/* The VM's option list from CLASSPATH and QMR_JVM_OPTS, and the entries of
 * a class-loader path (no VM needed). */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "jdbc/j-common.h"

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

}  // namespace
