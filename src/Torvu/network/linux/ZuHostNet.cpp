/*
 * Reads and changes the IPv4 settings of the host. Queries open a short-lived socket, take the
 * kernel's interface list and ask for flags, addresses or MACs by name, while gateway and DNS
 * server come from shell pipelines. Lasting changes rewrite the interfaces file and can restart
 * networking; temporary ones run ifconfig through exec_script. Calls keep no state in memory, so
 * the system's files and interfaces are all they share. The last functions check or format
 * addresses without touching the system.
 */
#include "network/ZuHostNet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZuInternal.h"
#include "ZuSafeFile.h"
#include "network/linux/ZuHostNetText.h"
#include "os/ZuSeams.h"

namespace {

const char kInterfaces[] = "/etc/network/interfaces";
const char kInterfacesBackup[] = "/etc/network/interfaces_backup";
const char kRestart[] = "/etc/init.d/networking restart";
// Where struct ifreq has 40 bytes this gives room for 409 entries.
const int kListBytes = 16384;

// A datagram socket for the interface ioctls, closed on scope exit.
zu::internal::UniqueFd QuerySocket() {
  return zu::internal::UniqueFd(socket(AF_INET, SOCK_DGRAM, 0));
}

// The kernel's interface list (SIOCGIFCONF): interfaces with an IPv4 address, aliases
// included. Entries are counted by ifc_len / sizeof(struct ifreq), whose size differs
// between targets.
class IfList {
 public:
  explicit IfList(int fd) : m_buf(kListBytes / sizeof(struct ifreq)) {
    struct ifconf ifc;
    memset(&ifc, 0, sizeof(ifc));
    // Room on entry, bytes filled on return: three entries of 40 bytes come back as 120, which
    // gives a count of 3.
    ifc.ifc_len = static_cast<int>(m_buf.size() * sizeof(struct ifreq));
    ifc.ifc_req = m_buf.data();
    if (ioctl(fd, SIOCGIFCONF, &ifc) == 0) {
      m_ok = true;
      m_count = static_cast<int>(static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq));
    }
  }
  bool ok() const { return m_ok; }
  int count() const { return m_count; }
  // The pointer leads into m_buf, so it is valid only as long as the list; i must be below
  // count().
  const char* name(int i) const { return m_buf[i].ifr_name; }

 private:
  std::vector<struct ifreq> m_buf;
  bool m_ok = false;
  int m_count = 0;
};

// One query by interface name; false when the ioctl fails.
bool Query(int fd, const char* name, unsigned long request, struct ifreq* ifr) {
  // Clears the whole structure, so name must not point into *ifr.
  memset(ifr, 0, sizeof(*ifr));
  snprintf(ifr->ifr_name, IFNAMSIZ, "%.*s", IFNAMSIZ - 1, name);
  return ioctl(fd, request, ifr) == 0;
}

// The argument must come from a SIOCGIFFLAGS query, since the flags share their storage with the
// other results.
bool Active(const struct ifreq& flags) {
  return (flags.ifr_flags & IFF_UP) != 0 && (flags.ifr_flags & IFF_LOOPBACK) == 0;
}

void AddrText(const struct sockaddr& sa, char* out16) {
  struct sockaddr_in sin;
  memcpy(&sin, &sa, sizeof(sin));
  inet_ntop(AF_INET, &sin.sin_addr, out16, 16);
}

// Having no active interface is kept apart from a failure because ReadChosen reports it as
// success.
enum ChooseResult { kChosen, kNoneActive, kFailed };

// Walks the list from its last entry to its first and names the first active interface.
ChooseResult ChooseInterface(int fd, char* name) {
  if (fd < 0) return kFailed;
  IfList list(fd);
  if (!list.ok()) return kFailed;
  // With the list lo, eth0, eth1 the result is eth1 if it is up, otherwise eth0. A flags query
  // that fails ends the search instead of trying the next name.
  for (int i = list.count() - 1; i >= 0; --i) {
    struct ifreq ifr;
    if (!Query(fd, list.name(i), SIOCGIFFLAGS, &ifr)) return kFailed;
    if (Active(ifr)) {
      snprintf(name, IFNAMSIZ, "%.*s", IFNAMSIZ - 1, list.name(i));
      return kChosen;
    }
  }
  return kNoneActive;
}

// Reads one value of the chosen interface into out16 (dotted text) or out6 (MAC).
ZuErr ReadChosen(unsigned long request, char* out16, unsigned char* out6) {
  zu::internal::UniqueFd sock = QuerySocket();
  char name[IFNAMSIZ];
  ChooseResult chosen = ChooseInterface(sock.Get(), name);
  if (chosen == kFailed) return ZU_ErrUnknow;
  // Success with the output untouched: callers that need to notice this have to clear their buffer
  // first.
  if (chosen == kNoneActive) return ZU_ErrSuccess;
  struct ifreq ifr;
  if (!Query(sock.Get(), name, request, &ifr)) return ZU_ErrUnknow;
  // A non-null out6 asks for the MAC, and out16 may then be null; otherwise the request decides
  // which field of the union is read.
  if (out6 != nullptr) {
    memcpy(out6, ifr.ifr_hwaddr.sa_data, 6);
  } else if (request == SIOCGIFNETMASK) {
    AddrText(ifr.ifr_netmask, out16);
  } else {
    AddrText(ifr.ifr_addr, out16);
  }
  return ZU_ErrSuccess;
}

// Runs a command through the runner and copies at most n bytes of its output.
bool ReadCommand(const char* command, char* out, size_t n, size_t* got) {
  // The output gets no terminator, and the exit status is ignored: a command that prints nothing
  // gives true with *got 0.
  FILE* fp = zuRunPopen(command, "r");
  if (fp == nullptr) return false;
  *got = fread(out, 1, n, fp);
  // Drain the rest so that the writer does not end on a broken pipe.
  char sink[256];
  while (fread(sink, 1, sizeof(sink), fp) > 0) {
  }
  zuRunPclose(fp);
  return true;
}

bool FileExists(const std::string& path) {
  FILE* fp = fopen(path.c_str(), "r");
  if (fp == nullptr) return false;
  fclose(fp);
  return true;
}

bool ReadFile(const std::string& path, std::string* out) {
  zu::internal::UniqueFile fp(fopen(path.c_str(), "rb"));
  if (!fp) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), fp.get())) > 0) out->append(buf, n);
  // fread returns 0 both at the end and on an error; only ferror tells that the content is
  // incomplete.
  return ferror(fp.get()) == 0;
}

// Writes the file whole: a temporary file beside it (through a link: beside the file it names),
// synced, then renamed over it.
bool ReplaceFile(const std::string& path, const std::string& content) {
  return zu::internal::ReplaceFileContents(path, content.data(), content.size(), 0644);
}

// One of the three permanent settings of eth0.
struct Setting {
  // key is the option name in the file, anchor a neighbouring option passed to
  // EditInterfacesStanza, and read fetches the value now in use.
  const char* key;
  const char* anchor;
  ZuErr (*read)(char*);
};

const Setting kAddress = {"address", "netmask", zuGetLocalIPAddr};
const Setting kNetmask = {"netmask", "gateway", zuGetLocalIPMask};
const Setting kGateway = {"gateway", "netmask", zuGetGatewayIp};

// Changes one value in the interfaces file. If a backup exists, the file is edited in place;
// otherwise it becomes the backup and a new one is written from the current values. The setting
// must be one of the three constants above, as it is recognised by its address.
ZuErr SetPermanent(const Setting& setting, const char* value) {
  if (!zuhostnet::IsDottedIPv4(value)) return ZU_ErrParamerErr;
  char current[16] = {0};
  if (setting.read(current) != ZU_ErrSuccess) return ZU_ErrUnknow;
  // An unchanged value leaves the file alone and spares a network restart.
  if (strcmp(current, value) == 0) return ZU_ErrSuccess;

  const std::string live = zuRootPath(kInterfaces);
  const std::string backup = zuRootPath(kInterfacesBackup);
  if (FileExists(backup)) {
    std::string text;
    std::string edited;
    if (!ReadFile(live, &text)) return ZU_ErrUnknow;
    // The edit works on a copy in memory, so a failure up to this point leaves the live file as it
    // was.
    if (!zuhostnet::EditInterfacesStanza(text, "eth0", setting.key, setting.anchor, value,
                                         &edited)) {
      return ZU_ErrUnknow;
    }
    if (!ReplaceFile(live, edited)) return ZU_ErrUnknow;
  } else {
    // The two other values are read before anything changes.
    char address[16] = {0};
    char mask[16] = {0};
    char gateway[16] = {0};
    const Setting* all[3] = {&kAddress, &kNetmask, &kGateway};
    char* values[3] = {address, mask, gateway};
    for (int i = 0; i < 3; ++i) {
      if (all[i] == &setting) {
        // The new value takes the place of the one being changed; the other two keep what is in
        // use now.
        strcpy(values[i], value);
      } else if (all[i]->read(values[i]) != ZU_ErrSuccess) {
        return ZU_ErrUnknow;
      }
    }
    // Keeps the original settings, and the backup's presence sends later calls to the editing
    // branch.
    if (rename(live.c_str(), backup.c_str()) != 0) return ZU_ErrRefused;
    std::string text = "auto eth0\niface eth0 inet static\n";
    text += std::string("address ") + address + "\n";
    text += std::string("netmask ") + mask + "\n";
    // The gateway is empty when there is no default route; the line is then left out.
    if (gateway[0] != 0) text += std::string("gateway ") + gateway + "\n";
    if (!ReplaceFile(live, text)) return ZU_ErrUnknow;
  }
  // The result of the restart is not looked at: success means that the file was written.
  zuRunSystem(kRestart);
  return ZU_ErrSuccess;
}

// Interface indexes 1..maxIndex resolved to names; see zuGetLocalMacEx/zuGetLocalMacEx2.
int LocalMacs(unsigned char (*mac)[6], int size, int maxIndex, bool ethOnly, bool skipLo) {
  // With a null mac or a size below 1 this only counts the matching interfaces, so a caller can
  // ask for the number first and then pass an array of that size.
  zu::internal::UniqueFd sock = QuerySocket();
  if (sock.Get() < 0) return 0;
  int n = 0;
  for (int index = 1; index <= maxIndex; ++index) {
    if (mac != nullptr && size >= 1 && n >= size) break;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    ifr.ifr_ifindex = index;
    // Indexes can have gaps after interfaces were removed, so an unknown index is skipped and does
    // not end the loop.
    if (ioctl(sock.Get(), SIOCGIFNAME, &ifr) != 0) continue;
    if (ethOnly && strncmp(ifr.ifr_name, "eth", 3) != 0) continue;
    if (skipLo && strcmp(ifr.ifr_name, "lo") == 0) continue;
    if (mac == nullptr || size < 1) {
      ++n;
      continue;
    }
    char name[IFNAMSIZ];
    // Query clears ifr before it reads the name, so the name has to be copied out first.
    memcpy(name, ifr.ifr_name, IFNAMSIZ);
    // A card without a readable MAC takes no slot, so the filled entries stay without gaps. It was
    // counted in the counting mode, however.
    if (!Query(sock.Get(), name, SIOCGIFHWADDR, &ifr)) continue;
    memcpy(mac[n], ifr.ifr_hwaddr.sa_data, 6);
    ++n;
  }
  return n;
}

}  // namespace

ZuErr zuGetHostName(char* szHostName) {
  if (szHostName == nullptr) return ZU_ErrParamerErr;
  // The buffer must have 256 bytes. gethostname may fill 255, so the last zero ends the text even
  // if the name was cut.
  memset(szHostName, 0, 256);
  if (gethostname(szHostName, 255) != 0) return ZU_ErrUnknow;
  return ZU_ErrSuccess;
}

ZuErr zuGetLocalIPAddr(char* szLocalIP) {
  if (szLocalIP == nullptr) return ZU_ErrParamerErr;
  return ReadChosen(SIOCGIFADDR, szLocalIP, nullptr);
}

ZuErr zuGetLocalIPMask(char* szLocalIPMask) {
  if (szLocalIPMask == nullptr) return ZU_ErrParamerErr;
  return ReadChosen(SIOCGIFNETMASK, szLocalIPMask, nullptr);
}

// The UG flags mark routes through a gateway, whose address is in the second column. With several
// such routes the first one wins; with none the result is an empty string and still success.
ZuErr zuGetGatewayIp(char* szGateWay) {
  if (szGateWay == nullptr) return ZU_ErrParamerErr;
  memset(szGateWay, 0, 16);
  char out[256];
  size_t got = 0;
  if (!ReadCommand("route -n|grep UG|awk '{print $2}'", out, sizeof(out), &got)) {
    return ZU_ErrUnknow;
  }
  zuhostnet::FirstWord(out, got, szGateWay, 16);
  return ZU_ErrSuccess;
}

ZuErr zuGetDomainName(char* szDomainName) { return ZU_ErrSuccess; }

ZuErr zuGetDNSServer(char* szDNSServer) {
  if (szDNSServer == nullptr) return ZU_ErrParamerErr;
  std::string command =
      "cat " + zuRootPath("/etc/resolv.conf") + " |awk '/nameserver/{print $2}'";
  size_t got = 0;
  if (!ReadCommand(command.c_str(), szDNSServer, 15, &got)) return ZU_ErrUnknow;
  return ZU_ErrSuccess;
}

ZuErr zuGetLocalMac(unsigned char* bMac) {
  if (bMac == nullptr) return ZU_ErrParamerErr;
  return ReadChosen(SIOCGIFHWADDR, nullptr, bMac);
}

ZuErr zuGetLocalMacFormat(char* szMacFormat) {
  if (szMacFormat == nullptr) return ZU_ErrParamerErr;
  // Starts as zeros, so without an active interface the text is "00-00-00-00-00-00". The output
  // needs 18 bytes: 17 characters and the terminator.
  unsigned char mac[6] = {0};
  if (zuGetLocalMac(mac) != ZU_ErrSuccess) return ZU_ErrUnknow;
  snprintf(szMacFormat, 18, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  return ZU_ErrSuccess;
}

// Looks at indexes 1 to 9 and leaves out lo.
int zuGetLocalMacEx(unsigned char (*mac)[6], int size) { return LocalMacs(mac, size, 9, false, true); }

// Looks at indexes 1 to 19. A non-zero phyonly keeps names that begin with "eth"; otherwise lo is
// included as well.
int zuGetLocalMacEx2(unsigned char (*mac)[6], int size, int phyonly) {
  return LocalMacs(mac, size, 19, phyonly != 0, false);
}

// *size is the capacity on entry and the number of filled pairs on return. A null mac takes each
// active interface; aliases share their card's MAC, so one MAC can give several pairs.
ZuErr zuGetIPs(const unsigned char* mac, IpPair* ippair, int* size) {
  if (ippair == nullptr || size == nullptr) return ZU_ErrParamerErr;
  int capacity = *size;
  if (capacity > 0) memset(ippair, 0, sizeof(IpPair) * static_cast<size_t>(capacity));
  zu::internal::UniqueFd sock = QuerySocket();
  if (sock.Get() < 0) return ZU_ErrNotProcessed;
  IfList list(sock.Get());
  if (!list.ok()) return ZU_ErrRead;
  int n = 0;
  for (int i = 0; i < list.count() && n < capacity; ++i) {
    struct ifreq flags;
    struct ifreq ifr;
    // A failed query ends the list here, and the pairs found so far are still returned as success.
    if (!Query(sock.Get(), list.name(i), SIOCGIFFLAGS, &flags)) break;
    if (!Active(flags)) continue;
    if (mac != nullptr) {
      if (!Query(sock.Get(), list.name(i), SIOCGIFHWADDR, &ifr)) break;
      if (memcmp(ifr.ifr_hwaddr.sa_data, mac, 6) != 0) continue;
    }
    if (!Query(sock.Get(), list.name(i), SIOCGIFADDR, &ifr)) break;
    AddrText(ifr.ifr_addr, ippair[n].ip);
    if (!Query(sock.Get(), list.name(i), SIOCGIFNETMASK, &ifr)) {
      // The address was already stored but the pair isn't counted, so it is cleared again.
      memset(&ippair[n], 0, sizeof(IpPair));
      break;
    }
    AddrText(ifr.ifr_netmask, ippair[n].mask);
    ++n;
  }
  *size = n;
  return ZU_ErrSuccess;
}

ZuErr zuGetIPByName(const char* name, IpPair* ippair) {
  if (name == nullptr || ippair == nullptr) return ZU_ErrParamerErr;
  memset(ippair, 0, sizeof(*ippair));
  zu::internal::UniqueFd sock = QuerySocket();
  if (sock.Get() < 0) return ZU_ErrNotProcessed;
  IfList list(sock.Get());
  if (!list.ok()) return ZU_ErrRead;
  for (int i = 0; i < list.count(); ++i) {
    // strncmp looks at 16 characters at most; the length test rejects a longer name that only
    // begins like an interface. No flags are checked, so lo can be asked for too.
    if (strncmp(list.name(i), name, IFNAMSIZ) != 0 || strlen(name) >= IFNAMSIZ) continue;
    struct ifreq ifr;
    if (!Query(sock.Get(), list.name(i), SIOCGIFADDR, &ifr)) return ZU_ErrRead;
    AddrText(ifr.ifr_addr, ippair->ip);
    if (!Query(sock.Get(), list.name(i), SIOCGIFNETMASK, &ifr)) return ZU_ErrRead;
    AddrText(ifr.ifr_netmask, ippair->mask);
    return ZU_ErrSuccess;
  }
  return ZU_ErrNotExist;
}

// Lists loopback and inactive interfaces too if they have an address. After a failed query *pSize
// still tells how many pairs are complete, although the result is ZU_ErrRead.
ZuErr zuGetAllIP(IpPair2* ippair, int* pSize) {
  if (ippair == nullptr || pSize == nullptr || *pSize < 1) return ZU_ErrParamerErr;
  int capacity = *pSize;
  zu::internal::UniqueFd sock = QuerySocket();
  if (sock.Get() < 0) return ZU_ErrNotProcessed;
  IfList list(sock.Get());
  if (!list.ok()) return ZU_ErrRead;
  if (list.count() == 0) {
    *pSize = 0;
    return ZU_ErrNotExist;
  }
  int n = 0;
  ZuErr result = ZU_ErrSuccess;
  for (int i = 0; i < list.count() && n < capacity; ++i) {
    // Built aside and copied only when complete, so the caller's array gets no half-filled entry.
    IpPair2 entry;
    memset(&entry, 0, sizeof(entry));
    snprintf(entry.name, sizeof(entry.name), "%.*s", IFNAMSIZ - 1, list.name(i));
    struct ifreq ifr;
    if (!Query(sock.Get(), list.name(i), SIOCGIFADDR, &ifr)) {
      result = ZU_ErrRead;
      break;
    }
    AddrText(ifr.ifr_addr, entry.ip);
    if (!Query(sock.Get(), list.name(i), SIOCGIFNETMASK, &ifr)) {
      result = ZU_ErrRead;
      break;
    }
    AddrText(ifr.ifr_netmask, entry.mask);
    ippair[n++] = entry;
  }
  *pSize = n;
  return result;
}

ZuErr zuGetNetAdaptersInfo(void* pInfos, int* pCount) { return ZU_ErrRefused; }

ZuErr zuSetHostName(const char* szHostName) {
  if (szHostName == nullptr) return ZU_ErrParamerErr;
  return sethostname(szHostName, strlen(szHostName) + 1) == 0 ? ZU_ErrSuccess : ZU_ErrUnknow;
}

ZuErr zuSetLocalIPAddr(const char* szIPAddr) { return SetPermanent(kAddress, szIPAddr); }
ZuErr zuSetLocalIPMask(const char* szMask) { return SetPermanent(kNetmask, szMask); }
ZuErr zuSetGatewayIP(const char* szGatewayIP) { return SetPermanent(kGateway, szGatewayIP); }

ZuErr zuSetDomainName(const char* szDomainName) { return ZU_ErrUnknow; }
ZuErr zuSetDNSServer(const char* szDNSServer) { return ZU_ErrUnknow; }
ZuErr zuSetLocalMac(const unsigned char* bMac) { return ZU_ErrUnknow; }

ZuErr zuAddIP(const unsigned char* mac, IpPair ippair) {
  if (mac == nullptr) return ZU_ErrParamerErr;
  // The pair is the function's own copy, so both texts can be terminated here before they are read
  // as strings.
  ippair.ip[15] = 0;
  ippair.mask[15] = 0;
  if (!zuhostnet::IsDottedIPv4(ippair.ip) || !zuhostnet::IsDottedIPv4(ippair.mask)) {
    return ZU_ErrParamerErr;
  }
  zu::internal::UniqueFd sock = QuerySocket();
  if (sock.Get() < 0) return ZU_ErrNotProcessed;
  IfList list(sock.Get());
  if (!list.ok()) return ZU_ErrRead;
  ZuErr result = ZU_ErrSuccess;
  std::vector<std::string> names;
  for (int i = 0; i < list.count(); ++i) {
    struct ifreq flags;
    struct ifreq hw;
    if (!Query(sock.Get(), list.name(i), SIOCGIFFLAGS, &flags) ||
        !Query(sock.Get(), list.name(i), SIOCGIFHWADDR, &hw)) {
      // The names collected so far are still used; if the address is then added, the call returns
      // ZU_ErrRead all the same.
      result = ZU_ErrRead;
      break;
    }
    if (Active(flags) && memcmp(hw.ifr_hwaddr.sa_data, mac, 6) == 0) {
      names.push_back(list.name(i));
    }
  }
  if (names.empty()) return ZU_ErrNoResources;
  // The alias is always one of eth0, whatever the matched names are: no interface name
  // reaches the shell from here.
  int alias = 0;
  // Takes the lowest free number: with eth0, eth0:0 and eth0:1 among the names it stops at 2.
  for (;; ++alias) {
    std::string candidate = "eth0:" + std::to_string(alias);
    bool used = false;
    for (const std::string& name : names) used = used || name == candidate;
    if (!used) break;
  }
  char command[128];
  snprintf(command, sizeof(command), "ifconfig eth0:%d %s netmask %s", alias, ippair.ip,
           ippair.mask);
  if (exec_script(command) != 0) return ZU_ErrRefused;
  return result;
}

// Only the first active interface with this address is taken down. If no interface matches, there
// is nothing to remove and the call succeeds.
ZuErr zuRemoveIP(IpPair ippair) {
  ippair.ip[15] = 0;
  zu::internal::UniqueFd sock = QuerySocket();
  if (sock.Get() < 0) return ZU_ErrNotProcessed;
  IfList list(sock.Get());
  if (!list.ok()) return ZU_ErrRead;
  for (int i = 0; i < list.count(); ++i) {
    struct ifreq flags;
    struct ifreq ifr;
    if (!Query(sock.Get(), list.name(i), SIOCGIFFLAGS, &flags)) break;
    if (!Active(flags)) continue;
    if (!Query(sock.Get(), list.name(i), SIOCGIFADDR, &ifr)) break;
    char text[16];
    AddrText(ifr.ifr_addr, text);
    if (strcmp(text, ippair.ip) != 0) continue;
    // Interface names are free text to the kernel; only plain ones may reach the shell.
    if (!zuhostnet::IsShellSafeIfName(list.name(i))) return ZU_ErrRefused;
    char command[64];
    // For an alias such as eth0:1 this drops just that address; for plain eth0 it stops the whole
    // interface.
    snprintf(command, sizeof(command), "ifconfig %s down", list.name(i));
    return exec_script(command) != 0 ? ZU_ErrRefused : ZU_ErrSuccess;
  }
  return ZU_ErrSuccess;
}

// Writes a complete new file for eth0: the first pair goes to the card itself, the others to
// aliases. The pairs and the gateway are dealt with before the rename, so bad input leaves the
// live file in place.
ZuErr zuSaveIpForever(const char* ethName, const IpPair* ippair, int count, int bEffectNow) {
  if (ethName == nullptr || strcmp(ethName, "eth0") != 0 || ippair == nullptr || count <= 0) {
    return ZU_ErrParamerErr;
  }
  for (int i = 0; i < count; ++i) {
    if (!zuhostnet::IsDottedIPv4(ippair[i].ip) || !zuhostnet::IsDottedIPv4(ippair[i].mask)) {
      return ZU_ErrParamerErr;
    }
  }
  char gateway[16] = {0};
  if (zuGetGatewayIp(gateway) != ZU_ErrSuccess) return ZU_ErrRefused;
  const std::string live = zuRootPath(kInterfaces);
  // Unlike SetPermanent, this replaces an existing backup. Until the new file is written, the old
  // settings exist only under the backup name.
  if (rename(live.c_str(), zuRootPath(kInterfacesBackup).c_str()) != 0) return ZU_ErrRefused;
  std::string text;
  char line[128];
  snprintf(line, sizeof(line), "auto %s\niface %s inet static\naddress %s\nnetmask %s\n", ethName,
           ethName, ippair[0].ip, ippair[0].mask);
  text += line;
  // Without a default route there is no gateway line.
  if (gateway[0] != 0) {
    snprintf(line, sizeof(line), "gateway %s\n", gateway);
    text += line;
  }
  text += "\n";
  // With a count of 3 this adds the stanzas eth0:1 and eth0:2; pair 0 is already written.
  for (int i = 1; i < count; ++i) {
    snprintf(line, sizeof(line), "auto %s:%d\niface %s:%d inet static\naddress %s\nnetmask %s\n",
             ethName, i, ethName, i, ippair[i].ip, ippair[i].mask);
    text += line;
  }
  if (!ReplaceFile(live, text)) return ZU_ErrOpenFileFailed;
  if (bEffectNow) zuRunSystem(kRestart);
  return ZU_ErrSuccess;
}

// Returns the command's exit code, -1 if it could not be started and -2 if it did not end by
// itself, for example through a signal. An exit code of 3 arrives as status 768 and is unpacked to
// 3.
int exec_script(const char* scriptName) {
  if (scriptName == nullptr) return -1;
  int status = zuRunSystem(scriptName);
  if (status == -1) {
    printf("system error !!\n");
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  printf("execute command/script error! \n");
  return -2;
}

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts an empty group or one to three digits up to 255. Three digits must begin with 1 or 2:
// "255" gives 55 and passes, "256" gives 56 and fails, and so does "099".
bool GroupValid(const char* g, int len) {
  switch (len) {
    case 0:
      return true;
    case 1:
      return IsDigit(g[0]);
    case 2:
      return IsDigit(g[0]) && IsDigit(g[1]);
    case 3:
      if (g[0] == '1') return IsDigit(g[1]) && IsDigit(g[2]);
      if (g[0] == '2') {
        if (!IsDigit(g[1]) || !IsDigit(g[2])) return false;
        return (g[1] - '0') * 10 + (g[2] - '0') <= 55;
      }
      return false;
    default:
      return false;
  }
}
}  // namespace

// Checks characters and group sizes, not completeness: "10.1.1" passes with two dots, and so do
// empty groups. zuIsIPValid asks a different question.
int zuCheckNetCharRationality(const char* szNet) {
  if (szNet == nullptr) return 0;
  // Reads at most 16 bytes, enough to see that a text is too long.
  size_t len = strnlen(szNet, 16);
  if (len < 6 || len > 15) return 0;
  int dots = 0;
  int groupStart = 0;
  // Runs one step past the last character, so that the final group is checked as if a dot
  // followed.
  for (int i = 0; i <= static_cast<int>(len); ++i) {
    if (i == static_cast<int>(len) || szNet[i] == '.') {
      if (!GroupValid(szNet + groupStart, i - groupStart)) return 0;
      if (i < static_cast<int>(len) && ++dots > 3) return 0;
      groupStart = i + 1;
    } else if (i - groupStart >= 3) {
      return 0;
    }
  }
  return 1;
}

int zuCheckNetMsgRationality(const char* szIP, const char* szMask, const char* szGateway,
                             const unsigned char* bMac) {
  if (szIP == nullptr || szMask == nullptr || szGateway == nullptr || bMac == nullptr) return 0;
  if (!zuCheckNetCharRationality(szIP) || !zuCheckNetCharRationality(szMask) ||
      !zuCheckNetCharRationality(szGateway) || !zuIsMacVaild(bMac)) {
    return 0;
  }
  // Host byte order lets the masks and the comparison below work on the addresses as ordinary
  // numbers.
  uint32_t a = ntohl(inet_addr(szIP));
  uint32_t m = ntohl(inet_addr(szMask));
  uint32_t g = ntohl(inet_addr(szGateway));
  if (((a ^ g) & m) != 0) return 0;
  if ((a & ~m) == ~m) return 0;
  if (!(m < (a | m))) return 0;
  return 1;
}

ZuErr zuNetNtoA(char* szDest, unsigned int nAddr) {
  if (szDest == nullptr) return ZU_ErrNullReturn;
  sprintf(szDest, "%d.%d.%d.%d", static_cast<int>(nAddr & 0xff),
          static_cast<int>((nAddr >> 8) & 0xff), static_cast<int>((nAddr >> 16) & 0xff),
          static_cast<int>((nAddr >> 24) & 0xff));
  return ZU_ErrSuccess;
}

int zuIsIPValid(const char* szIP) {
  if (szIP == nullptr) return 0;
  return inet_addr(szIP) != INADDR_NONE ? 1 : 0;
}

int zuIsMacVaild(const unsigned char* bMac) {
  if (bMac == nullptr) return 0;
  // The lowest bit of the first byte marks a group address, so multicast and broadcast MACs are
  // refused.
  return (bMac[0] & 1) == 0 ? 1 : 0;
}
