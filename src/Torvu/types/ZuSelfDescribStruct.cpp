// Self-describing structures: the container interface over a static member table.

#include "types/ZuSelfDescribStruct.h"

#include <string.h>

#include <vector>

#include "types/ZuDcText.h"

namespace {

// Gives access by name or index to the fields of a structure described by a static table.
// SetMember and GetMember look up the table entry, then call the accessor stored there as a
// pointer to member function, passing the value as an untyped pointer. Small helpers in between
// reject missing entries or accessors and, for some overloads, members of the wrong kind. Macros
// generate the same overloads for both key types. Copy walks another container's members and
// passes each value through these getters and setters.
typedef CZuSelfDescribStructImpl S;
typedef const MSG_ARRAY_ENTRY* E;

// Removes the array flag, leaving the bits that describe a single element.
unsigned BaseKind(E e) { return e->nInfo.nType & ~(unsigned)DC_TYPE_ARRAY; }
bool IsArray(E e) { return (e->nInfo.nType & DC_TYPE_ARRAY) != 0; }

// Unknown names and bad indexes arrive here as a null entry, so the setters need no lookup check
// of their own. The type behind p is not checked: it must be what the table's accessor expects.
ZuErr CallSet(S* s, E e, void* p) {
  if (e == nullptr || e->nSetMemP == nullptr || p == nullptr) return ZU_ErrParamerErr;
  (s->*(e->nSetMemP))(p);
  return ZU_ErrSuccess;
}

// p is a reference so that both accessor styles work: one writes through the address it receives,
// the other replaces p with a pointer to the structure's data.
ZuErr CallGet(S* s, E e, void*& p) {
  if (e == nullptr || e->nGetMemP == nullptr) return ZU_ErrParamerErr;
  (s->*(e->nGetMemP))(p);
  return ZU_ErrSuccess;
}

// A scalar getter: the accessor stores through the address of the caller's destination.
template <typename T>
ZuErr GetScalar(S* s, E e, T& value) {
  void* p = &value;
  return CallGet(s, e, p);
}

// A getter that hands out a pointer to the structure's data; only for members of that kind.
template <typename T>
ZuErr GetPointer(S* s, E e, bool wantArray, unsigned kind, T*& out, unsigned* count) {
  if (e == nullptr) return ZU_ErrParamerErr;
  if (IsArray(e) != wantArray) return ZU_ErrParamerErr;
  // A nonzero kind demands that element type. Zero, used for the plain array getters, accepts
  // anything but containers, so those callers must use the pointer type that matches the table
  // entry.
  if (kind != 0 && !(BaseKind(e) & kind)) return ZU_ErrParamerErr;
  if (kind == 0 && (BaseKind(e) & DC_TYPE_CONTAINER)) return ZU_ErrParamerErr;
  // The count comes from the table and is stored before the accessor runs, so it is set even if
  // the call then fails.
  if (count) *count = e->nInfo.nLen;
  void* p = nullptr;
  ZuErr r = CallGet(s, e, p);
  // On failure the caller's pointer keeps its old value.
  if (r == ZU_ErrSuccess) out = static_cast<T*>(p);
  return r;
}

ZuErr GetBytes(S* s, E e, char*& pValue, unsigned& uSize) {
  if (e == nullptr) return ZU_ErrParamerErr;
  // Stored before the buffer check, so a caller can pass a null pValue to learn the needed length,
  // although that call returns an error. The buffer must then hold at least this many bytes.
  uSize = e->nInfo.nLen;
  if (pValue == nullptr) return ZU_ErrParamerErr;  // the accessor copies into the buffer
  void* p = pValue;
  return CallGet(s, e, p);
}

// Compares the whole type, not one bit, so an array of times does not pass as a single time.
bool IsTime(E e) { return e != nullptr && e->nInfo.nType == DC_TYPE_TIME; }

}  // namespace

CZuSelfDescribStructImpl::CZuSelfDescribStructImpl() {}
CZuSelfDescribStructImpl::~CZuSelfDescribStructImpl() {}

const MSG_ARRAY_ENTRY* CZuSelfDescribStructImpl::Entry(const char* szName) {
  if (szName == nullptr) return nullptr;
  const MSG_ARRAY* arr = GetMemberArr();
  if (arr == nullptr || arr->lpEntries == nullptr) return nullptr;
  // Scans from the start and returns the first match, ignoring ASCII case. The table must end with
  // a DC_TYPE_END entry, since nothing else stops the loop.
  for (E e = arr->lpEntries; e->nInfo.nType != DC_TYPE_END; ++e) {
    if (zu::dc::CompareName(e->nInfo.sMemName, szName) == 0) return e;
  }
  return nullptr;
}

const MSG_ARRAY_ENTRY* CZuSelfDescribStructImpl::Entry(unsigned int nIndex) {
  // A missing table counts as 0 members, so the table is dereferenced only when it exists. The
  // count is found by walking the table, which makes access by index linear too.
  return nIndex < GetMemberCount() ? GetMemberArr()->lpEntries + nIndex : nullptr;
}

// Counts the entries before the DC_TYPE_END marker; valid indexes run from 0 to the result minus
// 1.
unsigned int CZuSelfDescribStructImpl::GetMemberCount() {
  const MSG_ARRAY* arr = GetMemberArr();
  if (arr == nullptr || arr->lpEntries == nullptr) return 0;
  unsigned n = 0;
  while (arr->lpEntries[n].nInfo.nType != DC_TYPE_END) ++n;
  return n;
}

// Hands out a copy of the table record, so changing info does not affect the structure.
ZuErr CZuSelfDescribStructImpl::GetMemberInfo(unsigned int nIndex, DCMemInfo& info) {
  E e = Entry(nIndex);
  if (e == nullptr) return ZU_ErrParamerErr;
  info = e->nInfo;
  return ZU_ErrSuccess;
}

ZuErr CZuSelfDescribStructImpl::GetMemberInfo(const char* szName, DCMemInfo& info) {
  E e = Entry(szName);
  if (e == nullptr) return ZU_ErrParamerErr;
  info = e->nInfo;
  return ZU_ErrSuccess;
}

ZuErr CZuSelfDescribStructImpl::GetMemberSize(const char* szName, unsigned int& n) {
  E e = Entry(szName);
  if (e == nullptr) return ZU_ErrParamerErr;
  // This is the length declared in the table, not the current length of a value. For array
  // members, the getters report the same number as the element count.
  n = e->nInfo.nLen;
  return ZU_ErrSuccess;
}

ZuErr CZuSelfDescribStructImpl::GetMemberSize(unsigned int nIndex, unsigned int& n) {
  E e = Entry(nIndex);
  if (e == nullptr) return ZU_ErrParamerErr;
  n = e->nInfo.nLen;
  return ZU_ErrSuccess;
}

// The members are fixed by the static table, so they cannot be removed at run time.
ZuErr CZuSelfDescribStructImpl::DestoryMember(unsigned int) { return ZU_ErrVersionNotSupport; }
ZuErr CZuSelfDescribStructImpl::DestoryMember(const char*) { return ZU_ErrVersionNotSupport; }


// Setters take the value as a parameter and pass the address of that local copy, so a table
// accessor must copy the value before it returns. The member's kind is not compared with T here.
#define ZU_SDS_SCALAR(T)                                                   \
  ZuErr CZuSelfDescribStructImpl::SetMember(ZU_K key, T value) {           \
    return CallSet(this, Entry(key), &value);                              \
  }                                                                        \
  ZuErr CZuSelfDescribStructImpl::GetMember(ZU_K key, T& value) {          \
    return GetScalar(this, Entry(key), value);                             \
  }

// The macro above reads ZU_K when it is expanded, not when it is defined, so redefining ZU_K
// between the two groups yields the name overloads first and the index overloads second.
#define ZU_K const char*
ZU_SDS_SCALAR(int)
ZU_SDS_SCALAR(float)
ZU_SDS_SCALAR(std::string)
ZU_SDS_SCALAR(bool)
ZU_SDS_SCALAR(ZuVariant)
#undef ZU_K
#define ZU_K unsigned int
ZU_SDS_SCALAR(int)
ZU_SDS_SCALAR(float)
ZU_SDS_SCALAR(std::string)
ZU_SDS_SCALAR(bool)
ZU_SDS_SCALAR(ZuVariant)
#undef ZU_K
#undef ZU_SDS_SCALAR

#define ZU_SDS_REST(K)                                                                          \
  ZuErr CZuSelfDescribStructImpl::SetMember(K key, ZuSystemTime value) {                        \
    E e = Entry(key);                                                                           \
    return IsTime(e) ? CallSet(this, e, &value) : ZU_ErrParamerErr;                             \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::GetMember(K key, ZuSystemTime& value) {                       \
    E e = Entry(key);                                                                           \
    return IsTime(e) ? GetScalar(this, e, value) : ZU_ErrParamerErr;                            \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::SetMember(K key, char* pValue, unsigned int) {                \
    return CallSet(this, Entry(key), pValue);                                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::GetMember(K key, char*& pValue, unsigned int& uSize) {        \
    return GetBytes(this, Entry(key), pValue, uSize);                                           \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::SetMember(K key, IDataContainer* pValue) {                    \
    return CallSet(this, Entry(key), pValue);                                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::GetMember(K key, IDataContainer*& pValue) {                   \
    return GetPointer(this, Entry(key), false, DC_TYPE_CONTAINER, pValue, nullptr);             \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::SetMember(K key, IDataContainer** pValue, unsigned int) {     \
    return CallSet(this, Entry(key), pValue);                                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::GetMember(K key, IDataContainer**& pValue, unsigned int& n) { \
    return GetPointer(this, Entry(key), true, DC_TYPE_CONTAINER, pValue, &n);                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::SetMember(K key, int* pValue, unsigned int) {                 \
    return CallSet(this, Entry(key), pValue);                                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::SetMember(K key, float* pValue, unsigned int) {               \
    return CallSet(this, Entry(key), pValue);                                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::SetMember(K key, ZuSystemTime* pValue, unsigned int) {        \
    return CallSet(this, Entry(key), pValue);                                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::SetMember(K key, bool* pValue, unsigned int) {                \
    return CallSet(this, Entry(key), pValue);                                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::GetMember(K key, int*& pValue, unsigned int& n) {             \
    return GetPointer(this, Entry(key), true, 0, pValue, &n);                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::GetMember(K key, float*& pValue, unsigned int& n) {           \
    return GetPointer(this, Entry(key), true, 0, pValue, &n);                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::GetMember(K key, ZuSystemTime*& pValue, unsigned int& n) {    \
    return GetPointer(this, Entry(key), true, 0, pValue, &n);                                   \
  }                                                                                             \
  ZuErr CZuSelfDescribStructImpl::GetMember(K key, bool*& pValue, unsigned int& n) {            \
    return GetPointer(this, Entry(key), true, 0, pValue, &n);                                   \
  }

ZU_SDS_REST(const char*)
ZU_SDS_REST(unsigned int)
#undef ZU_SDS_REST

const char* CZuSelfDescribStructImpl::Name() { return "SDS"; }

// Copies by member name through the public getters and setters, so the source may be another kind
// of container. Copying from itself succeeds without doing anything.
ZuErr CZuSelfDescribStructImpl::Copy(IDataContainer* pSrc) {
  if (pSrc == nullptr) return ZU_ErrParamerErr;
  if (pSrc == this) return ZU_ErrSuccess;
  const char* srcName = pSrc->RTSName();
  // A source whose RTSName is null skips this check; its members are then matched by name alone.
  if (srcName != nullptr &&
      (srcName != RTSName() || pSrc->GetMemberCount() != GetMemberCount())) {
    return ZU_ErrParamerErr;
  }
  unsigned count = pSrc->GetMemberCount();
  for (unsigned i = 0; i < count; ++i) {
    DCMemInfo info;
    // One member's failure does not stop the copy. A member that cannot be described or read, or
    // that this structure lacks, is passed over, and the results of SetMember are not examined.
    if (pSrc->GetMemberInfo(i, info) != ZU_ErrSuccess) continue;
    // The record was filled by the source, so the name is forcibly terminated before being used as
    // a string. A name filling the whole field loses its last byte.
    info.sMemName[sizeof(info.sMemName) - 1] = 0;
    const char* name = info.sMemName;
    unsigned kind = info.nType & ~(unsigned)DC_TYPE_ARRAY;
    unsigned n = 0;
    // Array getters return a pointer and a count. Nothing is allocated or freed here, so the
    // elements must stay valid in the source until the matching setter has finished.
    if (info.nType & DC_TYPE_ARRAY) {
      if (kind & DC_TYPE_INT) {
        int* p = nullptr;
        if (pSrc->GetMember(name, p, n) == ZU_ErrSuccess) SetMember(name, p, n);
      } else if (kind & DC_TYPE_FLOAT) {
        float* p = nullptr;
        if (pSrc->GetMember(name, p, n) == ZU_ErrSuccess) SetMember(name, p, n);
      } else if (kind & DC_TYPE_TIME) {
        ZuSystemTime* p = nullptr;
        if (pSrc->GetMember(name, p, n) == ZU_ErrSuccess) SetMember(name, p, n);
      } else if (kind & DC_TYPE_BOOL) {
        bool* p = nullptr;
        if (pSrc->GetMember(name, p, n) == ZU_ErrSuccess) SetMember(name, p, n);
      } else if (kind & DC_TYPE_CONTAINER) {
        IDataContainer** p = nullptr;
        if (pSrc->GetMember(name, p, n) == ZU_ErrSuccess) SetMember(name, p, n);
      }
      continue;
    }
    // Kinds are tested as bits, in this order; a type with several of them set takes the first
    // branch that matches.
    if (kind & DC_TYPE_BINARY) {
      // The source's accessor copies into a buffer of the member's length.
      std::vector<char> buf(info.nLen > 0 ? info.nLen : 1, 0);
      // The getter needs a real buffer, as GetBytes rejects a null pointer. The vector therefore
      // has at least one byte even when the declared length is 0.
      char* p = buf.data();
      if (pSrc->GetMember(name, p, n) == ZU_ErrSuccess) SetMember(name, buf.data(), info.nLen);
    } else if (kind & DC_TYPE_FLOAT) {
      float v = 0;
      if (pSrc->GetMember(name, v) == ZU_ErrSuccess) SetMember(name, v);
    } else if (kind & DC_TYPE_STRING) {
      std::string v;
      if (pSrc->GetMember(name, v) == ZU_ErrSuccess) SetMember(name, v);
    } else if (kind & DC_TYPE_INT) {
      int v = 0;
      if (pSrc->GetMember(name, v) == ZU_ErrSuccess) SetMember(name, v);
    } else if (kind & DC_TYPE_BOOL) {
      bool v = false;
      if (pSrc->GetMember(name, v) == ZU_ErrSuccess) SetMember(name, v);
    } else if (kind & DC_TYPE_CONTAINER) {
      // Only the pointer passes through here; this structure's set accessor decides what becomes
      // of the nested container.
      IDataContainer* p = nullptr;
      if (pSrc->GetMember(name, p) == ZU_ErrSuccess) SetMember(name, p);
    } else if (kind & DC_TYPE_VARIANT) {
      ZuVariant v;
      if (pSrc->GetMember(name, v) == ZU_ErrSuccess) SetMember(name, v);
    } else if (kind & DC_TYPE_TIME) {
      ZuSystemTime v;
      // Zeroed first so that a getter filling only some fields does not pass indeterminate bytes
      // to the setter.
      memset(&v, 0, sizeof(v));
      if (pSrc->GetMember(name, v) == ZU_ErrSuccess) SetMember(name, v);
    }
  }
  // Success means the walk was completed, not that every member was copied. A caller that depends
  // on a particular member must check it separately.
  return ZU_ErrSuccess;
}
