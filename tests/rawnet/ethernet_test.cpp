// Raw Ethernet endpoint, discovery responder and ARP conflict check between two network
// namespaces joined by a veth pair (A 198.51.100.1, B 198.51.100.2).

#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RawNetTestUtil.h"
#include "ZuNetNs.h"
#include "ZuTestSupport.h"
#include "network/ZuEthernet.h"

using rawtest::Capture;
using rawtest::Signal;
using zu::test::MonotonicMs;

namespace {

const unsigned kType = 0x88b5;

// Byte i is i * 7 + seed modulo 256, so Pattern(4, 3) is 3, 10, 17, 24. The bytes repeat only
// after 256 positions, which makes a shifted or cut payload show up in a comparison.
std::string Pattern(int n, int seed) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0xff);
  return s;
}

TEST(RawEthernet, FramesLeaveWholeAndLongPayloadsAreRefused) {
  RAWTEST_PAIR(pair);
  Signal ready;
  auto b = pair->Spawn(1, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    Capture cap(kType);
    // Given only once the capture is open, because a frame sent earlier would be missed.
    ready.Give();
    bool whole = false, header = false;
    int64_t end = MonotonicMs() + 5000;
    while ((!whole || !header) && MonotonicMs() < end) {
      std::string f = cap.Next(200);
      // A full frame is 14 header bytes plus 1486 of payload. The 14-byte frame comes from the
      // send with null data below. Other frames are passed over, and the loop ends when both were
      // seen or after five seconds.
      if (f.size() == 1500 && f.substr(14) == Pattern(1486, 3)) whole = true;
      if (f.size() == 14) header = true;
    }
    ZU_NS_CHECK(r, whole);
    ZU_NS_CHECK(r, header);
    return r;
  });
  auto a = pair->Spawn(0, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    ZU_NS_CHECK(r, ready.Take());
    char err[64] = {0};
    // The type field has 16 bits, so 0x10000 is the first value that does not fit.
    ZU_NS_CHECK(r, zuEthernetCreate(0x10000, err) == nullptr);
    ZU_NS_CHECK_EQ(r, "type value too big", err);
    HETHERNET h = zuEthernetCreate(kType, err);
    ZU_NS_CHECK(r, h != nullptr);
    if (h == nullptr) return r + err;
    ENetHandle* e = static_cast<ENetHandle*>(h);
    ZU_NS_CHECK(r, e->cardsCount == 1);
    ZU_NS_CHECK_EQ(r, "eth0", e->netCards[0].cardname);
    ZU_NS_CHECK(r, e->netCards[0].index == rawtest::IfIndex("eth0"));
    // One byte over the limit. Its first 1486 bytes equal Pattern(1486, 3), so the same buffer
    // serves for the longest send that is allowed.
    std::string data = Pattern(1487, 3);
    err[0] = 0;
    ZU_NS_CHECK(r, zuEthernetSendData(h, nullptr, nullptr, data.data(), 1487, err) == 0);
    ZU_NS_CHECK_EQ(r, "send data too long(range:1-1486)", err);
    struct Bad {
      const char* data;
      // A length of zero or less is refused with or without data, while null data with a positive
      // length is accepted further down.
      int len;
    } bad[] = {{data.data(), 0}, {nullptr, 0}, {data.data(), -5}};
    for (const Bad& c : bad) {
      err[0] = 0;
      ZU_NS_CHECK(r, zuEthernetSendData(h, nullptr, nullptr, c.data, c.len, err) == 0);
      ZU_NS_CHECK_EQ(r, "send param error", err);
    }
    // The second argument names the local card to send from, so an address that no card here has
    // is an error, and the card's own address works.
    const unsigned char other[6] = {0x02, 1, 2, 3, 4, 5};
    err[0] = 0;
    ZU_NS_CHECK(r, zuEthernetSendData(h, other, nullptr, data.data(), 10, err) == 0);
    ZU_NS_CHECK_EQ(r, "no such macaddr, or it's inactive", err);
    ZU_NS_CHECK(r, zuEthernetSendData(h, e->netCards[0].mac, nullptr, data.data(), 1486, err) == 1);
    // With null data only the header goes out and the length of 30 adds no payload.
    ZU_NS_CHECK(r, zuEthernetSendData(h, nullptr, nullptr, nullptr, 30, err) == 1);
    // Destroying takes the address of the handle and sets it to null, so the second call finds
    // nothing left to free.
    zuEthernetDestory(&h);
    ZU_NS_CHECK(r, h == nullptr);
    zuEthernetDestory(&h);
    zuEthernetDestory(nullptr);
    return r;
  });
  EXPECT_EQ("", rawtest::Expect(pair->Wait(a)));
  EXPECT_EQ("", rawtest::Expect(pair->Wait(b)));
}

TEST(RawEthernet, ReceiveSkipsOwnFramesAndKeepsItsDeadline) {
  RAWTEST_PAIR(pair);
  Signal ready;
  auto b = pair->Spawn(1, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    HETHERNET h = zuEthernetCreate(kType, nullptr);
    ZU_NS_CHECK(r, h != nullptr);
    ZU_NS_CHECK(r, ready.Take());
    std::string data = Pattern(46, 9);
    // Two frames are needed because the receiver spends the first on a buffer that is too short.
    for (int i = 0; i < 2 && h != nullptr; ++i) {
      ZU_NS_CHECK(r, zuEthernetSendData(h, nullptr, nullptr, data.data(), 46, nullptr) == 1);
    }
    zuEthernetDestory(&h);
    return r;
  });
  auto a = pair->Spawn(0, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    char err[64] = {0};
    HETHERNET h = zuEthernetCreate(kType, err);
    // A second endpoint on the same card: its frames carry the same source address, so h must
    // treat them as its own.
    HETHERNET flood = zuEthernetCreate(kType, err);
    if (h == nullptr || flood == nullptr) return r + "no endpoint: " + err;
    // Our own frames are never handed out.
    ZU_NS_CHECK(r, zuEthernetSendData(h, nullptr, nullptr, "mine", 4, nullptr) == 1);
    // B starts sending only after "mine" has gone out, so the receive below has to get past that
    // frame first.
    ready.Give();
    char buf[1500];
    // The error names the size needed, and the frame is used up: after one more good receive, the
    // call with time-out 0 finds nothing.
    int len = 10;
    ZU_NS_CHECK(r, zuEthernetRecvData(h, nullptr, buf, &len, err, 3000) == 0);
    ZU_NS_CHECK_EQ(r, "buf length is 10,need at least 46", err);
    // A successful receive overwrites len with the payload length, so the full buffer size is put
    // back before each call.
    len = sizeof(buf);
    unsigned char from[6] = {0};
    ZU_NS_CHECK(r, zuEthernetRecvData(h, from, buf, &len, err, 3000) == 1);
    ZU_NS_CHECK(r, len == 46 && std::string(buf, 46) == Pattern(46, 9));
    ZU_NS_CHECK(r, std::string(reinterpret_cast<char*>(from), 6) != rawtest::Mac("eth0"));

    // Time-out 0: only what has arrived, at once.
    int64_t t0 = MonotonicMs();
    len = sizeof(buf);
    ZU_NS_CHECK(r, zuEthernetRecvData(h, nullptr, buf, &len, err, 0) == 0);
    ZU_NS_CHECK_EQ(r, "recv timeout", err);
    ZU_NS_CHECK(r, MonotonicMs() - t0 < 100);

    // A flood of our own frames does not hold the call past its deadline.
    std::atomic<bool> stop(false);
    std::thread sender([&] {
      while (!stop) zuEthernetSendData(flood, nullptr, nullptr, "flood", 5, nullptr);
    });
    t0 = MonotonicMs();
    len = sizeof(buf);
    // The 300 ms cover the whole call. If every skipped frame started the wait anew, the flood
    // would keep it from returning.
    ZU_NS_CHECK(r, zuEthernetRecvData(h, nullptr, buf, &len, err, 300) == 0);
    int64_t took = MonotonicMs() - t0;
    // The thread loops until this is set, so it comes before the join; the flood endpoint is
    // destroyed only after the thread has ended.
    stop = true;
    sender.join();
    ZU_NS_CHECK_EQ(r, "recv timeout", err);
    ZU_NS_CHECK(r, took >= 290 && took < 1500);

    len = 0;
    ZU_NS_CHECK(r, zuEthernetRecvData(h, nullptr, buf, &len, err, 10) == 0);
    ZU_NS_CHECK_EQ(r, "recv param error", err);
    ZU_NS_CHECK(r, zuEthernetRecvData(nullptr, nullptr, buf, &len, err, 10) == 0);
    // A bare header: six bytes of destination, six of source, two of type. Changing one bit at
    // index 6, the first source byte, makes it a stranger's frame.
    std::string frame = std::string(6, '\xff') + rawtest::Mac("eth0") + "\x88\xb5";
    ZU_NS_CHECK(r, zuEthPacketFromMe(h, frame.data()));
    frame[6] ^= 0x10;
    ZU_NS_CHECK(r, !zuEthPacketFromMe(h, frame.data()));
    zuEthernetDestory(&h);
    zuEthernetDestory(&flood);
    return r;
  });
  EXPECT_EQ("", rawtest::Expect(pair->Wait(a)));
  EXPECT_EQ("", rawtest::Expect(pair->Wait(b)));
}

// The program's name as the responder writes it.
std::string ProgramName() {
  // The array is zeroed and the read stops one byte short because readlink adds no terminator.
  char path[4096] = {0};
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string is returned. A
  // failed readlink gives an empty name.
  return p.substr(p.rfind('/') + 1);
}

TEST(Discovery, RequestsAreAnsweredToTheRequester) {
  RAWTEST_PAIR(pair);
  // The sides move in step: A gives up once its responder runs, B gives done once it has read the
  // answer, and only then does A stop it and go on to the next case.
  Signal up, done;
  // Both sides walk this list in the same order. At 100 and 3 bytes the data ends before offset
  // 344, so no name is written. The longest, 1454, plus the 32 leading bytes of an answer makes
  // 1486, the most one frame can carry.
  struct Case {
    int len;
    bool name;  // the name lands at 344
  } cases[] = {{500, true}, {100, false}, {3, false}, {1454, true}};
  auto a = pair->Spawn(0, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    ZU_NS_CHECK(r, zuDiscoverServerStart(Pattern(1455, 1).data(), 1455) == nullptr);
    ZU_NS_CHECK(r, zuDiscoverServerStart(nullptr, 10) == nullptr);
    ZU_NS_CHECK(r, zuDiscoverServerStart("x", 0) == nullptr);
    for (const Case& c : cases) {
      std::string data = Pattern(c.len, c.len);
      // Both sides put an int 1 in front so that B can work out the expected answer. Three bytes
      // have no room for it, and the copy would run past the end.
      if (c.len >= 4) {
        int one = 1;
        memcpy(&data[0], &one, 4);
      }
      HDISCOVER d = zuDiscoverServerStart(data.data(), c.len);
      ZU_NS_CHECK(r, d != nullptr);
      up.Give();
      ZU_NS_CHECK(r, done.Take());
      int64_t t0 = MonotonicMs();
      zuDiscoverServerStop(d);
      // Stopping has to finish within about a second, even though no request is arriving.
      ZU_NS_CHECK(r, MonotonicMs() - t0 < 1100);
    }
    zuDiscoverServerStop(nullptr);
    ZU_NS_CHECK(r, !zuDiscoverRefreshData(nullptr, "x", 1));
    return r;
  });
  auto b = pair->Spawn(1, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    HETHERNET h = zuEthernetCreate(0x6060, nullptr);
    // Requests go out through the endpoint, but answers are read as raw frames, because the
    // destination address in the header is checked too.
    Capture cap(0x6060);
    ZU_NS_CHECK(r, h != nullptr);
    const std::string me = rawtest::Mac("eth0");
    const std::string name = ProgramName();
    for (const Case& c : cases) {
      ZU_NS_CHECK(r, up.Take());
      std::string data = Pattern(c.len, c.len);
      if (c.len >= 4) {
        int one = 1;
        memcpy(&data[0], &one, 4);
      }
      if (c.name) {
        // At most 99 characters and a terminator are written, so the name ends before offset 444.
        // A 13-letter name covers bytes 344 to 357, and the pattern after it must be intact.
        std::string cut = name.substr(0, 99) + '\0';
        data.replace(344, cut.size(), cut);
      }
      std::string want = std::string(32, '\0') + data;
      bool answered = false;
      // The request is repeated up to 20 times, with half a second to answer each.
      for (int attempt = 0; attempt < 20 && !answered && h != nullptr; ++attempt) {
        zuEthernetSendData(h, nullptr, nullptr, "who", 3, nullptr);
        // The answer is addressed to us, not broadcast.
        int64_t end = MonotonicMs() + 500;
        while (!answered && MonotonicMs() < end) {
          std::string f = cap.Next(100);
          // Bytes 6 to 11 are the source address. Too short a string, including the empty one from
          // a time-out, has no header to look at.
          if (f.size() < 14 || f.compare(6, 6, me) == 0) continue;
          ZU_NS_CHECK(r, f.compare(0, 6, me) == 0);
          ZU_NS_CHECK(r, f.substr(14) == want);
          if (f.substr(14) != want) r += "case " + std::to_string(c.len) + "\n";
          answered = true;
        }
      }
      ZU_NS_CHECK(r, answered);
      // Late answers to repeated requests are read away until the wire is quiet for 50 ms;
      // otherwise the next case would compare old data.
      while (!cap.Next(50).empty()) {
      }
      done.Give();
    }
    zuEthernetDestory(&h);
    return r;
  });
  EXPECT_EQ("", rawtest::Expect(pair->Wait(a)));
  EXPECT_EQ("", rawtest::Expect(pair->Wait(b)));
}

// Two responders on one segment, and frames that must not be answered: answers of another
// responder, and requests from broadcast or multicast sources. One frame must never start
// responders answering each other.
TEST(Discovery, OnlyRequestsFromSingleHostsAreAnswered) {
  RAWTEST_PAIR(pair);
  Signal up, done;
  auto a = pair->Spawn(0, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    HDISCOVER d = zuDiscoverServerStart(Pattern(100, 1).data(), 100);
    ZU_NS_CHECK(r, d != nullptr);
    up.Give();
    ZU_NS_CHECK(r, done.Take(20000));
    zuDiscoverServerStop(d);
    return r;
  });
  auto b = pair->Spawn(1, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    // With this second responder on B's side, an answer wrongly taken for a request would be
    // answered in turn and raise the count.
    HDISCOVER d = zuDiscoverServerStart(Pattern(100, 2).data(), 100);
    ZU_NS_CHECK(r, d != nullptr);
    Capture cap(0x6060);
    ZU_NS_CHECK(r, cap.ok());
    ZU_NS_CHECK(r, up.Take());
    const std::string me = rawtest::Mac("eth0");
    // A source that belongs to neither side. The length is given because the literal contains zero
    // bytes, which would end it early.
    const std::string other("\x02\x00\x5e\x00\x53\x99", 6);
    // An answer has data after its 32 zero bytes. The last case sends just the 32 zeros, and that
    // still counts as a request.
    const std::string answer = std::string(32, '\0') + Pattern(20, 3);
    struct Case {
      const char* name;
      std::string src;
      std::string payload;
      int wantFromA;  // frames A sends in the next 400 ms (B's answers would make it more)
    } cases[] = {
        {"request from this host", me, "who", 1},
        {"request from a third host", other, "who", 1},
        {"broadcast source", std::string(6, '\xff'), "who", 0},
        {"multicast source", std::string("\x01\x00\x5e\x00\x00\x01", 6), "who", 0},
        {"an answer", other, answer, 0},
        {"a short all-zero request", other, std::string(32, '\0'), 1},
    };
    for (const Case& c : cases) {
      // The frame is built by hand because the source address has to be chosen freely, which the
      // endpoint's send does not offer.
      std::string frame = std::string(6, '\xff') + c.src + std::string("\x60\x60", 2) + c.payload;
      ZU_NS_CHECK(r, send(cap.fd(), frame.data(), frame.size(), 0) ==
                         static_cast<ssize_t>(frame.size()));
      // The capture sees what arrives on B's card: A's frames (and the injected ones with
      // a foreign source, which are skipped).
      int fromA = 0;
      // The full 400 ms are always used, since stopping at the first answer would hide any that
      // follow.
      int64_t end = MonotonicMs() + 400;
      while (MonotonicMs() < end) {
        std::string f = cap.Next(50);
        if (f.size() < 14) continue;
        std::string src = f.substr(6, 6);
        if (src != me && src != c.src) ++fromA;
      }
      if (fromA != c.wantFromA) {
        r += std::string(c.name) + ": A sent " + std::to_string(fromA) + "\n";
      }
    }
    done.Give();
    zuDiscoverServerStop(d);
    return r;
  });
  EXPECT_EQ("", rawtest::Expect(pair->Wait(a)));
  EXPECT_EQ("", rawtest::Expect(pair->Wait(b)));
}

// Refreshes race with answers: every answer must be one whole data block.
std::atomic<HDISCOVER> g_discover(nullptr);
std::atomic<int> g_calls(0);
// Size and fill letter both follow i % 3: 100 bytes of a, 700 of b, 1454 of c. A block mixed from
// two refreshes therefore shows as an unexpected length or a change of letter.
int Size(int i) {
  static const int sizes[3] = {100, 700, 1454};
  return sizes[i % 3];
}
// Runs for requests and refreshes the data from inside the responder's own callback, while another
// thread refreshes it too. Until the handle is stored, g_discover is null, and a refresh on null
// just returns false.
void OnRequest(void*) {
  int i = g_calls++;
  std::string data(static_cast<size_t>(Size(i)), static_cast<char>('a' + i % 3));
  zuDiscoverRefreshData(g_discover.load(), data.data(), Size(i));
}

TEST(Discovery, RefreshesDuringARequestFloodGiveWholeAnswers) {
  RAWTEST_PAIR(pair);
  Signal up, done;
  auto a = pair->Spawn(0, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    std::string first(100, 'a');
    g_discover = zuDiscoverServerStartEx(first.data(), 100, OnRequest, nullptr);
    ZU_NS_CHECK(r, g_discover != nullptr);
    std::atomic<bool> stop(false);
    std::thread other([&] {
      for (int i = 1; !stop; ++i) {
        std::string data(static_cast<size_t>(Size(i)), static_cast<char>('a' + i % 3));
        zuDiscoverRefreshData(g_discover.load(), data.data(), Size(i));
      }
    });
    up.Give();
    ZU_NS_CHECK(r, done.Take(20000));
    // The refreshing thread uses the handle, so it must have ended before the responder is
    // stopped.
    stop = true;
    other.join();
    zuDiscoverServerStop(g_discover.load());
    ZU_NS_CHECK(r, g_calls > 10);
    return r;
  });
  auto b = pair->Spawn(1, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    HETHERNET h = zuEthernetCreate(0x6060, nullptr);
    ZU_NS_CHECK(r, up.Take());
    int answers = 0, broken = 0;
    int64_t end = MonotonicMs() + 1500;
    char buf[1500];
    while (h != nullptr && MonotonicMs() < end) {
      zuEthernetSendData(h, nullptr, nullptr, "who", 3, nullptr);
      int len = sizeof(buf);
      // Time-out 0 takes only the answers already here, so requests keep going out at a high rate.
      while (zuEthernetRecvData(h, nullptr, buf, &len, nullptr, 0) == 1) {
        ++answers;
        std::string data(buf + 32, static_cast<size_t>(len - 32));
        int size = len - 32;
        bool ok = (size == 100 || size == 700 || size == 1454) &&
                  data == std::string(static_cast<size_t>(size), data[0]) &&
                  std::string(buf, 32) == std::string(32, '\0');
        // Whole means one of the three sizes, a single letter throughout and 32 zero bytes in
        // front; 700 bytes that change from b to c would count as broken.
        if (!ok) ++broken;
        len = sizeof(buf);
      }
      usleep(500);
    }
    done.Give();
    // Without a minimum of answers, zero broken ones would prove nothing.
    ZU_NS_CHECK(r, answers > 10);
    ZU_NS_CHECK(r, broken == 0);
    zuEthernetDestory(&h);
    return r;
  });
  EXPECT_EQ("", rawtest::Expect(pair->Wait(a)));
  EXPECT_EQ("", rawtest::Expect(pair->Wait(b)));
}

// The ARP packet follows the 14 header bytes: its operation is at 20 and 21, where 1 means
// request, and the target address is at 38. inet_addr already gives network byte order, so the
// bytes compare directly.
bool IsArpRequestFor(const std::string& f, const char* ip) {
  uint32_t a = inet_addr(ip);
  return f.size() >= 14 + 28 && f[20] == 0 && f[21] == 1 && f.compare(14 + 24, 4, reinterpret_cast<char*>(&a), 4) == 0;
}

TEST(IpConflict, AnswersFromTheWireAndNeverProbesOwnAddresses) {
  RAWTEST_PAIR(pair);
  Signal watching, finished;
  auto b = pair->Spawn(1, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    Capture cap(0x0806);
    watching.Give();
    int ownProbes = 0;
    int freeProbes = 0;
    int64_t end = MonotonicMs() + 15000;
    // Until A is done; A's checks answer from B's kernel.
    pollfd p[2] = {{cap.fd(), POLLIN, 0}, {-1, 0, 0}};
    (void)p;
    while (MonotonicMs() < end) {
      std::string f = cap.Next(50);
      if (IsArpRequestFor(f, "198.51.100.1")) ++ownProbes;
      if (IsArpRequestFor(f, "198.51.100.3")) ++freeProbes;
      // A's signal is looked at only when the wire is quiet, so probes still waiting in the socket
      // are counted before the loop ends.
      if (f.empty() && finished.Take(0)) break;
    }
    ZU_NS_CHECK(r, ownProbes == 0);
    // The free address must be asked for exactly four times; A's own address must not appear on
    // the wire at all.
    ZU_NS_CHECK(r, freeProbes == 4);
    return r;
  });
  auto a = pair->Spawn(0, [&]() {
    std::string r = rawtest::PacketSocketsMissing();
    if (!r.empty()) return r;
    ZU_NS_CHECK(r, watching.Take());
    ZU_NS_CHECK(r, zuCheckIpConflict("198.51.100.2") == 1);
    int64_t t0 = MonotonicMs();
    // Nobody has this address, so the check can say 0 only after waiting out its half second.
    ZU_NS_CHECK(r, zuCheckIpConflict("198.51.100.3") == 0);
    int64_t took = MonotonicMs() - t0;
    ZU_NS_CHECK(r, took >= 490 && took < 1500);
    t0 = MonotonicMs();
    // The caller's own address is no conflict and is settled without the wait.
    ZU_NS_CHECK(r, zuCheckIpConflict("198.51.100.1") == 0);
    ZU_NS_CHECK(r, MonotonicMs() - t0 < 100);
    ZU_NS_CHECK(r, zuCheckIpConflict("not an address") == -1);
    ZU_NS_CHECK(r, zuCheckIpConflict(nullptr) == -1);
    finished.Give();
    return r;
  });
  EXPECT_EQ("", rawtest::Expect(pair->Wait(a)));
  EXPECT_EQ("", rawtest::Expect(pair->Wait(b)));
}

TEST(IpConflict, WithoutUsableCardTheCheckCannotBeMade) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  // Loopback only.
  zu::test::NsRun run = zu::test::RunInNetNs([]() {
    // Whatever Sh returns becomes part of the report, which has to be empty at the end, so text
    // from a setup step is not lost.
    std::string r = zu::test::Sh("ip link set lo up");
    // The result is -1 rather than 0, so a check that could not be made is not mistaken for a free
    // address.
    ZU_NS_CHECK(r, zuCheckIpConflict("198.51.100.2") == -1);
    // Only a card whose MAC begins 00:50:56.
    r += zu::test::Sh("ip link add eth0 type veth peer name ccpeer0");
    r += zu::test::Sh("ip link set eth0 address 00:50:56:01:02:03");
    r += zu::test::Sh("ip link set eth0 up");
    r += zu::test::Sh("ip link set ccpeer0 up");
    // The card is up and has an address in the same /24 as the one asked about, which leaves the
    // start of its MAC as the reason for the -1.
    r += zu::test::Sh("ip addr add 198.51.100.1/24 dev eth0");
    ZU_NS_CHECK(r, zuCheckIpConflict("198.51.100.2") == -1);
    return r;
  });
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_EQ("", run.report);
}

}  // namespace
