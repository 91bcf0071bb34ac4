// Peers that speak the moment a centre or a terminal starts listening. The transport starts its
// threads, and may call back, before its creator has its handle: what the callbacks read must
// be in place by then. Each peer runs in a process of its own and keeps knocking at the port
// before it opens, so its connection is accepted and its first frame read at once. Under the
// thread sanitizer a callback that reads what its creator stores afterwards is reported as a
// race; in any build the peer must get its answer.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "KNetTestUtil.h"
#include "RenduTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuTestSupport.h"
#include "raz/DozMC.h"
#include "raz/DozTI.h"

using namespace rendu_test;

namespace {

// Exit codes of the peer.
const int kNoConnection = 2, kSendFailed = 3, kNoAnswer = 4, kWrongAnswer = 5;

// Connects as soon as the port listens (within 10 s), sends `frame` and waits for a frame
// whose id (offset 8) is `id`; `check` looks at it.
int KnockThenSend(int port, const std::string& frame, const std::string& id,
                  bool (*check)(const std::string& body)) {
  knettest::RawPeer peer;
  const int64_t end = zu::test::MonotonicMs() + 10000;
  while (!peer.Open(port)) {
    if (zu::test::MonotonicMs() > end) return kNoConnection;
    usleep(200);
  }
  if (!peer.Send(frame)) return kSendFailed;
  std::string body;
  while (peer.RecvFrame(body, 10000)) {
    if (body.size() < 72 || std::string(body.c_str() + 8, strnlen(body.c_str() + 8, 64)) != id)
      continue;
    return check(body) ? 0 : kWrongAnswer;
  }
  return kNoAnswer;
}

// A piece acknowledgement that says the piece was kept.
bool KeptAck(const std::string& body) {
  if (body.size() < 268) return false;
  int32_t result = 0;
  memcpy(&result, body.data() + 264, 4);
  return result == 1;
}

bool AnyAnswer(const std::string&) { return true; }

// Runs `rounds` times: a knocking peer first, then `open(port)` listening on the port, until
// the peer is done; `close` ends what open made. The peer's exit code per round.
template <class Open, class Close>
void EachRound(int rounds, const std::string& frame, const std::string& id,
               bool (*check)(const std::string&), Open open, Close close) {
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    void* made = nullptr;
    int code = -1;
    for (int attempt = 0; attempt < 3 && made == nullptr; ++attempt) {
      const int port = zu::test::FreePort();
      zu::test::ForkedPeer peer([&] { return KnockThenSend(port, frame, id, check); });
      made = open(port);
      if (made == nullptr) continue;  // the port was taken meanwhile: another one
      code = peer.Join(20000);
    }
    ASSERT_NE(nullptr, made);
    close(made);
    EXPECT_EQ(0, code) << "2 no connection, 3 send failed, 4 no answer, 5 wrong answer";
  }
}

void Quiet(const char*, unsigned, IDozMsg*, void*) {}

TEST(McEarlyPeerTest, APieceSentTheMomentTheCentreListensIsAcknowledged) {
  // A whole message in one piece: it is acknowledged (through the transport's handle) and
  // then delivered.
  const std::string body = Prefix(16, 0) + Dispatch("early-msg", "Early", "notice") + "x" +
                           std::string(1, '\0');
  const std::string frame = knettest::Frame(
      Piece("early-pkg", 0, static_cast<int32_t>(body.size()), body));
  EachRound(
      5, frame, "early-pkg", KeptAck,
      [](int port) -> void* { return Vmc_Create(Quiet, nullptr, nullptr, port, nullptr); },
      [](void* centre) { Vmc_Destroy(centre); });
}

struct ReadyApp : ITIUserApp {
  int TIU_IsAppReady() override { return 1; }
  void TIU_OnRecvMsg(IDozMsg*, const char*, unsigned, HVASTI) override {}
  void TIU_OnTIEvent(unsigned long, const char*, unsigned, HVASTI) override {}
  void TIU_OnAutoTransAsk(const char*, const char*, const char*, int, int&, unsigned&) override {}
};

TEST(McEarlyPeerTest, AnAliveSentTheMomentTheTerminalListensIsAnswered) {
  // The terminal answers through its centre's handle, which it learns from Vmc_Create.
  const std::string frame = knettest::Frame(Prefix(16, 0) + Dispatch("early-alive", "Alive", "request") +
                                            std::string(1, '\0'));
  ReadyApp app;
  EachRound(
      5, frame, "early-alive", AnyAnswer,
      [&](int port) -> void* {
        HVASTI ti = DozTI_Create(port, &app);
        // Without a centre (the port was taken) the terminal does nothing.
        if (ti != nullptr && DozTI_GetIDozMsgFactory(ti) == nullptr) {
          DozTI_Destroy(ti);
          return nullptr;
        }
        return ti;
      },
      [](void* ti) { DozTI_Destroy(ti); });
}

}  // namespace
