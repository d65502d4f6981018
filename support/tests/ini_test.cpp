// INI documents: line ends, sections, comments, quotes and continuation
// lines; lookups; reload on change; editing and saving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ini.h"

namespace {

const std::string kFixtures = std::string(QMR_SOURCE_DIR) + "/tests/fixtures/ini/";

/* A scratch directory removed with its files at the end of a test. */
struct TempDir {
  std::string path;
  std::vector<std::string> files;
  // mkdtemp fills in the XXXXXX in place. On failure the check fails and path falls back to /tmp,
  // so later paths still form.
  TempDir() {
    char tmpl[] = "/tmp/ini_test.XXXXXX";
    char *p = mkdtemp(tmpl);
    EXPECT_NE(p, nullptr);
    path = p ? p : "/tmp";
  }
  // Only the files recorded in files are removed before rmdir, which fails on a directory that
  // still holds anything. A test that creates a file by other means pushes its path here.
  ~TempDir() {
    for (const auto &f : files) unlink(f.c_str());
    rmdir(path.c_str());
  }
  // Writes the bytes exactly, in binary and truncating, so CR, Ctrl-Z and NUL bytes reach the
  // parser unchanged.
  std::string write(const std::string &name, const std::string &bytes) {
    std::string full = path + "/" + name;
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    files.push_back(full);
    return full;
  }
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets both access and modification time to whole seconds, so the reload test controls the time
// ini_load compares.
void set_mtime(const std::string &path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/* One line per entry: "[section]", "key=value", "~value" (value-only) or
 * "" (comment line), each followed by "#comment" when it has one. */
std::vector<std::string> render(const IniDocument *doc) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < doc->count; ++i) {
    const IniEntry &e = doc->entries[i];
    std::string s;
    // Section wins over key, and key over value. An entry with none of the three renders as empty
    // text, so a comment line shows as just "#comment".
    if (e.section)
      s = "[" + std::string(e.section) + "]";
    else if (e.key)
      s = std::string(e.key) + "=" + (e.value ? e.value : "(null)");
    else if (e.value)
      s = "~" + std::string(e.value);
    if (e.comment) s += "#" + std::string(e.comment);
    out.push_back(s);
  }
  return out;
}

struct Doc {
  IniDocument *d = nullptr;
  // ini_close accepts null (checked in FailuresLeaveNothingOpen), so a Doc whose open failed is
  // still closed without harm.
  ~Doc() { ini_close(d); }
};

struct LookupCase {
  const char *section;
  const char *key;
  const char *value; /* null: not found */
};

// Sections and keys match without regard to case, but only the first section of a name is
// searched. So "Name" gives "agent" rather than the later "[general]" value, and "Other" in a
// second "[General]" is not found. Quotes stay in the value, a section name must match whole
// ("Protocol" misses "Protocol TCP"), and continuation text is not a key.
const LookupCase kLookups[] = {
    {"General", "Name", "agent"},
    {"general", "NAME", "agent"},
    {"GENERAL", "Port", "6500"},
    {"General", "Path", "\"/opt/q m r\""},
    {"General", "Semi", "x;y"},
    {"General", "Empty", ""},
    {"General", "Quoted", "'a;b'"},
    {"protocol tcp", "timeout", "30"},
    {"Protocol TCP", "Long", "first"},
    {"General", "Other", nullptr},  /* only in a later section of the name */
    {"General", "orphan", nullptr}, /* before any section */
    {"General", "continued part", nullptr},
    {"NoSuch", "Name", nullptr},
    {"Protocol", "Timeout", nullptr},
};

class IniLineEnds : public ::testing::TestWithParam<const char *> {};

// Each fixture holds the same document with a different line ending, so every lookup and the
// rendered entries must equal the LF result.
TEST_P(IniLineEnds, EveryLineEndParsesLikeLf) {
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, (kFixtures + GetParam()).c_str()), 0);
  for (const auto &c : kLookups) {
    int rc = ini_find(doc.d, c.section, c.key);
    if (c.value) {
      ASSERT_EQ(rc, 0) << c.section << "/" << c.key;
      EXPECT_STREQ(doc.d->cur_value, c.value) << c.section << "/" << c.key;
    } else {
      EXPECT_EQ(rc, -1) << c.section << "/" << c.key;
    }
  }
  // "Empty=#only comment" is a key with an empty value and a comment. The continuation line
  // renders as "~continued part" right after "Long".
  const std::vector<std::string> expected = {
      "# leading comment",
      "orphan=before any section",
      "[General]",
      "Name=agent",
      "Port=6500",
      "Path=\"/opt/q m r\"# where it lives",
      "Semi=x;y",
      "Empty=#only comment",
      "Quoted='a;b'# note",
      "[Protocol TCP]# the transport",
      "Timeout=30",
      "Long=first",
      "~continued part",
      "[general]",
      "Name=second",
      "[General]",
      "Other=never found",
  };
  EXPECT_EQ(render(doc.d), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IniLineEnds,
                         ::testing::Values("lf.ini", "crlf.ini", "cr.ini", "ctrlz.ini",
                                           "no_final_eol.ini", "nul_lines.ini"),
                         [](const auto &info) {
                           // The test name is the fixture name up to its first dot, for example
                           // "no_final_eol".
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// With a null key the section alone is looked up, and cur_section holds the name as written in the
// file ("Protocol TCP"), not as asked.
TEST(IniFind, SectionAloneIsFoundWithoutKey) {
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, (kFixtures + "lf.ini").c_str()), 0);
  EXPECT_EQ(ini_find(doc.d, "protocol TCP", nullptr), 0);
  EXPECT_STREQ(doc.d->cur_section, "Protocol TCP");
  EXPECT_EQ(ini_find(doc.d, "Missing", nullptr), -1);
}

struct ParseCase {
  const char *name;
  std::string text;
  std::vector<std::string> entries;
};

TEST(IniParse, LineRules) {
  // Traced from the expected entries: ";" starts a comment only first in a value or after a blank
  // or tab, so "x;y" stays whole and "k= ;y" gives an empty value. Quotes protect it, and an
  // unclosed quote keeps the rest of the line. A line starting with a blank or tab is a
  // continuation even when it holds "=". Anything after "]" other than blanks and a comment drops
  // the rest, comment included.
  const ParseCase cases[] = {
      {"section", "[a]\n", {"[a]"}},
      {"section name trimmed", "[  a b  ]\n", {"[a b]"}},
      {"section comment", "[a]  ;c\n", {"[a]#c"}},
      {"section comment after tab", "[a]\t; c\n", {"[a]# c"}},
      {"text after bracket ignored", "[a] junk ;c\n", {"[a]"}},
      {"section without bracket", "[a\n", {}},
      {"empty section names", "[]\n[   ]\n", {}},
      {"comment line", ";hello\n", {"#hello"}},
      {"indented comment", "  ; indented\n", {"# indented"}},
      {"indented section", "\t[ind]\n", {"[ind]"}},
      {"continuation lines", "k=v\n  more  \n\tmore2\n", {"k=v", "~more", "~more2"}},
      {"indented key line is a continuation", " key = v\n", {"~key = v"}},
      {"line without equals", "novalue\n", {}},
      {"semicolon inside value", "k = x;y\n", {"k=x;y"}},
      {"semicolon first in value", "k= ;y\n", {"k=#y"}},
      {"quoted semicolon", "k = 'a;b' ; note\n", {"k='a;b'# note"}},
      {"double quoted", "k = \"a ;b\" ;c\n", {"k=\"a ;b\"#c"}},
      {"unclosed quote", "k = 'open ;x\n", {"k='open ;x"}},
      {"empty value", "k =\n", {"k="}},
      {"comment after tab", "k = a\t;c\n", {"k=a#c"}},
      {"comment keeps inner blanks", "k = a  ;  c  \n", {"k=a#  c"}},
      {"key right-trimmed", "key with spaces \t = v\n", {"key with spaces=v"}},
      {"empty key", "=v\n", {"=v"}},
      {"second equals in value", "k = a = b\n", {"k=a = b"}},
      {"trailing blanks cut before line end", "k = x \t\f\n", {"k=x"}},
      {"last line keeps trailing blanks", "k = x  ", {"k=x  "}},
      {"empty file", "", {}},
      {"only line ends", "\n\r\n\r\x1a\n", {}},
      {"crlf", "a = 1\r\n\r\nb = 2\r\n", {"a=1", "b=2"}},
      {"cr and ctrl-z", "a = 1\rb = 2\x1a", {"a=1", "b=2"}},
      {"nul ends a line", std::string("a = 1 \0b = 2\n", 13), {"a=1", "b=2"}},
  };
  // All cases share one directory, each in its own file "case<n>.ini", so a case never sees
  // another case's text.
  TempDir dir;
  int n = 0;
  for (const auto &c : cases) {
    std::string path = dir.write("case" + std::to_string(n++) + ".ini", c.text);
    Doc doc;
    ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0) << c.name;
    EXPECT_EQ(render(doc.d), c.entries) << c.name;
  }
}

// The value is 300000 bytes with a ";" that follows a 'v', so it stays in the value, and the line
// after it must still parse.
TEST(IniParse, VeryLongLinesAreKeptWhole) {
  TempDir dir;
  std::string value(300000, 'v');
  value[150000] = ';';  // not after white space: part of the value
  std::string path = dir.write("long.ini", "[s]\nbig = " + value + "\nafter = 1\n");
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0);
  ASSERT_EQ(ini_find(doc.d, "s", "big"), 0);
  EXPECT_EQ(std::string(doc.d->cur_value), value);
  ASSERT_EQ(ini_find(doc.d, "s", "after"), 0);
  EXPECT_STREQ(doc.d->cur_value, "1");
}

// One section line plus 1000 keys make 1001 entries. The growth step from 790 gives the first
// capacity that holds them. "S"/"K999" also exercises case-insensitive lookup: 999*3 = 2997.
TEST(IniParse, EntryArrayGrowsPastItsFirstCapacity) {
  TempDir dir;
  std::string text = "[s]\n";
  for (int i = 0; i < 1000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i * 3) + "\n";
  std::string path = dir.write("many.ini", text);
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0);
  EXPECT_EQ(doc.d->count, 1001u);
  // 103, then capacity + capacity / 2 + 1 each time: 155, 233, 350, 526, 790, 1186.
  EXPECT_EQ(doc.d->capacity, 1186u);
  ASSERT_EQ(ini_find(doc.d, "S", "K999"), 0);
  EXPECT_STREQ(doc.d->cur_value, "2997");
}

TEST(IniOpen, FailuresLeaveNothingOpen) {
  TempDir dir;
  const std::string paths[] = {dir.path + "/missing.ini", dir.path};
  for (const auto &p : paths) {
    // doc starts as a non-null pointer, so the check shows that ini_open itself writes null on
    // failure. The two paths are a missing file and a directory.
    IniDocument *doc = reinterpret_cast<IniDocument *>(0x1);
    EXPECT_EQ(ini_open(&doc, p.c_str()), -1) << p;
    EXPECT_EQ(doc, nullptr);
  }
  EXPECT_EQ(ini_close(nullptr), 0);
}

TEST(IniOpen, CreateFlagMakesAnEmptyDocument) {
  TempDir dir;
  std::string path = dir.path + "/made.ini";
  dir.files.push_back(path);
  Doc doc;
  // Opening a missing file with the create flag gives a document with no entries and makes the
  // file on disk. The path was pushed into files so the TempDir removes it.
  ASSERT_EQ(ini_open_create(&doc.d, path.c_str(), 1), 0);
  EXPECT_EQ(doc.d->count, 0u);
  EXPECT_EQ(ini_find(doc.d, "s", "k"), -1);
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
}

TEST(IniReload, UnchangedAnswersZeroAndChangedAnswersOne) {
  TempDir dir;
  const std::string original = "[s]\nk = one\n";
  std::string path = dir.write("r.ini", original);
  set_mtime(path, 1000000000);
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0);
  // Keeping the old entries pointer shows whether the document was rebuilt.
  IniEntry *entries = doc.d->entries;

  // Same size and time: the file is not read again, entries stay.
  EXPECT_EQ(ini_load(doc.d), 0);
  EXPECT_EQ(ini_reload(doc.d), 0);
  EXPECT_EQ(doc.d->entries, entries);

  // Same contents with a new time: the digest shows no change.
  dir.write("r.ini", original);
  set_mtime(path, 1000000100);
  EXPECT_EQ(ini_load(doc.d), 0);
  EXPECT_EQ(doc.d->entries, entries);
  // When the digest matches, the stored mtime keeps the old value even though the file's time
  // moved on.
  EXPECT_EQ(doc.d->mtime, 1000000000);
  ASSERT_EQ(ini_find(doc.d, "s", "k"), 0);
  EXPECT_STREQ(doc.d->cur_value, "one");

  // Same size, other contents, new time.
  dir.write("r.ini", "[s]\nk = two\n");
  set_mtime(path, 1000000200);
  // Same size and new time but other bytes: ini_load answers 1, rereads, and takes the new mtime.
  EXPECT_EQ(ini_load(doc.d), 1);
  ASSERT_EQ(ini_find(doc.d, "s", "k"), 0);
  EXPECT_STREQ(doc.d->cur_value, "two");
  EXPECT_EQ(doc.d->mtime, 1000000200);

  // Other size.
  dir.write("r.ini", "[s]\nk = three\n");
  // No set_mtime before this call: the size differs, so ini_reload reports 1 whatever the file
  // time is.
  EXPECT_EQ(ini_reload(doc.d), 1);
  ASSERT_EQ(ini_find(doc.d, "s", "k"), 0);
  EXPECT_STREQ(doc.d->cur_value, "three");

  // Gone.
  unlink(path.c_str());
  // A vanished file answers -1.
  EXPECT_EQ(ini_load(doc.d), -1);
}

TEST(IniIterate, NextVisitsSectionsKeysAndValuesSkippingComments) {
  TempDir dir;
  std::string path = dir.write("it.ini", "top = 1\n[s]\n;c\nk=v\n  more\n");
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0);
  struct Step {
    int kind;
    const char *section, *key, *value;
  };
  const Step steps[] = {
      {INI_KIND_KEY, nullptr, "top", "1"},
      {INI_KIND_SECTION, "s", nullptr, nullptr},
      {INI_KIND_KEY, "s", "k", "v"},
      {INI_KIND_VALUE, "s", nullptr, "more"},
  };
  // The comment line ";c" is skipped. "top" comes before any section, so its section is not
  // checked. After the last entry ini_next answers -1 and sets INI_STATE_AT_END until ini_rewind
  // clears it.
  ASSERT_EQ(ini_rewind(doc.d), 0);
  for (const auto &s : steps) {
    ASSERT_EQ(ini_next(doc.d), 0);
    EXPECT_EQ(doc.d->state & INI_STATE_KIND_MASK, s.kind);
    if (s.section) {
      EXPECT_STREQ(doc.d->cur_section, s.section);
    }
    if (s.key)
      EXPECT_STREQ(doc.d->cur_key, s.key);
    else
      EXPECT_EQ(doc.d->cur_key, nullptr);
    if (s.value)
      EXPECT_STREQ(doc.d->cur_value, s.value);
    else
      EXPECT_EQ(doc.d->cur_value, nullptr);
  }
  EXPECT_EQ(ini_next(doc.d), -1);
  EXPECT_NE(doc.d->state & INI_STATE_AT_END, 0);
  ASSERT_EQ(ini_rewind(doc.d), 0);
  EXPECT_EQ(doc.d->state & INI_STATE_AT_END, 0);
  ASSERT_EQ(ini_next(doc.d), 0);
  EXPECT_STREQ(doc.d->cur_key, "top");
}

TEST(IniEdit, SetRemoveAndSaveWriteTheLayout) {
  TempDir dir;
  std::string path =
      dir.write("e.ini", "[a]\nk=1\nlonger=2\n;  note\nold=3\n[b] ;bee\nx=9\n[d]\ny=1 ;why\n  cont\n;plain\n");
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0);
  // A null value removes a key, and a null key with a null value removes a section. Removing
  // something absent answers 0, while a value without a key is refused with -1.
  EXPECT_EQ(ini_set(doc.d, "A", "K", "one"), 0);
  EXPECT_EQ(ini_set(doc.d, "a", "new", "4"), 0);
  EXPECT_EQ(ini_set(doc.d, "a", "old", nullptr), 0);
  EXPECT_EQ(ini_set(doc.d, "c", "z", "5"), 0);
  EXPECT_EQ(ini_set(doc.d, "d", nullptr, "value without key"), -1);
  EXPECT_EQ(ini_set(doc.d, "b", nullptr, nullptr), 0);
  EXPECT_EQ(ini_set(doc.d, "no such section", nullptr, nullptr), 0);
  EXPECT_EQ(ini_set(doc.d, "a", "no such key", nullptr), 0);
  // Edits set dirty; a successful save clears it.
  EXPECT_EQ(doc.d->dirty, 1);
  EXPECT_EQ(ini_save(doc.d), 0);
  EXPECT_EQ(doc.d->dirty, 0);
  EXPECT_EQ(slurp(path),
            "[a]\n"
            "k      = one\n"
            "longer = 2\n"
            "new    = 4\n"
            "\n"
            "[d]\n"
            "y = 1\t;why\n"
            "  cont\n"
            ";plain\n"
            "\n"
            "[c]\n"
            "z = 5\n");
  // What was saved is what the document holds: a reload finds no change.
  EXPECT_EQ(ini_load(doc.d), 0);
  Doc again;
  ASSERT_EQ(ini_open(&again.d, path.c_str()), 0);
  ASSERT_EQ(ini_find(again.d, "a", "k"), 0);
  EXPECT_STREQ(again.d->cur_value, "one");
  EXPECT_EQ(ini_find(again.d, "a", "old"), -1);
  EXPECT_EQ(ini_find(again.d, "b", nullptr), -1);
}

TEST(IniEdit, SaveOfUnwritableFileReportsFailureAndStaysDirty) {
  TempDir dir;
  std::string path = dir.write("w.ini", "[s]\nk=1\n");
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0);
  ASSERT_EQ(ini_set(doc.d, "s", "k", "2"), 0);
  // path is freed and replaced by a heap copy inside a missing directory, so the save must fail.
  // dirty staying 1 keeps the edit marked unsaved.
  std::free(doc.d->path);
  doc.d->path = strdup((dir.path + "/no/such/dir.ini").c_str());
  EXPECT_EQ(ini_save(doc.d), -1);
  EXPECT_EQ(doc.d->dirty, 1);
}

TEST(IniEdit, MergeReplacesKeysWithTheirContinuationsAndAppendsSections) {
  TempDir dir;
  std::string p1 = dir.write("m1.ini", "[a]\nk=1\n  cont\nm=2\n");
  std::string p2 = dir.write("m2.ini", "pre=0\n[A]\nk=new\n  c2\n;skip\nz=3\n[b]\n;keep\ny=4\n");
  Doc d1, d2;
  ASSERT_EQ(ini_open(&d1.d, p1.c_str()), 0);
  ASSERT_EQ(ini_open(&d2.d, p2.c_str()), 0);
  // "[A]" merges into "[a]" without regard to case. "k" is replaced together with its
  // continuation, "z" is appended after "m", and ";skip" inside the merged section is not copied.
  // "pre", which comes before any section, is not taken, and the new section "[b]" is appended
  // whole with its comment.
  EXPECT_EQ(ini_merge(d1.d, d2.d), 0);
  const std::vector<std::string> expected = {"[a]", "k=new", "~c2", "m=2", "z=3", "[b]", "#keep", "y=4"};
  EXPECT_EQ(render(d1.d), expected);
  ini_close(d2.d);
  // Set to null so d2's destructor does not close it a second time. The lookup after it shows that
  // d1 holds copies.
  d2.d = nullptr;
  // Copies: the other document's texts are gone, ours still read.
  ASSERT_EQ(ini_find(d1.d, "b", "y"), 0);
  EXPECT_STREQ(d1.d->cur_value, "4");
}

TEST(IniEdit, AddEntryCopiesOrBorrowsTexts) {
  TempDir dir;
  std::string path = dir.write("add.ini", "");
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0);
  char section[] = "s";
  static const char borrowed[] = "kept";
  // The last argument chooses between copying (1, recorded as INI_OWN_SECTION) and borrowing (0,
  // the caller's pointer kept as is). That is why borrowed has static storage and outlives the
  // document.
  EXPECT_EQ(ini_add_entry(doc.d, section, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(ini_add_entry(doc.d, nullptr, "k", borrowed, nullptr, 0), 0);
  section[0] = 'X';
  ASSERT_EQ(ini_find(doc.d, "s", "k"), 0);
  EXPECT_EQ(doc.d->cur_value, borrowed);
  EXPECT_EQ(doc.d->entries[0].flags, INI_OWN_SECTION);
  EXPECT_EQ(doc.d->entries[1].flags, 0);
}

TEST(IniEdit, DocumentNotLoadedRefusesEveryOperation) {
  TempDir dir;
  std::string path = dir.write("c.ini", "[s]\nk=1\n");
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, path.c_str()), 0);
  // ini_clear drops the entries and text. Every operation then answers -1 until ini_load, which
  // counts the reread as a change and returns 1.
  ini_clear(doc.d);
  EXPECT_EQ(doc.d->count, 0u);
  EXPECT_EQ(doc.d->text, nullptr);
  EXPECT_EQ(ini_find(doc.d, "s", "k"), -1);
  EXPECT_EQ(ini_rewind(doc.d), -1);
  EXPECT_EQ(ini_next(doc.d), -1);
  EXPECT_EQ(ini_add_entry(doc.d, "s", nullptr, nullptr, nullptr, 1), -1);
  EXPECT_EQ(ini_set(doc.d, "s", "k", "2"), -1);
  EXPECT_EQ(ini_save(doc.d), -1);
  // Loading again brings it back.
  EXPECT_EQ(ini_load(doc.d), 1);
  EXPECT_EQ(ini_find(doc.d, "s", "k"), 0);
}

TEST(IniConcurrency, LookupsFromSeveralThreadsSeeConsistentValues) {
  Doc doc;
  ASSERT_EQ(ini_open(&doc.d, (kFixtures + "crlf.ini").c_str()), 0);
  std::vector<std::thread> threads;
  // Each thread counts into its own slot, so the counters are never written by two threads at
  // once.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // cur_value is shared; only the answer is compared here.
        if (ini_find(doc.d, "protocol tcp", "timeout") != 0) failures[t]++;
        if (ini_find(doc.d, "General", "Other") != -1) failures[t]++;
      }
    });
  for (auto &th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
