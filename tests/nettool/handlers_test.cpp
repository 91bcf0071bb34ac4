// The receiving handlers fed hand-made messages in one process (no network: replies go
// nowhere), with the check pass that ends received transfers.

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "VID_IDE_Tool/NetTool/NetTool.h"
#include "VID_IDE_Tool/NetTool/NetToolObj.h"
#include "ZuTestSupport.h"
#include "ZuWaitSupport.h"

namespace {

using namespace VID_IDE_SDK_TOOL;

// Its second byte is also the ASCII backslash, so code that looks for separators one byte at a
// time would cut this name in two.
const std::string kJou = "\x81\x5c";  // GBK "乗": trail byte 0x5C

// A file that cannot be opened yields "<missing>" rather than an empty string, so a comparison
// tells an absent file from an empty one.
std::string ReadAll(const std::string& path) {
  FILE* fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return "<missing>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) out.append(buf, n);
  fclose(fp);
  return out;
}

// ASSERT_NE returns from this helper alone: the test that called it records the failure but runs
// on.
void WriteText(const std::string& path, const std::string& text) {
  FILE* fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct Notice {
  _tagUpDownType type;
  _tagDAD_AZADORU_AskModeEvent result;
  std::string path;
  int mark;
};

// Plays both sides of a transfer without a network: Open, Entry and End build the request objects
// by hand and pass them straight to the tool's handlers, while OnSetPath and OnNotice stand in for
// the application. A transfer runs Open, then any number of Entry calls, then End, and its outcome
// is read with TakeNotices.
class NetToolHandlersTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    tool.reset(new NetTool(nullptr));
    tool->AddNoticeCallBack(OnNotice, this);
    save = Path("save");
  }
  // The tool goes first, since its own check thread may still call OnNotice with this fixture, and
  // the base class is torn down after it.
  void TearDown() override {
    tool.reset();
    TempDirTest::TearDown();
  }
  // Accepts whatever the request is and hands out the current `answer`, so a test changes the
  // folder between opens by assigning that string. A refusal seen with this callback therefore
  // comes from the tool's own judgement of the folder.
  static ZuErr OnSetPath(tagRAZConnHndl, HCommonObj, char* path, int, void* self) {
    NetToolHandlersTest* t = static_cast<NetToolHandlersTest*>(self);
    snprintf(path, 256, "%s", t->answer.c_str());
    return ZU_ErrYes;
  }
  // May run on the tool's check thread as well as inside TakeNotices, hence the lock. The path is
  // copied into a std::string, so the record does not depend on the caller's buffer.
  static ZuErr OnNotice(_tagUpDownType type, _tagDAD_AZADORU_AskModeEvent result, const char* path,
                        int mark, tagRAZConnHndl, void* self, void*) {
    NetToolHandlersTest* t = static_cast<NetToolHandlersTest*>(self);
    std::lock_guard<std::mutex> g(t->lock);
    t->notices.push_back({type, result, path, mark});
    return ZU_ErrSuccess;
  }
  // Opens a transfer on conn 7 (optionally continuing mark `resume`); the mark id or -1.
  int Open(int resume = -1) {
    // A negative `resume` leaves "MARK_ID_0" out, which asks for a new transfer. The connection is
    // read from the `conn` member, whereas Entry and End take theirs as an argument that defaults
    // to 7.
    ObjPtr req = NewObj(), reply = NewObj();
    if (resume >= 0) ObjSetInt(req.get(), "MARK_ID_0", resume);
    if (tool->DealUpLoad(conn, req.get(), reply.get()) != ZU_ErrSuccess) return -1;
    int mark = -1;
    EXPECT_TRUE(ObjBool(reply.get(), "DEAL_RESULT"));
    EXPECT_TRUE(ObjInt(reply.get(), "FILE_DATA_MARK_ID", &mark));
    return mark;
  }
  // Sends one "DATA_TYPE" 0 message: file type 0 makes a directory, 1 adds `data` to a file. Other
  // types go out without data, which lets a test send an invalid one.
  ZuErr Entry(int mark, int fileType, const std::string& path, const std::string& data = "",
              tagRAZConnHndl from = {7}) {
    ObjPtr m = NewObj();
    ObjSetInt(m.get(), "DATA_TYPE", 0);
    ObjSetInt(m.get(), "NET_TOOL_FILE_TYPE", fileType);
    ObjSetInt(m.get(), "MARK_ID", mark);
    ObjSetText(m.get(), "NET_TOOL_FILE_PATH", path);
    if (fileType == 1) {
      ObjSetBytes(m.get(), "NET_TOOL_FILE_DATA", data.data(), static_cast<unsigned>(data.size()));
    }
    return tool->DealRecvData(from, m.get());
  }
  // Sends the "DATA_TYPE" 1 message with "SEND_OK" true, which asks the tool to move what was
  // collected into the save folder. The result tells whether that worked.
  ZuErr End(int mark, tagRAZConnHndl from = {7}) {
    ObjPtr m = NewObj();
    ObjSetInt(m.get(), "DATA_TYPE", 1);
    ObjSetBool(m.get(), "SEND_OK", true);
    ObjSetInt(m.get(), "MARK_ID", mark);
    return tool->DealRecvData(from, m.get());
  }
  // Runs a check pass first so that finished transfers are reported now. That call must stay
  // outside the lock: OnNotice takes the same non-recursive mutex and would deadlock. The swap
  // empties the list, so each call returns just the notices since the previous one.
  std::vector<Notice> TakeNotices() {
    tool->CheckRecv();
    std::lock_guard<std::mutex> g(lock);
    std::vector<Notice> out;
    out.swap(notices);
    return out;
  }

  std::unique_ptr<NetTool> tool;
  std::string save;
  std::string answer;
  tagRAZConnHndl conn = {7};
  std::mutex lock;
  std::vector<Notice> notices;
};

TEST_F(NetToolHandlersTest, OpenIsDeclinedWithoutAUsableSaveFolder) {
  ObjPtr req = NewObj(), reply = NewObj();
  EXPECT_EQ(ZU_ErrSendErr, tool->DealUpLoad(conn, req.get(), reply.get())) << "no callback";
  EXPECT_FALSE(ObjBool(reply.get(), "DEAL_RESULT"));
  EXPECT_EQ(ZU_ErrReceiveDataErr, tool->DealUpLoad(conn, nullptr, reply.get()));
  // The callback that accepted hears of each refusal, with the mark it was given.
  static std::vector<int> s_refused;
  // The lambda below must capture nothing to serve as a plain callback, so it records into a
  // static. That outlives a test run, and clearing it keeps a repeated run from counting old
  // refusals.
  s_refused.clear();
  auto onRefused = [](tagRAZConnHndl, int mark, const char*, void*) { s_refused.push_back(mark); };
  tool->RegisterRecvSetPath(OnSetPath, this, onRefused);
  WriteText(Path("file"), "x");
  // The root folder in two spellings, an empty answer, and a folder that cannot be made because
  // its parent is a regular file.
  const std::vector<std::string> roots = {"/", "//", "", Path("file") + "/save"};
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    answer = root;
    // A fresh reply each round, so that "DEAL_RESULT" cannot be left over from the round before.
    reply = NewObj();
    EXPECT_EQ(ZU_ErrSendErr, tool->DealUpLoad(conn, req.get(), reply.get()));
    EXPECT_FALSE(ObjBool(reply.get(), "DEAL_RESULT"));
  }
  EXPECT_EQ(4u, s_refused.size());
  // Trailing slashes are accepted, in contrast to the answers made of slashes alone. The save
  // folder does not exist yet, so the open has to create it.
  answer = save + "//";
  int mark = Open();
  ASSERT_GE(mark, 0);
  EXPECT_EQ(4u, s_refused.size()) << "an accepted open is no refusal";
  EXPECT_TRUE(TakeNotices().empty()) << "a refused open never becomes a transfer";
  char text[64];
  NetTool::CreateNextMarkID(text, sizeof(text), mark);
  EXPECT_TRUE(Exists(save + "/~" + text)) << "temporary folder";
}

// The table holds lambdas, so nothing is sent until the loop below runs them, in table order.
// Cases that name `mark` from its own connection may spoil that transfer; those on `other` come
// from connection 8 or use a different mark, and must leave it unharmed.
TEST_F(NetToolHandlersTest, MalformedForeignAndEscapingMessagesAreRefusedAndWriteNothing) {
  tool->RegisterRecvSetPath(OnSetPath, this);
  answer = save;
  int mark = Open();
  ASSERT_GE(mark, 0);
  int other = Open();  // named by other connections and unknown marks only
  ASSERT_GE(other, 0);
  struct Case {
    const char* name;
    std::function<ZuErr()> send;
    ZuErr expect;
  } cases[] = {
      {"parent path", [&] { return Entry(mark, 1, "../x", "evil"); }, ZU_ErrReceiveDataErr},
      {"two parents", [&] { return Entry(mark, 1, "../../x", "evil"); }, ZU_ErrReceiveDataErr},
      {"parent inside", [&] { return Entry(mark, 0, "rec/../../x"); }, ZU_ErrReceiveDataErr},
      {"backslash parent", [&] { return Entry(mark, 1, "rec\\..\\..\\x", "evil"); },
       ZU_ErrReceiveDataErr},
      {"absolute", [&] { return Entry(mark, 1, Path("abs"), "evil"); }, ZU_ErrReceiveDataErr},
      {"foreign connection", [&] { return Entry(other, 1, "f", "evil", {8}); },
       ZU_ErrReceiveDataErr},
      {"unknown mark", [&] { return Entry(other + 1000, 1, "f", "evil"); }, ZU_ErrReceiveDataErr},
      {"empty path", [&] { return Entry(mark, 0, ""); }, ZU_ErrReceiveDataErr},
      {"entry type 5", [&] { return Entry(mark, 5, "f"); }, ZU_ErrReceiveDataErr},
      {"path without NUL",
       [&] {
         ObjPtr m = NewObj();
         ObjSetInt(m.get(), "DATA_TYPE", 0);
         ObjSetInt(m.get(), "NET_TOOL_FILE_TYPE", 0);
         ObjSetInt(m.get(), "MARK_ID", mark);
         // The length 3 leaves out the terminating NUL of "dir".
         ObjSetBytes(m.get(), "NET_TOOL_FILE_PATH", "dir", 3);
         return tool->DealRecvData(conn, m.get());
       },
       ZU_ErrReceiveDataErr},
      {"data as int",
       [&] {
         ObjPtr m = NewObj();
         ObjSetInt(m.get(), "DATA_TYPE", 0);
         ObjSetInt(m.get(), "NET_TOOL_FILE_TYPE", 1);
         ObjSetInt(m.get(), "MARK_ID", mark);
         ObjSetText(m.get(), "NET_TOOL_FILE_PATH", "f");
         ObjSetInt(m.get(), "NET_TOOL_FILE_DATA", 5);
         return tool->DealRecvData(conn, m.get());
       },
       ZU_ErrReceiveDataErr},
      {"data type as text",
       [&] {
         ObjPtr m = NewObj();
         // The value would be valid as an integer; it is refused because the field has the wrong
         // type.
         ObjSetText(m.get(), "DATA_TYPE", "0");
         ObjSetInt(m.get(), "MARK_ID", mark);
         return tool->DealRecvData(conn, m.get());
       },
       ZU_ErrReceiveDataErr},
      {"data type 7",
       [&] {
         ObjPtr m = NewObj();
         ObjSetInt(m.get(), "DATA_TYPE", 7);
         ObjSetInt(m.get(), "MARK_ID", mark);
         return tool->DealRecvData(conn, m.get());
       },
       ZU_ErrVersionNotSupport},
      {"send ok as int",
       [&] {
         ObjPtr m = NewObj();
         ObjSetInt(m.get(), "DATA_TYPE", 1);
         ObjSetInt(m.get(), "SEND_OK", 1);
         ObjSetInt(m.get(), "MARK_ID", mark);
         return tool->DealRecvData(conn, m.get());
       },
       ZU_ErrReceiveDataErr},
      {"send ok false",
       [&] {
         ObjPtr m = NewObj();
         ObjSetInt(m.get(), "DATA_TYPE", 1);
         ObjSetBool(m.get(), "SEND_OK", false);
         ObjSetInt(m.get(), "MARK_ID", mark);
         return tool->DealRecvData(conn, m.get());
       },
       ZU_ErrSuccess},
      {"end from foreign connection", [&] { return End(other, {8}); }, ZU_ErrReceiveDataErr},
      {"end of unknown mark", [&] { return End(other + 1000); }, ZU_ErrTimeOut},
      {"no content", [&] { return tool->DealRecvData(conn, nullptr); }, ZU_ErrReceiveDataErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expect, c.send());
  }
  // Seen from the save folder, "../x" is a neighbour of it and "../../x" lies one level higher,
  // hence these two places.
  EXPECT_FALSE(Exists(Path("x")));
  EXPECT_FALSE(Exists(Dir() + "/../x"));
  EXPECT_FALSE(Exists(Path("abs")));
  EXPECT_TRUE(TakeNotices().empty()) << "\"SEND_OK\" false leaves the transfer open";
  // The transfer named only from elsewhere completes normally afterwards; the one whose own
  // entries were refused fails at its end.
  EXPECT_EQ(ZU_ErrSuccess, Entry(other, 0, "rec"));
  EXPECT_EQ(ZU_ErrSuccess, End(other));
  EXPECT_TRUE(Exists(save + "/rec"));
  // The code differs from the ZU_ErrTimeOut that a mark never opened got in the table.
  EXPECT_EQ(ZU_ErrReceiveDataErr, End(other)) << "a second end finds the transfer taken";
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 0, "rec2"));
  // The entry just before was stored without complaint: an earlier refusal does not block later
  // entries but makes the end fail, and nothing is moved.
  EXPECT_EQ(ZU_ErrReceiveDataErr, End(mark));
  EXPECT_FALSE(Exists(save + "/rec2"));
  std::vector<Notice> seen = TakeNotices();
  // One notice for each transfer; the refused second end of `other` adds none.
  ASSERT_EQ(2u, seen.size());
  for (const Notice& n : seen) {
    EXPECT_EQ(n.mark == other ? DAD_AZADORU_AskModeEvent_SUCCESS : DAD_AZADORU_AskModeEvent_FAILED,
              n.result);
  }
}

TEST_F(NetToolHandlersTest, EndMergesIntoExistingFoldersAndReportsOnlyWhenInPlace) {
  tool->RegisterRecvSetPath(OnSetPath, this);
  answer = save;
  std::filesystem::create_directories(save + "/rec/old");
  WriteText(save + "/rec/old/k", "keep\n");
  // Entries are collected in the temporary folder, so "one" and "two" are appended to each other
  // and not to this text. The end then replaces the file, giving "onetwo", while old/k, which the
  // transfer does not name, stays.
  WriteText(save + "/rec/a.dat", "stale");
  int mark = Open();
  ASSERT_GE(mark, 0);
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 0, "rec"));
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 1, "rec/a.dat", "one"));
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 1, "rec/a.dat", "two")) << "appended in order";
  // Backslashes serve as separators here, next to a name that contains the same byte. The path
  // must split into "rec" and the two-byte name, not at the trail byte.
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 0, "rec\\" + kJou));
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 1, "rec\\" + kJou + "\\g", "gbk"));
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 0, ".dot"));
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 1, ".dot/h", "hidden"));
  EXPECT_TRUE(TakeNotices().empty());
  EXPECT_EQ(ZU_ErrSuccess, End(mark));
  EXPECT_EQ("onetwo", ReadAll(save + "/rec/a.dat"));
  EXPECT_EQ("keep\n", ReadAll(save + "/rec/old/k"));
  EXPECT_EQ("gbk", ReadAll(save + "/rec/" + kJou + "/g"));
  EXPECT_EQ("hidden", ReadAll(save + "/.dot/h"));
  char text[64];
  NetTool::CreateNextMarkID(text, sizeof(text), mark);
  EXPECT_FALSE(Exists(save + "/~" + text));
  std::vector<Notice> seen = TakeNotices();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(UPDOWN_TYPE_RECV, seen[0].type);
  EXPECT_EQ(DAD_AZADORU_AskModeEvent_SUCCESS, seen[0].result);
  // The notice carries the save folder as the callback gave it, not the temporary folder or an
  // entry.
  EXPECT_EQ(save, seen[0].path);
  EXPECT_EQ(mark, seen[0].mark);
}

TEST_F(NetToolHandlersTest, EndThatCannotMoveEverythingFailsAndKeepsTheData) {
  tool->RegisterRecvSetPath(OnSetPath, this);
  answer = save;
  // A directory stands where the transfer has a file.
  std::filesystem::create_directories(save + "/rec/a.dat/inner");
  int mark = Open();
  ASSERT_GE(mark, 0);
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 0, "rec"));
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 1, "rec/a.dat", "data"));
  EXPECT_EQ(ZU_ErrSuccess, Entry(mark, 1, "rec/b.dat", "more"));
  EXPECT_NE(ZU_ErrSuccess, End(mark));
  char text[64];
  NetTool::CreateNextMarkID(text, sizeof(text), mark);
  EXPECT_EQ("data", ReadAll(save + "/~" + std::string(text) + "/rec/a.dat"))
      << "the temporary folder keeps what did not move";
  // One entry that cannot be moved does not hold back the others, and those already moved are not
  // taken back.
  EXPECT_EQ("more", ReadAll(save + "/rec/b.dat"));
  std::vector<Notice> seen = TakeNotices();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(DAD_AZADORU_AskModeEvent_FAILED, seen[0].result);
}

TEST_F(NetToolHandlersTest, MarkTextsAreCutAndNeverSharedByTransfersInProgress) {
  tool->RegisterRecvSetPath(OnSetPath, this);
  answer = save;
  // The temporary folders of the transfers open now: "~" and an 11-character mark text.
  auto folders = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(save)) {
      std::string name = e.path().filename().string();
      // "~" and 11 characters make 12, so cutting off the first 9 leaves the last 3, such as
      // "_12". Names without "~" are files already moved into place.
      if (name[0] == '~') out.push_back(name.substr(9));
    }
    // The order of directory iteration is unspecified, so the texts are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  int a = Open(12);
  ASSERT_EQ(12, a);
  EXPECT_EQ(ZU_ErrSuccess, Entry(a, 1, "x", "first"));
  // 120 and 1234 would share "_12" with the transfer in progress.
  EXPECT_EQ(-1, Open(120));
  EXPECT_EQ(-1, Open(1234));
  // The two refused opens left no folder behind.
  EXPECT_EQ(std::vector<std::string>{"_12"}, folders());
  // A new open skips the ids whose text is taken: after 150 ("_15") comes 160.
  int b = Open(150);
  ASSERT_EQ(150, b);
  // 151 to 159 would all be cut to "_15" as well, so 160 with "_16" is the first free one.
  EXPECT_EQ(160, Open());
  EXPECT_EQ((std::vector<std::string>{"_12", "_15", "_16"}), folders());
  EXPECT_EQ(ZU_ErrSuccess, End(a));
  EXPECT_EQ("first", ReadAll(save + "/x"));
  // Once the first has ended its text is free again; a continuation keeps what it collects.
  int c = Open(1234);
  ASSERT_EQ(1234, c);
  EXPECT_EQ(ZU_ErrSuccess, Entry(c, 1, "z", "part1"));
  EXPECT_EQ(1234, Open(1234));
  EXPECT_EQ(ZU_ErrSuccess, Entry(c, 1, "z", "part2"));
  EXPECT_EQ(ZU_ErrSuccess, End(c));
  EXPECT_EQ("part1part2", ReadAll(save + "/z"));
}

TEST_F(NetToolHandlersTest, OpensAreBoundedPerConnectionAndInAllAndIdleOnesExpire) {
  tool->RegisterRecvSetPath(OnSetPath, this);
  answer = save;
  // The idle limit is a static shared by every NetTool. Restoring it in a destructor also covers
  // the early return of a failed ASSERT.
  struct IdleRestore {
    int saved = NetTool::s_nOpenIdleSec.load();
    ~IdleRestore() { NetTool::s_nOpenIdleSec = saved; }
  } restore;
  // Open takes its connection from the fixture, so the member is swapped for the call and put back
  // afterwards.
  auto openOn = [&](int c, int resume = -1) {
    tagRAZConnHndl keep = conn;
    conn.number = c;
    int mark = Open(resume);
    conn = keep;
    return mark;
  };
  // Eight per connection; a continuation of the connection's own transfer adds none.
  std::vector<int> marks;
  for (int i = 0; i < 8; ++i) marks.push_back(openOn(7));
  for (int m : marks) ASSERT_GE(m, 0);
  EXPECT_EQ(-1, openOn(7));
  // The connection is at its limit here, yet continuing its own mark succeeds because no new place
  // is needed.
  EXPECT_EQ(marks[0], openOn(7, marks[0]));
  // Sixty-four in all.
  for (int c = 100; c < 107; ++c) {
    // Seven connections with 8 each make 56, and the 8 of connection 7 bring the total to 64.
    for (int i = 0; i < 8; ++i) ASSERT_GE(openOn(c), 0) << c;
  }
  // Connection 200 has no transfer of its own, so this refusal can come from the total alone.
  EXPECT_EQ(-1, openOn(200));
  TakeNotices();
  // Transfers that store nothing for the idle time go, used or not, and what they collected
  // goes with their folders: a silent peer gives its places back.
  ASSERT_EQ(ZU_ErrSuccess, Entry(marks[1], 1, "kept", "data"));
  // With a limit of zero even the transfer that has just stored data counts as idle.
  NetTool::s_nOpenIdleSec = 0;
  // The tool's own check thread may report some of them first: gather until all are in.
  std::vector<Notice> gone;
  zu::test::WaitFor([&] {
    for (const Notice& n : TakeNotices()) gone.push_back(n);
    return gone.size() >= 64u;
  }, 5000);
  // The wait ends at 64 or more, so this also catches a transfer reported twice.
  EXPECT_EQ(64u, gone.size());
  for (const Notice& n : gone) EXPECT_EQ(DAD_AZADORU_AskModeEvent_TIMEOUT, n.result);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(save)) {
    left.push_back(e.path().filename().string());
  }
  // The message is evaluated when the check fails, and then `left` has a first element.
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left[0];
  // A limit above zero is needed again before the next open, or the check thread could expire it
  // at once. Connection 7 was full before, so its success shows that the places were given back.
  NetTool::s_nOpenIdleSec = 60;
  EXPECT_GE(openOn(7), 0);
}

}  // namespace
