// Upload and download modes against the peer program (ask mode, automatic upload and
// download by key), the key file, the function interface's handles, and destroying a tool
// while transfers run in both directions.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FtxTestUtil.h"
#include "VID_IDE_Tool/NetTool/NetTool.h"
#include "ZuTestSupport.h"
#include "raz/RazNetTool.h"

namespace {

using namespace ftxtest;
using VID_IDE_SDK_TOOL::NetTool;
using VID_IDE_SDK_TOOL_USE::NetToolUpDown;

// A file that can't be opened gives an empty list rather than an error, so a caller may poll for
// events before the peer program has written its first one.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The peer program works in dir, where it finds the key file and peer.opt and writes events.txt. A
// test that needs a special layout must build it before it calls Connect, which starts the peer.
class NetToolModesTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dir = Path("peer");
    fs::create_directories(dir);
    for (const char* f : {"f1", "f2", "f3"}) {
      fs::create_directories(dir + "/" + f + "/in");
      // The second character of the name is the digit, so f1, f2 and f3 each pass another value
      // and a folder delivered under the wrong name shows up in the comparison.
      WriteBytes(dir + "/" + f + "/in/data", 5000, f[1]);
    }
    std::ofstream keys(dir + "/keys.ini");
    // Three sections share the name three, so that one key stands for three folders. The path of
    // video has a doubled and a trailing slash and names a folder that is not created here, while
    // empty has no path at all. The stream is closed on leaving SetUp, so the file is complete
    // before a peer starts.
    keys << "[Global]\nKeyCount=5\n"
         << "[Key0]\nKeyName=video\nFilePath=" << dir << "//keyvideo/\n"
         << "[Key1]\nKeyName=three\nFilePath=" << dir << "/f1\n"
         << "[Key2]\nKeyName=three\nFilePath=" << dir << "/f2\n"
         << "[Key3]\nKeyName=three\nFilePath=" << dir << "/f3\n"
         << "[Key4]\nKeyName=empty\nFilePath=\n";
  }
  void TearDown() override {
    // The client side goes first, while its peer still runs, and both are gone before the base
    // class does its own teardown.
    net.reset();
    peer.reset();
    TempDirTest::TearDown();
  }
  void Connect(const std::string& options = "") {
    // The temporary stream is closed at the end of this statement, so the options are on disk
    // before the peer starts.
    std::ofstream(dir + "/peer.opt") << options;
    peer.reset(new sdktest::Peer(dir, 0));
    ASSERT_TRUE(peer->StartOnFreePort());
    net.reset(new Net());
    ASSERT_NE(net->Handle(), nullptr);
    net->tool.reset(new NetToolUpDown(net->Handle()));
    ASSERT_EQ(ZU_ErrSuccess, net->Open(peer->Port(), TYPE_CLIENT));
    conn = net->WaitConn();
    ASSERT_GE(conn.number, 0);
  }
  // Returns as soon as atLeast lines are there. On a time-out it returns what was read last, so
  // the caller's comparison fails with the lines that did arrive. A test that must rule out one
  // event too many has to wait on its own.
  std::vector<std::string> Events(size_t atLeast, int ms = 5000) {
    std::vector<std::string> lines;
    sdktest::WaitFor([&] {
      lines = Lines(dir + "/events.txt");
      return lines.size() >= atLeast;
    }, ms);
    return lines;
  }

  std::string dir;
  std::unique_ptr<sdktest::Peer> peer;
  std::unique_ptr<Net> net;
  tagRAZConnHndl conn = {-1};
};

TEST_F(NetToolModesTest, AskModeCarriesProgressPerPathAndReportsEachEnd) {
  Connect();
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::string p = Path("p" + std::to_string(i));
    fs::create_directories(p);
    WriteBytes(p + "/x", 100 + i, i);
    paths.push_back(p);
  }
  const char* arr[] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), nullptr};
  // The upload starts at 10 and spreads 90 over three paths, 30 for each: the ends are reported as
  // 10 + 30 = 40, then 70, then 100, all with upload id 5.
  ASSERT_EQ(ZU_ErrSuccess, net->tool->AskUpLoadSync(conn, 10, 90, 5, arr, 60));
  std::vector<std::string> lines = Events(3);
  std::string save = dir + "/save";
  EXPECT_EQ((std::vector<std::string>{"0 40 5 " + save, "0 70 5 " + save, "0 100 5 " + save}),
            lines);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ("", Diff(Listing(paths[i]), Listing(save + "/p" + std::to_string(i))));
  }
  // A list that holds only its terminator has nothing to send and counts as success.
  const char* none[] = {nullptr};
  EXPECT_EQ(ZU_ErrSuccess, net->tool->AskUpLoadSync(conn, 0, 100, 6, none, 60));
}

TEST_F(NetToolModesTest, AskModeTimeOutIsReportedOnceAndTheLaterEndNotAgain) {
  Connect("delay_ms=400\n");
  std::string src = Path("slow");
  fs::create_directories(src + "/a/b/c");
  WriteBytes(src + "/a/f", 10, 1);
  WriteBytes(src + "/a/b/g", 10, 2);
  // Seven entries at 400 ms outlast the receiver's one-second limit; the sender waits longer.
  auto sign = AskSign(77, 5, 1);
  // Seven delays of 400 ms make 2.8 s, past the one second in the sign but far below the 60 s
  // given to the sender, so the send succeeds although the receiver has reported a time-out.
  ASSERT_EQ(ZU_ErrSuccess, net->tool->Tool().SendFileSync(conn, src.c_str(), true, 60, sign.get()));
  // The condition is never true, so this is a plain pause of 800 ms. It gives a second event time
  // to be written; Events(1) would return at the first line and miss it.
  sdktest::WaitFor([] { return false; }, 800);
  std::vector<std::string> lines = Lines(dir + "/events.txt");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("1 5 77 " + dir + "/save", lines[0]);
  // The reported time-out does not stop the transfer: the whole tree still lands.
  EXPECT_EQ("", Diff(Listing(src), Listing(dir + "/save/slow")));
}

TEST_F(NetToolModesTest, AReceiverThatCannotMakeItsSaveFolderReportsTheRefusalAtOnce) {
  // The peer's path callback names a save folder below a regular file.
  WriteBytes(dir + "/blocked", 10, 1);
  // No folder can be created below blocked because it is a regular file, so the failure comes from
  // the file system and does not depend on permissions.
  Connect("save_dir=blocked/save\n");
  std::string src = Path("p");
  fs::create_directories(src);
  WriteBytes(src + "/x", 100, 1);
  const char* arr[] = {src.c_str(), nullptr};
  int64_t begin = zu::test::MonotonicMs();
  EXPECT_EQ(ZU_ErrRefused, net->tool->AskUpLoadSync(conn, 10, 90, 9, arr, 60));
  // The refusing side reports it too, as a failure without progress, long before the
  // upload's own time-out.
  EXPECT_EQ(std::vector<std::string>{"2 0 9 " + dir + "/blocked/save"}, Events(1));
  // The measured time includes the wait in Events, which gives up after 5000 ms itself, so an
  // event that never comes breaks this bound as well.
  EXPECT_LT(zu::test::MonotonicMs() - begin, 5000);
}

TEST_F(NetToolModesTest, ADownloadThatCannotBeSavedFailsAtOnce) {
  Connect();
  WriteBytes(Path("blocked"), 10, 1);
  // Retried in a row, each try is refused at once. Both ends make message ids alike (same
  // address, same counts), so now and then the serving side's open carries the id of the
  // request it has just answered: the refusal must still reach that open, not leave it to
  // wait out its time-out.
  const int64_t bound = static_cast<int64_t>(zu::test::CpuAllowance(0.4) * 1000);
  // The bound is in milliseconds and is taken once for all twenty tries; a try that waited for its
  // time-out would take about 8000.
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    int64_t begin = zu::test::MonotonicMs();
    EXPECT_EQ(ZU_ErrSendErr,
              net->tool->AutoDownLoadSync(conn, "three", Path("blocked/down").c_str(), 8));
    EXPECT_LT(zu::test::MonotonicMs() - begin, bound) << "not at the time-out";
  }
}

TEST_F(NetToolModesTest, AutomaticUploadGoesToTheKeysFirstFolder) {
  Connect();
  std::string src = Path("clip");
  fs::create_directories(src + "/day");
  WriteBytes(src + "/day/v.bin", 1048577, 3);
  EXPECT_EQ(ZU_ErrSuccess, net->tool->AutoUpLoadSync(conn, "video", src.c_str(), 60));
  // The doubled and the trailing slash of the key's path make no difference, and the missing
  // keyvideo folder is created on the way.
  EXPECT_EQ("", Diff(Listing(src), Listing(dir + "/keyvideo/clip")));
  EXPECT_EQ(ZU_ErrRefused, net->tool->AutoUpLoadSync(conn, "nokey", src.c_str(), 60));
  EXPECT_EQ(ZU_ErrRefused, net->tool->AutoUpLoadSync(conn, "empty", src.c_str(), 60))
      << "a key without folders declines";
}

TEST_F(NetToolModesTest, AutomaticDownloadBringsEveryFolderOfTheKey) {
  Connect();
  std::string down = Path("down");
  fs::create_directories(down);
  EXPECT_EQ(ZU_ErrSuccess, net->tool->AutoDownLoadSync(conn, "three", (down + "/").c_str(), 60));
  for (const char* f : {"f1", "f2", "f3"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ("", Diff(Listing(dir + "/" + f), Listing(down + "/" + f)));
  }
  int64_t begin = zu::test::MonotonicMs();
  EXPECT_EQ(ZU_ErrRefused, net->tool->AutoDownLoadSync(conn, "nokey", down.c_str(), 60));
  EXPECT_LT(zu::test::MonotonicMs() - begin, 3000) << "refused at once";
  begin = zu::test::MonotonicMs();
  // Unlike an unknown key, a key without folders is not refused as a download: nothing ever
  // arrives, so the call runs to its limit of 2 s. The lower bound below proves that it waited,
  // the upper one that it kept to its own limit.
  EXPECT_EQ(ZU_ErrTimeOut, net->tool->AutoDownLoadSync(conn, "empty", down.c_str(), 2));
  int64_t took = zu::test::MonotonicMs() - begin;
  EXPECT_GE(took, 2000);
  EXPECT_LT(took, 5000);
}

TEST_F(NetToolModesTest, ADownloadNeverLeavesTheKeyFolderThroughALink) {
  // f1 holds links to a folder and a file outside it, and one to a folder inside it.
  std::string secret = Path("secret");
  fs::create_directories(secret + "/deep");
  WriteBytes(secret + "/secret.txt", 64, 9);
  WriteBytes(secret + "/deep/more.txt", 64, 10);
  ASSERT_EQ(0, symlink(secret.c_str(), (dir + "/f1/outdir").c_str()));
  ASSERT_EQ(0, symlink((secret + "/secret.txt").c_str(), (dir + "/f1/in/outfile").c_str()));
  // A relative target is resolved from the folder that holds the link, so this one leads to f1/in
  // and stays inside the key's folder. It must be skipped like the others.
  ASSERT_EQ(0, symlink("in", (dir + "/f1/inlink").c_str()));
  Connect();
  std::string down = Path("down");
  fs::create_directories(down);
  EXPECT_EQ(ZU_ErrSuccess, net->tool->AutoDownLoadSync(conn, "three", (down + "/").c_str(), 60));
  // Links are skipped: neither sent nor followed; the rest arrives as before.
  std::map<std::string, std::string> want = {{"in", "<dir>"},
                                             {"in/data", ReadAll(dir + "/f1/in/data")}};
  EXPECT_EQ("", Diff(want, Listing(down + "/f1")));
  for (const char* gone : {"outdir", "inlink", "in/outfile"}) {
    struct stat st;
    // lstat looks at the name itself, so a link that was copied over is found even if its target
    // is missing.
    EXPECT_NE(0, lstat((down + "/f1/" + gone).c_str(), &st)) << gone;
  }
}

TEST_F(NetToolModesTest, KeyFileCountIsChecked) {
  // No connection is opened: the key file is read and judged locally.
  Net local;
  NetToolUpDown tool(local.Handle());
  struct Case {
    const char* text;
    ZuErr expect;
  } cases[] = {
      {"[Global]\nKeyCount=1001\n", ZU_ErrDataTransErr},
      {"[Global]\nKeyCount=-2\n", ZU_ErrDataTransErr},
      {"[Other]\nKeyCount=1\n", ZU_ErrDataTransErr},
      {"[Global]\nKeyCount=0\n", ZU_ErrSuccess},
      {"[Global]\nKeyCount=1000\n[Key0]\nKeyName=k\nFilePath=/x\n", ZU_ErrSuccess},
  };
  // The cases sit on both sides of the limit: 1000 is accepted and 1001 is not. The accepted one
  // has a single section, so a count larger than the sections present is no error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(Path("k.ini")) << c.text;
    EXPECT_EQ(c.expect, tool.RegisterUpDownAutoPath(Path("k.ini").c_str()));
  }
}

TEST(NetToolInterfaceTest, NullHandlesAndAMissingFacadeToolAnswerTwo) {
  tagRAZConnHndl conn = {0};
  const char* paths[] = {nullptr};
  EXPECT_EQ(ZU_ErrParamerErr, NETTool_RegisterSetUpLoadPath(nullptr, nullptr, nullptr));
  EXPECT_EQ(ZU_ErrParamerErr, NETTool_RegisterUpLoadEvent(nullptr, nullptr, nullptr));
  EXPECT_EQ(ZU_ErrParamerErr, NETTool_AskUpLoadSync(nullptr, conn, 0, 0, 0, paths, 1));
  EXPECT_EQ(ZU_ErrParamerErr, NETTool_RegisterUpDownAutoPath(nullptr, "x"));
  EXPECT_EQ(ZU_ErrParamerErr, NETTool_AutoDownLoadSync(nullptr, conn, "k", "/d", 1));
  EXPECT_EQ(ZU_ErrParamerErr, NETTool_AutoUpLoadSync(nullptr, conn, "k", "/s", 1));
  // The facade calls take no tool handle. They give this answer only while no VAZ_UVE_Init is in
  // effect, so a test that calls it must also undo it.
  EXPECT_EQ(ZU_ErrParamerErr, DAD_AZADoru_AskModeUpload(conn, 0, 0, 0, paths, 1));
  EXPECT_EQ(ZU_ErrParamerErr, DAD_AZADoru_AutoModeSetConfigFile("x"));
  NET_Tool_Destroy(nullptr);
  HANDLE_VID_IDE_SDK net = NET_Create();
  ASSERT_NE(net, nullptr);
  HANDLE_VID_IDE_Tool tool = NET_Tool_Create(net);
  ASSERT_NE(tool, nullptr);
  // With no paths to send the connection is not needed, so the call succeeds although net was
  // never opened.
  EXPECT_EQ(ZU_ErrSuccess, NETTool_AskUpLoadSync(tool, conn, 0, 0, 0, paths, 1));
  NET_Tool_Destroy(tool);
  NET_Destroy(net);
}

TEST(NetToolInterfaceTest, TheFacadeMakesAndCountsTheTool) {
  std::string ini = fs::temp_directory_path() / ("ftx_keys_" + std::to_string(getpid()) + ".ini");
  std::ofstream(ini) << "[Global]\nKeyCount=1001\n";
  // The file exists here, so the answer comes from the missing tool. Once VAZ_UVE_Init has run,
  // the same call judges the content: 1001 is rejected and 0 accepted. After VAZ_UVE_UnInit the
  // first answer is back.
  EXPECT_EQ(ZU_ErrParamerErr, DAD_AZADoru_AutoModeSetConfigFile(ini.c_str()));
  ASSERT_EQ(1, VAZ_UVE_Init(0, 0, nullptr));
  EXPECT_EQ(ZU_ErrDataTransErr, DAD_AZADoru_AutoModeSetConfigFile(ini.c_str()));
  std::ofstream(ini) << "[Global]\nKeyCount=0\n";
  EXPECT_EQ(ZU_ErrSuccess, DAD_AZADoru_AutoModeSetConfigFile(ini.c_str()));
  VAZ_UVE_UnInit();
  EXPECT_EQ(ZU_ErrParamerErr, DAD_AZADoru_AutoModeSetConfigFile(ini.c_str()));
  fs::remove(ini);
}

// Two SDK handles of this process joined over loopback, each with a tool; the server's tool
// is destroyed while it sends to the client and the client sends to it.
TEST(NetToolDestroyTest, DestroyingWithTransfersInFlightLeavesLaterOpensUnanswered) {
  std::string base = fs::temp_directory_path() / ("ftx_destroy_" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base + "/src/t");
  WriteBytes(base + "/src/t/big", 6 * 1048576, 1);
  WriteBytes(base + "/src/t/small", 100, 2);
  static std::string s_save;
  // The folder is static so that the lambda can use it without a capture; only a lambda without
  // captures converts to a plain function pointer.
  s_save = base + "/save";
  auto accept = [](unsigned, char* path, void*) -> ZuErr {
    snprintf(path, 256, "%s", s_save.c_str());
    return ZU_ErrYes;
  };
  // An entry sent to the destroyed side waits out this time-out.
  int savedDealTimeOut = NetTool::s_nDealTimeOutSec;
  // The limit is static and shared by all tests in this process, so the old value is put back at
  // the end.
  NetTool::s_nDealTimeOutSec = 3;
  int port = sdktest::FreePort();
  Net server, client;
  ASSERT_EQ(ZU_ErrSuccess, server.Open(port, TYPE_SERVER));
  ASSERT_EQ(ZU_ErrSuccess, client.Open(port, TYPE_CLIENT));
  tagRAZConnHndl toServer = client.WaitConn();
  tagRAZConnHndl toClient = server.WaitConn();
  ASSERT_GE(toServer.number, 0);
  ASSERT_GE(toClient.number, 0);
  server.tool.reset(new NetToolUpDown(server.Handle()));
  client.tool.reset(new NetToolUpDown(client.Handle()));
  server.tool->RegisterSetUpLoadPath(accept, nullptr);
  client.tool->RegisterSetUpLoadPath(accept, nullptr);

  std::atomic<bool> destroyed(false), stop(false);
  std::atomic<int> afterDestroy(0), answeredAfter(0);
  std::thread sender([&] {
    std::string path = base + "/src/t";
    const char* arr[] = {path.c_str(), nullptr};
    while (!stop) {
      // The flag is read before the upload starts. An upload already running when the tool goes
      // away may end either way and is not counted; only those begun afterwards must time out.
      bool wasDestroyed = destroyed;
      ZuErr r = client.tool->AskUpLoadSync(toServer, 0, 100, 1, arr, 30);
      if (wasDestroyed) {
        ++afterDestroy;
        if (r != ZU_ErrTimeOut) ++answeredAfter;
      }
    }
  });
  for (int i = 0; i < 3; ++i) {
    auto sign = AskSign(2, 100, 30);
    server.tool->Tool().SendFile(toClient, (base + "/src/t").c_str(), true, false, 30, sign.get());
  }
  sdktest::WaitFor([] { return false; }, 300);
  // The flag is set only after the destructor has returned, so an upload that sees it set surely
  // began without a tool on the server.
  server.tool.reset();
  destroyed = true;
  // An upload left unanswered ends by the 3 s limit set above, which leaves ample room in these 20
  // s. No ASSERT may stand between starting the thread and joining it: returning early would
  // destroy a joinable thread and end the program.
  sdktest::WaitFor([&] { return afterDestroy.load() >= 1; }, 20000);
  stop = true;
  // The thread uses client.tool and the local counters, so it must have ended before the tool is
  // released.
  sender.join();
  EXPECT_GE(afterDestroy.load(), 1);
  EXPECT_EQ(0, answeredAfter.load());
  client.tool.reset();
  NetTool::s_nDealTimeOutSec = savedDealTimeOut;
  fs::remove_all(base);
}

}  // namespace
