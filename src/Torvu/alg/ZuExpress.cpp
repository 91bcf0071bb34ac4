// Two-stack operator-precedence evaluator and the token-succession checker.

#include "alg/ZuExpress.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

namespace {

enum : int { kAdd, kSub, kMul, kDiv, kMod, kEq, kGt, kGe, kLt, kLe, kNe, kAnd, kOr, kOpen, kClose, kEnd };

// Row: operator on the stack, column: incoming operator. '<' push the incoming operator,
// '>' reduce the stacked one first, '=' a matching pair.
//  columns:  +-*/%  == > >= < <= <>  && ||  ( ) #
const char optrtable[16][17] = {
    ">><<<>>>>>>>><>>",  // +
    ">><<<>>>>>>>><>>",  // -
    ">>>>>>>>>>>>><>>",  // *
    ">>>>>>>>>>>>><>>",  // /
    ">>>>>>>>>>>>><>>",  // %
    "<<<<<>>>>>>>><>>",  // ==
    "<<<<<>>>>>>>><>>",  // >
    "<<<<<>>>>>>>><>>",  // >=
    "<<<<<>>>>>>>><>>",  // <
    "<<<<<>>>>>>>><>>",  // <=
    "<<<<<>>>>>>>><>>",  // <>
    "<<<<<<<<<<<>><>>",  // &&
    "<<<<<<<<<<<<><>>",  // ||
    "<<<<<<<<<<<<<<=>",  // (
    ">>>>>>>>>>>>><>>",  // )
    "<<<<<<<<<<<<<<<=",  // #
};

inline bool IsBlank(char c) { return c == ' '; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Double to int as the 32-bit ARM target converts: toward zero, saturating, NaN gives 0.
int SatInt(double d) {
  if (d != d) return 0;
  if (d >= 2147483647.0) return INT_MAX;
  if (d <= -2147483648.0) return INT_MIN;
  return static_cast<int>(d);
}

// Room for the copy: every character may gain one "0" in front, plus "#" and the NUL.
size_t FixedSize(size_t len) { return 2 * len + 2 + 2; }

// Copies src into dst (FixedSize bytes): a "0" goes in front of a leading sign and of a sign
// that follows "(", "<", ">", "=", "|" or "&" (blanks between allowed); trailing blanks are
// dropped, keeping at least one character. Returns the length written.
size_t FixSigns(const char* src, size_t len, char* dst) {
  size_t o = 0, i = 0;
  while (i < len && IsBlank(src[i])) dst[o++] = src[i++];
  if (i < len && (src[i] == '-' || src[i] == '+')) dst[o++] = '0';
  for (; i < len; ++i) {
    char c = src[i];
    dst[o++] = c;
    if (c == '(' || c == '<' || c == '>' || c == '=' || c == '|' || c == '&') {
      size_t j = i + 1;
      while (j < len && IsBlank(src[j])) dst[o++] = src[j++];
      if (j < len && (src[j] == '-' || src[j] == '+')) dst[o++] = '0';
      i = j - 1;
    }
  }
  while (o > 1 && IsBlank(dst[o - 1])) --o;
  dst[o] = '\0';
  return o;
}

// Operator at p (advanced past it), or -1 for an unknown token.
int ReadOperator(const char*& p) {
  char c = p[0], n = p[1];
  switch (c) {
    case '+': ++p; return kAdd;
    case '-': ++p; return kSub;
    case '*': ++p; return kMul;
    case '/': ++p; return kDiv;
    case '%': ++p; return kMod;
    case '(': ++p; return kOpen;
    case ')': ++p; return kClose;
    case '#': ++p; return kEnd;
    case '=':
      if (n == '=') { p += 2; return kEq; }
      return -1;
    case '>':
      if (n == '=') { p += 2; return kGe; }
      ++p;
      return kGt;
    case '<':
      if (n == '=') { p += 2; return kLe; }
      if (n == '>') { p += 2; return kNe; }
      ++p;
      return kLt;
    case '&':
      if (n == '&') { p += 2; return kAnd; }
      return -1;
    case '|':
      if (n == '|') { p += 2; return kOr; }
      return -1;
    default:
      return -1;
  }
}

// A number at p (a digit): digits and dots; any dot makes it a decimal whose digits after
// the first dot weigh 0.1, 0.01, ... (later dots are skipped).
OPDATA ReadNumber(const char*& p) {
  double mant = 0;
  int frac = -1;  // fraction digits so far, -1 before the first dot
  for (; IsDigit(*p) || *p == '.'; ++p) {
    if (*p == '.') {
      if (frac < 0) frac = 0;
      continue;
    }
    if (frac >= 22) continue;  // beyond double precision; keeps 10^frac exact
    mant = mant * 10 + (*p - '0');
    if (frac >= 0) ++frac;
  }
  OPDATA v{};
  if (frac < 0) {
    v.type = 1;
    v.nValue = SatInt(mant);
  } else {
    static const double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    v.type = 2;
    v.dbValue = mant / kPow10[frac];
  }
  return v;
}

OPDATA Int(int n) {
  OPDATA v{};
  v.type = 1;
  v.nValue = n;
  return v;
}
OPDATA Dec(double d) {
  OPDATA v{};
  v.type = 2;
  v.dbValue = d;
  return v;
}

OPDATA Apply(const OPDATA& a, int op, const OPDATA& b) {
  OPDATA none{};
  if (a.type == 1 && b.type == 1) {
    uint32_t x = static_cast<uint32_t>(a.nValue), y = static_cast<uint32_t>(b.nValue);
    int m = a.nValue, n = b.nValue;
    switch (op) {
      case kAdd: return Int(static_cast<int>(x + y));
      case kSub: return Int(static_cast<int>(x - y));
      case kMul: return Int(static_cast<int>(x * y));
      case kDiv:
        if (n == 0) return none;
        if (n == -1) return Int(static_cast<int>(0u - x));
        return Int(m / n);
      case kMod:
        if (n == 0) return none;
        if (n == -1) return Int(0);
        return Int(m % n);
      case kEq: return Int(m == n);
      case kGt: return Int(m > n);
      case kGe: return Int(m >= n);
      case kLt: return Int(m < n);
      case kLe: return Int(m <= n);
      case kNe: return Int(m != n);
      case kAnd: return Int(m != 0 && n != 0);
      case kOr: return Int(m != 0 || n != 0);
      default: return none;
    }
  }
  double x = a.type == 1 ? a.nValue : a.dbValue;
  double y = b.type == 1 ? b.nValue : b.dbValue;
  switch (op) {
    case kAdd: return Dec(x + y);
    case kSub: return Dec(x - y);
    case kMul: return Dec(x * y);
    case kDiv:
      if (y == 0.0) return none;
      return Dec(x / y);
    case kEq: return Dec(x == y ? 1.0 : 0.0);
    case kGt: return Dec(x > y ? 1.0 : 0.0);
    case kGe: return Dec(x >= y ? 1.0 : 0.0);
    case kLt: return Dec(x < y ? 1.0 : 0.0);
    case kLe: return Dec(x <= y ? 1.0 : 0.0);
    case kNe: return Dec(x != y ? 1.0 : 0.0);
    case kAnd: return Int(SatInt(x) != 0 && SatInt(y) != 0);
    case kOr: return Int(SatInt(x) != 0 || SatInt(y) != 0);
    default: return none;  // "%" with a decimal
  }
}

bool Push(OPTR& s, int op) {
  if (s.top >= ZU_EXPRESS_STACK - 1) return false;
  s.element[++s.top] = static_cast<char>(op);
  return true;
}
bool Push(OPND& s, const OPDATA& v) {
  if (s.top >= ZU_EXPRESS_STACK - 1) return false;
  s.element[++s.top] = v;
  return true;
}

// Evaluates a sign-fixed text that ends with "#".
OPDATA Evaluate(const char* p) {
  OPDATA none{};
  OPTR optr;  // neither stack is cleared: only entries up to top are read
  OPND opnd;
  optr.top = 0;
  opnd.top = 0;
  Push(optr, kEnd);
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (IsDigit(*p)) {
      if (!Push(opnd, ReadNumber(p))) return none;
      continue;
    }
    int op = ReadOperator(p);
    if (op < 0) return none;
    for (;;) {
      int top = static_cast<unsigned char>(optr.element[optr.top]);
      char rel = optrtable[top][op];
      if (rel == '<') {
        if (!Push(optr, op)) return none;
        break;
      }
      if (rel == '=') {
        if (op == kEnd) {
          if (opnd.top < 1) return none;
          OPDATA r = opnd.element[opnd.top];
          if (r.type == 1)
            r.dbValue = r.nValue;
          else
            r.nValue = SatInt(r.dbValue);
          return r;
        }
        --optr.top;  // the "(" of this ")"
        break;
      }
      // Reduce.
      if (top == kOpen || top == kClose || top == kEnd || opnd.top < 2) return none;
      --optr.top;
      OPDATA b = opnd.element[opnd.top--];
      OPDATA a = opnd.element[opnd.top--];
      OPDATA r = Apply(a, top, b);
      if (r.type == 0) return r;
      opnd.element[++opnd.top] = r;
    }
  }
}

bool IsOperatorChar(char c) {
  return c == '+' || c == '-' || c == '*' || c == '/' || c == '%' || c == '=' || c == '>' ||
         c == '<' || c == '&' || c == '|';
}

}  // namespace

OPDATA zuCalculateExpress(const char* expression) {
  OPDATA none{};
  if (!expression || !*expression) return none;
  // The reduction alone would take side-by-side operands ("1 2", "2(3)") as the last one:
  // what the checker refuses has no value.
  if (zuCheckExpress(expression) != ZU_ECErrSuccess) return none;
  size_t len = strlen(expression);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[FixedSize(len)]);
  if (!buf) return none;
  size_t n = FixSigns(expression, len, buf.get());
  buf[n] = '#';
  buf[n + 1] = '\0';
  return Evaluate(buf.get());
}

ZuECErr zuCheckExpress(const char* expression) {
  if (!expression || !*expression) return ZU_ECErrNull;
  size_t len = strlen(expression);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[FixedSize(len)]);
  if (!buf) return ZU_ECErrMem;
  int depth = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = expression[i];
    if (!IsDigit(c) && !IsOperatorChar(c) && c != '(' && c != ')' && c != '.' && !IsBlank(c))
      return ZU_ECErrParamerChar;
    if (c == '(') ++depth;
    if (c == ')') --depth;
  }
  if (depth != 0) return ZU_ECErrBraces;
  FixSigns(expression, len, buf.get());

  // Token classes: 0 "(", 1 number, 2 operator, 3 ")"; -1 a lone "=", "&" or "|".
  // comtable[previous][next]: after "(" or an operator, "(" or a number; after a number or
  // ")", an operator or ")".
  static const bool comtable[4][4] = {
      {true, true, false, false},
      {false, false, true, true},
      {true, true, false, false},
      {false, false, true, true},
  };
  const char* p = buf.get();
  int prev = -2;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    int cls;
    char c = p[0], n = p[1];
    if (c == '(') {
      cls = 0;
      ++p;
    } else if (c == ')') {
      cls = 3;
      ++p;
    } else if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%') {
      cls = 2;
      ++p;
    } else if ((c == '=' && n == '=') || (c == '<' && (n == '=' || n == '>')) ||
               (c == '>' && n == '=') || (c == '&' && n == '&') || (c == '|' && n == '|')) {
      cls = 2;
      p += 2;
    } else if (c == '<' || c == '>') {
      cls = 2;
      ++p;
    } else if (c == '=' || c == '&' || c == '|') {
      cls = -1;
      ++p;
    } else {
      cls = 1;
      const char* s = p;
      int dots = 0;
      while (*p && !IsOperatorChar(*p) && *p != '(' && *p != ')' && !IsBlank(*p)) {
        if (*p == '.') ++dots;
        ++p;
      }
      if (p == s || *s == '.' || dots > 1) return ZU_ECErrNumber;
    }
    if (prev == -2) {
      if (cls == 2 || cls == 3 || cls < 0) return ZU_ECErrFirst;
    } else if (cls < 0 || !comtable[prev][cls]) {
      return ZU_ECErrExpress;
    }
    prev = cls;
  }
  if (prev != 1 && prev != 3) return ZU_ECErrEnd;
  return ZU_ECErrSuccess;
}
