#ifndef ZU_FILE_ZUFILEFINDER_H
#define ZU_FILE_ZUFILEFINDER_H

// Directory enumeration with a '*' wildcard. Entries come in the order the operating system
// lists them, "." and ".." included; nothing is sorted. A finder belongs to one thread at a
// time. Every entry is listed, the temporaries of the family's saves included: a folder that
// holds saved files may show ".~zu.<pid>.<n>" files (a save in progress, or one killed whose
// leftover the next save beside it removes), which "*" matches like any other name; callers
// that want only the saved files leave such names out.

#include "os/ZuExport.h"

#include <dirent.h>

ZU_BEGIN_C

// 1 when name matches pattern, else 0. '*' stands for any run of characters (also none);
// every other character, '?' and '[' included, stands for itself. 0 when either text is null
// or longer than 511 characters.
ZU_API int matchstar(const char* pattern, const char* name);

// Plain interface over CZUFileFinder; the handle is a CZUFileFinder*. A null handle answers
// 0 or does nothing.
ZU_API void* zuFileFinderCreate(const char* pstrDirName);
ZU_API int zuFileFinderFind(void* handle, const char* pstrName);
ZU_API int zuFileFinderFindNext(void* handle);
ZU_API int zuFileFinderGetName(void* handle, char* szFileName);
ZU_API int zuFileFinderIsDots(void* handle);
ZU_API int zuFileFinderIsDirectory(void* handle);
ZU_API void zuFileFinderClose(void* handle);
ZU_API void zuFileFinderDestory(void* handle);

ZU_END_C

#ifdef __cplusplus

// Walks one directory. The directory text is copied at construction.
class ZU_API CFileFinder {
 public:
  explicit CFileFinder(const char* strRoot);
  virtual ~CFileFinder();

  // Name of the current entry; "" when there is none.
  virtual const char* GetFileName() const;
  // Closes any open directory, opens the root and reads its first entry; false when the
  // directory cannot be opened or is empty.
  virtual bool FindFirstFile();
  // Reads the next entry; false when no directory is open or no entry is left.
  virtual bool FindNextFile();
  // The current entry is "." or ".."; false when there is none.
  virtual bool IsDots() const;

  // The current entry is a directory (a symbolic link is not followed); false when there is
  // no current entry.
  bool IsDirectory() const;
  // Closes the directory; FindFirstFile starts again.
  void Close();
  // The directory being walked.
  const char* GetRoot() const { return m_strRoot; }

 protected:
  const char* m_strRoot;      // own copy of the directory text
  struct dirent* m_direntp;   // current entry, or null
  DIR* m_fpDir;               // open directory, or null

 private:
  CFileFinder(const CFileFinder&) = delete;
  CFileFinder& operator=(const CFileFinder&) = delete;
};

// Walks one directory, optionally keeping only the names that match a '*' pattern.
class ZU_API CZUFileFinder {
 public:
  explicit CZUFileFinder(const char* directory);
  virtual ~CZUFileFinder();

  // Null pattern: every entry, the first one current (1), or 0 when the directory cannot be
  // read. With a pattern: the first matching entry becomes current (1), or 0 when none
  // matches (an empty pattern matches no name). After a pattern search the first
  // FindNextFile answers 1 on that same entry again, so a loop of FindNextFile alone sees
  // every match.
  int FindFile(const char* pattern);
  // The next (matching) entry becomes current: 1, or 0 at the end.
  int FindNextFile();
  // Copies the current name (at most 255 characters and the terminator): 1; 0 and "" when
  // no entry is current.
  int GetFileName(char* buffer);
  // 1 when the current entry is "." or "..".
  int IsDots();
  // 1 when the current entry is a directory (a symbolic link is not followed).
  int IsDirectory();
  // Closes the directory; FindFile starts again.
  void Close();

 private:
  CZUFileFinder(const CZUFileFinder&) = delete;
  CZUFileFinder& operator=(const CZUFileFinder&) = delete;

  CFileFinder* m_pFileFinder;
  char m_dirPath[512];
  char m_FindFileName[512];   // the pattern; empty = every entry
  char m_FirstFileName[512];  // first match of FindFile, until FindNextFile hands it out
};

#endif

#endif
