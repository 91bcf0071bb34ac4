/*
 * Checks the conversions between UTF-8, GBK and wide characters: the bytes produced, the lengths
 * reported and the way a conversion stops on bad input or a full buffer. The byte tests mostly go
 * through Convert, which supplies a guarded output buffer and gathers return value, lengths and
 * bytes in one Result. The UTF-8 functions turn their length arguments into the counts consumed
 * and written, while the wide functions answer 0 or an errno value and take their sizes in bytes.
 * A last test runs both UTF-8 directions from several threads at once.
 */
#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "os/ZuOs.h"

using zu::test::Gbk;
using zu::test::Hex;
using zu::test::ToHex;

namespace {

using ByteFn = int (*)(const unsigned char*, int*, unsigned char*, int*);

// consumed and written are the two length arguments as they stand after the call, and ret is the
// function's own return value.
struct Result {
  int ret;
  int consumed;
  int written;
  std::string out;
};

// Runs one conversion into a buffer 8 bytes larger than the capacity it announces. The 0xEE filler
// then shows writes past the reported length as well as past the capacity.
Result Convert(ByteFn fn, const std::string& in, int outCap) {
  std::vector<unsigned char> out(outCap + 8, 0xEE);
  int inlen = static_cast<int>(in.size());
  int outlen = outCap;
  Result r;
  r.ret = fn(reinterpret_cast<const unsigned char*>(in.data()), &inlen, out.data(), &outlen);
  r.consumed = inlen;
  r.written = outlen;
  r.out.assign(reinterpret_cast<char*>(out.data()), outlen >= 0 ? outlen : 0);
  // Nothing beyond the reported length is touched (no terminator either).
  for (size_t i = outlen >= 0 ? outlen : 0; i < out.size(); ++i) {
    if (out[i] != 0xEE) {
      ADD_FAILURE() << "byte " << i << " written beyond *outlen";
      // One report per conversion is enough; a long overrun would otherwise flood the log.
      break;
    }
  }
  return r;
}

// The emoji has no GBK code, so converting this array has to fail after the first letter.
const wchar_t s_emoji[] = {L'a', static_cast<wchar_t>(0x1F600)};
const wchar_t s_text[] = {L'a', L'b'};

}  // namespace

TEST(Utf8GbkTest, TwoChineseCharacters) {
  Result r = Convert(zuUTF8ToGBK, u8"中文", 64);
  EXPECT_EQ(r.ret, 4);
  EXPECT_EQ(r.consumed, 6);
  EXPECT_EQ(r.written, 4);
  // Literal bytes pin the result down before the Gbk helper is compared with it, so helper and
  // converter cannot be wrong in the same way unnoticed.
  EXPECT_EQ(ToHex(r.out), "d6 d0 ce c4");
  EXPECT_EQ(r.out, Gbk(u8"中文"));
}

TEST(Utf8GbkTest, RoundTripsMixedText) {
  const std::string utf8 = u8"设备 ABC-123：中文字符，配置。";
  Result toGbk = Convert(zuUTF8ToGBK, utf8, 256);
  EXPECT_EQ(toGbk.consumed, static_cast<int>(utf8.size()));
  EXPECT_EQ(toGbk.out, Gbk(utf8.c_str()));
  Result back = Convert(zuGBKToUTF8, toGbk.out, 256);
  EXPECT_EQ(back.consumed, toGbk.written);
  EXPECT_EQ(back.ret, back.written);
  EXPECT_EQ(back.out, utf8);
}

TEST(Utf8GbkTest, StopsAtInvalidOrTruncatedInputAndAtFullOutput) {
  const std::string zhong = "\xe4\xb8\xad";  // U+4E2D in UTF-8
  struct Case {
    const char* name;
    ByteFn fn;
    std::string in;
    int outCap;
    int consumed;
    std::string out;
  };
  // consumed ends at the last whole character, so the offending sequence stays unread. With room
  // for 3 bytes the first of two characters takes 2, the second does not fit, and 3 input bytes
  // are consumed. The literal "a\xff" "b" is split because b would otherwise be read as another
  // hex digit.
  const Case cases[] = {
      {"utf8 invalid byte", zuUTF8ToGBK, "a\xff" "b", 16, 1, "a"},
      {"utf8 bad continuation", zuUTF8ToGBK, "ab\xe4" "cd", 16, 2, "ab"},
      {"utf8 truncated sequence", zuUTF8ToGBK, "a" + zhong.substr(0, 2), 16, 1, "a"},
      {"utf8 not in GBK", zuUTF8ToGBK, "a\xf0\x9f\x98\x80", 16, 1, "a"},
      {"utf8 output holds one character", zuUTF8ToGBK, zhong + zhong, 3, 3, Hex("d6 d0")},
      {"utf8 output too small for any", zuUTF8ToGBK, zhong, 1, 0, ""},
      {"utf8 empty input", zuUTF8ToGBK, "", 16, 0, ""},
      {"gbk truncated pair", zuGBKToUTF8, "a\xd6", 16, 1, "a"},
      {"gbk invalid trail", zuGBKToUTF8, "\xd6\xd0\x81\x20", 16, 2, zhong},
      {"gbk invalid lead", zuGBKToUTF8, "\xd6\xd0\xff", 16, 2, zhong},
      {"gbk output holds one character", zuGBKToUTF8, "\xd6\xd0\xd6\xd0", 5, 2, zhong},
      {"gbk output too small for any", zuGBKToUTF8, "\xd6\xd0", 2, 0, ""},
      {"gbk zero output space", zuGBKToUTF8, "ab", 0, 0, ""},
  };
  for (const Case& c : cases) {
    Result r = Convert(c.fn, c.in, c.outCap);
    EXPECT_EQ(r.consumed, c.consumed) << c.name;
    EXPECT_EQ(r.written, static_cast<int>(c.out.size())) << c.name;
    // The return value is the written length even when the conversion stopped early.
    EXPECT_EQ(r.ret, r.written) << c.name;
    EXPECT_EQ(ToHex(r.out), ToHex(c.out)) << c.name;
  }
}

TEST(Utf8GbkTest, ConversionCanResumeWhereItStopped) {
  // A caller with a small buffer converts piece by piece using the reported lengths.
  const std::string utf8 = u8"中文配置文件的说明，长度超过一个缓冲区。";
  std::string gbk;
  size_t pos = 0;
  while (pos < utf8.size()) {
    // Five bytes hold two GBK pairs and one spare byte, so a piece of pure Chinese text ends
    // before a character that no longer fits.
    unsigned char out[5];
    int inlen = static_cast<int>(utf8.size() - pos);
    int outlen = sizeof(out);
    int written = zuUTF8ToGBK(reinterpret_cast<const unsigned char*>(utf8.data()) + pos, &inlen,
                              out, &outlen);
    // A call that consumes nothing would keep this loop running for ever.
    ASSERT_GT(inlen, 0);
    ASSERT_EQ(written, outlen);
    gbk.append(reinterpret_cast<char*>(out), outlen);
    pos += inlen;
  }
  EXPECT_EQ(gbk, Gbk(utf8.c_str()));
}

TEST(Utf8GbkTest, NegativeOrMissingLengthsConvertNothing) {
  unsigned char out[8] = {0};
  int inlen = -1, outlen = 8;
  EXPECT_EQ(zuUTF8ToGBK(reinterpret_cast<const unsigned char*>("ab"), &inlen, out, &outlen), 0);
  EXPECT_EQ(inlen, 0);
  // A length that cannot be used sets both counts to 0, so a caller never takes an old value for
  // progress.
  EXPECT_EQ(outlen, 0);
  inlen = 2;
  outlen = -3;
  EXPECT_EQ(zuGBKToUTF8(reinterpret_cast<const unsigned char*>("ab"), &inlen, out, &outlen), 0);
  EXPECT_EQ(inlen, 0);
  EXPECT_EQ(outlen, 0);
  inlen = 2;
  EXPECT_EQ(zuGBKToUTF8(reinterpret_cast<const unsigned char*>("ab"), &inlen, out, nullptr), 0);
  EXPECT_EQ(inlen, 0);
  // Checked last, as none of the three calls above may write a byte.
  EXPECT_EQ(out[0], 0);
}

TEST(WideGbkTest, WideCharactersAreUcs4NotUtf16) {
  const std::string gbk = Gbk(u8"中文a");
  wchar_t wide[8];
  std::fill(wide, wide + 8, L'#');
  // The output size counts bytes, 32 here, and success is 0 rather than a length.
  EXPECT_EQ(zuGbkToUnicode(gbk.data(), static_cast<int>(gbk.size()), wide, sizeof(wide)), 0);
  EXPECT_EQ(wide[0], static_cast<wchar_t>(0x4e2d));
  EXPECT_EQ(wide[1], static_cast<wchar_t>(0x6587));
  EXPECT_EQ(wide[2], L'a');
  EXPECT_EQ(wide[3], L'#');  // no terminator

  char back[16];
  memset(back, '#', sizeof(back));
  EXPECT_EQ(zuUnicodeToGbk(wide, 3 * sizeof(wchar_t), back, sizeof(back)), 0);
  EXPECT_EQ(std::string(back, gbk.size() + 1), gbk + "#");
}

TEST(WideGbkTest, FailuresReportTheReasonAndSuccessIgnoresStaleErrno) {
  wchar_t wide[8];
  char gbk[32];
  struct Case {
    const char* name;
    int (*call)(wchar_t*, char*);
    int expected;
  };
  // EILSEQ stands for a sequence that cannot be converted, EINVAL for input that ends inside a
  // character and E2BIG for a full output. Six bytes of wide text are one and a half characters,
  // and 4 bytes of output hold one wide character. The lambdas capture nothing, which lets them
  // convert to plain function pointers.
  const Case cases[] = {
      {"gbk invalid", [](wchar_t* w, char*) { return zuGbkToUnicode("a\xd6\x20", 3, w, 32); },
       EILSEQ},
      {"gbk truncated", [](wchar_t* w, char*) { return zuGbkToUnicode("a\xd6", 2, w, 32); },
       EINVAL},
      {"wide output full", [](wchar_t* w, char*) { return zuGbkToUnicode("ab", 2, w, 4); }, E2BIG},
      {"not in GBK", [](wchar_t*, char* g) { return zuUnicodeToGbk(s_emoji, 8, g, 32); }, EILSEQ},
      {"partial wide character", [](wchar_t*, char* g) { return zuUnicodeToGbk(s_text, 6, g, 32); },
       EINVAL},
      {"to GBK succeeds",
       [](wchar_t*, char* g) {
         static const wchar_t zh[] = {0x4e2d, 0x6587};
         return zuUnicodeToGbk(zh, 8, g, 8);
       },
       0},
      {"empty input", [](wchar_t* w, char*) { return zuGbkToUnicode("", 0, w, 0); }, 0},
  };
  for (const Case& c : cases) {
    errno = ENOENT;  // a stale errno must not become the result of a successful call
    EXPECT_EQ(c.call(wide, gbk), c.expected) << c.name;
  }
}

TEST(ConversionThreadsTest, ThreadsConvertIndependently) {
  const std::string utf8 = u8"多线程转换中文字符";
  const std::string gbk = Gbk(utf8.c_str());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        Result a = Convert(zuUTF8ToGBK, utf8, 64);
        Result b = Convert(zuGBKToUTF8, gbk, 64);
        // An error in between must not leave state behind for the next call.
        Convert(zuGBKToUTF8, "\xd6", 64);
        // Threads just count mismatches in the atomic; the test thread asserts after the joins.
        if (a.out != gbk || b.out != utf8) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}
