// Sub-package pieces, their acknowledgement and reassembly, against bytes written by hand.
#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "NetServiceTestUtil.h"
#include "ZuTestSupport.h"

using namespace nstest;

namespace {

// Reassembly results of a list of bodies, and the frame completed by the last one (if any).
struct FeedResult {
  std::vector<int> results;
  std::vector<std::string> completed;
};

// Passes the bodies in order to one package. The out pointer starts as null for each body, so a
// non-null value means that this very body finished a frame; the bytes are copied before
// ReleaseMakeUp gives the buffer back.
FeedResult Feed(CIVE_Package& pkg, const std::vector<std::string>& bodies) {
  FeedResult r;
  for (const std::string& b : bodies) {
    char* out = nullptr;
    long outLen = -1;
    r.results.push_back(pkg.MakeUpSubPackToList(b.data(), static_cast<long>(b.size()), &out, &outLen));
    if (out) {
      r.completed.push_back(std::string(out, static_cast<size_t>(outLen)));
      CIVE_Package::ReleaseMakeUp(out);
    }
  }
  return r;
}

// A controllable local time for the expiry rules.
ZuSystemTime g_now;
void FakeNow(ZuSystemTime* t) { *t = g_now; }
void SetNow(int hour, int minute, int second) {
  memset(&g_now, 0, sizeof(g_now));
  g_now.wYear = 2026;
  g_now.wMonth = 5;
  g_now.wDay = 4;
  g_now.wHour = static_cast<uint16_t>(hour);
  g_now.wMinute = static_cast<uint16_t>(minute);
  g_now.wSecond = static_cast<uint16_t>(second);
}

class SubPackageTest : public ::testing::Test {
 protected:
  // The clock and the caps are set through free functions and would outlast the fixture's package,
  // so a test that lowers them would change the next one. The entry caps are 256 per connection
  // and 1024 per service.
  void TearDown() override {
    SubPackSetNow(nullptr);
    SubPackSetReassemblyCap(static_cast<size_t>(64) << 20);
    SubPackSetEntryCaps(256, 1024);
    SubPackSetConnReassemblyCap(static_cast<size_t>(32) << 20);
  }
  CIVE_Package pkg;
};

// The layout is 64 bytes of id, four 4-byte integers and a 4-byte slot for the pointer, which goes
// out as zeros: 64 + 16 + 4 = 84. Each integer starts with its low byte, so 0x01020304 becomes 04
// 03 02 01 and -2 becomes fe ff ff ff.
TEST_F(SubPackageTest, DescriptorIs84LittleEndianBytes) {
  SubPackage_MsgStruct d;
  memset(&d, 0, sizeof(d));
  strcpy(d.szMsgId, "abc");
  d.nOrder = 0x01020304;
  d.nLen = 0x11223344;
  d.nSubLen = -2;
  d.nCheckCode = 0xA0B0C0D0u;
  d.pData = &d;  // the pointer never goes out
  unsigned char wire[84];
  SubPackWriteDesc(d, wire);
  std::string expect = Field("abc", 64) + "\x04\x03\x02\x01" "\x44\x33\x22\x11" "\xfe\xff\xff\xff"
                       "\xd0\xc0\xb0\xa0" + std::string(4, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wire), 84), expect);
  SubPackage_MsgStruct back;
  SubPackReadDesc(wire, back);
  EXPECT_STREQ(back.szMsgId, "abc");
  EXPECT_EQ(back.nOrder, d.nOrder);
  EXPECT_EQ(back.nLen, d.nLen);
  EXPECT_EQ(back.nSubLen, -2);
  EXPECT_EQ(back.nCheckCode, d.nCheckCode);
  EXPECT_EQ(back.pData, nullptr);
  // An id filling its 64 bytes is read terminated.
  unsigned char full[84];
  // The id field has no NUL of its own here; the reader keeps 63 characters and gives the 64th
  // place to the terminator.
  memset(full, 'i', sizeof(full));
  SubPackReadDesc(full, back);
  EXPECT_EQ(strlen(back.szMsgId), 63u);
}

TEST_F(SubPackageTest, PieceFrameAndAcknowledgementBytes) {
  std::string bytes = "0123456789";
  SubPackage_MsgStruct d;
  memset(&d, 0, sizeof(d));
  strcpy(d.szMsgId, "10.0.0.7-20260504101010123-0000042");
  // Order 2 with 10 bytes fits a whole length of 8202 when pieces are 4096 bytes: 2 * 4096 + 10 =
  // 8202. The descriptor just points at the bytes, which must stay alive until the piece is built.
  d.nOrder = 2;
  d.nLen = 8202;
  d.nSubLen = 10;
  d.pData = &bytes[0];
  long len = 0;
  std::unique_ptr<char[]> frame(SubPackBuildPiece(d, "request", &len));
  ASSERT_TRUE(frame);
  // A 264-byte header, the 84-byte descriptor and 10 data bytes make 358.
  ASSERT_EQ(len, 358);
  std::string piece(frame.get(), static_cast<size_t>(len));
  EXPECT_EQ(piece, Piece(d.szMsgId, 2, 8202, 10, bytes));

  char* ack = nullptr;
  long ackLen = 0;
  ASSERT_TRUE(CIVE_Package::CreateSubPackageFeedBack(piece.data(), len, &ack, &ackLen));
  // The same 264-byte header followed by a 4-byte result: 264 + 4 = 268.
  ASSERT_EQ(ackLen, 268);
  std::string a(ack, 268);
  CIVE_Package::DestroySubPackageFeedBack(ack, ackLen);
  // Written out in full once: prefix, id, command, category, structure name, zeros, result.
  std::string golden =
      zu::test::Hex("00000002 00000002") + Field(d.szMsgId, 64) +
      zu::test::Hex("5375625061636b616765436f6d6d616e64000000000000000000000000000000"    // command
                    "737461747573666565646261636b000000000000000000000000000000000000"    // category
                    "5375625061636b6167655f4d7367537472756374000000000000000000000000") +  // struct
      std::string(96, '\0') + zu::test::Hex("01 00 00 00");
  EXPECT_EQ(zu::test::ToHex(a), zu::test::ToHex(golden));
  char id[128];
  int32_t result = 0;
  EXPECT_FALSE(CIVE_Package::ReadSubPackageFeedBack(a.data(), 267, id, &result));
  ASSERT_TRUE(CIVE_Package::ReadSubPackageFeedBack(a.data(), 268, id, &result));
  EXPECT_STREQ(id, d.szMsgId);
  EXPECT_EQ(result, 1);
  // A length of 264 covers the header and no descriptor, so no acknowledgement is made; a null
  // body is refused whatever length is claimed with it.
  EXPECT_FALSE(CIVE_Package::CreateSubPackageFeedBack(piece.data(), 264, &ack, &ackLen));
  EXPECT_FALSE(CIVE_Package::CreateSubPackageFeedBack(nullptr, 400, &ack, &ackLen));
}

TEST_F(SubPackageTest, Classification) {
  struct Case {
    std::string body;
    int type;
  };
  // Command and category must match exactly, including case, so "Request" and "SubPackageCommandX"
  // both fall to OTHER. A status feedback is recognised with or without its result bytes, while a
  // body of 263 bytes, one short of a header, counts as OTHER.
  const Case cases[] = {
      {Piece("a", 0, 1, 1, "x", "request"), SUBPACKAGE_TYPE_REQUEST},
      {Piece("a", 0, 1, 1, "x", "notice"), SUBPACKAGE_TYPE_NOTICE},
      {Ack("a"), SUBPACKAGE_TYPE_STATUSFEEDBACK},
      {Frame("a", "SubPackageCommand", "statusfeedback", ""), SUBPACKAGE_TYPE_STATUSFEEDBACK},
      {Piece("a", 0, 1, 1, "x", "datafeedback"), SUBPACKAGE_TYPE_OTHER},
      {Piece("a", 0, 1, 1, "x", "Request"), SUBPACKAGE_TYPE_OTHER},
      {TextFrame("a", "SubPackageCommandX", "request", ""), SUBPACKAGE_TYPE_OTHER},
      {TextFrame("a", "Ping", "request", ""), SUBPACKAGE_TYPE_OTHER},
      {Frame("a", "SubPackageCommand", "request", "").substr(0, 263), SUBPACKAGE_TYPE_OTHER},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CIVE_Package::GetSubPackageType(c.body.data(), static_cast<long>(c.body.size())),
              c.type)
        << CategoryOf(c.body);
  // A command field with no NUL in its 32 bytes is no sub-package command.
  std::string b = Piece("a", 0, 1, 1, "x");
  // The command follows the 8-byte prefix and the 64-byte id, hence offset 72.
  memset(&b[72], 'S', 32);
  EXPECT_EQ(CIVE_Package::GetSubPackageType(b.data(), static_cast<long>(b.size())),
            SUBPACKAGE_TYPE_OTHER);
}

TEST_F(SubPackageTest, ReassemblySequences) {
  const std::string frame = "ABCDEFGHIJKL";  // 12 bytes in pieces of 4
  // Cuts the piece out at order * 4, so order 1 carries EFGH. Order 3 starts exactly at the end,
  // where substr gives an empty string while the descriptor still claims 4 bytes; a higher order
  // would make substr throw.
  auto P = [&](const char* id, int order) {
    return Piece(id, order, 12, 4, frame.substr(static_cast<size_t>(order) * 4, 4));
  };
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    std::vector<int> results;
    size_t completed;
  };
  // A result of 1 stands for an opened entry as well as a completed frame, and -1 for a piece
  // stored without finishing the frame as well as a dropped one, so the completed count is needed
  // to tell them apart. In the "older order" row piece 1 comes after piece 2 and is not counted,
  // which leaves 8 of 12 bytes.
  const std::vector<Case> cases = {
      {"one piece", {Piece("one", 0, 100, 100, std::string(100, 'o'))}, {1}, 1},
      {"in order", {P("s1", 0), P("s1", 1), P("s1", 2)}, {1, -1, 1}, 1},
      {"repeat middle", {P("s2", 0), P("s2", 1), P("s2", 1), P("s2", 2)}, {1, -1, -1, 1}, 1},
      {"repeat first", {P("s3", 0), P("s3", 0), P("s3", 1), P("s3", 2)}, {1, -1, -1, 1}, 1},
      {"no first piece", {P("s4", 3), P("s4", 1)}, {-1, -1}, 0},
      {"older order", {P("s5", 0), P("s5", 2), P("s5", 1)}, {1, -1, -1}, 0},
      {"not a piece", {TextFrame("x", "Ping", "request", "")}, {0}, 0},
  };
  for (const Case& c : cases) {
    CIVE_Package p;
    FeedResult r = Feed(p, c.bodies);
    EXPECT_EQ(r.results, c.results) << c.name;
    ASSERT_EQ(r.completed.size(), c.completed) << c.name;
    if (c.completed) {
      EXPECT_EQ(r.completed[0], c.bodies.size() > 1 ? frame : std::string(100, 'o')) << c.name;
    }
    EXPECT_TRUE(std::string(c.name) == "no first piece" || std::string(c.name) == "older order" ||
                p.m_RecvList.empty())
        << c.name;
  }
}

TEST_F(SubPackageTest, MalformedPiecesAreDroppedWithoutAnEntry) {
  std::string bytes(50, 'm');
  // The rows cover the limits: whole length from 1 to 30000000, piece length above zero, order not
  // negative, claimed length no more than the bytes carried (51 against 50) or than the whole (50
  // against 40). The last body is cut to 347 bytes, one short of header plus descriptor, 264 + 84.
  const std::vector<std::string> bad = {
      Piece("b", 0, 0, 50, bytes),          Piece("b", 0, -1, 50, bytes),
      Piece("b", 0, 100, 0, ""),            Piece("b", 0, 100, -50, bytes),
      Piece("b", -1, 100, 50, bytes),       Piece("b", 0, 100, 51, bytes),
      Piece("b", 0, 30000001, 50, bytes),   Piece("b", 0, 40, 50, bytes),
      Piece("b", 0, 100, 50, bytes).substr(0, 347),
  };
  for (const std::string& b : bad) {
    FeedResult r = Feed(pkg, {b});
    EXPECT_EQ(r.results, std::vector<int>{-1}) << b.size();
    EXPECT_TRUE(r.completed.empty());
  }
  EXPECT_TRUE(pkg.m_RecvList.empty());
  EXPECT_EQ(pkg.HeldBytes(), 0u);
  // The largest frame a KNet body can carry is taken.
  FeedResult r = Feed(pkg, {Piece("big", 0, 30000000, 50, bytes)});
  EXPECT_EQ(r.results, std::vector<int>{1});
  // An open entry is counted with its whole announced length plus one byte, though just 50 bytes
  // have arrived.
  EXPECT_EQ(pkg.HeldBytes(), 30000001u);

  // Later pieces may not write outside the frame.
  CIVE_Package p2;
  // A piece is placed at its order times the length of the first piece, 4 here. Order 2 with 4
  // bytes would cover 8 to 12 of a 10-byte frame and order 5 would start at 20, so both are
  // refused. Order 1 is still taken afterwards: a refused piece does not move the entry's last
  // order on.
  FeedResult r2 = Feed(p2, {Piece("o", 0, 10, 4, "0123"), Piece("o", 2, 10, 4, "89ab"),
                     Piece("o", 5, 10, 1, "z"), Piece("o", 1, 10, 4, "4567")});
  EXPECT_EQ(r2.results, (std::vector<int>{1, -1, -1, -1}));
  EXPECT_TRUE(r2.completed.empty());
  // With 2 bytes, order 2 ends exactly at 10. Its offset of 8 comes from the first piece's length;
  // its own length would put it at 4.
  FeedResult r3 = Feed(p2, {Piece("o", 2, 10, 2, "89")});
  ASSERT_EQ(r3.completed.size(), 1u);
  EXPECT_EQ(r3.completed[0], "0123456789");
}

TEST_F(SubPackageTest, BytesOfSkippedOrdersAreZero) {
  // First piece of 2 bytes; later pieces overlap their successors, so the count reaches the
  // whole length while bytes 2..3 were never written.
  FeedResult r = Feed(pkg, {Piece("z", 0, 10, 2, "ab"), Piece("z", 2, 10, 6, "cdefgh"),
                     Piece("z", 3, 10, 4, "ijkl")});
  // Order 2 writes cdefgh at 4 and brings the count to 8; order 3 writes ijkl at 6, over efgh, and
  // brings it to 12, which is enough for a length of 10.
  EXPECT_EQ(r.results, (std::vector<int>{1, -1, 1}));
  ASSERT_EQ(r.completed.size(), 1u);
  EXPECT_EQ(r.completed[0], std::string("ab\0\0cdijkl", 10));
}

TEST_F(SubPackageTest, EntriesAreKeyedByTheHeaderId) {
  // Both headers say hdr while the descriptors carry different ids; the pieces still join, so the
  // descriptor's id plays no part in the lookup.
  FeedResult r = Feed(pkg, {Piece("hdr", 0, 8, 4, "1234", "request", "desc-a"),
                     Piece("hdr", 1, 8, 4, "5678", "request", "desc-b")});
  EXPECT_EQ(r.results, (std::vector<int>{1, 1}));
  ASSERT_EQ(r.completed.size(), 1u);
  EXPECT_EQ(r.completed[0], "12345678");
  // A piece naming the entry only in its descriptor is not part of it.
  FeedResult r2 = Feed(pkg, {Piece("hdr2", 0, 8, 4, "1234"), Piece("other", 1, 8, 4, "5678", "request", "hdr2")});
  EXPECT_EQ(r2.results, (std::vector<int>{1, -1}));
}

TEST_F(SubPackageTest, UnfinishedEntriesExpireAfter1800Seconds) {
  SubPackSetNow(FakeNow);
  SetNow(10, 0, 0);
  Feed(pkg, {Piece("e1", 0, 12, 4, "aaaa"), Piece("e2", 0, 12, 4, "bbbb")});
  SetNow(10, 20, 0);
  Feed(pkg, {Piece("e2", 1, 12, 4, "bbbb")});  // e2 is fresh again
  SetNow(10, 30, 0);                           // e1 is 1800 s old: still kept
  FeedResult keep = Feed(pkg, {Piece("e1", 1, 12, 4, "aaaa")});
  EXPECT_EQ(keep.results, std::vector<int>{-1});
  SetNow(11, 0, 1);  // both more than 1800 s without a piece
  // The ages are 1801 s for e1, last fed at 10:30:00, and 2401 s for e2, last fed at 10:20:00.
  // Each had 8 of its 12 bytes, so its third piece would have completed it; that nothing completes
  // shows the entries were gone.
  FeedResult gone = Feed(pkg, {Piece("e1", 2, 12, 4, "aaaa"), Piece("e2", 2, 12, 4, "bbbb")});
  EXPECT_EQ(gone.results, (std::vector<int>{-1, -1}));
  EXPECT_TRUE(gone.completed.empty());
  EXPECT_TRUE(pkg.m_RecvList.empty());
  EXPECT_EQ(pkg.HeldBytes(), 0u);
}

TEST_F(SubPackageTest, MemoryOfUnfinishedEntriesIsCapped) {
  SubPackSetReassemblyCap(1000);
  std::string piece(100, 'c');
  // c1 takes 601 of the 1000 bytes and c2 would bring the total to 1202, so c2 is refused until c1
  // has completed and given its bytes back.
  FeedResult r = Feed(pkg, {Piece("c1", 0, 600, 100, piece), Piece("c2", 0, 600, 100, piece),
                     Piece("c3", 0, 100, 100, piece)});  // complete at once: not held
  EXPECT_EQ(r.results, (std::vector<int>{1, -1, 1}));
  EXPECT_EQ(pkg.HeldBytes(), 601u);
  std::vector<std::string> rest;
  for (int o = 1; o < 6; ++o) rest.push_back(Piece("c1", o, 600, 100, piece));
  FeedResult done = Feed(pkg, rest);
  ASSERT_EQ(done.completed.size(), 1u);
  EXPECT_EQ(pkg.HeldBytes(), 0u);
  EXPECT_EQ(Feed(pkg, {Piece("c2", 0, 600, 100, piece)}).results, std::vector<int>{1});
}

// Feeds one body as coming from a connection; true when it completed a frame.
bool FeedFrom(CIVE_Package& pkg, unsigned sock, const std::string& body) {
  char* out = nullptr;
  long outLen = 0;
  pkg.MakeUpSubPackToList(body.data(), static_cast<long>(body.size()), &out, &outLen, sock);
  CIVE_Package::ReleaseMakeUp(out);
  return out != nullptr;
}

TEST_F(SubPackageTest, OpenEntriesAreCappedPerConnectionAndPerServiceOldestFirst) {
  SubPackSetEntryCaps(2, 3);
  struct Step {
    unsigned sock;
    const char* id;
  };
  // Connection 1 opens a, b, c: a goes. Connection 2 opens d (three open: b, c, d), then e:
  // the service is full and connection 2's own oldest, d, goes; connection 1 keeps b and c.
  for (const Step& st : {Step{1, "a"}, Step{1, "b"}, Step{1, "c"}, Step{2, "d"}, Step{2, "e"}})
    ASSERT_FALSE(FeedFrom(pkg, st.sock, Piece(st.id, 0, 8, 4, "xxxx")));
  EXPECT_EQ(pkg.m_RecvList.size(), 3u);
  const std::vector<std::pair<Step, bool>> rows = {
      {{1, "a"}, false}, {{1, "b"}, true}, {{1, "c"}, true}, {{2, "d"}, false}, {{2, "e"}, true}};
  // A second piece cannot open an entry, so it completes a frame exactly where the first piece is
  // still held. The probes for a and d leave nothing behind, and the list ends up empty.
  for (const auto& row : rows) {
    EXPECT_EQ(row.second, FeedFrom(pkg, row.first.sock, Piece(row.first.id, 1, 8, 4, "yyyy")))
        << row.first.id;
  }
  EXPECT_TRUE(pkg.m_RecvList.empty());
  EXPECT_EQ(pkg.HeldBytes(), 0u);
}

TEST_F(SubPackageTest, TwoConnectionsUsingOneIdKeepTheirMessagesApart) {
  // Interleaved pieces of two messages under one id: each completes from its own pieces, and
  // a piece never joins the other connection's message.
  struct Row {
    const char* name;
    unsigned sock;
    int32_t order;
    const char* bytes;
    bool refused;
    const char* completed;  // the frame completed, "" for none
  } rows[] = {
      {"A opens", 1, 0, "AAAA", false, ""},
      {"B opens its own", 2, 0, "BBBB", false, ""},
      {"C's second piece has no message of its own", 3, 1, "CCCC", true, ""},
      {"A completes with its own bytes", 1, 1, "aaaa", false, "AAAAaaaa"},
      {"B completes with its own bytes", 2, 1, "bbbb", false, "BBBBbbbb"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string body = Piece("same", r.order, 8, 4, r.bytes);
    char* out = nullptr;
    long outLen = 0;
    // Starts as the opposite of the expected value, so the check fails if the call leaves the flag
    // untouched.
    bool refused = !r.refused;
    pkg.MakeUpSubPackToList(body.data(), static_cast<long>(body.size()), &out, &outLen, r.sock,
                            &refused);
    EXPECT_EQ(r.refused, refused);
    EXPECT_EQ(std::string(r.completed), out ? std::string(out, static_cast<size_t>(outLen)) : "");
    CIVE_Package::ReleaseMakeUp(out);
  }
  EXPECT_TRUE(pkg.m_RecvList.empty());
}

TEST_F(SubPackageTest, HeldBytesAreCappedPerConnectionAndRefusedPiecesAreTold) {
  // Each entry costs its whole length plus one. Connection 1 holds a and b at 202; c would make
  // 303, over 250, so a goes and 202 remain. The 301 bytes of d exceed the connection cap by
  // themselves. With e the service stands at 353, and f would make 454, over 400; connection 3 has
  // nothing of its own to give up, and the entries of others stay.
  SubPackSetConnReassemblyCap(250);
  SubPackSetReassemblyCap(400);
  struct Row {
    const char* name;
    unsigned sock;
    const char* id;
    int32_t order;
    int32_t whole;
    bool refused;
  } rows[] = {
      {"first entry", 1, "a", 0, 100, false},
      {"second entry", 1, "b", 0, 100, false},
      {"over the connection's bytes: its own oldest goes", 1, "c", 0, 100, false},
      {"larger than any connection may hold", 2, "d", 0, 300, true},
      {"another connection's own budget", 2, "e", 0, 150, false},
      {"over the service's bytes", 3, "f", 0, 100, true},
      {"a piece of an entry that went", 1, "a", 1, 100, true},
      {"a repeat of a kept piece", 1, "b", 0, 100, false},
      {"a malformed piece", 1, "g", 0, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string body = Piece(r.id, r.order, r.whole, 10, std::string(10, 'p'));
    char* out = nullptr;
    long outLen = 0;
    bool refused = !r.refused;
    pkg.MakeUpSubPackToList(body.data(), static_cast<long>(body.size()), &out, &outLen, r.sock,
                            &refused);
    CIVE_Package::ReleaseMakeUp(out);
    EXPECT_EQ(r.refused, refused);
  }
  EXPECT_EQ(pkg.HeldBytesOf(1), 202u);
  EXPECT_EQ(pkg.HeldBytesOf(2), 151u);
  pkg.DropConnection(1);
  EXPECT_EQ(pkg.HeldBytesOf(1), 0u);
  EXPECT_EQ(pkg.HeldBytes(), 151u);
  EXPECT_EQ(pkg.m_RecvList.size(), 1u);
}

TEST_F(SubPackageTest, AFloodOfFirstPiecesKeepsFewEntriesAndEachPieceIsCheap) {
  const int kFlood = 200000;
  std::string bytes(360, 'f');
  // Processor time of this thread, so that a loaded machine does not count.
  auto cpuMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  const long long t0 = cpuMs();
  for (int i = 0; i < kFlood; ++i)
    FeedFrom(pkg, 5, Piece("flood-" + std::to_string(i), 0, 1000, 360, bytes));
  long long ms = cpuMs() - t0;
  // The 360-byte pieces never finish their 1000-byte frames, so the cap of 256 entries per
  // connection is what bounds the list, each entry counting 1000 + 1 bytes.
  EXPECT_LE(pkg.m_RecvList.size(), 256u);
  EXPECT_LE(pkg.HeldBytes(), 256u * 1001u);
  // Each piece finds its entry without walking the others: a quadratic walk takes minutes.
  EXPECT_LT(ms, 30000);
  // A well-formed frame from another connection still goes through.
  EXPECT_FALSE(FeedFrom(pkg, 6, Piece("fine", 0, 8, 4, "good")));
  EXPECT_TRUE(FeedFrom(pkg, 6, Piece("fine", 1, 8, 4, "done")));
}

TEST_F(SubPackageTest, SplittingAndReassemblyRoundTrip) {
  // 0x400001 is 1024 * 4096 + 1, so the split gives 1025 pieces, the last one a single byte with
  // order 1024.
  std::string frame(0x400001, '\0');
  // The term i * 7 alone repeats every 256 bytes and would make the full 4096-byte pieces alike; i
  // / 4096 shifts each piece by one, so neighbouring pieces put in the wrong order would show up.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_TRUE(pkg.BreakDownNetPackToList("127.0.0.1", 7, frame.data(), static_cast<long>(frame.size()),
                                         "split-1"));
  ASSERT_EQ(pkg.m_SendList.size(), 1025u);
  EXPECT_EQ(pkg.m_SendList.back().packStruct.nSubLen, 1);
  EXPECT_EQ(pkg.m_SendList.back().packStruct.nOrder, 1024);
  CIVE_Package receiver;
  std::string whole;
  int order = 0;
  for (const tagSendNetNode& n : pkg.m_SendList) {
    EXPECT_EQ(n.szIp, "127.0.0.1");
    EXPECT_EQ(n.nPort, 7u);
    EXPECT_EQ(n.packStruct.nOrder, order++);
    EXPECT_EQ(n.packStruct.nLen, 0x400001);
    long len = 0;
    std::unique_ptr<char[]> p(SubPackBuildPiece(n.packStruct, "notice", &len));
    char* out = nullptr;
    long outLen = 0;
    receiver.MakeUpSubPackToList(p.get(), len, &out, &outLen);
    if (out) {
      whole.assign(out, static_cast<size_t>(outLen));
      CIVE_Package::ReleaseMakeUp(out);
    }
  }
  EXPECT_TRUE(whole == frame);
  EXPECT_FALSE(pkg.ClearSendList("10.0.0.1", 0));
  // Port 0 matches the nodes queued for port 7, while the other address above removed nothing.
  EXPECT_TRUE(pkg.ClearSendList("127.0.0.1", 0));
  EXPECT_TRUE(pkg.m_SendList.empty());
  EXPECT_FALSE(pkg.BreakDownNetPackToList("x", 1, frame.data(), 0, "id"));
  // The claimed length is far larger than the buffer of 0x400001 bytes, so it must be refused
  // before any data is read.
  EXPECT_FALSE(pkg.BreakDownNetPackToList("x", 1, frame.data(), 30000001, "id"));
}

TEST_F(SubPackageTest, TimeSpanInSeconds) {
  ZuSystemTime a, b;
  SetNow(10, 0, 0);
  a = g_now;
  SetNow(10, 30, 1);
  b = g_now;
  // The span is the second argument minus the first, with its sign: 10:30:01 minus 10:00:00 is
  // 1801.
  EXPECT_EQ(CIVE_Package::GetTimeSpan(a, b), 1801);
  EXPECT_EQ(CIVE_Package::GetTimeSpan(b, a), -1801);
}

}  // namespace
