// The XML document: serialisation, GBK texts, readers, structure edits and their faults.

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "ZuTimeTestUtil.h"
#include "os/ZuSeams.h"
#include "xml/ZuXml.h"
#include "xml/ZuXmlApi.h"

using zu::test::Gbk;
using zu::test::StreamCapture;
using zu::test::ToHex;

using zu::test::SystemTime;

namespace {

// Expected texts start with this line, since the layer writes it, newline included, in front of
// GBK documents. UTF-8 mode declares no encoding, so Utf8Mode does not build on it.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n";

// Asks for the length first. That length leaves out the closing NUL while GetDocXml wants room for
// it, hence the buffer of len + 1 and the final resize that drops the NUL again. On failure the
// answer is "<failed>", which cannot equal an expected text that begins with kDecl.
std::string DocText(CSProXml& x) {
  int len = x.GetDocXmlLen();
  std::string buf((size_t)len + 1, '\0');
  if (!x.GetDocXml(&buf[0], len + 1)) return "<failed>";
  buf.resize((size_t)len);
  return buf;
}

// Good for texts up to 1023 bytes. GetText cuts a longer text to the buffer and still answers 1,
// so tests with long texts bring a buffer of their own and check the received size.
std::string Text(CSProXml& x, ZUZUNodePtr n) {
  char buf[1024] = {0};
  int size = sizeof(buf);
  if (!x.GetText(n, buf, size)) return "<failed>";
  return buf;
}

// Binary mode keeps the bytes as they were written. A file that cannot be opened yields an empty
// string, so a comparison with a non-empty expected text fails rather than passes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class XmlFileTest : public zu::test::TempDirTest {};

}  // namespace

TEST(XmlApiTest, CommonObjectStyleDocumentSerialisesByteForByte) {
  HXML h = zuXmlCreateXml();
  ASSERT_NE(h, nullptr);
  ZUZUNodePtr root = zuXmlCreateRootNode(h, "root");
  ASSERT_NE(root, nullptr);
  const char* names[] = {"b", "n"};
  const int values[] = {1, 7};
  for (int i = 0; i < 2; ++i) {
    // Nodes are made loose, filled, and linked last, the order in which callers of the C interface
    // build a document.
    ZUZUNodePtr n = zuXmlCreateNode(h, names[i]);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(zuXmlSetTextInt(h, n, values[i]), 1);
    EXPECT_EQ(zuXmlAppendNode(h, root, n), 1);
  }
  const std::string expected = kDecl + "<root><b>1</b><n>7</n></root>\n";
  int len = zuXmlGetDocXmlLen(h);
  // The length leaves out the NUL: 37 bytes of declaration line plus 30 of body make 67, so 68 is
  // the smallest buffer that is accepted.
  EXPECT_EQ(len, (int)expected.size());
  // Filled with 'x' so that the refused call below can be seen to leave the first byte alone.
  std::vector<char> buf((size_t)len + 1, 'x');
  EXPECT_EQ(zuXmlGetDocXml(h, buf.data(), len), 0);  // no room for the NUL
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(zuXmlGetDocXml(h, buf.data(), len + 1), 1);
  EXPECT_EQ(std::string(buf.data()), expected);
  zuXmlDestroy(h);
}

TEST(XmlApiTest, NullHandleAndNullOutPointersAnswerZero) {
  // This address points at no node. A function that touched the node before checking the handle
  // would crash here instead of answering 0 or nullptr.
  ZUZUNodePtr some = reinterpret_cast<ZUZUNodePtr>(0x10);
  char buf[8];
  int size = 8, iv = 0;
  double dv = 0;
  ZuSystemTime tv = {};
  EXPECT_EQ(zuXmlLoadFromFile(nullptr, "x.xml"), 0);
  EXPECT_EQ(zuXmlLoadFromXml(nullptr, "<a/>"), 0);
  EXPECT_EQ(zuXmlSetOutputFile(nullptr, "x.xml"), 0);
  EXPECT_EQ(zuXmlSaveToFile(nullptr), 0);
  EXPECT_EQ(zuXmlGetDocXmlLen(nullptr), 0);
  EXPECT_EQ(zuXmlGetDocXml(nullptr, buf, 8), 0);
  EXPECT_EQ(zuXmlCreateRootNode(nullptr, "r"), nullptr);
  EXPECT_EQ(zuXmlCreateNode(nullptr, "r"), nullptr);
  EXPECT_EQ(zuXmlGetPtrDocXmlLen(nullptr, some), 0);
  EXPECT_EQ(zuXmlGetPtrDocXml(nullptr, some, buf, 8), 0);
  EXPECT_EQ(zuXmlGetTextString(nullptr, some, buf, &size), 0);
  EXPECT_EQ(zuXmlGetTextInt(nullptr, some, &iv), 0);
  EXPECT_EQ(zuXmlGetTextDouble(nullptr, some, &dv), 0);
  EXPECT_EQ(zuXmlGetTextTime(nullptr, some, &tv), 0);
  EXPECT_EQ(zuXmlSetTextString(nullptr, some, "t"), 0);
  EXPECT_EQ(zuXmlSetTextInt(nullptr, some, 1), 0);
  EXPECT_EQ(zuXmlSetTextDouble(nullptr, some, 1.0), 0);
  EXPECT_EQ(zuXmlSetTextTime(nullptr, some, tv), 0);
  EXPECT_EQ(zuXmlSetAttributeString(nullptr, some, "a", "v"), 0);
  EXPECT_EQ(zuXmlSetAttributeInt(nullptr, some, "a", 1), 0);
  EXPECT_EQ(zuXmlSetAttributeDouble(nullptr, some, "a", 1.0), 0);
  EXPECT_EQ(zuXmlSetAttributeTime(nullptr, some, "a", tv), 0);
  EXPECT_EQ(zuXmlGetAttributeValueString(nullptr, some, "a", buf, &size), 0);
  EXPECT_EQ(zuXmlGetAttributeValueInt(nullptr, some, "a", &iv), 0);
  EXPECT_EQ(zuXmlGetAttributeValueTime(nullptr, some, "a", &tv), 0);
  EXPECT_EQ(zuXmlGetAttributeValueDouble(nullptr, some, "a", &dv), 0);
  EXPECT_EQ(zuXmlGetName(nullptr, some, buf, &size), 0);
  EXPECT_EQ(zuXmlAppendNode(nullptr, some, some), 0);
  EXPECT_EQ(zuXmlAppendNodeTree(nullptr, some, some), 0);
  EXPECT_EQ(zuXmlAppendNodeEx(nullptr, some, "n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(zuXmlGetRootNode(nullptr), nullptr);
  EXPECT_EQ(zuXmlFindNodeByName(nullptr, some, "n"), nullptr);
  EXPECT_EQ(zuXmlFindNodeByAttr(nullptr, some, "n", 0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(zuXmlRemoveChild(nullptr, some, some), 0);
  EXPECT_EQ(zuXmlIsHasChilds(nullptr, some), 0);
  EXPECT_EQ(zuXmlGetChildCount(nullptr, some), 0);
  EXPECT_EQ(zuXmlGetFirstChildNode(nullptr, some), nullptr);
  EXPECT_EQ(zuXmlGetPrevSiblingNode(nullptr, some), nullptr);
  EXPECT_EQ(zuXmlGetNextSiblingNode(nullptr, some), nullptr);
  EXPECT_EQ(zuXmlIsDomElement(nullptr, some), 0);
  EXPECT_EQ(zuXmlReplaceChild(nullptr, some, some, some), nullptr);
  zuXmlDestroy(nullptr);

  // The second half has a valid handle and node, so a zero has to come from the null out pointer.
  HXML h = zuXmlCreateXml();
  ZUZUNodePtr root = zuXmlCreateRootNode(h, "r");
  // The attribute exists and holds a number. Without it the reads with a null out pointer would
  // answer 0 merely because the attribute is missing; the last read, with a real pointer, proves
  // the point by returning 5.
  ASSERT_EQ(zuXmlSetAttributeInt(h, root, "a", 5), 1);
  EXPECT_EQ(zuXmlGetTextString(h, root, buf, nullptr), 0);
  EXPECT_EQ(zuXmlGetTextInt(h, root, nullptr), 0);
  EXPECT_EQ(zuXmlGetTextDouble(h, root, nullptr), 0);
  EXPECT_EQ(zuXmlGetTextTime(h, root, nullptr), 0);
  EXPECT_EQ(zuXmlGetAttributeValueString(h, root, "a", buf, nullptr), 0);
  EXPECT_EQ(zuXmlGetAttributeValueInt(h, root, "a", nullptr), 0);
  EXPECT_EQ(zuXmlGetAttributeValueTime(h, root, "a", nullptr), 0);
  EXPECT_EQ(zuXmlGetAttributeValueDouble(h, root, "a", nullptr), 0);
  EXPECT_EQ(zuXmlGetName(h, root, buf, nullptr), 0);
  EXPECT_EQ(zuXmlGetAttributeValueInt(h, root, "a", &iv), 1);
  EXPECT_EQ(iv, 5);
  zuXmlDestroy(h);
}

TEST(XmlApiTest, TextStringSizeMinusOneCopiesAllAndEightCutsToSeven) {
  HXML h = zuXmlCreateXml();
  ZUZUNodePtr root = zuXmlCreateRootNode(h, nullptr);
  ASSERT_EQ(zuXmlSetTextString(h, root, "0123456789abc"), 1);
  char buf[64];
  // A size of -1 means copy without a bound, so the caller answers for the room: 13 characters and
  // a NUL take 14 of the 64 bytes. A size of 8 counts the NUL, which leaves seven characters.
  int size = -1;
  EXPECT_EQ(zuXmlGetTextString(h, root, buf, &size), 1);
  EXPECT_STREQ(buf, "0123456789abc");
  size = 8;
  EXPECT_EQ(zuXmlGetTextString(h, root, buf, &size), 1);
  EXPECT_STREQ(buf, "0123456");
  zuXmlDestroy(h);
}

TEST(XmlDocumentTest, RootAndNodeNames) {
  CSProXml x;
  ZUZUNodePtr r1 = x.CreateRootNode(nullptr);
  char name[32];
  ASSERT_NE(r1, nullptr);
  ASSERT_EQ(x.GetName(r1, name, 32), 1);
  EXPECT_STREQ(name, "root");
  // A second root takes the place of the first. Null and empty names both fall back to "root", but
  // only here: CreateNode refuses them.
  ZUZUNodePtr r2 = x.CreateRootNode("");
  ASSERT_EQ(x.GetName(r2, name, 32), 1);
  EXPECT_STREQ(name, "root");
  EXPECT_EQ(x.CreateNode(""), nullptr);
  EXPECT_EQ(x.CreateNode(nullptr), nullptr);
  // The replaced root stays usable until the document goes.
  EXPECT_EQ(x.GetName(r1, name, 32), 1);
  // The old root accepts a text, yet the document below is written as an empty root, so the change
  // went to a node outside the tree.
  EXPECT_EQ(x.SetText(r1, "old"), 1);
  EXPECT_EQ(x.GetRootNode(), r2);
  EXPECT_EQ(DocText(x), kDecl + "<root/>\n");
}

TEST(XmlDocumentTest, GbkTextsNamesAndAttributesRoundTrip) {
  const std::string name = Gbk(u8"设备");
  const std::string text = Gbk(u8"中文文本 AT&T <ok>");
  const std::string attr = Gbk(u8"属性");
  // Holds the five characters that XML markup gives a meaning to, after one Chinese character.
  const std::string value = Gbk(u8"值\"'&<>");
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode(name.c_str());
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(x.SetText(root, text.c_str()), 1);
  ASSERT_EQ(x.SetAttribute(root, attr.c_str(), value.c_str()), 1);
  EXPECT_EQ(Text(x, root), text);
  char buf[128];
  int recv = 0;
  ASSERT_EQ(x.GetAttributeValue(root, attr.c_str(), buf, 128, recv), 1);
  EXPECT_EQ(std::string(buf), value);
  // The received size counts bytes, not characters, and includes the NUL: two bytes for the
  // Chinese character, five for the marks and one for the NUL make 8.
  EXPECT_EQ(recv, (int)value.size() + 1);
  ASSERT_EQ(x.GetName(root, buf, 128, recv), 1);
  EXPECT_EQ(std::string(buf), name);
  EXPECT_EQ(recv, (int)name.size() + 1);
  EXPECT_EQ(x.FindNode_ByName(root, "x"), nullptr);

  // Values are written between double quotes, so a double quote inside becomes a reference while
  // an apostrophe stays as it is. The bare ampersand of AT&T is escaped on the way out, which is
  // what lets the text be parsed again below.
  const std::string expected = kDecl + "<" + name + " " + attr + "=\"" + Gbk(u8"值") +
                               "&quot;'&amp;&lt;&gt;\">" + Gbk(u8"中文文本 AT&amp;T &lt;ok&gt;") +
                               "</" + name + ">\n";
  std::string doc = DocText(x);
  EXPECT_EQ(doc, expected) << ToHex(doc);

  CSProXml y;
  ASSERT_EQ(y.LoadFromXML(doc.c_str()), 1);
  ZUZUNodePtr r = y.GetRootNode();
  EXPECT_EQ(Text(y, r), text);
  ASSERT_EQ(y.GetAttributeValue(r, attr.c_str(), buf, 128), 1);
  EXPECT_EQ(std::string(buf), value);
}

TEST(XmlDocumentTest, ParsingReadsGbkWhateverTheDeclarationSays) {
  const std::string body = "<a>" + Gbk(u8"中文") + "</a>";
  // XML takes a document without a declared encoding as UTF-8, and the body's GBK bytes D6 D0 CE
  // C4 are not valid UTF-8. The first two cases therefore load only if the parser is told GBK from
  // outside the text.
  for (const std::string& decl : {std::string(""), std::string("<?xml version=\"1.0\"?>"),
                                  std::string("<?xml version=\"1.0\" encoding=\"GBK\"?>"),
                                  std::string("<?xml version=\"1.0\" encoding=\"gb2312\"?>")}) {
    CSProXml x;
    ASSERT_EQ(x.LoadFromXML((decl + body).c_str()), 1) << decl;
    EXPECT_EQ(Text(x, x.GetRootNode()), Gbk(u8"中文")) << decl;
  }
}

TEST(XmlDocumentTest, CharacterOutsideGbkIsWrittenAsReference) {
  CSProXml x;
  // U+1F600 and U+0E01 have no GBK form: serialising must not stop there.
  ASSERT_EQ(x.LoadFromXML("<a>x&#128512;y&#3585;z</a>"), 1);
  // The text after each reference matters as much as the reference: a writer that stopped at the
  // first character without a GBK form would lose y, the second reference and z.
  EXPECT_EQ(DocText(x), kDecl + "<a>x&#128512;y&#3585;z</a>\n");
  // Reading such a text through the GBK interface fails rather than cutting it.
  char buf[32];
  StreamCapture cap;
  cap.Start();
  EXPECT_EQ(x.GetText(x.GetRootNode(), buf, 32), 0);
  EXPECT_EQ(cap.Stop(), "ConvertFrom: conversion wasn't successful.");
}

TEST(XmlDocumentTest, InvalidGbkInputFailsTheParse) {
  CSProXml x;
  // FF cannot be part of a GBK character, so this document is broken by its bytes and not by its
  // markup. The failed load leaves the object without a root.
  EXPECT_EQ(x.LoadFromXML("<a>\x80\xff</a>"), 0);
  EXPECT_EQ(x.GetRootNode(), nullptr);
  StreamCapture cap;
  cap.Start();
  EXPECT_EQ(x.CreateRootNode("\xd6"), nullptr);  // a lone lead byte
  std::string out = cap.Stop();
  EXPECT_NE(out.find("ConvertInput: conversion wasn't successful"), std::string::npos) << out;
}

TEST(XmlDocumentTest, TextReaders) {
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode("r");
  ZUZUNodePtr empty = x.AppendNodeEx(root, "empty");
  ZUZUNodePtr abc = x.AppendNodeEx(root, "abc");
  ASSERT_EQ(x.SetText(abc, "abcdef"), 1);

  char buf[8];
  // The fill shows that reading an empty element clears the whole buffer of eight bytes and does
  // not just store one NUL.
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(x.GetText(empty, buf, 8), 1);
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  EXPECT_EQ(x.GetText(root, buf, 8), 0);  // first child is an element

  // A text that does not fit is cut to size - 1 bytes and still counts as success. Only the form
  // with a received size tells the caller: it reports 7, the full six characters and the NUL,
  // although the buffer took 4.
  EXPECT_EQ(x.GetText(abc, buf, 4), 1);
  EXPECT_STREQ(buf, "abc");
  int recv = 0;
  EXPECT_EQ(x.GetText(abc, buf, 4, recv), 1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(recv, 7);

  // Sizes of 0 or below -1 cannot be written to.
  memset(buf, 'x', sizeof(buf));
  // Writing starts at buf + 1 to leave a guard byte in front. With size 0, a NUL stored at index
  // size - 1 would land on that byte, and the comparison with eight 'x' below would show it.
  for (int size : {0, -2, -100}) {
    EXPECT_EQ(x.GetText(abc, buf + 1, size), 0) << size;
    EXPECT_EQ(x.GetText(empty, buf + 1, size), 0) << size;
    EXPECT_EQ(x.GetName(abc, buf + 1, size), 0) << size;
    EXPECT_EQ(x.GetText(abc, buf + 1, size, recv), 0) << size;
  }
  EXPECT_EQ(x.GetText(abc, buf + 1, -1, recv), 0);  // no unbounded form here
  EXPECT_EQ(std::string(buf, 8), std::string(8, 'x'));

  int iv = 42;
  // An empty element reads as the number 0 with success, while a missing attribute is a failure
  // that leaves the caller's variable as it was. Code that relies on a default value can set it
  // before reading an attribute.
  EXPECT_EQ(x.GetText(empty, iv), 1);
  EXPECT_EQ(iv, 0);
  EXPECT_EQ(x.GetAttributeValue(empty, "missing", iv), 0);
  iv = 42;
  EXPECT_EQ(x.GetAttributeValue(empty, "missing", iv), 0);
  EXPECT_EQ(iv, 42);
}

TEST(XmlDocumentTest, NumberAndTimeForms) {
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode("r");
  ZuSystemTime t = SystemTime(2024, 3, 5, 7, 8, 9, 10);
  t.wDayOfWeek = 3;
  ASSERT_EQ(x.SetText(root, t), 1);
  EXPECT_EQ(Text(x, root), "2024-03-05 07:08:09.010");
  ZuSystemTime back = {};
  // The written form has no day of the week, so reading cannot restore it. The odd value 77 shows
  // that the field is left alone rather than cleared or computed.
  back.wDayOfWeek = 77;
  ASSERT_EQ(x.GetText(root, back), 1);
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 3);
  EXPECT_EQ(back.wDay, 5);
  EXPECT_EQ(back.wSecond, 9);
  EXPECT_EQ(back.wMilliseconds, 10);
  EXPECT_EQ(back.wDayOfWeek, 77);

  ASSERT_EQ(x.SetAttribute(root, "t", t), 1);
  ZuSystemTime at = {};
  ASSERT_EQ(x.GetAttributeValue(root, "t", at), 1);
  EXPECT_EQ(memcmp(&at.wYear, &back.wYear, 2), 0);
  EXPECT_EQ(at.wMilliseconds, 10);

  // Doubles are written with "%f", that is with six decimals, so digits beyond the sixth decimal
  // do not survive a round trip. The values chosen here, 2.5 and -0.25, do.
  ASSERT_EQ(x.SetText(root, 2.5), 1);
  EXPECT_EQ(Text(x, root), "2.500000");
  double dv = 0;
  ASSERT_EQ(x.GetText(root, dv), 1);
  EXPECT_DOUBLE_EQ(dv, 2.5);
  ASSERT_EQ(x.SetAttribute(root, "d", -0.25), 1);
  ASSERT_EQ(x.GetAttributeValue(root, "d", dv), 1);
  EXPECT_DOUBLE_EQ(dv, -0.25);
  ASSERT_EQ(x.SetText(root, -17), 1);
  int iv = 0;
  ASSERT_EQ(x.GetText(root, iv), 1);
  EXPECT_EQ(iv, -17);

  // Doubles beyond 1e250 take more than 256 bytes in "%f".
  ASSERT_EQ(x.SetText(root, 1e300), 1);
  std::vector<char> big(1024);
  ASSERT_EQ(x.GetText(root, big.data(), (int)big.size()), 1);
  // 1e300 has 301 digits before the point; the point and six decimals add 7, which makes 308
  // bytes.
  EXPECT_EQ(strlen(big.data()), 301u + 7u);
  EXPECT_EQ(std::string(big.data()).substr(0, 4), "1000");
  ASSERT_EQ(x.SetAttribute(root, "big", -1.7e308), 1);
  int recv = 0;
  ASSERT_EQ(x.GetAttributeValue(root, "big", big.data(), (int)big.size(), recv), 1);
  // A sign, 309 digits, the point with six decimals, and the NUL: 318 bytes.
  EXPECT_EQ(recv, 1 + 309 + 7 + 1);
}

// SetText turns the five predefined entities and valid character references into characters and
// keeps anything else literally. "&foo;" names no known entity and "&#0;" no character XML allows,
// so both stay as typed. Callers who pass raw text must know that "a&amp;b" is stored as "a&b",
// whereas SetAttribute stores it unchanged.
TEST(XmlDocumentTest, SetTextInterpretsOnlyWellFormedReferences) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"AT&T", "AT&T"},
      {"u&foo;v", "u&foo;v"},
      {"a & b", "a & b"},
      {"&", "&"},
      {"x&#0;y", "x&#0;y"},
      {"x&#xZZ;y", "x&#xZZ;y"},
      {"x&#;y", "x&#;y"},
      {"x&;y", "x&;y"},
      {"a&amp;b", "a&b"},
      {"&lt;tag&gt; &quot;q&quot; &apos;", "<tag> \"q\" '"},
      {"&#65;&#x42;", "AB"},
      {"&#x4e2d;", Gbk(u8"中")},
      {"", ""},
  };
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode("r");
  // One node serves for the whole table, so each pass also shows that SetText replaces the earlier
  // text and does not add to it.
  for (const Case& c : cases) {
    ASSERT_EQ(x.SetText(root, c.in), 1) << c.in;
    EXPECT_EQ(Text(x, root), c.out) << c.in;
  }
  // Attribute values are always literal.
  ASSERT_EQ(x.SetAttribute(root, "a", "a&amp;b"), 1);
  char buf[32];
  ASSERT_EQ(x.GetAttributeValue(root, "a", buf, 32), 1);
  EXPECT_STREQ(buf, "a&amp;b");
}

TEST(XmlDocumentTest, FindByAttributes) {
  CSProXml x;
  // OTHER shares id 2 with the second CONN, so a search that looked at attributes without the
  // element name could be misled.
  ASSERT_EQ(x.LoadFromXML("<r><CONN id=\"1\" ip=\"a\"/><CONN id=\"2\" ip=\"b\" port=\"9\"/>"
                          "<OTHER id=\"2\"/></r>"),
            1);
  ZUZUNodePtr r = x.GetRootNode();
  ZUZUNodePtr c1 = x.GetFirstChildNode(r);
  ZUZUNodePtr c2 = x.GetNextSiblingNode(c1);
  struct Case {
    const char *n1, *v1, *n2, *v2, *n3, *v3;
    ZUZUNodePtr want;
  } cases[] = {
      {"id", "", 0, 0, 0, 0, c1},             // empty value: pair ignored
      {0, 0, 0, 0, 0, 0, c1},                 // no pairs: first CONN
      {"id", "2", 0, 0, 0, 0, c2},
      {"id", "2", "ip", "b", "port", "9", c2},
      {"id", "2", "ip", "a", 0, 0, nullptr},
      {"missing", "x", 0, 0, 0, 0, nullptr},  // absent attribute rejects
      {"", "1", "ip", "b", 0, 0, c2},         // empty name: pair ignored
  };
  // Pairs are joined by "and". For id 2 with ip a, the first CONN fails on id and the second on
  // ip, so nothing is found. Ignored pairs restrict nothing, which is why a search with no usable
  // pair returns the first CONN.
  for (const Case& c : cases) {
    EXPECT_EQ(x.FindNode_ByAttr(r, "CONN", c.n1, c.v1, c.n2, c.v2, c.n3, c.v3), c.want);
  }
  EXPECT_EQ(x.FindNode_ByAttr(r, "NONE", "id", "1"), nullptr);
  EXPECT_EQ(x.FindNode_ByName(r, "OTHER"), x.GetNextSiblingNode(c2));
  EXPECT_EQ(x.FindNode_ByName(r, "conn"), nullptr);  // case-sensitive
}

TEST(XmlDocumentTest, ChildrenCountsAndTextFirstChildren) {
  CSProXml x;
  // The comment in front of the root checks that GetRootNode skips to the element instead of
  // returning the document's first node.
  ASSERT_EQ(x.LoadFromXML("<!-- lead --><r><none/><text>t</text>"
                          "<mixed>t<e/></mixed><three><!--c--><a/><b/></three></r>"),
            1);
  ZUZUNodePtr r = x.GetRootNode();
  ASSERT_EQ(x.IsDomElement(r), 1);  // not the leading comment
  char name[16];
  ASSERT_EQ(x.GetName(r, name, 16), 1);
  EXPECT_STREQ(name, "r");
  // An element whose first child is a text answers as if it had no children: "mixed" counts 0
  // although it holds an element. Otherwise comments count as children, so "three" has 3: the
  // comment, a and b.
  struct Case {
    const char* name;
    long count;
    int has;
    bool first;
  } cases[] = {
      {"none", 0, 0, false}, {"text", 0, 0, false}, {"mixed", 0, 0, false}, {"three", 3, 1, true}};
  for (const Case& c : cases) {
    ZUZUNodePtr n = x.FindNode_ByName(r, c.name);
    ASSERT_NE(n, nullptr) << c.name;
    EXPECT_EQ(x.GetChildCount(n), c.count) << c.name;
    EXPECT_EQ(x.IsHasChilds(n), c.has) << c.name;
    EXPECT_EQ(x.GetFirstChildNode(n) != nullptr, c.first) << c.name;
  }
  ZUZUNodePtr three = x.FindNode_ByName(r, "three");
  ZUZUNodePtr comment = x.GetFirstChildNode(three);
  EXPECT_EQ(x.IsDomElement(comment), 0);
  ZUZUNodePtr a = x.GetNextSiblingNode(comment);
  EXPECT_EQ(x.GetPrevSiblingNode(a), comment);
  EXPECT_EQ(x.GetPrevSiblingNode(comment), nullptr);
  // The node given back is the one that was replaced. The replacement is already a child of the
  // same parent; merely moving it into the comment's place would leave two children, but the count
  // expected is 3.
  EXPECT_EQ(x.ReplaceChild(three, a, comment), comment);
  EXPECT_EQ(x.GetChildCount(three), 3);
}

TEST(XmlDocumentTest, SubtreeText) {
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode("r");
  ZUZUNodePtr b = x.AppendNodeEx(root, "b", "x", "1");
  ASSERT_EQ(x.SetText(b, Gbk(u8"中").c_str()), 1);
  x.AppendNodeEx(root, "c");
  // A subtree is written like a document of its own, with the declaration in front and a newline
  // behind, not as a bare fragment.
  const std::string expected = kDecl + "<b x=\"1\">" + Gbk(u8"中") + "</b>\n";
  int len = x.GetPtrDocXmlLen(b);
  ASSERT_EQ(len, (int)expected.size());
  std::vector<char> buf((size_t)len + 1);
  EXPECT_EQ(x.GetPtrDocXml(b, buf.data(), len), 0);
  ASSERT_EQ(x.GetPtrDocXml(b, buf.data(), len + 1), 1);
  EXPECT_EQ(std::string(buf.data()), expected);
  // Writing the subtree must leave b where it was: the full document still has it, with its
  // sibling after it.
  EXPECT_EQ(DocText(x), kDecl + "<r><b x=\"1\">" + Gbk(u8"中") + "</b><c/></r>\n");

  // A node linked nowhere cannot be written and has length 0. RemoveChild with a null parent is
  // the call that accepts such a node.
  ZUZUNodePtr loose = x.CreateNode("loose");
  EXPECT_EQ(x.GetPtrDocXmlLen(loose), 0);
  EXPECT_EQ(x.GetPtrDocXml(loose, buf.data(), (int)buf.size()), 0);
  EXPECT_EQ(x.RemoveChild(nullptr, loose), 1);
}

TEST(XmlDocumentTest, AppendedNewNodeIsTheOneInTheTree) {
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode("r");
  ZUZUNodePtr n = x.CreateNode("n");
  ASSERT_EQ(x.AppendNode(root, n), 1);
  ASSERT_EQ(x.SetAttribute(n, "late", "1"), 1);  // reaches the tree
  // A pair with a null name or a null value is skipped without ending the list, so a5 is still set
  // after two such pairs. An empty value is different: a1 is written as an empty attribute.
  ZUZUNodePtr e = x.AppendNodeEx(root, "e", "a1", "", "a2", "v2", nullptr, "x", "a4", nullptr,
                                 "a5", "5");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(x.SetText(e, "t"), 1);
  EXPECT_EQ(DocText(x), kDecl + "<r><n late=\"1\"/><e a1=\"\" a2=\"v2\" a5=\"5\">t</e></r>\n");
  EXPECT_EQ(x.AppendNodeEx(nullptr, "e"), nullptr);
  EXPECT_EQ(x.AppendNodeEx(root, nullptr), nullptr);
}

TEST(XmlDocumentTest, AppendMovesLinkedNodesAndRefusesCycles) {
  CSProXml x;
  ASSERT_EQ(x.LoadFromXML("<r><a><a1/></a><b/></r>"), 1);
  ZUZUNodePtr r = x.GetRootNode();
  ZUZUNodePtr a = x.FindNode_ByName(r, "a");
  ZUZUNodePtr a1 = x.FindNode_ByName(a, "a1");
  ZUZUNodePtr b = x.FindNode_ByName(r, "b");
  EXPECT_EQ(x.AppendNode(b, a), 1);  // moved, not linked twice
  EXPECT_EQ(DocText(x), kDecl + "<r><b><a><a1/></a></b></r>\n");
  // The tree is now r, b, a, a1 from the top down. Hanging b under a1 would close a ring, and a
  // walk through the tree would not end.
  EXPECT_EQ(x.AppendNode(a1, b), 0);  // b is an ancestor of a1
  EXPECT_EQ(x.AppendNodeTree(a, a), 0);
  // Takes a1 out of a and puts it behind b, so a is left empty and the node appears once in the
  // document.
  EXPECT_EQ(x.AppendNodeTree(r, a1), 1);
  EXPECT_EQ(DocText(x), kDecl + "<r><b><a/></b><a1/></r>\n");
  EXPECT_EQ(x.RemoveChild(r, b), 1);
  EXPECT_EQ(DocText(x), kDecl + "<r><a1/></r>\n");
  EXPECT_EQ(x.RemoveChild(r, nullptr), 0);
}

TEST(XmlDocumentTest, AppendAcrossDocuments) {
  CSProXml target;
  ZUZUNodePtr root = target.CreateRootNode("t");
  std::string copyName = Gbk(u8"复制");
  {
    // Lives only to the end of this block, so that target is changed and written after source has
    // been destroyed.
    CSProXml source;
    std::string src = "<s><" + copyName + " k=\"v\">x</" + copyName + "><moved><m/></moved></s>";
    ASSERT_EQ(source.LoadFromXML(src.c_str()), 1);
    ZUZUNodePtr s = source.GetRootNode();
    ZUZUNodePtr c = source.GetFirstChildNode(s);
    ZUZUNodePtr m = source.GetNextSiblingNode(c);
    // Across documents the two calls differ: AppendNode copies and leaves the original where it
    // was, AppendNodeTree takes the node itself. Source therefore keeps one child, c, and the
    // pointer m is afterwards the second child in target. Within one document AppendNode moves
    // too.
    ASSERT_EQ(target.AppendNode(root, c), 1);       // a copy; c stays in source
    ASSERT_EQ(target.AppendNodeTree(root, m), 1);   // moved into target
    EXPECT_EQ(source.GetChildCount(s), 1);
    EXPECT_EQ(source.GetFirstChildNode(s), c);
    EXPECT_EQ(target.GetNextSiblingNode(target.GetFirstChildNode(root)), m);
  }
  // The source document is gone: names and texts of both nodes must not depend on it.
  ASSERT_EQ(target.SetText(target.FindNode_ByName(root, "moved"), "after"), 1);
  // Setting a text on "moved" also dropped its child element m, so only the new text is left
  // between the tags.
  EXPECT_EQ(DocText(target),
            kDecl + "<t><" + copyName + " k=\"v\">x</" + copyName + "><moved>after</moved></t>\n");
  CSProXml other;
  ASSERT_EQ(other.LoadFromXML(DocText(target).c_str()), 1);
}

TEST(XmlDocumentTest, ReloadAndReplacedRootsDoNotLeak) {
  CSProXml x;
  // Each pass loads into the same object, which discards the previous tree together with the
  // replaced root that was hung back into it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(x.LoadFromXML("<a><b/></a>"), 1);
    ZUZUNodePtr old = x.GetRootNode();
    ZUZUNodePtr fresh = x.CreateRootNode("fresh");
    EXPECT_NE(old, fresh);
    char name[8];
    EXPECT_EQ(x.GetName(old, name, 8), 1);
    EXPECT_STREQ(name, "a");
    // A replaced root may go back into the tree.
    EXPECT_EQ(x.AppendNode(fresh, old), 1);
  }
  EXPECT_EQ(DocText(x), kDecl + "<fresh><a><b/></a></fresh>\n");
  // A failed load does not keep the earlier tree: the object is left without a root and with
  // length 0.
  EXPECT_EQ(x.LoadFromXML("<broken"), 0);
  EXPECT_EQ(x.GetRootNode(), nullptr);
  EXPECT_EQ(x.GetDocXmlLen(), 0);
}

TEST(XmlDocumentTest, IndentedDocumentsLoadTheSameTreeOnEveryThread) {
  // The line breaks and indents must not become nodes. If they did, the root would begin with a
  // text, and by the rule for text-first elements its count would be 0 with no first child,
  // instead of 2 with CONN first.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root>\n  <CONN NAME=\"" + Gbk(u8"网络") +
      "\" PORT=\"9000\">\n    <X>1</X>\n  </CONN>\n  <LOG LOGTYPE=\"0\"/>\n</root>\n";
  // Returns early when the load fails and then leaves the results untouched; the starting values
  // -1 and false make the checks below fail in that case.
  auto load = [&](std::string* out, long* count, bool* first) {
    CSProXml x;
    if (!x.LoadFromXML(text.c_str())) return;
    ZUZUNodePtr r = x.GetRootNode();
    *count = x.GetChildCount(r);
    *first = x.GetFirstChildNode(r) != nullptr;
    *out = DocText(x);
  };
  std::string main, other;
  long mainCount = -1, otherCount = -1;
  bool mainFirst = false, otherFirst = false;
  load(&main, &mainCount, &mainFirst);
  // libxml2 keeps its global parser defaults per thread, so a setting for blanks made on the main
  // thread alone would not reach this one. The results are read only after the join.
  std::thread t(load, &other, &otherCount, &otherFirst);
  t.join();
  EXPECT_EQ(main, other);
  EXPECT_EQ(mainCount, 2);
  EXPECT_EQ(otherCount, 2);
  EXPECT_TRUE(mainFirst);
  EXPECT_TRUE(otherFirst);
  EXPECT_EQ(main, kDecl + "<root><CONN NAME=\"" + Gbk(u8"网络") +
                      "\" PORT=\"9000\"><X>1</X></CONN><LOG LOGTYPE=\"0\"/></root>\n");
}

TEST(XmlDocumentTest, Utf8Mode) {
  IXml* p = ZuCreateXml();
  // SetEncType is called on the concrete class, so the cast relies on ZuCreateXml making a
  // CSPAPDocument. The encoding is set before the first text goes in, as it decides how the
  // strings passed in are read.
  CSPAPDocument* d = static_cast<CSPAPDocument*>(p);
  EXPECT_EQ(d->SetEncType(ENC_UTF8), 1);
  ZUZUNodePtr root = p->CreateRootNode(u8"根");
  ASSERT_EQ(p->SetText(root, u8"中文"), 1);
  char buf[64];
  ASSERT_EQ(p->GetText(root, buf, 64), 1);
  EXPECT_STREQ(buf, u8"中文");
  int len = p->GetDocXmlLen();
  std::vector<char> doc((size_t)len + 1);
  ASSERT_EQ(p->GetDocXml(doc.data(), len + 1), 1);
  // No declared encoding: the document's own form (UTF-8, with references for non-ASCII).
  EXPECT_EQ(std::string(doc.data()).substr(0, 22), "<?xml version=\"1.0\"?>\n");
  CSPAPDocument back;
  back.SetEncType(ENC_UTF8);
  ASSERT_EQ(back.LoadFromXML(doc.data()), 1);
  ASSERT_EQ(back.GetText(back.GetRootNode(), buf, 64), 1);
  EXPECT_STREQ(buf, u8"中文");
  ZuDestoryXml(p);
  ZuDestoryXml(nullptr);
}

TEST_F(XmlFileTest, SaveLoadAndXmllintReadsGbk) {
  const std::string path = Path("out.xml");
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode(Gbk(u8"配置").c_str());
  ZUZUNodePtr item = x.AppendNodeEx(root, "item", "name", Gbk(u8"名称").c_str());
  ASSERT_EQ(x.SetText(item, Gbk(u8"中文值").c_str()), 1);
  EXPECT_EQ(x.SaveToFile(), 0);  // no output path yet
  ASSERT_EQ(x.SetOutputFile(path.c_str()), 1);
  ASSERT_EQ(x.SaveToFile(), 1);
  const std::string expected = kDecl + Gbk(u8"<配置><item name=\"名称\">中文值</item></配置>\n");
  EXPECT_EQ(ReadFile(path), expected);

  CSProXml y;
  ASSERT_EQ(y.LoadFromFile(path.c_str()), 1);
  ZUZUNodePtr r = y.GetRootNode();
  EXPECT_EQ(Text(y, y.GetFirstChildNode(r)), Gbk(u8"中文值"));
  ASSERT_EQ(y.SetText(y.GetFirstChildNode(r), "x"), 1);
  ASSERT_EQ(y.SaveToFile(), 1);  // the loaded path is the output path
  EXPECT_EQ(ReadFile(path), kDecl + Gbk(u8"<配置><item name=\"名称\">x</item></配置>\n"));

  // An independent reader.
  std::string cmd = "xmllint --encode UTF-8 " + path + " 2>&1";
  // Needs xmllint on the machine. Its error output is merged into the same stream, so a missing
  // tool or a parse error appears in the compared text as well as in the exit status.
  FILE* fp = zuRunPopen(cmd.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) out.append(buf, n);
  EXPECT_EQ(zuRunPclose(fp), 0);
  // The bytes come out right in UTF-8 only if the declared encoding and the bytes in the file
  // agree, which the layer's own reader, taking everything as GBK, could not show.
  EXPECT_EQ(out, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                     u8"<配置><item name=\"名称\">x</item></配置>\n");

  // As with a text from memory, a file that fails to load leaves no root behind.
  EXPECT_EQ(y.LoadFromFile(Path("missing.xml").c_str()), 0);
  EXPECT_EQ(y.GetRootNode(), nullptr);
}

TEST_F(XmlFileTest, TextOutsideGbkIsSavedWhole) {
  const std::string path = Path("ref.xml");
  CSProXml x;
  ASSERT_EQ(x.LoadFromXML("<a>before&#128512;after</a>"), 1);
  ASSERT_EQ(x.SetOutputFile(path.c_str()), 1);
  ASSERT_EQ(x.SaveToFile(), 1);
  EXPECT_EQ(ReadFile(path), kDecl + "<a>before&#128512;after</a>\n");
}

TEST_F(XmlFileTest, OutputPathLimits) {
  // A directory chain so that paths of any length can exist.
  std::string dir = Dir();
  while (dir.size() < 300) {
    dir += "/dddddddddddddddddddddddddddddddddddddddd";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  // Build exact lengths: <existing dir prefix>/<file name padding>.
  auto exact = [&](size_t len) {
    // Looks for the last slash at or before index len - 2, so that the file name gets at least one
    // character. With a slash exactly there, base has len - 2 bytes, and the slash and one 'f'
    // bring the path to len. Cutting at a slash also keeps base an existing directory.
    size_t cut = dir.rfind('/', len - 2);
    std::string base = dir.substr(0, cut);
    return base + "/" + std::string(len - base.size() - 1, 'f');
  };
  std::string p255 = exact(255), p256 = exact(256);
  ASSERT_EQ(p255.size(), 255u);
  ASSERT_EQ(p256.size(), 256u);

  CSProXml x;
  x.CreateRootNode("r");
  StreamCapture cap;
  cap.Start();
  // 255 bytes is the longest output path taken. A longer one is refused when it is set, not when
  // the file is saved, and the object can still be given a shorter one afterwards.
  EXPECT_EQ(x.SetOutputFile(p256.c_str()), 0);
  EXPECT_EQ(cap.Stop(), "too deep path ");
  EXPECT_NE(access(p256.c_str(), F_OK), 0);  // not created
  ASSERT_EQ(x.SetOutputFile(p255.c_str()), 1);
  ASSERT_EQ(x.SaveToFile(), 1);

  // A loaded file whose path does not fit is not saved to a cut path.
  std::string p300 = exact(300);
  {
    std::ofstream f(p300);
    f << "<a/>";
  }
  CSProXml y;
  // Loading has no such limit, but the path is too long to become the output path, so saving fails
  // as if none had been set.
  ASSERT_EQ(y.LoadFromFile(p300.c_str()), 1);
  EXPECT_EQ(y.SaveToFile(), 0);
  // A save would have put the declaration in front, so the bare element shows that the file was
  // not written.
  EXPECT_EQ(ReadFile(p300), "<a/>");
  EXPECT_NE(access(p300.substr(0, 255).c_str(), F_OK), 0);
}

TEST_F(XmlFileTest, LongGbkTextsCrossEveryBufferBoundary) {
  // Chinese characters at odd and even offsets across the parser's and writer's chunks.
  std::string zh;
  // The three steps take 2 + 1 + 2 = 5 bytes, an odd period, so the two-byte characters fall on
  // even and odd offsets in turn. 40,000 steps make 66,667 bytes, enough to run across many
  // chunks.
  for (int i = 0; i < 40000; ++i) zh += (i % 3 == 0) ? Gbk(u8"中") : (i % 3 == 1 ? "x" : Gbk(u8"文"));
  const std::string path = Path("long.xml");
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode("r");
  ASSERT_EQ(x.SetText(root, zh.c_str()), 1);
  ASSERT_EQ(x.SetOutputFile(path.c_str()), 1);
  ASSERT_EQ(x.SaveToFile(), 1);
  EXPECT_EQ(ReadFile(path), kDecl + "<r>" + zh + "</r>\n");
  EXPECT_EQ(DocText(x), kDecl + "<r>" + zh + "</r>\n");
  // The extra space shifts the whole text by one byte, so a chunk boundary that falls between two
  // characters in one file can split a character in the other.
  for (const std::string& lead : {std::string(""), std::string(" ")}) {
    {
      std::ofstream f(path, std::ios::binary);
      f << lead << "<r>" << zh << "</r>";
    }
    CSProXml y;
    ASSERT_EQ(y.LoadFromFile(path.c_str()), 1);
    std::vector<char> buf(zh.size() + 1);
    int recv = 0;
    ASSERT_EQ(y.GetText(y.GetRootNode(), buf.data(), (int)buf.size(), recv), 1);
    EXPECT_EQ(recv, (int)zh.size() + 1);
    EXPECT_TRUE(std::string(buf.data()) == zh);
  }
}

TEST(XmlDocumentTest, NamesAndTextsThatNoDocumentCanHoldAreRefused) {
  CSProXml x;
  ZUZUNodePtr root = x.CreateRootNode("r");
  ASSERT_EQ(x.SetText(root, "ok"), 1);
  ASSERT_EQ(x.SetAttribute(root, "k", "v"), 1);
  for (const char* bad : {"a b", "1abc", "-x", "a<b", "a\"", "x\x01"}) {
    EXPECT_EQ(x.CreateNode(bad), nullptr) << bad;
    EXPECT_EQ(x.AppendNodeEx(root, bad), nullptr) << bad;
    EXPECT_EQ(x.SetAttribute(root, bad, "v"), 0) << bad;
  }
  // A refused root name leaves the current root in place, unlike a failed load, which drops the
  // tree.
  EXPECT_EQ(x.CreateRootNode("a b"), nullptr);
  EXPECT_EQ(x.GetRootNode(), root);
  // The first literal is in two pieces because a hex escape takes every hex digit that follows:
  // written together, it would be the single character 1B. The refused texts must also leave "ok"
  // and "v" as they were, which the reloaded document shows at the end.
  for (const char* bad : {"a\x01" "b", "\x1f", "x\x0b"}) {
    EXPECT_EQ(x.SetText(root, bad), 0);
    EXPECT_EQ(x.SetAttribute(root, "k", bad), 0);
  }
  for (const char* good : {"x", "_a.b-c:d", "a1"}) {
    ZUZUNodePtr n = x.CreateNode(good);
    EXPECT_NE(n, nullptr) << good;
    x.RemoveChild(nullptr, n);
  }
  EXPECT_NE(x.AppendNodeEx(root, Gbk(u8"名字").c_str(), Gbk(u8"属性").c_str(), "v"), nullptr);
  // Tab, carriage return and line feed are the control characters XML allows. A parser turns a
  // bare CR LF into LF, so the CR comes back only if the writer put it out as a character
  // reference.
  ASSERT_EQ(x.SetText(x.FindNode_ByName(root, Gbk(u8"名字").c_str()), "t\tab\r\nline"), 1);
  std::string doc = DocText(x);
  CSProXml y;
  EXPECT_EQ(y.LoadFromXML(doc.c_str()), 1) << doc;
  char buf[32];
  ASSERT_EQ(y.GetText(y.GetRootNode(), buf, 32), 1);
  EXPECT_STREQ(buf, "ok");
  ASSERT_EQ(y.GetText(y.FindNode_ByName(y.GetRootNode(), Gbk(u8"名字").c_str()), buf, 32), 1);
  EXPECT_STREQ(buf, "t\tab\r\nline");
  ASSERT_EQ(y.GetAttributeValue(y.GetRootNode(), "k", buf, 32), 1);
  EXPECT_STREQ(buf, "v");
}

TEST(XmlDocumentTest, DocumentsOnConcurrentThreadsDoNotDisturbEachOther) {
  const std::string zh = Gbk(u8"中文设备配置");
  // Each pass builds, writes and reloads its own two documents. Seeds 0 to 3 give the number
  // ranges 0-199, 1000-1199 and so on, which do not overlap, so a text that strayed in from
  // another thread would not match. The loop stops at the first mismatch.
  auto work = [&](int seed, bool* ok) {
    *ok = true;
    for (int i = 0; i < 200 && *ok; ++i) {
      CSProXml x;
      ZUZUNodePtr root = x.CreateRootNode(zh.c_str());
      std::string text = zh + std::to_string(seed * 1000 + i);
      ZUZUNodePtr n = x.AppendNodeEx(root, "n", "v", text.c_str());
      x.SetText(n, text.c_str());
      std::string doc = DocText(x);
      CSProXml y;
      *ok = y.LoadFromXML(doc.c_str()) == 1 && Text(y, y.GetFirstChildNode(y.GetRootNode())) == text;
    }
  };
  // Each thread writes only its own element, and the array is read after the joins, so no lock is
  // needed.
  bool ok[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t, &ok[t]);
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
}
