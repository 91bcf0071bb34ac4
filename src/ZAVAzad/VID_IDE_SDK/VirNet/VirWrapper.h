#ifndef ZU_MESCA_VIRNET_VIRWRAPPER_H
#define ZU_MESCA_VIRNET_VIRWRAPPER_H

// The wrapper of the virtual network tunnel, with no I/O: packed connection handles, the key
// stack pushed into and popped from common objects, and the reader that turns what the relay
// sends into a connection change, a tunnelled message or nothing.
//
// Packed handle of a virtual connection: (local connection number + 1) x 65536 + remote index,
// remote index 0..65535. Local numbers stay below 32,767, so every packed handle fits an int.
//
// Key stack: a key name carries a level, "RAZ_VIR_SEND_CONN_%d"; a writer takes the lowest
// level the object does not hold yet, a reader the highest level present (the first missing
// level minus one) and deletes it. Keys hold at most 23 bytes: a level that would make a
// longer key cannot be written.

#include <string>
#include <vector>

#include "types/CommonObj.h"

namespace VID_IDEWORK_VIR_HH {

const int kVirRemoteLimit = 65536;

// False when local or remote lies outside its range or the handle would not fit an int.
bool PackVirHandle(int local, int remote, int* packed);
// False for a handle below 65536 (not a packed handle).
bool SplitVirHandle(int packed, int* local, int* remote);

// Keys pushed into a caller's object; the destructor deletes them again, so the caller gets
// its object back with exactly the keys it had.
class CVirKeyStack {
 public:
  explicit CVirKeyStack(HCommonObj obj) : m_obj(obj) {}
  ~CVirKeyStack();
  CVirKeyStack(const CVirKeyStack&) = delete;
  CVirKeyStack& operator=(const CVirKeyStack&) = delete;

  bool PushInt(const char* format, int value);
  // The text with its NUL, as DC_TYPE_BINARY.
  bool PushText(const char* format, const char* text);

 private:
  bool Push(const char* format, unsigned type, void* data, unsigned len);

  HCommonObj m_obj;
  std::vector<std::string> m_keys;
};

// The highest level of the key; false when absent or of another type (then nothing is
// deleted). A text is copied up to its first NUL and cut to maxLen bytes.
bool PopVirInt(HCommonObj obj, const char* format, int* value);
bool PopVirText(HCommonObj obj, const char* format, size_t maxLen, std::string* text);

// What one wrapper message from the relay means, read on local connection `local`. The keys
// read are popped from the object.
struct VirInbound {
  enum Kind { kIgnore, kChange, kMessage };
  Kind kind = kIgnore;
  int handle = -1;  // the packed handle of the virtual connection
  // kChange
  bool add = false;
  int connType = 0;
  int port = 0;
  int sock = 0;
  std::string srcIp;  // at most 19 bytes
  std::string dstIp;
  // kMessage
  std::string remoteId;  // at most 127 bytes
  bool typeGiven = false;
  int dataType = 0;     // "RAZ_VIR_SEND_MsgType_%d" when typeGiven
  bool textGiven = false;
  std::string text;     // "RAZ_VIR_SEND_MsgData_%d" when textGiven
};
VirInbound ReadVirWrapper(HCommonObj obj, int local);

}  // namespace VID_IDEWORK_VIR_HH

#endif
