// A device network against peers written apart from the SDK: peers that leave with requests
// still being answered, floods of connections from one address, peers that never read, peers
// that send requests of many megabytes.

#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "KNetTestUtil.h"
#include "NetServiceTestUtil.h"
#include "SdkTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

using zu::test::RssBytes;
using zu::test::UnderSanitizer;

using sdktest::WaitFor;

// The command of a protocol frame.
std::string CommandOf(const std::string& body) {
  if (body.size() < 104) return "";
  return std::string(body.c_str() + 72, strnlen(body.c_str() + 72, 32));
}

struct Device {
  std::mutex lock;
  std::vector<int> added, removed;
  std::vector<std::pair<int, std::string>> requests;  // handle, message id
  std::atomic<int> sleepMs{0};
  std::atomic<int> replyBytes{0};
  HANDLE_VID_IDE_SDK sdk = nullptr;
};

ZuErr OnConn(const char* command, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl conn,
             void* user) {
  Device* d = static_cast<Device*>(user);
  std::lock_guard<std::mutex> g(d->lock);
  if (strcmp(command, RAZ_EVENT_COMMAND_ADDCONN) == 0)
    d->added.push_back(conn.number);
  else
    d->removed.push_back(conn.number);
  return ZU_ErrSuccess;
}

// Answers every request with its id, after a pause and with a blob of the chosen size.
ZuErr OnCmd(const char*, void*, tagNetDataType, tagNetTransferData transfer, tagRAZConnHndl conn,
            void* user) {
  Device* d = static_cast<Device*>(user);
  {
    std::lock_guard<std::mutex> g(d->lock);
    d->requests.emplace_back(conn.number, transfer.szMsgID ? transfer.szMsgID : "");
  }
  if (d->sleepMs.load() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(d->sleepMs.load()));
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  std::string blob(static_cast<size_t>(d->replyBytes.load()) + 1, 'r');
  char* p = &blob[0];
  AddKeyValue(reply, "blob", DC_TYPE_BINARY, &p, static_cast<unsigned>(blob.size()));
  NET_SendMsgFeedBack(d->sdk, conn, "CMD_Reply", transfer, NETDATA_TYPE_RAZ_PROTOCOL, reply,
                      MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
  return ZU_ErrSuccess;
}

// Asks the requesting peer a question synchronously and counts the answers that came back.
struct Asker {
  std::atomic<int> answered{0}, failed{0}, lastError{0};
  HANDLE_VID_IDE_SDK sdk = nullptr;
};

ZuErr OnAsk(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl conn,
            void* user) {
  Asker* a = static_cast<Asker*>(user);
  HCommonObj q = nullptr;
  CreateCommonObj(&q);
  char cmd[32] = {0};
  ZuErr r = NET_SendSyncMsgEx(a->sdk, conn, "Question", NETDATA_TYPE_RAZ_PROTOCOL, q,
                              MSG_CATEGORY_REQUEST, cmd, nullptr, nullptr, 10);
  DestroyCommonObj(q);
  if (r == ZU_ErrSuccess && strcmp(cmd, "Answer") == 0) {
    ++a->answered;
  } else {
    a->lastError = static_cast<int>(r);
    ++a->failed;
  }
  return ZU_ErrSuccess;
}

class SdkCarelessPeer : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    port = knettest::FreePort();
    sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", port, "dev"}}));
    dev.sdk = NET_Create();
    ASSERT_NE(dev.sdk, nullptr);
    NET_RegisterCommandCB(dev.sdk, RAZ_EVENT_COMMAND_ADDCONN, OnConn, &dev);
    NET_RegisterCommandCB(dev.sdk, RAZ_EVENT_COMMAND_DELCONN, OnConn, &dev);
    NET_RegisterCommandCB(dev.sdk, "CMD", OnCmd, &dev);
    ASSERT_TRUE(NET_Start(dev.sdk));
  }
  void TearDown() override {
    NET_Destroy(dev.sdk);
    TempDirTest::TearDown();
  }
  size_t Added() {
    std::lock_guard<std::mutex> g(dev.lock);
    return dev.added.size();
  }
  size_t Removed() {
    std::lock_guard<std::mutex> g(dev.lock);
    return dev.removed.size();
  }
  // Connects a peer and waits for the device to report it; the device's handle.
  int Connect(knettest::RawPeer& p) {
    size_t before = Added();
    EXPECT_TRUE(WaitFor([&] { return p.Open(port); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return Added() > before; }, 5000));
    std::lock_guard<std::mutex> g(dev.lock);
    return dev.added.empty() ? -1 : dev.added.back();
  }
  std::string Request(const std::string& id) {
    return knettest::Frame(nstest::TextFrame(id, "CMD", "request", "x"));
  }

  int port = 0;
  Device dev;
};

TEST_F(SdkCarelessPeer, RepliesToALeftPeerNeverReachTheNextOneOnItsDescriptor) {
  dev.sleepMs = 10;  // three dispatch threads: about a second for A's requests
  knettest::RawPeer a;
  int ha = Connect(a);
  std::string burst;
  for (int i = 0; i < 300; ++i) burst += Request("A-" + std::to_string(i));
  ASSERT_TRUE(a.Send(burst));
  a.Close();
  ASSERT_TRUE(WaitFor([&] { return Removed() == 1; }, 5000));
  // The transport has handed A's requests over by now; the device is still answering them.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  knettest::RawPeer b;
  int hb = Connect(b);
  EXPECT_NE(ha, hb);
  ASSERT_TRUE(b.Send(Request("B-0")));
  bool answered = false;
  int64_t end = zu::test::MonotonicMs() + 4000;
  while (zu::test::MonotonicMs() < end) {
    std::string body;
    if (!b.RecvFrame(body, 200)) {
      if (answered) break;
      continue;
    }
    if (CommandOf(body) != "CMD_Reply") continue;  // keep-alive notices
    std::string id = nstest::IdOf(body);
    EXPECT_EQ("B-0", id) << "B received a reply it did not ask for";
    answered = answered || id == "B-0";
  }
  EXPECT_TRUE(answered);
  std::lock_guard<std::mutex> g(dev.lock);
  for (const auto& r : dev.requests) {
    if (r.second.compare(0, 2, "A-") == 0) {
      EXPECT_NE(hb, r.first) << r.second;
    }
  }
}

// A device that answers "restarting" and hangs up at once: its answer was read before its
// close, so the question gets it.
TEST_F(SdkCarelessPeer, AnAnswerFollowedByACloseStillReachesTheAsker) {
  Asker asker;
  asker.sdk = dev.sdk;
  NET_RegisterCommandCB(dev.sdk, "ASK", OnAsk, &asker);
  const int kRounds = 16;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    for (int i = 0; i < kRounds; ++i) {
      knettest::RawPeer p;
      if (!WaitFor([&] { return p.Open(port); }, 5000)) _exit(1);
      if (!p.Send(knettest::Frame(nstest::TextFrame("ask-" + std::to_string(i), "ASK", "request",
                                                    "x"))))
        _exit(2);
      std::string body;
      bool asked = false;
      while (!asked && p.RecvFrame(body, 10000)) asked = CommandOf(body) == "Question";
      if (!asked) _exit(3);
      p.Send(knettest::Frame(nstest::TextFrame(nstest::IdOf(body), "Answer", "datafeedback",
                                               "restarting")));
      p.Close();
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(WaitFor([&] { return asker.answered + asker.failed == kRounds; }, 20000));
  EXPECT_EQ(kRounds, asker.answered.load())
      << asker.failed.load() << " failed, the last with " << asker.lastError.load();
}

// The answer comes behind a burst of the device's own requests and the device hangs up: the
// transport hands a message over a millisecond at the most, so the close is known long before
// the answer is read out. The question still gets it.
TEST_F(SdkCarelessPeer, AnAnswerBehindABurstAndACloseStillReachesTheAsker) {
  Asker asker;
  asker.sdk = dev.sdk;
  NET_RegisterCommandCB(dev.sdk, "ASK", OnAsk, &asker);
  // The peer runs on a thread: a child forked from this process, whose threads may hold the
  // allocator's locks at the fork, could hang building its frames.
  std::string burst;
  for (int i = 0; i < 300; ++i)
    burst += knettest::Frame(nstest::TextFrame("note-" + std::to_string(i), "NOTE", "request", "x"));
  std::atomic<int> peerStep{0};
  std::thread peer([&] {
    knettest::RawPeer p;
    if (!WaitFor([&] { return p.Open(port); }, 5000)) return;
    peerStep = 1;
    if (!p.Send(knettest::Frame(nstest::TextFrame("ask-0", "ASK", "request", "x")))) return;
    peerStep = 2;
    std::string body;
    bool asked = false;
    const int64_t end = zu::test::MonotonicMs() + 30000;
    while (!asked && zu::test::MonotonicMs() < end && p.RecvFrame(body, 10000))
      asked = CommandOf(body) == "Question";
    if (!asked) return;
    peerStep = 3;
    if (!p.Send(burst + knettest::Frame(nstest::TextFrame(nstest::IdOf(body), "Answer",
                                                          "datafeedback", "done"))))
      return;
    p.Close();
    peerStep = 4;
  });
  peer.join();
  ASSERT_EQ(4, peerStep.load()) << "the peer stopped before its answer went";
  EXPECT_TRUE(WaitFor([&] { return asker.answered + asker.failed == 1; }, 20000));
  EXPECT_EQ(1, asker.answered.load()) << "failed with " << asker.lastError.load();
}

TEST_F(SdkCarelessPeer, ConnectionsDroppedByThePerAddressRuleAreReportedClosed) {
  std::vector<std::unique_ptr<knettest::RawPeer>> peers;
  std::set<int> old;
  for (int i = 0; i < 99; ++i) {
    peers.emplace_back(new knettest::RawPeer);
    old.insert(Connect(*peers.back()));
  }
  ASSERT_EQ(99u, old.size());
  peers.emplace_back(new knettest::RawPeer(port));
  ASSERT_TRUE(WaitFor([&] { return Removed() == 99; }, 10000)) << Removed();
  {
    std::lock_guard<std::mutex> g(dev.lock);
    EXPECT_EQ(old, std::set<int>(dev.removed.begin(), dev.removed.end()));
    EXPECT_EQ(99u, dev.added.size());  // nothing for the hundredth
  }
  // A close is reported while its record still answers: the list empties right after.
  int count = -1;
  EXPECT_TRUE(WaitFor(
      [&] {
        tagRAZConnHndl* list = nullptr;
        if (NET_GetConnHndls(dev.sdk, &list, &count) != ZU_ErrSuccess) count = -1;
        NET_PutConnHndls(dev.sdk, list);
        return count == 0;
      },
      5000))
      << count << " connections still listed";
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  for (int h : old) {
    tagRAZConnHndl hc = {h};
    EXPECT_NE(ZU_ErrSuccess,
              NET_SendMsg(dev.sdk, hc, "CMD", NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_NOTICE));
  }
  DestroyCommonObj(obj);
  peers.clear();
  // A fresh connection gets a fresh handle and both events.
  knettest::RawPeer fresh;
  int hf = Connect(fresh);
  EXPECT_EQ(0u, old.count(hf));
  fresh.Close();
  ASSERT_TRUE(WaitFor([&] { return Removed() == 100; }, 5000));
  std::lock_guard<std::mutex> g(dev.lock);
  EXPECT_EQ(hf, dev.removed.back());
}

TEST_F(SdkCarelessPeer, PeersThatNeverReadDelayNobodyElse) {
  dev.replyBytes = 32 << 10;
  knettest::RawPeer stalled1, stalled2, fine;
  stalled1.SetRecvBuf(4096);
  stalled2.SetRecvBuf(4096);
  Connect(stalled1);
  Connect(stalled2);
  Connect(fine);
  long long rssBefore = RssBytes();
  std::atomic<bool> flood{true};
  std::thread flooder([&] {
    int i = 0;
    while (flood.load()) {
      stalled1.Send(Request("S1-" + std::to_string(i)));
      stalled2.Send(Request("S2-" + std::to_string(i)));
      ++i;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Requests of the third peer are answered in their usual time all along, and a fresh
  // connection gets its keep-alive notice.
  knettest::RawPeer late;
  int64_t start = zu::test::MonotonicMs();
  bool keepAlive = false;
  for (int i = 0; zu::test::MonotonicMs() - start < 6500; ++i) {
    if (i == 3) Connect(late);
    ASSERT_TRUE(fine.Send(Request("F-" + std::to_string(i))));
    bool got = false;
    int64_t t0 = zu::test::MonotonicMs();
    while (!got && zu::test::MonotonicMs() - t0 < 3000) {
      std::string body;
      if (!fine.RecvFrame(body, 3000)) break;
      got = CommandOf(body) == "CMD_Reply" && nstest::IdOf(body) == "F-" + std::to_string(i);
    }
    ASSERT_TRUE(got) << "request " << i << " went unanswered";
    EXPECT_LT(zu::test::MonotonicMs() - t0, 2000);  // generous for loaded sanitizer runs
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  flood = false;
  flooder.join();
  std::string body;
  while (!keepAlive && late.RecvFrame(body, 3000))
    keepAlive = CommandOf(body) == "VID_IDE_KeepAlive";
  EXPECT_TRUE(keepAlive) << "no keep-alive reached the fresh connection";
  // Each stalled connection holds at most 64 MiB of waiting output; the rest is margin for the
  // sanitizer builds.
  EXPECT_LT(RssBytes() - rssBefore, 256ll << 20);
}

// A peer in a process of its own sends requests of many megabytes, each answered before the
// next: the bodies the device's threads held go back to the system, so the device comes back
// to about its size before within seconds of the last one.
TEST_F(SdkCarelessPeer, MemoryComesBackWithinSecondsOfTheLastLargeRequest) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
  knettest::RawPeer peer;
  Connect(peer);
  ASSERT_TRUE(peer.Send(Request("warm")));
  ASSERT_TRUE(WaitFor([&] { return Removed() == 0 && !dev.requests.empty(); }, 5000));
  const long long before = RssBytes();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    const size_t sizes[] = {6400000, 20000000, 20000000, 20000000};
    int i = 0;
    for (size_t n : sizes) {
      const std::string id = "L-" + std::to_string(i++);
      if (!peer.Send(knettest::Frame(nstest::TextFrame(id, "CMD", "request", std::string(n, 'x')))))
        _exit(1);
      bool answered = false;
      std::string body;
      while (!answered && peer.RecvFrame(body, 20000))
        answered = CommandOf(body) == "CMD_Reply" && nstest::IdOf(body) == id;
      if (!answered) _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(WaitFor([&] { return RssBytes() - before < (8ll << 20); }, 5000))
      << "still " << (RssBytes() - before) / (1 << 20) << " MiB above the size before";
}

// A request whose content is an object in the binary form.
std::string ObjectRequest(const std::string& id, const char* command, HCommonObj obj) {
  int len = 0;
  CommonObjToBinary(obj, nullptr, 0, &len);
  std::string bin(static_cast<size_t>(len), '\0');
  EXPECT_EQ(ZU_ErrSuccess, CommonObjToBinary(obj, &bin[0], len, &len));
  bin.resize(static_cast<size_t>(len));
  return knettest::Frame(nstest::Frame(id, command, "request", bin, NETDATA_TYPE_RAZ_PROTOCOL));
}

long long ProcessRss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  long long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A device in its own process decodes objects into many small blocks on its dispatch
// threads, whose allocator arenas keep what was freed unless it is given back: three rounds of
// requests of 200,000 keys (echoed) and of a 20 MB array.
class SdkDeviceMemory : public zu::test::TempDirTest {};

TEST_F(SdkDeviceMemory, ComesBackAfterRequestsOfManyKeysAndLargeArrays) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
  sdktest::Peer device(Path("device"), 0);
  ASSERT_TRUE(device.StartOnFreePort());
  std::vector<std::pair<std::string, std::string>> frames;  // id, frame
  {
    HCommonObj keys = nullptr;
    CreateCommonObj(&keys);
    for (int i = 0; i < 200000; ++i) {
      int v = i;
      AddKeyValue(keys, ("key" + std::to_string(i)).c_str(), DC_TYPE_INT, &v, 1);
    }
    HCommonObj array = nullptr;
    CreateCommonObj(&array);
    std::string blob(20000000, 'a');
    char* p = &blob[0];
    AddKeyValue(array, "blob", DC_TYPE_BINARY, &p, static_cast<unsigned>(blob.size()));
    for (int round = 0; round < 3; ++round) {
      const std::string k = "K-" + std::to_string(round), a = "A-" + std::to_string(round);
      frames.emplace_back(k, ObjectRequest(k, "TEST_Echo", keys));
      frames.emplace_back(a, ObjectRequest(a, "TEST_Size", array));
    }
    DestroyCommonObj(keys);
    DestroyCommonObj(array);
  }
  knettest::RawPeer peer;
  ASSERT_TRUE(WaitFor([&] { return peer.Open(device.Port()); }, 5000));
  const long long before = ProcessRss(device.Pid());
  ASSERT_GT(before, 0);
  for (const auto& f : frames) {
    ASSERT_TRUE(peer.Send(f.second));
    bool answered = false;
    std::string body;
    while (!answered && peer.RecvFrame(body, 60000)) answered = nstest::IdOf(body) == f.first;
    ASSERT_TRUE(answered) << f.first;
  }
  EXPECT_TRUE(WaitFor([&] { return ProcessRss(device.Pid()) - before < (16ll << 20); }, 5000))
      << "still " << (ProcessRss(device.Pid()) - before) / (1 << 20)
      << " MiB above the size before";
}

}  // namespace
