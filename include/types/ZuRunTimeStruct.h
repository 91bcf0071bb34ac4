#ifndef ZU_TYPES_ZURUNTIMESTRUCT_H
#define ZU_TYPES_ZURUNTIMESTRUCT_H

// Run-time structures: every structure class has a registered name (RTSName()), and the
// process-wide registry creates an instance from that name. Applications register their
// structures with one static CRunTimeStructRegistor each.
//
// Persistent structures (IZuPersistenceStruct) write themselves to a buffer or a file as their
// registered name followed by a payload of their own:
//
//   buffer form                          file form
//   offset  size  content                offset  size  content
//   0       N     name, NUL, zero pad    0       4     total file length (these 4 bytes
//   N       len   payload (ToBuf)                      included), unsigned 32-bit little-endian
//                                        4       N     name, NUL, zero pad
//   N = (strlen(name) / 4 + 1) * 4       4 + N   len   payload
//
// The registry takes its own lock on every registration and look-up, so plug-ins loaded at
// run time may register while other threads create structures by name.

#include <map>
#include <string>

#include "os/ZuErr.h"
#include "os/ZuExport.h"

class IZuRunTimeStruct;

// Creates one new instance; the caller destroys it through the virtual destructor.
typedef IZuRunTimeStruct* (*ZuRTSCreator)();

class ZU_API IZuRunTimeStruct {
 public:
  virtual ~IZuRunTimeStruct();
  // The registered name of the object's structure type.
  virtual const char* RTSName() = 0;

  // A new instance of the structure registered under this name (exact, case-sensitive match);
  // NULL for a null or unregistered name.
  static IZuRunTimeStruct* CreateFromRTSName(const char* szName);
};

// The registry: name -> creator. Filled through CRunTimeStructRegistor and read through
// CreateFromRTSName, both under the registry's lock; do not use it directly while other
// threads may register.
ZU_API extern std::map<std::string, ZuRTSCreator> g_zuRunTimeStructCreatorMap;

// Stores `creator` under `szName`, replacing an earlier creator of that name. A null name or
// creator is ignored.
class ZU_API CRunTimeStructRegistor {
 public:
  CRunTimeStructRegistor(const char* szName, ZuRTSCreator creator);
};

// Padded length of a name in the persistence forms: (strlen / 4 + 1) * 4 (a null name counts
// as empty).
ZU_API unsigned int IZuRTSSerializStructNameAlign(const char* szName);

// An item of an intrusive list; nothing but a virtual destructor.
class ZU_API IListItem {
 public:
  virtual ~IListItem();
};

class ZU_API IZuPersistenceStruct : public IZuRunTimeStruct, public IListItem {
 public:
  // Payload bytes the structure needs.
  virtual unsigned int BufLen() = 0;

 protected:
  // The structure's own payload reader and writer. ToBuf gets the capacity (BufLen()) in len
  // and leaves the bytes written there.
  virtual ZuErr FromBuf(char* buf, unsigned int len) = 0;
  virtual ZuErr ToBuf(char* buf, unsigned int& len) = 0;

 public:
  // Padded name length + BufLen().
  unsigned int RTSBufLen();
  // Writes the buffer form into pBuf, which must hold RTSBufLen() bytes (the padding is
  // written as zeros). nBufLen = bytes written on success. 2 for a null buffer; else the
  // result of ToBuf.
  ZuErr RTSToBuf(char* pBuf, unsigned int& nBufLen);
  // Writes the file form: a new file beside the target, renamed over it once complete, so a
  // failed save keeps the old file. The temporary is ".~zu.<pid>.<n>" (the next free number);
  // this save and LoadFromFile remove those that killed saves left beside the file: those of
  // ended processes and of this one at once, another live process's once ten minutes old (one
  // that a save is writing now stays). ToBuf's result when the payload cannot be made (nothing
  // is written), 6 (ZU_ErrOpenFileFailed) when the file cannot be created, 2508
  // (ZU_ErrFileWriteFailed) when writing or renaming fails, 8 when memory runs out.
  ZuErr SaveToFile(const char* szFileName);

  // Creates the structure named at the start of the buffer form and hands it the payload.
  // pPs is NULL unless an object was created; the caller owns it, also when FromBuf fails.
  // 2 (ZU_ErrParamerErr) for a null or damaged buffer (no NUL in the name, padded name longer
  // than the buffer); 13 (ZU_ErrUnknow) when the name is not registered or names something
  // that is no persistent structure; else FromBuf's result.
  static ZuErr RTSFromBuf(char* pBuf, unsigned int nBufLen, IZuPersistenceStruct*& pPs);
  // Reads the file form and continues as RTSFromBuf. 6 when the file cannot be opened; 2 when
  // the stored length is below 8 or reaches beyond the end of the file.
  static ZuErr LoadFromFile(const char* szFileName, IZuPersistenceStruct*& pPersistenceStruct);
};

#endif
