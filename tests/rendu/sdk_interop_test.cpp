// Interworking with the device SDK's factory: heads and texts travel both ways; the SDK's
// common-object contents are not this library's, but their heads still decode.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "RenduTestUtil.h"
#include "raz/DozCommonObj.h"
#include "raz/RazNetMsg.h"
#include "types/CommonObj.h"

using namespace rendu_test;

namespace {

// Builds a frame with one library's factory and parses it with the other's, in both directions,
// then compares the head fields and, for texts, the content. SdkFactory ties the SDK factory to a
// scope, so it is also released when an assertion leaves the test early. A frame crosses over as a
// copied string, and a message is destroyed through the factory that made it.
struct SdkFactory {
  SdkFactory() : f(RAZ_CreateNetMsgFactory()) {}
  ~SdkFactory() { RAZ_DestoryNetMsgFactory(f); }
  INetMsgFactory* f;
};

TEST(SdkInteropTest, SdkFramesDecodeWithTheirHeads) {
  SdkFactory sdk;
  Factory fac;
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  int v = 3;
  AddKeyValue(obj, "k", DC_TYPE_INT, &v, 1);
  char text[] = "from the device";
  // One frame for each content form; pack decides how the factory reads the untyped content
  // pointer, so the two must match.
  struct Case {
    const char* name;
    MsgPackType pack;
    void* content;
  } cases[] = {{"text", NETDATA_TYPE_CONFIG, text},
               {"common object, binary form", NETDATA_TYPE_RAZ_PROTOCOL, obj}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char id[64];
    sdk.f->CreateMsgID(id);
    RAZ_INetMsg* out = nullptr;
    ASSERT_EQ(1, sdk.f->CreateFromContent(&out, id, MSG_CATEGORY_DATAFEEDBACK, "DevCmd", "Csn",
                                          c.content, "dev-1", "centre", c.pack));
    // The bytes are copied here because the buffer belongs to the message that the next statement
    // destroys.
    std::string frame(out->GetBuf(), static_cast<size_t>(out->GetBufLen()));
    sdk.f->DestoryMsg(&out);

    IDozMsg* msg = nullptr;
    ASSERT_EQ(1, fac.Parse(frame, &msg));
    MsgGuard guard(fac, msg);
    EXPECT_EQ(16, msg->GetProtocolVersion());
    EXPECT_EQ(c.pack, msg->GetMsgType());
    EXPECT_STREQ(id, msg->GetMsgId());
    EXPECT_EQ(MSG_CATEGORY_DATAFEEDBACK, msg->GetMsgCategoray());
    EXPECT_STREQ("DevCmd", msg->GetCommand());
    EXPECT_STREQ("Csn", msg->GetContentStructName());
    EXPECT_STREQ("dev-1", msg->GetSource());
    EXPECT_STREQ("centre", msg->GetDestination());
    // Only the text is decoded further; for the common object the test stops at the head.
    if (c.pack == NETDATA_TYPE_CONFIG) {
      void* got = nullptr;
      ASSERT_EQ(1, fac.f->GetMsgContent(msg, &got, nullptr, 0));
      EXPECT_STREQ(text, static_cast<char*>(got));
    }
    char command[64] = {0}, source[64] = {0}, destination[64] = {0};
    // A start value that is no category in this test, so the 3 found below must have been written
    // by the call.
    int category = -9;
    // Reads the head straight from the bytes, with no message object built, and must agree with
    // the parsed message above.
    EXPECT_EQ(1, CDozMsgImpl::GetMsgHeaderFromStream(frame.data(), frame.size(), command,
                                                     category, source, destination));
    EXPECT_STREQ("DevCmd", command);
    EXPECT_EQ(3, category);
    EXPECT_STREQ("centre", destination);
  }
  // Released after the loop, since the second case still passes obj as its content.
  DestroyCommonObj(obj);
}

TEST(SdkInteropTest, TextsAndHeadsReachTheSdk) {
  SdkFactory sdk;
  Factory fac;
  char id[64];
  fac.f->CreateMsgID(id);
  char text[] = "from the centre";
  IDozMsg* msg = nullptr;
  // This overload takes the protocol version; 16 is the version the SDK's own frames report in the
  // test above.
  ASSERT_EQ(1, fac.f->CreateFromContent(&msg, 16, id, MSG_CATEGORY_REQUEST, "CentreCmd", nullptr,
                                        text, "centre", "dev-1", NETDATA_TYPE_CONFIG));
  std::string frame = fac.Bytes(msg);
  fac.Destroy(msg);

  RAZ_INetMsg* in = nullptr;
  ASSERT_EQ(1, sdk.f->CreateFromStream(&in, frame.data(), static_cast<long>(frame.size())));
  EXPECT_STREQ(id, in->GetMsgId());
  EXPECT_EQ(MSG_CATEGORY_REQUEST, in->GetMsgCategoray());
  EXPECT_STREQ("CentreCmd", in->GetCommand());
  EXPECT_STREQ("centre", in->GetSource());
  EXPECT_STREQ("dev-1", in->GetDestination());
  void* got = nullptr;
  ASSERT_EQ(1, in->GetMsgContent(&got));
  // The text is compared before the message is destroyed, as got may point into it.
  EXPECT_STREQ(text, static_cast<char*>(got));
  sdk.f->DestoryMsg(&in);

  // Both libraries make ids of one form with the same local part.
  char sdkId[64];
  sdk.f->CreateMsgID(sdkId);
  std::string a(id), b(sdkId);
  EXPECT_EQ(a.substr(0, a.find('-')), b.substr(0, b.find('-')));
  // The time and counter digits may differ between the two ids, but with equal local parts the
  // same length means the same field widths.
  EXPECT_EQ(a.size(), b.size());
}

}  // namespace
