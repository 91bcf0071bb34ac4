#ifndef ZU_ALG_ZUDESMATH_H
#define ZU_ALG_ZUDESMATH_H

// Buffer cipher on the DES block algorithm with a text key, and fixed-point routines for
// signal processing.
//
// Cipher format (ECB, 8-byte blocks): bytes become bits least significant first, byte 0
// first; the key text is folded into 8 bytes (byte k XORed into k mod 8, zeros after a short
// key); the key schedule selects bit 47 where standard PC-2 selects bit 48. It is therefore
// not interchangeable with standard DES; it decrypts what it encrypted. A last partial block
// of r bytes is r data bytes, zeros, and 8 - r in its last byte.

#include "os/ZuExport.h"

typedef unsigned short U16;
typedef unsigned int U32;

ZU_BEGIN_C
// Encrypts nSrcDataCnt bytes into pDstData, which needs nSrcDataCnt rounded up to a multiple
// of 8 bytes (it may be pSrcData itself). Returns that rounded count; 0 for null pointers or
// a count of 0 or less.
ZU_API int zuDesEncrypt(char* pSrcData, int nSrcDataCnt, char* pDstData, char* keyStr);
// Decrypts nSrcDataCnt rounded up to whole blocks (a short last block is read as if
// zero-padded) into pDstData. Returns the rounded count minus the pad count found in the last
// byte when that byte is 1 to 7, else the rounded count; 0 for null pointers or a count of 0
// or less.
ZU_API int zuDesDecrypt(char* pSrcData, int nSrcDataCnt, char* pDstData, char* keyStr);

// Element-wise 16-bit differences and sums (results wrap to 16 bits).
ZU_API void zuVecSub6(short* subs, const short* in1, const short* in2, unsigned int N);
ZU_API void zuVecSub4(short* subs, const short* in1, const short* in2, unsigned int N);
ZU_API void zuVecAdd6(short* sums, short* in1, const short* in2, unsigned int N);
// sums[i] = in1[i] + in2[i] over exactly N elements.
ZU_API void zuVecAdd6Char(short* sums, unsigned char* in1, unsigned char* in2, unsigned int N);
// Dot products; sums wrap in 32 bits.
ZU_API int zuDotProd(const short* a, const short* b, unsigned int N);
ZU_API int zuDotProdCharShort(const unsigned char* a, const short* b, unsigned int N);
// The products of the first N & ~3 elements are cut to signed 16 bits before they are
// added; the remaining N % 4 products are added whole.
ZU_API int zuDotProdChar(const unsigned char* a, const unsigned char* b, unsigned int N);
ZU_API int DSP_vecsumsq(short* data, int length);

// e to the power input1, both with 11 fraction bits (2,048 = 1.0); 10.5 and above give
// 45,110,202.
ZU_API int zuIntExp(int input1);
// Integer square root rounded down; 0 for 0 and for negative inputs.
ZU_API int zuSqt2(int in1);
// Sine and cosine of an angle of 4,096 per turn, scaled by 1,024.
ZU_API int zuMathSin(int angle);
ZU_API int zuMathCos(int angle);
// Arctangent of a ratio with 7 fraction bits (128 = 1.0); 1,024 = 90 degrees; +-1,024 beyond
// +-16,383.
ZU_API int zuMathAtan(int ratio);
ZU_END_C

#endif
