/*
 * Keeps named values, each with a tag and a count: numbers and bools sit in the field itself,
 * while strings, times and arrays are memory the field owns. Setters that allocate build their
 * copy first, then call Slot, which empties the key's field or creates one, and fill it in.
 * Overwriting, DelKey and Clean all release through Discard, which picks the way to free from tag
 * and count, so both must describe how the memory was obtained. CopyTo gives the other object
 * copies of its own. The code takes no lock.
 */
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <new>

#include "CommonObjTags.h"
#include "ZuLargeBlock.h"
#include "types/CommonObj.h"

namespace VIR_ORUROZIRO_BASE {

namespace {


// Bytes per element of the block-held values (0 for values that hold no block).
size_t ElementSize(unsigned tag) {
  // These sizes must agree with the element types the setters use, since copying and freeing
  // compute a block's bytes from them.
  switch (tag) {
    case DC_TYPE_BINARY:
    case kArrBool:
      return 1;
    case kArrInt:
    case kArrFloat:
      return 4;
    case DC_TYPE_TIME:
    case kArrTime:
      // The setters allocate by sizeof(ZuSystemTime), so that size has to be 16.
      return 16;
    default:
      return 0;
  }
}

// Bytes of a block-held value's block.
size_t BlockBytes(const CommonObjField& field);

// Block-held values of kMapFrom bytes or more are mapped on their own (ZuLargeBlock) and go
// back to the system when the value goes: from the allocator, such a block would stay in the
// arena of the thread that decoded it, and make the allocator keep that much of every arena.
// Smaller ones (a file transfer's chunks among them) come from the allocator.
const size_t kMapFrom = static_cast<size_t>(4) << 20;

// The limit is 4194304 bytes: 1048576 ints reach it and are mapped, while one int fewer makes
// 4194300 bytes and uses malloc.
void* BlockAlloc(size_t bytes) {
  if (bytes >= kMapFrom) return zu::internal::LargeBlockAlloc(bytes);
  return malloc(bytes);
}

// bytes must be the size given to BlockAlloc, as nothing else records where the block came from.
void BlockFree(void* p, size_t bytes) {
  if (bytes >= kMapFrom) zu::internal::LargeBlockFree(p);
  else free(p);
}

void Discard(CommonObjField& field) {
  switch (field.nType) {
    case DC_TYPE_STRING:
      delete static_cast<std::string*>(field.value.p);
      break;
    case kArrString:
      delete[] static_cast<std::string*>(field.value.p);
      break;
    case DC_TYPE_BINARY:
    case DC_TYPE_TIME:
    case kArrInt:
    case kArrFloat:
    case kArrTime:
    case kArrBool:
      // The size is worked out while the tag and count are still set, so the reset below has to
      // come last.
      BlockFree(field.value.p, BlockBytes(field));
      break;
    default:
      break;
  }
  // Tag 0 owns nothing, so discarding the field a second time frees nothing.
  field.nType = 0;
  field.nCount = 0;
  field.value.p = nullptr;
}

// A private copy of a field's value (same tag and count).
CommonObjField Clone(const CommonObjField& src) {
  // Completes the copy for values held in the field. The cases below replace the pointer, or both
  // fields would free the same memory.
  CommonObjField out = src;
  switch (src.nType) {
    case DC_TYPE_STRING:
      out.value.p = new std::string(*static_cast<const std::string*>(src.value.p));
      break;
    case kArrString: {
      std::string* arr = src.nCount > 0 ? new std::string[src.nCount] : nullptr;
      for (int i = 0; i < src.nCount; ++i) arr[i] = static_cast<const std::string*>(src.value.p)[i];
      out.value.p = arr;
      break;
    }
    case DC_TYPE_BINARY:
    case kArrInt:
    case kArrFloat:
    case kArrTime:
    case kArrBool:
    case DC_TYPE_TIME: {
      size_t bytes = BlockBytes(src);
      out.value.p = nullptr;
      if (bytes > 0 && src.value.p != nullptr) {
        out.value.p = BlockAlloc(bytes);
        if (out.value.p != nullptr) {
          memcpy(out.value.p, src.value.p, bytes);
        } else {
          // Without its block the copy must not claim elements, so it becomes an empty field.
          out.nType = 0;
          out.nCount = 0;
        }
      }
      break;
    }
    default:
      break;
  }
  return out;
}

size_t BlockBytes(const CommonObjField& field) {
  // A single time counts as one element whatever nCount holds. An int array of 3 gives 4 * 3 = 12
  // bytes.
  return ElementSize(field.nType) *
         (field.nType == DC_TYPE_TIME ? 1 : static_cast<size_t>(field.nCount));
}

}  // namespace

CommonBase::CommonBase() {}

CommonBase::~CommonBase() { CommonBase::Clean(); }

void CommonBase::Clean() {
  // The fields hold plain pointers, so clearing the map alone would leak what they own.
  for (auto& item : m_mapField) Discard(item.second);
  m_mapField.clear();
}

// Returns a field with tag 0 and no value, ready to be filled. The old value is gone by then, so
// callers do everything that can fail beforehand.
CommonObjField& CommonBase::Slot(const std::string& key) {
  auto it = m_mapField.find(key);
  if (it == m_mapField.end()) {
    CommonObjField empty;
    empty.nType = 0;
    empty.nCount = 0;
    empty.value.p = nullptr;
    it = m_mapField.emplace(key, empty).first;
  } else {
    Discard(it->second);
  }
  return it->second;
}

// Points at the stored field, not a copy: setting the same key again changes it, and DelKey or
// Clean ends its life.
const CommonObjField* CommonBase::Find(const std::string& key) const {
  auto it = m_mapField.find(key);
  return it == m_mapField.end() ? nullptr : &it->second;
}

ZuErr CommonBase::SetMemberInt(const std::string& key, int v) {
  CommonObjField& f = Slot(key);
  f.nType = DC_TYPE_INT;
  f.nCount = 1;
  f.value.n = v;
  return ZU_ErrSuccess;
}

ZuErr CommonBase::SetMemberFloat(const std::string& key, float v) {
  CommonObjField& f = Slot(key);
  f.nType = DC_TYPE_FLOAT;
  f.nCount = 1;
  f.value.f = v;
  return ZU_ErrSuccess;
}

ZuErr CommonBase::SetMemberBool(const std::string& key, bool v) {
  CommonObjField& f = Slot(key);
  f.nType = DC_TYPE_BOOL;
  f.nCount = 1;
  // A bool fills only part of the union, so the pointer-sized part is cleared first to leave no
  // old bytes around it.
  f.value.p = nullptr;
  f.value.b = v;
  return ZU_ErrSuccess;
}

ZuErr CommonBase::SetMemberString(const std::string& key, const std::string& v) {
  // Copied before Slot runs, so a failed allocation keeps the old value and v may even be the
  // string stored under this key.
  std::string* copy = new (std::nothrow) std::string(v);
  if (copy == nullptr) return ZU_ErrMemoryAlloc;
  CommonObjField& f = Slot(key);
  f.nType = DC_TYPE_STRING;
  f.nCount = 1;
  f.value.p = copy;
  return ZU_ErrSuccess;
}

ZuErr CommonBase::SetMemberTime(const std::string& key, const ZuSystemTime& v) {
  void* block = BlockAlloc(sizeof(ZuSystemTime));
  if (block == nullptr) return ZU_ErrMemoryAlloc;
  memcpy(block, &v, sizeof(ZuSystemTime));
  CommonObjField& f = Slot(key);
  f.nType = DC_TYPE_TIME;
  f.nCount = 1;
  f.value.p = block;
  return ZU_ErrSuccess;
}

// Block-held values: every check happens before the key is touched, so a refused call
// keeps the old value.
template <typename T>
ZuErr CommonBase::SetBlock(const std::string& key, unsigned tag, const T* p, int n) {
  if (n < 0) return ZU_ErrParamerErr;
  if (n > 0 && p == nullptr) return ZU_ErrParamerErr;
  // The first test keeps the multiplication within size_t, the second keeps the byte count within
  // int. For 4-byte elements 536870911 pass with 2147483644 bytes, and one more is refused.
  if (static_cast<size_t>(n) > std::numeric_limits<size_t>::max() / sizeof(T) ||
      static_cast<uint64_t>(n) * sizeof(T) > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
    return ZU_ErrParamerErr;
  }
  // With n at 0 the block stays null and the key is still set, as an empty array.
  void* block = nullptr;
  if (n > 0) {
    block = BlockAlloc(static_cast<size_t>(n) * sizeof(T));
    if (block == nullptr) return ZU_ErrMemoryAlloc;
    memcpy(block, p, static_cast<size_t>(n) * sizeof(T));
  }
  CommonObjField& f = Slot(key);
  f.nType = tag;
  f.nCount = n;
  f.value.p = block;
  return ZU_ErrSuccess;
}

ZuErr CommonBase::SetMemberCharArr(const std::string& key, const char* p, int n) {
  // Stricter than the other arrays: null is refused here even when n is 0.
  if (p == nullptr) return ZU_ErrParamerErr;
  return SetBlock(key, DC_TYPE_BINARY, p, n);
}

ZuErr CommonBase::SetMemberArrInt(const std::string& key, const int* p, int n) {
  return SetBlock(key, kArrInt, p, n);
}

ZuErr CommonBase::SetMemberArrFloat(const std::string& key, const float* p, int n) {
  return SetBlock(key, kArrFloat, p, n);
}

ZuErr CommonBase::SetMemberArrTime(const std::string& key, const ZuSystemTime* p, int n) {
  return SetBlock(key, kArrTime, p, n);
}

ZuErr CommonBase::SetMemberArrBool(const std::string& key, const bool* p, int n) {
  ZuErr err = SetBlock(key, kArrBool, p, n);
  if (err == ZU_ErrSuccess && n > 0) {
    // Callers hand bools in as bytes: keep each as 0 or 1, as the binary form carries them.
    unsigned char* bytes = static_cast<unsigned char*>(m_mapField[key].value.p);
    // A byte of 2 becomes 1. The work is done on unsigned char because reading a bool that holds
    // another value is undefined.
    for (int i = 0; i < n; ++i) bytes[i] = bytes[i] != 0 ? 1 : 0;
  }
  return err;
}

ZuErr CommonBase::SetMemberArrString(const std::string& key, const std::string* p, int n) {
  if (n < 0 || (n > 0 && p == nullptr)) return ZU_ErrParamerErr;
  std::string* arr = nullptr;
  if (n > 0) {
    // Allocated with new[] to match the delete[] in Discard, and filled before Slot drops the old
    // array.
    arr = new (std::nothrow) std::string[n];
    if (arr == nullptr) return ZU_ErrMemoryAlloc;
    for (int i = 0; i < n; ++i) arr[i] = p[i];
  }
  CommonObjField& f = Slot(key);
  f.nType = kArrString;
  f.nCount = n;
  f.value.p = arr;
  return ZU_ErrSuccess;
}

// A key that does not exist also counts as success.
ZuErr CommonBase::DelKey(const std::string& key) {
  auto it = m_mapField.find(key);
  if (it != m_mapField.end()) {
    Discard(it->second);
    m_mapField.erase(it);
  }
  return ZU_ErrSuccess;
}

ZuErr CommonBase::CopyTo(CommonBase* dest) const {
  // Without this test, Clean would empty the source before it is copied.
  if (dest == this) return ZU_ErrSuccess;
  dest->Clean();
  for (const auto& item : m_mapField) {
    // dest is empty and the source's keys are unique, so every emplace inserts and no cloned value
    // is left without an owner.
    dest->m_mapField.emplace(item.first, Clone(item.second));
  }
  return ZU_ErrSuccess;
}

}  // namespace VIR_ORUROZIRO_BASE
