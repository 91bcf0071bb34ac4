// Record cleaner passes over real folders: age, free space, exclusions and the log.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <climits>
#include <set>

#include "ZuFaultSupport.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "file/cleaner/ZuRecordCleaner.h"

using namespace zu::test;

namespace {

// Runs the record cleaner over real folders below a temporary directory and compares what stays on
// disk, what the log says and which period the cleaner settles on. The fixture builds leaf folders
// with chosen ages, the tests register them with AddPath, and DoMyWork then runs one pass
// directly, without the timer. Ages have to be set from the inside out, because creating an entry
// renews the time of the folder holding it. Tests that need mounts work apart from the normal flow
// and hand their result back as a status, with 77 meaning that the system refused the mount.
const long long kDay = 86400;

// Local noon `days` days before today, as seconds ago from now (negative when ahead).
long long NoonAgo(int days) {
  // At 15:00 NoonAgo(0) gives 10800, and at 09:00 it gives -10800. Noon keeps a time well away
  // from midnight, so a slow run or a clock change of an hour cannot push it onto a neighbouring
  // calendar day.
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = 12;
  t.tm_min = 0;
  t.tm_sec = 0;
  // The day may drop to zero or below here: day 3 less 10 is -7, which mktime turns into the right
  // date of the month before.
  t.tm_mday -= days;
  // Makes mktime work out daylight saving for the target date; today's flag could be wrong there
  // and shift the result by an hour.
  t.tm_isdst = -1;
  return static_cast<long long>(now - mktime(&t));
}

// One logger and one cleaner for each test, with helpers to build aged trees and to read the log
// back as bare texts.
class CleanerTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(1, logger.SetLogPath(Path("log").c_str()));
    ASSERT_EQ(1, logger.SetCaption("clean"));
    cleaner.InitLogger(&logger);
    // 60000 is the period the cleaner must report whenever no folder is short of space; the
    // shortage tests compare against it.
    cleaner.Init(60000, false);
  }
  // A leaf folder with files, each aged; the folder itself aged last.
  void Leaf(const std::string& rel, long long age, std::vector<std::pair<std::string, long long>> files) {
    MakeDirs(rel);
    for (auto& f : files) {
      ASSERT_TRUE(WriteFileBytes(Path(rel + "/" + f.first), "data"));
      ASSERT_TRUE(SetAge(Path(rel + "/" + f.first), f.second));
    }
    // Has to come after the files: each file created above renews the folder's own time. Parent
    // folders are renewed in the same way, so callers age those after their last Leaf call.
    ASSERT_TRUE(SetAge(Path(rel), age));
  }
  // Creates each prefix in turn: "rec/a/old" makes rec, then rec/a, then rec/a/old. When no slash
  // is left, find gives npos, substr takes the whole string and the loop ends. The result of mkdir
  // is ignored because earlier calls may already have made a prefix.
  void MakeDirs(const std::string& rel) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
      pos = rel.find('/', pos + 1);
      cur = rel.substr(0, pos);
      mkdir(Path(cur).c_str(), 0755);
    }
  }
  // Texts of the log lines (after "[date time] ").
  std::vector<std::string> LogTexts() {
    std::vector<std::string> out;
    std::string bytes = ReadFileBytes(Path("log/clean.log"));
    size_t pos = 0;
    while (pos < bytes.size()) {
      size_t nl = bytes.find('\n', pos);
      std::string line = bytes.substr(pos, nl - pos);
      pos = nl + 1;
      // A stamp such as "[2020-01-01 00:00:00]" fills positions 0 to 20, so the blank is at 21 and
      // the text starts at 22.
      EXPECT_EQ(' ', line.size() > 21 ? line[21] : 0) << line;
      out.push_back(line.substr(22));
    }
    return out;
  }
  // Compares whole lines, so added or missing text counts as not logged. The format is converted
  // to the log's encoding first, and the path then goes in as raw bytes. The format must contain
  // "%s", since replace throws when find returns npos.
  bool Logged(const char* utf8Format, const std::string& path) {
    std::string f = Gbk(utf8Format);
    std::string text = f.replace(f.find("%s"), 2, path);
    for (const std::string& t : LogTexts())
      if (t == text) return true;
    return false;
  }
  // Declared before the cleaner so that it is destroyed after it: the cleaner was given its
  // address.
  CCFileDleLogger logger;
  CSmartRecordCleaner cleaner;
};

}  // namespace

// An accepted path ends in exactly one slash, whatever number it came with. Refused input must
// come back unchanged, and a name of a single character is refused while one of two passes.
TEST(CleanerRules, PathNormalisation) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"/data/rec", true, "/data/rec/"}, {"/data/rec//", true, "/data/rec/"},
      {"rec", true, "rec/"},             {"ab", true, "ab/"},
      {"/", false, "/"},                 {"//", false, "//"},
      {"///", false, "///"},             {"", false, ""},
      {"a", false, "a"},
  };
  for (const Case& c : cases) {
    // The check rewrites its argument in place, hence a fresh copy for each case.
    std::string p = c.in;
    EXPECT_EQ(c.ok, CSmartRecordCleaner::PathNameCheck(p)) << c.in;
    EXPECT_EQ(c.out, p) << c.in;
  }
}

// The difference counts calendar dates, not spans of 24 hours: 31 December 23:00 to 1 January
// 00:00 is one hour but gives 1, while 00:00 to 23:00 of one day gives 0. A second date later than
// the first gives a negative number.
TEST(CleanerRules, CalendarDayDifference) {
  auto T = [](int y, int m, int d, int h) {
    ZuSystemTime t = {};
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    return t;
  };
  struct Case {
    ZuSystemTime now, then;
    int days;
  } cases[] = {
      {T(2024, 3, 1, 0), T(2024, 2, 28, 23), 2},  // leap year
      {T(2023, 3, 1, 0), T(2023, 2, 28, 23), 1},
      {T(2000, 3, 1, 0), T(2000, 2, 28, 0), 2},   // divisible by 400
      {T(1900, 3, 1, 0), T(1900, 2, 28, 0), 1},   // divisible by 100
      {T(2024, 1, 1, 0), T(2023, 12, 31, 23), 1},
      {T(2024, 5, 5, 23), T(2024, 5, 5, 0), 0},
      {T(2025, 1, 1, 0), T(2024, 1, 1, 0), 366},
      {T(2024, 1, 1, 0), T(2024, 1, 3, 0), -2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.days, CSmartRecordCleaner::SRCGetZuSystemTimeDiffDay(c.now, c.then));
}

TEST_F(CleanerTest, RootAndMissingFoldersAreRefused) {
  cleaner.AddPath("/", 1, INT_MAX);
  cleaner.AddPath("//", 1, INT_MAX);
  cleaner.AddPath(Path("missing").c_str(), 1, 1);
  cleaner.AddPath(nullptr, 1, 1);
  EXPECT_EQ(0u, cleaner.PathCount());
  mkdir(Path("rec").c_str(), 0755);
  cleaner.AddPath(Path("rec").c_str(), 1, 1);
  // Differs from the entry above only in its slashes, so it must not become a second entry.
  cleaner.AddPath(Path("rec//").c_str(), 2, 1);
  EXPECT_EQ(1u, cleaner.PathCount());
  cleaner.RemovePath(Path("rec/").c_str());
  EXPECT_EQ(0u, cleaner.PathCount());
}

// With a limit of 3 days, a leaf 4 days old is emptied and one of exactly 3 days is kept, even
// though the file in it is 10 days old: the age of the folder selects the leaf. Emptying and
// removing are separate steps, the second only once the empty folder is over a day old.
TEST_F(CleanerTest, ExpiredLeavesAreEmptiedThenRemovedWhenEmptyForADay) {
  const long long old = NoonAgo(10);
  Leaf("rec/a/old", NoonAgo(4), {{"f1", old}, {"f2", old}});
  Leaf("rec/a/kept", NoonAgo(3), {{"f1", old}});
  // The young file is 300 seconds old, under the ten minutes a file must reach, so it survives in
  // an expired leaf while its older neighbour goes.
  Leaf("rec/b/mixed", NoonAgo(5), {{"old", old}, {"young", 300}});
  MakeDirs("rec/c/emptyOld");
  MakeDirs("rec/c/emptyNew");
  ASSERT_TRUE(SetAge(Path("rec/c/emptyOld"), 2 * kDay));
  ASSERT_TRUE(SetAge(Path("rec/c/emptyNew"), 3600));
  // Monitored on its own with a longer age: the pass for rec leaves it alone.
  Leaf("rec/cam1/leaf", NoonAgo(10), {{"f1", old}});
  ASSERT_TRUE(SetAge(Path("rec/cam1"), NoonAgo(10)));
  // Links to "/", to a folder outside and to one written just now: links are removed, never
  // followed, and they age by their own time, not their target's.
  Leaf("outside", NoonAgo(10), {{"keep", old}});
  MakeDirs("fresh");
  MakeDirs("rec/d/links");
  ASSERT_EQ(0, symlink("/", Path("rec/d/links/root").c_str()));
  ASSERT_EQ(0, symlink(Path("outside").c_str(), Path("rec/d/links/out").c_str()));
  ASSERT_EQ(0, symlink(Path("fresh").c_str(), Path("rec/d/links/fresh").c_str()));
  for (const char* l : {"root", "out", "fresh"})
    ASSERT_TRUE(SetAge(Path(std::string("rec/d/links/") + l), old));
  ASSERT_TRUE(SetAge(Path("rec/d/links"), NoonAgo(6)));
  // Aged last, since building the tree below them renewed their times.
  for (const char* d : {"rec/a", "rec/b", "rec/c", "rec/d", "rec"}) ASSERT_TRUE(SetAge(Path(d), old));

  std::string rec = Path("rec") + "/";
  cleaner.AddPath(Path("rec").c_str(), 3, 0);
  cleaner.AddPath(Path("rec/cam1").c_str(), 100, 0);
  cleaner.DoMyWork();

  EXPECT_EQ(std::vector<std::string>{}, ListDir(Path("rec/a/old")));
  // Deleting the files renewed the folder's time, so it does not yet count as empty for a day and
  // must outlive this pass.
  EXPECT_TRUE(FileExists(Path("rec/a/old")));
  EXPECT_EQ(std::vector<std::string>{"f1"}, ListDir(Path("rec/a/kept")));
  EXPECT_EQ(std::vector<std::string>{"young"}, ListDir(Path("rec/b/mixed")));
  EXPECT_FALSE(FileExists(Path("rec/c/emptyOld")));
  EXPECT_TRUE(FileExists(Path("rec/c/emptyNew")));
  EXPECT_EQ(std::vector<std::string>{"f1"}, ListDir(Path("rec/cam1/leaf")));
  EXPECT_EQ(std::vector<std::string>{}, ListDir(Path("rec/d/links")));
  EXPECT_EQ(std::vector<std::string>{"keep"}, ListDir(Path("outside")));
  EXPECT_TRUE(FileExists(Path("fresh")));

  EXPECT_TRUE(Logged(u8"删除过期子文件夹 %s 成功.", rec + "a/old/"));
  EXPECT_TRUE(Logged(u8"DeleteTree 删除文件 %s 成功.", rec + "a/old/f1"));
  // One file that has to stay is enough for the whole leaf to be logged as failed, although the
  // other file was deleted.
  EXPECT_TRUE(Logged(u8"删除过期子文件夹 %s 失败!", rec + "b/mixed/"));
  EXPECT_TRUE(Logged(u8"DeleteTree :文件%s 创建不足10分钟，不可删除", rec + "b/mixed/young"));
  EXPECT_TRUE(Logged(u8"删除空子文件夹 %s 成功.", rec + "c/emptyOld/"));
  EXPECT_NE(std::string::npos,
            ReadFileBytes(Path("log/clean.log")).find("\xA3\xAC"));  // the full-width comma

  // Emptied a day ago: the next pass removes the folder.
  ASSERT_TRUE(SetAge(Path("rec/a/old"), kDay + 60));
  cleaner.DoMyWork();
  EXPECT_FALSE(FileExists(Path("rec/a/old")));
  EXPECT_TRUE(FileExists(Path("rec/a/kept/f1")));
}

// Leaves with identical times must each be handled, not merged into one or skipped, and a single
// pass empties ten at most.
TEST_F(CleanerTest, LeavesOfTheSameSecondAreEmptiedTogetherUpToTenAPass) {
  // The same instant for every leaf, taken once: "seconds ago" turned into a time at each
  // folder would straddle a second on a slow machine.
  timespec same[2];
  clock_gettime(CLOCK_REALTIME, &same[0]);
  // Subtracting the distance to noon five days ago leaves that noon itself; with the nanoseconds
  // cleared, all leaves get exactly the same time.
  same[0].tv_sec -= static_cast<time_t>(NoonAgo(5));
  same[0].tv_nsec = 0;
  same[1] = same[0];
  const long long old = NoonAgo(10);
  for (int n : {2, 3, 12}) {
    SCOPED_TRACE(std::to_string(n) + " leaves");
    std::vector<std::string> leaves;
    for (int i = 0; i < n; ++i) {
      leaves.push_back("rec/s" + std::to_string(i));
      Leaf(leaves.back(), 0, {{"f", old}});
      // Replaces the age of 0 that Leaf has just set; it must follow Leaf, whose file creation
      // would renew the time.
      ASSERT_EQ(0, utimensat(AT_FDCWD, Path(leaves.back()).c_str(), same, AT_SYMLINK_NOFOLLOW));
    }
    ASSERT_TRUE(SetAge(Path("rec"), old));
    auto filesLeft = [&] {
      size_t left = 0;
      for (const std::string& l : leaves) left += ListDir(Path(l)).size();
      return left;
    };
    cleaner.AddPath(Path("rec").c_str(), 3, 0);
    cleaner.DoMyWork();
    // For 12 leaves of one file each, 2 files are left after the first pass; for 2 or 3 leaves
    // nothing is left.
    EXPECT_EQ(static_cast<size_t>(n > 10 ? n - 10 : 0), filesLeft());
    cleaner.DoMyWork();
    EXPECT_EQ(0u, filesLeft());
    // The next round builds its own rec, so both the registration and the tree are cleared first.
    cleaner.RemoveAllPath();
    ASSERT_EQ(0, system(("rm -rf '" + Path("rec") + "'").c_str()));
  }
}

// A folder holding many files and one sub-folder can be judged a leaf before the sub-folder is
// seen. Its own old files may then go, but the sub-folder and what it holds must stay.
TEST_F(CleanerTest, FolderTakenForALeafLosesOnlyItsOwnFiles) {
  const long long old = NoonAgo(10);
  MakeDirs("rec/p/sub");
  std::vector<std::pair<std::string, long long>> files;
  for (int i = 0; i < 200; ++i) files.push_back({"f" + std::to_string(i), old});
  ASSERT_TRUE(WriteFileBytes(Path("rec/p/sub/recent"), "x"));
  ASSERT_TRUE(SetAge(Path("rec/p/sub/recent"), NoonAgo(1)));
  ASSERT_TRUE(SetAge(Path("rec/p/sub"), NoonAgo(1)));
  Leaf("rec/p", NoonAgo(10), files);
  ASSERT_TRUE(SetAge(Path("rec"), old));
  // Where the sub-folder comes after the first 11 entries, rec/p counts as a leaf.
  DIR* d = opendir(Path("rec/p").c_str());
  int pos = 0, subPos = -1;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (n == "sub") subPos = pos;
    ++pos;
  }
  closedir(d);
  cleaner.AddPath(Path("rec").c_str(), 3, 0);
  cleaner.DoMyWork();
  EXPECT_TRUE(FileExists(Path("rec/p/sub/recent")));
  if (subPos > 10) EXPECT_EQ(std::vector<std::string>{"sub"}, ListDir(Path("rec/p")));
  else
    std::cout << "sub-folder listed at " << subPos << ": not taken for a leaf here\n";
}

TEST_F(CleanerTest, ShortOfSpaceEmptiesTheOldestAndShortensThePeriod) {
  // No file system has INT_MAX MB free: the folder is short whatever its disk.
  const long long old = NoonAgo(40);
  // Ages run from 30 days for l10 down to 19 for l21. The limit of 1000 days below expires none of
  // them, so what goes can only go for lack of space: the ten oldest, l10 to l19.
  for (int i = 0; i < 12; ++i) Leaf("rec/l" + std::to_string(10 + i), NoonAgo(30 - i), {{"f", old}});
  ASSERT_TRUE(SetAge(Path("rec"), old));
  Leaf("flat", NoonAgo(30), {{"f", old}, {"g", old}});  // files but no sub-folder
  Leaf("roomy/l", NoonAgo(30), {{"f", old}});
  ASSERT_TRUE(SetAge(Path("roomy"), old));
  cleaner.AddPath(Path("rec").c_str(), 1000, INT_MAX);
  cleaner.AddPath(Path("flat").c_str(), 1000, INT_MAX);
  cleaner.AddPath(Path("roomy").c_str(), 1000, 0);
  cleaner.DoMyWork();
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(i < 10 ? 0u : 1u, ListDir(Path("rec/l" + std::to_string(10 + i))).size()) << i;
  EXPECT_TRUE(ListDir(Path("flat")).empty());
  EXPECT_TRUE(Logged(u8"清理根目录文件 %s 成功.", Path("flat") + "/"));
  EXPECT_TRUE(Logged(u8"磁盘空间不足，删除最老的子文件夹 %s 成功.", Path("rec") + "/l10/"));
  EXPECT_EQ(1u, ListDir(Path("roomy/l")).size());
  // One short folder is enough to shorten the period, even though roomy has all the space it asks
  // for.
  EXPECT_EQ(10000, cleaner.CurrentPeriodMs());
  // Enough space again: back to the period set.
  cleaner.RemoveAllPath();
  cleaner.AddPath(Path("rec").c_str(), 1000, 0);
  cleaner.DoMyWork();
  EXPECT_EQ(60000, cleaner.CurrentPeriodMs());
}

TEST_F(CleanerTest, AFolderWhoseSpaceCannotBeMeasuredIsNeverShort) {
  // A relative folder is measured where it is; once gone, nothing is measured at all.
  Leaf("rel/l", NoonAgo(30), {{"f", NoonAgo(40)}});
  cleaner.AddPath("rel", 1000, 1);
  cleaner.DoMyWork();
  // A threshold of 1 MB is met on an ordinary disk, so the period stays as set and the leaf is
  // kept.
  EXPECT_EQ(60000, cleaner.CurrentPeriodMs());
  EXPECT_EQ(1u, ListDir(Path("rel/l")).size());
  cleaner.AddPath("rel", 1000, INT_MAX);
  // The rename comes after the registration, so the pass meets a registered path that no longer
  // exists. Taking that for a full disk would drop the period to 10000.
  ASSERT_EQ(0, rename(Path("rel").c_str(), Path("gone").c_str()));
  cleaner.DoMyWork();
  EXPECT_EQ(60000, cleaner.CurrentPeriodMs());
}

TEST_F(CleanerTest, EachFolderIsMeasuredOnItsOwnFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting tmpfs needs root";
  if (UnderEmulation()) GTEST_SKIP() << "mount namespaces are not available under the emulator";
  // The child keeps its mounts to itself and reports through its exit status, since test failures
  // recorded there would not reach the parent. It leaves by _exit, which skips the clean-up the
  // parent still has to do.
  pid_t pid = fork();
  if (pid == 0) {
    // A private mount namespace: the mounts vanish with the child.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(77);
    MakeDirs("small");
    MakeDirs("big");
    if (mount("tmpfs", Path("small").c_str(), "tmpfs", 0, "size=64m") != 0 ||
        mount("tmpfs", Path("big").c_str(), "tmpfs", 0, "size=64m") != 0)
      _exit(77);
    std::string ballast(1 << 20, 'b');
    // Writes 56 MiB into the 64 MiB file system, leaving about 8 free. That is below the 16 asked
    // for later, while the equally large "big" stays well above it.
    for (int i = 0; i < 56; ++i) {
      FILE* f = fopen(Path("small/ballast").c_str(), "ab");
      fwrite(ballast.data(), 1, ballast.size(), f);
      fclose(f);
    }
    const long long old = NoonAgo(40);
    for (const char* fs : {"small", "big"}) {
      for (int i = 0; i < 3; ++i) Leaf(std::string(fs) + "/rec/l" + std::to_string(i), NoonAgo(30 - i), {{"f", old}});
      SetAge(Path(std::string(fs) + "/rec"), old);
    }
    cleaner.AddPath(Path("small/rec").c_str(), 1000, 16);
    cleaner.AddPath(Path("big/rec").c_str(), 1000, 16);
    cleaner.DoMyWork();
    int fails = 0;
    for (int i = 0; i < 3; ++i) {
      // Each leaf on the full file system must be empty, and each leaf on the other must still
      // hold its one file; every miss adds one to the count.
      fails += !ListDir(Path("small/rec/l" + std::to_string(i))).empty();
      fails += ListDir(Path("big/rec/l" + std::to_string(i))).size() != 1;
    }
    fails += cleaner.CurrentPeriodMs() != 10000;
    // With the ballast gone small has its 16 MB again, so the next pass must return to the period
    // set.
    unlink(Path("small/ballast").c_str());
    cleaner.DoMyWork();
    fails += cleaner.CurrentPeriodMs() != 60000;
    _exit(fails == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace with tmpfs here";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// Control bytes in names are written to the log as \x and two hex digits, so a tab becomes \x09.
// The files themselves are still deleted under their real names.
TEST_F(CleanerTest, NamesWithControlBytesStayOnOneLogLine) {
  const std::string forged = "x\n[2020-01-01 00:00:00] DeleteTree forged\r\x1b[2K";
  const long long old = NoonAgo(40);
  Leaf("rec/l\tab", NoonAgo(30), {{forged, old}, {"plain", old}});
  ASSERT_TRUE(SetAge(Path("rec"), old));
  cleaner.AddPath(Path("rec").c_str(), 3, 0);
  cleaner.DoMyWork();
  EXPECT_TRUE(ListDir(Path("rec/l\tab")).empty());
  // LogTexts checks that every line starts with its own time stamp.
  const std::string dir = Path("rec") + "/l\\x09ab/";
  EXPECT_TRUE(Logged(u8"DeleteTree 删除文件 %s 成功.",
                     dir + "x\\x0a[2020-01-01 00:00:00] DeleteTree forged\\x0d\\x1b[2K"))
      << ReadFileBytes(Path("log/clean.log"));
  EXPECT_TRUE(Logged(u8"DeleteTree 删除文件 %s 成功.", dir + "plain"));
  EXPECT_TRUE(Logged(u8"删除过期子文件夹 %s 成功.", dir));
  // Two files and their folder make three lines. A raw newline from the name would add a line with
  // a stamp of its own, which the position check in LogTexts cannot tell from a real one.
  EXPECT_EQ(3u, LogTexts().size());
}

TEST_F(CleanerTest, OtherMountsInsideTheRootAreLeftWhole) {
  // rec/disk holds another file system, rec/bound a folder bind-mounted from outside rec (the
  // same device: only the mount tells them apart). The disk of rec is short of space and every
  // file is five days old; only rec's own files may go.
  MakeDirs("rec/disk");
  MakeDirs("rec/bound");
  MakeDirs("solo/bound");
  ChildOutcome out = RunOnSmallTmpfs(Path("rec/disk"), 4 << 20, [&] {
    int fails = 0;
    // Counts a failure and prints it instead of asserting, because the lambda's result is what
    // comes back as the status.
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        fprintf(stderr, "failed: %s\n", what.c_str());
        ++fails;
      }
    };
    const long long fiveDays = NoonAgo(5);
    // The leaves elsewhere are older: they would be the first candidates if they were seen.
    Leaf("outside/l", NoonAgo(7), {{"f", fiveDays}});
    if (mount(Path("outside").c_str(), Path("rec/bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      fprintf(stderr, "bind mount refused\n");
      return 77;
    }
    Leaf("rec/own/l", fiveDays, {{"f", fiveDays}});
    Leaf("rec/disk/l", NoonAgo(6), {{"f", fiveDays}});
    // Empty for two days, so it would be removed if the pass looked at this file system.
    Leaf("rec/disk/empty", 2 * kDay, {});
    SetAge(Path("rec"), fiveDays);
    cleaner.AddPath(Path("rec").c_str(), 30, INT_MAX);
    cleaner.DoMyWork();
    check(ListDir(Path("rec/own/l")).empty(), "rec's own leaf emptied");
    check(ListDir(Path("rec/disk/l")).size() == 1, "leaf on the other file system kept");
    check(FileExists(Path("rec/disk/empty")), "empty folder on the other file system kept");
    check(ListDir(Path("outside/l")).size() == 1, "leaf of the bind-mounted folder kept");
    check(!Logged(u8"磁盘空间不足，删除最老的子文件夹 %s 成功.", Path("rec") + "/disk/l/"),
          "no deletion logged on the other file system");

    // A root whose only sub-folder is a bind mount has no sub-folder of its own: short of
    // space, its own files go, and the bound folder stays whole.
    if (mount(Path("outside").c_str(), Path("solo/bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      // Counted as a failure and not as a skip: the first bind mount was granted, so a refusal
      // here is unexpected.
      check(false, "second bind mount");
      return fails;
    }
    check(WriteFileBytes(Path("solo/f"), "data") && SetAge(Path("solo/f"), fiveDays), "solo/f");
    SetAge(Path("solo"), fiveDays);
    cleaner.AddPath(Path("solo").c_str(), 30, INT_MAX);
    cleaner.DoMyWork();
    check(!FileExists(Path("solo/f")), "own files of a root whose only sub-folder is bound emptied");
    check(ListDir(Path("outside/l")).size() == 1, "leaf of the folder bound below solo kept");

    // Deleting the whole tree stops at the mounts as well.
    Leaf("rec/own/m", fiveDays, {{"g", fiveDays}});
    // Returns 0 because the mounted folders stay, yet it must still clear what belongs to rec.
    // That includes rec/own/l, emptied moments ago: the day of waiting for empty folders does not
    // apply here.
    check(cleaner.ZUDeleteTree(Path("rec").c_str(), false, false) == 0, "tree reported not all gone");
    check(!FileExists(Path("rec/own")), "rec's own folders deleted");
    check(ListDir(Path("rec/disk/l")).size() == 1, "other file system kept by the tree deletion");
    check(ListDir(Path("outside/l")).size() == 1, "bound folder kept by the tree deletion");
    return fails;
  });
  if (out.skipped) GTEST_SKIP() << out.reason;
  if (out.status == 77) GTEST_SKIP() << "bind mounts are refused here";
  EXPECT_EQ(0, out.status) << "see the failures above";
}
