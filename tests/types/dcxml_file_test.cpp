// Saving a data container to an XML file: the file holds the old text or the whole new one,
// on a full disk too, with the permissions of a data file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ZuFaultSupport.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "types/ZuDCXMLAssist.h"

using namespace zu::test;

namespace {

typedef std::unique_ptr<IDataContainer> Owned;

// A container of n numbered members.
Owned Numbers(int n) {
  Owned d(new DataContainer("File"));
  for (int i = 0; i < n; ++i) d->SetMember(("m" + std::to_string(i)).c_str(), i);
  return d;
}

// Members of the file, or -1 when it does not load.
int LoadedMembers(const std::string& path) {
  IDataContainer* c = nullptr;
  ZuErr r = ICZuDCXMLAssist::LoadDC(c, path.c_str());
  Owned owner(c);
  return r == ZU_ErrSuccess && c != nullptr ? static_cast<int>(c->GetMemberCount()) : -1;
}

class DcXmlFile : public TempDirTest {};

TEST_F(DcXmlFile, AFullDiskKeepsTheOldFileAndLeavesNothingNew) {
  const std::string fs = Path("fs");
  ChildOutcome out = RunOnSmallTmpfs(fs, 256 * 1024, [&] {
    int fails = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++fails;
      }
    };
    const std::string file = fs + "/d.xml";
    check(ICZuDCXMLAssist::SaveFile(Numbers(10).get(), file.c_str()) == ZU_ErrSuccess, "first save");
    const std::string before = ReadFileBytes(file);
    FillFileSystem(fs);
    Owned big = Numbers(3000);
    check(ICZuDCXMLAssist::SaveFile(big.get(), file.c_str()) != ZU_ErrSuccess, "save on a full disk fails");
    check(ReadFileBytes(file) == before, "old text kept");
    check(LoadedMembers(file) == 10, "old file loads");
    check(ICZuDCXMLAssist::SaveFile(big.get(), (fs + "/new.xml").c_str()) != ZU_ErrSuccess,
          "save to a new name on a full disk fails");
    check(ListDir(fs) == std::vector<std::string>({"ballast", "d.xml"}), "nothing else left");
    unlink((fs + "/ballast").c_str());
    check(ICZuDCXMLAssist::SaveFile(big.get(), file.c_str()) == ZU_ErrSuccess, "save with room");
    check(LoadedMembers(file) == 3000, "new file loads");
    return fails;
  });
  if (out.skipped) GTEST_SKIP() << out.reason;
  EXPECT_EQ(0, out.status) << "see the failures above";
}

TEST_F(DcXmlFile, DataFilesAreNotExecutableAndKeepTheirPermissions) {
  mode_t old = umask(022);
  EXPECT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(Numbers(2).get(), "new.xml"));
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(Numbers(2).get(), "kept.xml"));
  ASSERT_EQ(0, chmod("kept.xml", 0600));
  EXPECT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(Numbers(3).get(), "kept.xml"));
  umask(old);
  struct stat st;
  ASSERT_EQ(0, stat("new.xml", &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  ASSERT_EQ(0, stat("kept.xml", &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(3, LoadedMembers("kept.xml"));
  // A link is saved through: it stays a link to the file it names.
  ASSERT_EQ(0, symlink("kept.xml", "link.xml"));
  EXPECT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(Numbers(4).get(), "link.xml"));
  ASSERT_EQ(0, lstat("link.xml", &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(4, LoadedMembers("kept.xml"));
}

TEST_F(DcXmlFile, SavesUnderNamesUpToTheNameLimitAndThroughLinksInOtherFolders) {
  for (size_t len : {250u, 255u}) {
    const std::string name(len, 'n');
    EXPECT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(Numbers(len % 7).get(), name.c_str())) << len;
    EXPECT_EQ(static_cast<int>(len % 7), LoadedMembers(name)) << len;
  }
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>({std::string(250, 'n'), std::string(255, 'n')}));

  // A link in another folder: the temporary goes beside the file it names.
  ASSERT_EQ(0, mkdir("data", 0755));
  ASSERT_EQ(0, mkdir("etc", 0755));
  ASSERT_EQ(0, symlink("../data/d.xml", "etc/d.xml"));
  EXPECT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(Numbers(3).get(), "etc/d.xml"));
  EXPECT_EQ("../data/d.xml", LinkText("etc/d.xml"));
  EXPECT_EQ(3, LoadedMembers("data/d.xml"));
  EXPECT_EQ(ListDir(Path("data")), std::vector<std::string>({"d.xml"}));
}

TEST_F(DcXmlFile, TemporariesOfKilledSavesAreRemovedBySaving) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
  // Left by killed saves, whatever their process: gone, alive (1; last written an hour ago, as
  // a newer one may be a save of a program that does not lock), this one.
  const std::string dead = ".~zu." + std::to_string(gone) + ".3";
  const std::string alive = ".~zu.1.3";
  const std::string mine = ".~zu." + std::to_string(getpid()) + ".998";
  // Being written by a save now (locked): stays.
  const std::string writing = ".~zu." + std::to_string(getpid()) + ".999";
  // Names that only look alike stay: not a process number, or another program's naming.
  const std::string other = std::string("d.xml.tmp") + std::to_string(gone) + "_1";
  for (const std::string& f : {dead, alive, mine, std::string(".~zu.x.1"), other})
    ASSERT_TRUE(WriteFileBytes(Path(f), "partial"));
  ASSERT_TRUE(SetLastWrite(Path(alive), 3600));
  LockedFile held(Path(writing));
  ASSERT_TRUE(held.Held());
  ASSERT_EQ(ZU_ErrSuccess, ICZuDCXMLAssist::SaveFile(Numbers(1).get(), "d.xml"));
  EXPECT_FALSE(FileExists(Path(dead)));
  EXPECT_FALSE(FileExists(Path(alive)));
  EXPECT_FALSE(FileExists(Path(mine)));
  EXPECT_TRUE(FileExists(Path(writing)));
  EXPECT_TRUE(FileExists(Path(".~zu.x.1")));
  EXPECT_TRUE(FileExists(Path(other)));
}

}  // namespace
