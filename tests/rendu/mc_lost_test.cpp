// Special-net pieces of a lost peer: dropped once the peer stays away for the lost-peer period
// (shortened here through the centre's internal settings), in either role.
#include <arpa/inet.h>
#include <string.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "DozMCManager.h"
#include "SdkTestUtil.h"
#include "network/ZuKNet.h"
#include "raz/DozMC.h"

using sdktest::WaitFor;

namespace {

// Discards whatever the transport hands over. A peer built on it takes the bytes but answers no
// piece, so the sender's pieces stay pending.
void Ignore(unsigned long, unsigned int, char*, unsigned long, void*) {}

IDozMsg* Big(IDozMsgFactory* f) {
  // The text alone is 5,242,880 bytes, above the size at which the special net starts cutting.
  // With 4096-byte pieces that gives more than 1280 of them, which is why the tests can expect
  // over 1000 pending.
  std::string text(5 * 1024 * 1024, 'p');
  char id[64];
  f->CreateMsgID(id);
  IDozMsg* msg = nullptr;
  f->CreateFromContent(&msg, 16, id, MSG_CATEGORY_NOTICE, "Big", nullptr, &text[0], nullptr,
                       nullptr, NETDATA_TYPE_CONFIG);
  return msg;
}

// The periods are a static setting shared by the centres of the process. The destructor puts the
// long values back even when a failed ASSERT leaves the test early, so later tests do not run with
// 300.
struct Periods {
  Periods() { CDozMCManager::SetLostPeerPeriods(300, 300); }
  ~Periods() { CDozMCManager::SetLostPeerPeriods(30000, 31000); }
};

// The value -1 stands for no connection yet. The event callback stores the accepted socket here
// while the test thread polls it, hence the atomic.
std::atomic<unsigned> g_accepted{static_cast<unsigned>(-1)};
void OnEvent(const char*, unsigned s, unsigned long ev, void*) {
  if (ev == 1) g_accepted = s;
}

TEST(McLostTest, ServerDropsThePiecesOfAPeerThatWentAway) {
  Periods periods;
  const int port = sdktest::FreePort();
  HVMC server = Vmc_Create(nullptr, OnEvent, nullptr, port, nullptr);
  ASSERT_NE(nullptr, server);
  Vmc_SetNetConfig(server, 1, 4096, 1);
  HKELM_NET peer = zuCreateKNet(&Ignore, 0, nullptr);  // never acknowledges
  unsigned sock = 0;
  ASSERT_TRUE(zuNetConnect(peer, inet_addr("127.0.0.1"), port, sock));
  ASSERT_TRUE(WaitFor([&] { return g_accepted != static_cast<unsigned>(-1); }, 5000));
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(server);
  IDozMsg* big = Big(f);
  ASSERT_EQ(0, Vmc_SendMsg(server, g_accepted, big));
  CDozMCManager* mc = static_cast<CDozMCManager*>(server);
  // Without this check the later wait for zero would also pass if nothing had ever been cut into
  // pieces.
  EXPECT_GT(mc->PendingPieces(), 1000u);
  zuDestroyKNet(peer);
  EXPECT_TRUE(WaitFor([&] { return mc->PendingPieces() == 0; }, 10000));
  f->DestoryMsg(&big);
  Vmc_Destroy(server);
}

TEST(McLostTest, ClientDropsItsPiecesWhenTheServerStaysAway) {
  Periods periods;
  const int port = sdktest::FreePort();
  HKELM_NET deaf = zuCreateKNet(&Ignore, port, nullptr);
  ASSERT_NE(nullptr, deaf);
  HVMC client = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  unsigned sock = 0;
  ASSERT_EQ(0, Vmc_Connect(client, "127.0.0.1", static_cast<unsigned short>(port), sock));
  Vmc_SetNetConfig(client, 1, 4096, 1);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(client);
  IDozMsg* big = Big(f);
  ASSERT_EQ(0, Vmc_SendMsg(client, sock, big));
  CDozMCManager* mc = static_cast<CDozMCManager*>(client);
  EXPECT_GT(mc->PendingPieces(), 1000u);
  EXPECT_EQ(0, Vmc_DisConnect(client, sock));  // the server link is gone, no close event
  EXPECT_TRUE(WaitFor([&] { return mc->PendingPieces() == 0; }, 10000));
  f->DestoryMsg(&big);
  Vmc_Destroy(client);
  zuDestroyKNet(deaf);
}

ZuSystemTime g_fakeNow;
void FakeNow(ZuSystemTime* now) { *now = g_fakeNow; }

std::atomic<int> g_delivered{0};
void OnMessage(const char*, unsigned, IDozMsg* msg, void*) {
  // Counts a message only at its full length: the 264-byte header, 8000 characters and the
  // terminating zero, 8265 bytes. A lone piece does not match.
  if (msg->GetBufLen() == 264 + 8001) ++g_delivered;
}

TEST(McLostTest, ReassemblySpansAnHourBoundary) {
  HVMC c = Vmc_Create(OnMessage, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, c);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  std::string text(8000, 'h');
  IDozMsg* msg = nullptr;
  ASSERT_EQ(1, f->CreateFromContent(&msg, 16, "m", MSG_CATEGORY_NOTICE, "Hour", nullptr, &text[0],
                                    nullptr, nullptr, NETDATA_TYPE_CONFIG));
  const std::string frame(msg->GetBuf(), static_cast<size_t>(msg->GetBufLen()));
  f->DestoryMsg(&msg);
  // Set before the hook is installed, so the first reading already finds 10:59:59.900. The second
  // piece is stamped 11:00:00.100, which is later although its minute, second and millisecond
  // fields are all smaller.
  g_fakeNow = {2024, 5, 3, 9, 10, 59, 59, 900};
  SubPackSetNow(&FakeNow);
  for (int order = 0; order < 2; ++order) {
    SubPackage_MsgStruct d;
    memset(&d, 0, sizeof(d));
    strcpy(d.szMsgId, "package");
    d.nOrder = order;
    d.nLen = static_cast<int32_t>(frame.size());
    // The 8265-byte frame splits into 4096 bytes at offset 0 and the remaining 4169 at offset
    // 4096.
    d.nSubLen = order == 0 ? 4096 : static_cast<int32_t>(frame.size()) - 4096;
    d.pData = const_cast<char*>(frame.data()) + order * 4096;
    long len = 0;
    char* piece = SubPackBuildPiece(d, "request", &len);
    ASSERT_NE(nullptr, piece);
    // Enters the receive path directly with a made-up address and socket 7, so no connection or
    // timing of a real transport is involved.
    CDozMCManager::KelmRecvData(0x0100007f, 7, piece, static_cast<unsigned long>(len), c);
    delete[] piece;
    g_fakeNow = {2024, 5, 3, 9, 11, 0, 0, 100};  // the next piece one second later
  }
  EXPECT_TRUE(WaitFor([] { return g_delivered == 1; }, 5000));
  SubPackSetNow(nullptr);
  Vmc_Destroy(c);
}

}  // namespace
