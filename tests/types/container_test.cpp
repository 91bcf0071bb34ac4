// The general data container: names, indexes, results, getters on other kinds, Copy and
// concurrent use.

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "types/ZuDataContainer.h"

namespace {

// GBK pairs whose second bytes are ASCII letters of other case: 癆 (B0 41) and 癮 (B0 61).
const char kGbkUpper[] = "\xb0\x41";
// The second bytes differ only in bit 0x20, the ASCII case bit, so folding byte by byte would take
// the two characters for one name.
const char kGbkLower[] = "\xb0\x61";

// Lists the names in index order and checks on the way that each descriptor reports the index it
// was asked for.
std::vector<std::string> NamesByIndex(IDataContainer& c) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < c.GetMemberCount(); ++i) {
    DCMemInfo info;
    EXPECT_EQ(ZU_ErrSuccess, c.GetMemberInfo(i, info));
    EXPECT_EQ(i, info.nIndex);
    names.push_back(info.sMemName);
  }
  return names;
}

TEST(Container, NamesAreTrimmedFoldedAsciiOnlyAndCutOnWholeCharacters) {
  DataContainer c("names");
  EXPECT_EQ(ZU_ErrSuccess, c.SetMember("Speed", 1));
  EXPECT_EQ(ZU_ErrSuccess, c.SetMember("speed ", 2));
  ASSERT_EQ(1u, c.GetMemberCount());
  DCMemInfo info;
  // The u suffix matters: a plain 0 converts equally well to an index and to a null name, which
  // makes the call ambiguous.
  ASSERT_EQ(ZU_ErrSuccess, c.GetMemberInfo(0u, info));
  EXPECT_STREQ("speed", info.sMemName);  // the new spelling
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, c.GetMember("SPEED", v));
  EXPECT_EQ(2, v);

  // Getters take the name as given; GetMemberInfo and DestoryMember trim it.
  EXPECT_EQ(ZU_ErrNotExist, c.GetMember(" speed", v));
  EXPECT_EQ(ZU_ErrSuccess, c.GetMemberInfo(" speed ", info));

  EXPECT_EQ(ZU_ErrSuccess, c.SetMember(kGbkUpper, 10));
  EXPECT_EQ(ZU_ErrSuccess, c.SetMember(kGbkLower, 20));
  // One member for both spellings of speed, plus one for each GBK character.
  EXPECT_EQ(3u, c.GetMemberCount());
  EXPECT_EQ(ZU_ErrSuccess, c.GetMember(kGbkUpper, v));
  EXPECT_EQ(10, v);
  EXPECT_EQ(ZU_ErrSuccess, c.GetMember(kGbkLower, v));
  EXPECT_EQ(20, v);

  // Names keep at most 63 bytes, leaving room for the terminator in a 64-byte field. With 62
  // letters before it, a two-byte character would end at byte 64, so it is dropped whole and 62
  // bytes remain. With 61 letters it ends at byte 63 and stays, and only the z is lost.
  struct Cut {
    const char* what;
    std::string name;
    std::string stored;
  } cuts[] = {
      {"70 ASCII", std::string(70, 'n'), std::string(63, 'n')},
      {"63 ASCII", std::string(63, 'm'), std::string(63, 'm')},
      {"GBK over the edge", std::string(62, 'g') + "\xd6\xd0", std::string(62, 'g')},
      {"GBK on the edge", std::string(61, 'h') + "\xd6\xd0z", std::string(61, 'h') + "\xd6\xd0"},
  };
  for (const Cut& k : cuts) {
    DataContainer d("");
    ASSERT_EQ(ZU_ErrSuccess, d.SetMember(k.name.c_str(), 5)) << k.what;
    ASSERT_EQ(ZU_ErrSuccess, d.GetMemberInfo(0u, info)) << k.what;
    EXPECT_EQ(k.stored, info.sMemName) << k.what;
    EXPECT_EQ(ZU_ErrSuccess, d.GetMember(k.stored.c_str(), v)) << k.what;
    // Getters do not shorten the name they are given, so a name that was cut on storing is found
    // only by its stored form.
    if (k.stored != k.name) {
      EXPECT_EQ(ZU_ErrNotExist, d.GetMember(k.name.c_str(), v)) << k.what;
    }
  }
  // A container's own name is cut by the same rule, and a null name becomes an empty one.
  DataContainer named((std::string(62, 'c') + "\xd6\xd0").c_str());
  EXPECT_EQ(std::string(62, 'c'), named.Name());
  EXPECT_STREQ("", named.RTSName());
  DataContainer unnamed(nullptr);
  EXPECT_STREQ("", unnamed.Name());
}

TEST(Container, IndexesFollowFirstInsertionAndCloseGaps) {
  DataContainer c("idx");
  c.SetMember("a", 1);
  c.SetMember("b", 2);
  c.SetMember("c", 3);
  // Removal ignores case too. It closes the gap, so c moves from index 2 to 1 and the next new
  // member, d, gets index 2.
  EXPECT_EQ(ZU_ErrSuccess, c.DestoryMember("B"));
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), NamesByIndex(c));
  c.SetMember("d", 4);
  // Replacing a member may change its type and its spelling, but not its position.
  c.SetMember("A", std::string("replaced"));  // keeps index 0
  EXPECT_EQ((std::vector<std::string>{"A", "c", "d"}), NamesByIndex(c));
  EXPECT_EQ(ZU_ErrSuccess, c.DestoryMember(0u));
  EXPECT_EQ((std::vector<std::string>{"c", "d"}), NamesByIndex(c));
  // Two members are left at indexes 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(ZU_ErrNotExist, c.DestoryMember(2u));
  EXPECT_EQ(ZU_ErrNotExist, c.DestoryMember("zz"));
  DCMemInfo info;
  EXPECT_EQ(ZU_ErrNotExist, c.GetMemberInfo(2u, info));
}

TEST(Container, ResultsOfSettersAndGetters) {
  DataContainer c("r");
  DataContainer other("o");
  int ints[2] = {1, 2};
  char bytes[3] = {'a', 0, 'b'};
  // Typed null variables select the overload under test; a bare nullptr would fit several pointer
  // overloads.
  IDataContainer* none = nullptr;
  IDataContainer** noArray = nullptr;
  int* noInts = nullptr;
  const char* noName = nullptr;
  IDataContainer* arr[1] = {&other};
  // The calls run from top to bottom while the array is being built, before any result is
  // compared. Rows therefore build on each other, and the checks after the table use the members
  // i, s, b, ia and na that the successful rows leave behind.
  struct Case {
    const char* what;
    ZuErr got;
    ZuErr expect;
  } cases[] = {
      {"int", c.SetMember("i", 7), ZU_ErrSuccess},
      {"null name", c.SetMember(noName, 7), Zu_ErrEmpty},
      {"blank name", c.SetMember("   ", 7), Zu_ErrEmpty},
      {"empty string value", c.SetMember("s", std::string()), ZU_ErrSuccess},
      {"byte block of 0", c.SetMember("b", bytes, 0u), Zu_ErrEmpty},
      {"null byte block", c.SetMember("b", (char*)nullptr, 3u), Zu_ErrEmpty},
      {"byte block", c.SetMember("b", bytes, 3u), ZU_ErrSuccess},
      {"array of 0", c.SetMember("ia", ints, 0u), Zu_ErrEmpty},
      {"null array", c.SetMember("ia", noInts, 2u), Zu_ErrEmpty},
      {"int array", c.SetMember("ia", ints, 2u), ZU_ErrSuccess},
      {"null container", c.SetMember("n", none), ZU_ErrNullReturn},
      {"itself", c.SetMember("n", (IDataContainer*)&c), ZU_ErrParamerErr},
      {"null container array", c.SetMember("na", noArray, 1u), ZU_ErrNullReturn},
      {"container array", c.SetMember("na", arr, 1u), ZU_ErrSuccess},
      {"variant set", c.SetMember("v", ZuVariant(1)), ZU_ErrVersionNotSupport},
      {"by-index set", c.SetMember(0u, 5), ZU_ErrVersionNotSupport},
      {"by-index array set", c.SetMember(0u, ints, 2u), ZU_ErrVersionNotSupport},
      {"copy null", c.Copy(nullptr), ZU_ErrParamerErr},
      {"copy itself", c.Copy(&c), ZU_ErrParamerErr},
  };
  for (const Case& k : cases) EXPECT_EQ(k.expect, k.got) << k.what;

  DCMemInfo info;
  ASSERT_EQ(ZU_ErrSuccess, c.GetMemberInfo("s", info));
  EXPECT_EQ((unsigned)DC_TYPE_STRING, info.nType);
  // A single value has length 1 even when it is an empty string; for an array the length is the
  // number of elements.
  EXPECT_EQ(1u, info.nLen);
  ASSERT_EQ(ZU_ErrSuccess, c.GetMemberInfo("ia", info));
  EXPECT_EQ((unsigned)(DC_TYPE_INT | DC_TYPE_ARRAY), info.nType);
  EXPECT_EQ(2u, info.nLen);

  int v = 0;
  ZuVariant var;
  IDataContainer* sub = nullptr;
  // Index 0 holds i at this point, so the by-index row fails because the operation is unsupported,
  // not because the member is missing.
  const struct {
    const char* what;
    ZuErr got;
    ZuErr expect;
  } gets[] = {
      {"missing", c.GetMember("nope", v), ZU_ErrNotExist},
      {"null name", c.GetMember(noName, v), ZU_ErrNotExist},
      {"variant get", c.GetMember("i", var), ZU_ErrVersionNotSupport},
      {"by-index get", c.GetMember(0u, v), ZU_ErrVersionNotSupport},
      {"container from int", c.GetMember("i", sub), ZU_ErrParamerErr},
      {"int from container array", c.GetMember("na", v), ZU_ErrParamerErr},
  };
  for (const auto& k : gets) EXPECT_EQ(k.expect, k.got) << k.what;
  // The failed read as a container must leave the caller's pointer untouched.
  EXPECT_EQ(nullptr, sub);
}

// Reading a member as another kind never reaches past its block (checked under ASan).
TEST(Container, GettersOnOtherKindsStayInsideTheBlock) {
  // The blocks are 1, 4, 4 and 8 bytes long, and most reads below ask for a type of another size.
  DataContainer c("k");
  c.SetMember("flag", true);
  char raw[4] = {'a', 'b', 'c', 'd'};
  c.SetMember("raw", raw, 4u);
  float f = 1.5f;
  c.SetMember("f", f);
  int two[2] = {3, 4};
  c.SetMember("two", two, 2u);

  ZuSystemTime t;
  // Filling the target with 0xff makes any byte the getter fails to write show up.
  memset(&t, 0xff, sizeof t);
  ASSERT_EQ(ZU_ErrSuccess, c.GetMember("flag", t));
  // The one stored byte lands in the low byte of wYear and the rest of the structure is zeroed.
  EXPECT_EQ(1, t.wYear);
  EXPECT_EQ(0, t.wMilliseconds);
  std::string s;
  // The block has no terminator, so the string's length must come from the block's size.
  ASSERT_EQ(ZU_ErrSuccess, c.GetMember("raw", s));
  EXPECT_EQ("abcd", s);
  int bits = 0;
  // The four bytes are copied as they are, not converted: 1.5f arrives as 0x3FC00000, not as 1.
  ASSERT_EQ(ZU_ErrSuccess, c.GetMember("f", bits));
  EXPECT_EQ(0, memcmp(&bits, &f, 4));

  ZuSystemTime* times = nullptr;
  unsigned n = 99;
  ASSERT_EQ(ZU_ErrSuccess, c.GetMember("two", times, n));
  EXPECT_EQ(0u, n);  // no whole time fits in 8 bytes
  bool* flags = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, c.GetMember("two", flags, n));
  // Eight bytes could hold eight flags, but the count stays at the two elements that were stored.
  EXPECT_EQ(2u, n);
  int* ints = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, c.GetMember("flag", ints, n));
  // A one-byte block holds no whole int, so the count is 0 although the call succeeds.
  EXPECT_EQ(0u, n);
  char* p = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, c.GetMember("two", p, n));
  // Read as bytes, an int array still reports its 2 elements and not its 8 bytes; a caller that
  // needs the byte size must work it out from the type.
  EXPECT_EQ(2u, n);
}

TEST(Container, NestedValuesAreDeepCopiesNamedEmpty) {
  DataContainer inner("Inner");
  inner.SetMember("x", 1);
  DataContainer outer("Outer");
  ASSERT_EQ(ZU_ErrSuccess, outer.SetMember("in", (IDataContainer*)&inner));
  // The change comes after the insertion, so the held copy must still answer 1.
  inner.SetMember("x", 2);
  IDataContainer* held = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, outer.GetMember("in", held));
  ASSERT_NE(&inner, held);
  EXPECT_STREQ("", held->Name());
  EXPECT_STREQ("", held->RTSName());
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, held->GetMember("x", v));
  EXPECT_EQ(1, v);

  // A null element inside an array is accepted and stored as an empty container, whereas a null
  // array pointer is refused.
  IDataContainer* arr[2] = {&inner, nullptr};
  ASSERT_EQ(ZU_ErrSuccess, outer.SetMember("list", arr, 2u));
  IDataContainer** got = nullptr;
  unsigned n = 0;
  ASSERT_EQ(ZU_ErrSuccess, outer.GetMember("list", got, n));
  ASSERT_EQ(2u, n);
  EXPECT_EQ(1u, got[0]->GetMemberCount());
  EXPECT_EQ(0u, got[1]->GetMemberCount());
}

// Copy merges: members of the source replace those with the same name, ignoring case, and the
// other members of the target stay.
TEST(Container, CopyMergesEveryCarriedKind) {
  DataContainer src("src");
  ZuSystemTime t = {2024, 3, 2, 5, 7, 8, 9, 10};
  int ints[3] = {1, 2, 3};
  float floats[2] = {0.5f, 1.5f};
  bool bools[2] = {true, false};
  ZuSystemTime times[1] = {t};
  char bytes[3] = {'x', 0, 'y'};
  DataContainer leaf("leaf");
  leaf.SetMember("deep", 9);
  IDataContainer* leaves[1] = {&leaf};
  src.SetMember("i", 1);
  src.SetMember("f", 2.5f);
  src.SetMember("s", std::string("text"));
  src.SetMember("b", true);
  src.SetMember("c", (IDataContainer*)&leaf);
  src.SetMember("t", t);
  src.SetMember("bin", bytes, 3u);
  src.SetMember("ia", ints, 3u);
  src.SetMember("fa", floats, 2u);
  src.SetMember("ba", bools, 2u);
  src.SetMember("ca", leaves, 1u);
  src.SetMember("ta", times, 1u);

  DataContainer dst("dst");
  dst.SetMember("keep", 5);
  dst.SetMember("I", 99);
  ASSERT_EQ(ZU_ErrSuccess, dst.Copy(&src));
  EXPECT_STREQ("dst", dst.Name());
  EXPECT_EQ((std::vector<std::string>{"keep", "i", "f", "s", "b", "c", "t", "bin", "ia", "fa", "ba",
                                      "ca", "ta"}),
            NamesByIndex(dst));
  for (unsigned i = 0; i < src.GetMemberCount(); ++i) {
    DCMemInfo a, b;
    ASSERT_EQ(ZU_ErrSuccess, src.GetMemberInfo(i, a));
    // Looked up by name because keep shifts the indexes: i is 0 in the source and 1 in the target.
    ASSERT_EQ(ZU_ErrSuccess, dst.GetMemberInfo(a.sMemName, b));
    EXPECT_EQ(a.nType, b.nType) << a.sMemName;
    EXPECT_EQ(a.nLen, b.nLen) << a.sMemName;
  }
  char* p = nullptr;
  unsigned n = 0;
  ASSERT_EQ(ZU_ErrSuccess, dst.GetMember("bin", p, n));
  // The length is passed explicitly since the data has a zero byte in the middle.
  EXPECT_EQ(std::string(bytes, 3), std::string(p, n));
  IDataContainer** cs = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, dst.GetMember("ca", cs, n));
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, cs[0]->GetMember("deep", v));
  EXPECT_EQ(9, v);
}

// x is a member of A and holds a member named x: merging x into A replaces x itself.
TEST(Container, CopyFromOwnNestedMemberThatReplacesIt) {
  // Before the merge, a holds x, which holds another x (with leaf) and after. Afterwards a must
  // hold that inner x and after as direct members.
  DataContainer a("A");
  DataContainer x("");
  DataContainer innermost("");
  innermost.SetMember("leaf", 7);
  x.SetMember("x", (IDataContainer*)&innermost);
  x.SetMember("after", 3);
  a.SetMember("x", (IDataContainer*)&x);
  IDataContainer* held = nullptr;
  ASSERT_EQ(ZU_ErrSuccess, a.GetMember("x", held));
  // The source is owned by the target and is replaced during the merge, so Copy must not read it
  // after that point. The pointer is stale once the call returns, which is why it is fetched again
  // below.
  ASSERT_EQ(ZU_ErrSuccess, a.Copy(held));
  int v = 0;
  EXPECT_EQ(ZU_ErrSuccess, a.GetMember("after", v));
  EXPECT_EQ(3, v);
  ASSERT_EQ(ZU_ErrSuccess, a.GetMember("x", held));
  EXPECT_EQ(ZU_ErrSuccess, held->GetMember("leaf", v));
  EXPECT_EQ(7, v);

  // The outer container copied into its own nested member.
  ASSERT_EQ(ZU_ErrSuccess, held->Copy(&a));
  // The nested member held only leaf until now, so after can have come only from the outer
  // container.
  EXPECT_EQ(ZU_ErrSuccess, held->GetMember("after", v));
}

// Two threads copy in opposite directions at once. A copy that held one container's lock while
// waiting for the other's could deadlock, and the test would then hang in join.
TEST(Container, ThreadsSetGetAndCopyBothWays) {
  DataContainer a("a"), b("b");
  a.SetMember("n", (IDataContainer*)&b);
  std::atomic<bool> stop(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Only 17 names are used, so setting, reading and removing often meet on the same member.
        std::string name = "m" + std::to_string(i % 17);
        (t ? a : b).SetMember(name.c_str(), i);
        int v;
        (t ? b : a).GetMember(name.c_str(), v);
        (t ? a : b).DestoryMember(("m" + std::to_string((i + 5) % 17)).c_str());
      }
    });
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        if (t) {
          a.Copy(&b);
        } else {
          b.Copy(&a);
        }
        IDataContainer* n = nullptr;
        // Only the result code is used; the other copying thread may replace n at any time, so the
        // pointer must not be followed.
        if (a.GetMember("n", n) == ZU_ErrSuccess && i % 10 == 0) a.SetMember("n", (IDataContainer*)&b);
      }
    });
  }
  for (auto& th : threads) th.join();
  // No thread removes n, as the removed names run from m0 to m16, so a still has at least that
  // member.
  EXPECT_GE(a.GetMemberCount(), 1u);
  // The useful check is inside NamesByIndex: after all the concurrent removals the indexes must
  // still run without gaps.
  EXPECT_EQ(NamesByIndex(a).size(), a.GetMemberCount());
}

// Blocks handed out by getters are freed when the member is replaced: a merge must not read
// them after the source's lock is gone (seen under ASan and TSan).
TEST(Container, CopyWhileTheSourceReplacesItsBlocks) {
  DataContainer src("src");
  std::atomic<bool> stop(false);
  std::thread writer([&] {
    int ints[64];
    char bytes[256];
    for (int i = 0; !stop; ++i) {
      // All elements of one generation are equal, so a copy that mixes two generations can be
      // recognised. The changing lengths force blocks of different sizes.
      for (int& v : ints) v = i;
      memset(bytes, 'a' + i % 26, sizeof bytes);
      src.SetMember("ints", ints, 1u + (unsigned)(i % 64));
      src.SetMember("bytes", bytes, 1u + (unsigned)(i % 256));
      src.SetMember("text", std::string(1 + i % 200, 'x'));
      DataContainer nested("");
      nested.SetMember("i", i);
      src.SetMember("nested", (IDataContainer*)&nested);
    }
  });
  for (int round = 0; round < 300; ++round) {
    DataContainer dst("dst");
    ASSERT_EQ(ZU_ErrSuccess, dst.Copy(&src));
    int* p = nullptr;
    unsigned n = 0;
    // Early rounds may copy the source before the writer has stored anything, so a missing member
    // is not an error.
    if (dst.GetMember("ints", p, n) == ZU_ErrSuccess) {
      for (unsigned k = 1; k < n; ++k) ASSERT_EQ(p[0], p[k]);  // one consistent value
    }
  }
  // The writer keeps replacing blocks until every round is done, so that the copies overlap with
  // its changes.
  stop = true;
  writer.join();
}

}  // namespace
