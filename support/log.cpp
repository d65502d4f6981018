/* Logging: one call, log_msg, writes a message to every target whose level
 * and category sets accept it. Until the first target is added every
 * message goes unprefixed and unfiltered to standard error. Each call works
 * in buffers of its own and hands each finished line to a target in one
 * emit; only the per-target date-line test is serialised. Every message
 * ends its own line, also when cut at the line's length. */
#include "support/log.h"

#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "support/options.h"
#include "support/strutil.h"
#include "support/unicode.h"

const char *const log_level_names[8] = {"EMERG",  "ALERT", "CRIT", "ERROR",
                                        "WARNING", "NOTICE", "INFO", "DEBUG"};

namespace {
constexpr size_t kLineSize = 8192;   /* prefix + message + terminator */
constexpr size_t kFormatChars = 8192; /* characters of an expanded format */

LogTarget log_targets = {};          /* head; links null until set up */
std::mutex dateline_mutex;

int clamp_level(int level) { return level < 0 ? 0 : level > 7 ? 7 : level; }

/* Appends text to the expansion, doubling '%' so that substituted text is
 * never read as a directive. Answers false when the bound was reached. */
bool put_literal(char *buf, size_t *n, const char *text) {
  for (; *text; text++) {
    if (*text == '%') {
      if (*n + 2 > kFormatChars) return false;
      buf[(*n)++] = '%';
    } else if (*n + 1 > kFormatChars) {
      return false;
    }
    buf[(*n)++] = *text;
  }
  return true;
}

/* Expands format into buf (kFormatChars + 2 bytes): the catalog's
 * translation, first line only, "%L", "%m" and "%F" substituted, then a
 * newline. A '%' that ends the format is dropped. */
void expand_format(char *buf, const char *format, const char *file, int line, int saved_errno) {
  const char *f = translate_format(format ? format : "");
  size_t n = 0;
  for (const char *p = f; *p && *p != '\n' && n < kFormatChars; p++) {
    if (*p != '%') {
      buf[n++] = *p;
      continue;
    }
    char next = p[1];
    if (next == 'L' || next == 'm' || next == 'F') {
      char number[16];
      const char *text;
      if (next == 'L') {
        std::snprintf(number, sizeof number, "%d", line);
        text = number;
      } else if (next == 'm') {
        text = errno_text(saved_errno);
      } else {
        text = file ? file : "";
      }
      p++;
      if (!put_literal(buf, &n, text)) break;
      continue;
    }
    if (next == '\0' || next == '\n') break;
    if (n + 2 > kFormatChars) break; /* never split a directive */
    buf[n++] = '%';
    buf[n++] = next;
    p++;
  }
  buf[n++] = '\n';
  buf[n] = '\0';
}

void ensure_list() {
  if (!log_targets.next) log_targets.next = log_targets.prev = &log_targets;
}

LogTarget *add_target(int level, unsigned mask, int style, LogEmitFn emit, LogCloseFn close,
                      void *user) {
  ensure_list();
  auto *t = static_cast<LogTarget *>(std::calloc(1, sizeof(LogTarget)));
  if (!t) return nullptr;
  t->style = static_cast<unsigned>(style);
  log_set_level(t, level, mask);
  t->next = log_targets.next;
  t->prev = &log_targets;
  log_targets.next->prev = t;
  log_targets.next = t;
  t->emit = emit;
  t->close = close;
  t->user = user;
  return t;
}

void stream_emit(LogTarget *t, int, const char *text) {
  auto *f = static_cast<FILE *>(t->user);
  std::fputs(text, f);
  std::fflush(f);
}

void stream_close(LogTarget *t) { std::fclose(static_cast<FILE *>(t->user)); }

void syslog_emit(LogTarget *, int level, const char *text) { syslog(level, "%s", text); }

void syslog_close(LogTarget *) { closelog(); }

/* Builds the prefix of the style into line; answers its length. */
size_t build_prefix(char *line, const LogTarget *t, int level, const struct tm &tm,
                    const char *file, int src_line) {
  size_t n = 0;
  auto put = [&](int written) {
    if (written > 0) n = std::min(n + static_cast<size_t>(written), kLineSize - 1);
  };
  unsigned s = t->style;
  if (s & LOG_STYLE_TIME) {
    if (s & LOG_STYLE_DATELINE)
      put(std::snprintf(line + n, kLineSize - n, "%02u:%02u:%02u ", unsigned(tm.tm_hour),
                        unsigned(tm.tm_min), unsigned(tm.tm_sec)));
    else
      put(std::snprintf(line + n, kLineSize - n, "%02u/%02u/%04u %02u:%02u:%02u ",
                        unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday), unsigned(tm.tm_year + 1900),
                        unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec)));
  }
  if (s & LOG_STYLE_LEVEL) put(std::snprintf(line + n, kLineSize - n, "%s ", log_level_names[level]));
  if ((s & LOG_STYLE_PROGRAM) && program_desc.name)
    put(std::snprintf(line + n, kLineSize - n, "%s ", program_desc.name));
  if ((s & LOG_STYLE_LOCATION) && file)
    put(std::snprintf(line + n, kLineSize - n, "(%s:%d) ", file, src_line));
  if (n > 0 && (s & (LOG_STYLE_LEVEL | LOG_STYLE_PROGRAM | LOG_STYLE_LOCATION)) &&
      line[n - 1] == ' ' && n + 1 < kLineSize) {
    line[n - 1] = ':';
    line[n++] = ' ';
    line[n] = '\0';
  }
  return n;
}

/* Answers true when the target must first receive a date line for tm. */
bool take_new_date(LogTarget *t, const struct tm &tm) {
  std::lock_guard<std::mutex> guard(dateline_mutex);
  unsigned day = unsigned(tm.tm_mday), month = unsigned(tm.tm_mon + 1),
           year = unsigned(tm.tm_year + 1900);
  if (t->day == day && t->month == month && t->year == year) return false;
  t->day = day;
  t->month = month;
  t->year = year;
  return true;
}

/* Copies the formatted message src (NUL-terminated) into dst (room >= 2
 * bytes) as one finished line: control characters written escaped (\n,
 * \r, \t, else \xNN) so that text from outside can never start a line of
 * its own, and a newline at the end, also when the text does not fit. The
 * text is then cut after its last whole unit that leaves room for the
 * newline: a UTF-8 character (a byte that begins no whole character counts
 * as one), an escape, or a plain byte. A newline that ends src is the line's
 * own and is not escaped. */
void finish_line(char *dst, size_t room, const char *src) {
  if (room < 2) {
    if (room == 1) dst[0] = 0;
    return;
  }
  const auto *p = reinterpret_cast<const unsigned char *>(src);
  size_t left = std::strlen(src);
  size_t o = 0;
  while (left > 0 && !(left == 1 && *p == '\n')) {
    const unsigned char c = *p;
    char esc[5];
    const char *unit = reinterpret_cast<const char *>(p);
    size_t taken = 1, k = 1; /* bytes of src, bytes written */
    if (c >= 0x80) {
      uint32_t code;
      taken = k = uni_utf8_get(p, left, &code, true);
      if (taken == 0) taken = k = 1;
    } else if (c < 0x20 || c == 0x7F) {
      unit = esc;
      if (c == '\n' || c == '\r' || c == '\t') {
        esc[0] = '\\';
        esc[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        k = 2;
      } else {
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        k = 4;
      }
    }
    if (o + k + 2 > room) break; /* the unit, the newline and the NUL */
    std::memcpy(dst + o, unit, k);
    o += k;
    p += taken;
    left -= taken;
  }
  dst[o++] = '\n';
  dst[o] = 0;
}

}  // namespace

void log_vmsg(int level, const char *file, int line, unsigned mask, const char *format,
              va_list ap) {
  int saved_errno = errno;
  char expanded[kFormatChars + 2];
  if (!log_targets.next) {
    expand_format(expanded, format, file, line, saved_errno);
    va_list copy;
    va_copy(copy, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int len = std::vsnprintf(nullptr, 0, expanded, copy);
    va_end(copy);
    if (len < 0) return;
    std::vector<char> raw(static_cast<size_t>(len) + 1), safe(static_cast<size_t>(len) * 4 + 2);
    std::vsnprintf(raw.data(), raw.size(), expanded, ap);
#pragma GCC diagnostic pop
    finish_line(safe.data(), safe.size(), raw.data());
    std::fputs(safe.data(), stderr);
    return;
  }
  level = clamp_level(level);
  struct tm tm;
  bool have_time = false;
  bool have_expansion = false;
  char text[kLineSize];
  for (LogTarget *t = log_targets.next; t != &log_targets; t = t->next) {
    if (mask != 0 && (mask & t->mask[level]) == 0) continue;
    if (!have_time) {
      /* Read the clock only for a message some target takes: the tracing
       * of every call is filtered out here in a deployed agent. */
      time_t now = std::time(nullptr);
      localtime_r(&now, &tm);
      have_time = true;
    }
    if ((t->style & LOG_STYLE_DATELINE) && take_new_date(t, tm)) {
      std::strftime(text, sizeof text, "\n\t\t%a %b %d %Y\n", &tm);
      if (t->emit) t->emit(t, level, text);
    }
    size_t n = build_prefix(text, t, level, tm, file, line);
    if (!have_expansion) {
      expand_format(expanded, format, file, line, saved_errno);
      have_expansion = true;
    }
    va_list copy;
    va_copy(copy, ap);
    /* A few bytes more than the line holds: the character that the line's
     * end cuts is seen whole, so it is left out whole. */
    char message[kLineSize + UNI_UTF8_MAX];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(message, sizeof message, expanded, copy);
#pragma GCC diagnostic pop
    va_end(copy);
    finish_line(text + n, sizeof text - n, message);
    if (t->emit) t->emit(t, level, text);
  }
}

void log_msg(int level, const char *file, int line, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  log_vmsg(level, file, line, 1, format, ap);
  va_end(ap);
}

void log_msg_mask(int level, const char *file, int line, unsigned mask, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  log_vmsg(level, file, line, mask, format, ap);
  va_end(ap);
}

void log_vmsg_plain(int level, const char *format, va_list ap) {
  log_vmsg(level, nullptr, 0, 1, format, ap);
}

#define LOG_PLAIN_AT(fn, lvl)                 \
  void fn(const char *format, ...) {          \
    va_list ap;                               \
    va_start(ap, format);                     \
    log_vmsg_plain(lvl, format, ap);          \
    va_end(ap);                               \
  }
LOG_PLAIN_AT(log_error_msg, 3)
LOG_PLAIN_AT(log_warning_msg, 4)
LOG_PLAIN_AT(log_info_msg, 6)
LOG_PLAIN_AT(log_debug_msg, 7)
#undef LOG_PLAIN_AT

LogTarget *log_add_stream(FILE *stream, int level, unsigned mask, int style) {
  return add_target(level, mask, style, stream_emit, stream_close, stream);
}

LogTarget *log_add_stream_noclose(FILE *stream, int level, unsigned mask, int style) {
  return add_target(level, mask, style, stream_emit, nullptr, stream);
}

LogTarget *log_add_file(const char *path, int level, unsigned mask, int style) {
  FILE *f = std::fopen(path, "a");
  if (!f) return nullptr;
  LogTarget *t = log_add_stream(f, level, mask, style);
  if (!t) std::fclose(f);
  return t;
}

LogTarget *log_add_syslog(const char *ident, int option, int facility, int level, unsigned mask,
                          int style) {
  LogTarget *t = add_target(level, mask, style, syslog_emit, syslog_close, nullptr);
  openlog(ident, option, facility);
  return t;
}

LogTarget *log_add_callback(LogEmitFn emit, LogCloseFn close, int level, unsigned mask, int style) {
  return add_target(level, mask, style, emit, close, nullptr);
}

void log_set_level(LogTarget *target, int level, unsigned mask) {
  if (!target) return;
  level = clamp_level(level);
  for (int i = 0; i < 8; i++) {
    if (i <= level)
      target->mask[i] |= mask;
    else
      target->mask[i] &= ~mask;
  }
}

void log_set_level_all(LogTarget *target, int level) {
  if (!target) return;
  level = clamp_level(level);
  for (int i = 0; i < 8; i++) target->mask[i] = i <= level ? ~0u : 0u;
}

void log_remove(LogTarget *target) {
  if (!target || !target->next) return;
  if (target->close) target->close(target);
  target->prev->next = target->next;
  target->next->prev = target->prev;
  std::free(target);
}

void log_remove_all(void) {
  if (!log_targets.next) return;
  while (log_targets.next != &log_targets) log_remove(log_targets.next);
}

int log_parse_mask_names(const char *text, const LogMaskName *table, int rows, unsigned *out_mask) {
  *out_mask = 0;
  if (!text) return 0;
  for (const char *p = text;;) {
    const char *comma = std::strchr(p, ',');
    size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    bool found = false;
    for (int r = 0; r < rows && !found; r++)
      if (std::strlen(table[r].name) == len && std::strncmp(table[r].name, p, len) == 0) {
        *out_mask |= table[r].bit;
        found = true;
      }
    if (!found) return -1;
    if (!comma) return 0;
    p = comma + 1;
  }
}

const char *skip_spaces(const char *text) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) text++;
  return text;
}
