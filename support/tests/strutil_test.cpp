/* String helpers, comma lists and signal names. */
#include "support/strutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string take(char *p) {
  std::string s = p ? std::string(p) : std::string("<none>");
  std::free(p);
  return s;
}

// Same null mapping as take but without freeing, for pointers the test does not own, such as case
// inputs and path_set_ext results.
std::string opt(const char *p) { return p ? std::string(p) : std::string("<none>"); }

TEST(CommaList, CountsItemsIncludingTrailingEmptyOne) {
  struct Case {
    const char *list;
    int count;
  } cases[] = {
      {"tcp=3,udp=4", 2}, {"", 0}, {nullptr, 0}, {"a,", 2}, {"a", 1}, {",", 2}, {"a, b ,c", 3},
  };
  // Empty and null lists both count 0, but any comma adds an item even when it is empty: "a,"
  // counts 2 and "," counts 2; spaces never split, so "a, b ,c" counts 3.
  for (const Case &c : cases) EXPECT_EQ(strlist_count(c.list), c.count) << opt(c.list);
}

TEST(CommaList, ItemIsTrimmedAndNumberedFromOne) {
  struct Case {
    const char *list;
    unsigned n;
    const char *item;
  } cases[] = {
      {"tcp=3, udp=4", 2, "udp=4"},
      {"tcp=3, udp=4", 1, "tcp=3"},
      {"  tcp=3  ,udp=4", 1, "tcp=3"},
      {"tcp=3, udp=4", 3, "<none>"},  /* no second comma */
      {"tcp=3, udp=4", 0, "<none>"},
      {"", 1, "<none>"},
      {nullptr, 1, "<none>"},
      {"a,", 2, ""},                  /* the empty item after a final comma */
      {"a,", 3, ""},                  /* the scan stops at the comma ending the list */
      {"a,,b", 2, ""},
      {"a,,b", 3, "b"},
  };
  // Each item is a fresh heap copy, which is why take frees it; n is 1-based and both 0 and a
  // number past the last comma give none.
  for (const Case &c : cases)
    EXPECT_EQ(take(strlist_item(c.list, c.n)), c.item) << opt(c.list) << " #" << c.n;
}

TEST(CommaList, IndexNeedsItemFollowedByCommaOrEnd) {
  struct Case {
    const char *list;
    const char *item;
    int position;
  } cases[] = {
      {"a, b,c", "b", 2}, {"a, b,c", "c", 3}, {"a, b,c", "a", 1}, {"a, b ,c", "b", 0},
      {"a, bc", "b", 0},  {"a", "x", 0},      {nullptr, "a", 0},  {"a", nullptr, 0},
  };
  // Positions are 1-based and 0 means not found; unlike strlist_item there is no trimming after
  // the item, so "a, b ,c" misses "b" because a space follows it, and "a, bc" misses "b" because a
  // prefix is not enough.
  for (const Case &c : cases)
    EXPECT_EQ(strlist_index(c.list, c.item), c.position) << opt(c.list) << " / " << opt(c.item);
}

TEST(PathExtension, ModesStripReplaceOrDefault) {
  struct Case {
    const char *path;
    const char *ext;
    int mode;
    const char *result;
  } cases[] = {
      {"/etc/init", "sql", 2, "/etc/init.sql"},
      {"/etc/init.txt", "sql", 2, "/etc/init.txt"},
      {"/home/u/.profile", "x", 0, "/home/u/.profile"},
      {"a.b/c", "x", 1, "a.b/c.x"},
      {"a.b/c.d", "x", 1, "a.b/c.x"},
      {"a.b/c.d", "x", 0, "a.b/c"},
      {"file.tar.gz", "x", 0, "file.tar"},
      {"/home/u/.profile", "x", 2, "/home/u/.profile.x"},
      {"a.b", "x", 7, "a.b"},
  };
  // Traced from the cases: mode 0 strips only the last extension ("file.tar.gz" gives "file.tar"),
  // mode 1 replaces or adds one, mode 2 adds one only when there is none, and any other mode
  // leaves the path as it is; dots in directory names are ignored, and a leading dot (".profile")
  // does not count as an extension.
  for (const Case &c : cases)
    EXPECT_EQ(opt(path_set_ext(c.path, c.ext, c.mode)), c.result) << c.path << " mode " << c.mode;
}

TEST(PathExtension, ResultThatDoesNotFitIsNone) {
  std::string longest(PATH_EXT_MAX - 5, 'a');   /* + ".sql" = 4095 characters */
  EXPECT_EQ(opt(path_set_ext(longest.c_str(), "sql", 2)), longest + ".sql");
  std::string too_long(PATH_EXT_MAX - 4, 'a');  /* + ".sql" = 4096: no room for the NUL */
  // An over-long result comes back as null, never truncated.
  EXPECT_EQ(path_set_ext(too_long.c_str(), "sql", 2), nullptr);
}

TEST(PathExtensionThread, EachThreadKeepsItsOwnResult) {
  // opt rather than take: this pointer is not freed, and it must still read "/a/one.sql" after the
  // other thread's call.
  const char *mine = path_set_ext("/a/one", "sql", 2);
  std::string other;
  std::thread t([&] { other = opt(path_set_ext("/b/two", "txt", 2)); });
  t.join();
  EXPECT_EQ(opt(mine), "/a/one.sql");
  EXPECT_EQ(other, "/b/two.txt");
}

TEST(KeywordMatch, WholeWordCaseInsensitive) {
  struct Case {
    const char *keyword;
    const char *text;
    int offset; /* -1: no match */
  } cases[] = {
      {"select", "  SELECT *", 9},
      {"select", "SELECTX", -1},
      {"select", "select", 6},
      {"select", "sel", -1},
      {"from", "\tFrom\n t", 7},
  };
  for (const Case &c : cases) {
    // The match points past the keyword and any whitespace after it: "  SELECT *" gives 9 = 2
    // leading spaces + 6 letters + 1 space, and "\tFrom\n t" gives 7, stopping at 't'; the end of
    // the text also ends a word, so "select" alone gives 6.
    const char *r = match_keyword_nocase(c.keyword, c.text);
    if (c.offset < 0)
      EXPECT_EQ(r, nullptr) << c.text;
    else
      EXPECT_EQ(r, c.text + c.offset) << c.text;
  }
  // match_keyword is case-sensitive, so upper case fails here while the lower-case text matches.
  EXPECT_EQ(match_keyword("select", "SELECT *"), nullptr);
  const char *t = "select *";
  EXPECT_EQ(match_keyword("select", t), t + 7);
}

TEST(Quoting, UnquoteAndQuote) {
  // Quotes are stripped only when the same character opens and closes the text, so a lone "'"
  // stays; a space as the quote character turns stripping off, and a length of 4 makes only "'ab'"
  // count.
  EXPECT_EQ(take(text_unquote("'abc'", TEXT_WHOLE, '\'')), "abc");
  EXPECT_EQ(take(text_unquote("'a", TEXT_WHOLE, '\'')), "'a");
  EXPECT_EQ(take(text_unquote("'", TEXT_WHOLE, '\'')), "'");
  EXPECT_EQ(take(text_unquote("'abc'", TEXT_WHOLE, ' ')), "'abc'");
  EXPECT_EQ(take(text_unquote("\"x\"", TEXT_WHOLE, '\'')), "\"x\"");
  EXPECT_EQ(take(text_unquote(nullptr, 0, '\'')), "");
  EXPECT_EQ(take(text_unquote("'ab'cd", 4, '\'')), "ab");
  EXPECT_EQ(take(text_quote("ab", TEXT_WHOLE, '"')), "\"ab\"");
  // The one character is put at both ends, so '[' yields "[ab[" rather than a bracketed pair.
  EXPECT_EQ(take(text_quote("abcd", 2, '[')), "[ab[");
  EXPECT_EQ(take(text_quote("ab", TEXT_WHOLE, ' ')), "ab");
  EXPECT_EQ(take(text_quote(nullptr, TEXT_WHOLE, '\'')), "''");
}

TEST(Copies, NdupTakesLengthOrWholeText) {
  char *out = nullptr;
  // text_ndup stores its copy through out and answers 0; take frees each copy, so out can be
  // reused.
  EXPECT_EQ(text_ndup(&out, "abcdef", 3), 0);
  EXPECT_EQ(take(out), "abc");
  text_ndup(&out, "abcdef", TEXT_WHOLE);
  EXPECT_EQ(take(out), "abcdef");
  text_ndup(&out, nullptr, TEXT_WHOLE);
  EXPECT_EQ(take(out), "");
  text_ndup_unquoted(&out, "'abc'", TEXT_WHOLE);
  EXPECT_EQ(take(out), "abc");
  text_ndup_unquoted(&out, "'abc\"", TEXT_WHOLE);
  EXPECT_EQ(take(out), "'abc\"");
}

TEST(CaseCompare, UpperCasedDifferenceAndShorterFirst) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0}, {"abc", "abd", -1}, {"abd", "ABC", 1}, {"ab", "abc", -1},
      {"abc", "ab", 1},  {"", "", 0},        {"", "a", -1},
  };
  for (const Case &c : cases) {
    int r = text_casecmp(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // A shorter prefix answers exactly -1; otherwise the result is the difference of the upper-cased
  // characters, so "b" against "A" gives 'B' - 'A' = 1.
  EXPECT_EQ(text_casecmp("ab", "abc"), -1);
  EXPECT_EQ(text_casecmp("b", "A"), 'B' - 'A');
  EXPECT_EQ(text_ncasecmp("abcX", "ABCY", 3), 0);
  EXPECT_NE(text_ncasecmp("abcX", "ABCY", 4), 0);
  EXPECT_EQ(text_ncasecmp("ab", "abc", 5), -1);
}

TEST(CaseSearch, FindsPartIgnoringCase) {
  const char *t = "Protocol TCP";
  // The match starts at index 9, the 'T' after "Protocol ".
  EXPECT_EQ(text_casestr(t, "tcp"), t + 9);
  EXPECT_EQ(text_casestr(t, "udp"), nullptr);
  EXPECT_EQ(text_casestr("ab", "abc"), nullptr);
}

TEST(Trim, RightTrimAnswersLastKeptCharacter) {
  char a[] = "abc \t\n";
  // The trim writes a NUL after the last kept character and answers its address; all-whitespace
  // text is emptied and answers null.
  EXPECT_EQ(text_rtrim(a), a + 2);
  EXPECT_STREQ(a, "abc");
  char b[] = "   ";
  EXPECT_EQ(text_rtrim(b), nullptr);
  EXPECT_STREQ(b, "");
  char c[] = "";
  EXPECT_EQ(text_rtrim(c), nullptr);
  EXPECT_EQ(text_rtrim(nullptr), nullptr);
  char d[] = "MiXeD";
  EXPECT_STREQ(text_upper(d), "MIXED");
  EXPECT_STREQ(text_lower(d), "mixed");
}

TEST(SignalNames, TableLookupBothWays) {
  struct Case {
    int number;
    const char *name;
  } cases[] = {
      {1, "HUP"},   {2, "INT"},   {3, "QUIT"},  {6, "ABRT"},   {7, "BUS"},  {11, "SEGV"},
      {13, "PIPE"}, {15, "TERM"}, {17, "CHLD"}, {29, "IO"},    {30, "PWR"}, {31, "SYS"},
      {26, "VTALRM"}, {18, "CONT"}, {10, "USR1"}, {99, "<none>"}, {0, "<none>"}, {16, "<none>"},
  };
  // Numbers with no name in the table, here 0, 16 and 99, give none.
  for (const Case &c : cases) EXPECT_EQ(opt(signal_name(c.number)), c.name) << c.number;
  struct Back {
    const char *name;
    int number;
  } back[] = {{"SIGTERM", 15}, {"TERM", 15}, {"IOT", 6}, {"CLD", 17}, {"POLL", 29},
              {"term", -1},    {"SIGFOO", -1}};
  // Names are taken with or without "SIG" and include aliases such as IOT, CLD and POLL; lookup is
  // case-sensitive, so "term" gives -1.
  for (const Back &b : back) EXPECT_EQ(signal_number(b.name), b.number) << b.name;
}

TEST(ErrnoText, KnownAndUnknownValues) {
  EXPECT_EQ(std::string(errno_text(ENOENT)), "No such file or directory");
  // Values with no known text are formatted with their number.
  EXPECT_EQ(std::string(errno_text(99999)), "Unknown error 99999");
}

}  // namespace
