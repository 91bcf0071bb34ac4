/*
 * Evaluates arithmetic and logical texts with zuCalculateExpress and sets the results against
 * fixed tables, a second evaluator and zuCheckExpress. A result carries its type and its value
 * twice, as nValue and dbValue; type 0 stands for no value, so its numbers are not compared. The
 * random tests use fixed seeds, which makes a failing text repeatable, and count their useful
 * inputs so that too few of them fail the test. The last tests probe the depth of the evaluator's
 * stacks and the fault code the checker picks.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>

#include <random>
#include <string>

#include "AlgReference.h"
#include "alg/ZuExpress.h"

namespace {

using zualg::Generator;
using zualg::Reference;
using zualg::Value;

// Type 1 is an integer result and type 2 a decimal one; for type 0 the value is ignored.
struct Case {
  const char* text;
  int type;
  double value;
};

// Integer arithmetic wraps at 32 bits, so 65536*65536 gives 0, while a literal out of range stops
// at INT_MAX. One decimal operand makes a comparison decimal, but && and || work on truncated
// integers: "0.5&&1" becomes 0&&1 and yields integer 0. A sign is taken at the start, after "("
// and after a comparison, not after * or %.
TEST(ExpressTest, EvaluatesLevelsTypesAndFailures) {
  const Case cases[] = {
      {"1+2*3", 1, 7},          {"(1+2)*3", 1, 9},        {"7/2", 1, 3},
      {"7.0/2", 2, 3.5},        {"-3+1", 1, -2},          {"2*-3", 0, 0},
      {"3>2&&1<2", 1, 1},       {"1.5>1", 2, 1.0},        {"1.5<1", 2, 0.0},
      {"5/0", 0, 0},            {"5%0", 0, 0},            {"", 0, 0},
      {"8-3-2", 1, 3},          {"16/4/2", 1, 2},         {"1||0&&0", 1, 1},
      {"1+2==3", 1, 1},         {"1<2==1", 1, 1},         {"0.5&&1", 1, 0},
      {"2.5||0", 1, 1},         {"5.5%2", 0, 0},          {"1.2.3", 0, 0},
      {"1+2#+5", 0, 0},         {"()", 0, 0},             {"(1", 0, 0},
      {"1)", 0, 0},             {"1=2", 0, 0},            {"1&2", 0, 0},
      {"1|2", 0, 0},            {"a", 0, 0},              {"+", 0, 0},
      {"  -  4 ", 1, -4},       {"( - 2)*3", 1, -6},      {"1<>-1", 1, 1},
      {"3>=-3", 1, 1},          {"(+5)", 1, 5},           {"7 % -3", 0, 0},
      {"-7%3", 1, -1},          {"2147483647+1", 1, INT_MIN},
      {"0-2147483647-1", 1, INT_MIN},
      {"65536*65536", 1, 0},    {"99999999999", 1, INT_MAX},
      {"(0-2147483647-1)/(0-1)", 1, INT_MIN},
      {"(0-2147483647-1)%(0-1)", 1, 0},
      {"1e5", 0, 0},
      // What the checker refuses has no value: side-by-side operands, a second point, a
      // character outside the alphabet.
      {"1 2", 0, 0},            {"2(3)", 0, 0},           {"1+2 3", 0, 0},
      {"(1)(2)", 0, 0},         {"(1)2", 0, 0},
  };
  for (const Case& c : cases) {
    OPDATA r = zuCalculateExpress(c.text);
    EXPECT_EQ(c.type, r.type) << c.text;
    // An integer fills dbValue as well; a decimal fills nValue with its truncated value, 3.5
    // giving 3.
    if (c.type == 1) {
      EXPECT_EQ(static_cast<int>(c.value), r.nValue) << c.text;
      EXPECT_EQ(c.value, r.dbValue) << c.text;
    } else if (c.type == 2) {
      EXPECT_DOUBLE_EQ(c.value, r.dbValue) << c.text;
      EXPECT_EQ(static_cast<int>(c.value), r.nValue) << c.text;
    }
  }
  EXPECT_EQ(0, zuCalculateExpress(nullptr).type);
  // A huge decimal converts saturating, as the 32-bit target does.
  OPDATA big = zuCalculateExpress("1.5*9999999999");
  EXPECT_EQ(2, big.type);
  EXPECT_EQ(INT_MAX, big.nValue);
  OPDATA neg = zuCalculateExpress("-9999999999.5");
  EXPECT_EQ(INT_MIN, neg.nValue);
}

TEST(ExpressTest, AgreesWithARecursiveDescentEvaluatorOnRandomExpressions) {
  Generator gen(20261212);
  int typed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s = gen.Expr(3, true);
    Value want = Reference(s).Run();
    OPDATA got = zuCalculateExpress(s.c_str());
    ASSERT_EQ(want.type, got.type) << s;
    if (want.type == 0) continue;
    ++typed;
    ASSERT_EQ(want.n, got.nValue) << s;
    if (want.type == 1) {
      ASSERT_EQ(want.d, got.dbValue) << s;
    } else {
      // Decimals may differ by rounding in proportion to their size; a wanted 0 leaves no
      // tolerance.
      ASSERT_LE(fabs(want.d - got.dbValue), 1e-12 * fabs(want.d)) << s;
    }
  }
  EXPECT_GT(typed, 5000);  // the generator must not only produce failures
}

TEST(ExpressTest, EvaluatorGivesNoValueWhereTheCheckerRefuses) {
  // Short texts over the whole alphabet, juxtaposed operands and stray points included.
  const char alphabet[] = "12.+-*/%()<>=&| ";
  std::mt19937 rng(56);
  int refused = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string s;
    const int len = 1 + static_cast<int>(rng() % 8);
    // The -1 keeps the closing zero byte out of the draw; with it, c_str() would end the text
    // early.
    for (int k = 0; k < len; ++k) s += alphabet[rng() % (sizeof(alphabet) - 1)];
    // The rule runs one way: a refusal must mean no value, so accepted texts are skipped.
    if (zuCheckExpress(s.c_str()) == ZU_ECErrSuccess) continue;
    ++refused;
    ASSERT_EQ(0, zuCalculateExpress(s.c_str()).type) << '"' << s << '"';
  }
  EXPECT_GT(refused, 10000);
}

TEST(ExpressTest, LongTextsStayInsideTheirBuffersAndStacks) {
  // Every "(-1)" gains a "0": more insertions than a fixed margin allows.
  std::string signs;
  for (int i = 0; i < 20; ++i) signs += "(-1)+";
  signs += "(-1)";
  EXPECT_EQ(-21, zuCalculateExpress(signs.c_str()).nValue);
  EXPECT_EQ(ZU_ECErrSuccess, zuCheckExpress(signs.c_str()));

  // The operator stack holds "#" and 4,998 "("; one more is refused.
  std::string nest(4999, '(');
  nest += "1" + std::string(4999, ')');
  EXPECT_EQ(0, zuCalculateExpress(nest.c_str()).type);
  std::string fits(4998, '(');
  fits += "1" + std::string(4998, ')');
  EXPECT_EQ(1, zuCalculateExpress(fits.c_str()).nValue);

  // Operands that all wait for their operators: a refused push ends the evaluation.
  std::string chain;
  for (int i = 0; i < 5000; ++i) chain += "1<";
  chain += "1";
  OPDATA r = zuCalculateExpress(chain.c_str());
  EXPECT_EQ(1, r.type);  // "<" reduces from the left: the stack never grows
  std::string deep;
  // Each round leaves "+", "*" and "(" waiting, so 2,600 rounds need 7,800 places, well past the
  // 4,998 that fit. The brackets balance, which leaves depth as the reason for the refusal.
  for (int i = 0; i < 2600; ++i) deep += "1+2*(";
  deep += "1" + std::string(2600, ')');
  EXPECT_EQ(0, zuCalculateExpress(deep.c_str()).type);
}

// The order of the checks shows in ")1(": its brackets are equal in number, and it is refused for
// its first character. A blank belongs to the alphabet and a tab does not; "1." is a number and
// ".5" is not.
TEST(ExpressTest, CheckerReportsTheFirstFault) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"", ZU_ECErrNull},          {"1+a", ZU_ECErrParamerChar}, {"1\t+2", ZU_ECErrParamerChar},
      {"(1+2", ZU_ECErrBraces},    {"1+2)", ZU_ECErrBraces},     {"*1", ZU_ECErrFirst},
      {")1(", ZU_ECErrFirst},      {"1+", ZU_ECErrEnd},          {"(1+2)*", ZU_ECErrEnd},
      {"1 2", ZU_ECErrExpress},    {"1.2.3+1", ZU_ECErrNumber},  {".5+1", ZU_ECErrNumber},
      {"1+(2*3)", ZU_ECErrSuccess}, {"-1", ZU_ECErrSuccess},     {"2*-3", ZU_ECErrExpress},
      {"(1)(2)", ZU_ECErrExpress}, {"1<=2&&3<>4||5>=6", ZU_ECErrSuccess},
      {"(=1)", ZU_ECErrExpress},   {"(1)=2", ZU_ECErrExpress},   {"1&2", ZU_ECErrExpress},
      {"=1", ZU_ECErrFirst},       {"1.5 * (2 - -3)", ZU_ECErrExpress},
      {" 1 +  2 ", ZU_ECErrSuccess}, {"1.", ZU_ECErrSuccess},    {"()", ZU_ECErrExpress},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, zuCheckExpress(c.text)) << c.text;
  EXPECT_EQ(ZU_ECErrNull, zuCheckExpress(nullptr));
}

}  // namespace
