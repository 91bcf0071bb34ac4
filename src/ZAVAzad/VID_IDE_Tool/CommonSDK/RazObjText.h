#ifndef ZU_MESCA_COMMONSDK_RAZOBJTEXT_H
#define ZU_MESCA_COMMONSDK_RAZOBJTEXT_H

// Texts inside the common objects of SDK messages travel as DC_TYPE_BINARY values counting
// their terminating NUL. A received value has the peer's length: it is a text only when a NUL
// lies inside that length.

#include <string.h>

#include "types/CommonObj.h"

// Adds text (null as "") with its NUL.
inline ZuErr RazAddText(HCommonObj obj, const char* key, const char* text) {
  const char* p = text != nullptr ? text : "";
  return AddKeyValue(obj, key, DC_TYPE_BINARY, &p, static_cast<unsigned>(strlen(p) + 1));
}

// The text of a received value, borrowed from the object: ZU_ErrNotExist for a missing key,
// ZU_ErrReceiveDataErr for another type or bytes without a NUL.
inline ZuErr RazGetText(HCommonObj obj, const char* key, const char** text) {
  // The type first: the read writes a value of the stored type into the buffer.
  unsigned type = GetValueTypeByKey(obj, key);
  if (type == DC_TYPE_END) return ZU_ErrNotExist;
  if (type != DC_TYPE_BINARY) return ZU_ErrReceiveDataErr;
  unsigned len = 0;
  const char* p = nullptr;
  ZuErr err = GetValueByKey(obj, key, &type, &p, &len);
  if (err != ZU_ErrSuccess) return err;
  if (type != DC_TYPE_BINARY || p == nullptr || len == 0 || memchr(p, '\0', len) == nullptr) {
    return ZU_ErrReceiveDataErr;
  }
  *text = p;
  return ZU_ErrSuccess;
}

inline ZuErr RazGetInt(HCommonObj obj, const char* key, int* value) {
  unsigned type = GetValueTypeByKey(obj, key);
  if (type != DC_TYPE_INT) return ZU_ErrReceiveDataErr;
  unsigned len = 0;
  return GetValueByKey(obj, key, &type, value, &len);
}

#endif
