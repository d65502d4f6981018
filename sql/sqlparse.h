#ifndef QMR_CURSOR_SQLPARSE_H
#define QMR_CURSOR_SQLPARSE_H
/* Entry points of the cursor layer's SQL scanner and parser. Both are
 * process-wide and not reentrant: every call below, from setting the input
 * to taking the results, is made under scsql_parser_lock. A statement that
 * the scanner could not read exactly (a character it would have to drop, an
 * unterminated literal, a NUL byte in a token) never parses successfully, so
 * no statement is ever rewritten from a text other than the one given. */
#include <cstddef>
#include <mutex>

#include "sql/sqltree.h"


/* The parser lock of the cursor layer. */
extern std::mutex scsql_parser_lock;

/* Intern entry of a token text; the third field owns the text, the others
 * stay empty. */
struct ScanName {
  void *unused1;
  void *unused2;
  char *text;
};

/* Scanner (see the rules in sql_scan.l). */
int scsql_lex(void);
int scsql_input(char *buffer, size_t maximum);
void scsql_error(const char *message);
void scsql_reset_start(void);
/* The intern entries of one parse: created empty before it, freed (every
 * entry with scsql_names_free) after it. Equal texts share one entry. */
int scsql_names_open(void);
void scsql_names_close(void);
int scsql_names_cmp(const void *entry, const char *text);
int scsql_names_new(void **entry, const char *text);
void scsql_names_free(void *entry);

/* Sets the statement text [start, end) as the scanner's input and resets
 * the per-parse state: start condition 0, escape depth 0, an empty echo,
 * no error texts and no parse result. The text must stay valid until
 * scsql_discard_buffer. */
void scsql_set_input(const char *start, const char *end);
/* Discards the scanner's buffer after a parse. */
void scsql_discard_buffer(void);

/* 0 accepted, 1 syntax error (also any scanning fault), 2 out of parser
 * stack or memory ("memory exhausted"). */
int scsql_parse(void);

/* The parse result: the node built last (the statement's top node after an
 * accepted parse). Every other node a failed parse built has been freed. */
extern SqlNode *scsql_result;

/* Hand the parse's result and error texts over to the caller, who frees the
 * tree with SCR_FreeTree(..., SCR_FreeNodeText) and the texts with free().
 * Each answers null when there is nothing to hand over. */
SqlNode *scsql_take_result(void);
char *scsql_take_error_message(void);
char *scsql_take_error_position(void);

/* The whole sequence under the parser lock: intern index, input, parse,
 * discard, hand-over. *tree, *message and *position (each may be null to
 * discard that output) receive owned results. Answers the scsql_parse
 * status, or 2 when the intern index cannot be created. */
int SCR_ParseText(const char *start, const char *end, SqlNode **tree, char **message, char **position);

#endif
