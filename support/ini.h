#ifndef QMR_SUPPORT_INI_H
#define QMR_SUPPORT_INI_H
/* INI-style text files held in memory: one IniEntry per meaningful line, in
 * file order, with lookups of a key in a section. Entry texts point into the
 * document's own copy of the file unless their owned bit is set. Every
 * operation that reads or changes the entries takes the document's mutex;
 * ini_load runs without it (callers hold it or own the document alone). */
#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

enum {
  INI_OWN_SECTION = 0x8000,
  INI_OWN_KEY = 0x4000,
  INI_OWN_VALUE = 0x2000,
  INI_OWN_COMMENT = 0x1000,
};

enum {
  INI_STATE_LOADED = 0x8000,
  INI_STATE_AT_END = 0x4000,
  INI_STATE_KIND_MASK = 0x000F,
  INI_KIND_SECTION = 1,
  INI_KIND_KEY = 2,
  INI_KIND_VALUE = 3,
};

struct IniEntry {
  char *section; /* section name, for a section line */
  char *key;
  char *value;
  char *comment;
  uint16_t flags; /* INI_OWN_* */
};

struct IniDocument {
  char *path; /* owned copy of the file name */
  int32_t dirty;
  char *text; /* the file as read, terminated, cut in place by the parser */
  off_t size;
  time_t mtime;
  unsigned char md5[16];
  uint32_t count;
  uint32_t capacity;
  IniEntry *entries;
  uint32_t cursor; /* next entry for iteration */
  char *cur_section;
  char *cur_key;
  char *cur_value; /* after ini_find: the value found, quotes included */
  uint16_t state;  /* INI_STATE_* | kind of the current entry */
  pthread_mutex_t mutex;
};

/* 0 with *out set to a new loaded document, -1 (nothing left allocated) on
 * any failure, a missing file included. ini_close frees it; null accepted. */
int ini_open(IniDocument **out, const char *path);
int ini_open_create(IniDocument **out, const char *path, int create);
int ini_close(IniDocument *doc);

/* 1 reloaded, 0 unchanged, -1 error. */
int ini_load(IniDocument *doc);
int ini_reload(IniDocument *doc);
void ini_clear(IniDocument *doc);

/* 0 found (section alone when key is null; the value in doc->cur_value),
 * -1 not found or not loaded. Only the first section of the name counts. */
int ini_find(IniDocument *doc, const char *section, const char *key);
int ini_rewind(IniDocument *doc);
int ini_next(IniDocument *doc);

int ini_add_entry(IniDocument *doc, const char *section, const char *key, const char *value,
                  const char *comment, int copy);
int ini_set(IniDocument *doc, const char *section, const char *key, const char *value);
int ini_merge(IniDocument *doc, IniDocument *other);
int ini_save(IniDocument *doc);

#endif
