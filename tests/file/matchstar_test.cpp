/*
 * Checks matchstar, which compares a whole name with a pattern where '*' stands for any run of
 * characters, even none. Fixed cases, null and length limits and a time bound are joined by random
 * texts, for which the slow but simple Reference supplies the expected answer.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ZuTestSupport.h"
#include "file/ZuFileFinder.h"

namespace {

// Plain recursive glob over '*' only: the meaning the matcher must have.
bool Reference(const char* p, const char* s) {
  if (!*p) return !*s;
  // The star either ends here or takes one character and stays: for "a*c" and "abc" it takes 'b',
  // then ends before 'c'. Testing *s first keeps the recursion from stepping past the terminator.
  if (*p == '*') return Reference(p + 1, s) || (*s && Reference(p, s + 1));
  return *s == *p && Reference(p + 1, s + 1);
}

struct Case {
  const char* pattern;
  const char* name;
  int expected;
};

TEST(MatchStar, Table) {
  const Case cases[] = {
      {"*", "", 1},
      {"*", "anything.so", 1},
      {"abc", "abc", 1},
      {"abc", "abcd", 0},
      {"abc", "xabc", 0},
      {"a*c", "abc", 1},
      {"a*c", "ac", 1},
      {"a*c", "acb", 0},
      {"*.log", "a.log", 1},
      {"*.log", "a.log.log", 1},  // the last ".log" ends the name
      {"*.log", "a.logx", 0},
      {"*.log", ".log", 1},
      {"*Module*.so", "libXModule.so", 1},
      {"*Module*.so", "libMsgModule.so.so", 1},
      {"*Module*.so", "xModule", 0},  // ".so" is still owed
      {"*Module*.so", "libModule.sox", 0},
      {"*.log*.bak", "x.log", 0},
      {"*.log*.bak", "x.log.1.bak", 1},
      {"**a**", "xa", 1},
      {"a**", "a", 1},
      {"a*b*c", "aXbYbZc", 1},
      {"a*b*c", "aXcYb", 0},
      {"*aab", "aaab", 1},  // needs to give back what the star took
      {"", "", 1},
      {"", "a", 0},
      {"?", "a", 0},  // '?' and '[' are ordinary characters
      {"?", "?", 1},
      {"[ab]", "a", 0},
      {"[ab]*", "[ab].txt", 1},
      {"\xd6\xd0*", "\xd6\xd0\xce\xc4.log", 1},
      {"*\xce\xc4.log", "\xd6\xd0\xce\xc4.log", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, matchstar(c.pattern, c.name)) << c.pattern << " vs " << c.name;
}

TEST(MatchStar, NullAndLengthLimits) {
  EXPECT_EQ(0, matchstar(nullptr, "a"));
  EXPECT_EQ(0, matchstar("*", nullptr));
  // 511 characters is the longest text accepted on either side. With 512 even "*" must answer 0.
  const std::string n511(511, 'x'), n512(512, 'x');
  EXPECT_EQ(1, matchstar("*", n511.c_str()));
  EXPECT_EQ(1, matchstar(n511.c_str(), n511.c_str()));
  EXPECT_EQ(0, matchstar("*", n512.c_str()));
  EXPECT_EQ(0, matchstar(n512.c_str(), n512.c_str()));
}

TEST(MatchStar, ManyStarsOnLongNameStayFast) {
  const std::string name(511, 'a');
  // The name holds no 'b', so the match must fail, and trying every way to share the letters among
  // the stars would take far too long.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
  int64_t start = zu::test::MonotonicMs();
  EXPECT_EQ(0, matchstar(pattern.c_str(), name.c_str()));
  // Without its last letter the pattern ends in '*', which absorbs the rest of the name.
  EXPECT_EQ(1, matchstar((pattern.substr(0, pattern.size() - 1)).c_str(), name.c_str()));
  EXPECT_LT(zu::test::MonotonicMs() - start, 1000);
}

TEST(MatchStar, AgreesWithReferenceOnRandomTexts) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(20261212);
  const char patternChars[] = "ab*";
  const char nameChars[] = "ab";
  for (int i = 0; i < 20000; ++i) {
    std::string p, s;
    // Lengths from 0 to 7 here and 0 to 9 below include empty texts and keep the exponential
    // Reference cheap.
    for (int n = rng() % 8; n > 0; --n) p += patternChars[rng() % 3];
    for (int n = rng() % 10; n > 0; --n) s += nameChars[rng() % 2];
    ASSERT_EQ(Reference(p.c_str(), s.c_str()) ? 1 : 0, matchstar(p.c_str(), s.c_str()))
        << "'" << p << "' vs '" << s << "'";
  }
}

}  // namespace
