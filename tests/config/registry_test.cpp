// Key registry: queries, range texts, enumeration, attribute streams in and out, copies and
// stores on callbacks.

#include <cstring>
#include <string>
#include <vector>

#include "ConfigTestUtil.h"
#include "ZuTestSupport.h"

using namespace zu::test;

namespace {

// Checks the key registry of a store: what a registered key reports back, how it looks in the
// attribute stream, and how such a stream or a copy puts the same keys into another store. Enum
// and Range build range records and cut range texts out of the stream, and RegisterAll fills a
// store with a mix of keys for the round-trip and copy tests. The tests compare getter results,
// whole streams or enumerated key lists. The last test swaps the file for two callbacks that find
// their Saved record through the user value.
ZuAttribEnumRange Enum(const std::vector<std::pair<int, const char*>>& items) {
  ZuAttribEnumRange r;
  // strncpy adds no terminator when a description fills its 31 bytes, so the byte after them has
  // to be zero already.
  std::memset(&r, 0, sizeof r);
  r.nEumeItemCount = static_cast<int>(items.size());
  for (size_t i = 0; i < items.size() && i < 32; ++i) {
    r.nEnumValue[i] = items[i].first;
    std::strncpy(r.szEnumDescription[i], items[i].second, 31);
  }
  return r;
}

// Takes the first range in the stream, so the wanted key must be the first or only one with a
// range; both callers register a single key before they ask.
std::string Range(HZUConfig h, const char* key) {
  // The range text as the attribute stream shows it.
  std::string s = zuCfgGetAttStream(h, nullptr);
  std::string k = std::string("<AttribRange>");
  size_t a = s.find(k);
  size_t b = s.find("</AttribRange>", a);
  // The opening tag is 13 characters long: with it at 100 and the closing tag at 119, the text
  // starts at 113 and has 119 - 100 - 13 = 6 characters, as in 1:5-on.
  return s.substr(a + k.size(), b - a - k.size());
}

// Goes through enum, time, float, string and bool keys: what is given at registration must come
// back from the queries, and a refused registration must leave no key.
TEST(RegistryTest, RangeTextsAndQueries) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> items;
    const char* text;
  };
  // The text is the item count, a colon and value-description pairs joined by an ampersand, which
  // the stream shows escaped. In -20-far-below the first dash is a sign and the next one ends the
  // number, so the description keeps its own dash.
  const std::vector<Case> enums = {
      {"three items", {{0, "off"}, {1, "low"}, {2, "high"}}, "3:0-off&amp;1-low&amp;2-high"},
      {"one item", {{5, "on"}}, "1:5-on"},
      {"negative values", {{-1, "below"}, {-20, "far-below"}}, "2:-1-below&amp;-20-far-below"},
  };
  for (const Case& c : enums) {
    CfgPtr cfg = MemoryCfg();
    // The default 9 is in none of the lists, yet registration takes it: a default is not checked
    // against the items.
    ASSERT_EQ(zuCfgRegistAttribValueEnum(cfg.get(), "root\\mode", Enum(c.items), nullptr, 9), 0);
    EXPECT_EQ(Range(cfg.get(), "root\\mode"), c.text) << c.name;
    ZuAttribEnumRange back;
    // The filler is nonzero so that a field the getter fails to write cannot pass for a right
    // answer.
    std::memset(&back, 0x7f, sizeof back);
    ASSERT_EQ(zuCfgGetAttribRangeEnum(cfg.get(), "root\\mode", &back), ZU_ErrSuccess);
    ASSERT_EQ(back.nEumeItemCount, static_cast<int>(c.items.size())) << c.name;
    for (size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(back.nEnumValue[i], c.items[i].first);
      EXPECT_STREQ(back.szEnumDescription[i], c.items[i].second);
    }
    int d = 0;
    EXPECT_EQ(zuCfgGetAttribDefaultEnum(cfg.get(), "root\\mode", &d), ZU_ErrSuccess);
    EXPECT_EQ(d, 9);
  }

  CfgPtr cfg = MemoryCfg();
  ZuAttribSystemTimeRange tr;
  std::memset(&tr, 0, sizeof tr);
  tr.stValMin.wHour = 8;
  tr.stValMax.wHour = 18;
  tr.stValMax.wMinute = 30;
  ZuSystemTime def = {0, 0, 0, 0, 12, 1, 2, 0};
  ASSERT_EQ(zuCfgRegistAttribValueTime(cfg.get(), "root\\t", tr, nullptr, &def), 0);
  EXPECT_EQ(Range(cfg.get(), "root\\t"), "MaxTime:18_30_00-MinTime:08_00_00");
  ZuAttribSystemTimeRange tb;
  std::memset(&tb, 0, sizeof tb);
  // The range text carries no date, so the getter has to leave the year it finds in the record;
  // 2000 must still be there afterwards.
  tb.stValMin.wYear = 2000;
  ASSERT_EQ(zuCfgGetAttribRangeTime(cfg.get(), "root\\t", &tb), ZU_ErrSuccess);
  EXPECT_EQ(tb.stValMin.wYear, 2000);
  EXPECT_EQ(tb.stValMin.wHour, 8);
  EXPECT_EQ(tb.stValMax.wMinute, 30);
  ZuSystemTime got = {};
  EXPECT_EQ(zuCfgGetAttribDefaultTime(cfg.get(), "root\\t", &got), ZU_ErrSuccess);
  EXPECT_EQ(got.wHour, 12);
  EXPECT_EQ(got.wSecond, 2);
  EXPECT_EQ(zuCfgGetAttribDefaultTime(cfg.get(), "root\\t", nullptr), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgRegistAttribValueTime(cfg.get(), "root\\t", tr, nullptr, nullptr), ZU_ErrParamerErr);

  ZuAttribFloatRange fr = {-1.5f, 2.5f};
  ASSERT_EQ(zuCfgRegistAttribValueFloat(cfg.get(), "root\\f", fr, nullptr, 0.25f), 0);
  // The two failures differ: a key of another type gives ZU_ErrParamerErr, an unregistered key
  // ZU_ErrNotExist. Neither may write to the record, hence the marker 7.
  ZuAttribIntRange ir = {7, 7};
  EXPECT_EQ(zuCfgGetAttribRangeInt(cfg.get(), "root\\f", &ir), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgGetAttribRangeInt(cfg.get(), "root\\none", &ir), ZU_ErrNotExist);
  EXPECT_EQ(ir.nValMin, 7);
  ZuAttribFloatRange fb = {};
  EXPECT_EQ(zuCfgGetAttribRangeFloat(cfg.get(), "root\\f", &fb), ZU_ErrSuccess);
  EXPECT_EQ(fb.fltValMax, 2.5f);
  float fd = 0;
  EXPECT_EQ(zuCfgGetAttribDefaultFloat(cfg.get(), "root\\f", &fd), ZU_ErrSuccess);
  EXPECT_EQ(fd, 0.25f);

  char info[] = "two words";
  char sdef[] = "de fault";
  ASSERT_EQ(zuCfgRegistAttribValueString(cfg.get(), "root\\s", 32, info, sdef), 0);
  EXPECT_EQ(zuCfgRegistAttribValueString(cfg.get(), "root\\s2", 257, info, sdef), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgGetAttribType(cfg.get(), "root\\s2"), ZU_TypeUndef);
  char buf[1024];
  // Blanks are held as ampersands, as the stream check below shows. The second read checks that
  // turning them back does not damage the stored text.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(zuCfgGetAttribInfo(cfg.get(), "root\\s", buf), ZU_ErrSuccess);
    EXPECT_STREQ(buf, "two words");
  }
  EXPECT_NE(std::string(zuCfgGetAttStream(cfg.get(), nullptr)).find("two&amp;words"),
            std::string::npos);
  EXPECT_EQ(zuCfgGetAttribDefaultString(cfg.get(), "root\\s", buf), ZU_ErrSuccess);
  EXPECT_STREQ(buf, "de fault");
  EXPECT_EQ(zuCfgGetAttribDefaultString(cfg.get(), "root\\s", nullptr), ZU_ErrParamerErr);
  int len = 0;
  EXPECT_EQ(zuCfgGetAttribRangeString(cfg.get(), "root\\s", &len), ZU_ErrSuccess);
  EXPECT_EQ(len, 32);
  EXPECT_EQ(zuCfgGetAttribType(cfg.get(), "root\\a b"), ZU_TypeUndef);
  EXPECT_EQ(zuCfgGetAttribType(nullptr, "root\\s"), ZU_TypeUndef);

  // Refused registrations.
  char ctl[] = "a\tb";
  EXPECT_EQ(zuCfgRegistAttribValueBool(cfg.get(), "root\\b", ctl, 0), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgRegistAttribValueBool(cfg.get(), "other\\b", nullptr, 0), ZU_ErrParamerErr);
  EXPECT_EQ(zuCfgRegistAttribValueBool(cfg.get(), "root\\a b", nullptr, 0), ZU_ErrParamerErr);
  // A key of this name would look like its parent's own type element in the attribute stream.
  EXPECT_EQ(zuCfgRegistAttribValueBool(cfg.get(), "root\\AttribType", nullptr, 0), ZU_ErrParamerErr);
  std::string lone = "x" + Hex("d6");
  EXPECT_EQ(zuCfgRegistAttribValueString(cfg.get(), "root\\b", 9, nullptr, &lone[0]), ZU_ErrParamerErr);
  // Long texts are cut at character boundaries.
  std::string longInfo;
  while (longInfo.size() < 1100) longInfo += "xx" + Gbk(u8"中");
  ASSERT_EQ(zuCfgRegistAttribValueBool(cfg.get(), "root\\b", &longInfo[0], 0), 0);
  ASSERT_EQ(zuCfgGetAttribInfo(cfg.get(), "root\\b", buf), ZU_ErrSuccess);
  // The text repeats units of 4 bytes. 255 units give 1020 and the next xx reaches 1022; the
  // character after it would end at 1024, beyond the 1,023 bytes that fit with a terminator, so it
  // is dropped whole instead of cut in half.
  EXPECT_EQ(std::strlen(buf), 1022u);
}

TEST(RegistryTest, ReRegistrationKeepsThePlaceInTheEnumeration) {
  CfgPtr cfg = MemoryCfg();
  EXPECT_EQ(zuCfgEnumConfig(cfg.get()), nullptr);
  for (const char* k : {"root\\a", "root\\b", "root\\c"}) {
    ASSERT_EQ(zuCfgRegistAttribValueBool(cfg.get(), k, nullptr, 0), 0);
  }
  // Registering b again replaces its type and default but not its position: the list below still
  // has it between a and c.
  ASSERT_EQ(zuCfgRegistAttribValueInt(cfg.get(), "root\\b", IntRange(0, 3), nullptr, 2), 0);
  EXPECT_EQ(zuCfgGetAttribType(cfg.get(), "root\\b"), ZU_TypeUint32);
  int d = 0;
  EXPECT_EQ(zuCfgGetAttribDefaultBool(cfg.get(), "root\\b", &d), ZU_ErrParamerErr);
  std::vector<std::string> keys;
  EXPECT_EQ(zuCfgGetNextKey(cfg.get()), nullptr);  // no enumeration under way
  for (char* k = zuCfgEnumConfig(cfg.get()); k != nullptr; k = zuCfgGetNextKey(cfg.get())) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"root\\a", "root\\b", "root\\c"}));
  EXPECT_EQ(zuCfgFreeAttStream(cfg.get()), ZU_ErrSuccess);
  EXPECT_EQ(zuCfgGetAttribType(cfg.get(), "root\\c"), ZU_TypeBool);
}

// Every kind of key, a parent registered after its child, GBK and a 5C trail byte.
void RegisterAll(HZUConfig h) {
  char info[] = "port number";
  // The child goes in before its parent, which must still end up above it in the stream with its
  // own attributes.
  ASSERT_EQ(zuCfgRegistAttribValueInt(h, "root\\net\\port\\sub", IntRange(-5, 5), nullptr, -1), 0);
  ASSERT_EQ(zuCfgRegistAttribValueInt(h, "root\\net\\port", IntRange(1, 65535), info, 8000), 0);
  ZuAttribFloatRange fr = {-1.5f, 1e30f};
  ASSERT_EQ(zuCfgRegistAttribValueFloat(h, "root\\f", fr, nullptr, 0.5f), 0);
  // The last byte of this key is 5C, the same as the path separator, so a path must be split by
  // GBK character and not by byte.
  std::string gkey = "root\\" + Gbk(u8"名") + Hex("81 5c");
  std::string gdef = Gbk(u8"默认");
  ASSERT_EQ(zuCfgRegistAttribValueString(h, gkey.c_str(), 40, nullptr, &gdef[0]), 0);
  ASSERT_EQ(zuCfgRegistAttribValueEnum(h, "root\\e", Enum({{0, "off"}, {1, "on"}}), nullptr, 1), 0);
  ASSERT_EQ(zuCfgRegistAttribValueBool(h, "root\\b", nullptr, 1), 0);
  ZuAttribSystemTimeRange tr;
  std::memset(&tr, 0, sizeof tr);
  tr.stValMax.wHour = 23;
  ZuSystemTime def = {0, 0, 0, 0, 1, 2, 3, 0};
  ASSERT_EQ(zuCfgRegistAttribValueTime(h, "root\\t", tr, nullptr, &def), 0);
}

TEST(RegistryTest, AttributeStreamRegistersTheSameKeys) {
  CfgPtr a = MemoryCfg();
  RegisterAll(a.get());
  const std::string stream = zuCfgGetAttStream(a.get(), nullptr);
  // Attributes come before the sub-keys of a key.
  EXPECT_NE(stream.find("<port><AttribType>0</AttribType>"), std::string::npos) << stream;
  CfgPtr b = MemoryCfg();
  std::string copy = stream;
  ASSERT_EQ(zuCfgLoadAddStream(b.get(), &copy[0]), ZU_ErrSuccess);
  EXPECT_EQ(std::string(zuCfgGetAttStream(b.get(), nullptr)), stream);
  char buf[1024];
  ASSERT_EQ(zuCfgGetAttribInfo(b.get(), "root\\net\\port", buf), ZU_ErrSuccess);
  EXPECT_STREQ(buf, "port number");
  int d = 0;
  EXPECT_EQ(zuCfgGetAttribDefaultInt(b.get(), "root\\net\\port\\sub", &d), ZU_ErrSuccess);
  EXPECT_EQ(d, -1);
}

// Loading succeeds for each case in the table, even when a key is dropped for a bad type; what
// counts is which keys appear. Paths start at the root element wherever it sits, so x and y vanish
// from the nested case, and a parent is listed before its sub-key even if its attributes come
// later.
TEST(RegistryTest, StreamsInOtherShapesRegisterKeysFromRoot) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
  };
  const std::string port =
      "<port><AttribType>4</AttribType><AttribInfo></AttribInfo>"
      "<AttribDefault>1</AttribDefault><AttribRange></AttribRange></port>";
  const std::vector<Case> cases = {
      {"no declaration", "<root><a>" + port + "</a></root>", {"root\\a\\port"}},
      {"root nested", "<x><y><root>" + port + "</root></y></x>", {"root\\port"}},
      {"attributes after sub-keys",
       "<root><a><port><sub><AttribType>4</AttribType></sub><AttribType>0</AttribType>"
       "<AttribRange>1-2</AttribRange></port></a></root>",
       {"root\\a\\port", "root\\a\\port\\sub"}},
      {"type not a number", "<root><a><AttribType>x</AttribType></a></root>", {}},
      {"type out of range", "<root><a><AttribType>9</AttribType></a></root>", {}},
      {"keys inside an attribute are no keys",
       "<root><a><AttribType>4</AttribType><AttribInfo><b><AttribType>4</AttribType></b>"
       "</AttribInfo></a></root>",
       {"root\\a"}},
  };
  for (const Case& c : cases) {
    CfgPtr cfg = MemoryCfg();
    std::string text = c.text;
    ASSERT_EQ(zuCfgLoadAddStream(cfg.get(), &text[0]), ZU_ErrSuccess) << c.name;
    std::vector<std::string> keys;
    for (char* k = zuCfgEnumConfig(cfg.get()); k != nullptr; k = zuCfgGetNextKey(cfg.get())) {
      keys.push_back(k);
    }
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_NE(zuCfgGetAttStream(cfg.get(), nullptr), nullptr) << c.name;
  }
  CfgPtr cfg = MemoryCfg();
  for (std::string bad : {std::string("<a></a>"), std::string("<root><a></b></root>"), std::string("")}) {
    // An empty string still has its terminator at index 0, so the address passed is valid.
    EXPECT_EQ(zuCfgLoadAddStream(cfg.get(), &bad[0]), ZU_ErrNullReturn) << bad;
  }
  EXPECT_EQ(zuCfgLoadAddStream(nullptr, nullptr), ZU_ErrParamerErr);
}

TEST(RegistryTest, MalformedEnumRangesStayInsideTheRecord) {
  struct Case {
    const char* name;
    std::string range;
    int count;
    int firstValue;
    std::string firstDesc;
  };
  std::string many = "40:";
  for (int i = 0; i < 40; ++i) many += (i ? "&amp;" : "") + std::to_string(i) + "-d";
  // The count is held to both the 32 slots of the record and the items present: 40 becomes 32, and
  // 5 with two items becomes 2. An item without a dash still counts but reads as value 0 with no
  // description.
  const std::vector<Case> cases = {
      {"count over 32", many, 32, 0, "d"},
      {"count above the items present", "5:1-a&amp;2-b", 2, 1, "a"},
      {"no colon", "1-a", 0, 0, ""},
      {"no dash", "1:abc", 1, 0, ""},
      {"long description", "1:3-" + std::string(40, 'z'), 1, 3, std::string(31, 'z')},
  };
  for (const Case& c : cases) {
    CfgPtr cfg = MemoryCfg();
    std::string text = "<root><e><AttribType>3</AttribType><AttribRange>" + c.range +
                       "</AttribRange></e></root>";
    ASSERT_EQ(zuCfgLoadAddStream(cfg.get(), &text[0]), ZU_ErrSuccess) << c.name;
    ZuAttribEnumRange r;
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(zuCfgGetAttribRangeEnum(cfg.get(), "root\\e", &r), ZU_ErrSuccess) << c.name;
    EXPECT_EQ(r.nEumeItemCount, c.count) << c.name;
    EXPECT_EQ(r.nEnumValue[0], c.firstValue) << c.name;
    EXPECT_EQ(std::string(r.szEnumDescription[0]), c.firstDesc) << c.name;
  }
  // Time ranges without their separators leave the record as it was.
  CfgPtr cfg = MemoryCfg();
  std::string text = "<root><t><AttribType>5</AttribType><AttribRange>nothing</AttribRange></t></root>";
  ASSERT_EQ(zuCfgLoadAddStream(cfg.get(), &text[0]), ZU_ErrSuccess);
  ZuAttribSystemTimeRange tr;
  std::memset(&tr, 0, sizeof tr);
  EXPECT_EQ(zuCfgGetAttribRangeTime(cfg.get(), "root\\t", &tr), ZU_ErrSuccess);
  EXPECT_EQ(tr.stValMax.wHour, 0);
}

TEST(RegistryTest, StreamBuffersGrowToTheWholeText) {
  // Value documents around 1,024 bytes come back whole, with their final line break.
  for (int target : {1023, 1024, 1025}) {
    CfgPtr cfg = MemoryCfg();
    ASSERT_EQ(zuCfgRegistAttribValueString(cfg.get(), "root\\s", 256, nullptr, nullptr), 0);
    std::string v(1, 'x');
    ASSERT_EQ(zuCfgSetAttribValueString(cfg.get(), "root\\s", &v[0]), 0);
    int len = 0;
    int base = static_cast<int>(std::strlen(zuCfgGetValStream(cfg.get(), &len)));
    // Pad with further keys of known size until the text has the target length.
    int i = 0;
    while (base < target) {
      std::string key = "root\\k" + std::to_string(i++);
      int room = target - base;
      ASSERT_EQ(zuCfgSetAttribValueBool(cfg.get(), key.c_str(), 1), 0);
      base = static_cast<int>(std::strlen(zuCfgGetValStream(cfg.get(), &len)));
      // A key k7 adds 13 bytes and k12 adds 15, so the gap cannot jump from 30 or more past zero.
      // For 1023 the text grows from 63 to 1003 with 64 keys, and 20 more x in root\s close the
      // gap, one byte each.
      if (target - base < 30 && target - base > 0) {
        v += std::string(target - base, 'x');
        ASSERT_EQ(zuCfgSetAttribValueString(cfg.get(), "root\\s", &v[0]), 0);
        base = static_cast<int>(std::strlen(zuCfgGetValStream(cfg.get(), &len)));
      }
      (void)room;
    }
    ASSERT_EQ(base, target);
    const char* text = zuCfgGetValStream(cfg.get(), &len);
    // The length handed out counts the terminating zero, which strlen leaves out.
    EXPECT_EQ(len, target + 1);
    EXPECT_EQ(text[target - 1], '\n');
    EXPECT_EQ(zuCfgFreeValStream(cfg.get()), ZU_ErrSuccess);
  }
}

TEST(RegistryTest, CopyCarriesValuesKeysAndObservers) {
  CfgPtr src = MemoryCfg();
  RegisterAll(src.get());
  ASSERT_EQ(zuCfgSetAttribValueInt(src.get(), "root\\net\\port", 9000), 0);
  CfgPtr des = MemoryCfg();
  ASSERT_EQ(zuCfgCopy(des.get(), src.get()), ZU_ErrSuccess);
  int v = 0;
  EXPECT_EQ(zuCfgGetAttribValueInt(des.get(), "root\\net\\port", &v), ZU_ErrSuccess);
  EXPECT_EQ(v, 9000);
  EXPECT_EQ(zuCfgGetAttribType(des.get(), "root\\t"), ZU_TypeTime);
  EXPECT_EQ(std::string(zuCfgGetAttStream(des.get(), nullptr)),
            std::string(zuCfgGetAttStream(src.get(), nullptr)));
  // A null destination gives ZU_ErrUnknow here, not the ZU_ErrParamerErr that the loaders give for
  // a null store.
  EXPECT_EQ(zuCfgCopy(nullptr, src.get()), ZU_ErrUnknow);
}

struct Saved {
  std::vector<std::string> texts;
  std::vector<unsigned> lengths;
  const char* load = nullptr;
};

ZuErr SaveCb(char* text, unsigned int len, unsigned long user) {
  // The user value is an unsigned long, so this works where that type is as wide as a pointer, as
  // on 64-bit Linux.
  auto* s = reinterpret_cast<Saved*>(user);
  s->texts.push_back(text);
  s->lengths.push_back(len);
  return ZU_ErrSuccess;
}
char* LoadCb(unsigned long user) { return const_cast<char*>(reinterpret_cast<Saved*>(user)->load); }

TEST(RegistryTest, StoreOnCallbacksLoadsOnceAndSavesThroughTheCallback) {
  // Declared ahead of the store, so it outlives it: the callbacks reach this record through the
  // address passed as user value.
  Saved saved;
  saved.load = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root>\n <a>\n5</a>\n</root>\n";
  CfgPtr cfg(zuCfgCreateEx(SaveCb, LoadCb, nullptr, reinterpret_cast<unsigned long>(&saved)));
  ASSERT_NE(cfg, nullptr);
  int v = 0;
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg.get(), "root\\a", &v), ZU_ErrSuccess);
  EXPECT_EQ(v, 5);
  ASSERT_EQ(zuCfgSetAttribValueEnum(cfg.get(), "root\\a", 6), ZU_ErrSuccess);
  // One set gives exactly one save; creating the store and reading from it have saved nothing.
  ASSERT_EQ(saved.texts.size(), 1u);
  EXPECT_EQ(saved.texts[0], "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root>\n <a>\n6</a>\n</root>\n");
  EXPECT_EQ(saved.lengths[0], saved.texts[0].size() + 1);
  // A load callback with an unreadable text gives a fresh tree.
  Saved bad;
  bad.load = "<root><a>";
  CfgPtr fresh(zuCfgCreateEx(SaveCb, LoadCb, nullptr, reinterpret_cast<unsigned long>(&bad)));
  ASSERT_EQ(zuCfgFlush(fresh.get()), ZU_ErrSuccess);
  // The unclosed text was dropped without an error; the flush then writes an empty root.
  EXPECT_EQ(bad.texts.back(), "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<root />\n");
}

}  // namespace
