// Values through a reload, refused values and documents, saving and its failures, observers.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "ConfigTestUtil.h"
#include "ZuTestSupport.h"

using namespace zu::test;

namespace {

// Checks values on their way through a store: set, saved, reloaded and read back, refused when
// malformed or out of range, and reported to observers. The fixture keeps one store open on v.xml,
// and Reload closes and reopens it so that what is read next comes from the file. Tests of
// refusals take the file's text beforehand and compare it afterwards, because a refusal must
// change nothing on disk. The closing test needs no file: it passes the largest streams of one
// memory store to another and compares them byte for byte.
class ValuesTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file = Path("v.xml");
    cfg = OpenCfg(file);
    ASSERT_NE(cfg, nullptr);
  }
  void Reload() {
    // Closing first matters: assigning the new store directly would open the file while the old
    // store was still open on it.
    cfg.reset();
    cfg = OpenCfg(file);
    ASSERT_NE(cfg, nullptr);
  }
  void RegString(const std::string& key, int max = 256) {
    ASSERT_EQ(zuCfgRegistAttribValueString(cfg.get(), key.c_str(), max, nullptr, nullptr), 0);
  }
  std::string file;
  CfgPtr cfg;
};

TEST_F(ValuesTest, StringsSurviveAReload) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    std::string back;  // what the getter gives (blanks for '&')
  };
  // 127 two-byte characters and an x make 255 bytes, the longest value taken even with a
  // registered maximum of 256; a later test has 256 refused.
  std::string gbk255;
  while (gbk255.size() < 254) gbk255 += Gbk(u8"中");
  gbk255 += "x";
  // A blank is stored as an ampersand, so x&y cannot be told from x y once it is stored and comes
  // back with the blank.
  const std::vector<Case> cases = {
      {"gbk key with 5C trail", "root\\" + Hex("81 5c") + "\\a", Gbk(u8"值"), Gbk(u8"值")},
      {"last GBK row", "root\\" + Hex("fe 50"), Hex("fe 40 fe fe"), Hex("fe 40 fe fe")},
      {"blanks", "root\\s\\blank", "a b  c", "a b  c"},
      {"ampersand reads as blank", "root\\s\\amp", "x&y", "x y"},
      {"markup characters", "root\\s\\markup", "<a href=\"x\">", "<a href=\"x\">"},
      {"255 bytes of GBK", "root\\s\\long", gbk255, gbk255},
      {"empty first child", "root\\e\\first", "", ""},
      {"empty later child", "root\\e\\second", "", ""},
  };
  for (const Case& c : cases) {
    RegString(c.key);
    std::string v = c.value;
    ASSERT_EQ(zuCfgSetAttribValueString(cfg.get(), c.key.c_str(), &v[0]), ZU_ErrSuccess) << c.name;
  }
  // A repeated set leaves the file as it was.
  std::string before = ReadFile(file);
  std::string v = cases[0].value;
  ASSERT_EQ(zuCfgSetAttribValueString(cfg.get(), cases[0].key.c_str(), &v[0]), ZU_ErrSuccess);
  EXPECT_EQ(ReadFile(file), before);
  Reload();
  for (const Case& c : cases) {
    // The marker gives the empty cases their meaning: the getter must write an empty text, not
    // skip the copy.
    char out[512] = "untouched";
    EXPECT_EQ(zuCfgGetAttribValueString(cfg.get(), c.key.c_str(), out), ZU_ErrSuccess) << c.name;
    EXPECT_EQ(ToHex(out), ToHex(c.back)) << c.name;
  }
}

TEST_F(ValuesTest, NumbersAndTimesSurviveAReload) {
  ZuAttribFloatRange fr = {-FLT_MAX, FLT_MAX};
  ASSERT_EQ(zuCfgRegistAttribValueFloat(cfg.get(), "root\\f\\max", fr, nullptr, 0), 0);
  ASSERT_EQ(zuCfgRegistAttribValueFloat(cfg.get(), "root\\f\\small", fr, nullptr, 0), 0);
  ASSERT_EQ(zuCfgRegistAttribValueInt(cfg.get(), "root\\i", IntRange(INT32_MIN, INT32_MAX), nullptr, 0), 0);
  ASSERT_EQ(zuCfgSetAttribValueFloat(cfg.get(), "root\\f\\max", FLT_MAX), ZU_ErrSuccess);
  ASSERT_EQ(zuCfgSetAttribValueFloat(cfg.get(), "root\\f\\small", -2.5f), ZU_ErrSuccess);
  ASSERT_EQ(zuCfgSetAttribValueInt(cfg.get(), "root\\i", INT32_MIN), ZU_ErrSuccess);
  // Bool, enum and time keys are set here without a registration; the int and string setters
  // refuse that, as the next test shows.
  ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\b", 1), ZU_ErrSuccess);
  ASSERT_EQ(zuCfgSetAttribValueEnum(cfg.get(), "root\\e", -7), ZU_ErrSuccess);
  ZuSystemTime t = {2024, 5, 0, 6, 7, 8, 9, 10};
  ASSERT_EQ(zuCfgSetAttribValueTime(cfg.get(), "root\\t", &t), ZU_ErrSuccess);
  EXPECT_NE(ReadFile(file).find("Time:07_08_09"), std::string::npos);
  Reload();
  float f = 0;
  EXPECT_EQ(zuCfgGetAttribValueFloat(cfg.get(), "root\\f\\max", &f), ZU_ErrSuccess);
  EXPECT_EQ(f, FLT_MAX);
  EXPECT_EQ(zuCfgGetAttribValueFloat(cfg.get(), "root\\f\\small", &f), ZU_ErrSuccess);
  EXPECT_EQ(f, -2.5f);
  int n = 0;
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg.get(), "root\\i", &n), ZU_ErrSuccess);
  EXPECT_EQ(n, INT32_MIN);
  EXPECT_EQ(zuCfgGetAttribValueBool(cfg.get(), "root\\b", &n), ZU_ErrSuccess);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg.get(), "root\\e", &n), ZU_ErrSuccess);
  EXPECT_EQ(n, -7);
  // Nonzero fields outside the time of day show that the getter fills in three fields of the
  // record and keeps the rest.
  ZuSystemTime back = {1, 2, 3, 4, 0, 0, 0, 5};
  EXPECT_EQ(zuCfgGetAttribValueTime(cfg.get(), "root\\t", &back), ZU_ErrSuccess);
  EXPECT_EQ(back.wYear, 1);  // only hour, minute and second are stored
  EXPECT_EQ(back.wHour, 7);
  EXPECT_EQ(back.wMinute, 8);
  EXPECT_EQ(back.wSecond, 9);
  EXPECT_EQ(back.wMilliseconds, 5);
}

// Each refused setter must leave no trace: one comparison of the file after the refusals covers
// them together, and a reload then shows that the document still opens.
TEST_F(ValuesTest, RefusedValuesLeaveTheFileLoadable) {
  RegString("root\\s", 10);
  ASSERT_EQ(zuCfgRegistAttribValueInt(cfg.get(), "root\\n", IntRange(1, 10), nullptr, 5), 0);
  ASSERT_EQ(zuCfgRegistAttribValueString(cfg.get(), "root\\big", 256, nullptr, nullptr), 0);
  ZuAttribFloatRange fr = {0, 1};
  ASSERT_EQ(zuCfgRegistAttribValueFloat(cfg.get(), "root\\f", fr, nullptr, 0), 0);
  char ok[] = "fine";
  ASSERT_EQ(zuCfgSetAttribValueString(cfg.get(), "root\\s", ok), ZU_ErrSuccess);
  const std::string before = ReadFile(file);

  struct Case {
    const char* name;
    std::string key;
    std::string value;  // string setter unless empty key type below
    ZuErr want;
  };
  // D6 followed by 20 is broken because a GBK trail byte starts at 40. Several of the refused key
  // characters have a meaning in markup, where each part of a key becomes an element name.
  const std::vector<Case> strings = {
      {"longer than the registered maximum", "root\\s", "01234567890", ZU_ErrParamerErr},
      {"256 bytes", "root\\big", std::string(256, 'x'), ZU_ErrParamerErr},
      {"tab", "root\\s", "a\tb", ZU_ErrParamerErr},
      {"line feed", "root\\s", "a\nb", ZU_ErrParamerErr},
      {"lone lead byte at the end", "root\\s", "ab" + Hex("d6"), ZU_ErrParamerErr},
      {"broken trail", "root\\s", Hex("d6 20"), ZU_ErrParamerErr},
      {"byte FF", "root\\s", Hex("ff"), ZU_ErrParamerErr},
      {"unregistered", "root\\other", "x", ZU_ErrParamerErr},
      {"key with a blank", "root\\a b", "x", ZU_ErrParamerErr},
      {"key with ampersand", "root\\a&b", "x", ZU_ErrParamerErr},
      {"key with less-than", "root\\a<b", "x", ZU_ErrParamerErr},
      {"key with quote", "root\\a'b", "x", ZU_ErrParamerErr},
      {"key with slash", "root\\a/b", "x", ZU_ErrParamerErr},
      {"key with leading bang", "root\\!a", "x", ZU_ErrParamerErr},
      {"key with leading question mark", "root\\?a", "x", ZU_ErrParamerErr},
      {"key with control byte", "root\\a\x01", "x", ZU_ErrParamerErr},
  };
  for (const Case& c : strings) {
    std::string v = c.value;
    EXPECT_EQ(zuCfgSetAttribValueString(cfg.get(), c.key.c_str(), &v[0]), c.want) << c.name;
  }
  EXPECT_EQ(zuCfgSetAttribValueInt(cfg.get(), "root\\n", 0), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgSetAttribValueInt(cfg.get(), "root\\n", 11), ZU_ErrParamerErr);
  // NaN compares false with both bounds, so a check of the form below minimum or above maximum
  // would let it through.
  EXPECT_EQ(zuCfgSetAttribValueFloat(cfg.get(), "root\\f", std::nanf("")), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgSetAttribValueFloat(cfg.get(), "root\\n", 5.0f), ZU_ErrParamerErr);  // int key
  EXPECT_EQ(zuCfgSetAttribValueInt(cfg.get(), "root\\unregistered", 1), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgSetAttribValueBool(cfg.get(), nullptr, 1), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgSetAttribValueTime(cfg.get(), "root\\t", nullptr), ZU_ErrParamerErr);
  // A path outside root is reported by this setter as ZU_ErrNotExist, whereas registering such a
  // key gives ZU_ErrParamerErr.
  EXPECT_EQ(zuCfgSetAttribValueBool(cfg.get(), "other\\b", 1), ZU_ErrNotExist);
  std::string deep = "root";
  // root and 128 parts below it make 129 levels. The test of a store's own streams shows that 128
  // still work.
  for (int i = 0; i < 128; ++i) deep += "\\d";
  EXPECT_EQ(zuCfgSetAttribValueBool(cfg.get(), deep.c_str(), 1), ZU_ErrParamerErr);
  EXPECT_EQ(ReadFile(file), before);
  // An int key registered 1..10 takes both bounds.
  EXPECT_EQ(zuCfgSetAttribValueInt(cfg.get(), "root\\n", 1), ZU_ErrSuccess);
  EXPECT_EQ(zuCfgSetAttribValueInt(cfg.get(), "root\\n", 10), ZU_ErrSuccess);
  Reload();
  char out[512];
  EXPECT_EQ(zuCfgGetAttribValueString(cfg.get(), "root\\s", out), ZU_ErrSuccess);
  EXPECT_STREQ(out, "fine");
}

TEST_F(ValuesTest, UnreadableDocumentsAreRefusedAndKept) {
  const std::vector<std::pair<const char*, std::string>> docs = {
      {"not XML", "<root><a>1</b></root>"},
      {"reference to a control byte", "<root><a>&#x4101;</a></root>"},
      {"reference below 256", "<root><a>&#xe9;</a></root>"},
      {"entity in a name", "<root><a&amp;b>1</a&amp;b></root>"},
      {"blank from a reference", "<root><a>x&#x20;y</a></root>"},
      {"lone lead byte", "<root><a>1" + Hex("d6") + "</a></root>"},
      {"byte FF", "<root><a>" + Hex("ff") + "</a></root>"},
      {"too deep", [] {
         std::string s = "<root>";
         // 130 elements under root make 131 levels, above the 128 that a key may have.
         for (int i = 0; i < 130; ++i) s += "<d>";
         for (int i = 0; i < 130; ++i) s += "</d>";
         return s + "</root>";
       }()},
      {"no root", "<other><a>1</a></other>"},
      {"attribute name with markup", "<root><a b<&amp;=\"1\">1</a></root>"},
      {"declaration other than a comment", "<root><!ENTITY x &amp;><a>1</a></root>"},
  };
  ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\keep", 1), ZU_ErrSuccess);
  const std::string before = ReadFile(file);
  for (const auto& d : docs) {
    std::string text = d.second;
    // A refused stream may not touch the current tree either: root\keep is read after each
    // attempt, and the file is compared once after the loop.
    EXPECT_EQ(zuCfgLoadValStream(cfg.get(), &text[0]), ZU_ErrNullReturn) << d.first;
    int v = 0;
    EXPECT_EQ(zuCfgGetAttribValueBool(cfg.get(), "root\\keep", &v), ZU_ErrSuccess) << d.first;
    EXPECT_EQ(v, 1) << d.first;
  }
  EXPECT_EQ(ReadFile(file), before);
  char* none = nullptr;
  EXPECT_EQ(zuCfgLoadValStream(cfg.get(), none), ZU_ErrNullReturn);

  // A file that does not load is kept aside before the first save replaces it.
  cfg.reset();
  WriteFile(file, docs[0].second);
  cfg = OpenCfg(file);
  ASSERT_NE(cfg, nullptr);
  int v = 0;
  // The store starts with a fresh tree, so the old key is not there, while the file keeps its text
  // until a save.
  EXPECT_EQ(zuCfgGetAttribValueBool(cfg.get(), "root\\keep", &v), ZU_ErrNotExist);
  EXPECT_EQ(ReadFile(file), docs[0].second);
  ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\new", 1), ZU_ErrSuccess);
  EXPECT_EQ(ReadFile(file + ".bad"), docs[0].second);
  EXPECT_NE(ReadFile(file).find("<new>"), std::string::npos);
}

// Streams come from peers: an element with many attributes costs the parser their square
// (4.8 s of CPU for 430 KB before the bound). A stream with more than 256 on one element is
// refused, its parse stopped at the bound; up to 256 still load, and what a store loaded from
// its file (any number) another store copies.
TEST_F(ValuesTest, StreamsWithManyAttributesOnAnElementAreRefusedCheaply) {
  // stream(2) gives an element a with a0 and a1, each set to 1. The names are distinct because a
  // repeated attribute would make the text malformed and refused for another reason.
  auto stream = [](int attributes) {
    std::string s = "<?xml version=\"1.0\" encoding=\"GBK\"?><root><a";
    for (int i = 0; i < attributes; ++i) s += " a" + std::to_string(i) + "=\"1\"";
    return s + ">1</a></root>";
  };
  // White space ahead of the declaration is accepted too, although strict XML wants the
  // declaration first.
  std::string fits = "\n " + stream(256);
  EXPECT_EQ(zuCfgLoadValStream(cfg.get(), &fits[0]), ZU_ErrSuccess);
  std::string over = stream(257);
  EXPECT_EQ(zuCfgLoadValStream(cfg.get(), &over[0]), ZU_ErrNullReturn);
  EXPECT_EQ(zuCfgLoadAddStream(cfg.get(), &over[0]), ZU_ErrNullReturn);

  // The same element where one parser sees markup and another a declaration's text: in a
  // DOCTYPE's system literal, or in a comment within the DOCTYPE. The stream is read by the
  // parse that bounds it, and a DOCTYPE is refused whatever it holds.
  auto element = [](int attributes) {
    // The values are empty and in single quotes: a double quote would close the system literal
    // that holds this element in the second hidden text.
    std::string s = "<a";
    for (int i = 0; i < attributes; ++i) s += " a" + std::to_string(i) + "=''";
    return s + "/>";
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
  const std::string hidden[] = {
      stream(40000),
      decl + "<!DOCTYPE root SYSTEM \"x>" + element(40000) + "\"><root><b>1</b></root>",
      decl + "<!DOCTYPE root [<!-- >" + element(40000) + " -->]><root><b>1</b></root>",
  };
  // No element here has an attribute, so the DOCTYPE alone causes the refusal.
  for (const char* doctype : {"<!DOCTYPE root>", "<!DOCTYPE root SYSTEM \"x\">"}) {
    std::string text = decl + doctype + "<root><b>1</b></root>";
    EXPECT_EQ(zuCfgLoadValStream(cfg.get(), &text[0]), ZU_ErrNullReturn) << doctype;
  }
  int refused = 0;
  const double cpu = ChildCpuSeconds(
      [&] {
        HZUConfig h = zuCfgCreate(nullptr, nullptr);
        int n = 0;
        for (const std::string& text : hidden) {
          std::string big = text;
          // Three texts, each given to both loaders, make the 6 refusals expected below. The
          // loaders take writable text, hence the copy.
          n += zuCfgLoadValStream(h, &big[0]) == ZU_ErrNullReturn;
          n += zuCfgLoadAddStream(h, &big[0]) == ZU_ErrNullReturn;
        }
        zuCfgDestroy(h);
        return n;
      },
      30, &refused);
  EXPECT_EQ(6, refused) << "-1: the child was killed";
  // The time limit is the real test: a loader that parsed the 40000 attributes fully and then
  // refused would return the same codes.
  EXPECT_LT(cpu, zu::test::CpuAllowance(0.5)) << "CPU seconds";

  // A file whose element has 40 (and 300) attributes: its store's stream loads in another
  // store, and a copy takes it whole.
  for (int n : {40, 300}) {
    WriteFile(file, stream(n));
    auto from = OpenCfg(file);
    ASSERT_NE(from, nullptr);
    auto to = MemoryCfg();
    std::string values = zuCfgGetValStream(from.get(), nullptr);
    EXPECT_NE(values.find("a39=\"1\""), std::string::npos) << n;
    // 300 attributes are over the stream bound, so that text is not offered as a stream; the copy
    // below must still carry it.
    if (n <= 256) {
      EXPECT_EQ(zuCfgLoadValStream(to.get(), &values[0]), ZU_ErrSuccess) << n;
    }
    auto copy = MemoryCfg();
    EXPECT_EQ(zuCfgCopy(copy.get(), from.get()), ZU_ErrSuccess) << n;
    EXPECT_EQ(zuCfgGetValStream(copy.get(), nullptr), values) << n;
  }
}

TEST_F(ValuesTest, LoadedStreamReplacesTheTreeAndSaves) {
  char text[] = "<?xml version=\"1.0\" encoding=\"GBK\"?><root><a><b>5</b></a></root>";
  ASSERT_EQ(zuCfgLoadValStream(cfg.get(), text), ZU_ErrSuccess);
  int v = 0;
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg.get(), "root\\a\\b", &v), ZU_ErrSuccess);
  EXPECT_EQ(v, 5);
  // Opening tags are indented by depth, a value starts on a line of its own, and closing tags are
  // not indented.
  EXPECT_EQ(ReadFile(file),
            "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root>\n <a>\n  <b>\n5</b>\n</a>\n</root>\n");
  // A hand-written value with a blank splits into two words: not one value.
  char split[] = "<root><a>1 2</a><c><d>1</d></c></root>";
  ASSERT_EQ(zuCfgLoadValStream(cfg.get(), split), ZU_ErrSuccess);
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg.get(), "root\\a", &v), ZU_ErrTypeErr);
  // The getter refuses the text, but the stream still carries it as loaded.
  EXPECT_NE(std::string(zuCfgGetValStream(cfg.get(), nullptr)).find("\n1 2</a>"), std::string::npos);
  // A branch is not a leaf: setting it does not drop the keys below it.
  EXPECT_EQ(zuCfgSetAttribValueEnum(cfg.get(), "root\\c", 1), ZU_ErrTypeErr);
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg.get(), "root\\c\\d", &v), ZU_ErrSuccess);
}

// Nothing is set in this test, so each value read comes from a registered default; without one, as
// for root\none, the answer is ZU_ErrNotExist.
TEST_F(ValuesTest, GettersFallBackToTheRegistration) {
  ASSERT_EQ(zuCfgRegistAttribValueInt(cfg.get(), "root\\n", IntRange(1, 10), nullptr, 7), 0);
  char def[] = "a b";
  ASSERT_EQ(zuCfgRegistAttribValueString(cfg.get(), "root\\s", 20, nullptr, def), 0);
  int v = 0;
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg.get(), "root\\n", &v), ZU_ErrSuccess);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(zuCfgGetAttribValueBool(cfg.get(), "root\\n", &v), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg.get(), "root\\none", &v), ZU_ErrNotExist);
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg.get(), "root\\a b", &v), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg.get(), "root\\n", nullptr), ZU_ErrParamerErr);
  char out[512];
  EXPECT_EQ(zuCfgGetAttribValueString(cfg.get(), "root\\s", out), ZU_ErrSuccess);
  EXPECT_STREQ(out, "a b");
  EXPECT_EQ(zuCfgGetAttribValueInt(nullptr, "root\\n", &v), ZU_ErrParamerErr);
}

// Loading a stream gets past the 255-byte limit of the setter, so the getter needs its own: 511
// bytes and a terminator fill a 512-byte buffer, and 512 are refused with the buffer untouched.
TEST_F(ValuesTest, LongStoredTextIsNotCopied) {
  std::string text = "<root><s>" + std::string(512, 'x') + "</s><t>" + std::string(511, 'y') +
                     "</t></root>";
  ASSERT_EQ(zuCfgLoadValStream(cfg.get(), &text[0]), ZU_ErrSuccess);
  char out[600] = "untouched";
  EXPECT_EQ(zuCfgGetAttribValueString(cfg.get(), "root\\s", out), ZU_ErrInfoTooLong);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(zuCfgGetAttribValueString(cfg.get(), "root\\t", out), ZU_ErrSuccess);
  EXPECT_EQ(std::strlen(out), 511u);
}

TEST_F(ValuesTest, DelayedSettersWaitForTheFlush) {
  RegString("root\\s", 256);
  const std::string before = ReadFile(file);
  ASSERT_EQ(zuCfgSetAttribValueDelayBool(cfg.get(), "root\\b", 1), ZU_ErrSuccess);
  // A literal: the setter must not write into the caller's text.
  ASSERT_EQ(zuCfgSetAttribValueDelayString(cfg.get(), "root\\s", const_cast<char*>("a b")),
            ZU_ErrSuccess);
  // Both values are in memory at this point and the file is unchanged; the flush is what writes
  // them.
  EXPECT_EQ(ReadFile(file), before);
  ASSERT_EQ(zuCfgFlush(cfg.get()), ZU_ErrSuccess);
  Reload();
  char out[512];
  EXPECT_EQ(zuCfgGetAttribValueString(cfg.get(), "root\\s", out), ZU_ErrSuccess);
  EXPECT_STREQ(out, "a b");
  int b = 0;
  EXPECT_EQ(zuCfgGetAttribValueBool(cfg.get(), "root\\b", &b), ZU_ErrSuccess);
  EXPECT_EQ(b, 1);
}

TEST_F(ValuesTest, FailedSaveKeepsTheOldFile) {
  ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\b", 1), ZU_ErrSuccess);
  chmod(file.c_str(), 0640);
  const std::string before = ReadFile(file);
  // The child gets its own copy of the store, so its failed sets do not alter the tree here. After
  // it ends, the parent still holds 1 and setting 0 is a real change.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default; when it is
    // ignored, the write fails with an error the store can report.
    signal(SIGXFSZ, SIG_IGN);
    // 16 bytes are fewer than the XML declaration needs, so no save can complete.
    struct rlimit lim = {16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    // One bit per check, so the exit status tells which ones failed: 6 would mean the second and
    // third.
    int code = 0;
    if (zuCfgSetAttribValueBool(cfg.get(), "root\\b", 0) != ZU_ErrOpenFileFailed) code |= 1;
    int v = 1;
    // The set reports the failed save but keeps the new value in memory.
    if (zuCfgGetAttribValueBool(cfg.get(), "root\\b", &v) != 0 || v != 0) code |= 2;
    if (zuCfgFlush(cfg.get()) != ZU_ErrOpenFileFailed) code |= 4;
    if (zuSaveFile(cfg.get()) != ZU_ErrOpenFileFailed) code |= 8;
    char text[] = "<root><x>1</x></root>";
    if (zuCfgLoadValStream(cfg.get(), text) != ZU_ErrOpenFileFailed) code |= 16;
    // _exit skips the destructors and exit handlers inherited from the test process.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(file), before);
  // The replacement keeps the file's mode and leaves no temporary behind.
  ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\b", 0), ZU_ErrSuccess);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::system(("test $(ls " + Dir() + " | wc -l) -eq 1").c_str()), 0);
}

// Shared with the observers through their user pointer. stopAt counts calls from 1; the default -1
// matches no call, since the list already has one entry at the first comparison.
struct ObserverLog {
  std::vector<std::string> calls;
  int stopAt = -1;
};

void Observer(HZUConfig, const char* key, void* value, void* user, int* flag) {
  auto* log = static_cast<ObserverLog*>(user);
  log->calls.push_back(key);
  if (static_cast<int>(log->calls.size()) == log->stopAt) *flag = 1;
}
// Same work under another address: observers are told apart by function, so a second entry needs a
// second function.
void Observer2(HZUConfig h, const char* key, void* value, void* user, int* flag) {
  Observer(h, key, value, user, flag);
}
// Logs the value, not the key, and reads it as text, so it may be attached only while string keys
// are being set.
void StringObserver(HZUConfig, const char*, void* value, void* user, int*) {
  static_cast<ObserverLog*>(user)->calls.push_back(static_cast<char*>(value));
}

// Each N is a separate function with an address of its own, enough to fill the observer table
// without writing 33 by hand.
template <int N>
void NumberedObserver(HZUConfig, const char*, void*, void*, int*) {}
template <size_t... I>
std::vector<zuCfgObserverCb> Numbered(std::index_sequence<I...>) {
  return {NumberedObserver<static_cast<int>(I)>...};
}

TEST_F(ValuesTest, ObserversSeeEverySetAndCanStopTheChain) {
  ObserverLog first, second;
  ASSERT_EQ(zuCfgRefObserver(cfg.get(), Observer, &second), ZU_ErrSuccess);
  // Attaching Observer again swaps its user value instead of adding an entry: the next set gives
  // one call in first, and the one in second comes from Observer2.
  ASSERT_EQ(zuCfgRefObserver(cfg.get(), Observer, &first), ZU_ErrSuccess);  // new user value
  ASSERT_EQ(zuCfgRefObserver(cfg.get(), Observer2, &second), ZU_ErrSuccess);
  ASSERT_EQ(zuCfgRefObserver(cfg.get(), nullptr, nullptr), ZU_ErrSuccess);
  ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\a", 1), ZU_ErrSuccess);
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 1u);
  first.stopAt = 2;
  // This is the second call logged in first, so the flag is raised and Observer2 is not reached.
  // The setter returns ZU_ErrParamerErr although the value has been stored.
  EXPECT_EQ(zuCfgSetAttribValueBool(cfg.get(), "root\\a", 0), ZU_ErrParamerErr);
  EXPECT_EQ(second.calls.size(), 1u);
  EXPECT_NE(ReadFile(file).find("0</a>"), std::string::npos);  // the value stays saved

  ASSERT_EQ(zuCfgReleaseAllObserver(cfg.get()), ZU_ErrSuccess);
  ObserverLog strings;
  ASSERT_EQ(zuCfgRefObserver(cfg.get(), StringObserver, &strings), ZU_ErrSuccess);
  RegString("root\\s");
  char v[] = "x y";
  ASSERT_EQ(zuCfgSetAttribValueDelayString(cfg.get(), "root\\s", v), ZU_ErrSuccess);
  ASSERT_EQ(zuCfgSetAttribValueString(cfg.get(), "root\\s", v), ZU_ErrSuccess);
  // The delayed setter hands observers the stored form with the ampersand, the direct one the
  // caller's text.
  EXPECT_EQ(strings.calls, (std::vector<std::string>{"x&y", "x y"}));
  EXPECT_STREQ(v, "x y");

  // Thirty-two observers fill the table; the 33rd, even one present, gives 21.
  ASSERT_EQ(zuCfgReleaseAllObserver(cfg.get()), ZU_ErrSuccess);
  const auto table = Numbered(std::make_index_sequence<33>());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zuCfgRefObserver(cfg.get(), table[i], nullptr), ZU_ErrSuccess);
  EXPECT_EQ(zuCfgRefObserver(cfg.get(), table[32], nullptr), ZU_ErrFULL);
  EXPECT_EQ(zuCfgRefObserver(cfg.get(), table[0], nullptr), ZU_ErrFULL);
  EXPECT_EQ(zuCfgRefObserver(nullptr, Observer, nullptr), ZU_ErrUnknow);
}

}  // namespace

namespace {

// The store's own streams at their largest, deepest and widest load in another store as a
// peer's stream and come back byte for byte: the deepest key, a thousand keys under one,
// 255-byte GBK values with blanks and descriptions of 1,023 bytes.
TEST(OwnStreamsTest, TheLargestDeepestAndWidestLoadAsAPeersStream) {
  CfgPtr a = MemoryCfg();
  // At 5 bytes a unit, 51 units make a value of 255 bytes and 204 units a description of 1020,
  // since another would pass 1,023.
  const std::string gbk = "\xd6\xd0\xce\xc4 ";  // two GBK characters and a blank
  std::string value;
  while (value.size() + gbk.size() <= 255) value += gbk;
  std::string info;
  while (info.size() + gbk.size() <= 1023) info += gbk;
  std::string deep = "root";
  // 127 parts below root give 128 levels, the deepest key taken; one more is refused in the test
  // of refused values.
  for (int i = 1; i < 128; ++i) deep += "\\d";
  std::vector<std::string> keys = {deep};
  for (int i = 0; i < 1000; ++i) keys.push_back("root\\wide\\k" + std::to_string(i));
  for (const std::string& key : keys) {
    std::string d = info, v = value;
    ASSERT_EQ(zuCfgRegistAttribValueString(a.get(), key.c_str(), 256, &d[0], nullptr),
              ZU_ErrSuccess) << key.size();
    ASSERT_EQ(zuCfgSetAttribValueDelayString(a.get(), key.c_str(), &v[0]), ZU_ErrSuccess);
  }
  const std::string values = zuCfgGetValStream(a.get(), nullptr);
  const std::string attributes = zuCfgGetAttStream(a.get(), nullptr);
  CfgPtr b = MemoryCfg();
  std::string copy = attributes;
  EXPECT_EQ(zuCfgLoadAddStream(b.get(), &copy[0]), ZU_ErrSuccess);
  // A plain comparison keeps a failure from printing both texts, each more than a megabyte long.
  EXPECT_TRUE(std::string(zuCfgGetAttStream(b.get(), nullptr)) == attributes);
  copy = values;
  ASSERT_EQ(zuCfgLoadValStream(b.get(), &copy[0]), ZU_ErrSuccess);
  EXPECT_TRUE(std::string(zuCfgGetValStream(b.get(), nullptr)) == values);
  char out[512];
  ASSERT_EQ(zuCfgGetAttribValueString(b.get(), deep.c_str(), out), ZU_ErrSuccess);
  EXPECT_EQ(value, out);
}

}  // namespace
