/* Option scanning, usage text, response files and catalog translation of the
 * usage text. Parsing runs in forked children: option variables, the program
 * description and exits stay inside the case. */
#include "support/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/tests/proc_util.h"

namespace {

using testproc::run_child;

// Parsing writes these only inside forked children, so every child starts from the parent's zeros
// and nulls.
int o_noauto, o_maxrows, o_jet, o_norowset, o_loglevel, o_debug;
const char *o_initsql, *o_logfile, *o_internal;

/* The agent's table, written out as the command line documents it. */
const OptionDesc agent_rows[] = {
    {"noautocommit", 'C', 0, &o_noauto, "turn autocommit off by default"},
    {"maxrows", 'm', 3, &o_maxrows, "maximum allowed rows to fetch"},
    {"initsql", 'i', 1, &o_initsql, "execute SQL from this file for every connection made"},
    {"jetfix", 'j', 0, &o_jet, "Jet Engine Compatibility Features"},
    {"norowsetlimit", 'r', 0, &o_norowset, "turn off rowset size limit"},
    {"loglevel", 'l', 2, &o_loglevel, "log level"},
    {"logfile", 'L', 1, &o_logfile, "log file"},
    {"debug", 'd', 0, &o_debug, "debug mode"},
    {"internal", 0, 1, &o_internal, ""},
    {nullptr, 0, 0, nullptr, nullptr},
};

/* Parses args (argv[0] = "/usr/bin/prog") and prints the settings. */
void parse_and_print(const std::vector<std::string> &args, unsigned flags = 2) {
  // -1 in the printout means loglevel was not given; the other variables keep their zero start.
  o_loglevel = -1;
  program_desc = {};
  program_desc.banner = "B\n";
  program_desc.usage_tail = "";
  // Flags 2 allows @file expansion of the last argument, as the response-file tests show; 0x10 and
  // 0x20 change how scanning treats a non-option word.
  program_desc.flags = flags;
  program_desc.options = agent_rows;
  std::vector<char *> av;
  // Static, so the argv[0] storage outlives the call; the printed name comes out as "prog",
  // without the directory.
  static std::string argv0 = "/usr/bin/prog";
  av.push_back(argv0.data());
  for (const std::string &a : args) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  int ac = static_cast<int>(av.size() - 1);
  char **argv = av.data();
  // Both count and vector are passed by address because expansion can replace them.
  parse_options(&ac, &argv);
  // No trailing newline, so the captured stderr compares exactly against the expected strings.
  fprintf(stderr, "name=%s C=%d m=%d i=%s j=%d r=%d l=%d L=%s d=%d internal=%s", program_desc.name,
          o_noauto, o_maxrows, o_initsql ? o_initsql : "-", o_jet, o_norowset, o_loglevel,
          o_logfile ? o_logfile : "-", o_debug, o_internal ? o_internal : "-");
}

// This block is printed for every parse error. Short letters appear in table order, bracketed long
// forms wrap, and help texts start in a column three past the longest shown name. The "internal"
// row appears nowhere.
const char *kUsageProg =
    "B\n"
    "\n"
    "Usage:\n"
    "  prog [-CmijrlLd] [+noautocommit] [+maxrows num] [+initsql arg] [+jetfix]\n"
    "       [+norowsetlimit] [+loglevel num] [+logfile arg] [+debug]\n"
    "  +noautocommit    turn autocommit off by default\n"
    "  +maxrows         maximum allowed rows to fetch\n"
    "  +initsql         execute SQL from this file for every connection made\n"
    "  +jetfix          Jet Engine Compatibility Features\n"
    "  +norowsetlimit   turn off rowset size limit\n"
    "  +loglevel        log level\n"
    "  +logfile         log file\n"
    "  +debug           debug mode\n";

// Notable cases: "+logl" and "+nor" are unique prefixes. In "-dl5" a value-taking letter takes the
// rest of its group. "-L +odd" takes the next word verbatim even though it starts with '+'. "--"
// ends options. Lone "-" and "+" and other plain words are skipped while scanning continues. A
// non-numeric value such as "abc" gives 0.
TEST(OptionScan, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    const char *expected;
  } cases[] = {
      {{"-l3"}, "name=prog C=0 m=0 i=- j=0 r=0 l=3 L=- d=0 internal=-"},
      {{"-l", "3"}, "name=prog C=0 m=0 i=- j=0 r=0 l=3 L=- d=0 internal=-"},
      {{"--loglevel=3"}, "name=prog C=0 m=0 i=- j=0 r=0 l=3 L=- d=0 internal=-"},
      {{"--loglevel", "3"}, "name=prog C=0 m=0 i=- j=0 r=0 l=3 L=- d=0 internal=-"},
      {{"+loglevel", "3"}, "name=prog C=0 m=0 i=- j=0 r=0 l=3 L=- d=0 internal=-"},
      {{"+loglevel=7"}, "name=prog C=0 m=0 i=- j=0 r=0 l=7 L=- d=0 internal=-"},
      {{"+logl", "3"}, "name=prog C=0 m=0 i=- j=0 r=0 l=3 L=- d=0 internal=-"},
      {{"-dC"}, "name=prog C=1 m=0 i=- j=0 r=0 l=-1 L=- d=1 internal=-"},
      {{"-dl5"}, "name=prog C=0 m=0 i=- j=0 r=0 l=5 L=- d=1 internal=-"},
      {{"-jr", "-m", "50"}, "name=prog C=0 m=50 i=- j=1 r=1 l=-1 L=- d=0 internal=-"},
      {{"+internal", "tcp=3,udp=4"}, "name=prog C=0 m=0 i=- j=0 r=0 l=-1 L=- d=0 internal=tcp=3,udp=4"},
      {{"+int", ""}, "name=prog C=0 m=0 i=- j=0 r=0 l=-1 L=- d=0 internal="},
      {{"+initsql=/x.sql", "-L", "+odd"}, "name=prog C=0 m=0 i=/x.sql j=0 r=0 l=-1 L=+odd d=0 internal=-"},
      {{"--", "-d"}, "name=prog C=0 m=0 i=- j=0 r=0 l=-1 L=- d=0 internal=-"},
      {{"-C", "--", "-d"}, "name=prog C=1 m=0 i=- j=0 r=0 l=-1 L=- d=0 internal=-"},
      {{"word", "-d", "other"}, "name=prog C=0 m=0 i=- j=0 r=0 l=-1 L=- d=1 internal=-"},
      {{"+loglevel", "abc"}, "name=prog C=0 m=0 i=- j=0 r=0 l=0 L=- d=0 internal=-"},
      {{"-", "+", "-d"}, "name=prog C=0 m=0 i=- j=0 r=0 l=-1 L=- d=1 internal=-"},
      {{"+nor"}, "name=prog C=0 m=0 i=- j=0 r=1 l=-1 L=- d=0 internal=-"},
  };
  for (const Case &c : cases) {
    auto r = run_child([&] { parse_and_print(c.args); });
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, c.expected) << c.args[0];
  }
}

// Every error prints the same usage text and exits 1. "--in" is ambiguous because the hidden
// "internal" row still counts for prefix matching.
TEST(OptionScan, ErrorsPrintUsageAndExitOne) {
  std::vector<std::vector<std::string>> cases = {
      {"+log", "3"},      /* ambiguous: loglevel, logfile */
      {"+no"},            /* ambiguous: noautocommit, norowsetlimit */
      {"-x"},             /* no such letter */
      {"-dx"},            /* bad letter inside a group */
      {"+nosuch"},
      {"--nosuch=1"},
      {"-l"},             /* missing argument */
      {"+loglevel"},      /* missing argument */
      {"+debug=1"},       /* a flag takes no argument */
      {"--in", "x"},      /* ambiguous: initsql, internal */
  };
  for (const auto &args : cases) {
    auto r = run_child([&] { parse_and_print(args); });
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, kUsageProg) << args[0];
  }
}

TEST(OptionScan, ExactMatchWinsOverLongerNames) {
  // Statics let the capture-free child lambda reach the table and variables. "log" is both a full
  // name and a prefix of "logfile", and the exact match wins.
  static int a_log, a_logfile;
  static const OptionDesc rows[] = {
      {"logfile", 0, 0, &a_logfile, "f"},
      {"log", 0, 0, &a_log, "l"},
      {nullptr, 0, 0, nullptr, nullptr},
  };
  auto r = run_child([] {
    program_desc = {};
    program_desc.options = rows;
    char a0[] = "p", a1[] = "+log";
    char *av[] = {a0, a1, nullptr};
    int ac = 2;
    char **argv = av;
    parse_options(&ac, &argv);
    fprintf(stderr, "%d %d", a_log, a_logfile);
  });
  EXPECT_EQ(r.err, "1 0");
}

TEST(OptionScan, PosixlyCorrectStopsAtFirstNonOption) {
  auto r = run_child([] {
    // With POSIXLY_CORRECT, scanning stops at "word", so -d is never seen.
    setenv("POSIXLY_CORRECT", "1", 1);
    parse_and_print({"-C", "word", "-d"});
  });
  EXPECT_EQ(r.err, "name=prog C=1 m=0 i=- j=0 r=0 l=-1 L=- d=0 internal=-");
  // Flag 0x10 stops the same way without the environment variable, while 0x20 makes the non-option
  // word an error that prints usage and exits 1.
  auto stop = run_child([] { parse_and_print({"-C", "word", "-d"}, 0x10); });
  EXPECT_EQ(stop.err, "name=prog C=1 m=0 i=- j=0 r=0 l=-1 L=- d=0 internal=-");
  auto in_order = run_child([] { parse_and_print({"-C", "word"}, 0x20); });
  EXPECT_EQ(in_order.status, 1);
  EXPECT_EQ(in_order.err, kUsageProg);
}

TEST(Usage, LongProgramNameIndentsContinuationLines) {
  auto r = run_child([] {
    program_desc = {};
    program_desc.name = "a-very-long-program-name-of-forty-chars!";
    program_desc.banner = "Banner line one\nline two\n";
    program_desc.usage_tail = "files...";
    program_desc.options = agent_rows;
    // The continuation indent of 43 is the two leading blanks, the 40-character name and one
    // blank. Items move to a new line once the current one is full, and usage_tail follows the
    // last item.
    print_usage();
  });
  /* 40 + 2 blanks, then each item's own leading blank */
  const std::string indent(43, ' ');
  EXPECT_EQ(r.err,
            "Banner line one\nline two\n\nUsage:\n"
            "  a-very-long-program-name-of-forty-chars! [-CmijrlLd] [+noautocommit]\n" +
                indent + "[+maxrows num] [+initsql arg]\n" + indent +
                "[+jetfix] [+norowsetlimit]\n" + indent + "[+loglevel num] [+logfile arg]\n" +
                indent + "[+debug] files...\n"
                "  +noautocommit    turn autocommit off by default\n"
                "  +maxrows         maximum allowed rows to fetch\n"
                "  +initsql         execute SQL from this file for every connection made\n"
                "  +jetfix          Jet Engine Compatibility Features\n"
                "  +norowsetlimit   turn off rowset size limit\n"
                "  +loglevel        log level\n"
                "  +logfile         log file\n"
                "  +debug           debug mode\n");
}

// With no letters in the table the "[-...]" group is left out, and the empty banner still leaves
// the blank line. The null-help row and "internal" are omitted from both lists. The type-4 row
// shows "arg", and the help column sits three past "+alpha".
TEST(Usage, HiddenRowsAndNoLetters) {
  static int x;
  static const OptionDesc rows[] = {
      {"alpha", 0, 0, &x, "first"},
      {"hidden", 0, 0, &x, nullptr},
      {"internal", 0, 1, &x, "shown elsewhere but never here"},
      {"be", 0, 4, nullptr, "call"},
      {nullptr, 0, 0, nullptr, nullptr},
  };
  auto r = run_child([] {
    program_desc = {};
    program_desc.name = "p";
    program_desc.banner = "";
    program_desc.options = rows;
    print_usage();
  });
  EXPECT_EQ(r.err,
            "\nUsage:\n  p [+alpha] [+be arg]\n"
            "  +alpha   first\n"
            "  +be      call\n");
}

TEST(Usage, TranslatedThroughCatalog) {
  auto r = run_child([] {
    setenv("LANGUAGE", "xx", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    // Messages come from the "quillmar" catalog under the build tree's locale directory.
    // Translated header and help texts replace the originals, "log file" has no entry and prints
    // unchanged, and the help column stays three past "+loglevel".
    setenv("QMR_LOCALEDIR", QMR_BINARY_DIR "/locale", 1);
    init_messages("quillmar");
    program_desc = {};
    program_desc.name = "p";
    program_desc.banner = "B\n";
    static const OptionDesc rows[] = {
        {"loglevel", 'l', 2, nullptr, "log level"},
        {"debug", 'd', 0, nullptr, "debug mode"},
        {"logfile", 'L', 1, nullptr, "log file"},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    program_desc.options = rows;
    print_usage();
  });
  EXPECT_EQ(r.err,
            "B\n\nGebrauch:\n  p [-ldL] [+loglevel num] [+debug] [+logfile arg]\n"
            "  +loglevel   Protokollstufe\n"
            "  +debug      Fehlersuche\n"
            "  +logfile    log file\n");
}

TEST(OptionCall, TypeFourCallsTargetWithRow) {
  static const OptionDesc *seen;
  // The handler is stored as a void* in the target field; for type 4, parsing calls it with a
  // pointer to its own row, and the child prints that row's name.
  static OptionHandler handler = [](const OptionDesc *row) { seen = row; };
  static const OptionDesc rows[] = {
      {"hook", 'k', 4, reinterpret_cast<void *>(handler), "h"},
      {nullptr, 0, 0, nullptr, nullptr},
  };
  auto r = run_child([] {
    program_desc = {};
    program_desc.options = rows;
    char a0[] = "p", a1[] = "-kvalue";
    char *av[] = {a0, a1, nullptr};
    int ac = 2;
    char **argv = av;
    parse_options(&ac, &argv);
    fprintf(stderr, "%s", seen ? seen->name : "none");
  });
  EXPECT_EQ(r.err, "hook");
}

/* --- response files --- */

std::string write_temp(const std::string &content) {
  // mkstemp creates a uniquely named file from the template and fills in the X's; the caller
  // unlinks it.
  char path[] = "/tmp/qmr_rsp_XXXXXX";
  int fd = mkstemp(path);
  FILE *f = fdopen(fd, "w");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return path;
}

// args is taken by value so the mutable strings live through the call. Afterwards every entry and
// the array itself are released with free, so the result must be heap-allocated even when nothing
// was expanded, and it must be null-terminated.
std::vector<std::string> expand(std::vector<std::string> args, unsigned flags = 2) {
  std::vector<char *> av;
  for (std::string &a : args) av.push_back(a.data());
  av.push_back(nullptr);
  int ac = static_cast<int>(args.size());
  char **argv = av.data();
  expand_response_file(&ac, &argv, flags);
  std::vector<std::string> out;
  for (int i = 0; i < ac; i++) out.emplace_back(argv[i]);
  EXPECT_EQ(argv[ac], nullptr);
  for (int i = 0; i < ac; i++) free(argv[i]);
  free(argv);
  return out;
}

// Double or single quotes group words, and "" gives an empty word. '\r' is part of a word, and a
// newline ends an open quote. A closing quote ends the word, so "ab"cd gives two words. The other
// quote character inside quotes is kept as text, an unclosed quote runs to the end of the file, an
// empty file adds no words, and a 600-character word comes through whole.
TEST(ResponseFile, WordsOfTheFileReplaceLastArgument) {
  const std::string long_word(600, 'w');
  struct Case {
    std::string content;
    std::vector<std::string> words;
  } cases[] = {
      {"+internal \"tcp=3,udp=4\"\n", {"+internal", "tcp=3,udp=4"}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\r\nb", {"a\r", "b"}},
      {"  last", {"last"}},
      {"\"cut\nnext", {"cut", "next"}},
      {"'single quoted' x", {"single quoted", "x"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"\t a \t\n\n b\t", {"a", "b"}},
      {"", {}},
      {"\"open to end", {"open to end"}},
      {long_word + " z", {long_word, "z"}},
  };
  for (const Case &c : cases) {
    std::string path = write_temp(c.content);
    std::vector<std::string> expected = {"prog", "-d"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(expand({"prog", "-d", "@" + path}), expected) << c.content;
    unlink(path.c_str());
  }
}

// Only a last-position @ argument is expanded, and only with flag 2. Forty-five ordinary arguments
// come back unchanged.
TEST(ResponseFile, AtArgumentNotLastOrWithoutFlagPassesThrough) {
  std::string path = write_temp("x y\n");
  EXPECT_EQ(expand({"prog", "@" + path, "-d"}), (std::vector<std::string>{"prog", "@" + path, "-d"}));
  EXPECT_EQ(expand({"prog", "@" + path}, 1), (std::vector<std::string>{"prog", "@" + path}));
  EXPECT_EQ(expand({"prog", "@" + path}, 2), (std::vector<std::string>{"prog", "x", "y"}));
  std::vector<std::string> many = {"prog"};
  for (int i = 0; i < 45; i++) many.push_back("arg" + std::to_string(i));
  EXPECT_EQ(expand(many), many);
  unlink(path.c_str());
}

/* A file that cannot be opened, and files that open but cannot be read: a
 * directory, and one whose first read fails (the process's memory at
 * address 0). */
TEST(ResponseFile, UnreadableFileIsLoggedAndFatal) {
  // mkdtemp gives a real directory, which opens but cannot be read.
  char dir[] = "/tmp/qmr_rspdir_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/nonexistent/dir/file", "unable to open response file /nonexistent/dir/file\n"},
      {dir, std::string("unable to read response file ") + dir + " (Is a directory)\n"},
      {"/proc/self/mem", "unable to read response file /proc/self/mem (Input/output error)\n"},
  };
  for (const Case &c : cases) {
    auto r = run_child([&] {
      expand({"prog", "@" + c.path});
      fputs("expanded", stderr);
    });
    // Exit 1, with only the message on stderr, shows that expansion never returned to print
    // "expanded".
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, c.message);
  }
  rmdir(dir);
}

TEST(ResponseFile, ParseOptionsReadsOptionsFromFile) {
  // Words from the file join the command line after -d, so the options inside the file take effect
  // just as typed ones would.
  std::string path = write_temp("+internal \"tcp=3,udp=4\" -l 4\n");
  auto r = run_child([&] { parse_and_print({"-d", "@" + path}); });
  EXPECT_EQ(r.err, "name=prog C=0 m=0 i=- j=0 r=0 l=4 L=- d=1 internal=tcp=3,udp=4");
  unlink(path.c_str());
}

}  // namespace
