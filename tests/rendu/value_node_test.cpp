// Value nodes in which XML messages carry values, written and read back through a document.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "raz/DozMsgModule.h"
#include "xml/ZuXml.h"

namespace {

char kP[] = "p";

// Holds a document with one root node to which tests append their value nodes. The parent belongs
// to doc, so it must not be used after the Doc is gone.
struct Doc {
  Doc() { parent = doc.CreateRootNode("content"); }
  std::string Text() {
    char buf[4096] = {0};
    doc.GetDocXml(buf, sizeof(buf));
    return buf;
  }
  CSProXml doc;
  ZUZUNodePtr parent;
};

// The type of the last argument selects the form for writing as well as for reading, so a value
// must be read into the same type it was written from. Floats are stored as text with six
// decimals.
TEST(ValueNodeTest, EveryFormReadsBackWhatWasWritten) {
  Doc d;
  char idText[] = "t", idInt[] = "i", idTime[] = "when", idFloat[] = "f";
  ZuSystemTime when = {2024, 2, 4, 29, 23, 59, 58, 7};
  ASSERT_NE(nullptr, PushbackValueNode(&d.doc, d.parent, kP, idText, "abc def"));
  ASSERT_NE(nullptr, PushbackValueNode(&d.doc, d.parent, kP, idInt, -42));
  ASSERT_NE(nullptr, PushbackValueNode(&d.doc, d.parent, kP, idTime, when));
  ASSERT_NE(nullptr, PushbackValueNode(&d.doc, d.parent, kP, idFloat, 2.5f));
  std::string xml = d.Text();
  EXPECT_NE(std::string::npos, xml.find("<p id=\"i\" value=\"-42\"/>")) << xml;
  EXPECT_NE(std::string::npos, xml.find("<p id=\"f\" value=\"2.500000\"/>")) << xml;

  // The text form writes exactly 1,024 bytes, zero padded.
  std::string text(1100, '\xAA');
  // No size is passed along, so the caller's buffer must hold at least 1,024 bytes even for a
  // short text: here 7 characters and 1,017 zeros are written, and the last 76 bytes keep their
  // 0xAA.
  EXPECT_NE(nullptr, GetMsgNodeValue(&d.doc, d.parent, kP, idText, &text[0]));
  EXPECT_EQ("abc def" + std::string(1024 - 7, '\0'), text.substr(0, 1024));
  EXPECT_EQ(std::string(76, '\xAA'), text.substr(1024));
  int i = 0;
  EXPECT_NE(nullptr, GetMsgNodeValue(&d.doc, d.parent, kP, idInt, &i));
  EXPECT_EQ(-42, i);
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  EXPECT_NE(nullptr, GetMsgNodeValue(&d.doc, d.parent, kP, idTime, &t));
  EXPECT_EQ(2024, t.wYear);
  EXPECT_EQ(29, t.wDay);
  EXPECT_EQ(58, t.wSecond);
  float f = 0;
  EXPECT_NE(nullptr, GetMsgNodeValue(&d.doc, d.parent, kP, idFloat, &f));
  EXPECT_FLOAT_EQ(2.5f, f);
}

TEST(ValueNodeTest, MissingIdLeavesTheOutValueAlone) {
  Doc d;
  char id[] = "here", other[] = "there", q[] = "q";
  PushbackValueNode(&d.doc, d.parent, kP, id, 1);
  int i = 99;
  // A node is found only when both its name and its id match. Otherwise the result is null and the
  // caller's 99 stays, so a default can be set before the call.
  EXPECT_EQ(nullptr, GetMsgNodeValue(&d.doc, d.parent, kP, other, &i));
  EXPECT_EQ(nullptr, GetMsgNodeValue(&d.doc, d.parent, q, id, &i)) << "name counts too";
  EXPECT_EQ(99, i);
  EXPECT_EQ(nullptr, GetMsgNodeValue(nullptr, d.parent, kP, id, &i));
  EXPECT_EQ(nullptr, PushbackValueNode(&d.doc, nullptr, kP, id, 1));
}

TEST(ValueNodeTest, BinaryDescriptionTravelsAsFourValueNodes) {
  Doc d;
  char node[] = "bin", id[] = "pic";
  DozBinary in;
  in.nType = 3;
  in.bIsFile = false;
  in.stTime = {2023, 12, 1, 31, 8, 9, 10, 11};
  in.sFileName = "/data/a.jpg";
  in.pBuf = nullptr;
  // 77 occurs in no other value set here, so finding it in the text would mean that the size had
  // been written.
  in.lSize = 77;
  ASSERT_NE(nullptr, PushbackValueNode(&d.doc, d.parent, node, id, in));
  std::string xml = d.Text();
  EXPECT_NE(std::string::npos, xml.find("<p id=\"IsFile\" value=\"false\"/>")) << xml;
  EXPECT_EQ(std::string::npos, xml.find("77")) << "size and bytes do not travel";
  size_t a = xml.find("BinaryType"), b = xml.find("PicTime"), c = xml.find("FileName"),
         e = xml.find("IsFile");
  // A missing name gives npos, the largest value, and breaks the chain for the first three; the
  // last one was already found above.
  EXPECT_TRUE(a < b && b < c && c < e) << xml;

  // Starts with values opposite to those expected, so a field that the read left alone would show.
  DozBinary out;
  out.nType = 0;
  out.bIsFile = true;
  out.stTime = {};
  ASSERT_NE(nullptr, GetMsgNodeValue(&d.doc, d.parent, node, id, &out));
  EXPECT_EQ(3, out.nType);
  EXPECT_FALSE(out.bIsFile);
  EXPECT_EQ("/data/a.jpg", out.sFileName);
  EXPECT_EQ(2023, out.stTime.wYear);
  EXPECT_EQ(11, out.stTime.wMilliseconds);

  // Repeats the round trip with the flag set, under the same node name but another id, so the read
  // has to pick the second description by its id.
  in.bIsFile = true;
  char id2[] = "file";
  PushbackValueNode(&d.doc, d.parent, node, id2, in);
  out.bIsFile = false;
  GetMsgNodeValue(&d.doc, d.parent, node, id2, &out);
  EXPECT_TRUE(out.bIsFile);
}

}  // namespace
