// The message centre as a client of the device SDK's peer program: requests as version-16
// texts, replies matched by id, and a request above 4 MiB that the SDK reassembles from the
// centre's pieces.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "SdkTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/DozMC.h"

namespace {

class SdkPeerTest : public zu::test::TempDirTest {};

TEST_F(SdkPeerTest, CentreExchangesWithTheSdkPeerByIdAndInPieces) {
  sdktest::Peer peer(Path("peer"), 0);
  ASSERT_TRUE(peer.StartOnFreePort());
  HVMC c = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, c);
  unsigned sock = 0;
  ASSERT_EQ(0, Vmc_Connect(c, "127.0.0.1", static_cast<unsigned short>(peer.Port()), sock));
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  for (size_t size : {size_t(5), size_t(5 * 1024 * 1024)}) {
    SCOPED_TRACE(size);
    if (size > 4 * 1024 * 1024) ASSERT_EQ(1, Vmc_SetNetConfig(c, 30, 64 * 1024, 1));
    std::string text(size, 't');
    char id[64];
    f->CreateMsgID(id);
    IDozMsg* req = nullptr;
    ASSERT_EQ(1, f->CreateFromContent(&req, 16, id, MSG_CATEGORY_REQUEST, "TEST_Echo", nullptr,
                                      &text[0], nullptr, nullptr, NETDATA_TYPE_CONFIG));
    IDozMsg* reply = nullptr;
    ASSERT_EQ(0, Vmc_SendSyncMsgEx(c, sock, req, &reply, 20));
    EXPECT_STREQ(id, reply->GetMsgId());
    EXPECT_EQ(MSG_CATEGORY_DATAFEEDBACK, reply->GetMsgCategoray());
    EXPECT_STREQ("TEST_EchoReply", reply->GetCommand());
    f->Release(reply);
    f->DestoryMsg(&req);
  }
  Vmc_Destroy(c);
  EXPECT_EQ(0, peer.Stop());
}

}  // namespace
