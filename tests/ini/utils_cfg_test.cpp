// The options file "qorv_opt.ini", read through a local CUtilsCfg.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "IniTestHelpers.h"
#include "ZuTestSupport.h"
#include "os/ZuUtilsCfg.h"

using initest::WriteFile;

namespace {
class UtilsCfgTest : public zu::test::TempDirTest {};
}  // namespace

TEST_F(UtilsCfgTest, ReadsTheListedKeysOnceOnFirstUse) {
  // The section and the key are upper or mixed case here and the first line ends in CRLF, yet the
  // lookup by "knet_log" must match and return the path without the carriage return.
  WriteFile("qorv_opt.ini", "[Setting]\nKNET_LOG=/tmp/knet.log\r\nother=x\n");
  CUtilsCfg cfg;
  EXPECT_EQ(cfg.GetOpt("knet_log"), "/tmp/knet.log");
  EXPECT_EQ(cfg.GetOpt("mc_log"), "");
  EXPECT_EQ(cfg.GetOpt("other"), "");  // not a listed key
  EXPECT_EQ(cfg.GetOpt(nullptr), "");
  // Edits after the first call change nothing.
  WriteFile("qorv_opt.ini", "[setting]\nknet_log=/tmp/new.log\nmc_log=mc\n");
  // The first GetOpt above did the load. A key that was absent then stays empty too, although the
  // file now has mc_log.
  EXPECT_EQ(cfg.GetOpt("knet_log"), "/tmp/knet.log");
  EXPECT_EQ(cfg.GetOpt("mc_log"), "");
}

TEST_F(UtilsCfgTest, HandEditedFilesAreReadAsPeopleWriteThem) {
  // Blanks inside the brackets, before the key and around the equals sign must not become part of
  // a name or value.
  WriteFile("qorv_opt.ini", "[ setting ]\n  knet_log = /tmp/k.log\n\tmc_log\t=mc\n");
  CUtilsCfg cfg;
  EXPECT_EQ(cfg.GetOpt("knet_log"), "/tmp/k.log");
  EXPECT_EQ(cfg.GetOpt("mc_log"), "mc");
}

TEST_F(UtilsCfgTest, MissingFileLeavesEveryOptionEmpty) {
  CUtilsCfg cfg;
  EXPECT_EQ(cfg.GetOpt("knet_log"), "");
  zu::test::StreamCapture out;
  out.Start();
  cfg.PrintKeys();
  // The listed names are printed whether or not they were found; the count line alone tells the
  // difference.
  EXPECT_EQ(out.Stop(), "knet_log\nmc_log\nti_log\nloaded opt item count=0\n");
}

TEST_F(UtilsCfgTest, PrintKeysCountsTheKeysFound) {
  // The empty mc_log counts as found, so the total is 2 and not 1.
  WriteFile("qorv_opt.ini", "[setting]\nti_log=t\nmc_log=\n");
  CUtilsCfg cfg;
  cfg.Load();
  EXPECT_EQ(cfg.GetOpt("ti_log"), "t");
  zu::test::StreamCapture out;
  out.Start();
  cfg.PrintKeys();
  EXPECT_EQ(out.Stop(), "knet_log\nmc_log\nti_log\nloaded opt item count=2\n");
}

TEST_F(UtilsCfgTest, LongValuesAreCutTo1023Bytes) {
  std::string longValue(5000, 'L');
  WriteFile("qorv_opt.ini", "[setting]\nknet_log=" + longValue + "\n");
  CUtilsCfg cfg;
  EXPECT_EQ(cfg.GetOpt("knet_log"), std::string(1023, 'L'));
}

TEST_F(UtilsCfgTest, ConcurrentFirstCallsAllSeeTheLoadedValue) {
  // A large file makes the load slow enough for the other threads to arrive during it.
  std::string text = "[setting]\nknet_log=knet.log\n[filler]\n";
  for (int i = 0; i < 20000; ++i) text += "k" + std::to_string(i) + "=v\n";
  WriteFile("qorv_opt.ini", text);
  for (int round = 0; round < 5; ++round) {
    // An object loads once, so each round needs a new one to race on the first call again.
    CUtilsCfg cfg;
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        // Threads spin here until all eight exist, so that their first calls overlap.
        while (!go.load()) {
        }
        if (cfg.GetOpt("knet_log") != "knet.log") ++wrong;
      });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
}
