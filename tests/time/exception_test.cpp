// Exception reports: the log file, the host callback and the structured exception base.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "os/ZuException.h"

namespace {

struct UtcZone {
  UtcZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
} g_utc;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

const std::string kRule(75, '=');
const char kStamp[] = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\])";

std::vector<std::string> g_received;
ZuErr Receive(const char* text) {
  g_received.push_back(text);
  return ZU_ErrSuccess;
}

class ExceptionLog : public zu::test::TempDirTest {
 protected:
  void TearDown() override {
    CZuException::SetLogSaveFunc(nullptr);
    CZuException::SetLogFileName("default_exception.log");
    g_received.clear();
    zu::test::TempDirTest::TearDown();
  }
};

TEST_F(ExceptionLog, SaveFormatAppendsStampAndText) {
  time_t before = time(nullptr);
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SaveFormat("x=%d", 5));
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SaveFormat("%s", "y"));
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SaveStackInfo());
  std::string log = ReadFile("default_exception.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(std::string(kStamp) + "x=5" + kStamp + "y" + kStamp)))
      << log;
  // The stamp is the local time (UTC here).
  struct tm u;
  gmtime_r(&before, &u);
  char year[8];
  strftime(year, sizeof(year), "[%Y-", &u);
  EXPECT_EQ(0u, log.find(year)) << log;
}

TEST_F(ExceptionLog, SaveInfoWritesTheLinesBetweenRules) {
  CZuException e;
  e.AddInfoFormat("%s", "a");
  e.AddInfoFormat("b%d", 2);
  EXPECT_EQ(ZU_ErrSuccess, e.SaveInfo());
  EXPECT_EQ(ZU_ErrSuccess, e.SaveInfo());  // the lines are kept
  const std::string report = kRule + "\r\na\r\nb2\r\n" + kRule + "\r\n";
  std::string log = ReadFile("default_exception.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(std::string(kStamp) + report + kStamp + report)))
      << log;
}

TEST_F(ExceptionLog, CallbackReplacesTheFile) {
  CZuException::SetLogSaveFunc(&Receive);
  CZuException::SaveFormat("x=%d", 5);
  CZuException e;
  e.AddInfoFormat("line");
  e.SaveInfo();
  CZuException::SaveStackInfo();
  EXPECT_EQ((std::vector<std::string>{"x=5", kRule + "\r\nline\r\n" + kRule + "\r\n", ""}),
            g_received);
  EXPECT_FALSE(Exists("default_exception.log"));

  CZuException::SetLogSaveFunc(nullptr);
  CZuException::SaveFormat("back");
  EXPECT_TRUE(Exists("default_exception.log"));
}

TEST_F(ExceptionLog, FileNameAndLostReports) {
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SetLogFileName("custom.log"));
  CZuException::SaveFormat("one");
  EXPECT_TRUE(std::regex_match(ReadFile("custom.log"), std::regex(std::string(kStamp) + "one")));
  EXPECT_FALSE(Exists("default_exception.log"));
  EXPECT_EQ(ZU_ErrParamerErr, CZuException::SetLogFileName(nullptr));

  // A file that cannot be opened loses the report quietly.
  CZuException::SetLogFileName("missing-dir/x.log");
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SaveFormat("lost"));
  EXPECT_FALSE(Exists("missing-dir/x.log"));
}

TEST_F(ExceptionLog, TextsAreCutAtTheirLimits) {
  CZuException::SetLogSaveFunc(&Receive);
  std::string longText(20000, 'q');
  CZuException::SaveFormat("%s", longText.c_str());
  CZuException e;
  e.AddInfoFormat("%s", longText.c_str());
  e.SaveInfo();
  ASSERT_EQ(2u, g_received.size());
  EXPECT_EQ(10239u, g_received[0].size());
  EXPECT_EQ(kRule + "\r\n" + std::string(1023, 'q') + "\r\n" + kRule + "\r\n", g_received[1]);
}

TEST_F(ExceptionLog, CopiesOwnTheirLines) {
  CZuException::SetLogSaveFunc(&Receive);
  CZuException a;
  a.AddInfoFormat("a");
  CZuException b(a);
  b.AddInfoFormat("b");
  CZuException c;
  c.AddInfoFormat("old");
  c = b;  // replaces (and frees) c's lines
  c = c;  // harmless
  a.SaveInfo();
  b.SaveInfo();
  c.SaveInfo();
  const std::string r = kRule + "\r\n";
  EXPECT_EQ((std::vector<std::string>{r + "a\r\n" + r, r + "a\r\nb\r\n" + r, r + "a\r\nb\r\n" + r}),
            g_received);
}

TEST(StructuredException, BaseAnswers) {
  CZuStructuredException e;
  EXPECT_STREQ("", e.GetName());
  char buf[8] = "xyz";
  EXPECT_EQ(ZU_ErrSuccess, e.GetDescription(buf, sizeof(buf)));
  EXPECT_STREQ("", buf);
  buf[0] = 'x';
  EXPECT_EQ(ZU_ErrSuccess, e.GetStackInfo(buf, 1));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(ZU_ErrParamerErr, e.GetDescription(nullptr, 8));
  EXPECT_EQ(ZU_ErrParamerErr, e.GetDescription(buf, 0));
  EXPECT_EQ(ZU_ErrParamerErr, e.GetStackInfo(nullptr, 8));
  EXPECT_EQ(ZU_ErrParamerErr, e.GetStackInfo(buf, 0));

  // Catchable as the type the house catch blocks name.
  struct Named : CZuStructuredException {
    const char* GetName() const override { return "named"; }
  };
  try {
    throw Named();
  } catch (const CZuStructuredException& caught) {
    EXPECT_STREQ("named", caught.GetName());
  }
}

}  // namespace
