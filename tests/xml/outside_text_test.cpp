// Documents from outside: entity declarations, the bounds of text parsed from memory, and
// files that must load again whatever the layer saved.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "xml/ZuXml.h"
#include "xml/ZuXmlApi.h"

namespace {

class XmlOutsideTextTest : public zu::test::TempDirTest {
 protected:
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(Path(name), std::ios::binary);
    out << text;
  }
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An element with n attributes a0="1" a1="1" ...
// CPU seconds a child process spends loading each of texts from memory; *loaded is how many
// loaded (-1 when the child was killed past limitSeconds).
template <size_t N>
double CpuToLoadEach(const std::string (&texts)[N], int limitSeconds, int* loaded) {
  return zu::test::ChildCpuSeconds(
      [&] {
        int n = 0;
        for (const std::string& text : texts) {
          CSProXml x;
          n += x.LoadFromXML(text.c_str());
        }
        return n;
      },
      limitSeconds, loaded);
}

const int kMostAttributes = static_cast<int>(ZU_XML_MAX_ATTRIBUTES);

std::string ManyAttributes(int n) {
  std::string out = "<r";
  for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"1\"";
  return out + "/>";
}

// One 20 KB entity used 10,000 times in an attribute: a 50 KB text whose attribute expands
// to 200 MB when it is read.
std::string ExpandingAttribute() {
  return "<!DOCTYPE r [<!ENTITY e \"" + std::string(20000, 'x') + "\">]><r><m id=\"" +
         Repeat("&e;", 10000) + "\"/></r>";
}

TEST_F(XmlOutsideTextTest, DocumentsThatDeclareEntitiesAreRefusedFromMemoryAndFromFiles) {
  const struct {
    const char* name;
    std::string text;
    bool loads;
    bool loadsFromFile;
  } cases[] = {
      {"internal entity used in an attribute", ExpandingAttribute(), false, false},
      {"internal entity never used", "<!DOCTYPE r [<!ENTITY e \"x\">]><r/>", false, false},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>", false, false},
      {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>",
       false, false},
      {"unparsed entity",
       "<!DOCTYPE r [<!NOTATION n SYSTEM \"v\"><!ENTITY u SYSTEM \"w\" NDATA n>]><r/>", false,
       false},
      // Other declarations are refused from memory only: files are the family's own.
      {"element declaration", "<!DOCTYPE r [<!ELEMENT r ANY>]><r a=\"&amp;&#65;\"/>", false,
       true},
      {"attribute defaults", "<!DOCTYPE r [<!ATTLIST e a CDATA \"1\">]><r><e/></r>", false, true},
      {"notation", "<!DOCTYPE r [<!NOTATION n SYSTEM \"v\">]><r/>", false, true},
      {"document type without declarations", "<!DOCTYPE r [<!-- c --><?p x?>]><r/>", true, true},
      {"document type with a system identifier", "<!DOCTYPE r SYSTEM \"x.dtd\"><r/>", true, true},
      {"predefined entities and character references", "<r a=\"&lt;&#x42;\">&gt;</r>", true,
       true},
  };
  for (const auto& c : cases) {
    CSProXml fromMemory;
    EXPECT_EQ(c.loads ? 1 : 0, fromMemory.LoadFromXML(c.text.c_str())) << c.name;
    EXPECT_EQ(c.loads, fromMemory.GetRootNode() != nullptr) << c.name;
    WriteFile("doc.xml", c.text);
    CSProXml fromFile;
    EXPECT_EQ(c.loadsFromFile ? 1 : 0, fromFile.LoadFromFile(Path("doc.xml").c_str())) << c.name;
  }
  CSProXml doc;
  ASSERT_EQ(1, doc.LoadFromXML("<r a=\"&lt;&#x42;\">&gt;</r>"));
  char buf[16] = {0};
  ASSERT_EQ(1, doc.GetAttributeValue(doc.GetRootNode(), "a", buf, sizeof(buf)));
  EXPECT_STREQ("<B", buf);

  // From outside the cost shows when the attribute is read or matched: a minute of CPU and
  // 400 MB before such documents were refused.
  int result = 0;
  const double cpu = zu::test::ChildCpuSeconds(
      [] {
        CSProXml x;
        std::string text = ExpandingAttribute();
        if (!x.LoadFromXML(text.c_str())) return 0;
        ZUZUNodePtr m = x.FindNode_ByName(x.GetRootNode(), "m");
        char small[8];
        int got = 0;
        x.GetAttributeValue(m, "id", small, sizeof(small), got);
        x.FindNode_ByAttr(x.GetRootNode(), "m", "id", "x");
        return 1;
      },
      10, &result);
  EXPECT_EQ(0, result) << "the document was loaded (or the child was killed: -1)";
  EXPECT_LT(cpu, zu::test::CpuAllowance(1.0)) << "CPU seconds";
}

TEST_F(XmlOutsideTextTest, DocumentsFromMemoryAreBoundedBeforeTheyAreParsed) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"GBK\"?><r>";
  const std::string tail = "</r>";
  auto sized = [&](size_t total) {
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  auto elements = [&](int n) { return "<r>" + Repeat("<e/>", n - 1) + "</r>"; };
  const struct {
    const char* name;
    std::string text;
    bool loads;
  } cases[] = {
      {"as many attributes on an element as allowed", ManyAttributes(kMostAttributes), true},
      {"one attribute more", ManyAttributes(kMostAttributes + 1), false},
      {"one attribute more on a nested element",
       "<r><e>" + ManyAttributes(kMostAttributes + 1) + "</e></r>", false},
      {"equals signs in values do not count", "<r a=\"" + std::string(100, '=') + "\"/>", true},
      {"one element more", elements(ZU_XML_MAX_ELEMENTS + 1), false},
      {"one byte more than allowed", sized(ZU_XML_MAX_TEXT + 1), false},
  };
  for (const auto& c : cases) {
    HXML h = zuXmlCreateXml();
    EXPECT_EQ(c.loads ? 1 : 0, zuXmlLoadFromXml(h, c.text.c_str())) << c.name;
    zuXmlDestroy(h);
  }

  // Tighter bounds of a reader's own format (the message factory's), which also show the
  // element bound exactly (the layer's own is only passed above: half a million elements take
  // a while under an emulator).
  const struct {
    std::string text;
    int loads;
    bool refused;
  } tight[] = {
      {elements(4096), 1, false},
      {elements(4097), 0, true},
      {sized(256 * 1024 + 1), 0, true},
      {"<r><unclosed></r>", 0, false},
      {"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", 0, true},
  };
  for (const auto& c : tight) {
    CSProXml x;
    bool refused = !c.refused;
    EXPECT_EQ(c.loads, x.LoadFromXML(c.text.c_str(), 256 * 1024, 4096, &refused));
    EXPECT_EQ(c.refused, refused);
  }

  // A megabyte within the bounds loads in time proportional to its size.
  int loadedBig = 0;
  const double cpuBig = zu::test::ChildCpuSeconds(
      [] {
        std::string text = "<r>";
        while (text.size() < 1024 * 1024) text += "<e>" + ManyAttributes(kMostAttributes) + "</e>";
        text += "</r>";
        CSProXml x;
        return x.LoadFromXML(text.c_str());
      },
      30, &loadedBig);
  EXPECT_EQ(1, loadedBig);
  // About a tenth of a second natively.
  EXPECT_LT(cpuBig, zu::test::CpuAllowance(2.0)) << "CPU seconds";

  // Many attributes on one element: the parser's own check costs their square (1.7 s of CPU
  // for 233 KB, half a minute for 1 MB, before the bound).
  const std::string texts[] = {ManyAttributes(20000), ManyAttributes(90000)};
  int result = 0;
  const double cpu = CpuToLoadEach(texts, 10, &result);
  EXPECT_EQ(0, result) << "documents loaded (or the child was killed: -1)";
  EXPECT_LT(cpu, zu::test::CpuAllowance(0.5)) << "CPU seconds";
}

// Every node costs memory, not only elements: comments, processing instructions and texts
// count against the node bound (twice the element bound and one), and the namespace
// declarations in scope are bounded, as the parser looks each element and prefixed attribute
// up through all of them.
TEST_F(XmlOutsideTextTest, EveryNodeAndNamespaceInScopeIsCountedFromMemory) {
  const size_t kElements = 4096, kNodes = 2 * kElements + 1;
  auto within = [](const std::string& node, size_t n) {
    return "<r>" + Repeat(node, static_cast<int>(n)) + "</r>";
  };
  auto declarations = [](int n, const char* tag) {
    std::string out = std::string("<") + tag;
    for (int i = 0; i < n; ++i) {
      out += " xmlns:" + std::string(tag) + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
    }
    return out + ">";
  };
  const int most = static_cast<int>(ZU_XML_MAX_NAMESPACES);
  const struct {
    const char* name;
    std::string text;
    int loads;
  } cases[] = {
      {"comments to the bound", within("<!---->", kNodes - 1), 1},
      {"one comment more", within("<!---->", kNodes), 0},
      {"one processing instruction more", within("<?a?>", kNodes), 0},
      {"texts between comments", within("a<!---->", kNodes / 2 + 1), 0},
      {"every element with a text", within("<e>t</e>", kElements - 1), 1},
      {"namespaces to the bound", declarations(most, "a") + "<a0:e/></a>", 1},
      {"one namespace more", declarations(most + 1, "a") + "<a0:e/></a>", 0},
      {"one more in scope over two levels",
       declarations(most / 2, "a") + declarations(most / 2 + 1, "b") + "</b></a>", 0},
  };
  for (const auto& c : cases) {
    CSProXml x;
    EXPECT_EQ(c.loads, x.LoadFromXML(c.text.c_str(), 256 * 1024, kElements, nullptr)) << c.name;
  }
  // The layer's own bound: a node more than twice the elements is refused.
  HXML h = zuXmlCreateXml();
  EXPECT_EQ(0, zuXmlLoadFromXml(h, within("<?a?>", 2 * ZU_XML_MAX_ELEMENTS + 1).c_str()));
  zuXmlDestroy(h);
}

TEST_F(XmlOutsideTextTest, WhatSaveToFileWroteLoadsAgain) {
  const std::string bigText(10 * 1024 * 1024 + 1, 't');
  const std::string bigValue(10 * 1024 * 1024, 'v');
  const std::string longName(60000, 'n');
  {
    CSProXml x;
    ZUZUNodePtr root = x.CreateRootNode("root");
    ASSERT_NE(nullptr, root);
    ZUZUNodePtr text = x.AppendNodeEx(root, "text");
    ASSERT_EQ(1, x.SetText(text, bigText.c_str()));
    ASSERT_EQ(1, x.SetAttribute(root, "value", bigValue.c_str()));
    ZUZUNodePtr named = x.AppendNodeEx(root, longName.c_str());
    ASSERT_NE(nullptr, named);
    ZUZUNodePtr deep = root;
    for (int i = 0; i < 300; ++i) deep = x.AppendNodeEx(deep, "d");
    ASSERT_NE(nullptr, deep);
    ASSERT_EQ(1, x.SetText(deep, "bottom"));
    ASSERT_EQ(1, x.SetText(x.AppendNodeEx(root, "small"), "kept"));
    ASSERT_EQ(1, x.SetOutputFile(Path("big.xml").c_str()));
    ASSERT_EQ(1, x.SaveToFile());
  }
  CSProXml y;
  ASSERT_EQ(1, y.LoadFromFile(Path("big.xml").c_str()));
  ZUZUNodePtr root = y.GetRootNode();
  std::vector<char> buf(bigText.size() + 1);
  int got = 0;
  ASSERT_EQ(1, y.GetText(y.FindNode_ByName(root, "text"), buf.data(), (int)buf.size(), got));
  EXPECT_EQ((int)bigText.size() + 1, got);
  EXPECT_TRUE(bigText == buf.data());
  ASSERT_EQ(1, y.GetAttributeValue(root, "value", buf.data(), (int)buf.size(), got));
  EXPECT_TRUE(bigValue == buf.data());
  EXPECT_NE(nullptr, y.FindNode_ByName(root, longName.c_str()));
  ZUZUNodePtr deep = root;
  for (int i = 0; i < 300 && deep != nullptr; ++i) deep = y.FindNode_ByName(deep, "d");
  char small[16] = {0};
  ASSERT_NE(nullptr, deep);
  EXPECT_EQ(1, y.GetText(deep, small, sizeof(small)));
  EXPECT_STREQ("bottom", small);
  EXPECT_EQ(1, y.GetText(y.FindNode_ByName(root, "small"), small, sizeof(small)));
  EXPECT_STREQ("kept", small);
}

// Nested elements: depth levels of <d>, the innermost holding a text.
std::string Nested(size_t depth) {
  return Repeat("<d>", (int)depth) + "x" + Repeat("</d>", (int)depth);
}

TEST_F(XmlOutsideTextTest, DeclaredAttributeDefaultsFromMemoryAreRefusedAtTheirDeclaration) {
  // Each of 1,000 elements takes 2,000 declared defaults, which the parser checks one by one:
  // seconds of CPU for 50 KB, and a message made of it, before such documents were refused.
  int result = 0;
  const double cpu = zu::test::ChildCpuSeconds(
      [] {
        std::string text = "<!DOCTYPE r [<!ATTLIST e";
        for (int i = 0; i < 2000; ++i) text += " a" + std::to_string(i) + " CDATA \"1\"";
        text += ">]><r>" + Repeat("<e/>", 1000) + "</r>";
        CSProXml x;
        return x.LoadFromXML(text.c_str());
      },
      20, &result);
  EXPECT_EQ(0, result) << "the document was loaded (or the child was killed: -1)";
  EXPECT_LT(cpu, zu::test::CpuAllowance(0.5)) << "CPU seconds";
}

TEST_F(XmlOutsideTextTest, BoundsHoldWhereAScanOfTheTextWouldBeLedAstray) {
  // A quoted '>' and a comment opener in the document type: the parser reads what follows.
  const std::string lead = "<!DOCTYPE r SYSTEM \"x><!--\">";
  const std::string texts[] = {
      lead + ManyAttributes(20000),
      lead + Nested(ZU_XML_MAX_DEPTH + 1),
  };
  int result = 0;
  const double cpu = CpuToLoadEach(texts, 20, &result);
  EXPECT_EQ(0, result) << "documents loaded (or the child was killed: -1)";
  EXPECT_LT(cpu, zu::test::CpuAllowance(0.5)) << "CPU seconds";

  CSProXml x;
  EXPECT_EQ(1, x.LoadFromXML((lead + ManyAttributes(32)).c_str()));
  // Elements behind it are counted too (with a reader's tighter bound, to keep the test short).
  bool refused = false;
  EXPECT_EQ(0, x.LoadFromXML((lead + "<r>" + Repeat("<e/>", 4096) + "</r>").c_str(),
                             ZU_XML_MAX_TEXT, 4096, &refused));
  EXPECT_TRUE(refused);
  EXPECT_EQ(1, x.LoadFromXML((lead + "<r>" + Repeat("<e/>", 4095) + "</r>").c_str(),
                             ZU_XML_MAX_TEXT, 4096, &refused));
  // Attributes in comments, character data and processing instructions are no attributes.
  EXPECT_EQ(1, x.LoadFromXML(("<r><!--" + ManyAttributes(100) + "--><![CDATA[" +
                              ManyAttributes(100) + "]]><?p " + ManyAttributes(100) + "?></r>")
                                 .c_str()));
  // Namespace declarations count as attributes.
  std::string ns = "<r";
  for (int i = 0; i <= kMostAttributes; ++i) {
    ns += " xmlns:n" + std::to_string(i) + "=\"u" + std::to_string(i) + "\"";
  }
  EXPECT_EQ(0, x.LoadFromXML((ns + "/>").c_str()));
}

TEST_F(XmlOutsideTextTest, OneDepthBoundHoldsForFilesAndMemory) {
  const struct {
    const char* name;
    size_t depth;
    int loads;
  } cases[] = {
      {"at the bound", ZU_XML_MAX_DEPTH, 1},
      {"one level more", ZU_XML_MAX_DEPTH + 1, 0},
      {"20,000 levels", 20000, 0},
  };
  for (const auto& c : cases) {
    const std::string text = Nested(c.depth);
    CSProXml fromMemory;
    EXPECT_EQ(c.loads, fromMemory.LoadFromXML(text.c_str())) << c.name;
    WriteFile("deep.xml", text);
    CSProXml fromFile;
    EXPECT_EQ(c.loads, fromFile.LoadFromFile(Path("deep.xml").c_str())) << c.name;
  }

  // The layer builds no document deeper than it reads: a node is not appended past the bound,
  // nor a subtree that would reach past it.
  CSProXml x;
  ZUZUNodePtr node = x.CreateRootNode("d");
  for (size_t level = 2; level <= ZU_XML_MAX_DEPTH; ++level) node = x.AppendNodeEx(node, "d");
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(nullptr, x.AppendNodeEx(node, "d"));
  ZUZUNodePtr loose = x.CreateNode("e");
  ASSERT_NE(nullptr, x.AppendNodeEx(loose, "f"));
  ZUZUNodePtr above = x.GetRootNode();
  for (size_t level = 2; level <= ZU_XML_MAX_DEPTH - 1; ++level) above = x.GetFirstChildNode(above);
  EXPECT_EQ(0, x.AppendNodeTree(above, loose));  // its child would be one level too deep
  ZUZUNodePtr room = x.GetRootNode();
  for (size_t level = 2; level <= ZU_XML_MAX_DEPTH - 2; ++level) room = x.GetFirstChildNode(room);
  EXPECT_EQ(1, x.AppendNodeTree(room, loose));
  ASSERT_EQ(1, x.SetOutputFile(Path("built.xml").c_str()));
  ASSERT_EQ(1, x.SaveToFile());
  CSProXml back;
  EXPECT_EQ(1, back.LoadFromFile(Path("built.xml").c_str()));
}

TEST_F(XmlOutsideTextTest, WhatTheLayerWritesLoadsFromMemoryAsFromAFile) {
  // Values past libxml2's own limit of 10,000,000 bytes (as UTF-8 texts, which spares the
  // test two conversions of 20 MB; the limit is the same for GBK).
  const std::string bigText(10 * 1000 * 1000 + 1, 't');
  const std::string bigValue(10 * 1000 * 1000 + 1, 'v');
  CSPAPDocument x;
  x.SetEncType(ENC_UTF8);
  ZUZUNodePtr root = x.CreateRootNode("root");
  ASSERT_EQ(1, x.SetText(x.AppendNodeEx(root, "text"), bigText.c_str()));
  ASSERT_EQ(1, x.SetAttribute(root, "value", bigValue.c_str()));
  const int len = x.GetDocXmlLen();
  ASSERT_GT(len, 0);
  ASSERT_LE((size_t)len, ZU_XML_MAX_TEXT);
  std::vector<char> doc((size_t)len + 1);
  ASSERT_EQ(1, x.GetDocXml(doc.data(), (int)doc.size()));

  CSPAPDocument y;
  y.SetEncType(ENC_UTF8);
  ASSERT_EQ(1, y.LoadFromXML(doc.data()));
  std::vector<char> buf(bigText.size() + 1);
  int got = 0;
  ASSERT_EQ(1, y.GetText(y.FindNode_ByName(y.GetRootNode(), "text"), buf.data(), (int)buf.size(),
                         got));
  EXPECT_TRUE(bigText == buf.data());
  ASSERT_EQ(1, y.GetAttributeValue(y.GetRootNode(), "value", buf.data(), (int)buf.size(), got));
  EXPECT_TRUE(bigValue == buf.data());
}

}  // namespace
