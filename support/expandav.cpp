/* Response files: a last argument "@file" is replaced by the words of the
 * file. Words are separated by blanks, tabs and newlines (a carriage return
 * is an ordinary character); a word may be quoted with ' or ". Words keep
 * every byte of the file, however long they are. A file that cannot be
 * opened or read whole ends the process (status 1) with a message. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/options.h"

namespace {
struct ArgVector {
  char **items = nullptr;
  size_t count = 0, room = 0;

  void push(const char *text) {
    if (count + 1 >= room) { /* keep a slot for the terminating null */
      room += 20;
      items = static_cast<char **>(s_realloc(items, room * sizeof(char *)));
    }
    items[count++] = s_strdup(text);
    items[count] = nullptr;
  }
};

bool separator(int c) { return c == ' ' || c == '\t' || c == '\n'; }

/* The file's characters; a read that fails ends them like the end of the
 * file and keeps its errno. */
struct Reader {
  FILE *f;
  int error = 0;
  int get() {
    int c = std::getc(f);
    if (c == EOF && std::ferror(f) && error == 0) error = errno ? errno : EIO;
    return c;
  }
};

void read_words(Reader *in, ArgVector *out) {
  int c = in->get();
  for (;;) {
    while (c != EOF && separator(c)) c = in->get();
    if (c == EOF) return;
    std::string word;
    if (c == '\'' || c == '"') {
      int quote = c;
      while ((c = in->get()) != EOF && c != quote && c != '\n') word += static_cast<char>(c);
    } else {
      do word += static_cast<char>(c);
      while ((c = in->get()) != EOF && !separator(c));
    }
    out->push(word.c_str());
    if (c == EOF) return;
    c = in->get(); /* the character that ended the word is consumed */
  }
}
}  // namespace

void expand_response_file(int *argc, char ***argv, unsigned flags) {
  int ac = *argc;
  char **av = *argv;
  ArgVector out;
  out.room = static_cast<size_t>(ac > 0 ? ac : 0) + 20;
  out.items = static_cast<char **>(s_alloc(out.room, sizeof(char *)));
  for (int i = 0; i < ac; i++) {
    const char *a = av[i];
    if ((flags & PROG_RESPONSE_FILE) && i > 0 && i == ac - 1 && a[0] == '@') {
      FILE *f = std::fopen(a + 1, "r");
      if (!f) {
        log_msg(3, "expandav", 103, "unable to open response file %s", a + 1);
        support_fatal_exit(1);
      }
      Reader in{f};
      read_words(&in, &out);
      std::fclose(f);
      /* A file that opens but cannot be read (a directory, a read error)
       * is refused like one that cannot be opened. */
      if (in.error != 0) {
        errno = in.error;
        log_msg(3, "expandav", __LINE__, "unable to read response file %s (%m)", a + 1);
        support_fatal_exit(1);
      }
      continue;
    }
    out.push(a);
  }
  *argc = static_cast<int>(out.count);
  *argv = out.items;
}
