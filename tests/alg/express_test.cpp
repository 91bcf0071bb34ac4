#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>

#include <random>
#include <string>

#include "alg/ZuExpress.h"

namespace {

struct Value {
  int type;
  int n;
  double d;
};

// Independent recursive-descent evaluator with the same levels and typing: || < && <
// comparisons < + - < * / % ; a sign may open an additive expression (read as 0 +/- ...).
class Reference {
 public:
  explicit Reference(const std::string& s) : m_s(s) {}

  Value Run() {
    Value v = Or();
    Skip();
    if (m_bad || m_p != m_s.size()) return Value{0, 0, 0};
    if (v.type == 1) v.d = v.n;
    if (v.type == 2) v.n = ToInt(v.d);
    return v;
  }

  static int ToInt(double d) {
    if (d != d) return 0;
    if (d >= 2147483647.0) return INT_MAX;
    if (d <= -2147483648.0) return INT_MIN;
    return static_cast<int>(d);
  }

 private:
  void Skip() {
    while (m_p < m_s.size() && m_s[m_p] == ' ') ++m_p;
  }
  bool Eat(const char* op) {
    Skip();
    size_t n = strlen(op);
    if (m_s.compare(m_p, n, op) != 0) return false;
    // "<" must not take the first character of "<=" or "<>", ">" not that of ">=".
    if (n == 1 && (op[0] == '<' || op[0] == '>') && m_p + 1 < m_s.size() &&
        (m_s[m_p + 1] == '=' || (op[0] == '<' && m_s[m_p + 1] == '>')))
      return false;
    m_p += n;
    return true;
  }

  static Value Apply(Value a, const std::string& op, Value b) {
    Value none{0, 0, 0};
    if (a.type == 0 || b.type == 0) return none;
    if (a.type == 1 && b.type == 1) {
      int64_t x = a.n, y = b.n;
      auto wrap = [](int64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); };
      if (op == "+") return {1, wrap(x + y), 0};
      if (op == "-") return {1, wrap(x - y), 0};
      if (op == "*") return {1, wrap(x * y), 0};
      if (op == "/") return y == 0 ? none : Value{1, wrap(x / y), 0};
      if (op == "%") return y == 0 ? none : Value{1, wrap(x % y), 0};
      if (op == "==") return {1, x == y, 0};
      if (op == "<>") return {1, x != y, 0};
      if (op == "<") return {1, x < y, 0};
      if (op == "<=") return {1, x <= y, 0};
      if (op == ">") return {1, x > y, 0};
      if (op == ">=") return {1, x >= y, 0};
      if (op == "&&") return {1, x && y, 0};
      if (op == "||") return {1, x || y, 0};
      return none;
    }
    double x = a.type == 1 ? a.n : a.d, y = b.type == 1 ? b.n : b.d;
    if (op == "+") return {2, 0, x + y};
    if (op == "-") return {2, 0, x - y};
    if (op == "*") return {2, 0, x * y};
    if (op == "/") return y == 0 ? none : Value{2, 0, x / y};
    if (op == "==") return {2, 0, x == y ? 1.0 : 0.0};
    if (op == "<>") return {2, 0, x != y ? 1.0 : 0.0};
    if (op == "<") return {2, 0, x < y ? 1.0 : 0.0};
    if (op == "<=") return {2, 0, x <= y ? 1.0 : 0.0};
    if (op == ">") return {2, 0, x > y ? 1.0 : 0.0};
    if (op == ">=") return {2, 0, x >= y ? 1.0 : 0.0};
    if (op == "&&") return {1, ToInt(x) != 0 && ToInt(y) != 0, 0};
    if (op == "||") return {1, ToInt(x) != 0 || ToInt(y) != 0, 0};
    return none;  // "%"
  }

  template <typename Next>
  Value Level(Next next, std::initializer_list<const char*> ops) {
    Value v = next();
    for (;;) {
      const char* hit = nullptr;
      for (const char* op : ops)
        if (Eat(op)) {
          hit = op;
          break;
        }
      if (!hit) return v;
      Value b = next();
      v = Apply(v, hit, b);
    }
  }
  Value Or() { return Level([this] { return And(); }, {"||"}); }
  Value And() { return Level([this] { return Cmp(); }, {"&&"}); }
  Value Cmp() { return Level([this] { return Add(); }, {"==", "<>", "<=", ">=", "<", ">"}); }
  Value Add() {
    Skip();
    if (m_p < m_s.size() && (m_s[m_p] == '-' || m_s[m_p] == '+')) {
      // A leading sign: 0 +/- the rest of this level.
      Value v{1, 0, 0};
      for (;;) {
        const char* hit = Eat("+") ? "+" : (Eat("-") ? "-" : nullptr);
        if (!hit) return v;
        v = Apply(v, hit, Mul());
      }
    }
    return Level([this] { return Mul(); }, {"+", "-"});
  }
  Value Mul() { return Level([this] { return Primary(); }, {"*", "/", "%"}); }
  Value Primary() {
    Skip();
    if (Eat("(")) {
      Value v = Or();
      if (!Eat(")")) m_bad = true;
      return v;
    }
    size_t s = m_p;
    while (m_p < m_s.size() && (isdigit(static_cast<unsigned char>(m_s[m_p])) || m_s[m_p] == '.')) ++m_p;
    if (s == m_p || m_s[s] == '.') {
      m_bad = true;
      return Value{0, 0, 0};
    }
    std::string t = m_s.substr(s, m_p - s);
    if (t.find('.') == std::string::npos) return Value{1, ToInt(strtod(t.c_str(), nullptr)), 0};
    return Value{2, 0, strtod(t.c_str(), nullptr)};
  }

  std::string m_s;
  size_t m_p = 0;
  bool m_bad = false;
};

class Generator {
 public:
  explicit Generator(unsigned seed) : m_rng(seed) {}
  std::string Expr(int depth, bool signOk) {
    std::string s;
    if (signOk && Pick(5) == 0) s += Pick(2) ? "-" : "+";
    s += Blank() + Operand(depth);
    int n = Pick(4);
    for (int i = 0; i < n; ++i) {
      static const char* kOps[] = {"+", "-", "*", "/", "%", "==", ">", ">=", "<", "<=", "<>", "&&", "||"};
      int op = Pick(13);
      s += Blank() + kOps[op] + Blank();
      // A sign after a comparison or logical operator is fixed; rarely one after an
      // arithmetic operator, which both sides refuse.
      if ((op >= 5 && Pick(5) == 0) || Pick(60) == 0) s += Pick(2) ? "-" : "+";
      s += Operand(depth);
    }
    return s + Blank();
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
  std::string Blank() { return Pick(4) == 0 ? " " : ""; }
  std::string Operand(int depth) {
    if (depth > 0 && Pick(4) == 0) return "(" + Expr(depth - 1, true) + ")";
    switch (Pick(4)) {
      case 0: return std::to_string(Pick(10));
      case 1: return std::to_string(Pick(100000));
      case 2: return std::to_string(Pick(100)) + "." + std::to_string(Pick(100));
      default: return std::to_string(Pick(3) * 1000000 + Pick(5000));
    }
  }
  std::mt19937 m_rng;
};

struct Case {
  const char* text;
  int type;
  double value;
};

TEST(ExpressTest, EvaluatesLevelsTypesAndFailures) {
  const Case cases[] = {
      {"1+2*3", 1, 7},          {"(1+2)*3", 1, 9},        {"7/2", 1, 3},
      {"7.0/2", 2, 3.5},        {"-3+1", 1, -2},          {"2*-3", 0, 0},
      {"3>2&&1<2", 1, 1},       {"1.5>1", 2, 1.0},        {"1.5<1", 2, 0.0},
      {"5/0", 0, 0},            {"5%0", 0, 0},            {"", 0, 0},
      {"8-3-2", 1, 3},          {"16/4/2", 1, 2},         {"1||0&&0", 1, 1},
      {"1+2==3", 1, 1},         {"1<2==1", 1, 1},         {"0.5&&1", 1, 0},
      {"2.5||0", 1, 1},         {"5.5%2", 0, 0},          {"1.2.3", 2, 1.23},
      {"1+2#+5", 1, 3},         {"()", 0, 0},             {"(1", 0, 0},
      {"1)", 0, 0},             {"1=2", 0, 0},            {"1&2", 0, 0},
      {"1|2", 0, 0},            {"a", 0, 0},              {"+", 0, 0},
      {"  -  4 ", 1, -4},       {"( - 2)*3", 1, -6},      {"1<>-1", 1, 1},
      {"3>=-3", 1, 1},          {"(+5)", 1, 5},           {"7 % -3", 0, 0},
      {"-7%3", 1, -1},          {"2147483647+1", 1, INT_MIN},
      {"0-2147483647-1", 1, INT_MIN},
      {"65536*65536", 1, 0},    {"99999999999", 1, INT_MAX},
      {"(0-2147483647-1)/(0-1)", 1, INT_MIN},
      {"(0-2147483647-1)%(0-1)", 1, 0},
      {"1e5", 0, 0},            {"1 2", 1, 2},
  };
  for (const Case& c : cases) {
    OPDATA r = zuCalculateExpress(c.text);
    EXPECT_EQ(c.type, r.type) << c.text;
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
      ASSERT_LE(fabs(want.d - got.dbValue), 1e-12 * fabs(want.d)) << s;
    }
  }
  EXPECT_GT(typed, 5000);  // the generator must not only produce failures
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
  for (int i = 0; i < 2600; ++i) deep += "1+2*(";
  deep += "1" + std::string(2600, ')');
  EXPECT_EQ(0, zuCalculateExpress(deep.c_str()).type);
}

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
