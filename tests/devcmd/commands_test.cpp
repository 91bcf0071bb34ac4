// Device commands between two processes inside a network namespace of the test's own: a
// device (forked, handler enabled, commands recorded to a file, root prefix with a scratch
// Net.sh; "reboot" ends it) and the test as central, connected over loopback.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SdkTestUtil.h"
#include "ZuNetNs.h"
#include "ZuTestSupport.h"
#include "os/ZuSeams.h"
#include "raz/RazNetProc.h"
#include "raz/VID_IDE_SDK.h"
#include "time/ZuTime.h"
#include "types/CommonObj.h"

using zu::test::RunInNetNs;
using zu::test::Sh;

namespace {

// Set once in RunDevice, in the forked process. The test process never sets its own copy and reads
// the same file through its path instead.
std::string g_log;  // the device's command log

// Opens, appends and closes for each command, so a line is in the file before DeviceSystem can
// call _exit, which does not flush stdio buffers. A null command is recorded as an empty line.
void LogCommand(const char* cmd) {
  FILE* fp = fopen(g_log.c_str(), "a");
  if (fp != nullptr) {
    fprintf(fp, "%s\n", cmd ? cmd : "");
    fclose(fp);
  }
}

// Stands in for system(): nothing is executed, and 0 tells the caller that the command succeeded.
// The comparison is exact, so only the bare word "reboot" ends the process; a longer command
// containing it is just logged.
int DeviceSystem(const char* cmd) {
  LogCommand(cmd);
  if (cmd != nullptr && strcmp(cmd, "reboot") == 0) _exit(0);  // the device goes down
  return 0;
}
// The caller gets an empty temporary file, so its first read meets end of file. Such a stream was
// not made by popen, which is why DevicePclose closes it with fclose.
FILE* DevicePopen(const char* cmd, const char* mode) {
  LogCommand(cmd);
  return tmpfile();
}
int DevicePclose(FILE* fp) { return fp ? fclose(fp) : -1; }

// A file that does not exist gives an empty string. The tests rely on this: after the log is
// unlinked, "" means that no command was run.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The device: runs until "reboot" or SIGKILL. Writes one byte to ready once it listens.
[[noreturn]] void RunDevice(const std::string& dir, int port, int ready) {
  // Each setup step that fails has its own exit code, 3 to 6. The parent does not look at the
  // code; it notices that the pipe closes without the ready byte.
  if (chdir(dir.c_str()) != 0) _exit(3);
  g_log = dir + "/commands.log";
  // A local is enough here, because the function never returns and the runner therefore lives as
  // long as the process.
  ZuCommandRunner runner = {DeviceSystem, DevicePopen, DevicePclose};
  // The runner and the root prefix are in place before the SDK starts, so no request can reach the
  // machine's real commands or its real network script.
  zuSetCommandRunner(&runner);
  zuSetRootPrefix((dir + "/root").c_str());
  FILE* fp = fopen("config.xml", "wb");
  if (fp == nullptr) _exit(4);
  std::string xml = sdktest::ConfigXml({{true, "127.0.0.1", port, "device"}});
  fwrite(xml.data(), 1, xml.size(), fp);
  fclose(fp);
  VAZ_UVE_Init(0, 0, nullptr);
  VID_IDE_TOOL_SDK::VID_IDE_TOOL_RAZNetProcInit();
  if (!VAZ_UVE_Start()) _exit(5);
  // Sent only after the start succeeded, so the parent does not try to connect too early.
  char c = 'R';
  if (write(ready, &c, 1) != 1) _exit(6);
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

// Owns the object of one answer and releases it with the type that came with it. A copy would
// release the same object twice, so Ask fills a Reply through a pointer. The initial values are
// those of a request that got no answer.
struct Reply {
  ZuErr result = ZU_ErrUnknow;
  std::string command;
  HCommonObj obj = nullptr;
  tagNetDataType type = NETDATA_TYPE_MAX;
  ~Reply() {
    if (obj != nullptr) NET_ReleaseFeedBackNetData(obj, type);
  }
  // Returns -99 when there is no object or no such key, a value that cannot be confused with the 0
  // and 1 the tests expect in "Result".
  int Int(const char* key) const {
    unsigned t = 0, len = 0;
    int v = -99;
    if (obj == nullptr || GetValueByKey(obj, key, &t, &v, &len) != ZU_ErrSuccess) return -99;
    return v;
  }
  // Accepts byte blocks only and stops at the first zero byte or at len, so a block without
  // terminator is not read past its end. "<missing>" keeps an absent key apart from an empty text,
  // which is the expected answer for "IP" while there is no eth0.
  std::string Text(const char* key) const {
    unsigned t = 0, len = 0;
    const char* p = nullptr;
    if (obj == nullptr || GetValueByKey(obj, key, &t, &p, &len) != ZU_ErrSuccess ||
        t != DC_TYPE_BINARY || p == nullptr) {
      return "<missing>";
    }
    return std::string(p, strnlen(p, len));
  }
};

class Central {
 public:
  // Any step that fails returns early and leaves the handle at -1, so callers must look at
  // Connected() before they ask anything. The constructor also moves the whole test process into
  // dir, where this side gets a config.xml of its own with an empty list.
  explicit Central(const std::string& dir, int port) {
    mkdir(dir.c_str(), 0755);
    if (chdir(dir.c_str()) != 0) return;
    FILE* fp = fopen("config.xml", "wb");
    if (fp == nullptr) return;
    std::string xml = sdktest::ConfigXml({});
    fwrite(xml.data(), 1, xml.size(), fp);
    fclose(fp);
    m_sdk = NET_Create();
    if (m_sdk == nullptr || !NET_Start(m_sdk)) return;
    if (NET_StartNetWork(m_sdk, "127.0.0.1", port, TYPE_CLIENT) != ZU_ErrSuccess) return;
    // The connection may come up after NET_StartNetWork has returned, so the handle is polled for
    // up to 10 seconds. It is copied out of the list before the list is given back.
    sdktest::WaitFor(
        [&] {
          tagRAZConnHndl* list = nullptr;
          int n = 0;
          if (NET_GetConnHndlsByAddr(m_sdk, "127.0.0.1", port, TYPE_CLIENT, &list, &n) ==
                  ZU_ErrSuccess &&
              n > 0) {
            m_conn = list[0];
          }
          NET_PutConnHndls(m_sdk, list);
          return m_conn.number >= 0;
        },
        10000);
  }
  ~Central() {
    if (m_sdk != nullptr) NET_Destroy(m_sdk);
  }
  bool Connected() const { return m_conn.number >= 0; }
  // A request; obj may be null (an empty object is sent then).
  // Generous: under emulation on a loaded machine a first answer can take seconds.
  void Ask(const char* command, HCommonObj obj, Reply* reply, int timeoutSec = 20) {
    // Only the substitute object is created and destroyed here; an object passed in remains the
    // caller's to destroy. The call blocks until the answer or the timeout, after which the
    // request object is no longer needed.
    HCommonObj empty = nullptr;
    if (obj == nullptr) {
      CreateCommonObj(&empty);
      obj = empty;
    }
    char cmd[64] = {0};
    void* data = nullptr;
    reply->result = NET_SendSyncMsgEx(m_sdk, m_conn, command, NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                      MSG_CATEGORY_REQUEST, cmd, &data, &reply->type, timeoutSec);
    reply->command = cmd;
    reply->obj = data;
    if (empty != nullptr) DestroyCommonObj(empty);
  }

 private:
  HANDLE_VID_IDE_SDK m_sdk = nullptr;
  tagRAZConnHndl m_conn = {-1};
};

// Adds key with the stored type a peer chose (0: not at all); texts go in as text.
void AddTyped(HCommonObj obj, const char* key, unsigned type, const char* text,
              const ZuSystemTime* t) {
  // The value pointer has a different shape for each type: a std::string, a pointer to a char
  // pointer, an int or a ZuSystemTime. The length is 1 except for a byte block, where it counts
  // the bytes including the terminator. Type 0 matches no branch and leaves the object unchanged.
  if (type == DC_TYPE_STRING) {
    std::string s(text);
    AddKeyValue(obj, key, DC_TYPE_STRING, &s, 1);
  } else if (type == DC_TYPE_BINARY) {
    char* p = const_cast<char*>(text);
    AddKeyValue(obj, key, DC_TYPE_BINARY, &p, static_cast<unsigned>(strlen(p) + 1));
  } else if (type == DC_TYPE_INT) {
    int v = 7;
    AddKeyValue(obj, key, DC_TYPE_INT, &v, 1);
  } else if (type == DC_TYPE_TIME) {
    AddKeyValue(obj, key, DC_TYPE_TIME, const_cast<ZuSystemTime*>(t), 1);
  }
}

// Builds the request for Command_SetNetInfo; the caller destroys it. A null argument leaves its
// key out, which serves both the "missing gateway" case and the loop that adds one key with
// another type.
HCommonObj NetInfo(const char* ip, const char* mask, const char* gw) {
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  const char* keys[3] = {"IP", "Mask", "Gateway"};
  const char* values[3] = {ip, mask, gw};
  for (int i = 0; i < 3; ++i) {
    if (values[i] == nullptr) continue;
    char* p = const_cast<char*>(values[i]);
    AddKeyValue(obj, keys[i], DC_TYPE_BINARY, &p, static_cast<unsigned>(strlen(p) + 1));
  }
  return obj;
}

// Runs the whole scenario inside the namespace and returns the collected failure texts; an empty
// string means success. The order matters: later steps depend on the interface and the script that
// earlier ones left behind, and the restart comes last because it ends the device.
std::string Body(const std::string& base) {
  std::string r;
  // A new network namespace starts with loopback down, and both processes talk over 127.0.0.1.
  r += Sh("ip link set lo up");
  const std::string devDir = base + "/device";
  mkdir(devDir.c_str(), 0755);
  mkdir((devDir + "/root").c_str(), 0755);
  mkdir((devDir + "/root/etc").c_str(), 0755);
  mkdir((devDir + "/root/etc/init.d").c_str(), 0755);
  const std::string script = devDir + "/root/etc/init.d/Net.sh";
  {
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // the fork. Its address ends in .9, which no later check expects: only the gateway is read
    // from the script.
    std::ofstream(script) << "#!/bin/bash\nifconfig eth0 198.51.100.9 netmask 255.255.255.0\n"
                             "route add default gw 198.51.100.1\n";
  }
  // Chosen before the fork so that both processes know the same port.
  int port = sdktest::FreePort();
  int ready[2];
  if (pipe(ready) != 0) return "pipe failed\n";
  // The device is forked before this process creates its SDK object, since a child inherits only
  // the thread that called fork.
  pid_t device = fork();
  if (device == 0) {
    close(ready[0]);
    RunDevice(devDir, port, ready[1]);
  }
  // With the parent's write end closed, a device that dies early closes the last one. poll then
  // returns at once and read gives 0, so the failure shows without waiting out the 20 seconds.
  close(ready[1]);
  pollfd p = {ready[0], POLLIN, 0};
  char c = 0;
  if (poll(&p, 1, 20000) != 1 || read(ready[0], &c, 1) != 1) {
    kill(device, SIGKILL);
    waitpid(device, nullptr, 0);
    return "the device did not start\n";
  }
  close(ready[0]);
  {
    // The replies below live in inner blocks, so each is released before central destroys the SDK.
    Central central(base + "/central", port);
    ZU_NS_CHECK(r, central.Connected());
    if (!central.Connected()) {
      kill(device, SIGKILL);
      waitpid(device, nullptr, 0);
      return r;
    }
    const std::string log = devDir + "/commands.log";

    // Clock.
    {
      Reply reply;
      central.Ask("Command_GetTime", nullptr, &reply);
      ZU_NS_CHECK(r, reply.result == ZU_ErrSuccess);
      ZU_NS_CHECK_EQ(r, "Command_GetTime", reply.command);
      ZuSystemTime t;
      // Zeroed so that a call which fills in nothing fails the year check below.
      memset(&t, 0, sizeof(t));
      unsigned type = 0, len = 0;
      ZU_NS_CHECK(r, reply.obj != nullptr &&
                         GetValueByKey(reply.obj, "GetTime", &type, &t, &len) == ZU_ErrSuccess);
      ZU_NS_CHECK(r, type == DC_TYPE_TIME && t.wYear >= 2020 && zuIsTimeValid(t));
    }
    // One request to set the clock. want is the expected "Result" and also decides the expected
    // log: the two commands for 1, nothing at all for 0.
    struct TimeCase {
      const char* name;
      bool has;
      ZuSystemTime t;
      int want;
      unsigned type;  // how the peer stores "SetTime"
    } times[] = {
        {"valid", true, {2025, 1, 0, 2, 3, 4, 5, 0}, 1, DC_TYPE_TIME},
        {"missing", false, {}, 0, DC_TYPE_TIME},
        {"month 13", true, {2025, 13, 0, 2, 3, 4, 5, 0}, 0, DC_TYPE_TIME},
        {"all zero", true, {}, 0, DC_TYPE_TIME},
        {"a text", true, {}, 0, DC_TYPE_STRING},
        {"a byte block", true, {}, 0, DC_TYPE_BINARY},
        {"an int", true, {}, 0, DC_TYPE_INT},
    };
    for (const TimeCase& tc : times) {
      // Each case starts without a log, so what is read afterwards belongs to this case alone.
      unlink(log.c_str());
      HCommonObj obj = nullptr;
      CreateCommonObj(&obj);
      // The text begins with a well-formed time on purpose: a device that parsed it instead of
      // refusing its type would run date and fail the empty-log check.
      AddTyped(obj, "SetTime", tc.has ? tc.type : 0, "2025-01-02 03:04:05 and a long tail",
               &tc.t);
      Reply reply;
      central.Ask("Command_SetTime", obj, &reply);
      DestroyCommonObj(obj);
      // A refusal is still an answer. The request itself succeeds for every case, and only
      // "Result" tells whether the time was accepted.
      ZU_NS_CHECK(r, reply.result == ZU_ErrSuccess);
      if (reply.Int("Result") != tc.want) r += std::string("SetTime ") + tc.name + ": wrong Result\n";
      std::string commands = ReadAll(log);
      if (tc.want == 1) {
        ZU_NS_CHECK_EQ(r, "date -s '2025-01-02 03:04:05'\nhwclock -w\n", commands);
      } else {
        ZU_NS_CHECK_EQ(r, "", commands);
      }
    }

    // Network settings: loopback only, then with eth0.
    {
      // Without eth0 the address and mask are empty and the MAC is all zeros, yet the gateway is
      // known because it comes from the script.
      Reply reply;
      central.Ask("Command_GetNetInfo", nullptr, &reply);
      ZU_NS_CHECK(r, reply.result == ZU_ErrSuccess);
      ZU_NS_CHECK_EQ(r, "", reply.Text("IP"));
      ZU_NS_CHECK_EQ(r, "", reply.Text("Mask"));
      ZU_NS_CHECK_EQ(r, "00-00-00-00-00-00", reply.Text("MAC"));
      ZU_NS_CHECK_EQ(r, "198.51.100.1", reply.Text("Gateway"));
    }
    r += Sh("ip link add eth0 type veth peer name dcpeer0");
    r += Sh("ip link set eth0 address 02:00:5e:00:53:01");
    r += Sh("ip link set eth0 up");
    r += Sh("ip addr add 198.51.100.10/25 dev eth0");
    {
      Reply reply;
      central.Ask("Command_GetNetInfo", nullptr, &reply);
      ZU_NS_CHECK_EQ(r, "198.51.100.10", reply.Text("IP"));
      ZU_NS_CHECK_EQ(r, "255.255.255.128", reply.Text("Mask"));
      ZU_NS_CHECK_EQ(r, "02-00-5e-00-53-01", reply.Text("MAC"));
      ZU_NS_CHECK_EQ(r, "198.51.100.1", reply.Text("Gateway"));
    }

    // The exact script that the first case below must produce. Since the later cases are refused,
    // the file has to keep this text to the end of the test.
    const std::string good =
        "#!/bin/bash\nifconfig eth0 198.51.100.20 netmask 255.255.255.0\n"
        "route add default gw 198.51.100.126\n";
    // The accepted case must stay first, because every case compares the script with the text it
    // writes. In "16 characters" the address has 15 characters, 16 bytes with the terminator, and
    // its last octet 2000 is above 255.
    struct NetCase {
      const char* name;
      const char* ip;
      const char* mask;
      const char* gw;
      int want;
    } nets[] = {
        {"valid", "198.51.100.20", "255.255.255.0", "198.51.100.126", 1},
        {"injection", "1;reboot", "255.255.255.0", "198.51.100.126", 0},
        {"16 characters", "198.51.100.2000", "255.255.255.0", "198.51.100.1266", 0},
        {"missing gateway", "198.51.100.21", "255.255.255.0", nullptr, 0},
        {"not an address", "198.51.100.21", "255.255.255.0", "gw", 0},
    };
    for (const NetCase& nc : nets) {
      HCommonObj obj = NetInfo(nc.ip, nc.mask, nc.gw);
      Reply reply;
      central.Ask("Command_SetNetInfo", obj, &reply);
      DestroyCommonObj(obj);
      ZU_NS_CHECK(r, reply.result == ZU_ErrSuccess);
      if (reply.Int("Result") != nc.want) r += std::string("SetNetInfo ") + nc.name + ": wrong Result\n";
      ZU_NS_CHECK_EQ(r, good, ReadAll(script));
    }
    // A peer that sends a text or a number where a byte block belongs: refused unread.
    for (const char* key : {"IP", "Mask", "Gateway"}) {
      for (unsigned type : {DC_TYPE_STRING, DC_TYPE_INT}) {
        // The first letter of the key picks the one value to leave out, and AddTyped then adds
        // that key as a text or as the int 7. For "Mask" the object holds a good IP and gateway
        // plus a mask of the wrong type, so the type alone is the reason to refuse.
        HCommonObj obj = NetInfo(key[0] == 'I' ? nullptr : "198.51.100.22",
                                 key[0] == 'M' ? nullptr : "255.255.255.0",
                                 key[0] == 'G' ? nullptr : "198.51.100.126");
        AddTyped(obj, key, type, "198.51.100.23", nullptr);
        Reply reply;
        central.Ask("Command_SetNetInfo", obj, &reply);
        DestroyCommonObj(obj);
        ZU_NS_CHECK(r, reply.result == ZU_ErrSuccess);
        if (reply.Int("Result") != 0) r += std::string("SetNetInfo typed ") + key + ": wrong Result\n";
        ZU_NS_CHECK_EQ(r, good, ReadAll(script));
      }
    }
    {
      // The gateway now comes from the new script, address and mask from the interface.
      Reply reply;
      central.Ask("Command_GetNetInfo", nullptr, &reply);
      // The accepted request wrote .20 into the script, but nothing ran the script, so the
      // interface still has .10.
      ZU_NS_CHECK_EQ(r, "198.51.100.10", reply.Text("IP"));
      ZU_NS_CHECK_EQ(r, "198.51.100.126", reply.Text("Gateway"));
    }

    // Restart: the reply arrives although the device ends at "reboot".
    unlink(log.c_str());
    {
      Reply reply;
      int64_t start = zu::test::MonotonicMs();
      // The recorder ends the device the moment it sees "reboot", so this call can only succeed if
      // the answer is sent before the command is run.
      central.Ask("Command_RestartDevice", nullptr, &reply);
      ZU_NS_CHECK(r, reply.result == ZU_ErrSuccess);
      ZU_NS_CHECK(r, reply.Int("Result") == 1);
      ZU_NS_CHECK(r, zu::test::MonotonicMs() - start < 3000);  // not held up by the restart
    }
    // The successful poll also reaps the child. waitpid must not be called for it again, so the
    // kill and second wait are for a device that is still running.
    bool ended = sdktest::WaitFor([&] { return waitpid(device, nullptr, WNOHANG) == device; }, 5000);
    ZU_NS_CHECK(r, ended);
    if (!ended) {
      kill(device, SIGKILL);
      waitpid(device, nullptr, 0);
    }
    // Read only after the device has ended, so the log is final.
    ZU_NS_CHECK_EQ(r, "reboot\n", ReadAll(log));
  }
  return r;
}

class DeviceCommands : public zu::test::TempDirTest {};

TEST_F(DeviceCommands, CentralReadsAndSetsTheDeviceOverTheNetwork) {
  // Without root, or where the namespace cannot be set up, the test is skipped with a reason
  // instead of failing.
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  std::string base = Dir();
  zu::test::NsRun run = RunInNetNs([base]() { return Body(base); });
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_EQ("", run.report);
}

}  // namespace
