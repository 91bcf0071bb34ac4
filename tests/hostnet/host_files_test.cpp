// The interfaces file and the commands of the host network setters, with a faked root and a
// command recorder: nothing reaches the host's files or shell.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "network/ZuHostNet.h"
#include "network/linux/ZuHostNetText.h"
#include "os/ZuSeams.h"

using zu::test::CommandRecorder;
using zu::test::RootPrefix;
using zu::test::TempDirTest;

namespace {

// The setters run against an interfaces file below a temporary root, while a recorder answers and
// logs their commands. A setter first checks the value's form, then compares it with the current
// one and stops if they are equal. If a backup file exists it edits the live file in place;
// otherwise it saves the live file as the backup and rebuilds the eth0 stanza from current values.
// A change ends with the networking restart, so tests choose the path by writing or omitting the
// backup and then check the files and the recorded commands.
const char kLive[] = "/etc/network/interfaces";
const char kBackup[] = "/etc/network/interfaces_backup";
const char kRestart[] = "/etc/init.d/networking restart";

// None of these can be the host's current address or mask, so every set is a change.
const char kNewAddress[] = "198.51.100.77";
const char kNewMask[] = "255.255.255.252";
const char kNewGateway[] = "198.51.100.254";
// The fixture's recorder answers route -n with this address, so the setters take it for the
// current gateway whatever the host's routes are.
const char kOldGateway[] = "198.51.100.1";

// Each key stands on exactly one line, so a sed edit of the whole file and an edit limited to the
// eth0 stanza must give the same text.
const char kSingleStanza[] =
    "# managed\n"
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "    address 198.51.100.10\n"
    "    netmask 255.255.255.0\n"
    "    gateway 198.51.100.1\n";

// A missing file reads as an empty string, so tests that care about absence ask Exists instead.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

typedef ZuErr (*Setter)(const char*);

// The sed text repeats the value literally, so a changed address constant must be changed in both
// places.
struct SetterCase {
  const char* name;
  Setter set;
  const char* value;
  const char* sed;  // the plain sed edit of the same change, with %s for the file
};

// Each edit deletes the key's line and inserts the new one, without indent, before an anchor line.
// The anchor is netmask for address and gateway, and gateway for netmask, so a new gateway line
// ends up above the mask.
const SetterCase kSetters[] = {
    {"address", zuSetLocalIPAddr, kNewAddress,
     "sed -e '/address/ d' -e '/netmask/i\\address 198.51.100.77' %s"},
    {"netmask", zuSetLocalIPMask, kNewMask,
     "sed -e '/netmask/ d' -e '/gateway/i\\netmask 255.255.255.252' %s"},
    {"gateway", zuSetGatewayIP, kNewGateway,
     "sed -e '/gateway/ d' -e '/netmask/i\\gateway 198.51.100.254' %s"},
};

// Root prefix and recorder are held by pointer so that a test can drop or replace them halfway,
// for example to change the answer to route -n.
class HostNetFiles : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_root.reset(new RootPrefix(Dir() + "/root"));
    m_recorder.reset(new CommandRecorder());
    m_recorder->On("route -n", 0, std::string(kOldGateway) + "\n");
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp, before the base fixture they were built on.
    m_recorder.reset();
    m_root.reset();
    TempDirTest::TearDown();
  }
  std::string Live() const { return zuRootPath(kLive); }
  std::string Backup() const { return zuRootPath(kBackup); }
  // Matches part of a command, so a false answer means that no recorded command contains the text
  // anywhere.
  bool Ran(const std::string& needle) const {
    for (const std::string& c : m_recorder->Commands()) {
      if (c.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // What the plain sed edit makes of the text.
  std::string SedResult(const SetterCase& c, const std::string& text) {
    std::string in = Path("sed_in");
    // The temporary stream closes at the end of this statement, so sed finds the complete text on
    // disk.
    std::ofstream(in, std::ios::binary) << text;
    char command[512];
    snprintf(command, sizeof(command), c.sed, in.c_str());
    std::string full = std::string(command) + " > " + Path("sed_out");
    // Calls the C library directly, past the recorder. That keeps this sed out of the recorded
    // commands, where the test checks that the setter ran none.
    EXPECT_EQ(0, ::system(full.c_str()));
    return ReadAll(Path("sed_out"));
  }

  std::unique_ptr<RootPrefix> m_root;
  std::unique_ptr<CommandRecorder> m_recorder;
};

TEST_F(HostNetFiles, EditOfASingleStanzaEqualsThePlainSedEdit) {
  for (const SetterCase& c : kSetters) {
    SCOPED_TRACE(c.name);
    m_root->Write(kLive, kSingleStanza);
    // An existing backup selects the in-place edit. Its odd content shows afterwards that the edit
    // did not renew it.
    m_root->Write(kBackup, "old\n");
    // Without this, the restart recorded for the previous setter would satisfy the check for the
    // next one.
    m_recorder->Clear();
    ASSERT_EQ(ZU_ErrSuccess, c.set(c.value));
    EXPECT_EQ(SedResult(c, kSingleStanza), ReadAll(Live()));
    EXPECT_TRUE(Ran(kRestart));
    EXPECT_FALSE(Ran("sed"));
    EXPECT_FALSE(Exists(Path("tempFile")));
    EXPECT_EQ("old\n", ReadAll(Backup()));
  }
}

// Keys must match as whole words within one stanza: hwaddress contains "address" but has to stay,
// and so do the address and mask of eth0:1, whose name begins with eth0.
TEST_F(HostNetFiles, EditTouchesOnlyTheKeyLinesOfTheEth0Stanza) {
  const std::string text =
      "auto eth0\n"
      "iface eth0 inet static\n"
      "    hwaddress ether 02:00:00:00:00:01\n"
      "    address 198.51.100.10\n"
      "    netmask 255.255.255.0\n"
      "    gateway 198.51.100.1\n"
      "\n"
      "auto eth0:1\n"
      "iface eth0:1 inet static\n"
      "address 198.51.100.11\n"
      "netmask 255.255.255.0\n";
  m_root->Write(kLive, text);
  m_root->Write(kBackup, "old\n");
  ASSERT_EQ(ZU_ErrSuccess, zuSetLocalIPAddr(kNewAddress));
  EXPECT_EQ(
      "auto eth0\n"
      "iface eth0 inet static\n"
      "    hwaddress ether 02:00:00:00:00:01\n"
      "address 198.51.100.77\n"
      "    netmask 255.255.255.0\n"
      "    gateway 198.51.100.1\n"
      "\n"
      "auto eth0:1\n"
      "iface eth0:1 inet static\n"
      "address 198.51.100.11\n"
      "netmask 255.255.255.0\n",
      ReadAll(Live()));
}

// A new mask normally goes before the gateway line. With none there, it becomes the last option of
// the stanza, ahead of the closing comment and the blank line, so that it does not slip into eth1.
TEST_F(HostNetFiles, EditWithoutAnchorAppendsToTheStanzaAndKeepsTheMask) {
  // No gateway line: the mask used to be deleted for good.
  const std::string text =
      "iface eth0 inet static\n"
      "  address 198.51.100.10\n"
      "  netmask 255.255.255.0\n"
      "# end of eth0\n"
      "\n"
      "iface eth1 inet dhcp\n";
  m_root->Write(kLive, text);
  m_root->Write(kBackup, "old\n");
  ASSERT_EQ(ZU_ErrSuccess, zuSetLocalIPMask(kNewMask));
  EXPECT_EQ(
      "iface eth0 inet static\n"
      "  address 198.51.100.10\n"
      "netmask 255.255.255.252\n"
      "# end of eth0\n"
      "\n"
      "iface eth1 inet dhcp\n",
      ReadAll(Live()));
}

// The address and netmask lines here belong to eth1. Finding no eth0 stanza must be an error
// without a restart, not a reason to edit the nearest match.
TEST_F(HostNetFiles, EditOfAFileWithoutEth0StanzaFailsAndChangesNothing) {
  const std::string text = "iface eth1 inet static\naddress 198.51.100.10\nnetmask 255.255.255.0\n";
  m_root->Write(kLive, text);
  m_root->Write(kBackup, "old\n");
  EXPECT_EQ(ZU_ErrUnknow, zuSetLocalIPAddr(kNewAddress));
  EXPECT_EQ(text, ReadAll(Live()));
  EXPECT_FALSE(Ran(kRestart));
}

TEST_F(HostNetFiles, RebuildWritesTheStanzaWithTheCurrentValues) {
  m_root->Write(kLive, kSingleStanza);
  // No backup was written, so this call takes the rebuild path and must first save the live file
  // as it was.
  ASSERT_EQ(ZU_ErrSuccess, zuSetGatewayIP(kNewGateway));
  EXPECT_EQ(kSingleStanza, ReadAll(Backup()));
  char address[16] = {0};
  char mask[16] = {0};
  // The expected text uses the same readers as the rebuild, so the test holds whatever address and
  // mask the host has.
  ASSERT_EQ(ZU_ErrSuccess, zuGetLocalIPAddr(address));
  ASSERT_EQ(ZU_ErrSuccess, zuGetLocalIPMask(mask));
  EXPECT_EQ(std::string("auto eth0\niface eth0 inet static\naddress ") + address + "\nnetmask " +
                mask + "\ngateway 198.51.100.254\n",
            ReadAll(Live()));
  EXPECT_TRUE(Ran(kRestart));
}

TEST_F(HostNetFiles, RebuildWithoutDefaultRouteWritesNoGatewayLine) {
  // Emptied first so that the old recorder is gone before the next is built. A single reset with a
  // new object would construct the second while the first still stands and destroy the first one
  // last.
  m_recorder.reset();
  m_recorder.reset(new CommandRecorder());
  m_recorder->On("route -n", 0, "");
  m_root->Write(kLive, kSingleStanza);
  ASSERT_EQ(ZU_ErrSuccess, zuSetLocalIPAddr(kNewAddress));
  std::string live = ReadAll(Live());
  // An empty route answer must leave the line out entirely, since a gateway keyword without a
  // value would be a broken entry.
  EXPECT_EQ(std::string::npos, live.find("gateway")) << live;
  EXPECT_NE(std::string::npos, live.find("address 198.51.100.77\n")) << live;
}

// A runner whose pipes cannot be opened: every read of the gateway fails.
FILE* FailingPopen(const char*, const char*) { return nullptr; }
// Answers success, so the failure in the test below can come only from the pipe that does not
// open.
int NoSystem(const char*) { return 0; }
int NoPclose(FILE*) { return 0; }

TEST_F(HostNetFiles, RebuildWithAFailingReadLeavesTheFile) {
  m_recorder.reset();
  ZuCommandRunner runner = {NoSystem, FailingPopen, NoPclose};
  zuSetCommandRunner(&runner);
  m_root->Write(kLive, kSingleStanza);
  // EXPECT rather than ASSERT, because leaving the test here would skip the next line and keep
  // this runner installed for later tests.
  EXPECT_EQ(ZU_ErrUnknow, zuSetLocalIPAddr(kNewAddress));
  zuSetCommandRunner(nullptr);
  EXPECT_EQ(kSingleStanza, ReadAll(Live()));
  // No backup either: the values are read before the first write, so a failed read leaves nothing
  // half done.
  EXPECT_FALSE(Exists(Backup()));
}

// The value equals the recorder's route answer, so the setter reports success early, without
// backup, rewrite or restart.
TEST_F(HostNetFiles, CurrentValueChangesNothing) {
  m_root->Write(kLive, kSingleStanza);
  EXPECT_EQ(ZU_ErrSuccess, zuSetGatewayIP(kOldGateway));
  EXPECT_EQ(kSingleStanza, ReadAll(Live()));
  EXPECT_FALSE(Exists(Backup()));
  EXPECT_FALSE(Ran(kRestart));
}

TEST_F(HostNetFiles, ValuesThatAreNotDottedAddressesAreRefusedBeforeAnyChange) {
  const char* bad[] = {"198.51.100.7;reboot", "198.51.100.7\nup reboot", "1.2.3",
                       "$(reboot)",           "198.51.100.7 ",             "",
                       "198.51.100.7`id`",    "1234567890123456"};
  const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 1};
  // The second pass has a backup in place, so the check is shown to come before both the rebuild
  // and the edit.
  for (int withBackup = 0; withBackup < 2; ++withBackup) {
    m_root->Write(kLive, kSingleStanza);
    if (withBackup) m_root->Write(kBackup, "old\n");
    for (const char* value : bad) {
      SCOPED_TRACE(value);
      m_recorder->Clear();
      for (const SetterCase& c : kSetters) EXPECT_EQ(ZU_ErrParamerErr, c.set(value)) << c.name;
      IpPair pair;
      memset(&pair, 0, sizeof(pair));
      snprintf(pair.ip, sizeof(pair.ip), "%s", value);
      snprintf(pair.mask, sizeof(pair.mask), "255.255.255.0");
      EXPECT_EQ(ZU_ErrParamerErr, zuAddIP(mac, pair));
      EXPECT_EQ(ZU_ErrParamerErr, zuSaveIpForever("eth0", &pair, 1, 1));
      // The first pair is good and only the second mask is bad, so the whole list has to be
      // checked before anything is written.
      IpPair pairs[2];
      memset(pairs, 0, sizeof(pairs));
      snprintf(pairs[0].ip, 16, "198.51.100.7");
      snprintf(pairs[0].mask, 16, "255.255.255.0");
      snprintf(pairs[1].ip, 16, "198.51.100.8");
      snprintf(pairs[1].mask, 16, "%s", value);
      EXPECT_EQ(ZU_ErrParamerErr, zuSaveIpForever("eth0", pairs, 2, 1));
      // Not even the gateway query may have run, since a refused value must not get that far.
      EXPECT_TRUE(m_recorder->Commands().empty());
      EXPECT_EQ(kSingleStanza, ReadAll(Live()));
      EXPECT_EQ(withBackup != 0, Exists(Backup()));
    }
  }
  EXPECT_EQ(ZU_ErrParamerErr, zuSetLocalIPAddr(nullptr));
}

// The first pair becomes eth0 and pair i becomes eth0:i. The gateway line belongs to the eth0
// stanza alone and appears only if the route query gives one; effectNow decides about the restart.
TEST_F(HostNetFiles, SaveForeverWritesEth0AndItsAliases) {
  m_root->Write(kLive, kSingleStanza);
  IpPair pairs[3];
  memset(pairs, 0, sizeof(pairs));
  const char* ips[3] = {"198.51.100.10", "198.51.100.11", "198.51.100.12"};
  for (int i = 0; i < 3; ++i) {
    snprintf(pairs[i].ip, 16, "%s", ips[i]);
    snprintf(pairs[i].mask, 16, "255.255.255.0");
  }
  struct Case {
    const char* route;
    int effectNow;
    const char* want;
  } cases[] = {
      {"198.51.100.1\n", 1,
       "auto eth0\niface eth0 inet static\naddress 198.51.100.10\nnetmask 255.255.255.0\n"
       "gateway 198.51.100.1\n\n"
       "auto eth0:1\niface eth0:1 inet static\naddress 198.51.100.11\nnetmask 255.255.255.0\n"
       "auto eth0:2\niface eth0:2 inet static\naddress 198.51.100.12\nnetmask 255.255.255.0\n"},
      {"", 0,
       "auto eth0\niface eth0 inet static\naddress 198.51.100.10\nnetmask 255.255.255.0\n\n"
       "auto eth0:1\niface eth0:1 inet static\naddress 198.51.100.11\nnetmask 255.255.255.0\n"
       "auto eth0:2\niface eth0:2 inet static\naddress 198.51.100.12\nnetmask 255.255.255.0\n"},
  };
  for (const Case& c : cases) {
    m_recorder.reset();
    m_recorder.reset(new CommandRecorder());
    m_recorder->On("route -n", 0, c.route);
    // In the second pass a backup exists already, yet the file is still written whole. Putting the
    // live text back first makes the expected backup the same in both passes.
    m_root->Write(kLive, kSingleStanza);
    ASSERT_EQ(ZU_ErrSuccess, zuSaveIpForever("eth0", pairs, 3, c.effectNow));
    EXPECT_EQ(c.want, ReadAll(Live()));
    EXPECT_EQ(kSingleStanza, ReadAll(Backup()));
    EXPECT_EQ(c.effectNow != 0, Ran(kRestart));
  }
  // Only eth0 is accepted here, with at least one pair and a non-null array.
  EXPECT_EQ(ZU_ErrParamerErr, zuSaveIpForever("eth1", pairs, 1, 0));
  EXPECT_EQ(ZU_ErrParamerErr, zuSaveIpForever("eth0", pairs, 0, 0));
  EXPECT_EQ(ZU_ErrParamerErr, zuSaveIpForever("eth0", nullptr, 1, 0));
}

TEST_F(HostNetFiles, ReadersOfCommandOutput) {
  struct Case {
    const char* output;
    const char* want;
  } gateways[] = {{"198.51.100.1\n", "198.51.100.1"},
                  {"198.51.100.1\n198.51.100.2\n", "198.51.100.1"},
                  {"", ""},
                  {"123456789012345678901234\n", "123456789012345"}};
  for (const Case& c : gateways) {
    m_recorder.reset();
    m_recorder.reset(new CommandRecorder());
    m_recorder->On("route -n", 0, c.output);
    // One byte more than the 16 the reader may use: the long answer is cut to 15 digits and a
    // terminator, and the last byte must keep its x.
    char gw[17];
    memset(gw, 'x', sizeof(gw));
    ASSERT_EQ(ZU_ErrSuccess, zuGetGatewayIp(gw));
    EXPECT_STREQ(c.want, gw);
    EXPECT_EQ('x', gw[16]);
  }
  EXPECT_EQ(ZU_ErrParamerErr, zuGetGatewayIp(nullptr));

  // The resolver file is read through the root prefix; 15 bytes, no terminator added.
  m_recorder.reset();
  m_root->Write("/etc/resolv.conf", "nameserver 198.51.100.53\nnameserver 198.51.100.54\n");
  char dns[20];
  memset(dns, 0, sizeof(dns));
  dns[15] = 'x';
  ASSERT_EQ(ZU_ErrSuccess, zuGetDNSServer(dns));
  // The first address and its line break take 14 bytes, so the 15th is the 1 that starts the next
  // address. The x at index 15 shows that nothing follows, so a caller has to zero its buffer
  // beforehand.
  EXPECT_EQ(std::string("198.51.100.53\n1x"), std::string(dns));
  EXPECT_FALSE(Exists(Path("DNSTempFile")));
}

// The recorder's numbers are wait statuses, with the exit code in the high byte: 256 is exit code
// 1 and 3 << 8 is exit code 3. A plain 9 means killed by signal 9 and maps to -2, while -1 stands
// for a shell that could not be started.
TEST_F(HostNetFiles, ExecScriptAnswersExitStatusSignalAndShellFailure) {
  struct Case {
    int status;
    int want;
  } cases[] = {{0, 0}, {256, 1}, {3 << 8, 3}, {9, -2}, {-1, -1}};
  for (const Case& c : cases) {
    m_recorder->On("case" + std::to_string(c.status), c.status);
    EXPECT_EQ(c.want, exec_script(("case" + std::to_string(c.status)).c_str())) << c.status;
  }
  EXPECT_EQ(-1, exec_script(nullptr));
}

}  // namespace
