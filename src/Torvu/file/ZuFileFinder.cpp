// The '*' wildcard, the filtering finder and its plain interface.

#include "file/ZuFileFinder.h"

#include <string.h>

#include <new>

#include "ZuInternal.h"

namespace {
// Lists the entries of a directory whose names match a '*' pattern. CZUFileFinder adds the filter
// on top of CFileFinder, which does the walk and holds the current entry; the plain functions wrap
// it behind a void handle. FindFile must come first and stops on the first match, and FindNextFile
// then moves on from there.
const size_t kMaxText = 511;

// Reads at most n + 1 bytes, so an overlong string is not scanned to its end.
bool Longer(const char* s, size_t n) { return strnlen(s, n + 1) > n; }

}  // namespace

// Compares byte by byte, so case matters, and '*' also stands for no characters at all. Null or
// more than 511 bytes on either side is no match.
int matchstar(const char* pattern, const char* name) {
  if (!pattern || !name || Longer(pattern, kMaxText) || Longer(name, kMaxText)) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
  // Greedy walk that remembers the last '*': on a mismatch that star takes one more
  // character of the name and the rest of the pattern is tried again from there.
  const unsigned char* star = nullptr;
  const unsigned char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return 1;
      star = p;
      resume = s;
    } else if (*p == *s) {
      ++p;
      ++s;
    } else if (star) {
      // For "a*c" and "abcc" the star first takes "b", then "c" matches too early with one
      // character left; the star takes that "c" as well and the last one ends the match.
      p = star;
      s = ++resume;
    } else {
      return 0;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

CZUFileFinder::CZUFileFinder(const char* directory)
    : m_pFileFinder(new CFileFinder(directory)) {
  m_dirPath[0] = 0;
  if (directory) zu::internal::CopyBounded(m_dirPath, sizeof(m_dirPath), directory);
  m_FindFileName[0] = 0;
  m_FirstFileName[0] = 0;
}

CZUFileFinder::~CZUFileFinder() { delete m_pFileFinder; }

int CZUFileFinder::FindFile(const char* pattern) {
  m_FirstFileName[0] = 0;
  if (!pattern) {
    m_FindFileName[0] = 0;
    // A null pattern means no filter, and no first match is remembered: the next FindNextFile
    // moves straight to the second entry.
    return m_pFileFinder->FindFirstFile() ? 1 : 0;
  }
  if (Longer(pattern, kMaxText)) {
    // Nothing can match a pattern this long; stop any earlier walk.
    m_FindFileName[0] = 0;
    m_pFileFinder->Close();
    return 0;
  }
  zu::internal::CopyBounded(m_FindFileName, sizeof(m_FindFileName), pattern);
  for (bool more = m_pFileFinder->FindFirstFile(); more; more = m_pFileFinder->FindNextFile()) {
    const char* name = m_pFileFinder->GetFileName();
    if (matchstar(m_FindFileName, name)) {
      zu::internal::CopyBounded(m_FirstFileName, sizeof(m_FirstFileName), name);
      return 1;
    }
  }
  return 0;
}

int CZUFileFinder::FindNextFile() {
  if (!m_FindFileName[0]) return m_pFileFinder->FindNextFile() ? 1 : 0;
  // The match found by FindFile is reported once more without moving. After FindFile stops on
  // a.log, the first FindNextFile returns 1 still on a.log and the second one advances, so a loop
  // on FindNextFile alone sees every match.
  if (m_FirstFileName[0]) {
    m_FirstFileName[0] = 0;
    return 1;
  }
  while (m_pFileFinder->FindNextFile()) {
    if (matchstar(m_FindFileName, m_pFileFinder->GetFileName())) return 1;
  }
  return 0;
}

int CZUFileFinder::GetFileName(char* buffer) {
  if (!buffer) return 0;
  const char* name = m_pFileFinder->GetFileName();
  // The caller's buffer must have room for 256 bytes; its size is not passed in.
  zu::internal::CopyBounded(buffer, 256, name);
  return *name ? 1 : 0;
}

int CZUFileFinder::IsDots() { return m_pFileFinder->IsDots() ? 1 : 0; }

int CZUFileFinder::IsDirectory() { return m_pFileFinder->IsDirectory() ? 1 : 0; }

void CZUFileFinder::Close() {
  // Without this, FindNextFile would still report the remembered match after the close.
  m_FirstFileName[0] = 0;
  m_pFileFinder->Close();
}

// The handle belongs to the caller, who releases it with zuFileFinderDestory. The other functions
// accept the null returned when memory runs out.
void* zuFileFinderCreate(const char* pstrDirName) {
  try {
    return new CZUFileFinder(pstrDirName);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int zuFileFinderFind(void* handle, const char* pstrName) {
  return handle ? static_cast<CZUFileFinder*>(handle)->FindFile(pstrName) : 0;
}

int zuFileFinderFindNext(void* handle) {
  return handle ? static_cast<CZUFileFinder*>(handle)->FindNextFile() : 0;
}

int zuFileFinderGetName(void* handle, char* szFileName) {
  return handle ? static_cast<CZUFileFinder*>(handle)->GetFileName(szFileName) : 0;
}

int zuFileFinderIsDots(void* handle) {
  return handle ? static_cast<CZUFileFinder*>(handle)->IsDots() : 0;
}

int zuFileFinderIsDirectory(void* handle) {
  return handle ? static_cast<CZUFileFinder*>(handle)->IsDirectory() : 0;
}

void zuFileFinderClose(void* handle) {
  if (handle) static_cast<CZUFileFinder*>(handle)->Close();
}

void zuFileFinderDestory(void* handle) { delete static_cast<CZUFileFinder*>(handle); }
