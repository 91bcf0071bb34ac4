// The text-held variant: texts written, conversions read back, and the report path.

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "os/ZuException.h"
#include "types/ZuVariant.h"
#include "ZuTimeTestUtil.h"

// One allocation of the test binary can be made to fail, to reach the report path.
static std::atomic<bool> g_failNextAlloc(false);

void* operator new(size_t n) {
  if (g_failNextAlloc.exchange(false)) throw std::bad_alloc();
  void* p = malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Every form that ends in these deletes allocates here too: the libraries' objects made with
// nothrow new (some at load time) are freed through the same pair.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }

using zu::test::SystemTime;

namespace {

bool SameTime(const ZuSystemTime& a, const ZuSystemTime& b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(Variant, EachSourceTypeIsWrittenAsItsText) {
  const char* nullText = nullptr;
  struct Case {
    const char* what;
    ZuVariant v;
    const char* text;
  } cases[] = {
      {"default", ZuVariant(), ""},
      {"int", ZuVariant(-7), "-7"},
      {"int min", ZuVariant(INT_MIN), "-2147483648"},
      {"float", ZuVariant(2.5f), "2.500000"},
      {"huge float", ZuVariant(3.0e38f), "300000000549775575777803994281145270272.000000"},
      {"true", ZuVariant(true), "1"},
      {"false", ZuVariant(false), "0"},
      {"std::string", ZuVariant(std::string("ab c")), "ab c"},
      {"const char*", ZuVariant("xyz"), "xyz"},
      {"null const char*", ZuVariant(nullText), ""},
      {"time", ZuVariant(SystemTime(2024, 3, 5, 7, 8, 9, 10, 2)), "2024-03-05-07-08-09-010-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, (std::string)c.v) << c.what;

  ZuVariant v;
  v = 12;
  EXPECT_EQ("12", (std::string)v);
  v = 0.25f;
  EXPECT_EQ("0.250000", (std::string)v);
  v = true;
  EXPECT_EQ("1", (std::string)v);
  v = nullText;
  EXPECT_EQ("", (std::string)v);
  v = SystemTime(1, 2, 3, 4, 5, 6, 7, 0);
  EXPECT_EQ("0001-02-03-04-05-06-007-0", (std::string)v);
  ZuVariant copy(v);
  v = copy;
  EXPECT_EQ((std::string)copy, (std::string)v);
}

TEST(Variant, NumbersReadFromTextsByTheAtoiRules) {
  struct Case {
    const char* text;
    int i;
    float f;
    bool b;
  } cases[] = {
      {"12abc", 12, 12.0f, true},    {"0.9", 0, 0.9f, false},     {"", 0, 0.0f, false},
      {"abc", 0, 0.0f, false},       {"-3", -3, -3.0f, false},    {"2", 2, 2.0f, true},
      {"  42", 42, 42.0f, true},     {"1", 1, 1.0f, true},
      // Beyond the int range the value clamps, as atoi does on the 32-bit target.
      {"99999999999", INT_MAX, 99999999999.0f, true},
      {"-99999999999", INT_MIN, -99999999999.0f, false},
  };
  for (const Case& c : cases) {
    ZuVariant v(c.text);
    EXPECT_EQ(c.i, (int)v) << c.text;
    EXPECT_FLOAT_EQ(c.f, (float)v) << c.text;
    EXPECT_EQ(c.b, (bool)v) << c.text;
  }
}

TEST(Variant, TimesReadFieldByFieldAndMissingFieldsAreZero) {
  ZuSystemTime full = SystemTime(2024, 3, 5, 7, 8, 9, 10, 2);
  EXPECT_TRUE(SameTime(full, (ZuSystemTime)ZuVariant(full)));
  struct Case {
    const char* what;
    std::string text;
    ZuSystemTime expect;
  } cases[] = {
      {"year and month", "2024-03", SystemTime(2024, 3, 0, 0, 0, 0, 0, 0)},
      {"empty", "", SystemTime(0, 0, 0, 0, 0, 0, 0, 0)},
      {"no number", "abc", SystemTime(0, 0, 0, 0, 0, 0, 0, 0)},
      {"extra fields", "1-2-3-4-5-6-7-8-9-10", SystemTime(1, 2, 3, 4, 5, 6, 7, 8)},
      // Only the first 63 bytes count: the rest of a long text is never read.
      {"long first field", std::string(200, '7'), SystemTime(65535, 0, 0, 0, 0, 0, 0, 0)},
      {"fields cut at 63 bytes", std::string(60, '0') + "12-34-56", SystemTime(12, 0, 0, 0, 0, 0, 0, 0)},
      {"separators only", std::string(80, '-'), SystemTime(0, 0, 0, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    ZuSystemTime got = ZuVariant(c.text);
    EXPECT_TRUE(SameTime(c.expect, got))
        << c.what << ": " << got.wYear << " " << got.wMonth << " " << got.wDay << " "
        << got.wDayOfWeek;
  }
}

std::vector<std::string> g_reports;
ZuErr Collect(const char* text) {
  g_reports.push_back(text);
  return ZU_ErrSuccess;
}

TEST(Variant, AnExceptionInAConversionIsReportedAndGivesTheDefault) {
  CZuException::SetLogSaveFunc(&Collect);
  g_reports.clear();
  ZuVariant v(std::string(100, 'x'));  // longer than any in-place string
  g_failNextAlloc = true;
  std::string got = v;
  g_failNextAlloc = false;
  CZuException::SetLogSaveFunc(nullptr);
  EXPECT_EQ("", got);
  ASSERT_EQ(2u, g_reports.size());
  EXPECT_NE(std::string::npos, g_reports[0].find("bad_alloc")) << g_reports[0];
}

}  // namespace
