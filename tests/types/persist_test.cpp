// Run-time structure registry and the persistence forms: buffer and file layouts, damaged
// input, failed writes and registration while other threads create structures.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "TypesTestStructs.h"
#include "ZuTestSupport.h"

namespace {

using zu::test::Hex;
using zu::test::TestBlob;
using zu::test::TestPlainRts;
using zu::test::TestRecord;
using zu::test::ToHex;

// A file that can't be opened gives an empty string, the same as an empty file, so a test for
// absence has to look at the stream itself.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier contents. The temporary stream closes at the end of the statement, so the bytes
// are on file before the next call reads them.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Loading creates an object from the name stored in the data, so the test structures have to be
// registered before any test body runs.
class Persistence : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    zu::test::TempDirTest::SetUp();
    zu::test::RegisterTestStructs();
  }
};

// The padded length makes room for the terminating NUL and rounds up to a multiple of 4: "abc"
// needs 3 + 1 = 4 and stays 4, "abcd" needs 5 and becomes 8, "abcdefgh" needs 9 and becomes 12. A
// null name counts as an empty one.
TEST(RunTimeStruct, PaddedNameLengths) {
  struct Case {
    const char* name;
    unsigned padded;
  } cases[] = {{nullptr, 4}, {"", 4}, {"abc", 4}, {"abcd", 8}, {"Blob5", 8}, {"abcdefgh", 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.padded, IZuRTSSerializStructNameAlign(c.name)) << (c.name ? c.name : "null");
  }
}

// The two factories return different classes, so the RTSName of a created object tells which
// factory ran. The caller owns the result.
IZuRunTimeStruct* MakeFirst() { return new TestPlainRts(); }
IZuRunTimeStruct* MakeSecond() { return new TestRecord(); }

TEST(RunTimeStruct, RegistrationReplacesAndNamesAreCaseSensitive) {
  CRunTimeStructRegistor first("ReplaceMe", &MakeFirst);
  CRunTimeStructRegistor second("ReplaceMe", &MakeSecond);
  CRunTimeStructRegistor other("replaceme", &MakeFirst);
  std::unique_ptr<IZuRunTimeStruct> a(IZuRunTimeStruct::CreateFromRTSName("ReplaceMe"));
  std::unique_ptr<IZuRunTimeStruct> b(IZuRunTimeStruct::CreateFromRTSName("replaceme"));
  ASSERT_TRUE(a && b);
  // The object reports the name of its class, not the one it was registered under; "TestRecord"
  // therefore proves that the second registration won.
  EXPECT_STREQ("TestRecord", a->RTSName());
  EXPECT_STREQ("PlainRts", b->RTSName());
  EXPECT_EQ(nullptr, IZuRunTimeStruct::CreateFromRTSName("REPLACEME"));
  EXPECT_EQ(nullptr, IZuRunTimeStruct::CreateFromRTSName(nullptr));
}

TEST_F(Persistence, FileOfAFiveCharacterNameAndTenBytePayload) {
  TestBlob blob;
  memcpy(blob.m_payload, "0123456789", 10);
  // The buffer holds the padded name, 8 bytes, and the payload, 10. The file adds a 4-byte length
  // in front, 22 in all.
  EXPECT_EQ(18u, blob.RTSBufLen());
  ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile("blob.bin"));
  std::string bytes = ReadFile("blob.bin");
  // The length comes first, low byte first, and counts itself: 0x16 is 22. Then come the five name
  // bytes, three zeros of padding and the payload.
  EXPECT_EQ(ToHex(Hex("16000000 426c6f6235 000000 30313233343536373839")), ToHex(bytes));

  IZuPersistenceStruct* loaded = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, IZuPersistenceStruct::LoadFromFile("blob.bin", loaded));
  std::unique_ptr<IZuPersistenceStruct> owner(loaded);
  // Checks the real class first, which the static_cast below depends on.
  ASSERT_NE(nullptr, dynamic_cast<TestBlob*>(loaded));
  EXPECT_EQ("0123456789", static_cast<TestBlob*>(loaded)->m_received);

  char buf[18];
  // A non-zero fill, so the padding bytes match the file only if RTSToBuf writes the zeros itself.
  memset(buf, 0x55, sizeof buf);
  unsigned len = 0;
  ASSERT_EQ(ZU_ErrSuccess, blob.RTSToBuf(buf, len));
  EXPECT_EQ(18u, len);
  EXPECT_EQ(bytes.substr(4), std::string(buf, sizeof buf));
  EXPECT_EQ(ZU_ErrParamerErr, blob.RTSToBuf(nullptr, len));
}

TEST_F(Persistence, DamagedFilesAndBuffersCreateNothing) {
  int aliveBefore = TestPlainRts::Alive();
  // Each row breaks one rule of the layout. With a total of 10, for example, 6 bytes follow the
  // length: enough for "Blob5" and its NUL, but not for the padded 8. In the last row the 8-letter
  // name takes 12 bytes, so the total is 16.
  struct Case {
    const char* what;
    std::string bytes;
    ZuErr expect;
    bool bodyDamaged;  // the bytes after the length field fail as a buffer too
  } cases[] = {
      {"empty file", "", ZU_ErrParamerErr, false},
      {"short length field", Hex("1600"), ZU_ErrParamerErr, false},
      {"total below 8", Hex("04000000"), ZU_ErrParamerErr, false},
      {"total beyond the file", Hex("ff000000 426c6f6235000000"), ZU_ErrParamerErr, false},
      {"name without NUL", Hex("08000000 41424344"), ZU_ErrParamerErr, true},
      {"padded name beyond the data", Hex("0a000000 426c6f623500"), ZU_ErrParamerErr, true},
      {"unregistered name", Hex("0c000000 4e6f6e65 00000000"), ZU_ErrUnknow, true},
      {"name of another kind", Hex("10000000 506c61696e52747300000000"), ZU_ErrUnknow, true},
  };
  for (const Case& c : cases) {
    WriteFile("bad.bin", c.bytes);
    // A non-null start value, never dereferenced, shows that a failed load sets the pointer to
    // null itself.
    IZuPersistenceStruct* p = reinterpret_cast<IZuPersistenceStruct*>(&aliveBefore);
    EXPECT_EQ(c.expect, IZuPersistenceStruct::LoadFromFile("bad.bin", p)) << c.what;
    EXPECT_EQ(nullptr, p) << c.what;
    if (c.bodyDamaged) {
      // Dropping the length field turns the file form into the buffer form. Rows shorter than 4
      // bytes must keep bodyDamaged false, because substr would throw on them.
      std::string body = c.bytes.substr(4);
      p = reinterpret_cast<IZuPersistenceStruct*>(&aliveBefore);
      ZuErr r = IZuPersistenceStruct::RTSFromBuf(&body[0], (unsigned)body.size(), p);
      EXPECT_NE(ZU_ErrSuccess, r) << c.what;
      EXPECT_EQ(nullptr, p) << c.what;
    }
  }
  // An object created on the way to a failure has to be destroyed again, or this count would grow.
  EXPECT_EQ(aliveBefore, TestPlainRts::Alive());
  IZuPersistenceStruct* p = nullptr;
  EXPECT_EQ(ZU_ErrOpenFileFailed, IZuPersistenceStruct::LoadFromFile("missing.bin", p));
  EXPECT_EQ(ZU_ErrParamerErr, IZuPersistenceStruct::RTSFromBuf(nullptr, 4, p));
}

TEST_F(Persistence, AFailedSaveKeepsTheOldFile) {
  TestBlob blob;
  memcpy(blob.m_payload, "AAAAAAAAAA", 10);
  ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile("keep.bin"));
  const std::string old = ReadFile("keep.bin");

  memcpy(blob.m_payload, "BBBBBBBBBB", 10);
  // Makes the blob's own serialization fail; SaveToFile passes that code on and leaves the target
  // untouched.
  blob.m_toBufResult = ZU_ErrNotExist;
  EXPECT_EQ(ZU_ErrNotExist, blob.SaveToFile("keep.bin"));
  EXPECT_EQ(old, ReadFile("keep.bin"));
  EXPECT_EQ(ZU_ErrNotExist, blob.SaveToFile("never.bin"));
  EXPECT_FALSE(std::ifstream("never.bin").good());

  // A file-size limit below the file's 22 bytes makes the write fail.
  blob.m_toBufResult = ZU_ErrSuccess;
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that
  // SaveToFile can report.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit drops, so the process may raise it again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  ZuErr r = blob.SaveToFile("keep.bin");
  // Restored before any check, since the limit holds for the whole process and would also cut off
  // test output sent to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(ZU_ErrFileWriteFailed, r);
  EXPECT_EQ(old, ReadFile("keep.bin"));
  EXPECT_EQ(ZU_ErrOpenFileFailed, blob.SaveToFile("no-such-dir/x.bin"));
}

TEST_F(Persistence, SavesThroughALinkAndUnderALongName) {
  TestBlob blob;
  memcpy(blob.m_payload, "0123456789", 10);
  ASSERT_EQ(0, mkdir("data", 0755));
  // The target doesn't exist yet: the save has to create it through the link and leave the link in
  // place.
  ASSERT_EQ(0, symlink("data/b.bin", "b.bin"));
  ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile("b.bin"));
  // readlink adds no terminator; the zeroed buffer and the size less one provide it.
  char link[64] = "";
  ASSERT_GT(readlink("b.bin", link, sizeof(link) - 1), 0);
  EXPECT_STREQ("data/b.bin", link);
  EXPECT_EQ(22u, ReadFile("data/b.bin").size());

  // 255 bytes is the usual limit for one file name on Linux, so a helper file named by appending
  // to it could not be created.
  const std::string name(255, 'n');
  ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile(name.c_str()));
  EXPECT_EQ(ReadFile("data/b.bin"), ReadFile(name));
}

// The creator thread looks names up without pause while the plug-in registers. Loading starts only
// after 10 creations, so that both really overlap.
TEST(RunTimeStruct, PluginRegistersWhileAnotherThreadCreatesByName) {
  zu::test::RegisterTestStructs();
  std::atomic<bool> stop(false);
  std::atomic<int> created(0);
  std::atomic<bool> sawPlugin(false);
  std::thread creator([&] {
    while (!stop) {
      std::unique_ptr<IZuRunTimeStruct> a(IZuRunTimeStruct::CreateFromRTSName("TestRecord"));
      std::unique_ptr<IZuRunTimeStruct> b(IZuRunTimeStruct::CreateFromRTSName("PluginStruct"));
      if (a) ++created;
      if (b) sawPlugin = true;
    }
  });
  while (created < 10) std::this_thread::yield();
  // Loading runs the plug-in's static registrar. RTLD_NODELETE keeps its code mapped, because the
  // registry goes on calling the factory inside it.
  void* handle = dlopen(ZU_RTS_TEST_PLUGIN, RTLD_NOW | RTLD_NODELETE);
  while (handle != nullptr && !sawPlugin) std::this_thread::yield();
  stop = true;
  // Joined before the ASSERT, which may return from the test: destroying a thread that is still
  // joinable ends the process.
  creator.join();
  ASSERT_NE(nullptr, handle) << dlerror();
  std::unique_ptr<IZuRunTimeStruct> s(IZuRunTimeStruct::CreateFromRTSName("PluginStruct"));
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("PluginStruct", s->RTSName());
}

}  // namespace
