// Address text checks, address set checks and the dotted-text helpers.

#include <arpa/inet.h>
#include <string.h>

#include <string>

#include "ZuTestSupport.h"
#include "network/ZuHostNet.h"
#include "network/linux/ZuHostNetText.h"

namespace {

// Tables of text and expected answers pin the address, subnet, MAC, interface name and
// word-cutting helpers. The checks form two groups: loose ones that judge an address by its shape
// or by inet_addr's reading, and strict ones that decide whether a text may be written to a file
// or placed in a command. Null input is tried on most of them and must be answered, not
// dereferenced. The cases share no state, so their order does not matter.
TEST(HostNetChecks, AddressTextCheckFollowsTheGroupRules) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"192.168.1.100", 1}, {"10.0.0.1", 1},      {"1.2.3", 0},         {"1.2.3.4.5", 0},
      {"1234.1.1.1", 0},    {"1a.1.1.1", 0},      {"255.255.255.255", 1}, {"200.1.1.1", 1},
      {"256.1.1.1", 0},     {"260.1.1.1", 0},     {"2a5.1.1.1", 0},     {"300.1.1.1", 0},
      {"1x0.1.1.1", 0},     {"a.1.1.1", 0},       {"123456", 0},        {"12.345", 0},
      {"1..2.3", 1},        {".1.2.3", 1},        {"12.34", 0},         {"12.34.5", 1},
      {"1.2.3.4 ", 0},      {"1234567890123456", 0}, {"", 0},
  };
  // A result of 1 means the text passed the group rules, not that it is a full address: 1..2.3 and
  // 12.34.5 pass. Code that needs four real groups has to use zuhostnet::IsDottedIPv4.
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, zuCheckNetCharRationality(c.text)) << c.text;
  }
  EXPECT_EQ(0, zuCheckNetCharRationality(nullptr));
}

TEST(HostNetChecks, AddressSetCheckWantsGatewayInSubnetAndAHostAddress) {
  const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  // The lowest bit of the first byte marks a group address: 0x01 has it set, 0x00 in the MAC above
  // does not.
  const unsigned char group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
  struct Case {
    const char* ip;
    const char* mask;
    const char* gw;
    const unsigned char* mac;
    int want;
  } cases[] = {
      {"192.168.1.10", "255.255.255.0", "192.168.1.1", mac, 1},
      {"192.168.1.10", "255.255.255.0", "192.168.2.1", mac, 0},   // other subnet
      {"192.168.1.255", "255.255.255.0", "192.168.1.1", mac, 0},  // broadcast
      {"192.168.1.0", "255.255.255.0", "192.168.1.1", mac, 0},    // host part zero
      {"192.168.1.10", "255.255.255.0", "192.168.1.1", group, 0}, // group MAC
      {"10.1.200.7", "255.255.0.0", "10.1.0.1", mac, 1},
      {"10.1.200.7", "255.255.0.0", "10.2.0.1", mac, 0},
      {"1a.1.1.1", "255.255.255.0", "192.168.1.1", mac, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, zuCheckNetMsgRationality(c.ip, c.mask, c.gw, c.mac)) << c.ip << " " << c.gw;
  }
  EXPECT_EQ(0, zuCheckNetMsgRationality(nullptr, "255.255.255.0", "192.168.1.1", mac));
  EXPECT_EQ(0, zuCheckNetMsgRationality("192.168.1.10", "255.255.255.0", "192.168.1.1", nullptr));
}

TEST(HostNetChecks, DottedTextsOfValuesAndValidity) {
  struct Case {
    const char* text;
  } ntoa[] = {{"10.1.2.3"}, {"0.0.0.0"}, {"255.255.255.255"}, {"198.51.100.7"}};
  for (const Case& c : ntoa) {
    char out[16] = {0};
    // inet_addr gives the value in network byte order, so the text comes back unchanged only if
    // zuNetNtoA reads it in that order too.
    ASSERT_EQ(ZU_ErrSuccess, zuNetNtoA(out, inet_addr(c.text)));
    EXPECT_STREQ(c.text, out);
  }
  EXPECT_EQ(ZU_ErrNullReturn, zuNetNtoA(nullptr, 0));

  struct Valid {
    const char* text;
    int want;
  } valid[] = {{"10.1.2.3", 1}, {"255.255.255.255", 0}, {"abc", 0}, {"10.1", 1}, {"1", 1},
               {"300.1.1.1", 0}};
  for (const Valid& c : valid) EXPECT_EQ(c.want, zuIsIPValid(c.text)) << c.text;
  EXPECT_EQ(0, zuIsIPValid(nullptr));

  // 0x02 sets only the locally administered bit and stays unicast; 0x03 adds the group bit.
  const unsigned char unicast[6] = {0x02, 0, 0, 0, 0, 1};
  const unsigned char multicast[6] = {0x03, 0, 0, 0, 0, 1};
  EXPECT_EQ(1, zuIsMacVaild(unicast));
  EXPECT_EQ(0, zuIsMacVaild(multicast));
  EXPECT_EQ(0, zuIsMacVaild(nullptr));
}

// Unlike the looser checks above, the whole text must be four decimal groups without leading
// zeros. A trailing space, a semicolon or a line break is enough to refuse it, since a line break
// would add a line of its own to a configuration file.
TEST(HostNetChecks, OnlyPlainDottedAddressesAreWritableValues) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"198.51.100.7", true},       {"255.255.255.0", true},      {"1.2.3", false},
               {"198.51.100.7;reboot", false}, {"1;reboot", false},          {"1.2.3.4\naddress 9", false},
               {"1.2.3.4 ", false},          {"$(reboot)", false},         {"", false},
               {"0198.51.100.7", false},     {"198.051.100.7", false}};
  for (const Case& c : cases) EXPECT_EQ(c.want, zuhostnet::IsDottedIPv4(c.text)) << c.text;
  EXPECT_FALSE(zuhostnet::IsDottedIPv4(nullptr));
}

// An alias suffix is one colon with one to four digits, so eth0:9999 passes and eth0:12345 fails.
// The last row has 16 characters, one more than a Linux interface name can hold. A leading dash is
// refused because a command would take it for an option.
TEST(HostNetChecks, OnlyPlainInterfaceNamesMayReachTheShell) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {{"eth0", true},         {"eth0:0", true},        {"eth0:9999", true},
               {"br-lan.10", true},    {"wlan_1", true},        {"e;reboot", false},
               {"e;reboot:0", false},  {"eth0 down;x", false},  {"$(reboot)", false},
               {"a`b`", false},        {"eth0:", false},        {"eth0:1a", false},
               {"eth0:12345", false},  {":0", false},           {"eth0:0:1", false},
               {"-x", false},          {"", false},             {"e|b", false},
               {"eth0\n", false},     {"e&b", false},          {"abcdefghijklmnop", false}};
  for (const Case& c : cases) EXPECT_EQ(c.want, zuhostnet::IsShellSafeIfName(c.name)) << c.name;
  EXPECT_FALSE(zuhostnet::IsShellSafeIfName(nullptr));
}

// Leading blanks are skipped, the word ends at the next white space, and at most size - 1
// characters are kept: size 2 turns abc into a.
TEST(HostNetChecks, FirstWordIsCutToTheBuffer) {
  struct Case {
    const char* in;
    size_t size;
    const char* want;
  } cases[] = {{"198.51.100.1\n198.51.100.2\n", 16, "198.51.100.1"},
               {"  198.51.100.1 x", 16, "198.51.100.1"},
               {"", 16, ""},
               {"1234567890123456789", 16, "123456789012345"},
               {"abc", 2, "a"}};
  for (const Case& c : cases) {
    char out[32];
    // With z in every byte, the comparison passes only if FirstWord writes the terminator itself.
    memset(out, 'z', sizeof(out));
    zuhostnet::FirstWord(c.in, strlen(c.in), out, c.size);
    EXPECT_STREQ(c.want, out) << c.in;
  }
}

// Callers cannot read success as a result here: zuGetDomainName answers success even for a null
// buffer, while the others answer an error code.
TEST(HostNetChecks, NotAvailableFunctionsAnswerTheirFixedCodes) {
  EXPECT_EQ(ZU_ErrRefused, zuGetNetAdaptersInfo(nullptr, nullptr));
  EXPECT_EQ(ZU_ErrUnknow, zuSetDomainName("x"));
  EXPECT_EQ(ZU_ErrUnknow, zuSetDNSServer("198.51.100.1"));
  const unsigned char mac[6] = {0};
  EXPECT_EQ(ZU_ErrUnknow, zuSetLocalMac(mac));
  EXPECT_EQ(ZU_ErrSuccess, zuGetDomainName(nullptr));
}

}  // namespace
