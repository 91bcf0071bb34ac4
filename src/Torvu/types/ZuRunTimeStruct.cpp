// Run-time structure registry and the persistence forms.

#include "types/ZuRunTimeStruct.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ZuInternal.h"
#include "ZuSafeFile.h"

// Maps structure names to creator functions and uses them to turn saved bytes back into objects.
// Registrars fill the map, so a type must be registered before its data can be loaded. The buffer
// form is the name, zero-padded to a multiple of four, followed by the object's own bytes; the
// file form puts a four-byte total length in front. Loading reverses this: check the length, read
// the name, create the object, then let it parse the rest.
std::map<std::string, ZuRTSCreator> g_zuRunTimeStructCreatorMap;

namespace {

// A function-local static is built on first use, so a registrar running during static
// initialisation finds a constructed mutex.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// Bytes of the file form's length field.
const unsigned kLengthBytes = 4;

// Writes byte by byte so files do not depend on the host's byte order: 300 (0x12C) is stored as 2C
// 01 00 00.
void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

uint32_t GetLE32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

bool ReadAll(FILE* f, char* p, size_t n) { return fread(p, 1, n, f) == n; }

}  // namespace

IZuRunTimeStruct::~IZuRunTimeStruct() {}

IZuRunTimeStruct* IZuRunTimeStruct::CreateFromRTSName(const char* szName) {
  if (szName == nullptr) return nullptr;
  ZuRTSCreator creator = nullptr;
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto it = g_zuRunTimeStructCreatorMap.find(szName);
    if (it == g_zuRunTimeStructCreatorMap.end()) return nullptr;
    creator = it->second;
  }
  // Runs after the lock is released, because the mutex is not recursive and a creator may itself
  // use the registry.
  return creator != nullptr ? creator() : nullptr;
}

CRunTimeStructRegistor::CRunTimeStructRegistor(const char* szName, ZuRTSCreator creator) {
  if (szName == nullptr || creator == nullptr) return;
  std::lock_guard<std::mutex> guard(RegistryLock());
  // A later registration under the same name replaces the earlier one.
  g_zuRunTimeStructCreatorMap[szName] = creator;
}

unsigned int IZuRTSSerializStructNameAlign(const char* szName) {
  size_t n = szName != nullptr ? strlen(szName) : 0;
  // Leaves room for at least one NUL: length 3 gives 4, length 4 gives 8, and a null name gives 4.
  return (unsigned int)((n / 4 + 1) * 4);
}

IListItem::~IListItem() {}

unsigned int IZuPersistenceStruct::RTSBufLen() {
  return IZuRTSSerializStructNameAlign(RTSName()) + BufLen();
}

// pBuf must hold RTSBufLen() bytes; nBufLen is output only and stays unchanged on failure.
ZuErr IZuPersistenceStruct::RTSToBuf(char* pBuf, unsigned int& nBufLen) {
  if (pBuf == nullptr) return ZU_ErrParamerErr;
  const char* name = RTSName();
  if (name == nullptr) name = "";
  unsigned int padded = IZuRTSSerializStructNameAlign(name);
  size_t n = strlen(name);
  memcpy(pBuf, name, n);
  memset(pBuf + n, 0, padded - n);
  unsigned int len = BufLen();
  ZuErr r = ToBuf(pBuf + padded, len);
  if (r == ZU_ErrSuccess) nBufLen = padded + len;
  return r;
}

ZuErr IZuPersistenceStruct::SaveToFile(const char* szFileName) {
  if (szFileName == nullptr) return ZU_ErrParamerErr;
  // Added in 64 bits so the sum cannot wrap before the check against the 32-bit length field.
  uint64_t total = (uint64_t)kLengthBytes + RTSBufLen();
  if (total > UINT32_MAX) return ZU_ErrMemoryAlloc;
  char* buf = new (std::nothrow) char[(size_t)total];
  if (buf == nullptr) return ZU_ErrMemoryAlloc;
  std::unique_ptr<char[]> owner(buf);
  memset(buf, 0, (size_t)total);
  unsigned int used = 0;
  ZuErr r = RTSToBuf(buf + kLengthBytes, used);
  if (r != ZU_ErrSuccess) return r;
  // The stored length covers the whole buffer, including these four bytes.
  PutLE32((unsigned char*)buf, (uint32_t)total);

  // A new file beside the target (through a link: the file it names), renamed over it when
  // complete and synced; the temporaries of killed saves beside it are removed first.
  bool created = false;
  // The created flag selects the error code: false reports a failed open, true a failed write.
  if (!zu::internal::ReplaceFileContents(szFileName, buf, (size_t)total, 0666, &created))
    return created ? ZU_ErrFileWriteFailed : ZU_ErrOpenFileFailed;
  return ZU_ErrSuccess;
}

ZuErr IZuPersistenceStruct::RTSFromBuf(char* pBuf, unsigned int nBufLen,
                                       IZuPersistenceStruct*& pPs) {
  pPs = nullptr;
  if (pBuf == nullptr) return ZU_ErrParamerErr;
  size_t nameLen = strnlen(pBuf, nBufLen);
  if (nameLen >= nBufLen) return ZU_ErrParamerErr;  // no NUL inside the buffer
  unsigned int padded = IZuRTSSerializStructNameAlign(pBuf);
  // A name can end inside the buffer while its padding does not: "ab" plus its NUL in 3 bytes
  // needs 4.
  if (padded > nBufLen) return ZU_ErrParamerErr;
  IZuRunTimeStruct* created = IZuRunTimeStruct::CreateFromRTSName(pBuf);
  if (created == nullptr) return ZU_ErrUnknow;
  // The registry holds any run-time structure, so one that cannot be persisted is deleted here.
  IZuPersistenceStruct* ps = dynamic_cast<IZuPersistenceStruct*>(created);
  if (ps == nullptr) {
    delete created;
    return ZU_ErrUnknow;
  }
  // Set before parsing, so when FromBuf fails the caller still receives the object and must delete
  // it.
  pPs = ps;
  return ps->FromBuf(pBuf + padded, nBufLen - padded);
}

ZuErr IZuPersistenceStruct::LoadFromFile(const char* szFileName,
                                         IZuPersistenceStruct*& pPersistenceStruct) {
  pPersistenceStruct = nullptr;
  if (szFileName == nullptr) return ZU_ErrParamerErr;
  // Temporaries of killed saves beside the file go with the load as with the next save.
  zu::internal::RemoveStaleSaveTemporaries(szFileName);
  zu::internal::UniqueFile owner(fopen(szFileName, "rb"));
  if (!owner) return ZU_ErrOpenFileFailed;
  FILE* f = owner.get();
  unsigned char head[kLengthBytes];
  if (!ReadAll(f, (char*)head, sizeof(head))) return ZU_ErrParamerErr;
  uint32_t total = GetLE32(head);
  // The shortest valid form is 8 bytes: the length field and a minimal padded name.
  if (total < kLengthBytes + 4) return ZU_ErrParamerErr;
  struct stat st;
  // Compared before allocating, so a damaged length cannot request more memory than the file has
  // bytes. Extra bytes after total are ignored.
  if (fstat(fileno(f), &st) != 0 || (uint64_t)st.st_size < total) return ZU_ErrParamerErr;
  size_t rest = (size_t)total - kLengthBytes;
  char* buf = new (std::nothrow) char[rest];
  if (buf == nullptr) return ZU_ErrMemoryAlloc;
  std::unique_ptr<char[]> bufOwner(buf);
  if (!ReadAll(f, buf, rest)) return ZU_ErrParamerErr;
  owner.reset();
  return RTSFromBuf(buf, (unsigned int)rest, pPersistenceStruct);
}
