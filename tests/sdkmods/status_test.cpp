// Status items: publishers, polls, broadcasts to subscribers, received values, over a loopback
// network and through the handlers directly.

#include <atomic>
#include <map>
#include <thread>

#include "ModTestUtil.h"
#include "REV_Azadid/IVEStatus.h"
#include "raz/REV_Azadid.h"

using namespace REV_AZADID_NAME;

namespace {

// Callbacks add to it while the test reads. Get returns a copy, so the caller can compare it
// without holding the lock.
struct Log {
  std::mutex lock;
  std::vector<std::string> calls;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(s);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

// Handed to Publish as its user pointer, so it must outlive the polls that can reach it. It does
// not own status.
struct Publisher {
  CIVEStatus* status;
  Log log;
};

// Turns a plain argument list into the va_list that SetValueFormat takes. A connection number of
// -1 means a broadcast to the subscribers.
ZuErr SetValue(CIVEStatus* s, tagRAZConnHndl c, const char* wnd, const char* key, const char* fmt,
               ...) {
  va_list args;
  va_start(args, fmt);
  ZuErr e = s->SetValueFormat(c, wnd, key, fmt, args);
  va_end(args);
  return e;
}

// Answers the polling connection with, for example, "k=7" for key k. The call is logged before the
// value is sent, so a test that has seen the value can rely on finding the log entry. The result
// of the send is ignored, which lets the direct polls below use connection numbers that do not
// exist.
int Publish(const char* wnd, const char* key, void* user, tagRAZConnHndl conn) {
  auto* p = static_cast<Publisher*>(user);
  p->log.Add(std::to_string(conn.number) + "|" + wnd + "/" + key);
  SetValue(p->status, conn, wnd, key, "%s=%d", key, 7);
  return 0;
}

ZuErr Receive(tagRAZConnHndl, const char* wnd, const char* key, const char* value, void* user) {
  static_cast<Log*>(user)->Add(std::string(wnd) + "/" + key + "/" + value);
  return ZU_ErrSuccess;
}

TEST(StatusBasics, StrncpyAndRegistrations) {
  char buf[4] = {'a', 'b', 'c', 'd'};
  char guard[2] = {'g', 'g'};
  // With a size of 0 a careless terminator at dest[size - 1] would land on buf[0]; starting at buf
  // + 1 makes that visible.
  REV_Azadid_Strncpy(buf + 1, "xyz", 0);  // nothing, not even dest[-1]
  EXPECT_EQ(buf[0], 'a');
  // The size counts the terminator: 4 leaves room for three characters, so "xyzw" becomes "xyz".
  REV_Azadid_Strncpy(buf, "xyzw", 4);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_EQ(guard[0], 'g');

  HANDLE_VID_IDE_SDK sdk = NET_Create();
  ASSERT_NE(sdk, nullptr);
  {
    // The inner scope destroys s before NET_Destroy takes away the sdk it uses.
    CIVEStatus s(sdk);
    ASSERT_EQ(s.Init(), ZU_ErrSuccess);
    Publisher p{&s, {}};
    EXPECT_EQ(s.RegItemSend("w", "k", Publish, &p), ZU_ErrSuccess);
    // Window and key together identify an item, so a different user pointer does not make it a new
    // one.
    EXPECT_EQ(s.RegItemSend("w", "k", Publish, nullptr), ZU_ErrAlreadyExisted);
    EXPECT_EQ(s.RegItemSend(nullptr, "k", Publish, nullptr), ZU_ErrParamerErr);
    EXPECT_EQ(s.RegItemSend("w", "j", Publish, &p), ZU_ErrSuccess);
    EXPECT_EQ(s.UnRegItemSend("w", "k"), ZU_ErrSuccess);
    // Withdrawing an item that was never registered counts as success; only a null name is an
    // error.
    EXPECT_EQ(s.UnRegItemSend("none", "k"), ZU_ErrSuccess);
    EXPECT_EQ(s.UnRegItemSend(nullptr, "k"), ZU_ErrParamerErr);
    va_list none{};
    (void)none;
    EXPECT_EQ(SetValue(&s, tagRAZConnHndl{-1}, nullptr, "k", "v"), ZU_ErrParamerErr);
    EXPECT_EQ(SetValue(&s, tagRAZConnHndl{-1}, "w", nullptr, "v"), ZU_ErrParamerErr);
    // With no subscribers yet, a broadcast has nobody to reach and still succeeds.
    EXPECT_EQ(SetValue(&s, tagRAZConnHndl{-1}, "w", "k", "before any poll"), ZU_ErrSuccess);

    // Polls handled directly: unknown window 4, malformed 27, wrong command 22, no content 23.
    modtest::Obj poll;
    poll.Text("WndName", "w");
    // The handler is called as a plain function with s as its user pointer, so the outcome is
    // known on return and no waiting is needed.
    EXPECT_EQ(CIVEStatus::OnCommand("REV_AZADID_COMMOND_GETVALUE", poll.get(), NETDATA_TYPE_COMMON,
                                    tagNetTransferData{"i"}, tagRAZConnHndl{3}, &s),
              ZU_ErrSuccess);
    // w/k was withdrawn above, which leaves w/j as the one publisher of the window.
    EXPECT_EQ(p.log.Get(), std::vector<std::string>{"3|w/j"});
    EXPECT_EQ(CIVEStatus::OnCommand("REV_AZADID_COMMOND_GETVALUE", poll.get(), NETDATA_TYPE_COMMON,
                                    tagNetTransferData{"i"}, tagRAZConnHndl{3}, &s),
              ZU_ErrSuccess);
    // Connection 3 has polled twice by now.
    EXPECT_EQ(s.Subscribers(), std::vector<int>{3});  // listed once
    modtest::Obj unknown, number, raw;
    unknown.Text("WndName", "nope");
    number.Int("WndName", 1);
    raw.Bytes("WndName", "w");
    // A window name must be a terminated text: an integer is refused, and so are raw bytes, which
    // carry no terminator.
    const std::vector<std::pair<HCommonObj, ZuErr>> polls = {
        {unknown.get(), ZU_ErrNotExist}, {number.get(), ZU_ErrReceiveDataErr},
        {raw.get(), ZU_ErrReceiveDataErr}, {nullptr, Zu_ErrEmpty}};
    for (const auto& c : polls) {
      EXPECT_EQ(CIVEStatus::OnCommand("REV_AZADID_COMMOND_GETVALUE", c.first, NETDATA_TYPE_COMMON,
                                      tagNetTransferData{"i"}, tagRAZConnHndl{4}, &s),
                c.second);
    }
    // The body is a valid poll, so the refusal comes from the command name alone.
    EXPECT_EQ(CIVEStatus::OnCommand("OTHER", poll.get(), NETDATA_TYPE_COMMON,
                                    tagNetTransferData{"i"}, tagRAZConnHndl{4}, &s),
              ZU_ErrRefused);
    // Received values: every key must be a terminated text.
    Log got;
    s.RegItemRecv(Receive, &got);
    modtest::Obj good, intValue, cut;
    good.Text("WndName", "w").Text("Key", "k").Text("Value", "v");
    intValue.Text("WndName", "w").Text("Key", "k").Int("Value", 1);
    cut.Text("WndName", "w").Text("Key", "k").Bytes("Value", "abc");
    // The two bad objects differ from the good one only in Value, so the window and key cannot be
    // the cause of the error.
    const std::vector<std::pair<HCommonObj, ZuErr>> values = {
        {good.get(), ZU_ErrSuccess}, {intValue.get(), ZU_ErrReceiveDataErr},
        {cut.get(), ZU_ErrReceiveDataErr}};
    for (const auto& c : values) {
      EXPECT_EQ(CIVEStatus::OnCommand("REV_AZADID_COMMOND_SETVALUE", c.first,
                                      NETDATA_TYPE_RAZ_PROTOCOL, tagNetTransferData{"i"},
                                      tagRAZConnHndl{4}, &s),
                c.second);
    }
    // The refused objects did not reach the callback, not even with the parts that were valid.
    EXPECT_EQ(got.Get(), std::vector<std::string>{"w/k/v"});
    // A broadcast to a connection that does not exist drops it.
    EXPECT_EQ(SetValue(&s, tagRAZConnHndl{-1}, "w", "k", "v"), ZU_ErrSuccess);
    // Connection 3 was listed by the direct polls but never existed on the network. The broadcast
    // reports success and removes it.
    EXPECT_TRUE(s.Subscribers().empty());
  }
  NET_Destroy(sdk);
}

// Both ends of the connection live in this process and share one status object, so it serves the
// polls and also receives the answers. Counts in these tests are therefore per end.
class StatusNetTest : public modtest::LoopbackTest {
 protected:
  void SetUp() override {
    LoopbackTest::SetUp();
    status = new CIVEStatus(sdk);
    ASSERT_EQ(status->Init(), ZU_ErrSuccess);
    pub.status = status;
  }
  // Deleting is harmless when SetUp stopped before status was created, since the pointer starts as
  // null.
  void DestroyModules() override { delete status; }
  CIVEStatus* status = nullptr;
  Publisher pub{nullptr, {}};
  Log values;
};

// The items are registered out of name order, so the order seen in the calls must come from the
// module and not from the registrations.
TEST_F(StatusNetTest, PollsReachPublishersAndValuesReachReceivers) {
  ASSERT_EQ(status->RegItemSend("b", "k2", Publish, &pub), ZU_ErrSuccess);
  ASSERT_EQ(status->RegItemSend("b", "k1", Publish, &pub), ZU_ErrSuccess);
  ASSERT_EQ(status->RegItemSend("a", "z", Publish, &pub), ZU_ErrSuccess);
  ASSERT_EQ(status->RegItemRecv(Receive, &values), ZU_ErrSuccess);
  // Both ends poll every window: each publisher runs once per end, in name order.
  ASSERT_EQ(status->RefreshItem(nullptr), ZU_ErrSuccess);
  // Three items for each of two ends make 6 values.
  ASSERT_TRUE(sdktest::WaitFor([this] { return values.Get().size() == 6; }, 5000))
      << values.Get().size();
  std::vector<std::string> calls = pub.log.Get();
  ASSERT_EQ(calls.size(), 6u);
  // The two polls are served on dispatch threads of their own: order within each poll.
  std::map<int, std::vector<std::string>> byConn;
  // Splits an entry such as "5|a/z" at the bar and files "a/z" under connection 5. This undoes the
  // mixing of the two polls and keeps the order within each.
  for (const std::string& c : calls) {
    size_t bar = c.find('|');
    byConn[std::stoi(c.substr(0, bar))].push_back(c.substr(bar + 1));
  }
  ASSERT_EQ(byConn.size(), 2u);
  for (const auto& poll : byConn) {
    EXPECT_EQ(poll.second, (std::vector<std::string>{"a/z", "b/k1", "b/k2"}));
  }
  EXPECT_EQ(status->Subscribers().size(), 2u);
  // n polls, one listing each.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(status->RefreshItem("a"), ZU_ErrSuccess);
  // Three polls of window a, with one item, from two ends add 6 values to the first 6.
  ASSERT_TRUE(sdktest::WaitFor([this] { return values.Get().size() == 12; }, 5000));
  EXPECT_EQ(status->Subscribers().size(), 2u);
  // A broadcast goes to each subscriber once.
  ASSERT_EQ(SetValue(status, tagRAZConnHndl{-1}, "a", "z", "all"), ZU_ErrSuccess);
  // One broadcast to two subscribers adds 2 more.
  ASSERT_TRUE(sdktest::WaitFor([this] { return values.Get().size() == 14; }, 5000));
  std::vector<modtest::Seen> seen = Received("REV_AZADID_COMMOND_SETVALUE");
  ASSERT_FALSE(seen.empty());
  // SENDTIME is not among the arguments of SetValue; the module adds it. The texts travel as
  // binary items.
  EXPECT_EQ(seen[0].keys, (std::vector<std::pair<std::string, unsigned>>{
                              {"Key", DC_TYPE_BINARY}, {"SENDTIME", DC_TYPE_TIME},
                              {"Value", DC_TYPE_BINARY}, {"WndName", DC_TYPE_BINARY}}));
}

// Both ends subscribe and get their first value before the client end is closed, so the later
// broadcast starts from a full list. The client's number is read beforehand, because the
// connection cannot be looked up once it is gone.
TEST_F(StatusNetTest, ClosedSubscriberIsDroppedWhileTheNextIsServed) {
  ASSERT_EQ(status->RegItemSend("w", "k", Publish, &pub), ZU_ErrSuccess);
  ASSERT_EQ(status->RegItemRecv(Receive, &values), ZU_ErrSuccess);
  ASSERT_EQ(status->RefreshItem("w"), ZU_ErrSuccess);
  ASSERT_TRUE(sdktest::WaitFor([this] { return status->Subscribers().size() == 2; }, 5000));
  ASSERT_TRUE(sdktest::WaitFor([this] { return values.Get().size() == 2; }, 5000));
  tagRAZConnHndl client = ClientEnd();
  ASSERT_EQ(NET_EndNetWork(sdk, "127.0.0.1", port, TYPE_CLIENT), ZU_ErrSuccess);
  // The server end may still be listed until the close reaches it; the client end is gone.
  ASSERT_EQ(SetValue(status, tagRAZConnHndl{-1}, "w", "k", "after"), ZU_ErrSuccess);
  std::vector<int> left = status->Subscribers();
  // Only the client's number is checked, since the size of the list depends on how far the close
  // has got.
  EXPECT_EQ(std::count(left.begin(), left.end(), client.number), 0);
}

// Changes the publishers of a window while polls walk them. Every third key is withdrawn at once:
// 67 of 200, from k0 to k198. No particular calls are expected, because a poll may meet any stage
// of the list; the test asks that everything finishes and both ends are subscribed.
TEST_F(StatusNetTest, RegistrationsDuringPolls) {
  std::atomic<bool> stop(false);
  std::thread reg([&] {
    for (int i = 0; !stop && i < 200; ++i) {
      std::string key = "k" + std::to_string(i);
      status->RegItemSend("w", key.c_str(), Publish, &pub);
      if (i % 3 == 0) status->UnRegItemSend("w", key.c_str());
    }
  });
  for (int i = 0; i < 20; ++i) status->RefreshItem("w");
  reg.join();
  stop = true;
  ASSERT_TRUE(sdktest::WaitFor([this] { return status->Subscribers().size() == 2; }, 5000));
}

}  // namespace
