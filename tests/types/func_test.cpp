// The plain function interface over a DataContainer and over a self-describing structure.

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "TypesTestStructs.h"

namespace {

using zu::test::TestRecord;

// Each call runs while its table is being built, so row order is execution order: the getter rows
// read what the setter rows stored, and the loops afterwards only compare saved results. Moving a
// row can change the outcome of later ones.
TEST(ContainerFunctions, OneTableOverBothClasses) {
  HDataContainer dc = zuInitContainer("fn");
  ASSERT_NE(nullptr, dc);
  TestRecord rec;
  // The structure goes through the same handle type as a container, but it lives on the stack, so
  // it is never passed to zuDestoryContainer.
  HDataContainer sds = &rec;
  const char* noName = nullptr;
  int ints[3] = {10, 20, 30};
  ZuSystemTime t = {2024, 3, 2, 5, 7, 8, 9, 10};
  HDataContainer sub = zuInitContainer("sub");
  // The value 5 marks this container; it is read back through "into" once the getter rows have
  // copied it out of dc.
  zuBaseObjSetInt32(sub, "k", 5);
  // Both elements are the same handle. The test still owns sub after setting it into dc and
  // destroys it once, at the end.
  HDataContainer subs[2] = {sub, sub};

  // Setters first; each row names the handle, the call and its result.
  struct Case {
    // Printed when a row fails; it is the only thing that tells apart rows sharing one loop.
    const char* what;
    ZuErr got;
    ZuErr expect;
  } sets[] = {
      {"dc int", zuBaseObjSetInt32(dc, "i", 7), ZU_ErrSuccess},
      {"dc float", zuBaseObjSetFloat(dc, "f", 1.5f), ZU_ErrSuccess},
      {"dc bool", zuBaseObjSetBool(dc, "b", true), ZU_ErrSuccess},
      {"dc time", zuBaseObjSetTime(dc, "t", t), ZU_ErrSuccess},
      {"dc int array", zuBaseObjSetInt32Array(dc, "ia", ints, 3), ZU_ErrSuccess},
      {"dc string", zuBaseObjSetString(dc, "s", "hello", 5), ZU_ErrSuccess},
      {"dc container", zuBaseObjSetContainer(dc, "c", sub), ZU_ErrSuccess},
      {"dc container array", zuBaseObjSetContainerArray(dc, "ca", subs, 2), ZU_ErrSuccess},
      {"dc null container", zuBaseObjSetContainer(dc, "c2", nullptr), ZU_ErrNullReturn},
      {"dc string of 0", zuBaseObjSetString(dc, "s0", "x", 0), Zu_ErrEmpty},
      {"dc negative length", zuBaseObjSetBinary(dc, "s0", "x", -1), ZU_ErrParamerErr},
      {"dc null bytes", zuBaseObjSetBinary(dc, "s0", nullptr, 3), ZU_ErrParamerErr},
      {"dc null array", zuBaseObjSetInt32Array(dc, "a0", nullptr, 3), ZU_ErrParamerErr},
      {"dc null name", zuBaseObjSetInt32(dc, noName, 1), ZU_ErrParamerErr},
      {"null handle", zuBaseObjSetInt32(nullptr, "i", 1), ZU_ErrParamerErr},
      {"sds int", zuBaseObjSetInt32(sds, "Level", 3), ZU_ErrSuccess},
      {"sds time", zuBaseObjSetTime(sds, "When", t), ZU_ErrSuccess},
      {"sds time on an int", zuBaseObjSetTime(sds, "Level", t), ZU_ErrParamerErr},
      {"sds int array", zuBaseObjSetInt32Array(sds, "Ints", ints, 3), ZU_ErrSuccess},
      {"sds bytes", zuBaseObjSetBinary(sds, "Raw", "abcdefgh", 8), ZU_ErrSuccess},
      {"sds unknown", zuBaseObjSetInt32(sds, "Nope", 1), ZU_ErrParamerErr},
  };
  for (const Case& c : sets) EXPECT_EQ(c.expect, c.got) << c.what;
  // Still 3 although a later row tried to set a time on "Level": a refused set leaves the field as
  // it was.
  EXPECT_EQ(3, rec.m_level);
  EXPECT_EQ(30, rec.m_ints[2]);

  int iv = -1;
  float fv = 0;
  bool bv = false;
  ZuSystemTime tv;
  char buf[16];
  memset(buf, '#', sizeof buf);
  int count = 0;
  // Filled by two rows, "c" and element 1 of "ca". Both hold a copy of sub, so "k" must read 5
  // whichever came last.
  HDataContainer into = zuInitContainer("into");
  // The bounds follow from the setters: "ia" has 3 elements, so index 2 works and 3 is refused;
  // "s" has 5 bytes, so a length of 4 is refused and 5 works. An unknown name gives ZU_ErrNotExist
  // on the container but ZU_ErrParamerErr on the structure. The structure finds "Level" under
  // "level" too, and refuses to have a member destroyed.
  Case gets[] = {
      {"dc int", zuBaseObjGetInt32(dc, "i", &iv), ZU_ErrSuccess},
      {"dc int at 1 of a scalar", zuBaseObjGetInt32At(dc, "i", 1, &iv), ZU_ErrParamerErr},
      {"dc float", zuBaseObjGetFloat(dc, "f", &fv), ZU_ErrSuccess},
      {"dc bool", zuBaseObjGetBool(dc, "b", &bv), ZU_ErrSuccess},
      {"dc time", zuBaseObjGetTime(dc, "t", &tv), ZU_ErrSuccess},
      {"dc time from an int array", zuBaseObjGetTimeAt(dc, "ia", 0, &tv), ZU_ErrParamerErr},
      {"dc time from an int", zuBaseObjGetTime(dc, "i", &tv), ZU_ErrParamerErr},
      {"dc int at 3 of 3", zuBaseObjGetInt32At(dc, "ia", 3, &iv), ZU_ErrParamerErr},
      {"dc int at 2", zuBaseObjGetInt32At(dc, "ia", 2, &iv), ZU_ErrSuccess},
      {"dc missing", zuBaseObjGetInt32(dc, "zz", &iv), ZU_ErrNotExist},
      {"dc null out", zuBaseObjGetInt32(dc, "i", nullptr), ZU_ErrParamerErr},
      {"dc byte count", zuBaseObjGetByteCount(dc, "s", &count), ZU_ErrSuccess},
      {"dc bytes short buffer", zuBaseObjGetString(dc, "s", buf, 4), ZU_ErrParamerErr},
      {"dc bytes", zuBaseObjGetString(dc, "s", buf, 5), ZU_ErrSuccess},
      {"dc container", zuBaseObjGetContainer(dc, "c", into), ZU_ErrSuccess},
      {"dc container null target", zuBaseObjGetContainer(dc, "c", nullptr), ZU_ErrParamerErr},
      {"dc container from an int", zuBaseObjGetContainer(dc, "i", into), ZU_ErrParamerErr},
      {"dc container at 1", zuBaseObjGetContainerAt(dc, "ca", 1, into), ZU_ErrSuccess},
      {"dc container at 2", zuBaseObjGetContainerAt(dc, "ca", 2, into), ZU_ErrParamerErr},
      {"dc destroy missing", zuBaseObjDestoryMember(dc, "zz"), ZU_ErrNotExist},
      {"sds int", zuBaseObjGetInt32(sds, "level", &iv), ZU_ErrSuccess},
      {"sds int at 1 of a scalar", zuBaseObjGetInt32At(sds, "Level", 1, &iv), ZU_ErrParamerErr},
      {"sds array at 1", zuBaseObjGetInt32At(sds, "Ints", 1, &iv), ZU_ErrSuccess},
      {"sds time from an int array", zuBaseObjGetTimeAt(sds, "Ints", 0, &tv), ZU_ErrParamerErr},
      {"sds int from a string", zuBaseObjGetInt32(sds, "Title", &iv), ZU_ErrParamerErr},
      {"sds bytes", zuBaseObjGetBinary(sds, "Raw", buf, 8), ZU_ErrSuccess},
      {"sds string", zuBaseObjGetString(sds, "Title", buf, 1), ZU_ErrSuccess},
      {"sds unknown", zuBaseObjGetInt32(sds, "Nope", &iv), ZU_ErrParamerErr},
      {"sds destroy", zuBaseObjDestoryMember(sds, "Level"), ZU_ErrVersionNotSupport},
  };
  for (const Case& c : gets) EXPECT_EQ(c.expect, c.got) << c.what;
  EXPECT_EQ(1.5f, fv);
  EXPECT_TRUE(bv);
  // The byte count is the length given to the setter, 5 for "hello", with no terminator added.
  EXPECT_EQ(5, count);
  // Rows after the successful read also pass tv and fail on the member's type, so equality here
  // shows that a refused read leaves the output alone.
  EXPECT_EQ(0, memcmp(&t, &tv, sizeof t));
  int k = 0;
  EXPECT_EQ(ZU_ErrSuccess, zuBaseObjGetInt32(into, "k", &k));
  EXPECT_EQ(5, k);

  // The call takes no capacity for the name, so the buffer has to be large enough beforehand.
  char name[64];
  unsigned type = 0;
  int len = 0;
  // Members keep the order of their first set: i, f, b, t, ia, s gives "s" index 5. Adding a
  // setter row before it shifts this number.
  ASSERT_EQ(ZU_ErrSuccess, zuBaseObjGetMemberInfo(dc, 5, name, &type, &len));
  EXPECT_STREQ("s", name);
  // A member stored with the string setter is reported with the binary type.
  EXPECT_EQ((unsigned)DC_TYPE_BINARY, type);
  EXPECT_EQ(5, len);
  // Index 0 exists, so it is the null name buffer that is refused.
  EXPECT_EQ(ZU_ErrParamerErr, zuBaseObjGetMemberInfo(dc, 0, nullptr, &type, &len));
  EXPECT_EQ(0u, zuBaseObjGetMemberCount(nullptr));
  // The size of the member table in TestRecord; adding an entry there changes this count here and
  // in the SelfDescribing test.
  EXPECT_EQ(11u, zuBaseObjGetMemberCount(sds));
  zuDestoryContainer(nullptr);
  zuDestoryContainer(into);
  zuDestoryContainer(sub);
  zuDestoryContainer(dc);
}

TEST(ContainerFunctions, GetsFromAStructureNeverWriteThroughNull) {
  TestRecord rec;
  rec.m_level = 12;
  memcpy(rec.m_raw, "12345678", 8);
  rec.m_title = "title";
  // One byte more than "Raw" holds. The ninth stays zero and ends the text for the string
  // comparison.
  char out[9] = {0};
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, zuBaseObjGetInt32(&rec, "Level", &v));  // a scalar accessor
  EXPECT_EQ(12, v);
  EXPECT_EQ(ZU_ErrSuccess, zuBaseObjGetBinary(&rec, "Raw", out, 9));
  EXPECT_STREQ("12345678", out);
  char text[8];
  // The fill makes a skipped copy visible: the first byte would be 'x' instead of 't'.
  memset(text, 'x', sizeof text);
  EXPECT_EQ(ZU_ErrSuccess, zuBaseObjGetString(&rec, "Title", text, 8));
  EXPECT_EQ(std::string("t", 1), std::string(text, 1));  // nLen of the entry is 1

  // Copy into a plain container reads the byte block into a buffer of its own.
  std::unique_ptr<IDataContainer> dc(zuInitContainer("copy"));
  ASSERT_EQ(ZU_ErrSuccess, dc->Copy(&rec));
  char* p = nullptr;
  unsigned n = 0;
  // Here p may start null, since the plain container supplies the pointer; the structure refuses
  // the same call on "Raw". The bytes carry no promised terminator, so n bounds the string below.
  ASSERT_EQ(ZU_ErrSuccess, dc->GetMember("Raw", p, n));
  EXPECT_EQ("12345678", std::string(p, n));
  DCMemInfo info;
  EXPECT_EQ(ZU_ErrNotExist, dc->GetMemberInfo("Note", info));  // variants are passed over
  EXPECT_EQ(ZU_ErrParamerErr, rec.Copy(dc.get()));              // another run-time name

  TestRecord other;
  other.m_level = 1;
  // Between two records of the same kind the whole title is copied, although the string getter
  // above yields only the entry's one byte.
  ASSERT_EQ(ZU_ErrSuccess, other.Copy(&rec));
  EXPECT_EQ(12, other.m_level);
  EXPECT_EQ(0, memcmp(rec.m_raw, other.m_raw, 8));
  EXPECT_EQ("title", other.m_title);
}

TEST(SelfDescribing, OperationsOnTheMemberTable) {
  TestRecord rec;
  EXPECT_STREQ("SDS", rec.Name());
  EXPECT_EQ(11u, rec.GetMemberCount());
  DCMemInfo info;
  EXPECT_EQ(ZU_ErrSuccess, rec.GetMemberInfo("ints", info));
  EXPECT_EQ((unsigned)(DC_TYPE_INT | DC_TYPE_ARRAY), info.nType);
  EXPECT_EQ(ZU_ErrParamerErr, rec.GetMemberInfo("nope", info));
  // Valid indexes are 0 to 10, so 11 is the first one past the table.
  EXPECT_EQ(ZU_ErrParamerErr, rec.GetMemberInfo(11u, info));
  unsigned n = 0;
  EXPECT_EQ(ZU_ErrSuccess, rec.GetMemberSize("Raw", n));
  EXPECT_EQ(8u, n);
  // Index 9 is "Ints". Its size is counted in elements, 3, and not in bytes.
  EXPECT_EQ(ZU_ErrSuccess, rec.GetMemberSize(9u, n));
  EXPECT_EQ(3u, n);
  int three[3] = {4, 5, 6};
  EXPECT_EQ(ZU_ErrSuccess, rec.SetMember(9u, three, 3u));  // by index, like by name
  EXPECT_EQ(6, rec.m_ints[2]);
  int* p = nullptr;
  EXPECT_EQ(ZU_ErrParamerErr, rec.GetMember("Level", p, n));  // an array getter on a scalar
  char* none = nullptr;
  EXPECT_EQ(ZU_ErrParamerErr, rec.GetMember("Raw", none, n));  // no buffer to copy into
  IDataContainer* c = nullptr;
  EXPECT_EQ(ZU_ErrSuccess, rec.GetMember("Sub", c));
  // The getter returns the address of the member itself, so c is valid only as long as rec and
  // must not be destroyed by the caller.
  EXPECT_EQ(&rec.m_sub, c);
  EXPECT_EQ(ZU_ErrParamerErr, rec.GetMember("Level", c));
  // Index 0 is a valid member; removal is refused because the table is fixed.
  EXPECT_EQ(ZU_ErrVersionNotSupport, rec.DestoryMember(0u));
  EXPECT_EQ(ZU_ErrParamerErr, rec.Copy(nullptr));
  ZuVariant v("42");
  // The name again matches without regard to case, and the stored text "42" is turned into a
  // number only when it is read.
  EXPECT_EQ(ZU_ErrSuccess, rec.SetMember("note", v));
  EXPECT_EQ(42, (int)rec.m_note);
}

}  // namespace
