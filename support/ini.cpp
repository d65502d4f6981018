/* IniDocument: an INI-style file read whole into memory and cut in place
 * into one IniEntry per meaningful line. Entry texts point into the
 * document's text unless their owned bit says they are separate copies; a
 * reload re-reads the file only when its size or time changed and re-parses
 * only when the MD5 of the contents differs from the last one. */
#include "support/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/md5.h"
#include "support/strutil.h"

namespace {

const uint32_t INI_FIRST_CAPACITY = 103;

/* Locks a document's mutex for the rest of a scope. */
struct DocLock {
  IniDocument *doc;
  explicit DocLock(IniDocument *d) : doc(d) { pthread_mutex_lock(&doc->mutex); }
  ~DocLock() { pthread_mutex_unlock(&doc->mutex); }
  DocLock(const DocLock &) = delete;
  DocLock &operator=(const DocLock &) = delete;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

bool is_line_end(char c) { return c == '\n' || c == '\r' || c == '\x1a' || c == '\0'; }

char *skip_blanks(char *p) {
  while (is_blank(*p)) ++p;
  return p;
}

/* Cuts trailing blanks of [start, end) by writing terminators over them. */
void rtrim(char *start, char *end) {
  while (end > start && is_blank(end[-1])) --end;
  *end = '\0';
}

void free_entry_texts(IniEntry *e) {
  if (e->flags & INI_OWN_SECTION) std::free(e->section);
  if (e->flags & INI_OWN_KEY) std::free(e->key);
  if (e->flags & INI_OWN_VALUE) std::free(e->value);
  if (e->flags & INI_OWN_COMMENT) std::free(e->comment);
  *e = IniEntry{};
}

int entry_kind(const IniEntry *e) {
  if (e->section) return INI_KIND_SECTION;
  if (e->key) return INI_KIND_KEY;
  if (e->value) return INI_KIND_VALUE;
  return 0;
}

/* Makes room for one more entry; false when memory is short. */
bool reserve_entry(IniDocument *doc) {
  if (doc->count < doc->capacity) return true;
  uint32_t cap = doc->capacity ? doc->capacity + doc->capacity / 2 + 1 : INI_FIRST_CAPACITY;
  size_t bytes;
  if (cap <= doc->capacity || __builtin_mul_overflow(size_t{cap}, sizeof(IniEntry), &bytes))
    return false;
  void *p = std::realloc(doc->entries, bytes);
  if (!p) return false;
  doc->entries = static_cast<IniEntry *>(p);
  doc->capacity = cap;
  return true;
}

/* Opens a gap of one entry at index pos; false when memory is short. */
bool insert_entry_at(IniDocument *doc, uint32_t pos, const IniEntry &e) {
  if (!reserve_entry(doc)) return false;
  std::memmove(&doc->entries[pos + 1], &doc->entries[pos], (doc->count - pos) * sizeof(IniEntry));
  doc->entries[pos] = e;
  doc->count++;
  return true;
}

void remove_entries(IniDocument *doc, uint32_t pos, uint32_t n) {
  for (uint32_t i = pos; i < pos + n; ++i) free_entry_texts(&doc->entries[i]);
  std::memmove(&doc->entries[pos], &doc->entries[pos + n],
               (doc->count - pos - n) * sizeof(IniEntry));
  doc->count -= n;
}

/* An entry whose texts are owned copies of the given ones (null stays
 * null); false when memory is short, nothing left allocated. */
bool make_owned_entry(IniEntry *out, const char *section, const char *key, const char *value,
                      const char *comment) {
  IniEntry e{};
  const char *src[4] = {section, key, value, comment};
  char **dst[4] = {&e.section, &e.key, &e.value, &e.comment};
  const uint16_t bits[4] = {INI_OWN_SECTION, INI_OWN_KEY, INI_OWN_VALUE, INI_OWN_COMMENT};
  for (int i = 0; i < 4; ++i) {
    if (!src[i]) continue;
    *dst[i] = strdup(src[i]);
    if (!*dst[i]) {
      free_entry_texts(&e);
      return false;
    }
    e.flags |= bits[i];
  }
  *out = e;
  return true;
}

bool replace_owned(IniEntry *e, char **slot, uint16_t bit, const char *text) {
  char *copy = nullptr;
  if (text) {
    copy = strdup(text);
    if (!copy) return false;
  }
  if (e->flags & bit) std::free(*slot);
  *slot = copy;
  if (copy)
    e->flags |= bit;
  else
    e->flags &= static_cast<uint16_t>(~bit);
  return true;
}

bool push_entry(IniDocument *doc, const IniEntry &e) {
  if (!reserve_entry(doc)) return false;
  doc->entries[doc->count++] = e;
  return true;
}

/* Parses one line (terminated, trailing blanks already cut where the rules
 * say so) into at most one entry. False only when memory is short. */
bool parse_line(IniDocument *doc, char *line) {
  IniEntry e{};
  bool continuation = false;
  if (is_blank(*line)) {
    line = skip_blanks(line);
    continuation = true;
  }
  if (*line == '\0') return true;
  if (*line == '[') {
    char *name = skip_blanks(line + 1);
    char *close = std::strchr(name, ']');
    if (!close) return true;
    char *after = skip_blanks(close + 1);
    rtrim(name, close);
    if (*name == '\0') return true;
    e.section = name;
    if (*after == ';') e.comment = after + 1;
    return push_entry(doc, e);
  }
  if (*line == ';') {
    e.comment = line + 1;
    return push_entry(doc, e);
  }
  if (continuation) {
    e.value = line;
    return push_entry(doc, e);
  }
  char *eq = std::strchr(line, '=');
  if (!eq) return true;
  char *value = skip_blanks(eq + 1);
  rtrim(line, eq);
  e.key = line;
  e.value = value;
  char quote = 0;
  for (char *p = value; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '\'' || *p == '"') {
      quote = *p;
    } else if (*p == ';' && (p == value || is_blank(p[-1]))) {
      e.comment = p + 1;
      rtrim(value, p);
      break;
    }
  }
  return push_entry(doc, e);
}

/* Cuts the document's text into lines and parses each. Lines end at LF,
 * CR, Ctrl-Z or a NUL inside the text; a line followed by a line end loses
 * its trailing blanks, the last line without one keeps them. */
bool parse_text(IniDocument *doc) {
  char *p = doc->text;
  char *end = doc->text + doc->size;
  while (p < end) {
    char *line = p;
    while (p < end && !is_line_end(*p)) ++p;
    if (p < end) {
      rtrim(line, p); /* also terminates the line over its line end */
      ++p;
    }
    if (!parse_line(doc, line)) return false;
  }
  return true;
}

/* Reads exactly size bytes of the file into a new terminated block. */
char *read_file(const char *path, off_t size) {
  if (size < 0 || static_cast<unsigned long long>(size) >= SIZE_MAX) return nullptr;
  size_t n = static_cast<size_t>(size);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  char *buf = static_cast<char *>(std::malloc(n + 1));
  size_t got = 0;
  while (buf && got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (!buf || got != n) {
    std::free(buf);
    return nullptr;
  }
  buf[n] = '\0';
  return buf;
}

void digest(const char *data, size_t n, unsigned char out[16]) {
  Md5Context ctx;
  md5_init(&ctx);
  while (n > 0) {
    uint32_t part = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    md5_update(&ctx, data, part);
    data += part;
    n -= part;
  }
  md5_final(out, &ctx);
}

bool loaded(const IniDocument *doc) { return doc && (doc->state & INI_STATE_LOADED); }

void rewind_locked(IniDocument *doc) {
  doc->cursor = 0;
  doc->state = static_cast<uint16_t>(doc->state & ~(INI_STATE_AT_END | INI_STATE_KIND_MASK));
}

int next_locked(IniDocument *doc) {
  doc->cur_key = nullptr;
  doc->cur_value = nullptr;
  while (doc->cursor < doc->count) {
    IniEntry *e = &doc->entries[doc->cursor++];
    int kind = entry_kind(e);
    if (kind == 0) continue;
    if (kind == INI_KIND_SECTION) {
      doc->cur_section = e->section;
    } else {
      doc->cur_key = e->key;
      doc->cur_value = e->value;
    }
    doc->state = static_cast<uint16_t>((doc->state & ~INI_STATE_KIND_MASK) | kind);
    return 0;
  }
  doc->state |= INI_STATE_AT_END;
  return -1;
}

/* Index of the first section entry of that name, or count. */
uint32_t find_section(const IniDocument *doc, const char *section) {
  for (uint32_t i = 0; i < doc->count; ++i)
    if (doc->entries[i].section && text_casecmp(doc->entries[i].section, section) == 0) return i;
  return doc->count;
}

/* Index of the next section entry after i, or count. */
uint32_t section_end(const IniDocument *doc, uint32_t i) {
  for (++i; i < doc->count; ++i)
    if (doc->entries[i].section) return i;
  return doc->count;
}


/* Index of the key line within (sec, end), or end. */
uint32_t find_key(const IniDocument *doc, uint32_t sec, uint32_t end, const char *key) {
  for (uint32_t i = sec + 1; i < end; ++i)
    if (doc->entries[i].key && text_casecmp(doc->entries[i].key, key) == 0) return i;
  return end;
}

/* A removed line also takes the comment lines directly above it whose
 * text begins with a blank, a tab, a form feed or ';'. */
uint32_t attached_comments_start(const IniDocument *doc, uint32_t pos) {
  while (pos > 0) {
    const IniEntry *e = &doc->entries[pos - 1];
    if (entry_kind(e) != 0 || !e->comment) break;
    char c = e->comment[0];
    if (!(is_blank(c) || c == ';')) break;
    --pos;
  }
  return pos;
}

/* The running state of a save: the file and the digest of what went in. */
struct IniWriter {
  FILE *file;
  Md5Context md5;
  bool failed;
};

__attribute__((format(printf, 2, 3))) void ini_printf(IniWriter *w, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[256];
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap2);
  va_end(ap2);
  if (n < 0) {
    w->failed = true;
    va_end(ap);
    return;
  }
  char *text = small;
  char *big = nullptr;
  if (static_cast<size_t>(n) >= sizeof small) {
    big = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (!big) {
      w->failed = true;
      va_end(ap);
      return;
    }
    std::vsnprintf(big, static_cast<size_t>(n) + 1, format, ap);
    text = big;
  }
  va_end(ap);
  if (std::fwrite(text, 1, static_cast<size_t>(n), w->file) != static_cast<size_t>(n))
    w->failed = true;
  md5_update(&w->md5, text, static_cast<uint32_t>(n));
  std::free(big);
}

void ini_newline(IniWriter *w) { ini_printf(w, "\n"); }

int key_width(const IniDocument *doc, uint32_t from, uint32_t end) {
  size_t w = 0;
  for (uint32_t i = from; i < end; ++i)
    if (doc->entries[i].key) w = std::max(w, std::strlen(doc->entries[i].key));
  return w > INT_MAX ? INT_MAX : static_cast<int>(w);
}

/* First section entry at or after index i, or count. */
uint32_t section_from(const IniDocument *doc, uint32_t i) {
  for (; i < doc->count; ++i)
    if (doc->entries[i].section) return i;
  return doc->count;
}

/* Keys are padded to the width of the longest key of their section (the
 * lines before the first section count as one group). */
void write_entries(IniDocument *doc, IniWriter *w) {
  int width = 0;
  for (uint32_t i = 0; i < doc->count; ++i) {
    const IniEntry *e = &doc->entries[i];
    if (e->section)
      width = key_width(doc, i + 1, section_from(doc, i + 1));
    else if (i == 0)
      width = key_width(doc, 0, section_from(doc, 0));
    switch (entry_kind(e)) {
      case INI_KIND_SECTION:
        if (i != 0) ini_newline(w);
        ini_printf(w, "[%s]", e->section);
        break;
      case INI_KIND_KEY:
        if (width > 0)
          ini_printf(w, "%-*.*s = %s", width, width, e->key, e->value ? e->value : "");
        else
          ini_printf(w, "%s = %s", e->key, e->value ? e->value : "");
        break;
      case INI_KIND_VALUE:
        ini_printf(w, "  %s", e->value);
        break;
      default:
        if (e->comment) ini_printf(w, ";%s", e->comment);
        ini_newline(w);
        continue;
    }
    if (e->comment) ini_printf(w, "\t;%s", e->comment);
    ini_newline(w);
  }
}

}  // namespace

void ini_clear(IniDocument *doc) {
  for (uint32_t i = 0; i < doc->count; ++i) free_entry_texts(&doc->entries[i]);
  std::free(doc->entries);
  std::free(doc->text);
  doc->dirty = 0;
  doc->text = nullptr;
  doc->size = 0;
  doc->mtime = 0;
  std::memset(doc->md5, 0, sizeof doc->md5);
  doc->count = doc->capacity = 0;
  doc->entries = nullptr;
  doc->cursor = 0;
  doc->cur_section = doc->cur_key = doc->cur_value = nullptr;
  doc->state = 0;
}

int ini_load(IniDocument *doc) {
  struct stat st;
  if (stat(doc->path, &st) != 0) return -1;
  if (doc->dirty) ini_clear(doc);
  if (doc->text && doc->size == st.st_size && doc->mtime == st.st_mtime) return 0;
  char *text = read_file(doc->path, st.st_size);
  if (!text) return -1;
  unsigned char sum[16];
  digest(text, static_cast<size_t>(st.st_size), sum);
  if (loaded(doc) && std::memcmp(sum, doc->md5, sizeof sum) == 0) {
    std::free(text);
    return 0;
  }
  ini_clear(doc);
  doc->text = text;
  doc->size = st.st_size;
  doc->mtime = st.st_mtime;
  std::memcpy(doc->md5, sum, sizeof sum);
  if (!parse_text(doc)) {
    ini_clear(doc);
    return -1;
  }
  doc->state = INI_STATE_LOADED;
  return 1;
}

int ini_reload(IniDocument *doc) {
  if (!doc) return -1;
  DocLock lock(doc);
  return ini_load(doc);
}

int ini_open_create(IniDocument **out, const char *path, int create) {
  *out = nullptr;
  if (!path) return -1;
  if (create) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
      close(fd);
    else if (errno != EEXIST)
      return -1;
  }
  IniDocument *doc = static_cast<IniDocument *>(std::calloc(1, sizeof(IniDocument)));
  if (!doc) return -1;
  doc->path = strdup(path);
  if (!doc->path) {
    std::free(doc);
    return -1;
  }
  if (pthread_mutex_init(&doc->mutex, nullptr) != 0) {
    std::free(doc->path);
    std::free(doc);
    return -1;
  }
  if (ini_load(doc) < 0) {
    ini_close(doc);
    return -1;
  }
  *out = doc;
  return 0;
}

int ini_open(IniDocument **out, const char *path) { return ini_open_create(out, path, 0); }

int ini_close(IniDocument *doc) {
  if (!doc) return 0;
  ini_clear(doc);
  std::free(doc->path);
  pthread_mutex_destroy(&doc->mutex);
  std::free(doc);
  return 0;
}

int ini_find(IniDocument *doc, const char *section, const char *key) {
  if (!doc || !section) return -1;
  DocLock lock(doc);
  if (!loaded(doc)) return -1;
  rewind_locked(doc);
  bool in_section = false;
  while (next_locked(doc) == 0) {
    int kind = doc->state & INI_STATE_KIND_MASK;
    if (kind == INI_KIND_SECTION) {
      if (in_section) break; /* only the first section of the name counts */
      if (text_casecmp(doc->cur_section, section) == 0) {
        if (!key) return 0;
        in_section = true;
      }
    } else if (in_section && kind == INI_KIND_KEY && text_casecmp(doc->cur_key, key) == 0) {
      return 0;
    }
  }
  doc->cur_key = doc->cur_value = nullptr;
  return -1;
}

int ini_rewind(IniDocument *doc) {
  if (!doc) return -1;
  DocLock lock(doc);
  if (!loaded(doc)) return -1;
  rewind_locked(doc);
  return 0;
}

int ini_next(IniDocument *doc) {
  if (!doc) return -1;
  DocLock lock(doc);
  if (!loaded(doc)) return -1;
  return next_locked(doc);
}

int ini_add_entry(IniDocument *doc, const char *section, const char *key, const char *value,
                  const char *comment, int copy) {
  if (!doc) return -1;
  DocLock lock(doc);
  if (!loaded(doc)) return -1;
  IniEntry e{};
  if (copy) {
    if (!make_owned_entry(&e, section, key, value, comment)) return -1;
  } else {
    e.section = const_cast<char *>(section);
    e.key = const_cast<char *>(key);
    e.value = const_cast<char *>(value);
    e.comment = const_cast<char *>(comment);
  }
  if (!push_entry(doc, e)) {
    free_entry_texts(&e);
    return -1;
  }
  doc->dirty = 1;
  return 0;
}

int ini_set(IniDocument *doc, const char *section, const char *key, const char *value) {
  /* A value without a key names nothing to set. */
  if (!doc || !section || (!key && value)) return -1;
  DocLock lock(doc);
  if (!loaded(doc)) return -1;
  uint32_t sec = find_section(doc, section);
  if (!key) {
    if (sec == doc->count) return 0;
    uint32_t from = attached_comments_start(doc, sec);
    remove_entries(doc, from, section_end(doc, sec) - from);
    doc->dirty = 1;
    return 0;
  }
  if (!value) {
    if (sec == doc->count) return 0;
    uint32_t pos = find_key(doc, sec, section_end(doc, sec), key);
    if (pos == section_end(doc, sec)) return 0;
    uint32_t from = attached_comments_start(doc, pos);
    remove_entries(doc, from, pos + 1 - from);
    doc->dirty = 1;
    return 0;
  }
  if (sec == doc->count) {
    IniEntry s{}, k{};
    if (!make_owned_entry(&s, section, nullptr, nullptr, nullptr)) return -1;
    if (!make_owned_entry(&k, nullptr, key, value, nullptr) || !push_entry(doc, s)) {
      free_entry_texts(&s);
      free_entry_texts(&k);
      return -1;
    }
    if (!push_entry(doc, k)) {
      free_entry_texts(&k);
      return -1;
    }
    doc->dirty = 1;
    return 0;
  }
  uint32_t end = section_end(doc, sec);
  uint32_t pos = find_key(doc, sec, end, key);
  if (pos < end) {
    IniEntry *e = &doc->entries[pos];
    if (!replace_owned(e, &e->value, INI_OWN_VALUE, value)) return -1;
  } else {
    IniEntry k{};
    if (!make_owned_entry(&k, nullptr, key, value, nullptr)) return -1;
    if (!insert_entry_at(doc, end, k)) {
      free_entry_texts(&k);
      return -1;
    }
  }
  doc->dirty = 1;
  return 0;
}

/* Copies other's entries [from, to) into doc at pos; false when memory is
 * short (what was copied so far stays). */
static bool copy_entries(IniDocument *doc, uint32_t pos, const IniDocument *other, uint32_t from,
                         uint32_t to) {
  for (uint32_t i = from; i < to; ++i, ++pos) {
    const IniEntry *src = &other->entries[i];
    IniEntry e{};
    if (!make_owned_entry(&e, src->section, src->key, src->value, src->comment)) return false;
    if (!insert_entry_at(doc, pos, e)) {
      free_entry_texts(&e);
      return false;
    }
  }
  return true;
}

int ini_merge(IniDocument *doc, IniDocument *other) {
  if (!doc || !other) return -1;
  if (doc == other) {
    DocLock lock(doc);
    return loaded(doc) ? 0 : -1;
  }
  /* Locked in address order so two opposite merges cannot deadlock. */
  IniDocument *first = doc < other ? doc : other;
  IniDocument *second = doc < other ? other : doc;
  DocLock l1(first);
  DocLock l2(second);
  if (!loaded(doc) || !loaded(other)) return -1;
  for (uint32_t os = 0; os < other->count; ++os) {
    if (!other->entries[os].section) continue;
    uint32_t oend = section_end(other, os);
    uint32_t sec = find_section(doc, other->entries[os].section);
    doc->dirty = 1;
    if (sec == doc->count) {
      if (!copy_entries(doc, doc->count, other, os, oend)) return -1;
      continue;
    }
    for (uint32_t ok = os + 1; ok < oend; ++ok) {
      if (!other->entries[ok].key) continue;
      uint32_t olast = ok + 1;
      while (olast < oend && entry_kind(&other->entries[olast]) == INI_KIND_VALUE) ++olast;
      uint32_t end = section_end(doc, sec);
      uint32_t pos = find_key(doc, sec, end, other->entries[ok].key);
      if (pos < end) {
        uint32_t last = pos + 1;
        while (last < end && entry_kind(&doc->entries[last]) == INI_KIND_VALUE) ++last;
        remove_entries(doc, pos, last - pos);
      } else {
        pos = end;
      }
      if (!copy_entries(doc, pos, other, ok, olast)) return -1;
    }
  }
  return 0;
}

int ini_save(IniDocument *doc) {
  if (!doc) return -1;
  DocLock lock(doc);
  if (!loaded(doc)) return -1;
  if (!doc->dirty) return 0;
  IniWriter w{};
  w.file = std::fopen(doc->path, "w");
  if (!w.file) return -1;
  md5_init(&w.md5);
  write_entries(doc, &w);
  if (std::fclose(w.file) != 0) w.failed = true;
  if (w.failed) return -1;
  md5_final(doc->md5, &w.md5);
  doc->dirty = 0;
  return 0;
}
