// The JSON wrapper: building, reading, parsing and the compact writer.

#include <gtest/gtest.h>

#include <cmath>

#include <string.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "ZuTestSupport.h"
#include "ZuTimeTestUtil.h"
#include "json/ZuJson.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using zu::test::Gbk;

using zu::test::SystemTime;

namespace {

// Gives the compact text of a node, or "<failed>" when a step fails, which then shows up as a
// mismatch in the caller's comparison. The node stays the caller's to release; the document made
// here is temporary.
std::string Write(HJsonNode node) {
  HJsonDoc doc = zuJsonCreate();
  std::string out = "<failed>";
  if (zuJsonGenerateJsonDoc(doc, node) == 0) {
    int len = zuJsonGetDocLen(doc);
    // The length already counts the closing NUL, so the buffer needs no extra byte and can be read
    // as a C string.
    std::vector<char> buf((size_t)len);
    if (zuJsonGetDoc(doc, buf.data(), len) == 0) out = buf.data();
  }
  zuJsonDestory(doc);
  return out;
}

// A parsed document and its top node, released at the end of the scope.
struct Parsed {
  // Parse failures are kept in rc rather than asserted, because some tests expect them. Check rc
  // before using node.
  explicit Parsed(const std::string& text) : doc(zuJsonCreate()) {
    rc = zuJsonParse(doc, text.c_str());
    node = zuJsonGetParsedNode(doc);
  }
  // The node is reached through doc and is not destroyed separately. A copy of this struct would
  // release the same doc twice, so keep it a local that is not copied.
  ~Parsed() { zuJsonDestory(doc); }
  HJsonDoc doc;
  HJsonNode node;
  int rc;
};

}  // namespace

TEST(JsonWriteTest, MembersInNameOrderWithoutBlanksAndALineBreak) {
  HJsonNode n = zuJsonNodeCreate();
  ASSERT_EQ(zuJsonNodeAddInt(n, "b", 1), 0);
  ASSERT_EQ(zuJsonNodeAddString(n, "a", "x"), 0);
  HJsonDoc doc = zuJsonCreate();
  // A new document has empty text, so its length is 1 for the NUL.
  EXPECT_EQ(zuJsonGetDocLen(doc), 1);
  ASSERT_EQ(zuJsonGenerateJsonDoc(doc, n), 0);
  // The text has 15 characters and a line break, and the NUL makes 17. A buffer of 16 is therefore
  // one byte short and gives 7, after which the same call with 17 still succeeds.
  EXPECT_EQ(zuJsonGetDocLen(doc), 17);
  char buf[17];
  EXPECT_EQ(zuJsonGetDoc(doc, buf, 16), 7);
  ASSERT_EQ(zuJsonGetDoc(doc, buf, 17), 0);
  EXPECT_STREQ(buf, "{\"a\":\"x\",\"b\":1}\n");
  zuJsonDestory(doc);
  zuJsonNodeDestory(n);
}

TEST(JsonWriteTest, GbkBytesPassThroughUnchanged) {
  const std::string gbk = Gbk(u8"中文\"引号\"");
  HJsonNode n = zuJsonNodeCreate();
  ASSERT_EQ(zuJsonNodeAddString(n, Gbk(u8"名").c_str(), gbk.c_str()), 0);
  // The quotes inside the value gain a backslash while the GBK bytes around them stay as they
  // were. Parsing the result below must undo the escaping and give the first bytes back.
  EXPECT_EQ(Write(n), "{\"" + Gbk(u8"名") + "\":\"" + Gbk(u8"中文\\\"引号\\\"") + "\"}\n");

  Parsed p(Write(n));
  ASSERT_EQ(p.rc, 0);
  char buf[64];
  ASSERT_EQ(zuJsonNodeGetStringValue(p.node, Gbk(u8"名").c_str(), buf, sizeof(buf)), 0);
  EXPECT_EQ(std::string(buf), gbk);
  zuJsonNodeDestory(n);
}

TEST(JsonWriteTest, SameTextAsJsonCppForAsciiValues) {
  // The long text gathers the cases where writers tend to differ: the largest unsigned 64-bit
  // number, exponents, negative values, control characters, the slash, and empty or nested
  // containers. The short ones check that a top value need not be an object.
  const char* texts[] = {
      "{\"i\":-12,\"u\":18446744073709551615,\"big\":5000000000,\"d\":[0.1,1.0,-2.5,1e300,3e-7,0.0],"
      "\"s\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f~\\u007f\",\"t\":true,\"f\":false,\"n\":null,"
      "\"o\":{\"z\":{},\"a\":[]},\"nested\":[[1,[2,{\"k\":[3]}]],\"\"]}",
      "[]", "\"top\"", "7", "-0.0", "null"};
  for (const char* text : texts) {
    Json::Value v;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(text, v)) << text;
    Json::FastWriter fast;
    Parsed p(text);
    ASSERT_EQ(p.rc, 0) << text;
    // JsonCpp parses the same text on its own and its FastWriter gives the reference, line break
    // included, so no expected strings are kept here.
    EXPECT_EQ(Write(p.node), fast.write(v)) << text;
  }
}

TEST(JsonBuildTest, TimesAndNumbers) {
  HJsonNode n = zuJsonNodeCreate();
  ASSERT_EQ(zuJsonNodeAddSystime(n, "t", SystemTime(2024, 3, 5, 7, 8, 9, 10)), 0);
  ASSERT_EQ(zuJsonNodeAddDouble(n, "d", 2.5), 0);
  ASSERT_EQ(zuJsonNodeAddInt(n, "i", -3), 0);
  // The seconds are written without a leading zero, so 9 gives "07:08:9", and the 10 milliseconds
  // are dropped. Code that compares or splits this text depends on that form.
  EXPECT_EQ(Write(n), "{\"d\":2.5,\"i\":-3,\"t\":\"2024-03-05 07:08:9\"}\n");
  ZuSystemTime t = {};
  // Values set beforehand show that the reader fills the date and time down to the second and
  // leaves these two fields alone, since the text carries neither.
  t.wMilliseconds = 77;
  t.wDayOfWeek = 4;
  ASSERT_EQ(zuJsonNodeGetSystimeValue(n, "t", t), 0);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wMonth, 3);
  EXPECT_EQ(t.wDay, 5);
  EXPECT_EQ(t.wHour, 7);
  EXPECT_EQ(t.wMinute, 8);
  EXPECT_EQ(t.wSecond, 9);
  EXPECT_EQ(t.wMilliseconds, 77);
  EXPECT_EQ(t.wDayOfWeek, 4);
  // A number where a time text is expected gives 28, while the int and double readers below answer
  // a wrong type with 5.
  EXPECT_EQ(zuJsonNodeGetSystimeValue(n, "d", t), 28);

  int iv = 0;
  double dv = 0;
  EXPECT_EQ(zuJsonNodeGetIntValue(n, "i", iv), 0);
  EXPECT_EQ(iv, -3);
  EXPECT_EQ(zuJsonNodeGetIntValue(n, "d", iv), 5);
  // The number readers do not convert: an int is refused as a double just as 2.5 is refused as an
  // int.
  EXPECT_EQ(zuJsonNodeGetDoubleValue(n, "i", dv), 5);
  EXPECT_EQ(zuJsonNodeGetDoubleValue(n, "d", dv), 0);
  EXPECT_EQ(dv, 2.5);
  // A missing member is added as null by the readers.
  EXPECT_EQ(zuJsonNodeGetIntValue(n, "missing", iv), 5);
  EXPECT_EQ(Write(n), "{\"d\":2.5,\"i\":-3,\"missing\":null,\"t\":\"2024-03-05 07:08:9\"}\n");
  // The type of a null member and of an absent one are both nullValue, so zuJsonNodeIsExitName is
  // needed to tell them apart. Asking for the type does not add "nothere", unlike the value reader
  // above.
  EXPECT_EQ(zuJsonGetType(n, "missing"), nullValue);
  EXPECT_EQ(zuJsonGetType(n, "t"), stringValue);
  EXPECT_EQ(zuJsonGetType(n, "d"), realValue);
  EXPECT_EQ(zuJsonGetType(n, "nothere"), nullValue);
  EXPECT_FALSE(zuJsonNodeIsExitName(n, "nothere"));
  EXPECT_TRUE(zuJsonNodeIsExitName(n, "missing"));
  EXPECT_TRUE(zuJsonNodeRemoveMember(n, "missing"));
  // Removing a name that is already gone still returns true, so the result does not tell whether a
  // member was there.
  EXPECT_TRUE(zuJsonNodeRemoveMember(n, "missing"));
  EXPECT_FALSE(zuJsonNodeIsExitName(n, "missing"));
  zuJsonNodeDestory(n);
}

TEST(JsonBuildTest, ArraysAndShapes) {
  HJsonNode a = zuJsonNodeCreate();
  ASSERT_EQ(zuJsonAddArrayMemberInt(a, 1), 0);
  // A new node has no shape yet. The first successful add made this one an array, so adding by key
  // now gives 28; the object o below refuses array elements in the same way.
  EXPECT_EQ(zuJsonNodeAddInt(a, "k", 1), 28);
  ASSERT_EQ(zuJsonAddArrayMemberDouble(a, 0.5), 0);
  ASSERT_EQ(zuJsonAddArrayMemberString(a, "s"), 0);
  ASSERT_EQ(zuJsonAddArrayMemberSystime(a, SystemTime(2001, 2, 3, 4, 5, 6, 7)), 0);
  HJsonNode o = zuJsonNodeCreate();
  ASSERT_EQ(zuJsonNodeAddInt(o, "k", 2), 0);
  ASSERT_EQ(zuJsonAddArrayMemberNode(a, o), 0);
  ASSERT_EQ(zuJsonNodeAddInt(o, "k", 3), 0);  // the array holds a copy
  EXPECT_EQ(zuJsonAddArrayMemberInt(o, 1), 28);
  EXPECT_EQ(Write(a), "[1,0.5,\"s\",\"2001-02-03 04:05:6\",{\"k\":2}]\n");

  int size = -1, iv = 0;
  double dv = 0;
  char buf[8];
  ZuSystemTime t = {};
  HJsonNode sub = nullptr;
  ASSERT_EQ(zuJsonNodeGetArraySize(a, size), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(zuJsonNodeGetIntValueFromArray(a, 0, iv), 0);
  EXPECT_EQ(iv, 1);
  // Element 1 exists but holds 0.5, which gives 5 for the wrong type. Index 5, one past the end,
  // and index -1 give 4.
  EXPECT_EQ(zuJsonNodeGetIntValueFromArray(a, 1, iv), 5);
  EXPECT_EQ(zuJsonNodeGetIntValueFromArray(a, 5, iv), 4);
  EXPECT_EQ(zuJsonNodeGetIntValueFromArray(a, -1, iv), 4);
  EXPECT_EQ(zuJsonNodeGetDoubleValueFromArray(a, 1, dv), 0);
  EXPECT_EQ(dv, 0.5);
  // The length counts the NUL, so "s" gives 2 and even an empty string would be above 0. That
  // leaves 0 to mean no string at this index, be it a number or an index out of range.
  EXPECT_EQ(zuJsonNodeGetStringLenFromArray(a, 2), 2);
  EXPECT_EQ(zuJsonNodeGetStringLenFromArray(a, 0), 0);
  EXPECT_EQ(zuJsonNodeGetStringLenFromArray(a, 9), 0);
  EXPECT_EQ(zuJsonNodeGetStringValueFromArray(a, 2, buf, 1), 7);
  EXPECT_EQ(zuJsonNodeGetStringValueFromArray(a, 2, buf, 2), 0);
  EXPECT_STREQ(buf, "s");
  EXPECT_EQ(zuJsonNodeGetStringValueFromArray(a, 0, buf, 8), 5);
  EXPECT_EQ(zuJsonNodeGetSystimeValueFromArray(a, 3, t), 0);
  EXPECT_EQ(t.wSecond, 6);
  EXPECT_EQ(zuJsonNodeGetSystimeValueFromArray(a, 0, t), 28);
  ASSERT_EQ(zuJsonNodeGetNodeValueFromArray(a, 4, &sub), 0);
  EXPECT_EQ(zuJsonNodeGetIntValue(sub, "k", iv), 0);
  EXPECT_EQ(iv, 2);
  EXPECT_EQ(zuJsonNodeGetNodeValueFromArray(a, 9, &sub), 4);
  // An object is not an array of size 0: the call fails with 5. A new node without a shape, below,
  // does count as an empty array.
  EXPECT_EQ(zuJsonNodeGetArraySize(o, size), 5);

  HJsonNode fresh = zuJsonNodeCreate();
  EXPECT_EQ(zuJsonNodeGetArraySize(fresh, size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(zuJsonNodeGetIntValueFromArray(fresh, 0, iv), 4);
  // The two array reads above did not turn the new node into an array; it is still written as
  // null.
  EXPECT_EQ(Write(fresh), "null\n");
  zuJsonNodeDestory(fresh);
  zuJsonNodeDestory(o);
  zuJsonNodeDestory(a);
}

TEST(JsonBuildTest, NodesSubjsonAndNames) {
  HJsonNode root = zuJsonNodeCreate();
  HJsonNode child = zuJsonNodeCreate();
  ASSERT_EQ(zuJsonNodeAddString(child, "c", "1"), 0);
  ASSERT_EQ(zuJsonNodeAddNode(root, "child", child), 0);
  ASSERT_EQ(zuJsonNodeAddString(child, "c", "2"), 0);  // root keeps its copy
  // The node is copied before the new member goes in, so "self" holds the child but no "self" of
  // its own, and the tree stays finite.
  ASSERT_EQ(zuJsonNodeAddNode(root, "self", root), 0);
  ASSERT_EQ(zuJsonNodeAddSubjson(root, "sub", "{\"x\":[1,2] /* note */}"), 0);
  // Text that does not parse is refused and no "bad" member is left behind, as the output below
  // shows.
  EXPECT_EQ(zuJsonNodeAddSubjson(root, "bad", "{\"x\":"), 28);
  EXPECT_EQ(Write(root), "{\"child\":{\"c\":\"1\"},\"self\":{\"child\":{\"c\":\"1\"}},\"sub\":{\"x\":[1,2]}}\n");

  // The subtree is written like a whole document: 11 characters, a line break and the NUL make 13.
  EXPECT_EQ(zuJsonNodeGetSubjsonLen(root, "sub"), 13);
  char buf[64];
  EXPECT_EQ(zuJsonNodeGetSubjson(root, "sub", buf, 12), 7);
  ASSERT_EQ(zuJsonNodeGetSubjson(root, "sub", buf, 13), 0);
  EXPECT_STREQ(buf, "{\"x\":[1,2]}\n");

  HJsonNode sub = nullptr;
  ASSERT_EQ(zuJsonNodeGetNodeValue(root, "sub", &sub), 0);
  int size = 0;
  HJsonNode x = nullptr;
  ASSERT_EQ(zuJsonNodeGetNodeValue(sub, "x", &x), 0);
  ASSERT_EQ(zuJsonNodeGetArraySize(x, size), 0);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(zuJsonNodeGetStringLen(child, "c"), 2);
  // The length call reports an object as 0, with no error code; the value reader below gives 5 for
  // the same member.
  EXPECT_EQ(zuJsonNodeGetStringLen(root, "sub"), 0);
  EXPECT_EQ(zuJsonNodeGetStringValue(child, "c", buf, 1), 7);
  EXPECT_EQ(zuJsonNodeGetStringValue(root, "sub", buf, 64), 5);

  HJsonDoc doc = zuJsonCreate();
  // On success the result is the number of names, not 0. The names are kept in doc and then
  // fetched by index, here in name order from 0 to 2.
  ASSERT_EQ(zuJsonNodeGetChildNames(doc, root), 3);
  EXPECT_STREQ(zuJsonNodeGetChildName(doc, 0), "child");
  EXPECT_STREQ(zuJsonNodeGetChildName(doc, 2), "sub");
  EXPECT_EQ(zuJsonNodeGetChildName(doc, -1), nullptr);
  EXPECT_EQ(zuJsonNodeGetChildName(doc, 3), nullptr);
  EXPECT_EQ(zuJsonNodeGetChildNames(doc, x), 28);  // an array has no names
  // The failed call also dropped the names collected before, so an index that worked earlier now
  // gives a null pointer.
  EXPECT_EQ(zuJsonNodeGetChildName(doc, 0), nullptr);
  zuJsonDestory(doc);
  zuJsonNodeDestory(child);
  zuJsonNodeDestory(root);
}

TEST(JsonBuildTest, NullArgumentsAndScalarNodes) {
  HJsonNode n = zuJsonNodeCreate();
  int iv = 0;
  double dv = 0;
  ZuSystemTime t = {};
  char buf[8];
  HJsonNode sub = nullptr;
  // A null argument gives 2 from calls that return a code. Calls that return a length, a pointer
  // or a bool have no room for a code and answer 0, null or false.
  EXPECT_EQ(zuJsonNodeAddInt(nullptr, "k", 1), 2);
  EXPECT_EQ(zuJsonNodeAddInt(n, nullptr, 1), 2);
  EXPECT_EQ(zuJsonNodeAddString(n, "k", nullptr), 2);
  EXPECT_EQ(zuJsonNodeAddNode(n, "k", nullptr), 2);
  EXPECT_EQ(zuJsonNodeAddSubjson(n, "k", nullptr), 2);
  EXPECT_EQ(zuJsonAddArrayMemberInt(nullptr, 1), 2);
  EXPECT_EQ(zuJsonAddArrayMemberString(n, nullptr), 2);
  EXPECT_EQ(zuJsonAddArrayMemberNode(n, nullptr), 2);
  EXPECT_EQ(zuJsonNodeGetIntValue(nullptr, "k", iv), 2);
  EXPECT_EQ(zuJsonNodeGetStringValue(n, "k", nullptr, 8), 2);
  EXPECT_EQ(zuJsonNodeGetNodeValue(n, "k", nullptr), 2);
  EXPECT_EQ(zuJsonNodeGetArraySize(nullptr, iv), 2);
  EXPECT_EQ(zuJsonNodeGetChildNames(nullptr, n), 2);
  EXPECT_EQ(zuJsonParse(nullptr, "{}"), 2);
  EXPECT_EQ(zuJsonGenerateJsonDoc(nullptr, n), 2);
  EXPECT_EQ(zuJsonGetDoc(nullptr, buf, 8), 2);
  EXPECT_EQ(zuJsonGetParseErrText(nullptr, buf, 8), 2);
  EXPECT_EQ(zuJsonGetDocLen(nullptr), 0);
  EXPECT_EQ(zuJsonGetParseErrTextLen(nullptr), 0);
  EXPECT_EQ(zuJsonGetParsedNode(nullptr), nullptr);
  EXPECT_EQ(zuJsonNodeGetChildName(nullptr, 0), nullptr);
  EXPECT_FALSE(zuJsonNodeIsExitName(nullptr, "k"));
  EXPECT_FALSE(zuJsonNodeRemoveMember(n, nullptr));
  // Destroying null is allowed, so cleanup code need not test its handles first.
  zuJsonNodeDestory(nullptr);
  zuJsonDestory(nullptr);
  zuJsonNodeDestory(n);

  // Scalars cannot take members or elements; JsonCpp's exceptions never escape.
  for (const char* text : {"5", "\"s\"", "true", "2.5"}) {
    Parsed p(text);
    ASSERT_EQ(p.rc, 0) << text;
    // By-key calls that return a code must give 28 on a scalar, whatever its type. The text is
    // streamed with each check to show which scalar failed.
    EXPECT_EQ(zuJsonNodeAddInt(p.node, "k", 1), 28) << text;
    EXPECT_EQ(zuJsonNodeAddSubjson(p.node, "k", "1"), 28) << text;
    EXPECT_EQ(zuJsonAddArrayMemberInt(p.node, 1), 28) << text;
    EXPECT_EQ(zuJsonNodeGetIntValue(p.node, "k", iv), 28) << text;
    EXPECT_EQ(zuJsonNodeGetDoubleValue(p.node, "k", dv), 28) << text;
    EXPECT_EQ(zuJsonNodeGetSystimeValue(p.node, "k", t), 28) << text;
    EXPECT_EQ(zuJsonNodeGetNodeValue(p.node, "k", &sub), 28) << text;
    EXPECT_EQ(zuJsonNodeGetStringValue(p.node, "k", buf, 8), 28) << text;
    EXPECT_EQ(zuJsonNodeGetSubjson(p.node, "k", buf, 8), 28) << text;
    EXPECT_EQ(zuJsonNodeGetStringLen(p.node, "k"), 0) << text;
    EXPECT_EQ(zuJsonNodeGetSubjsonLen(p.node, "k"), 0) << text;
    EXPECT_EQ(zuJsonNodeGetChildNames(p.doc, p.node), 28) << text;
    EXPECT_FALSE(zuJsonNodeIsExitName(p.node, "k")) << text;
    EXPECT_FALSE(zuJsonNodeRemoveMember(p.node, "k")) << text;
    EXPECT_EQ(zuJsonGetType(p.node, "k"), nullValue) << text;
    // The array calls differ from the by-key ones: on a scalar they give 5, not 28.
    EXPECT_EQ(zuJsonNodeGetArraySize(p.node, iv), 5) << text;
    EXPECT_EQ(zuJsonNodeGetIntValueFromArray(p.node, 0, iv), 5) << text;
  }
  // By-key calls on an array.
  Parsed arr("[1]");
  EXPECT_EQ(zuJsonNodeGetIntValue(arr.node, "k", iv), 28);
  // The value passed is a valid node, so the 28 comes from the target being an array and not from
  // a missing argument.
  EXPECT_EQ(zuJsonNodeAddNode(arr.node, "k", arr.node), 28);
  // An integer beyond int is not an int.
  Parsed big("{\"b\":5000000000}");
  // 5000000000 is above 2147483647, the largest 32-bit int, and is refused rather than cut down to
  // fit.
  EXPECT_EQ(zuJsonNodeGetIntValue(big.node, "b", iv), 5);
}

TEST(JsonParseTest, ErrorsCommentsAndNesting) {
  HJsonDoc doc = zuJsonCreate();
  // Before the first parse the error text is empty, and the length is 1 for its NUL. A length
  // above 1 therefore means that there is a message.
  EXPECT_EQ(zuJsonGetParseErrTextLen(doc), 1);
  EXPECT_EQ(zuJsonParse(doc, "{"), 28);
  int len = zuJsonGetParseErrTextLen(doc);
  EXPECT_GT(len, 1);
  std::vector<char> err((size_t)len);
  EXPECT_EQ(zuJsonGetParseErrText(doc, err.data(), len - 1), 7);
  EXPECT_EQ(zuJsonGetParseErrText(doc, err.data(), len), 0);
  EXPECT_EQ(strlen(err.data()), (size_t)len - 1);

  ASSERT_EQ(zuJsonParse(doc, "// lead\n{\"a\" : /* c */ 1}"), 0);
  // A successful parse clears the message left by the failed one before it, so the same document
  // can be used again.
  EXPECT_EQ(zuJsonGetParseErrTextLen(doc), 1);
  EXPECT_EQ(Write(zuJsonGetParsedNode(doc)), "{\"a\":1}\n");

  // A failed parse keeps the previous value.
  EXPECT_EQ(zuJsonParse(doc, "[1,"), 28);
  EXPECT_EQ(Write(zuJsonGetParsedNode(doc)), "{\"a\":1}\n");

  // Nesting 2000 deep must come back as an ordinary parse error with a message, and 500 deep must
  // work. The limit lies somewhere between the two and is not pinned here.
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  EXPECT_EQ(zuJsonParse(doc, deep.c_str()), 28);
  EXPECT_GT(zuJsonGetParseErrTextLen(doc), 1);
  std::string ok(500, '[');
  ok += std::string(500, ']');
  EXPECT_EQ(zuJsonParse(doc, ok.c_str()), 0);
  EXPECT_EQ(Write(zuJsonGetParsedNode(doc)), ok + "\n");

  const std::string gbk = "{\"k\":\"" + Gbk(u8"中文") + "\"}";
  ASSERT_EQ(zuJsonParse(doc, gbk.c_str()), 0);
  EXPECT_EQ(Write(zuJsonGetParsedNode(doc)), gbk + "\n");
  zuJsonDestory(doc);
}

// A text is one value and strings that can be taken out as C strings: trailing text, lone
// surrogates and NUL escapes are refused; what parses gives a length that the copy agrees with.
TEST(JsonParseTest, TrailingTextLoneSurrogatesAndNulEscapesAreRefused) {
  // The accepted rows guard against a check that merely searches the text: an escaped backslash
  // followed by "udc00" is plain characters, and an escape inside a comment is not part of the
  // value.
  const struct {
    const char* name;
    const char* text;
    int rc;
  } cases[] = {
      {"text after an array", "[1]x", 28},
      {"a second value", "{} {}", 28},
      {"a number after a number", "1 2", 28},
      {"blanks and comments after the value", "[1] \n// end\n/* more */ ", 0},
      {"lone low surrogate", "[\"\\udc00\"]", 28},
      {"lone high surrogate", "[\"\\ud800\"]", 28},
      {"high surrogate before a plain escape", "[\"\\ud800\\n\"]", 28},
      {"reversed pair", "[\"\\udc00\\ud800\"]", 28},
      {"surrogate pair", "[\"\\ud83d\\ude00\"]", 0},
      {"escaped backslash before u", "[\"\\\\udc00\"]", 0},
      {"NUL escape", "[\"x\\u0000y\"]", 28},
      {"surrogate-like text in a comment", "/* \"\\udc00\" */ [1]", 0},
      {"comma before the end of an array", "[1,]", 28},
      {"comma before the end of an object", "{\"a\":1,}", 28},
      {"nested trailing comma", "{\"a\":[1,2,]}", 28},
      {"leading byte-order mark", "\xEF\xBB\xBF[1]", 28},
      {"infinite number", "[1e+9999]", 28},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(c.rc, p.rc) << c.name;
    HJsonNode sub = zuJsonNodeCreate();
    // The same text goes in as a subtree, which must accept and refuse exactly what the document
    // parser does.
    EXPECT_EQ(c.rc, zuJsonNodeAddSubjson(sub, "k", c.text)) << c.name;
    zuJsonNodeDestory(sub);
  }

  // Whatever parses, the length call and the copy agree, and the bytes are UTF-8.
  Parsed p("{\"k\":\"a\\ud83d\\ude00\\u00e9\"}");
  ASSERT_EQ(0, p.rc);
  const int len = zuJsonNodeGetStringLen(p.node, "k");
  std::vector<char> buf((size_t)len);
  ASSERT_EQ(0, zuJsonNodeGetStringValue(p.node, "k", buf.data(), len));
  // A NUL inside the string would make strlen stop early and break this equality, which is why the
  // NUL escape is refused in the table above.
  EXPECT_EQ(strlen(buf.data()) + 1, (size_t)len);
  EXPECT_EQ(std::string("a\xF0\x9F\x98\x80\xC3\xA9"), buf.data());
}

// The writer writes only what its parser reads: a number no JSON text stands for is refused
// when it is set, and the document stays whole.
TEST(JsonWriteTest, NumbersThatAreNotFiniteAreRefusedAndTheTextParsesAgain) {
  const double values[] = {HUGE_VAL, -HUGE_VAL, NAN};
  HJsonNode obj = zuJsonNodeCreate();
  HJsonNode arr = zuJsonNodeCreate();
  ASSERT_EQ(0, zuJsonNodeAddDouble(obj, "fine", 1.5));
  ASSERT_EQ(0, zuJsonAddArrayMemberDouble(arr, 2.5));
  for (double v : values) {
    // The code is 2, the same as for a null argument: the value is rejected as an argument.
    EXPECT_EQ(2, zuJsonNodeAddDouble(obj, "bad", v)) << v;
    EXPECT_EQ(2, zuJsonAddArrayMemberDouble(arr, v)) << v;
  }
  ASSERT_EQ(0, zuJsonNodeAddNode(obj, "arr", arr));
  const std::string text = Write(obj);
  // Neither container kept a trace of the refused values: there is no "bad" member, not even as
  // null, and the array still has its one element.
  EXPECT_EQ("{\"arr\":[2.5],\"fine\":1.5}\n", text);
  Parsed p(text);
  EXPECT_EQ(0, p.rc);
  zuJsonNodeDestory(arr);
  zuJsonNodeDestory(obj);
}
