/* String helpers, comma lists and signal names. Copies are malloc'd and may
 * be null when memory is short; results kept in buffers (path_set_ext,
 * errno_text) are per thread, so concurrent callers never overwrite each
 * other's text. Character classes follow the locale's LC_CTYPE. */
#include "support/strutil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/log.h"
#include "support/options.h"

// The casts to unsigned char keep bytes above 127 from reaching toupper and isspace as negative
// values, which those functions do not accept.
static inline int up(char c) { return std::toupper(static_cast<unsigned char>(c)); }
static inline bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

static size_t span_length(const char *text, int length) {
  // TEXT_WHOLE and any other negative length both mean the whole NUL-terminated text.
  return length == TEXT_WHOLE || length < 0 ? std::strlen(text) : static_cast<size_t>(length);
}

char *text_rtrim(char *text) {
  if (!text || !*text) return nullptr;
  char *end = text + std::strlen(text);
  while (end > text && space(end[-1])) --end;
  *end = '\0';
  // For example, "ab  " becomes "ab" and the answer points at the 'b'; "   " becomes "" and the
  // answer is null.
  return end > text ? end - 1 : nullptr;
}

const char *path_set_ext(const char *path, const char *ext, int mode) {
  static thread_local char buffer[PATH_EXT_MAX];
  if (!path) path = "";
  if (!ext) ext = "";
  size_t len = std::strlen(path);
  // Only the last component is searched for a dot, so "dir.d/file" has no extension; a dot that
  // starts the component, as in ".profile", is not an extension either.
  const char *slash = std::strrchr(path, '/');
  const char *component = slash ? slash + 1 : path;
  const char *dot = std::strrchr(component, '.');
  size_t stem = (dot && dot != component) ? static_cast<size_t>(dot - path) : len;
  bool has_ext = stem != len;

  size_t keep = len;
  bool append = false;
  // For "x.tar.gz", STRIP gives "x.tar" and REPLACE with "zip" gives "x.tar.zip"; DEFAULT with
  // "txt" keeps "x.tar.gz" but turns "notes" into "notes.txt". Any other mode copies the path
  // unchanged.
  switch (mode) {
    case PATH_EXT_STRIP: keep = stem; break;
    case PATH_EXT_REPLACE: keep = stem; append = true; break;
    case PATH_EXT_DEFAULT: append = !has_ext; break;
    default: break;
  }
  size_t need = keep + (append ? 1 + std::strlen(ext) : 0);
  // need excludes the terminator, so the >= test leaves room for it.
  if (need >= sizeof buffer) return nullptr;
  std::memcpy(buffer, path, keep);
  buffer[keep] = '\0';
  if (append) {
    buffer[keep] = '.';
    std::strcpy(buffer + keep + 1, ext);
  }
  return buffer;
}

int text_ndup(char **out, const char *text, int length) {
  if (!text) text = "";
  size_t n = span_length(text, length);
  char *copy = static_cast<char *>(std::malloc(n + 1));
  if (copy) {
    std::memcpy(copy, text, n);
    copy[n] = '\0';
  }
  *out = copy;
  return 0;
}

int text_ndup_unquoted(char **out, const char *text, int length) {
  if (!text) text = "";
  size_t n = span_length(text, length);
  // Quotes are stripped only when the same quote character opens and closes the span: "'ab'" gives
  // "ab", while "'ab\"" and a lone quote are copied whole.
  if (n >= 2 && (text[0] == '\'' || text[0] == '"') && text[n - 1] == text[0])
    return text_ndup(out, text + 1, static_cast<int>(n - 2));
  return text_ndup(out, text, static_cast<int>(n));
}

const char *errno_text(int err) {
  static thread_local char buffer[256];
  // Known values go through the GNU strerror_r, which answers either the buffer or a text of its
  // own; unknown values get the translated "Unknown error %u" written into the buffer.
  if (strerrordesc_np(err) != nullptr) return strerror_r(err, buffer, sizeof buffer);
  std::snprintf(buffer, sizeof buffer, translate_format("Unknown error %u"),
                static_cast<unsigned>(err));
  return buffer;
}

const char *text_casestr(const char *text, const char *part) {
  if (!text || !part) return nullptr;
  size_t tn = std::strlen(text), pn = std::strlen(part);
  if (pn > tn) return nullptr;
  // Every start position is tried in turn, comparing uppercased bytes, so "Select" is found in
  // "xSELECTy" at offset 1; an empty part matches at offset 0.
  for (size_t i = 0; i + pn <= tn; i++) {
    size_t k = 0;
    while (k < pn && up(text[i + k]) == up(part[k])) k++;
    if (k == pn) return text + i;
  }
  return nullptr;
}

char *text_quote(const char *text, int length, char quote) {
  if (!text) text = "";
  size_t n = span_length(text, length);
  // A quote of ' ' means no quoting, and the answer is a plain copy.
  if (quote == ' ') {
    char *copy;
    text_ndup(&copy, text, static_cast<int>(n));
    return copy;
  }
  char *q = static_cast<char *>(std::malloc(n + 3));
  if (!q) return nullptr;
  q[0] = quote;
  std::memcpy(q + 1, text, n);
  q[n + 1] = quote;
  q[n + 2] = '\0';
  return q;
}

char *text_unquote(const char *text, int length, char quote) {
  char *copy;
  if (!text) {
    text_ndup(&copy, "", 0);
    return copy;
  }
  size_t n = span_length(text, length);
  // Stripping needs the quote at both ends and at least two characters; a ' ' quote never strips.
  if (n < 2 || quote == ' ' || text[0] != quote || text[n - 1] != quote)
    text_ndup(&copy, text, static_cast<int>(n));
  else
    text_ndup(&copy, text + 1, static_cast<int>(n - 2));
  return copy;
}

// Leading white space is skipped, and the keyword must then be followed by the end of the text or
// by white space; the answer is the text past the spaces after it. With nocase, "SELECT" against "
// select  x" answers "x", while against "selectx" it answers null.
static const char *match_word(const char *keyword, const char *text, bool nocase) {
  if (!keyword || !text) return nullptr;
  const char *p = skip_spaces(text);
  size_t n = std::strlen(keyword);
  for (size_t i = 0; i < n; i++) {
    if (!p[i]) return nullptr;
    if (nocase ? up(p[i]) != up(keyword[i]) : p[i] != keyword[i]) return nullptr;
  }
  p += n;
  if (*p && !space(*p)) return nullptr;
  return skip_spaces(p);
}

const char *match_keyword_nocase(const char *keyword, const char *text) {
  return match_word(keyword, text, true);
}

const char *match_keyword(const char *keyword, const char *text) {
  return match_word(keyword, text, false);
}

int text_casecmp(const char *a, const char *b) {
  for (; *a; a++, b++) {
    int d = up(*a) - up(*b);
    if (d) return d;
  }
  // When a ends first and b still has characters, the answer is -1; when b ends first, the
  // difference against b's terminator is positive.
  return *b ? -1 : 0;
}

int text_ncasecmp(const char *a, const char *b, size_t n) {
  for (; n && *a; a++, b++, n--) {
    int d = up(*a) - up(*b);
    if (d) return d;
  }
  // Matching n characters counts as equal, whatever follows them.
  if (!n) return 0;
  return *b ? -1 : 0;
}

char *text_lower(char *text) {
  for (char *p = text; p && *p; p++) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

char *text_upper(char *text) {
  for (char *p = text; p && *p; p++) *p = static_cast<char>(up(*p));
  return text;
}

char *strlist_item(const char *list, unsigned n) {
  if (!list || !*list || n == 0) return nullptr;
  const char *p = list;
  // Item n starts after comma n-1, and too few commas give null; for example, item 2 of "tcp=3,
  // udp=4" is "udp=4", with the spaces around it trimmed.
  for (unsigned i = 1; i < n && *p; i++) {
    const char *comma = std::strchr(p, ',');
    if (!comma) return nullptr;
    p = comma + 1;
  }
  p = skip_spaces(p);
  const char *end = std::strchr(p, ',');
  size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
  while (len > 0 && space(p[len - 1])) len--;
  char *copy;
  text_ndup(&copy, p, static_cast<int>(len));
  return copy;
}

int strlist_index(const char *list, const char *item) {
  if (!list || !item) return 0;
  size_t n = std::strlen(item);
  int position = 1;
  for (const char *p = list;; position++) {
    const char *entry = skip_spaces(p);
    // Leading spaces of an entry are skipped, but the item must reach a comma or the end exactly,
    // so "udp" is item 2 of "tcp, udp" and is not found in "tcp, udp ,x".
    if (std::strncmp(entry, item, n) == 0 && (entry[n] == ',' || entry[n] == '\0')) return position;
    const char *comma = std::strchr(p, ',');
    if (!comma) return 0;
    p = comma + 1;
  }
}

int strlist_count(const char *list) {
  if (!list || !*list) return 0;
  int count = 1;
  // Empty items count too: "a,,b" has 3.
  for (const char *p = list; *p; p++)
    if (*p == ',') count++;
  return count;
}

namespace {
struct SignalRow {
  int number;
  const char *name;
};

/* First row wins for numbers with two names (ABRT/IOT, CHLD/CLD, IO/POLL). */
constexpr SignalRow signal_table[] = {
    {1, "HUP"},     {2, "INT"},    {3, "QUIT"},   {4, "ILL"},   {5, "TRAP"},  {6, "ABRT"},
    {6, "IOT"},     {8, "FPE"},    {9, "KILL"},   {7, "BUS"},   {11, "SEGV"}, {31, "SYS"},
    {13, "PIPE"},   {14, "ALRM"},  {15, "TERM"},  {10, "USR1"}, {12, "USR2"}, {17, "CHLD"},
    {17, "CLD"},    {30, "PWR"},   {20, "TSTP"},  {21, "TTIN"}, {22, "TTOU"}, {19, "STOP"},
    {24, "XCPU"},   {25, "XFSZ"},  {26, "VTALRM"}, {27, "PROF"}, {28, "WINCH"}, {18, "CONT"},
    {23, "URG"},    {29, "IO"},    {29, "POLL"},
};
static_assert(sizeof signal_table / sizeof signal_table[0] == 33);
}  // namespace

const char *signal_name(int signo) {
  // The first row with the number wins, so 6 answers "ABRT".
  for (const SignalRow &row : signal_table)
    if (row.number == signo) return row.name;
  return nullptr;
}

int signal_number(const char *name) {
  if (!name) return -1;
  // Names are compared case-sensitively after any "SIG" prefix is dropped: "SIGTERM" and "TERM"
  // both give 15, but "term" gives -1.
  if (std::strncmp(name, "SIG", 3) == 0) name += 3;
  for (const SignalRow &row : signal_table)
    if (std::strcmp(row.name, name) == 0) return row.number;
  return -1;
}
