#ifndef QMR_CURSOR_TESTS_OPEN_FDS_H
#define QMR_CURSOR_TESTS_OPEN_FDS_H
/* Descriptors the process holds, for tests that check that temporary files
 * are closed: their number, and whether any still refers to a given file
 * (for processes, like one hosting a VM, that open files of their own). */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

inline int open_fds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

/* Descriptors open on unlinked files in the temporary directory, as
 * tmpfile() makes them: the count that matters in a process hosting a VM,
 * whose own descriptors (jars read on first use, sockets) come and go. */
inline int open_tmp_fds() {
  const char *env = getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  static const char deleted[] = " (deleted)";
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char link[4096];
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    ssize_t len = readlink(path.c_str(), link, sizeof link - 1);
    if (len <= 0) continue;
    link[len] = 0;
    const size_t dl = sizeof deleted - 1;
    if (strncmp(link, dir.c_str(), dir.size()) == 0 && static_cast<size_t>(len) > dl &&
        strcmp(link + len - dl, deleted) == 0)
      n++;
  }
  closedir(d);
  return n;
}

/* Descriptors open on the file st describes. */
inline int fds_on(const struct stat &st) {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = readdir(d)) {
    struct stat o;
    if (e->d_name[0] != '.' && fstat(atoi(e->d_name), &o) == 0 && o.st_dev == st.st_dev &&
        o.st_ino == st.st_ino)
      n++;
  }
  closedir(d);
  return n;
}

#endif
