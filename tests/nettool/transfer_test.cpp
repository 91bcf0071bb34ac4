// Transfers from this process to the peer program over loopback: trees arrive byte for byte
// with their names, and refusals, failures and time-outs end transfers as they should.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FtxTestUtil.h"
#include "VID_IDE_Tool/NetTool/NetTool.h"
#include "ZuTestSupport.h"

namespace {

using namespace ftxtest;
using VID_IDE_SDK_TOOL::NetTool;
using VID_IDE_SDK_TOOL_USE::NetToolUpDown;

// SetUp only builds the source tree. A test calls Connect itself, because the peer reads its
// options when it starts. Received files land under peerSave, which tests compare with src.
class NetToolTransferTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The time-out is a static of NetTool shared by the whole process. One test lowers it to 1
    // second, so TearDown puts the saved value back for the tests that follow.
    savedDealTimeOut = NetTool::s_nDealTimeOutSec;
    src = Path("src");
    MakeTree(src + "/tree");
  }
  void TearDown() override {
    // The tool and its connection go first, then the peer they talk to, and the temporary folder's
    // own TearDown comes last, when neither side is using it.
    net.reset();
    peer.reset();
    NetTool::s_nDealTimeOutSec = savedDealTimeOut;
    TempDirTest::TearDown();
  }
  // Starts the peer (with the option lines given) and connects a tool of this process to it.
  void Connect(const std::string& options = "") {
    std::string dir = Path("peer");
    fs::create_directories(dir);
    FILE* fp = fopen((dir + "/peer.opt").c_str(), "w");
    // Stops fprintf from getting a null stream. Like the other ASSERT lines here, it returns from
    // Connect and not from the calling test.
    ASSERT_NE(fp, nullptr);
    // Id 999 is the one the refusal test asks with; the caller's option lines follow it.
    fprintf(fp, "refuse_id=999\n%s", options.c_str());
    fclose(fp);
    peer.reset(new sdktest::Peer(dir, 0));
    ASSERT_TRUE(peer->StartOnFreePort());
    peerSave = dir + "/save";
    net.reset(new Net());
    ASSERT_NE(net->Handle(), nullptr);
    // The tool is attached to the handle before Open, so it is already there when the connection
    // comes up.
    net->tool.reset(new NetToolUpDown(net->Handle()));
    ASSERT_EQ(ZU_ErrSuccess, net->Open(peer->Port(), TYPE_CLIENT));
    conn = net->WaitConn();
    // conn starts at -1, so a number from 0 up shows that a connection arrived.
    ASSERT_GE(conn.number, 0);
  }
  NetTool& Tool() { return net->tool->Tool(); }
  ZuErr Ask(const std::string& path, unsigned id = 1, int timeOut = 60) {
    // The path list ends with a null pointer.
    const char* paths[] = {path.c_str(), nullptr};
    return net->tool->AskUpLoadSync(conn, 0, 100, id, paths, timeOut);
  }

  int savedDealTimeOut = 20;
  std::string src, peerSave;
  std::unique_ptr<sdktest::Peer> peer;
  std::unique_ptr<Net> net;
  tagRAZConnHndl conn = {-1};
};

TEST_F(NetToolTransferTest, TreesArriveWholeWithTheirNames) {
  Connect();
  fs::create_directories(src + "/.hidden/in");
  WriteBytes(src + "/.hidden/in/x", 1000, 9);
  auto tree = Listing(src + "/tree");
  ASSERT_EQ(0u, tree.count("fifo"));
  struct Case {
    const char* name;
    std::string path;
    bool all;
    std::string root;  // where it lands under the save folder
    std::map<std::string, std::string> want;
  } cases[] = {
      {"whole tree", src + "/tree", true, "tree", tree},
      {"trailing slash", src + "/tree/", true, "tree", tree},
      {"directory entry only", src + "/tree", false, "tree", {}},
      {"dot-named root", src + "/.hidden", true, ".hidden", Listing(src + "/.hidden")},
      {"one file", src + "/tree/big", true, "big", {}},
      {"gbk root", src + "/tree/" + kJou, true, kJou, Listing(src + "/tree/" + kJou)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The save folder is emptied before each case, so what is found there afterwards comes from
    // this transfer alone.
    fs::remove_all(peerSave);
    fs::create_directories(peerSave);
    auto sign = AskSign(1, 100, 60);
    ASSERT_EQ(ZU_ErrSuccess, Tool().SendFileSync(conn, c.path.c_str(), c.all, 60, sign.get()));
    std::string landed = peerSave + "/" + c.root;
    // A single file has no listing, so its bytes are compared instead and its empty want is not
    // used. For "directory entry only" the empty want is the real expectation: the folder arrives
    // with nothing in it.
    if (std::string(c.name) == "one file") {
      EXPECT_EQ(ReadAll(src + "/tree/big"), ReadAll(landed));
    } else {
      EXPECT_TRUE(fs::is_directory(landed));
      EXPECT_EQ("", Diff(c.want, Listing(landed)));
    }
    // Nothing but the root: no temporary folder is left behind.
    std::vector<std::string> top;
    for (auto& e : fs::directory_iterator(peerSave)) top.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{c.root}, top);
  }
}

// The second transfer merges into the folder left by the first: the changed file "sub/m" is
// replaced, while "sub/only_there", which exists on the receiving side alone, must survive.
TEST_F(NetToolTransferTest, TheSameTreeTwiceIntoOneFolderLosesNothing) {
  Connect();
  ASSERT_EQ(ZU_ErrSuccess, Ask(src + "/tree"));
  WriteBytes(src + "/tree/sub/m", 300, 11);  // changed between the two
  fs::create_directories(peerSave + "/tree/sub/only_there");
  ASSERT_EQ(ZU_ErrSuccess, Ask(src + "/tree"));
  auto want = Listing(src + "/tree");
  want["sub/only_there"] = "<dir>";
  EXPECT_EQ("", Diff(want, Listing(peerSave + "/tree")));
}

TEST_F(NetToolTransferTest, RefusalsFailuresAndTimeOutsEndTheTransfer) {
  Connect("delay_ms=300\n");
  // A name holding backslashes reads as a path with ".." on the far side: the entry is
  // answered "RECV_FAILED", the transfer fails and no end message moves anything.
  fs::create_directories(src + "/bad");
  // On this side the name is one component with backslashes in it; on the far side it reads as
  // "../../escaped". Taken from save/bad that leads to peer/escaped, taken from save it leads to
  // the test's own folder, so both places are checked below.
  WriteBytes(src + "/bad/..\\..\\escaped", 10, 1);
  EXPECT_EQ(ZU_ErrSendErr, Ask(src + "/bad"));
  EXPECT_FALSE(fs::exists(peerSave + "/bad"));
  EXPECT_FALSE(fs::exists(Path("escaped")));
  EXPECT_FALSE(fs::exists(Path("peer/escaped")));

  EXPECT_EQ(ZU_ErrRefused, Ask(src + "/tree", 999));
  auto sign = AskSign(4, 100, 60);
  int64_t zeroBegin = zu::test::MonotonicMs();
  // A limit of 0 ends the transfer at once and does not mean "no limit". The bound of 2000 ms lies
  // below the 3300 ms that the peer's delays add up to for the whole tree.
  EXPECT_EQ(ZU_ErrTimeOut, Tool().SendFileSync(conn, (src + "/tree").c_str(), true, 0, sign.get()));
  EXPECT_LT(zu::test::MonotonicMs() - zeroBegin, 2000);

  // Eleven entries at 300 ms each outlast one second.
  int64_t begin = zu::test::MonotonicMs();
  EXPECT_EQ(ZU_ErrTimeOut, Ask(src + "/tree", 2, 1));
  // Eleven delays of 300 ms make 3300 ms, so returning within 3000 shows that the call gave up and
  // did not wait for the rest.
  EXPECT_LT(zu::test::MonotonicMs() - begin, 3000);
  EXPECT_FALSE(fs::exists(peerSave + "/tree"));
}

// The peer answers after 1500 ms but a single reply is awaited for 1 second only, so replies come
// too late while the transfer's own 60 seconds are far from over. Hence the result is
// ZU_ErrSendErr and not ZU_ErrTimeOut.
TEST_F(NetToolTransferTest, LateRepliesFailTheTransferWithoutAppendingAChunkTwice) {
  Connect("delay_ms=1500\n");
  NetTool::s_nDealTimeOutSec = 1;
  const std::string big = src + "/tree/big";
  EXPECT_EQ(ZU_ErrSendErr, Ask(big, 3, 60));
  // Every late chunk still lands in the temporary folder; none twice.
  sdktest::WaitFor([] { return false; }, 4000);
  uintmax_t longest = 0;
  for (auto& e : fs::recursive_directory_iterator(peerSave)) {
    if (e.is_regular_file()) longest = std::max(longest, e.file_size());
  }
  // A shorter file is fine, since the transfer broke off. A longer one would mean that a chunk was
  // appended twice.
  EXPECT_LE(longest, fs::file_size(big));
  EXPECT_FALSE(fs::exists(peerSave + "/big"));
}

// The test reads the map while callbacks may still be writing to it, so both sides take the lock.
struct SendNotices {
  std::mutex lock;
  std::map<int, std::vector<int>> byMark;  // send mark -> results reported
};

ZuErr OnSendNotice(_tagUpDownType type, _tagDAD_AZADORU_AskModeEvent result, const char*,
                   int mark, tagRAZConnHndl, void* arg, void*) {
  // Notices of other transfer types are ignored, so byMark holds sends only. The arg is the
  // SendNotices pointer given at registration.
  if (type != UPDOWN_TYPE_SEND) return ZU_ErrSuccess;
  SendNotices* n = static_cast<SendNotices*>(arg);
  std::lock_guard<std::mutex> g(n->lock);
  n->byMark[mark].push_back(result);
  return ZU_ErrSuccess;
}

TEST_F(NetToolTransferTest, EachAsynchronousTransferIsReportedOnce) {
  Connect();
  SendNotices notices;
  ASSERT_EQ(ZU_ErrSuccess, Tool().AddNoticeCallBack(OnSendNotice, &notices));
  // The same function with the same argument is refused the second time. Were it registered twice,
  // each mark would collect two results and the comparison below would fail.
  EXPECT_EQ(ZU_ErrAlreadyExisted, Tool().AddNoticeCallBack(OnSendNotice, &notices));
  for (int i = 0; i < 3; ++i) {
    auto sign = AskSign(20 + i, 100, 60);
    ASSERT_EQ(ZU_ErrSuccess,
              Tool().SendFile(conn, (src + "/tree/" + kJou).c_str(), true, false, 60, sign.get()));
  }
  ASSERT_TRUE(sdktest::WaitFor([&] {
    std::lock_guard<std::mutex> g(notices.lock);
    return notices.byMark.size() >= 3;
  }, 30000));
  // All three marks are in by now; the extra half second gives a repeated notice time to show up.
  sdktest::WaitFor([] { return false; }, 500);
  // Withdrawn before its lock is taken here: callbacks run under the tool's notice lock.
  Tool().DelNoticeCallBack(OnSendNotice);
  std::lock_guard<std::mutex> g(notices.lock);
  EXPECT_EQ(3u, notices.byMark.size());
  for (auto& kv : notices.byMark) {
    EXPECT_EQ(std::vector<int>{DAD_AZADORU_AskModeEvent_SUCCESS}, kv.second) << kv.first;
  }
  EXPECT_EQ("", Diff(Listing(src + "/tree/" + kJou), Listing(peerSave + "/" + kJou)));
}

// 130 transfers first move the mark counter past 100. Then two run at once, with 3,000,000 bytes
// each so that they overlap; if their marks were confused, chunks of one could end up in the other
// and the listings would differ.
TEST_F(NetToolTransferTest, MarksAboveOneHundredDoNotInterfere) {
  Connect();
  fs::create_directories(src + "/small");
  WriteBytes(src + "/small/s", 10, 1);
  for (int i = 0; i < 130; ++i) ASSERT_EQ(ZU_ErrSuccess, Ask(src + "/small", 10 + i)) << i;
  fs::create_directories(src + "/a/x");
  fs::create_directories(src + "/b/y");
  WriteBytes(src + "/a/x/f", 3000000, 2);
  WriteBytes(src + "/b/y/f", 3000000, 3);
  // Both start as failures, and they are read only after the joins, when the threads have finished
  // writing them.
  ZuErr ra = ZU_ErrUnknow, rb = ZU_ErrUnknow;
  std::thread ta([&] { ra = Ask(src + "/a", 500); });
  std::thread tb([&] { rb = Ask(src + "/b", 501); });
  ta.join();
  tb.join();
  EXPECT_EQ(ZU_ErrSuccess, ra);
  EXPECT_EQ(ZU_ErrSuccess, rb);
  EXPECT_EQ("", Diff(Listing(src + "/a"), Listing(peerSave + "/a")));
  EXPECT_EQ("", Diff(Listing(src + "/b"), Listing(peerSave + "/b")));
}

}  // namespace
