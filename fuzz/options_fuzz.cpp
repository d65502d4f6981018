/* Response-file words and comma-list / path helpers from arbitrary bytes.
 * Invariants: the words never hold more bytes than the file, every item of
 * a comma list exists up to strlist_count, and path results fit their buffer. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/options.h"
#include "support/strutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("rsp", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  std::string arg = "@/proc/self/fd/" + std::to_string(fd);
  char a0[] = "prog";
  char *av[] = {a0, arg.data(), nullptr};
  int ac = 2;
  char **argv = av;
  expand_response_file(&ac, &argv, PROG_RESPONSE_FILE);
  close(fd);
  size_t total = 0;
  for (int i = 1; i < ac; i++) total += std::strlen(argv[i]);
  if (total > size || argv[ac] != nullptr) std::abort();
  for (int i = 0; i < ac; i++) std::free(argv[i]);
  std::free(argv);

  std::string text(reinterpret_cast<const char *>(data), size);
  const char *t = text.c_str();
  int count = strlist_count(t);
  for (int i = 1; i <= count; i++) {
    char *item = strlist_item(t, static_cast<unsigned>(i));
    if (!item) std::abort();
    (void)strlist_index(t, item);
    std::free(item);
  }
  for (int mode = 0; mode < 4; mode++) {
    const char *p = path_set_ext(t, "sql", mode);
    if (p && std::strlen(p) >= PATH_EXT_MAX) std::abort();
  }
  std::free(text_unquote(t, TEXT_WHOLE, '\''));
  std::free(text_quote(t, TEXT_WHOLE, '"'));
  (void)match_keyword_nocase("select", t);
  (void)text_casestr(t, "from");
  return 0;
}
