// The SDK logger: day files, rotation, the folder check, listing, routing from config.xml, and
// lines and alarms over a loopback network.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ModTestUtil.h"
#include "RAD_Izovid/IVELogger.h"
#include "raz/DAD_Ezadiz.h"
#include "raz/RAD_Izovid.h"
#include "raz/REV_Azadid.h"
#include "time/ZuTime.h"

using RAD_IZOVID::CIVELogger;
using zu::test::CommandRecorder;

namespace {

std::string Today() {
  ZuSystemTime st;
  zuGetLocalTime(&st);
  char d[32];
  zuSystemTimeFormatYmd(st, d);
  return d;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Skips names that begin with a dot and sorts the rest, because readdir gives no fixed order. A
// folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

void Log(CIVELogger& l, int level, const char* file, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  l.AddLog(static_cast<tagRAZLogLevel>(level), file, "sec", fmt, args);
  va_end(args);
}

class LoggerFileTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    sdk = NET_Create();  // no config.xml: no networks
    ASSERT_NE(sdk, nullptr);
  }
  void TearDown() override {
    NET_Destroy(sdk);
    TempDirTest::TearDown();
  }
  HANDLE_VID_IDE_SDK sdk = nullptr;
  CommandRecorder commands;
};

TEST_F(LoggerFileTest, LinesGoToTheDayFileOfTheirLevel) {
  struct Case {
    const char* name;
    const char* root;  // null: the working directory
    int level;
    const char* file;
    std::string expect;  // path below the working directory, "" = nothing written
  };
  const std::string day = Today();
  // Cases that write use different files, and each file must hold exactly one line. A case that
  // expects nothing needs a root of its own that is not null, because the whole folder is listed
  // to show it is empty.
  const std::vector<Case> cases = {
      {"null root", nullptr, LOGLEVEL_INFO, nullptr, day + "/info.log"},
      {"trailing slash", "logs/", LOGLEVEL_ERROR, "", "logs/" + day + "/error.log"},
      {"level 2 unnamed", "logs", LOGLEVEL_WARNING, "", "logs/" + day + "/warning.log"},
      {"named file", "logs", LOGLEVEL_FATAL, "mine.txt", "logs/" + day + "/mine.txt"},
      {"level 0 goes nowhere", "quiet", LOGLEVEL_DEBUG, "", ""},
      {"other level", "odd", 7, "", ""},
  };
  for (const Case& c : cases) {
    CIVELogger l(sdk, 30, 1 << 20, c.root);
    ASSERT_EQ(l.Init(), ZU_ErrSuccess);
    Log(l, c.level, c.file, "value %d", 42);
    if (c.expect.empty()) {
      EXPECT_TRUE(List(c.root).empty()) << c.name;
      continue;
    }
    std::string text = Read(Dir() + "/" + c.expect);
    // regex_match must cover the whole text, so a second line or a missing line end fails the
    // case. A file that was not made reads as empty and fails too. Level 1 gives a line such as
    // [1][2024-01-02 03:04:05] [sec] Content:value 42.
    std::regex line("\\[" + std::to_string(c.level) +
                    "\\]\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[sec\\] Content:value 42\n");
    EXPECT_TRUE(std::regex_match(text, line)) << c.name << ": " << text;
  }
  EXPECT_TRUE(commands.Commands().empty());
}

TEST_F(LoggerFileTest, FullFilesAreRenamedWithoutLosingLines) {
  // With 0 as the third argument a file counts as full once it holds a line, so four lines must
  // leave four files. The new names must differ even in quick succession, or a rename would
  // replace an earlier file.
  CIVELogger l(sdk, 30, 0, "r");
  ASSERT_EQ(l.Init(), ZU_ErrSuccess);
  for (int i = 0; i < 4; ++i) Log(l, LOGLEVEL_INFO, "", "line %d", i);
  std::string dir = Dir() + "/r/" + Today();
  std::vector<std::string> files = List(dir);
  ASSERT_EQ(files.size(), 4u);
  std::string all;
  for (const std::string& f : files) all += Read(dir + "/" + f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(all.find("Content:line " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  EXPECT_TRUE(commands.Commands().empty());
}

TEST_F(LoggerFileTest, FolderCheckRemovesOnlyOldDayFolders) {
  const std::string root = Dir() + "/root";
  // Two of the names begin with an old date and go on with characters a shell would act on. Both
  // must be treated as plain names: no file called pwned may appear, and the star must not spread
  // the removal to other entries.
  for (const char* d : {"2020-01-01", "2020-01-01 x;touch pwned", "2020-01-01 *", "2099-01-01",
                        "notadate", "2024-06-10"}) {
    // On the first pass root is missing, so the first mkdir fails, the second makes root, and the
    // line below makes the folder. On later passes the first call makes the folder and the repeat
    // below has no effect.
    ASSERT_EQ(mkdir((root + "/" + d).c_str(), 0755) == 0 || mkdir(root.c_str(), 0755) == 0, true);
    mkdir((root + "/" + d).c_str(), 0755);
    std::ofstream(root + "/" + d + "/x.log") << "x";
  }
  mkdir((Dir() + "/outside").c_str(), 0755);
  std::ofstream(Dir() + "/outside/keep") << "k";
  std::ofstream(Dir() + "/sentinel") << "s";
  // The link has the name of an old day folder. It must vanish from root without the removal
  // following it, so the file in its target has to survive.
  ASSERT_EQ(symlink((Dir() + "/outside").c_str(), (root + "/2020-02-02").c_str()), 0);
  CIVELogger l(sdk, 10, 1 << 20, root.c_str());
  ASSERT_EQ(l.Init(), ZU_ErrSuccess);
  // The fourth field is the day. A fixed time makes the result independent of the clock:
  // 2024-06-10 is five days old and stays with a limit of 10, and 2099-01-01 lies ahead and stays
  // as well.
  ZuSystemTime now = {2024, 6, 0, 15, 12, 0, 0, 0};
  l.CheckFolderOnce(now);
  EXPECT_EQ(List(root), (std::vector<std::string>{"2024-06-10", "2099-01-01", "notadate"}));
  EXPECT_EQ(Read(Dir() + "/outside/keep"), "k");
  EXPECT_EQ(Read(Dir() + "/sentinel"), "s");
  EXPECT_NE(access("pwned", F_OK), 0);
  EXPECT_TRUE(commands.Commands().empty());
  // A missing root is made again.
  CIVELogger gone(sdk, 10, 1 << 20, (Dir() + "/later").c_str());
  ASSERT_EQ(gone.Init(), ZU_ErrSuccess);
  gone.CheckFolderOnce(now);
  struct stat st;
  EXPECT_EQ(stat((Dir() + "/later").c_str(), &st), 0);
}

TEST_F(LoggerFileTest, GetLogListsTheFilesOfADay) {
  CIVELogger l(sdk, 10, 1 << 20, "g");
  ASSERT_EQ(l.Init(), ZU_ErrSuccess);
  ZuSystemTime day = {2024, 3, 0, 7, 0, 0, 0, 0};
  mkdir("g", 0755);
  mkdir("g/2024-03-07", 0755);
  mkdir("g/2024-03-07/sub", 0755);
  std::ofstream("g/2024-03-07/a.log") << "a";
  std::ofstream("g/2024-03-07/bb.log") << "b";
  struct Case {
    const char* name;
    ZuSystemTime when;
    int size;
    ZuErr err;
    std::set<std::string> names;
  };
  ZuSystemTime empty = {2024, 3, 0, 8, 0, 0, 0, 0};
  ZuSystemTime bad = {2024, 13, 0, 40, 0, 0, 0, 0};
  // A semicolon follows each name, so a.log and bb.log together take 13 characters plus the NUL. A
  // size of 5 has no room for even the first, which takes 7 with its semicolon and NUL.
  const std::vector<Case> cases = {
      {"two files", day, 64, ZU_ErrSuccess, {"a.log", "bb.log"}},
      {"day without folder", empty, 64, ZU_ErrSuccess, {}},
      {"too small for the first", day, 5, ZU_ErrInfoTooLong, {}},
      {"size zero", day, 0, ZU_ErrParamerErr, {}},
      {"invalid date", bad, 64, ZU_ErrParamerErr, {}},
  };
  for (const Case& c : cases) {
    char buf[64];
    // The buffer starts without a NUL, so the string stream below relies on GetLog to end the text
    // even when it returns an error. Size 0 leaves no room for one, so that case skips the
    // comparison.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(l.GetLog(c.when, buf, c.size), c.err) << c.name;
    if (c.size == 0) continue;
    std::set<std::string> names;
    std::stringstream ss(buf);
    for (std::string n; std::getline(ss, n, ';');) names.insert(n);
    EXPECT_EQ(names, c.names) << c.name;
  }
  // 12 bytes hold either name with its semicolon and NUL, 7 or 8 bytes, but not the 14 that both
  // need. The folder is read in no fixed order, so either name may be the one that is kept.
  char small[12];
  EXPECT_EQ(l.GetLog(day, small, sizeof small), ZU_ErrInfoTooLong);  // one name fits, not two
  EXPECT_TRUE(std::string(small) == "a.log;" || std::string(small) == "bb.log;") << small;
}

TEST_F(LoggerFileTest, RoutingComesFromConfigXml) {
  sdktest::WriteFile("config.xml",
                     "<CONFIG><LOG><LOGTYPE>0</LOGTYPE><IS_LOGTOFILE>1</IS_LOGTOFILE>"
                     "<IS_LOGTONET>1</IS_LOGTONET><IS_LOGTOSCREEN>0</IS_LOGTOSCREEN></LOG>"
                     "<LOG><LOGTYPE>1</LOGTYPE><IS_LOGTOFILE>0</IS_LOGTOFILE>"
                     "<IS_LOGTONET>1</IS_LOGTONET></LOG></CONFIG>");
  CIVELogger l(sdk, 10, 1 << 20, "c");
  ASSERT_EQ(l.Init(), ZU_ErrSuccess);
  LOGIS_FileNet d = l.GetLogType(LOGLEVEL_DEBUG);
  EXPECT_TRUE(d.bFile && d.bNet && !d.bScreen);
  LOGIS_FileNet i = l.GetLogType(LOGLEVEL_INFO);
  EXPECT_TRUE(!i.bFile && i.bNet && !i.bScreen);  // screen flag of the record before it
  LOGIS_FileNet w = l.GetLogType(LOGLEVEL_WARNING);
  EXPECT_TRUE(w.bFile && !w.bNet && !w.bScreen);  // default
  // The flags are given in the order file, net, screen. The change shows at once in GetLogType and
  // is also written to config.xml, where it must not add a second record for level 1.
  ASSERT_TRUE(l.SetLogType(LOGLEVEL_INFO, true, false, true));
  i = l.GetLogType(LOGLEVEL_INFO);
  EXPECT_TRUE(i.bFile && !i.bNet && i.bScreen);
  std::string xml = Read("config.xml");
  size_t first = xml.find("<LOGTYPE>1</LOGTYPE>");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(xml.find("<LOGTYPE>1</LOGTYPE>", first + 1), std::string::npos);  // replaced
  EXPECT_TRUE(l.SetOption("printscreen", 1));
  EXPECT_FALSE(l.SetOption("other", 1));
  EXPECT_FALSE(l.SetOption(nullptr, 1));
}

// The global functions work on modules made by VAZ_UVE_Init, so this test needs a state where that
// has not been called or has been undone by VAZ_UVE_UnInit.
TEST(LoggerGlobal, FunctionsBeforeInitAnswerParameterError) {
  tagRAZConnHndl h = {0};
  ZuSystemTime st = {};
  char buf[8];
  EXPECT_EQ(RAD_Izovid_AddLogTo(h, LOGLEVEL_INFO, "", "", "x"), ZU_ErrParamerErr);
  EXPECT_EQ(RAD_Izovid_CancelAlarm("t", 1), ZU_ErrParamerErr);
  EXPECT_EQ(RAD_Izovid_GetLog(st, buf, sizeof buf), ZU_ErrParamerErr);
  EXPECT_FALSE(VID_EzoVezTypeEx(LOGLEVEL_INFO, true, true, true));
  EXPECT_FALSE(VID_EzoVezOption("printscreen", 1));
  EXPECT_EQ(Logger_RegistLogCallBack(nullptr, nullptr, nullptr), 0);
}

class LoggerInitTest : public zu::test::TempDirTest {};

int NoPublish(const char*, const char*, void*, tagRAZConnHndl) { return 0; }

TEST_F(LoggerInitTest, InitMakesTheThreeModulesAndUnInitEndsThem) {
  HZUConfig store = zuCfgCreate(nullptr, nullptr);
  ASSERT_EQ(VAZ_UVE_Init(10, 1 << 20, "logs"), 1);
  // One call to each module shows that Init made it. The same calls after VAZ_UVE_UnInit must
  // fail, and there the key is j instead of k, so that the refusal cannot come from a repeated
  // registration.
  EXPECT_EQ(REV_AZADID_NAME::REV_Azadid_RegItemSend("w", "k", NoPublish, nullptr), ZU_ErrSuccess);
  EXPECT_EQ(DAD_Ezadiz_RegConfig(store, nullptr, nullptr), ZU_ErrSuccess);
  EXPECT_TRUE(VID_EzoVezOption("printscreen", 0));
  VAZ_UVE_UnInit();
  EXPECT_EQ(REV_AZADID_NAME::REV_Azadid_RegItemSend("w", "j", NoPublish, nullptr), ZU_ErrParamerErr);
  EXPECT_EQ(DAD_Ezadiz_RegConfig(store, nullptr, nullptr), ZU_ErrParamerErr);
  EXPECT_FALSE(VID_EzoVezOption("printscreen", 0));
  zuCfgDestroy(store);
}

// Two threads edit config.xml at the same time. If one wrote back a copy it had read before the
// other's change, a port or a log record would be missing at the end.
TEST_F(LoggerInitTest, RoutingEditsAndNetworkEditsAllSurvive) {
  sdktest::WriteFile("config.xml", "<CONFIG></CONFIG>");
  ASSERT_EQ(VAZ_UVE_Init(10, 1 << 20, "logs"), 1);
  constexpr int kRounds = 40;
  std::thread nets([] {
    for (int i = 0; i < kRounds; ++i) {
      VID_IdeWorkAddr a;
      memset(&a, 0, sizeof a);
      a.enType = TYPE_CLIENT;
      a.port = 20000 + i;
      strcpy(a.szIP, "127.0.0.1");
      VID_IDE_AddNetInfo(&a);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_TRUE(VID_EzoVezTypeEx(static_cast<tagRAZLogLevel>(i % 5), true, i % 2 == 0, false));
  }
  nets.join();
  VAZ_UVE_UnInit();
  std::string xml = Read("config.xml");
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_NE(xml.find("<PORT>" + std::to_string(20000 + i) + "</PORT>"), std::string::npos) << i;
  }
  for (int level = 0; level < 5; ++level) {
    EXPECT_NE(xml.find("<LOGTYPE>" + std::to_string(level) + "</LOGTYPE>"), std::string::npos);
  }
}

// ---- over a loopback network ----

struct LogCalls {
  // Guards lines, which the callback fills from the threads that dispatch messages while the test
  // reads it.
  std::mutex lock;
  std::vector<std::string> lines;
};

// Joins the parts with bars so that a test can compare a line as one string. file, section and
// content must not be null, since they are appended to a string.
ZuErr OnLine(tagRAZConnHndl, tagRAZLogLevel level, const char* file, const char* section,
             const char* content, void* user) {
  auto* calls = static_cast<LogCalls*>(user);
  std::lock_guard<std::mutex> g(calls->lock);
  calls->lines.push_back(std::to_string(level) + "|" + file + "|" + section + "|" + content);
  return ZU_ErrSuccess;
}

// One logger sends and also receives, because both ends of the connection belong to its SDK. A
// line sent to the whole network therefore comes back twice, once at each end.
class LoggerNetTest : public modtest::LoopbackTest {
 protected:
  void SetUp() override {
    LoopbackTest::SetUp();
    logger = Logger_Create(sdk, 10, 1 << 20, "n");
    ASSERT_NE(logger, nullptr);
    ASSERT_EQ(Logger_RegistLogCallBack(logger, OnLine, &calls), 1);
  }
  void DestroyModules() override { Logger_Destroy(logger); }
  size_t Lines() {
    std::lock_guard<std::mutex> g(calls.lock);
    return calls.lines.size();
  }
  HANDLE_RAD_Izovid logger = nullptr;
  LogCalls calls;
};

ZuErr AddLogTo(HANDLE_RAD_Izovid h, tagRAZConnHndl c, int level, const char* file,
               const char* section, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ZuErr e = Logger_AddLogTo(h, c, static_cast<tagRAZLogLevel>(level), file, section, fmt, args);
  va_end(args);
  return e;
}

ZuErr AddLog(HANDLE_RAD_Izovid h, int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ZuErr e = Logger_AddLog(h, static_cast<tagRAZLogLevel>(level), "f.log", "s", fmt, args);
  va_end(args);
  return e;
}

TEST_F(LoggerNetTest, RoutedLinesReachEveryConnection) {
  ASSERT_EQ(AddLog(logger, LOGLEVEL_ERROR, "boom %d", 1), ZU_ErrSuccess);
  ASSERT_TRUE(sdktest::WaitFor([this] { return Lines() == 2; }, 5000)) << Lines();
  {
    // The braces release the lock before the next wait. Holding it longer would block OnLine,
    // which needs it to add lines, and Lines, which locks the same mutex.
    std::lock_guard<std::mutex> g(calls.lock);
    EXPECT_EQ(calls.lines[0], "3|f.log|s|boom 1");
  }
  // The forward callback fills its own list, so a complete count in calls does not prove that seen
  // is complete as well.
  ASSERT_TRUE(sdktest::WaitFor(
      [this] { return Received("RAD_IZOVID_COMMAND_ADDLOG").size() == 2; }, 5000));
  std::vector<modtest::Seen> seen = Received("RAD_IZOVID_COMMAND_ADDLOG");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].keys, (std::vector<std::pair<std::string, unsigned>>{
                              {"CONTENT", DC_TYPE_BINARY}, {"FILENAME", DC_TYPE_BINARY},
                              {"LEVEL", DC_TYPE_INT}, {"LOGTIME", DC_TYPE_TIME},
                              {"SECTION", DC_TYPE_BINARY}}));
  // Level 1 is not routed to the network by default.
  ASSERT_EQ(AddLog(logger, LOGLEVEL_INFO, "quiet"), ZU_ErrSuccess);
  // The section is longer than what the receiver gets: 200 characters arrive as 127. The null file
  // name arrives as an empty text. ClientEnd is a single connection, so one more line makes 3.
  std::string long127(200, 's');
  ASSERT_EQ(AddLogTo(logger, ClientEnd(), LOGLEVEL_DEBUG, nullptr, long127.c_str(), "one"),
            ZU_ErrSuccess);
  ASSERT_TRUE(sdktest::WaitFor([this] { return Lines() == 3; }, 5000));
  std::lock_guard<std::mutex> g(calls.lock);
  EXPECT_EQ(calls.lines[2], "0||" + std::string(127, 's') + "|one");
}

TEST_F(LoggerNetTest, AlarmsCarryTheirKeys) {
  tagRAZConnHndl c = ClientEnd();
  va_list none{};
  (void)none;
  // c is one connection, so this alarm arrives once. Logger_AddAlarm and Logger_CancelAlarm take
  // no connection and reach both ends, which gives the counts 1, 2 and 2 awaited below.
  auto alarmTo = [&](const char* service, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ZuErr e = Logger_AddAlarmTo(logger, c, service, ALARMLEVEL_SERIOUS, "sec", fmt, args);
    va_end(args);
    return e;
  };
  ASSERT_EQ(alarmTo(nullptr, "hot %d", 90), ZU_ErrSuccess);
  auto rise = [&](const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ZuErr e = Logger_AddAlarm(logger, "src", "tgt", ALARMLEVEL_MIDDLE, 7, fmt, args);
    va_end(args);
    return e;
  };
  ASSERT_EQ(rise("up"), ZU_ErrSuccess);
  ASSERT_EQ(Logger_CancelAlarm(logger, "tgt", 7), ZU_ErrSuccess);
  EXPECT_EQ(Logger_CancelAlarm(logger, "", 7), ZU_ErrParamerErr);
  // Messages of one connection are dispatched by several threads: wait for every kind.
  ASSERT_TRUE(sdktest::WaitFor(
      [this] {
        return Received("RAD_IZOVID_COMMAND_ADDALARM").size() == 1 &&
               Received("RAD_IZOVID_COMMAND_RISEALARM").size() == 2 &&
               Received("RAD_IZOVID_COMMAND_CANCELALARM").size() == 2;
      },
      5000));
  using Keys = std::vector<std::pair<std::string, unsigned>>;
  std::vector<modtest::Seen> add = Received("RAD_IZOVID_COMMAND_ADDALARM");
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(add[0].keys, (Keys{{"CONTENT", DC_TYPE_BINARY}, {"CreateTime", DC_TYPE_TIME},
                               {"DeviceID", DC_TYPE_BINARY}, {"LEVEL", DC_TYPE_INT},
                               {"SECTION", DC_TYPE_BINARY}, {"ServiceType", DC_TYPE_BINARY}}));
  std::vector<modtest::Seen> riseSeen = Received("RAD_IZOVID_COMMAND_RISEALARM");
  ASSERT_EQ(riseSeen.size(), 2u);
  // This message spells its keys differently from the one above, and its Section is the integer 7
  // passed to Logger_AddAlarm, while the SECTION of the other is a text.
  EXPECT_EQ(riseSeen[0].keys, (Keys{{"Content", DC_TYPE_BINARY}, {"Level", DC_TYPE_INT},
                                    {"Section", DC_TYPE_INT}, {"Source", DC_TYPE_BINARY},
                                    {"Target", DC_TYPE_BINARY}}));
  EXPECT_EQ(Received("RAD_IZOVID_COMMAND_CANCELALARM")[0].keys,
            (Keys{{"Section", DC_TYPE_INT}, {"Target", DC_TYPE_BINARY}}));
}

TEST(LoggerHandler, MalformedLinesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(modtest::Obj&)> fill;
    ZuErr want;
  };
  // Each refused case departs from the well-formed one in a single field. Text stores the NUL and
  // Bytes does not, so abc arrives unterminated. The empty Bytes value has no bytes at all,
  // whereas an empty Text would still hold its NUL.
  const std::vector<Case> cases = {
      {"well formed",
       [](modtest::Obj& o) { o.Int("LEVEL", 2).Text("FILENAME", "f").Text("SECTION", "s").Text("CONTENT", "c"); },
       ZU_ErrSuccess},
      {"string level",
       [](modtest::Obj& o) { o.Text("LEVEL", "2").Text("FILENAME", "f").Text("SECTION", "s").Text("CONTENT", "c"); },
       ZU_ErrReceiveDataErr},
      {"unterminated content",
       [](modtest::Obj& o) { o.Int("LEVEL", 2).Text("FILENAME", "f").Text("SECTION", "s").Bytes("CONTENT", "abc"); },
       ZU_ErrReceiveDataErr},
      {"content as a time",
       [](modtest::Obj& o) { o.Int("LEVEL", 2).Text("FILENAME", "f").Text("SECTION", "s").Time("CONTENT"); },
       ZU_ErrReceiveDataErr},
      {"missing section",
       [](modtest::Obj& o) { o.Int("LEVEL", 2).Text("FILENAME", "f").Text("CONTENT", "c"); },
       ZU_ErrReceiveDataErr},
      {"empty content value",
       [](modtest::Obj& o) { o.Int("LEVEL", 2).Text("FILENAME", "f").Text("SECTION", "s").Bytes("CONTENT", ""); },
       ZU_ErrReceiveDataErr},
  };
  HANDLE_VID_IDE_SDK sdk = NET_Create();
  ASSERT_NE(sdk, nullptr);
  {
    CIVELogger l(sdk, 1, 1, "/nonexistent-root-never-written");
    ASSERT_EQ(l.Init(), ZU_ErrSuccess);
    LogCalls calls;
    l.RegistLogCallBack(OnLine, &calls);
    for (const Case& c : cases) {
      modtest::Obj o;
      c.fill(o);
      // The handler is called directly on this thread, so no wait is needed. A refused object must
      // not reach the callback: the count grows by 1 on success and by 0 otherwise.
      size_t before = calls.lines.size();
      EXPECT_EQ(CIVELogger::OnCommand("RAD_IZOVID_COMMAND_ADDLOG", o.get(), NETDATA_TYPE_RAZ_PROTOCOL,
                                      tagNetTransferData{"id"}, tagRAZConnHndl{5}, &l),
                c.want)
          << c.name;
      EXPECT_EQ(calls.lines.size(), before + (c.want == ZU_ErrSuccess ? 1 : 0)) << c.name;
    }
  }
  NET_Destroy(sdk);
}

}  // namespace
