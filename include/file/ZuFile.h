#ifndef ZU_FILE_ZUFILE_H
#define ZU_FILE_ZUFILE_H

// Paths, directories, files and disks. Every function answers a ZuErr; yes/no questions
// answer ZU_ErrAlreadyExisted (20) / ZU_ErrNotExist (4) or ZU_ErrYes (25) / ZU_ErrNo (26).
// Null arguments answer ZU_ErrNullReturn (1) unless said otherwise.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"

ZU_BEGIN_C

// ---- Paths of the program and of loaded modules ----

// The executable's directory without a trailing '/' into a 512-byte buffer ("/usr/bin/app"
// gives "/usr/bin", "/app" gives "/"). 13 when the executable's path cannot be read or is
// longer than 511 characters.
ZU_API ZuErr zuGetModulePath(char* pszDstDirPath);
// The executable's file name. 13 when its path cannot be read or holds no '/'.
ZU_API ZuErr zuGetModuleName(char* processname);
// The directory, with a trailing '/', of the first file mapped into this process whose path
// contains szModuleName; the empty text when none does. pszDstDirPath holds at least 513
// bytes. 13 when the process's mappings cannot be read or the directory is longer than 512.
ZU_API ZuErr zuGetModulePathEx(const char* szModuleName, char* pszDstDirPath);
// The text after the last '/' (the whole path when it has none).
ZU_API ZuErr zuGetFileName(const char* pszFullPath, char* szFileName);
// The text before the last '/' ("/a" gives "", a path without '/' gives ""). The two
// buffers may be the same.
ZU_API ZuErr zuGetFilePath(const char* pszFullPath, char* szPath);

// ---- Directories and files ----

// Creates every missing parent and then the directory (mode 0754). 0 when the directory
// exists afterwards; 2 when a parent or the directory cannot be made.
ZU_API ZuErr zuCreateDir(const char* pszDirPath);
// Creates only the missing parents of the last component (mode 0754; unMode is not used).
ZU_API ZuErr zuCreateDirEx(const char* pszDirPath, unsigned int unMode);
// 0 when the directory opens; otherwise as zuCreateDir.
ZU_API ZuErr zuMakeSureDirExist(const char* strDir);
// Creates the file (mode 0754, parents are not made) or keeps it as it is; 2 on failure.
ZU_API ZuErr zuMakeSureFileExist(const char* pszFileName);
// Removes an empty directory. When that fails: unMode 0 answers 2; any other unMode removes
// the whole tree (symbolic links are removed, never followed) and answers 0.
ZU_API ZuErr zuDeleteDir(const char* pszDirPath, unsigned int unMode);
// Removes a file; 26 when that fails.
ZU_API ZuErr zuDelFile(const char* pszFileFULLPathName);
// Copies a file like "cp src dest" (into dest when dest is a directory); 26 on failure.
ZU_API ZuErr zuCopyFile(const char* srcFilePath, const char* destFilePath);
// 20 when the path opens for reading (directories too), else 4.
ZU_API ZuErr zuIsFileExist(const char* pszFileName);
// 20 when the directory opens, else 4.
ZU_API ZuErr zuIsDirExist(const char* pszDirPath);
// 25 for a directory, 26 for anything else, 2 when the path cannot be examined.
ZU_API ZuErr zuCheckFileIsDir(const char* szFullName);
// Last access / modification time in local time (wDayOfWeek 0 = Sunday, wMilliseconds 0);
// 2 for a null argument, 6 when the file cannot be examined.
ZU_API ZuErr zuGetLastAccessTime(const char* pszFileName, ZuSystemTime* pTime);
ZU_API ZuErr zuGetLastWriteTime(const char* pszFileName, ZuSystemTime* pTime);
// No creation time on this platform: 13, nothing written.
ZU_API ZuErr zuGetCreateTime(const char* pszFileName, ZuSystemTime* pTime);
// File attributes of other platforms: 26 always.
ZU_API ZuErr zuIsHidden(const char* pszFileName);
ZU_API ZuErr zuIsNormal(const char* pszFileName);
ZU_API ZuErr zuIsReadOnly(const char* pszFileName);
ZU_API ZuErr zuIsSystem(const char* pszFileName);

// ---- Disks ----

// Size in MB of the file system holding the path; 1 for an empty path or when the file
// system cannot be queried (*pSize is then 0).
ZU_API ZuErr zuGetDiskSpace(const char* pszDiskName, int* pSize);
// Space in MB available to unprivileged users; 1 as zuGetDiskSpace.
ZU_API ZuErr zuGetDiskFreeSpace(const char* pszDiskName, int* pSize);
// Drive letters of other platforms: nothing to report, 0.
ZU_API ZuErr zuGetSystemAllDiskName(char** pszDisk, unsigned int* nDiskNum);
// 4 always.
ZU_API ZuErr zuIsDiskExist(const char ch);

ZU_END_C

#endif
