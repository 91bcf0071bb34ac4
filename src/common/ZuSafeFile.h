#ifndef ZU_COMMON_ZUSAFEFILE_H
#define ZU_COMMON_ZUSAFEFILE_H

// Files replaced, never overwritten: the new contents go to a temporary file beside the
// target (the file a symbolic link names, not the link), are written in full and synced, then
// renamed over it, so the target holds its old contents or all of the new ones. A process
// killed half-way leaves its temporary behind; RemoveStaleSaveTemporaries removes those whose
// process is gone. Header-only, internal.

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

// Temporaries of saves are named "<kSaveTempPrefix><pid>.<n>" in the folder of the file they
// replace: short whatever the file's name, so a file whose name takes all of the name limit
// still saves, and recognisable, so RemoveStaleSaveTemporaries finds those of killed processes.
constexpr char kSaveTempPrefix[] = ".~zu.";
constexpr char kSaveTempSep = '.';

// The file a save of path replaces: path itself, or, when path is a symbolic link, the file the
// link names (links followed up to 40 deep, a relative link read from the link's own folder;
// the file itself need not exist yet). A save replaces that file and leaves the link a link.
// false with errno ELOOP for a longer chain or the error of reading a link.
inline bool ResolveSaveTarget(const std::string& path, std::string* target) {
  std::string cur = path;
  for (int depth = 0; depth <= 40; ++depth) {
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = cur;
      return true;
    }
    std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
    ssize_t n;
    while ((n = readlink(cur.c_str(), &link[0], link.size())) >= static_cast<ssize_t>(link.size()))
      link.resize(link.size() * 2);  // grew since lstat
    if (n < 0) return false;
    link.resize(static_cast<size_t>(n));
    if (link.empty()) {
      errno = ENOENT;
      return false;
    }
    if (link[0] != '/') {
      size_t slash = cur.rfind('/');
      if (slash != std::string::npos) link = cur.substr(0, slash + 1) + link;
    }
    cur = link;
  }
  errno = ELOOP;
  return false;
}

// The folder of path for openat-style use: "." for a bare name.
inline std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a new empty temporary file (mode newMode less the umask) in the folder of target.
// false with errno when none could be made.
inline bool CreateSaveTemporary(const std::string& target, mode_t newMode, std::string* tmp,
                                UniqueFd* fd) {
  static std::atomic<unsigned> s_counter{0};
  size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  for (int tries = 0; tries < 100; ++tries) {
    *tmp = folder + kSaveTempPrefix + std::to_string(getpid()) + kSaveTempSep +
           std::to_string(s_counter.fetch_add(1));
    fd->Reset(open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, newMode));
    if (fd->Valid()) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Replaces the file at path (for a symbolic link: the file it names, see ResolveSaveTarget)
// with data through a temporary in that file's folder. A new file gets newMode less the umask;
// a file replaced keeps its permission bits. false with errno on failure, when the file is as it
// was and no temporary is left; *created then tells whether a temporary could be made at all.
inline bool ReplaceFileContents(const std::string& path, const void* data, size_t len,
                                mode_t newMode = 0666, bool* created = nullptr) {
  if (created) *created = false;
  std::string target;
  if (!ResolveSaveTarget(path, &target)) return false;
  struct stat st;
  const bool had = stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::string tmp;
  UniqueFd fd;
  if (!CreateSaveTemporary(target, newMode, &tmp, &fd)) return false;
  if (created) *created = true;
  bool ok = (!had || fchmod(fd.Get(), st.st_mode & 07777) == 0) && WriteAllFd(fd.Get(), data, len) &&
            fsync(fd.Get()) == 0;
  int err = errno;
  if (fd.Close() != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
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

// Removes the temporaries that killed saves left beside the file a save of path replaces.
inline void RemoveStaleSaveTemporaries(const std::string& path) {
  std::string target;
  if (!ResolveSaveTarget(path, &target)) return;
  RemoveStaleTemporaries(FolderOf(target), kSaveTempPrefix, kSaveTempSep);
}

}  // namespace internal
}  // namespace zu

#endif
