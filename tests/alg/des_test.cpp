#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "alg/ZuDesMath.h"

namespace {

// Reference DES on arrays of one bit per byte, straight from the standard's description.
// Both of the buffer cipher's departures are switchable: the bit order within a byte and the
// 36th entry of PC-2.
const int kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};
const int kIP1[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9, 49, 17, 57, 25,
};
const int kE[48] = {
    32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};
const int kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
    2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};
const int kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
    10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
    14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
};
const int kPC2[48] = {
    14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
    23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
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

const int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

class ReferenceDes {
 public:
  ReferenceDes(const uint8_t key[8], bool lsbFirst, bool ownPc2) : m_lsb(lsbFirst) {
    int pc2[48];
    memcpy(pc2, kPC2, sizeof(pc2));
    if (ownPc2) pc2[35] = 47;
    int k[64], cd[56];
    ToBits(key, k);
    for (int i = 0; i < 56; ++i) cd[i] = k[kPC1[i] - 1];
    for (int r = 0; r < 16; ++r) {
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
        int val = kS[g][16 * (2 * x[0] + x[5]) + 8 * x[1] + 4 * x[2] + 2 * x[3] + x[4]];
        for (int i = 0; i < 4; ++i) s[4 * g + i] = (val >> (3 - i)) & 1;
      }
      for (int i = 0; i < 32; ++i) f[i] = s[kP[i] - 1];
      int nl[32];
      for (int i = 0; i < 32; ++i) nl[i] = r[i];
      for (int i = 0; i < 32; ++i) r[i] = l[i] ^ f[i];
      memcpy(l, nl, sizeof(l));
    }
    int pre[64], o[64];
    memcpy(pre, r, sizeof(r));  // R16 L16
    memcpy(pre + 32, l, sizeof(l));
    for (int i = 0; i < 64; ++i) o[i] = pre[kIP1[i] - 1];
    FromBits(o, out);
  }

 private:
  void ToBits(const uint8_t* in, int* bits) const {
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

std::vector<uint8_t> Bytes(const char* hex) {
  std::string s = zu::test::Hex(hex);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string HexOf(const uint8_t* p, size_t n) {
  return zu::test::ToHex(std::string(reinterpret_cast<const char*>(p), n));
}

// The buffer cipher built from the reference: key folding, padding and block order.
std::vector<uint8_t> ReferenceEncrypt(const std::string& key, const std::vector<uint8_t>& data) {
  uint8_t kb[8] = {0};
  for (size_t i = 0; i < key.size(); ++i) kb[i % 8] ^= static_cast<uint8_t>(key[i]);
  ReferenceDes des(kb, true, true);
  std::vector<uint8_t> padded = data;
  size_t r = data.size() % 8;
  if (r) {
    padded.resize(data.size() + 8 - r, 0);
    padded.back() = static_cast<uint8_t>(8 - r);
  }
  std::vector<uint8_t> out(padded.size());
  for (size_t b = 0; b < padded.size(); b += 8) des.Block(&padded[b], &out[b], false);
  return out;
}

const char* kFipsKey = "13 34 57 79 9B BC DF F1";
const char* kFipsPlain = "01 23 45 67 89 AB CD EF";

TEST(DesTest, ReferenceWithStandardParametersGivesTheFipsCiphertext) {
  std::vector<uint8_t> key = Bytes(kFipsKey), plain = Bytes(kFipsPlain);
  uint8_t out[8], back[8];
  ReferenceDes std(key.data(), false, false);
  std.Block(plain.data(), out, false);
  EXPECT_EQ("85 e8 13 54 0f 0a b4 05", HexOf(out, 8));
  std.Block(out, back, true);
  EXPECT_EQ(HexOf(plain.data(), 8), HexOf(back, 8));
}

TEST(DesTest, LibraryFormOfTheFipsBlock) {
  std::vector<uint8_t> key = Bytes(kFipsKey), plain = Bytes(kFipsPlain);
  uint8_t ref[8];
  ReferenceDes own(key.data(), true, true);
  own.Block(plain.data(), ref, false);
  std::string keyText(key.begin(), key.end());
  char out[8];
  EXPECT_EQ(8, zuDesEncrypt(reinterpret_cast<char*>(plain.data()), 8, out, &keyText[0]));
  EXPECT_EQ(HexOf(ref, 8), HexOf(reinterpret_cast<uint8_t*>(out), 8));
  EXPECT_EQ("a8 b8 1a 86 21 44 c6 1b", HexOf(reinterpret_cast<uint8_t*>(out), 8));
}

TEST(DesTest, MatchesTheReferenceForRandomKeysAndLengthsAndRoundTrips) {
  std::mt19937 rng(4631);
  for (int iter = 0; iter < 600; ++iter) {
    size_t keyLen = rng() % 21, len = rng() % 101;
    std::string key;
    for (size_t i = 0; i < keyLen; ++i) key += static_cast<char>(1 + rng() % 255);
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> want = ReferenceEncrypt(key, data);
    std::vector<char> enc(want.size() + 8, '\x5A');
    ASSERT_EQ(static_cast<int>(want.size()),
              zuDesEncrypt(reinterpret_cast<char*>(data.data()), static_cast<int>(len), enc.data(), &key[0]));
    ASSERT_EQ(HexOf(want.data(), want.size()), HexOf(reinterpret_cast<uint8_t*>(enc.data()), want.size()))
        << "key length " << keyLen << " data length " << len;
    EXPECT_EQ('\x5A', enc[want.size()]);  // nothing written past the rounded length
    std::vector<char> dec(want.size());
    int n = zuDesDecrypt(enc.data(), static_cast<int>(want.size()), dec.data(), &key[0]);
    ASSERT_EQ(0, memcmp(dec.data(), data.data(), len));
    if (len % 8) {
      EXPECT_EQ(static_cast<int>(len), n);
    } else if (len > 0) {
      int last = static_cast<uint8_t>(dec[len - 1]);
      EXPECT_EQ(static_cast<int>(len) - (last >= 1 && last <= 7 ? last : 0), n);
    }
  }
}

TEST(DesTest, PaddingKeyFoldingAndBufferCases) {
  char key[] = "secret";
  char ten[] = "0123456789";
  char enc[16], dec[16];
  ASSERT_EQ(16, zuDesEncrypt(ten, 10, enc, key));
  ASSERT_EQ(10, zuDesDecrypt(enc, 16, dec, key));
  EXPECT_EQ(0, memcmp(dec, ten, 10));
  EXPECT_EQ("38 39 00 00 00 00 00 06", HexOf(reinterpret_cast<uint8_t*>(dec + 8), 8));

  // Nine characters fold the ninth into the first byte; three are zero-extended.
  char nine[] = "abcdefghi", folded[] = "?bcdefgh", three[] = "abc";
  folded[0] = 'a' ^ 'i';
  char a[8], b[8];
  zuDesEncrypt(ten, 8, a, nine);
  zuDesEncrypt(ten, 8, b, folded);
  EXPECT_EQ(0, memcmp(a, b, 8));
  uint8_t kb[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0}, ref[8];
  ReferenceDes(kb, true, true).Block(reinterpret_cast<uint8_t*>(ten), ref, false);
  zuDesEncrypt(ten, 8, a, three);
  EXPECT_EQ(0, memcmp(a, ref, 8));

  // In place.
  char buf[16] = "in-place text!";
  ASSERT_EQ(16, zuDesEncrypt(buf, 14, buf, key));
  ASSERT_EQ(14, zuDesDecrypt(buf, 16, buf, key));
  EXPECT_STREQ("in-place text!", std::string(buf, 14).c_str());

  // A short source is read as a zero-padded last block: never past its end (ASan).
  std::vector<char> shortSrc(enc, enc + 13);
  char out[16];
  int n = zuDesDecrypt(shortSrc.data(), 13, out, key);
  EXPECT_TRUE(n >= 9 && n <= 16) << n;
  // A wrong key gives some count between the whole count minus 7 and the whole count.
  char wrong[] = "other";
  for (int i = 0; i < 50; ++i) {
    wrong[0] = static_cast<char>('a' + i);
    int m = zuDesDecrypt(enc, 16, out, wrong);
    EXPECT_TRUE(m >= 9 && m <= 16) << m;
  }
  // Null pointers and non-positive counts.
  EXPECT_EQ(0, zuDesEncrypt(nullptr, 8, out, key));
  EXPECT_EQ(0, zuDesEncrypt(ten, 8, nullptr, key));
  EXPECT_EQ(0, zuDesEncrypt(ten, 8, out, nullptr));
  EXPECT_EQ(0, zuDesEncrypt(ten, -8, out, key));
  EXPECT_EQ(0, zuDesDecrypt(enc, 0, out, key));
  EXPECT_EQ(0, zuDesDecrypt(enc, -1, out, key));
  EXPECT_EQ(0, zuDesDecrypt(nullptr, 16, out, key));
}

}  // namespace
