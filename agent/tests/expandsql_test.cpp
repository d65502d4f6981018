/* Template expander: substitution, conditional sections and their tests,
 * the in-place unescaping of wildcards, and templates cut short. */
#include "agent/expandsql.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One argument slot of a case: when present is false the expander receives a null pointer in that
// position, and text is not read.
struct Arg {
  bool present;
  const char *text;
};
const Arg kAbsent = {false, nullptr};
// Builds a present argument; the text is copied into writable storage by expand before the
// expander sees it.
Arg A(const char *s) { return Arg{true, s}; }

struct Case {
  const char *name;
  std::string tmpl;
  std::vector<Arg> args;
  std::string expected;
  // Argument buffer contents expected after expansion, compared position by position, which is how
  // the in-place unescaping of wildcards is observed.
  std::vector<const char *> argsAfter; /* empty: not checked */
};

/* Escape helpers written as the raw bytes of the template format. */
std::string arg(int k) { return std::string("\xFF\x01", 2) + char(k); }
// The cases pair a section opened with id n with the elif, els and end calls that use the same n,
// pick the test by t and the 1-based argument by k; each parameter is written as a single byte, so
// only values up to 255 can be expressed.
std::string ifs(int n, int t, int k) { return std::string("\xFF\x02", 2) + char(n) + char(t) + char(k); }
std::string elif(int n, int t, int k) { return std::string("\xFF\x03", 2) + char(n) + char(t) + char(k); }
std::string els(int n) { return std::string("\xFF\x04", 2) + char(n); }
std::string end(int n) { return std::string("\xFF\x05", 2) + char(n); }

// Copies every argument into store so the expander may rewrite it in place, then points ptrs at
// those copies; the caller keeps both vectors alive to inspect the rewritten arguments afterwards.
std::string expand(const std::string &tmpl, std::vector<std::string> &store, const std::vector<Arg> &in,
                   std::vector<char *> &ptrs) {
  store.clear();
  ptrs.clear();
  store.reserve(in.size());
  for (const Arg &a : in) store.push_back(a.present ? a.text : "");
  // The pointers are taken only after store is completely filled, so no later push_back can move a
  // string out from under them; absent arguments become null pointers.
  for (size_t i = 0; i < in.size(); ++i) ptrs.push_back(in[i].present ? store[i].data() : nullptr);
  MplPool pool;
  mpl_start(&pool);
  // The return code is expected to be 0 for every case, including templates that end in the middle
  // of an escape or section.
  int rc = expandSqlTemplate(&pool, tmpl.c_str(), ptrs.data(), (int)ptrs.size());
  EXPECT_EQ(rc, 0);
  // The finished text is copied into a std::string before mpl_destroy, so the returned value does
  // not depend on the pool.
  std::string out(static_cast<const char *>(mpl_finish(&pool)));
  mpl_destroy(&pool);
  return out;
}

// Built once on first call as a function-local static and shared by every later call.
const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"DeleteWithOneArgument", "DELETE FROM " + arg(1), {A("T1")}, "DELETE FROM T1", {}},
      {"DeleteWithoutArgumentsGivesNull", "DELETE FROM " + arg(1), {}, "DELETE FROM NULL", {}},
      {"ArgumentBeyondCountGivesNull", arg(1) + "," + arg(3), {A("a"), A("b")}, "a,NULL", {}},
      {"AbsentArgumentGivesNothing", "[" + arg(1) + "]", {kAbsent}, "[]", {}},
      {"ArgumentsInsertedUnchanged", arg(2) + " " + arg(1), {A("x\xFF\x01\x01y"), A("%_\\")},
       "%_\\ x\xFF\x01\x01y", {}},
      {"NothingEscapesAreSkipped", "a\xFF\x06" "b\xFF\xFE" "c", {}, "abc", {}},
      {"TextWithoutEscapes", "SELECT 1", {}, "SELECT 1", {}},
      {"EmptyTemplate", "", {}, "", {}},
      // Test 2 (restricts): the Part's two-way section.
      {"RestrictingPatternKeepsFirst", ifs(1, 2, 1) + "A" + els(1) + "B" + end(1), {A("x%")}, "A", {}},
      {"LonePercentKeepsFinalAlternative", ifs(1, 2, 1) + "A" + els(1) + "B" + end(1), {A("%")}, "B", {}},
      {"BlankValueDoesNotRestrict", ifs(1, 2, 1) + "A" + els(1) + "B" + end(1), {A("   ")}, "B", {}},
      {"AbsentValueDoesNotRestrict", ifs(1, 2, 1) + "A" + els(1) + "B" + end(1), {kAbsent}, "B", {}},
      {"MissingArgumentTestsAsEmpty", ifs(1, 2, 3) + "A" + els(1) + "B" + end(1), {A("x")}, "B", {}},
      // Test 1 (restricts nothing).
      {"Test1PassesForEmpty", "<" + ifs(4, 1, 1) + "all" + end(4) + ">", {A("")}, "<all>", {}},
      {"Test1PassesForPercent", "<" + ifs(4, 1, 1) + "all" + end(4) + ">", {A("%")}, "<all>", {}},
      {"Test1FailsForName", "<" + ifs(4, 1, 1) + "all" + end(4) + ">", {A("T%")}, "<>", {}},
      {"Test1PassesForArgumentBeyondCount", "<" + ifs(4, 1, 0x7F) + "all" + end(4) + ">", {}, "<all>", {}},
      // Test 3 (unescaped wildcard) and its in-place unescaping.
      {"Test3EscapedUnderscoreDropsAndUnescapes", "x" + ifs(1, 3, 1) + " LIKE " + arg(1) + end(1) + "y",
       {A("a\\_b")}, "xy", {"a_b"}},
      {"Test3UnescapedWildcardKeepsSection",
       "c" + ifs(1, 3, 1) + " LIKE '" + arg(1) + "'" + els(1) + " = '" + arg(1) + "'" + end(1), {A("T\\_%")},
       "c LIKE 'T\\_%'", {"T\\_%"}},
      {"Test3AbsentFails", ifs(1, 3, 1) + "A" + els(1) + "B" + end(1), {kAbsent}, "B", {}},
      {"Test3EmptyFails", ifs(1, 3, 1) + "A" + els(1) + "B" + end(1), {A("")}, "B", {}},
      {"Test3LeadingWildcard", ifs(1, 3, 1) + "A" + els(1) + "B" + end(1), {A("_x")}, "A", {}},
      // Test 4 (no unescaped wildcard) with the unescaping seen in the output.
      {"Test4EscapedPercentPassesAndUnescapes", "c" + ifs(2, 4, 1) + " = '" + arg(1) + "'" + end(2),
       {A("50\\%\\_x\\y")}, "c = '50%_x\\y'", {"50%_x\\y"}},
      {"Test4AbsentPasses", ifs(2, 4, 1) + "A" + els(2) + "B" + end(2), {kAbsent}, "A", {}},
      {"Test4WildcardFails", ifs(2, 4, 1) + "A" + els(2) + "B" + end(2), {A("a%")}, "B", {"a%"}},
      {"UnknownTestNeverPasses", ifs(1, 9, 1) + "A" + els(1) + "B" + end(1), {A("x")}, "B", {}},
      // Alternatives: first passing one wins; later ones are dropped.
      {"SecondAlternativeChosen",
       ifs(1, 2, 1) + "one" + elif(1, 2, 2) + "two" + elif(1, 2, 3) + "three" + els(1) + "none" + end(1) + ".",
       {A(""), A("b"), A("c")}, "two.", {}},
      {"FirstAlternativeDropsTheRest", ifs(1, 2, 1) + "one" + elif(1, 2, 2) + "two" + els(1) + "none" + end(1),
       {A("a"), A("b")}, "one", {}},
      {"FinalAlternativeWhenAllFail", ifs(1, 2, 1) + "one" + elif(1, 2, 2) + "two" + els(1) + "none" + end(1),
       {A(""), A("%")}, "none", {}},
      {"FailedSectionWithoutAlternativeDropsBody", "a" + ifs(1, 2, 1) + "b" + end(1) + "c", {A("")}, "ac", {}},
      // Nesting with distinct ids.
      {"NestedSectionsKept", ifs(1, 2, 1) + "[" + ifs(2, 2, 2) + "in" + els(2) + "out" + end(2) + "]" + end(1),
       {A("a"), A("")}, "[out]", {}},
      {"NestedSectionsDroppedWithOuter",
       ifs(1, 2, 1) + "[" + ifs(2, 2, 2) + "in" + end(2) + "]" + els(1) + "x" + end(1), {A(""), A("b")}, "x", {}},
      // Cut short by the terminator.
      {"FailedSectionWithoutEndStopsExpansion", "a" + ifs(1, 2, 1) + "b", {A("")}, "a", {}},
      {"KeptAlternativeWithoutEndStopsAtNextAlternative", "a" + ifs(1, 2, 1) + "b" + els(1) + "c", {A("x")}, "ab",
       {}},
      {"ArgumentEscapeCutShort", std::string("a\xFF\x01", 3), {A("x")}, "a", {}},
      {"LoneEscapeByteAtEnd", std::string("a\xFF", 2), {}, "a", {}},
      {"SectionEscapeCutShort", std::string("a\xFF\x02\x01\x02", 5), {A("x")}, "a", {}},
  };
  return c;
}

// Each case gets fresh argument storage, and SCOPED_TRACE attaches the case name to any failure
// inside the loop.
TEST(ExpandSqlTemplate, TableOfTemplates) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    EXPECT_EQ(expand(c.tmpl, store, c.args, ptrs), c.expected);
    // Only the first argsAfter.size() arguments are compared; for example
    // Test3EscapedUnderscoreDropsAndUnescapes expects "a\\_b" to read "a_b" afterwards.
    for (size_t i = 0; i < c.argsAfter.size(); ++i) EXPECT_STREQ(ptrs[i], c.argsAfter[i]);
  }
}

// The pool already holds "pre:" before the call, so the expander must append to the object under
// construction rather than start a new one.
TEST(ExpandSqlTemplate, AppendsToObjectAlreadyBeingBuilt) {
  MplPool pool;
  mpl_start(&pool);
  mpl_grow(&pool, "pre:", 4);
  char t1[] = "T1";
  char *args[] = {t1};
  std::string tmpl = "DELETE FROM " + arg(1);
  EXPECT_EQ(expandSqlTemplate(&pool, tmpl.c_str(), args, 1), 0);
  EXPECT_STREQ(static_cast<const char *>(mpl_finish(&pool)), "pre:DELETE FROM T1");
  mpl_destroy(&pool);
}

// Two copies of a 20000-byte argument plus the two brackets give 20002 * 2 - 20000 = 40002 bytes,
// well past any small initial pool size.
TEST(ExpandSqlTemplate, LongArgumentsGrowThePool) {
  std::string big(20000, 'x');
  // A mutable copy is made because the expander takes char pointers and may write into its
  // arguments.
  std::vector<char> buf(big.begin(), big.end());
  buf.push_back('\0');
  char *args[] = {buf.data()};
  std::string tmpl = "<" + arg(1) + arg(1) + ">";
  MplPool pool;
  mpl_start(&pool);
  expandSqlTemplate(&pool, tmpl.c_str(), args, 1);
  const char *out = static_cast<const char *>(mpl_finish(&pool));
  EXPECT_EQ(std::strlen(out), 40002u);
  EXPECT_EQ(std::string(out), "<" + big + big + ">");
  mpl_destroy(&pool);
}

} // namespace
