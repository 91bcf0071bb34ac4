// Saves on a file system where flock fails (ENOLCK, as a network mount without a lock service
// answers): a save cannot tell a temporary being written from a leftover by its lock, so the
// leftovers of ended processes go by their process number, and those of live ones by age. Every
// flock of this process fails while a NoLocks lives: the test defines flock itself, before the
// C library's, for the family's libraries too.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "TypesTestStructs.h"
#include "ZuFaultSupport.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "os/ZuProfileIni.h"
#include "types/ZuRunTimeStruct.h"

namespace {
std::atomic<bool> g_noLocks{false};
}  // namespace

extern "C" int flock(int fd, int operation) __THROW {
  typedef int (*FlockFn)(int, int);
  static const FlockFn real = reinterpret_cast<FlockFn>(dlsym(RTLD_NEXT, "flock"));
  if (g_noLocks.load()) {
    errno = ENOLCK;
    return -1;
  }
  return real(fd, operation);
}

using namespace zu::test;

namespace {

class NoLocks : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterTestStructs();
    g_noLocks = true;
  }
  void TearDown() override {
    g_noLocks = false;
    TempDirTest::TearDown();
  }
};

TEST_F(NoLocks, LeftoversOfEndedProcessesGoBySavesAndLoadsOfEveryLibrary) {
  {
    // The failure reaches the libraries: a lock a test takes is refused too.
    LockedFile probe(Path("probe"));
    ASSERT_FALSE(probe.Held());
    unlink(Path("probe").c_str());
  }
  TestBlob blob;
  ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile(Path("b.bin").c_str()));
  struct Saver {
    const char* name;
    std::function<bool()> run;
  };
  const std::vector<Saver> savers = {
      {"persisted structure save",
       [&] { return blob.SaveToFile(Path("b.bin").c_str()) == ZU_ErrSuccess; }},
      {"persisted structure load",
       [&] {
         IZuPersistenceStruct* loaded = nullptr;
         ZuErr r = IZuPersistenceStruct::LoadFromFile(Path("b.bin").c_str(), loaded);
         delete loaded;
         return r == ZU_ErrSuccess;
       }},
      {"INI file save",
       [&] {
         ZUProfileIni ini(Path("t.ini").c_str(), 1);
         return ini.SetInt("s", "k", 7) == 1;
       }},
  };
  const pid_t other = getppid();
  const std::string own = ".~zu." + std::to_string(getpid()) + ".900000";
  const std::string live = ".~zu." + std::to_string(other) + ".0";
  const std::string liveOld = ".~zu." + std::to_string(other) + ".1";
  for (const Saver& s : savers) {
    SCOPED_TRACE(s.name);
    // Five saves killed mid-way, each in a process of its own.
    std::vector<std::string> killed;
    for (int i = 0; i < 5; ++i) killed.push_back(".~zu." + std::to_string(EndedProcessId()) + ".3");
    for (const std::string& n : killed) ASSERT_TRUE(WriteFileBytes(Path(n), "partial"));
    ASSERT_TRUE(WriteFileBytes(Path(own), "partial"));
    ASSERT_TRUE(WriteFileBytes(Path(live), "partial"));
    ASSERT_TRUE(WriteFileBytes(Path(liveOld), "partial"));
    ASSERT_TRUE(SetLastWrite(Path(liveOld), 3600));
    ASSERT_TRUE(s.run());
    for (const std::string& n : killed) EXPECT_NE(0, access(Path(n).c_str(), F_OK)) << n;
    EXPECT_NE(0, access(Path(liveOld).c_str(), F_OK));
    // Without locks a live process's new temporary may be a save of it; this process's own may
    // be one of another of its threads.
    EXPECT_EQ(0, access(Path(live).c_str(), F_OK));
    EXPECT_EQ(0, access(Path(own).c_str(), F_OK));
  }
  unlink(Path(own).c_str());
  unlink(Path(live).c_str());
  std::vector<std::string> left = ListDir(Dir());
  EXPECT_EQ(left, std::vector<std::string>({"b.bin", "t.ini"}));
}

}  // namespace
