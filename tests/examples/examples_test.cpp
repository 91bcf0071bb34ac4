// The example programs are what users copy: each one meets a peer that sends legal messages
// it cannot use (text instead of a common object, keys of other types), stays up, answers or
// reports what it refused, and goes on with the next message.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "KNetTestUtil.h"
#include "NetServiceTestUtil.h"
#include "SdkTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/VID_IDE_SDK.h"
#include "time/ZuTime.h"
#include "types/CommonObj.h"

namespace {

using sdktest::WaitFor;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A program of the build started in a directory, its standard output in a file there.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::string& dir) : m_out(dir + "/out.txt") {
    // The argument list is built before the fork and stays alive in the child until execvp
    // replaces it.
    std::vector<std::string> full = zu::test::Emulated(argv);
    m_pid = fork();
    if (m_pid == 0) {
      // The child leaves with _exit so that it does not run the test program's cleanup. 126 means
      // that the directory or output file could not be used, 127 that the program could not be
      // started.
      if (chdir(dir.c_str()) != 0) _exit(126);
      FILE* f = freopen(m_out.c_str(), "w", stdout);
      if (f == nullptr) _exit(126);
      std::vector<char*> args;
      for (std::string& a : full) args.push_back(&a[0]);
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Program() { Stop(SIGKILL); }
  std::string Output() const { return ReadFile(m_out); }
  // waitpid gives 0 while the child runs. The first call after its end reaps it and stores the
  // status; later calls fail, return false and leave m_status as it was.
  bool Running() { return m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == 0; }
  // Waits for the program to end by itself; its wait status.
  int Wait(int ms) {
    // If the program ended in time, Running() has already stored its status and Stop finds nothing
    // to kill. After a timeout Stop kills it, so the status shows a signal and the callers'
    // WIFEXITED check fails.
    WaitFor([&] { return !Running(); }, ms);
    Stop(SIGKILL);
    return m_status;
  }
  // Returns the wait status and can be called repeatedly. Clearing m_pid keeps the destructor from
  // signalling a process number that the system may have given to another process.
  int Stop(int sig) {
    if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == 0) {
      kill(m_pid, sig);
      waitpid(m_pid, &m_status, 0);
    }
    m_pid = -1;
    return m_status;
  }

 private:
  std::string m_out;
  pid_t m_pid = -1;
  int m_status = -1;
};

void WriteServerConfig(const std::string& dir, int port) {
  mkdir(dir.c_str(), 0755);
  sdktest::WriteFile(dir + "/config.xml", sdktest::ConfigXml({{true, "127.0.0.1", port, "dev"}}));
}

// The command name takes 32 bytes from offset 72, so a body needs at least 72 + 32 = 104 bytes. A
// shorter one gives "", which matches no command. strnlen covers a name that fills its field
// without a terminator.
std::string CommandOf(const std::string& body) {
  if (body.size() < 104) return "";
  return std::string(body.c_str() + 72, strnlen(body.c_str() + 72, 32));
}

class ExamplesTest : public zu::test::TempDirTest {};

// A request whose "seq" holds the given type.
HCommonObj RequestWithSeq(unsigned type) {
  // The caller destroys the object.
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  static std::string text = "seven";
  static ZuSystemTime when = {2026, 5, 1, 4, 10, 0, 0, 0};
  static char bytes[] = "\x01\x02\x03";
  // A byte block is passed as the address of a pointer to its bytes, unlike the other types, which
  // take the address of the value.
  char* p = bytes;
  switch (type) {
    case DC_TYPE_STRING:
      AddKeyValue(obj, "seq", DC_TYPE_STRING, &text, 1);
      break;
    case DC_TYPE_TIME:
      AddKeyValue(obj, "seq", DC_TYPE_TIME, &when, 1);
      break;
    case DC_TYPE_BINARY:
      AddKeyValue(obj, "seq", DC_TYPE_BINARY, &p, 3);
      break;
    default: {
      int seq = 7;
      AddKeyValue(obj, "seq", DC_TYPE_INT, &seq, 1);
    }
  }
  return obj;
}

TEST_F(ExamplesTest, DeviceRefusesUnusableRequestsAndStaysUp) {
  int port = knettest::FreePort();
  WriteServerConfig(Path("device"), port);
  Program device({ZU_EXAMPLE_DEVICE}, Path("device"));
  // Output goes to a file, so the ready line is polled for. Connecting earlier could meet a port
  // that is not open yet.
  ASSERT_TRUE(
      WaitFor([&] { return device.Output().find("device: ready") != std::string::npos; }, 20000))
      << device.Output();

  // Text instead of a common object (pack type 0), from a peer that speaks the frames itself.
  knettest::RawPeer raw;
  ASSERT_TRUE(raw.Open(port));
  ASSERT_TRUE(raw.Send(
      knettest::Frame(nstest::TextFrame("t-1", "EXAMPLE_GetStatus", "request", "status?"))));
  bool answered = false;
  // Looks through up to ten frames, since others may arrive before the reply. The reply must carry
  // both the expected command and the id "t-1" of the request.
  for (int i = 0; i < 10 && !answered; ++i) {
    std::string body;
    if (!raw.RecvFrame(body, 2000)) break;
    answered = CommandOf(body) == "EXAMPLE_StatusReply" && nstest::IdOf(body) == "t-1";
  }
  EXPECT_TRUE(answered) << "no reply to the text request";

  // "seq" of every other stored type, through the SDK as a central program sends it.
  HANDLE_VID_IDE_SDK sdk = NET_Create();
  ASSERT_NE(sdk, nullptr);
  ASSERT_TRUE(NET_Start(sdk));
  ASSERT_EQ(NET_StartNetWork(sdk, "127.0.0.1", port, TYPE_CLIENT), ZU_ErrSuccess);
  tagRAZConnHndl conn = {-1};
  // Waits for the connection and copies the first handle before the list is given back; the device
  // is the only peer this SDK object connects to.
  ASSERT_TRUE(WaitFor(
      [&] {
        tagRAZConnHndl* list = nullptr;
        int count = 0;
        NET_GetConnHndls(sdk, &list, &count);
        if (count > 0) conn = list[0];
        NET_PutConnHndls(sdk, list);
        return count > 0;
      },
      10000));
  // Three types that must be refused and then the usable one, which shows that the device goes on
  // working after the refusals.
  const struct {
    const char* name;
    unsigned type;
    bool refused;
  } cases[] = {{"string", DC_TYPE_STRING, true},
               {"time", DC_TYPE_TIME, true},
               {"bytes", DC_TYPE_BINARY, true},
               {"int", DC_TYPE_INT, false}};
  for (const auto& c : cases) {
    HCommonObj request = RequestWithSeq(c.type);
    char command[32] = {0};
    void* reply = nullptr;
    tagNetDataType replyType = NETDATA_TYPE_MAX;
    ASSERT_EQ(NET_SendSyncMsg(sdk, conn, "EXAMPLE_GetStatus", NETDATA_TYPE_RAZ_PROTOCOL, request,
                              MSG_CATEGORY_REQUEST, command, &reply, &replyType),
              ZU_ErrSuccess)
        << c.name;
    DestroyCommonObj(request);
    ASSERT_EQ(replyType, NETDATA_TYPE_RAZ_PROTOCOL) << c.name;
    // The presence of a string under "error" is how the device marks a refusal, so it must be
    // there exactly for the refused types.
    EXPECT_EQ(c.refused, GetValueTypeByKey(reply, "error") == DC_TYPE_STRING) << c.name;
    if (!c.refused) {
      EXPECT_EQ(GetValueTypeByKey(reply, "seq"), static_cast<unsigned>(DC_TYPE_INT));
      int seq = 0;
      unsigned t = 0, len = 0;
      GetValueByKey(reply, "seq", &t, &seq, &len);
      // RequestWithSeq stores 7, and the device must return the same number.
      EXPECT_EQ(7, seq);
    }
    NET_ReleaseFeedBackNetData(reply, replyType);
    EXPECT_TRUE(device.Running()) << "the device ended on a request with \"seq\" as " << c.name;
  }
  NET_Destroy(sdk);
  std::string out = device.Output();
  // One refusal for the text request and one each for string, time and bytes make four; the int
  // request adds none.
  EXPECT_EQ(4u, CountOf(out, "device: refused")) << out;
  EXPECT_NE(std::string::npos, out.find("not a common object")) << out;
  EXPECT_TRUE(device.Running());
  // The device must handle SIGTERM and exit with 0; being killed by the signal would fail
  // WIFEXITED.
  int status = device.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Replies of the device run by the test, by request number: unexpected types first, then a
// usable one.
ZuErr AnswerOddly(const char*, void* data, tagNetDataType, tagNetTransferData transfer,
                  tagRAZConnHndl conn, void* user) {
  // user is the address of the test's sdk variable, which outlives the callback because the test
  // destroys the SDK before it returns.
  HANDLE_VID_IDE_SDK sdk = *static_cast<HANDLE_VID_IDE_SDK*>(user);
  int seq = 0;
  unsigned t = 0, len = 0;
  // seq stays 0 if the key cannot be read, and the request then gets the usable reply of the
  // default branch.
  GetValueByKey(data, "seq", &t, &seq, &len);
  HCommonObj reply = nullptr;
  CreateCommonObj(&reply);
  std::string text = "running", seqText = "one";
  ZuSystemTime when = {2026, 5, 1, 4, 10, 0, 0, 0};
  int zero = 0;
  switch (seq) {
    case 1:  // "state" as an int
      AddKeyValue(reply, "seq", DC_TYPE_INT, &seq, 1);
      AddKeyValue(reply, "state", DC_TYPE_INT, &zero, 1);
      break;
    case 2:  // "seq" as a string
      AddKeyValue(reply, "seq", DC_TYPE_STRING, &seqText, 1);
      AddKeyValue(reply, "state", DC_TYPE_STRING, &text, 1);
      break;
    case 3:  // "seq" as a time
      AddKeyValue(reply, "seq", DC_TYPE_TIME, &when, 1);
      AddKeyValue(reply, "state", DC_TYPE_STRING, &text, 1);
      break;
    default:
      AddKeyValue(reply, "seq", DC_TYPE_INT, &seq, 1);
      AddKeyValue(reply, "state", DC_TYPE_STRING, &text, 1);
  }
  // The transfer data of the request goes back with the reply, which lets the waiting side match
  // the two.
  NET_SendMsgFeedBack(sdk, conn, "EXAMPLE_StatusReply", transfer, NETDATA_TYPE_RAZ_PROTOCOL, reply,
                      MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
  return ZU_ErrSuccess;
}

TEST_F(ExamplesTest, CentralRefusesRepliesOfUnexpectedTypes) {
  int port = knettest::FreePort();
  sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", port, "dev"}}));
  HANDLE_VID_IDE_SDK sdk = NET_Create();
  ASSERT_NE(sdk, nullptr);
  // Registered before the start, so no request can arrive while the handler is missing.
  NET_RegisterCommandCB(sdk, "EXAMPLE_GetStatus", AnswerOddly, &sdk);
  ASSERT_TRUE(NET_Start(sdk));
  mkdir(Path("central").c_str(), 0755);
  // The last argument is the number of requests: three get a reply of an unexpected type and the
  // fourth a usable one.
  Program central({ZU_EXAMPLE_CENTRAL, "127.0.0.1", std::to_string(port), "4"}, Path("central"));
  // The SDK that answers is destroyed only after the central program has ended, otherwise its
  // later requests would find no peer.
  int status = central.Wait(60000);
  NET_Destroy(sdk);
  std::string out = central.Output();
  ASSERT_TRUE(WIFEXITED(status)) << "the central program did not end by itself: " << status << "\n"
                                 << out;
  // The program has to end by itself and still report failure, because not every request got a
  // usable reply.
  EXPECT_EQ(1, WEXITSTATUS(status)) << out;
  for (int seq = 1; seq <= 3; ++seq)
    EXPECT_NE(std::string::npos, out.find("refused reply " + std::to_string(seq))) << out;
  EXPECT_NE(std::string::npos, out.find("seq=4 state=running")) << out;
  EXPECT_NE(std::string::npos, out.find("1 of 4 requests answered")) << out;
}

// A device that answers every request with text (pack type 0) instead of a common object.
struct TextDevice {
  // Atomic because the test stores the handle after zuCreateKNet returns, while OnData may run on
  // a thread of the network library. The central program is started after the store.
  std::atomic<HKELM_NET> knet{nullptr};
  static void OnData(unsigned long, unsigned int s, char* data, unsigned long len, void* self) {
    if (data == nullptr) return;
    std::string body(data, len);
    // Other messages of the central program get no answer.
    if (CommandOf(body) != "EXAMPLE_GetStatus") return;
    // The reply repeats the id of the request, without which the central could not tell what it
    // answers.
    std::string reply =
        nstest::TextFrame(nstest::IdOf(body), "EXAMPLE_StatusReply", "datafeedback", "fine");
    zuNetSendMsg(static_cast<TextDevice*>(self)->knet, s, &reply[0], reply.size());
  }
};

TEST_F(ExamplesTest, CentralReleasesAndRefusesTextReplies) {
  int port = knettest::FreePort();
  TextDevice dev;
  dev.knet = zuCreateKNet(TextDevice::OnData, port, &dev);
  ASSERT_NE(dev.knet, nullptr);
  mkdir(Path("central").c_str(), 0755);
  Program central({ZU_EXAMPLE_CENTRAL, "127.0.0.1", std::to_string(port), "2"}, Path("central"));
  int status = central.Wait(60000);
  // The network goes before dev does, since its callback uses dev through the pointer given at
  // creation.
  zuDestroyKNet(dev.knet);
  std::string out = central.Output();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << out;
  EXPECT_EQ(1, WEXITSTATUS(status)) << out;
  // One refusal for each of the two requests, so the first text reply did not stop the program
  // from sending the second.
  EXPECT_EQ(2u, CountOf(out, "the data is not a common object")) << out;
  EXPECT_NE(std::string::npos, out.find("0 of 2 requests answered")) << out;
}

// A peer asking the message-centre example whether it is alive: the feedback record carries
// the status and a text, and nothing else of the program's memory.
TEST_F(ExamplesTest, McCentralAliveFeedbackCarriesNoStrayBytes) {
  int port = knettest::FreePort();
  mkdir(Path("mc").c_str(), 0755);
  Program central({ZU_EXAMPLE_MC_CENTRAL, std::to_string(port)}, Path("mc"));
  ASSERT_TRUE(
      WaitFor([&] { return central.Output().find("central: ready") != std::string::npos; }, 20000))
      << central.Output();
  knettest::RawPeer raw;
  ASSERT_TRUE(raw.Open(port));
  // Asked three times on one connection, so the later answers are checked for leftovers as well.
  for (int i = 0; i < 3; ++i) {
    const std::string id = "alive-" + std::to_string(i);
    ASSERT_TRUE(raw.Send(knettest::Frame(nstest::Frame(id, "Alive", "request", "", 2, 1))));
    std::string body;
    ASSERT_TRUE(raw.RecvFrame(body, 5000)) << central.Output();
    // A header of 264 bytes, then a record of 260: a status of 4 bytes and a text of 256.
    ASSERT_EQ(264u + 260u, body.size());
    EXPECT_EQ(id, nstest::IdOf(body));
    EXPECT_EQ("statusfeedback", nstest::CategoryOf(body));
    int32_t status = 0;
    // Copied out because the bytes in the string need not be aligned for an int.
    memcpy(&status, body.data() + 264, 4);
    EXPECT_EQ(1, status);
    // The text starts at 264 + 4 = 268. Every byte of it must be zero, not only the first, because
    // bytes after a terminator would not show if it were compared as a string.
    const std::string text = body.substr(268);
    size_t stray = 0;
    for (char c : text) stray += c != 0;
    EXPECT_EQ(0u, stray) << "of the 256 bytes of feedback text";
  }
}

}  // namespace
