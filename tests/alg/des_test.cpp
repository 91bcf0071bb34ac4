/*
 * Checks the library's DES buffer functions against the bit-array reference. The reference is
 * first held to a known ciphertext with the standard parameters, then switched to the library's
 * bit order and key selection, where it supplies expected values for fixed and random input. The
 * remaining cases cover padding counts, key lengths, in-place use, short input and refused
 * arguments.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "AlgReference.h"
#include "alg/ZuDesMath.h"

namespace {

using zualg::ReferenceDes;

std::vector<uint8_t> Bytes(const char* hex) {
  std::string s = zu::test::Hex(hex);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The expected strings in these tests rely on its form: lower-case pairs separated by single
// blanks.
std::string HexOf(const uint8_t* p, size_t n) {
  return zu::test::ToHex(std::string(reinterpret_cast<const char*>(p), n));
}

// The buffer cipher built from the reference: key folding, padding and block order.
std::vector<uint8_t> ReferenceEncrypt(const std::string& key, const std::vector<uint8_t>& data) {
  uint8_t kb[8] = {0};
  // Key bytes beyond the eighth are XORed onto the first ones again, and a shorter key leaves the
  // remaining bytes zero.
  for (size_t i = 0; i < key.size(); ++i) kb[i % 8] ^= static_cast<uint8_t>(key[i]);
  ReferenceDes des(kb, true, true);
  std::vector<uint8_t> padded = data;
  size_t r = data.size() % 8;
  // Only a partial last block is padded: 10 bytes grow to 16, with 6 in the last byte. Data that
  // already fills its blocks gets no extra block, so its length is not marked anywhere.
  if (r) {
    padded.resize(data.size() + 8 - r, 0);
    padded.back() = static_cast<uint8_t>(8 - r);
  }
  std::vector<uint8_t> out(padded.size());
  // Each block is enciphered by itself, with nothing carried over from the one before.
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
  // The library call takes no key length, so the key is passed as a zero-terminated string. This
  // works here because none of its eight bytes is zero.
  std::string keyText(key.begin(), key.end());
  char out[8];
  EXPECT_EQ(8, zuDesEncrypt(reinterpret_cast<char*>(plain.data()), 8, out, &keyText[0]));
  EXPECT_EQ(HexOf(ref, 8), HexOf(reinterpret_cast<uint8_t*>(out), 8));
  // The literal bytes also catch a change made to the reference and the library alike, which the
  // comparison above would let pass.
  EXPECT_EQ("a8 b8 1a 86 21 44 c6 1b", HexOf(reinterpret_cast<uint8_t*>(out), 8));
}

TEST(DesTest, MatchesTheReferenceForRandomKeysAndLengthsAndRoundTrips) {
  std::mt19937 rng(4631);
  for (int iter = 0; iter < 600; ++iter) {
    // Key lengths run from 0 to 20 and data lengths from 0 to 100, so empty input, partial blocks
    // and keys longer than eight bytes all fall in range.
    size_t keyLen = rng() % 21, len = rng() % 101;
    std::string key;
    // Draws from 1 to 255, since a zero byte would end the key early.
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
    // The test for length 0 comes first because an empty vector may hand memcmp a null pointer.
    ASSERT_TRUE(len == 0 || memcmp(dec.data(), data.data(), len) == 0);
    if (len % 8) {
      EXPECT_EQ(static_cast<int>(len), n);
    } else if (len > 0) {
      // For whole blocks the decryption cannot tell data from padding: a last plain byte of 1 to 7
      // is taken as a count. Sixteen bytes ending in 3 therefore report 13, although all sixteen
      // were restored.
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
  // Decryption writes the whole last block, padding included, so the output buffer needs the
  // rounded size and not the returned count.
  EXPECT_EQ("38 39 00 00 00 00 00 06", HexOf(reinterpret_cast<uint8_t*>(dec + 8), 8));

  // Nine characters fold the ninth into the first byte; three are zero-extended.
  char nine[] = "abcdefghi", folded[] = "?bcdefgh", three[] = "abc";
  // 'a' ^ 'i' is 8, not zero, so the folded key is still a full eight-character string.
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
  // Two blocks make 16 bytes, less 1 to 7 if the last byte happens to look like a padding count,
  // hence 9 to 16.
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
