// Compression interface: kept for its callers; nothing is compressed on this platform.

#include "os/ZuOs.h"

// Returns false without opening either path, so callers see file compression as failed, while the
// other three operations report success.
bool CZUZipTool::compressfile(char* DesFile, char* SrcFile, int nFlags) { return false; }

bool CZUZipTool::uncompressfile(char* DesFile, char* SrcFile) { return true; }

// Reports success but leaves pZipInfo as the caller passed it, so its fields mean something only
// if the caller set them beforehand.
bool CZUZipTool::compressmem(unsigned char* pData, PZIPDATA pZipInfo, unsigned long ulMemLen,
                             int nFlags) {
  return true;
}

bool CZUZipTool::uncompressmem(const ZIPDATA& zipdata, unsigned char* pData) { return true; }

void* zuZipCreate(void) { return new CZUZipTool; }

// The handle must come from zuZipCreate, because the cast is unchecked; null is accepted, since
// deleting a null pointer does nothing.
void zuZipDestory(void* handle) { delete static_cast<CZUZipTool*>(handle); }

// A null handle gives false, the same answer compressfile gives, so the result cannot tell the two
// apart.
bool szZipCompressFile(void* handle, char* DesFile, char* SrcFile, int nFlags) {
  if (handle == nullptr) return false;
  return static_cast<CZUZipTool*>(handle)->compressfile(DesFile, SrcFile, nFlags);
}

bool szZipUncompressFile(void* handle, char* DesFile, char* SrcFile) {
  if (handle == nullptr) return false;
  return static_cast<CZUZipTool*>(handle)->uncompressfile(DesFile, SrcFile);
}

bool szZipCompressMem(void* handle, unsigned char* pData, PZIPDATA pZipInfo,
                      unsigned long ulMemLen, int nFlags) {
  if (handle == nullptr) return false;
  return static_cast<CZUZipTool*>(handle)->compressmem(pData, pZipInfo, ulMemLen, nFlags);
}

bool szZipUncompressMem(void* handle, const ZIPDATA& zipdata, unsigned char* pData) {
  if (handle == nullptr) return false;
  return static_cast<CZUZipTool*>(handle)->uncompressmem(zipdata, pData);
}
