/*
 * Runs directory searches over entries made in a temporary directory and compares the names found
 * with the names created. A search starts with FindFile, which selects a current entry for the
 * getters to read, and FindNextFile then advances it. With a pattern the first FindNextFile serves
 * the first match again, while a null pattern makes it move straight to the second entry, so the
 * two kinds of search need different loops. The same rules are checked through the class and
 * through the plain handle functions. Relative names in the symlink and access calls rely on the
 * temporary directory being the working directory.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "file/ZuFileFinder.h"

namespace {

class FinderTest : public zu::test::TempDirTest {
 protected:
  void Touch(const std::string& name) { std::ofstream(Path(name)) << "x"; }
  // ASSERT_EQ leaves only this helper on failure, so the calling test still runs on without the
  // directory.
  void MkDir(const std::string& name) { ASSERT_EQ(0, mkdir(Path(name).c_str(), 0755)); }

  // Names seen by the plug-in loader's loop: FindFile, then FindNextFile until 0.
  static std::vector<std::string> LoaderLoop(void* h, const char* pattern) {
    std::vector<std::string> names;
    // No name is read here: with a pattern the first FindNext returns this match again, and
    // reading it now would list it twice. With a null pattern the same loop would lose the first
    // entry.
    if (!zuFileFinderFind(h, pattern)) return names;
    char name[256];
    while (zuFileFinderFindNext(h)) {
      EXPECT_EQ(1, zuFileFinderGetName(h, name));
      names.push_back(name);
    }
    return names;
  }
};

TEST_F(FinderTest, PatternServesFirstMatchTwice) {
  for (const char* n : {"a.log", "b.log", "a.log.log", "c.txt", "a.logx", "lib Module.so"})
    Touch(n);
  // A directory whose name fits the pattern has to be found as well; the search selects by name,
  // not by type.
  MkDir("sub.log");
  CZUFileFinder finder(Dir().c_str());
  char first[256], again[256];
  ASSERT_EQ(1, finder.FindFile("*.log"));
  ASSERT_EQ(1, finder.GetFileName(first));
  ASSERT_EQ(1, finder.FindNextFile());
  ASSERT_EQ(1, finder.GetFileName(again));
  EXPECT_STREQ(first, again);
  // Starts from the repeated entry alone, so the first match counts once. The multiset would
  // expose any further repeat.
  std::multiset<std::string> seen{again};
  char name[256];
  while (finder.FindNextFile()) {
    finder.GetFileName(name);
    seen.insert(name);
  }
  EXPECT_EQ(std::multiset<std::string>({"a.log", "b.log", "a.log.log", "sub.log"}), seen);
  EXPECT_EQ(0, finder.FindNextFile());

  void* h = zuFileFinderCreate(Dir().c_str());
  std::vector<std::string> loop = LoaderLoop(h, "*Module*.so");
  EXPECT_EQ(std::vector<std::string>{"lib Module.so"}, loop);
  EXPECT_TRUE(LoaderLoop(h, "*.none").empty());
  // By meaning, 512 stars match every name, so the expected 0 is a refusal of the pattern for its
  // length.
  EXPECT_EQ(0, zuFileFinderFind(h, std::string(512, '*').c_str()));
  zuFileFinderDestory(h);
}

TEST_F(FinderTest, WithoutPatternEveryEntryOnce) {
  const std::set<std::string> made = {"plain", "with blank", "$(touch pwned)", "q'\"", "new\nline",
                                      "\xd6\xd0\xce\xc4"};
  for (const std::string& n : made) Touch(n);
  MkDir("dir");
  std::set<std::string> expected = made;
  expected.insert({".", "..", "dir"});
  CZUFileFinder finder(Dir().c_str());
  ASSERT_EQ(1, finder.FindFile(nullptr));
  // A multiset keeps repeats that a set would hide, which is how "once" is proved.
  std::multiset<std::string> seen;
  char name[256];
  // FindFile(nullptr) already holds the first entry, so the body must read before it advances.
  do {
    ASSERT_EQ(1, finder.GetFileName(name));
    seen.insert(name);
  } while (finder.FindNextFile());
  EXPECT_EQ(std::multiset<std::string>(expected.begin(), expected.end()), seen);
  EXPECT_NE(0, access("pwned", F_OK));
  // An empty pattern is a pattern: it matches no name, and the walk is over.
  EXPECT_EQ(0, finder.FindFile(""));
  EXPECT_EQ(0, finder.FindNextFile());
}

TEST_F(FinderTest, DotsAndDirectories) {
  Touch("file");
  MkDir("dir");
  // Link targets resolve from the link's own directory. The dirs set expected below leaves dirlink
  // out, so a link to a directory does not count as one.
  ASSERT_EQ(0, symlink("dir", "dirlink"));
  // Each link points to the other, so following either fails; the walk must still get past them.
  ASSERT_EQ(0, symlink("loop2", "loop1"));
  ASSERT_EQ(0, symlink("loop1", "loop2"));
  // The directory text may end in '/' or hold "//".
  for (std::string root : {Dir(), Dir() + "/", Dir() + "//", std::string(".")}) {
    void* h = zuFileFinderCreate(root.c_str());
    ASSERT_EQ(1, zuFileFinderFind(h, nullptr));
    std::set<std::string> dirs, dots;
    char name[256];
    do {
      zuFileFinderGetName(h, name);
      if (zuFileFinderIsDirectory(h)) dirs.insert(name);
      if (zuFileFinderIsDots(h)) dots.insert(name);
    } while (zuFileFinderFindNext(h));
    EXPECT_EQ(std::set<std::string>({".", "..", "dir"}), dirs) << root;
    EXPECT_EQ(std::set<std::string>({".", ".."}), dots) << root;
    zuFileFinderDestory(h);
  }
}

TEST_F(FinderTest, NoCurrentEntryAnswersEmpty) {
  Touch("only");
  CZUFileFinder finder(Dir().c_str());
  // The filler proves that a failed GetFileName writes an empty string and does not leave the
  // buffer as it was.
  char name[256] = "junk";
  // Before any search, after the end and after Close.
  EXPECT_EQ(0, finder.GetFileName(name));
  EXPECT_STREQ("", name);
  EXPECT_EQ(0, finder.IsDots());
  EXPECT_EQ(0, finder.IsDirectory());
  EXPECT_EQ(0, finder.FindNextFile());
  ASSERT_EQ(1, finder.FindFile("only"));
  // One match gives two successes: FindFile selects "only", this call serves it again, and the
  // next one reports the end.
  EXPECT_EQ(1, finder.FindNextFile());
  EXPECT_EQ(0, finder.FindNextFile());
  EXPECT_EQ(0, finder.GetFileName(name));
  EXPECT_EQ(0, finder.IsDots());
  EXPECT_EQ(0, finder.IsDirectory());
  ASSERT_EQ(1, finder.FindFile(nullptr));
  finder.Close();
  EXPECT_EQ(0, finder.GetFileName(name));
  EXPECT_EQ(0, finder.FindNextFile());
  ASSERT_EQ(1, finder.FindFile("only"));  // restarts after Close
  EXPECT_EQ(1, finder.GetFileName(name));
  EXPECT_STREQ("only", name);

  CFileFinder base(Dir().c_str());
  EXPECT_STREQ("", base.GetFileName());
  EXPECT_FALSE(base.IsDots());
  EXPECT_FALSE(base.IsDirectory());
  EXPECT_FALSE(base.FindNextFile());

  // The plain interface with no finder at all.
  EXPECT_EQ(0, zuFileFinderFind(nullptr, "*"));
  EXPECT_EQ(0, zuFileFinderFindNext(nullptr));
  EXPECT_EQ(0, zuFileFinderGetName(nullptr, name));
  EXPECT_EQ(0, zuFileFinderIsDots(nullptr));
  EXPECT_EQ(0, zuFileFinderIsDirectory(nullptr));
  zuFileFinderClose(nullptr);
  zuFileFinderDestory(nullptr);
}

TEST_F(FinderTest, DirectoryTextIsCopied) {
  MkDir("walked");
  Touch("walked/inside");
  std::string* text = new std::string(Path("walked"));
  void* h = zuFileFinderCreate(text->c_str());
  // Overwriting before the delete makes a kept pointer show up as a wrong directory name, where
  // freed memory might still hold the old text.
  std::fill(text->begin(), text->end(), 'X');
  delete text;
  char name[256];
  ASSERT_EQ(1, zuFileFinderFind(h, "ins*"));
  ASSERT_EQ(1, zuFileFinderGetName(h, name));
  EXPECT_STREQ("inside", name);
  EXPECT_EQ(0, zuFileFinderIsDirectory(h));
  zuFileFinderDestory(h);
}

TEST_F(FinderTest, UnreadableDirectories) {
  Touch("file");
  // Three ways to fail: a regular file, a path below a regular file, and a name that does not
  // exist.
  for (const std::string& root : {Path("file"), Path("file/sub"), Path("missing")}) {
    CZUFileFinder finder(root.c_str());
    EXPECT_EQ(0, finder.FindFile(nullptr)) << root;
    EXPECT_EQ(0, finder.FindFile("*")) << root;
    EXPECT_EQ(0, finder.FindNextFile()) << root;
  }
  CZUFileFinder none(nullptr);
  EXPECT_EQ(0, none.FindFile("*"));
}

}  // namespace
