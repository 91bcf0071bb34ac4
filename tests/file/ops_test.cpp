/*
 * Tests creating, deleting, copying and querying files and directories by calling each function on
 * a real temporary directory and then inspecting the disk with small helpers. The fixture fixes
 * the umask so that permission bits can be predicted, and a recorder that must stay empty shows
 * that no command was launched. Relative paths resolve inside the test directory. Many cases use
 * names with blanks, quotes, newlines or shell syntax, which must be taken as plain text. Failures
 * are checked along with what they leave on disk.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "file/ZuFile.h"

namespace {

// Follows links, so a link to a directory counts as a directory.
bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the entry itself, so a dangling or looping link still exists here. Deletion
// checks need that: stat would report such a leftover as gone.
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

void WriteFile(const std::string& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// A file that cannot be opened reads as "", so comparing with "" does not prove that the file
// exists.
std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A directory that cannot be opened gives an empty set, the same as an empty directory.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Every test runs in its own empty directory, under a fixed umask, and no command may
// reach a shell.
class FileOpsTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The umask belongs to the whole process, so the old value is kept for TearDown to put back.
    m_oldMask = umask(022);
  }
  void TearDown() override {
    // The message after << is evaluated only when the check fails, so Commands()[0] is not reached
    // on an empty list.
    EXPECT_TRUE(m_recorder.Commands().empty()) << m_recorder.Commands()[0];
    umask(m_oldMask);
    TempDirTest::TearDown();
  }
  // An absolute path of exactly `total` characters below the test directory, in components
  // of up to 200 characters.
  std::string LongPath(size_t total) {
    // With a 20-character Dir() and a total of 511, the components are 200, 200 and 88 long: 20 +
    // 201 + 201 + 89 = 511. Dir() must be shorter than total, or it comes back unchanged.
    std::string p = Dir();
    char c = 'a';
    while (p.size() < total) {
      // The 1 pays for the '/' put before the component.
      size_t room = total - p.size() - 1;
      size_t n = room > 200 ? 200 : room;
      // This applies when room is 201: taking 200 would leave one character, enough for the '/'
      // but not for a name. Taking 150 leaves 50 for the next component.
      if (room > 200 && room - 200 < 2) n = 150;  // never leave a component of length 0
      p += "/" + std::string(n, c++);
    }
    return p;
  }
  // Checks that every level from the test directory down to path holds exactly the next
  // component and nothing else.
  void ExpectOnlyChain(const std::string& path) {
    // The path must begin with Dir() and a '/'. For "a/b" below it, Dir() must hold just "a", and
    // "a" just "b"; a parent made from a cut-off prefix would appear as an extra entry. The
    // content of the last directory is not looked at.
    std::string cur = Dir();
    std::string rest = path.substr(Dir().size() + 1);
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string comp = rest.substr(0, slash);
      EXPECT_EQ(std::set<std::string>{comp}, Entries(cur)) << "below " << cur.size() << " chars";
      cur += "/" + comp;
      rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
  }
  zu::test::CommandRecorder m_recorder;
  mode_t m_oldMask = 0;
};

TEST_F(FileOpsTest, CreateDirMakesParentsAndTheDirectory) {
  EXPECT_EQ(ZU_ErrSuccess, zuCreateDir(Path("x/y/z").c_str()));
  EXPECT_TRUE(IsDir("x/y/z"));
  struct stat st;
  ASSERT_EQ(0, stat("x/y/z", &st));
  // Umask 022 clears the write bits of group and others, and 0754 has neither, so the mode arrives
  // whole. The parents get the same mode.
  EXPECT_EQ(0754u, st.st_mode & 0777);
  ASSERT_EQ(0, stat("x", &st));
  EXPECT_EQ(0754u, st.st_mode & 0777);

  EXPECT_EQ(ZU_ErrSuccess, zuCreateDirEx(Path("p/q/r").c_str(), 0777));
  EXPECT_TRUE(IsDir("p/q"));
  // zuCreateDirEx makes the parents only: what follows the last '/' is taken as a name and not
  // created.
  EXPECT_FALSE(Exists("p/q/r"));

  // Relative, doubled and trailing separators; names a shell would split or run.
  EXPECT_EQ(ZU_ErrSuccess, zuCreateDir("rel//a b/$(touch pwned)/'q\"\n/"));
  EXPECT_TRUE(IsDir("rel/a b/$(touch pwned)/'q\"\n"));
  EXPECT_FALSE(Exists("pwned"));
  EXPECT_EQ(ZU_ErrSuccess, zuCreateDir("x/y/z"));  // already there

  EXPECT_EQ(ZU_ErrSuccess, zuMakeSureDirExist("x/y"));
  EXPECT_EQ(ZU_ErrSuccess, zuMakeSureDirExist("m/n"));
  EXPECT_TRUE(IsDir("m/n"));

  EXPECT_EQ(ZU_ErrNullReturn, zuCreateDir(nullptr));
  EXPECT_EQ(ZU_ErrNullReturn, zuCreateDirEx(nullptr, 0));
  EXPECT_EQ(ZU_ErrNullReturn, zuMakeSureDirExist(nullptr));
}

TEST_F(FileOpsTest, CreateDirFailsBelowARegularFile) {
  WriteFile("f", "x");
  EXPECT_EQ(ZU_ErrParamerErr, zuCreateDir("f/x"));       // the directory itself
  EXPECT_EQ(ZU_ErrParamerErr, zuCreateDir("f/x/y"));     // a parent
  EXPECT_EQ(ZU_ErrParamerErr, zuCreateDirEx("f/x/y", 0));
  EXPECT_EQ(ZU_ErrParamerErr, zuMakeSureDirExist("f/x"));
  // An existing entry counts as success only if it is a directory.
  EXPECT_EQ(ZU_ErrParamerErr, zuCreateDir("f"));         // a file of that name
  EXPECT_EQ(ZU_ErrParamerErr, zuCreateDir(""));
  ASSERT_EQ(0, symlink("loop2", "loop1"));
  ASSERT_EQ(0, symlink("loop1", "loop2"));
  // Resolving loop1 never ends at a directory, so the path fails like one below a regular file.
  EXPECT_EQ(ZU_ErrParamerErr, zuCreateDir("loop1/x"));
}

TEST_F(FileOpsTest, LongPathsUseWholePrefixes) {
  // 511 and 512 lie on either side of a 512-byte buffer with its terminator, and 4000 stays below
  // the system's path limit.
  for (size_t len : {511u, 512u, 4000u}) {
    std::string p = LongPath(len);
    ASSERT_EQ(len, p.size());
    EXPECT_EQ(ZU_ErrSuccess, zuCreateDir(p.c_str())) << len;
    EXPECT_TRUE(IsDir(p)) << len;
    ExpectOnlyChain(p);
    // Searching from behind Dir() and its '/' finds the end of the first component, so the whole
    // chain is deleted from its top and the next length starts in an empty directory.
    EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir(p.substr(0, p.find('/', Dir().size() + 1)).c_str(), 1));
    EXPECT_TRUE(Entries(Dir()).empty());
  }
  // Too long to name: fails, and nothing half-made is left behind.
  std::string p4096 = LongPath(4096);
  // PATH_MAX is 4096 with the terminator included, so 4096 characters are one too many.
  EXPECT_EQ(ZU_ErrParamerErr, zuCreateDir(p4096.c_str()));
  // Here the 4096-character path is itself a parent, so making only the parents must fail too.
  EXPECT_EQ(ZU_ErrParamerErr, zuCreateDirEx((p4096 + "/x").c_str(), 0));
  EXPECT_TRUE(Entries(Dir()).empty());
  // The parents of a 4096-character path are short enough.
  EXPECT_EQ(ZU_ErrSuccess, zuCreateDirEx(p4096.c_str(), 0));
  EXPECT_TRUE(IsDir(p4096.substr(0, p4096.rfind('/'))));
}

TEST_F(FileOpsTest, ConcurrentCreatorsOfOneTreeAllSucceed) {
  // Another thread making the same parent between the check and the creation is no failure.
  for (int round = 0; round < 20; ++round) {
    // A new base for each round means that every parent is missing again when the threads start.
    std::string base = "race" + std::to_string(round) + "/a/b/c/d/e/f";
    std::vector<std::thread> threads;
    std::vector<int> results(8, -1);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // Odd threads add a leaf of their own and even threads make just the shared base, so both
        // functions compete for the same parents. Each thread writes its own slot, which needs no
        // lock; t is captured by value because the loop goes on changing it.
        results[t] = t % 2 ? zuCreateDir((base + "/leaf" + std::to_string(t)).c_str())
                           : zuMakeSureDirExist(base.c_str());
      });
    // Joining comes first, since the results are complete only when the threads have ended.
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ZU_ErrSuccess, results[t]) << round << "/" << t;
  }
}

TEST_F(FileOpsTest, MakeSureFileExistKeepsContent) {
  EXPECT_EQ(ZU_ErrSuccess, zuMakeSureFileExist("new.txt"));
  struct stat st;
  ASSERT_EQ(0, stat("new.txt", &st));
  // The new file gets the same 0754 as a new directory, execute bits included.
  EXPECT_EQ(0754u, st.st_mode & 0777);
  EXPECT_EQ(0, st.st_size);
  WriteFile("old.txt", "keep me");
  EXPECT_EQ(ZU_ErrSuccess, zuMakeSureFileExist("old.txt"));
  EXPECT_EQ("keep me", ReadFile("old.txt"));
  EXPECT_EQ(ZU_ErrParamerErr, zuMakeSureFileExist("nodir/file"));  // parents are not made
  WriteFile("f", "x");
  EXPECT_EQ(ZU_ErrParamerErr, zuMakeSureFileExist("f/file"));
  EXPECT_EQ(ZU_ErrNullReturn, zuMakeSureFileExist(nullptr));
}

TEST_F(FileOpsTest, DeleteDirRemovesEmptyOrWholeTree) {
  ASSERT_EQ(0, mkdir("empty", 0755));
  EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir("empty", 0));
  EXPECT_FALSE(Exists("empty"));

  ASSERT_EQ(ZU_ErrSuccess, zuCreateDir("tree/sub/deeper"));
  WriteFile("tree/a.txt", "a");
  WriteFile("tree/sub/deeper/b.txt", "b");
  // Without the recursive flag a directory that still has content is refused and left untouched.
  EXPECT_EQ(ZU_ErrParamerErr, zuDeleteDir("tree", 0));
  EXPECT_TRUE(Exists("tree/sub/deeper/b.txt"));

  // Links inside the tree go; what they point to stays.
  ASSERT_EQ(0, mkdir("outside", 0755));
  WriteFile("outside/precious", "p");
  // The target is resolved from inside tree, so "../outside" names the sibling directory. A
  // deletion that followed the link would remove precious.
  ASSERT_EQ(0, symlink("../outside", "tree/link"));
  ASSERT_EQ(0, symlink("../../outside/precious", "tree/sub/flink"));
  // Two links that lead to each other cannot be followed, so they have to be removed as entries.
  ASSERT_EQ(0, symlink("loopb", "tree/loopa"));
  ASSERT_EQ(0, symlink("loopa", "tree/loopb"));
  EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir("tree", 1));
  EXPECT_FALSE(Exists("tree"));
  EXPECT_EQ("p", ReadFile("outside/precious"));

  // A link to a directory is removed itself, not its target's content.
  ASSERT_EQ(0, symlink("outside", "dirlink"));
  EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir("dirlink", 1));
  EXPECT_FALSE(Exists("dirlink"));
  EXPECT_EQ("p", ReadFile("outside/precious"));

  // A recursive delete of something missing succeeds because nothing is left to remove; the plain
  // delete below reports an error.
  EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir("missing", 1));
  EXPECT_EQ(ZU_ErrParamerErr, zuDeleteDir("missing", 0));
  EXPECT_EQ(ZU_ErrNullReturn, zuDeleteDir(nullptr, 1));
}

TEST_F(FileOpsTest, DeleteDirTakesNamesLiterally) {
  const std::string names[] = {"rec 1", "$(touch pwned)", "it's \"quoted\"", "new\nline", "-rf",
                               "a;b&c|d>e"};
  // "rec" and "1" are what "rec 1" becomes when split at the blank. They stand ready to be deleted
  // by mistake, and the checks after the loop expect both to survive.
  ASSERT_EQ(0, mkdir("rec", 0755));
  WriteFile("rec/keep", "k");
  ASSERT_EQ(0, mkdir("1", 0755));
  for (const std::string& n : names) {
    ASSERT_EQ(0, mkdir(n.c_str(), 0755)) << n;
    WriteFile(n + "/inner", "x");
    EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir(n.c_str(), 1)) << n;
    EXPECT_FALSE(Exists(n)) << n;
  }
  EXPECT_EQ(std::set<std::string>({"rec", "1"}), Entries(Dir()));
  EXPECT_EQ("k", ReadFile("rec/keep"));
}

TEST_F(FileOpsTest, DeleteDirRefusesDotNames) {
  ASSERT_EQ(ZU_ErrSuccess, zuCreateDir("d/e"));
  WriteFile("d/e/f", "x");
  // Dot names are refused, yet the answer is success, so the result does not tell a caller whether
  // anything was removed. The file read at the end shows that nothing was.
  EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir("d/e/.", 1));
  EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir("d/e/..", 1));
  EXPECT_EQ(ZU_ErrSuccess, zuDeleteDir(".", 1));
  EXPECT_EQ("x", ReadFile("d/e/f"));
}

TEST_F(FileOpsTest, DelFile) {
  WriteFile("a b $(x)", "x");
  EXPECT_EQ(ZU_ErrSuccess, zuDelFile("a b $(x)"));
  EXPECT_FALSE(Exists("a b $(x)"));
  // A file that is already gone gives ZU_ErrNo, unlike the recursive directory delete, which
  // accepts a missing name.
  EXPECT_EQ(ZU_ErrNo, zuDelFile("a b $(x)"));
  WriteFile("f", "x");
  EXPECT_EQ(ZU_ErrNo, zuDelFile("f/g"));
  EXPECT_EQ(ZU_ErrNullReturn, zuDelFile(nullptr));
}

TEST_F(FileOpsTest, CopyFileCopiesBytes) {
  std::string data;
  // Adding i >> 8 moves each 256-byte block on by one: byte 0 is 0 and byte 256 is 1, as 1792 + 1
  // leaves 1 modulo 256. A block dropped or repeated by the copy would show. Zero bytes and
  // newlines occur too, so the copy must not treat the data as text.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7 + (i >> 8));
  WriteFile("src file $(touch pwned)", data);
  ASSERT_EQ(0, chmod("src file $(touch pwned)", 0640));
  EXPECT_EQ(ZU_ErrSuccess, zuCopyFile("src file $(touch pwned)", "dst 'q'\n"));
  EXPECT_EQ(data, ReadFile("dst 'q'\n"));
  struct stat st;
  ASSERT_EQ(0, stat("dst 'q'\n", &st));
  // An ordinary new file could have 0644 under this umask, so 0640 shows that the source's mode
  // was carried over.
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_FALSE(Exists("pwned"));

  // A longer existing target is replaced, not overwritten in part.
  WriteFile("small", "abc");
  WriteFile("big", std::string(5000, 'z'));
  // Without truncation, "abc" would be followed by the remaining 4997 bytes of the old target.
  EXPECT_EQ(ZU_ErrSuccess, zuCopyFile("small", "big"));
  EXPECT_EQ("abc", ReadFile("big"));
  WriteFile("empty", "");
  EXPECT_EQ(ZU_ErrSuccess, zuCopyFile("empty", "big"));
  EXPECT_EQ("", ReadFile("big"));

  // Into an existing directory under the source's name.
  ASSERT_EQ(0, mkdir("into", 0755));
  // The source has a full path here, and only the part after its last '/' names the copy.
  EXPECT_EQ(ZU_ErrSuccess, zuCopyFile(Path("small").c_str(), "into"));
  EXPECT_EQ("abc", ReadFile("into/small"));
  EXPECT_EQ(ZU_ErrSuccess, zuCopyFile("small", "into/"));

  // A file the kernel makes up as it is read (its size reads as 0).
  EXPECT_EQ(ZU_ErrSuccess, zuCopyFile("/proc/self/status", "status"));
  // A copy that trusted the reported size would stop at once; it has to read until the end of the
  // file.
  EXPECT_NE(std::string::npos, ReadFile("status").find("Name:"));
}

TEST_F(FileOpsTest, CopyFileReportsFailure) {
  WriteFile("src", "source");
  WriteFile("f", "x");
  ASSERT_EQ(0, mkdir("dir", 0755));
  EXPECT_EQ(ZU_ErrNo, zuCopyFile("missing", "dst"));
  // A missing source must be noticed before the target is created.
  EXPECT_FALSE(Exists("dst"));
  EXPECT_EQ(ZU_ErrNo, zuCopyFile("src", "f/dst"));     // not a directory
  EXPECT_EQ(ZU_ErrNo, zuCopyFile("src", "nodir/dst"));
  EXPECT_EQ(ZU_ErrNo, zuCopyFile("dir", "dst"));       // a directory is not copied
  // Onto itself, directly or through a link: the source stays whole.
  ASSERT_EQ(0, symlink("src", "alias"));
  EXPECT_EQ(ZU_ErrNo, zuCopyFile("src", "src"));
  EXPECT_EQ(ZU_ErrNo, zuCopyFile("src", "alias"));
  // "." is a directory, so the target becomes "./src", the source again.
  EXPECT_EQ(ZU_ErrNo, zuCopyFile("src", "."));
  // Truncating the target before seeing that both are one file would have emptied the source.
  EXPECT_EQ("source", ReadFile("src"));
  EXPECT_EQ(ZU_ErrNullReturn, zuCopyFile(nullptr, "x"));
  EXPECT_EQ(ZU_ErrNullReturn, zuCopyFile("src", nullptr));
}

TEST_F(FileOpsTest, ExistenceChecks) {
  WriteFile("file", "x");
  ASSERT_EQ(0, mkdir("dir", 0755));
  ASSERT_EQ(0, symlink("dir", "dirlink"));
  ASSERT_EQ(0, symlink("loop2", "loop1"));
  ASSERT_EQ(0, symlink("loop1", "loop2"));
  ASSERT_EQ(0, mkfifo("fifo", 0644));  // opening it must not wait for a writer
  // Expected answers of the three checks for one path. fileExist holds for anything the path leads
  // to, directories and pipes included; dirExist needs a directory. isDir also separates "not a
  // directory" from a path that cannot be examined.
  struct Row {
    const char* path;
    ZuErr fileExist, dirExist, isDir;
  };
  const Row rows[] = {
      {"file", ZU_ErrAlreadyExisted, ZU_ErrNotExist, ZU_ErrNo},
      {"dir", ZU_ErrAlreadyExisted, ZU_ErrAlreadyExisted, ZU_ErrYes},
      {"dir/", ZU_ErrAlreadyExisted, ZU_ErrAlreadyExisted, ZU_ErrYes},
      {"dirlink", ZU_ErrAlreadyExisted, ZU_ErrAlreadyExisted, ZU_ErrYes},
      {"fifo", ZU_ErrAlreadyExisted, ZU_ErrNotExist, ZU_ErrNo},
      {"missing", ZU_ErrNotExist, ZU_ErrNotExist, ZU_ErrParamerErr},
      {"file/x", ZU_ErrNotExist, ZU_ErrNotExist, ZU_ErrParamerErr},
      {"loop1", ZU_ErrNotExist, ZU_ErrNotExist, ZU_ErrParamerErr},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.fileExist, zuIsFileExist(r.path)) << r.path;
    EXPECT_EQ(r.dirExist, zuIsDirExist(r.path)) << r.path;
    EXPECT_EQ(r.isDir, zuCheckFileIsDir(r.path)) << r.path;
  }
  EXPECT_EQ(ZU_ErrNullReturn, zuIsFileExist(nullptr));
  EXPECT_EQ(ZU_ErrNullReturn, zuIsDirExist(nullptr));
  EXPECT_EQ(ZU_ErrNullReturn, zuCheckFileIsDir(nullptr));
}

TEST_F(FileOpsTest, FileTimesInLocalTime) {
  WriteFile("f", "x");
  // Sunday 1 January 2023, 13:45:30 and Wednesday 15 March 2023, 08:05:09, local time.
  struct tm a = {}, m = {};
  // tm_year counts from 1900 and tm_mon from 0, so 123 and 0 mean January 2023, while ZuSystemTime
  // is expected to hold 2023 and 1.
  a.tm_year = 123; a.tm_mon = 0; a.tm_mday = 1; a.tm_hour = 13; a.tm_min = 45; a.tm_sec = 30;
  // -1 lets mktime work out whether daylight saving applies on that date.
  a.tm_isdst = -1;
  m.tm_year = 123; m.tm_mon = 2; m.tm_mday = 15; m.tm_hour = 8; m.tm_min = 5; m.tm_sec = 9;
  m.tm_isdst = -1;
  // The first element sets the access time and the second the write time. Different dates reveal a
  // mix-up of the two, and the nanoseconds show that wMilliseconds stays 0 even when a fraction
  // exists.
  struct timespec ts[2] = {{mktime(&a), 123456789}, {mktime(&m), 987654321}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "f", ts, 0));

  ZuSystemTime t;
  // Filling with 0xff makes any field the call fails to set visibly wrong.
  memset(&t, 0xff, sizeof(t));
  EXPECT_EQ(ZU_ErrSuccess, zuGetLastAccessTime("f", &t));
  EXPECT_EQ(2023, t.wYear); EXPECT_EQ(1, t.wMonth); EXPECT_EQ(1, t.wDay);
  // Days of the week count from Sunday as 0, so the Wednesday below is 3.
  EXPECT_EQ(0, t.wDayOfWeek);
  EXPECT_EQ(13, t.wHour); EXPECT_EQ(45, t.wMinute); EXPECT_EQ(30, t.wSecond);
  EXPECT_EQ(0, t.wMilliseconds);
  EXPECT_EQ(ZU_ErrSuccess, zuGetLastWriteTime("f", &t));
  EXPECT_EQ(2023, t.wYear); EXPECT_EQ(3, t.wMonth); EXPECT_EQ(15, t.wDay);
  EXPECT_EQ(3, t.wDayOfWeek);
  EXPECT_EQ(8, t.wHour); EXPECT_EQ(5, t.wMinute); EXPECT_EQ(9, t.wSecond);
  EXPECT_EQ(0, t.wMilliseconds);

  // A path that cannot be examined gives ZU_ErrOpenFileFailed; a null argument gives
  // ZU_ErrParamerErr.
  EXPECT_EQ(ZU_ErrOpenFileFailed, zuGetLastWriteTime("f/x", &t));
  EXPECT_EQ(ZU_ErrOpenFileFailed, zuGetLastAccessTime("missing", &t));
  EXPECT_EQ(ZU_ErrParamerErr, zuGetLastWriteTime(nullptr, &t));
  EXPECT_EQ(ZU_ErrParamerErr, zuGetLastAccessTime("f", nullptr));

  ZuSystemTime before;
  memset(&before, 0x5a, sizeof(before));
  ZuSystemTime c = before;
  EXPECT_EQ(ZU_ErrUnknow, zuGetCreateTime("f", &c));
  // The creation time is not provided, and the caller's structure must come back unchanged byte
  // for byte.
  EXPECT_EQ(0, memcmp(&before, &c, sizeof(c)));
}

TEST_F(FileOpsTest, FixedAnswers) {
  WriteFile("f", "x");
  for (auto fn : {zuIsHidden, zuIsNormal, zuIsReadOnly, zuIsSystem}) {
    EXPECT_EQ(ZU_ErrNo, fn("f"));
    EXPECT_EQ(ZU_ErrNo, fn(nullptr));
  }
  EXPECT_EQ(ZU_ErrNotExist, zuIsDiskExist('C'));
  char* names[4] = {};
  unsigned int n = 77;
  EXPECT_EQ(ZU_ErrSuccess, zuGetSystemAllDiskName(names, &n));
  // The call reports success without touching the count, so a caller has to set it beforehand.
  EXPECT_EQ(77u, n);
}

TEST_F(FileOpsTest, DiskSpaceInMegabytes) {
  struct statvfs sv;
  ASSERT_EQ(0, statvfs(".", &sv));
  // f_blocks counts units of f_frsize bytes, and widening first keeps the product from
  // overflowing. For example, 1000000 blocks of 4096 bytes give 3906 MB after rounding down.
  long long total = static_cast<long long>(sv.f_blocks) * sv.f_frsize / (1024 * 1024);
  // f_bavail leaves out the blocks reserved for the superuser.
  long long avail = static_cast<long long>(sv.f_bavail) * sv.f_frsize / (1024 * 1024);
  int size = -1, freeMb = -1;
  EXPECT_EQ(ZU_ErrSuccess, zuGetDiskSpace(".", &size));
  EXPECT_EQ(ZU_ErrSuccess, zuGetDiskFreeSpace(Dir().c_str(), &freeMb));
  // A disk with more megabytes than an int can hold is reported as INT32_MAX.
  EXPECT_EQ(total > INT32_MAX ? INT32_MAX : total, size);
  // Others write to the same disk meanwhile: allow a little drift.
  EXPECT_NEAR(static_cast<double>(avail), freeMb, 64.0);
  EXPECT_LE(freeMb, size);

  // A failed query is a failure with 0, never 0 MB reported as success.
  WriteFile("f", "x");
  for (const char* bad : {"f/x", "missing/dir", ""}) {
    // A value other than 0 proves that the failing calls write the 0 themselves.
    size = freeMb = 123;
    EXPECT_EQ(ZU_ErrNullReturn, zuGetDiskSpace(bad, &size)) << bad;
    EXPECT_EQ(ZU_ErrNullReturn, zuGetDiskFreeSpace(bad, &freeMb)) << bad;
    EXPECT_EQ(0, size);
    EXPECT_EQ(0, freeMb);
  }
  EXPECT_EQ(ZU_ErrNullReturn, zuGetDiskFreeSpace(nullptr, &freeMb));
  EXPECT_EQ(ZU_ErrNullReturn, zuGetDiskFreeSpace(".", nullptr));
}

}  // namespace
