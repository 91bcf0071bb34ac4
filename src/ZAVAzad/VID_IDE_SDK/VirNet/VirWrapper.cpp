/*
 * Packs and splits connection handles, and writes and reads levelled keys in common objects.
 * ReadVirWrapper pops the message kind and passes the object to ReadChange or ReadMessage, which
 * set a kind other than kIgnore only after their checks have passed. Writers fill the lowest free
 * level and readers take the highest, so wrappers nested in one object unwind like a stack.
 * Nothing here locks or keeps state between calls; the object stays the caller's.
 */
#include "VirNet/VirWrapper.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <climits>

#include "VirNet/VirKeys.h"
#include "raz/RazProtocol.h"

namespace VID_IDEWORK_VIR_HH {

namespace {

const size_t kMaxKeyLen = 23;
const size_t kMaxIpLen = 19;
const size_t kMaxRemoteIdLen = 127;

// The key of one level; false when it would be longer than a key may be.
bool KeyAt(const char* format, int level, char (&key)[32]) {
  // snprintf returns the full length even when it cuts the text, so an overlong name is caught.
  // With "RAZ_VIR_SEND_MsgType_%d", level 99 makes 23 bytes and passes, level 100 makes 24 and
  // fails.
  int n = snprintf(key, sizeof(key), format, level);
  return n > 0 && static_cast<size_t>(n) <= kMaxKeyLen;
}

bool Present(HCommonObj obj, const char* key) {
  return GetValueTypeByKey(obj, key) != DC_TYPE_END;
}

// The highest level present, or false.
bool TopKey(HCommonObj obj, const char* format, char (&key)[32]) {
  int level = 0;
  char probe[32];
  while (KeyAt(format, level, probe) && Present(obj, probe)) ++level;
  // level now counts the unbroken run from 0: with levels 0 and 1 held it is 2, and the key is
  // that of level 1. A gap hides whatever lies above it.
  if (level == 0) return false;
  return KeyAt(format, level - 1, key);
}

// Bytes of a DC_TYPE_BINARY value up to the first NUL, cut to maxLen.
bool ReadText(HCommonObj obj, const char* key, size_t maxLen, std::string* text) {
  unsigned type = 0;
  unsigned len = 0;
  const char* bytes = nullptr;
  if (GetValueTypeByKey(obj, key) != DC_TYPE_BINARY) return false;
  if (GetValueByKey(obj, key, &type, &bytes, &len) != ZU_ErrSuccess) return false;
  // The search for the NUL is bounded by the stored length, as the bytes need not hold one. A null
  // pointer reads as an empty text and still succeeds.
  size_t n = bytes == nullptr ? 0 : strnlen(bytes, len);
  if (n > maxLen) n = maxLen;
  text->assign(bytes != nullptr ? bytes : "", n);
  return true;
}

bool ReadInt(HCommonObj obj, const char* key, int* value) {
  unsigned type = 0;
  unsigned len = 0;
  if (GetValueTypeByKey(obj, key) != DC_TYPE_INT) return false;
  return GetValueByKey(obj, key, &type, value, &len) == ZU_ErrSuccess;
}

bool ReadBool(HCommonObj obj, const char* key, bool* value) {
  unsigned type = 0;
  unsigned len = 0;
  unsigned char byte = 0;  // one byte, whatever the caller's bool is
  if (GetValueTypeByKey(obj, key) != DC_TYPE_BOOL) return false;
  if (GetValueByKey(obj, key, &type, &byte, &len) != ZU_ErrSuccess) return false;
  *value = byte != 0;
  return true;
}

// These keys carry no level and stay in the object. One missing or mistyped field drops the whole
// change, so no half-filled record gets out.
VirInbound ReadChange(HCommonObj obj, int local) {
  VirInbound in;
  bool add = false;
  int index = 0;
  if (!ReadBool(obj, "IsAddConn", &add) || !ReadInt(obj, "ConnIndex", &index) ||
      !ReadInt(obj, "ConnType", &in.connType) || !ReadInt(obj, "ConnPort", &in.port) ||
      !ReadText(obj, "ConnSrcIP", kMaxIpLen, &in.srcIp) ||
      !ReadText(obj, "ConnDstIP", kMaxIpLen, &in.dstIp) ||
      !ReadInt(obj, "ConnSock", &in.sock)) {
    return VirInbound();
  }
  if (!PackVirHandle(local, index, &in.handle)) return VirInbound();
  in.add = add;
  in.kind = VirInbound::kChange;
  return in;
}

VirInbound ReadMessage(HCommonObj obj, int local) {
  VirInbound in;
  int remote = 0;
  if (!PopVirInt(obj, kVirRecvConn, &remote)) return in;
  if (!PackVirHandle(local, remote, &in.handle)) return VirInbound();
  if (!PopVirText(obj, kVirRecvTrans, kMaxRemoteIdLen, &in.remoteId)) return VirInbound();
  in.typeGiven = PopVirInt(obj, kVirSendMsgType, &in.dataType);
  // The whole text, up to its NUL.
  if (in.typeGiven) in.textGiven = PopVirText(obj, kVirSendMsgData, SIZE_MAX, &in.text);
  // The stated type must match what is carried: a text for NETDATA_TYPE_CONFIG, the object
  // itself for the two object types. A text handed on as an object would be used as a handle.
  if (in.typeGiven) {
    char key[32];
    // Looked up after the pop: a data key still here is a further level or a value that is not a
    // text, and either one rules out the object types.
    bool dataKey = TopKey(obj, kVirSendMsgData, key);
    bool fits = in.dataType == NETDATA_TYPE_CONFIG
                    ? in.textGiven
                    : (in.dataType == NETDATA_TYPE_COMMON ||
                       in.dataType == NETDATA_TYPE_RAZ_PROTOCOL) &&
                          !in.textGiven && !dataKey;
    if (!fits) return VirInbound();
  }
  in.kind = VirInbound::kMessage;
  return in;
}

}  // namespace

bool PackVirHandle(int local, int remote, int* packed) {
  if (local < 0 || remote < 0 || remote >= kVirRemoteLimit) return false;
  // Local 0 with remote 5 gives 65541, and local 32766 with remote 65535 gives exactly INT_MAX.
  // The sum is made in 64 bits so that a larger local is refused instead of overflowing.
  int64_t h = (static_cast<int64_t>(local) + 1) * kVirRemoteLimit + remote;
  if (h > INT_MAX) return false;
  *packed = static_cast<int>(h);
  return true;
}

bool SplitVirHandle(int packed, int* local, int* remote) {
  if (packed < kVirRemoteLimit) return false;
  *local = packed / kVirRemoteLimit - 1;
  *remote = packed % kVirRemoteLimit;
  return true;
}

CVirKeyStack::~CVirKeyStack() {
  for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it) DelKey(m_obj, it->c_str());
}

bool CVirKeyStack::Push(const char* format, unsigned type, void* data, unsigned len) {
  char key[32];
  for (int level = 0;; ++level) {
    if (!KeyAt(format, level, key)) return false;  // no level left that fits a key
    if (!Present(m_obj, key)) break;
  }
  if (AddKeyValue(m_obj, key, type, data, len) != ZU_ErrSuccess) return false;
  // Recorded only once the add has succeeded, so the destructor deletes no key that the caller's
  // object already held.
  m_keys.push_back(key);
  return true;
}

bool CVirKeyStack::PushInt(const char* format, int value) {
  return Push(format, DC_TYPE_INT, &value, 1);
}

bool CVirKeyStack::PushText(const char* format, const char* text) {
  if (text == nullptr) text = "";
  char* bytes = const_cast<char*>(text);
  return Push(format, DC_TYPE_BINARY, &bytes, static_cast<unsigned>(strlen(text) + 1));
}

bool PopVirInt(HCommonObj obj, const char* format, int* value) {
  char key[32];
  if (!TopKey(obj, format, key) || !ReadInt(obj, key, value)) return false;
  // Deleting the top level lets the next pop of this format find the level below it.
  DelKey(obj, key);
  return true;
}

bool PopVirText(HCommonObj obj, const char* format, size_t maxLen, std::string* text) {
  char key[32];
  if (!TopKey(obj, format, key) || !ReadText(obj, key, maxLen, text)) return false;
  DelKey(obj, key);
  return true;
}

VirInbound ReadVirWrapper(HCommonObj obj, int local) {
  int kind = -1;
  if (obj == nullptr || local < 0 || !PopVirInt(obj, kVirMsgType, &kind)) return VirInbound();
  if (kind == 0) return ReadChange(obj, local);
  if (kind == 1) return ReadMessage(obj, local);
  return VirInbound();
}

}  // namespace VID_IDEWORK_VIR_HH
