#ifndef ZU_NETWORK_ZUHOSTNET_H
#define ZU_NETWORK_ZUHOSTNET_H

// The device's own network settings on Linux: host name, address, mask and gateway of the
// first active interface, DNS servers, MAC addresses, extra addresses on alias interfaces of
// eth0 (eth0:0, eth0:1 ...), the file "/etc/network/interfaces" that makes settings permanent,
// and text checks for dotted addresses and address sets.
//
// "Active" means IFF_UP set and IFF_LOOPBACK clear. The interface list comes from SIOCGIFCONF
// and holds only interfaces with an IPv4 address, alias interfaces included. Functions that
// choose one interface walk that list from its last entry to its first.
//
// Every shell command goes through zuRunSystem/zuRunPopen and every fixed path through
// zuRootPath (os/ZuSeams.h). Values written into commands or files must be dotted IPv4 texts
// (at most 15 characters); anything else is refused with ZU_ErrParamerErr before any change.
// No function holds a lock or keeps state; concurrent changes of settings may interfere.
// The interfaces file is replaced whole through a temporary ".~zu.<pid>.<n>" beside it (the
// next free number); each write first removes those that killed writes left there: those of
// ended processes and of this one at once, another live process's once ten minutes old (one
// being written now stays), so no number of leftovers stops a write.

#include "os/ZuErr.h"
#include "os/ZuExport.h"

// Address and mask of one interface, as dotted texts.
typedef struct IpPair {
  char ip[16];
  char mask[16];
} IpPair;

// Name, address and mask of one interface.
typedef struct IpPair2 {
  char name[64];
  char ip[16];
  char mask[16];
} IpPair2;

#ifdef __cplusplus
static_assert(sizeof(IpPair) == 32, "IpPair is 32 bytes");
static_assert(sizeof(IpPair2) == 96, "IpPair2 is 96 bytes");
#endif

ZU_BEGIN_C

// ---- Reading ----

// Zeroes 256 bytes and reads the host name. 0, or ZU_ErrUnknow.
ZU_API ZuErr zuGetHostName(char* szHostName);
// Dotted address of the chosen active interface into szLocalIP (16 bytes). 0 also when no
// interface is active (buffer untouched); ZU_ErrUnknow when the socket, the list, a flags
// query or the chosen interface's address query fails.
ZU_API ZuErr zuGetLocalIPAddr(char* szLocalIP);
// The chosen interface's mask, as zuGetLocalIPAddr.
ZU_API ZuErr zuGetLocalIPMask(char* szLocalIPMask);
// Zeroes 16 bytes and reads the first word of "route -n|grep UG|awk '{print $2}'" (at most
// 15 characters). ZU_ErrParamerErr for null, ZU_ErrUnknow when the command cannot be started,
// else 0 (also for empty output: no default route).
ZU_API ZuErr zuGetGatewayIp(char* szGateWay);
// Does nothing; 0.
ZU_API ZuErr zuGetDomainName(char* szDomainName);
// Copies the first 15 bytes of the nameserver addresses of "/etc/resolv.conf" (one per line)
// without a terminator: the caller zeroes at least 16 bytes. 0, or ZU_ErrUnknow.
ZU_API ZuErr zuGetDNSServer(char* szDNSServer);
// The chosen interface's 6-byte hardware address. 0 / ZU_ErrUnknow (as zuGetLocalIPAddr).
ZU_API ZuErr zuGetLocalMac(unsigned char* bMac);
// zuGetLocalMac as "%02x-%02x-%02x-%02x-%02x-%02x" (18 bytes with the terminator).
ZU_API ZuErr zuGetLocalMacFormat(char* szMacFormat);
// Interfaces of index 1 to 9 other than "lo": without an array (or size below 1) counts
// them, else stores the hardware addresses that can be read, at most size. The number counted
// or stored; 0 without a socket.
ZU_API int zuGetLocalMacEx(unsigned char (*mac)[6], int size);
// As zuGetLocalMacEx over indexes 1 to 19; with phyonly non-zero only names beginning "eth".
ZU_API int zuGetLocalMacEx2(unsigned char (*mac)[6], int size, int phyonly);
// Address and mask of every active interface (with mac: only those with that hardware address)
// from the first list entry on, at most *size; the count goes to *size. ZU_ErrParamerErr for
// null ippair or size, ZU_ErrNotProcessed without socket, ZU_ErrRead when the list fails.
ZU_API ZuErr zuGetIPs(const unsigned char* mac, IpPair* ippair, int* size);
// Address and mask of the list entry named exactly `name`. ZU_ErrNotExist when there is none.
ZU_API ZuErr zuGetIPByName(const char* name, IpPair* ippair);
// Name, address and mask of every list entry (loopback included), at most *pSize; the count
// goes to *pSize. ZU_ErrRead when a query fails, ZU_ErrNotExist for an empty list.
ZU_API ZuErr zuGetAllIP(IpPair2* ippair, int* pSize);
// Not available: ZU_ErrRefused.
ZU_API ZuErr zuGetNetAdaptersInfo(void* pInfos, int* pCount);

// ---- Changing ----

// Sets the host name. 0, ZU_ErrParamerErr for null, ZU_ErrUnknow.
ZU_API ZuErr zuSetHostName(const char* szHostName);
// Address, mask and gateway: nothing happens when the value is already the current one.
// With "/etc/network/interfaces_backup" present the eth0 stanza of the live file is edited
// (the value's line replaced, placed before the anchor line); otherwise the live file becomes
// the backup and a new eth0 stanza is written with the two other current values. Then the
// networking service is restarted. 0; ZU_ErrParamerErr for a null or non-dotted value;
// ZU_ErrUnknow when current values cannot be read or the file cannot be edited;
// ZU_ErrRefused when the live file cannot be renamed.
ZU_API ZuErr zuSetLocalIPAddr(const char* szIPAddr);
ZU_API ZuErr zuSetLocalIPMask(const char* szMask);
ZU_API ZuErr zuSetGatewayIP(const char* szGatewayIP);
// Not available: ZU_ErrUnknow.
ZU_API ZuErr zuSetDomainName(const char* szDomainName);
ZU_API ZuErr zuSetDNSServer(const char* szDNSServer);
ZU_API ZuErr zuSetLocalMac(const unsigned char* bMac);
// Adds the address on the first free alias "<name>:N" of the interface that has this hardware
// address. ZU_ErrParamerErr for a null MAC or non-dotted texts, ZU_ErrNotProcessed /
// ZU_ErrRead for socket / list failures, ZU_ErrNoResources when no active interface has the
// MAC, ZU_ErrRefused when ifconfig fails; ZU_ErrRead also when a query failed on the way.
ZU_API ZuErr zuAddIP(const unsigned char* mac, IpPair ippair);
// Takes down the active interface that holds the address ("ifconfig %s down"): the whole
// interface when it is its primary address. 0 also when none holds it; ZU_ErrRefused when
// ifconfig fails.
ZU_API ZuErr zuRemoveIP(IpPair ippair);
// Rewrites "/etc/network/interfaces" with eth0 holding ippair[0] and the current gateway and
// one alias stanza per further pair; the old file becomes the backup. With bEffectNow the
// networking service is restarted. ZU_ErrParamerErr for another name, no pairs or non-dotted
// texts; ZU_ErrRefused when the gateway cannot be read or the file renamed;
// ZU_ErrOpenFileFailed when the new file cannot be written.
ZU_API ZuErr zuSaveIpForever(const char* ethName, const IpPair* ippair, int count, int bEffectNow);
// Runs a command: -1 for null or when no shell can be run, -2 when it was ended by a signal,
// else its exit status.
ZU_API int exec_script(const char* scriptName);

// ---- Checking (1 yes, 0 no) ----

// Dotted text of 6 to 15 characters, groups of at most 3 characters and at most three dots;
// groups of one or two characters are digits, of three 100-199 or 200-255; empty groups and
// fewer than three dots pass.
ZU_API int zuCheckNetCharRationality(const char* szNet);
// The three texts pass the text check, the MAC is not a group address, the gateway lies in the
// address's subnet, and the address is neither the subnet's broadcast address nor its number.
ZU_API int zuCheckNetMsgRationality(const char* szIP, const char* szMask, const char* szGateway,
                                    const unsigned char* bMac);
// "%d.%d.%d.%d" of the value's bytes from the lowest to the highest (network order reads right).
// 0, or ZU_ErrNullReturn for a null buffer.
ZU_API ZuErr zuNetNtoA(char* szDest, unsigned int nAddr);
// 1 unless inet_addr answers all ones.
ZU_API int zuIsIPValid(const char* szIP);
// 1 when the MAC is not a group address (lowest bit of the first byte clear).
ZU_API int zuIsMacVaild(const unsigned char* bMac);

ZU_END_C

#endif
