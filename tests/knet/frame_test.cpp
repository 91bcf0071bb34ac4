// Frame head and reassembly of frames from arbitrarily cut streams.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KNetTestUtil.h"
#include "network/knet_linux/KNetFrame.h"

using namespace zuknet;
using knettest::Head;

namespace {

// Checks the eight-byte frame head and the reassembler that turns a byte stream back into bodies.
// A head is two 32-bit words in one byte order: the total length, head included, and that total
// XORed with 0x1427D259. The reassembler is driven by asking RecvWant and RecvPtr, then reporting
// the bytes with Advance; once the head is complete, the caller must supply the body's memory
// through SetBody. Collect plays that caller for FeedStream.
struct HeadCase {
  const char* name;
  std::string head;
  HeadCheck expect;
  uint32_t body;
};

TEST(KNetHead, AcceptsEitherByteOrderAndBoundsTheBody) {
  // Totals include the head, so 13 means a body of 5. Exactly 8 is an empty body, while a total
  // below 8 is answered with kHeadTooLarge.
  const HeadCase cases[] = {
      {"host order", Head(8 + 5, false), kHeadOk, 5},
      {"network order", Head(8 + 5, true), kHeadOk, 5},
      {"largest body", Head(8 + 30000000, true), kHeadOk, 30000000},
      {"one over the largest", Head(8 + 30000001, true), kHeadTooLarge, 0},
      {"empty body", Head(8, true), kHeadEmpty, 0},
      {"total below the head", Head(7, false), kHeadTooLarge, 0},
      {"total zero", Head(0, true), kHeadTooLarge, 0},
      {"check word off by one", Head(20, true, (20u ^ 0x1427D259u) + 1), kHeadInvalid, 0},
      {"words in mixed order", Head(20, false, htonl(20u ^ 0x1427D259u)), kHeadInvalid, 0},
      {"all ones", std::string(8, '\xff'), kHeadInvalid, 0},
  };
  for (const HeadCase& c : cases) {
    uint32_t body = 0;
    EXPECT_EQ(c.expect, ParseHead(reinterpret_cast<const unsigned char*>(c.head.data()), &body))
        << c.name;
    if (c.expect == kHeadOk) {
      EXPECT_EQ(c.body, body) << c.name;
    }
  }
}

TEST(KNetHead, BuildsWhatTheReaderAccepts) {
  for (bool net : {true, false}) {
    for (uint32_t len : {1u, 255u, 65536u, 30000000u}) {
      unsigned char h[8];
      BuildHead(len, net, h);
      // Comparing with the test's own Head catches a mistake that BuildHead and ParseHead might
      // share.
      EXPECT_EQ(Head(len + 8, net), std::string(reinterpret_cast<char*>(h), 8));
      uint32_t got = 0;
      EXPECT_EQ(kHeadOk, ParseHead(h, &got));
      EXPECT_EQ(len, got);
    }
  }
  // Network order is big-endian on the wire.
  unsigned char h[8];
  BuildHead(0x10, true, h);
  // 0x10 plus the 8 head bytes is 0x18. The explicit length 4 is needed because the literal starts
  // with zero bytes.
  EXPECT_EQ(std::string("\x00\x00\x00\x18", 4), std::string(reinterpret_cast<char*>(h), 4));
}

struct Collect {
  std::vector<std::string> frames;
  std::vector<std::string> storage;
  // The returned pointer is written to until Done, so storage must not reallocate meanwhile; users
  // reserve room beforehand.
  static char* Body(void* u, uint32_t n) {
    Collect* c = static_cast<Collect*>(u);
    c->storage.emplace_back(n, '\0');
    return &c->storage.back()[0];
  }
  static void Done(void* u, char* p, uint32_t n) { static_cast<Collect*>(u)->frames.emplace_back(p, n); }
};

TEST(KNetReassembly, SameFramesWhateverTheChunks) {
  std::mt19937 rng(7);
  std::vector<std::string> bodies;
  std::string stream;
  // Every fifth body may reach 300000 bytes, more than the largest chunk, and byte orders
  // alternate within the one stream.
  for (int i = 0; i < 40; ++i) {
    std::string b(1 + rng() % (i % 5 == 0 ? 300000 : 300), '\0');
    for (char& ch : b) ch = static_cast<char>(rng());
    bodies.push_back(b);
    stream += knettest::Frame(b, i % 2 == 0);
  }
  for (int round = 0; round < 20; ++round) {
    CFrameReassembler r;
    Collect c;
    c.storage.reserve(100);
    size_t pos = 0;
    while (pos < stream.size()) {
      // Round 0 feeds single bytes, which splits each head at every position; later chunks may
      // span several frames.
      size_t n = std::min<size_t>(stream.size() - pos, round == 0 ? 1 : 1 + rng() % 150000);
      ASSERT_EQ(CFrameReassembler::kNeedMore,
                FeedStream(r, stream.data() + pos, n, Collect::Body, Collect::Done, &c));
      pos += n;
    }
    ASSERT_EQ(bodies, c.frames) << "round " << round;
    // The stream ends on a frame boundary, so no partial head or body may remain.
    EXPECT_EQ(0u, r.HeadReceived());
    EXPECT_FALSE(r.InBody());
  }
}

TEST(KNetReassembly, ReportsWhyAStreamBreaks) {
  // Good frames ahead of the broken head must still be delivered, hence the count of 1 in two
  // cases.
  struct Case {
    std::string stream;
    int expect;
    size_t frames;
  } cases[] = {
      {knettest::Frame("ok") + Head(20, true, 1), CFrameReassembler::kBadHead, 1},
      {Head(8 + 30000001, true), CFrameReassembler::kTooLarge, 0},
      {knettest::Frame("a") + Head(8, false), CFrameReassembler::kEmptyBody, 1},
  };
  for (const Case& c : cases) {
    CFrameReassembler r;
    Collect col;
    col.storage.reserve(10);
    EXPECT_EQ(c.expect, FeedStream(r, c.stream.data(), c.stream.size(), Collect::Body, Collect::Done, &col));
    EXPECT_EQ(c.frames, col.frames.size());
  }
  // A reader that reads one recv at a time never asks past the head or the 100 KiB piece.
  CFrameReassembler r;
  EXPECT_EQ(8u, r.RecvWant());
  std::string h = Head(8 + 250000, true);
  memcpy(r.RecvPtr(), h.data(), 3);
  EXPECT_EQ(CFrameReassembler::kNeedMore, r.Advance(3));
  EXPECT_EQ(5u, r.RecvWant());
  // RecvPtr is asked again because it must now point past the three bytes already taken.
  memcpy(r.RecvPtr(), h.data() + 3, 5);
  EXPECT_EQ(CFrameReassembler::kHeadReady, r.Advance(5));
  EXPECT_EQ(250000u, r.BodyLength());
  std::string body(250000, 'x');
  r.SetBody(&body[0]);
  EXPECT_EQ(102400u, r.RecvWant());
  EXPECT_EQ(CFrameReassembler::kNeedMore, r.Advance(102400));
  EXPECT_EQ(CFrameReassembler::kNeedMore, r.Advance(102400));
  EXPECT_EQ(250000u - 204800u, r.RecvWant());
  // 250000 is two pieces of 102400 and a last one of 45200. Nothing is copied into the body, as
  // only the counting matters here.
  EXPECT_EQ(CFrameReassembler::kFrameDone, r.Advance(250000 - 204800));
}

}  // namespace
