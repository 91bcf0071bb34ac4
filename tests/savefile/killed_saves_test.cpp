// Every saver of the family beside the temporaries that saves killed mid-way left behind: a
// program that gets the same process number at every start (a device, a container) and loses
// power while saving leaves temporaries under its own number. However many there are, the
// next save succeeds and removes them (another live process's once ten minutes old); a
// temporary that a save is writing at that moment stays.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TypesTestStructs.h"
#include "VID_IDE_Tool/CommonSDK/RazConfigFile.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "network/ZuHostNet.h"
#include "os/ZuProfileIni.h"
#include "os/ZuSeams.h"
#include "types/ZuDCXMLAssist.h"
#include "types/ZuRunTimeStruct.h"
#include "xml/ZuConfig.h"
#include "xml/ZuXmlApi.h"

using namespace zu::test;

namespace {

struct Saver {
  const char* name;
  const char* folder;  // below the test folder, where the saved file lives
  const char* file;    // the saved file's name in it
  std::function<bool(const std::string& path)> save;
  std::function<bool(const std::string& path)> check;  // the saved contents are there
};

bool Contains(const std::string& path, const std::string& part) {
  return ReadFileBytes(path).find(part) != std::string::npos;
}

// The savers, each given the full path of its file. Each runs twice, so the first save's
// clean-up is not all that is shown.
std::vector<Saver> Savers() {
  return {
      {"config store", "cfg", "c.xml",
       [](const std::string& p) {
         HZUConfig cfg = zuCfgCreate(p.c_str(), nullptr);
         if (cfg == nullptr) return false;
         std::string text = "<root><k>7</k></root>";
         ZuErr r = zuCfgLoadValStream(cfg, &text[0]);
         zuCfgDestroy(cfg);
         return r == ZU_ErrSuccess;
       },
       [](const std::string& p) { return Contains(p, "7</k>"); }},
      {"INI file", "ini", "t.ini",
       [](const std::string& p) {
         ZUProfileIni ini(p.c_str(), 1);
         return ini.SetInt("s", "k", 7) == 1;
       },
       [](const std::string& p) { return Contains(p, "k=7"); }},
      {"container XML", "dcxml", "d.xml",
       [](const std::string& p) {
         DataContainer d("File");
         d.SetMember("k", 7);
         return ICZuDCXMLAssist::SaveFile(&d, p.c_str()) == ZU_ErrSuccess;
       },
       [](const std::string& p) {
         IDataContainer* c = nullptr;
         ZuErr r = ICZuDCXMLAssist::LoadDC(c, p.c_str());
         std::unique_ptr<IDataContainer> owner(c);
         return r == ZU_ErrSuccess && c != nullptr && c->GetMemberCount() == 1;
       }},
      {"persisted structure", "rts", "b.bin",
       [](const std::string& p) {
         TestBlob blob;
         return blob.SaveToFile(p.c_str()) == ZU_ErrSuccess;
       },
       [](const std::string& p) {
         IZuPersistenceStruct* loaded = nullptr;
         ZuErr r = IZuPersistenceStruct::LoadFromFile(p.c_str(), loaded);
         std::unique_ptr<IZuPersistenceStruct> owner(loaded);
         return r == ZU_ErrSuccess && loaded != nullptr;
       }},
      {"SDK config.xml", "sdk", "config.xml",
       [](const std::string& p) {
         HXML xml = zuXmlCreateXml();
         bool ok = zuXmlCreateRootNode(xml, "config") != nullptr && RazConfigSaveXml(xml, p.c_str());
         zuXmlDestroy(xml);
         return ok;
       },
       [](const std::string& p) { return Contains(p, "<config"); }},
      {"host network file", "root/etc/network", "interfaces",
       [](const std::string&) { return zuSetGatewayIP("198.51.100.254") == ZU_ErrSuccess; },
       [](const std::string& p) { return Contains(p, "gateway 198.51.100.254"); }},
  };
}

class KilledSaves : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterTestStructs();
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    m_gone = gone;
    // The host network setter works on a faked root and records its commands.
    m_root.reset(new RootPrefix(Path("root")));
    m_recorder.reset(new CommandRecorder());
    m_recorder->On("route -n", 0, "198.51.100.1\n");
  }
  void TearDown() override {
    m_recorder.reset();
    m_root.reset();
    TempDirTest::TearDown();
  }
  // Leftovers of killed saves in folder: 300 under this process's own number (the names its
  // next saves would take first), 20 under an ended one's and 20 under a live process's (1),
  // last written an hour ago (a live process's newer ones may be an unlocking writer's).
  std::vector<std::string> Plant(const std::string& folder) {
    std::vector<std::string> names;
    for (int n = 0; n < 300; ++n) names.push_back(".~zu." + std::to_string(getpid()) + "." + std::to_string(n));
    for (int n = 0; n < 20; ++n) names.push_back(".~zu." + std::to_string(m_gone) + "." + std::to_string(n));
    for (const std::string& n : names) EXPECT_TRUE(WriteFileBytes(folder + "/" + n, "partial"));
    for (int n = 0; n < 20; ++n) {
      names.push_back(".~zu.1." + std::to_string(n));
      const std::string path = folder + "/" + names.back();
      EXPECT_TRUE(WriteFileBytes(path, "partial"));
      EXPECT_TRUE(SetLastWrite(path, 3600));
    }
    return names;
  }
  pid_t m_gone = 0;
  std::unique_ptr<RootPrefix> m_root;
  std::unique_ptr<CommandRecorder> m_recorder;
};

TEST_F(KilledSaves, EverySaverSavesBesideHundredsOfLeftoversAndRemovesThem) {
  for (const Saver& s : Savers()) {
    SCOPED_TRACE(s.name);
    const std::string folder = Path(s.folder);
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
    const std::string file = folder + "/" + s.file;
    if (std::string(s.name) == "host network file") {
      ASSERT_TRUE(WriteFileBytes(file,
                                 "auto eth0\niface eth0 inet static\n    address 198.51.100.10\n"
                                 "    netmask 255.255.255.0\n    gateway 198.51.100.1\n"));
      ASSERT_TRUE(WriteFileBytes(file + "_backup", "auto lo\n"));
    }
    std::vector<std::string> before = ListDir(folder);
    for (int round = 0; round < 2; ++round) {
      Plant(folder);
      // A save of this process writing its temporary right now: left alone.
      const std::string writing = ".~zu." + std::to_string(getpid()) + ".1000000";
      LockedFile held(folder + "/" + writing);
      ASSERT_TRUE(held.Held());
      ASSERT_TRUE(s.save(file)) << "round " << round;
      EXPECT_TRUE(s.check(file)) << "round " << round;
      std::vector<std::string> expect = before;
      if (std::find(expect.begin(), expect.end(), s.file) == expect.end()) expect.push_back(s.file);
      expect.push_back(writing);
      std::sort(expect.begin(), expect.end());
      EXPECT_EQ(ListDir(folder), expect) << "round " << round;
      unlink((folder + "/" + writing).c_str());
    }
  }
}

TEST_F(KilledSaves, APersistedStructureLoadRemovesTheLeftoversBesideIt) {
  TestBlob blob;
  ASSERT_EQ(ZU_ErrSuccess, blob.SaveToFile(Path("b.bin").c_str()));
  Plant(Dir());
  IZuPersistenceStruct* loaded = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, IZuPersistenceStruct::LoadFromFile(Path("b.bin").c_str(), loaded));
  delete loaded;
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>({"b.bin"}));
}

}  // namespace
