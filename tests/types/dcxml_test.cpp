// The container XML form: the exact text, round trips of every kind, registered structures,
// texts the writer must refuse and damaged texts for the readers.

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TypesTestStructs.h"
#include "ZuTestSupport.h"
#include "ZuTimeTestUtil.h"
#include "types/ZuDCXMLAssist.h"

using zu::test::SystemTime;

namespace {

using zu::test::TestRecord;

// The readers hand a new container back through a reference argument and leave its deletion to the
// caller. Wrapping it at once matters because a failed ASSERT returns from the test early.
typedef std::unique_ptr<IDataContainer> Owned;

// Expected texts are compared byte for byte, so the newline after the declaration counts. The
// handwritten texts below leave the declaration out and still read.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n";

// Writes c and returns the text, or an empty string when the write fails. The buffer starts as a
// non-null junk pointer so that a refusal passes only if Set itself clears it. A wrong result is
// recorded without stopping the test, so callers go on with what they get.
std::string ToText(IDataContainer* c, ZuErr expect = ZU_ErrSuccess) {
  char* buffer = reinterpret_cast<char*>(1);
  ZuErr r = ICZuDCXMLAssist::Set(c, buffer);
  EXPECT_EQ(expect, r);
  if (r != ZU_ErrSuccess) {
    EXPECT_EQ(nullptr, buffer);
    return std::string();
  }
  std::string text(buffer);
  // Set allocates the text as an array for the caller, so it is copied into the string first and
  // then freed with delete[].
  delete[] buffer;
  return text;
}

// The pointer starts as junk here too: Get must overwrite it on failure as well, or Owned would
// delete address 1. A failed read may still hand back a container, which is why the result is
// wrapped whatever the code.
Owned FromText(const std::string& text, ZuErr expect = ZU_ErrSuccess) {
  IDataContainer* c = reinterpret_cast<IDataContainer*>(1);
  // Get takes a writable char*, so it works on a copy and the caller's text stays usable. For an
  // empty text, &copy[0] is still valid and points at the terminating NUL.
  std::string copy = text;
  EXPECT_EQ(expect, ICZuDCXMLAssist::Get(c, &copy[0])) << text;
  return Owned(c);
}

// Compares every byte, the day of week included. Since the text does not carry that day, times
// read back must be compared with ones built with 0 as the last argument.
bool SameTime(const ZuSystemTime& a, const ZuSystemTime& b) { return memcmp(&a, &b, sizeof a) == 0; }

class DcXml : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    zu::test::TempDirTest::SetUp();
    // Reading by name finds only registered structures, so this comes before any test body; it
    // runs again for each test of the fixture.
    zu::test::RegisterTestStructs();
  }
};

TEST_F(DcXml, AlarmTextByteForByteAndBack) {
  DataContainer alarm("Alarm");
  alarm.SetMember("Level", 3);
  std::string text = ToText(&alarm);
  // Index counts members from 0 and leaves the Name element out, so Level has 0. A single int has
  // Type 1 and Len 1.
  EXPECT_EQ(std::string(kDecl) +
                "<Alarm><Name>Alarm</Name><Level Type=\"1\" Len=\"1\" Index=\"0\">3</Level></Alarm>\n",
            text);
  Owned back = FromText(text);
  ASSERT_TRUE(back);
  EXPECT_STREQ("Alarm", back->Name());
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, back->GetMember("Level", v));
  EXPECT_EQ(3, v);

  // A member called like the Name element keeps its own element.
  DataContainer named("N");
  named.SetMember("Name", 5);
  named.SetMember("After", 6);
  EXPECT_EQ(std::string(kDecl) +
                "<N><Name>N</Name><Name Type=\"1\" Len=\"1\" Index=\"0\">5</Name>"
                "<After Type=\"1\" Len=\"1\" Index=\"1\">6</After></N>\n",
            ToText(&named));
  back = FromText(ToText(&named));
  ASSERT_TRUE(back);
  EXPECT_STREQ("N", back->Name());
  // Three elements stand under the root, but the first Name becomes the container's own name, so
  // two members remain.
  ASSERT_EQ(2u, back->GetMemberCount());
  EXPECT_EQ(ZU_ErrSuccess, back->GetMember("Name", v));
  EXPECT_EQ(5, v);

  // An empty name cannot be an XML element name, so the root element is called root and Name is
  // written empty. The Len of a string counts its NUL: "x" gives 2. The array's Type 65537 is
  // 65536 plus the 1 of an int, and its Len is the number of value elements.
  DataContainer unnamed("");
  unnamed.SetMember("a", std::string("x"));
  int two[2] = {5, -6};
  unnamed.SetMember("arr", two, 2u);
  EXPECT_EQ(std::string(kDecl) +
                "<root><Name/><a Type=\"4\" Len=\"2\" Index=\"0\">x</a>"
                "<arr Type=\"65537\" Len=\"2\" Index=\"1\"><value>5</value><value>-6</value></arr>"
                "</root>\n",
            ToText(&unnamed));
}

TEST_F(DcXml, EveryKindRoundTripsThroughADataContainer) {
  const std::string gbkName = zu::test::Gbk(u8"温度");
  // The text already holds "&amp;" literally. It comes back unchanged only if the writer escapes
  // that ampersand too and the reader unescapes exactly once.
  const std::string gbkText = zu::test::Gbk(u8"中文 a&amp;b <tag> & \"q\"");
  DataContainer src("Dev");
  src.SetMember("i", -42);
  src.SetMember("f", 2.5f);
  src.SetMember("s", gbkText);
  src.SetMember(gbkName.c_str(), 7);
  src.SetMember("b", true);
  char bytes[6] = {'a', 'b', 'c', 0, 'z', 'z'};
  src.SetMember("bin", bytes, 6u);
  // The last argument is the day of week, nonzero here and in the array below so that its loss in
  // the round trip shows.
  ZuSystemTime t = SystemTime(2024, 3, 5, 7, 8, 9, 10, 2);
  src.SetMember("t", t);
  int ints[3] = {1, -2, 3};
  float floats[2] = {0.5f, -1.25f};
  bool bools[3] = {true, false, true};
  ZuSystemTime times[2] = {t, SystemTime(1999, 12, 31, 23, 59, 59, 999, 5)};
  src.SetMember("ia", ints, 3u);
  src.SetMember("fa", floats, 2u);
  src.SetMember("ba", bools, 3u);
  src.SetMember("ta", times, 2u);
  DataContainer leaf("leaf");
  leaf.SetMember("deep", std::string("x<y"));
  src.SetMember("c", (IDataContainer*)&leaf);
  IDataContainer* leaves[2] = {&leaf, &leaf};
  src.SetMember("ca", leaves, 2u);

  Owned back = FromText(ToText(&src));
  ASSERT_TRUE(back);
  ASSERT_EQ(src.GetMemberCount(), back->GetMemberCount());
  // Members are paired by index, not by name, so this also checks that reading keeps their order.
  for (unsigned i = 0; i < src.GetMemberCount(); ++i) {
    DCMemInfo a, b;
    ASSERT_EQ(ZU_ErrSuccess, src.GetMemberInfo(i, a));
    ASSERT_EQ(ZU_ErrSuccess, back->GetMemberInfo(i, b));
    EXPECT_STREQ(a.sMemName, b.sMemName);
    EXPECT_EQ(a.nType, b.nType) << a.sMemName;
    // A byte block reads back no longer than its text and the NUL it stops at.
    EXPECT_EQ(std::string(a.sMemName) == "bin" ? 4u : a.nLen, b.nLen) << a.sMemName;
  }
  // The results of these reads are not checked, but the starting values differ from the expected
  // ones, and iv still holds -42 when 7 is read into it, so a failed read would show.
  int iv = 0;
  float fv = 0;
  bool bv = false;
  std::string sv;
  back->GetMember("i", iv);
  EXPECT_EQ(-42, iv);
  back->GetMember("f", fv);
  EXPECT_EQ(2.5f, fv);
  back->GetMember("s", sv);
  EXPECT_EQ(gbkText, sv);
  back->GetMember(gbkName.c_str(), iv);
  EXPECT_EQ(7, iv);
  back->GetMember("b", bv);
  EXPECT_TRUE(bv);
  // The test does not free the blocks and arrays it gets from here on, and uses them only while
  // back is alive.
  char* p = nullptr;
  unsigned n = 0;
  back->GetMember("bin", p, n);
  EXPECT_EQ(std::string("abc\0", 4), std::string(p, n));  // the text stops at the NUL
  ZuSystemTime tv;
  back->GetMember("t", tv);
  EXPECT_TRUE(SameTime(SystemTime(2024, 3, 5, 7, 8, 9, 10, 0), tv));  // no day of week
  int* ip = nullptr;
  back->GetMember("ia", ip, n);
  EXPECT_EQ(0, memcmp(ints, ip, sizeof ints));
  float* fp = nullptr;
  back->GetMember("fa", fp, n);
  EXPECT_EQ(0, memcmp(floats, fp, sizeof floats));
  bool* bp = nullptr;
  back->GetMember("ba", bp, n);
  EXPECT_EQ(0, memcmp(bools, bp, sizeof bools));
  ZuSystemTime* tp = nullptr;
  back->GetMember("ta", tp, n);
  ASSERT_EQ(2u, n);
  EXPECT_TRUE(SameTime(SystemTime(1999, 12, 31, 23, 59, 59, 999, 0), tp[1]));
  IDataContainer* c = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, back->GetMember("c", c));
  // A nested container comes back under its member name "c", but its own name "leaf" is lost.
  EXPECT_STREQ("", c->Name());
  c->GetMember("deep", sv);
  EXPECT_EQ("x<y", sv);
  IDataContainer** cs = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, back->GetMember("ca", cs, n));
  ASSERT_EQ(2u, n);
  cs[1]->GetMember("deep", sv);
  EXPECT_EQ("x<y", sv);
}

// Too long a text is cut, not refused, and a read returns at most 1,023 bytes. 1,021 letters and
// the two-byte character fill that exactly and survive; 1,022 letters and the character would need
// 1,024, so the whole character goes and 1,022 bytes remain. Half a character would be broken GBK,
// which the writer refuses.
TEST_F(DcXml, LongTextsAreCutOnWholeCharacters) {
  const std::string gbk = "\xd6\xd0";  // one two-byte character
  struct Case {
    const char* what;
    std::string value;
    std::string read;  // after Set and Get
  } cases[] = {
      {"1,030 ASCII", std::string(1030, 'a'), std::string(1023, 'a')},
      {"written cut before a split character", std::string(1023, 'a') + gbk + "b",
       std::string(1023, 'a')},
      {"read cut before a split character", std::string(1022, 'a') + gbk + "b",
       std::string(1022, 'a')},
      {"whole character at the read limit", std::string(1021, 'a') + gbk + "b",
       std::string(1021, 'a') + gbk},
  };
  for (const Case& c : cases) {
    DataContainer d("t");
    d.SetMember("s", c.value);
    std::string text = ToText(&d);
    Owned back = FromText(text);
    ASSERT_TRUE(back) << c.what;
    std::string got;
    EXPECT_EQ(ZU_ErrSuccess, back->GetMember("s", got)) << c.what;
    EXPECT_EQ(c.read, got) << c.what;
  }
}

TEST_F(DcXml, RegisteredStructuresComeBackAsThemselves) {
  TestRecord rec;
  rec.m_level = 4;
  rec.m_ratio = 0.75f;
  rec.m_title = "t&itle";
  rec.m_name = "named";
  memcpy(rec.m_raw, "rawbyte", 8);  // 7 characters: at most Len - 1 are read
  rec.m_when = SystemTime(2020, 1, 2, 3, 4, 5, 6, 4);
  rec.m_on = true;
  rec.m_note = ZuVariant(12);
  rec.m_sub.SetMember("inner", 8);
  rec.m_ints[0] = 1;
  rec.m_ints[2] = 3;
  rec.m_times[1] = SystemTime(2021, 2, 3, 4, 5, 6, 7, 1);
  std::string text = ToText(&rec);
  EXPECT_NE(std::string::npos, text.find("<TestRecord><Name>TestRecord</Name><Level Type=\"1\""))
      << text;
  // The variant has a Type of its own, 128, though it holds an int: the text does not say what
  // kind of value is inside.
  EXPECT_NE(std::string::npos, text.find("<Note Type=\"128\" Len=\"1\" Index=\"7\">12</Note>"));
  // In a registered structure a string's Len is 1, not its size with the NUL as in a plain
  // container. This Name is the member, apart from the Name element that opens the structure.
  EXPECT_NE(std::string::npos, text.find("<Name Type=\"4\" Len=\"1\" Index=\"3\">named</Name>"));

  Owned back = FromText(text);
  // The cast succeeds only if Get found the class by the Name in the text and built it. r borrows
  // from back, which keeps ownership.
  TestRecord* r = dynamic_cast<TestRecord*>(back.get());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(4, r->m_level);
  EXPECT_EQ(0.75f, r->m_ratio);
  EXPECT_EQ("t&itle", r->m_title);
  EXPECT_EQ("named", r->m_name);
  EXPECT_EQ(0, memcmp("rawbyte", r->m_raw, 8));
  EXPECT_TRUE(SameTime(SystemTime(2020, 1, 2, 3, 4, 5, 6, 0), r->m_when));
  EXPECT_TRUE(r->m_on);
  EXPECT_EQ(12, (int)r->m_note);
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, r->m_sub.GetMember("inner", v));
  EXPECT_EQ(8, v);
  EXPECT_EQ(0, memcmp(rec.m_ints, r->m_ints, sizeof rec.m_ints));
  EXPECT_TRUE(SameTime(SystemTime(2021, 2, 3, 4, 5, 6, 7, 0), r->m_times[1]));

  // The same text read as a plain container passes the variant over.
  IDataContainer* dc = nullptr;
  std::string copy = text;
  // GetDC builds a plain container even when the Name is registered, where Get made a TestRecord
  // from the same text.
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::GetDC(dc, &copy[0]));
  Owned dcOwner(dc);
  EXPECT_EQ(nullptr, dynamic_cast<TestRecord*>(dc));
  EXPECT_STREQ("TestRecord", dc->Name());
  DCMemInfo info;
  EXPECT_EQ(ZU_ErrNotExist, dc->GetMemberInfo("Note", info));
  std::string name;
  EXPECT_EQ(ZU_ErrSuccess, dc->GetMember("Name", name));
  EXPECT_EQ("named", name);
}

TEST_F(DcXml, StructureReadingFromPartialTexts) {
  // Missing scalars read their empty values; a nested member without an element keeps its
  // value; a missing array fails.
  TestRecord given;
  // 99 is neither the default nor in the text, so the -1 expected below proves that the missing
  // element was read as empty and not skipped.
  given.m_level = 99;
  given.m_sub.SetMember("kept", 1);
  // A non-null pointer makes GetSDS fill that object in place, so the pointer must come back
  // unchanged and nothing new is there to delete. The elements below carry no Type or Len, as the
  // structure itself gives the kinds and array sizes.
  IDataContainer* sds = &given;
  std::string text =
      "<TestRecord><Name>TestRecord</Name><Ints><value>1</value><value>2</value>"
      "<value>3</value></Ints><Times><value/><value/></Times></TestRecord>";
  EXPECT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::GetSDS(sds, &text[0]));
  EXPECT_EQ(&given, sds);
  EXPECT_EQ(-1, given.m_level);
  EXPECT_EQ(-1.0f, given.m_ratio);
  EXPECT_EQ("", given.m_title);
  EXPECT_FALSE(given.m_on);
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, given.m_sub.GetMember("kept", v));
  EXPECT_EQ(3, given.m_ints[2]);

  std::string noArray = "<TestRecord><Name>TestRecord</Name></TestRecord>";
  EXPECT_EQ(ZU_ErrParamerErr, ICZuDCXMLAssist::GetSDS(sds, &noArray[0]));

  // With a null pointer the object must be created from the Name in the text; an unregistered name
  // leaves the pointer null.
  IDataContainer* none = nullptr;
  std::string unregistered = "<X><Name>NotRegistered</Name></X>";
  EXPECT_EQ(ZU_ErrParamerErr, ICZuDCXMLAssist::GetSDS(none, &unregistered[0]));
  EXPECT_EQ(nullptr, none);
}

TEST_F(DcXml, WriterRefusesWhatTheDocumentCannotHold) {
  // Member and root names become element names, so XML's rules apply: no blanks and no leading
  // digit. XML 1.0 has no way to hold byte 0x01, and 0x81 is a GBK lead byte with nothing after
  // it.
  struct Case {
    const char* what;
    const char* container;
    const char* member;
    std::string text;
  } cases[] = {
      {"member name with a blank", "ok", "a b", "x"},
      {"member name starting with a digit", "ok", "1st", "x"},
      {"root name with a blank", "a b", "m", "x"},
      {"control byte in a text", "ok", "m", "a\x01"},
      {"broken GBK in a text", "ok", "m", "a\x81"},
  };
  for (const Case& c : cases) {
    DataContainer d(c.container);
    // The container itself accepts these names and texts; the refusal comes only when it is
    // written.
    ASSERT_EQ(ZU_ErrSuccess, d.SetMember(c.member, c.text)) << c.what;
    // ToText reports failures without knowing the case, so the trace adds its name.
    SCOPED_TRACE(c.what);
    ToText(&d, ZU_ErrParamerErr);
  }
  ToText(nullptr, ZU_ErrParamerErr);
}

TEST_F(DcXml, DamagedTextsForTheReaders) {
  // The PlainRts case must leave no object behind. The count is compared with this earlier one, so
  // objects alive before the test do not matter.
  int plainAlive = zu::test::TestPlainRts::Alive();
  // Text that does not parse gives ZU_ErrNullReturn and no container. Damage inside a member gives
  // ZU_ErrParamerErr, yet the container made so far is handed back and must be deleted. An array
  // fails when it holds fewer values than its Len promises, and a failure in a nested container
  // fails the whole read.
  struct Case {
    const char* what;
    std::string text;
    ZuErr expect;
    bool created;
  } cases[] = {
      {"not XML", "<a><b></a>", ZU_ErrNullReturn, false},
      {"empty", "", ZU_ErrNullReturn, false},
      {"too few values", "<d><Name>d</Name><a Type=\"65537\" Len=\"2\"><value>1</value></a></d>",
       ZU_ErrParamerErr, true},
      {"negative Len", "<d><a Type=\"65537\" Len=\"-1\"/></d>", ZU_ErrParamerErr, true},
      {"huge Len", "<d><a Type=\"65552\" Len=\"2000000000\"><value/></a></d>", ZU_ErrParamerErr,
       true},
      {"container array short",
       "<d><a Type=\"65600\" Len=\"3\"><value><x Type=\"1\">1</x></value></a></d>",
       ZU_ErrParamerErr, true},
      {"nested array short",
       "<d><c Type=\"64\" Len=\"1\"><a Type=\"65537\" Len=\"5\"/></c></d>", ZU_ErrParamerErr,
       true},
      {"registered name that is no container", "<d><Name>PlainRts</Name></d>", ZU_ErrParamerErr,
       false},
      {"absent attributes and texts", "<d><a/><b Type=\"1\"/><c Type=\"1\"><x/></c></d>",
       ZU_ErrSuccess, true},
  };
  for (const Case& c : cases) {
    Owned back = FromText(c.text, c.expect);
    EXPECT_EQ(c.created, back != nullptr) << c.what;
  }
  EXPECT_EQ(plainAlive, zu::test::TestPlainRts::Alive());

  Owned back = FromText("<d><a/><b Type=\"1\"/><c Type=\"1\"><x/></c></d>");
  ASSERT_TRUE(back);
  // The element without a Type is passed over without an error, which leaves b and c.
  ASSERT_EQ(2u, back->GetMemberCount());
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, back->GetMember("b", v));
  EXPECT_EQ(0, v);  // an element without text reads as ""
  EXPECT_EQ(ZU_ErrSuccess, back->GetMember("c", v));
  EXPECT_EQ(-1, v);  // an element holding an element cannot be read as text
}

TEST_F(DcXml, IndentedTextReadsInFull) {
  // The line breaks and blanks between elements must count neither as members nor as array values.
  Owned back = FromText(
      "<d>\n  <Name>d</Name>\n  <a Type=\"1\" Len=\"1\" Index=\"0\">5</a>\n  <b Type=\"65537\" "
      "Len=\"2\">\n    <value>1</value>\n    <value>2</value>\n  </b>\n</d>\n");
  ASSERT_TRUE(back);
  EXPECT_EQ(2u, back->GetMemberCount());
  int* p = nullptr;
  unsigned n = 0;
  ASSERT_EQ(ZU_ErrSuccess, back->GetMember("b", p, n));
  ASSERT_EQ(2u, n);
  EXPECT_EQ(2, p[1]);
}

TEST_F(DcXml, FilesRoundTripAndANullPathCreatesNothing) {
  DataContainer d("File");
  d.SetMember("n", 1);
  EXPECT_EQ(ZU_ErrParamerErr, ICZuDCXMLAssist::SaveFile(&d, nullptr));
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(&d, "d.xml"));
  IDataContainer* c = nullptr;
  // LoadFile, like Get, chooses the class by Name and LoadDC always makes a plain container.
  // "File" is not a registered name, so LoadSDS on the same file fails below.
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::LoadFile(c, "d.xml"));
  Owned owner(c);
  EXPECT_STREQ("File", c->Name());
  IDataContainer* dc = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::LoadDC(dc, "d.xml"));
  Owned owner2(dc);
  EXPECT_EQ(1u, dc->GetMemberCount());
  IDataContainer* none = nullptr;
  EXPECT_EQ(ZU_ErrParamerErr, ICZuDCXMLAssist::LoadSDS(none, "d.xml"));
  // A file that cannot be opened gives the same code as text that does not parse, while a null
  // path is a parameter error.
  EXPECT_EQ(ZU_ErrNullReturn, ICZuDCXMLAssist::LoadFile(none, "missing.xml"));
  EXPECT_EQ(ZU_ErrParamerErr, ICZuDCXMLAssist::LoadFile(none, nullptr));

  TestRecord rec;
  rec.m_level = 17;
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(&rec, "r.xml"));
  // Starting from null makes LoadSDS create the record, so the test owns it, unlike the object
  // filled in place by GetSDS above.
  IDataContainer* s = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::LoadSDS(s, "r.xml"));
  Owned owner3(s);
  ASSERT_NE(nullptr, dynamic_cast<TestRecord*>(s));
  EXPECT_EQ(17, static_cast<TestRecord*>(s)->m_level);
}

}  // namespace
