#ifndef QMR_SUPPORT_OPTIONS_H
#define QMR_SUPPORT_OPTIONS_H
/* Command-line options described by a table, the usage text, response files
 * and the message catalogs. Long options are written +name or --name (any
 * unique prefix), short ones -x; the scanner is the system's own and keeps
 * the rules of the C library's long-option scanner. */

/* ProgramDesc.flags */
enum {
  PROG_EXPAND_ARGS = 0x03,      /* copy the vector through expand_response_file */
  PROG_RESPONSE_FILE = 0x02,    /* a last "@file" argument names a response file */
  PROG_STOP_AT_NONOPTION = 0x10,
  PROG_NONOPTION_IN_ORDER = 0x20,
};

/* OptionDesc.type */
enum {
  OPT_FLAG = 0,    /* int := 1 */
  OPT_STRING = 1,  /* char * := the argument text (not a copy) */
  OPT_INT = 2,     /* int := strtol(argument, 10) */
  OPT_NUMBER = 3,  /* int := strtol(argument, 10) */
  OPT_CALL = 4,    /* target is an OptionHandler, called with the row */
};

struct OptionDesc {
  const char *name;
  int letter;         /* 0: no short form */
  unsigned type;      /* OPT_*; types above OPT_CALL take an argument and do nothing */
  void *target;       /* null: the option is accepted and nothing is stored */
  const char *help;   /* null hides the option from the usage text */
};

typedef void (*OptionHandler)(const OptionDesc *row);

struct ProgramDesc {
  const char *name;       /* set by parse_options from argv[0] when null */
  const char *banner;     /* lines each ending in a newline */
  const char *usage_tail; /* appended to the usage line; may be empty */
  unsigned flags;         /* PROG_* */
  const OptionDesc *options; /* ended by a row whose name is null */
};

/* The program's one description; the program fills it before parsing. */
extern ProgramDesc program_desc;

/* Sets LC_CTYPE and LC_MESSAGES from the environment and binds the domain to
 * $QMR_LOCALEDIR (else "."). Answers textdomain's result. */
const char *init_messages(const char *domain);

/* The catalog's translation of a printf format, used only when its
 * conversions are exactly those of the original (else the original). */
const char *translate_format(const char *format);

/* gettext for plain texts; "" stays "" (never the catalog header). */
const char *translate_text(const char *text);

/* Parses the command line against program_desc; on an error prints the usage
 * text and exits with status 1. *argc / *argv may point to a new vector. */
void parse_options(int *argc, char ***argv);
void print_usage(void);
[[noreturn]] void usage_exit(void);

/* Replaces the vector by a copy in which a last "@file" argument (flags bit
 * PROG_RESPONSE_FILE) is replaced by the words of that file. An unreadable
 * file is logged and ends the process with status 1. */
void expand_response_file(int *argc, char ***argv, unsigned flags);

#endif
