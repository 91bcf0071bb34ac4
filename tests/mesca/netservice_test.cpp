// The network service over loopback against a KNet peer of the test that speaks frames
// written by hand: dispatch, synchronous requests, replies, events and sub-packages.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "NetServiceTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuWaitSupport.h"

using namespace nstest;

namespace {

// All bits set, so it cannot be taken for a real socket number here: the service rejects it with
// ZU_ErrParamerErr and gives it back from GetServerSock when there is no server socket to name.
const unsigned kNoSock = static_cast<unsigned>(-1);

// A service listening on a free port and one peer connected to it.
class ServerTest : public ::testing::Test {
 protected:
  // Builds the service, listens, connects the peer and waits for the connect event before reading
  // the socket number. The order matters because FirstSock has nothing to return until the event
  // has been recorded. A failed ASSERT leaves just this method, but gtest then skips the test body
  // because SetUp ended with a fatal failure.
  void Open(bool breakPoint) {
    svc.reset(new CNetWorkService(Owner::OnEvent, &owner, Owner::OnMsg, &owner, fac.f, breakPoint));
    port = knettest::FreePort();
    ASSERT_EQ(svc->OpenServer(port), ZU_ErrSuccess);
    ASSERT_TRUE(peer.Connect(port, peerSock));
    ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 1));
    // One connection has two numbers: peerSock is the peer's, svcSock the service's. Sends by the
    // peer take the first, calls on svc and checks of owner events take the second.
    svcSock = owner.FirstSock();
    ASSERT_NE(svcSock, kNoSock);
  }
  void SetUp() override { Open(false); }
  // The service holds the addresses of owner and takes its messages from fac, so it is destroyed
  // while both still exist.
  void TearDown() override { svc.reset(); }

  // The peer answers every request with a "statusfeedback" of the same id.
  void AnswerRequests(const std::string& text = "pong") {
    // The handle is copied into the hook together with the text, so the hook keeps no reference to
    // the fixture or to the argument of this call.
    HKELM_NET h = peer.Handle();
    peer.Rec().SetHook([h, text](const knettest::Event& e) {
      if (e.kind != knettest::Event::kMsg || CategoryOf(e.data) != "request") return;
      std::string r = TextFrame(IdOf(e.data), "PingAck", "statusfeedback", text);
      zuNetSendMsg(h, e.s, &r[0], static_cast<unsigned long>(r.size()));
    });
  }

  Factory fac;
  Owner owner;
  Peer peer;
  std::unique_ptr<CNetWorkService> svc;
  int port = 0;
  unsigned peerSock = kNoSock;
  unsigned svcSock = kNoSock;
};

TEST_F(ServerTest, RequestsReachTheOwnerOnThreeDispatchThreadsAtOnce) {
  // cur counts the hooks running now, most keeps the highest value cur has reached.
  std::atomic<int> cur{0}, most{0};
  owner.SetHook([&](RAZ_INetMsg*, unsigned) {
    int n = ++cur;
    int m = most.load();
    // A failed exchange reloads m, so the loop ends either when this thread has stored its n or
    // when another thread has already recorded a value at least as high.
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
    // Holding each call for 300 ms makes the three overlap even if the messages arrive slightly
    // apart; without it one quick thread could handle all three and the peak would stay at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    --cur;
  });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(peer.Send(peerSock, TextFrame("r" + std::to_string(i), "Ping", "request", "hello")));
  ASSERT_TRUE(owner.WaitMsgs(3));
  // With three messages sent the peak cannot exceed 3, so this proves at least three threads. That
  // there are no more shows in QueuedMessagesAreFreedAtDestruction, where eight messages leave
  // exactly three calls inside.
  EXPECT_EQ(most.load(), 3);
  std::set<std::string> ids;
  for (const Owner::Msg& m : owner.Msgs()) {
    ids.insert(m.id);
    EXPECT_EQ(m.command, "Ping");
    EXPECT_EQ(m.category, MSG_CATEGORY_REQUEST);
    // The terminating NUL is part of the content, hence 6 bytes for "hello"; the explicit length
    // keeps std::string from stopping at it.
    EXPECT_EQ(m.content, std::string("hello\0", 6));
    EXPECT_EQ(m.ip, "127.0.0.1");
    EXPECT_EQ(m.sock, svcSock);
    EXPECT_NE(m.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(ids, (std::set<std::string>{"r0", "r1", "r2"}));
}

// Four threads share one connection and wait at the same time, so replies can arrive in any order
// among the waiters. Comparing the reply's id with that of the request shows whether one thread
// was handed another's reply.
TEST_F(ServerTest, SyncRequestsGetTheReplyCarryingTheirId) {
  AnswerRequests();
  std::vector<std::thread> senders;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        RAZ_INetMsg* req = fac.Text("Ping", MSG_CATEGORY_REQUEST, "ping");
        RAZ_INetMsg* reply = nullptr;
        if (svc->SendSync(req, &reply, svcSock, 5) == ZU_ErrSuccess && reply &&
            std::string(reply->GetMsgId()) == req->GetMsgId() &&
            std::string(reply->GetCommand()) == "PingAck" &&
            reply->GetMsgCategoray() == MSG_CATEGORY_STATUSFEEDBACK)
          ++ok;
        // A reply handed out by SendSync belongs to the caller and goes back to the factory, as
        // does the request, which the service does not take over.
        if (reply) fac.Destroy(reply);
        fac.Destroy(req);
      }
    });
  }
  for (std::thread& t : senders) t.join();
  // 4 threads times 5 requests. Failures inside the threads show up as a lower count.
  EXPECT_EQ(ok.load(), 20);
  EXPECT_TRUE(owner.Msgs().empty());  // replies to waiters never reach the owner
}

TEST_F(ServerTest, AReplyFromAnotherConnectionNeverAnswersASyncRequest) {
  RAZ_INetMsg* req = fac.Text("Ping", MSG_CATEGORY_REQUEST, "ping");
  const std::string id = req->GetMsgId();
  // Starts as an error other than the expected result, so the later check passes only if the
  // waiter thread has really stored success.
  ZuErr r = ZU_ErrParamerErr;
  RAZ_INetMsg* reply = nullptr;
  std::thread waiter([&] { r = svc->SendSync(req, &reply, svcSock, 10); });
  // Once the request has reached the peer, the waiter is pending and its id is known; a forged
  // reply sent earlier would find no waiter and prove nothing.
  ASSERT_TRUE(peer.WaitBodies(1));
  // Another peer answers under the request's id first; it stays until a request of its own
  // is answered, so its reply has been handled by then.
  zu::test::ForkedPeer other([&] {
    // The exit code tells which step failed: 2 connecting, 3 sending, 4 no answer within 10 s, 0
    // for success. Both frames leave in one send, so the forged reply stands before the ping in
    // the stream.
    knettest::RawPeer p;
    if (!p.Open(port)) return 2;
    if (!p.Send(knettest::Frame(TextFrame(id, "PingAck", "statusfeedback", "forged")) +
                knettest::Frame(TextFrame("other-ping", "Ping", "request", "x"))))
      return 3;
    std::string body;
    return p.RecvFrame(body, 10000) ? 0 : 4;
  });
  ASSERT_TRUE(owner.WaitMsgs(1));
  const Owner::Msg ping = owner.Msgs()[0];
  // The answer carries the ping's id and goes to ping.sock, the service's number for the second
  // connection, which releases the forked peer from its RecvFrame.
  RAZ_INetMsg* pong = fac.Text("Pong", MSG_CATEGORY_DATAFEEDBACK, "x", ping.id);
  ASSERT_EQ(svc->SendASync(pong, ping.sock), ZU_ErrSuccess);
  EXPECT_EQ(0, other.Join(10000));
  // Now the asked peer answers.
  std::string answer = TextFrame(id, "PingAck", "statusfeedback", "genuine");
  ASSERT_TRUE(peer.Send(peerSock, answer));
  // r and reply are written by the waiter thread without a lock; the join makes them readable
  // here.
  waiter.join();
  ASSERT_EQ(r, ZU_ErrSuccess);
  ASSERT_NE(reply, nullptr);
  // The text starts right after the 264-byte header and ends in a NUL, so it can be compared as a
  // C string.
  EXPECT_STREQ("genuine", reply->GetBuf() + 264) << "the waiter took another connection's reply";
  fac.Destroy(reply);
  fac.Destroy(pong);
  fac.Destroy(req);
}

TEST_F(ServerTest, SendArgumentsAndStates) {
  RAZ_INetMsg* m = fac.Text("Ping", MSG_CATEGORY_REQUEST, "x");
  RAZ_INetMsg* reply = nullptr;
  EXPECT_EQ(svc->SendASync(nullptr, svcSock), ZU_ErrParamerErr);
  EXPECT_EQ(svc->SendASync(m, kNoSock), ZU_ErrParamerErr);
  // A number that is well formed but names no open connection gives ZU_ErrNotExist, unlike
  // kNoSock, which counts as a bad argument.
  EXPECT_EQ(svc->SendASync(m, svcSock + 1000), ZU_ErrNotExist);
  EXPECT_EQ(svc->SendSync(nullptr, &reply, svcSock, 1), ZU_ErrParamerErr);
  EXPECT_EQ(svc->SendSync(m, &reply, svcSock, -1), ZU_ErrParamerErr);
  EXPECT_EQ(svc->SendSync(m, &reply, svcSock + 1000, 1), ZU_ErrNotExist);
  EXPECT_TRUE(svc->IsSockExit(svcSock));
  EXPECT_FALSE(svc->IsSockValid(kNoSock));
  std::list<unsigned> socks;
  svc->GetClientSockList(socks);
  EXPECT_EQ(socks, std::list<unsigned>{svcSock});
  // The state decides, not the port: an open server refuses a different port too, and it refuses
  // the client role.
  EXPECT_EQ(svc->OpenServer(port + 1), ZU_ErrAlreadyExisted);
  EXPECT_EQ(svc->ConnectASync("127.0.0.1", port), ZU_ErrAlreadyExisted);
  svc->CloseServer();
  // After closing, the same socket number gives ZU_ErrRefused and not ZU_ErrNotExist, so the check
  // for an open service comes before the lookup of the connection.
  EXPECT_EQ(svc->SendASync(m, svcSock), ZU_ErrRefused);
  EXPECT_EQ(svc->SendSync(m, &reply, svcSock, 1), ZU_ErrRefused);
  // None of the failing SendSync calls above has touched the output pointer.
  EXPECT_EQ(reply, nullptr);
  fac.Destroy(m);
}

TEST_F(ServerTest, SyncRequestToASilentPeerTimesOut) {
  RAZ_INetMsg* m = fac.Text("Ping", MSG_CATEGORY_REQUEST, "x");
  RAZ_INetMsg* reply = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(svc->SendSync(m, &reply, svcSock, 1), ZU_ErrTimeOut);
  long long ms = MsSince(t0);
  // The time-out is given in seconds. The lower bound is a little under 1000 ms to allow for timer
  // rounding, the upper one leaves room for a loaded machine.
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(reply, nullptr);
  ASSERT_TRUE(peer.WaitBodies(1));
  // The request did go out, so the time-out comes from the missing reply and not from a failed
  // send.
  EXPECT_EQ(IdOf(peer.Bodies()[0]), m->GetMsgId());
  fac.Destroy(m);
}

TEST_F(ServerTest, ClosedConnectionEndsTheWaitAtOnceAndIsReportedOnce) {
  RAZ_INetMsg* m = fac.Text("Ping", MSG_CATEGORY_REQUEST, "x");
  // Preset to success so that the check for ZU_ErrTimeOut cannot pass unless the waiter has stored
  // its result.
  ZuErr r = ZU_ErrSuccess;
  long long ms = 0;
  std::thread waiter([&] {
    RAZ_INetMsg* reply = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    r = svc->SendSync(m, &reply, svcSock, 20);
    ms = MsSince(t0);
  });
  // Closing before the request has arrived could make the send itself fail, and the test would no
  // longer cover a wait that is cut short.
  ASSERT_TRUE(peer.WaitBodies(1));
  peer.Close(peerSock);
  waiter.join();
  // A lost connection gives the same code as an expired wait, so the elapsed time is what tells
  // them apart: under 5 s against a limit of 20 s.
  EXPECT_EQ(r, ZU_ErrTimeOut);
  EXPECT_LT(ms, 5000);
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CLOSE, 1));
  // Destroying the service before counting brings out a second close event for the same
  // connection, should the destructor report one.
  svc.reset();
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_CLOSE), 1u);
  EXPECT_EQ(owner.Events().back().sock, svcSock);
  fac.Destroy(m);
}

TEST_F(ServerTest, RepliesToAsyncIdsReachTheOwnerOthersAreDropped) {
  RAZ_INetMsg* m = fac.Text("Query", MSG_CATEGORY_REQUEST, "q");
  // The id is copied because it is needed for the replies the peer writes by hand and for the
  // comparison at the end.
  std::string id = m->GetMsgId();
  ASSERT_EQ(svc->SendASync(m, svcSock), ZU_ErrSuccess);
  ASSERT_TRUE(peer.WaitBodies(1));
  EXPECT_EQ(IdOf(peer.Bodies()[0]), id);
  // Sent ahead of the others, so that by the time three messages have been delivered this one has
  // had its chance to reach the owner as well.
  ASSERT_TRUE(peer.Send(peerSock, TextFrame("nobody-waits", "Answer", "statusfeedback", "a")));
  ASSERT_TRUE(peer.Send(peerSock, TextFrame(id, "Answer", "datafeedback", "first")));
  // The id stays known after its first reply: both the datafeedback and the statusfeedback are
  // expected at the owner.
  ASSERT_TRUE(peer.Send(peerSock, TextFrame(id, "Answer", "statusfeedback", "second")));
  ASSERT_TRUE(peer.Send(peerSock, TextFrame("marker", "Ping", "notice", "")));
  ASSERT_TRUE(owner.WaitMsgs(3));
  // WaitMsgs returns at the third message; the pause lets a fourth, wrongly delivered one show up
  // before the ids are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::multiset<std::string> ids;
  for (const Owner::Msg& x : owner.Msgs()) ids.insert(x.id);
  // A multiset, because the same id has to appear twice; a set would hide a lost second reply.
  EXPECT_EQ(ids, (std::multiset<std::string>{id, id, "marker"}));
  fac.Destroy(m);
}

// A reply that arrives twice for one waiter: the waiter gets one, the other is destroyed.
TEST_F(ServerTest, SecondReplyForAWaiterIsDropped) {
  HKELM_NET h = peer.Handle();
  peer.Rec().SetHook([h](const knettest::Event& e) {
    if (e.kind != knettest::Event::kMsg || CategoryOf(e.data) != "request") return;
    for (const char* text : {"one", "two"}) {
      std::string r = TextFrame(IdOf(e.data), "PingAck", "statusfeedback", text);
      zuNetSendMsg(h, e.s, &r[0], static_cast<unsigned long>(r.size()));
    }
  });
  RAZ_INetMsg* m = fac.Text("Ping", MSG_CATEGORY_REQUEST, "x");
  RAZ_INetMsg* reply = nullptr;
  ASSERT_EQ(svc->SendSync(m, &reply, svcSock, 5), ZU_ErrSuccess);
  ASSERT_NE(reply, nullptr);
  // SendSync returns with one of the replies while the other may still be on its way. The pause
  // gives it time to reach the owner, were it not dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(owner.Msgs().empty());
  fac.Destroy(reply);
  fac.Destroy(m);
}

// A peer acknowledging a pending request's id as if it were a piece: the waiter is not
// completed by it (it would be handed something that is no message) and still gets the reply.
TEST_F(ServerTest, PieceAcknowledgementDoesNotCompleteARequest) {
  HKELM_NET h = peer.Handle();
  peer.Rec().SetHook([h](const knettest::Event& e) {
    if (e.kind != knettest::Event::kMsg || CategoryOf(e.data) != "request") return;
    std::string ack = Ack(IdOf(e.data));
    zuNetSendMsg(h, e.s, &ack[0], static_cast<unsigned long>(ack.size()));
    // The gap lets the acknowledgement be handled by itself, before a real reply could complete
    // the waiter and hide the effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string r = TextFrame(IdOf(e.data), "PingAck", "statusfeedback", "real");
    zuNetSendMsg(h, e.s, &r[0], static_cast<unsigned long>(r.size()));
  });
  RAZ_INetMsg* m = fac.Text("Ping", MSG_CATEGORY_REQUEST, "x");
  RAZ_INetMsg* reply = nullptr;
  ASSERT_EQ(svc->SendSync(m, &reply, svcSock, 5), ZU_ErrSuccess);
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply->GetCommand(), "PingAck");
  fac.Destroy(reply);
  fac.Destroy(m);
}

TEST_F(ServerTest, BodiesThatAreNoMessageGiveEvent10) {
  // Frames carry at least a 264-byte header, so the first three bodies are too short to be one;
  // the fourth is long enough and fails on its pack type alone.
  const std::string bodies[] = {
      std::string("x"),                                            // 1 byte: a body, not an event
      std::string(2, '\0'),                                        // 2 bytes
      TextFrame("id", "Cmd", "request", "").substr(0, 263),        // one short of a header
      Frame("id", "Cmd", "request", std::string(40, 'z'), 7),      // unknown pack type
  };
  for (const std::string& b : bodies) ASSERT_TRUE(peer.Send(peerSock, b));
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_BADDATA, 4));
  // Bad bodies do not cost the peer its connection: an ordinary request still gets through, and no
  // close or second connect has been reported.
  ASSERT_TRUE(peer.Send(peerSock, TextFrame("after", "Ping", "request", "")));
  ASSERT_TRUE(owner.WaitMsgs(1));
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_CONNECT), 1u);
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_CLOSE), 0u);
  for (const Owner::Ev& e : owner.Events())
    if (e.event == RAZ_NETEVENT_BADDATA) {
      EXPECT_EQ(e.sock, svcSock);
    }
}

TEST_F(ServerTest, CloseServerReportsEveryOpenConnectionOnce) {
  Peer second;
  unsigned s2;
  ASSERT_TRUE(second.Connect(port, s2));
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 2));
  svc->CloseServer();
  // Read without waiting, so both close events must have been reported before CloseServer returns.
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_CLOSE), 2u);
  std::set<unsigned> opened, closed;
  for (const Owner::Ev& e : owner.Events()) {
    if (e.event == RAZ_NETEVENT_CONNECT) opened.insert(e.sock);
    if (e.event == RAZ_NETEVENT_CLOSE) closed.insert(e.sock);
  }
  EXPECT_EQ(opened, closed);
  // The connections were already reported as closed; the destructor must not report them again.
  svc.reset();
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_CLOSE), 2u);
  // A closed server opens again.
}

// Messages still queued when the service goes are released (the sanitizer build sees leaks).
TEST_F(ServerTest, QueuedMessagesAreFreedAtDestruction) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> inside{0};
  // Each dispatch thread that takes a message blocks here until release is set, which keeps the
  // remaining messages in the queue.
  owner.SetHook([&](RAZ_INetMsg*, unsigned) {
    ++inside;
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return release; });
  });
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(peer.Send(peerSock, TextFrame("q" + std::to_string(i), "Ping", "request", "x")));
  // Three calls inside means every dispatch thread is blocked; of the eight messages, five are
  // left to queue up.
  ASSERT_TRUE(WaitUntil([&] { return inside.load() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rest is queued
  // Closing comes before the release. In the other order the freed threads would go on to take the
  // five queued messages, and the owner would see more than three.
  svc->CloseServer();
  {
    // Set under the mutex so that a hook between testing the flag and going to sleep cannot miss
    // the notification.
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(owner.WaitMsgs(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The hook uses m, cv and release by reference, so the service is destroyed while these locals
  // still exist.
  svc.reset();
  EXPECT_EQ(owner.Msgs().size(), 3u);
}

// ---------------------------------------------------------------- sub-packages on the wire

TEST_F(ServerTest, OnePieceRequestIsDeliveredAndAcknowledged) {
  std::string inner = TextFrame("inner-1", "Big", "request", "payload");
  // Order 0 with the piece length equal to the whole length makes the message complete at once.
  std::string piece = Piece("sp-1", 0, static_cast<int32_t>(inner.size()),
                            static_cast<int32_t>(inner.size()), inner);
  ASSERT_TRUE(peer.Send(peerSock, piece));
  ASSERT_TRUE(owner.WaitMsgs(1));
  EXPECT_EQ(owner.Msgs()[0].id, "inner-1");
  EXPECT_EQ(owner.Msgs()[0].content, std::string("payload\0", 8));
  ASSERT_TRUE(peer.WaitBodies(1));
  std::string ack = peer.Bodies()[0];
  // 264 bytes of header plus a 4-byte result.
  ASSERT_EQ(ack.size(), 268u);
  EXPECT_EQ(ack, Ack("sp-1"));
  // The header opens with two numbers, both 2, high byte first, whereas the result at the end is 1
  // with the low byte first. The lengths are given because the literals contain NULs.
  EXPECT_EQ(ack.substr(0, 8), std::string("\0\0\0\2\0\0\0\2", 8));
  EXPECT_EQ(ack.substr(264), std::string("\1\0\0\0", 4));
}

TEST_F(ServerTest, PieceSequencesOnTheWire) {
  struct Case {
    const char* category;
    std::vector<int> orders;
    size_t acks;      // acknowledgements the peer gets
    bool delivered;   // the carried message reaches the owner
  };
  const Case cases[] = {
      {"request", {0, 1, 1, 2}, 4, true},
      {"request", {0, 0, 1, 2}, 4, true},
      {"notice", {0, 1, 2}, 0, true},      // notices are not acknowledged
      {"request", {3}, 1, false},          // first piece never came: acknowledged, dropped
  };
  int n = 0;
  size_t acks = 0, delivered = 0;
  // The frame is 264 + 300 + 1 = 565 bytes, so size is (565 + 2) / 3 = 189 and the pieces hold
  // 189, 189 and 187 bytes. Order 3 would start at 567, beyond the end, and is sent as a single
  // filler byte.
  for (const Case& c : cases) {
    std::string id = "msg-" + std::to_string(n);
    std::string sp = "sp-" + std::to_string(n++);
    std::string inner = TextFrame(id, "Big", "request", std::string(300, 'a' + n));
    int32_t len = static_cast<int32_t>(inner.size());
    int32_t size = (len + 2) / 3;
    for (int o : c.orders) {
      int32_t at = size * o;
      int32_t sub = at >= len ? 1 : std::min(size, len - at);
      std::string bytes = at >= len ? std::string(1, 'x') : inner.substr(at, sub);
      ASSERT_TRUE(peer.Send(peerSock, Piece(sp, o, len, sub, bytes, c.category)));
    }
    // Totals run across the cases on one connection: 4, 8, 8 and 9 acknowledgements, 1, 2, 3 and 3
    // deliveries. A repeated piece is acknowledged again but does not deliver the message twice.
    acks += c.acks;
    delivered += c.delivered;
    ASSERT_TRUE(peer.WaitBodies(acks)) << sp;
    if (c.delivered) {
      ASSERT_TRUE(owner.WaitMsgs(delivered)) << sp;
    }
  }
  // Waiting for a count cannot notice surplus; after this pause the exact comparisons catch an
  // acknowledged notice or a second delivery.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(peer.Bodies().size(), acks);
  for (const std::string& b : peer.Bodies()) EXPECT_EQ(b.size(), 268u);
  ASSERT_EQ(owner.Msgs().size(), delivered);
  for (const Owner::Msg& m : owner.Msgs()) EXPECT_EQ(m.content.size(), 301u);
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_BADDATA), 0u);
}

TEST_F(ServerTest, MalformedPiecesAreAcknowledgedAndDropped) {
  std::string inner = TextFrame("m", "Big", "request", "abc");
  int32_t len = static_cast<int32_t>(inner.size());
  const std::string pieces[] = {
      Piece("bad-1", 0, 0, len, inner),                 // whole length 0
      Piece("bad-2", 0, -5, len, inner),                // negative whole length
      Piece("bad-3", 0, len, 0, ""),                    // empty piece
      Piece("bad-4", -1, len, len, inner),              // negative order
      Piece("bad-5", 0, len, len + 50, inner),          // longer than the body
      Piece("bad-6", 0, 30000001, len, inner),          // above the largest frame
      Piece("bad-7", 0, 10, len, inner),                // first piece longer than the whole
      Piece("bad-8", 0, len, len, inner).substr(0, 300),  // descriptor cut off
  };
  for (const std::string& p : pieces) ASSERT_TRUE(peer.Send(peerSock, p));
  ASSERT_TRUE(peer.WaitBodies(8));
  // Eight different ids show that each piece got its own acknowledgement. None of them counts as
  // bad data, since the enclosing frame is a valid message.
  std::set<std::string> acked;
  for (const std::string& b : peer.Bodies()) acked.insert(IdOf(b));
  EXPECT_EQ(acked.size(), 8u);
  ASSERT_TRUE(peer.Send(peerSock, TextFrame("alive", "Ping", "request", "")));
  ASSERT_TRUE(owner.WaitMsgs(1));
  EXPECT_EQ(owner.Msgs().size(), 1u);
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_BADDATA), 0u);
}

TEST_F(ServerTest, SubPackageCommandWithOtherCategoryIsAnOrdinaryMessage) {
  RAZ_INetMsg* m = fac.Text("Query", MSG_CATEGORY_REQUEST, "q");
  std::string id = m->GetMsgId();
  // The request makes its id known first; a feedback with an unknown id would be dropped whatever
  // its command.
  ASSERT_EQ(svc->SendASync(m, svcSock), ZU_ErrSuccess);
  ASSERT_TRUE(peer.Send(peerSock, TextFrame(id, "SubPackageCommand", "datafeedback", "data")));
  ASSERT_TRUE(owner.WaitMsgs(1));
  EXPECT_EQ(owner.Msgs()[0].command, "SubPackageCommand");
  EXPECT_EQ(owner.Msgs()[0].category, MSG_CATEGORY_DATAFEEDBACK);
  // An acknowledgement nobody waits for changes nothing.
  ASSERT_TRUE(peer.Send(peerSock, Ack("nobody")));
  ASSERT_TRUE(peer.Send(peerSock, TextFrame("after", "Ping", "request", "")));
  ASSERT_TRUE(owner.WaitMsgs(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(owner.Msgs().size(), 2u);
  // A second body within 200 ms would mean that the service had acknowledged the datafeedback as
  // if it were a piece.
  EXPECT_EQ(peer.WaitBodies(2, 200), false);  // the peer got the query only
  fac.Destroy(m);
}

TEST_F(ServerTest, PieceSenderWaitsForItsAcknowledgement) {
  std::string bytes(100, 'p');
  SubPackage_MsgStruct d;
  memset(&d, 0, sizeof(d));
  strcpy(d.szMsgId, "piece-out");
  d.nOrder = 0;
  d.nLen = 100;
  d.nSubLen = 100;
  // The descriptor only points at the bytes, so the string has to outlive every send below.
  d.pData = &bytes[0];
  // Results seen in this test: 5 for a bad socket or a null descriptor, 200 when no
  // acknowledgement comes, 0 when one does, -1000 once the server is closed.
  EXPECT_EQ(svc->Vmc_SendSyncSubPackMSg(kNoSock, &d, 1), 5);
  EXPECT_EQ(svc->Vmc_SendSyncSubPackMSg(svcSock, nullptr, 1), 5);
  // A silent peer: no acknowledgement within the time-out.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(svc->Vmc_SendSyncSubPackMSg(svcSock, &d, 1), 200);
  EXPECT_GE(MsSince(t0), 900);
  ASSERT_TRUE(peer.WaitBodies(1));
  std::string sent = peer.Bodies()[0];
  EXPECT_EQ(sent, Piece("piece-out", 0, 100, 100, bytes));
  // Now the peer acknowledges.
  HKELM_NET h = peer.Handle();
  peer.Rec().SetHook([h](const knettest::Event& e) {
    if (e.kind != knettest::Event::kMsg) return;
    std::string ack = Ack(IdOf(e.data));
    zuNetSendMsg(h, e.s, &ack[0], static_cast<unsigned long>(ack.size()));
  });
  // The piece that timed out is sent again under the same id, and the earlier failure does not
  // stand in the way of its acknowledgement.
  EXPECT_EQ(svc->Vmc_SendSyncSubPackMSg(svcSock, &d, 5), 0);
  svc->CloseServer();
  EXPECT_EQ(svc->Vmc_SendSyncSubPackMSg(svcSock, &d, 1), -1000);
}

class BreakPointTest : public ServerTest {
 protected:
  void SetUp() override { Open(true); }
};

// In break-point mode a frame above 4 MiB leaves in 4096-byte pieces, one acknowledged piece
// at a time; the peer puts them together again.
TEST_F(BreakPointTest, LargeFrameTravelsInAcknowledgedPieces) {
  HKELM_NET h = peer.Handle();
  auto rebuilt = std::make_shared<CIVE_Package>();
  auto whole = std::make_shared<std::string>();
  std::atomic<int> pieces{0};
  std::atomic<bool> done{false};
  // The shared pointers are copied into the hook and live as long as it does; the two counters are
  // locals held by reference.
  peer.Rec().SetHook([=, &pieces, &done](const knettest::Event& e) {
    if (e.kind != knettest::Event::kMsg) return;
    ++pieces;
    std::string ack = Ack(IdOf(e.data));
    char* out = nullptr;
    long outLen = 0;
    // out stays null until the piece that completes the message has been added. The buffer it then
    // points to is copied and handed back through ReleaseMakeUp.
    rebuilt->MakeUpSubPackToList(e.data.data(), static_cast<long>(e.data.size()), &out, &outLen);
    if (out) {
      whole->assign(out, static_cast<size_t>(outLen));
      CIVE_Package::ReleaseMakeUp(out);
      // Set after the copy is finished, because the test thread reads whole as soon as it sees
      // done.
      done = true;
    }
    zuNetSendMsg(h, e.s, &ack[0], static_cast<unsigned long>(ack.size()));
  });
  std::string text(0x400000 - 264, 'b');  // frame = 0x400000 + 1 bytes with the NUL
  // Marks every 997 bytes do not line up with the 4096-byte pieces, so swapped or repeated pieces
  // would change the text and fail the comparison.
  for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('c' + i % 20);
  RAZ_INetMsg* m = fac.Text("Big", MSG_CATEGORY_NOTICE, text);
  ASSERT_EQ(m->GetBufLen(), 0x400001);
  ASSERT_EQ(svc->SendASync(m, svcSock), ZU_ErrSuccess);
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 60000)) << pieces.load();
  // 0x400001 bytes make 1024 full pieces of 4096 and one last piece holding a single byte.
  EXPECT_EQ(pieces.load(), 1025);
  ASSERT_EQ(whole->size(), static_cast<size_t>(m->GetBufLen()));
  EXPECT_TRUE(memcmp(whole->data(), m->GetBuf(), whole->size()) == 0);
  // A frame of exactly 0x400000 bytes goes whole.
  RAZ_INetMsg* m2 = fac.Text("Big", MSG_CATEGORY_NOTICE, text.substr(1));
  ASSERT_EQ(m2->GetBufLen(), 0x400000);
  ASSERT_EQ(svc->SendASync(m2, svcSock), ZU_ErrSuccess);
  // The recorder keeps a body only after the hook has seen it: wait for the record itself.
  ASSERT_TRUE(peer.WaitBodies(1026));
  // The same hook counts the whole frame as well, hence 1025 + 1.
  EXPECT_EQ(pieces.load(), 1026);
  EXPECT_EQ(peer.Bodies().back().size(), 0x400000u);
  fac.Destroy(m);
  fac.Destroy(m2);
}

// In break-point mode a closing connection does not end the wait (the peer may come back);
// destroying the service does.
TEST_F(BreakPointTest, DestructionWakesWaitingSenders) {
  RAZ_INetMsg* m = fac.Text("Ping", MSG_CATEGORY_REQUEST, "x");
  ZuErr r = ZU_ErrSuccess;
  std::thread waiter([&] {
    RAZ_INetMsg* reply = nullptr;
    r = svc->SendSync(m, &reply, svcSock, 30);
  });
  ASSERT_TRUE(peer.WaitBodies(1));
  peer.Close(peerSock);
  // The close has been reported and the waiter is still inside its 30 s, so what ends the wait
  // next is the destructor.
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CLOSE, 1));
  auto t0 = std::chrono::steady_clock::now();
  svc.reset();
  waiter.join();
  EXPECT_LT(MsSince(t0), 5000);
  EXPECT_EQ(r, ZU_ErrTimeOut);
  fac.Destroy(m);
}

// A receiver that cannot keep a message refuses its pieces (result 0): the synchronous sender
// answers at once instead of after its time-out, and the rest of the message stays at home.
TEST_F(BreakPointTest, APieceRefusedByItsReceiverEndsTheSendAtOnce) {
  // Exit codes: 2 no connection, 3 no first piece, 4 the refusal could not be sent, 5 another
  // piece followed within 1.5 s.
  zu::test::ForkedPeer refuser([&] {
    knettest::RawPeer p;
    if (!p.Open(port)) return 2;
    std::string body;
    if (!p.RecvFrame(body, 10000)) return 3;
    // Built like an acknowledgement of the received piece, with its id and the same header values,
    // but with result 0 in place of 1.
    const std::string refusal =
        Frame(IdOf(body), "SubPackageCommand", "statusfeedback", "", 2, 2, "SubPackage_MsgStruct") +
        Le32(0);
    if (!p.Send(knettest::Frame(refusal))) return 4;
    return p.RecvFrame(body, 1500) ? 5 : 0;  // 5: another piece came
  });
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 2));
  unsigned sock = kNoSock;
  // The fixture's own peer is connected too; the connect event with a different socket belongs to
  // the forked one.
  for (const Owner::Ev& e : owner.Events())
    if (e.event == RAZ_NETEVENT_CONNECT && e.sock != svcSock) sock = e.sock;
  RAZ_INetMsg* m = fac.Text("Big", MSG_CATEGORY_REQUEST, std::string(0x400000, 'r'));
  RAZ_INetMsg* reply = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  // A refusal and an expired wait both give ZU_ErrTimeOut, so the short elapsed time is the
  // evidence that the refusal was acted on.
  EXPECT_EQ(svc->SendSync(m, &reply, sock, 10), ZU_ErrTimeOut);
  EXPECT_LT(MsSince(t0), 5000) << "the sender waited out its time-out";
  EXPECT_EQ(0, refuser.Join(10000)) << "3 no piece, 5 the pieces went on after the refusal";
  fac.Destroy(m);
}

// A settable local time for the lost-peer rules.
std::mutex g_nowLock;
ZuSystemTime g_now;
void FakeNow(ZuSystemTime* t) {
  std::lock_guard<std::mutex> g(g_nowLock);
  *t = g_now;
}
// Counts from 08:00:00 on a fixed day: 61 becomes 08:01:01. Minutes are not carried into the hour,
// so the argument has to stay below 3600.
void SetNowSeconds(int seconds) {
  std::lock_guard<std::mutex> g(g_nowLock);
  memset(&g_now, 0, sizeof(g_now));
  g_now.wYear = 2026;
  g_now.wMonth = 3;
  g_now.wDay = 2;
  g_now.wHour = 8;
  g_now.wMinute = static_cast<uint16_t>(seconds / 60);
  g_now.wSecond = static_cast<uint16_t>(seconds % 60);
}

// A peer that went away keeps its queued pieces for 31 s: one that comes back from the same
// address within that time gets them again, after it they are dropped.
TEST_F(BreakPointTest, PiecesOfALostPeerAreKept31Seconds) {
  SubPackSetNow(FakeNow);
  // A short wait per piece, so that the piece the peer leaves unacknowledged is given up after
  // about a second and the test need not sit through the usual 30.
  NetServiceSetPieceTimeout(1);
  SetNowSeconds(0);
  RAZ_INetMsg* m = fac.Text("Big", MSG_CATEGORY_NOTICE, std::string(0x400000, 'l'));
  ASSERT_EQ(svc->SendASync(m, svcSock), ZU_ErrSuccess);
  ASSERT_TRUE(peer.WaitBodies(1));  // never acknowledged
  peer.Close(peerSock);
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CLOSE, 1));

  // Moved after the close event, so the loss counts from second 0; at 30 the limit of 31 is not
  // yet reached.
  SetNowSeconds(30);
  {
    Peer back;
    unsigned s;
    ASSERT_TRUE(back.Connect(port, s));
    ASSERT_TRUE(back.WaitBodies(1, 5000));
    // 348 bytes in front of the data: the 264-byte header and an 84-byte piece descriptor.
    EXPECT_EQ(back.Bodies()[0].size(), 348u + 4096u);
    back.Close(s);
    ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CLOSE, 2));
  }
  // The peer was lost a second time at 30 on this clock, yet the piece is expected to be gone at
  // 31: coming back in between does not buy it another 31 seconds.
  SetNowSeconds(31);
  // The fake clock does not advance anything by itself; the service needs real time to look at its
  // pieces again and drop them.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Peer late;
  unsigned s;
  ASSERT_TRUE(late.Connect(port, s));
  EXPECT_FALSE(late.WaitBodies(1, 2500));
  // Clock and time-out are set through free functions, not on this service, so they are put back
  // for the tests that follow.
  SubPackSetNow(nullptr);
  NetServiceSetPieceTimeout(30);
  svc.reset();
  fac.Destroy(m);
}

// ---------------------------------------------------------------- client role

TEST(NetServiceClientTest, ConnectsOnceTheServerAppearsAndReportsEachConnectionOnce) {
  Factory fac;
  Owner owner;
  int port = FreeLowPort();
  std::unique_ptr<CNetWorkService> svc(
      new CNetWorkService(Owner::OnEvent, &owner, Owner::OnMsg, &owner, fac.f, false));
  ASSERT_EQ(svc->ConnectASync("127.0.0.1", port), ZU_ErrSuccess);
  // The client role is taken as soon as the first call returns, even though no connection exists
  // yet.
  EXPECT_EQ(svc->ConnectASync("127.0.0.1", port), ZU_ErrAlreadyExisted);
  EXPECT_EQ(svc->OpenServer(port), ZU_ErrAlreadyExisted);
  // Nothing listens yet: the port refuses.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(svc->IsConnected());
  // Failed attempts are not reported; an event appears only when a connection is made or lost.
  EXPECT_TRUE(owner.Events().empty());

  Peer server(port);
  // The 8 s leave time for the client's next attempt, which need not come at once.
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 1, 8000));
  EXPECT_TRUE(svc->IsConnected());
  unsigned sock = owner.FirstSock();
  EXPECT_TRUE(svc->IsSockExit(sock));
  EXPECT_FALSE(svc->IsSockExit(sock + 1));
  // A connected client has no server socket; its connection is known by the number from the
  // connect event.
  EXPECT_EQ(svc->GetServerSock(), kNoSock);
  ASSERT_TRUE(server.Rec().WaitCount(knettest::Event::kAccept, 1));
  unsigned peerSock = server.Rec().Events()[0].s;

  // Both ways.
  ASSERT_TRUE(server.Send(peerSock, TextFrame("from-server", "Ping", "request", "hi")));
  ASSERT_TRUE(owner.WaitMsgs(1));
  EXPECT_EQ(owner.Msgs()[0].sock, sock);
  RAZ_INetMsg* m = fac.Text("Ping", MSG_CATEGORY_NOTICE, "up");
  EXPECT_EQ(svc->SendASync(m, sock), ZU_ErrSuccess);
  ASSERT_TRUE(server.WaitBodies(1));
  fac.Destroy(m);

  // The server drops the connection: one close, then the client connects again.
  server.Close(peerSock);
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CLOSE, 1));
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 2, 8000));
  // The client would otherwise keep reconnecting. This ends the second connection, whose close
  // makes the count below 2.
  svc->DisConnect();
  EXPECT_FALSE(svc->IsConnected());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  svc.reset();
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_CONNECT), 2u);
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_CLOSE), 2u);
  std::vector<Owner::Ev> ev = owner.Events();
  // Connects stand at even positions and closes at odd ones, so no connection is reported twice or
  // closed before it was opened.
  for (size_t i = 0; i < ev.size(); ++i)
    EXPECT_EQ(ev[i].event, i % 2 == 0 ? RAZ_NETEVENT_CONNECT : RAZ_NETEVENT_CLOSE) << i;
}

// A client in break-point mode keeps the pieces of a lost server for 30 s: it sends them
// again once connected anew; lost for longer, they are dropped.
TEST(NetServiceClientTest, BreakPointClientDropsPiecesOfAServerLostOver30Seconds) {
  SubPackSetNow(FakeNow);
  NetServiceSetPieceTimeout(1);
  SetNowSeconds(0);
  Factory fac;
  Owner owner;
  int port = FreeLowPort();
  std::unique_ptr<Peer> server(new Peer(port));
  std::unique_ptr<CNetWorkService> svc(
      new CNetWorkService(Owner::OnEvent, &owner, Owner::OnMsg, &owner, fac.f, true));
  ASSERT_EQ(svc->ConnectASync("127.0.0.1", port), ZU_ErrSuccess);
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 1, 8000));
  RAZ_INetMsg* m = fac.Text("Big", MSG_CATEGORY_NOTICE, std::string(0x400000, 'k'));
  ASSERT_EQ(svc->SendASync(m, owner.FirstSock()), ZU_ErrSuccess);
  ASSERT_TRUE(server->WaitBodies(1));  // never acknowledged
  std::vector<knettest::Event> ev = server->Rec().Events();
  unsigned first = kNoSock;
  // The peer's number for the connection comes from its accept event; if there were several, the
  // last one would be used.
  for (const knettest::Event& e : ev)
    if (e.kind == knettest::Event::kAccept) first = e.s;
  server->Close(first);
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CLOSE, 1));
  SetNowSeconds(30);  // lost for 30 s: kept, sent again after reconnecting
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 2, 8000));
  ASSERT_TRUE(server->WaitBodies(2, 5000));
  // The unacknowledged piece is repeated byte for byte, not replaced by the next one.
  EXPECT_EQ(server->Bodies()[1], server->Bodies()[0]);
  // Lost for 31 s: dropped. The server stays down meanwhile (a reconnect could otherwise come
  // before the client's clock has moved on, and the piece rightly go to it), and the client
  // looks at its pieces every few milliseconds while it is not connected.
  server.reset();
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CLOSE, 2));
  // The second loss happened while the clock stood at 30, so 61 makes it 31 s.
  SetNowSeconds(61);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  server.reset(new Peer(port));
  ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 3, 8000));
  ASSERT_TRUE(server->Rec().WaitCount(knettest::Event::kAccept, 1, 8000));
  // 2.5 s is longer than the 1 s piece time-out, so a piece that had been kept would have been
  // sent by then.
  EXPECT_FALSE(server->WaitBodies(1, 2500)) << "a piece of a server lost for 31 s was kept";
  svc.reset();
  SubPackSetNow(nullptr);
  NetServiceSetPieceTimeout(30);
  fac.Destroy(m);
}

TEST(NetServiceClientTest, DestroyingAConnectedClientReportsTheClose) {
  Factory fac;
  Owner owner;
  int port = knettest::FreePort();
  Peer server(port);
  {
    // A local object, so the destructor runs at the end of this block. The count is read right
    // after it without waiting, which means the close is reported before the destructor returns.
    CNetWorkService svc(Owner::OnEvent, &owner, Owner::OnMsg, &owner, fac.f, false);
    ASSERT_EQ(svc.ConnectASync("127.0.0.1", port), ZU_ErrSuccess);
    ASSERT_TRUE(owner.WaitEvents(RAZ_NETEVENT_CONNECT, 1, 8000));
  }
  EXPECT_EQ(owner.CountEvents(RAZ_NETEVENT_CLOSE), 1u);
  EXPECT_TRUE(server.Rec().WaitCount(knettest::Event::kClose, 1));
}

TEST(NetServiceClientTest, NothingOpenAndReopeningAServer) {
  Factory fac;
  Owner owner;
  CNetWorkService svc(Owner::OnEvent, &owner, Owner::OnMsg, &owner, fac.f, false);
  EXPECT_FALSE(svc.IsConnected());
  EXPECT_EQ(svc.GetServerSock(), kNoSock);
  SubPackage_MsgStruct d;
  memset(&d, 0, sizeof(d));
  // With nothing open the state is what counts: the result is -1000 for this made-up socket
  // number, not the 5 of a bad argument.
  EXPECT_EQ(svc.Vmc_SendSyncSubPackMSg(5, &d, 1), -1000);
  int port = knettest::FreePort();
  ASSERT_EQ(svc.OpenServer(port), ZU_ErrSuccess);
  EXPECT_EQ(svc.OpenServer(port), ZU_ErrAlreadyExisted);
  svc.CloseServer();
  // The same port can be opened again directly after closing, and the request below shows that the
  // dispatch threads work after the restart too.
  ASSERT_EQ(svc.OpenServer(port), ZU_ErrSuccess);
  Peer peer;
  unsigned s;
  ASSERT_TRUE(peer.Connect(port, s));
  ASSERT_TRUE(peer.Send(s, TextFrame("again", "Ping", "request", "")));
  ASSERT_TRUE(owner.WaitMsgs(1));
}

}  // namespace
