// A device network against hostile peers, each in a process of its own speaking the frames by
// hand: peers that reuse each other's sub-package ids, and peers that hold the reassembly
// budget.

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <mutex>
#include <string>

#include "KNetTestUtil.h"
#include "NetServiceTestUtil.h"
#include "SdkTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuTestSupport.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

using sdktest::WaitFor;
using zu::test::ForkedPeer;

const int32_t kMiB = 1024 * 1024;

// The result word of the acknowledgement of `id`, -1000 when none came in time.
int32_t AckResult(knettest::RawPeer& peer, const std::string& id, int timeoutMs = 5000) {
  std::string body;
  while (peer.RecvFrame(body, timeoutMs)) {
    if (body.size() < 268 || nstest::IdOf(body) != id || nstest::CategoryOf(body) != "statusfeedback")
      continue;
    int32_t result = 0;
    memcpy(&result, body.data() + 264, 4);
    return result;
  }
  return -1000;
}

// Waits for the reply to a request: 0 when it came under `requestId`, 7 when another
// request's reply came, 8 when none did (in 5 s; 12 s under the emulator, where four tests at
// once on two loaded cores have kept a reply longer than 5 s).
int ReplyTo(knettest::RawPeer& peer, const std::string& requestId) {
  std::string body;
  while (peer.RecvFrame(body, zu::test::UnderEmulation() ? 12000 : 5000)) {
    if (body.size() < 136 || nstest::CategoryOf(body) != "datafeedback") continue;  // keep-alives
    return nstest::IdOf(body) == requestId ? 0 : 7;
  }
  return 8;
}

// A frame sent as acknowledged pieces of `pieceSize` bytes under a package id; `between` runs
// after the first piece. 0, or 3/4 a piece could not be sent / was not acknowledged as kept.
int SendInPieces(knettest::RawPeer& peer, const std::string& packageId, const std::string& frame,
                 size_t pieceSize, const std::function<void()>& between = [] {}) {
  const int32_t whole = static_cast<int32_t>(frame.size());
  for (size_t at = 0, order = 0; at < frame.size(); at += pieceSize, ++order) {
    const std::string bytes = frame.substr(at, pieceSize);
    if (!peer.Send(knettest::Frame(nstest::Piece(packageId, static_cast<int32_t>(order), whole,
                                                 static_cast<int32_t>(bytes.size()), bytes))))
      return 3;
    if (AckResult(peer, packageId) != 1) return 4;
    if (order == 0) between();
  }
  return 0;
}

// A request "CMD" whose text makes it `size` bytes long.
std::string Request(const std::string& id, size_t size) {
  return nstest::TextFrame(id, "CMD", "request", std::string(size - 265, 'q'));
}

ZuErr OnCmd(const char*, void*, tagNetDataType, tagNetTransferData transfer, tagRAZConnHndl conn,
            void* user) {
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  NET_SendMsgFeedBack(static_cast<HANDLE_VID_IDE_SDK>(user), conn, "CMD_Reply", transfer,
                      NETDATA_TYPE_RAZ_PROTOCOL, reply, MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
  return ZU_ErrSuccess;
}

std::mutex g_lock;
int g_removed = 0;

ZuErr OnDelConn(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl, void*) {
  std::lock_guard<std::mutex> g(g_lock);
  ++g_removed;
  return ZU_ErrSuccess;
}

int Removed() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_removed;
}

class SdkHostilePeer : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_removed = 0;
    port = knettest::FreePort();
    sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", port, "dev"}}));
    sdk = NET_Create();
    ASSERT_NE(sdk, nullptr);
    NET_RegisterCommandCB(sdk, "CMD", OnCmd, sdk);
    NET_RegisterCommandCB(sdk, RAZ_EVENT_COMMAND_DELCONN, OnDelConn, nullptr);
    ASSERT_TRUE(NET_Start(sdk));
  }
  void TearDown() override {
    NET_Destroy(sdk);
    TempDirTest::TearDown();
  }

  int port = 0;
  HANDLE_VID_IDE_SDK sdk = nullptr;
};

TEST_F(SdkHostilePeer, TwoPeersUsingOnePackageIdEachGetTheirOwnReply) {
  // A sends its first piece and waits; B sends a whole request under the same package id;
  // then A sends the rest of its own.
  auto probe = [&](const std::string& requestId, const std::function<void()>& between) {
    knettest::RawPeer peer;
    if (!peer.Open(port)) return 2;
    int r = SendInPieces(peer, "pkg-same", Request(requestId, 900), 400, between);
    return r != 0 ? r : ReplyTo(peer, requestId);
  };
  ForkedPeer a([&] {
    return probe("req-A", [&] {
      a.Ready();
      a.Held();
    });
  });
  ASSERT_TRUE(a.WaitReady(10000));
  ForkedPeer b([&] { return probe("req-B", [] {}); });
  EXPECT_EQ(0, b.Join(30000)) << "B: 4 a piece was refused, 7 another peer's reply, 8 none";
  a.Release();
  EXPECT_EQ(0, a.Join(30000)) << "A: 4 a piece was refused, 7 another peer's reply, 8 none";
}

// Opens `count` reassemblies of 1 MiB each with 1 KiB first pieces; the number kept.
int OpenMiBs(knettest::RawPeer& peer, const std::string& prefix, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const std::string id = prefix + std::to_string(i);
    if (!peer.Send(knettest::Frame(nstest::Piece(id, 0, kMiB, 1024, std::string(1024, 'h')))))
      break;
    kept += AckResult(peer, id) == 1;
  }
  return kept;
}

TEST_F(SdkHostilePeer, PiecesThatCannotBeKeptAreRefusedUntilTheHoldersLeave) {
  // Two connections, each within its own budget, fill the device's total and stay.
  ForkedPeer filler([&] {
    knettest::RawPeer a, b;
    if (!a.Open(port) || !b.Open(port)) return 2;
    if (OpenMiBs(a, "fill-a-", 31) != 31 || OpenMiBs(b, "fill-b-", 31) != 31) return 3;
    filler.Ready();
    filler.Held();
    return 0;
  });
  ASSERT_TRUE(filler.WaitReady(60000));
  // A third connection's request in four pieces: every piece is refused, none acknowledged
  // as received.
  const std::string frame = Request("req-late", 4 * kMiB);
  ForkedPeer late([&] {
    knettest::RawPeer peer;
    if (!peer.Open(port)) return 2;
    const int32_t whole = static_cast<int32_t>(frame.size());
    for (int32_t i = 0; i < 4; ++i) {
      const std::string bytes = frame.substr(static_cast<size_t>(i) * kMiB, kMiB);
      if (!peer.Send(knettest::Frame(nstest::Piece("pkg-late", i, whole,
                                                   static_cast<int32_t>(bytes.size()), bytes))))
        return 3;
      if (AckResult(peer, "pkg-late") != 0) return 10 + i;  // 10 + the piece taken as received
    }
    return 0;
  });
  EXPECT_EQ(0, late.Join(15000));
  ASSERT_TRUE(WaitFor([&] { return Removed() == 1; }, 5000)) << "the refused peer's close";
  // Once the holders leave, their reassemblies go with them: the same request is kept and
  // answered.
  filler.Release();
  ASSERT_EQ(0, filler.Join(10000));
  ASSERT_TRUE(WaitFor([&] { return Removed() == 3; }, 5000)) << Removed();
  ForkedPeer again([&] {
    knettest::RawPeer peer;
    if (!peer.Open(port)) return 2;
    int r = SendInPieces(peer, "pkg-late", frame, kMiB);
    return r != 0 ? r : ReplyTo(peer, "req-late");
  });
  EXPECT_EQ(0, again.Join(15000));
}

}  // namespace
