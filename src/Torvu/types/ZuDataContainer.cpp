// The general data container: members in an ordered map behind a private implementation.

#include "types/ZuDataContainer.h"

#include <stdint.h>
#include <string.h>

#include <map>
#include <new>
#include <utility>
#include <vector>

#include "os/ZuSync.h"
#include "types/ZuDcText.h"

using zu::dc::CompareName;
using zu::dc::CutLength;
using zu::dc::TrimBlanks;

// ---------------------------------------------------------------------------------------------
// Descriptor

_DCMemInfo::_DCMemInfo() : nType(0), nLen(0), nIndex(0) { memset(sMemName, 0, sizeof(sMemName)); }

// CutLength gets sizeof(sMemName) - 1 as its limit, so the last zero from the memset stays behind
// as the terminator. A null name gives the same empty descriptor as the default constructor.
_DCMemInfo::_DCMemInfo(const char* szName) : nType(0), nLen(0), nIndex(0) {
  memset(sMemName, 0, sizeof(sMemName));
  if (szName != nullptr) {
    size_t n = CutLength(szName, strlen(szName), sizeof(sMemName) - 1);
    memcpy(sMemName, szName, n);
  }
}

// Order depends on the name alone, through the same CompareName that NameLess uses, so both must
// change together. Two descriptors with different types or lengths but equal names count as the
// same key.
bool _DCMemInfo::operator<(const _DCMemInfo& other) const {
  return CompareName(sMemName, other.sMemName) < 0;
}

// ---------------------------------------------------------------------------------------------
// Values

namespace {

// Tests one bit, so a container array (DC_TYPE_CONTAINER | DC_TYPE_ARRAY) matches as well as a
// single container.
bool IsContainerTag(unsigned tag) { return (tag & DC_TYPE_CONTAINER) != 0; }

// Bytes of one element of a plain kind; 0 for containers and unknown tags.
size_t ElementSize(unsigned tag) {
  // Containers are ruled out first because their block holds pointers, not plain bytes. The array
  // bit is not looked at, so DC_TYPE_INT and DC_TYPE_INT | DC_TYPE_ARRAY both give 4; if several
  // kind bits are set, the first test that matches decides.
  if (tag & DC_TYPE_CONTAINER) return 0;
  if (tag & (DC_TYPE_INT | DC_TYPE_FLOAT)) return 4;
  if (tag & (DC_TYPE_STRING | DC_TYPE_BINARY)) return 1;
  if (tag & DC_TYPE_TIME) return sizeof(ZuSystemTime);
  if (tag & DC_TYPE_BOOL) return 1;
  return 0;
}

// A member's value outside the map: its tag, count and owned block.
struct DcValue {
  // Decides how Free releases pBlock, so it must describe the block for as long as the block is
  // owned.
  unsigned nType = 0;
  // Element count, not bytes: 3 ints give 3 with nBytes 12. A string counts its terminator, so
  // "abc" gives 4. For a container array it is the number of pointers Free walks.
  unsigned nLen = 0;
  void* pBlock = nullptr;  // char[] for plain kinds, DataContainer*, or IDataContainer*[]
  size_t nBytes = 0;       // size of a plain block

  DcValue() {}
  // The default member initialisers run before the body, so pBlock is null when the assignment
  // calls Free and nothing is released by mistake.
  DcValue(DcValue&& o) noexcept { *this = std::move(o); }
  // Takes over the block and clears the source's pointer, leaving one owner. The source keeps its
  // old nType and nLen, which do no harm because Free stops at a null pBlock.
  DcValue& operator=(DcValue&& o) noexcept {
    if (this != &o) {
      Free();
      nType = o.nType;
      nLen = o.nLen;
      pBlock = o.pBlock;
      nBytes = o.nBytes;
      o.pBlock = nullptr;
      o.nBytes = 0;
    }
    return *this;
  }
  // Two values holding the same pBlock would both delete it, so ownership can move but not be
  // copied.
  DcValue(const DcValue&) = delete;
  DcValue& operator=(const DcValue&) = delete;
  ~DcValue() { Free(); }

  // Reads nType and nLen to choose the matching delete, so it has to run before those fields are
  // overwritten. Clearing pBlock at the end makes a second call do nothing.
  void Free() {
    if (pBlock == nullptr) return;
    if (IsContainerTag(nType)) {
      if (nType & DC_TYPE_ARRAY) {
        IDataContainer** arr = static_cast<IDataContainer**>(pBlock);
        // Slots may be null when MakeContainerArray stopped half way; delete accepts null, so a
        // partly filled array is released correctly.
        for (unsigned i = 0; i < nLen; ++i) delete arr[i];
        delete[] arr;
      } else {
        delete static_cast<IDataContainer*>(pBlock);
      }
    } else {
      // Plain blocks come from MakePlain as char[], whatever element type they carry, so they must
      // go back as char[].
      delete[] static_cast<char*>(pBlock);
    }
    pBlock = nullptr;
    nBytes = 0;
  }
};

// A zero-filled plain block of count elements of the tag's kind with `bytes` bytes of src
// copied in. 8 when it cannot be allocated.
ZuErr MakePlain(unsigned tag, unsigned count, const void* src, size_t bytes, DcValue& out) {
  // A tag without a plain element size is refused here, before anything is allocated. The failure
  // returns below also come before out is touched, so a caller's old value survives an error.
  size_t elem = ElementSize(tag);
  if (elem == 0) return ZU_ErrParamerErr;
  // Dividing avoids the overflow it tests for: with a 32-bit size_t, 0x40000000 elements of 4
  // bytes would multiply to 0 and give a block far too small.
  if ((size_t)count > SIZE_MAX / elem) return ZU_ErrMemoryAlloc;
  size_t size = elem * count;
  char* block = new (std::nothrow) char[size];
  if (block == nullptr) return ZU_ErrMemoryAlloc;
  // Callers rely on this fill. A string of 3 characters is made with count 4 and 3 source bytes,
  // and the fourth byte, its terminator, comes from here.
  memset(block, 0, size);
  // The smaller of the two sizes is copied, so a short source leaves zeros at the end and a long
  // one cannot run past the block.
  if (src != nullptr && bytes > 0) memcpy(block, src, bytes < size ? bytes : size);
  // The old block must go while out.nType and out.nLen still describe it; the assignments below
  // would make Free use the wrong delete.
  out.Free();
  out.nType = tag;
  out.nLen = count;
  out.pBlock = block;
  out.nBytes = size;
  return ZU_ErrSuccess;
}

// A new plain DataContainer named "" holding the source's members.
ZuErr DeepCopy(IDataContainer* src, IDataContainer*& out) {
  out = nullptr;
  DataContainer* copy = new (std::nothrow) DataContainer("");
  if (copy == nullptr) return ZU_ErrMemoryAlloc;
  // Copy refuses a null source or the container itself, and neither can occur here, so its result
  // needs no test. A null source leaves an empty container. Nested containers come back through
  // this function, so the whole tree is duplicated.
  if (src != nullptr) copy->Copy(src);
  out = copy;
  return ZU_ErrSuccess;
}

// The copy is finished before out is released, so a failed DeepCopy leaves out as it was. On
// success out owns the new container and src still belongs to the caller.
ZuErr MakeContainer(IDataContainer* src, DcValue& out) {
  IDataContainer* copy = nullptr;
  ZuErr r = DeepCopy(src, copy);
  if (r != ZU_ErrSuccess) return r;
  out.Free();
  out.nType = DC_TYPE_CONTAINER;
  out.nLen = 1;
  out.pBlock = copy;
  return ZU_ErrSuccess;
}

ZuErr MakeContainerArray(IDataContainer** src, unsigned count, DcValue& out) {
  IDataContainer** arr = new (std::nothrow) IDataContainer*[count];
  if (arr == nullptr) return ZU_ErrMemoryAlloc;
  // The slots must be null before v takes the array, because an early return makes v's destructor
  // delete nLen entries, including those not yet filled.
  for (unsigned i = 0; i < count; ++i) arr[i] = nullptr;
  DcValue v;
  v.nType = DC_TYPE_CONTAINER | DC_TYPE_ARRAY;
  v.nLen = count;
  v.pBlock = arr;  // owned from here: a failure below frees what was made
  for (unsigned i = 0; i < count; ++i) {
    // Writes straight into the owned array, so a copy is covered by v's cleanup once it exists. A
    // null source element becomes an empty container rather than a null slot.
    ZuErr r = DeepCopy(src[i], arr[i]);
    if (r != ZU_ErrSuccess) return r;
  }
  // Reached when the full array is built; until then out keeps its former value.
  out = std::move(v);
  return ZU_ErrSuccess;
}

struct NameLess {
  using is_transparent = void;
  // The three overloads must order names in the same way, or a lookup by text would search a tree
  // sorted by another rule. The text overloads, with is_transparent, let find take a const char*
  // without building a DCMemInfo.
  bool operator()(const DCMemInfo& a, const DCMemInfo& b) const {
    return CompareName(a.sMemName, b.sMemName) < 0;
  }
  bool operator()(const DCMemInfo& a, const char* b) const {
    return CompareName(a.sMemName, b) < 0;
  }
  bool operator()(const char* a, const DCMemInfo& b) const {
    return CompareName(a, b.sMemName) < 0;
  }
};

// One entry of a snapshot: the name as stored and the copied value.
struct SnapEntry {
  std::string name;
  DcValue value;
};

// Builds the copy of a member the way Copy carries it, from the source's own block.
// Returns false for kinds that Copy passes over.
bool CloneForCopy(unsigned tag, unsigned len, const void* block, size_t bytes, DcValue& out) {
  // The tag is rebuilt from the one kind that matched, so other bits do not reach the copy. Arrays
  // tagged as string or binary match nothing in this first list and end at the return false after
  // the loop.
  if (tag & DC_TYPE_ARRAY) {
    static const unsigned kOrder[] = {DC_TYPE_INT, DC_TYPE_FLOAT, DC_TYPE_BOOL, DC_TYPE_CONTAINER,
                                      DC_TYPE_TIME};
    for (unsigned kind : kOrder) {
      // Position in kOrder is the priority when several kind bits are set: a tag with both
      // DC_TYPE_INT and DC_TYPE_BOOL is copied as an int array.
      if (!(tag & kind)) continue;
      if (kind == DC_TYPE_CONTAINER) {
        // A container block is an array of pointers, so copying its bytes would leave two owners
        // of the same containers; the elements are duplicated instead.
        return MakeContainerArray((IDataContainer**)block, len, out) == ZU_ErrSuccess;
      }
      return MakePlain(kind | DC_TYPE_ARRAY, len, block, bytes, out) == ZU_ErrSuccess;
    }
    return false;
  }
  static const unsigned kOrder[] = {DC_TYPE_INT,  DC_TYPE_FLOAT,     DC_TYPE_STRING, DC_TYPE_BOOL,
                                    DC_TYPE_CONTAINER, DC_TYPE_TIME, DC_TYPE_BINARY};
  for (unsigned kind : kOrder) {
    if (!(tag & kind)) continue;
    if (kind == DC_TYPE_CONTAINER) {
      return MakeContainer((IDataContainer*)block, out) == ZU_ErrSuccess;
    }
    if (kind == DC_TYPE_STRING) {
      // The length is measured again within the block. A block holding "ab", a NUL and "cd" gives
      // n = 2, so the copy has 3 bytes and ends at that first NUL.
      size_t n = strnlen((const char*)block, bytes);
      return MakePlain(DC_TYPE_STRING, (unsigned)(n + 1), block, n, out) == ZU_ErrSuccess;
    }
    if (kind == DC_TYPE_BINARY) {
      // Binary data keeps its length and its embedded zeros, unlike the string case above.
      return MakePlain(DC_TYPE_BINARY, len, block, bytes, out) == ZU_ErrSuccess;
    }
    // What is left is int, float, bool or time as a single value, so the count is set to 1
    // whatever len says.
    return MakePlain(kind, 1, block, bytes, out) == ZU_ErrSuccess;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Implementation object

class DataContainerImpl {
 public:
  struct Member {
    DcValue value;
    unsigned nIndex = 0;
  };
  typedef std::map<DCMemInfo, Member, NameLess> Map_Type;

  ~DataContainerImpl() {
    // Freed outside any lock: nested containers go through their own destructors.
    m_order.clear();
    // The iterators in m_order are dropped first, so none is left pointing at an entry destroyed
    // here. Erasing the entries runs ~DcValue, which releases their blocks.
    m_containerMap.clear();
  }

  // m_order holds one iterator per map entry, so its size is the member count.
  unsigned Count() {
    CZUAutoLock guard(m_mapLock);
    return (unsigned)m_order.size();
  }

  // Reads the entry without locking; the caller must hold m_mapLock, as InfoAt and InfoByName do.
  static void Describe(const Map_Type::iterator& it, DCMemInfo& info) {
    memcpy(info.sMemName, it->first.sMemName, sizeof(info.sMemName));
    info.nType = it->second.value.nType;
    info.nLen = it->second.value.nLen;
    info.nIndex = it->second.nIndex;
  }

  ZuErr InfoAt(unsigned index, DCMemInfo& info) {
    CZUAutoLock guard(m_mapLock);
    if (index >= m_order.size()) return ZU_ErrNotExist;
    Describe(m_order[index], info);
    return ZU_ErrSuccess;
  }

  // The name is trimmed before the search, so " a " finds the member "a". WithMember compares the
  // name as given.
  ZuErr InfoByName(const char* name, DCMemInfo& info) {
    std::string key;
    if (!TrimmedKey(name, key)) return ZU_ErrNotExist;
    CZUAutoLock guard(m_mapLock);
    auto it = m_containerMap.find(key.c_str());
    if (it == m_containerMap.end()) return ZU_ErrNotExist;
    Describe(it, info);
    return ZU_ErrSuccess;
  }

  ZuErr DestroyAt(unsigned index) {
    // Declared outside the locked block so that its destructor runs after the guard is gone. A
    // container member may release a whole tree of containers, which would otherwise happen with
    // m_mapLock held.
    DcValue old;
    {
      CZUAutoLock guard(m_mapLock);
      if (index >= m_order.size()) return ZU_ErrNotExist;
      RemoveLocked(index, old);
    }
    return ZU_ErrSuccess;  // old is freed here, outside the lock
  }

  ZuErr DestroyByName(const char* name) {
    std::string key;
    if (!TrimmedKey(name, key)) return ZU_ErrNotExist;
    DcValue old;
    {
      CZUAutoLock guard(m_mapLock);
      auto it = m_containerMap.find(key.c_str());
      if (it == m_containerMap.end()) return ZU_ErrNotExist;
      // nIndex equals the entry's position in m_order, so removal by name needs no search through
      // the vector.
      RemoveLocked(it->second.nIndex, old);
    }
    return ZU_ErrSuccess;
  }

  // Stores the value under the (already validated) name, replacing a member of that name.
  void Bind(const char* name, size_t nameLen, DcValue&& value) {
    DCMemInfo key;
    // The cut happens before the lookup, so two long names that agree after cutting refer to the
    // same member, and the later Bind replaces the earlier one.
    size_t n = CutLength(name, nameLen, sizeof(key.sMemName) - 1);
    memcpy(key.sMemName, name, n);
    key.sMemName[n] = 0;
    DcValue old;
    {
      CZUAutoLock guard(m_mapLock);
      // lower_bound gives the first entry not ordered before key. The name is present exactly when
      // key is not ordered before that entry either; otherwise the iterator marks where the new
      // entry belongs.
      auto it = m_containerMap.lower_bound(key);
      bool replacing = it != m_containerMap.end() && !m_containerMap.key_comp()(key, it->first);
      // A replaced member keeps its index, a new one goes to the end. With a, b, c stored, binding
      // b again leaves it at 1 and binding d gives 3.
      unsigned index = replacing ? it->second.nIndex : (unsigned)m_order.size();
      // Room is made before the map changes, so the push_back below cannot fail and leave a map
      // entry with no index.
      if (!replacing) m_order.reserve(m_order.size() + 1);
      if (replacing) {
        // The old value is moved out before the erase, so its block is released by old after the
        // lock is dropped.
        old = std::move(it->second.value);
        // Map keys are constant, so the entry is erased and inserted again rather than updated.
        // This also stores the new spelling: binding "ABC" over "abc" changes the reported name.
        // The returned iterator is the insertion hint.
        it = m_containerMap.erase(it);
      }
      Member m;
      m.value = std::move(value);
      m.nIndex = index;
      auto ins = m_containerMap.emplace_hint(it, key, std::move(m));
      if (replacing) {
        // The iterator held in this slot was made invalid by the erase and must be replaced before
        // the lock is released.
        m_order[index] = ins;
      } else {
        m_order.push_back(ins);
      }
    }
  }

  // Runs f(member) under the lock for the member of exactly this name (case-insensitive).
  template <typename F>
  ZuErr WithMember(const char* name, F f) {
    if (name == nullptr) return ZU_ErrNotExist;
    CZUAutoLock guard(m_mapLock);
    auto it = m_containerMap.find(name);
    if (it == m_containerMap.end()) return ZU_ErrNotExist;
    // f sees the member's own block, not a copy. Getters that pass out a pointer to it give the
    // caller memory that stays valid until the member is replaced or destroyed, or the container
    // is deleted.
    return f(it->second.value);
  }

  // Every member that Copy carries, copied under the lock, in index order.
  void Snapshot(std::vector<SnapEntry>& out) {
    // Held for the whole walk, so the snapshot shows one consistent state. Nested containers take
    // their own locks while they are copied under this one.
    CZUAutoLock guard(m_mapLock);
    out.reserve(m_order.size());
    for (auto& it : m_order) {
      const DcValue& v = it->second.value;
      SnapEntry e;
      // Skipped members leave no gap: from an int, a string array and a bool, the int and the bool
      // are taken, and an empty target gives them indexes 0 and 1.
      if (!CloneForCopy(v.nType, v.nLen, v.pBlock, v.nBytes, e.value)) continue;
      e.name = it->first.sMemName;
      out.push_back(std::move(e));
    }
  }

  // A name that is null or consists of blanks gives false, which the callers report as
  // ZU_ErrNotExist. The key is built from pointer and length because the trimmed text may be
  // followed by blanks.
  static bool TrimmedKey(const char* name, std::string& key) {
    if (name == nullptr) return false;
    size_t n = 0;
    const char* s = TrimBlanks(name, &n);
    if (n == 0) return false;
    key.assign(s, n);
    return true;
  }

 private:
  // The caller must hold m_mapLock and have checked index against m_order.size().
  void RemoveLocked(unsigned index, DcValue& old) {
    auto it = m_order[index];
    old = std::move(it->second.value);
    // Erasing from a std::map invalidates only the erased iterator, so the others kept in m_order
    // remain usable.
    m_containerMap.erase(it);
    m_order.erase(m_order.begin() + index);
    // Restores the rule that nIndex equals the position in m_order. Removing index 1 of 4 turns
    // the former 2 and 3 into 1 and 2.
    for (size_t i = index; i < m_order.size(); ++i) m_order[i]->second.nIndex = (unsigned)i;
  }

  // Owns the values. It must stay a container with stable iterators, because m_order stores
  // iterators into it across inserts and erases.
  Map_Type m_containerMap;
  // Guards m_containerMap and m_order together; they must change under one hold of the lock to
  // stay in step.
  CZULock m_mapLock;
  // Map entries by index: walking a container by index costs one step per member.
  std::vector<Map_Type::iterator> m_order;
};

// ---------------------------------------------------------------------------------------------
// DataContainer

namespace {

// Validates a setter's name and count: the trimmed name, or 23.
ZuErr CheckSet(const char* name, unsigned count, const char** trimmed, size_t* len) {
  // Setters of single values pass 1 as count, so this test concerns binary blocks and arrays,
  // where zero elements are refused.
  if (name == nullptr || count == 0) return Zu_ErrEmpty;
  *trimmed = TrimBlanks(name, len);
  if (*len == 0) return Zu_ErrEmpty;
  return ZU_ErrSuccess;
}

// Reads element 0 of a plain member into out; bytes past the block read as zero.
ZuErr ReadPlain(const DcValue& v, void* out, size_t size) {
  if (IsContainerTag(v.nType)) return ZU_ErrParamerErr;
  memset(out, 0, size);
  // The bytes are copied without conversion and the member's kind is not compared with the
  // requested one. A float 1.0 read as an int gives 1065353216, its bit pattern, not 1.
  memcpy(out, v.pBlock, v.nBytes < size ? v.nBytes : size);
  return ZU_ErrSuccess;
}

// Hands out a plain member's block as an array of T: the count never reaches past the block.
template <typename T>
ZuErr HandOutArray(const DcValue& v, T*& p, unsigned& count) {
  if (IsContainerTag(v.nType)) return ZU_ErrParamerErr;
  // Counts whole elements of T. A 10-byte binary member read as int gives whole = 2 and nLen = 10,
  // so count is 2; a 3-element bool array read as int gives 0.
  size_t whole = v.nBytes / sizeof(T);
  // No copy is made: the pointer leads into the container's own block, which the caller must not
  // free.
  p = static_cast<T*>(v.pBlock);
  count = whole < v.nLen ? (unsigned)whole : v.nLen;
  return ZU_ErrSuccess;
}

}  // namespace

DataContainer::DataContainer(const char* szName) : m_pContainerImpl(new DataContainerImpl()) {
  memset(m_szRtsName, 0, sizeof(m_szRtsName));
  memset(m_szName, 0, sizeof(m_szName));
  if (szName != nullptr) {
    size_t n = CutLength(szName, strlen(szName), sizeof(m_szName) - 1);
    memcpy(m_szName, szName, n);
  }
}

// Releases the members and nested containers too, so pointers obtained earlier from the pointer
// getters end with the container.
DataContainer::~DataContainer() { delete m_pContainerImpl; }

const char* DataContainer::RTSName() { return m_szRtsName; }
const char* DataContainer::Name() { return m_szName; }

unsigned int DataContainer::GetMemberCount() { return m_pContainerImpl->Count(); }

ZuErr DataContainer::GetMemberInfo(unsigned int nIndex, DCMemInfo& info) {
  return m_pContainerImpl->InfoAt(nIndex, info);
}

ZuErr DataContainer::GetMemberInfo(const char* szName, DCMemInfo& info) {
  return m_pContainerImpl->InfoByName(szName, info);
}

// Later members move down by one after a removal, so a loop that destroys several by index should
// run from the highest index to the lowest.
ZuErr DataContainer::DestoryMember(unsigned int nIndex) {
  return m_pContainerImpl->DestroyAt(nIndex);
}

ZuErr DataContainer::DestoryMember(const char* szName) {
  return m_pContainerImpl->DestroyByName(szName);
}

// Plain scalar setters and getters.
#define ZU_DC_SCALAR(T, TAG)                                                        \
  ZuErr DataContainer::SetMember(const char* szName, T value) {                     \
    const char* name;                                                               \
    size_t len;                                                                     \
    ZuErr r = CheckSet(szName, 1, &name, &len);                                     \
    if (r != ZU_ErrSuccess) return r;                                               \
    DcValue v;                                                                      \
    r = MakePlain(TAG, 1, &value, sizeof(T), v);                                    \
    if (r != ZU_ErrSuccess) return r;                                               \
    m_pContainerImpl->Bind(name, len, std::move(v));                                \
    return ZU_ErrSuccess;                                                           \
  }                                                                                 \
  ZuErr DataContainer::GetMember(const char* szName, T& value) {                    \
    return m_pContainerImpl->WithMember(                                            \
        szName, [&value](const DcValue& v) { return ReadPlain(v, &value, sizeof(T)); }); \
  }

// Each use defines one setter and one getter. The setter validates the name and builds the value
// before Bind takes the lock: 42 becomes tag DC_TYPE_INT, count 1 and a 4-byte block. The getter
// leaves value unchanged if the member is missing or is a container.
ZU_DC_SCALAR(int, DC_TYPE_INT)
ZU_DC_SCALAR(float, DC_TYPE_FLOAT)
ZU_DC_SCALAR(ZuSystemTime, DC_TYPE_TIME)
ZU_DC_SCALAR(bool, DC_TYPE_BOOL)
#undef ZU_DC_SCALAR

ZuErr DataContainer::SetMember(const char* szName, std::string sValue) {
  const char* name;
  size_t len;
  // The count is passed as 1, so an empty string is a valid value; only the name can be refused
  // here.
  ZuErr r = CheckSet(szName, 1, &name, &len);
  if (r != ZU_ErrSuccess) return r;
  size_t n = strlen(sValue.c_str());  // up to the first NUL
  // nLen is an unsigned that has to hold the terminator as well, so a longer text is refused
  // rather than having its count wrapped.
  if (n + 1 > UINT32_MAX) return ZU_ErrMemoryAlloc;
  DcValue v;
  // The count is n + 1 but n bytes are copied, the last byte coming from MakePlain's zero fill. An
  // empty string is therefore stored as one zero byte with nLen 1.
  r = MakePlain(DC_TYPE_STRING, (unsigned)(n + 1), sValue.data(), n, v);
  if (r != ZU_ErrSuccess) return r;
  m_pContainerImpl->Bind(name, len, std::move(v));
  return ZU_ErrSuccess;
}

ZuErr DataContainer::GetMember(const char* szName, std::string& sValue) {
  return m_pContainerImpl->WithMember(szName, [&sValue](const DcValue& v) {
    if (IsContainerTag(v.nType)) return ZU_ErrParamerErr;
    const char* p = static_cast<const char*>(v.pBlock);
    // Plain kinds other than strings are accepted too, and a binary block need not contain a NUL,
    // so the search is limited to the block's size. The text is copied, so sValue does not depend
    // on the member afterwards.
    sValue.assign(p, strnlen(p, v.nBytes));
    return ZU_ErrSuccess;
  });
}

ZuErr DataContainer::SetMember(const char* szName, char* pValue, unsigned int uSize) {
  const char* name;
  size_t len;
  ZuErr r = CheckSet(szName, uSize, &name, &len);
  if (r != ZU_ErrSuccess) return r;
  if (pValue == nullptr) return Zu_ErrEmpty;
  DcValue v;
  // The size is taken as given, so embedded zeros are kept and no terminator is added. The
  // caller's buffer is copied and stays the caller's.
  r = MakePlain(DC_TYPE_BINARY, uSize, pValue, uSize, v);
  if (r != ZU_ErrSuccess) return r;
  m_pContainerImpl->Bind(name, len, std::move(v));
  return ZU_ErrSuccess;
}

ZuErr DataContainer::GetMember(const char* szName, char*& pValue, unsigned int& uSize) {
  return m_pContainerImpl->WithMember(szName, [&](const DcValue& v) {
    if (IsContainerTag(v.nType)) return ZU_ErrParamerErr;
    // Replaces the caller's pointer with the member's own block instead of filling a buffer. What
    // pValue and uSize held before the call is ignored.
    pValue = static_cast<char*>(v.pBlock);
    uSize = v.nBytes < v.nLen ? (unsigned)v.nBytes : v.nLen;
    return ZU_ErrSuccess;
  });
}

ZuErr DataContainer::SetMember(const char*, ZuVariant) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::GetMember(const char*, ZuVariant&) { return ZU_ErrVersionNotSupport; }

// Every by-index operation: not supported by this class.
ZuErr DataContainer::SetMember(unsigned int, int) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::GetMember(unsigned int, int&) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::SetMember(unsigned int, float) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::GetMember(unsigned int, float&) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::SetMember(unsigned int, std::string) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::GetMember(unsigned int, std::string&) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::SetMember(unsigned int, char*, unsigned int) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::GetMember(unsigned int, char*&, unsigned int&) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::SetMember(unsigned int, ZuSystemTime) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::GetMember(unsigned int, ZuSystemTime&) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::SetMember(unsigned int, bool) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::GetMember(unsigned int, bool&) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::SetMember(unsigned int, ZuVariant) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::GetMember(unsigned int, ZuVariant&) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::SetMember(unsigned int, IDataContainer*) { return ZU_ErrVersionNotSupport; }
ZuErr DataContainer::GetMember(unsigned int, IDataContainer*&) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::SetMember(unsigned int, IDataContainer**, unsigned int) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::GetMember(unsigned int, IDataContainer**&, unsigned int&) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::SetMember(unsigned int, int*, unsigned int) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::SetMember(unsigned int, float*, unsigned int) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::SetMember(unsigned int, ZuSystemTime*, unsigned int) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::SetMember(unsigned int, bool*, unsigned int) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::GetMember(unsigned int, int*&, unsigned int&) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::GetMember(unsigned int, float*&, unsigned int&) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::GetMember(unsigned int, ZuSystemTime*&, unsigned int&) {
  return ZU_ErrVersionNotSupport;
}
ZuErr DataContainer::GetMember(unsigned int, bool*&, unsigned int&) {
  return ZU_ErrVersionNotSupport;
}

ZuErr DataContainer::SetMember(const char* szName, IDataContainer* pValue) {
  const char* name;
  size_t len;
  ZuErr r = CheckSet(szName, 1, &name, &len);
  if (r != ZU_ErrSuccess) return r;
  if (pValue == nullptr) return ZU_ErrNullReturn;
  // A container cannot be stored in itself; Copy would refuse the same source, which DeepCopy
  // counts on not happening.
  if (pValue == this) return ZU_ErrParamerErr;
  DcValue v;
  // The member is a deep copy. The caller keeps ownership of pValue, and later changes to it do
  // not show up in this container.
  r = MakeContainer(pValue, v);
  if (r != ZU_ErrSuccess) return r;
  m_pContainerImpl->Bind(name, len, std::move(v));
  return ZU_ErrSuccess;
}

ZuErr DataContainer::GetMember(const char* szName, IDataContainer*& pValue) {
  return m_pContainerImpl->WithMember(szName, [&pValue](const DcValue& v) {
    // The tag must match exactly, since a container array's block is a table of pointers and
    // cannot be used as one container.
    if (v.nType != DC_TYPE_CONTAINER) return ZU_ErrParamerErr;
    pValue = static_cast<IDataContainer*>(v.pBlock);
    return ZU_ErrSuccess;
  });
}

ZuErr DataContainer::SetMember(const char* szName, IDataContainer** pValue, unsigned int nCount) {
  const char* name;
  size_t len;
  ZuErr r = CheckSet(szName, nCount, &name, &len);
  if (r != ZU_ErrSuccess) return r;
  if (pValue == nullptr) return ZU_ErrNullReturn;
  DcValue v;
  // Null elements are allowed and are stored as empty containers, while a null pValue was refused
  // above. The caller still owns the array and its elements.
  r = MakeContainerArray(pValue, nCount, v);
  if (r != ZU_ErrSuccess) return r;
  m_pContainerImpl->Bind(name, len, std::move(v));
  return ZU_ErrSuccess;
}

ZuErr DataContainer::GetMember(const char* szName, IDataContainer**& pValue,
                               unsigned int& nCount) {
  return m_pContainerImpl->WithMember(szName, [&](const DcValue& v) {
    // Compared as a whole, so a single container is refused; its block is the object itself, not
    // an array of pointers.
    if (v.nType != (DC_TYPE_CONTAINER | DC_TYPE_ARRAY)) return ZU_ErrParamerErr;
    pValue = static_cast<IDataContainer**>(v.pBlock);
    nCount = v.nLen;
    return ZU_ErrSuccess;
  });
}

#define ZU_DC_ARRAY(T, TAG)                                                                \
  ZuErr DataContainer::SetMember(const char* szName, T* pValue, unsigned int nCount) {     \
    const char* name;                                                                      \
    size_t len;                                                                            \
    ZuErr r = CheckSet(szName, nCount, &name, &len);                                       \
    if (r != ZU_ErrSuccess) return r;                                                      \
    if (pValue == nullptr) return Zu_ErrEmpty;                                             \
    if ((size_t)nCount > SIZE_MAX / sizeof(T)) return ZU_ErrMemoryAlloc;                   \
    DcValue v;                                                                             \
    r = MakePlain(TAG | DC_TYPE_ARRAY, nCount, pValue, sizeof(T) * nCount, v);             \
    if (r != ZU_ErrSuccess) return r;                                                      \
    m_pContainerImpl->Bind(name, len, std::move(v));                                       \
    return ZU_ErrSuccess;                                                                  \
  }                                                                                        \
  ZuErr DataContainer::GetMember(const char* szName, T*& pValue, unsigned int& nCount) {   \
    return m_pContainerImpl->WithMember(                                                   \
        szName, [&](const DcValue& v) { return HandOutArray<T>(v, pValue, nCount); });     \
  }

// The setter checks the byte count for overflow before multiplying, then stores a copy: 3 ints
// give nLen 3 and nBytes 12. The getter copies nothing and goes through HandOutArray, which limits
// the count to what fits in the block.
ZU_DC_ARRAY(int, DC_TYPE_INT)
ZU_DC_ARRAY(float, DC_TYPE_FLOAT)
ZU_DC_ARRAY(ZuSystemTime, DC_TYPE_TIME)
ZU_DC_ARRAY(bool, DC_TYPE_BOOL)
#undef ZU_DC_ARRAY

namespace {

// Reads a container of any class member by member through its virtual operations, the way
// Copy carries them. Byte blocks are read into a zero-filled buffer of the member's length,
// so a class whose accessor copies into the caller's buffer has somewhere to write.
void SnapshotByInterface(IDataContainer* src, std::vector<SnapEntry>& out) {
  unsigned count = src->GetMemberCount();
  for (unsigned i = 0; i < count; ++i) {
    DCMemInfo info;
    // A descriptor that cannot be read costs that one member; the walk goes on with the next
    // index.
    if (src->GetMemberInfo(i, info) != ZU_ErrSuccess) continue;
    // The descriptor was filled in by another class, so the terminator is forced before the array
    // is used as text.
    info.sMemName[sizeof(info.sMemName) - 1] = 0;
    const char* name = info.sMemName;
    unsigned tag = info.nType;
    SnapEntry e;
    bool ok = false;
    // The tests below follow the order of the kOrder lists in CloneForCopy, so a tag with several
    // kind bits is read as the same kind on both paths. A change to one needs the same change in
    // the other.
    if (tag & DC_TYPE_ARRAY) {
      unsigned n = 0;
      if (tag & DC_TYPE_INT) {
        int* p = nullptr;
        // The && chain matters: MakePlain is reached after the getter has succeeded and returned a
        // pointer and a count above zero.
        ok = src->GetMember(name, p, n) == ZU_ErrSuccess && p && n &&
             MakePlain(DC_TYPE_INT | DC_TYPE_ARRAY, n, p, (size_t)n * 4, e.value) == 0;
      } else if (tag & DC_TYPE_FLOAT) {
        float* p = nullptr;
        ok = src->GetMember(name, p, n) == ZU_ErrSuccess && p && n &&
             MakePlain(DC_TYPE_FLOAT | DC_TYPE_ARRAY, n, p, (size_t)n * 4, e.value) == 0;
      } else if (tag & DC_TYPE_BOOL) {
        bool* p = nullptr;
        ok = src->GetMember(name, p, n) == ZU_ErrSuccess && p && n &&
             MakePlain(DC_TYPE_BOOL | DC_TYPE_ARRAY, n, p, n, e.value) == 0;
      } else if (tag & DC_TYPE_CONTAINER) {
        IDataContainer** p = nullptr;
        ok = src->GetMember(name, p, n) == ZU_ErrSuccess && p && n &&
             MakeContainerArray(p, n, e.value) == 0;
      } else if (tag & DC_TYPE_TIME) {
        ZuSystemTime* p = nullptr;
        ok = src->GetMember(name, p, n) == ZU_ErrSuccess && p && n &&
             MakePlain(DC_TYPE_TIME | DC_TYPE_ARRAY, n, p, (size_t)n * 16, e.value) == 0;
      }
    } else if (tag & DC_TYPE_INT) {
      int v = 0;
      ok = src->GetMember(name, v) == ZU_ErrSuccess && MakePlain(DC_TYPE_INT, 1, &v, 4, e.value) == 0;
    } else if (tag & DC_TYPE_FLOAT) {
      float v = 0;
      ok = src->GetMember(name, v) == ZU_ErrSuccess &&
           MakePlain(DC_TYPE_FLOAT, 1, &v, 4, e.value) == 0;
    } else if (tag & DC_TYPE_STRING) {
      std::string s;
      if (src->GetMember(name, s) == ZU_ErrSuccess) {
        // Text is cut at its first NUL, as in the string setter, so both ways in give the same
        // nLen.
        size_t n = strlen(s.c_str());
        ok = MakePlain(DC_TYPE_STRING, (unsigned)(n + 1), s.data(), n, e.value) == 0;
      }
    } else if (tag & DC_TYPE_BOOL) {
      bool v = false;
      ok = src->GetMember(name, v) == ZU_ErrSuccess &&
           MakePlain(DC_TYPE_BOOL, 1, &v, 1, e.value) == 0;
    } else if (tag & DC_TYPE_CONTAINER) {
      IDataContainer* p = nullptr;
      ok = src->GetMember(name, p) == ZU_ErrSuccess && p && MakeContainer(p, e.value) == 0;
    } else if (tag & DC_TYPE_TIME) {
      ZuSystemTime v;
      memset(&v, 0, sizeof(v));
      ok = src->GetMember(name, v) == ZU_ErrSuccess &&
           MakePlain(DC_TYPE_TIME, 1, &v, sizeof(v), e.value) == 0;
    } else if ((tag & DC_TYPE_BINARY) && info.nLen > 0) {
      std::vector<char> buf;
      try {
        buf.assign(info.nLen, 0);
      } catch (const std::bad_alloc&) {
        continue;
      }
      // p enters the call pointing at buf, which suits both kinds of accessor: one that writes
      // through the pointer and one that replaces it with its own block.
      char* p = buf.data();
      unsigned n = info.nLen;
      if (src->GetMember(name, p, n) == ZU_ErrSuccess) {
        // An accessor that sets the pointer to null but reports success is treated as having used
        // buf.
        if (p == nullptr) p = buf.data();
        // While p still points at buf, no more than info.nLen bytes exist there, so a larger
        // reported n is cut back. If p was replaced, the length reported with that block is used.
        if (p == buf.data() && n > info.nLen) n = info.nLen;
        ok = n > 0 && MakePlain(DC_TYPE_BINARY, n, p, n, e.value) == 0;
      }
    }
    if (!ok) continue;
    e.name = name;
    out.push_back(std::move(e));
  }
}

}  // namespace

ZuErr DataContainer::Copy(IDataContainer* pSrc) {
  if (pSrc == nullptr || pSrc == this) return ZU_ErrParamerErr;
  std::vector<SnapEntry> snap;
  // Another DataContainer can be read under its lock, straight from its blocks. Other classes go
  // through their virtual getters, one call at a time.
  DataContainer* dc = dynamic_cast<DataContainer*>(pSrc);
  if (dc != nullptr) {
    dc->m_pContainerImpl->Snapshot(snap);
  } else {
    SnapshotByInterface(pSrc, snap);
  }
  // The snapshot owns its values and the source's lock is free again, so two containers copying
  // from each other do not hold both locks here. Members are merged: {a=1, b=2} copying {b=3, c=4}
  // ends as {a=1, b=3, c=4}, with b still at index 1.
  for (SnapEntry& e : snap) {
    size_t len = 0;
    // Names from other classes may carry blanks around them; trimming them here keeps the rule
    // that the setters apply through CheckSet.
    const char* name = TrimBlanks(e.name.c_str(), &len);
    if (len == 0) continue;
    m_pContainerImpl->Bind(name, len, std::move(e.value));
  }
  return ZU_ErrSuccess;
}
