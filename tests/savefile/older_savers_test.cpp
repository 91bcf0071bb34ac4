// Saves beside programs built before saves locked their temporaries: a device updated one
// program at a time runs both in one folder. Their temporaries carry the names of this tree's
// ("<folder>/.~zu.<pid>.<n>") but no lock, so a save or load of this tree must not take one
// that is being written for a leftover; those of ended processes, of this process and those
// older than any save takes still go at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "TypesTestStructs.h"
#include "ZuFaultSupport.h"
#include "ZuForkPeer.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "os/ZuProfileIni.h"
#include "types/ZuRunTimeStruct.h"

using namespace zu::test;

namespace {

std::string Temporary(pid_t pid, int n) {
  return ".~zu." + std::to_string(pid) + "." + std::to_string(n);
}

// Saves as the older programs make them: the temporary is created, written and closed, then
// renamed over the file; the rename fails when the temporary was removed meanwhile. The
// number of failed saves.
int SaveTheOlderWay(const std::string& dir, int rounds) {
  int failed = 0;
  const std::string data(4096, 'o');
  for (int n = 0; n < rounds; ++n) {
    const std::string tmp = dir + "/" + Temporary(getpid(), n);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      ++failed;
      continue;
    }
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    usleep(300);  // the sync of a slow medium: the time a clean-up beside it has
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), (dir + "/older.bin").c_str()) != 0) {
      ++failed;
      unlink(tmp.c_str());
    }
  }
  return failed;
}

class OlderSavers : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterTestStructs();
  }
};

TEST_F(OlderSavers, TheirSavesBesideThisTreesSavesAndLoadsNeverFail) {
  int done[2];
  ASSERT_EQ(0, pipe(done));
  ForkedPeer older([&] {
    int failed = SaveTheOlderWay(Dir(), 400);
    return failed > 90 ? 90 : failed;  // the pipe's end closes with the process
  });
  close(done[1]);
  // This tree's savers and loads (each cleans the folder up) as long as the older one saves.
  TestBlob blob;
  const std::string bin = Path("b.bin");
  int rounds = 0;
  pollfd p = {done[0], POLLIN, 0};
  while (poll(&p, 1, 0) == 0) {
    ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile(bin.c_str()));
    IZuPersistenceStruct* loaded = nullptr;
    ASSERT_EQ(ZU_ErrSuccess, IZuPersistenceStruct::LoadFromFile(bin.c_str(), loaded));
    delete loaded;
    ZUProfileIni ini(Path("t.ini").c_str(), 1);
    ASSERT_EQ(1, ini.SetInt("s", "k", rounds++));
  }
  close(done[0]);
  EXPECT_EQ(0, older.Join(60000)) << "older saves failed at the rename, beside " << rounds
                                  << " rounds of this tree's";
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>({"b.bin", "older.bin", "t.ini"}));
}

TEST_F(OlderSavers, UnlockedTemporariesGoByProcessAndAge) {
  const pid_t other = getppid();  // the test's runner: alive, another process
  ASSERT_TRUE(ProcessAlive(other));
  const pid_t gone = EndedProcessId();
  struct Case {
    std::string name;
    long age;  // seconds since its last write
    bool stays;
  };
  const std::vector<Case> cases = {
      {Temporary(getpid(), 900000), 0, false},  // this process's own: its saves lock theirs
      {Temporary(gone, 0), 0, false},           // its writer has ended
      {Temporary(other, 0), 0, true},           // another live process may be writing it
      {Temporary(other, 1), 9 * 60, true},
      {Temporary(other, 2), 11 * 60, false},     // older than any save takes
      {Temporary(other, 3) + ".x", 3600, true},  // not a temporary's name
  };
  const std::string bin = Path("b.bin");
  TestBlob blob;
  ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile(bin.c_str()));
  for (int how = 0; how < 2; ++how) {
    SCOPED_TRACE(how == 0 ? "save" : "load");
    for (const Case& c : cases)
      ASSERT_TRUE(WriteFileBytes(Path(c.name), "partial") && SetLastWrite(Path(c.name), c.age));
    if (how == 0) {
      ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile(bin.c_str()));
    } else {
      IZuPersistenceStruct* loaded = nullptr;
      ASSERT_EQ(ZU_ErrSuccess, IZuPersistenceStruct::LoadFromFile(bin.c_str(), loaded));
      delete loaded;
    }
    for (const Case& c : cases) {
      EXPECT_EQ(c.stays, access(Path(c.name).c_str(), F_OK) == 0) << c.name;
      unlink(Path(c.name).c_str());
    }
  }
}

}  // namespace
