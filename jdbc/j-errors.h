#ifndef QMR_JDBC_J_ERRORS_H
#define QMR_JDBC_J_ERRORS_H
/* The error table (status codes 0-184 with their SQLSTATEs and texts) and
 * the pending-message lists of environments, connections and statements.
 * A list owns its records; posting clears the list first unless its keep
 * flag is set. Nothing here locks: the owner of a shared list does. */
#include <cstdint>

#include "support/status.h"

struct MessageTexts;

enum {
  ERROR_TABLE_ROWS = 185,
  MSG_TEXT_MAX = 2047, /* characters of a message text, without the NUL */
};

/* A row of the error table; rows without a code have an empty SQLSTATE and
 * no text. Texts are catalog keys, translated when posted. */
struct ErrorRow {
  char sqlstate[8];
  int32_t code;
  const char *text;
};

extern const ErrorRow ErrorTable[ERROR_TABLE_ROWS];

/* One pending message. */
struct MsgRecord {
  MsgRecord *next;
  int32_t native;
  char text[MSG_TEXT_MAX + 1];
  char *sqlstate; /* owned copy */
  uint64_t seq;   /* when it was posted: msg_posts_mark() */
};

struct MsgList {
  int32_t keep; /* 0: a post first discards the pending messages */
  MsgRecord *head;
};

/* The row of a code, or null when the code has no row (or is out of range). */
const ErrorRow *error_row(int code);
/* The first row (0-183) carrying the first five characters of sqlstate;
 * 15 when none does. */
int error_code_for_sqlstate(const char *sqlstate);

/* Posts row code (translated text, native 0). Absent list: nothing. */
void setError(MsgList *list, int code);
/* Posts the translated text (cut at 2047 characters) with row code's
 * SQLSTATE. */
void setErrorMsg(MsgList *list, const char *text, int code);
/* Posts a captured Java exception: SQLSTATE (absent or empty: "S1000"),
 * text with every byte below 0x20 or above 0x7F turned into a blank, cut at
 * 2047 characters. When *status is 0 it becomes the SQLSTATE's row (else
 * 15); a nonzero status is kept. Absent list: nothing, status untouched. */
void setSQLException(int *status, const char *sqlstate, const char *text, int native,
                     MsgList *list);
/* Appends an existing record (which the list then owns). */
void listAppend(MsgList *list, MsgRecord *record);
/* Frees every record; an absent list is ignored. */
void clearErrors(MsgList *list);
/* Number of pending records. */
int msglist_count(const MsgList *list);
/* What a failing optional call leaves pending when it drops what it posted
 * (msglist_drop_after): with keep set, the records pending before the call
 * (their number now); without, none, as its post discarded them. */
int msglist_mark(const MsgList *list);
/* Frees the records after the first n (every record when n <= 0). */
void msglist_drop_after(MsgList *list, int n);

/* Every record posted (setError, setErrorMsg, setSQLException) takes the
 * next number of one sequence of the process; a record moved to another
 * list (listAppend) keeps its number. msg_posts_mark() is the number of
 * the last record posted so far: a call that takes it as it starts finds
 * what it posted itself, wherever the record went, with
 * msglist_posted_since. */
uint64_t msg_posts_mark(void);
/* Whether list holds a record posted after mark. */
bool msglist_posted_since(const MsgList *list, uint64_t mark);

/* Moves at most max pending messages (in posting order) into out as texts
 * "[JDBC Server]<text>[SQLSTATE:<state>]" (an empty text gives an absent
 * entry); out->native_code is the first drained record's native code. The
 * messages beyond max stay pending for the next call. An empty list gives
 * count 0 and leaves out->native_code alone. Answers 0, or 16 when memory
 * runs out (then nothing is drained and out is left empty). */
int msglist_drain(MsgList *list, MessageTexts *out, uint32_t max);

#endif
