// Names and lines of the typed log, without files.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ZuTestSupport.h"
#include "log/ZuLogFormat.h"
#include "time/ZuTime.h"

using namespace zulog;

// A stamp is the 17 digits that end right before the first '.', or at the end of a name without
// one. It counts only if it is a real date and something stands before it. The section then loses
// the stamp; otherwise it is the whole part before the first '.'.
TEST(LogNames, StampsAndSectionsOfFileNames) {
  struct Case {
    const char* name;
    bool stamped;
    const char* section;
  } cases[] = {
      {"zozuzove_running20241205143000123.log", true, "zozuzove_running"},
      {"zozuzove_running.log", false, "zozuzove_running"},
      {"20241205143000123.log", false, "20241205143000123"},  // 17 characters: no base left
      {"a20241305143000123.log", false, "a20241305143000123"},  // month 13
      {"a2024120514300012x.log", false, "a2024120514300012x"},
      {"a20241205143000123", true, "a"},
      {"a.b20241205143000123.log", false, "a"},  // stamp after the first '.'
      {"", false, ""},
  };
  for (const Case& c : cases) {
    ZuSystemTime t = {};
    EXPECT_EQ(c.stamped, GetTimeFromFileName(c.name, &t)) << c.name;
    // The stamped rows share one moment, so one set of numbers serves them. What a refused name
    // leaves in t is not pinned down.
    if (c.stamped) {
      EXPECT_EQ(2024, t.wYear);
      EXPECT_EQ(12, t.wMonth);
      EXPECT_EQ(5, t.wDay);
      EXPECT_EQ(14, t.wHour);
      EXPECT_EQ(30, t.wMinute);
      EXPECT_EQ(123, t.wMilliseconds);
    }
    EXPECT_EQ(c.section, GetSectionFromFileName(c.name)) << c.name;
  }
}

// std::sort has undefined behaviour with a comparison that is not a strict weak order, so the
// rules are checked on pairs before the sorting.
TEST(LogNames, FileOrderIsAStrictWeakOrder) {
  std::vector<std::string> names = {
      "zozuzove_running.log",
      "zozuzove_running20241205143000123.log",
      "zozuzove_running20231205143000123.log",
      "zozuzove_running20231205143000123.log",  // equal stamps
      "zozuzove_alarm.log",
      "zozuzove_error20241205143000123.log",
      "zozuzove_error.log",
      "zozuzove_other.log",
      "zozuzove_operate.log",
      "DelLog.log",
  };
  for (const auto& a : names) {
    EXPECT_FALSE(FileNameBefore(a, a)) << a;
    for (const auto& b : names) EXPECT_FALSE(FileNameBefore(a, b) && FileNameBefore(b, a));
  }
  std::mt19937 rng(7);
  // Names are ordered by base first ("operate" before "other", since 'p' < 't'), then by stamp
  // from old to new. The unstamped file ends its group because it is the one still being written,
  // so reading in this order gives lines in time order.
  std::vector<std::string> expect = {
      "DelLog.log",
      "zozuzove_alarm.log",
      "zozuzove_error20241205143000123.log",
      "zozuzove_error.log",
      "zozuzove_operate.log",
      "zozuzove_other.log",
      "zozuzove_running20231205143000123.log",
      "zozuzove_running20231205143000123.log",
      "zozuzove_running20241205143000123.log",
      "zozuzove_running.log",
  };
  // The two equal names may swap places in a sort, but as equal strings they cannot upset the
  // comparison.
  for (int i = 0; i < 20; ++i) {
    std::shuffle(names.begin(), names.end(), rng);
    std::sort(names.begin(), names.end(), FileNameBefore);
    EXPECT_EQ(expect, names);
  }
}

// The text starts two bytes after ']', whatever the skipped byte is, and keeps its newline. A
// missing ']' costs the text but not the time.
TEST(LogLines, ReadingOneLine) {
  std::string running = zu::test::Gbk(u8"运行消息");
  struct Case {
    const char* name;
    std::string line;
    int type;
    bool timeValid;
    std::string text;
  } cases[] = {
      {"written line", running + ":[2024-12-05 14:30:00:123] hello\n", 1, true, "hello\n"},
      {"foreign line", "no brackets at all\n", 0, false, ""},
      {"no closing bracket", "x[2024-12-05 14:30:00:123 text\n", 0, true, ""},
      {"one character after ']'", "[2024-12-05 14:30:00:123]\n", 0, true, ""},
      {"two after ']'", "[2024-12-05 14:30:00:123] \n", 0, true, "\n"},
      {"short label", "abc", 0, false, ""},
      {"bracket field longer than any time", "[" + std::string(700, '9') + "] t", 0, false, "t"},
  };
  for (const Case& c : cases) {
    LogItem item;
    // Zeroed first, so a field that ParseLine leaves alone compares as type 0, no time or empty
    // text instead of leftover stack bytes.
    memset(&item, 0, sizeof(item));
    ParseLine(c.line.data(), c.line.size(), &item);
    EXPECT_EQ(c.type, item.nType) << c.name;
    EXPECT_EQ(c.timeValid, zuIsTimeValid(item.stLogTime) != 0) << c.name;
    EXPECT_EQ(c.text, item.szLog) << c.name;
  }
  // A text of 611 bytes keeps 511 and drops the rest with the newline.
  std::string longLine = "[2024-12-05 14:30:00:123] " + std::string(585, 'x') + "\n";
  // The 26 bytes up to the text are not part of it: of the 585 x's, 511 stay and 74 go.
  LogItem item;
  memset(&item, 0, sizeof(item));
  ParseLine(longLine.data(), longLine.size(), &item);
  EXPECT_EQ(std::string(511, 'x'), item.szLog);
}

// The size includes the closing NUL. With 64 there is room for 63 bytes: 62 + 2 does not fit, so
// the pair is dropped whole, while 61 + 2 just does.
TEST(LogLines, CopiesCutBetweenGbkCharacters) {
  std::string zh = zu::test::Gbk(u8"中");
  struct Case {
    std::string src;
    size_t size;
    std::string expect;
  } cases[] = {
      {std::string(62, 'a') + zh, 64, std::string(62, 'a')},
      {std::string(61, 'a') + zh, 64, std::string(61, 'a') + zh},
      {std::string(100, 'a'), 64, std::string(63, 'a')},
      {zh + zh, 4, zh},
  };
  for (const Case& c : cases) {
    char buf[128];
    CopyGbk(buf, c.size, c.src.c_str());
    EXPECT_EQ(c.expect, buf);
  }
}

// sscanf is the reference here. Widths are upper limits and count a sign: "2024--12-05" gives
// month -1 from "-1" and then stops, because '2' is not the expected '-'. "20241-12-05" stops
// after year 2024.
TEST(LogLines, TimeFieldReadAsTheStandardScannerReadsIt) {
  const char* fields[] = {
      "2024-12-05 14:30:00:123", " 2024-1-5  3:4:5:6", "2024-12-05\t14:30:00:1234",
      "20241-12-05 14:30:00:123", "+024-12-05 14:30:00:123", "2024-12-05 14:30", "2024--12-05",
      "-1-2-3 4:5:6:7", "2024-12-05 14:30:00:", "", "x2024-12-05", "2024-12-0514:30:00:000",
  };
  for (const char* f : fields) {
    // sscanf leaves unreached values untouched, so these zeros are what ParseLineTime must store
    // for the fields it cannot read. For "2024-12-05 14:30" those are the seconds and
    // milliseconds.
    short v[7] = {0, 0, 0, 0, 0, 0, 0};
    sscanf(f, "%04hd-%02hd-%02hd %02hd:%02hd:%02hd:%03hd", &v[0], &v[1], &v[2], &v[3], &v[4],
           &v[5], &v[6]);
    std::string line = std::string("x[") + f + "] t";
    ZuSystemTime t;
    ParseLineTime(line.data(), line.size(), &t);
    uint16_t got[7] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    // A negative short is compared by its 16 bits, so -1 must come back as 65535.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<uint16_t>(v[i]), got[i]) << f << " field " << i;
  }
}

TEST(LogLines, EscapedTextsHoldNoControlByteAndComeBackWhole) {
  // Texts of backslashes, 'x', hex digits, control bytes and GBK bytes, which the escapes
  // themselves are made of.
  const char alphabet[] = "\\\\xxX0aF5c\n\r\t\x1f\x7f\xd6\xd0 z";
  std::mt19937 rng(20241205);
  // The seed is fixed, so a failing round comes back on the next run. Lengths run from 0 to 23,
  // which includes the empty text.
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    size_t len = rng() % 24;
    // The - 1 leaves out the literal's closing NUL, which the escapes do not bring back.
    for (size_t i = 0; i < len; ++i) text += alphabet[rng() % (sizeof(alphabet) - 1)];
    const std::string stored = EscapeText(text.data(), text.size());
    for (char c : stored) {
      unsigned char u = static_cast<unsigned char>(c);
      ASSERT_TRUE(u >= 0x20 && u != 0x7f) << ::zu::test::ToHex(text);
    }
    ASSERT_EQ(text, UnescapeText(stored.data(), stored.size())) << ::zu::test::ToHex(text);
  }
  // Control bytes are written as the dated log writes them; other texts stay as they are.
  EXPECT_EQ("a\\x0ab\\x0d", EscapeText("a\nb\r", 4));
  // A backslash is escaped only where it would read back as an escape: the one before "logs"
  // stays, the one before "x41" becomes \x5c.
  EXPECT_EQ("C:\\logs\\x5cx41", EscapeText("C:\\logs\\x41", 11));
  // Older lines: an escape of a printable byte was never written, so it is text.
  EXPECT_EQ("\\x41", UnescapeText("\\x41", 4));
  // An escaped NUL is never decoded: a result's text would end there.
  EXPECT_EQ("a\\x00b\x01", UnescapeText("a\\x00b\\x01", 10));
  // Only a time field that ends in the mark makes a line escaped.
  EXPECT_TRUE(LineIsEscaped("l:[2024-01-02 05:00:00:000e] t", 30));
  // The first ']' closes the time field. Here it follows '0' and in the next line '[', so the
  // later "e]" belongs to the text.
  EXPECT_FALSE(LineIsEscaped("l:[2024-01-02 05:00:00:000] te]", 31));
  EXPECT_FALSE(LineIsEscaped("l:[] e]", 7));
}
