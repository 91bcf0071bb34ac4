// The layout the manager and the backend plug-ins share: the slot of every virtual operation
// of IVdoSet, read through the interface, the backends' common base and each backend's set.

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ZuVtableSlot.h"

#include "OracleVdoSet.h"
#include "PostgresVdoSet.h"
#include "ZuVdoSetBase.h"
#include "database/IVdoSet.h"

namespace {

using zu::test::Slot;

// Stands for every const text in the signatures below: column and parameter names, SQL text and
// the result of GetLastSQL. Output buffers stay spelled as plain char*, because a cast must name
// the exact parameter types to find its overload.
typedef const char* N;
// Used only by the Put...Param entries, as their second argument.
typedef ZuParamDirectEnum D;
// Passed and returned by value in the signatures below. That is part of the function type, so an
// operation changed to take a reference would no longer match its cast.
typedef ZuSystemTime T;

// Every operation of IVdoSet as class C reaches it, in IVdoSet's order.
template <class C>
std::vector<long> Slots() {
  // The position in this list is what the test compares, so entries must stay in the interface's
  // declaration order. Each cast picks one overload, since the bare name of an overloaded method
  // is ambiguous: GetBool by long is entry 12 and must sit in slot 14, GetBool by name is entry 23
  // and must sit in slot 25. PutStringParam and PutBinaryParam have the same type, so the compiler
  // would accept them swapped and only the slot numbers tell them apart. A class that redeclares
  // one overload hides the inherited others, and the casts for those then fail to compile.
  return {
      Slot(static_cast<void (C::*)(HVDOCon, N)>(&C::Init)),
      Slot(static_cast<void (C::*)()>(&C::UnInit)),
      Slot(static_cast<void (C::*)(HVDOCon, N)>(&C::InitStoreProc)),
      Slot(static_cast<void (C::*)()>(&C::UnInitStoreProc)),
      Slot(static_cast<void (C::*)(char*)>(&C::GetTableName)),
      Slot(static_cast<int (C::*)(N, N)>(&C::Query)),
      Slot(static_cast<bool (C::*)()>(&C::MoveNext)),
      Slot(static_cast<int (C::*)()>(&C::GetRecordCount)),
      Slot(static_cast<bool (C::*)()>(&C::IsReachEnd)),
      Slot(static_cast<int (C::*)()>(&C::GetColumCount)),
      Slot(static_cast<bool (C::*)(long, char*, int)>(&C::GetColumName)),
      Slot(static_cast<bool (C::*)(long, char*, int, VT_EDbDataType&)>(&C::GetColumInfo)),
      Slot(static_cast<bool (C::*)(long)>(&C::GetBool)),
      Slot(static_cast<char (C::*)(long)>(&C::GetByte)),
      Slot(static_cast<short (C::*)(long)>(&C::GetInt16)),
      Slot(static_cast<int (C::*)(long)>(&C::GetInt32)),
      Slot(static_cast<float (C::*)(long)>(&C::GetFloat)),
      Slot(static_cast<double (C::*)(long)>(&C::GetDouble)),
      Slot(static_cast<void (C::*)(long, char*, int)>(&C::GetString)),
      Slot(static_cast<int (C::*)(long)>(&C::GetByteCount)),
      Slot(static_cast<void (C::*)(long, char*)>(&C::GetBinary)),
      Slot(static_cast<T (C::*)(long)>(&C::GetTime)),
      Slot(static_cast<bool (C::*)(long)>(&C::GetIsNull)),
      Slot(static_cast<bool (C::*)(N)>(&C::GetBool)),
      Slot(static_cast<char (C::*)(N)>(&C::GetByte)),
      Slot(static_cast<short (C::*)(N)>(&C::GetInt16)),
      Slot(static_cast<int (C::*)(N)>(&C::GetInt32)),
      Slot(static_cast<float (C::*)(N)>(&C::GetFloat)),
      Slot(static_cast<double (C::*)(N)>(&C::GetDouble)),
      Slot(static_cast<void (C::*)(N, char*, int)>(&C::GetString)),
      Slot(static_cast<int (C::*)(N)>(&C::GetByteCount)),
      Slot(static_cast<void (C::*)(N, char*)>(&C::GetBinary)),
      Slot(static_cast<T (C::*)(N)>(&C::GetTime)),
      Slot(static_cast<bool (C::*)(N)>(&C::GetIsNull)),
      Slot(static_cast<void (C::*)(long, bool)>(&C::PutBool)),
      Slot(static_cast<void (C::*)(long, char)>(&C::PutByte)),
      Slot(static_cast<void (C::*)(long, short)>(&C::PutInt16)),
      Slot(static_cast<void (C::*)(long, int)>(&C::PutInt32)),
      Slot(static_cast<void (C::*)(long, float)>(&C::PutFloat)),
      Slot(static_cast<void (C::*)(long, double)>(&C::PutDouble)),
      Slot(static_cast<void (C::*)(long, N)>(&C::PutString)),
      Slot(static_cast<void (C::*)(long, N, int)>(&C::PutBinary)),
      Slot(static_cast<void (C::*)(long, T)>(&C::PutTime)),
      Slot(static_cast<void (C::*)(N, bool)>(&C::PutBool)),
      Slot(static_cast<void (C::*)(N, char)>(&C::PutByte)),
      Slot(static_cast<void (C::*)(N, short)>(&C::PutInt16)),
      Slot(static_cast<void (C::*)(N, int)>(&C::PutInt32)),
      Slot(static_cast<void (C::*)(N, float)>(&C::PutFloat)),
      Slot(static_cast<void (C::*)(N, double)>(&C::PutDouble)),
      Slot(static_cast<void (C::*)(N, N)>(&C::PutString)),
      Slot(static_cast<void (C::*)(N, N, int)>(&C::PutBinary)),
      Slot(static_cast<void (C::*)(N, T)>(&C::PutTime)),
      Slot(static_cast<bool (C::*)(N, D, long, bool)>(&C::PutBoolParam)),
      Slot(static_cast<bool (C::*)(N, D, long, char)>(&C::PutByteParam)),
      Slot(static_cast<bool (C::*)(N, D, long, short)>(&C::PutInt16Param)),
      Slot(static_cast<bool (C::*)(N, D, long, int)>(&C::PutInt32Param)),
      Slot(static_cast<bool (C::*)(N, D, long, float)>(&C::PutFloatParam)),
      Slot(static_cast<bool (C::*)(N, D, long, double)>(&C::PutDoubleParam)),
      Slot(static_cast<bool (C::*)(N, D, long, N)>(&C::PutStringParam)),
      Slot(static_cast<bool (C::*)(N, D, long, N)>(&C::PutBinaryParam)),
      Slot(static_cast<bool (C::*)(N, D, long, T)>(&C::PutTimeParam)),
      Slot(static_cast<bool (C::*)(N)>(&C::GetBoolParam)),
      Slot(static_cast<char (C::*)(N)>(&C::GetByteParam)),
      Slot(static_cast<short (C::*)(N)>(&C::GetInt16Param)),
      Slot(static_cast<int (C::*)(N)>(&C::GetInt32Param)),
      Slot(static_cast<float (C::*)(N)>(&C::GetFloatParam)),
      Slot(static_cast<double (C::*)(N)>(&C::GetDoubleParam)),
      Slot(static_cast<void (C::*)(N, char*, int)>(&C::GetStringParam)),
      Slot(static_cast<int (C::*)(N)>(&C::GetByteCountParam)),
      Slot(static_cast<void (C::*)(N, char*)>(&C::GetBinaryParam)),
      Slot(static_cast<T (C::*)(N)>(&C::GetTimeParam)),
      Slot(static_cast<bool (C::*)(N)>(&C::GetIsNullParam)),
      Slot(static_cast<void (C::*)()>(&C::AddNewBegin)),
      Slot(static_cast<void (C::*)()>(&C::AddNewEnd)),
      Slot(static_cast<bool (C::*)(N)>(&C::UpdateBySQL)),
      Slot(static_cast<int (C::*)(N)>(&C::Delete)),
      Slot(static_cast<void (C::*)(N)>(&C::OpenRW)),
      Slot(static_cast<bool (C::*)(N)>(&C::ExecuteSQL)),
      Slot(static_cast<bool (C::*)()>(&C::ExecuteStoreProc)),
      Slot(static_cast<bool (C::*)()>(&C::IsError)),
      Slot(static_cast<void (C::*)(int&, char*, int)>(&C::GetLastError)),
      Slot(static_cast<N (C::*)()>(&C::GetLastSQL)),
  };
}

// An operation inserted in the middle of the interface shifts the later slots, and the loop
// reports each one that moved. One appended after GetLastSQL leaves all 82 listed slots alone, but
// pushes FindColumn from 84 to 85, so the last check catches it. Either change also needs a new
// entry in Slots and new counts here.
TEST(VdoSetAbi, EveryOperationKeepsItsSlotInTheInterfaceTheBaseAndBothBackends) {
  struct Case {
    const char* name;
    // Element i holds the slot of operation i, counted from zero, so Query at index 5 is expected
    // in slot 7.
    std::vector<long> slots;
  };
  // The same template fills all four lists, so equal positions mean the same operation in each
  // class.
  const Case cases[] = {
      {"IVdoSet", Slots<IVdoSet>()},
      {"CVdoSetBase", Slots<CVdoSetBase>()},
      {"CPostgresVdoSet", Slots<CPostgresVdoSet>()},
      {"OracleVdoSet", Slots<OracleVdoSet>()},
  };
  for (const Case& k : cases) {
    // The checks below are shared by all the classes and print only an operation index; the trace
    // adds which class failed.
    SCOPED_TRACE(k.name);
    // The loop runs only as far as the list goes, so an entry dropped from the end would pass
    // unseen without this count. With 82 entries the last one, GetLastSQL, is expected in slot 83.
    ASSERT_EQ(82u, k.slots.size());
    // Slots 0 and 1 are the destructor's.
    for (size_t i = 0; i < k.slots.size(); ++i) EXPECT_EQ((long)i + 2, k.slots[i]) << "operation " << i;
  }
  // The base's own hook comes after the interface.
  EXPECT_EQ(84, Slot(&CVdoSetBase::FindColumn));
}

}  // namespace
