// Paths, directories, files and disks on Linux.

#include "file/ZuFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "ZuInternal.h"
#include "os/ZuSeams.h"
#include "time/ZuTimeFields.h"

namespace {

// Owner may do everything, group may list and enter, others may only list; the process umask can
// take further bits away.
const mode_t kDirMode = 0754;

// Follows symbolic links, so a link to a directory counts as one; a failed stat of whatever cause
// reads as "not a directory".
bool IsDir(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a symbolic link into buf (terminated); the link's length, or -1.
ssize_t ReadLink(const char* path, char* buf, size_t size) {
  // readlink does not terminate its output, so one byte is held back for the zero.
  ssize_t n = readlink(path, buf, size - 1);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) >= size - 1) return -1;  // may have been cut
  buf[n] = 0;
  return n;
}

// Creates every missing directory named by a prefix of path that ends before a '/' (a
// leading '/' alone is never a prefix). Fails before touching anything when a prefix would
// be too long to name.
ZuErr MakeParents(const char* path) {
  // For "/a/b/c" last is 4, and the loop below makes "/a" and "/a/b"; the final "c" is left to the
  // caller. "/a/b/" gives the same two, so a trailing slash makes the last name count as a parent
  // too.
  size_t len = strlen(path);
  size_t last = 0;
  for (size_t i = 1; i < len; ++i)
    if (path[i] == '/') last = i;
  // Also keeps prefix[i] = 0 inside the array, since i never exceeds last.
  if (last >= PATH_MAX) return ZU_ErrParamerErr;
  char prefix[PATH_MAX];
  for (size_t i = 1; i <= last; ++i) {
    if (path[i] != '/') continue;
    memcpy(prefix, path, i);
    prefix[i] = 0;
    if (IsDir(prefix)) continue;
    // Another process may create the directory between the check and mkdir; EEXIST is then
    // accepted, but only if the name really is a directory and not a file.
    if (mkdir(prefix, kDirMode) != 0 && !(errno == EEXIST && IsDir(prefix)))
      return ZU_ErrParamerErr;
  }
  return ZU_ErrSuccess;
}

void FillTime(time_t t, ZuSystemTime* pTime) { zu::internal::LocalSystemTime(t, 0, pTime); }

// Callback for nftw in RemoveTree. FTW_DP is a directory whose contents were already visited;
// FTW_DNR is one that could not be read, which rmdir can still remove if it is empty.
int RemoveEntry(const char* fpath, const struct stat*, int typeflag, struct FTW*) {
  // Like "rm -rf": carry on past what cannot be removed.
  if (typeflag == FTW_DP || typeflag == FTW_DNR)
    rmdir(fpath);
  else
    unlink(fpath);
  // A non-zero result would end the walk at the first entry.
  return 0;
}

// Removes a whole tree without following symbolic links. Like "rm -rf", refuses the root
// directory and a last component of "." or "..".
void RemoveTree(const char* path) {
  // Trailing slashes must go first: with them the base name below would be empty, and a link named
  // with a slash would resolve to its target.
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return;
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base == "." || base == "..") return;
  char resolved[PATH_MAX];
  // Catches "/" itself and a link that leads to it. When realpath fails, as for a dangling link,
  // the walk still goes ahead and can remove the link.
  if (realpath(p.c_str(), resolved) && strcmp(resolved, "/") == 0) return;
  // FTW_DEPTH delivers the contents before their directory, which rmdir needs; FTW_PHYS reports
  // links instead of following them. At most 32 directories are held open at once. The result is
  // dropped, so callers do not learn what was left behind.
  nftw(p.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS);
}

// write may take fewer bytes than asked, so this loops until all n are written; on false, part of
// the data may already be in the file.
bool WriteAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool CopyData(int in, int out, const struct stat& srcSt) {
  if (S_ISREG(srcSt.st_mode)) {
    // In-kernel copy first; a file system that cannot do it (or a short count on a
    // pseudo-file) falls back to reading and writing from the current offsets.
    off_t copied = 0;
    while (copied < srcSt.st_size) {
      // Null offsets make the kernel use and advance both descriptors' own positions, so the read
      // loop below continues exactly where this one stopped, without repeating or skipping bytes.
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && errno == EINTR) continue;
      // An error here is not final: the read loop tries the rest and decides the result.
      if (n <= 0) break;
      copied += n;
    }
  }
  static const size_t kBuf = 128 * 1024;
  char* buf = static_cast<char*>(malloc(kBuf));
  if (!buf) return false;
  bool ok = true;
  for (;;) {
    // Runs even after a full in-kernel copy. It then normally sees end of file at once, but it
    // also picks up bytes added since the fstat and files whose reported size is 0.
    ssize_t r = read(in, buf, kBuf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!WriteAll(out, buf, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  free(buf);
  return ok;
}

// Works on the file system that holds the given path, so any existing path on it will do. *pSize
// is 0 after a failure whenever pSize is not null.
ZuErr DiskMegabytes(const char* pszDiskName, int* pSize, bool bFree) {
  if (pSize) *pSize = 0;
  if (!pszDiskName || !*pszDiskName || !pSize) return ZU_ErrNullReturn;
  struct statfs sf;
  if (statfs(pszDiskName, &sf) != 0) return ZU_ErrNullReturn;
  uint64_t unit = sf.f_frsize ? static_cast<uint64_t>(sf.f_frsize) : static_cast<uint64_t>(sf.f_bsize);
  // f_bavail counts the blocks open to unprivileged users, which can be fewer than all free
  // blocks.
  uint64_t blocks = bFree ? static_cast<uint64_t>(sf.f_bavail) : static_cast<uint64_t>(sf.f_blocks);
  // Multiplied before dividing, in 64 bits, and rounded down: 1000 blocks of 4096 bytes are
  // 4096000 bytes, giving 3. The next line caps the value so that it fits an int.
  uint64_t mb = blocks * unit / (1024u * 1024u);
  *pSize = mb > INT32_MAX ? INT32_MAX : static_cast<int>(mb);
  return ZU_ErrSuccess;
}

}  // namespace

// ---- Paths ----

ZuErr zuGetModulePath(char* pszDstDirPath) {
  if (!pszDstDirPath) return ZU_ErrNullReturn;
  pszDstDirPath[0] = 0;
  char buf[PATH_MAX + 1];
  ssize_t n = ReadLink(zuRootPath("/proc/self/exe").c_str(), buf, sizeof(buf));
  // The limit applies to the whole program path, so a 512-byte destination is enough. On failure
  // the destination holds an empty string.
  if (n < 0 || n > 511) return ZU_ErrUnknow;
  char* slash = strrchr(buf, '/');
  if (slash == buf)
    buf[1] = 0;  // a program in the root directory
  else if (slash)
    *slash = 0;
  strcpy(pszDstDirPath, buf);
  return ZU_ErrSuccess;
}

// The caller's buffer must have room for the whole file name, as no length is passed or checked.
// On failure it is left untouched.
ZuErr zuGetModuleName(char* processname) {
  if (!processname) return ZU_ErrNullReturn;
  char buf[PATH_MAX + 1];
  if (ReadLink(zuRootPath("/proc/self/exe").c_str(), buf, sizeof(buf)) < 0) return ZU_ErrUnknow;
  const char* slash = strrchr(buf, '/');
  if (!slash) return ZU_ErrUnknow;
  strcpy(processname, slash + 1);
  return ZU_ErrSuccess;
}

// Finds the first mapped file whose path contains szModuleName anywhere, directory names included,
// and returns its directory. No match, or an empty name, gives success with an empty string.
ZuErr zuGetModulePathEx(const char* szModuleName, char* pszDstDirPath) {
  if (!szModuleName || !pszDstDirPath) return ZU_ErrNullReturn;
  pszDstDirPath[0] = 0;
  zu::internal::UniqueFile maps(fopen(zuRootPath("/proc/self/maps").c_str(), "re"));
  if (!maps) return ZU_ErrUnknow;
  FILE* fp = maps.get();
  ZuErr result = ZU_ErrSuccess;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  while (*szModuleName && (len = getline(&line, &cap, fp)) > 0) {
    if (line[len - 1] == '\n') line[--len] = 0;
    // address perms offset dev inode, then blanks, then the path.
    int off = -1;
    // The starred fields are skipped without being stored; %n records where the path starts.
    // Anonymous memory and entries such as "[heap]" have no '/' there and are passed over.
    sscanf(line, "%*s %*s %*s %*s %*s %n", &off);
    if (off < 0 || line[off] != '/') continue;
    // The kernel writes a newline inside a path as "\012".
    std::string path;
    for (const char* s = line + off; *s; ++s) {
      if (s[0] == '\\' && s[1] == '0' && s[2] == '1' && s[3] == '2') {
        path += '\n';
        s += 3;
      } else {
        path += *s;
      }
    }
    if (path.find(szModuleName) == std::string::npos) continue;
    // Counts the slash, so "/usr/lib/libx.so" gives 9 and "/usr/lib/", unlike zuGetModulePath,
    // which drops it. The longest result takes 513 bytes with its terminator.
    size_t dirLen = path.rfind('/') + 1;
    if (dirLen > 512) {
      result = ZU_ErrUnknow;
    } else {
      memcpy(pszDstDirPath, path.data(), dirLen);
      pszDstDirPath[dirLen] = 0;
    }
    break;
  }
  // getline reuses and grows a single buffer, so one free after the loop covers every way out of
  // it.
  free(line);
  return result;
}

ZuErr zuGetFileName(const char* pszFullPath, char* szFileName) {
  if (!pszFullPath || !szFileName) return ZU_ErrNullReturn;
  const char* slash = strrchr(pszFullPath, '/');
  const char* name = slash ? slash + 1 : pszFullPath;
  // memmove allows the result to overwrite the input buffer. A path ending in '/' gives an empty
  // name.
  memmove(szFileName, name, strlen(name) + 1);
  return ZU_ErrSuccess;
}

ZuErr zuGetFilePath(const char* pszFullPath, char* szPath) {
  if (!pszFullPath || !szPath) return ZU_ErrNullReturn;
  const char* slash = strrchr(pszFullPath, '/');
  // "/a/b.txt" gives "/a"; both "/b.txt" and "b.txt" give an empty string.
  size_t n = slash ? static_cast<size_t>(slash - pszFullPath) : 0;
  memmove(szPath, pszFullPath, n);
  szPath[n] = 0;
  return ZU_ErrSuccess;
}

// ---- Directories and files ----

ZuErr zuCreateDir(const char* pszDirPath) {
  if (!pszDirPath) return ZU_ErrNullReturn;
  if (strlen(pszDirPath) >= PATH_MAX) return ZU_ErrParamerErr;
  ZuErr err = MakeParents(pszDirPath);
  if (err != ZU_ErrSuccess) return err;
  // The result is ignored because the check below decides: a directory that already existed is as
  // good as a new one, while a file of that name fails.
  mkdir(pszDirPath, kDirMode);
  return IsDir(pszDirPath) ? ZU_ErrSuccess : ZU_ErrParamerErr;
}

ZuErr zuCreateDirEx(const char* pszDirPath, unsigned int unMode) {
  if (!pszDirPath) return ZU_ErrNullReturn;
  // The last name is created only if a '/' follows it: "/a/b/c" makes "/a/b", "/a/b/c/" makes all
  // three.
  return MakeParents(pszDirPath);
}

ZuErr zuMakeSureDirExist(const char* strDir) {
  if (!strDir) return ZU_ErrNullReturn;
  if (DIR* d = opendir(strDir)) {
    closedir(d);
    return ZU_ErrSuccess;
  }
  // opendir also fails on a directory that may not be read; zuCreateDir then still reports
  // success, as it only needs stat.
  return zuCreateDir(strDir);
}

ZuErr zuMakeSureFileExist(const char* pszFileName) {
  if (!pszFileName) return ZU_ErrNullReturn;
  // Without O_TRUNC an existing file keeps its contents. O_NONBLOCK keeps the open from waiting on
  // a FIFO that has no writer.
  int fd = open(pszFileName, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kDirMode);
  if (fd < 0) return ZU_ErrParamerErr;
  close(fd);
  return ZU_ErrSuccess;
}

ZuErr zuDeleteDir(const char* pszDirPath, unsigned int unMode) {
  if (!pszDirPath) return ZU_ErrNullReturn;
  // An empty directory goes here whatever unMode is; with unMode 0 anything else is an error and
  // nothing is deleted.
  if (rmdir(pszDirPath) == 0) return ZU_ErrSuccess;
  if (unMode == 0) return ZU_ErrParamerErr;
  RemoveTree(pszDirPath);
  // Success here means the removal was attempted, not that everything is gone.
  return ZU_ErrSuccess;
}

ZuErr zuDelFile(const char* pszFileFULLPathName) {
  if (!pszFileFULLPathName) return ZU_ErrNullReturn;
  return unlink(pszFileFULLPathName) == 0 ? ZU_ErrSuccess : ZU_ErrNo;
}

ZuErr zuCopyFile(const char* srcFilePath, const char* destFilePath) {
  if (!srcFilePath || !destFilePath) return ZU_ErrNullReturn;
  zu::internal::UniqueFd in(open(srcFilePath, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in.Valid()) return ZU_ErrNo;
  struct stat srcSt;
  // A directory can be opened read-only, so it has to be turned away explicitly.
  if (fstat(in.Get(), &srcSt) != 0 || S_ISDIR(srcSt.st_mode)) return ZU_ErrNo;
  // Into an existing directory, under the source's own name, as cp does.
  std::string target(destFilePath);
  // Copying "/a/x.txt" to an existing directory "/b" writes "/b/x.txt".
  if (IsDir(destFilePath)) {
    std::string src(srcFilePath);
    size_t slash = src.rfind('/');
    if (!target.empty() && target.back() != '/') target += '/';
    target += slash == std::string::npos ? src : src.substr(slash + 1);
  }
  // Opening the source itself for writing would truncate it.
  struct stat dstSt;
  // Device and inode are compared rather than names, so a hard link, a symbolic link or another
  // spelling of the source is caught as well.
  if (stat(target.c_str(), &dstSt) == 0 && dstSt.st_dev == srcSt.st_dev &&
      dstSt.st_ino == srcSt.st_ino) {
    return ZU_ErrNo;
  }
  zu::internal::UniqueFd out(open(
      target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, srcSt.st_mode & 0777));
  if (!out.Valid()) return ZU_ErrNo;
  bool ok = CopyData(in.Get(), out.Get(), srcSt);
  in.Reset();
  // Some file systems report a failed write only at close. A failed copy leaves the partial target
  // in place.
  if (out.Close() != 0) ok = false;
  return ok ? ZU_ErrSuccess : ZU_ErrNo;
}

ZuErr zuIsFileExist(const char* pszFileName) {
  if (!pszFileName) return ZU_ErrNullReturn;
  // Tests whether the path can be opened for reading: an unreadable file counts as missing, and a
  // directory counts as existing.
  int fd = open(pszFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return ZU_ErrNotExist;
  close(fd);
  return ZU_ErrAlreadyExisted;
}

ZuErr zuIsDirExist(const char* pszDirPath) {
  if (!pszDirPath) return ZU_ErrNullReturn;
  DIR* d = opendir(pszDirPath);
  if (!d) return ZU_ErrNotExist;
  closedir(d);
  return ZU_ErrAlreadyExisted;
}

ZuErr zuCheckFileIsDir(const char* szFullName) {
  if (!szFullName) return ZU_ErrNullReturn;
  struct stat st;
  if (stat(szFullName, &st) != 0) return ZU_ErrParamerErr;
  return S_ISDIR(st.st_mode) ? ZU_ErrYes : ZU_ErrNo;
}

ZuErr zuGetLastAccessTime(const char* pszFileName, ZuSystemTime* pTime) {
  if (!pszFileName || !pTime) return ZU_ErrParamerErr;
  struct stat st;
  if (stat(pszFileName, &st) != 0) return ZU_ErrOpenFileFailed;
  // Mount options such as relatime or noatime let this time lag behind the real last read.
  FillTime(st.st_atime, pTime);
  return ZU_ErrSuccess;
}

ZuErr zuGetLastWriteTime(const char* pszFileName, ZuSystemTime* pTime) {
  if (!pszFileName || !pTime) return ZU_ErrParamerErr;
  struct stat st;
  if (stat(pszFileName, &st) != 0) return ZU_ErrOpenFileFailed;
  FillTime(st.st_mtime, pTime);
  return ZU_ErrSuccess;
}

// pTime is not written, so callers must not read it afterwards.
ZuErr zuGetCreateTime(const char* pszFileName, ZuSystemTime* pTime) { return ZU_ErrUnknow; }

// This and the next three give a fixed answer without looking at the path, so a missing file or a
// null name also gets ZU_ErrNo.
ZuErr zuIsHidden(const char* pszFileName) { return ZU_ErrNo; }
ZuErr zuIsNormal(const char* pszFileName) { return ZU_ErrNo; }
ZuErr zuIsReadOnly(const char* pszFileName) { return ZU_ErrNo; }
ZuErr zuIsSystem(const char* pszFileName) { return ZU_ErrNo; }

// ---- Disks ----

ZuErr zuGetDiskSpace(const char* pszDiskName, int* pSize) {
  return DiskMegabytes(pszDiskName, pSize, false);
}

ZuErr zuGetDiskFreeSpace(const char* pszDiskName, int* pSize) {
  return DiskMegabytes(pszDiskName, pSize, true);
}

ZuErr zuGetSystemAllDiskName(char** pszDisk, unsigned int* nDiskNum) { return ZU_ErrSuccess; }

// Linux does not name disks by letter, so the answer is the same for every ch.
ZuErr zuIsDiskExist(const char ch) { return ZU_ErrNotExist; }
