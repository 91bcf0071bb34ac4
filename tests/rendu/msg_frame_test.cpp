// Version-1 frames of the message library: bytes written down by hand, hostile input and the
// header peek.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "RenduTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/DozMsgModule.h"
#include "types/ZuDCXMLAssist.h"
#include "types/ZuDataContainer.h"
#include "xml/ZuXml.h"

using namespace rendu_test;
using zu::test::ToHex;

namespace {

std::string Text(const std::string& frame, size_t off, size_t n) { return frame.substr(off, n); }

// Checks whole binary frames byte for byte against frames assembled by the test helpers, so a
// change of padding, field width or leftover memory shows up. Each frame is an 8-byte prefix, a
// 256-byte dispatch head and the content.
TEST(MsgFrameTest, BinaryContentsHaveTheDocumentedBytes) {
  Factory fac;
  FeedBackMsg fb;
  fb.lStatus = 7;
  // Fills the whole field with junk before the short text goes in. Without it, a writer that
  // copied the record as it lies in memory could still pass, because the bytes behind "ok" might
  // happen to be zero.
  memset(fb.szErrDesc, 'x', sizeof(fb.szErrDesc));
  strcpy(fb.szErrDesc, "ok");
  // Only the text goes out: what the record holds behind it is zero on the wire.
  std::string feedbackRecord = HostInt(7) + "ok" + std::string(254, '\0');
  char data[] = "abc";
  TestSendData send = {data, 3};
  std::string netTest(89, 'n');
  // The writer overwrites the last of the 89 bytes with zero, so 88 of the letters survive and the
  // content length stays 89.
  std::string netTestContent = netTest.substr(0, 88) + std::string(1, '\0');

  struct Case {
    const char* name;
    MsgCategoray cat;
    const char* command;
    const char* csn;
    const char* src;
    const char* dst;
    void* content;
    std::string content_bytes;
  } cases[] = {
      {"alive is the head alone", MSG_CATEGORY_REQUEST, "Alive", nullptr, nullptr, nullptr,
       nullptr, ""},
      {"feedback record", MSG_CATEGORY_STATUSFEEDBACK, "StatusFeedBackMsg", nullptr, "dev",
       "centre", &fb, feedbackRecord},
      {"length, bytes, a zero", MSG_CATEGORY_NOTICE, "TestSendDataCmd", nullptr, nullptr,
       nullptr, &send, HostInt(3) + "abc" + std::string(1, '\0')},
      {"89 bytes, the last zeroed", MSG_CATEGORY_DATAFEEDBACK, "NetTest", "", "", "",
       &netTest[0], netTestContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDozMsg* msg = nullptr;
    ASSERT_EQ(1, fac.f->CreateFromContent(&msg, "ID-7", c.cat, c.command, c.csn, c.content, c.src,
                                          c.dst, NETDATA_TYPE_RAZ_PROTOCOL));
    MsgGuard guard(fac, msg);
    // Indexed by the numeric value of the category, so the order has to follow the enum: request
    // 0, notice 1, statusfeedback 2, datafeedback 3.
    static const char* const kCats[] = {"request", "notice", "statusfeedback", "datafeedback"};
    // A null structure name, source or destination is expected as an empty field, the same as an
    // empty string. With the 264 bytes in front, the feedback frame comes to 264 + 4 + 256 = 524
    // bytes and the send-data frame to 264 + 4 + 3 + 1 = 272.
    std::string expected = Prefix(1, 2) +
                           Dispatch("ID-7", c.command, kCats[c.cat], c.csn ? c.csn : "",
                                    c.src ? c.src : "", c.dst ? c.dst : "") +
                           c.content_bytes;
    // Compared as hex because the frames are full of zero bytes, which would make a failure
    // message hard to read.
    EXPECT_EQ(ToHex(expected), ToHex(fac.Bytes(msg)));
    // The head is rewritten in place: a second call gives the same buffer and bytes.
    char* first = msg->GetBuf();
    EXPECT_EQ(first, msg->GetBuf());
    EXPECT_EQ(expected, fac.Bytes(msg));
  }
}

TEST(MsgFrameTest, BinaryFramesRoundTripInEitherPrefixOrder) {
  Factory fac;
  // Only the 8-byte prefix changes its byte order between the two runs. The status word in the
  // content is written in host order both times, so the reader must not swap it along with the
  // prefix.
  for (bool network : {true, false}) {
    SCOPED_TRACE(network ? "network order" : "host order");
    std::string frame = Prefix(1, 2, network) +
                        Dispatch("id-1", "StatusFeedBackMsg", "statusfeedback", "", "s", "d") +
                        HostInt(-5) + Field("broken", 256);
    IDozMsg* msg = nullptr;
    ASSERT_EQ(1, fac.Parse(frame, &msg));
    MsgGuard guard(fac, msg);
    EXPECT_EQ(1, msg->GetProtocolVersion());
    EXPECT_STREQ("id-1", msg->GetMsgId());
    EXPECT_EQ(MSG_CATEGORY_STATUSFEEDBACK, msg->GetMsgCategoray());
    EXPECT_STREQ("StatusFeedBackMsg", msg->GetCommand());
    EXPECT_STREQ("s", msg->GetSource());
    EXPECT_STREQ("d", msg->GetDestination());
    void* content = nullptr;
    // The pointer goes in null and the call supplies the record, which the test does not free.
    ASSERT_EQ(1, fac.f->GetMsgContent(msg, &content, nullptr, 0));
    const FeedBackMsg* fb = static_cast<const FeedBackMsg*>(content);
    EXPECT_EQ(-5, fb->lStatus);
    EXPECT_STREQ("broken", fb->szErrDesc);
    EXPECT_EQ(static_cast<long>(frame.size()), msg->GetBufLen());
  }
}

// The binary head has a fixed 32-byte command field, so 40 characters are cut to 31 and a zero.
// The XML document has no such field and must bring the same command back whole.
TEST(MsgFrameTest, LongCommandIsCutInTheBinaryHeadAndWholeInXml) {
  Factory fac;
  const std::string command(40, 'c');
  IDozMsg* bin = nullptr;
  // No module serves the command: a structure row does.
  FeedBackMsg fb;
  ASSERT_EQ(1, fac.f->CreateFromContent(&bin, "i", MSG_CATEGORY_REQUEST, command.c_str(),
                                        "StatusFeedBackMsg", &fb, nullptr, nullptr,
                                        NETDATA_TYPE_RAZ_PROTOCOL));
  MsgGuard g1(fac, bin);
  std::string frame = fac.Bytes(bin);
  // Offset 72 is the 8-byte prefix plus the 64-byte message id field that precedes the command.
  EXPECT_EQ(command.substr(0, 31) + std::string(1, '\0'), Text(frame, 72, 32));

  IDozMsg* xml = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&xml, "i", MSG_CATEGORY_STATUSFEEDBACK, command.c_str(),
                                        "StatusFeedBackMsg", &fb, nullptr, nullptr,
                                        NETDATA_TYPE_COMMON));
  MsgGuard g2(fac, xml);
  // Fetching the bytes of an XML message prints the document to standard output. The capture keeps
  // that out of the test log and lets the end of the test check that it was printed.
  zu::test::StreamCapture out(1);
  out.Start();
  std::string xframe = fac.Bytes(xml);
  std::string printed = out.Stop();
  IDozMsg* back = nullptr;
  ASSERT_EQ(1, fac.Parse(xframe, &back));
  MsgGuard g3(fac, back);
  EXPECT_EQ(command, back->GetCommand());
  EXPECT_NE(std::string::npos, printed.find(command)) << "the document goes to standard output";
}

TEST(MsgFrameTest, XmlFrameHoldsTheHeaderElementsInOrder) {
  Factory fac;
  IDozMsg* msg = nullptr;
  zu::test::StreamCapture out(1);
  out.Start();
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, "ID-9", MSG_CATEGORY_NOTICE, "Alive", nullptr,
                                        nullptr, "", "centre", NETDATA_TYPE_COMMON));
  MsgGuard guard(fac, msg);
  std::string frame = fac.Bytes(msg);
  out.Stop();
  // Must hold before the subtraction of 9 below (8 bytes of prefix and the closing zero), which
  // would otherwise wrap around on a short frame.
  ASSERT_GT(frame.size(), 9u);
  EXPECT_EQ(Prefix(1, 1), frame.substr(0, 8));
  EXPECT_EQ('\0', frame.back());
  std::string text = frame.substr(8, frame.size() - 9);
  EXPECT_EQ(text.size() + 9, static_cast<size_t>(msg->GetBufLen()));
  // A zero inside the text would make the c_str() passed to the parser end early, and the element
  // check would then run on a truncated document.
  EXPECT_EQ(std::string::npos, text.find('\0'));

  CSProXml doc;
  ASSERT_EQ(1, doc.LoadFromXML(text.c_str()));
  ZUZUNodePtr root = doc.GetRootNode();
  char name[64];
  ASSERT_EQ(1, doc.GetName(root, name, sizeof(name)));
  EXPECT_STREQ("root", name);
  std::vector<std::pair<std::string, std::string>> children;
  for (ZUZUNodePtr n = doc.GetFirstChildNode(root); n; n = doc.GetNextSiblingNode(n)) {
    // Siblings can also be nodes that are not elements, such as text, and these are not part of
    // the expected list.
    if (!doc.IsDomElement(n)) continue;
    // Cleared on every round, so an element without text yields an empty string and not the value
    // of the element before it.
    char value[256] = {0};
    doc.GetName(n, name, sizeof(name));
    doc.GetText(n, value, sizeof(value));
    children.emplace_back(name, value);
  }
  // Source given empty (not null) is written; the missing structure name is not.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"vendor", "Kelm-Tech"}, {"category", "notice"}, {"command", "Alive"},
      {"messageid", "ID-9"},   {"source", ""},         {"destination", "centre"},
      {"content", ""}};
  EXPECT_EQ(expected, children);
}

// Category 4 is one past the last valid value. The two packs notice it at different moments: the
// binary message is created and only has no buffer when asked for it, while the XML message
// already fails at creation and leaves the pointer null.
TEST(MsgFrameTest, UnknownCategoryBuildsNoFrame) {
  Factory fac;
  IDozMsg* bin = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&bin, "i", static_cast<MsgCategoray>(4), "Alive", nullptr,
                                        nullptr, nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL));
  MsgGuard guard(fac, bin);
  EXPECT_EQ(nullptr, bin->GetBuf());

  IDozMsg* xml = nullptr;
  EXPECT_EQ(0, fac.f->CreateFromContent(&xml, "i", static_cast<MsgCategoray>(4), "Alive", nullptr,
                                        nullptr, nullptr, nullptr, NETDATA_TYPE_COMMON));
  EXPECT_EQ(nullptr, xml);
  char text[32];
  EXPECT_EQ(0, CDozMsgImpl::MsgCategoryInt2String(4, text));
  EXPECT_EQ(1, CDozMsgImpl::MsgCategoryInt2String(3, text));
  EXPECT_STREQ("datafeedback", text);
}

// Matching is exact: a capital letter, a trailing space, an empty text and a null pointer each
// give -1.
TEST(MsgFrameTest, CategoryTextsAreExact) {
  struct {
    const char* text;
    long cat;
  } cases[] = {{"request", 0},  {"notice", 1},     {"statusfeedback", 2}, {"datafeedback", 3},
               {"Request", -1}, {"request ", -1}, {"", -1},              {nullptr, -1}};
  for (const auto& c : cases) {
    // Streaming a null char pointer is not allowed, so the null case prints a word in its place.
    EXPECT_EQ(c.cat, CDozMsgImpl::MsgCategoryString2Int(c.text)) << (c.text ? c.text : "null");
  }
}

// Puts the version-1 XML prefix in front of a document. With nul set to false the frame ends at
// the last character of the body, which tests that the reader brings its own terminator.
std::string XmlFrame(const std::string& body, bool nul = true) {
  return Prefix(1, 1) + body + (nul ? std::string(1, '\0') : std::string());
}

// Leaves the root element open: whoever appends to it has to supply the closing tag.
const char kXmlHead[] =
    "<?xml version=\"1.0\" encoding=\"GBK\"?><root><vendor>Kelm-Tech</vendor>";

// Frames that must not be read past, trusted or turned into something else.
TEST(MsgFrameTest, HostileFramesAreReadWithinTheirBounds) {
  // Exactly as long as the dispatch head, with no zero anywhere. Each text field therefore runs
  // into the next one, and the reader has to stop at the field width: the command comes out as 32
  // letters, not as the rest of the frame.
  const std::string aaa(256, 'A');
  struct Case {
    const char* name;
    std::string frame;
    VRESULT answer;  // of CreateFromStream
    // Separate from the answer because a refused frame can still produce a message object. Where
    // the version or pack is not recognised there is none, but a version-1 frame with a bad body
    // answers 0 and leaves a message that has to be destroyed.
    bool message;
    const char* command;  // expected command of the message
    long category;
  } cases[] = {
      {"short", std::string(7, '\0'), 0, false, "", -1},
      {"unknown version", Prefix(0, 2) + Dispatch("i", "c", "request"), 0, false, "", -1},
      {"version 32", Prefix(32, 2) + Dispatch("i", "c", "request"), 0, false, "", -1},
      {"version 1 pack 0", Prefix(1, 0) + Dispatch("i", "c", "request"), 0, false, "", -1},
      {"binary of 100 bytes", Prefix(1, 2) + std::string(92, 'x'), 0, true, "", -1},
      {"head texts without NUL", Prefix(1, 2) + aaa, 1, true, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       -1},
      {"exactly the head", Prefix(1, 2) + Dispatch("i", "Alive", "notice"), 1, true, "Alive", 1},
      {"xml without NUL", XmlFrame(std::string(kXmlHead) +
                                       "<category>notice</category><command>C</command></root>",
                                   false),
       1, true, "C", 1},
      {"xml Request", XmlFrame(std::string(kXmlHead) +
                               "<category>Request</category><command>C</command></root>"),
       0, true, "", -1},
      {"xml not parsing", XmlFrame("<root><category>notice</category>"), 0, true, "", -1},
      {"xml of 8 bytes", Prefix(1, 1), 0, true, "", -1},
  };
  Factory fac;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDozMsg* msg = nullptr;
    EXPECT_EQ(c.answer, fac.Parse(c.frame, &msg));
    ASSERT_EQ(c.message, msg != nullptr);
    if (msg == nullptr) continue;
    MsgGuard guard(fac, msg);
    EXPECT_EQ(c.command, std::string(msg->GetCommand()));
    EXPECT_EQ(c.category, static_cast<long>(msg->GetMsgCategoray()));
    // Byte 7 is the low byte of the pack number in network order, so this picks the refused XML
    // frames and leaves out the binary frame of 100 bytes.
    if (c.answer == 0 && msg->GetProtocolVersion() == 1 && c.frame.size() > 4 &&
        c.frame[7] == 1) {
      EXPECT_EQ(nullptr, msg->GetBuf());
      EXPECT_EQ(0, msg->GetBufLen()) << "no frame, no length";
    }
  }
}

// A notice document whose content is `inner`.
std::string XmlNotice(const std::string& inner, const std::string& rootAttributes = "") {
  // The attributes are pasted directly behind the tag name, so a non-empty string has to begin
  // with a space, as the one from Attributes does.
  return XmlFrame("<?xml version=\"1.0\" encoding=\"GBK\"?><root" + rootAttributes +
                  "><vendor>Kelm-Tech</vendor><category>notice</category><command>C</command>"
                  "<content>" + inner + "</content></root>");
}

// Attributes(2) gives " a0='' a1=''". The names are numbered because XML forbids the same
// attribute twice on one element, and such a document would be refused for the wrong reason.
std::string Attributes(int n) {
  std::string a;
  for (int i = 0; i < n; ++i) a += " a" + std::to_string(i) + "=''";
  return a;
}

// Elements(2, 1) gives "<p a0=''/><p a0=''/>": the elements are empty siblings, so the count grows
// without any nesting.
std::string Elements(int n, int attributesEach = 0) {
  std::string e;
  const std::string a = Attributes(attributesEach);
  for (int i = 0; i < n; ++i) e += "<p" + a + "/>";
  return e;
}

// As XmlNotice, with a document type before the root.
std::string XmlNoticeTyped(const std::string& doctype, const std::string& inner) {
  // The document type has to stand between the XML declaration and the root element to be well
  // formed.
  return XmlFrame("<?xml version=\"1.0\" encoding=\"GBK\"?>" + doctype +
                  "<root><vendor>Kelm-Tech</vendor><category>notice</category><command>C</command>"
                  "<content>" + inner + "</content></root>");
}

// Received XML documents are bounded as they are parsed: 256 KiB of text, 4,096 elements,
// 256 attributes per element, no declarations. A refused one makes no message at all.
TEST(MsgFrameTest, XmlDocumentsBeyondTheirBoundsAreRefusedUnparsed) {
  const std::string comment = "<!--" + std::string(100, '<') + Attributes(100) + "-->";
  // The notice itself uses five elements (root, vendor, category, command, content), so 4,090 more
  // make 4,095, just inside the bound of 4,096. In the same way the 300 bytes taken off the 256
  // KiB text leave room for the markup around it.
  struct Case {
    const char* name;
    std::string frame;
    bool kept;
  } cases[] = {
      {"256 attributes on the root", XmlNotice("", Attributes(256)), true},
      {"257 attributes on the root", XmlNotice("", Attributes(257)), false},
      {"100,000 attributes on the root", XmlNotice("", Attributes(100000)), false},
      {"an equals sign inside a value is no attribute",
       XmlNotice("<p v='" + std::string(100, '=') + "'/>"), true},
      {"comments are not counted", XmlNotice(comment), true},
      {"4,090 elements", XmlNotice(Elements(4090)), true},
      {"4,097 elements", XmlNotice(Elements(4097)), false},
      {"256 KiB of text", XmlNotice(std::string(256 * 1024 - 300, 'x')), true},
      {"more than 256 KiB of text", XmlNotice(std::string(256 * 1024, 'x')), false},
      {"declared attribute defaults",
       XmlNoticeTyped("<!DOCTYPE root [<!ATTLIST p a CDATA '1'>]>", Elements(10)), false},
      {"a document type without declarations",
       XmlNoticeTyped("<!DOCTYPE root>", Elements(10)), true},
      {"4,097 elements behind a quoted '>' in the document type",
       XmlNoticeTyped("<!DOCTYPE root SYSTEM \"x><!--\">", Elements(4097)), false},
      {"257 attributes behind a quoted '>' in the document type",
       XmlNoticeTyped("<!DOCTYPE root SYSTEM \"x><!--\">", Elements(1, 257)), false},
  };
  Factory fac;
  // The cases with a quoted '>' aim at a counter that ends the document type at the first '>' it
  // meets. It would then take the rest of the quoted text for the start of a comment and skip
  // everything behind it, so the 4,097 elements or 257 attributes would go uncounted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDozMsg* msg = nullptr;
    const VRESULT r = fac.Parse(c.frame, &msg);
    // Made before the check, so for a refused document the guard is handed a null pointer.
    MsgGuard guard(fac, msg);
    EXPECT_EQ(c.kept, msg != nullptr) << r;
    if (c.kept && msg != nullptr) {
      EXPECT_STREQ("C", msg->GetCommand());
    }
  }
  // What the bounds let through parses quickly: many elements, each with many attributes
  // (about 70 ms in a release build here; sanitized builds are several times slower).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int64_t limitMs = 8000;
#else
  const int64_t limitMs = 1500;
#endif
  const int64_t start = zu::test::MonotonicMs();
  IDozMsg* msg = nullptr;
  // Close to several bounds at once yet inside them all: an element with 8 attributes takes 52
  // bytes, so 4,000 of them are 208,000 bytes of the 262,144 allowed, and with the notice's own
  // five there are 4,005 elements.
  fac.Parse(XmlNotice(Elements(4000, 8), Attributes(32)), &msg);
  MsgGuard guard(fac, msg);
  EXPECT_NE(nullptr, msg);
  EXPECT_LT(zu::test::MonotonicMs() - start, limitMs) << "ms for the largest document let through";

  // 4,000 elements that each take 500 declared defaults: the parser checks them against each
  // other for every element (seconds of CPU, and a message, before declarations were refused).
  int made = 0;
  // Run in a child process so that its CPU time is measured apart from the other tests, and so
  // that a parse that never finishes can be killed without taking the test program with it.
  const double cpu = zu::test::ChildCpuSeconds(
      [] {
        std::string list;
        for (int i = 0; i < 500; ++i) list += " d" + std::to_string(i) + " CDATA '1'";
        Factory f;
        IDozMsg* m = nullptr;
        // The document stays far below the size bound: about 7 KB of declarations and 4,000
        // elements of 4 bytes. No element carries a written attribute either, so only the rule
        // against declarations can stop these 4,000 x 500 = 2,000,000 defaults.
        f.Parse(XmlNoticeTyped("<!DOCTYPE root [<!ATTLIST p" + list + ">]>", Elements(4000)), &m);
        MsgGuard g(f, m);
        return m != nullptr ? 1 : 0;
      },
      20, &made);
  EXPECT_EQ(0, made) << "a message was made (or the child was killed: -1)";
  EXPECT_LT(cpu, zu::test::CpuAllowance(0.5)) << "CPU seconds";
}

TEST(MsgFrameTest, ShortOrLyingBinaryContentsAreRefused) {
  std::string head = Prefix(1, 2);
  // The feedback record is a 4-byte status and 256 bytes of text, so 260 bytes pass and 259 do
  // not. Send data is a 4-byte length followed by that many bytes: "abc" alone cannot hold the
  // length word, and a length of 3 is satisfied by 7 bytes, with or without a closing zero. The
  // length 0x7fffffff would overflow a signed 32-bit sum as soon as the 4 is added to it.
  struct Case {
    const char* name;
    const char* command;
    std::string content;
    VRESULT answer;
  } cases[] = {
      {"feedback of 259 bytes", "StatusFeedBackMsg", std::string(259, 'f'), 0},
      {"feedback of 260 bytes", "StatusFeedBackMsg", std::string(260, 'f'), 1},
      {"net test of 88 bytes", "NetTest", std::string(88, 'n'), 0},
      {"net test of 89 bytes", "NetTest", std::string(89, 'n'), 1},
      {"send data shorter than its length word", "TestSendDataCmd", "abc", 0},
      {"send data claiming more than it has", "TestSendDataCmd", HostInt(100) + "abc", 0},
      {"send data with a negative length", "TestSendDataCmd", HostInt(-1) + "abc", 0},
      {"send data with a huge length", "TestSendDataCmd", HostInt(0x7fffffff) + "abc", 0},
      {"send data filling the content", "TestSendDataCmd", HostInt(3) + "abc", 1},
      {"send data with its zero", "TestSendDataCmd", HostInt(3) + "abc" + std::string(1, '\0'),
       1},
  };
  Factory fac;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDozMsg* msg = nullptr;
    // The frame itself is accepted in every case, even with a content that is too short. The
    // content is only judged when GetMsgContent is asked for it.
    ASSERT_EQ(1, fac.Parse(head + Dispatch("i", c.command, "notice") + c.content, &msg));
    MsgGuard guard(fac, msg);
    TestSendData send = {nullptr, -7};
    // For send data the caller brings the structure to be filled in. For the other commands the
    // pointer goes in null and the call provides the record.
    void* content = strcmp(c.command, "TestSendDataCmd") == 0 ? &send : nullptr;
    EXPECT_EQ(c.answer, fac.f->GetMsgContent(msg, &content, nullptr, 0));
    if (c.answer == 1 && content == &send) {
      EXPECT_EQ(3, send.datalen);
      // Compared by length and not as a string, since one of the accepted frames has no zero
      // behind the three bytes.
      EXPECT_EQ(0, memcmp(send.databuf, "abc", 3));
    }
    if (c.answer == 1 && strcmp(c.command, "StatusFeedBackMsg") == 0) {
      // A text filling its field ends at the zero byte kept behind the frame.
      EXPECT_EQ(256u, strlen(static_cast<FeedBackMsg*>(content)->szErrDesc));
    }
  }
}

// Reads command, category and source from a raw frame without building a message. Versions 1 and
// 16 are both answered, the latter with pack 2 as well as pack 0, while version 40 is refused
// although its head has the same layout.
TEST(MsgFrameTest, HeaderPeekReadsEveryFamily) {
  std::string xml = XmlFrame(std::string(kXmlHead) +
                             "<category>datafeedback</category><command>X</command>"
                             "<messageid>m</messageid><source>s</source></root>");
  std::string longSource(40, 's');
  // For refused frames the expected values are the starting values of the output variables (empty
  // texts and -9), so these cases also prove that nothing is written on failure. In the frame
  // without zeros, the 64 letters of the source run across two 32-byte fields and only the first
  // 32 may come back.
  struct Case {
    const char* name;
    std::string frame;
    VRESULT answer;
    const char* command;
    int category;
    std::string source;
  } cases[] = {
      {"binary", Prefix(1, 2, false) + Dispatch("i", "B", "notice", "", "src", "dst"), 1, "B", 1,
       "src"},
      {"binary too short", Prefix(1, 2) + std::string(100, 0), 0, "", -9, ""},
      {"xml", xml, 1, "X", 3, "s"},
      {"xml rejected", XmlFrame("<root><category>x</category></root>"), 0, "", -9, ""},
      {"version 16", Prefix(16, 2) + Dispatch("i", "V", "request", "", "src"), 1, "V", 0,
       "src"},
      {"version 16 texts without NUL",
       Prefix(16, 0) + Field("", 64) + std::string(32, 'c') + Field("notice", 32) +
           Field("", 32) + std::string(64, 's') + Field("", 32),
       1, "cccccccccccccccccccccccccccccccc", 1, std::string(32, 's')},
      {"version 40", Prefix(40, 2) + Dispatch("i", "V", "request"), 0, "", -9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char command[64] = {0}, source[64] = {0}, destination[64] = {0};
    int category = -9;
    // Copied into a heap block of exactly the frame's size, so that a sanitizer build catches a
    // read of even one byte past the end. The string itself keeps a zero behind its data, which
    // would hide such a read.
    std::unique_ptr<char[]> buf(new char[c.frame.size()]);
    memcpy(buf.get(), c.frame.data(), c.frame.size());
    EXPECT_EQ(c.answer, CDozMsgImpl::GetMsgHeaderFromStream(buf.get(), c.frame.size(), command,
                                                            category, source, destination));
    EXPECT_STREQ(c.command, command);
    EXPECT_EQ(c.category, category);
    EXPECT_EQ(c.source, source);
  }
  Factory fac;
  char command[64] = "untouched";
  int category = -9;
  // The member function of the factory answers 0 even for the document that the static function
  // reads above. The same buffer stands in for all three texts, so a write to any of them would
  // show.
  EXPECT_EQ(0, fac.f->GetMsgHeaderFromStream(xml.data(), xml.size(), command, category, command,
                                             command));
  EXPECT_STREQ("untouched", command);
}

// The XML form carries only the status, as an attribute value. The error text is not sent, and the
// reader must return it as an empty string.
TEST(MsgFrameTest, XmlFeedbackCarriesTheStatusAsValueNode) {
  Factory fac;
  FeedBackMsg fb;
  fb.lStatus = 7;
  strcpy(fb.szErrDesc, "not sent");
  IDozMsg* msg = nullptr;
  // The command is one that no module is registered for by name, so both directions depend on the
  // structure name, which travels in the document.
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, "i", MSG_CATEGORY_STATUSFEEDBACK, "Anything",
                                        "StatusFeedBackMsg", &fb, nullptr, nullptr,
                                        NETDATA_TYPE_COMMON));
  MsgGuard g1(fac, msg);
  zu::test::StreamCapture out(1);
  out.Start();
  std::string frame = fac.Bytes(msg);
  out.Stop();
  EXPECT_NE(std::string::npos, frame.find("<p id=\"status\" value=\"7\"/>")) << frame;
  EXPECT_EQ(std::string::npos, frame.find("not sent"));

  IDozMsg* back = nullptr;
  ASSERT_EQ(1, fac.Parse(frame, &back));
  MsgGuard g2(fac, back);
  void* content = nullptr;
  ASSERT_EQ(1, fac.f->GetMsgContent(back, &content, nullptr, 0));
  const FeedBackMsg* got = static_cast<const FeedBackMsg*>(content);
  EXPECT_EQ(7, got->lStatus);
  EXPECT_STREQ("", got->szErrDesc);
}

// Shows the order in which a module is looked up, using the frame length as evidence of which one
// was chosen: 264 bytes is the head alone, 524 is the head with a 260-byte feedback record.
TEST(MsgFrameTest, ModulesAreChosenByRowThenCommandThenStructure) {
  Factory fac;
  FeedBackMsg fb;
  fb.lStatus = 3;
  struct Case {
    const char* name;
    const char* command;
    const char* csn;
    MsgPackType pack;
    // 2 means that no module serves the combination, as opposed to 0 for a failure. No message is
    // made in that case.
    VRESULT answer;
    long frameLen;
  } cases[] = {
      {"feedback row whatever the command", "Other", "StatusFeedBackMsg",
       NETDATA_TYPE_RAZ_PROTOCOL, 1, 524},
      {"command before structure", "Alive", "DOVO_STRUCT_HDataContainer",
       NETDATA_TYPE_RAZ_PROTOCOL, 1, 264},
      {"nobody serves it", "Unknown", "Unknown", NETDATA_TYPE_RAZ_PROTOCOL, 2, 0},
      {"binary commands are not XML ones", "NetTest", nullptr, NETDATA_TYPE_COMMON, 2, 0},
      {"text pack is not a version-1 pack", "Alive", nullptr, NETDATA_TYPE_CONFIG, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDozMsg* msg = nullptr;
    // The feedback record is passed as content in every case, even where the structure name says
    // it is a data container. That is harmless only because the command "Alive" wins there and its
    // frame has no content.
    EXPECT_EQ(c.answer, fac.f->CreateFromContent(&msg, "i", MSG_CATEGORY_REQUEST, c.command,
                                                 c.csn, &fb, nullptr, nullptr, c.pack));
    EXPECT_EQ(c.answer == 1, msg != nullptr);
    if (msg == nullptr) continue;
    MsgGuard guard(fac, msg);
    EXPECT_EQ(c.frameLen, static_cast<long>(fac.Bytes(msg).size()));
  }
}

TEST(MsgFrameTest, DataContainersTravelAsTheirXmlText) {
  Factory fac;
  DataContainer dc("Alarm");
  dc.SetMember("Level", 3);
  char* expected = nullptr;
  // The container calls answer 0 for success, the opposite of the factory's 1. The text is
  // allocated for the caller and released with delete[] below.
  ASSERT_EQ(0, ICZuDCXMLAssist::Set(&dc, expected));
  const std::string text(expected);
  delete[] expected;

  // Sending and receiving a container is logged to standard error. The capture spans both
  // directions, so it may only stop after the content has been read back.
  zu::test::StreamCapture err(2);
  err.Start();
  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, "ID-3", MSG_CATEGORY_NOTICE, "Report",
                                        "DOVO_STRUCT_HDataContainer", &dc, nullptr, nullptr,
                                        NETDATA_TYPE_RAZ_PROTOCOL));
  std::string frame = fac.Bytes(msg);
  // The sender's message is gone before the frame is parsed, so what is read back can come from
  // the bytes alone.
  fac.Destroy(msg);
  EXPECT_EQ(text + std::string(1, '\0'), frame.substr(264));

  IDozMsg* back = nullptr;
  ASSERT_EQ(1, fac.Parse(frame, &back));
  MsgGuard guard(fac, back);
  void* content = nullptr;
  ASSERT_EQ(1, fac.f->GetMsgContent(back, &content, nullptr, 0));
  std::string printed = err.Stop();
  IDataContainer* got = static_cast<IDataContainer*>(content);
  int level = 0;
  EXPECT_EQ(0, got->GetMember("Level", level));
  EXPECT_EQ(3, level);
  delete got;  // the caller's
  EXPECT_NE(std::string::npos,
            printed.find("Send Msg,Id-ID-3,Cmd-Report,Name-DOVO_STRUCT_HDataContainer\r\n" + text +
                         "\r\n"));
  EXPECT_NE(std::string::npos,
            printed.find("Rcv Msg,Id-ID-3,Cmd-Report,Name-DOVO_STRUCT_HDataContainer\r\n"));

  // A content that is no container text: no container.
  IDozMsg* junk = nullptr;
  ASSERT_EQ(1, fac.Parse(frame.substr(0, 264) + "<not xml", &junk));
  MsgGuard g2(fac, junk);
  // Reset because it still holds the address of the container deleted above. The null check at the
  // end would mean nothing otherwise.
  content = nullptr;
  EXPECT_EQ(0, fac.f->GetMsgContent(junk, &content, nullptr, 0));
  EXPECT_EQ(nullptr, content);
}

TEST(MsgFrameTest, CopyFromAPreviousMessageKeepsVersionAndPack) {
  Factory fac;
  IDozMsg* first = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&first, "a", MSG_CATEGORY_REQUEST, "Alive", nullptr,
                                        nullptr, nullptr, nullptr, NETDATA_TYPE_COMMON));
  MsgGuard g1(fac, first);
  IDozMsg* reply = nullptr;
  FeedBackMsg fb;
  // This overload takes a previous message where the other one takes a pack. The first message is
  // XML, so the reply has to be XML as well, which the cast below verifies.
  ASSERT_EQ(1, fac.f->CreateFromContent(&reply, first, "a", MSG_CATEGORY_STATUSFEEDBACK,
                                        "StatusFeedBackMsg", nullptr, &fb, nullptr, nullptr));
  MsgGuard g2(fac, reply);
  EXPECT_NE(nullptr, dynamic_cast<CDozMsgXmlImpl*>(reply));
  // Without a previous message there is no version or pack to take over, and the call answers 0.
  EXPECT_EQ(0, fac.f->CreateFromContent(&reply, nullptr, "a", MSG_CATEGORY_REQUEST, "Alive",
                                        nullptr, nullptr, nullptr, nullptr));
}

TEST(MsgFrameTest, ReleaseDestroysAtTheLastReference) {
  // No guard here: the second Release already destroys the message, and a guard would destroy it
  // again.
  Factory fac;
  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, "a", MSG_CATEGORY_REQUEST, "Alive", nullptr,
                                        nullptr, nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL));
  // A new message starts with no counted reference, so two AddRef calls are balanced by exactly
  // two Release calls.
  fac.f->AddRef(msg);
  fac.f->AddRef(msg);
  fac.f->Release(msg);
  EXPECT_STREQ("Alive", msg->GetCommand()) << "still alive with one reference";
  fac.f->Release(msg);  // freed here; the sanitizer build reports a leak otherwise
}

}  // namespace

namespace {

// A message is not built that the reading factory would refuse (-1): the writer's bounds are
// the reader's (256 KiB of document, 4,096 elements, the XML layer's others), counted by the
// same parse, and what is built reads back.
TEST(MsgFrameTest, XmlMessagesPastTheReadersBoundsAreNotBuilt) {
  Factory fac;
  // The document is pushed over the bound by the source text alone. The middle case has a source
  // of 262,515 bytes, which is already 371 more than the 262,144 allowed, while 200 KiB (204,800
  // bytes) leaves ample room.
  const struct {
    const char* name;
    size_t sourceBytes;
    bool built;
  } cases[] = {
      {"a 200 KiB source", 200 * 1024, true},
      {"a frame of 262,915 bytes", 262915 - 400, false},
      {"a 300 KiB source", 300 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedBackMsg fb;
    fb.lStatus = 7;
    const std::string source(c.sourceBytes, 's');
    IDozMsg* msg = nullptr;
    const VRESULT r =
        fac.f->CreateFromContent(&msg, "i", MSG_CATEGORY_STATUSFEEDBACK, "Anything",
                                 "StatusFeedBackMsg", &fb, source.c_str(), nullptr,
                                 NETDATA_TYPE_COMMON);
    // Being over the bounds has its own answer, -1, distinct from 0 for a failure and 2 for a
    // missing module.
    EXPECT_EQ(c.built ? 1 : -1, r);
    EXPECT_EQ(c.built, msg != nullptr);
    if (msg == nullptr) continue;
    MsgGuard g1(fac, msg);
    zu::test::StreamCapture out(1);
    out.Start();
    const std::string frame = fac.Bytes(msg);
    out.Stop();
    IDozMsg* back = nullptr;
    EXPECT_EQ(1, fac.Parse(frame, &back));
    MsgGuard g2(fac, back);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(source.substr(0, 255), back->GetSource());  // the reader keeps 255 bytes
  }
}

}  // namespace
