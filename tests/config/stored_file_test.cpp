// The document file of a store under local faults: a file that could not be read is never
// taken for a broken one, and documents moved aside are never replaced.

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ConfigTestUtil.h"
#include "ZuFaultSupport.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"

using namespace zu::test;

namespace {

// Checks what a store backed by a file leaves on disk when opening or saving meets trouble: no
// free descriptors, a folder at the path, broken documents, symbolic links, names at the length
// limit and savers killed in the middle. Each test prepares the directory, opens a store and in
// most cases sets a value to force a save, then reads the files back. Stores are closed at the end
// of a scope before the document is opened again. Comparing the whole directory listing also
// catches stray copies and temporaries.
class StoredFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file = Path("c.xml");
  }
  // A document of n keys root\k<i> = i, saved by a store.
  void WriteKeys(int n) {
    CfgPtr cfg = OpenCfg(file);
    ASSERT_NE(cfg, nullptr);
    std::string text = "<root>";
    for (int i = 0; i < n; ++i)
      text += "<k" + std::to_string(i) + ">" + std::to_string(i) + "</k" + std::to_string(i) + ">";
    text += "</root>";
    // One load saves once; setting the n keys singly would write the file n times.
    ASSERT_EQ(zuCfgLoadValStream(cfg.get(), &text[0]), ZU_ErrSuccess);
  }
  std::string file;
};

TEST_F(StoredFileTest, ACreateOutOfDescriptorsFailsAndLeavesTheDocument) {
  WriteKeys(2000);
  const std::string before = ReadFile(file);
  // The second round shows that a failed create leaves nothing behind that would change the next
  // one.
  for (int round = 0; round < 2; ++round) {
    void* h = nullptr;
    int err = 0;
    {
      NoFreeDescriptors limit;
      ASSERT_TRUE(limit.Active());
      h = zuCfgCreate(file.c_str(), nullptr);
      // errno is read before the limit's scope ends, since lifting the limit may itself change it.
      err = errno;
    }
    EXPECT_EQ(h, nullptr) << "round " << round;
    EXPECT_EQ(err, EMFILE);
    // Had a handle come back, this set would save a tree without the 2000 keys over the document,
    // and the comparison below would catch it. The pointer also releases the handle.
    CfgPtr taken(h);
    if (taken) zuCfgSetAttribValueBool(taken.get(), "root\\one", 1);
  }
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"c.xml"});
  CfgPtr cfg = OpenCfg(file);
  ASSERT_NE(cfg, nullptr);
  int v = 0;
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg.get(), "root\\k1999", &v), ZU_ErrSuccess);
  EXPECT_EQ(v, 1999);
}

TEST_F(StoredFileTest, AFolderAtThePathFailsTheCreateAndStays) {
  ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
  EXPECT_EQ(OpenCfg(file), nullptr);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(FileExists(file + ".bad"));
}

TEST_F(StoredFileTest, BrokenDocumentsAreMovedAsideUnderNumberedNames) {
  // The second text has a zero byte inside, so its length is given: 6 + 1 + 7 = 14. Built from the
  // plain literal it would end after the first tag.
  const std::vector<std::string> broken = {"<root><a>1</a>", std::string("<root>\0</root>", 14),
                                           "<root><a></b></root>"};
  for (size_t i = 0; i < broken.size(); ++i) {
    WriteFile(file, broken[i]);
    CfgPtr cfg = OpenCfg(file);
    ASSERT_NE(cfg, nullptr) << i;
    // The save made by this set is what moves the broken text aside; opening alone leaves it in
    // place.
    ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\n", static_cast<int>(i % 2)), ZU_ErrSuccess)
        << i;
  }
  EXPECT_EQ(ReadFile(file + ".bad"), broken[0]);
  EXPECT_EQ(ReadFile(file + ".bad1"), broken[1]);
  EXPECT_EQ(ReadFile(file + ".bad2"), broken[2]);
  CfgPtr cfg = OpenCfg(file);
  int v = -1;
  EXPECT_EQ(zuCfgGetAttribValueBool(cfg.get(), "root\\n", &v), ZU_ErrSuccess);
  EXPECT_EQ(v, 0);
}

TEST_F(StoredFileTest, SetAsideCopiesAreBoundedAndTheOldestGoes) {
  const int kLoads = ZU_CFG_MAX_BAD_COPIES + 5;
  for (int i = 0; i < kLoads; ++i) {
    WriteFile(file, "<root><a>" + std::to_string(i) + "</a>");
    CfgPtr cfg = OpenCfg(file);
    ASSERT_NE(cfg, nullptr) << i;
    ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\n", 1), ZU_ErrSuccess) << i;
  }
  // The newest copies stay, oldest under .bad, newest under the highest number.
  std::vector<std::string> expected = {"c.xml"};
  // With a bound of ten, which the name .bad9 below implies, there are 15 loads, 0 to 14. Copies 0
  // to 4 are gone, .bad holds 5 and .bad9 holds 14.
  for (int n = 0; n < ZU_CFG_MAX_BAD_COPIES; ++n) {
    const std::string aside = "c.xml.bad" + (n ? std::to_string(n) : std::string());
    expected.push_back(aside);
    EXPECT_EQ(ReadFile(Path(aside)),
              "<root><a>" + std::to_string(kLoads - ZU_CFG_MAX_BAD_COPIES + n) + "</a>")
        << aside;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDir(Dir()), expected);

  // A gap left by hand is closed; the order of age stays.
  ASSERT_EQ(unlink(Path("c.xml.bad3").c_str()), 0);
  WriteFile(file, "<root><a>new");
  {
    CfgPtr cfg = OpenCfg(file);
    ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\n", 1), ZU_ErrSuccess);
  }
  // Copy 8 was removed, so 9, which is 15 - 6, slides from .bad4 to .bad3, and the ones after it
  // follow. That frees .bad9 for the new text without dropping the oldest.
  EXPECT_EQ(ReadFile(Path("c.xml.bad3")), "<root><a>" + std::to_string(kLoads - 6) + "</a>");
  EXPECT_EQ(ReadFile(Path("c.xml.bad9")), "<root><a>new");
  EXPECT_EQ(ListDir(Dir()), expected);
}

TEST_F(StoredFileTest, ASaveThroughALinkReplacesTheFileItNames) {
  ASSERT_EQ(mkdir(Path("etc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("data").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, text
    std::string target;                                      // the file the first link names
    const char* before;                                      // its text before, null: none
  };
  // A relative text is resolved from the link's own directory, so ../data/a.xml in etc leads to
  // data/a.xml. In the chain two links are followed before the file is reached.
  const std::vector<Case> cases = {
      {"relative link", {{"etc/a.xml", "../data/a.xml"}}, "data/a.xml", "<root><v>1</v></root>"},
      {"absolute link", {{"etc/b.xml", Path("data/b.xml")}}, "data/b.xml", "<root><v>1</v></root>"},
      {"chain of links",
       {{"etc/c.xml", "d.xml"}, {"etc/d.xml", "../data/c.xml"}},
       "data/c.xml",
       "<root><v>1</v></root>"},
      {"link to a file not made yet", {{"etc/e.xml", "../data/e.xml"}}, "data/e.xml", nullptr},
      {"link to a broken document", {{"etc/f.xml", "../data/f.xml"}}, "data/f.xml", "<root><v>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) WriteFile(Path(c.target), c.before);
    for (const auto& l : c.links) ASSERT_EQ(symlink(l.second.c_str(), Path(l.first).c_str()), 0);
    const std::string path = Path(c.links.front().first);
    {
      CfgPtr cfg = OpenCfg(path);
      ASSERT_NE(cfg, nullptr);
      EXPECT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\n", 1), ZU_ErrSuccess);
    }
    // Renaming a new file onto the opened path would turn the link into a plain file, so the
    // link's text must be unchanged.
    for (const auto& l : c.links) EXPECT_EQ(LinkText(Path(l.first)), l.second) << l.first;
    CfgPtr again = OpenCfg(Path(c.target));
    int v = 0;
    EXPECT_EQ(zuCfgGetAttribValueBool(again.get(), "root\\n", &v), ZU_ErrSuccess);
    EXPECT_EQ(v, 1);
    if (c.before && std::string(c.before) == "<root><v>") {
      EXPECT_EQ(ReadFile(Path(c.target) + ".bad"), c.before);  // set aside beside the target
    }
  }
  EXPECT_EQ(ListDir(Path("etc")),
            std::vector<std::string>({"a.xml", "b.xml", "c.xml", "d.xml", "e.xml", "f.xml"}));
  EXPECT_EQ(ListDir(Path("data")), std::vector<std::string>({"a.xml", "b.xml", "c.xml", "e.xml",
                                                             "f.xml", "f.xml.bad"}));
}

TEST_F(StoredFileTest, AFileNamedUpToTheNameLimitSaves) {
  // 255 is the longest file name common Linux file systems take, so a temporary name cannot be
  // made by adding to it.
  for (size_t len : {250u, 255u}) {
    const std::string name(len, 'n');
    {
      CfgPtr cfg = OpenCfg(Path(name));
      ASSERT_NE(cfg, nullptr) << len;
      EXPECT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\n", static_cast<int>(len % 2)),
                ZU_ErrSuccess)
          << len;
    }
    CfgPtr again = OpenCfg(Path(name));
    int v = 0;
    EXPECT_EQ(zuCfgGetAttribValueBool(again.get(), "root\\n", &v), ZU_ErrSuccess) << len;
    EXPECT_EQ(v, static_cast<int>(len % 2));
  }
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>({std::string(250, 'n'), std::string(255, 'n')}));

  // A broken document of that name is set aside under a name cut to fit, twice over.
  const std::string name(255, 'b');
  for (int i = 0; i < 2; ++i) {
    WriteFile(Path(name), "<root><a>" + std::to_string(i));
    CfgPtr cfg = OpenCfg(Path(name));
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\n", 1), ZU_ErrSuccess) << i;
  }
  // The stem is cut to 250 bytes so that .bad1 still fits: 250 + 5 = 255. Both copies share that
  // stem.
  EXPECT_EQ(ReadFile(Path(std::string(250, 'b') + ".bad")), "<root><a>0");
  EXPECT_EQ(ReadFile(Path(std::string(250, 'b') + ".bad1")), "<root><a>1");
}

TEST_F(StoredFileTest, TemporariesOfKilledSavesGoWithTheNextOpen) {
  WriteKeys(2000);
  int killed = 0;
  for (int i = 0; i < 25; ++i) {
    killed += RunAndKill(
        [&] {
          CfgPtr cfg = OpenCfg(file);
          // The endless loop ends by the kill alone. Alternating 0 and 1 makes each set a real
          // change, and the 2000 keys lengthen each save, so a kill is likelier to land in one.
          for (int n = 0;; ++n) zuCfgSetAttribValueBool(cfg.get(), "root\\n", n % 2);
        },
        20000 + 1000 * i);
  }
  EXPECT_EQ(killed, 25);
  // Whatever the kills left, one left for sure, and one of this process's own number: all go.
  // A temporary that a save is writing now (locked) stays.
  const std::string left = ".~zu." + std::to_string(EndedProcessId()) + ".0";
  const std::string own = ".~zu." + std::to_string(getpid()) + ".998";
  const std::string live = ".~zu." + std::to_string(getpid()) + ".999";
  WriteFile(Path(left), "<root>");
  WriteFile(Path(own), "<root>");
  // The lock decides, not the process number: .998 and .999 carry the same living process, yet the
  // open below removes the unlocked one and keeps this one.
  LockedFile writing(Path(live));
  ASSERT_TRUE(writing.Held());
  CfgPtr cfg = OpenCfg(file);
  ASSERT_NE(cfg, nullptr);
  int v = 0;
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg.get(), "root\\k1999", &v), ZU_ErrSuccess);
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>({live, "c.xml"}));
}

}  // namespace
