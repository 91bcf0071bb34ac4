// FTP reply reader and the PASV and SIZE parsers.

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ZuTestSupport.h"
#include "network/linux/ZuFtpText.h"

namespace {

// Reply streams are cut into pieces, fed to the reader and drained after each piece, so the same
// replies must come out however the bytes arrive. Seed 0 feeds the whole stream at once; other
// seeds give repeatable pieces of 1 to 7 bytes. The remaining tests call the PASV, SIZE and
// argument helpers directly with tables of text and expected results.
std::vector<std::pair<int, std::string>> ReadAll(const std::string& stream, unsigned seed) {
  zuftp::CReplyReader reader;
  std::mt19937 rng(seed);
  std::vector<std::pair<int, std::string>> out;
  size_t i = 0;
  while (i < stream.size()) {
    size_t n = seed == 0 ? stream.size() : 1 + rng() % 7;
    // The last piece is cut to what is left, so Feed gets no bytes from beyond the stream.
    if (n > stream.size() - i) n = stream.size() - i;
    reader.Feed(stream.data() + i, n);
    i += n;
    int code;
    std::string line;
    while (reader.Next(&code, &line)) out.emplace_back(code, line);
  }
  return out;
}

TEST(FtpReplies, FinalLinesEndRepliesWhateverTheChunking) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::pair<int, std::string>> want;
  } cases[] = {
      {"single", "220 ready\r\n", {{220, "220 ready"}}},
      {"multi-line greeting", "220-Welcome\r\n220-to this host\r\n220 ready\r\n", {{220, "220 ready"}}},
      {"two replies", "331 pass?\r\n230 in\r\n", {{331, "331 pass?"}, {230, "230 in"}}},
      {"LF only", "200 ok\n", {{200, "200 ok"}}},
      {"incomplete", "200 o", {}},
      {"text lines between", "150-opening\r\n blah\r\n150 here\r\n", {{150, "150 here"}}},
      {"no space after code", "2000k\r\n", {}},
      {"long line in pieces", "220-" + std::string(600, 'x') + "\r\n220 ok\r\n", {{220, "220 ok"}}},
      // A piece starting inside a long line may look like a final line.
      {"piece that looks final", "211-" + std::string(505, 'y') + "123 z\r\n211 end\r\n",
       {{123, "123 z"}, {211, "211 end"}}},
  };
  for (const Case& c : cases) {
    // The expected list is the same for all 20 cuttings. In the last row 4 + 505 = 509 bytes come
    // before "123 z", so it is the reader's own split of a long line that makes 123 a reply, not
    // the cutting done here.
    for (unsigned seed = 0; seed < 20; ++seed) {
      EXPECT_EQ(c.want, ReadAll(c.stream, seed)) << c.name << " seed " << seed;
    }
  }
  EXPECT_EQ("ready", zuftp::ReplyText("220 ready"));
  EXPECT_EQ("", zuftp::ReplyText("220"));
}

// The port is the first number times 256 plus the second, so 195,80 gives 50000. Brackets and the
// address are not needed, but two commas are, and both numbers must lie in 0 to 255 with nothing
// but digits.
TEST(FtpReplies, PassivePortNeedsTwoNumbersAfterTheLastCommas) {
  struct Case {
    const char* line;
    bool ok;
    int port;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,195,80)", true, 195 * 256 + 80},
      {"227 Entering Passive Mode (127,0,0,1,195,80).", true, 195 * 256 + 80},
      {"227 =127,0,0,1,0,21", true, 21},
      {"227 Entering Passive Mode (127,0,0,1,255,255)", true, 65535},
      {"227 Entering Passive Mode (127,0,0,1,256,1)", false, 0},
      {"227 Entering Passive Mode (127,0,0,1,1,256)", false, 0},
      {"227 Entering Passive Mode 80", false, 0},
      {"227 ,80", false, 0},
      {",80", false, 0},
      {"227 Entering Passive Mode (1,x,80)", false, 0},
      {"227 (1,,80)", false, 0},
      {"227 (1,2,)", false, 0},
      {"227 (1,2 ,3)", false, 0},
      {"227 (1,1000,3)", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a parser that reports success without storing a port is caught.
    int port = -1;
    EXPECT_EQ(c.ok, zuftp::ParsePasvPort(c.line, &port)) << c.line;
    if (c.ok) {
      EXPECT_EQ(c.port, port) << c.line;
    }
  }
}

// 4294967306 is 2^32 + 10 and would come out as 10 if cut to 32 bits. The largest 64-bit value
// passes, and one more must fail instead of wrapping to 0.
TEST(FtpReplies, SizesAreDecimalAndFull64Bit) {
  struct Case {
    const char* text;
    bool ok;
    unsigned long long size;
  } cases[] = {
      {"10000", true, 10000},
      {"0100", true, 100},  // decimal, not octal
      {"0x10", false, 0},
      {"4294967306", true, 4294967306ull},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"18446744073709551616", false, 0},
      {" 12 ", true, 12},
      {"12\r", true, 12},
      {"", false, 0},
      {"-1", false, 0},
      {"12 bytes", false, 0},
  };
  for (const Case& c : cases) {
    unsigned long long size = 7;
    EXPECT_EQ(c.ok, zuftp::ParseSize(c.text, &size)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.size, size) << c.text;
    }
  }
  // CR LF ends an FTP command, so an argument holding a line break would start a second command,
  // here DELE b. Spaces stay allowed because file names may have them.
  EXPECT_TRUE(zuftp::SafeArgument("file name.txt"));
  EXPECT_FALSE(zuftp::SafeArgument("a\r\nDELE b"));
  EXPECT_FALSE(zuftp::SafeArgument("a\nb"));
  EXPECT_FALSE(zuftp::SafeArgument(nullptr));
}

}  // namespace
