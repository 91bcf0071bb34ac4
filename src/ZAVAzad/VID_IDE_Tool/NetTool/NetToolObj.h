#ifndef ZU_MESCA_NETTOOL_NETTOOLOBJ_H
#define ZU_MESCA_NETTOOL_NETTOOLOBJ_H

// Typed reads and writes of the common objects the file transfer exchanges. A read succeeds
// only for a key of exactly the expected type; a text is binary data holding a NUL inside its
// length (the text ends at the first NUL).

#include <string.h>

#include <memory>
#include <string>

#include "types/CommonObj.h"
#include "types/ZuDataTypes.h"

namespace VID_IDE_SDK_TOOL {

struct ObjDeleter {
  void operator()(void* obj) const {
    if (obj != nullptr) DestroyCommonObj(obj);
  }
};
typedef std::unique_ptr<void, ObjDeleter> ObjPtr;

inline ObjPtr NewObj() {
  HCommonObj obj = nullptr;
  if (CreateCommonObj(&obj) != ZU_ErrSuccess) return ObjPtr();
  return ObjPtr(obj);
}

inline bool ObjInt(HCommonObj obj, const char* key, int* out) {
  if (obj == nullptr || GetValueTypeByKey(obj, key) != DC_TYPE_INT) return false;
  unsigned type = 0, len = 0;
  int v = 0;
  if (GetValueByKey(obj, key, &type, &v, &len) != ZU_ErrSuccess) return false;
  *out = v;
  return true;
}

// A one-byte bool read into a bool.
inline bool ObjGetBool(HCommonObj obj, const char* key, bool* out) {
  if (obj == nullptr || GetValueTypeByKey(obj, key) != DC_TYPE_BOOL) return false;
  unsigned type = 0, len = 0;
  bool v = false;
  if (GetValueByKey(obj, key, &type, &v, &len) != ZU_ErrSuccess) return false;
  *out = v;
  return true;
}

// Missing or mistyped counts as false.
inline bool ObjBool(HCommonObj obj, const char* key) {
  bool v = false;
  return ObjGetBool(obj, key, &v) && v;
}

// Borrowed bytes of a binary value.
inline bool ObjBytes(HCommonObj obj, const char* key, const char** bytes, unsigned* count) {
  if (obj == nullptr || GetValueTypeByKey(obj, key) != DC_TYPE_BINARY) return false;
  unsigned type = 0, len = 0;
  const char* p = nullptr;
  if (GetValueByKey(obj, key, &type, &p, &len) != ZU_ErrSuccess) return false;
  *bytes = p;
  *count = len;
  return true;
}

inline bool ObjText(HCommonObj obj, const char* key, std::string* out) {
  const char* p = nullptr;
  unsigned len = 0;
  if (!ObjBytes(obj, key, &p, &len) || p == nullptr || len == 0) return false;
  const void* nul = memchr(p, '\0', len);
  if (nul == nullptr) return false;
  out->assign(p, static_cast<const char*>(nul) - p);
  return true;
}

inline void ObjSetInt(HCommonObj obj, const char* key, int v) {
  AddKeyValue(obj, key, DC_TYPE_INT, &v, 1);
}

inline void ObjSetBool(HCommonObj obj, const char* key, bool v) {
  AddKeyValue(obj, key, DC_TYPE_BOOL, &v, 1);
}

inline void ObjSetBytes(HCommonObj obj, const char* key, const char* bytes, unsigned count) {
  char* p = const_cast<char*>(bytes);
  AddKeyValue(obj, key, DC_TYPE_BINARY, &p, count);
}

// The text with its NUL.
inline void ObjSetText(HCommonObj obj, const char* key, const std::string& text) {
  ObjSetBytes(obj, key, text.c_str(), static_cast<unsigned>(text.size() + 1));
}

}  // namespace VID_IDE_SDK_TOOL

#endif
