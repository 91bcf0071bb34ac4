/*
 * Keeps typed values under text keys: a DataContainer holds the values, a list keeps the keys in
 * the order they were added, and an index finds a list entry by its folded name. List and index
 * change together in AppendKey() and EraseKey(). The container is the authority: a key is listed
 * after its member was stored and dropped when the member is found gone. The object can be filled
 * from XML text at construction and written back by GetConvertXML().
 */
#include "raz/DozCommonObj.h"

#include <stdlib.h>
#include <string.h>

#include <iterator>

#include "ZuGbkText.h"
#include "types/ZuDCXMLAssist.h"
#include "types/ZuDataTypes.h"

namespace {

const unsigned kKeyRoom = 64;  // bytes per key text in the block of GetKeyList()

// Keys are the container's member names and compare as it compares them: ASCII letters
// without regard to case, a GBK character as is.
std::string Fold(const char* key) { return zu::gbk::FoldAscii(key, zu::gbk::Case::kUpper); }

// A key that the container would store as given: not blank, no blanks around it, at most
// 63 bytes.
bool StorableKey(const char* key) {
  const size_t n = strlen(key);
  return n > 0 && n < kKeyRoom && key[0] != ' ' && key[n - 1] != ' ';
}

}  // namespace

CommonObj::CommonObj() : m_cDataContainer(nullptr), m_szXmlBuf(nullptr) {}

CommonObj::~CommonObj() { delete[] m_szXmlBuf; }

// Looks up the folded name, so "Name" and "NAME" reach the same entry. An unknown key gives the
// list's end(); szKey must not be null, which callers check first.
std::list<std::string>::iterator CommonObj::FindKey(const char* szKey) {
  auto it = m_keyIndex.find(Fold(szKey));
  return it == m_keyIndex.end() ? m_listStrKey.end() : it->second;
}

// Callers make sure with FindKey() that the key is new: a second append would leave two list
// entries, with the index knowing only the later one. Storing iterators works because a std::list
// keeps them valid while other entries come and go.
void CommonObj::AppendKey(const std::string& key) {
  m_listStrKey.push_back(key);
  m_keyIndex[Fold(key.c_str())] = std::prev(m_listStrKey.end());
}

// The index entry goes first, since its name is read from the list node that the second step
// frees.
void CommonObj::EraseKey(std::list<std::string>::iterator it) {
  m_keyIndex.erase(Fold(it->c_str()));
  m_listStrKey.erase(it);
}

ZuErr CommonObj::GetKeyList(std::list<std::string>* pList) {
  if (pList == nullptr) return ZU_ErrParamerErr;
  *pList = m_listStrKey;
  return ZU_ErrSuccess;
}

// Builds one zeroed block: n + 1 pointers, then n slots of kKeyRoom bytes. With 3 keys and 8-byte
// pointers the texts start at 32, the second key lies at 32 + 64 = 96 and the block has 224 bytes.
// Null means no keys or no memory; a block goes back through ReleaseKeyList().
const char** CommonObj::GetKeyList() {
  const size_t n = m_listStrKey.size();
  if (n == 0) return nullptr;
  const size_t pointers = (n + 1) * sizeof(char*);
  char* block = static_cast<char*>(calloc(1, pointers + n * kKeyRoom));
  if (block == nullptr) return nullptr;
  const char** list = reinterpret_cast<const char**>(block);
  char* text = block + pointers;
  size_t i = 0;
  for (const std::string& key : m_listStrKey) {
    char* slot = text + i * kKeyRoom;
    // Keys taken over from XML have not passed StorableKey(); one longer than 63 bytes would be
    // listed cut.
    strncpy(slot, key.c_str(), kKeyRoom - 1);  // bounded: the slot keeps its terminator
    list[i++] = slot;
  }
  list[n] = nullptr;
  return list;
}

ZuErr CommonObj::ReleaseKeyList(const char** pList) {
  free(const_cast<char**>(pList));
  return ZU_ErrSuccess;
}

unsigned int CommonObj::GetType(const char* szKey) {
  if (szKey == nullptr || FindKey(szKey) == m_listStrKey.end()) return DC_TYPE_END;
  DCMemInfo info;
  if (m_cDataContainer.GetMemberInfo(szKey, info) != ZU_ErrSuccess) return DC_TYPE_END;
  return info.nType;
}

// True also when there is no such member yet, so AddKeyValue() can create one; an existing member
// keeps its type, and one of DC_TYPE_INT refuses a DC_TYPE_FLOAT value.
bool CommonObj::MatchType(const char* szKey, unsigned int nType) {
  DCMemInfo info;
  if (szKey == nullptr || m_cDataContainer.GetMemberInfo(szKey, info) != ZU_ErrSuccess) {
    return true;
  }
  return info.nType == nType;
}

ZuErr CommonObj::AddKeyValue(const char* szKey, unsigned int nType, void* pData,
                             unsigned int nLen) {
  if (szKey == nullptr || !StorableKey(szKey)) return ZU_ErrParamerErr;
  if (FindKey(szKey) != m_listStrKey.end()) return ZU_ErrAlreadyExisted;
  ZuErr err = SetMemberByKey(szKey, nType, pData, nLen);
  // Listed only after the container took the value, so a failed store leaves no key behind.
  if (err == ZU_ErrSuccess) AppendKey(szKey);
  return err;
}

ZuErr CommonObj::SetValueByKey(const char* szKey, unsigned int nType, void* pData,
                               unsigned int nLen) {
  if (szKey == nullptr) return ZU_ErrParamerErr;
  if (FindKey(szKey) == m_listStrKey.end()) return ZU_ErrNotExist;
  return SetMemberByKey(szKey, nType, pData, nLen);
}

// Does not look at the key list; AddKeyValue() and SetValueByKey() decide first whether the key
// may be new. pData is the address of a variable of the given type: an int* for DC_TYPE_INT, the
// address of an int* for an int array, with the length in nLen. A wrong type is reported before a
// null pData.
ZuErr CommonObj::SetMemberByKey(const char* szKey, unsigned int nType, void* pData,
                                unsigned int nLen) {
  if (szKey == nullptr) return ZU_ErrParamerErr;
  if (!MatchType(szKey, nType)) return ZU_ErrLogicError;
  if (pData == nullptr) return ZU_ErrParamerErr;
  DataContainer& dc = m_cDataContainer;
  switch (nType) {
    case DC_TYPE_INT:
      return dc.SetMember(szKey, *static_cast<int*>(pData));
    case DC_TYPE_FLOAT:
      return dc.SetMember(szKey, *static_cast<float*>(pData));
    case DC_TYPE_BOOL:
      // Read as a byte, so that whatever is nonzero becomes true; loading a bool from a byte other
      // than 0 or 1 is undefined.
      return dc.SetMember(szKey, *static_cast<unsigned char*>(pData) != 0);
    case DC_TYPE_TIME:
      return dc.SetMember(szKey, *static_cast<ZuSystemTime*>(pData));
    case DC_TYPE_STRING:
      return dc.SetMember(szKey, *static_cast<std::string*>(pData));
    case DC_TYPE_BINARY:
    case DC_TYPE_BINARY | DC_TYPE_ARRAY:
      return dc.SetMember(szKey, *static_cast<char**>(pData), nLen);
    case DC_TYPE_CONTAINER:
      return dc.SetMember(szKey, *static_cast<IDataContainer**>(pData));
    case DC_TYPE_VARIANT:
      return dc.SetMember(szKey, *static_cast<ZuVariant*>(pData));
    case DC_TYPE_INT | DC_TYPE_ARRAY:
      return dc.SetMember(szKey, *static_cast<int**>(pData), nLen);
    case DC_TYPE_FLOAT | DC_TYPE_ARRAY:
      return dc.SetMember(szKey, *static_cast<float**>(pData), nLen);
    case DC_TYPE_TIME | DC_TYPE_ARRAY:
      return dc.SetMember(szKey, *static_cast<ZuSystemTime**>(pData), nLen);
    case DC_TYPE_BOOL | DC_TYPE_ARRAY:
      return dc.SetMember(szKey, *static_cast<bool**>(pData), nLen);
    case DC_TYPE_CONTAINER | DC_TYPE_ARRAY:
      return dc.SetMember(szKey, *static_cast<IDataContainer***>(pData), nLen);
    default:
      return ZU_ErrVersionNotSupport;
  }
}

ZuErr CommonObj::GetValueByKey(const char* szKey, unsigned int* pType, void* pData,
                               unsigned int* pLen) {
  if (szKey == nullptr) return ZU_ErrParamerErr;
  std::list<std::string>::iterator it = FindKey(szKey);
  if (it == m_listStrKey.end()) return ZU_ErrNotExist;
  DCMemInfo info;
  if (m_cDataContainer.GetMemberInfo(szKey, info) != ZU_ErrSuccess) {
    // The key outlived its member, so it is dropped here, even when the out pointers are null; the
    // next call returns ZU_ErrNotExist.
    EraseKey(it);
    return ZU_ErrUnknow;
  }
  if (pType == nullptr || pData == nullptr || pLen == nullptr) return ZU_ErrParamerErr;
  *pType = info.nType;
  *pLen = info.nLen;
  DataContainer& dc = m_cDataContainer;
  unsigned int count = 0;
  ZuErr err;
  switch (info.nType) {
    case DC_TYPE_INT:
      return dc.GetMember(szKey, *static_cast<int*>(pData));
    case DC_TYPE_FLOAT:
      return dc.GetMember(szKey, *static_cast<float*>(pData));
    case DC_TYPE_BOOL:
      return dc.GetMember(szKey, *static_cast<bool*>(pData));
    case DC_TYPE_TIME:
      return dc.GetMember(szKey, *static_cast<ZuSystemTime*>(pData));
    case DC_TYPE_STRING:
      return dc.GetMember(szKey, *static_cast<std::string*>(pData));
    case DC_TYPE_BINARY:
      err = dc.GetMember(szKey, *static_cast<char**>(pData), count);
      break;
    case DC_TYPE_CONTAINER:
      return dc.GetMember(szKey, *static_cast<IDataContainer**>(pData));
    case DC_TYPE_VARIANT:
      return dc.GetMember(szKey, *static_cast<ZuVariant*>(pData));
    case DC_TYPE_INT | DC_TYPE_ARRAY:
      err = dc.GetMember(szKey, *static_cast<int**>(pData), count);
      break;
    case DC_TYPE_FLOAT | DC_TYPE_ARRAY:
      err = dc.GetMember(szKey, *static_cast<float**>(pData), count);
      break;
    case DC_TYPE_TIME | DC_TYPE_ARRAY:
      err = dc.GetMember(szKey, *static_cast<ZuSystemTime**>(pData), count);
      break;
    case DC_TYPE_BOOL | DC_TYPE_ARRAY:
      err = dc.GetMember(szKey, *static_cast<bool**>(pData), count);
      break;
    case DC_TYPE_CONTAINER | DC_TYPE_ARRAY:
      err = dc.GetMember(szKey, *static_cast<IDataContainer***>(pData), count);
      break;
    default:
      return ZU_ErrVersionNotSupport;
  }
  // For binary and array members the count delivered with the data replaces the length from
  // GetMemberInfo(), which stays if the read failed.
  if (err == ZU_ErrSuccess) *pLen = count;
  return err;
}

ZuErr CommonObj::DelKey(const char* szKey) {
  if (szKey == nullptr) return ZU_ErrParamerErr;
  ZuErr err = m_cDataContainer.DestoryMember(szKey);
  if (err == ZU_ErrSuccess) {
    std::list<std::string>::iterator it = FindKey(szKey);
    if (it != m_listStrKey.end()) EraseKey(it);
  }
  return err;
}

ZuErr CommonObj::CopyTo(CommonObj* pDest) {
  if (pDest == nullptr) return ZU_ErrParamerErr;
  if (pDest == this) return ZU_ErrSuccess;
  ZuErr err = pDest->m_cDataContainer.Copy(&m_cDataContainer);
  if (err != ZU_ErrSuccess) return err;
  // Only keys new to pDest are appended. Its own keys stay listed even if the copy removed their
  // members; GetValueByKey() drops such a key when it is asked for.
  for (const std::string& key : m_listStrKey) {
    if (pDest->FindKey(key.c_str()) == pDest->m_listStrKey.end()) {
      pDest->AppendKey(key);
    }
  }
  return ZU_ErrSuccess;
}

// Parses into a temporary container, copies that and lists its members in container order. No
// error is reported: after a failed parse or copy the key list is empty.
CommonObj::CommonObj(char* pXml) : m_cDataContainer(nullptr), m_szXmlBuf(nullptr) {
  IDataContainer* dc = nullptr;
  const ZuErr err = pXml ? ICZuDCXMLAssist::Get(dc, pXml) : ZU_ErrParamerErr;
  if (err == ZU_ErrSuccess && dc != nullptr && m_cDataContainer.Copy(dc) == ZU_ErrSuccess) {
    const unsigned n = m_cDataContainer.GetMemberCount();
    for (unsigned i = 0; i < n; ++i) {
      DCMemInfo info;
      if (m_cDataContainer.GetMemberInfo(i, info) == ZU_ErrSuccess &&
          FindKey(info.sMemName) == m_listStrKey.end()) {
        AppendKey(info.sMemName);
      }
    }
  }
  delete dc;  // also a partly filled one
}

// The text belongs to the object and lives until the next call or the destructor. The pointer is
// reset before the conversion, so a failure cannot leave the destructor a buffer that was already
// freed.
const char* CommonObj::GetConvertXML() {
  delete[] m_szXmlBuf;
  m_szXmlBuf = nullptr;
  char* text = nullptr;
  if (ICZuDCXMLAssist::Set(&m_cDataContainer, text) != ZU_ErrSuccess) {
    delete[] text;
    return nullptr;
  }
  m_szXmlBuf = text;
  return m_szXmlBuf;
}
