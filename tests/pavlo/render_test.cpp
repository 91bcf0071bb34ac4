/*
 * Checks the XML and JSON texts rendered from a keyed object against exact strings or fragments.
 * The fixture's setters store values under keys, and Xml and Json render the whole object at that
 * moment and copy the result into a string. Setting a key again replaces its value, which lets one
 * test render several values in turn. The last test renders while a second thread keeps changing
 * the type of a key.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ZuTestSupport.h"
#include "types/CommonObj.h"

using zu::test::Gbk;

namespace {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateCommonObj(&h), ZU_ErrSuccess); }
  void TearDown() override { DestroyCommonObj(h); }
  void Int(const char* k, int v) { AddKeyValue(h, k, DC_TYPE_INT, &v, 1); }
  void Bool(const char* k, bool v) { AddKeyValue(h, k, DC_TYPE_BOOL, &v, 1); }
  void Text(const char* k, const std::string& v) { AddKeyValue(h, k, DC_TYPE_STRING, const_cast<std::string*>(&v), 1); }
  void Bytes(const char* k, const std::string& v) {
    const char* p = v.data();
    AddKeyValue(h, k, DC_TYPE_BINARY, &p, static_cast<unsigned>(v.size()));
  }
  std::string Xml() { const char* s = GetConvertXml(h); return s ? s : "<null>"; }
  std::string Json() { const char* s = GetConvertJson(h); return s ? s : "<null>"; }
  HCommonObj h = nullptr;
};

TEST_F(RenderTest, KeysBecomeChildrenInKeyOrder) {
  Int("n", 7);
  Bool("b", true);
  EXPECT_EQ(Xml(), "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root><b>1</b><n>7</n></root>\n");
  EXPECT_EQ(Json(), "{\"b\":1,\"n\":7}\n");
}

TEST_F(RenderTest, ByteBuffersAreBase64) {
  struct Case {
    std::string bytes;
    const char* encoded;
  };
  // Three bytes become four characters, and shorter input is filled with '='. The last case
  // contains a NUL, so its length is given explicitly.
  const Case cases[] = {{"abc", "base64:YWJj"}, {"a", "base64:YQ=="}, {"ab", "base64:YWI="},
                        {std::string("\xff\x00\x10", 3), "base64:/wAQ"}};
  for (const Case& c : cases) {
    Bytes("x", c.bytes);
    EXPECT_NE(Xml().find(std::string("<x>") + c.encoded + "</x>"), std::string::npos) << c.encoded;
    EXPECT_EQ(Json(), std::string("{\"x\":\"") + c.encoded + "\"}\n");
  }
}

// Text that already looks escaped is still plain text: in XML the '&' of "&lt;" becomes "&amp;",
// giving "&amp;lt;". JSON leaves these characters as they are.
TEST_F(RenderTest, TextsAreKeptLiterallyAndInGbk) {
  Text("a", "a&b &lt; <c>");
  Text("z", Gbk(u8"中文"));
  const std::string xml = Xml();
  EXPECT_NE(xml.find("<a>a&amp;b &amp;lt; &lt;c&gt;</a>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<z>" + Gbk(u8"中文") + "</z>"), std::string::npos) << xml;
  EXPECT_EQ(Json(), "{\"a\":\"a&b &lt; <c>\",\"z\":\"" + Gbk(u8"中文") + "\"}\n");
}

// Three outcomes differ: no keys give null, an empty buffer is left out of an otherwise valid
// document, and an array makes both texts empty even though "e" is still there.
TEST_F(RenderTest, EmptyObjectsArraysAndEmptyBuffers) {
  EXPECT_EQ(GetConvertXml(h), nullptr);
  EXPECT_EQ(GetConvertJson(h), nullptr);

  Bytes("e", "");
  EXPECT_EQ(Xml(), "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root/>\n");
  EXPECT_EQ(Json(), "{}\n");

  int values[] = {1, 2};
  int* p = values;
  AddKeyValue(h, "arr", DC_TYPE_ARRAY | DC_TYPE_INT, &p, 2);
  EXPECT_EQ(Xml(), "");
  EXPECT_EQ(Json(), "");
}

TEST_F(RenderTest, FloatsAndTimes) {
  float f = 1.5f;
  AddKeyValue(h, "f", DC_TYPE_FLOAT, &f, 1);
  ZuSystemTime t = {2026, 12, 6, 12, 8, 5, 9, 0};
  AddKeyValue(h, "t", DC_TYPE_TIME, &t, 1);
  const std::string json = Json();
  // rfind with position 0 tests for a prefix. The JSON time has the seconds as 9 and the XML one
  // as 09, so each needs its own expected text.
  EXPECT_EQ(json.rfind("{\"f\":1.5,\"t\":\"2026-12-12 08:05:9\"}\n", 0), 0u) << json;
  const std::string xml = Xml();
  EXPECT_NE(xml.find("<f>1.5"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<t>2026-12-12 08:05:09"), std::string::npos) << xml;
}

// Renderings may run while another thread changes a key's type: each value is read whole, as
// one type, never a tag of one moment and the value of the next.
TEST_F(RenderTest, RenderingWhileAKeyChangesTypeStaysSound) {
  // Set before the writer starts, so that no rendering meets an object without keys.
  Int("k", 0);
  std::atomic<bool> stop{false};
  std::thread writer([this, &stop] {
    const std::string text(200, 't');
    const ZuSystemTime t = {2024, 2, 3, 29, 13, 14, 15, 500};
    for (int i = 0; !stop; ++i) {
      switch (i % 3) {
        case 0: Int("k", i); break;
        case 1: Text("k", text); break;
        default: AddKeyValue(h, "k", DC_TYPE_TIME, const_cast<ZuSystemTime*>(&t), 1); break;
      }
    }
  });
  std::string badJson, badXml;
  // Stops at the first bad text and keeps it for the failure message.
  for (int i = 0; i < 3000 && badJson.empty() && badXml.empty(); ++i) {
    const std::string json = Json();
    if (json.compare(0, 5, "{\"k\":") != 0) badJson = json;
    const std::string xml = Xml();
    if (xml.find("<k>") == std::string::npos) badXml = xml;
  }
  // The writer is stopped and joined before the checks, because destroying a thread that is still
  // joinable ends the program.
  stop = true;
  writer.join();
  EXPECT_EQ(badJson, "");
  EXPECT_EQ(badXml, "");
}

}  // namespace
