// The message centre over loopback: a centre listening and centres or raw transports
// connecting to it, all in this process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <list>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SdkTestUtil.h"
#include "network/ZuKNet.h"
#include "raz/DozCommonObj.h"
#include "raz/DozMC.h"
#include "raz/DozMsgModule.h"
#include "types/ZuDataTypes.h"

using sdktest::WaitFor;

namespace {

// What a centre's callbacks saw.
struct Seen {
  // Guards the recorded lists and the last socket and id, which the callbacks write while the test
  // thread polls them.
  std::mutex lock;
  std::vector<std::pair<unsigned, unsigned long>> events;  // socket, event
  std::vector<std::string> commands;                        // received messages
  std::vector<std::pair<std::string, int>> replies;         // id and category of replies
  // Set by an accept event and by each received message, so a test that needs the socket of a
  // certain connection must read it before another peer connects or sends.
  unsigned lastSocket = static_cast<unsigned>(-1);
  std::string lastId;
  // The centre that OnMessage replies through. It is filled in after Vmc_Create returns but before
  // the tests connect a peer, so it is set by the time a request arrives.
  HVMC self = nullptr;
  bool echo = true;  // answer requests

  size_t Count(unsigned long event) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (auto& e : events) n += e.second == event;
    return n;
  }
  unsigned LastSocket() {
    std::lock_guard<std::mutex> g(lock);
    return lastSocket;
  }
  size_t Messages() {
    std::lock_guard<std::mutex> g(lock);
    return commands.size();
  }
};

// The tests count three event numbers: 1 for an accepted connection, 0 for a closed one and 10 for
// a frame that cannot be decoded. The socket is remembered for accepts alone, so a close does not
// overwrite it.
void OnEvent(const char*, unsigned s, unsigned long ev, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> g(seen->lock);
  seen->events.emplace_back(s, ev);
  if (ev == 1) seen->lastSocket = s;
}

// A reply of the request's own class, id and command.
IDozMsg* ReplyTo(IDozMsgFactory* f, IDozMsg* req, MsgCategoray cat) {
  IDozMsg* reply = nullptr;
  void* content = nullptr;
  FeedBackMsg fb;
  // A recognisable value: the binary case of the synchronous test reads 42 back out of the reply.
  fb.lStatus = 42;
  const char* csn = req->GetContentStructName();
  // From version 16 on the request's own content is echoed, so a reply has the same size as its
  // request. Older versions are answered with a status structure instead, whatever they carried.
  if (req->GetProtocolVersion() >= 16) {
    f->GetMsgContent(req, &content, nullptr, 0);
  } else {
    content = &fb;
    csn = "StatusFeedBackMsg";
  }
  // The request itself is passed where other calls give a version, so the reply is built in the
  // request's class. Reusing its id is what lets a waiting synchronous sender be found. The caller
  // destroys the result.
  f->CreateFromContent(&reply, req, req->GetMsgId(), cat, req->GetCommand(), csn, content,
                       nullptr, nullptr);
  return reply;
}

// Records the message first and then plays the answering side. The command selects the behaviour:
// "Silent" gets no answer, "Async" a status reply, "Twice" two data replies with one id, and other
// requests a single data reply.
void OnMessage(const char*, unsigned s, IDozMsg* msg, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  {
    // Held for the recording alone. The block ends before a reply is built and sent, so a test
    // polling the recorder is not held up by the send.
    std::lock_guard<std::mutex> g(seen->lock);
    seen->commands.push_back(msg->GetCommand());
    seen->lastId = msg->GetMsgId();
    seen->lastSocket = s;
    const int cat = msg->GetMsgCategoray();
    if (cat == MSG_CATEGORY_STATUSFEEDBACK || cat == MSG_CATEGORY_DATAFEEDBACK) {
      seen->replies.emplace_back(msg->GetMsgId(), cat);
    }
  }
  const std::string cmd = msg->GetCommand();
  // Replies are not requests, so they stop here. Otherwise two centres using this callback would
  // answer each other's answers without end.
  if (!seen->echo || msg->GetMsgCategoray() != MSG_CATEGORY_REQUEST || cmd == "Silent") return;
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(seen->self);
  const MsgCategoray cat = cmd == "Async" ? MSG_CATEGORY_STATUSFEEDBACK : MSG_CATEGORY_DATAFEEDBACK;
  // The second round reuses the request's id, which makes it a duplicate for a sender that already
  // took the first reply.
  for (int i = 0; i < (cmd == "Twice" ? 2 : 1); ++i) {
    IDozMsg* reply = ReplyTo(f, msg, cat);
    if (reply == nullptr) continue;
    Vmc_SendMsg(seen->self, s, reply);
    f->DestoryMsg(&reply);
  }
}

class McTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port that was free when picked can be taken before the centre listens on it, so creation
    // is tried up to three times with a new port. Tests that destroy the server must set m_server
    // to null before calling this again, or the loop is skipped.
    for (int attempt = 0; attempt < 3 && m_server == nullptr; ++attempt) {
      m_port = sdktest::FreePort();
      m_server = Vmc_Create(OnMessage, OnEvent, nullptr, m_port, &m_serverSeen);
    }
    ASSERT_NE(nullptr, m_server);
    m_serverSeen.self = m_server;
  }
  void TearDown() override {
    // Clients go before the server. The recorders are fixture members and outlive both, so
    // callbacks running during destruction still have a valid user pointer.
    for (HVMC c : m_clients) Vmc_Destroy(c);
    Vmc_Destroy(m_server);
  }
  // A connected client centre; its socket to the server in *sock.
  HVMC Client(Seen* seen, unsigned* sock, bool events = true) {
    HVMC c = Vmc_Create(OnMessage, events ? OnEvent : nullptr, nullptr, 0, seen);
    if (c == nullptr) return nullptr;
    seen->self = c;
    // Stored before connecting, so TearDown destroys the centre even if the connection fails.
    m_clients.push_back(c);
    // The count is taken before connecting and the wait is for a higher one, because earlier
    // clients have already left accept events. After a successful wait the server's LastSocket is
    // this client's connection.
    const size_t accepted = m_serverSeen.Count(1);
    if (Vmc_Connect(c, "127.0.0.1", static_cast<unsigned short>(m_port), *sock) != 0) return nullptr;
    WaitFor([&] { return m_serverSeen.Count(1) > accepted; }, 5000);
    return c;
  }
  IDozMsg* Request(HVMC c, const char* command, long version = 16,
                   MsgPackType pack = NETDATA_TYPE_CONFIG, void* content = nullptr) {
    IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
    char id[64];
    f->CreateMsgID(id);
    static char text[] = "payload";
    IDozMsg* msg = nullptr;
    // Without content of its own a request carries the static text. A caller passing another pack
    // type has to pass content that fits it.
    f->CreateFromContent(&msg, version, id, MSG_CATEGORY_REQUEST, command, nullptr,
                         content ? content : text, "src", "dst", pack);
    return msg;
  }
  void Forget(HVMC c, IDozMsg* msg) {
    IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
    f->DestoryMsg(&msg);
  }

  // A recorder that outlives the clients (they go in TearDown).
  Seen& NewSeen() {
    // A list keeps its elements in place as it grows, so references handed out earlier stay valid
    // when a test asks for a second recorder.
    m_seens.emplace_back();
    return m_seens.back();
  }

  int m_port = 0;
  HVMC m_server = nullptr;
  Seen m_serverSeen;
  std::list<Seen> m_seens;
  std::vector<HVMC> m_clients;
};

TEST_F(McTest, SyncRequestsGetTheirRepliesByIdForEveryMessageClass) {
  Seen& seen = NewSeen();
  unsigned sock = 0;
  HVMC c = Client(&seen, &sock);
  ASSERT_NE(nullptr, c);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  CommonObj obj;
  int seven = 7;
  // One integer field is enough to show that typed content survives the round trip; its type is
  // checked in the reply.
  obj.AddKeyValue("n", DC_TYPE_INT, &seven, 1);
  // Each row pairs a protocol version with a packing, which together choose the message class.
  // Both version 1 rows use "Alive", the version 16 rows "Echo".
  struct Case {
    const char* name;
    const char* command;
    long version;
    MsgPackType pack;
    void* content;
  } cases[] = {
      {"binary", "Alive", 1, NETDATA_TYPE_RAZ_PROTOCOL, nullptr},
      {"XML", "Alive", 1, NETDATA_TYPE_COMMON, nullptr},
      {"text", "Echo", 16, NETDATA_TYPE_CONFIG, nullptr},
      {"field list", "Echo", 16, NETDATA_TYPE_RAZ_PROTOCOL, &obj},
      {"DC XML", "Echo", 16, NETDATA_TYPE_COMMON, &obj},
  };
  zu::test::StreamCapture out(1);  // XML frames are printed when built
  out.Start();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    IDozMsg* req = Request(c, k.command, k.version, k.pack, k.content);
    ASSERT_NE(nullptr, req);
    IDozMsg* reply = nullptr;
    ASSERT_EQ(0, Vmc_SendSyncMsgEx(c, sock, req, &reply, 5));
    ASSERT_NE(nullptr, reply);
    // The id ties a reply to its request. The category and version checks show that the reply was
    // built as a data reply of the same class.
    EXPECT_STREQ(req->GetMsgId(), reply->GetMsgId());
    EXPECT_EQ(MSG_CATEGORY_DATAFEEDBACK, reply->GetMsgCategoray());
    EXPECT_EQ(req->GetProtocolVersion(), reply->GetProtocolVersion());
    void* content = nullptr;
    EXPECT_EQ(1, f->GetMsgContent(reply, &content, nullptr, 0));
    if (k.version == 1 && k.pack == NETDATA_TYPE_RAZ_PROTOCOL) {
      EXPECT_EQ(42, static_cast<FeedBackMsg*>(content)->lStatus);
    }
    if (k.content == &obj) {
      EXPECT_EQ(static_cast<unsigned>(DC_TYPE_INT), static_cast<CommonObj*>(content)->GetType("n"));
    }
    f->Release(reply);  // the caller's
    Forget(c, req);
  }
  out.Stop();
  // The recorder's callback would have counted a reply that was delivered as an ordinary message,
  // so zero after five exchanges shows that each went to its sender alone.
  EXPECT_EQ(0u, seen.Messages()) << "replies to synchronous sends never reach the callback";
}

TEST_F(McTest, RepliesToAsynchronousSendsAreDelivered) {
  Seen& seen = NewSeen();
  unsigned sock = 0;
  HVMC c = Client(&seen, &sock);
  ASSERT_NE(nullptr, c);
  IDozMsg* req = Request(c, "Async");
  ASSERT_EQ(0, Vmc_SendMsg(c, sock, req));
  ASSERT_TRUE(WaitFor([&] { return seen.Messages() == 1; }, 5000));
  {
    std::lock_guard<std::mutex> g(seen.lock);
    // The same kind of reply that a synchronous sender would take goes to the callback here, since
    // Vmc_SendMsg leaves nobody waiting for the id.
    ASSERT_EQ(1u, seen.replies.size());
    EXPECT_EQ(req->GetMsgId(), seen.replies[0].first);
    EXPECT_EQ(MSG_CATEGORY_STATUSFEEDBACK, seen.replies[0].second);
  }
  Forget(c, req);
  EXPECT_EQ(5, Vmc_SendMsg(c, static_cast<unsigned>(-1), req));
  EXPECT_EQ(-1000, Vmc_SendMsg(c, sock, nullptr));
  EXPECT_EQ(5, Vmc_SendMsg(nullptr, sock, req));
}

TEST_F(McTest, LateAndDuplicateRepliesAreDestroyed) {
  Seen& seen = NewSeen();
  unsigned sock = 0;
  HVMC c = Client(&seen, &sock);
  ASSERT_NE(nullptr, c);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  // The first of the two replies ends the wait; the second finds no sender. The message count at
  // the end of the test covers this duplicate as well as the late reply.
  IDozMsg* twice = Request(c, "Twice");
  IDozMsg* reply = nullptr;
  ASSERT_EQ(0, Vmc_SendSyncMsgEx(c, sock, twice, &reply, 5));
  f->Release(reply);

  IDozMsg* silent = Request(c, "Silent");
  const auto start = std::chrono::steady_clock::now();
  // With a one-second time-out and no answer the call returns 200 and leaves the reply null. The
  // lower bound of 900 ms allows for timer tolerance while still proving that it waited.
  EXPECT_EQ(200, Vmc_SendSyncMsgEx(c, sock, silent, &reply, 1));
  EXPECT_EQ(nullptr, reply);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // The server answers now: too late.
  IDozMsgFactory* sf = Vmc_GetIDozMsgFactory(m_server);
  // The server's callback keeps no message, so the request is rebuilt from its bytes. ReplyTo then
  // has the right id and version to copy into the late answer.
  IDozMsg* in = nullptr;
  std::string frame(silent->GetBuf(), static_cast<size_t>(silent->GetBufLen()));
  ASSERT_EQ(1, sf->CreateFromStream(&in, frame.data(), static_cast<long>(frame.size())));
  IDozMsg* late = ReplyTo(sf, in, MSG_CATEGORY_DATAFEEDBACK);
  EXPECT_EQ(0, Vmc_SendMsg(m_server, m_serverSeen.LastSocket(), late));
  sf->DestoryMsg(&late);
  sf->DestoryMsg(&in);
  // An absence cannot be waited for, so the test gives a wrong delivery 300 ms to show up before
  // it counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0u, seen.Messages()) << "late and duplicate replies go nowhere (and do not leak)";
  Forget(c, twice);
  Forget(c, silent);
}

// Runs all four combinations of event callback and side that ends the connection. Waking a sender
// must not depend on the application having registered for events.
TEST_F(McTest, LostConnectionsWakeTheirSendersAtOnce) {
  for (bool events : {true, false}) {
    for (bool local : {true, false}) {
      SCOPED_TRACE(std::string(events ? "with" : "without") + " event callback, " +
                   (local ? "disconnected here" : "peer gone"));
      if (!local) {
        Vmc_Destroy(m_server);
        m_server = nullptr;
        SetUp();
      }
      Seen& seen = NewSeen();
      unsigned sock = 0;
      HVMC c = Client(&seen, &sock, events);
      ASSERT_NE(nullptr, c);
      IDozMsg* req = Request(c, "Silent");
      std::atomic<long> answer{-1};
      // A value other than the results expected here, so an answer that was never stored cannot
      // pass for 200.
      std::thread sender([&] {
        IDozMsg* reply = nullptr;
        answer = Vmc_SendSyncMsgEx(c, sock, req, &reply, 30);
      });
      // The request has reached the server, so the sender is past its send when the connection is
      // ended. Ending it sooner could test a failed send instead of an interrupted wait.
      ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Messages() > 0; }, 5000));
      const auto start = std::chrono::steady_clock::now();
      if (local) {
        EXPECT_EQ(0, Vmc_DisConnect(c, sock));
      } else {
        Vmc_Destroy(m_server);
        m_server = nullptr;
      }
      sender.join();
      EXPECT_EQ(200, answer.load());
      // The sender's own time-out is 30 seconds, so returning within 5 shows that the lost
      // connection woke it.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      Forget(c, req);
      if (m_server == nullptr) SetUp();
      std::lock_guard<std::mutex> g(m_serverSeen.lock);
      // The server's recorder is shared by all combinations. Without clearing it, the next round's
      // wait for a message would succeed at once on an old one.
      m_serverSeen.commands.clear();
    }
  }
}

TEST_F(McTest, OneMessageSentSynchronouslyTwiceAtOnceIsRefusedTheSecondTime) {
  Seen& seen = NewSeen();
  unsigned sock = 0;
  HVMC c = Client(&seen, &sock);
  ASSERT_NE(nullptr, c);
  IDozMsg* req = Request(c, "Silent");
  // Keeps the message in its synchronous wait for two seconds, which is the window in which the
  // second send of the same object is tried.
  std::thread first([&] {
    IDozMsg* reply = nullptr;
    EXPECT_EQ(200, Vmc_SendSyncMsgEx(c, sock, req, &reply, 2));
  });
  // Once the server has the request, the first send is certainly under way, so the two calls
  // cannot swap roles.
  ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Messages() == 1; }, 5000));
  IDozMsg* reply = nullptr;
  // Refused with -1000, not the 200 of a time-out: two waits on one id could not tell whose reply
  // had come.
  EXPECT_EQ(-1000, Vmc_SendSyncMsgEx(c, sock, req, &reply, 2));
  first.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(1u, m_serverSeen.Messages()) << "the refused send sends nothing";
  Forget(c, req);
}

// A bare transport that sends whatever bodies it is given.
struct RawPeer {
  explicit RawPeer(int port) {
    net = zuCreateKNet(&Ignore, 0, nullptr);
    if (net) ok = zuNetConnect(net, inet_addr("127.0.0.1"), port, sock);
  }
  // Listening instead: records the size and command of every body.
  RawPeer(int port, bool) {
    net = zuCreateKNet(&Record, port, this);
    ok = net != nullptr;
  }
  // Runs on the transport's side while the test reads Bodies, hence the lock. It uses just the
  // lock and the list, so it does not matter that net may not be assigned yet when the first body
  // arrives.
  static void Record(unsigned long, unsigned int, char* data, unsigned long len, void* self) {
    RawPeer* p = static_cast<RawPeer*>(self);
    if (data == nullptr || p == nullptr) return;
    std::lock_guard<std::mutex> g(p->lock);
    // The command field occupies bytes 72 to 103 of the header. Bodies under 104 bytes get an
    // empty command, and strnlen stops at 32 because a full field would have no terminating zero.
    p->bodies.emplace_back(len, len >= 104 ? std::string(data + 72, strnlen(data + 72, 32)) : "");
  }
  std::vector<std::pair<unsigned long, std::string>> Bodies() {
    std::lock_guard<std::mutex> g(lock);
    return bodies;
  }
  std::mutex lock;
  std::vector<std::pair<unsigned long, std::string>> bodies;
  // Stops the transport before the list and the lock are destroyed, since members go after the
  // destructor's body.
  ~RawPeer() { zuDestroyKNet(net); }
  void Send(const std::string& body) {
    zuNetSendMsg(net, sock, const_cast<char*>(body.data()), body.size());
  }
  static void Ignore(unsigned long, unsigned int, char*, unsigned long, void*) {}
  HKELM_NET net = nullptr;
  unsigned sock = static_cast<unsigned>(-1);
  int ok = 0;
};

TEST_F(McTest, UndecodableFramesAreEventsAndShortBodiesAreNoAccepts) {
  RawPeer peer(m_port);
  ASSERT_TRUE(peer.ok);
  ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Count(1) == 1; }, 5000));
  peer.Send("12345");
  peer.Send("1");
  // Both bodies are far shorter than a header, and each raises its own event 10. The checks that
  // follow show that neither was taken for an accept or a close.
  ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Count(10) == 2; }, 5000));
  EXPECT_EQ(1u, m_serverSeen.Count(1)) << "a 1-byte body is no accept";
  EXPECT_EQ(0u, m_serverSeen.Count(0));
}

TEST_F(McTest, BlackListedSocketsAreSilencedUntilTheyClose) {
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(m_server);
  IDozMsg* msg = nullptr;
  char text[] = "t";
  f->CreateFromContent(&msg, 16, "id-1", MSG_CATEGORY_NOTICE, "Note", nullptr, text, nullptr,
                       nullptr, NETDATA_TYPE_CONFIG);
  // The bytes are copied out so that the message can be destroyed and the same frame sent over
  // both connections.
  const std::string frame(msg->GetBuf(), static_cast<size_t>(msg->GetBufLen()));
  f->DestoryMsg(&msg);

  unsigned listed = 0;
  {
    RawPeer peer(m_port);
    ASSERT_TRUE(peer.ok);
    ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Count(1) == 1; }, 5000));
    listed = m_serverSeen.LastSocket();
    // Listing the socket and switching the filter on are separate calls, and the test makes both
    // before the peer sends.
    EXPECT_EQ(0, Vmc_SetClientMapping(m_server, listed));
    EXPECT_EQ(0, Vmc_EnableIllegalMsgFilter(m_server, 1));
    peer.Send(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, m_serverSeen.Messages());
  }
  // Leaving the block destroyed the peer and closed its connection. Waiting for this event also
  // makes sure that the close was handled before the next peer connects.
  ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Count(0) == 1; }, 5000)) << "events still come";
  // The next connection may get the same socket number: it is not black-listed.
  RawPeer again(m_port);
  ASSERT_TRUE(again.ok);
  ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Count(1) == 2; }, 5000));
  again.Send(frame);
  // Would fail if the listing outlived the connection and the socket number were reused.
  EXPECT_TRUE(WaitFor([&] { return m_serverSeen.Messages() == 1; }, 5000))
      << "socket " << m_serverSeen.LastSocket() << " after " << listed;
}

TEST_F(McTest, DestroyWakesAWaitingSenderAndReturns) {
  Seen& seen = NewSeen();
  unsigned sock = 0;
  HVMC c = Client(&seen, &sock);
  ASSERT_NE(nullptr, c);
  IDozMsg* req = Request(c, "Silent");
  std::string frame(req->GetBuf(), static_cast<size_t>(req->GetBufLen()));
  // Destroyed while the centre still exists, because Forget goes through that centre's factory.
  // Only the copied bytes are needed from here on.
  Forget(c, req);
  IDozMsgFactory* other = CreateMsgFactory();  // the message outlives the centre
  IDozMsg* mine = nullptr;
  ASSERT_EQ(1, other->CreateFromStream(&mine, frame.data(), static_cast<long>(frame.size())));
  std::atomic<long> answer{-1};
  std::thread sender([&] {
    IDozMsg* reply = nullptr;
    answer = Vmc_SendSyncMsgEx(c, sock, mine, &reply, 30);
  });
  ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Messages() == 1; }, 5000));
  const auto start = std::chrono::steady_clock::now();
  Vmc_Destroy(c);
  // The centre is already destroyed; leaving it in the list would make TearDown destroy it a
  // second time.
  m_clients.clear();
  sender.join();
  EXPECT_EQ(200, answer.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(5, Vmc_SendMsg(nullptr, 0, mine));
  other->DestoryMsg(&mine);
  DestoryMsgFactory(other);
}

// A version-16 text message whose frame is exactly `frameLen` bytes.
IDozMsg* SizedMessage(IDozMsgFactory* f, const char* command, size_t frameLen,
                      MsgCategoray cat = MSG_CATEGORY_NOTICE) {
  // The frame is a 264-byte header, the text and a terminating zero. For a frame of 4194304 bytes
  // the text is 4194039 characters. A frameLen below 265 would wrap the unsigned subtraction.
  std::string text(frameLen - 264 - 1, 'x');
  char id[64];
  f->CreateMsgID(id);
  IDozMsg* msg = nullptr;
  f->CreateFromContent(&msg, 16, id, cat, command, nullptr, &text[0], nullptr, nullptr,
                       NETDATA_TYPE_CONFIG);
  return msg;
}

TEST_F(McTest, SpecialNetSendsLargeMessagesAsAcknowledgedPieces) {
  Seen& seen = NewSeen();
  unsigned sock = 0;
  HVMC c = Client(&seen, &sock);
  ASSERT_NE(nullptr, c);
  // The frame is exactly 5 MiB, so pieces of 64 KiB make 80 of them.
  ASSERT_EQ(1, Vmc_SetNetConfig(c, 30, 64 * 1024, 1));
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  IDozMsg* big = SizedMessage(f, "Big", 5 * 1024 * 1024);
  ASSERT_EQ(0, Vmc_SendMsg(c, sock, big));
  // One message, not eighty: the pieces are put together before the callback sees anything.
  ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Messages() == 1; }, 30000));
  {
    std::lock_guard<std::mutex> g(m_serverSeen.lock);
    EXPECT_EQ("Big", m_serverSeen.commands[0]);
  }
  // Synchronously, with a reply of the same size coming back whole.
  IDozMsg* req = SizedMessage(f, "Echo", 5 * 1024 * 1024, MSG_CATEGORY_REQUEST);
  IDozMsg* reply = nullptr;
  ASSERT_EQ(0, Vmc_SendSyncMsgEx(c, sock, req, &reply, 30));
  EXPECT_EQ(req->GetBufLen(), reply->GetBufLen());
  f->Release(reply);
  f->DestoryMsg(&req);
  f->DestoryMsg(&big);
}

TEST_F(McTest, PiecesStartAboveFourMiBAndWaitForTheirAcknowledgement) {
  Vmc_Destroy(m_server);  // a bare transport listens instead, acknowledging nothing
  m_server = nullptr;
  RawPeer peer(m_port, true);
  ASSERT_TRUE(peer.ok);
  HVMC c = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, c);
  unsigned sock = 0;
  ASSERT_EQ(0, Vmc_Connect(c, "127.0.0.1", static_cast<unsigned short>(m_port), sock));
  // An unusable size is not reported as an error. The call still returns 1, and the piece length
  // checked further down shows that 4096 stayed in force.
  EXPECT_EQ(1, Vmc_SetNetConfig(c, 30, 0, 1)) << "piece size 0 keeps 4096";
  EXPECT_EQ(1, Vmc_SetNetConfig(c, 30, 30000000, 1)) << "too large keeps 4096; one thread";
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  // The two frames differ by one byte and mark the boundary: 4194304 bytes still travel whole,
  // 4194305 are cut.
  IDozMsg* whole = SizedMessage(f, "Whole", 4194304);
  IDozMsg* cut = SizedMessage(f, "Cut", 4194305);
  EXPECT_EQ(0, Vmc_SendMsg(c, sock, whole));
  EXPECT_EQ(0, Vmc_SendMsg(c, sock, cut));
  ASSERT_TRUE(WaitFor([&] { return peer.Bodies().size() == 2; }, 10000));
  auto bodies = peer.Bodies();
  EXPECT_EQ(4194304u, bodies[0].first);
  EXPECT_EQ("Whole", bodies[0].second);
  // The first piece is 4444 bytes long: 4096 of the message and 348 around them.
  EXPECT_EQ(4096u + 348, bodies[1].first) << "the first piece, then a wait for its acknowledgement";
  EXPECT_EQ("SubPackageCommand", bodies[1].second);
  // The peer acknowledges nothing, so a third body in this time would mean that the sender went on
  // without waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(2u, peer.Bodies().size());
  // Destruction does not wait out the acknowledgement.
  const auto start = std::chrono::steady_clock::now();
  f->DestoryMsg(&whole);
  f->DestoryMsg(&cut);
  Vmc_Destroy(c);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // Gives TearDown a server to destroy again. The new one takes another free port, as the bare
  // transport still holds the old one.
  SetUp();
}

TEST_F(McTest, PiecesFromTheServerReachOnlyTheirOwnPeerOnOneAddress) {
  ASSERT_EQ(1, Vmc_SetNetConfig(m_server, 30, 64 * 1024, 1));
  Seen& a = NewSeen();
  Seen& b = NewSeen();
  unsigned sa = 0, sb = 0;
  HVMC ca = Client(&a, &sa);
  // Has to be read before the second client connects, because that accept overwrites it.
  const unsigned serverSideA = m_serverSeen.LastSocket();
  HVMC cb = Client(&b, &sb);
  const unsigned serverSideB = m_serverSeen.LastSocket();
  ASSERT_TRUE(ca && cb);
  ASSERT_NE(serverSideA, serverSideB);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(m_server);
  IDozMsg* toA = SizedMessage(f, "ForA", 5 * 1024 * 1024);
  IDozMsg* toB = SizedMessage(f, "ForB", 5 * 1024 * 1024);
  EXPECT_EQ(0, Vmc_SendMsg(m_server, serverSideA, toA));
  EXPECT_EQ(0, Vmc_SendMsg(m_server, serverSideB, toB));
  ASSERT_TRUE(WaitFor([&] { return a.Messages() == 1 && b.Messages() == 1; }, 30000));
  // Leaves time for a stray copy to arrive at the other client before the lists are compared in
  // full.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> ga(a.lock), gb(b.lock);
    EXPECT_EQ((std::vector<std::string>{"ForA"}), a.commands);
    EXPECT_EQ((std::vector<std::string>{"ForB"}), b.commands);
  }
  f->DestoryMsg(&toA);
  f->DestoryMsg(&toB);
}

// A listener that answers every frame with a piece acknowledgement carrying the frame's id.
struct ForgingPeer {
  explicit ForgingPeer(int port) { net = zuCreateKNet(&Forge, port, this); }
  ~ForgingPeer() { zuDestroyKNet(net.load()); }
  static void Forge(unsigned long, unsigned s, char* data, unsigned long len, void* self) {
    // Anything shorter lacks a complete header and therefore an id to copy.
    if (data == nullptr || len < 264) return;
    // A 264-byte header followed by a four-byte body. The zero fill also terminates the name
    // fields written below.
    std::string ack(268, '\0');
    const uint32_t two = htonl(2);
    memcpy(&ack[0], &two, 4);
    memcpy(&ack[4], &two, 4);
    // The 64-byte id field is taken over unchanged, which makes the acknowledgement match the
    // pending request in id and reply category. Just the command and structure name tell it apart
    // from a real reply.
    memcpy(&ack[8], data + 8, 64);
    memcpy(&ack[72], "SubPackageCommand", 17);
    memcpy(&ack[104], "statusfeedback", 14);
    memcpy(&ack[136], "SubPackage_MsgStruct", 20);
    const int32_t one = 1;
    memcpy(&ack[264], &one, 4);
    zuNetSendMsg(static_cast<ForgingPeer*>(self)->net.load(), s, &ack[0], ack.size());
  }
  // Stored after the transport's threads have started (they may call back before).
  std::atomic<HKELM_NET> net{nullptr};
};

TEST_F(McTest, AnAcknowledgementCannotAnswerARequest) {
  Vmc_Destroy(m_server);
  m_server = nullptr;
  ForgingPeer peer(m_port);
  ASSERT_NE(nullptr, peer.net.load());
  HVMC c = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  unsigned sock = 0;
  ASSERT_EQ(0, Vmc_Connect(c, "127.0.0.1", static_cast<unsigned short>(m_port), sock));
  IDozMsg* req = Request(c, "Any");
  IDozMsg* reply = nullptr;
  // The acknowledgement arrives within the second but must not end the wait, so the call runs into
  // its time-out and returns no reply.
  EXPECT_EQ(200, Vmc_SendSyncMsgEx(c, sock, req, &reply, 1));
  EXPECT_EQ(nullptr, reply);
  Forget(c, req);
  Vmc_Destroy(c);
  SetUp();
}

std::atomic<int> g_thrown{0};
void Throwing(const char*, unsigned, IDozMsg*, void*) {
  // Counted before the throw, so the counter shows how often the callback was entered.
  ++g_thrown;
  throw std::runtime_error("application error");
}

TEST_F(McTest, AThrowingCallbackDoesNotStopDelivery) {
  HVMC c = Vmc_Create(Throwing, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, c);
  m_clients.push_back(c);
  unsigned sock = 0;
  ASSERT_EQ(0, Vmc_Connect(c, "127.0.0.1", static_cast<unsigned short>(m_port), sock));
  // The server addresses its notices to LastSocket, which is valid only after the accept event.
  ASSERT_TRUE(WaitFor([&] { return m_serverSeen.Count(1) >= 1; }, 5000));
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(m_server);
  // The second notice is the real test: it reaches the callback only if delivery carried on after
  // the first exception.
  for (int i = 0; i < 2; ++i) {
    char text[] = "n";
    IDozMsg* note = nullptr;
    f->CreateFromContent(&note, 16, "n", MSG_CATEGORY_NOTICE, "Note", nullptr, text, nullptr,
                         nullptr, NETDATA_TYPE_CONFIG);
    EXPECT_EQ(0, Vmc_SendMsg(m_server, m_serverSeen.LastSocket(), note));
    f->DestoryMsg(&note);
  }
  EXPECT_TRUE(WaitFor([&] { return g_thrown == 2; }, 5000));
}

TEST_F(McTest, FramesNoTransportCarriesAreRefusedInEitherMode) {
  Seen& seen = NewSeen();
  unsigned sock = 0;
  HVMC c = Client(&seen, &sock);
  ASSERT_NE(nullptr, c);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  IDozMsg* huge = SizedMessage(f, "Huge", 30000001);
  EXPECT_EQ(-1000, Vmc_SendMsg(c, sock, huge));
  IDozMsg* reply = nullptr;
  // The refusal comes back as -1000, whereas a frame that was sent and left unanswered would give
  // 200 after the second.
  EXPECT_EQ(-1000, Vmc_SendSyncMsgEx(c, sock, huge, &reply, 1));
  // Switches to pieces of 4096 bytes. Cutting does not lift the limit: the size of the whole frame
  // decides, not that of a piece.
  Vmc_SetNetConfig(c, 30, 4096, 1);
  EXPECT_EQ(-1000, Vmc_SendMsg(c, sock, huge));
  f->DestoryMsg(&huge);
}

}  // namespace
