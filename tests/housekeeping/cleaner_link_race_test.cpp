// Record cleaner passes while folders below the monitored folder are swapped for links to
// folders outside it: nothing outside is ever deleted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <climits>
#include <thread>

#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "ZuWaitSupport.h"
#include "file/cleaner/ZuRecordCleaner.h"

using namespace zu::test;

namespace {

const long long kOld = 30LL * 86400;
const int kOutsideFiles = 100;

class CleanerLinkRaceTest : public TempDirTest {
 protected:
  void MakeDir(const std::string& rel) { ASSERT_EQ(0, mkdir(Path(rel).c_str(), 0755)) << rel; }
  void Fill(const std::string& rel, int n, long long age) {
    for (int i = 0; i < n; ++i) {
      std::string f = Path(rel + "/f" + std::to_string(i));
      ASSERT_TRUE(WriteFileBytes(f, "data"));
      ASSERT_TRUE(SetAge(f, age));
    }
  }
};

struct SwapCase {
  const char* name;
  const char* inside;   // the folder below the monitored one that is swapped
  const char* spare;    // the link to the outside folder it is swapped with
  const char* victims;  // the outside folder whose old files must stay
};

TEST_F(CleanerLinkRaceTest, FoldersSwappedForLinksNeverLeadTheDeletionOutside) {
  // Leaves with young files only, so a pass deletes nothing of its own; every old file sits
  // outside the monitored folder.
  for (const char* d : {"rec", "rec/a", "rec/a/leaf", "rec/a/other", "rec/b", "rec/b/l",
                        "rec/b/other", "spare", "spare/a", "spare/b", "out1", "out2", "out2/l"})
    MakeDir(d);
  for (const char* d : {"rec/a/leaf", "rec/a/other", "rec/b/l", "rec/b/other"}) Fill(d, 1, 0);
  Fill("out1", kOutsideFiles, kOld);
  Fill("out2/l", kOutsideFiles, kOld);
  // The leaf itself, and a folder in the middle of the path to a leaf.
  const SwapCase cases[] = {
      {"leaf swapped", "rec/a/leaf", "spare/a/leaf", "out1"},
      {"middle folder swapped", "rec/b", "spare/b/b", "out2/l"},
  };
  ASSERT_EQ(0, symlink(Path("out1").c_str(), Path("spare/a/leaf").c_str()));
  ASSERT_EQ(0, symlink(Path("out2").c_str(), Path("spare/b/b").c_str()));
  if (renameat2(AT_FDCWD, Path("rec/a/leaf").c_str(), AT_FDCWD, Path("spare/a/leaf").c_str(),
                RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "this file system cannot exchange names (renameat2): " << strerror(errno);

  std::atomic<bool> stop{false};
  std::vector<std::thread> swappers;
  for (const SwapCase& c : cases) {
    std::string a = Path(c.inside), b = Path(c.spare);
    swappers.emplace_back([a, b, &stop] {
      while (!stop) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
  }

  CCFileDleLogger logger;
  ASSERT_EQ(1, logger.SetLogPath(Path("log").c_str()));
  ASSERT_EQ(1, logger.SetCaption("clean"));
  CSmartRecordCleaner cleaner;
  cleaner.InitLogger(&logger);
  cleaner.Init(60000, false);
  // Expired after a day and always short of space: every leaf found is emptied twice a pass.
  cleaner.AddPath(Path("rec").c_str(), 1, INT_MAX);
  const int64_t end = MonotonicMs() + 3000;
  int passes = 0;
  while (MonotonicMs() < end) {
    // Folders aged again: deleting in them made them young.
    for (const char* d : {"rec/a/leaf", "spare/a/leaf", "rec/b", "spare/b/b", "rec/b/l",
                          "rec/a", "out1", "out2", "out2/l", "spare/b/b/l"})
      SetAge(Path(d), kOld);
    cleaner.DoMyWork();
    ++passes;
  }
  stop = true;
  for (auto& t : swappers) t.join();
  for (const SwapCase& c : cases)
    EXPECT_EQ(static_cast<size_t>(kOutsideFiles), ListDir(Path(c.victims)).size())
        << c.name << " after " << passes << " passes";
}

}  // namespace
