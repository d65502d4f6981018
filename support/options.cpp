/* Option parsing against a ProgramDesc table, the usage text and the message
 * catalogs. The scanner accepts +name as well as --name and follows the C
 * library's long-option rules (exact match wins, unique prefixes, ambiguity
 * is an error, POSIXLY_CORRECT stops at the first non-option). Every
 * command-line error ends in usage_exit; the scanner prints nothing itself. */
#include "support/options.h"

#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Filled in by the program before parse_options is called; parse_options fills in name from
// argv[0] when the program left it null.
ProgramDesc program_desc = {};

const char *init_messages(const char *domain) {
  // Both categories come from the environment, so catalog texts and character classes follow the
  // user's locale; the domain's catalogs are looked up under $QMR_LOCALEDIR, or the current
  // directory when it is unset.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  const char *dir = std::getenv("QMR_LOCALEDIR");
  bindtextdomain(domain, dir ? dir : ".");
  return textdomain(domain);
}

/* The conversions of a printf format, one item per directive ('*' width and
 * precision included), so that two formats can be checked to consume the
 * same arguments in the same way. */
static std::string conversion_signature(const char *format) {
  // Each directive adds one item ended by '|'; for example "%-5.*ld of %2$s" gives "*ld|2$s|",
  // because flags and digit widths drop out when they do not change which arguments are read.
  std::string sig;
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    // "%%" reads no argument, so it adds nothing to the signature.
    if (p[1] == '%') {
      p++;
      continue;
    }
    const char *q = p + 1;
    std::string item;
    /* Positional arguments are kept verbatim: they must agree exactly. */
    const char *d = q;
    while (*d >= '0' && *d <= '9') d++;
    // A digit run followed by '$' is a positional index and stays in the item, so "%1$s" and
    // "%2$s" never match.
    if (*d == '$' && d > q) {
      item.append(q, d + 1);
      q = d + 1;
    }
    while (*q && std::strchr("-+ #0'I", *q)) q++;
    // A '*' width or precision reads an argument, so it is recorded along with any positional
    // index it has; plain digits read nothing and are skipped.
    auto width = [&]() {
      if (*q == '*') {
        item += '*';
        q++;
        const char *e = q;
        while (*e >= '0' && *e <= '9') e++;
        if (*e == '$' && e > q) {
          item.append(q, e + 1);
          q = e + 1;
        }
      } else {
        while (*q >= '0' && *q <= '9') q++;
      }
    };
    width();
    if (*q == '.') {
      q++;
      width();
    }
    while (*q && std::strchr("hlLqjzZt", *q)) item += *q++;
    // A directive cut off by the end of the text records "!|", so a truncated format never matches
    // a complete one.
    if (!*q) {
      sig += "!|";
      break;
    }
    item += *q;
    sig += item;
    sig += '|';
    p = q;
  }
  return sig;
}

const char *translate_format(const char *format) {
  if (!format || !*format) return format;
  const char *t = gettext(format);
  // A translation is used only when its signature matches; a catalog entry that turns "%s: %d"
  // into "%d: %s" falls back to the original, since printf would read the arguments with the wrong
  // types.
  if (!t || t == format || std::strcmp(t, format) == 0) return format;
  return conversion_signature(t) == conversion_signature(format) ? t : format;
}

const char *translate_text(const char *text) {
  if (!text || !*text) return text;
  return gettext(text);
}

// Hidden rows are left out of the long-option list and the descriptions, but their letters still
// appear in the "[-...]" group.
static bool shown(const OptionDesc *row) {
  return row->help != nullptr && std::strcmp(row->name, "internal") != 0;
}

void print_usage(void) {
  const ProgramDesc &p = program_desc;
  const char *name = p.name ? p.name : "";
  const OptionDesc *rows = p.options;
  size_t name_len = std::strlen(name);
  std::string out;
  auto append_fmt = [&out](const char *fmt, const char *a, const char *b) {
    // The first call, with no buffer, only measures the text; the second writes into a string of
    // that size, and the extra byte takes the terminator that snprintf adds.
    int n = std::snprintf(nullptr, 0, fmt, a, b);
    if (n <= 0) return;
    std::string piece(static_cast<size_t>(n), '\0');
    std::snprintf(piece.data(), piece.size() + 1, fmt, a, b);
    out += piece;
  };
  append_fmt(translate_format("%s\nUsage:\n  %s"), p.banner ? p.banner : "", name);

  // count tracks the column of the current usage line, so that wrap_and_print can tell when an
  // item would overflow it.
  size_t count = name_len + 1;
  std::string letters;
  for (const OptionDesc *r = rows; r && r->name; r++)
    if (r->letter) letters += static_cast<char>(r->letter);
  if (!letters.empty()) {
    std::string group = " [-" + letters + "]";
    out += group;
    count += group.size();
  }
  auto wrap_and_print = [&](const std::string &item) {
    // An item that would pass column 78 starts a new line, indented past the program name; with
    // the name "qmr", continuation lines start at column 5.
    if (count + item.size() + 1 > 78) {
      out += '\n';
      out.append(name_len + 2, ' ');
      count = name_len + 2;
    }
    out += item;
    count += item.size();
  };
  size_t widest = 0;
  for (const OptionDesc *r = rows; r && r->name; r++) {
    if (!shown(r)) continue;
    std::string item = std::string(" [+") + r->name;
    if (r->type == OPT_INT || r->type == OPT_NUMBER)
      item += " num";
    else if (r->type != OPT_FLAG)
      item += " arg";
    item += ']';
    wrap_and_print(item);
    widest = std::max(widest, std::strlen(r->name));
  }
  if (p.usage_tail && *p.usage_tail) wrap_and_print(std::string(" ") + p.usage_tail);
  out += '\n';
  // Names are padded to the widest name plus two, so every help text starts in the same column.
  int field = static_cast<int>(widest + 2);
  for (const OptionDesc *r = rows; r && r->name; r++) {
    if (!shown(r)) continue;
    std::string line = "  +";
    line += r->name;
    if (static_cast<int>(std::strlen(r->name)) < field) line.append(field - std::strlen(r->name), ' ');
    line += ' ';
    line += translate_text(r->help);
    line += '\n';
    out += line;
  }
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void usage_exit(void) {
  print_usage();
  std::exit(1);
}

static void run_action(const OptionDesc *row, const char *value) {
  if (!row->target) return;
  switch (row->type) {
    case OPT_FLAG: *static_cast<int *>(row->target) = 1; break;
    case OPT_STRING: *static_cast<const char **>(row->target) = value; break;
    case OPT_INT:
    case OPT_NUMBER:
      *static_cast<int *>(row->target) = value ? static_cast<int>(std::strtol(value, nullptr, 10)) : 0;
      break;
    case OPT_CALL: reinterpret_cast<OptionHandler>(row->target)(row); break;
    default: break;
  }
}

/* One long option (text after "--" or "+"); *i may advance past its value. */
static void scan_long(const char *text, int *i, int argc, char **argv) {
  // The text after '=' is the inline value; only the part before the '=' is compared with option
  // names.
  const char *eq = std::strchr(text, '=');
  size_t len = eq ? static_cast<size_t>(eq - text) : std::strlen(text);
  const OptionDesc *exact = nullptr, *found = nullptr;
  int prefixes = 0;
  // An exact name match ends the search at once; otherwise the text must be a prefix of exactly
  // one name. "+verb" selects "verbose" when that is the only match, but it is an error when
  // "verify" also exists.
  for (const OptionDesc *r = program_desc.options; r && r->name; r++) {
    if (std::strncmp(r->name, text, len) != 0) continue;
    if (std::strlen(r->name) == len) {
      exact = r;
      break;
    }
    found = r;
    prefixes++;
  }
  if (!exact && prefixes != 1) usage_exit();
  const OptionDesc *row = exact ? exact : found;
  const char *value = nullptr;
  // A flag refuses "=value"; other types take the inline value or else use up the next argument,
  // so "+log 3" moves *i past the "3".
  if (row->type == OPT_FLAG) {
    if (eq) usage_exit();
  } else if (eq) {
    value = eq + 1;
  } else if (*i + 1 < argc) {
    value = argv[++*i];
  } else {
    usage_exit();
  }
  run_action(row, value);
}

/* One word of grouped letters ("-dC", "-l3", "-l 3"). */
static void scan_short(const char *word, int *i, int argc, char **argv) {
  // Letters are read left to right and flags go on to the next letter; the first letter that takes
  // a value uses the rest of the word, or else the next argument, and ends the word. So "-dl3"
  // sets d and gives l the value "3".
  for (const char *c = word + 1; *c; c++) {
    const OptionDesc *row = nullptr;
    for (const OptionDesc *r = program_desc.options; r && r->name; r++)
      if (r->letter && r->letter == static_cast<unsigned char>(*c)) {
        row = r;
        break;
      }
    if (!row || *c == ':') usage_exit();
    if (row->type == OPT_FLAG) {
      run_action(row, nullptr);
      continue;
    }
    const char *value;
    if (c[1])
      value = c + 1;
    else if (*i + 1 < argc)
      value = argv[++*i];
    else
      usage_exit();
    run_action(row, value);
    return;
  }
}

void parse_options(int *argc, char ***argv) {
  ProgramDesc &p = program_desc;
  // Expansion runs first so that the words of a response file are parsed as options; it may point
  // *argc and *argv at a new vector.
  if (p.flags & PROG_EXPAND_ARGS) expand_response_file(argc, argv, p.flags);
  char **av = *argv;
  int ac = *argc;
  if (!p.name && ac > 0 && av[0]) {
    const char *slash = std::strrchr(av[0], '/');
    p.name = slash ? slash + 1 : av[0];
  }
  // The high nibble picks how non-options are handled: in-order mode makes any non-option an
  // error, stop mode (or POSIXLY_CORRECT outside in-order mode) ends parsing at the first one, and
  // otherwise they are skipped where they stand, since the vector is never reordered.
  unsigned order = p.flags & 0xF0;
  bool in_order = order == PROG_NONOPTION_IN_ORDER;
  bool stop_first = !in_order && (order == PROG_STOP_AT_NONOPTION || std::getenv("POSIXLY_CORRECT"));
  for (int i = 1; i < ac; i++) {
    const char *a = av[i];
    // Arguments after "--" are never scanned. A lone "-" or "+" counts as a non-option, because
    // each form needs a second character.
    if (std::strcmp(a, "--") == 0) break;
    if (a[0] == '-' && a[1] == '-')
      scan_long(a + 2, &i, ac, av);
    else if (a[0] == '+' && a[1])
      scan_long(a + 1, &i, ac, av);
    else if (a[0] == '-' && a[1])
      scan_short(a, &i, ac, av);
    else if (in_order)
      usage_exit(); /* reported as letter 1, which no row has */
    else if (stop_first)
      break;
  }
}
