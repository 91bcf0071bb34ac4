/*
 * Turns content into version-16 frames and back. On the way out SetContent drops the old state,
 * encodes the object or text and lets BuildFrame put the head in front of it; on the way in
 * CreateFromStream points m_pContent behind the head, and the first GetMsgContent decodes the
 * object from there. A decoded object is cached in the message and belongs to it, while
 * GetMsgContentInstance gives the caller a copy to hand back through PutMsgContentInstance. The
 * header fields must be set before SetContent, because BuildFrame copies them into the frame.
 */
#include "DozMsgV16.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "NetProtocol/RazFrame.h"
#include "types/ZuDataTypes.h"

namespace {

// Tag at 0 (4 bytes), key at 4 (24 bytes), length at 28 (4 bytes), then the value. An int field
// thus takes 32 + 4 = 36 bytes.
const size_t kFieldHead = 32;  // tag, key, length
// Longer keys are cut to 24 bytes, so two keys that differ only after that become the same key for
// the reader. A key of 24 bytes has no terminating zero.
const size_t kKeyWidth = 24;
const size_t kTimeSize = 16;
static_assert(sizeof(ZuSystemTime) == kTimeSize, "times travel as 16 bytes");

// Copied bytewise because a field may start at any offset, for example behind a string of odd
// length. The number keeps the byte order of the machine.
void Put32(char* at, uint32_t v) { memcpy(at, &v, 4); }
uint32_t Get32(const char* at) {
  uint32_t v;
  memcpy(&v, at, 4);
  return v;
}

// Writes one field whose value the caller copies to the returned position; NULL when it
// does not fit.
char* Field(char* buf, size_t capacity, size_t* pos, uint32_t tag, const std::string& key,
            size_t len) {
  // The test of *pos against capacity comes before the subtraction, which would otherwise wrap to
  // a huge number. With capacity 100 and *pos 40, an int field needs 36 of the 60 bytes left and
  // moves *pos to 76.
  if (len > UINT32_MAX || *pos > capacity || capacity - *pos < kFieldHead + len) return nullptr;
  char* at = buf + *pos;
  Put32(at, tag);
  // Clears the whole key area so that a short key is terminated and no old bytes of the reused
  // buffer travel with it.
  memset(at + 4, 0, kKeyWidth);
  memcpy(at + 4, key.data(), key.size() < kKeyWidth ? key.size() : kKeyWidth);
  Put32(at + 28, static_cast<uint32_t>(len));
  *pos += kFieldHead + len;
  return at + kFieldHead;
}

}  // namespace

// The first four bytes are kept free for the total size, which is known only at the end. A null
// object gives just these four bytes with size 0. *written is set on success only; after false the
// buffer may hold some of the fields.
bool CreateContentByCommonObj(CommonObj* obj, char* buf, size_t capacity, size_t* written) {
  if (buf == nullptr || capacity < 4) return false;
  size_t pos = 4;
  if (obj != nullptr) {
    DataContainer& dc = obj->m_cDataContainer;
    // Keys in order; a key whose value cannot be read leaves nothing.
    for (const std::string& key : obj->m_listStrKey) {
      const char* k = key.c_str();
      DCMemInfo info;
      // The stored type selects the GetMember overload below. Each continue in the switch goes on
      // with the next key, and since Field is called only after the value was read, a skipped key
      // does not move pos.
      if (dc.GetMemberInfo(k, info) != ZU_ErrSuccess) continue;
      const unsigned tag = info.nType;
      unsigned count = 0;
      char* at = nullptr;
      switch (tag) {
        case DC_TYPE_INT: {
          int v;
          if (dc.GetMember(k, v) != ZU_ErrSuccess) continue;
          if ((at = Field(buf, capacity, &pos, tag, key, 4)) == nullptr) return false;
          memcpy(at, &v, 4);
          break;
        }
        case DC_TYPE_FLOAT: {
          float v;
          if (dc.GetMember(k, v) != ZU_ErrSuccess) continue;
          if ((at = Field(buf, capacity, &pos, tag, key, 4)) == nullptr) return false;
          memcpy(at, &v, 4);
          break;
        }
        case DC_TYPE_BOOL: {
          bool v = false;
          if (dc.GetMember(k, v) != ZU_ErrSuccess) continue;
          // A single bool travels as a 32-bit 0 or 1, whatever size bool has in memory.
          if ((at = Field(buf, capacity, &pos, tag, key, 4)) == nullptr) return false;
          Put32(at, v ? 1 : 0);
          break;
        }
        case DC_TYPE_TIME: {
          ZuSystemTime v;
          if (dc.GetMember(k, v) != ZU_ErrSuccess) continue;
          if ((at = Field(buf, capacity, &pos, tag, key, kTimeSize)) == nullptr) return false;
          memcpy(at, &v, kTimeSize);
          break;
        }
        case DC_TYPE_STRING: {
          std::string v;
          if (dc.GetMember(k, v) != ZU_ErrSuccess) continue;
          // The terminating zero is part of the length: "abc" has length 4. The reader cuts at the
          // first zero, so text behind an embedded zero is sent but not read back.
          if ((at = Field(buf, capacity, &pos, tag, key, v.size() + 1)) == nullptr) return false;
          memcpy(at, v.c_str(), v.size() + 1);
          break;
        }
        // These types share one path: GetMember yields a pointer and an element count, and unit
        // turns the count into bytes. Three times give 3 * 16 = 48 bytes, three ints 12, and a
        // binary value of three bytes stays 3.
        case DC_TYPE_BINARY:
        case DC_TYPE_INT | DC_TYPE_ARRAY:
        case DC_TYPE_FLOAT | DC_TYPE_ARRAY:
        case DC_TYPE_TIME | DC_TYPE_ARRAY: {
          const char* p = nullptr;
          ZuErr err;
          size_t unit = 4;
          if (tag == DC_TYPE_BINARY) {
            char* v = nullptr;
            err = dc.GetMember(k, v, count);
            p = v;
            unit = 1;
          } else if (tag == (DC_TYPE_INT | DC_TYPE_ARRAY)) {
            int* v = nullptr;
            err = dc.GetMember(k, v, count);
            p = reinterpret_cast<const char*>(v);
          } else if (tag == (DC_TYPE_FLOAT | DC_TYPE_ARRAY)) {
            float* v = nullptr;
            err = dc.GetMember(k, v, count);
            p = reinterpret_cast<const char*>(v);
          } else {
            ZuSystemTime* v = nullptr;
            err = dc.GetMember(k, v, count);
            p = reinterpret_cast<const char*>(v);
            unit = kTimeSize;
          }
          const size_t len = static_cast<size_t>(count) * unit;
          // An empty array writes no field, so after reading its key is absent instead of present
          // with no elements.
          if (err != ZU_ErrSuccess || p == nullptr || len == 0) continue;
          if ((at = Field(buf, capacity, &pos, tag, key, len)) == nullptr) return false;
          memcpy(at, p, len);
          break;
        }
        // The length counts four bytes per flag, but the flags lie one per byte at the start and
        // the rest stays zero. True, false, true gives length 12 with the bytes 1, 0, 1 and nine
        // zeros. The reader relies on the same layout: it divides the length by 4 and then indexes
        // single bytes, so both sides must change together.
        case DC_TYPE_BOOL | DC_TYPE_ARRAY: {
          bool* p = nullptr;
          if (dc.GetMember(k, p, count) != ZU_ErrSuccess || p == nullptr || count == 0) continue;
          const size_t len = static_cast<size_t>(count) * 4;
          if ((at = Field(buf, capacity, &pos, tag, key, len)) == nullptr) return false;
          memset(at, 0, len);
          for (unsigned i = 0; i < count; ++i) at[i] = p[i] ? 1 : 0;
          break;
        }
        default:
          continue;  // containers, variants, byte-block arrays
      }
    }
  }
  // The reader takes the size as a signed 32-bit number and treats a negative one as no fields, so
  // a larger total is refused here.
  if (pos - 4 > INT32_MAX) return false;
  // The size leaves out its own four bytes: a single int field ends at pos 40 and is stored as 36.
  Put32(buf, static_cast<uint32_t>(pos - 4));
  *written = pos;
  return true;
}

// The caller owns the result. Null content, or content shorter than the size number, gives an
// empty object, not NULL.
CommonObj* CreateCommonObjByContent(const char* content, size_t len) {
  std::unique_ptr<CommonObj> obj(new (std::nothrow) CommonObj());
  if (!obj || content == nullptr || len < 4) return obj.release();
  const int32_t declared = static_cast<int32_t>(Get32(content));
  // A negative size counts as 0. A size of 500 in a content of 104 bytes is cut to the 100 bytes
  // that are really there.
  uint64_t remaining = declared > 0 ? static_cast<uint64_t>(declared) : 0;
  if (remaining > len - 4) remaining = len - 4;  // never past the content
  const char* at = content + 4;
  // Each round uses up at least the 32 bytes of a field head, so the loop ends even when all
  // lengths are 0.
  while (remaining >= kFieldHead) {
    const uint32_t tag = Get32(at);
    // Held in 64 bits so that adding the head size to a length near the 32-bit limit cannot wrap
    // and pass the check below.
    const uint64_t L = Get32(at + 28);
    if (L + kFieldHead > remaining) break;
    const char* keyField = at + 4;
    const void* nul = memchr(keyField, 0, kKeyWidth);
    // Without a zero in the key area the key is taken as all 24 bytes, which matches a key the
    // writer cut.
    const std::string key(keyField, nul ? static_cast<const char*>(nul) - keyField : kKeyWidth);
    const char* value = at + kFieldHead;
    const unsigned n = static_cast<unsigned>(L);
    switch (tag) {
      case DC_TYPE_INT | DC_TYPE_ARRAY:
      case DC_TYPE_FLOAT | DC_TYPE_ARRAY: {
        // The value may be unaligned, so it is copied before it is used as numbers. Incomplete
        // elements are dropped: 10 bytes give two elements. The vector has at least one element so
        // that memcpy gets a valid pointer even for length 0; such a field is then not added.
        std::vector<int32_t> v(n / 4 ? n / 4 : 1);  // aligned copy
        memcpy(v.data(), value, (n / 4) * 4);
        void* p = v.data();
        // For arrays and binary values AddKeyValue gets the address of a pointer to the data, for
        // single values the address of the value itself.
        if (n / 4 > 0) obj->AddKeyValue(key.c_str(), tag, &p, n / 4);
        break;
      }
      case DC_TYPE_TIME | DC_TYPE_ARRAY: {
        std::vector<ZuSystemTime> v(n / kTimeSize ? n / kTimeSize : 1);
        memcpy(v.data(), value, (n / kTimeSize) * kTimeSize);
        void* p = v.data();
        if (n / kTimeSize > 0) obj->AddKeyValue(key.c_str(), tag, &p, n / kTimeSize);
        break;
      }
      case DC_TYPE_BOOL | DC_TYPE_ARRAY: {
        const unsigned count = n / 4;
        // A plain bool array is needed because std::vector<bool> packs its elements and has no
        // bool pointer to pass on.
        std::unique_ptr<bool[]> v(new bool[count ? count : 1]);
        for (unsigned i = 0; i < count; ++i) v[i] = value[i] != 0;
        bool* p = v.get();
        if (count > 0) obj->AddKeyValue(key.c_str(), tag, &p, count);
        break;
      }
      case DC_TYPE_INT:
      case DC_TYPE_FLOAT:
      case DC_TYPE_BOOL:
        // A value that is too short is left out, but reading goes on with the next field. Of a
        // longer one only the first four bytes count.
        if (n >= 4) {
          int32_t v;
          memcpy(&v, value, 4);
          unsigned char b = value[0] != 0;
          // The cast to void* gives both branches a common type; the two pointers have none of
          // their own.
          obj->AddKeyValue(key.c_str(), tag, tag == DC_TYPE_BOOL ? static_cast<void*>(&b) : &v, 1);
        }
        break;
      case DC_TYPE_TIME:
        if (n >= kTimeSize) {
          ZuSystemTime t;
          memcpy(&t, value, kTimeSize);
          obj->AddKeyValue(key.c_str(), tag, &t, 1);
        }
        break;
      case DC_TYPE_STRING: {
        // The text ends at the first zero or, if there is none, at the end of the field, so a
        // missing terminator does not lead into the next field.
        const void* end = memchr(value, 0, n);
        std::string s(value, end ? static_cast<const char*>(end) - value : n);
        obj->AddKeyValue(key.c_str(), tag, &s, 1);
        break;
      }
      case DC_TYPE_BINARY:
        if (n > 0) {
          char* p = const_cast<char*>(value);
          obj->AddKeyValue(key.c_str(), tag, &p, n);
        }
        break;
      // An unknown tag is passed over by its length, so the fields behind it are still read.
      default:
        break;
    }
    at += kFieldHead + L;
    remaining -= kFieldHead + L;
  }
  return obj.release();
}

// ---------------------------------------------------------------- messages

CIVE_DozMsgImplV16::CIVE_DozMsgImplV16(long pack) {
  // BuildFrame writes both values to the start of the frame, where the reading factory uses them
  // to choose the class.
  m_nVersion = 16;
  m_nContentType = pack;
}

// A frame that consists of the head alone counts as empty, as does a missing frame.
size_t CIVE_DozMsgImplV16::ContentBytes() const {
  return m_pWholeContent && m_nLenWholeContent > RAZ_PROTOCOL_HEADER_LEN
             ? static_cast<size_t>(m_nLenWholeContent - RAZ_PROTOCOL_HEADER_LEN)
             : 0;
}

VRESULT CIVE_DozMsgImplV16::CreateFromStream(const char* pBuf, long lBufLen) {
  const VRESULT r = CDozMsgImpl::CreateFromStream(pBuf, lBufLen);
  if (r == 1) {
    // Points into the frame and is not an allocation of its own: it must not be freed, and it is
    // valid only as long as the frame.
    m_pContent = static_cast<char*>(m_pWholeContent) + RAZ_PROTOCOL_HEADER_LEN;
    m_nContentLen = static_cast<long>(ContentBytes());
  }
  return r;
}

// An unknown category or an overlong content is refused before FreeFrame, so the present frame
// survives these two failures. The content must not lie in that frame, since it is freed before
// the copy is made.
VRESULT CIVE_DozMsgImplV16::BuildFrame(const char* content, size_t len) {
  const char* category = RazCategoryText(m_nCat);
  if (category == nullptr) return 0;
  // Keeps the sum of head and content within a signed 32-bit number.
  if (len > static_cast<size_t>(INT32_MAX) - RAZ_PROTOCOL_HEADER_LEN) return 0;
  FreeFrame();
  if (!CreateWholeContentBuf(static_cast<long>(len) + RAZ_PROTOCOL_HEADER_LEN)) return 0;
  char* frame = static_cast<char*>(m_pWholeContent);
  RazWritePrefix(frame, static_cast<int32_t>(m_nVersion), static_cast<int32_t>(m_nContentType));
  ProtocolDispatchLayer layer;
  // Bytes that RazFillDispatch does not set go out as zeros instead of stack contents.
  memset(&layer, 0, sizeof(layer));
  RazFillDispatch(&layer, m_sMsgId, m_sCommand, category, m_sContentStructName, m_sSource,
                  m_sDestination);
  memcpy(frame + RAZ_PROTOCOL_PREFIX_LEN, &layer, sizeof(layer));
  // A null content comes with length 0 and must not reach memcpy.
  if (len > 0) memcpy(frame + RAZ_PROTOCOL_HEADER_LEN, content, len);
  m_pContent = frame + RAZ_PROTOCOL_HEADER_LEN;
  m_nContentLen = static_cast<long>(len);
  return 1;
}

// Field list (pack type 2).
VRESULT CIVE_DozMsgImplProtocol::SetContent(MsgContent content) {
  // Deletes the cached object too, so the content passed in must not be the one GetMsgContent
  // returned for this message.
  DestroyContent();
  std::unique_ptr<CommonObj> empty;
  CommonObj* obj = static_cast<CommonObj*>(content);
  // Null stands for an empty object and is sent as a field list of size 0. The unique_ptr frees
  // the substitute; an object passed in stays with the caller.
  if (obj == nullptr) {
    empty.reset(new (std::nothrow) CommonObj());
    if (!empty) return 0;
    obj = empty.get();
  }
  char* scratch = CIVE_UserDefineMemory::ApplyUseBuf();
  if (scratch == nullptr) return 0;
  size_t len = 0;
  VRESULT r = 0;
  // An object whose fields exceed the scratch buffer leaves r at 0. BuildFrame copies the bytes
  // into the frame, which is why the buffer can be released right after it on both paths.
  if (CreateContentByCommonObj(obj, scratch, CIVE_UserDefineMemory::kSize, &len)) {
    r = BuildFrame(scratch, len);
  }
  CIVE_UserDefineMemory::ReleaseUseBuf();
  return r;
}

VRESULT CIVE_DozMsgImplProtocol::DestroyContent() {
  // MsgContent is an untyped pointer, so the cast is needed for the destructor to run. m_pContent
  // is only reset, because it points into the frame.
  delete static_cast<CommonObj*>(m_pContentCommonObj);
  m_pContentCommonObj = nullptr;
  m_pContent = nullptr;
  m_nContentLen = 0;
  return CDozMsgImpl::DestroyContent();
}

VRESULT CIVE_DozMsgImplProtocol::GetMsgContent(MsgContent* pContent) {
  if (pContent == nullptr) return 0;
  // Decodes once and then returns the same object until SetContent or DestroyContent deletes it.
  // Changes made to that object do not reach the frame.
  if (m_pContentCommonObj == nullptr) {
    m_pContentCommonObj = CreateCommonObjByContent(
        m_pContent ? static_cast<const char*>(m_pContent) : nullptr, ContentBytes());
    if (m_pContentCommonObj == nullptr) return 0;
  }
  *pContent = m_pContentCommonObj;
  return 1;
}

namespace {
// Gets the message's own object through the virtual GetMsgContent, so it serves both object
// classes. The caller owns the copy; on failure *pContent is left as it was.
VRESULT CopyObject(IDozMsg* msg, MsgContent* pContent) {
  MsgContent own = nullptr;
  if (pContent == nullptr || msg->GetMsgContent(&own) != 1 || own == nullptr) return 0;
  CommonObj* copy = new (std::nothrow) CommonObj();
  if (copy == nullptr) return 0;
  if (static_cast<CommonObj*>(own)->CopyTo(copy) != ZU_ErrSuccess) {
    delete copy;
    return 0;
  }
  *pContent = copy;
  return 1;
}
}  // namespace

VRESULT CIVE_DozMsgImplProtocol::GetMsgContentInstance(MsgContent* pContent) {
  return CopyObject(this, pContent);
}

// DC XML text (pack type 1).
VRESULT CIVE_DozMsgImplCommObj::SetContent(MsgContent content) {
  DestroyContent();
  std::unique_ptr<CommonObj> empty;
  CommonObj* obj = static_cast<CommonObj*>(content);
  if (obj == nullptr) {
    empty.reset(new (std::nothrow) CommonObj());
    if (!empty) return 0;
    obj = empty.get();
  }
  const char* xml = obj->GetConvertXML();
  if (xml == nullptr) return 0;  // no frame: an empty object would go out instead
  // The terminating zero is sent too: 10 characters of XML make 11 content bytes.
  return BuildFrame(xml, strlen(xml) + 1);
}

VRESULT CIVE_DozMsgImplCommObj::DestroyContent() {
  delete static_cast<CommonObj*>(m_pContentCommonObj);
  m_pContentCommonObj = nullptr;
  m_pContent = nullptr;
  m_nContentLen = 0;
  return CDozMsgImpl::DestroyContent();
}

VRESULT CIVE_DozMsgImplCommObj::GetMsgContent(MsgContent* pContent) {
  if (pContent == nullptr) return 0;
  if (m_pContentCommonObj == nullptr) {
    // The frame keeps a zero byte behind its end: the text is terminated.
    char* xml = m_pContent && ContentBytes() > 0 ? static_cast<char*>(m_pContent) : nullptr;
    m_pContentCommonObj = xml ? new (std::nothrow) CommonObj(xml) : new (std::nothrow) CommonObj();
    if (m_pContentCommonObj == nullptr) return 0;
  }
  *pContent = m_pContentCommonObj;
  return 1;
}

VRESULT CIVE_DozMsgImplCommObj::GetMsgContentInstance(MsgContent* pContent) {
  return CopyObject(this, pContent);
}

// Text (pack type 0).
VRESULT CIVE_DozMsgImplMemory::SetContent(MsgContent content) {
  DestroyContent();
  const char* text = static_cast<const char*>(content);
  // A null text gives a frame without content, while an empty text gives one byte, its terminator.
  return BuildFrame(text, text ? strlen(text) + 1 : 0);
}

VRESULT CIVE_DozMsgImplMemory::DestroyContent() {
  m_pContent = nullptr;
  m_nContentLen = 0;
  return CDozMsgImpl::DestroyContent();
}

VRESULT CIVE_DozMsgImplMemory::GetMsgContent(MsgContent* pContent) {
  if (pContent == nullptr || m_pContent == nullptr) return 0;
  *pContent = m_pContent;  // terminated by the zero byte behind the frame
  return 1;
}

// NULL can mean an unknown pack type or no memory; a caller that must tell them apart has to check
// the pack type itself.
CDozMsgImpl* NewVersion16Message(long pack) {
  switch (pack) {
    case NETDATA_TYPE_CONFIG:
      return new (std::nothrow) CIVE_DozMsgImplMemory();
    case NETDATA_TYPE_COMMON:
      return new (std::nothrow) CIVE_DozMsgImplCommObj();
    case NETDATA_TYPE_RAZ_PROTOCOL:
      return new (std::nothrow) CIVE_DozMsgImplProtocol();
    default:
      return nullptr;
  }
}

// The type must be the one the content was made with, since text goes to free and objects to
// delete. Null counts as done; for another type the result is 0 and the content stays with the
// caller.
VRESULT IDozMsg::PutMsgContentInstance(MsgContent content, tagNetDataType type) {
  if (content == nullptr) return 1;
  switch (type) {
    case NETDATA_TYPE_CONFIG:
      free(content);
      return 1;
    case NETDATA_TYPE_COMMON:
    case NETDATA_TYPE_RAZ_PROTOCOL:
      delete static_cast<CommonObj*>(content);
      return 1;
    default:
      return 0;
  }
}
