// Version-16 messages and the key/value object: field lists written down by hand, every value
// type through a frame and back, and field lists that lie about their sizes.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <list>
#include <string>
#include <vector>

#include "RenduTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/DozCommonObj.h"
#include "types/ZuDataTypes.h"

using namespace rendu_test;
using zu::test::ToHex;

namespace {

// Builds one field: a 4-byte tag, 24 bytes of key, a 4-byte length and then the value, so the head
// takes 32 bytes and an int field 36. A negative declaredLen writes the value's real size. The
// parameter is 64 bits wide so that a lie such as 0xFFFFFFF0 stays positive; in a 32-bit int it
// would be negative and be taken for the default.
std::string FieldBytes(uint32_t tag, const std::string& key, const std::string& value,
                       int64_t declaredLen = -1) {
  uint32_t L = declaredLen < 0 ? static_cast<uint32_t>(value.size()) : static_cast<uint32_t>(declaredLen);
  std::string f(reinterpret_cast<const char*>(&tag), 4);
  // The cut keeps the head at 32 bytes whatever the key; a key of 24 characters fills its place
  // and leaves no room for a NUL.
  f += Field(key, 24).substr(0, 24);
  f += std::string(reinterpret_cast<const char*>(&L), 4);
  return f + value;
}

// Negative counts are themselves test input (-5 below), so -1 could not serve as the mark for
// "write the real size".
const int64_t kActualSize = INT64_MIN;

// The leading count is the size of the fields in bytes, not their number, and leaves out its own 4
// bytes. A declared -5 turns into a huge unsigned number where the conditional mixes it with
// size(), and the cast to int32_t brings it back to -5.
std::string FieldList(const std::string& fields, int64_t declared = kActualSize) {
  return HostInt(static_cast<int32_t>(declared == kActualSize ? fields.size() : declared)) +
         fields;
}

// Decodes a version-16 field-list frame around `content`; the object stays the message's.
struct Decoded {
  // Builds the header by hand so that only the content varies between cases. When parsing yields
  // no message, got keeps its -1 and obj stays null, so a check of got against 1 catches that too.
  Decoded(Factory& f, const std::string& content) : fac(f) {
    std::string frame = Prefix(16, 2) + Dispatch("i", "C", "request") + content;
    answer = fac.Parse(frame, &msg);
    if (msg != nullptr) got = fac.f->GetMsgContent(msg, &obj, nullptr, 0);
  }
  // Destroying the message ends the life of obj as well, so whatever a test reads through Obj()
  // must be used while the Decoded is in scope. The Factory is held by reference and has to
  // outlive it.
  ~Decoded() { fac.Destroy(msg); }
  CommonObj* Obj() { return static_cast<CommonObj*>(obj); }
  std::list<std::string> Keys() {
    // An empty list comes back both for a missing object and for one without keys; tests check got
    // first to tell the two apart.
    std::list<std::string> keys;
    if (obj) Obj()->GetKeyList(&keys);
    return keys;
  }
  Factory& fac;
  IDozMsg* msg = nullptr;
  VRESULT answer = -1;
  VRESULT got = -1;
  void* obj = nullptr;
};

// Compares a built message with bytes assembled by hand. Tags 1 and 4 are written as plain numbers
// instead of the DC_TYPE constants, so a renumbered constant would fail here rather than change
// both sides alike.
TEST(V16MsgTest, FieldListHasTheDocumentedBytes) {
  Factory fac;
  CommonObj obj;
  int five = 5;
  std::string xy = "xy";
  ASSERT_EQ(0, obj.AddKeyValue("a", DC_TYPE_INT, &five, 1));
  ASSERT_EQ(0, obj.AddKeyValue("s", DC_TYPE_STRING, &xy, 1));
  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, 16, "ID", MSG_CATEGORY_NOTICE, "Cmd", "Csn", &obj,
                                        "src", nullptr, NETDATA_TYPE_RAZ_PROTOCOL));
  MsgGuard guard(fac, msg);
  // The int field takes 32 + 4 = 36 bytes and the string field 32 + 3 = 35, as a string is sent
  // with its NUL; together 71, and 75 with the count itself.
  std::string content = HostInt(71) + FieldBytes(1, "a", HostInt(5)) +
                        FieldBytes(4, "s", std::string("xy\0", 3));
  ASSERT_EQ(75u, content.size());
  std::string expected =
      Prefix(16, 2) + Dispatch("ID", "Cmd", "notice", "Csn", "src", "") + content;
  EXPECT_EQ(ToHex(expected), ToHex(fac.Bytes(msg)));
  EXPECT_EQ(16, msg->GetProtocolVersion());
  EXPECT_EQ(NETDATA_TYPE_RAZ_PROTOCOL, msg->GetMsgType());
}

// Fills one object with scalars, arrays and a nested container, sends it through a frame and reads
// each value back by key. Scalars and strings are added through a pointer to the value, while
// binary data, arrays and the container need a pointer to a pointer, hence pBytes, pInts and the
// rest.
TEST(V16MsgTest, EveryValueTypeComesBackFromAFrame) {
  Factory fac;
  CommonObj obj;
  int i = -7;
  float f = 1.5f;
  unsigned char b = 1;
  ZuSystemTime t = {2025, 6, 3, 18, 12, 30, 45, 999};
  std::string s = "text";
  char bytes[] = {'\0', '\1', '\2'};
  char* pBytes = bytes;
  int ints[] = {1, -2, 3};
  int* pInts = ints;
  float floats[] = {0.5f, 2.5f};
  float* pFloats = floats;
  ZuSystemTime times[] = {t, t};
  times[1].wYear = 2026;
  ZuSystemTime* pTimes = times;
  bool bools[] = {true, false, true};
  bool* pBools = bools;
  // Exactly as long as the key's place in a field, so it travels without a NUL and the reader has
  // to stop at 24 bytes by itself.
  const std::string key24(24, 'k');
  ASSERT_EQ(0, obj.AddKeyValue("i", DC_TYPE_INT, &i, 1));
  ASSERT_EQ(0, obj.AddKeyValue("f", DC_TYPE_FLOAT, &f, 1));
  ASSERT_EQ(0, obj.AddKeyValue("b", DC_TYPE_BOOL, &b, 1));
  ASSERT_EQ(0, obj.AddKeyValue("t", DC_TYPE_TIME, &t, 1));
  ASSERT_EQ(0, obj.AddKeyValue(key24.c_str(), DC_TYPE_STRING, &s, 1));
  ASSERT_EQ(0, obj.AddKeyValue("bin", DC_TYPE_BINARY, &pBytes, 3));
  ASSERT_EQ(0, obj.AddKeyValue("ia", DC_TYPE_INT | DC_TYPE_ARRAY, &pInts, 3));
  ASSERT_EQ(0, obj.AddKeyValue("fa", DC_TYPE_FLOAT | DC_TYPE_ARRAY, &pFloats, 2));
  ASSERT_EQ(0, obj.AddKeyValue("ta", DC_TYPE_TIME | DC_TYPE_ARRAY, &pTimes, 2));
  ASSERT_EQ(0, obj.AddKeyValue("ba", DC_TYPE_BOOL | DC_TYPE_ARRAY, &pBools, 3));
  DataContainer nested(nullptr);
  IDataContainer* pNested = &nested;
  // Adding a container succeeds, yet building the message leaves it out without failing; the key
  // list below therefore ends at "ba".
  ASSERT_EQ(0, obj.AddKeyValue("c", DC_TYPE_CONTAINER, &pNested, 1));

  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, 16, "ID", MSG_CATEGORY_REQUEST, "Cmd", nullptr,
                                        &obj, nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL));
  std::string frame = fac.Bytes(msg);
  // The bytes are already copied into frame, so the values read later come from those bytes and
  // not from the message that was built.
  fac.Destroy(msg);
  // A bool array of 3 is a field of 12 bytes: the elements, then zeros.
  EXPECT_NE(std::string::npos, frame.find(FieldBytes(DC_TYPE_BOOL | DC_TYPE_ARRAY, "ba",
                                                     std::string("\1\0\1\0\0\0\0\0\0\0\0\0", 12))));

  // Decoded puts its own header in front, so the one in frame is dropped first and only the count
  // and the fields are passed on.
  Decoded d(fac, frame.substr(RAZ_PROTOCOL_HEADER_LEN));
  ASSERT_EQ(1, d.answer);
  ASSERT_EQ(1, d.got);
  CommonObj* back = d.Obj();
  EXPECT_EQ((std::list<std::string>{"i", "f", "b", "t", key24, "bin", "ia", "fa", "ta", "ba"}),
            d.Keys())
      << "keys in order, the nested container left out";
  unsigned type = 0, len = 0;
  int gi = 0;
  EXPECT_EQ(0, back->GetValueByKey("i", &type, &gi, &len));
  EXPECT_EQ(-7, gi);
  float gf = 0;
  EXPECT_EQ(0, back->GetValueByKey("f", &type, &gf, &len));
  EXPECT_EQ(1.5f, gf);
  bool gb = false;
  EXPECT_EQ(0, back->GetValueByKey("b", &type, &gb, &len));
  EXPECT_TRUE(gb);
  ZuSystemTime gt = {};
  EXPECT_EQ(0, back->GetValueByKey("t", &type, &gt, &len));
  EXPECT_EQ(0, memcmp(&t, &gt, sizeof(t)));
  std::string gs;
  EXPECT_EQ(0, back->GetValueByKey(key24.c_str(), &type, &gs, &len));
  EXPECT_EQ("text", gs);
  char* gbin = nullptr;
  EXPECT_EQ(0, back->GetValueByKey("bin", &type, &gbin, &len));
  // For binary data len counts bytes; for the arrays below it counts elements, so the int array
  // gives 3 and not 12.
  EXPECT_EQ(std::string(bytes, 3), std::string(gbin, len));
  int* gia = nullptr;
  EXPECT_EQ(0, back->GetValueByKey("ia", &type, &gia, &len));
  EXPECT_EQ((std::vector<int>{1, -2, 3}), std::vector<int>(gia, gia + len));
  float* gfa = nullptr;
  EXPECT_EQ(0, back->GetValueByKey("fa", &type, &gfa, &len));
  EXPECT_EQ((std::vector<float>{0.5f, 2.5f}), std::vector<float>(gfa, gfa + len));
  ZuSystemTime* gta = nullptr;
  EXPECT_EQ(0, back->GetValueByKey("ta", &type, &gta, &len));
  ASSERT_EQ(2u, len);
  // The two times differ only in the year, so this shows that the second element was read from its
  // own place and not repeated from the first.
  EXPECT_EQ(2026, gta[1].wYear);
  bool* gba = nullptr;
  EXPECT_EQ(0, back->GetValueByKey("ba", &type, &gba, &len));
  // The field is 12 bytes long but len must come back as 3 for this to hold: the length on the
  // wire counts 4 bytes for each bool, while the elements themselves lie one byte apart at its
  // start.
  EXPECT_EQ((std::vector<bool>{true, false, true}), std::vector<bool>(gba, gba + len));
  EXPECT_EQ(static_cast<unsigned>(DC_TYPE_BOOL | DC_TYPE_ARRAY), type);
}

// Two kinds of bad field behave differently. One whose head or declared length runs past the list
// ends the reading, and the fields before it are kept. One that fits but cannot be used, such as
// an int of 2 bytes or an unknown tag, is stepped over by its length, and the field after it is
// still read.
TEST(V16MsgTest, LyingFieldListsStopAtTheFirstFieldThatDoesNotFit) {
  const std::string a = FieldBytes(DC_TYPE_INT, "a", HostInt(1));
  const std::string b = FieldBytes(DC_TYPE_INT, "b", HostInt(2));
  // Each case gives the keys that must survive. With a count of 36 + 20, a takes 36 bytes and the
  // 20 left are fewer than a 32-byte head, so b is lost. In the wrapping case the value of w
  // starts at offset 36 + 32 = 68, and 68 + 0xFFFFFFF0 in 32 bits is 52, which looks as if it lay
  // inside the list; a check by that sum would accept it.
  struct Case {
    const char* name;
    std::string content;
    std::list<std::string> keys;
  } cases[] = {
      {"no content", "", {}},
      {"count 0", FieldList(a + b, 0), {}},
      {"negative count", FieldList(a + b, -5), {}},
      {"count beyond the content", FieldList(a + b, 1000), {"a", "b"}},
      {"count cutting the second field", FieldList(a + b, 36 + 20), {"a"}},
      {"length wrapping 32 bits", FieldList(a + FieldBytes(DC_TYPE_BINARY, "w", "zz", 0xFFFFFFF0u) + b),
       {"a"}},
      {"length beyond the content", FieldList(a + FieldBytes(DC_TYPE_STRING, "s", "abc", 1 << 20)),
       {"a"}},
      {"string without NUL", FieldList(FieldBytes(DC_TYPE_STRING, "s", "abc") + a), {"s", "a"}},
      {"key of 24 bytes without NUL", FieldList(FieldBytes(DC_TYPE_INT, std::string(24, 'q'), HostInt(3))),
       {std::string(24, 'q')}},
      {"int shorter than 4 bytes", FieldList(FieldBytes(DC_TYPE_INT, "x", "ab") + a), {"a"}},
      {"unknown tag skipped", FieldList(FieldBytes(0x4000, "u", "zz") + a), {"a"}},
      {"repeated key keeps the first", FieldList(a + FieldBytes(DC_TYPE_INT, "a", HostInt(9))), {"a"}},
      {"half a field head", FieldList(a + std::string(20, 'h')), {"a"}},
  };
  Factory fac;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d(fac, c.content);
    // Even a field list that lies does not make the frame itself fail: parsing answers 1 and the
    // object simply holds fewer keys.
    EXPECT_EQ(1, d.answer);
    ASSERT_EQ(1, d.got);
    EXPECT_EQ(c.keys, d.Keys());
  }
  // The key lists above do not show values. Here the string has no NUL and is the last thing in
  // the message, so reading on to a NUL would leave the content.
  Decoded s(fac, FieldList(FieldBytes(DC_TYPE_STRING, "s", "abc")));
  std::string text;
  unsigned type, len;
  ASSERT_EQ(0, s.Obj()->GetValueByKey("s", &type, &text, &len));
  EXPECT_EQ("abc", text) << "a string stays within its field";
  // Both fields are named "a", so the key list would look the same whichever was kept; only the
  // value, 1 and not 9, shows that the first one stays.
  Decoded r(fac, FieldList(a + FieldBytes(DC_TYPE_INT, "a", HostInt(9))));
  int v = 0;
  ASSERT_EQ(0, r.Obj()->GetValueByKey("a", &type, &v, &len));
  EXPECT_EQ(1, v);
}

// Covers messages whose content is plain text, the version number as received, and the answers for
// arguments that cannot make a message.
TEST(V16MsgTest, TextMessagesAndVersionsInEitherByteOrder) {
  Factory fac;
  IDozMsg* empty = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&empty, 16, "i", MSG_CATEGORY_REQUEST, "C", nullptr,
                                        nullptr, nullptr, nullptr, NETDATA_TYPE_CONFIG));
  MsgGuard g1(fac, empty);
  // Null content is allowed for text: the message is then the header alone, 264 bytes, without
  // even a NUL.
  EXPECT_EQ(ToHex(Prefix(16, 0) + Dispatch("i", "C", "request")), ToHex(fac.Bytes(empty)));

  char text[] = "hello";
  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, 16, "i", MSG_CATEGORY_REQUEST, "C", nullptr, text,
                                        nullptr, nullptr, NETDATA_TYPE_CONFIG));
  MsgGuard g2(fac, msg);
  // The header takes 264 bytes, and "hello" adds 5 characters and its NUL.
  EXPECT_EQ(264u + 6, fac.Bytes(msg).size());

  // Version 17 in host order, a text without its NUL.
  IDozMsg* back = nullptr;
  ASSERT_EQ(1, fac.Parse(Prefix(17, 0, false) + Dispatch("j", "T", "notice") + "abc", &back));
  MsgGuard g3(fac, back);
  EXPECT_EQ(NETDATA_TYPE_CONFIG, back->GetMsgType());
  // Version 17 is accepted on receipt but reported as 16, so callers cannot tell the two apart by
  // this number.
  EXPECT_EQ(16, back->GetProtocolVersion());
  void* content = nullptr;
  ASSERT_EQ(1, fac.f->GetMsgContent(back, &content, nullptr, 0));
  // The frame ended right after the "c", so a NUL must have been put behind the text for it to be
  // read as a C string.
  EXPECT_STREQ("abc", static_cast<char*>(content));
  // Only the content itself can be had from a text message; asking it for a separate instance is
  // answered with 0.
  EXPECT_EQ(0, back->GetMsgContentInstance(&content));

  IDozMsg* none = nullptr;
  // The answers differ by cause: 0 for a category outside the known ones, 2 for a packing or a
  // version that is not supported. In each case the out pointer stays null, so there is nothing to
  // destroy.
  EXPECT_EQ(0, fac.f->CreateFromContent(&none, 16, "i", static_cast<MsgCategoray>(7), "C",
                                        nullptr, text, nullptr, nullptr, NETDATA_TYPE_CONFIG));
  EXPECT_EQ(2, fac.f->CreateFromContent(&none, 16, "i", MSG_CATEGORY_REQUEST, "C", nullptr, text,
                                        nullptr, nullptr, static_cast<MsgPackType>(5)));
  EXPECT_EQ(2, fac.f->CreateFromContent(&none, 32, "i", MSG_CATEGORY_REQUEST, "C", nullptr, text,
                                        nullptr, nullptr, NETDATA_TYPE_CONFIG));
  EXPECT_EQ(nullptr, none);
}

TEST(V16MsgTest, CopiesGoBackThroughTheMessageInterface) {
  Factory fac;
  CommonObj obj;
  int one = 1;
  obj.AddKeyValue("k", DC_TYPE_INT, &one, 1);
  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, 16, "i", MSG_CATEGORY_REQUEST, "C", nullptr, &obj,
                                        nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL));
  MsgGuard guard(fac, msg);
  void* copy = nullptr;
  // The instance is a separate object that the caller holds and must give back, while
  // GetMsgContent lends the message's own, which goes away with the message.
  ASSERT_EQ(1, msg->GetMsgContentInstance(&copy));
  void* own = nullptr;
  ASSERT_EQ(1, msg->GetMsgContent(&own));
  EXPECT_NE(own, copy);
  EXPECT_EQ(static_cast<unsigned>(DC_TYPE_INT), static_cast<CommonObj*>(copy)->GetType("k"));
  EXPECT_EQ(1, msg->PutMsgContentInstance(copy, NETDATA_TYPE_RAZ_PROTOCOL));  // no leak
  // The type passed decides how the memory is released: an object for the field-list type, a
  // malloc block for text. It must match how the pointer was made.
  EXPECT_EQ(1, msg->PutMsgContentInstance(malloc(8), NETDATA_TYPE_CONFIG));
  // An unknown type is refused and the pointer left alone; one lives on the stack, so releasing it
  // here would break the test.
  EXPECT_EQ(0, msg->PutMsgContentInstance(&one, NETDATA_TYPE_MAX));
}

// Tests both sides of the size limit of 10 MiB: data that fills it alone leaves no room for the
// count and the head and gives no message, then a smaller value under the same key goes through.
TEST(V16MsgTest, FieldListBeyondTheScratchBufferBuildsNoMessage) {
  Factory fac;
  CommonObj obj;
  std::vector<char> big(10 * 1024 * 1024, 'b');
  char* p = big.data();
  ASSERT_EQ(0, obj.AddKeyValue("big", DC_TYPE_BINARY, &p, static_cast<unsigned>(big.size())));
  IDozMsg* msg = nullptr;
  EXPECT_EQ(0, fac.f->CreateFromContent(&msg, 16, "i", MSG_CATEGORY_REQUEST, "C", nullptr, &obj,
                                        nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL));
  EXPECT_EQ(nullptr, msg);
  big.resize(big.size() - 4 - 32 - 3);  // exactly fills the scratch buffer
  p = big.data();
  // Setting a key again may change the length of its value as long as the type stays the same.
  ASSERT_EQ(0, obj.SetValueByKey("big", DC_TYPE_BINARY, &p, static_cast<unsigned>(big.size())));
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, 16, "i", MSG_CATEGORY_REQUEST, "C", nullptr, &obj,
                                        nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL));
  // The content is 4 + 32 + 10,485,721 = 10,485,757 bytes, 3 less than 10 MiB, and the header adds
  // 264. The 3 bytes subtracted from the data above are thus not part of the message length.
  EXPECT_EQ(264 + 10 * 1024 * 1024 - 3, msg->GetBufLen());
  fac.Destroy(msg);
}

// With the common type the same object travels as XML text instead of a field list, and the
// receiver builds an object from that text again.
TEST(V16MsgTest, XmlObjectMessagesCarryTheContainerText) {
  Factory fac;
  CommonObj obj;
  int five = 5;
  std::string text = "x y";
  ASSERT_EQ(0, obj.AddKeyValue("a", DC_TYPE_INT, &five, 1));
  ASSERT_EQ(0, obj.AddKeyValue("s", DC_TYPE_STRING, &text, 1));
  // Kept as a string of its own, so the comparison below does not depend on the returned buffer
  // while the message is being built.
  const std::string xml = obj.GetConvertXML();
  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, 16, "i", MSG_CATEGORY_REQUEST, "C", nullptr, &obj,
                                        nullptr, nullptr, NETDATA_TYPE_COMMON));
  std::string frame = fac.Bytes(msg);
  fac.Destroy(msg);
  EXPECT_EQ(ToHex(Prefix(16, 1) + Dispatch("i", "C", "request") + xml + std::string(1, '\0')),
            ToHex(frame));

  // Received without its NUL, the text still ends inside the message.
  IDozMsg* back = nullptr;
  // Cuts off just the closing NUL; the last key and its value must still be read in full.
  ASSERT_EQ(1, fac.Parse(frame.substr(0, frame.size() - 1), &back));
  MsgGuard guard(fac, back);
  EXPECT_EQ(NETDATA_TYPE_COMMON, back->GetMsgType());
  void* content = nullptr;
  ASSERT_EQ(1, fac.f->GetMsgContent(back, &content, nullptr, 0));
  CommonObj* got = static_cast<CommonObj*>(content);
  std::list<std::string> keys;
  got->GetKeyList(&keys);
  EXPECT_EQ((std::list<std::string>{"a", "s"}), keys);
  unsigned type = 0, len = 0;
  std::string s;
  EXPECT_EQ(0, got->GetValueByKey("s", &type, &s, &len));
  EXPECT_EQ("x y", s);

  // An object whose text cannot be made builds no message (no empty object goes out).
  int one = 1;
  CommonObj bad;
  // The object takes a key with spaces inside it, but an XML name cannot hold them, so the trouble
  // shows only when the text is made: GetConvertXML gives null and building the message answers 0.
  ASSERT_EQ(0, bad.AddKeyValue("not a name", DC_TYPE_INT, &one, 1));
  EXPECT_EQ(nullptr, bad.GetConvertXML());
  IDozMsg* none = nullptr;
  EXPECT_EQ(0, fac.f->CreateFromContent(&none, 16, "i", MSG_CATEGORY_REQUEST, "C", nullptr, &bad,
                                        nullptr, nullptr, NETDATA_TYPE_COMMON));
  EXPECT_EQ(nullptr, none);
}

// Pins the number returned for each refusal: 20 for a key already present, 4 for a missing one, 11
// for a value of another type, 10 for an unknown type and 2 for a key that cannot be used.
TEST(V16MsgTest, KeyedObjectRules) {
  CommonObj obj;
  int v = 1, w = 2;
  float f = 1.0f;
  EXPECT_EQ(0, obj.AddKeyValue("key", DC_TYPE_INT, &v, 1));
  EXPECT_EQ(20, obj.AddKeyValue("key", DC_TYPE_INT, &w, 1));
  EXPECT_EQ(20, obj.AddKeyValue("KEY", DC_TYPE_INT, &w, 1)) << "keys compare as members do";
  unsigned type = 0, len = 0;
  int got = 0;
  EXPECT_EQ(0, obj.GetValueByKey("key", &type, &got, &len));
  // The refused adds must not have touched the stored value, so it is still 1 and not 2.
  EXPECT_EQ(1, got);
  EXPECT_EQ(4, obj.SetValueByKey("missing", DC_TYPE_INT, &v, 1));
  EXPECT_EQ(11, obj.SetValueByKey("key", DC_TYPE_FLOAT, &f, 1));
  EXPECT_FALSE(obj.MatchType("key", DC_TYPE_FLOAT));
  // A missing key matches whatever type is asked for, so a true answer does not prove that the key
  // exists; GetType answers DC_TYPE_END for that case.
  EXPECT_TRUE(obj.MatchType("missing", DC_TYPE_FLOAT));
  EXPECT_EQ(static_cast<unsigned>(DC_TYPE_END), obj.GetType("missing"));
  EXPECT_EQ(static_cast<unsigned>(DC_TYPE_END), obj.GetType(nullptr));
  EXPECT_EQ(10, obj.AddKeyValue("odd", 0x4000, &v, 1));
  EXPECT_EQ(2, obj.AddKeyValue(nullptr, DC_TYPE_INT, &v, 1));
  // Keys the container would store changed could never be read back.
  for (std::string bad : {std::string(64, 'l'), std::string(" lead"), std::string("trail "),
                          std::string("")}) {
    EXPECT_EQ(2, obj.AddKeyValue(bad.c_str(), DC_TYPE_INT, &v, 1)) << "'" << bad << "'";
  }
  // 63 characters is the longest key taken; the 64 tried above are refused rather than cut.
  const std::string longest(63, 'm');
  EXPECT_EQ(0, obj.AddKeyValue(longest.c_str(), DC_TYPE_INT, &v, 1));

  // The array ends with a null pointer, keeps the order in which keys were added and has to be
  // given back through ReleaseKeyList.
  const char** list = obj.GetKeyList();
  ASSERT_NE(nullptr, list);
  EXPECT_STREQ("key", list[0]);
  EXPECT_EQ(longest, list[1]);
  EXPECT_EQ(nullptr, list[2]);
  obj.ReleaseKeyList(list);

  CommonObj copy;
  EXPECT_EQ(0, obj.CopyTo(&copy));
  std::list<std::string> keys;
  copy.GetKeyList(&keys);
  EXPECT_EQ((std::list<std::string>{"key", longest}), keys);

  EXPECT_EQ(0, obj.DelKey("key"));
  EXPECT_EQ(4, obj.GetValueByKey("key", &type, &got, &len));
  // A member removed behind the object's back takes its key with it.
  obj.m_cDataContainer.DestoryMember(longest.c_str());
  // The key is still listed when its member is gone, so the first read answers 13 instead of 4 and
  // drops the key. With "key" deleted before, no keys remain, and the list form then returns null,
  // not an empty array.
  EXPECT_EQ(13, obj.GetValueByKey(longest.c_str(), &type, &got, &len));
  EXPECT_EQ(nullptr, obj.GetKeyList());
}

}  // namespace
