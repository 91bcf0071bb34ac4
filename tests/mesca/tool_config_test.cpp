/*
 * Exercises the helpers that move connection and log records between plain structs and an XML
 * document, and those that write a whole object to a file or read one back. Each test starts with
 * a new document from the fixture, fills it by an add call, from literal text or from the sample
 * file, and then reads or rewrites records through their nodes. Output structs are often preset to
 * a value the document should replace or leave alone, which shows which fields a call touches. The
 * error codes for missing children, null arguments and unusable files are part of what is checked.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "raz/RazToolConfig.h"

namespace {

class ToolConfigTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    xml = zuXmlCreateXml();
    ASSERT_NE(xml, nullptr);
  }
  // Undoes SetUp in reverse: the document goes before the base fixture cleans up.
  void TearDown() override {
    zuXmlDestroy(xml);
    TempDirTest::TearDown();
  }
  void Load(const char* text) { ASSERT_TRUE(zuXmlLoadFromXml(xml, text)); }
  // The first child under the root is not necessarily an element; a document with comments can
  // give a comment node here, which is why the sample test filters its nodes.
  ZUZUNodePtr First() { return zuXmlGetFirstChildNode(xml, zuXmlGetRootNode(xml)); }
  HXML xml = nullptr;
};

TEST_F(ToolConfigTest, NetworkRecordsRoundTripThroughTheDocument) {
  _tagToolConfigNetInfo in;
  // The defaults are checked first because the values set below must differ from them; otherwise a
  // field that was not carried over could pass unnoticed.
  EXPECT_TRUE(in.bServer);
  EXPECT_EQ(in.nPort, -1);
  in.bServer = false;
  in.bVirtual = true;
  in.nPort = 9100;
  strcpy(in.szIP, "127.0.0.1");
  strcpy(in.szDesc, "R&D \xd6\xd0");  // GBK text with an ampersand stays as it stands
  strcpy(in.szServType, "video");
  // The document is still empty at this point, so adding the record also has to create the CONFIG
  // root.
  ZUZUNodePtr conn = Tool_ConfigAddNetStruct(xml, &in);
  ASSERT_NE(conn, nullptr);
  char root[40];
  int len = sizeof(root);
  ASSERT_TRUE(zuXmlGetName(xml, zuXmlGetRootNode(xml), root, &len));
  EXPECT_STREQ(root, "CONFIG");

  _tagToolConfigNetInfo out;
  ASSERT_EQ(Tool_ConfigGetNetStruct(xml, conn, &out), ZU_ErrSuccess);
  EXPECT_FALSE(out.bServer);
  EXPECT_TRUE(out.bVirtual);
  EXPECT_EQ(out.nPort, 9100);
  EXPECT_STREQ(out.szIP, "127.0.0.1");
  EXPECT_STREQ(out.szDesc, "R&D \xd6\xd0");
  EXPECT_STREQ(out.szServType, "video");

  out.nPort = 9200;
  strcpy(out.szDesc, "VIRTOOL");
  // Rewrites the children of the existing node, so the same conn handle reads the new values back.
  ASSERT_EQ(Tool_ConfigSetNetStruct(xml, conn, &out), ZU_ErrSuccess);
  _tagToolConfigNetInfo again;
  ASSERT_EQ(Tool_ConfigGetNetStruct(xml, conn, &again), ZU_ErrSuccess);
  EXPECT_EQ(again.nPort, 9200);
  EXPECT_STREQ(again.szDesc, "VIRTOOL");
}

// Text fields filled to their full width carry no NUL: they are read no further than the field.
TEST_F(ToolConfigTest, FullWidthTextFieldsAreBoundedByTheirWidth) {
  std::unique_ptr<_tagToolConfigNetInfo> in(new _tagToolConfigNetInfo);  // exact-size heap block
  memset(in->szIP, '9', sizeof(in->szIP));
  strcpy(in->szDesc, "d");
  memset(in->szServType, 'x', sizeof(in->szServType));
  ZUZUNodePtr conn = Tool_ConfigAddNetStruct(xml, in.get());
  ASSERT_NE(conn, nullptr);
  in->szDesc[0] = 'e';
  // Add and set both receive the unterminated fields, so both paths must stop at the field width.
  // The changed description shows that the set really wrote.
  ASSERT_EQ(Tool_ConfigSetNetStruct(xml, conn, in.get()), ZU_ErrSuccess);
  char text[64];
  for (ZUZUNodePtr c = zuXmlGetFirstChildNode(xml, conn); c; c = zuXmlGetNextSiblingNode(xml, c)) {
    char name[40];
    int len = sizeof(name);
    ASSERT_TRUE(zuXmlGetName(xml, c, name, &len));
    // One variable serves as buffer size for two calls, so it is set again for the size of text
    // before the second.
    len = sizeof(text);
    ASSERT_TRUE(zuXmlGetTextString(xml, c, text, &len));
    if (strcmp(name, "IP") == 0) EXPECT_EQ(std::string(text), std::string(16, '9'));
    if (strcmp(name, "ServType") == 0) EXPECT_EQ(std::string(text), std::string(40, 'x'));
  }
  _tagToolConfigNetInfo out;
  ASSERT_EQ(Tool_ConfigGetNetStruct(xml, conn, &out), ZU_ErrSuccess);
  // The document holds all 16 characters, but the struct's field has 16 bytes and needs one for
  // the terminator, so 15 come back. In the same way 40 characters of service type become 39.
  EXPECT_EQ(std::string(out.szIP), std::string(15, '9'));
  EXPECT_STREQ(out.szDesc, "e");
  EXPECT_EQ(std::string(out.szServType), std::string(39, 'x'));
}

TEST_F(ToolConfigTest, NetworkRecordRulesForMissingChildren) {
  struct Case {
    const char* xml;
    ZuErr get;
    ZuErr set;
  };
  // Reading accepts a record without the virtual flag and service type, but not one without DESC
  // or under the wrong element name. Setting is stricter: it fails in all three rows, since it
  // does not add the children that are lacking.
  const Case cases[] = {
      {"<CONFIG><CONN><IS_SERVER>1</IS_SERVER><IP>1.2.3.4</IP><PORT>80</PORT><DESC>d</DESC></CONN></CONFIG>",
       ZU_ErrSuccess, ZU_ErrCreateFailed},
      {"<CONFIG><CONN><IS_SERVER>1</IS_SERVER><IP>1.2.3.4</IP><PORT>80</PORT></CONN></CONFIG>",
       ZU_ErrDataTransErr, ZU_ErrCreateFailed},
      {"<CONFIG><CONNX><IS_SERVER>1</IS_SERVER></CONNX></CONFIG>", ZU_ErrDataTransErr,
       ZU_ErrCreateFailed},
  };
  for (const Case& c : cases) {
    Load(c.xml);
    _tagToolConfigNetInfo info;
    // Preset to true so that the check below proves the read clears the flag when its element is
    // absent.
    info.bVirtual = true;
    EXPECT_EQ(Tool_ConfigGetNetStruct(xml, First(), &info), c.get) << c.xml;
    if (c.get == ZU_ErrSuccess) {
      EXPECT_FALSE(info.bVirtual);
      EXPECT_STREQ(info.szServType, "");
      EXPECT_TRUE(info.bServer);
    }
    _tagToolConfigNetInfo in;
    in.nPort = 1234;
    EXPECT_EQ(Tool_ConfigSetNetStruct(xml, First(), &in), c.set) << c.xml;
  }
  _tagToolConfigNetInfo info;
  EXPECT_EQ(Tool_ConfigGetNetStruct(nullptr, First(), &info), ZU_ErrParamerErr);
  EXPECT_EQ(Tool_ConfigGetNetStruct(xml, nullptr, &info), ZU_ErrParamerErr);
  EXPECT_EQ(Tool_ConfigAddNetStruct(nullptr, &info), nullptr);
}

TEST_F(ToolConfigTest, LogRecordKeepsTheScreenFlagOnSet) {
  Load("<CONFIG><LOG><LOGTYPE>3</LOGTYPE><IS_LOGTOFILE>1</IS_LOGTOFILE><IS_LOGTONET>0</IS_LOGTONET>"
       "<IS_LOGTOSCREEN>0</IS_LOGTOSCREEN></LOG></CONFIG>");
  _tagToolConfigLogInfo info;
  ASSERT_EQ(Tool_ConfigGetLogStruct(xml, First(), &info), ZU_ErrSuccess);
  EXPECT_EQ(info.nType, 3);
  EXPECT_TRUE(info.bLogFile);
  EXPECT_FALSE(info.bLogScreen);
  info.bLogScreen = true;
  info.nType = 5;
  ASSERT_EQ(Tool_ConfigSetLogStruct(xml, First(), &info), ZU_ErrSuccess);
  _tagToolConfigLogInfo back;
  ASSERT_EQ(Tool_ConfigGetLogStruct(xml, First(), &back), ZU_ErrSuccess);
  EXPECT_EQ(back.nType, 5);
  EXPECT_FALSE(back.bLogScreen);  // IS_LOGTOSCREEN is left as it was

  // Without IS_LOGTOSCREEN the record's own value stays.
  Load("<CONFIG><LOG><LOGTYPE>1</LOGTYPE><IS_LOGTOFILE>0</IS_LOGTOFILE><IS_LOGTONET>1</IS_LOGTONET></LOG></CONFIG>");
  _tagToolConfigLogInfo partial;
  // Preset against the default path: the read must leave this field alone when the element is
  // absent, unlike the virtual flag of a network record, which is reset.
  partial.bLogScreen = true;
  ASSERT_EQ(Tool_ConfigGetLogStruct(xml, First(), &partial), ZU_ErrSuccess);
  EXPECT_TRUE(partial.bLogScreen);
  EXPECT_TRUE(partial.bLogNet);
  // A missing IS_LOGTOSCREEN does not make the set fail, because the set does not write that
  // element.
  EXPECT_EQ(Tool_ConfigSetLogStruct(xml, First(), &partial), ZU_ErrSuccess);

  // A null record is accepted here and still gives a node with the children the read requires.
  ZUZUNodePtr added = Tool_ConfigAddLogStruct(xml, nullptr);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(Tool_ConfigGetLogStruct(xml, added, &partial), ZU_ErrSuccess);
}

TEST_F(ToolConfigTest, WriteAndReadOfWholeObjects) {
  HCommonObj obj = nullptr;
  ASSERT_EQ(CreateCommonObj(&obj), ZU_ErrSuccess);
  {
    // The inner scope closes the stream, so "old" is on disk before the write below is tried.
    std::ofstream keep("config.xml");
    keep << "old";
  }
  // The object has no keys yet. The write must fail without touching the existing file, which is
  // why the old text is read back.
  EXPECT_EQ(Tool_Config_Write("config.xml", obj), ZU_ErrDataTransErr);
  std::ifstream old("config.xml");
  std::stringstream oldText;
  oldText << old.rdbuf();
  EXPECT_EQ(oldText.str(), "old");

  int v = 5;
  AddKeyValue(obj, "n", DC_TYPE_INT, &v, 1);
  EXPECT_EQ(Tool_Config_Write("config.xml", obj), ZU_ErrSuccess);
  std::ifstream in("config.xml");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("<n>5</n>"), std::string::npos) << text.str();
  EXPECT_EQ(Tool_Config_Write("no/such/dir/config.xml", obj), ZU_ErrOpenFileFailed);

  // Even the file just written is answered with the version error, and the object keeps its key n.
  // The missing file and the null name give their own codes, so those conditions are told apart
  // from the version error.
  EXPECT_EQ(Tool_Config_Read("config.xml", obj), ZU_ErrVersionNotSupport);
  EXPECT_EQ(GetValueTypeByKey(obj, "n"), unsigned(DC_TYPE_INT));
  EXPECT_EQ(Tool_Config_Read("missing.xml", obj), ZU_ErrOpenFileFailed);
  EXPECT_EQ(Tool_Config_Read(nullptr, obj), ZU_ErrParamerErr);
  DestroyCommonObj(obj);
}

// The commented sample shipped with the examples reads as the SDK reads it: every CONN and LOG
// record is accepted with the values its comments describe, and the comments are skipped.
TEST_F(ToolConfigTest, TheShippedSampleReadsRecordByRecord) {
  ASSERT_TRUE(zuXmlLoadFromFile(xml, ZU_SAMPLE_CONFIG_XML)) << ZU_SAMPLE_CONFIG_XML;
  std::vector<_tagToolConfigNetInfo> nets;
  std::vector<_tagToolConfigLogInfo> logs;
  for (ZUZUNodePtr c = First(); c != nullptr; c = zuXmlGetNextSiblingNode(xml, c)) {
    if (!zuXmlIsDomElement(xml, c)) continue;
    char name[40];
    int len = sizeof(name);
    ASSERT_TRUE(zuXmlGetName(xml, c, name, &len));
    if (strcmp(name, "CONN") == 0) {
      // A new element for every record keeps values of an earlier one from leaking in. The address
      // of back() is used just for this call, since the next emplace_back may move the vector's
      // storage.
      nets.emplace_back();
      EXPECT_EQ(Tool_ConfigGetNetStruct(xml, c, &nets.back()), ZU_ErrSuccess);
    } else if (strcmp(name, "LOG") == 0) {
      logs.emplace_back();
      EXPECT_EQ(Tool_ConfigGetLogStruct(xml, c, &logs.back()), ZU_ErrSuccess);
    } else {
      // An element of another name fails the test instead of being skipped, so an addition to the
      // sample needs a branch here.
      ADD_FAILURE() << "unexpected element " << name;
    }
  }
  ASSERT_EQ(nets.size(), 2u);
  EXPECT_TRUE(nets[0].bServer);
  EXPECT_FALSE(nets[0].bVirtual);
  EXPECT_EQ(nets[0].nPort, 9100);
  EXPECT_STREQ(nets[0].szIP, "127.0.0.1");
  EXPECT_STREQ(nets[0].szServType, "");
  EXPECT_FALSE(nets[1].bServer);
  EXPECT_EQ(nets[1].nPort, 9200);
  EXPECT_STREQ(nets[1].szIP, "198.51.100.10");
  EXPECT_STREQ(nets[1].szServType, "video");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].nType, 0);
  EXPECT_FALSE(logs[0].bLogFile || logs[0].bLogNet || logs[0].bLogScreen);
  EXPECT_EQ(logs[1].nType, 3);
  EXPECT_TRUE(logs[1].bLogFile && logs[1].bLogNet && logs[1].bLogScreen);
}

}  // namespace
