// Frames and packets of the raw tools, checked without I/O.

#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "network/ZuUdp.h"
#include "network/linux/ZuNetPackets.h"

namespace {

// Packet builders and matchers are called directly on byte buffers in memory and their results
// compared with known bytes and verdicts. The ARP and echo tests first check a built request, then
// feed a matcher packets that differ from a good reply in one respect at a time. Many cases sit on
// both sides of a length limit. The last test turns lists of round-trip times into a link grade
// and calls the ping functions with arguments they must refuse.
const unsigned char kOwnA[6] = {0x02, 0, 0, 0, 0, 0x0a};
const unsigned char kOwnB[6] = {0x02, 0, 0, 0, 0, 0x0b};
const unsigned char kOther[6] = {0x02, 0, 0, 0, 0, 0x99};

// Makes a broadcast Ethernet frame: 14 header bytes and then `payload` bytes of 0x5a. A payload of
// 46 gives 60 bytes in all.
std::vector<unsigned char> Frame(const unsigned char* src, unsigned type, int payload) {
  std::vector<unsigned char> f(14 + payload, 0x5a);
  memset(f.data(), 0xff, 6);
  memcpy(f.data() + 6, src, 6);
  // The type goes high byte first, as on the wire: 0x6061 becomes 60 61. This is why 0x6006 serves
  // as the swapped-bytes case for 0x6060 only in its second byte.
  f[12] = static_cast<unsigned char>(type >> 8);
  f[13] = static_cast<unsigned char>(type);
  return f;
}

TEST(RawPackets, ReceiveFilterKeepsOtherHostsFramesOfTheType) {
  unsigned char own[2][6];
  memcpy(own[0], kOwnA, 6);
  memcpy(own[1], kOwnB, 6);
  struct Case {
    const char* name;
    std::vector<unsigned char> frame;
    int n;  // -1: whole frame
    // The limit applies to what follows the 14-byte header: a 60-byte frame carries 46 bytes, so
    // it fits a capacity of 46 and is too large for 45.
    int capacity;
    zunetpkt::FrameVerdict want;
  } cases[] = {
      {"other host", Frame(kOther, 0x6060, 46), -1, 1486, zunetpkt::kFrameAccept},
      {"exactly the capacity", Frame(kOther, 0x6060, 46), -1, 46, zunetpkt::kFrameAccept},
      {"one above the capacity", Frame(kOther, 0x6060, 46), -1, 45, zunetpkt::kFrameTooLarge},
      {"capacity 10", Frame(kOther, 0x6060, 46), -1, 10, zunetpkt::kFrameTooLarge},
      {"own first card", Frame(kOwnA, 0x6060, 46), -1, 10, zunetpkt::kFrameIgnore},
      {"own second card", Frame(kOwnB, 0x6060, 46), -1, 1486, zunetpkt::kFrameIgnore},
      {"other type", Frame(kOther, 0x6061, 46), -1, 1486, zunetpkt::kFrameIgnore},
      {"type bytes swapped", Frame(kOther, 0x6006, 46), -1, 1486, zunetpkt::kFrameIgnore},
      {"header alone", Frame(kOther, 0x6060, 0), -1, 1, zunetpkt::kFrameAccept},
      {"13 bytes", Frame(kOther, 0x6060, 0), 13, 1486, zunetpkt::kFrameIgnore},
  };
  // The order of the tests inside the filter matters: a frame from an own card with capacity 10
  // must be ignored, not reported as too large, although its 46 bytes would not fit.
  for (const Case& c : cases) {
    // The 13-byte case passes a length one short of the header while the buffer really holds 14
    // bytes, so the verdict must come from the length.
    int n = c.n < 0 ? static_cast<int>(c.frame.size()) : c.n;
    EXPECT_EQ(c.want, zunetpkt::CheckFrame(c.frame.data(), n, 0x6060, own, 2, c.capacity))
        << c.name;
  }
  // A null frame is ignored even when the length claims 100 bytes.
  EXPECT_EQ(zunetpkt::kFrameIgnore, zunetpkt::CheckFrame(nullptr, 100, 0x6060, own, 2, 10));
}

TEST(RawPackets, FrameLayout) {
  unsigned char out[1500];
  const char payload[3] = {'a', 'b', 'c'};
  // The result is the whole frame length, 14 + 3 = 17.
  ASSERT_EQ(17, zunetpkt::BuildFrame(out, kOther, kOwnA, 0x88b5, payload, 3));
  EXPECT_EQ(0, memcmp(out, kOther, 6));
  EXPECT_EQ(0, memcmp(out + 6, kOwnA, 6));
  EXPECT_EQ(0x88, out[12]);
  EXPECT_EQ(0xb5, out[13]);
  EXPECT_EQ(0, memcmp(out + 14, "abc", 3));
  // A null payload adds nothing, whatever its length says, so the result is 14 and not 34. A null
  // destination means broadcast; `out` still held kOther from the first call, so the 0xff bytes
  // must have been written by this one.
  ASSERT_EQ(14, zunetpkt::BuildFrame(out, nullptr, kOwnA, 0x6060, nullptr, 20));
  EXPECT_EQ(std::string(6, '\xff'), std::string(reinterpret_cast<char*>(out), 6));
}

TEST(RawPackets, ArpRequestAndReplyMatcher) {
  unsigned char req[60];
  uint32_t sender = inet_addr("198.51.100.1");
  uint32_t target = inet_addr("198.51.100.2");
  zunetpkt::BuildArpRequest(req, kOwnA, sender, target);
  // Hardware type 1 (Ethernet), protocol 0x0800 (IPv4), address sizes 6 and 4, operation 1
  // (request), each 16-bit field high byte first.
  const unsigned char head[8] = {0, 1, 8, 0, 6, 4, 0, 1};
  EXPECT_EQ(0, memcmp(req, head, 8));
  EXPECT_EQ(0, memcmp(req + 8, kOwnA, 6));
  // inet_addr already yields network byte order, so the address bytes appear in memory as they are
  // written: c6 is 198, 33 is 51, 64 is 100.
  EXPECT_EQ(zu::test::Hex("c6 33 64 01"), std::string(reinterpret_cast<char*>(req + 14), 4));
  EXPECT_EQ(std::string(6, '\0'), std::string(reinterpret_cast<char*>(req + 18), 6));
  EXPECT_EQ(zu::test::Hex("c6 33 64 02"), std::string(reinterpret_cast<char*>(req + 24), 4));
  // The ARP part ends at 28 and zeros pad it to 60. `req` starts uninitialised, so the builder
  // itself has to clear these 32 bytes.
  EXPECT_EQ(std::string(32, '\0'), std::string(reinterpret_cast<char*>(req + 28), 32));

  // The reply is the request without padding, with operation 2 and the target as sender at offset
  // 14. Offset 24 still holds the target too, so a matcher that looked there would wrongly accept
  // the case with another sender.
  std::vector<unsigned char> reply(req, req + 28);
  reply[7] = 2;
  memcpy(reply.data() + 14, &target, 4);
  struct Case {
    const char* name;
    int op;
    uint32_t from;
    int n;
    bool want;
  } cases[] = {
      {"reply from the address", 2, target, 28, true},
      {"unpadded reply is enough", 2, target, 28, true},
      {"request, not reply", 1, target, 28, false},
      {"reply from another address", 2, sender, 28, false},
      {"27 bytes", 2, target, 27, false},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> p = reply;
    p[7] = static_cast<unsigned char>(c.op);
    memcpy(p.data() + 14, &c.from, 4);
    EXPECT_EQ(c.want, zunetpkt::IsArpReplyFrom(p.data(), c.n, target)) << c.name;
  }
}

TEST(RawPackets, EchoRequestChecksumAndReplyMatcher) {
  // RFC 1071's example words sum to ddf2 before complement.
  const unsigned char rfc[8] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // The complement of ddf2 is 220d. The function returns it ready to be copied into a packet,
  // hence htons; the cast drops the high bits that integer promotion adds before the complement.
  EXPECT_EQ(static_cast<uint16_t>(~htons(0xddf2)), zunetpkt::InternetChecksum(rfc, 8));

  unsigned char req[22];
  zunetpkt::BuildEchoRequest(req, 0x1234, 7, 0xa1b2c3d4u);
  EXPECT_EQ(8, req[0]);
  EXPECT_EQ(0, req[1]);
  EXPECT_EQ(0, zunetpkt::InternetChecksum(req, 22));  // a valid checksum sums to zero
  uint16_t id, seq;
  memcpy(&id, req + 4, 2);
  memcpy(&seq, req + 6, 2);
  // Identifier and sequence are compared without ntohs: the builder stores them in host order and
  // the matcher expects them the same way.
  EXPECT_EQ(0x1234, id);
  EXPECT_EQ(7, seq);
  EXPECT_EQ(std::string(10, 'E'), std::string(reinterpret_cast<char*>(req + 12), 10));

  // Builds an IPv4 header of `ihlWords` 32-bit words followed by an ICMP message. Five words give
  // a first byte of 0x45 and put ICMP at offset 20; seven give 0x47 and offset 28. Checksums stay
  // zero, so the accepted cases also show that the matcher does not verify them.
  auto packet = [&](int ihlWords, int type, uint16_t pid, uint16_t pseq, int extra) {
    std::vector<unsigned char> p(ihlWords * 4 + 8 + extra, 0);
    p[0] = static_cast<unsigned char>(0x40 | ihlWords);
    p[ihlWords * 4] = static_cast<unsigned char>(type);
    memcpy(p.data() + ihlWords * 4 + 4, &pid, 2);
    memcpy(p.data() + ihlWords * 4 + 6, &pseq, 2);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> p;
    int cut;  // bytes removed from the end
    bool want;
  } cases[] = {
      {"our reply", packet(5, 0, 0x1234, 7, 14), 0, true},
      {"with IP options", packet(7, 0, 0x1234, 7, 14), 0, true},
      {"our own request", packet(5, 8, 0x1234, 7, 14), 0, false},
      {"other pinger", packet(5, 0, 0x4321, 7, 14), 0, false},
      {"earlier try", packet(5, 0, 0x1234, 6, 14), 0, false},
      {"IHL + 8 exactly", packet(5, 0, 0x1234, 7, 0), 0, true},
      {"shorter than IHL + 8", packet(5, 0, 0x1234, 7, 0), 1, false},
      {"options cut short", packet(7, 0, 0x1234, 7, 0), 4, false},
      {"IHL below 5", packet(4, 0, 0x1234, 7, 14), 0, false},
  };
  for (const Case& c : cases) {
    // The needed length follows the header's own size. With seven words it is 28 + 8 = 36, so 32
    // bytes are refused although they would be enough for a header without options.
    EXPECT_EQ(c.want, zunetpkt::IsEchoReply(c.p.data(), static_cast<int>(c.p.size()) - c.cut,
                                            0x1234, 7))
        << c.name;
  }
}

TEST(RawPackets, LinkGrades) {
  struct Case {
    // Round-trip times in milliseconds; -1 is a lost try and counts as 5000. The mean decides:
    // below 500 NETFLOW, below 1000 NETCONGESTIVE, below 5000 NETTERRIBLE, and from 5000
    // NETBLOCKED, so ten lost tries grade the same as ten answers of 5000.
    std::vector<int> results;
    int want;
  } cases[] = {
      {std::vector<int>(10, 1), NETFLOW},
      {std::vector<int>(10, 499), NETFLOW},
      {std::vector<int>(10, 500), NETCONGESTIVE},
      {std::vector<int>(10, 999), NETCONGESTIVE},
      {std::vector<int>(10, 1000), NETTERRIBLE},
      {{-1, -1, -1, -1, -1, 1, 1, 1, 1, 1}, NETTERRIBLE},  // (5 * 5000 + 5) / 10 = 2500
      {{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, NETCONGESTIVE},    // 500
      {{-1, -1, -1, -1, -1, -1, -1, -1, -1, 4}, NETTERRIBLE},  // 4500
      {std::vector<int>(10, -1), NETBLOCKED},
      {std::vector<int>(10, 5000), NETBLOCKED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, CZUPingTool::Grade(c.results.data(), static_cast<int>(c.results.size())));
  }
  EXPECT_FALSE(zuPingForState("198.51.100.1", nullptr));
  int r[2];
  EXPECT_FALSE(zuPingForTime(nullptr, 2, r));
  EXPECT_FALSE(zuPingForTime("198.51.100.1", 0, r));
  EXPECT_FALSE(zuPingForTime("198.51.100.1", 2, nullptr));
}

}  // namespace
