// CFileFinder over the directory-reading calls of the C library.

#include "file/ZuFileFinder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

CFileFinder::CFileFinder(const char* strRoot)
    : m_strRoot(strRoot ? strdup(strRoot) : nullptr), m_direntp(nullptr), m_fpDir(nullptr) {}

CFileFinder::~CFileFinder() {
  Close();
  free(const_cast<char*>(m_strRoot));
}

const char* CFileFinder::GetFileName() const { return m_direntp ? m_direntp->d_name : ""; }

bool CFileFinder::FindFirstFile() {
  Close();
  if (!m_strRoot) return false;
  m_fpDir = opendir(m_strRoot);
  if (!m_fpDir) return false;
  m_direntp = readdir(m_fpDir);
  if (!m_direntp) {
    Close();
    return false;
  }
  return true;
}

bool CFileFinder::FindNextFile() {
  if (!m_fpDir) return false;
  m_direntp = readdir(m_fpDir);
  return m_direntp != nullptr;
}

bool CFileFinder::IsDots() const {
  if (!m_direntp) return false;
  const char* n = m_direntp->d_name;
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

bool CFileFinder::IsDirectory() const {
  if (!m_direntp || !m_fpDir) return false;
  // The entry's own type saves a look-up where the file system reports it; a symbolic link
  // reports DT_LNK, as lstat would.
  if (m_direntp->d_type != DT_UNKNOWN) return m_direntp->d_type == DT_DIR;
  struct stat st;
  if (fstatat(dirfd(m_fpDir), m_direntp->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode);
}

void CFileFinder::Close() {
  if (m_fpDir) closedir(m_fpDir);
  m_fpDir = nullptr;
  m_direntp = nullptr;
}
