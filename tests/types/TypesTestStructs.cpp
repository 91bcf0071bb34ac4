/*
 * Supplies the member table that describes TestRecord and registers the test structures under
 * their names. Each table entry joins a member's name, type and length to the getter and setter
 * that move its value through an untyped pointer.
 */
#include "TypesTestStructs.h"

namespace zu {
namespace test {

// The casts turn TestRecord methods into the table's common pointer types, so an entry may only be
// called on a TestRecord object.
#define ZU_ENTRY(name, type, len, get, set)                                               \
  {                                                                                       \
    DCMemInfo(name, type, len), static_cast<GetMemP>(&TestRecord::get),                   \
        static_cast<SetMemP>(&TestRecord::set)                                            \
  }

// Lengths must match the member arrays, since setters copy the whole member: Ints is 3 because
// m_ints has three elements. The DC_TYPE_END entry closes the table.
const MSG_ARRAY* TestRecord::GetMemberArr() {
  static const MSG_ARRAY_ENTRY kEntries[] = {
      ZU_ENTRY("Level", DC_TYPE_INT, 1, GetLevel, SetLevel),
      ZU_ENTRY("Ratio", DC_TYPE_FLOAT, 1, GetRatio, SetRatio),
      ZU_ENTRY("Title", DC_TYPE_STRING, 1, GetTitle, SetTitle),
      ZU_ENTRY("Name", DC_TYPE_STRING, 1, GetName, SetName),
      ZU_ENTRY("Raw", DC_TYPE_BINARY, 8, GetRaw, SetRaw),
      ZU_ENTRY("When", DC_TYPE_TIME, 1, GetWhen, SetWhen),
      ZU_ENTRY("On", DC_TYPE_BOOL, 1, GetOn, SetOn),
      ZU_ENTRY("Note", DC_TYPE_VARIANT, 1, GetNote, SetNote),
      ZU_ENTRY("Sub", DC_TYPE_CONTAINER, 1, GetSub, SetSub),
      ZU_ENTRY("Ints", DC_TYPE_INT | DC_TYPE_ARRAY, 3, GetInts, SetInts),
      ZU_ENTRY("Times", DC_TYPE_TIME | DC_TYPE_ARRAY, 2, GetTimes, SetTimes),
      {DCMemInfo("", DC_TYPE_END, 0), nullptr, nullptr},
  };
  static const MSG_ARRAY kArray = {nullptr, kEntries};
  return &kArray;
}

namespace {
IZuRunTimeStruct* NewRecord() { return new TestRecord(); }
IZuRunTimeStruct* NewBlob() { return new TestBlob(); }
IZuRunTimeStruct* NewPlain() { return new TestPlainRts(); }
}  // namespace

void RegisterTestStructs() {
  // Static locals make repeated calls harmless, as each registration object is constructed once.
  static CRunTimeStructRegistor record(TestRecord::Registered(), &NewRecord);
  static CRunTimeStructRegistor blob("Blob5", &NewBlob);
  static CRunTimeStructRegistor plain("PlainRts", &NewPlain);
}

}  // namespace test
}  // namespace zu
