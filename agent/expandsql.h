#ifndef QMR_AGENT_EXPANDSQL_H
#define QMR_AGENT_EXPANDSQL_H
/* SQL template expander: ordinary SQL text in which the byte 0xFF introduces
 * an escape (argument substitution or a conditional section), expanded into
 * the object being built in a memory pool. The expansion never reads past the
 * template's terminating zero byte, whatever escapes are cut short. */
#include "support/alloc.h"

/* Escape bytes following 0xFF. */
enum {
  SQLT_ESC = 0xFF,
  SQLT_NOTHING = 0x00,
  SQLT_ARG = 0x01,     /* k: argument k */
  SQLT_IF = 0x02,      /* n t k: section n, kept when test t on argument k passes */
  SQLT_ELSEIF = 0x03,  /* n t k: alternative of section n */
  SQLT_ELSE = 0x04,    /* n: final alternative of section n */
  SQLT_END = 0x05,     /* n: end of section n */
};

/* Tests of the conditional escapes on an argument value. */
enum {
  SQLT_TEST_UNRESTRICTED = 1, /* absent, empty, only blanks, or exactly "%" */
  SQLT_TEST_RESTRICTS = 2,    /* the opposite of test 1 */
  SQLT_TEST_WILDCARD = 3,     /* has a "%" or "_" not preceded by a backslash */
  SQLT_TEST_NO_WILDCARD = 4,  /* has no such unescaped wildcard */
};

/* Appends the expansion of the zero-terminated template, then a zero byte,
 * to the object being built in pool; the caller finishes the object
 * (mpl_finish) to take the string. args[k-1] is argument k; a null entry is
 * an absent value (substituted as nothing). Argument numbers above nargs (or
 * 0) substitute "NULL" and test as the empty string. Tests 3 and 4 rewrite
 * an argument in place when it has escaped wildcards and no unescaped one:
 * the backslash before each "%" and "_" is removed. Answers 0. */
int expandSqlTemplate(MplPool *pool, const char *tmpl, char *const *args, int nargs);

#endif
