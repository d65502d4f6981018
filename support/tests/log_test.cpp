/* Logging: the no-target path, targets, prefixes, the date line, the format
 * escapes and the message catalog. Every case runs in a forked child so that
 * the target list starts in its never-set-up state. */
#include "support/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/options.h"
#include "support/tests/proc_util.h"

namespace {

using testproc::run_child;

// Each forked child appends to its own copy. Results reach the test only through the child's
// stderr, which is why each child prints it before exiting.
std::string captured;
// Ignores the target and level and appends the finished text as the target produced it, newline
// included.
void capture_emit(LogTarget *, int, const char *text) { captured += text; }

/* Prints what a callback target received to stderr, for the parent to see. */
void dump_captured() { fputs(captured.c_str(), stderr); }

// The environment is set before init_messages so the catalog comes from dir. LC_ALL selects a
// UTF-8 locale so multibyte text is handled as such.
void use_test_catalog(const char *dir = QMR_BINARY_DIR "/locale") {
  setenv("LANGUAGE", "xx", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("QMR_LOCALEDIR", dir, 1);
  init_messages("quillmar");
}

// With no target ever added, every level, negative or above 7, goes to stderr as the bare message
// plus a newline. There is no prefix, and the file and line arguments are not shown.
TEST(LogWithoutTarget, EveryLevelGoesRawToStderr) {
  struct Case {
    int level;
    const char *expected;
  } cases[] = {{7, "trace 7\n"}, {0, "trace 0\n"}, {3, "trace 3\n"}, {9, "trace 9\n"},
               {-2, "trace -2\n"}};
  for (const Case &c : cases) {
    auto r = run_child([&] { log_msg(c.level, "src", 42, "trace %d", c.level); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.expected) << "level " << c.level;
  }
}

TEST(LogControlCharacters, AreWrittenEscapedWithAndWithoutTarget) {
  // The literal is split after "\x01" and "\x7f" because a hex escape takes every hex digit that
  // follows; "\x01e" would be a single character.
  const char text[] = "a\nb\rc\td\x01" "e\x7f" "f\xc3\xa9";
  // \n, \r and \t become a backslash and a letter, and other control bytes, 0x7f included, become
  // \x with two hex digits. UTF-8 bytes pass as they are, and raw stderr and a target must show
  // the same text.
  const char want[] = "name [a\\nb\\rc\\td\\x01e\\x7ff\xc3\xa9]\n";
  auto raw = run_child([&] { log_msg(3, "src", 1, "name [%s]", text); });
  EXPECT_EQ(raw.err, want);
  auto target = run_child([&] {
    log_add_callback(capture_emit, nullptr, 7, ~0u, 0);
    log_msg(3, "src", 1, "name [%s]", text);
    fputs(captured.c_str(), stderr);
  });
  EXPECT_EQ(target.err, want);
  /* A message cut at the line's end still ends its line. */
  auto cut = run_child([] {
    // 5000 newlines escape to 10000 characters. The line keeps 4095 whole "\n" escapes (8190
    // characters) and then its own newline: 8191 in all, ending in '\n'.
    log_add_callback(capture_emit, nullptr, 7, ~0u, 0);
    std::string big(5000, '\n');
    log_msg(3, "src", 1, "%s", big.c_str());
    fprintf(stderr, "%zu %d", captured.size(), captured.back() == '\n');
  });
  EXPECT_EQ(cut.err, "8191 1");
}

TEST(LogWithoutTarget, FormatEscapes) {
  struct Case {
    const char *format;
    const char *expected;
  } cases[] = {
      {"100%% done", "100% done\n"},
      {"first line\nsecond line", "first line\n"},
      {"at %F:%L", "at fmt.c:17\n"},
      {"ends in %", "ends in \n"},
  };
  // %% gives %, only the first line of a format is used, %F and %L give the file and line
  // arguments, and a lone % at the end is dropped.
  for (const Case &c : cases) {
    auto r = run_child([&] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat"
      log_msg(3, "fmt.c", 17, c.format);
#pragma GCC diagnostic pop
    });
    EXPECT_EQ(r.err, c.expected) << c.format;
  }
}

TEST(LogErrno, PercentMShowsErrnoSavedAtEntry) {
  auto r = run_child([] {
    /* A catalog directory that does not exist: the lookup itself fails and
     * may change errno before "%m" is expanded. */
    use_test_catalog("/nonexistent-locale-dir");
    // %m shows the errno set just before each call, even though the failing catalog lookup runs in
    // between. Two %m in one message show the same text.
    errno = ENOENT;
    log_msg(3, "src", 1, "open: %m");
    errno = EACCES;
    log_add_callback(capture_emit, nullptr, 7, ~0u, 0);
    log_msg(3, "src", 2, "twice: %m / %m");
    dump_captured();
  });
  EXPECT_EQ(r.err,
            "open: No such file or directory\n"
            "twice: Permission denied / Permission denied\n");
}

TEST(LogErrno, SubstitutedTextIsNeverADirective) {
  auto r = run_child([] {
    use_test_catalog(); /* "Unknown error %u" translates to "Fehler %u (%%s)" */
    errno = 99999;
    // The "%%s" in the translated error text comes out as a literal "%s" that takes no argument,
    // so %d still gets 7 and the child exits 0.
    log_msg(3, "src", 1, "oops %m %d", 7);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "oops Fehler 99999 (%s) 7\n");
}

TEST(LogTargets, LevelFilterAndClamping) {
  auto r = run_child([] {
    // A target at level 3 takes levels 3 and below, negative ones included, and drops 4 and 7. A
    // level-7 target still takes level 12.
    log_add_callback(capture_emit, nullptr, 3, ~0u, 0);
    log_msg(7, "src", 1, "dropped %d", 7);
    log_msg(4, "src", 1, "dropped %d", 4);
    log_msg(3, "src", 1, "kept %d", 3);
    log_msg(-5, "src", 1, "kept %d", -5);
    dump_captured();
  });
  EXPECT_EQ(r.err, "kept 3\nkept -5\n");
  auto debug = run_child([] {
    log_add_callback(capture_emit, nullptr, 7, ~0u, 0);
    log_msg(12, "src", 1, "clamped %d", 12);
    dump_captured();
  });
  EXPECT_EQ(debug.err, "clamped 12\n");
}

TEST(LogTargets, StyleGivesPrefix) {
  struct Case {
    int style;
    const char *pattern; /* regex over the whole emitted text */
  } cases[] = {
      {0, "msg\n"},
      {LOG_STYLE_PROGRAM, "prog: msg\n"},
      {LOG_STYLE_LEVEL, "ERROR: msg\n"},
      {LOG_STYLE_LOCATION, "\\(file\\.c:12\\): msg\n"},
      {LOG_STYLE_LEVEL | LOG_STYLE_PROGRAM | LOG_STYLE_LOCATION, "ERROR prog \\(file\\.c:12\\): msg\n"},
      {LOG_STYLE_TIME, "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} msg\n"},
      {LOG_STYLE_TIME | LOG_STYLE_LEVEL,
       "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} ERROR: msg\n"},
      {LOG_STYLE_DATELINE | LOG_STYLE_TIME,
       "\n\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4}\n[0-9]{2}:[0-9]{2}:[0-9]{2} msg\n"},
  };
  // Level 3 shows as "ERROR". Several parts are joined by blanks and end in ": ", while time alone
  // ends in a blank. The date line, a newline, two tabs and the date, comes before the first
  // message.
  for (const Case &c : cases) {
    auto r = run_child([&] {
      program_desc.name = "prog";
      log_add_callback(capture_emit, nullptr, 7, ~0u, c.style);
      log_msg(3, "file.c", 12, "msg");
      dump_captured();
    });
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.pattern))) << "style " << c.style << ": [" << r.err << "]";
  }
}

TEST(LogTargets, FileTargetWritesDateLineOncePerDay) {
  auto r = run_child([] {
    FILE *f = tmpfile();
    // The level-7 message is dropped by this level-3 target before any date line is written. The
    // two kept messages share one date line.
    log_add_stream(f, 3, ~0u, LOG_STYLE_DATELINE | LOG_STYLE_TIME);
    log_msg(7, "src", 1, "not written");
    log_msg(3, "src", 1, "first");
    log_msg(3, "src", 1, "second");
    rewind(f);
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf, f);
    fwrite(buf, 1, n, stderr);
  });
  char date[64];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  // Builds the same layout as the date line the target writes, from today's local date.
  strftime(date, sizeof date, "\n\t\t%a %b %d %Y\n", &tm);
  std::string pattern = std::string(date) +
                        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] first\n"
                        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] second\n";
  EXPECT_TRUE(std::regex_match(r.err, std::regex(pattern))) << "[" << r.err << "]";
}

TEST(LogTargets, DebugTargetOnStderrHasProgramPrefix) {
  auto r = run_child([] {
    program_desc.name = "jdbcagent_mt";
    // Level 12 passes this level-7 target and gets the same program prefix.
    log_add_stream(stderr, 7, ~0u, LOG_STYLE_PROGRAM);
    log_msg(7, "dbsv_main", 1, "server starting");
    log_msg(12, "dbsv_main", 1, "level %d", 12);
  });
  EXPECT_EQ(r.err, "jdbcagent_mt: server starting\njdbcagent_mt: level 12\n");
}

TEST(LogTargets, LongMessageIsCutAtLineEnd) {
  auto r = run_child([] {
    log_add_callback(capture_emit, nullptr, 7, ~0u, LOG_STYLE_PROGRAM);
    program_desc.name = "p";
    std::string big(10000, 'a');
    // With the "p: " prefix, the 10000-character message is cut so the text the callback receives
    // is 8191 characters in all.
    log_msg(3, "src", 1, "%s", big.c_str());
    fprintf(stderr, "%zu", captured.size());
  });
  EXPECT_EQ(r.err, "8191");
}

/* One character of a test message: its bytes, and what a log line shows
 * of it (control characters escaped). */
struct Unit {
  std::string raw, shown;
};

// Leading characters become one-byte units of their own, so each pad byte shifts where the
// repeated units fall relative to the cut.
std::vector<Unit> units_of(const std::string &lead, const Unit &u, size_t count) {
  std::vector<Unit> out;
  for (char c : lead) out.push_back({std::string(1, c), std::string(1, c)});
  for (size_t i = 0; i < count; i++) out.push_back(u);
  return out;
}

/* A message longer than the line, then a short one, through the file
 * target and the debug target as the agent sets them up: each message ends
 * its own line, the long one within the 8192-byte line (8191 characters
 * with its newline), cut after the last whole character or escape that
 * fits. The boundary falls on every byte of 2-, 3- and 4-byte characters
 * and of escapes, and on text the formatter itself had to cut. */
TEST(LogTargets, CutMessageEndsItsLineAfterAWholeCharacter) {
  const Unit kAscii{"Z", "Z"}, kTwo{"\xc3\xa9", "\xc3\xa9"}, kThree{"\xe2\x82\xac", "\xe2\x82\xac"},
      kFour{"\xf0\x9d\x84\x9e", "\xf0\x9d\x84\x9e"}, kEscape{"\x01", "\\x01"}, kTab{"\t", "\\t"};
  struct Shape {
    const char *name;
    Unit unit;
    // Every shape overflows the line: 9000 ASCII, 4600 two-byte, 3100 three-byte and 2300
    // four-byte characters, 2300 four-character escapes, and 4600 two-character tab escapes.
    size_t count;
  } shapes[] = {
      {"ascii", kAscii, 9000}, {"2-byte", kTwo, 4600}, {"3-byte", kThree, 3100},
      {"4-byte", kFour, 2300}, {"escape", kEscape, 2300}, {"tab", kTab, 4600},
  };
  struct Target {
    const char *name;
    int style;
    size_t prefix; /* "hh:mm:ss " or "prog: " */
  } targets[] = {{"log file", LOG_STYLE_DATELINE | LOG_STYLE_TIME, 9}, {"debug", LOG_STYLE_PROGRAM, 6}};
  for (const Target &t : targets) {
    for (const Shape &shape : shapes) {
      // Pads of 0 to 3 bytes move the cut across every byte offset of the widest unit.
      for (size_t pad = 0; pad < 4; pad++) {
        std::vector<Unit> units = units_of(std::string(pad, 'a'), shape.unit, shape.count);
        std::string raw;
        for (const Unit &u : units) raw += u.raw;
        auto r = run_child([&] {
          program_desc.name = "prog";
          FILE *f = tmpfile();
          log_add_stream(f, 7, ~0u, t.style);
          log_msg(3, "src", 1, "%s", raw.c_str());
          log_msg(3, "src", 2, "no SSLKeyFile specified");
          rewind(f);
          std::string all;
          char buf[4096];
          size_t n;
          while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
          fputs(all.c_str(), stderr);
        });
        SCOPED_TRACE(std::string(t.name) + ", " + shape.name + ", " + std::to_string(pad) + " before");
        std::string text = r.err;
        // The text begins with the date line's leading newline, so the search starts at 1 to find
        // the end of the date line.
        if (t.style & LOG_STYLE_DATELINE) text = text.substr(text.find('\n', 1) + 1); /* the date line */
        size_t end = text.find('\n');
        std::string line = text.substr(0, end + 1), rest = text.substr(end + 1);
        EXPECT_LE(line.size(), 8191u);
        // Without a second line, or when it is shorter than the prefix, the checks below would be
        // meaningless, so the case fails here and moves on.
        if (end == std::string::npos || rest.size() < t.prefix || line.size() < t.prefix) {
          ADD_FAILURE() << "the short message is not on a line of its own: ..." << text.substr(text.size() - 60);
          continue;
        }
        EXPECT_EQ(rest.substr(t.prefix), "no SSLKeyFile specified\n");
        /* The whole units that fit the line with its newline. */
        const size_t room = 8190 - t.prefix;
        std::string want;
        for (const Unit &u : units) {
          if (want.size() + u.shown.size() > room) break;
          want += u.shown;
        }
        EXPECT_EQ(line.substr(t.prefix), want + "\n");
      }
    }
  }
}

TEST(LogTargets, OverlongFormatIsCutAt8192Characters) {
  auto r = run_child([] {
    log_add_callback(capture_emit, nullptr, 7, ~0u, 0);
    std::string fmt(9000, 'b');
    // The empty message's output is cleared, so only the long format is measured.
    log_msg(3, "src", 1, "%s", ""); /* nothing */
    captured.clear();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    log_msg(3, "src", 1, fmt.c_str());
#pragma GCC diagnostic pop
    fprintf(stderr, "%zu", captured.size());
  });
  /* 8192 characters of format + newline do not fit the 8192-byte line. */
  EXPECT_EQ(r.err, "8191");
  auto nl = run_child([] {
    std::string fmt(9000, 'b');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    log_msg(3, "src", 1, fmt.c_str());
#pragma GCC diagnostic pop
  });
  // Without a target, the full 8192-character cut format reaches stderr with its newline, 8193
  // bytes.
  EXPECT_EQ(nl.err, std::string(8192, 'b') + "\n");
}

TEST(LogCatalog, TranslationUsedOnlyWhenConversionsMatch) {
  struct Case {
    const char *format;
    const char *expected;
  } cases[] = {
      {"server starting", "Server startet\n"},
      {"count %d of %s", "Anzahl 3 von x\n"},
      {"value %d in %s", "value 3 in x\n"},
      {"plain text", "plain text\n"},
  };
  for (const Case &c : cases) {
    auto r = run_child([&] {
      use_test_catalog();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
      // Only formats with a conversion get the arguments 3 and "x", so each call matches its
      // format. Of those, only "count %d of %s" comes out translated.
      if (std::string(c.format).find('%') != std::string::npos)
        log_msg(3, "src", 1, c.format, 3, "x");
      else
        log_msg(3, "src", 1, c.format);
#pragma GCC diagnostic pop
    });
    EXPECT_EQ(r.err, c.expected) << c.format;
  }
}

}  // namespace

namespace {

TEST(LogConcurrency, ThreadsLoggingAtOnceGetOneDateLineAndWholeLines) {
  auto r = testproc::run_child([] {
    FILE *f = tmpfile();
    log_add_stream(f, 7, ~0u, LOG_STYLE_DATELINE | LOG_STYLE_TIME);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
      threads.emplace_back([t] {
        for (int i = 0; i < 200; i++) log_msg(7, "src", 1, "thread %d message %d", t, i);
      });
    for (std::thread &t : threads) t.join();
    rewind(f);
    int lines = 0, datelines = 0, bad = 0;
    char buf[256];
    // 8 threads of 200 messages must give 1600 lines, each matching whole. The single date line is
    // told apart by its leading tab, and the blank line before it is skipped.
    std::regex line("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] thread [0-7] message [0-9]+\n");
    while (fgets(buf, sizeof buf, f)) {
      if (buf[0] == '\n') continue;
      if (buf[0] == '\t') {
        datelines++;
        continue;
      }
      lines++;
      if (!std::regex_match(buf, line)) bad++;
    }
    fprintf(stderr, "%d %d %d", lines, datelines, bad);
  });
  EXPECT_EQ(r.err, "1600 1 0");
}

}  // namespace

namespace {

TEST(LogMaskNames, ItemsLookedUpExactly) {
  const LogMaskName table[] = {{"net", 1}, {"sql", 2}, {"jni", 4}};
  struct Case {
    const char *text;
    int rc;
    unsigned mask;
  } cases[] = {
      {"net", 0, 1},       {"sql,jni", 0, 6},   {"net,sql,jni", 0, 7},
      {"sql,bad,jni", -1, 2}, {"Net", -1, 0},  {"net, sql", -1, 1},
      {"net,", -1, 1},
  };
  for (const Case &c : cases) {
    // Items are comma-separated and matched exactly, with case and without blanks. An unknown or
    // empty item makes the call answer -1, leaving the bits of the items before it ("sql,bad,jni"
    // gives 2, "Net" gives 0). mask starts at 99 to show it is always written.
    unsigned mask = 99;
    EXPECT_EQ(log_parse_mask_names(c.text, table, 3, &mask), c.rc) << c.text;
    EXPECT_EQ(mask, c.mask) << c.text;
  }
}

TEST(LogTargets, SetLevelAndRemove) {
  auto r = testproc::run_child([] {
    // The target starts at level 7 with category mask 1. After log_set_level_all(t, 5), "c" at 5
    // passes while "x" and "y" at 6 do not.
    LogTarget *t = log_add_callback(capture_emit, nullptr, 7, 1, 0);
    log_set_level(t, 2, 1);   /* category 1 now only on levels 0-2 */
    log_msg(3, "src", 1, "a");
    log_msg(2, "src", 1, "b");
    log_set_level_all(t, 5);
    log_msg(5, "src", 1, "c");
    log_msg(6, "src", 1, "x");           /* above the level */
    log_msg_mask(6, "src", 1, 0, "d");  /* mask 0 passes every target at any level */
    log_msg_mask(5, "src", 1, 8, "e");  /* a category the target has */
    log_msg_mask(6, "src", 1, 8, "y");
    log_remove(t);
    log_msg(0, "src", 1, "gone");      /* set-up list without targets drops it */
    dump_captured();
  });
  EXPECT_EQ(r.err, "b\nc\nd\ne\n");
}

}  // namespace
