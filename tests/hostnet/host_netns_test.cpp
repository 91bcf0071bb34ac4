// Host network readers and address changes against real interfaces, inside network and UTS
// namespaces of the test's own: a veth pair "eth0" / "hnpeer0" with aliases and a default
// route. ifconfig, route, ip and cat reach the shell; every other command (the networking
// restart above all) is only recorded.

#include <stdio.h>
#include <string.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZuNetNs.h"
#include "ZuTestSupport.h"
#include "network/ZuHostNet.h"
#include "os/ZuSeams.h"

using zu::test::CommandRecorder;
using zu::test::NsRun;
using zu::test::RootPrefix;
using zu::test::RunInNetNs;
using zu::test::Sh;
using zu::test::TempDirTest;

namespace {

// Each test runs a callback inside fresh namespaces, where it builds interfaces with Sh, calls the
// library and compares the answers with what the kernel shows. Failed setup and failed checks
// gather in the text r, which the callback returns and Expect judges outside, an empty text
// meaning success. A recorder must exist before the library is called, because it decides which of
// the library's commands reach the shell. Creating namespaces needs root, so the tests skip
// without it.
std::unique_ptr<CommandRecorder> ShellRecorder() {
  std::unique_ptr<CommandRecorder> rec(new CommandRecorder());
  for (const char* p : {"ifconfig ", "route ", "ip ", "cat "}) rec->PassToShell(p);
  return rec;
}

std::string MacText(const unsigned char* mac, char sep) {
  // Six pairs of digits and five separators make 17 characters, plus the terminator.
  char text[18];
  snprintf(text, sizeof(text), "%02x%c%02x%c%02x%c%02x%c%02x%c%02x", mac[0], sep, mac[1], sep,
           mac[2], sep, mac[3], sep, mac[4], sep, mac[5]);
  return text;
}

// The hardware address as "ip" shows it (sysfs still shows the host's namespace).
std::string SysMac(const char* ifname) {
  std::string command = std::string("ip -o link show ") + ifname + " 2>/dev/null";
  // Opened directly, not through the recorder, so this independent reading does not show up among
  // the library's commands.
  FILE* fp = popen(command.c_str(), "r");
  if (fp == nullptr) return "";
  char buf[1024] = {0};
  size_t n = fread(buf, 1, sizeof(buf) - 1, fp);
  pclose(fp);
  std::string text(buf, n);
  size_t at = text.find("link/ether ");
  // 11 is the length of "link/ether " and 17 that of the address behind it. An interface without
  // that marker gives an empty text, as a failed command does.
  return at == std::string::npos ? "" : text.substr(at + 11, 17);
}

void Expect(const NsRun& run) {
  // The skip returns from this function only, so a test should have nothing after its call to
  // Expect.
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_EQ("", run.report);
}

// The order matters: the pair must exist before its ends can go up, and the route is accepted only
// once eth0 is up with an address whose /24 contains 198.51.100.1. The returned text joins what
// the steps reported and belongs in the caller's report.
std::string MakeEth0() {
  std::string r;
  for (const char* c : {"ip link set lo up", "ip link add eth0 type veth peer name hnpeer0",
                        "ip link set eth0 up", "ip link set hnpeer0 up",
                        "ip addr add 198.51.100.10/24 dev eth0",
                        "route add default gw 198.51.100.1"}) {
    r += Sh(c);
  }
  return r;
}

TEST(HostNetNamespace, ReadersSeeTheActiveInterface) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  Expect(RunInNetNs([]() {
    std::string r;
    std::unique_ptr<CommandRecorder> rec = ShellRecorder();
    // Nothing but loopback is up at this point, which gives the first checks a namespace without
    // an active card.
    r += Sh("ip link set lo up");
    // Loopback only: success, buffers untouched.
    char ip[16] = "untouched";
    char mask[16] = "untouched";
    unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
    ZU_NS_CHECK(r, zuGetLocalIPAddr(ip) == ZU_ErrSuccess);
    ZU_NS_CHECK(r, zuGetLocalIPMask(mask) == ZU_ErrSuccess);
    ZU_NS_CHECK(r, zuGetLocalMac(mac) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "untouched", ip);
    ZU_NS_CHECK_EQ(r, "untouched", mask);
    ZU_NS_CHECK_EQ(r, "01:02:03:04:05:06", MacText(mac, ':'));
    // Unlike the address readers, the gateway reader does write when it finds nothing: the x must
    // be replaced by an empty text.
    char gw[16] = "x";
    ZU_NS_CHECK(r, zuGetGatewayIp(gw) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "", gw);

    r += MakeEth0();
    ZU_NS_CHECK(r, zuGetLocalIPAddr(ip) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "198.51.100.10", ip);
    ZU_NS_CHECK(r, zuGetLocalIPMask(mask) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "255.255.255.0", mask);
    ZU_NS_CHECK(r, zuGetLocalMac(mac) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, SysMac("eth0"), MacText(mac, ':'));
    char macText[18];
    ZU_NS_CHECK(r, zuGetLocalMacFormat(macText) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, MacText(mac, '-'), macText);
    ZU_NS_CHECK(r, zuGetGatewayIp(gw) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "198.51.100.1", gw);

    // eth0 and hnpeer0 besides lo; only eth0 with phyonly; lo counted without it.
    ZU_NS_CHECK(r, zuGetLocalMacEx(nullptr, 0) == 2);
    unsigned char macs[4][6];
    // The last argument is phyonly. With it set, hnpeer0 is left out although it is up and has a
    // MAC, so one entry remains.
    ZU_NS_CHECK(r, zuGetLocalMacEx2(macs, 4, 1) == 1);
    ZU_NS_CHECK_EQ(r, SysMac("eth0"), MacText(macs[0], ':'));
    // A null array with size 0 only counts, here lo, eth0 and hnpeer0.
    ZU_NS_CHECK(r, zuGetLocalMacEx2(nullptr, 0, 0) == 3);
    // The result is limited by the array: two interfaces qualify, but with room for one the answer
    // is 1.
    ZU_NS_CHECK(r, zuGetLocalMacEx(macs, 1) == 1);

    IpPair pairs[4];
    // The size goes in as the capacity of the array and comes back as the number of pairs found.
    int size = 4;
    ZU_NS_CHECK(r, zuGetIPs(mac, pairs, &size) == ZU_ErrSuccess);
    ZU_NS_CHECK(r, size == 1);
    ZU_NS_CHECK_EQ(r, "198.51.100.10", pairs[0].ip);
    IpPair one;
    ZU_NS_CHECK(r, zuGetIPByName("eth0", &one) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "255.255.255.0", one.mask);
    // Names must match in full; eth is only the beginning of eth0.
    ZU_NS_CHECK(r, zuGetIPByName("eth", &one) == ZU_ErrNotExist);
    IpPair2 all[4];
    int count = 4;
    ZU_NS_CHECK(r, zuGetAllIP(all, &count) == ZU_ErrSuccess);
    // Only interfaces with an IPv4 address are listed, so hnpeer0 is missing and lo and eth0
    // remain.
    ZU_NS_CHECK(r, count == 2);
    ZU_NS_CHECK_EQ(r, "lo", all[0].name);
    ZU_NS_CHECK_EQ(r, "127.0.0.1", all[0].ip);
    ZU_NS_CHECK_EQ(r, "eth0", all[1].name);
    // Too small an array is no error: the list is cut to one entry, and the caller cannot tell
    // that there were more.
    count = 1;
    ZU_NS_CHECK(r, zuGetAllIP(all, &count) == ZU_ErrSuccess);
    ZU_NS_CHECK(r, count == 1);

    // Down: nothing is active any more.
    r += Sh("ip link set eth0 down");
    // The buffer still holds the address read earlier, so it is reset to show that the next call
    // writes nothing.
    strcpy(ip, "untouched");
    ZU_NS_CHECK(r, zuGetLocalIPAddr(ip) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "untouched", ip);

    char name[256];
    // The test's own UTS namespace keeps this name away from the host.
    ZU_NS_CHECK(r, zuSetHostName("hostnet-ns") == ZU_ErrSuccess);
    ZU_NS_CHECK(r, zuGetHostName(name) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "hostnet-ns", name);
    return r;
  }));
}

// Aliases 0 and 2 exist at the start, which leaves a gap at 1. The first added address has to fill
// the gap as eth0:1, and only the next one goes behind the highest alias, as eth0:3.
TEST(HostNetNamespace, AliasAddressesComeAndGo) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  Expect(RunInNetNs([]() {
    std::string r;
    std::unique_ptr<CommandRecorder> rec = ShellRecorder();
    r += MakeEth0();
    r += Sh("ifconfig eth0:0 198.51.100.20 netmask 255.255.255.0");
    r += Sh("ifconfig eth0:2 198.51.100.22 netmask 255.255.255.0");
    unsigned char mac[6];
    ZU_NS_CHECK(r, zuGetLocalMac(mac) == ZU_ErrSuccess);
    IpPair pair;
    memset(&pair, 0, sizeof(pair));
    strcpy(pair.ip, "198.51.100.21");
    strcpy(pair.mask, "255.255.255.128");
    ZU_NS_CHECK(r, zuAddIP(mac, pair) == ZU_ErrSuccess);
    IpPair got;
    ZU_NS_CHECK(r, zuGetIPByName("eth0:1", &got) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "198.51.100.21", got.ip);
    ZU_NS_CHECK_EQ(r, "255.255.255.128", got.mask);
    // The next one goes behind the highest alias.
    strcpy(pair.ip, "198.51.100.23");
    ZU_NS_CHECK(r, zuAddIP(mac, pair) == ZU_ErrSuccess);
    ZU_NS_CHECK(r, zuGetIPByName("eth0:3", &got) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "198.51.100.23", got.ip);

    IpPair pairs[8];
    int size = 8;
    ZU_NS_CHECK(r, zuGetIPs(mac, pairs, &size) == ZU_ErrSuccess);
    // Five pairs share the MAC: eth0 itself with .10 and the aliases 0 to 3 with .20, .21, .22 and
    // .23.
    ZU_NS_CHECK(r, size == 5);

    // A MAC no interface has, and one of a card that is not eth0.
    unsigned char other[6] = {0x02, 0, 0, 0, 0, 0x99};
    // The MAC selects the card, so an unknown one has to fail before any alias is made.
    ZU_NS_CHECK(r, zuAddIP(other, pair) == ZU_ErrNoResources);
    r += Sh("ip link set hnpeer0 name eth1");
    r += Sh("ip addr add 198.51.100.30/24 dev eth1");
    unsigned char eth1[6];
    // The peer's MAC is read back as bytes because zuAddIP takes six raw bytes, not text.
    sscanf(SysMac("eth1").c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &eth1[0], &eth1[1], &eth1[2],
           &eth1[3], &eth1[4], &eth1[5]);
    strcpy(pair.ip, "198.51.100.31");
    strcpy(pair.mask, "255.255.255.0");
    // Aliases are always eth0's: the first eth0:N not among the MAC's interfaces.
    ZU_NS_CHECK(r, zuAddIP(eth1, pair) == ZU_ErrSuccess);
    ZU_NS_CHECK(r, zuGetIPByName("eth1:0", &got) == ZU_ErrNotExist);
    // The MAC of eth1 has one interface, eth1 itself, so no eth0:N is among its interfaces and N
    // is 0.
    ZU_NS_CHECK(r, zuGetIPByName("eth0:0", &got) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "198.51.100.31", got.ip);

    // The mask stays empty on purpose: removal finds the interface by its address alone, here
    // eth0:1.
    memset(&pair, 0, sizeof(pair));
    strcpy(pair.ip, "198.51.100.21");
    ZU_NS_CHECK(r, zuRemoveIP(pair) == ZU_ErrSuccess);
    ZU_NS_CHECK(r, zuGetIPByName("eth0:1", &got) == ZU_ErrNotExist);
    ZU_NS_CHECK(r, zuGetIPByName("eth0:0", &got) == ZU_ErrSuccess);
    strcpy(pair.ip, "198.51.100.99");
    // No interface has this address, and removing it still counts as success.
    ZU_NS_CHECK(r, zuRemoveIP(pair) == ZU_ErrSuccess);
    // Alias changes act on the running interfaces, so none of the calls above may have asked for a
    // networking restart.
    for (const std::string& c : rec->Commands()) {
      ZU_NS_CHECK(r, c.find("networking") == std::string::npos);
    }
    return r;
  }));
}

// An interface whose name carries shell syntax: nothing reaches the shell for it. Nothing here
// is passed to the shell either, so a regression is only recorded.
TEST(HostNetNamespace, HostileInterfaceNamesRunNoCommand) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  Expect(RunInNetNs([]() {
    std::string r;
    std::unique_ptr<CommandRecorder> rec(new CommandRecorder());
    r += Sh("ip link set lo up");
    // The single quotes keep the test's own shell from interpreting the names, so the kernel gets
    // them literally.
    r += Sh("ip link add 'e;true' type veth peer name 'x$(true)'");
    r += Sh("ip link set 'e;true' up");
    r += Sh("ip link set 'x$(true)' up");
    r += Sh("ip addr add 198.51.100.77/24 dev 'e;true'");
    r += Sh("ip addr add 198.51.100.88/24 dev 'x$(true)'");
    // Must stay before the first check: up to here r holds only setup output, so a non-empty text
    // means a kernel that refuses such names, not a failed check.
    if (!r.empty()) return "SKIP:the kernel refused the interface names: " + r;
    IpPair pair;
    for (const char* ip : {"198.51.100.77", "198.51.100.88"}) {
      memset(&pair, 0, sizeof(pair));
      strcpy(pair.ip, ip);
      // The interface is found by its address, but its name fails the plain-name rule, so the call
      // is refused instead of building a command.
      ZU_NS_CHECK(r, zuRemoveIP(pair) == ZU_ErrRefused);
    }
    // Read with an ioctl: the name must not meet a shell here either.
    unsigned char mac[6] = {0};
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strcpy(ifr.ifr_name, "e;true");
    ZU_NS_CHECK(r, fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &ifr) == 0);
    if (fd >= 0) close(fd);
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    memset(&pair, 0, sizeof(pair));
    strcpy(pair.ip, "198.51.100.78");
    strcpy(pair.mask, "255.255.255.0");
    // This MAC belongs to e;true, yet the call may succeed because the alias is named after eth0.
    // There is no eth0 in this namespace; the recorder answers for the command.
    ZU_NS_CHECK(r, zuAddIP(mac, pair) == ZU_ErrSuccess);
    std::vector<std::string> commands = rec->Commands();
    // One command in total also proves that the two refused removals before it ran none.
    ZU_NS_CHECK(r, commands.size() == 1);
    for (const std::string& c : commands) {
      ZU_NS_CHECK_EQ(r, "ifconfig eth0:0 198.51.100.78 netmask 255.255.255.0", c);
    }
    return r;
  }));
}

// Adds nothing to the base fixture; it exists so that the test below has a directory of its own
// for the root prefix.
class HostNetNamespaceFiles : public TempDirTest {};

// Here the file setters meet a real eth0, so the address, mask and gateway they compare and write
// come from the namespace instead of canned answers.
TEST_F(HostNetNamespaceFiles, SettersEditTheFileAndOnlyRecordTheRestart) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string root = Dir() + "/root";
  Expect(RunInNetNs([&root]() {
    std::string r;
    std::unique_ptr<CommandRecorder> rec = ShellRecorder();
    RootPrefix prefix(root);
    r += MakeEth0();
    prefix.Write("/etc/resolv.conf", "# scratch\nnameserver 198.51.100.53\n");
    // The reader copies at most 15 bytes without a terminator, so the zeroed 16th byte is what
    // ends the text. The comment line before the nameserver must be skipped.
    char dns[16] = {0};
    ZU_NS_CHECK(r, zuGetDNSServer(dns) == ZU_ErrSuccess);
    ZU_NS_CHECK_EQ(r, "198.51.100.53\n", dns);

    prefix.Write("/etc/network/interfaces",
                 "auto eth0\niface eth0 inet static\naddress 198.51.100.10\n"
                 "netmask 255.255.255.0\ngateway 198.51.100.1\n");
    ZU_NS_CHECK(r, zuSetLocalIPMask("255.255.255.0") == ZU_ErrSuccess);  // current: no change
    // There is no backup, so this rebuilds the stanza: address and mask are read from eth0 and
    // only the gateway is new.
    ZU_NS_CHECK(r, zuSetGatewayIP("198.51.100.2") == ZU_ErrSuccess);
    std::ifstream in(zuRootPath("/etc/network/interfaces"));
    std::stringstream ss;
    ss << in.rdbuf();
    ZU_NS_CHECK_EQ(r,
                   "auto eth0\niface eth0 inet static\naddress 198.51.100.10\n"
                   "netmask 255.255.255.0\ngateway 198.51.100.2\n",
                   ss.str());
    // Exactly one restart is expected, from the gateway change. The mask call before it set the
    // current value and must not have caused one.
    int restarts = 0;
    for (const std::string& c : rec->Commands()) {
      if (c == "/etc/init.d/networking restart") ++restarts;
    }
    ZU_NS_CHECK(r, restarts == 1);
    return r;
  }));
}

}  // namespace
