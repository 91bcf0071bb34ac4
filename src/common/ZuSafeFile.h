#ifndef ZU_COMMON_ZUSAFEFILE_H
#define ZU_COMMON_ZUSAFEFILE_H

// Files replaced, never overwritten: the new contents go to a temporary file beside the
// target, are written in full and synced, then renamed over it, so the target holds its old
// contents or all of the new ones. A process killed half-way leaves its temporary behind;
// RemoveStaleTemporaries removes those whose process is gone. Header-only, internal.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ZuInternal.h"

namespace zu {
namespace internal {

// Writes all of data; false (errno set) on an error or a file that takes no more bytes.
inline bool WriteAllFd(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file at path with data through the temporary "<path><tag><pid>_<n>". A new file
// gets 0666 less the umask; a file replaced keeps its permission bits. false with errno on
// failure, when path is as it was and no temporary is left.
inline bool ReplaceFileContents(const std::string& path, const char* tag, const void* data,
                                size_t len) {
  static std::atomic<unsigned> s_counter{0};
  struct stat st;
  const bool had = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::string tmp;
  UniqueFd fd;
  for (int tries = 0; tries < 100 && !fd.Valid(); ++tries) {
    tmp = path + tag + std::to_string(getpid()) + "_" + std::to_string(s_counter.fetch_add(1));
    fd.Reset(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.Valid() && errno != EEXIST) return false;
  }
  if (!fd.Valid()) return false;
  bool ok = (!had || fchmod(fd.Get(), st.st_mode & 07777) == 0) && WriteAllFd(fd.Get(), data, len) &&
            fsync(fd.Get()) == 0;
  int err = errno;
  if (fd.Close() != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = err;
  }
  return ok;
}

// Whether process pid is gone (not merely owned by someone else).
inline bool ProcessGone(long pid) {
  return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the files of folder dir named "<prefix><pid><sep><digits>" whose process is gone:
// temporaries left by a process killed while it saved. Files of live processes (this one
// included) stay.
inline void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix, char sep) {
  UniqueFd dfd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.Valid()) return;
  int copy = fcntl(dfd.Get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  UniqueDir d(fdopendir(copy));
  if (!d) {
    close(copy);
    return;
  }
  while (dirent* e = readdir(d.get())) {
    const char* name = e->d_name;
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* p = name + prefix.size();
    char* end = nullptr;
    if (*p < '0' || *p > '9') continue;
    long pid = strtol(p, &end, 10);
    if (*end != sep || end[1] == '\0') continue;
    const char* q = end + 1;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q != '\0' || pid == static_cast<long>(getpid()) || !ProcessGone(pid)) continue;
    struct stat st;
    if (fstatat(dfd.Get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dfd.Get(), name, 0);
  }
}

// The folder part of path ("" for a bare name) and its last name.
inline void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

}  // namespace internal
}  // namespace zu

#endif
