// Hostile and careless senders against the receiving side of the peer program: this process
// speaks the transfer messages by hand over its own connections (one per sender), the peer
// program receives in ask mode into its save folder and writes every reported end to
// events.txt.

#include <gtest/gtest.h>
#include <string.h>

#include <climits>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "FtxTestUtil.h"
#include "KNetTestUtil.h"
#include "NetServiceTestUtil.h"
#include "VID_IDE_Tool/NetTool/NetToolObj.h"
#include "ZuTestSupport.h"

namespace {

using namespace ftxtest;
using namespace VID_IDE_SDK_TOOL;

// One sender: a connection of its own to the peer program.
struct Sender {
  std::unique_ptr<Net> net;
  tagRAZConnHndl conn = {-1};
  std::mutex lock;
  int answeredOk = 0;  // answers to chunks sent without waiting
  int answeredFailed = 0;

  bool Connect(int port) {
    net.reset(new Net());
    if (net->Handle() == nullptr) return false;
    NET_RegisterCommandCB(net->Handle(), "RECV_OK", OnAnswer, this);
    NET_RegisterCommandCB(net->Handle(), "RECV_FAILED", OnAnswer, this);
    if (net->Open(port, TYPE_CLIENT) != ZU_ErrSuccess) return false;
    conn = net->WaitConn();
    return conn.number >= 0;
  }
  static ZuErr OnAnswer(const char* command, void*, tagNetDataType, tagNetTransferData,
                        tagRAZConnHndl, void* self) {
    Sender* s = static_cast<Sender*>(self);
    std::lock_guard<std::mutex> g(s->lock);
    ++(strcmp(command, "RECV_OK") == 0 ? s->answeredOk : s->answeredFailed);
    return ZU_ErrSuccess;
  }
  int Answered() {
    std::lock_guard<std::mutex> g(lock);
    return answeredOk + answeredFailed;
  }

  // The reply command of a synchronous request ("" when none came), its object handed to
  // `check` before release.
  std::string Request(const char* command, HCommonObj obj, int* markOut = nullptr,
                      bool* dealResult = nullptr, int waitSec = 10) {
    char cmd[32] = {0};
    void* reply = nullptr;
    tagNetDataType type = NETDATA_TYPE_MAX;
    ZuErr r = NET_SendSyncMsgEx(net->Handle(), conn, command, NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                MSG_CATEGORY_REQUEST, cmd, &reply, &type, waitSec);
    if (r != ZU_ErrSuccess) return "";
    if (reply != nullptr && type == NETDATA_TYPE_RAZ_PROTOCOL) {
      if (dealResult != nullptr) *dealResult = ObjBool(reply, "DEAL_RESULT");
      if (markOut != nullptr && !ObjInt(reply, "FILE_DATA_MARK_ID", markOut)) *markOut = -1;
    }
    if (reply != nullptr) NET_ReleaseFeedBackNetData(reply, type);
    return cmd;
  }

  // An ask-mode open (continuing `resume` when given): the mark id, or -1 when declined.
  int Open(unsigned uploadId, int resume = -1) {
    ObjPtr sign = AskSign(static_cast<int>(uploadId), 100, 600);
    if (resume >= 0) ObjSetInt(sign.get(), "MARK_ID_0", resume);
    int mark = -1;
    bool ok = false;
    std::string cmd = Request("VID_IDE_TOOL_UPLOAD", sign.get(), &mark, &ok);
    return cmd == "VID_IDE_TOOL_UPLOAD" && ok ? mark : -1;
  }

  ObjPtr ChunkObj(int mark, const std::string& path, const std::string& data) {
    ObjPtr m = NewObj();
    ObjSetInt(m.get(), "DATA_TYPE", 0);
    ObjSetInt(m.get(), "NET_TOOL_FILE_TYPE", 1);
    ObjSetText(m.get(), "NET_TOOL_FILE_PATH", path);
    ObjSetBytes(m.get(), "NET_TOOL_FILE_DATA", data.data(), static_cast<unsigned>(data.size()));
    ObjSetInt(m.get(), "MARK_ID", mark);
    return m;
  }
  std::string Chunk(int mark, const std::string& path, const std::string& data) {
    ObjPtr m = ChunkObj(mark, path, data);
    return Request("VID_IDE_TOOL_DATA_FILE", m.get());
  }
  std::string End(int mark) {
    ObjPtr m = NewObj();
    ObjSetInt(m.get(), "DATA_TYPE", 1);
    ObjSetBool(m.get(), "SEND_OK", true);
    ObjSetInt(m.get(), "MARK_ID", mark);
    return Request("VID_IDE_TOOL_DATA_FILE", m.get());
  }
};

class HostilePeerTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dir = Path("peer");
    fs::create_directories(dir);
    save = dir + "/save";
  }
  // Starts the peer program with the option lines of its peer.opt.
  void Start(const std::string& options = "") {
    FILE* fp = fopen((dir + "/peer.opt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs(options.c_str(), fp);
    fclose(fp);
    peer.reset(new sdktest::Peer(dir, 0));
    ASSERT_TRUE(peer->StartOnFreePort());
  }
  void TearDown() override {
    senders.clear();
    peer.reset();
    TempDirTest::TearDown();
  }
  Sender& NewSender() {
    senders.emplace_back(new Sender());
    EXPECT_TRUE(senders.back()->Connect(peer->Port()));
    return *senders.back();
  }
  // The events the peer program reported: "<event> <progress> <upload id> <folder>".
  std::vector<std::string> Events() {
    std::ifstream in(dir + "/events.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The event reported for an upload id, or -1 while none is.
  int EventOf(unsigned uploadId) {
    for (const std::string& line : Events()) {
      std::istringstream s(line);
      int ev = -1;
      unsigned progress = 0, id = 0;
      if (s >> ev >> progress >> id && id == uploadId) return ev;
    }
    return -1;
  }
  int WaitEventOf(unsigned uploadId, int ms = 10000) {
    int ev = -1;
    sdktest::WaitFor([&] { return (ev = EventOf(uploadId)) >= 0; }, ms);
    return ev;
  }

  std::string dir, save;
  std::unique_ptr<sdktest::Peer> peer;
  std::vector<std::unique_ptr<Sender>> senders;
};

TEST_F(HostilePeerTest, AMarkIdInUseIsNeverHandedOutAgainAfterTheCounterWraps) {
  Start();
  Sender& a = NewSender();
  Sender& b = NewSender();
  Sender& c = NewSender();
  int markA = a.Open(1);
  ASSERT_GE(markA, 0);
  ASSERT_EQ("RECV_OK", a.Chunk(markA, "fileA", "first half "));
  // B continues the largest mark id: the counter wraps to 0.
  EXPECT_EQ(INT_MAX, b.Open(2, INT_MAX));
  int markC = c.Open(3);
  ASSERT_GE(markC, 0);
  EXPECT_NE(markA, markC);
  EXPECT_NE(INT_MAX, markC);
  // A's transfer runs on untouched, lands and is reported.
  EXPECT_EQ("RECV_OK", a.Chunk(markA, "fileA", "second half"));
  EXPECT_EQ("RECV_OK", a.End(markA));
  EXPECT_EQ("first half second half", ReadAll(save + "/fileA"));
  EXPECT_EQ(DAD_AZADORU_AskModeEvent_SUCCESS, WaitEventOf(1));
}

TEST_F(HostilePeerTest, ATransferBelongsToTheConnectionThatOpenedIt) {
  Start();
  Sender& a = NewSender();
  Sender& e = NewSender();
  int markA = a.Open(1);
  ASSERT_GE(markA, 0);
  ASSERT_EQ("RECV_OK", a.Chunk(markA, "fileA", "from A;"));
  // E names A's mark: its open is declined, its chunk and its end refused.
  EXPECT_EQ(-1, e.Open(5, markA));
  EXPECT_EQ("RECV_FAILED", e.Chunk(markA, "fileA", "from E;"));
  EXPECT_EQ("RECV_FAILED", e.Chunk(markA, "fileE", "from E;"));
  EXPECT_EQ("RECV_FAILED", e.End(markA));
  EXPECT_EQ(-1, EventOf(5));
  // A's transfer goes on as if E had said nothing.
  EXPECT_EQ("RECV_OK", a.Chunk(markA, "fileA", "more from A"));
  EXPECT_EQ("RECV_OK", a.End(markA));
  EXPECT_EQ("from A;more from A", ReadAll(save + "/fileA"));
  EXPECT_FALSE(fs::exists(save + "/fileE"));
  EXPECT_EQ(DAD_AZADORU_AskModeEvent_SUCCESS, WaitEventOf(1));
}

TEST_F(HostilePeerTest, AnEndAfterARefusedEntryFailsAndNothingLands) {
  Start();
  Sender& a = NewSender();
  struct Case {
    const char* name;
    std::string path;  // the refused chunk's entry path
  } cases[] = {
      {"a folder that was never sent", "missing/fileB"},
      {"a path out of the folder", "../fileB"},
  };
  unsigned id = 10;
  for (const Case& c : cases) {
    int mark = a.Open(id);
    ASSERT_GE(mark, 0) << c.name;
    ASSERT_EQ("RECV_OK", a.Chunk(mark, "fileB", "part one")) << c.name;
    ASSERT_EQ("RECV_FAILED", a.Chunk(mark, c.path, "part two")) << c.name;
    EXPECT_EQ("RECV_FAILED", a.End(mark)) << c.name;
    EXPECT_EQ(DAD_AZADORU_AskModeEvent_FAILED, WaitEventOf(id)) << c.name;
    EXPECT_FALSE(fs::exists(save + "/fileB")) << c.name;
    ++id;
  }
}

// A sender written apart from the SDK: its frames leave in exactly the order it writes them.
class RawSender {
 public:
  explicit RawSender(int port, const char* from = "127.0.0.1") : m_peer(port, from) {}

  // Writes the frames of the given requests at once, in this order.
  bool SendAll(const std::vector<std::pair<std::string, ObjPtr>>& requests) {
    std::string bytes;
    for (const auto& r : requests) {
      int size = ToBinarySize(r.second.get());
      std::string content(static_cast<size_t>(size), '\0');
      int used = 0;
      if (CommonObjToBinary(r.second.get(), &content[0], size, &used) != ZU_ErrSuccess) return false;
      content.resize(static_cast<size_t>(used));
      bytes += knettest::Frame(
          nstest::Frame("raw-" + std::to_string(++m_id), r.first, "request", content, 2));
    }
    return m_peer.Send(bytes);
  }
  // The next answer (keep-alive notices are passed over): its command, and its content as an
  // object when it has one.
  bool Answer(std::string* command, ObjPtr* content = nullptr) {
    std::string body;
    do {
      if (!m_peer.RecvFrame(body, 20000) || body.size() < kContentAt) return false;
      *command = std::string(body.c_str() + 72, strnlen(body.c_str() + 72, 32));
    } while (*command == "VID_IDE_KeepAlive");
    if (content != nullptr) {
      *content = NewObj();
      BinaryToCommonObj(content->get(), body.data() + kContentAt,
                        static_cast<int>(body.size() - kContentAt));
    }
    return true;
  }

 private:
  // One probe buffer for every object: a fresh megabyte per chunk cost the sanitized builds
  // so long that the peer dropped the transfer, idle, before its first chunk came.
  static int ToBinarySize(HCommonObj obj) {
    static std::vector<char> probe(1 << 20);
    int used = 0;
    CommonObjToBinary(obj, probe.data(), static_cast<int>(probe.size()), &used);
    return used;
  }
  static const size_t kContentAt = 8 + 64 + 32 + 32 + 32 + 96;
  knettest::RawPeer m_peer;
  int m_id = 0;
};

TEST_F(HostilePeerTest, ChunksSentWithoutWaitingForAnswersAreAppendedInTheOrderSent) {
  // Each chunk is held a little before dispatch, so the three dispatch threads overlap.
  Start("delay_ms=2\n");
  const int kChunks = 600;
  {
    const int run = 0;
    RawSender a(peer->Port());
    std::vector<std::pair<std::string, ObjPtr>> open;
    open.emplace_back("VID_IDE_TOOL_UPLOAD", AskSign(20 + run, 100, 600));
    ASSERT_TRUE(a.SendAll(open));
    std::string cmd;
    ObjPtr reply;
    ASSERT_TRUE(a.Answer(&cmd, &reply));
    ASSERT_EQ("VID_IDE_TOOL_UPLOAD", cmd);
    int mark = -1;
    ASSERT_TRUE(ObjBool(reply.get(), "DEAL_RESULT"));
    ASSERT_TRUE(ObjInt(reply.get(), "FILE_DATA_MARK_ID", &mark));

    const std::string name = "piped" + std::to_string(run);
    std::string want;
    std::vector<std::pair<std::string, ObjPtr>> chunks;
    Sender shape;
    for (int i = 0; i < kChunks; ++i) {
      char piece[16];
      snprintf(piece, sizeof(piece), "<%05d>", i);
      want += piece;
      chunks.emplace_back("VID_IDE_TOOL_DATA_FILE", shape.ChunkObj(mark, name, piece));
    }
    ASSERT_TRUE(a.SendAll(chunks));
    int ok = 0, failed = 0;
    for (int i = 0; i < kChunks; ++i) {
      ASSERT_TRUE(a.Answer(&cmd)) << "answer " << i;
      ++(cmd == "RECV_OK" ? ok : failed);
    }
    EXPECT_EQ(kChunks, ok);
    std::vector<std::pair<std::string, ObjPtr>> end;
    ObjPtr endObj = NewObj();
    ObjSetInt(endObj.get(), "DATA_TYPE", 1);
    ObjSetBool(endObj.get(), "SEND_OK", true);
    ObjSetInt(endObj.get(), "MARK_ID", mark);
    end.emplace_back("VID_IDE_TOOL_DATA_FILE", std::move(endObj));
    ASSERT_TRUE(a.SendAll(end));
    ASSERT_TRUE(a.Answer(&cmd));
    // Every chunk answered RECV_OK is in its place: the file lands whole and in order.
    EXPECT_EQ(failed == 0 ? "RECV_OK" : "RECV_FAILED", cmd);
    std::string got = ReadAll(save + "/" + name);
    if (cmd == "RECV_OK") {
      size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
      EXPECT_TRUE(got == want) << "run " << run << ": " << got.size()
                               << " bytes, first difference at " << at << ": "
                               << got.substr(at, 21);
    }
  }
}

TEST_F(HostilePeerTest, OneConnectionCannotHoldMoreThanEightOpenTransfers) {
  Start();
  Sender& a = NewSender();
  Sender& b = NewSender();
  for (unsigned i = 0; i < 8; ++i) ASSERT_GE(a.Open(30 + i), 0) << i;
  EXPECT_EQ(-1, a.Open(40));
  int mark = b.Open(41);
  ASSERT_GE(mark, 0);
  EXPECT_EQ("RECV_OK", b.Chunk(mark, "fileB", "b"));
  EXPECT_EQ("RECV_OK", b.End(mark));
  EXPECT_EQ("b", ReadAll(save + "/fileB"));
}

TEST_F(HostilePeerTest, TransfersThatStallGiveTheirPlacesBackAndLeaveNothingBehind) {
  Start("open_idle_s=4\n");
  // Eight connections each open eight transfers, store a part in each and fall silent while
  // staying connected (all but one, which leaves): every place is taken.
  int64_t fillBegin = zu::test::MonotonicMs();
  for (int c = 0; c < 8; ++c) {
    Sender& s = NewSender();
    for (unsigned i = 0; i < 8; ++i) {
      int mark = s.Open(100 + 10 * c + i);
      ASSERT_GE(mark, 0) << c << "/" << i;
      ASSERT_EQ("RECV_OK", s.Chunk(mark, "part", "partial"));
    }
  }
  senders[0]->net.reset();  // one of them leaves instead: its parts must go all the same
  Sender& late = NewSender();
  // The places are all still taken, unless filling them was so slow (as under the thread
  // sanitizer) that the first ones have idled out already.
  if (zu::test::MonotonicMs() - fillBegin < 3000) EXPECT_EQ(-1, late.Open(900));
  // Within the idle time-out and a check or two the places come back, and the parts go.
  int mark = -1;
  EXPECT_TRUE(sdktest::WaitFor([&] { return (mark = late.Open(901)) >= 0; }, 10000));
  ASSERT_GE(mark, 0);
  ASSERT_TRUE(sdktest::WaitFor(
      [&] {
        int left = 0;
        for (const auto& e : fs::directory_iterator(save)) left += e.path().filename() != "part";
        return left == 1;  // the late transfer's own folder
      },
      5000));
  EXPECT_EQ("RECV_OK", late.Chunk(mark, "fileL", "late"));
  EXPECT_EQ("RECV_OK", late.End(mark));
  EXPECT_EQ("late", ReadAll(save + "/fileL"));
  EXPECT_FALSE(fs::exists(save + "/part")) << "a stalled transfer's part landed";
}

// The peer program offers the key "video" (one small file) for download.
class SilentDownloadTest : public HostilePeerTest {
 protected:
  void SetUp() override {
    HostilePeerTest::SetUp();
    fs::create_directories(dir + "/video/in");
    WriteBytes(dir + "/video/in/clip", 3000, 4);
    std::ofstream keys(dir + "/keys.ini");
    keys << "[Global]\nKeyCount=1\n[Key0]\nKeyName=video\nFilePath=" << dir << "/video\n";
  }
  // Asks for `count` downloads at once over `silent` and reads the answers to them, but
  // nothing that follows: the uploads that serve them are never answered. The number
  // accepted, or -1 when the answers did not come.
  int AskAndFallSilent(RawSender& silent, int firstId, int count) {
    std::vector<std::pair<std::string, ObjPtr>> asks;
    for (int i = 0; i < count; ++i) {
      ObjPtr ask = NewObj();
      ObjSetInt(ask.get(), "DOWN_ID", firstId + i);
      ObjSetInt(ask.get(), "MODE", ENFileMode_AutoDown);
      ObjSetText(ask.get(), "DOWN_KEY", "video");
      ObjSetInt(ask.get(), "DOWN_TIMEOUT", 60);
      asks.emplace_back("VID_IDE_TOOL_AUTODOWN", std::move(ask));
    }
    if (!silent.SendAll(asks)) return -1;
    int accepted = 0, refused = 0;
    while (accepted + refused < count) {
      std::string cmd;
      if (!silent.Answer(&cmd)) return -1;
      if (cmd == "DEAL_OK") ++accepted;
      if (cmd == "DEAL_REFUSE") ++refused;
    }
    return accepted;
  }
  // Another peer's download of the key: its result and how long it took.
  ZuErr DownloadFromAnotherPeer(int64_t* ms) {
    Sender& b = NewSender();
    b.net->tool.reset(new VID_IDE_SDK_TOOL_USE::NetToolUpDown(b.net->Handle()));
    std::string down = Path("down");
    fs::create_directories(down);
    int64_t begin = zu::test::MonotonicMs();
    ZuErr r = b.net->tool->AutoDownLoadSync(b.conn, "video", down.c_str(), 60);
    *ms = zu::test::MonotonicMs() - begin;
    EXPECT_EQ("", Diff(Listing(dir + "/video"), Listing(down + "/video")));
    return r;
  }
};

TEST_F(SilentDownloadTest, APeerThatNeverAnswersDelaysAnotherDownloadByOneRequestAtMost) {
  Start();
  // The silent peer asks four times and never answers the uploads that follow.
  RawSender silent(peer->Port());
  EXPECT_EQ(2, AskAndFallSilent(silent, 500, 4)) << "requests held per connection";
  // Another peer's download is served after one of the silent peer's requests at most
  // (each costs the 5 s an open waits for its answer).
  int64_t ms = 0;
  EXPECT_EQ(ZU_ErrSuccess, DownloadFromAnotherPeer(&ms));
  EXPECT_LT(ms, 8000);
}

TEST_F(SilentDownloadTest, SilenceSpreadOverManyConnectionsDelaysAnotherDownloadByOneTimeOutAtMost) {
  Start();
  // Five connections of the silent peer hold two waiting requests each.
  std::vector<std::unique_ptr<RawSender>> silent;
  for (int c = 0; c < 5; ++c) {
    silent.emplace_back(new RawSender(peer->Port()));
    ASSERT_EQ(2, AskAndFallSilent(*silent.back(), 600 + 10 * c, 2)) << "connection " << c;
  }
  // Served one after another they would cost 5 s (an open's wait for its answer) each;
  // another peer waits for one of them at most.
  int64_t ms = 0;
  EXPECT_EQ(ZU_ErrSuccess, DownloadFromAnotherPeer(&ms));
  EXPECT_LT(ms, 15000);
}

TEST_F(SilentDownloadTest, ManyConnectionsOfOneSilentPeerDelayAnotherPeerByOneTimeOutAtMost) {
  Start();
  // One peer address opens far more silent connections than there are serving threads (16),
  // each holding two requests: taken in turn by connection alone, the threads would reach
  // another peer's connection only after several rounds of the 5 s an open waits.
  const int kConnections = 64;
  std::vector<std::unique_ptr<RawSender>> silent;
  for (int c = 0; c < kConnections; ++c) {
    silent.emplace_back(new RawSender(peer->Port(), "127.0.0.2"));
    ASSERT_EQ(2, AskAndFallSilent(*silent.back(), 1000 + 10 * c, 2)) << "connection " << c;
  }
  // Another peer's address has nothing in service: the first thread free serves it.
  int64_t ms = 0;
  EXPECT_EQ(ZU_ErrSuccess, DownloadFromAnotherPeer(&ms));
  EXPECT_LT(ms, 10000);
}

}  // namespace
