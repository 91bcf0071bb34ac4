// The INI-file library: reading, writing and the file form.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "IniTestHelpers.h"
#include "ZuTestSupport.h"
#include "ini/ZuIniRegistry.h"

using initest::ReadFile;
using initest::WriteFile;

namespace {

// Flattens a registry to "section|key|value\n" lines.
std::string Dump(INI::registry& reg) {
  std::string out;
  // The registry is walked in sorted order, not file order: Port before Host in a file comes out
  // as host, then port. A section without keys adds no line.
  for (auto& sec : reg)
    for (auto& kv : sec.second) out += sec.first + "|" + kv.first + "|" + kv.second.str() + "\n";
  return out;
}

// readdir promises no order, so the result suits comparisons with a single expected name. The
// tests use it to show that saving leaves no temporary file behind.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// Runs with a fresh temporary folder as the working directory, which is why the tests can use bare
// names such as in.ini.
class IniRegistryTest : public zu::test::TempDirTest {};

}  // namespace

TEST(IniLowercase, OnlyUpperCaseAsciiBytesChange) {
  // In GBK the two characters are the bytes D6 D0 CE C4, all above 0x7F. Some of these are capital
  // letters in Latin-1, so a conversion that follows such a locale would damage them.
  std::string s = "AbC_9[Z]" + zu::test::Gbk(u8"中文");
  INI::make_lowercase(s);
  EXPECT_EQ(s, "abc_9[z]" + zu::test::Gbk(u8"中文"));
}

TEST_F(IniRegistryTest, ParsesTheFileForms) {
  // text is what the file holds and dump what Dump must give after reading it, in sorted order and
  // with names in lower case.
  struct Case {
    const char* name;
    std::string text;
    std::string dump;
  } cases[] = {
      {"plain", "[Net]\nPort=80\nHost=a.b\n", "net|host|a.b\nnet|port|80\n"},
      {"no final newline", "[s]\nk=v", "s|k|v\n"},
      {"split at the first '='", "[s]\nk=a=b\n", "s|k|a=b\n"},
      {"CRLF keeps the carriage return in the value", "[S]\r\nk=v\r\n", "s|k|v\r\n"},
      {"keys before any section", "a=1\n[s]\nb=2\n", "|a|1\ns|b|2\n"},
      {"duplicate key: the last wins", "[s]\nk=1\nk=2\n", "s|k|2\n"},
      {"repeated sections merge", "[s]\na=1\n[t]\nx=0\n[S]\nb=2\n", "s|a|1\ns|b|2\nt|x|0\n"},
      {"'[' without ']' is no section", "[s]\n[broken\n[half=1\n", "s|[half|1\n"},
      {"name up to the last ']'", "[a]b]\nk=v\n", "a]b|k|v\n"},
      {"blanks after ']'", "[s] \t\r\nk=v\n", "s|k|v\n"},
      {"a key line ending in ']' is still a key", "[s]\n[x]=1\n", "s|[x]|1\n"},
      {"lines without '=' are ignored", "[s]\njunk\n\n; note\nk=\n", "s|k|\n"},
      {"NUL bytes are kept", std::string("[s]\nk=a\0b\n", 11), std::string("s|k|a\0b\n", 8)},
      // Hand-written files: blanks and tabs around names and '=' are not part of them;
      // blanks inside a value and at its end are.
      {"blanks around '='", "[setting]\nknet_log = /tmp/k.log\n", "setting|knet_log|/tmp/k.log\n"},
      {"indented key and tabs", "[s]\n  \tPort\t=\t80\n", "s|port|80\n"},
      {"blanks inside the brackets", "[ net ]\nk=v\n", "net|k|v\n"},
      {"indented section line", "  \t[Net]\nk=v\n", "net|k|v\n"},
      {"blanks inside names and values stay", "[my net]\nmy key = a b  \n",
       "my net|my key|a b  \n"},
  };
  for (const Case& c : cases) {
    WriteFile("in.ini", c.text);
    // The second argument makes the constructor read the file, the third makes the destructor
    // write it. Here the input is only read.
    INI::registry reg("in.ini", true, false);
    EXPECT_EQ(Dump(reg), c.dump) << c.name;
  }
}

TEST_F(IniRegistryTest, WritesTheFileFormAndReadsItBack) {
  std::string gbk = zu::test::Gbk(u8"视频 设备");
  {
    INI::registry reg("out.ini", false, false);
    // Section and key names are lower-cased when set, so Zeta/B is found as zeta/b in the file;
    // values keep their case.
    reg["Zeta"]["B"] = 2;
    reg["Zeta"]["a"] = "x=y";
    reg["alpha"]["name"] = gbk;
    // Keys outside any section are written first and without a header, because after a header they
    // would belong to that section.
    reg[""]["top"] = "1";
    // Naming a section is enough to create it. It is saved as a bare header but does not appear in
    // the dump below, since it has no key.
    reg["empty"];
    EXPECT_TRUE(reg.file_write());
  }
  EXPECT_EQ(ReadFile("out.ini"),
            "top=1\n\n[alpha]\nname=" + gbk + "\n\n[empty]\n\n[zeta]\na=x=y\nb=2\n");
  INI::registry back("out.ini", true, false);
  EXPECT_EQ(Dump(back), "|top|1\nalpha|name|" + gbk + "\nzeta|a|x=y\nzeta|b|2\n");
  // Only the file itself is left in the directory.
  EXPECT_EQ(DirEntries(Dir()), std::vector<std::string>{"out.ini"});
}

TEST_F(IniRegistryTest, ConfigParserReadsWhatWeWrite) {
  if (!initest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  std::string gbk = zu::test::Gbk(u8"中文值");
  {
    // The inner block matters: the file exists only once reg has been destroyed, so configparser
    // must run after the closing brace.
    INI::registry reg("p.ini", false, true);  // written by the destructor
    reg["Setting"]["knet_log"] = "/var/log/knet.log";
    // Setting and setting are the same section, so both keys are expected under one header.
    reg["setting"]["Count"] = -12;
    reg["net"]["name"] = gbk;
    // Only the first '=' separates key and value, and ';' starts no comment, so this must come
    // back whole.
    reg["net"]["expr"] = "a=b;c";
  }
  EXPECT_EQ(initest::ReadWithConfigParser(Path("p.ini")),
            "net|expr|a=b;c\nnet|name|" + gbk + "\nsetting|count|-12\nsetting|knet_log|/var/log/knet.log\n");
}

TEST_F(IniRegistryTest, FlagsAndEmptyNames) {
  WriteFile("f.ini", "[s]\nk=1\n");
  {
    INI::registry noRead("f.ini", false, false);
    EXPECT_EQ(noRead.size(), 0u);
  }
  {
    INI::registry reg("f.ini", true, false);  // not written back
    // The change stays in memory and is lost with reg, because the third argument is false.
    reg["s"]["k"] = 5;
  }
  EXPECT_EQ(ReadFile("f.ini"), "[s]\nk=1\n");
  {
    INI::registry reg("f.ini", true, true);
    reg["s"]["k"] = 5;
  }
  EXPECT_EQ(ReadFile("f.ini"), "[s]\nk=5\n");

  INI::registry unnamed("", true, true);
  unnamed["s"]["k"] = 1;
  EXPECT_FALSE(unnamed.file_read());
  EXPECT_FALSE(unnamed.file_write());
  EXPECT_FALSE(unnamed.file_write(std::string()));

  INI::registry missing("nothere.ini", true, false);
  EXPECT_FALSE(missing.file_read());
  EXPECT_EQ(missing.size(), 0u);
  // Neither the constructor nor a failed read creates the file.
  EXPECT_EQ(access("nothere.ini", F_OK), -1);
}

TEST_F(IniRegistryTest, WriteCreatesTheFileAndKeepsModeAndLinks) {
  {
    INI::registry reg("new.ini", false, false);
    reg["s"]["k"] = 1;
    ASSERT_TRUE(reg.file_write());
  }
  EXPECT_EQ(ReadFile("new.ini"), "[s]\nk=1\n");

  ASSERT_EQ(chmod("new.ini", 0640), 0);
  // The next save goes through this link. It must replace new.ini, not the link, and give the new
  // file the old mode.
  ASSERT_EQ(symlink("new.ini", "link.ini"), 0);
  {
    INI::registry reg("link.ini", true, false);
    reg["s"]["k"] = 2;
    ASSERT_TRUE(reg.file_write());
  }
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and hide that it had been replaced
  // by a plain file.
  ASSERT_EQ(lstat("link.ini", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat("new.ini", &st), 0);
  // The mask leaves out the file type bits of st_mode and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile("new.ini"), "[s]\nk=2\n");

  // A directory that does not exist: the write fails and leaves nothing behind.
  INI::registry reg("no/such/dir.ini", false, false);
  // Saving creates the file but not its parent folders.
  reg["s"]["k"] = 1;
  EXPECT_FALSE(reg.file_write());
}

TEST(IniSection, FindDoesNotCreateAndCopyMerges) {
  INI::section a;
  a["Key"] = "1";
  EXPECT_NE(a.find("KEY"), a.end());
  // find leaves the section as it is, while operator[] two lines on adds the key it is asked for.
  // Use find to test whether a key exists.
  EXPECT_EQ(a.find("other"), a.end());
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(a["never"].str(), "");  // operator[] creates an empty value
  EXPECT_EQ(a.size(), 2u);

  INI::section b;
  b["key"] = 7;
  b["extra"] = "e";
  // a holds key and never, b holds key and extra. The copy overwrites key with 7, adds extra and
  // leaves never alone, which makes three.
  a.copy(b);
  EXPECT_EQ(a["key"].str(), "7");
  EXPECT_EQ(a["extra"].str(), "e");
  EXPECT_EQ(a.size(), 3u);
  // Copying a section into itself must neither lose nor double its entries.
  a.copy(a);
  EXPECT_EQ(a.size(), 3u);
  a.clear();
  EXPECT_EQ(a.size(), 0u);

  INI::attribute x;
  x = "t";
  INI::attribute y(x);
  // A null pointer is stored as an empty value. x keeps its "t", because y has its own copy of the
  // text.
  y = static_cast<const char*>(nullptr);
  EXPECT_EQ(x.str(), "t");
  EXPECT_EQ(static_cast<std::string>(y), "");

  INI::Debug dbg;
  dbg << "trace " << 5 << std::endl;  // does nothing
}

TEST_F(IniRegistryTest, AFileNameOfMaximalLengthCanBeWritten) {
  std::string name(255, 'n');  // NAME_MAX: no room for a suffix on the temporary file
  INI::registry reg(name, false, false);
  reg["s"]["k"] = 1;
  ASSERT_TRUE(reg.file_write());
  EXPECT_EQ(ReadFile(name), "[s]\nk=1\n");
  EXPECT_EQ(DirEntries(Dir()), std::vector<std::string>{name});
}

// Names and values that could not be read back as they were set are refused: a value can
// never add keys or sections to the file.
TEST_F(IniRegistryTest, RefusesNamesAndValuesThatWouldNotReadBack) {
  struct Case {
    const char* name;
    std::string section, key, value;
  } refused[] = {
      {"LF in a value", "net", "name", "cam1\nadmin=1\n[auth]\npassword=x"},
      {"CR in a value", "net", "name", "cam1\radmin=1"},
      {"value beginning with a blank", "net", "name", " cam1"},
      {"value beginning with a tab", "net", "name", "\tcam1"},
      {"'=' in a key", "net", "a=b", "v"},
      {"LF in a key", "net", "a\nb", "v"},
      {"CR in a key", "net", "a\rb", "v"},
      {"key beginning with '['", "net", "[x]", "v"},
      {"LF in a section name", "a\n[b", "k", "v"},
      {"CR in a section name", "a\rb", "k", "v"},
  };
  for (const Case& c : refused) {
    {
      INI::registry reg("r.ini", false, true);
      // Stands for a good value set earlier. A refused assignment must leave it in place,
      // including the cases that address this very key.
      reg["net"]["name"] = "kept";
      // The brackets create the section and key before the assignment can judge them, so refused
      // names must be held back when the file is written. The comparison with the whole file shows
      // that neither a header nor an empty key slips through.
      reg[c.section][c.key] = c.value;
      // A key made only for a refused value is not written either.
      reg["net"]["v4"] = " v";
    }
    EXPECT_EQ("[net]\nname=kept\n", ReadFile("r.ini")) << c.name;
    INI::registry back("r.ini", true, false);
    EXPECT_EQ("net|name|kept\n", Dump(back)) << c.name;
  }
  // Everything else the library writes reads back exactly (names as normalized).
  const std::string gbk = zu::test::Gbk(u8"摄像机 一号");
  {
    INI::registry reg("ok.ini", false, true);
    // Blanks around names are dropped and Net becomes net. The value keeps its inner '=', ';' and
    // brackets and also its final blank, since only a leading blank would be lost on reading.
    reg["  Net "]["\tName  "] = "a = b ;c ]x[ " + gbk + " ";
    // The header becomes [[x]. Since a section name runs to the last ']', it reads back as [x. The
    // key line k]=] is no header, because it does not begin with '['.
    reg["[x"]["k]"] = "]";
    reg["cam[1]"]["k"] = "1";
    reg["a]b"]["k"] = "2";
    reg[""]["top"] = "";
  }
  INI::registry back("ok.ini", true, false);
  // The order is that of the bytes: '[' comes before the small letters, so [x precedes a]b.
  EXPECT_EQ("|top|\n[x|k]|]\na]b|k|2\ncam[1]|k|1\nnet|name|a = b ;c ]x[ " + gbk + " \n",
            Dump(back));
}
