#ifndef ZU_ALG_ZUEXPRESS_H
#define ZU_ALG_ZUEXPRESS_H

// One-line calculator over integer and decimal constants with a separate syntax checker.
//
// Operators, loosest first: "||", "&&", the comparisons ("==", ">", ">=", "<", "<=", "<>"),
// "+" "-", "*" "/" "%"; parentheses group; one level groups from the left. A sign at the
// start, after "(" or after a comparison or logical operator is read as 0 +/- value; a sign
// after an arithmetic operator (2*-3) is an error. Integers compute in 32 bits (+, -, *
// wrap); a decimal operand makes the operation decimal, except "&&"/"||", which compare the
// operands truncated to integers and give an integer. Comparisons give 1 or 0, as a decimal
// when a decimal took part. "#" ends the text.
// Operands side by side without an operator between them ("1 2", "(1)(2)", "2 (3)") give no
// value (type 0), and so does a malformed number ("1.2.3+1"): nothing is taken as an
// implied operator, and no part of a number is dropped. Blanks between tokens are skipped.

#include "os/ZuExport.h"

// A value; type 0 = no value (the result of any error), 1 = integer, 2 = decimal.
// A final result carries both representations.
typedef struct tagOPDATA {
  int type;
  int nValue;
  double dbValue;
} OPDATA;

// Evaluation stacks; the first element is stored at index 1, top 0 means empty, and at most
// 4,999 entries fit.
#define ZU_EXPRESS_STACK 5000
typedef struct tagOPTR {
  char element[ZU_EXPRESS_STACK];
  int top;
} OPTR;
typedef struct tagOPND {
  OPDATA element[ZU_EXPRESS_STACK];
  int top;
} OPND;

// Results of zuCheckExpress.
typedef enum {
  ZU_ECErrSuccess = 0,
  ZU_ECErrNull = 1,         // empty text
  ZU_ECErrMem = 2,          // no memory
  ZU_ECErrParamerChar = 3,  // a character outside the alphabet
  ZU_ECErrBraces = 4,       // unbalanced parentheses
  ZU_ECErrFirst = 5,        // bad first token
  ZU_ECErrEnd = 6,          // bad last token
  ZU_ECErrExpress = 7,      // two tokens that may not follow each other
  ZU_ECErrNumber = 8,       // malformed number
} ZuECErr;

ZU_BEGIN_C
// The value of the expression; type 0 for a null or empty text, an unknown token, an
// operator without its operands, operands side by side, a malformed number, unbalanced
// parentheses, a division by zero or "%" with a decimal operand.
ZU_API OPDATA zuCalculateExpress(const char* expression);
// Syntax check; see ZuECErr. An accepted text may still evaluate to type 0 (5/0).
ZU_API ZuECErr zuCheckExpress(const char* expression);
ZU_END_C

#endif
