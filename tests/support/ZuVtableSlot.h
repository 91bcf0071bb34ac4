// The virtual-table slot of a virtual member function, for tests that pin the layout other
// libraries compile against.
#pragma once

#include <stdint.h>
#include <string.h>

namespace zu {
namespace test {

// The slot named by a pointer to a virtual member function (Itanium C++ ABI; on ARM the
// virtual bit is the low bit of the adjustment, elsewhere of the pointer); -1 when the member
// is not virtual.
template <typename M>
long Slot(M m) {
  struct {
    uintptr_t ptr;
    intptr_t adj;
  } rep;
  static_assert(sizeof(M) == sizeof(rep), "member pointer of two words");
  memcpy(&rep, &m, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
  if ((rep.adj & 1) == 0) return -1;
  return (long)(rep.ptr / sizeof(void*));
#else
  if ((rep.ptr & 1) == 0) return -1;
  return (long)((rep.ptr - 1) / sizeof(void*));
#endif
}

}  // namespace test
}  // namespace zu
