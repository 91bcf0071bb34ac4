/*
 * Checks that the older names of the library still work and lead to the same code as the current
 * ones. The first test reads the symbol table of the loaded library file and looks up the names of
 * a checked-in list in it. The second calls pairs from the ZU_COMPAT_FORWARDS table with zero
 * arguments and compares the answers. The remaining tests use real arguments: they mostly make an
 * object through one set of names, then use or destroy it through the other, which works only if
 * both share one object layout.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ZuTestSupport.h"
#include "compat/ZuCompatible.h"

namespace {

// One name per line, blank lines skipped. A list that can't be opened gives an empty vector, which
// the symbol test catches with its first assertion.
std::vector<std::string> Names() {
  std::vector<std::string> v;
  std::ifstream in(ZU_COMPAT_NAMES);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) v.push_back(line);
  return v;
}

// Asks the dynamic loader which loaded object holds zuTextOut, so the file examined is the one
// this process runs with. info starts zeroed, so a failed lookup gives an empty path.
std::string LibraryPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&zuTextOut), &info);
  return info.dli_fname ? info.dli_fname : "";
}

struct DynSym {
  int bind, type, visibility;
  bool defined;
};

// The dynamic symbols of an ELF file, name -> every definition or reference.
template <typename Ehdr, typename Shdr, typename Sym>
std::multimap<std::string, DynSym> ReadDynSyms(const char* base) {
  // base must be the start of the whole file image, because the section positions used here are
  // file offsets, not load addresses. A multimap is needed to notice a name that is defined twice.
  std::multimap<std::string, DynSym> out;
  const Ehdr* eh = reinterpret_cast<const Ehdr*>(base);
  const Shdr* sh = reinterpret_cast<const Shdr*>(base + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const Sym* syms = reinterpret_cast<const Sym*>(base + sh[i].sh_offset);
    // sh_link of a symbol section is the index of the section with its strings; st_name is then a
    // byte offset into those strings.
    const char* strtab = base + sh[sh[i].sh_link].sh_offset;
    size_t n = sh[i].sh_size / sizeof(Sym);
    for (size_t k = 0; k < n; ++k) {
      DynSym d;
      // st_info packs the binding in the high four bits and the type in the low four: 0x12 gives
      // binding 1 (STB_GLOBAL) and type 2 (STT_FUNC).
      d.bind = syms[k].st_info >> 4;
      d.type = syms[k].st_info & 0xF;
      d.visibility = syms[k].st_other & 0x3;
      // SHN_UNDEF marks a symbol the library only refers to and expects from elsewhere.
      d.defined = syms[k].st_shndx != SHN_UNDEF;
      out.emplace(strtab + syms[k].st_name, d);
    }
  }
  return out;
}

// A file that can't be opened or mapped gives an empty map, and the caller asserts that the map is
// not empty.
std::multimap<std::string, DynSym> DynSymsOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  fstat(fd, &st);
  void* map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return {};
  const char* base = static_cast<const char*>(map);
  std::multimap<std::string, DynSym> syms;
  // The identification bytes lie at the same place in both ELF classes, so the class can be read
  // before the header layout is chosen.
  if (base[EI_CLASS] == ELFCLASS64)
    syms = ReadDynSyms<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(base);
  else
    syms = ReadDynSyms<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(base);
  // The map's keys are std::string copies of the names, so they outlive the mapping.
  munmap(map, st.st_size);
  return syms;
}

TEST(CompatTest, EveryOlderNameIsOneDefaultVisibleFunctionOfTheLibrary) {
  std::vector<std::string> names = Names();
  ASSERT_FALSE(names.empty());
  std::string path = LibraryPath();
  ASSERT_NE(std::string::npos, path.find("libtorvu")) << path;
  auto syms = DynSymsOf(path);
  ASSERT_FALSE(syms.empty());
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so no second copy is brought
  // in. The handle counts as a reference, which dlclose gives back at the end.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, lib);
  for (const std::string& n : names) {
    int defined = 0;
    auto range = syms.equal_range(n);
    for (auto it = range.first; it != range.second; ++it) {
      if (!it->second.defined) continue;
      ++defined;
      EXPECT_EQ(STB_GLOBAL, it->second.bind) << n;
      EXPECT_EQ(STT_FUNC, it->second.type) << n;
      EXPECT_EQ(STV_DEFAULT, it->second.visibility) << n;
    }
    // Zero means the name is gone from the library, two or more that it is defined repeatedly, for
    // example under several symbol versions.
    EXPECT_EQ(1, defined) << n;
    void* p = dlsym(lib, n.c_str());
    ASSERT_NE(nullptr, p) << n;
    // dlsym on a handle also searches the library's dependencies, so a found address alone does
    // not show where the function lives. dladdr names the object that holds it.
    Dl_info info{};
    ASSERT_NE(0, dladdr(p, &info)) << n;
    EXPECT_EQ(path, info.dli_fname) << n;
  }
  dlclose(lib);
}

// Calls a pair with value-initialised arguments (null handles and pointers, zero counts,
// empty records) and compares the results.
template <typename T>
bool SameResult(const T& a, const T& b) {
  // Records are compared byte by byte, everything else with ==, so two returned pointers are alike
  // only if they hold the same address.
  if constexpr (std::is_class<T>::value)
    return memcmp(&a, &b, sizeof(T)) == 0;
  else
    return a == b;
}

// R and A are deduced from both pointers at once, so a pair whose signatures differ does not
// compile.
template <typename R, typename... A>
bool CallBoth(R (*older)(A...), R (*current)(A...)) {
  // decay_t strips references and const, so the tuple owns its values, and {} sets each to zero or
  // null. Both functions get the same tuple.
  std::tuple<std::decay_t<A>...> args{};
  // A void pair has no result to compare; it passes when both calls return.
  if constexpr (std::is_void<R>::value) {
    std::apply(older, args);
    std::apply(current, args);
    return true;
  } else {
    R a = std::apply(older, args);
    R b = std::apply(current, args);
    return SameResult(a, b);
  }
}

// Pairs that allocate, start threads or need real arguments are covered by the round trips.
const std::set<std::string> kNotNeutral = {
    "ZuCQ_Create", "ZUObjPoolCreate", "XML_CreateXML", "CreateKNet", "ZUMem_Init", "ZUMem_Malloc",
    "ZuMem_BeginPrintInfo", "ZuMem_BeginTestOverStep", "zuGBKToUnicode", "zuUnicodeToGBK", "RegTextOut",
    "zuCreateDirEX", "zuGetModulePathEX", "XML_LoadFromFile", "XML_SaveToFile", "XML_SetOutputFile",
    "InitContainer", "NEClientCreate", "NEServerCreate", "ZuUDP_init", "ZEV_Init", "ZEV_Start",
    "zuGetGatewayIP"};

TEST(CompatTest, EachPairAnswersNeutralArgumentsAlike) {
  struct Row {
    const char* name;
    std::function<bool()> run;
  };
  std::vector<Row> rows;
// The row uses just the two names. The lambda needs no capture because the functions are named in
// its body, and the types come from CallBoth's deduction.
#define ZU_COMPAT_ROW(oldName, current, result, params, args) \
  rows.push_back({#oldName, [] { return CallBoth(&oldName, &current); }});
  ZU_COMPAT_FORWARDS(ZU_COMPAT_ROW)
#undef ZU_COMPAT_ROW
  int ran = 0;
  for (const Row& r : rows) {
    if (kNotNeutral.count(r.name)) continue;
    EXPECT_TRUE(r.run()) << r.name;
    ++ran;
  }
  // Guards against a table or skip list change that would leave the loop with little to do and
  // still pass.
  EXPECT_GT(ran, 100);
  // Every row has a name in the checked-in export list.
  std::vector<std::string> names = Names();
  std::set<std::string> listed(names.begin(), names.end());
  for (const Row& r : rows) EXPECT_TRUE(listed.count(r.name)) << r.name;
  // The loop above shows that each row is listed; this shows that nothing else is listed but the
  // nine. A name added to only one side breaks the equality.
  EXPECT_EQ(rows.size() + 9, names.size());  // plus the nine hand-written rows
}

class CompatRoundTripTest : public zu::test::TempDirTest {};

TEST_F(CompatRoundTripTest, HandlesMadeThroughOneNameWorkThroughTheOther) {
  // Ring buffer.
  HZUCQueue cq = ZuCQ_Create(16);
  char in[] = "abcd", out[8] = {};
  // len goes in as the room in out, 8 bytes, and comes back as the number of bytes popped, 4.
  int len = 8;
  EXPECT_EQ(ZU_ErrSuccess, zuCqPushData(cq, in, 4));
  EXPECT_EQ(ZU_ErrSuccess, ZuCQ_PopData(cq, out, &len));
  EXPECT_EQ(4, len);
  EXPECT_EQ(ZU_ErrSuccess, zuCqDestory(cq));
  // Queue.
  QUEUEUEHANDLE q = zuCreateQueue(4, sizeof(int));
  int v = 42, w = 0;
  EXPECT_EQ(1, PushQueue(q, &v));
  // The count is of nodes still free: made for 4, one pushed, 3 left.
  EXPECT_EQ(3, GetQueueNodeCount(q));
  EXPECT_EQ(1, zuQueuePop(q, &w));
  EXPECT_EQ(42, w);
  EXPECT_EQ(1, DestroyQueue(q));
  // Object pool.
  HOBJPOOL pool = ZUObjPoolCreate(nullptr, nullptr, 2, nullptr);
  EXPECT_EQ(1, zuObjPoolPut(pool, &v));
  // The pool hands back the stored pointer itself, so the address of v must return, not a copy of
  // its value.
  EXPECT_EQ(&v, ZUObjPoolGet(pool));
  zuObjPoolDestroy(pool);
  // Memory pool.
  HMEMPOOL mp = MP_Create(1 << 20, 1 << 16, 64);
  void* block = zuMpMalloc(mp, 100, "compat", "test");
  ASSERT_NE(nullptr, block);
  MP_Free(mp, block);
  zuMpDestroy(mp);
  // Memory facade.
  EXPECT_EQ(zuMemInit(1 << 20, 1 << 16, 64), ZUMem_Init(1 << 20, 1 << 16, 64));
  void* m = ZUMem_Malloc(32, "compat", "test");
  zuMemFree(m);
  ZUMem_UnInit();
  // XML document.
  HXML x = XML_CreateXML();
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(zuXmlLoadFromXml(x, "<root><a>7</a></root>"), 1);
  ZUZUNodePtr root = XML_GetRootNode(x);
  ZUZUNodePtr a = zuXmlGetFirstChildNode(x, root);
  int seven = 0;
  EXPECT_EQ(XML_GetTextInt(x, a, &seven), zuXmlGetTextInt(x, a, &seven));
  EXPECT_EQ(7, seven);
  EXPECT_EQ(zuXmlGetDocXmlLen(x), XML_GetDocXmlLen(x));
  // Neither save call takes a path, so the output file must be set before them. The load below
  // then reads what they wrote.
  XML_SetOutputFile(x, Path("doc.xml").c_str());
  EXPECT_EQ(zuXmlSaveToFile(x), XML_SaveToFile(x));
  HXML y = zuXmlCreateXml();
  EXPECT_EQ(zuXmlLoadFromFile(y, Path("doc.xml").c_str()), XML_LoadFromFile(y, Path("doc.xml").c_str()));
  // The destruction crosses over too: y was made through the current name and x through the older
  // one.
  XML_Destroy(y);
  zuXmlDestroy(x);
  // KNet object (client only, nothing sent).
  HKELM_NET k = CreateKNet(nullptr, -1, nullptr);
  ASSERT_NE(nullptr, k);
  KNetSendWithNetSequence(k, 1);
  EXPECT_EQ(zuNetDisConnectClient(k, 12345), KNetDisConnectClient(k, 12345));
  zuDestroyKNet(k);
  // Text conversion both ways.
  wchar_t wide[4] = {L'a', L'b', 0, 0};
  char gbk1[32] = {}, gbk2[32] = {};
  // The source length is in bytes, not characters: two wide characters are 2 * sizeof(wchar_t).
  EXPECT_EQ(zuUnicodeToGbk(wide, 2 * sizeof(wchar_t), gbk1, sizeof(gbk1)),
            zuUnicodeToGBK(wide, 2 * sizeof(wchar_t), gbk2, sizeof(gbk2)));
  EXPECT_STREQ(gbk1, gbk2);
  wchar_t back1[4] = {}, back2[4] = {};
  EXPECT_EQ(zuGbkToUnicode("ab", 2, back1, sizeof(back1)), zuGBKToUnicode("ab", 2, back2, sizeof(back2)));
  // Compares the whole zeroed arrays, so a difference behind the converted text would show as
  // well.
  EXPECT_EQ(0, memcmp(back1, back2, sizeof(back1)));
  // Directories.
  EXPECT_EQ(zuCreateDirEx(Path("p/q/r").c_str(), 0755), zuCreateDirEX(Path("s/t/u").c_str(), 0755));
  char dir1[600] = {}, dir2[600] = {};
  EXPECT_EQ(zuGetModulePathEx("libtorvu", dir1), zuGetModulePathEX("libtorvu", dir2));
  EXPECT_STREQ(dir1, dir2);
}

std::mutex g_textLock;
std::vector<std::string> g_texts;
// Receives the library's text output. The lock guards g_texts, so the callback may run on a thread
// other than the test's.
void Sink(const char* section, const char* text) {
  std::lock_guard<std::mutex> g(g_textLock);
  g_texts.push_back(std::string(section) + ":" + text);
}

TEST(CompatTest, DeclaredTypeRowsConvertAsTheCurrentFunctionsRead) {
  EXPECT_EQ(ZU_ErrSuccess, RegTextOut(Sink));
  EXPECT_EQ(ZU_ErrSuccess, ZuTextOut("s", "%d", 7));
  // Registered through the older name and removed through the current one, so both must work on
  // the same registration.
  zuRegTextOut(nullptr);
  {
    std::lock_guard<std::mutex> g(g_textLock);
    ASSERT_EQ(1u, g_texts.size());
    EXPECT_EQ("s:7", g_texts[0]);
  }
  EXPECT_EQ(ZU_ErrParamerErr, ZuTextOut("s", nullptr));

  // 70,000 keeps its low 16 bits: 4,464 bytes.
  std::vector<char> src(70000, 'x'), dst(70000, 0);
  EXPECT_EQ(static_cast<int>(zuOsDatCopy(src.data(), dst.data(), static_cast<Uint16>(70000))),
            DAT_copy(src.data(), dst.data(), 70000));
  std::fill(dst.begin(), dst.end(), 0);
  // dst was cleared just before, so what is checked next comes from the older name alone. Indexes
  // 0 to 4463 are written and 4464 is the first untouched byte.
  DAT_copy(src.data(), dst.data(), 70000);
  EXPECT_EQ('x', dst[4463]);
  EXPECT_EQ(0, dst[4464]);
  std::fill(dst.begin(), dst.end(), 0);
  DAT_copy1d(src.data(), dst.data(), 70000);  // an int count, passed unchanged
  EXPECT_EQ('x', dst[69999]);
  std::vector<char> d2(4 * 100, 0);
  // Each number carries bits above the low 16: 0x10000 becomes 0, 65546 becomes 10, 65540 becomes
  // 4 and 65636 becomes 100. The older call must cut each of them to match the current one.
  EXPECT_EQ(static_cast<int>(zuOsDatCopy2d(0, src.data(), d2.data(), 10, 4, 100)),
            DAT_copy2d(0x10000, src.data(), d2.data(), 65536 + 10, 65536 + 4, 65536 + 100));
  EXPECT_EQ(static_cast<int>(zuOsCacheInvL2(src.data(), static_cast<Uint16>(70000), 1)),
            CACHE_invL2(src.data(), 70000, 1));

  // Byte buffers holding 16-bit elements.
  alignas(2) unsigned char a[8];
  alignas(2) char b[8];
  const short va[4] = {1, -2, 300, 4}, vb[4] = {5, 6, -7, 32767};
  memcpy(a, va, sizeof(va));
  memcpy(b, vb, sizeof(vb));
  EXPECT_EQ(zuDotProd(va, vb, 4), dotprod(a, b, 4));
  short s1[4], s2[4];
  // vb once more in an unsigned buffer, because vecadd6 takes unsigned bytes for both inputs while
  // dotprod took plain char for its second.
  alignas(2) unsigned char bb[8];
  memcpy(bb, vb, sizeof(vb));
  zuVecAdd6(s1, const_cast<short*>(va), vb, 4);
  vecadd6(s2, a, bb, 4);
  EXPECT_EQ(0, memcmp(s1, s2, sizeof(s1)));

  // Records by value.
  ZuPointF p = CalcCrossPoint(ZuPointF{0, 0}, ZuPointF{4, 0}, ZuPointF{1, -1}, ZuPointF{1, 3});
  EXPECT_FLOAT_EQ(1.0f, p.x);
  EXPECT_FLOAT_EQ(0.0f, p.y);
  ZuLineF line{};
  line.vetexes[0] = ZuPointF{0.3f, 0.05f};
  line.vetexes[1] = ZuPointF{0.3f, 0.15f};
  line.nCountofPoints = 2;
  ZuRect box{200, 100, 399, 299};
  EXPECT_EQ(1, zuIsCarOnLine_Ex(box, &line, 1000, 1000, 0, 0, 0));
  OPDATA r = calculate_express("6*7");
  EXPECT_EQ(42, r.nValue);
  // The text stops where the right operand is due.
  EXPECT_EQ(ZU_ECErrEnd, check_express("1+"));
}

TEST(CompatTest, ContainersMadeThroughOlderNamesWorkThroughCurrentOnes) {
  HDataContainer c = InitContainer("rec");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(SetInt32(c, "n", 7), zuBaseObjSetInt32(c, "n", 7));
  int n = 0;
  EXPECT_EQ(zuBaseObjGetInt32(c, "n", &n), ZU_ErrSuccess);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(GetInt32(c, "n", &n), ZU_ErrSuccess);
  EXPECT_EQ(GetMemberCount(c), zuBaseObjGetMemberCount(c));
  ZuSystemTime t = {};
  t.wYear = 2024;
  t.wMonth = 2;
  t.wDay = 29;
  EXPECT_EQ(SetTime(c, "t", t), ZU_ErrSuccess);
  ZuSystemTime back = {};
  EXPECT_EQ(zuBaseObjGetTime(c, "t", &back), ZU_ErrSuccess);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(DestoryMember(c, "n"), ZU_ErrSuccess);
  // n was written twice under one name and then deleted, which leaves only t.
  EXPECT_EQ(zuBaseObjGetMemberCount(c), 1u);
  DestoryContainer(c);
}

TEST(CompatTest, NetworkAndHousekeepingHandlesCrossBetweenNames) {
  HZUUDP udp = ZuUDP_init(nullptr, nullptr);
  ASSERT_NE(nullptr, udp);
  EXPECT_EQ(zuUdpSendTo(udp, "x", 1, nullptr, 9), ZuUDP_SendTo(udp, "x", 1, nullptr, 9));
  // The test has started no listening, so this compares the answers to ending what never began.
  EXPECT_EQ(ZuUDP_EndListen(udp), zuUdpEndListen(udp));
  zuUdpUninit(udp);

  void* monitor = CreatePathMonitor(nullptr);
  ASSERT_NE(nullptr, monitor);
  DestroyPathMonitor(monitor);

  char text[16] = {0};
  // The address is in network byte order: on a little-endian machine 0x0100007f lies in memory as
  // 7f 00 00 01.
  EXPECT_EQ(zuNet_ntoa(text, 0x0100007f), ZU_ErrSuccess);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(IsIPValid("198.51.100.7"), zuIsIPValid("198.51.100.7"));
  EXPECT_EQ(CheckNetCharRationality("198.51.100.7"), 1);
}

TEST_F(CompatRoundTripTest, ConfigurationKeysRegisteredThroughOlderNamesPassRangesByValue) {
  HZUConfig cfg = zuCfgCreate(Path("cfg.xml").c_str(), nullptr);
  ASSERT_NE(nullptr, cfg);
  ZuAttribIntRange range = {1, 9};
  char info[] = "count";
  // The key is root, a backslash and the letter n; the doubled backslash keeps it from being a
  // line feed.
  EXPECT_EQ(zuCfgRegistAttribValue_int(cfg, "root\\n", range, info, 3), ZU_ErrSuccess);
  ZuAttribEnumRange modes = {};
  // Tells how many entries of the fixed arrays are filled. The default 7 passed below is the
  // second of them.
  modes.nEumeItemCount = 2;
  modes.nEnumValue[0] = 0;
  modes.nEnumValue[1] = 7;
  strcpy(modes.szEnumDescription[0], "off");
  strcpy(modes.szEnumDescription[1], "on");
  EXPECT_EQ(zuCfgRegistAttribValue_enum(cfg, "root\\mode", modes, info, 7), ZU_ErrSuccess);
  ZuAttribIntRange back = {};
  EXPECT_EQ(zuCfgGetAttribRangeInt(cfg, "root\\n", &back), ZU_ErrSuccess);
  EXPECT_EQ(back.nValMax, 9);
  ZuAttribEnumRange modesBack = {};
  EXPECT_EQ(zuCfgGetAttribRange_enum(cfg, "root\\mode", &modesBack), ZU_ErrSuccess);
  EXPECT_EQ(modesBack.nEnumValue[1], 7);
  EXPECT_STREQ(modesBack.szEnumDescription[1], "on");
  int n = 0;
  // Nothing has been set yet, so the registered default 3 is read back.
  EXPECT_EQ(zuCfgGetAttribDefault_int(cfg, "root\\n", &n), ZU_ErrSuccess);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(zuCfgSetAttribValue_int(cfg, "root\\n", 5), zuCfgSetAttribValueInt(cfg, "root\\n", 5));
  EXPECT_EQ(zuCfgGetAttribValue_int(cfg, "root\\n", &n), ZU_ErrSuccess);
  EXPECT_EQ(n, 5);
  // 10 lies outside the registered range 1 to 9. Only the same answer from both names is asked
  // for, not a particular code.
  EXPECT_EQ(zuCfgSetAttribValue_int(cfg, "root\\n", 10), zuCfgSetAttribValueInt(cfg, "root\\n", 10));
  EXPECT_EQ(ZuCfgReleaseAllObserver(cfg), zuCfgReleaseAllObserver(cfg));
  zuCfgDestroy(cfg);
}

}  // namespace
