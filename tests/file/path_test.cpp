/*
 * Tests splitting paths into directory and name, and finding the directory of the running program
 * or of a mapped library. The program's path comes from the link /proc/self/exe and a library's
 * from the text of /proc/self/maps. One fixture puts its own versions of both below a root prefix,
 * so that odd names and exact lengths can be tried; the later tests use the real process and a
 * plug-in that is really loaded. Results differ in form: zuGetModulePathEx keeps the final '/',
 * the other directory functions drop it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ZuTestSupport.h"
#include "file/ZuFile.h"

namespace {

using zu::test::TempDirTest;

// One path with the two parts expected from it. The slash between them belongs to neither part, so
// "/a" has an empty directory and "a/b/" an empty name.
struct SplitCase {
  const char* path;
  const char* name;
  const char* dir;
};

TEST(FilePath, SplitsAtTheLastSlash) {
  const SplitCase cases[] = {
      {"a/b/c", "c", "a/b"},       {"/a", "a", ""},          {"abc", "abc", ""},
      {"a/b/", "", "a/b"},         {"//", "", "/"},          {"", "", ""},
      {"/usr//lib/x.so", "x.so", "/usr//lib"},
      {"rec 1/$(id) 'q\"\n.log", "$(id) 'q\"\n.log", "rec 1"},
  };
  for (const SplitCase& c : cases) {
    // The filler shows that an empty part is written as "" and not skipped.
    char name[64] = "junk", dir[64] = "junk";
    EXPECT_EQ(ZU_ErrSuccess, zuGetFileName(c.path, name));
    EXPECT_EQ(ZU_ErrSuccess, zuGetFilePath(c.path, dir));
    EXPECT_STREQ(c.name, name) << c.path;
    EXPECT_STREQ(c.dir, dir) << c.path;
  }
  char buf[16];
  EXPECT_EQ(ZU_ErrNullReturn, zuGetFileName(nullptr, buf));
  EXPECT_EQ(ZU_ErrNullReturn, zuGetFileName("a", nullptr));
  EXPECT_EQ(ZU_ErrNullReturn, zuGetFilePath(nullptr, buf));
  EXPECT_EQ(ZU_ErrNullReturn, zuGetFilePath("a", nullptr));
}

TEST(FilePath, OneBufferForPathAndResult) {
  char buf[32] = "dir/sub/file.txt";
  // Source and target are the same memory, so the split must be worked out before the text is
  // overwritten. The buffer goes from "dir/sub/file.txt" to "dir/sub" and then to "sub".
  EXPECT_EQ(ZU_ErrSuccess, zuGetFilePath(buf, buf));
  EXPECT_STREQ("dir/sub", buf);
  EXPECT_EQ(ZU_ErrSuccess, zuGetFileName(buf, buf));
  EXPECT_STREQ("sub", buf);
}

// /proc/self/exe is read below the root prefix, where each test puts its own link.
class ModulePathTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_root.reset(new zu::test::RootPrefix(Dir() + "/root"));
    // Writing this file creates the proc/self directories, without which LinkExe could not place
    // its link.
    m_root->Write("/proc/self/.keep", "");
  }
  void TearDown() override {
    // The prefix goes before the directory it points into is removed.
    m_root.reset();
    TempDirTest::TearDown();
  }
  void LinkExe(const std::string& target) {
    std::string link = Dir() + "/root/proc/self/exe";
    // symlink does not replace an existing entry, so the earlier link must go. On the first call
    // there is none, and the failure is ignored.
    unlink(link.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  }
  void WriteMaps(const std::string& text) { m_root->Write("/proc/self/maps", text); }
  std::unique_ptr<zu::test::RootPrefix> m_root;
};

TEST_F(ModulePathTest, ExecutableDirectoryAndName) {
  char dir[512], name[1024];
  LinkExe("/usr/bin/app");
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePath(dir));
  EXPECT_STREQ("/usr/bin", dir);
  EXPECT_EQ(ZU_ErrSuccess, zuGetModuleName(name));
  EXPECT_STREQ("app", name);

  LinkExe("/app");
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePath(dir));
  // A program directly below the root gives "/", whereas zuGetFilePath turns "/a" into "".
  EXPECT_STREQ("/", dir);

  LinkExe("/opt/my app/$(x) 'q'/run");
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePath(dir));
  EXPECT_STREQ("/opt/my app/$(x) 'q'", dir);
  EXPECT_EQ(ZU_ErrSuccess, zuGetModuleName(name));
  EXPECT_STREQ("run", name);

  LinkExe("app");  // no '/' at all
  EXPECT_EQ(ZU_ErrUnknow, zuGetModuleName(name));

  EXPECT_EQ(ZU_ErrNullReturn, zuGetModulePath(nullptr));
  EXPECT_EQ(ZU_ErrNullReturn, zuGetModuleName(nullptr));
}

TEST_F(ModulePathTest, ExecutablePathLengthLimit) {
  char dir[512];
  // 1 + 250 + 1 + 259 = 511. The limit concerns the whole path of the program: the directory
  // returned is just 251 characters long.
  std::string p511 = "/" + std::string(250, 'a') + "/" + std::string(259, 'b');
  ASSERT_EQ(511u, p511.size());
  LinkExe(p511);
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePath(dir));
  EXPECT_EQ("/" + std::string(250, 'a'), std::string(dir));

  LinkExe(p511 + "c");  // 512: would not fit with its terminator
  EXPECT_EQ(ZU_ErrUnknow, zuGetModulePath(dir));
  EXPECT_STREQ("", dir);

  unlink((Dir() + "/root/proc/self/exe").c_str());
  EXPECT_EQ(ZU_ErrUnknow, zuGetModulePath(dir));
}

TEST_F(ModulePathTest, MappedModuleDirectoryFromMaps) {
  WriteMaps(
      "00010000-00020000 r-xp 00000000 08:02 11 /usr/bin/app\n"
      "00020000-00030000 rw-p 00000000 00:00 0 \n"
      "00030000-00040000 rw-p 00000000 00:00 0          [heap]\n"
      "40000000-40010000 r-xp 00000000 08:02 12         /opt/a b/$(x)/librendu.so.1.3.8\n"
      "40010000-40020000 r--p 00010000 08:02 12         /opt/a b/$(x)/librendu.so.1.3.8\n"
      "50000000-50010000 r-xp 00000000 08:02 13         /other/librendu.so (deleted)\n"
      "60000000-60010000 r-xp 00000000 08:02 14         /new\\012line/libnl.so\n");
  char dir[513];
  // The name is looked for as part of the mapped path, so "librendu.so" finds librendu.so.1.3.8.
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePathEx("librendu.so", dir));
  EXPECT_STREQ("/opt/a b/$(x)/", dir);  // the first match only: no second line
  // The maps text holds a backslash and the digits 012, the kernel's way of writing a newline, and
  // the result must hold the real newline.
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePathEx("libnl.so", dir));
  EXPECT_STREQ("/new\nline/", dir);
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePathEx("heap", dir));  // not a file
  EXPECT_STREQ("", dir);
  // No match is a success with an empty string, so callers must test the text as well as the
  // return value.
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePathEx("libmissing.so", dir));
  EXPECT_STREQ("", dir);
  EXPECT_EQ(ZU_ErrNullReturn, zuGetModulePathEx(nullptr, dir));
  EXPECT_EQ(ZU_ErrNullReturn, zuGetModulePathEx("x", nullptr));
}

TEST_F(ModulePathTest, MappedModuleDirectoryLengthLimit) {
  // 1 + 509 + 1 = 511 characters fit the 513-byte buffer. The second directory has 1 + 511 + 1 =
  // 513 and leaves no room for the terminator.
  std::string dir511 = "/" + std::string(509, 'd') + "/";
  std::string dir513 = "/" + std::string(511, 'd') + "/";
  WriteMaps("40000000-40010000 r-xp 00000000 08:02 12 " + dir511 + "libok.so\n" +
            "50000000-50010000 r-xp 00000000 08:02 13 " + dir513 + "libbig.so\n");
  char dir[513];
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePathEx("libok.so", dir));
  EXPECT_EQ(dir511, std::string(dir));
  EXPECT_EQ(ZU_ErrUnknow, zuGetModulePathEx("libbig.so", dir));
  EXPECT_STREQ("", dir);
  unlink((Dir() + "/root/proc/self/maps").c_str());
  // An unreadable maps file is an error, unlike a module that is not listed.
  EXPECT_EQ(ZU_ErrUnknow, zuGetModulePathEx("libok.so", dir));
}

// A real plug-in, copied into a directory whose name a shell would mangle, then loaded.
class LoadedPluginTest : public TempDirTest {
 protected:
  std::string LoadCopy(const std::string& subdir, const std::string& file) {
    std::string dir = Dir() + "/" + subdir;
    EXPECT_EQ(0, mkdir(dir.c_str(), 0755));
    std::string dest = dir + "/" + file;
    std::ifstream in(ZU_FILE_TEST_PLUGIN, std::ios::binary);
    std::ofstream out(dest, std::ios::binary);
    out << in.rdbuf();
    // Closing writes out what is still buffered; otherwise dlopen could see an incomplete library.
    out.close();
    void* h = dlopen(dest.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, h) << dlerror();
    // A failed load does not stop the test, so a null handle can be stored, and TearDown checks
    // for it.
    m_handles.push_back(h);
    return dir + "/";
  }
  void TearDown() override {
    for (void* h : m_handles)
      if (h) dlclose(h);
    TempDirTest::TearDown();
  }
  std::vector<void*> m_handles;
};

TEST_F(LoadedPluginTest, DirectoryOfALoadedPlugin) {
  zu::test::CommandRecorder recorder;
  // The process number keeps the names from matching another mapped file, so the answer can only
  // come from the copies made here.
  std::string unique = "libzuplug" + std::to_string(getpid());
  std::string dir1 = LoadCopy("plug ins $(touch pwned) 'q\"", unique + "A.so");
  std::string dir2 = LoadCopy("new\nline", unique + "B.so");
  char out[513];
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePathEx((unique + "A.so").c_str(), out));
  EXPECT_EQ(dir1, std::string(out));
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePathEx((unique + "B.so").c_str(), out));
  EXPECT_EQ(dir2, std::string(out));
  // C.so was never loaded, so nothing in the map matches it.
  EXPECT_EQ(ZU_ErrSuccess, zuGetModulePathEx((unique + "C.so").c_str(), out));
  EXPECT_STREQ("", out);
  EXPECT_TRUE(recorder.Commands().empty());
  EXPECT_NE(0, access("pwned", F_OK));
}

TEST(ModulePath, RealExecutable) {
  char dir[512], name[1024], exe[PATH_MAX];
  // readlink adds no terminator; the byte held back leaves room for the one set below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  ASSERT_EQ(ZU_ErrSuccess, zuGetModulePath(dir));
  ASSERT_EQ(ZU_ErrSuccess, zuGetModuleName(name));
  // Putting the '/' back must give the link's text again. This holds as long as the test program
  // does not lie directly in the root directory.
  EXPECT_EQ(std::string(exe), std::string(dir) + "/" + name);
}

}  // namespace
