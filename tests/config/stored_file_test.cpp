// The document file of a store under local faults: a file that could not be read is never
// taken for a broken one, and documents moved aside are never replaced.

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ConfigTestUtil.h"
#include "ZuFaultSupport.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"

using namespace zu::test;

namespace {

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
    ASSERT_EQ(zuCfgLoadValStream(cfg.get(), &text[0]), ZU_ErrSuccess);
  }
  std::string file;
};

TEST_F(StoredFileTest, ACreateOutOfDescriptorsFailsAndLeavesTheDocument) {
  WriteKeys(2000);
  const std::string before = ReadFile(file);
  for (int round = 0; round < 2; ++round) {
    void* h = nullptr;
    int err = 0;
    {
      NoFreeDescriptors limit;
      ASSERT_TRUE(limit.Active());
      h = zuCfgCreate(file.c_str(), nullptr);
      err = errno;
    }
    EXPECT_EQ(h, nullptr) << "round " << round;
    EXPECT_EQ(err, EMFILE);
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
  const std::vector<std::string> broken = {"<root><a>1</a>", std::string("<root>\0</root>", 14),
                                           "<root><a></b></root>"};
  for (size_t i = 0; i < broken.size(); ++i) {
    WriteFile(file, broken[i]);
    CfgPtr cfg = OpenCfg(file);
    ASSERT_NE(cfg, nullptr) << i;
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

TEST_F(StoredFileTest, TemporariesOfKilledSavesGoWithTheNextOpen) {
  WriteKeys(2000);
  int killed = 0;
  for (int i = 0; i < 25; ++i) {
    killed += RunAndKill(
        [&] {
          CfgPtr cfg = OpenCfg(file);
          for (int n = 0;; ++n) zuCfgSetAttribValueBool(cfg.get(), "root\\n", n % 2);
        },
        20000 + 1000 * i);
  }
  EXPECT_EQ(killed, 25);
  // Whatever the kills left, and one left for sure; a temporary of a live process stays.
  const std::string left = "c.xml.tmp" + std::to_string(EndedProcessId()) + "_0";
  const std::string live = "c.xml.tmp" + std::to_string(getpid()) + "_999";
  WriteFile(Path(left), "<root>");
  WriteFile(Path(live), "<root>");
  CfgPtr cfg = OpenCfg(file);
  ASSERT_NE(cfg, nullptr);
  int v = 0;
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg.get(), "root\\k1999", &v), ZU_ErrSuccess);
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>({"c.xml", live}));
}

}  // namespace
