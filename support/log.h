/*
 * Targets form a circular doubly linked list whose head lives in log.cpp. Each log_add_* call
 * allocates a node, fills its per-level masks through log_set_level and links it at the front.
 * log_remove calls the node's close function, then unlinks and frees it. A message reaches a
 * target when its category mask shares a bit with mask[level], or when that mask is zero.
 */
#ifndef QMR_SUPPORT_LOG_H
#define QMR_SUPPORT_LOG_H
/* The one logging call of the system and its targets. Logging never fails
 * towards its caller and takes no lock; before any target exists every
 * message goes unprefixed and unfiltered to standard error. */
#include <cstdarg>
#include <cstdio>

/* With DATELINE set, TIME prints only the clock in each line, and a separate date line goes out
   whenever the day changes. Without DATELINE, the date goes into every line. Once LEVEL, PROGRAM
   or LOCATION is set, the prefix ends in ": ". */
enum {
  LOG_STYLE_DATELINE = 1,
  LOG_STYLE_TIME = 2,
  LOG_STYLE_LEVEL = 4,
  LOG_STYLE_PROGRAM = 8,
  LOG_STYLE_LOCATION = 16,
};

struct LogTarget;
typedef void (*LogEmitFn)(LogTarget *target, int level, const char *text);
typedef void (*LogCloseFn)(LogTarget *target);

struct LogTarget {
  LogTarget *next;
  LogTarget *prev;
  /* mask[i] holds the category bits accepted at level i. log_set_level sets them for levels 0
     through level and clears them above, so 0 is EMERG and 7 is DEBUG. */
  unsigned mask[8];
  unsigned style;
  /* The date of the last date line, zero after calloc, so the first message always gets one. */
  unsigned month, day, year;
  LogEmitFn emit;
  LogCloseFn close;
  /* The FILE for stream targets; null for syslog and callback targets. */
  void *user;
};

struct LogMaskName {
  const char *name;
  unsigned bit;
};

extern const char *const log_level_names[8];

void log_msg(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
/* A mask of 0 passes every target's filter, whatever its level. */
void log_msg_mask(int level, const char *file, int line, unsigned mask, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void log_vmsg(int level, const char *file, int line, unsigned mask, const char *format, va_list ap);
void log_vmsg_plain(int level, const char *format, va_list ap);
void log_error_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_warning_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_info_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_debug_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));

LogTarget *log_add_stream(FILE *stream, int level, unsigned mask, int style);
LogTarget *log_add_stream_noclose(FILE *stream, int level, unsigned mask, int style);
LogTarget *log_add_file(const char *path, int level, unsigned mask, int style);
LogTarget *log_add_syslog(const char *ident, int option, int facility, int level, unsigned mask,
                          int style);
LogTarget *log_add_callback(LogEmitFn emit, LogCloseFn close, int level, unsigned mask, int style);
void log_set_level(LogTarget *target, int level, unsigned mask);
void log_set_level_all(LogTarget *target, int level);
void log_remove(LogTarget *target);
void log_remove_all(void);
/* Names are comma separated and matched exactly. The first unknown name gives -1, with the bits
   found so far left in *out_mask. */
int log_parse_mask_names(const char *text, const LogMaskName *table, int rows, unsigned *out_mask);

const char *skip_spaces(const char *text);

#endif
