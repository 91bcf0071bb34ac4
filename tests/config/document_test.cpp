// Exact text of the value document and the attribute stream, and how other readers see it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConfigTestUtil.h"
#include "ZuTestSupport.h"

using namespace zu::test;

namespace {

// Ends with a line feed, as value documents have it; the attribute stream carries the same
// declaration without one.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n";

class DocumentTest : public TempDirTest {};

TEST_F(DocumentTest, ThreeKeysAreWrittenAsElevenLines) {
  auto cfg = OpenCfg(Path("a.xml"));
  ASSERT_NE(cfg, nullptr);
  ASSERT_EQ(zuCfgRegistAttribValueInt(cfg.get(), "root\\net\\port", IntRange(1, 65535), nullptr, 1),
            ZU_ErrSuccess);
  char ip[] = "1.2.3.4";
  ASSERT_EQ(zuCfgRegistAttribValueString(cfg.get(), "root\\net\\ip", 15, nullptr, nullptr), 0);
  ASSERT_EQ(zuCfgSetAttribValueInt(cfg.get(), "root\\net\\port", 8000), ZU_ErrSuccess);
  ASSERT_EQ(zuCfgSetAttribValueString(cfg.get(), "root\\net\\ip", ip), ZU_ErrSuccess);
  // This key was not registered, unlike the two above; setting an enum must create it.
  ASSERT_EQ(zuCfgSetAttribValueEnum(cfg.get(), "root\\log\\level", 3), ZU_ErrSuccess);
  // The line breaks follow position, not type: the first child of an element has one before its
  // content (net, port, level), later ones do not (ip, log). The closing tag of net, with two
  // children, is indented; that of log, with one, is not.
  const std::string want = std::string(kDecl) +
                           "<root>\n"
                           " <net>\n"
                           "  <port>\n"
                           "8000</port>\n"
                           "  <ip>1.2.3.4</ip>\n"
                           " </net>\n"
                           " <log>  <level>\n"
                           "3</level>\n"
                           "</log>\n"
                           "</root>\n";
  EXPECT_EQ(ReadFile(Path("a.xml")), want);
  int len = 0;
  EXPECT_EQ(std::string(zuCfgGetValStream(cfg.get(), &len)), want);
  // The reported length counts the terminating zero.
  EXPECT_EQ(len, static_cast<int>(want.size()) + 1);

  // A store-written file loads and rewrites byte for byte.
  cfg.reset();
  auto again = OpenCfg(Path("a.xml"));
  ASSERT_EQ(zuCfgFlush(again.get()), ZU_ErrSuccess);
  EXPECT_EQ(ReadFile(Path("a.xml")), want);
}

TEST_F(DocumentTest, OneEnumInAMissingFileGivesSevenLines) {
  auto cfg = OpenCfg(Path("sub/dir/b.xml"));
  ASSERT_NE(cfg, nullptr);
  ASSERT_EQ(zuCfgSetAttribValueEnum(cfg.get(), "root\\sys\\mode", 3), ZU_ErrSuccess);
  // The set call alone must create the missing directories and write the file: nothing is flushed
  // and the store is still open.
  EXPECT_EQ(ReadFile(Path("sub/dir/b.xml")),
            std::string(kDecl) + "<root>\n <sys>\n  <mode>\n3</mode>\n</sys>\n</root>\n");
}

TEST_F(DocumentTest, EmptyStoreIsDeclarationAndEmptyRoot) {
  auto cfg = OpenCfg(Path("c.xml"));
  // No key was set, so the flush is what writes the file.
  ASSERT_EQ(zuCfgFlush(cfg.get()), ZU_ErrSuccess);
  EXPECT_EQ(ReadFile(Path("c.xml")), std::string(kDecl) + "<root />\n");
}

TEST_F(DocumentTest, AttributeStreamIsOneLine) {
  auto cfg = MemoryCfg();
  char info[] = "port number";
  ASSERT_EQ(zuCfgRegistAttribValueInt(cfg.get(), "root\\net\\port", IntRange(1, 65535), info, 8000),
            ZU_ErrSuccess);
  ASSERT_EQ(zuCfgRegistAttribValueBool(cfg.get(), "root\\net\\on", nullptr, 1), ZU_ErrSuccess);
  int len = 0;
  const char* text = zuCfgGetAttStream(cfg.get(), &len);
  ASSERT_NE(text, nullptr);
  // A space in the info text is stored as &, which is then escaped: "port number" becomes
  // port&amp;number. The switch has neither info nor range, and both elements are still written,
  // empty.
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"GBK\"?><root><net><port><AttribType>0</AttribType>"
      "<AttribInfo>port&amp;number</AttribInfo><AttribDefault>8000</AttribDefault>"
      "<AttribRange>1-65535</AttribRange></port><on><AttribType>4</AttribType>"
      "<AttribInfo></AttribInfo><AttribDefault>1</AttribDefault><AttribRange></AttribRange>"
      "</on></net></root>\n";
  EXPECT_EQ(std::string(text), want);
  EXPECT_EQ(len, static_cast<int>(want.size()) + 1);
}

TEST_F(DocumentTest, GbkDocumentReadsInOtherParsers) {
  auto cfg = OpenCfg(Path("g.xml"));
  std::string key = "root\\" + Gbk(u8"网络") + "\\" + Gbk(u8"名称");
  // Holds a space, which is written as & just like the real & behind it, so other readers see two
  // of them.
  std::string value = Gbk(u8"中文 值&<>\"");
  ASSERT_EQ(zuCfgRegistAttribValueString(cfg.get(), key.c_str(), 64, nullptr, nullptr), 0);
  ASSERT_EQ(zuCfgSetAttribValueString(cfg.get(), key.c_str(), &value[0]), ZU_ErrSuccess);
  cfg.reset();

  // Skipping ends the test here, so without xmllint the python3 half does not run either.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
  std::string out = Path("lint.txt");
  ASSERT_EQ(std::system(("xmllint --encode UTF-8 " + Path("g.xml") + " > " + out).c_str()), 0);
  EXPECT_NE(ReadFile(out).find(u8"<名称>\n中文&amp;值&amp;&lt;&gt;\"</名称>"), std::string::npos)
      << ReadFile(out);

  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  // The script decodes the GBK bytes itself and cuts off the declaration up to ?>, so the parser
  // gets plain text and need not know the encoding.
  std::string py = "import xml.etree.ElementTree as E\n"
                   "t = open('" + Path("g.xml") + "','rb').read().decode('gbk')\n"
                   "r = E.fromstring(t.split('?>', 1)[1])\n"
                   "open('" + Path("py.txt") + "','w',encoding='utf-8').write(r[0][0].tag + '=' + r[0][0].text)\n";
  WriteFile(Path("t.py"), py);
  ASSERT_EQ(std::system(("python3 " + Path("t.py")).c_str()), 0);
  // The entities are resolved again, and the line break before a first child's value is part of
  // its text.
  EXPECT_EQ(ReadFile(Path("py.txt")), std::string(u8"名称=\n中文&值&<>\""));
}

TEST_F(DocumentTest, EveryGbkPairLoadsAndWritesBackUnchanged) {
  // One element per lead byte holding all its pairs (trail 0x40-0xFE but 0x7F), in the form
  // the store writes.
  std::string doc = std::string(kDecl) + "<root>\n";
  int pairs = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    char name[8];
    snprintf(name, sizeof name, "r%02x", lead);
    std::string text;
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      // Trail bytes start at 0x40, above space, & (0x26), < (0x3C) and > (0x3E), so this text
      // holds nothing the store would have to escape.
      if (trail == 0x7F) continue;
      text += static_cast<char>(lead);
      text += static_cast<char>(trail);
      ++pairs;
    }
    // Only r81, the first child of root, has a line break before its value.
    doc += std::string(" <") + name + ">" + (lead == 0x81 ? "\n" : "") + text + "</" + name + ">\n";
  }
  doc += "</root>\n";
  // Lead bytes 0x81 to 0xFE are 126; trail bytes 0x40 to 0xFE are 191, less 0x7F 190. That makes
  // 23,940 pairs.
  ASSERT_EQ(pairs, 126 * 190);
  auto cfg = MemoryCfg();
  // The load takes a writable buffer, so it gets a copy and doc stays intact for the comparison.
  std::string in = doc;
  ASSERT_EQ(zuCfgLoadValStream(cfg.get(), &in[0]), ZU_ErrSuccess);
  const std::string out = zuCfgGetValStream(cfg.get(), nullptr);
  // A plain true or false check keeps some 48,000 bytes of GBK text out of a failure message; the
  // offset of the first difference is printed instead.
  EXPECT_TRUE(out == doc) << "first difference at byte "
                          << std::mismatch(out.begin(), out.end(), doc.begin()).first - out.begin();
}

}  // namespace
