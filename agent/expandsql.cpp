/* SQL template expander. The walk keeps one cursor into the template and
 * checks every byte of an escape for the terminator before reading the next
 * one, so a cut-short escape or a section without its end marker ends the
 * expansion at the terminator instead of reading past it. */
#include "agent/expandsql.h"

#include <cstring>

namespace {

typedef const unsigned char *Cursor;

/* Value of argument k as the tests see it: absent (null), or a string. */
char *argValue(char *const *args, int nargs, unsigned k, bool *outOfRange) {
  if (k == 0 || nargs <= 0 || k > (unsigned)nargs || args == nullptr) {
    *outOfRange = true;
    return nullptr;
  }
  *outOfRange = false;
  return args[k - 1];
}

bool restrictsNothing(const char *v) {
  if (v == nullptr || v[0] == '\0') return true;
  if (std::strcmp(v, "%") == 0) return true;
  for (const char *p = v; *p; ++p)
    if (*p != ' ') return false;
  return true;
}

bool isWildcard(char c) { return c == '%' || c == '_'; }

/* Answers true when v has a "%" or "_" not preceded by a backslash;
 * otherwise removes the backslash before each escaped wildcard in place. */
bool hasUnescapedWildcard(char *v) {
  bool escaped = false;
  for (size_t i = 0; v[i]; ++i) {
    if (!isWildcard(v[i])) continue;
    if (i == 0 || v[i - 1] != '\\') return true;
    escaped = true;
  }
  if (escaped) {
    char *out = v;
    for (char *in = v; *in; ++in) {
      if (*in == '\\' && isWildcard(in[1])) continue;
      *out++ = *in;
    }
    *out = '\0';
  }
  return false;
}

bool runTest(unsigned t, unsigned k, char *const *args, int nargs) {
  bool outOfRange = false;
  char *v = argValue(args, nargs, k, &outOfRange);
  static char empty[1] = "";
  if (outOfRange) v = empty;
  switch (t) {
  case SQLT_TEST_UNRESTRICTED:
    return restrictsNothing(v);
  case SQLT_TEST_RESTRICTS:
    return !restrictsNothing(v);
  case SQLT_TEST_WILDCARD:
    if (v == nullptr || v[0] == '\0') return false;
    return hasUnescapedWildcard(v);
  case SQLT_TEST_NO_WILDCARD:
    if (v == nullptr || v[0] == '\0') return true;
    return !hasUnescapedWildcard(v);
  default:
    return false;
  }
}

/* Number of bytes of the escape starting at p (p[0] is 0xFF), or 0 when the
 * terminator cuts it short. */
size_t escapeLength(Cursor p) {
  size_t want;
  switch (p[1]) {
  case SQLT_NOTHING:
    return 0; /* 0xFF followed by the terminator */
  case SQLT_ARG:
  case SQLT_ELSE:
  case SQLT_END:
    want = 3;
    break;
  case SQLT_IF:
  case SQLT_ELSEIF:
    want = 5;
    break;
  default:
    return 2;
  }
  for (size_t i = 2; i < want; ++i)
    if (p[i] == 0) return 0;
  return want;
}

/* After a failed test of section n, finds where expansion resumes: after a
 * passing alternative, after the final alternative's escape, or after the
 * end marker. Answers null at the terminator. */
Cursor skipFailedSection(Cursor p, unsigned n, char *const *args, int nargs) {
  for (;;) {
    if (*p == 0) return nullptr;
    if (*p != SQLT_ESC) {
      ++p;
      continue;
    }
    unsigned op = p[1];
    if (op == 0) return nullptr;
    if ((op == SQLT_ELSEIF || op == SQLT_ELSE || op == SQLT_END) && p[2] == n) {
      size_t len = escapeLength(p);
      if (len == 0) return nullptr;
      if (op != SQLT_ELSEIF) return p + len;
      if (runTest(p[3], p[4], args, nargs)) return p + len;
      p += len;
      continue;
    }
    ++p;
  }
}

/* Past the end marker of section n, or null at the terminator. */
Cursor skipToSectionEnd(Cursor p, unsigned n) {
  for (;;) {
    if (*p == 0) return nullptr;
    if (p[0] == SQLT_ESC && p[1] == SQLT_END && p[2] == n && n != 0) return p + 3;
    ++p;
  }
}

void appendText(MplPool *pool, const char *s) { mpl_grow(pool, s, std::strlen(s)); }

} // namespace

int expandSqlTemplate(MplPool *pool, const char *tmpl, char *const *args, int nargs) {
  Cursor p = reinterpret_cast<Cursor>(tmpl != nullptr ? tmpl : "");
  while (p != nullptr && *p != 0) {
    if (*p != SQLT_ESC) {
      Cursor run = p;
      while (*p != 0 && *p != SQLT_ESC) ++p;
      mpl_grow(pool, run, (size_t)(p - run));
      continue;
    }
    size_t len = escapeLength(p);
    if (len == 0) break;
    switch (p[1]) {
    case SQLT_ARG: {
      bool outOfRange = false;
      const char *v = argValue(args, nargs, p[2], &outOfRange);
      if (outOfRange)
        appendText(pool, "NULL");
      else if (v != nullptr)
        appendText(pool, v);
      p += len;
      break;
    }
    case SQLT_IF:
      if (runTest(p[3], p[4], args, nargs))
        p += len;
      else
        p = skipFailedSection(p + len, p[2], args, nargs);
      break;
    case SQLT_ELSEIF:
    case SQLT_ELSE:
      /* End of the alternative being expanded: the rest of the section goes. */
      p = skipToSectionEnd(p + len, p[2]);
      break;
    default: /* SQLT_END, and the escapes that stand for nothing */
      p += len;
      break;
    }
  }
  mpl_grow1(pool, '\0');
  return 0;
}
