#ifndef QMR_SUPPORT_STRUTIL_H
#define QMR_SUPPORT_STRUTIL_H
/* Small text routines shared by the whole system: trimming, bounded and
 * quoted copies, case-insensitive comparison in the current locale, keyword
 * matching, file-name extensions, errno texts, comma lists and signal names.
 * Every copy is a new malloc'd string that the caller frees with free(). */
#include <cstddef>

/* A length argument of TEXT_WHOLE stands for the whole NUL-terminated text. */
enum { TEXT_WHOLE = -3 };

/* Cuts trailing white space in place; answers the last kept character, or
 * null for a null or empty text or when nothing is left. */
char *text_rtrim(char *text);

/* Modes of path_set_ext. */
enum { PATH_EXT_STRIP = 0, PATH_EXT_REPLACE = 1, PATH_EXT_DEFAULT = 2 };

/* A copy of path with its extension (text from the last '.' of the last
 * component, unless that dot starts the component) changed by mode. The
 * result lives in a buffer of the calling thread (PATH_EXT_MAX bytes) until
 * the thread's next call; null when the result would not fit. */
enum { PATH_EXT_MAX = 4096 };
const char *path_set_ext(const char *path, const char *ext, int mode);

/* New copies; *out is null when memory is short. Always answer 0. */
int text_ndup(char **out, const char *text, int length);
int text_ndup_unquoted(char **out, const char *text, int length);

/* strerror's text for the value, or "Unknown error %u" (translated). The
 * text lives in a buffer of the calling thread until its next call. */
const char *errno_text(int err);

const char *text_casestr(const char *text, const char *part);
char *text_quote(const char *text, int length, char quote);
char *text_unquote(const char *text, int length, char quote);
const char *match_keyword_nocase(const char *keyword, const char *text);
const char *match_keyword(const char *keyword, const char *text);
int text_casecmp(const char *a, const char *b);
int text_ncasecmp(const char *a, const char *b, size_t n);
char *text_lower(char *text);
char *text_upper(char *text);

/* Comma lists ("tcp=3, udp=4"). strlist_item answers a new copy of item n
 * (from 1), trimmed; strlist_index the 1-based position of item, or 0. */
char *strlist_item(const char *list, unsigned n);
int strlist_index(const char *list, const char *item);
int strlist_count(const char *list);

/* Signal names without the "SIG" prefix ("TERM"); null / -1 when unknown. */
const char *signal_name(int signo);
int signal_number(const char *name);

#endif
