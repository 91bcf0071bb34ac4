/*
 * Supplies independent answers that tests compare library results with: a typed expression
 * evaluator, a repeatable source of random expressions and a DES block cipher. The evaluator walks
 * its text once, each precedence level calling the next tighter one down to the literals, and all
 * levels share one read position and one error flag. Its result carries a type, and type 0 stands
 * for both a syntax error and an undefined operation. The cipher expands its key once at
 * construction, after which blocks can be processed in either direction and in any order.
 */
#ifndef ZU_TESTS_ALG_ALGREFERENCE_H
#define ZU_TESTS_ALG_ALGREFERENCE_H

// Plain reference implementations shared by the tests and the benchmarks: a recursive-descent
// expression evaluator with a random expression generator, and a bit-array DES.

#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <random>
#include <string>

namespace zualg {

struct Value {
  // 0 is no result, 1 an integer held in n, 2 a floating value held in d. While an expression is
  // being evaluated only the member matching the type is meaningful.
  int type;
  int n;
  double d;
};

// Independent recursive-descent evaluator with the same levels and typing: || < && <
// comparisons < + - < * / % ; a sign may open an additive expression (read as 0 +/- ...).
class Reference {
 public:
  explicit Reference(const std::string& s) : m_s(s) {}

  // Call it once per object: the read position is not rewound, so a second call would start at the
  // end of the text and find no operand. Text left over after a complete expression, as in "1 2",
  // makes the whole result type 0.
  Value Run() {
    Value v = Or();
    Skip();
    if (m_bad || m_p != m_s.size()) return Value{0, 0, 0};
    // Fills in the other member so that a caller may read either one: "5/2" ends with n 2 and d
    // 2.0, "2.9" with n 2 and d 2.9.
    if (v.type == 1) v.d = v.n;
    if (v.type == 2) v.n = ToInt(v.d);
    return v;
  }

  // Truncates toward zero, so -2.9 gives -2, and saturates at the int limits. NaN and the limits
  // are tested before the cast because converting a double that does not fit an int is undefined
  // behaviour.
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
  // Consumes the operator only on a match, but leading blanks are skipped even when it fails,
  // which does no harm since blanks carry no meaning between tokens. At the end of the text the
  // compared piece is empty, so no operator matches.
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

  // A type 0 operand makes the result type 0 whatever the operator, so an undefined part, such as
  // a division by zero, spreads to the whole expression without setting m_bad.
  static Value Apply(Value a, const std::string& op, Value b) {
    Value none{0, 0, 0};
    if (a.type == 0 || b.type == 0) return none;
    if (a.type == 1 && b.type == 1) {
      // The 64-bit operands keep every step free of signed overflow, and wrap then cuts the result
      // to 32 bits: 2147483647 + 1 becomes -2147483648. It also covers INT_MIN / -1, whose
      // quotient does not fit an int.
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
    // One floating operand is enough to bring both to double. Comparisons then return 1.0 or 0.0
    // as type 2, unlike the integer branch, and this typing must be kept because it decides how an
    // enclosing operation computes.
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
    // The operands are truncated before the test, so 0.5 counts as false: 0.5 && 1 gives 0. The
    // result is an integer even for floating operands.
    if (op == "&&") return {1, ToInt(x) != 0 && ToInt(y) != 0, 0};
    if (op == "||") return {1, ToInt(x) != 0 || ToInt(y) != 0, 0};
    return none;  // "%"
  }

  // Folds operators of equal rank from the left: "10-4-3" goes from 10 to 6 to 3. The right
  // operand is evaluated and applied in all cases, with no short circuit, so "1 || 1/0" is type 0.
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
  // Equality and ordering share one rank and chain from the left: "3>2>1" becomes 1>1, which is 0.
  Value Cmp() { return Level([this] { return Add(); }, {"==", "<>", "<=", ">=", "<", ">"}); }
  Value Add() {
    Skip();
    if (m_p < m_s.size() && (m_s[m_p] == '-' || m_s[m_p] == '+')) {
      // A leading sign: 0 +/- the rest of this level.
      Value v{1, 0, 0};
      // The first pass takes the sign itself and later passes take the ordinary + and - of this
      // level: "-2+5" runs 0-2, then -2+5, giving 3. The operand is a whole product, so "-2*3" is
      // 0-(2*3). A second sign in a row reaches Primary, which refuses it.
      for (;;) {
        const char* hit = Eat("+") ? "+" : (Eat("-") ? "-" : nullptr);
        if (!hit) return v;
        v = Apply(v, hit, Mul());
      }
    }
    return Level([this] { return Mul(); }, {"+", "-"});
  }
  Value Mul() { return Level([this] { return Primary(); }, {"*", "/", "%"}); }
  // Errors are recorded in m_bad rather than thrown. The callers carry on with what they have and
  // Run discards the result at the end.
  Value Primary() {
    Skip();
    if (Eat("(")) {
      Value v = Or();
      if (!Eat(")")) m_bad = true;
      return v;
    }
    size_t s = m_p;
    while (m_p < m_s.size() && (isdigit(static_cast<unsigned char>(m_s[m_p])) || m_s[m_p] == '.')) ++m_p;
    // An operand must begin with a digit: ".5" is refused while "5." is a floating 5. This is also
    // where a sign after an arithmetic operator fails, as in "2*-3".
    if (s == m_p || m_s[s] == '.') {
      m_bad = true;
      return Value{0, 0, 0};
    }
    std::string t = m_s.substr(s, m_p - s);
    // The presence of a point alone decides the type. Integer literals pass through ToInt, so
    // 3000000000 becomes 2147483647 instead of wrapping.
    if (t.find('.') == std::string::npos) return Value{1, ToInt(strtod(t.c_str(), nullptr)), 0};
    return Value{2, 0, strtod(t.c_str(), nullptr)};
  }

  std::string m_s;
  size_t m_p = 0;
  // Once set it stays set, so an error deep inside parentheses still reaches Run.
  bool m_bad = false;
};

// Equal seeds give equal expressions, as the output of mt19937 is fixed by the C++ standard.
// Adding, removing or reordering a draw changes all later expressions, and with them any result
// recorded from a sequence.
class Generator {
 public:
  explicit Generator(unsigned seed) : m_rng(seed) {}
  // Builds one to four operands joined by random operators. The depth limits the nesting of
  // parentheses, since each nested call receives one less.
  std::string Expr(int depth, bool signOk) {
    std::string s;
    if (signOk && Pick(5) == 0) s += Pick(2) ? "-" : "+";
    // One call per statement: the order of the engine's draws must not depend on the
    // compiler's order of evaluating operands.
    s += Blank();
    s += Operand(depth);
    int n = Pick(4);
    for (int i = 0; i < n; ++i) {
      static const char* kOps[] = {"+", "-", "*", "/", "%", "==", ">", ">=", "<", "<=", "<>", "&&", "||"};
      // The number of choices must equal the number of entries in kOps, and the test op >= 5 below
      // relies on the five arithmetic operators standing first.
      int op = Pick(13);
      s += Blank();
      s += kOps[op];
      s += Blank();
      // A sign after a comparison or logical operator is fixed; rarely one after an
      // arithmetic operator, which both sides refuse.
      if ((op >= 5 && Pick(5) == 0) || Pick(60) == 0) s += Pick(2) ? "-" : "+";
      s += Operand(depth);
    }
    return s + Blank();
  }

 private:
  // Plain modulo of the engine's output: the same sequence on every target.
  int Pick(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
  std::string Blank() { return Pick(4) == 0 ? " " : ""; }
  std::string Operand(int depth) {
    // At depth 0 the draw is skipped and a literal is produced, which ends the recursion.
    if (depth > 0 && Pick(4) == 0) return "(" + Expr(depth - 1, true) + ")";
    switch (Pick(4)) {
      case 0: return std::to_string(Pick(10));
      case 1: return std::to_string(Pick(100000));
      case 2: {
        // Kept in its own statement so that the whole part is drawn before the fraction. The
        // fraction has no leading zero: a draw of 5 gives ".5", not ".05".
        std::string whole = std::to_string(Pick(100));
        return whole + "." + std::to_string(Pick(100));
      }
      default: {
        // Values reach 2004999, so a product of two of them can exceed 32 bits and make the
        // integer arithmetic wrap.
        int high = Pick(3) * 1000000;
        return std::to_string(high + Pick(5000));
      }
    }
  }
  std::mt19937 m_rng;
};

// Reference DES on arrays of one bit per byte, straight from the standard's description.
// Both of the buffer cipher's departures are switchable: the bit order within a byte and the
// 36th entry of PC-2.
const int kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};
// Undoes kIP: kIP[39] is 1, which moves bit 1 to place 40, and the first entry here fetches it
// back from 40. Entries in all the bit-selection tables count from 1, hence the -1 at each use.
const int kIP1[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9, 49, 17, 57, 25,
};
// Widens 32 bits to eight groups of six by repeating the bits at the group borders, so
// neighbouring groups share two bits.
const int kE[48] = {
    32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};
const int kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
    2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};
// Leaves out every eighth key bit, so those bits have no effect. With lsbFirst that is the top bit
// of each key byte, otherwise the lowest.
const int kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
    10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
    14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
};
// The first 24 entries draw on the left key half and the last 24 on the right one.
const int kPC2[48] = {
    14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
    23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
// Each box is four rows of sixteen stored one after another, indexed as 16 * row + column.
const int kS[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// The shifts add up to 28, the length of a key half, so both halves are back at their start after
// the last round.
const int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

class ReferenceDes {
 public:
  ReferenceDes(const uint8_t key[8], bool lsbFirst, bool ownPc2) : m_lsb(lsbFirst) {
    int pc2[48];
    memcpy(pc2, kPC2, sizeof(pc2));
    // Position 47 is then used twice and 48 not at all.
    if (ownPc2) pc2[35] = 47;
    int k[64], cd[56];
    ToBits(key, k);
    for (int i = 0; i < 56; ++i) cd[i] = k[kPC1[i] - 1];
    for (int r = 0; r < 16; ++r) {
      // Rotates both 28-bit halves left by one place per pass. The rotation builds up from round
      // to round, so cd must not be reloaded between rounds.
      for (int s = 0; s < kShifts[r]; ++s) {
        int c0 = cd[0], d0 = cd[28];
        for (int i = 0; i < 27; ++i) {
          cd[i] = cd[i + 1];
          cd[28 + i] = cd[29 + i];
        }
        cd[27] = c0;
        cd[55] = d0;
      }
      for (int i = 0; i < 48; ++i) m_sub[r][i] = cd[pc2[i] - 1];
    }
  }

  // The input is fully unpacked before anything is written, so in and out may be the same buffer.
  // Decryption differs only in taking the subkeys in reverse order.
  void Block(const uint8_t in[8], uint8_t out[8], bool decrypt) const {
    int b[64], v[64];
    ToBits(in, b);
    for (int i = 0; i < 64; ++i) v[i] = b[kIP[i] - 1];
    int l[32], r[32];
    memcpy(l, v, sizeof(l));
    memcpy(r, v + 32, sizeof(r));
    for (int round = 0; round < 16; ++round) {
      const int* k = m_sub[decrypt ? 15 - round : round];
      int e[48], s[32], f[32];
      for (int i = 0; i < 48; ++i) e[i] = r[kE[i] - 1] ^ k[i];
      for (int g = 0; g < 8; ++g) {
        const int* x = e + 6 * g;
        // The outer two bits select the row and the inner four the column: 1 0 1 1 0 1 gives row
        // 3, column 6, index 54.
        int val = kS[g][16 * (2 * x[0] + x[5]) + 8 * x[1] + 4 * x[2] + 2 * x[3] + x[4]];
        for (int i = 0; i < 4; ++i) s[4 * g + i] = (val >> (3 - i)) & 1;
      }
      for (int i = 0; i < 32; ++i) f[i] = s[kP[i] - 1];
      // The old right half becomes the next left half, so it is saved before r is overwritten.
      int nl[32];
      for (int i = 0; i < 32; ++i) nl[i] = r[i];
      for (int i = 0; i < 32; ++i) r[i] = l[i] ^ f[i];
      memcpy(l, nl, sizeof(l));
    }
    int pre[64], o[64];
    // The halves are joined in swapped order, which is what lets the same rounds with reversed
    // subkeys undo the encryption.
    memcpy(pre, r, sizeof(r));  // R16 L16
    memcpy(pre + 32, l, sizeof(l));
    for (int i = 0; i < 64; ++i) o[i] = pre[kIP1[i] - 1];
    FromBits(o, out);
  }

 private:
  void ToBits(const uint8_t* in, int* bits) const {
    // With lsbFirst the byte 0x01 sets the first bit of its group of eight, otherwise the last.
    // FromBits must use the same rule.
    for (int i = 0; i < 64; ++i) bits[i] = (in[i / 8] >> (m_lsb ? i % 8 : 7 - i % 8)) & 1;
  }
  void FromBits(const int* bits, uint8_t* out) const {
    memset(out, 0, 8);
    for (int i = 0; i < 64; ++i)
      if (bits[i]) out[i / 8] |= uint8_t(1u << (m_lsb ? i % 8 : 7 - i % 8));
  }
  bool m_lsb;
  int m_sub[16][48];
};

}  // namespace zualg

#endif
