// The layout other libraries compile against: the slot of every virtual operation of
// IDataContainer, and the sizes of the descriptor and the container.

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ZuVtableSlot.h"

#include "types/ZuDataContainer.h"

namespace {

using zu::test::Slot;

typedef IDataContainer I;
typedef const char* N;
typedef unsigned int U;

// Callers built earlier reach a virtual operation by its slot number, so reordering the
// declarations or inserting one in the middle would make them call the wrong function without any
// link error. The list below is the expected order. SetMember, GetMember, GetMemberInfo and
// DestoryMember are overloaded, so a cast to the exact signature selects each one, and a changed
// parameter type stops the test from compiling.
TEST(ContainerAbi, VirtualOperationsKeepTheirSlots) {
  // Slots 0 and 1 are the destructor's.
  std::vector<long> slots = {
      Slot(&I::RTSName),
      Slot(&I::GetMemberCount),
      Slot(static_cast<ZuErr (I::*)(U, DCMemInfo&)>(&I::GetMemberInfo)),
      Slot(static_cast<ZuErr (I::*)(N, DCMemInfo&)>(&I::GetMemberInfo)),
      Slot(static_cast<ZuErr (I::*)(U)>(&I::DestoryMember)),
      Slot(static_cast<ZuErr (I::*)(N)>(&I::DestoryMember)),
      Slot(static_cast<ZuErr (I::*)(N, int)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, int&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, float)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, float&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, std::string)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, std::string&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, char*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, char*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, ZuSystemTime)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, ZuSystemTime&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, bool)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, bool&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, ZuVariant)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, ZuVariant&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, int)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, int&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, float)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, float&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, std::string)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, std::string&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, char*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, char*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, ZuSystemTime)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, ZuSystemTime&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, bool)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, bool&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, ZuVariant)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, ZuVariant&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, I*)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, I*)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, I*&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, I*&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, I**, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, I**, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, I**&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, I**&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, int*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, float*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, ZuSystemTime*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, bool*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(N, int*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, float*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, ZuSystemTime*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(N, bool*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, int*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, float*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, ZuSystemTime*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, bool*, U)>(&I::SetMember)),
      Slot(static_cast<ZuErr (I::*)(U, int*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, float*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, ZuSystemTime*&, U&)>(&I::GetMember)),
      Slot(static_cast<ZuErr (I::*)(U, bool*&, U&)>(&I::GetMember)),
      Slot(&I::Copy),
      Slot(&I::Name),
  };
  // A row lost from the list would shift the expectation for every row after it, so the count is
  // checked before the slots are compared.
  ASSERT_EQ(60u, slots.size());
  // Entry i belongs in slot i + 2, after the two destructor slots. RTSName is entry 0 and sits in
  // slot 2, GetMember for an int by name is entry 7 in slot 9, and Name is entry 59 in slot 61.
  // The failure text gives the entry number, not the slot.
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ((long)i + 2, slots[i]) << "operation " << i;
}

// Descriptors are filled in by the container but allocated by the caller, so both sides must agree
// on every offset. The 64-byte name is followed by three 4-byte fields: 64 + 3 * 4 = 76, with no
// padding.
TEST(ContainerAbi, SizesOfDescriptorAndContainer) {
  EXPECT_EQ(76u, sizeof(DCMemInfo));
  EXPECT_EQ(0u, offsetof(DCMemInfo, sMemName));
  EXPECT_EQ(64u, offsetof(DCMemInfo, nType));
  EXPECT_EQ(68u, offsetof(DCMemInfo, nLen));
  EXPECT_EQ(72u, offsetof(DCMemInfo, nIndex));
  // The virtual-table pointer, the implementation pointer and two 64-byte names: 136 bytes on
  // the 32-bit target.
  EXPECT_EQ(2 * sizeof(void*) + 128, sizeof(DataContainer));
  // ZuVariant may add neither data nor a virtual-table pointer to the size of a string.
  EXPECT_EQ(sizeof(std::string), sizeof(ZuVariant));
}

}  // namespace
