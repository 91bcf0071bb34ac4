#ifndef ZU_COMMON_ZUSAFEFILE_H
#define ZU_COMMON_ZUSAFEFILE_H

// Files replaced, never overwritten: the new contents go to a temporary file beside the
// target (the file a symbolic link names, not the link), are written in full and synced, then
// renamed over it, so the target holds its old contents or all of the new ones. A save holds an
// exclusive flock on its temporary from its creation until it is renamed or removed; a process
// killed half-way leaves an unlocked temporary behind, which the next save beside it (and the
// loads that call RemoveStaleSaveTemporaries) removes (see RemoveStaleTemporaries for which go
// at once: programs built before saves locked write theirs unlocked, under the same names). No
// number of such leftovers makes a save fail. Header-only, internal.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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
// still saves, and recognisable, so RemoveSaveTemporariesIn finds those of killed saves.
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

// Whether name has the form of a save's temporary: "<prefix><digits><sep><digits>".
inline bool IsSaveTemporaryName(const char* name, const std::string& prefix, char sep) {
  if (strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
  const char* p = name + prefix.size();
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits || *p != sep) return false;
  digits = ++p;
  while (*p >= '0' && *p <= '9') ++p;
  return p != digits && *p == '\0';
}

// Whether process pid is gone (not merely owned by someone else).
inline bool ProcessGone(long pid) {
  return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// How long after its last write an unlocked temporary of another live process is left alone:
// far longer than any save takes (the family's saves write at most a few MiB and sync them). A
// program built before saves locked their temporaries writes them unlocked under the same names,
// and a process number may be another's after a restart; such a temporary is taken for a
// leftover only once it is that old. (A clock set forward by more than this while an unlocking
// program saves can make its save fail; one set back keeps a leftover until its process ends.)
constexpr time_t kUnlockedTemporaryAge = 10 * 60;

// Whether a temporary no lock shows to be written now is a leftover. pid: the process its name
// gives; st: the file; locked: its lock was taken here, so no save of this tree holds it.
// Without that (no locks on this file system, or no access to test one) a process's own
// temporaries may be its other threads' saves: only those of ended processes go at once.
inline bool UnlockedTemporaryIsLeftover(long pid, const struct stat& st, bool locked) {
  if (ProcessGone(pid) || (locked && pid == static_cast<long>(getpid()))) return true;
  return time(nullptr) - st.st_mtime > kUnlockedTemporaryAge;
}

// Removes the files of folder dir named "<prefix><pid><sep><n>" that no save is writing now.
// A temporary that a save of this tree writes is locked (see CreateSaveTemporary) and stays,
// whether the writer is this process or another. An unlocked one is a leftover of a killed
// save, or one that a program built before saves locked is writing: it goes at once when its
// process has ended or is this process (a device that boots the same way gets the same pid each
// time), else once kUnlockedTemporaryAge has passed since its last write. Where locks cannot be
// taken (flock fails, as on a network mount without a lock service) or the file cannot be opened
// to test its lock, those of ended processes go at once and others once that old.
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
    if (!IsSaveTemporaryName(name, prefix, sep)) continue;
    const long pid = strtol(name + prefix.size(), nullptr, 10);
    struct stat st;
    if (fstatat(dfd.Get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    UniqueFd fd(openat(dfd.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) {
      if (UnlockedTemporaryIsLeftover(pid, st, false)) unlinkat(dfd.Get(), name, 0);
      continue;
    }
    int r;
    while ((r = flock(fd.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0 && errno == EWOULDBLOCK) continue;  // being written now
    // Still the file that was tested under that name.
    struct stat held, now;
    if (fstat(fd.Get(), &held) == 0 && fstatat(dfd.Get(), name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino &&
        UnlockedTemporaryIsLeftover(pid, held, r == 0))
      unlinkat(dfd.Get(), name, 0);
  }
}

// Removes the temporaries that killed saves left beside the file a save of path replaces.
inline void RemoveStaleSaveTemporaries(const std::string& path) {
  std::string target;
  if (!ResolveSaveTarget(path, &target)) return;
  RemoveStaleTemporaries(FolderOf(target), kSaveTempPrefix, kSaveTempSep);
}

// Creates a new empty temporary file (mode newMode less the umask) in the folder of target,
// under the next name that is free (created exclusively, so a name that leftovers or another
// save hold is passed over, however many there are), and locks it (flock) for as long as fd
// stays open: keep fd open until the temporary is renamed or removed. The temporaries of
// killed saves beside target are removed first. false with errno when none could be made.
inline bool CreateSaveTemporary(const std::string& target, mode_t newMode, std::string* tmp,
                                UniqueFd* fd) {
  static std::atomic<unsigned> s_counter{0};
  RemoveStaleTemporaries(FolderOf(target), kSaveTempPrefix, kSaveTempSep);
  size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string stem = folder + kSaveTempPrefix + std::to_string(getpid()) + kSaveTempSep;
  for (;;) {
    *tmp = stem + std::to_string(s_counter.fetch_add(1));
    fd->Reset(open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, newMode));
    if (!fd->Valid()) {
      if (errno == EEXIST) continue;  // every pass is a file that exists: the folder is finite
      return false;
    }
    // Another process's clean-up may have opened the new file before the lock was taken and
    // removed it: then take another name. A file system without locks leaves it unlocked.
    int r;
    while ((r = flock(fd->Get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat st;
    if (r == 0 && fstat(fd->Get(), &st) == 0 && st.st_nlink == 0) continue;
    return true;
  }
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
  // Renamed while still open, so the lock covers it until it has its final name.
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) unlink(tmp.c_str());
  if (fd.Close() != 0 && ok) err = errno;  // the data were synced: the rename stands
  errno = err;
  return ok;
}

}  // namespace internal
}  // namespace zu

#endif
