// Arbitrary bytes as an INI file: parsing, lookups, iteration, editing and
// saving must stay in bounds, and a value just set is the one found.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  int fd = memfd_create("ini_fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  IniDocument *doc = nullptr;
  if (ini_open(&doc, path) == 0) {
    ini_find(doc, "General", "Name");
    ini_find(doc, "", "");
    ini_rewind(doc);
    while (ini_next(doc) == 0) {
      if (doc->cur_value) (void)std::strlen(doc->cur_value);
      if (doc->cur_key) (void)std::strlen(doc->cur_key);
    }
    if (ini_set(doc, "fz", "key", "val") != 0) abort();
    if (ini_find(doc, "FZ", "KEY") != 0 || std::strcmp(doc->cur_value, "val") != 0) abort();
    ini_set(doc, "General", nullptr, nullptr);
    ini_save(doc);
    ini_load(doc);
    ini_close(doc);
  }
  close(fd);
  return 0;
}
