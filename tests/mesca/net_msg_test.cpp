// Protocol frames built and parsed by the message factory, against bytes written down by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "raz/RazNetMsg.h"
#include "types/CommonObj.h"

using zu::test::Hex;
using zu::test::ToHex;

namespace {

// Pads text with NULs up to width, or cuts it there. "ID-1" at width 64 becomes 4 characters and
// 60 NULs, while a text that fills the width leaves no NUL at all.
std::string Field(const char* text, size_t width) {
  std::string f(text);
  f.resize(width, '\0');
  return f;
}

// Builds the 256 bytes that follow the 8-byte prefix: 64 for the id, five named fields of 32 and a
// blank one of 32. Content therefore starts at byte 264 of a frame.
std::string Header(const char* id, const char* command, const char* category,
                   const char* csn = "", const char* src = "", const char* dst = "") {
  return Field(id, 64) + Field(command, 32) + Field(category, 32) + Field(csn, 32) +
         Field(src, 32) + Field(dst, 32) + Field("", 32);
}

struct Factory {
  Factory() : f(RAZ_CreateNetMsgFactory()) {}
  ~Factory() { RAZ_DestoryNetMsgFactory(f); }
  // Returns null when the factory refuses the frame. Otherwise the caller owns the message and
  // must destroy it through the same factory.
  RAZ_INetMsg* Parse(const std::string& frame) {
    RAZ_INetMsg* msg = nullptr;
    // Exact-size heap copy, so reads past the frame are caught by the address sanitizer.
    std::unique_ptr<char[]> buf(new char[frame.size() ? frame.size() : 1]);
    memcpy(buf.get(), frame.data(), frame.size());
    if (!f->CreateFromStream(&msg, buf.get(), static_cast<long>(frame.size()))) return nullptr;
    return msg;
  }
  INetMsgFactory* f;
};

// The caller owns the returned object and must pass it to DestroyCommonObj.
HCommonObj IntObject(const char* key, int v) {
  HCommonObj h = nullptr;
  CreateCommonObj(&h);
  AddKeyValue(h, key, DC_TYPE_INT, &v, 1);
  return h;
}

TEST(NetMsgTest, BinaryFrameHasTheDocumentedBytesAndParsesBack) {
  Factory factory;
  HCommonObj content = IntObject("A", 5);
  RAZ_INetMsg* msg = nullptr;
  ASSERT_EQ(factory.f->CreateFromContent(&msg, "ID-1", MSG_CATEGORY_REQUEST, "CMD", nullptr,
                                         content, "", nullptr, NETDATA_TYPE_RAZ_PROTOCOL),
            1);
  // Adds up to 8 + 256 + 8 + 24 + 4 = 300 bytes. The prefix words are big-endian, but the value 5
  // at the end is little-endian.
  const std::string expected = Hex("00 00 00 10 00 00 00 02") + Header("ID-1", "CMD", "request") +
                               Hex("20 00 00 00 01 00 00 00") + Field("A", 24) + Hex("05 00 00 00");
  ASSERT_EQ(msg->GetBufLen(), 300);
  EXPECT_EQ(ToHex(std::string(msg->GetBuf(), 300)), ToHex(expected));
  // The first prefix word is 16, yet 2 is expected here, so this getter does not simply echo that
  // word.
  EXPECT_EQ(msg->GetProtocolVersion(), 2);
  EXPECT_EQ(msg->GetMsgType(), NETDATA_TYPE_RAZ_PROTOCOL);
  factory.f->DestoryMsg(&msg);
  EXPECT_EQ(msg, nullptr);
  // Building a message does not take over the content object, so the test releases it separately.
  DestroyCommonObj(content);

  // Parses the handwritten bytes rather than the built buffer, so an error shared by builder and
  // parser cannot cancel itself out.
  RAZ_INetMsg* back = factory.Parse(expected);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->GetMsgId(), "ID-1");
  EXPECT_STREQ(back->GetCommand(), "CMD");
  EXPECT_EQ(back->GetMsgCategoray(), MSG_CATEGORY_REQUEST);
  void* got = nullptr;
  ASSERT_EQ(back->GetMsgContent(&got), 1);
  unsigned type = 0, len = 0;
  int v = 0;
  ASSERT_EQ(GetValueByKey(got, "A", &type, &v, &len), ZU_ErrSuccess);
  EXPECT_EQ(v, 5);
  // An instance is a separate object that the caller hands back with its type. The pointer from
  // GetMsgContent is not released here, only the message is.
  void* inst = nullptr;
  ASSERT_EQ(back->GetMsgContentInstance(&inst), 1);
  EXPECT_NE(inst, got);
  EXPECT_EQ(RAZ_INetMsg::PutMsgContentInstance(inst, NETDATA_TYPE_RAZ_PROTOCOL), 1);
  factory.f->DestoryMsg(&back);
}

TEST(NetMsgTest, PackTypeIsReadInEitherByteOrder) {
  Factory factory;
  struct Case {
    const char* prefix;
    int type;  // -1: no message
  };
  // Types 1 and 2 appear once with the significant byte last and once with it first, and both
  // spellings must give the same type. An unknown type such as 5 is refused in either order.
  const Case cases[] = {
      {"00 00 00 10 00 00 00 02", 2}, {"00 00 00 10 02 00 00 00", 2},
      {"00 00 00 10 00 00 00 01", 1}, {"00 00 00 10 01 00 00 00", 1},
      {"00 00 00 10 00 00 00 00", 0}, {"00 00 00 10 00 00 00 05", -1},
      {"00 00 00 10 05 00 00 00", -1},
  };
  for (const Case& c : cases) {
    // The four zero bytes only serve as some content. Parsing does not decode it, so frames of the
    // binary type yield a message here too.
    RAZ_INetMsg* msg = factory.Parse(Hex(c.prefix) + Header("i", "c", "notice") + std::string(4, '\0'));
    if (c.type < 0) {
      EXPECT_EQ(msg, nullptr) << c.prefix;
      continue;
    }
    ASSERT_NE(msg, nullptr) << c.prefix;
    EXPECT_EQ(msg->GetMsgType(), c.type) << c.prefix;
    EXPECT_EQ(factory.f->GetMsgType(msg), c.type);
    factory.f->DestoryMsg(&msg);
  }
  EXPECT_EQ(factory.f->GetMsgType(nullptr), NETDATA_TYPE_MAX);
}

TEST(NetMsgTest, ShortFramesAndOddHeadersAreHandledSafely) {
  Factory factory;
  EXPECT_EQ(factory.Parse(Hex("00 00 00 10 00 00 00")), nullptr);                         // < 8
  // 8 + 255 = 263 bytes, one short of the smallest frame accepted.
  EXPECT_EQ(factory.Parse(Hex("00 00 00 10 00 00 00 00") + std::string(255, '\0')), nullptr);  // < 264

  // Exactly 264 bytes, pack type 0: an empty text.
  RAZ_INetMsg* msg = factory.Parse(Hex("00 00 00 10 00 00 00 00") + Header("x", "c", "Request"));
  ASSERT_NE(msg, nullptr);
  // An unknown category text does not refuse the frame. The message exists and reports -1, so code
  // that handles it must expect that value.
  EXPECT_EQ(static_cast<int>(msg->GetMsgCategoray()), -1);  // categories are case-sensitive
  void* text = nullptr;
  ASSERT_EQ(msg->GetMsgContent(&text), 1);
  EXPECT_STREQ(static_cast<const char*>(text), "");
  factory.f->DestoryMsg(&msg);

  // Header fields without a NUL are read up to their width, never into the next field.
  std::string header = std::string(64, 'I') + std::string(32, 'C') + Field("notice", 32) +
                       std::string(32, 'S') + std::string(32, 'O') + std::string(32, 'D') +
                       std::string(32, 'R');
  // 8 + 256 + 5 = 269 bytes with no NUL after "hello", so the terminator checked below cannot come
  // from the frame.
  const std::string frame = Hex("00 00 00 10 00 00 00 00") + header + "hello";
  msg = factory.Parse(frame);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(std::string(msg->GetMsgId()), std::string(64, 'I'));
  EXPECT_EQ(std::string(msg->GetCommand()), std::string(32, 'C'));
  EXPECT_EQ(std::string(msg->GetDestination()), std::string(32, 'D'));
  // A text content without NUL is still presented as a terminated text.
  ASSERT_EQ(msg->GetMsgContent(&text), 1);
  EXPECT_STREQ(static_cast<const char*>(text), "hello");
  factory.f->DestoryMsg(&msg);

  // A full 32-character field needs 33 bytes with its NUL, so 64 leaves room. The category starts
  // at 9 to show that the call really writes it.
  char command[64], source[64], destination[64];
  int category = 9;
  ASSERT_EQ(factory.f->GetMsgHeaderFromStream(frame.data(), static_cast<long>(frame.size()), command,
                                              category, source, destination),
            1);
  EXPECT_EQ(std::string(command), std::string(32, 'C'));
  EXPECT_EQ(std::string(source), std::string(32, 'O'));
  EXPECT_EQ(category, 1);
  // The length passed decides, not the buffer behind it: the frame holds 269 bytes, but 263 is
  // refused.
  EXPECT_EQ(factory.f->GetMsgHeaderFromStream(frame.data(), 263, command, category, source,
                                              destination),
            0);
}

// Content is decoded when it is asked for, not when the frame is parsed. Both frames give a
// message, and the failure shows only as 0 from GetMsgContent.
TEST(NetMsgTest, BinaryContentThatDoesNotDecodeIsRefused) {
  Factory factory;
  const std::string prefix = Hex("00 00 00 10 00 00 00 02") + Header("i", "c", "request");
  for (const std::string& content : {std::string(), Hex("10 00 00 00 01 00 00 00")}) {
    RAZ_INetMsg* msg = factory.Parse(prefix + content);
    ASSERT_NE(msg, nullptr);
    // A non-null start value that is never dereferenced; only the return code counts.
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(msg->GetMsgContent(&obj), 0) << ToHex(content);
    factory.f->DestoryMsg(&msg);
  }
}

TEST(NetMsgTest, TextAndXmlContents) {
  Factory factory;
  RAZ_INetMsg* msg = nullptr;
  ASSERT_EQ(factory.f->CreateFromContent(&msg, "id", MSG_CATEGORY_DATAFEEDBACK, "cmd", "S",
                                         const_cast<char*>("some text"), "src", "dst",
                                         NETDATA_TYPE_CONFIG),
            1);
  // "some text" is 9 characters and travels with its NUL, which makes 10 bytes after the 264.
  EXPECT_EQ(msg->GetBufLen(), 264 + 10);
  RAZ_INetMsg* back = factory.Parse(std::string(msg->GetBuf(), msg->GetBufLen()));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->GetContentStructName(), "S");
  EXPECT_STREQ(back->GetSource(), "src");
  EXPECT_EQ(back->GetMsgCategoray(), MSG_CATEGORY_DATAFEEDBACK);
  void* copy = nullptr;
  ASSERT_EQ(back->GetMsgContentInstance(&copy), 1);
  // Compares 10 bytes, so the terminator of the copy is checked as well.
  EXPECT_EQ(std::string(static_cast<char*>(copy), 10), std::string("some text", 10));
  EXPECT_EQ(RAZ_INetMsg::PutMsgContentInstance(copy, NETDATA_TYPE_CONFIG), 1);
  factory.f->DestoryMsg(&back);
  factory.f->DestoryMsg(&msg);

  // Pack type 1 with no object is sent as an empty object; what arrives is an empty object.
  ASSERT_EQ(factory.f->CreateFromContent(&msg, "id", MSG_CATEGORY_NOTICE, "cmd", nullptr, nullptr,
                                         nullptr, nullptr, NETDATA_TYPE_COMMON),
            1);
  back = factory.Parse(std::string(msg->GetBuf(), msg->GetBufLen()));
  ASSERT_NE(back, nullptr);
  void* obj = nullptr;
  ASSERT_EQ(back->GetMsgContent(&obj), 1);
  EXPECT_EQ(GetKeyList(obj), nullptr);
  factory.f->DestoryMsg(&back);
  factory.f->DestoryMsg(&msg);

  // No category text: no message.
  EXPECT_EQ(factory.f->CreateFromContent(&msg, "id", static_cast<MsgCategoray>(4), "cmd", nullptr,
                                         nullptr, nullptr, nullptr, NETDATA_TYPE_CONFIG),
            0);
  // Unlike pack type 1 above, the binary type does not turn a missing object into an empty one; it
  // refuses to build.
  EXPECT_EQ(factory.f->CreateFromContent(&msg, "id", MSG_CATEGORY_NOTICE, "cmd", nullptr, nullptr,
                                         nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL),
            0);
  EXPECT_EQ(factory.f->CreateFromContent(&msg, "id", MSG_CATEGORY_NOTICE, "cmd", nullptr, nullptr,
                                         nullptr, nullptr, NETDATA_TYPE_MAX),
            0);
  EXPECT_EQ(RAZ_INetMsg::PutMsgContentInstance(nullptr, NETDATA_TYPE_MAX), 1);
  // The address of a local variable must not be freed, so an unknown type has to be refused
  // without touching the pointer. Null, in contrast, is accepted with the same type.
  EXPECT_EQ(RAZ_INetMsg::PutMsgContentInstance(&obj, NETDATA_TYPE_MAX), 0);
}

// The factories share one counter, so a, b, a receive 0, 1, 2. The exact numbers hold only if no
// id was made earlier in the process: the tests above pass literal ids, and the concurrent test,
// which makes 800, comes later.
TEST(NetMsgTest, MessageIdsAreUniqueAndNumberedAcrossFactories) {
  Factory a, b;
  char first[64], second[64], third[64];
  ASSERT_EQ(a.f->CreateMsgID(first), 1);
  ASSERT_EQ(b.f->CreateMsgID(second), 1);
  ASSERT_EQ(a.f->CreateMsgID(third), 1);
  EXPECT_THAT(first, ::testing::MatchesRegex(".+-[0-9]{17}-0000000"));
  EXPECT_THAT(second, ::testing::EndsWith("-0000001"));
  EXPECT_THAT(third, ::testing::EndsWith("-0000002"));
}

TEST(NetMsgTest, ReleaseBelowOneDestroysTheMessage) {
  Factory factory;
  RAZ_INetMsg* msg = nullptr;
  ASSERT_EQ(factory.f->CreateFromContent(&msg, "id", MSG_CATEGORY_NOTICE, "cmd", nullptr, nullptr,
                                         nullptr, nullptr, NETDATA_TYPE_CONFIG),
            1);
  // A new message starts at count 0, so the first AddRef gives 1. Two references then need two
  // releases, and DestoryMsg must not follow, since the second release already destroys the
  // message.
  EXPECT_EQ(factory.f->AddRef(msg), 1);
  EXPECT_EQ(factory.f->AddRef(msg), 2);
  EXPECT_EQ(factory.f->Release(msg), 1);
  EXPECT_EQ(factory.f->Release(msg), 0);  // destroyed here; the address sanitizer checks the rest
  EXPECT_EQ(factory.f->Release(nullptr), 0);
}

}  // namespace

namespace {

// Networks build messages on their own threads, each with its own factory: ids stay unique
// across all of them, and every frame built in the shared scratch buffer carries its own content.
TEST(NetMsgTest, ConcurrentBuildersKeepIdsUniqueAndContentsApart) {
  // With four threads on two factories, threads 0 and 2 share one and 1 and 3 the other, so calls
  // overlap both within a factory and across factories.
  Factory factories[2];
  const int kThreads = 4, kRounds = 200;
  // Sized before the threads start. Each thread appends only to its own list, so no lock is
  // needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The other captures are
    // references, which stay valid because the threads are joined before these locals end.
    threads.emplace_back([&, t] {
      INetMsgFactory* f = factories[t % 2].f;
      // The value is the thread's number, so content mixed in from another thread shows up as v !=
      // t.
      HCommonObj content = IntObject("A", t);
      for (int i = 0; i < kRounds; ++i) {
        char id[64];
        f->CreateMsgID(id);
        ids[t].push_back(id);
        RAZ_INetMsg* msg = nullptr;
        if (f->CreateFromContent(&msg, id, MSG_CATEGORY_REQUEST, "CMD", nullptr, content, nullptr,
                                 nullptr, NETDATA_TYPE_RAZ_PROTOCOL) != 1) {
          ++bad;
          continue;
        }
        RAZ_INetMsg* back = nullptr;
        void* got = nullptr;
        unsigned type = 0, len = 0;
        int v = -1;
        // The chain stops at the first failure, so the content and id are read only from a message
        // that was parsed. v starts at -1, which matches no thread number.
        if (f->CreateFromStream(&back, msg->GetBuf(), msg->GetBufLen()) != 1 ||
            back->GetMsgContent(&got) != 1 || GetValueByKey(got, "A", &type, &v, &len) != 0 ||
            v != t || strcmp(back->GetMsgId(), id) != 0) {
          ++bad;
        }
        f->DestoryMsg(&back);
        f->DestoryMsg(&msg);
      }
      DestroyCommonObj(content);
    });
  }
  // Joining comes first because the lists and the final count are complete only when the threads
  // have ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // 4 * 200 = 800 ids. A set drops duplicates, so a single repeated id would leave 799.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
