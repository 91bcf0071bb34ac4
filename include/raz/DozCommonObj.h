#ifndef ZU_RAZ_DOZCOMMONOBJ_H
#define ZU_RAZ_DOZCOMMONOBJ_H

// The message library's key/value object: a keyed layer over a DataContainer (one member per
// key, member type = value type tag), the content of version-16 messages. Not the device
// SDK's common object (types/CommonObj.h, namespace VIR_ORUROZIRO).
//
// Version-16 frames: the 264-byte head of raz/RazProtocol.h with version 16 and pack type
// 1 (this object as DC XML text with its NUL), 2 (the field list below) or 0 (a text with
// its NUL).
// Field list:
//   offset 0   4   int32, host order: bytes that follow
//   then per field, no padding:
//     +0   4   uint32 value type tag (array flag included), host order
//     +4   24  key, NUL-padded; 24 bytes or more are cut to 24 without a terminator
//     +28  4   uint32 value length L, host order
//     +32  L   value: int, float, bool 4 bytes (a bool is read by its first byte), time 16,
//              string with its NUL, byte block, int/float arrays 4n, time arrays 16n, bool
//              arrays 4n of which the first n bytes are the elements
//   Nested containers, variants, byte-block arrays and empty values are not written.

#include <list>
#include <string>
#include <unordered_map>

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "types/ZuDataContainer.h"

class ZU_API CommonObj {
 public:
  CommonObj();
  // From DC XML text: the container's members, in member order, become the keys.
  explicit CommonObj(char* pXml);
  ~CommonObj();

  // Copies the keys in the order they were added. 2 for null.
  ZuErr GetKeyList(std::list<std::string>* pList);
  // One block: a null-terminated array of key pointers followed by the texts; NULL for an
  // empty object. Give it back with ReleaseKeyList.
  const char** GetKeyList();
  ZuErr ReleaseKeyList(const char** pList);
  // The value type tag; DC_TYPE_END (0x8000) for null, unknown or vanished keys.
  unsigned int GetType(const char* szKey);
  // A new key: 20 when present (the old value stays), 2 for a null key or one the container
  // would store changed (longer than 63 bytes, blank, or with blanks around it).
  ZuErr AddKeyValue(const char* szKey, unsigned int nType, void* pData, unsigned int nLen);
  // An existing key: 4 when it is not present.
  ZuErr SetValueByKey(const char* szKey, unsigned int nType, void* pData, unsigned int nLen);
  // Scalars: pData points to the value (bool: one byte; string: a std::string; byte block:
  // the data pointer, nLen bytes; container: an IDataContainer*; variant: a ZuVariant).
  // Arrays: pData points to the element pointer, nLen elements. 11 when the key holds another
  // type, 10 for a type it cannot take.
  ZuErr SetMemberByKey(const char* szKey, unsigned int nType, void* pData, unsigned int nLen);
  // Reads a value the way it is set (arrays and byte blocks: a pointer into the object and
  // the count). 4 unknown key; 13 when the container lost the member (the key goes too).
  ZuErr GetValueByKey(const char* szKey, unsigned int* pType, void* pData, unsigned int* pLen);
  ZuErr DelKey(const char* szKey);
  // DC XML text of the object, kept until the next call or destruction; NULL on failure.
  const char* GetConvertXML();
  // Merges values and keys into another object. 2 for null.
  ZuErr CopyTo(CommonObj* pDest);
  // false only when the key exists with another type.
  bool MatchType(const char* szKey, unsigned int nType);

  std::list<std::string> m_listStrKey;
  DataContainer m_cDataContainer;
  char* m_szXmlBuf;

 private:
  CommonObj(const CommonObj&) = delete;
  CommonObj& operator=(const CommonObj&) = delete;
  std::list<std::string>::iterator FindKey(const char* szKey);
  void AppendKey(const std::string& key);
  void EraseKey(std::list<std::string>::iterator it);

  // Keys by their folded form (compared as the container compares member names).
  std::unordered_map<std::string, std::list<std::string>::iterator> m_keyIndex;
};

#endif
