// DES block cipher over byte buffers with a text key.
//
// Bit i of a block is bit (i % 8) of byte i / 8 (least significant first), so a block loaded
// little-endian into a 64-bit word holds bit i at weight 2^i. The permutation tables below
// hold source positions counted from 0; the cipher works on words through tables derived
// from them once.

#include <stdint.h>
#include <string.h>

#include "alg/ZuDesMath.h"

namespace {

// Entry j names the source bit that lands in output bit j. IP_Table[0] is 57, so bit 1 of byte 7
// becomes bit 0 of the result.
const unsigned char IP_Table[64] = {
    57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
    56, 48, 40, 32, 24, 16, 8, 0, 58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
};
// Inverse of IP_Table: entry 57 is 0, which sends bit 0 back to bit 57. Change one table and the
// other must follow, or decryption no longer restores the block.
const unsigned char IP_1_Table[64] = {
    39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27, 34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41, 9, 49, 17, 57, 25, 32, 0, 40, 8, 48, 16, 56, 24,
};
// The 32 source bits fill eight groups of six. Neighbouring groups share two bits and the ends
// wrap round, so source bit 0 appears at outputs 1 and 47.
const unsigned char E_Table[48] = {
    31, 0, 1, 2, 3, 4, 3, 4, 5, 6, 7, 8, 7, 8, 9, 10,
    11, 12, 11, 12, 13, 14, 15, 16, 15, 16, 17, 18, 19, 20, 19, 20,
    21, 22, 23, 24, 23, 24, 25, 26, 27, 28, 27, 28, 29, 30, 31, 0,
};
const unsigned char P_Table[32] = {
    15, 6, 19, 20, 28, 11, 27, 16, 0, 14, 22, 25, 4, 17, 30, 9,
    1, 7, 23, 13, 31, 26, 2, 8, 18, 12, 29, 5, 21, 10, 3, 24,
};
// The first 28 entries feed register c and the last 28 feed d. No entry is 7 modulo 8, so the top
// bit of each folded key byte has no effect on the subkeys.
const unsigned char PC_1[56] = {
    56, 48, 40, 32, 24, 16, 8, 0, 57, 49, 41, 33, 25, 17,
    9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35,
    62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21,
    13, 5, 60, 52, 44, 36, 28, 20, 12, 4, 27, 19, 11, 3,
};
// Positions index the joined 56-bit register: the first 24 entries stay below 28 and read c, the
// last 24 read d.
const unsigned char PC_2[48] = {
    13, 16, 10, 23, 0, 4, 2, 27, 14, 5, 20, 9,
    22, 18, 11, 3, 25, 7, 15, 6, 26, 19, 12, 1,
    40, 51, 30, 36, 46, 54, 29, 39, 50, 44, 32, 46,
    43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31,
};
// Indexed by box, row and column; each entry is a 4-bit value.
const unsigned char S[8][4][16] = {
    {
        {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
        {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
        {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
        {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    },
    {
        {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
        {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
        {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
        {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    },
    {
        {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
        {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
        {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
        {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    },
    {
        {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
        {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
        {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
        {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    },
    {
        {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
        {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
        {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
        {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    },
    {
        {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
        {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
        {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
        {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    },
    {
        {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
        {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
        {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
        {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    },
    {
        {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
        {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
        {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
        {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
    },
};

// Rotation applied before each round's subkey is taken. The sixteen amounts add up to 28, a full
// turn of each 28-bit register.
const unsigned char MOVE_TIMES[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Word-level forms of the tables: a permutation applied byte by byte, and the S-boxes fused
// with P.
struct DesTables {
  // First index is the byte's position in the block, second its value. An entry holds just the
  // output bits that byte sets, so ORing the eight lookups gives the whole permutation.
  uint64_t ip[8][256];
  uint64_t ip1[8][256];
  uint64_t e[4][256];   // 32-bit half -> 48 expanded bits
  uint32_t sp[8][64];   // 6 input bits of box g -> 32 bits after P

  DesTables() {
    Bytewise(IP_Table, 64, ip);
    Bytewise(IP_1_Table, 64, ip1);
    for (int k = 0; k < 4; ++k)
      for (int v = 0; v < 256; ++v) {
        uint64_t out = 0;
        for (int j = 0; j < 48; ++j) {
          int src = E_Table[j];
          // Keeps only outputs whose source lies in byte k. For k = 0 and v = 1 this sets bits 1
          // and 47.
          if (src / 8 == k && ((v >> (src % 8)) & 1)) out |= uint64_t(1) << j;
        }
        e[k][v] = out;
      }
    for (int g = 0; g < 8; ++g)
      for (int x = 0; x < 64; ++x) {
        int b[6];
        for (int i = 0; i < 6; ++i) b[i] = (x >> i) & 1;
        // The outer two bits choose the row and the inner four the column, with b[0] the most
        // significant. For g = 0 and x = 1 that is row 2, column 0, value 4.
        int s = S[g][2 * b[0] + b[5]][8 * b[1] + 4 * b[2] + 2 * b[3] + b[4]];
        uint32_t sout = 0;  // S-box bits 4g .. 4g+3, most significant first
        for (int i = 0; i < 4; ++i)
          if ((s >> (3 - i)) & 1) sout |= uint32_t(1) << (4 * g + i);
        uint32_t f = 0;
        // P is applied to this box's four bits alone, which works because P only moves bits.
        // Continuing the example, value 4 sets sout bit 1, and P_Table[16] is 1, so sp[0][1] is
        // 0x10000.
        for (int j = 0; j < 32; ++j)
          if ((sout >> P_Table[j]) & 1) f |= uint32_t(1) << j;
        sp[g][x] = f;
      }
  }

  static void Bytewise(const unsigned char* table, int n, uint64_t out[8][256]) {
    for (int k = 0; k < 8; ++k)
      for (int v = 0; v < 256; ++v) {
        uint64_t w = 0;
        for (int j = 0; j < n; ++j) {
          int src = table[j];
          if (src / 8 == k && ((v >> (src % 8)) & 1)) w |= uint64_t(1) << j;
        }
        out[k][v] = w;
      }
  }
};

const DesTables& Tables() {
  // Built on the first call and shared read-only afterwards; C++11 guarantees that concurrent
  // first calls initialise a local static once.
  static const DesTables t;
  return t;
}

uint64_t Permute(const uint64_t tab[8][256], uint64_t in) {
  uint64_t out = 0;
  for (int k = 0; k < 8; ++k) out |= tab[k][(in >> (8 * k)) & 0xFF];
  return out;
}

// Assembling by shifts fixes the bit numbering whatever the machine's byte order, and p needs no
// alignment.
uint64_t Load(const unsigned char* p) {
  uint64_t w = 0;
  for (int k = 0; k < 8; ++k) w |= uint64_t(p[k]) << (8 * k);
  return w;
}
void Store(uint64_t w, unsigned char* p) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<unsigned char>(w >> (8 * k));
}

// The key text folded into 8 bytes: byte k XORed into k mod 8, zeros after a short key.
uint64_t KeyBlock(const char* keyStr) {
  unsigned char key[8] = {0};
  const unsigned char* k = reinterpret_cast<const unsigned char*>(keyStr);
  // Stops at the NUL, so the key cannot contain a zero byte. With ten characters, the last two are
  // XORed into bytes 0 and 1.
  for (size_t i = 0; k[i]; ++i) key[i % 8] ^= k[i];
  return Load(key);
}

struct Subkeys {
  uint64_t k[16];
};

// Derives the sixteen round subkeys in encryption order; Crypt walks them backwards to decrypt.
Subkeys Schedule(uint64_t key) {
  uint32_t c = 0, d = 0;  // bits 0-27 and 28-55 of PC-1
  for (int j = 0; j < 28; ++j) {
    c |= uint32_t((key >> PC_1[j]) & 1) << j;
    d |= uint32_t((key >> PC_1[j + 28]) & 1) << j;
  }
  Subkeys ks;
  for (int r = 0; r < 16; ++r) {
    // Rotations accumulate from round to round, so the rounds must run in order. With s = 1, old
    // bit 0 moves to bit 27, and the mask drops whatever the left shift pushes past bit 27.
    int s = MOVE_TIMES[r];
    // A left rotation of the bit array: new bit i = old bit (i + s) mod 28.
    c = ((c >> s) | (c << (28 - s))) & 0x0FFFFFFFu;
    d = ((d >> s) | (d << (28 - s))) & 0x0FFFFFFFu;
    uint64_t cd = uint64_t(c) | (uint64_t(d) << 28);
    uint64_t sub = 0;
    for (int j = 0; j < 48; ++j) sub |= ((cd >> PC_2[j]) & 1) << j;
    ks.k[r] = sub;
  }
  return ks;
}

// Runs sixteen Feistel rounds on one block. Each round XORs into one half a value computed from
// the other, so the same code with the subkeys reversed undoes it, and the round function itself
// never needs inverting.
uint64_t Crypt(const DesTables& t, const Subkeys& ks, uint64_t block, bool decrypt) {
  uint64_t v = Permute(t.ip, block);
  uint32_t l = static_cast<uint32_t>(v), r = static_cast<uint32_t>(v >> 32);
  for (int round = 0; round < 16; ++round) {
    // Spreads r to 48 bits, one lookup per byte, to match the subkey width.
    uint64_t x = t.e[0][r & 0xFF] | t.e[1][(r >> 8) & 0xFF] | t.e[2][(r >> 16) & 0xFF] |
                 t.e[3][r >> 24];
    x ^= ks.k[decrypt ? 15 - round : round];
    uint32_t f = 0;
    // Each box takes six bits, lowest group first. The sp entries already include P and occupy
    // separate bits, so OR combines them.
    for (int g = 0; g < 8; ++g) f |= t.sp[g][(x >> (6 * g)) & 63];
    l ^= f;
    // The last round skips the swap. Decryption relies on this, since its first round must find
    // the halves where the last encryption round left them.
    if (round != 15) {
      uint32_t tmp = l;
      l = r;
      r = tmp;
    }
  }
  return Permute(t.ip1, uint64_t(l) | (uint64_t(r) << 32));
}

}  // namespace

// Returns the number of bytes written, or 0 for rejected arguments. pDstData needs room for the
// count rounded up to a multiple of 8: 13 bytes in, 16 out.
int zuDesEncrypt(char* pSrcData, int nSrcDataCnt, char* pDstData, char* keyStr) {
  // The rounded count must fit an int.
  if (!pSrcData || !pDstData || !keyStr || nSrcDataCnt <= 0 || nSrcDataCnt > 0x7FFFFFF8)
    return 0;
  const DesTables& t = Tables();
  Subkeys ks = Schedule(KeyBlock(keyStr));
  const unsigned char* src = reinterpret_cast<const unsigned char*>(pSrcData);
  unsigned char* dst = reinterpret_cast<unsigned char*>(pDstData);
  int whole = nSrcDataCnt / 8, rest = nSrcDataCnt % 8;
  // Blocks are independent, with no chaining. Each is loaded whole before its result is stored, so
  // source and destination may be the same buffer.
  for (int b = 0; b < whole; ++b) Store(Crypt(t, ks, Load(src + 8 * b), false), dst + 8 * b);
  if (rest) {
    unsigned char last[8] = {0};
    // The final byte records how many bytes were added. With rest = 5 it is 3 and bytes 5 and 6
    // stay zero; memcpy copies at most 7 bytes, so it cannot overwrite the count. An exact
    // multiple of 8 gets no extra block.
    last[7] = static_cast<unsigned char>(8 - rest);
    memcpy(last, src + 8 * whole, rest);
    Store(Crypt(t, ks, Load(last), false), dst + 8 * whole);
    ++whole;
  }
  return whole * 8;
}

// Writes whole blocks, so pDstData needs the rounded-up size even when the returned length is
// shorter.
int zuDesDecrypt(char* pSrcData, int nSrcDataCnt, char* pDstData, char* keyStr) {
  // The rounded count must fit an int.
  if (!pSrcData || !pDstData || !keyStr || nSrcDataCnt <= 0 || nSrcDataCnt > 0x7FFFFFF8)
    return 0;
  const DesTables& t = Tables();
  Subkeys ks = Schedule(KeyBlock(keyStr));
  const unsigned char* src = reinterpret_cast<const unsigned char*>(pSrcData);
  unsigned char* dst = reinterpret_cast<unsigned char*>(pDstData);
  int whole = nSrcDataCnt / 8, rest = nSrcDataCnt % 8;
  for (int b = 0; b < whole; ++b) Store(Crypt(t, ks, Load(src + 8 * b), true), dst + 8 * b);
  // An incomplete final block is filled with zeros and decrypted as a full one, which adds 8 to
  // the total.
  if (rest) {
    unsigned char last[8] = {0};
    memcpy(last, src + 8 * whole, rest);
    Store(Crypt(t, ks, Load(last), true), dst + 8 * whole);
    ++whole;
  }
  int total = whole * 8;
  // Read through the unsigned pointer, so bytes from 128 up stay positive and fall outside the
  // padding range.
  int pad = dst[total - 1];
  // A last byte of 3 in a 16-byte result returns 13; 0 or anything above 7 returns the full total.
  // The padding bytes remain in the buffer, only the count excludes them.
  return pad >= 1 && pad <= 7 ? total - pad : total;
}
