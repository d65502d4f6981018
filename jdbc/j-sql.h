#ifndef QMR_JDBC_J_SQL_H
#define QMR_JDBC_J_SQL_H
/* Statement text handling of the JDBC bridge: ODBC escape translation and
 * parameter-marker scanning (parseStatement), the no-rows form of a SELECT
 * used to describe columns, its word splitter, and the copy-out of the text
 * that jdbc_NativeSql answers. Invariant: quoted text and comments are never
 * rewritten, and on a Presto connection the byte 0x01 in the translated text
 * is exactly one parameter marker. No JNI here. */
#include <cstddef>
#include <cstdint>

/* What the scanner reads from the owning connection. */
struct SqlConnTraits {
  bool presto; /* the driver class is the Presto driver */
};

/* Statement kinds. */
enum { SQL_KIND_SELECT = 1, SQL_KIND_DML = 2, SQL_KIND_OTHER = 3 };

/* Bits of ParsedStatement.flags set by parseStatement; the other bits are
 * the prepare path's. */
enum {
  PARSED_HAS_MARKERS = 0x2, /* the statement has parameter markers */
  PARSED_PROC_CALL = 0x4,   /* the statement is a {call ...} / {? = call ...} escape */
};

/* The byte that stands for a parameter marker in a Presto translated text. */
enum { SQL_PRESTO_MARKER = 0x01 };

/* Escape clauses nest at most this deep; deeper nesting answers 68. */
enum { SQL_ESCAPE_MAX_DEPTH = 32 };

/* The parsed form of one client statement. Both texts are malloc'd and
 * owned by the record; parsedStatementClear frees them. */
struct ParsedStatement {
  char *text;       /* client text after leading white space, null-function escapes blanked */
  char *translated; /* escapes translated, markers in the connection's form */
  uint16_t scratch; /* cleared by the scanner, read by nobody here */
  int16_t markers;  /* number of parameter markers */
  int16_t kind;     /* SQL_KIND_* */
  uint16_t flags;   /* PARSED_* */
};

/* Fills rec from sql (previous texts of rec are freed first). Answers 0;
 * 68 when an escape clause is left open, nests deeper than
 * SQL_ESCAPE_MAX_DEPTH, or (Presto) a quoted text holds the byte 0x01; 48
 * when the statement has more than 32767 markers. On 68 and 48 both texts
 * are still set. */
int parseStatement(const SqlConnTraits *conn, ParsedStatement *rec, const char *sql);

/* Frees the record's texts and zeroes it. */
void parsedStatementClear(ParsedStatement *rec);

/* One row of the Presto translation maps. In a function template '%'
 * stands for the argument list (and what follows it), a template without
 * '%' replaces the whole call, and a leading '?' marks an interval
 * function. In a CONVERT template '%' stands for the converted expression;
 * a null template means "no cast". */
struct SqlMapRow {
  const char *name;
  const char *tmpl;
};

enum { PRESTO_FUNCTION_ROWS = 63, PRESTO_CONVERT_ROWS = 22 };
extern const SqlMapRow PrestoFunctionMap[PRESTO_FUNCTION_ROWS];
extern const SqlMapRow PrestoConvertMap[PRESTO_CONVERT_ROWS];

/* Binary search of a map sorted by sqlNameCompare; name is len bytes, not
 * necessarily terminated. Null when absent. */
const SqlMapRow *sqlMapFind(const SqlMapRow *map, size_t rows, const char *name, size_t len);
/* ASCII case-insensitive order of the maps (letters folded to lower case). */
int sqlNameCompare(const char *a, size_t alen, const char *b, size_t blen);

/* The SELECT text s made to return no rows (WHERE 1=0 ... LIMIT 0), or a
 * plain copy when s is not a SELECT. New text from s_strdup, freed by the
 * caller with free(). */
char *makeNoRowsSelect(const char *s);

/* The next word at *cursor and its length, or null at the end of the text
 * (then *cursor becomes null). A word ends at white space or a comma; quotes,
 * '(' .. ')' and '{' .. '}' are skipped inside it; a leading comma is a word
 * of its own. *cursor is left on the character that ended the word, or null
 * when the word reached the end of the text. */
const char *tokenizeSql(const char **cursor, int *length);

/* Copies the driver's native form of a statement into the client's buffer
 * of `length` bytes (at most 65535 are used): *out_length := the bytes
 * copied (0 first). Answers 0, or 19 when the text was cut or no buffer
 * was given. */
int nativeSqlCopyOut(const char *answer, char *buffer, int length, uint16_t *out_length);

#endif
