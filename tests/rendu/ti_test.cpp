// The terminal interface against a central message centre (or a bare transport) over
// loopback. Periods are shortened through the terminal's internal settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DozTIManager.h"
#include "SdkTestUtil.h"
#include "network/ZuKNet.h"
#include "raz/DozMC.h"
#include "raz/DozMsgModule.h"
#include "raz/DozTI.h"

using sdktest::WaitFor;

namespace {

// Drives terminals against a Central, which echoes requests, or against a bare transport that
// never replies. App records delivered commands and link events under one mutex, because callbacks
// arrive while the test thread polls with WaitFor. TiTest starts a Central on a free port, and
// tests delete or replace it to break the link. In the records, event 1 stands for a new link, 0
// for a lost one and 120 for a peer that left "Alive" unanswered.
class App : public ITIUserApp {
 public:
  int TIU_IsAppReady() override { return ready; }
  void TIU_OnRecvMsg(IDozMsg* msg, const char*, unsigned, HVASTI) override {
    std::lock_guard<std::mutex> g(lock);
    // Command and category number are joined, so one comparison checks both: an "Alive" of
    // category 2 is stored as "Alive/2".
    commands.push_back(std::string(msg->GetCommand()) + "/" + std::to_string(msg->GetMsgCategoray()));
  }
  void TIU_OnTIEvent(unsigned long ev, const char*, unsigned s, HVASTI) override {
    std::lock_guard<std::mutex> g(lock);
    events.emplace_back(ev, s);
  }
  void TIU_OnAutoTransAsk(const char*, const char*, const char*, int, int&, unsigned&) override {}
  size_t Count(unsigned long ev) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (auto& e : events) n += e.first == ev;
    return n;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> g(lock);
    // Returns a copy made under the lock, so the caller can look through it while callbacks go on
    // adding.
    return commands;
  }
  std::atomic<int> ready{1};
  std::mutex lock;
  std::vector<std::pair<unsigned long, unsigned>> events;
  std::vector<std::string> commands;
};

// The central side: answers requests other than "Silent" with a datafeedback of the same id.
struct Central {
  // Passing this as user data lets the static callbacks find their object. h stays null if the
  // centre could not be created, which SetUp tests for.
  explicit Central(int port) { h = Vmc_Create(OnMessage, OnEvent, nullptr, port, this); }
  ~Central() { Vmc_Destroy(h); }
  static void OnMessage(const char*, unsigned s, IDozMsg* msg, void* self) {
    Central* c = static_cast<Central*>(self);
    if (strcmp(msg->GetCommand(), "Alive") == 0) {
      std::lock_guard<std::mutex> g(c->lock);
      // Only the id is noted and no reply is sent from here, so a test can send a late reply with
      // that id itself.
      c->aliveId = msg->GetMsgId();
      return;
    }
    // Answering only requests keeps a reply from being answered in turn.
    if (msg->GetMsgCategoray() != MSG_CATEGORY_REQUEST || strcmp(msg->GetCommand(), "Silent") == 0)
      return;
    IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c->h);
    void* content = nullptr;
    f->GetMsgContent(msg, &content, nullptr, 0);
    IDozMsg* reply = nullptr;
    // The reply carries the request's own id, which is how a waiting synchronous send finds it.
    f->CreateFromContent(&reply, msg, msg->GetMsgId(), MSG_CATEGORY_DATAFEEDBACK,
                         msg->GetCommand(), nullptr, content, nullptr, nullptr);
    if (reply != nullptr) {
      // The message is still ours after sending, so it is destroyed here.
      Vmc_SendMsg(c->h, s, reply);
      f->DestoryMsg(&reply);
    }
  }
  static void OnEvent(const char*, unsigned s, unsigned long ev, void* self) {
    Central* c = static_cast<Central*>(self);
    // Other events leave the value alone: after a lost link it still holds the last socket. The
    // initial -1 means that nobody has connected yet.
    if (ev == 1) c->client = s;
  }
  std::string AliveId() {
    std::lock_guard<std::mutex> g(lock);
    return aliveId;
  }
  HVMC h = nullptr;
  std::atomic<unsigned> client{static_cast<unsigned>(-1)};
  std::mutex lock;
  std::string aliveId;  // of the last "Alive" the central received
};

IDozMsg* Text(IDozMsgFactory* f, const char* command, MsgCategoray cat = MSG_CATEGORY_REQUEST) {
  char id[64];
  f->CreateMsgID(id);
  // Static storage keeps the text valid for as long as the returned message is in use.
  static char text[] = "hello";
  IDozMsg* msg = nullptr;
  f->CreateFromContent(&msg, 16, id, cat, command, nullptr, text, nullptr, nullptr,
                       NETDATA_TYPE_CONFIG);
  return msg;
}

IDozMsg* Alive(IDozMsgFactory* f, MsgCategoray cat) {
  char id[64];
  f->CreateMsgID(id);
  IDozMsg* msg = nullptr;
  f->CreateFromContent(&msg, id, cat, "Alive", nullptr, nullptr, nullptr, nullptr,
                       NETDATA_TYPE_RAZ_PROTOCOL);
  return msg;
}

class TiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another process can take the port between FreePort and the listen, so up to three ports are
    // tried. On the first round the delete gets a null pointer, which does nothing.
    for (int i = 0; i < 3 && (m_central == nullptr || m_central->h == nullptr); ++i) {
      delete m_central;
      m_port = sdktest::FreePort();
      m_central = new Central(m_port);
    }
    ASSERT_NE(nullptr, m_central->h);
  }
  // Tests set m_central to null after deleting it, so this never deletes a centre twice.
  void TearDown() override { delete m_central; }
  int m_port = 0;
  Central* m_central = nullptr;
};

TEST_F(TiTest, TerminalConnectsSendsAndAnswersAlive) {
  App app;
  HVASTI ti = DozTI_Create(0, &app);
  ASSERT_NE(nullptr, DozTI_GetIDozMsgFactory(ti));
  ASSERT_EQ(1, DozTI_ConnectServerSync(ti, "127.0.0.1", static_cast<unsigned short>(m_port)));
  EXPECT_EQ(1u, app.Count(1));
  EXPECT_EQ(1, DozTI_IsServerConnected(ti));
  // A second connect to the same server succeeds at once over the existing link, so the count of
  // event 1 must stay at 1.
  EXPECT_EQ(1, DozTI_ConnectServerSync(ti, "127.0.0.1", static_cast<unsigned short>(m_port)));
  EXPECT_EQ(1u, app.Count(1)) << "an existing link: no new connection, no event";

  IDozMsgFactory* f = DozTI_GetIDozMsgFactory(ti);
  IDozMsg* req = Text(f, "Echo");
  IDozMsg* reply = nullptr;
  ASSERT_EQ(1, DozTI_SendSyncMsg(ti, req, &reply));
  EXPECT_STREQ(req->GetMsgId(), reply->GetMsgId());
  f->DestoryMsg(&reply);
  ASSERT_EQ(1, DozTI_SendSyncMsgEx(ti, req, &reply, 0, 5)) << "socket 0 is the server link";
  f->DestoryMsg(&reply);
  f->DestoryMsg(&req);

  // The central asks "Alive": the terminal answers with the 524-byte feedback itself.
  ASSERT_TRUE(WaitFor([&] { return m_central->client != static_cast<unsigned>(-1); }, 5000));
  IDozMsgFactory* cf = Vmc_GetIDozMsgFactory(m_central->h);
  IDozMsg* ask = Alive(cf, MSG_CATEGORY_REQUEST);
  IDozMsg* answer = nullptr;
  // Vmc_SendSyncMsgEx reports success as 0, whereas DozTI_SendSyncMsg above reports it as 1.
  ASSERT_EQ(0, Vmc_SendSyncMsgEx(m_central->h, m_central->client, ask, &answer, 5));
  EXPECT_EQ(524, answer->GetBufLen());
  EXPECT_EQ(MSG_CATEGORY_STATUSFEEDBACK, answer->GetMsgCategoray());
  void* content = nullptr;
  ASSERT_EQ(1, cf->GetMsgContent(answer, &content, nullptr, 0));
  // The status is 1 while the application reports itself ready with 1.
  EXPECT_EQ(1, static_cast<FeedBackMsg*>(content)->lStatus);
  cf->DestoryMsg(&answer);
  cf->DestoryMsg(&ask);
  EXPECT_TRUE(app.Commands().empty()) << "answered, not delivered";

  // Not ready: neither answered nor delivered. A late "Alive" reply is delivered.
  app.ready = 0;
  ask = Alive(cf, MSG_CATEGORY_REQUEST);
  // 200 is the result when no reply came within the given wait of 1, so there is no answer to
  // destroy afterwards.
  EXPECT_EQ(200, Vmc_SendSyncMsgEx(m_central->h, m_central->client, ask, &answer, 1));
  cf->DestoryMsg(&ask);
  app.ready = 1;
  // The terminal's own asynchronous "Alive": its reply is delivered like any message.
  IDozMsg* mine = Alive(f, MSG_CATEGORY_REQUEST);
  // An asynchronous send leaves no caller waiting for this id, so a reply to it has to take the
  // normal delivery path.
  DozTI_SendMsg(ti, mine);
  // The late reply may only go out once the request has arrived. Comparing ids makes sure it is
  // this "Alive" and no other.
  ASSERT_TRUE(WaitFor([&] { return m_central->AliveId() == mine->GetMsgId(); }, 5000));
  FeedBackMsg fb;
  IDozMsg* late = nullptr;
  ASSERT_EQ(1, cf->CreateFromContent(&late, mine->GetMsgId(), MSG_CATEGORY_STATUSFEEDBACK, "Alive",
                                     "StatusFeedBackMsg", &fb, nullptr, nullptr,
                                     NETDATA_TYPE_RAZ_PROTOCOL));
  EXPECT_EQ(0, Vmc_SendMsg(m_central->h, m_central->client, late));
  cf->DestoryMsg(&late);
  f->DestoryMsg(&mine);
  // A size of exactly 1 also shows that the earlier "Alive" requests, answered or not, were never
  // delivered.
  ASSERT_TRUE(WaitFor([&] { return app.Commands().size() == 1; }, 5000));
  EXPECT_EQ("Alive/2", app.Commands()[0]);
  DozTI_Destroy(ti);
}

TEST_F(TiTest, TerminalReconnectsAfterTheCentralRestarts) {
  App app;
  HVASTI ti = DozTI_Create(0, &app);
  // Unlike the synchronous connect, this only names the server; the terminal makes the link in the
  // background, hence the wait.
  DozTI_SetServerInfo(ti, "127.0.0.1", static_cast<unsigned short>(m_port));
  ASSERT_TRUE(WaitFor([&] { return DozTI_IsServerConnected(ti) == 1; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return app.Count(1) == 1; }, 5000)) << "the event follows the link";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    delete m_central;
    // Cleared at once, since a failing assertion below would otherwise let TearDown delete the
    // same centre again.
    m_central = nullptr;
    // Counts add up over the rounds: after the first loss event 0 stands at 1 and event 1 then
    // reaches 2; the second round brings 2 and 3.
    ASSERT_TRUE(WaitFor([&] { return app.Count(0) == static_cast<size_t>(round + 1); }, 10000));
    unsigned sock = 0;
    DozTI_GetServerSocket(ti, sock);
    EXPECT_EQ(0, DozTI_IsServerConnected(ti));
    // The new centre must listen on the old port, as the terminal still holds that address.
    m_central = new Central(m_port);
    ASSERT_NE(nullptr, m_central->h);
    ASSERT_TRUE(WaitFor([&] { return app.Count(1) == static_cast<size_t>(round + 2); }, 10000));
    DozTI_GetServerSocket(ti, sock);
    EXPECT_NE(static_cast<unsigned>(-1), sock) << "connected means a socket";
    EXPECT_EQ(1, DozTI_IsServerConnected(ti));
  }
  DozTI_Destroy(ti);
}

// A bare listening transport that never answers.
struct DeafServer {
  // The transport accepts links and hands received data to Ignore, so a connected terminal sees a
  // live link without replies. net is null if the port cannot be used.
  explicit DeafServer(int port) { net = zuCreateKNet(&Ignore, port, nullptr); }
  ~DeafServer() { zuDestroyKNet(net); }
  static void Ignore(unsigned long, unsigned int, char*, unsigned long, void*) {}
  HKELM_NET net;
};

TEST_F(TiTest, AServerThatDoesNotAnswerAliveIsDroppedWithEvent120) {
  // The centre has to give up the port before the deaf server can listen on it.
  delete m_central;
  m_central = nullptr;
  DeafServer deaf(m_port);
  ASSERT_NE(nullptr, deaf.net);
  App app;
  HVASTI ti = DozTI_Create(0, &app);
  // The check period is not part of the public interface, so the handle is cast to the class
  // behind it.
  static_cast<CDozTIManager*>(ti)->SetAlivePeriod(200);
  DozTI_SetNetConfig(ti, 1, 4096, 0);
  ASSERT_EQ(1, DozTI_ConnectServerSync(ti, "127.0.0.1", static_cast<unsigned short>(m_port)));
  // At least one, not exactly one: the terminal reconnects by itself and may be dropped again
  // before the test looks.
  ASSERT_TRUE(WaitFor([&] { return app.Count(120) >= 1; }, 10000));
  // Destroying while an "Alive" waits: prompt, and no event 120 afterwards.
  DozTI_SetNetConfig(ti, 30, 4096, 0);
  // Event 120 took the link down, so the test waits for the automatic reconnect before it expects
  // another "Alive" to be under way.
  ASSERT_TRUE(WaitFor([&] { return DozTI_IsServerConnected(ti) == 1; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // an "Alive" is pending now
  // Drops may already have happened more than once, so the number is taken now and must not grow
  // during or after the destroy.
  const size_t before = app.Count(120);
  const auto start = std::chrono::steady_clock::now();
  DozTI_Destroy(ti);
  // The wait was raised to 30 above, so ending within 5 seconds means the destroy broke off the
  // pending "Alive" and did not sit it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(before, app.Count(120));
  m_central = new Central(0);
}

TEST_F(TiTest, AServerTerminalDropsSilentClients) {
  App app;
  const int port = sdktest::FreePort();
  HVASTI ti = DozTI_Create(port, &app);
  static_cast<CDozTIManager*>(ti)->SetAlivePeriod(200);
  // A plain transport client accepts the "Alive" bytes and ignores them, which makes it silent
  // from the server's point of view.
  HKELM_NET client = zuCreateKNet(&DeafServer::Ignore, 0, nullptr);
  unsigned sock = 0;
  ASSERT_TRUE(zuNetConnect(client, inet_addr("127.0.0.1"), port, sock));
  ASSERT_TRUE(WaitFor([&] { return app.Count(1) == 1; }, 5000));
  // Exactly one here, since this client does not reconnect after it has been dropped.
  EXPECT_TRUE(WaitFor([&] { return app.Count(120) == 1; }, 10000));
  zuDestroyKNet(client);
  DozTI_Destroy(ti);
}

}  // namespace
