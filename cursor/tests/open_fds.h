#ifndef QMR_CURSOR_TESTS_OPEN_FDS_H
#define QMR_CURSOR_TESTS_OPEN_FDS_H
/* Descriptors the process holds, for tests that check that temporary files
 * are closed: their number, and whether any still refers to a given file
 * (for processes, like one hosting a VM, that open files of their own). */
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

inline int open_fds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n - 1;  // the directory's own descriptor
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
