// ZUProfileIni and the zuIni* functions.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "IniTestHelpers.h"
#include "ZuFaultSupport.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "ini/ZuIniRegistry.h"
#include "os/ZuProfileIni.h"

using initest::ReadFile;
using initest::WriteFile;

namespace {
class ProfileIniTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    zu::test::TempDirTest::SetUp();
    // 0 puts the working directory in front of the name; 1 takes the path as given. SetUp of the
    // base class must have run first, or t.ini would land in another folder.
    ini.SetFileFullPath("t.ini", 0);
  }
  ZUProfileIni ini;
};
}  // namespace

TEST_F(ProfileIniTest, PathIsRelativeToTheWorkingDirectoryOrAsGiven) {
  EXPECT_EQ(std::string(ini.GetFileFullPath()), Dir() + "/t.ini");
  ZUProfileIni full(Path("x.ini").c_str(), 1);
  EXPECT_EQ(std::string(full.GetFileFullPath()), Path("x.ini"));
  ZUProfileIni unset;
  // Before a path is set the answer is an empty string, not null.
  EXPECT_STREQ(unset.GetFileFullPath(), "");
}

TEST_F(ProfileIniTest, ValuesRoundTripWithCaseInsensitiveNames) {
  EXPECT_EQ(ini.SetInt("Net", "Port", 8080), 1);
  EXPECT_EQ(ini.GetInt("NET", "port", -1), 8080);
  EXPECT_EQ(ini.SetString("Net", "Host", "10.0.0.1"), 1);
  // The form of GetString without a length cannot know the buffer's size and writes up to 1024
  // bytes, so callers must provide that many.
  char buf[1024];
  EXPECT_EQ(ini.GetString("net", "HOST", buf), 1);
  EXPECT_STREQ(buf, "10.0.0.1");
  EXPECT_EQ(ini.SetDouble("Net", "Ratio", 2.5), 1);
  EXPECT_EQ(ini.GetInt("net", "missing", 77), 77);
  // Written lower-case, doubles as "%lf".
  EXPECT_EQ(ReadFile("t.ini"), "[net]\nhost=10.0.0.1\nport=8080\nratio=2.500000\n");
  double d = 0;
  EXPECT_EQ(ini.GetDouble("Net", "Ratio", &d), 1);
  EXPECT_DOUBLE_EQ(d, 2.5);
}

TEST_F(ProfileIniTest, ReadingRules) {
  std::string gbk = zu::test::Gbk(u8"中文");
  WriteFile("t.ini", "[s]\nnum=12abc\nnone=abc\ncr=abc\rdef\nmid=a\rb\ngbk=" + gbk +
                         "\nten=0123456789\nd=x\n");
  EXPECT_EQ(ini.GetInt("s", "num", 5), 12);
  // The key exists, so the default is not used: text without leading digits counts as 0. The
  // default serves missing keys and null names.
  EXPECT_EQ(ini.GetInt("s", "none", 5), 0);
  EXPECT_EQ(ini.GetInt(nullptr, "num", 5), 5);
  EXPECT_EQ(ini.GetInt("s", nullptr, 5), 5);

  char buf[1024];
  EXPECT_EQ(ini.GetString("s", "cr", buf), 1);
  // A carriage return ends the value when it is read: "abc\rdef" gives abc. This also removes the
  // one left at the end of CRLF lines.
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(ini.GetString("s", "gbk", buf), 1);
  EXPECT_EQ(std::string(buf), gbk);
  strcpy(buf, "old");
  EXPECT_EQ(ini.GetString("s", "absent", buf), 0);
  // A missing key answers 0 and also empties the buffer, so the earlier content "old" is gone.
  EXPECT_STREQ(buf, "");

  // Length form: size query, then the copy.
  unsigned int n = 0;
  // With no buffer, the call stores the size needed, terminator included: 10 digits give 11. The
  // answer is 0 although the key was found, so look at n and not at the answer.
  EXPECT_EQ(ini.GetString("s", "ten", nullptr, &n), 0);
  EXPECT_EQ(n, 11u);
  char small[11];
  unsigned int untouched = 12345;
  EXPECT_EQ(ini.GetString("s", "ten", small, &untouched), 1);
  EXPECT_STREQ(small, "0123456789");
  // When a buffer is given, the length variable is not updated; the size comes from the query form
  // alone.
  EXPECT_EQ(untouched, 12345u);
  EXPECT_EQ(ini.GetString("s", "mid", small, &n), 1);
  EXPECT_STREQ(small, "a");
  n = 99;
  EXPECT_EQ(ini.GetString("s", "absent", nullptr, &n), 0);
  // A missing key leaves the length as it was. Callers should set it to 0 first to tell this case
  // from a real size.
  EXPECT_EQ(n, 99u);

  // GetDouble: 1 even when the key is missing, the value then left alone.
  double d = 4.25;
  EXPECT_EQ(ini.GetDouble("s", "absent", &d), 1);
  EXPECT_EQ(d, 4.25);
  EXPECT_EQ(ini.GetDouble("s", "d", &d), 1);
  // Text that is no number is read as 0 and overwrites the 4.25, unlike the missing key above,
  // which leaves it.
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(ini.GetDouble(nullptr, "d", &d), 0);
}

TEST_F(ProfileIniTest, LongValuesAreCutToTheReadBuffers) {
  std::string digits(3000, '7');
  std::string text(5000, 'x');
  WriteFile("t.ini", "[s]\nnum=" + digits + "\ndbl=1" + std::string(2000, '0') + "\ntext=" +
                         text + "\n");
  // Read through 128-byte buffers: 127 sevens overflow int; atoi's answer is not checked,
  // only that the read stays inside its buffer (the sanitizer build checks that).
  (void)ini.GetInt("s", "num", 0);
  double d = 0;
  EXPECT_EQ(ini.GetDouble("s", "dbl", &d), 1);
  // Of the 2001 characters, 127 fit beside the terminator in the 128-byte buffer. The complete
  // number would be too large for a double and become infinite.
  EXPECT_DOUBLE_EQ(d, 1e126);  // "1" and 126 zeros
  // The '#' filling makes writes past the limit visible. 1023 characters and the terminator take
  // up indexes 0 to 1023, so index 1024 must still hold '#'.
  std::string big(1100, '#');
  EXPECT_EQ(ini.GetString("s", "text", &big[0]), 1);
  EXPECT_EQ(strlen(big.c_str()), 1023u);
  EXPECT_EQ(big[1024], '#');
  unsigned int n = 0;
  EXPECT_EQ(ini.GetString("s", "text", nullptr, &n), 0);
  EXPECT_EQ(n, 5001u);
  std::string whole(n, '#');
  // Unlike the form without a length, this one does not cut at 1023 characters; the buffer was
  // sized from the query just before.
  EXPECT_EQ(ini.GetString("s", "text", &whole[0], &n), 1);
  EXPECT_EQ(std::string(whole.c_str()), text);
}

TEST_F(ProfileIniTest, PathTooLongStaysEmptyAndFails) {
  std::string name(600, 'a');
  ZUProfileIni full(name.c_str(), 1);
  // A path that is too long is dropped, not cut. Writes then answer 0 and reads give the default.
  EXPECT_STREQ(full.GetFileFullPath(), "");
  EXPECT_EQ(full.SetInt("s", "k", 1), 0);
  EXPECT_EQ(full.GetInt("s", "k", 9), 9);

  // 511 characters fit; 512 do not (and are not cut to 511, another file's name).
  std::string dir = Dir() + "/";
  // Fills the path up to exactly 511 characters, whatever the length of the temporary folder's
  // name.
  std::string fits = dir + std::string(511 - dir.size(), 'b');
  ZUProfileIni ok(fits.c_str(), 1);
  EXPECT_EQ(std::string(ok.GetFileFullPath()), fits);
  std::string over = fits + "c";
  ZUProfileIni bad(over.c_str(), 1);
  EXPECT_STREQ(bad.GetFileFullPath(), "");
  // Relative names are measured with the working directory in front.
  ZUProfileIni rel(std::string(511 - dir.size() + 1, 'r').c_str(), 0);
  // The working directory, its slash and the name come to 512 characters here, one too many.
  EXPECT_STREQ(rel.GetFileFullPath(), "");
  EXPECT_EQ(rel.SetString("s", "k", "v"), 0);
  // Setting a path creates no file; that is left to the first value written.
  EXPECT_EQ(access(fits.c_str(), F_OK), -1);
}

TEST_F(ProfileIniTest, NamesAndValuesThatWouldBreakTheFileAreRefused) {
  ASSERT_EQ(ini.SetString("s", "k", "safe"), 1);
  const std::string before = ReadFile("t.ini");
  // Line breaks in any part, '=' in a key and '[' at the start of a key would read back as other
  // lines or names.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"s", "k", "v\n[evil]\nx=1"}, {"s", "k", "v\r"},     {"s\n[evil]", "k", "v"},
      {"s]\r", "k", "v"},           {"s", "k\nx", "v"},    {"s", "a=b", "v"},
      {"s", "[x]", "v"},            {"s", "\r", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.SetString(c.section, c.key, c.value), 0) << c.section << "/" << c.key;
    // Tells bad names from bad values. With k and "v\r" the names are fine, so SetInt succeeds
    // where SetString failed; with a=b the key itself is at fault and both answer 0.
    EXPECT_EQ(ini.SetInt(c.section, c.key, 1), strpbrk(c.value, "\r\n") ? 1 : 0)
        << c.section << "/" << c.key;
  }
  // SetInt of a refused value cannot happen (an integer has no line break): undo those.
  ASSERT_EQ(ini.SetString("s", "k", "safe"), 1);
  // Blanks after the '=' are not part of a value read back.
  EXPECT_EQ(ini.SetString("s", "k", " v"), 0);
  EXPECT_EQ(ini.SetString("s", "k", "\tv"), 0);
  // A refused value for a new key leaves no empty key behind.
  EXPECT_EQ(ini.SetString("s", "v4", "\tv"), 0);
  // The whole file must match the copy taken at the start, which works because the value safe was
  // put back after the loop.
  EXPECT_EQ(ReadFile("t.ini"), before);
}

// Existing files name sections with brackets: they read and write as any other.
TEST_F(ProfileIniTest, SectionsNamedWithBracketsReadAndWrite) {
  // A section name runs to the last ']' of its line, so [cam[1]] names cam[1] and [a]b] names a]b.
  WriteFile("t.ini", "[cam[1]]\nname=front\n[a]b]\nk=1\n");
  char buf[1024];
  EXPECT_EQ(ini.GetString("cam[1]", "name", buf), 1);
  EXPECT_STREQ(buf, "front");
  EXPECT_EQ(ini.GetInt("a]b", "k", 0), 1);
  EXPECT_EQ(ini.SetString("cam[1]", "name", "rear"), 1);
  EXPECT_EQ(ini.SetString("cam[2]", "name", "side"), 1);
  // Saving rewrites the whole file with sections sorted and a blank line between them, so a]b
  // moves ahead of cam[1].
  EXPECT_EQ(ReadFile("t.ini"), "[a]b]\nk=1\n\n[cam[1]]\nname=rear\n\n[cam[2]]\nname=side\n");

  INI::registry reg("t.ini", true, false);
  ASSERT_NE(reg.find("cam[1]"), reg.end());
  EXPECT_EQ(reg["cam[1]"]["name"].str(), "rear");
  // The size of 1 shows that the upper-case name found the existing section; a newly created one
  // would be empty.
  EXPECT_EQ(reg["CAM[2]"].size(), 1u);
}

TEST_F(ProfileIniTest, WriteReplacesTheFileAndKeepsOtherValues) {
  WriteFile("t.ini", "[a]\nx=1\n[b]\ny=2\n");
  struct stat before;
  ASSERT_EQ(stat("t.ini", &before), 0);
  EXPECT_EQ(ini.SetInt("b", "y", 3), 1);
  struct stat after;
  ASSERT_EQ(stat("t.ini", &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place
  EXPECT_EQ(ReadFile("t.ini"), "[a]\nx=1\n\n[b]\ny=3\n");

  // An existing path that cannot be read is not replaced by a file holding one value.
  ASSERT_EQ(mkdir("dir.ini", 0755), 0);
  ZUProfileIni d("dir.ini", 0);
  // The file is read before it is rewritten. If something exists at the path but cannot be read,
  // the write is given up, as other values would be lost.
  EXPECT_EQ(d.SetInt("s", "k", 1), 0);
  struct stat st;
  ASSERT_EQ(stat("dir.ini", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ProfileIniTest, SavesThroughALinkAndUnderALongName) {
  // A link: the file it names is replaced beside itself, the link stays.
  ASSERT_EQ(mkdir("data", 0755), 0);
  ASSERT_EQ(mkdir("etc", 0755), 0);
  WriteFile("data/l.ini", "[a]\nx=1\n");
  // The link's text is relative to etc, not to the working directory, so it has to be resolved
  // from the folder the link lies in.
  ASSERT_EQ(symlink("../data/l.ini", "etc/l.ini"), 0);
  ZUProfileIni linked("etc/l.ini", 0);
  EXPECT_EQ(linked.SetInt("a", "x", 2), 1);
  EXPECT_EQ(zu::test::LinkText("etc/l.ini"), "../data/l.ini");
  EXPECT_EQ(ReadFile("data/l.ini"), "[a]\nx=2\n");
  // The temporary file is made in the folder of the real file, where a rename can put it into
  // place. Listing both folders shows that none remains in either.
  EXPECT_EQ(zu::test::ListDir(Path("data")), std::vector<std::string>({"l.ini"}));
  EXPECT_EQ(zu::test::ListDir(Path("etc")), std::vector<std::string>({"l.ini"}));

  // A name of 255 bytes, the name limit: its temporary has a short name of its own.
  ASSERT_EQ(mkdir("long", 0755), 0);
  // File names are limited to 255 bytes on the usual Linux file systems, so a temporary named
  // after the file plus a suffix could not be created.
  const std::string name = "long/" + std::string(255, 'n');
  ZUProfileIni longName(name.c_str(), 0);
  EXPECT_EQ(longName.SetInt("a", "x", 3), 1);
  EXPECT_EQ(longName.GetInt("a", "x", 0), 3);
  EXPECT_EQ(zu::test::ListDir(Path("long")), std::vector<std::string>({std::string(255, 'n')}));
}

TEST_F(ProfileIniTest, ConfigParserReadsWhatWeWrite) {
  if (!initest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  std::string gbk = zu::test::Gbk(u8"摄像机一号");
  EXPECT_EQ(ini.SetInt("DozMC", "LogAllMsg", 1), 1);
  EXPECT_EQ(ini.SetString("DozMC", "LogIP", "192.168.1.20"), 1);
  EXPECT_EQ(ini.SetString("Device", "Name", gbk.c_str()), 1);
  // Doubles are saved with six decimals, so -0.125 is expected as -0.125000; digits beyond the
  // sixth would be lost.
  EXPECT_EQ(ini.SetDouble("Device", "Gain", -0.125), 1);
  EXPECT_EQ(initest::ReadWithConfigParser(Path("t.ini")),
            "device|gain|-0.125000\ndevice|name|" + gbk +
                "\ndozmc|logallmsg|1\ndozmc|logip|192.168.1.20\n");
}

TEST_F(ProfileIniTest, FunctionInterfaceForwardsAndNullHandleGivesDefaults) {
  HINI h = zuIniCreate();
  ASSERT_NE(h, nullptr);
  zuIniSetFileFullPath(h, "f.ini", 0);
  EXPECT_EQ(zuIniSetInt(h, "s", "i", 3), 1);
  EXPECT_EQ(zuIniGetInt(h, "s", "i", 0), 3);
  EXPECT_EQ(zuIniSetString(h, "s", "t", "abc"), 1);
  char buf[1024];
  EXPECT_EQ(zuIniGetString(h, "s", "t", buf), 1);
  EXPECT_STREQ(buf, "abc");
  unsigned int n = 0;
  EXPECT_EQ(zuIniGetStringEx(h, "s", "t", nullptr, &n), 0);
  // Three characters and the terminator.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(zuIniSetDouble(h, "s", "d", 1.5), 1);
  double d = 0;
  EXPECT_EQ(zuIniGetDouble(h, "s", "d", &d), 1);
  EXPECT_EQ(d, 1.5);
  zuIniDestory(h);

  // With a null handle the setters answer 0 and the getters answer 0 or hand back the caller's
  // default, so a failed zuIniCreate does not have to be checked before each call.
  EXPECT_EQ(zuIniSetInt(nullptr, "s", "i", 3), 0);
  EXPECT_EQ(zuIniGetInt(nullptr, "s", "i", 42), 42);
  EXPECT_EQ(zuIniSetString(nullptr, "s", "t", "x"), 0);
  EXPECT_EQ(zuIniGetString(nullptr, "s", "t", buf), 0);
  EXPECT_EQ(zuIniGetStringEx(nullptr, "s", "t", buf, &n), 0);
  EXPECT_EQ(zuIniSetDouble(nullptr, "s", "d", 1), 0);
  EXPECT_EQ(zuIniGetDouble(nullptr, "s", "d", &d), 0);
  zuIniSetFileFullPath(nullptr, "x", 0);
  zuIniDestory(nullptr);
  // The path call on the null handle named x; nothing may have been created under it.
  EXPECT_EQ(access("x", F_OK), -1);
}

TEST(ProfileIniDeathTest, NullPathAndNamesAreFatal) {
  zu::test::UseThreadsafeDeathTests();
  // The pattern is the failed condition as printed; __null is what NULL stands for under g++, so
  // another compiler may print it differently.
  EXPECT_DEATH(ZUProfileIni(nullptr, 1), "pstrFilePath != __null");
  ZUProfileIni ini("d.ini", 0);
  EXPECT_DEATH(ini.SetFileFullPath(nullptr, 0), "pstrFilePath != __null");
  EXPECT_DEATH(ini.SetInt(nullptr, "k", 1), "pstrSectionName != __null");
  EXPECT_DEATH(ini.SetInt("s", nullptr, 1), "pstrKeyName != __null");
  char buf[1024];
  unsigned int n;
  EXPECT_DEATH(ini.GetString(nullptr, "k", buf), "pstrSectionName != __null");
  EXPECT_DEATH(ini.GetString("s", nullptr, buf, &n), "pstrKeyName != __null");
  // The other operations answer 0.
  EXPECT_EQ(ini.SetString(nullptr, "k", "v"), 0);
  // Null names end the process in SetInt and GetString but merely fail in SetString and SetDouble,
  // so callers cannot rely on one behaviour.
  EXPECT_EQ(ini.SetDouble("s", nullptr, 1.0), 0);
}

TEST_F(ProfileIniTest, TimesAreStoredWithABlankBeforeTheMilliseconds) {
  ZuSystemTime t = {};
  t.wYear = 2024;
  t.wMonth = 5;
  t.wDay = 6;
  t.wHour = 7;
  t.wMinute = 8;
  t.wSecond = 9;
  t.wMilliseconds = 10;
  // The weekday is set to show that it is not stored: the text in the file has no place for it.
  t.wDayOfWeek = 1;
  EXPECT_EQ(ini.SetTime("s", "when", t), 1);
  EXPECT_EQ(ReadFile("t.ini"), "[s]\nwhen=2024-05-06 07:08:09 010\n");

  ZuSystemTime back;
  // Fills the record with a pattern so that fields GetTime does not set can be recognised. The
  // 16-bit weekday then still reads 0xEEEE.
  memset(&back, 0xEE, sizeof(back));
  EXPECT_EQ(ini.GetTime("S", "WHEN", &back), 1);
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 5);
  EXPECT_EQ(back.wDay, 6);
  EXPECT_EQ(back.wHour, 7);
  EXPECT_EQ(back.wMinute, 8);
  EXPECT_EQ(back.wSecond, 9);
  EXPECT_EQ(back.wMilliseconds, 10);
  EXPECT_EQ(back.wDayOfWeek, 0xEEEE);  // not part of the text

  HINI h = zuIniCreate();
  zuIniSetFileFullPath(h, "t.ini", 0);
  EXPECT_EQ(zuIniSetTime(h, "s", "h", t), 1);
  ZuSystemTime viaHandle = {};
  EXPECT_EQ(zuIniGetTime(h, "s", "h", &viaHandle), 1);
  EXPECT_EQ(viaHandle.wMilliseconds, 10);
  zuIniDestory(h);
  EXPECT_EQ(zuIniSetTime(nullptr, "s", "t", t), 0);
  EXPECT_EQ(zuIniGetTime(nullptr, "s", "t", &t), 0);
  // Null names make the time calls answer 0; they do not end the process.
  EXPECT_EQ(ini.SetTime(nullptr, "k", t), 0);
  EXPECT_EQ(ini.GetTime("s", nullptr, &t), 0);
}

TEST_F(ProfileIniTest, TimeReadingCases) {
  WriteFile("t.ini",
            "[s]\nnoms=2023-12-31 23:59:58\nshortms=2023-01-02 03:04:05 7\nbad=2024-02-30 10:00:00 000\n"
            "empty=\ncrlf=2023-01-02 03:04:05 006\r\nlong=2023-01-02 03:04:05 006" +
                std::string(300, ' ') + "9\n");
  ZuSystemTime t = {};
  // These two fields are set beforehand to see which ones GetTime leaves alone.
  t.wMilliseconds = 321;
  t.wDayOfWeek = 4;
  EXPECT_EQ(ini.GetTime("s", "noms", &t), 1);
  EXPECT_EQ(t.wYear, 2023);
  EXPECT_EQ(t.wSecond, 58);
  EXPECT_EQ(t.wMilliseconds, 321);  // no millisecond part: kept
  EXPECT_EQ(t.wDayOfWeek, 4);

  EXPECT_EQ(ini.GetTime("s", "shortms", &t), 1);
  // The last part is read as a plain number, so "7" means 7 milliseconds and not 700.
  EXPECT_EQ(t.wMilliseconds, 7);
  EXPECT_EQ(ini.GetTime("s", "crlf", &t), 1);
  EXPECT_EQ(t.wMilliseconds, 6);
  // February 2024 has 29 days, so the 30th is refused even though the text has the right form.
  EXPECT_EQ(ini.GetTime("s", "bad", &t), 0);

  // Missing or empty: 1 and the record untouched.
  ZuSystemTime keep = {};
  keep.wYear = 1999;
  EXPECT_EQ(ini.GetTime("s", "empty", &keep), 1);
  // An answer of 1 does not prove that a time was read. Callers who need to know must fill the
  // record with a recognisable value first, as done here with 1999.
  EXPECT_EQ(ini.GetTime("s", "absent", &keep), 1);
  EXPECT_EQ(keep.wYear, 1999);

  // A value longer than the 50-byte reading buffer is cut, not copied whole.
  ZuSystemTime cut = {};
  (void)ini.GetTime("s", "long", &cut);
  // The date, time and milliseconds take the first 23 characters, well within the 49 that fit, so
  // cutting off the blanks and the 9 loses nothing of the time.
  EXPECT_EQ(cut.wYear, 2023);
}

TEST_F(ProfileIniTest, AnInvalidTimeIsStoredAsAnEmptyValue) {
  ZuSystemTime bad = {};
  bad.wYear = 2024;
  // There is no month 13. SetTime still answers 1 and stores an empty value, which GetTime later
  // treats like a missing one, leaving the caller's record as it was.
  bad.wMonth = 13;
  bad.wDay = 1;
  EXPECT_EQ(ini.SetTime("s", "t", bad), 1);
  EXPECT_EQ(ReadFile("t.ini"), "[s]\nt=\n");
}

TEST_F(ProfileIniTest, TemporariesOfKilledSavesGoWithTheNextSave) {
  std::string text = "[big]\n";
  // 2000 keys make each save long enough for a kill to have a good chance of landing in the middle
  // of one.
  for (int i = 0; i < 2000; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  WriteFile("t.ini", text);
  int killed = 0;
  for (int i = 0; i < 20; ++i) {
    killed += zu::test::RunAndKill(
        [&] {
          // Has no end of its own, so the child is saving again and again until it is killed.
          for (int n = 0;; ++n) ini.SetInt("a", "n", n);
        },
        20000 + 1000 * i);
  }
  EXPECT_EQ(killed, 20);
  // One left for sure and one of this process's own number go; one being written (locked) stays.
  const std::string left = ".~zu." + std::to_string(zu::test::EndedProcessId()) + ".0";
  const std::string own = ".~zu." + std::to_string(getpid()) + ".998";
  // Has the same process id as the one before and differs in being locked, so it is the lock that
  // decides whether a temporary is still in use.
  const std::string live = ".~zu." + std::to_string(getpid()) + ".999";
  WriteFile(left, "[a]\n");
  WriteFile(own, "[a]\n");
  // Has to live until the listing below has been made, since the lock is what protects the file
  // during the next save.
  zu::test::LockedFile writing(live);
  ASSERT_TRUE(writing.Held());
  EXPECT_EQ(ini.SetInt("a", "m", 1), 1);
  // The temporaries that the killed children may have left must be gone as well, not just the two
  // made by hand.
  EXPECT_EQ(zu::test::ListDir(Dir()), std::vector<std::string>({live, "t.ini"}));
  // The last key of the large file is still there: a killed save leaves the old t.ini whole,
  // because the new content is renamed into place only when complete.
  EXPECT_EQ(ini.GetInt("big", "key1999", -1), 1999);
}
