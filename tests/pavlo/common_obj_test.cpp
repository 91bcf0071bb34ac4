/*
 * Exercises the keyed object through its C functions: storing, reading, listing, deleting, copying
 * and refusing values. Fixture tests work on one handle created before and destroyed after each
 * test, while the null-handle test runs without the fixture. Values go in through AddKeyValue or
 * SetValueByKey and come back through GetValueByKey, whose output depends on the stored type, so a
 * reader must pass a matching variable. The last test shares the handle between threads, where
 * writers change keys while a reader turns the object into its binary form and back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "types/CommonObj.h"

namespace {

class CommonObjTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateCommonObj(&h), ZU_ErrSuccess); }
  void TearDown() override { EXPECT_EQ(DestroyCommonObj(h), ZU_ErrSuccess); }
  // Copies the names before releasing the list, so the result outlives it. A null list, as an
  // object without keys gives, yields an empty vector.
  std::vector<std::string> Keys(HCommonObj obj) {
    std::vector<std::string> keys;
    const char** list = GetKeyList(obj);
    for (const char** p = list; p && *p; ++p) keys.push_back(*p);
    ReleaseKeyList(obj, list);
    return keys;
  }
  // Only for keys known to hold an int, because the value is written straight into an int
  // variable. A failed read is recorded and returns 0.
  int GetInt(const char* key) {
    unsigned type = 0, len = 0;
    int v = 0;
    EXPECT_EQ(GetValueByKey(h, key, &type, &v, &len), ZU_ErrSuccess);
    return v;
  }
  HCommonObj h = nullptr;
};

// The limit is 23 bytes because the binary form's 24-byte key field also needs a NUL.
TEST_F(CommonObjTest, KeysUpTo23BytesAreAcceptedAndListedInByteOrder) {
  int v = 1;
  EXPECT_EQ(AddKeyValue(h, std::string(23, 'k').c_str(), DC_TYPE_INT, &v, 1), ZU_ErrSuccess);
  EXPECT_EQ(AddKeyValue(h, std::string(24, 'k').c_str(), DC_TYPE_INT, &v, 1), ZU_ErrParamerErr);
  EXPECT_EQ(AddKeyValue(h, nullptr, DC_TYPE_INT, &v, 1), ZU_ErrParamerErr);
  DelKey(h, std::string(23, 'k').c_str());
  // Without keys the result is null, not a list holding just the terminator.
  EXPECT_EQ(GetKeyList(h), nullptr);
  // Bytes compare as unsigned: "\xb0\xa1" comes last, whereas signed chars would put it before
  // "A". The empty key is accepted and sorts first.
  for (const char* k : {"B", "a", "A", "\xb0\xa1", ""}) SetValueByKey(h, k, DC_TYPE_INT, &v, 1);
  EXPECT_EQ(Keys(h), (std::vector<std::string>{"", "A", "B", "a", "\xb0\xa1"}));
}

TEST_F(CommonObjTest, SettingAnotherTypeReplacesTheValue) {
  int n = 7;
  ASSERT_EQ(AddKeyValue(h, "k", DC_TYPE_INT, &n, 1), ZU_ErrSuccess);
  std::string s = "text";
  ASSERT_EQ(AddKeyValue(h, "k", DC_TYPE_STRING, &s, 1), ZU_ErrSuccess);
  EXPECT_EQ(GetValueTypeByKey(h, "k"), unsigned(DC_TYPE_STRING));
  std::string out;
  unsigned type = 0, len = 0;
  ASSERT_EQ(GetValueByKey(h, "k", &type, &out, &len), ZU_ErrSuccess);
  EXPECT_EQ(out, "text");
  // A string counts as one element; len is not its length in bytes.
  EXPECT_EQ(len, 1u);
}

// A refused call must leave type and value as they were, so both are checked after each case
// against the int 7 stored here.
TEST_F(CommonObjTest, RefusedSetsKeepTheOldValue) {
  int n = 7;
  ASSERT_EQ(AddKeyValue(h, "k", DC_TYPE_INT, &n, 1), ZU_ErrSuccess);
  int arr[] = {1};
  int* p = arr;
  struct Case {
    const char* name;
    unsigned type;
    void* data;
    unsigned len;
    ZuErr result;
  };
  // The address of this variable is valid and only the pointer inside it is null, unlike the "null
  // data" case, where the data argument itself is null.
  const char* null_bytes = nullptr;
  // Bad arguments and unsupported types give different errors. 0x80000000 and 0xffffffff are
  // negative when taken as int. The time array tests the size calculation: 0x10000000 elements of
  // 16 bytes are 2^32 bytes, which is 0 in 32 bits.
  const Case cases[] = {
      {"negative array count", DC_TYPE_ARRAY | DC_TYPE_INT, &p, 0x80000000u, ZU_ErrParamerErr},
      {"negative byte count", DC_TYPE_BINARY, &p, 0xffffffffu, ZU_ErrParamerErr},
      {"null byte pointer", DC_TYPE_BINARY, &null_bytes, 3, ZU_ErrParamerErr},
      {"container tag", DC_TYPE_CONTAINER, &n, 1, ZU_ErrVersionNotSupport},
      {"byte-buffer array", DC_TYPE_ARRAY | DC_TYPE_BINARY, &p, 1, ZU_ErrVersionNotSupport},
      {"null data", DC_TYPE_INT, nullptr, 1, ZU_ErrParamerErr},
      {"huge time array", DC_TYPE_ARRAY | DC_TYPE_TIME, &p, 0x10000000u, ZU_ErrParamerErr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddKeyValue(h, "k", c.type, c.data, c.len), c.result) << c.name;
    EXPECT_EQ(GetValueTypeByKey(h, "k"), unsigned(DC_TYPE_INT)) << c.name;
    EXPECT_EQ(GetInt("k"), 7) << c.name;
  }
}

TEST_F(CommonObjTest, ReadsReportMissingEmptyAndBorrowedValues) {
  unsigned type = 0, len = 99;
  // Starts non-null, so the null expected for the empty buffer below must have been written by the
  // call.
  void* ptr = &type;
  EXPECT_EQ(GetValueByKey(h, "none", &type, &ptr, &len), ZU_ErrNotExist);
  EXPECT_EQ(GetValueTypeByKey(h, "none"), unsigned(DC_TYPE_END));

  const char* bytes = "";
  ASSERT_EQ(AddKeyValue(h, "empty", DC_TYPE_BINARY, &bytes, 0), ZU_ErrSuccess);
  // An empty buffer still counts as present with its type, while a missing key reports
  // DC_TYPE_END.
  EXPECT_EQ(GetValueTypeByKey(h, "empty"), unsigned(DC_TYPE_BINARY));
  ASSERT_EQ(GetValueByKey(h, "empty", &type, &ptr, &len), ZU_ErrSuccess);
  EXPECT_EQ(ptr, nullptr);
  EXPECT_EQ(len, 0u);

  const char* data = "abc";
  // The 4 bytes include the terminating NUL, which the string comparison below relies on.
  ASSERT_EQ(AddKeyValue(h, "buf", DC_TYPE_BINARY, &data, 4), ZU_ErrSuccess);
  ASSERT_EQ(GetValueByKey(h, "buf", &type, &ptr, &len), ZU_ErrSuccess);
  EXPECT_EQ(type, unsigned(DC_TYPE_BINARY));
  EXPECT_EQ(len, 4u);
  EXPECT_NE(ptr, static_cast<const void*>(data));  // a private copy
  EXPECT_STREQ(static_cast<const char*>(ptr), "abc");

  ZuSystemTime t = {2026, 12, 6, 12, 8, 30, 0, 5};
  ASSERT_EQ(AddKeyValue(h, "t", DC_TYPE_TIME, &t, 1), ZU_ErrSuccess);
  ZuSystemTime back = {};
  ASSERT_EQ(GetValueByKey(h, "t", &type, &back, &len), ZU_ErrSuccess);
  EXPECT_EQ(back.wYear, 2026);
  EXPECT_EQ(back.wMilliseconds, 5);

  EXPECT_EQ(GetValueByKey(h, "t", &type, nullptr, &len), ZU_ErrParamerErr);
  EXPECT_EQ(GetValueByKey(h, "t", &type, &back, nullptr), ZU_ErrParamerErr);
  EXPECT_EQ(GetValueByKey(h, nullptr, &type, &back, &len), ZU_ErrParamerErr);
}

TEST_F(CommonObjTest, DeleteAndCopy) {
  // Deleting a missing key succeeds, so callers need not look it up first.
  EXPECT_EQ(DelKey(h, "absent"), ZU_ErrSuccess);
  EXPECT_EQ(DelKey(h, nullptr), ZU_ErrParamerErr);
  int n = 3;
  AddKeyValue(h, "n", DC_TYPE_INT, &n, 1);
  std::string arr[] = {"x", "yy"};
  std::string* pa = arr;
  AddKeyValue(h, "sa", DC_TYPE_ARRAY | DC_TYPE_STRING, &pa, 2);

  HCommonObj dst = nullptr;
  ASSERT_EQ(CreateCommonObj(&dst), ZU_ErrSuccess);
  int old = 1;
  // Must vanish in the copy: copying replaces the target's content, whereas reading a binary form
  // merges into it.
  AddKeyValue(dst, "old", DC_TYPE_INT, &old, 1);
  ASSERT_EQ(CommomObjCopy(h, dst), ZU_ErrSuccess);
  EXPECT_EQ(Keys(dst), (std::vector<std::string>{"n", "sa"}));
  // The copy is independent of its source.
  DelKey(h, "sa");
  n = 4;
  AddKeyValue(h, "n", DC_TYPE_INT, &n, 1);
  unsigned type = 0, len = 0;
  std::string* got = nullptr;
  // The pointer leads to the strings held for dst, so it is used only before dst is destroyed.
  ASSERT_EQ(GetValueByKey(dst, "sa", &type, &got, &len), ZU_ErrSuccess);
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(got[1], "yy");

  // Copying an object onto itself changes nothing.
  EXPECT_EQ(CommomObjCopy(dst, dst), ZU_ErrSuccess);
  EXPECT_EQ(Keys(dst), (std::vector<std::string>{"n", "sa"}));
  EXPECT_EQ(CommomObjCopy(nullptr, dst), ZU_ErrParamerErr);
  DestroyCommonObj(dst);
}

// Null handles are answered by each function's own failure value: an error code, DC_TYPE_END or a
// null pointer.
TEST(CommonObjHandleTest, NullHandlesAndTheUnsupportedXmlConstructor) {
  int v = 1;
  unsigned type = 0, len = 0;
  EXPECT_EQ(DestroyCommonObj(nullptr), ZU_ErrParamerErr);
  EXPECT_EQ(GetValueTypeByKey(nullptr, "k"), unsigned(DC_TYPE_END));
  EXPECT_EQ(GetKeyList(nullptr), nullptr);
  EXPECT_EQ(ReleaseKeyList(nullptr, nullptr), ZU_ErrParamerErr);
  EXPECT_EQ(GetValueByKey(nullptr, "k", &type, &v, &len), ZU_ErrParamerErr);
  EXPECT_EQ(AddKeyValue(nullptr, "k", DC_TYPE_INT, &v, 1), ZU_ErrParamerErr);
  EXPECT_EQ(SetValueByKey(nullptr, "k", DC_TYPE_INT, &v, 1), ZU_ErrParamerErr);
  EXPECT_EQ(DelKey(nullptr, "k"), ZU_ErrParamerErr);
  EXPECT_EQ(GetConvertXml(nullptr), nullptr);
  EXPECT_EQ(GetConvertJson(nullptr), nullptr);
  EXPECT_EQ(BinaryToCommonObj(nullptr, "", 0), ZU_ErrParamerErr);
  // A marker that is never used as an object; it shows that the failing constructor leaves the
  // caller's handle unchanged.
  HCommonObj h = reinterpret_cast<HCommonObj>(0x1);
  EXPECT_EQ(CreateCommonObjByXml(&h, const_cast<char*>("<root/>")), ZU_ErrVersionNotSupport);
  EXPECT_EQ(h, reinterpret_cast<HCommonObj>(0x1));
}

TEST_F(CommonObjTest, ConcurrentWritersAndReadersKeepTheObjectConsistent) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 2000; ++i) {
        // The four writers cycle through the same 16 keys, each shifted by its number, so they
        // keep replacing and deleting one another's values.
        std::string key = "k" + std::to_string((i + t) % 16);
        std::string value(i % 50, 'v');
        AddKeyValue(h, key.c_str(), DC_TYPE_STRING, &value, 1);
        if (i % 7 == 0) DelKey(h, key.c_str());
      }
    });
  }
  threads.emplace_back([this, &stop] {
    // Large enough that the write cannot fail for space: 16 records of at most 4 + 24 + 4 + 49
    // bytes, padded to 84, plus the header make 1348 bytes.
    std::vector<char> buf(1 << 16);
    while (!stop) {
      int len = 0;
      ASSERT_EQ(CommonObjToBinary(h, buf.data(), static_cast<int>(buf.size()), &len), ZU_ErrSuccess);
      HCommonObj copy = nullptr;
      CreateCommonObj(&copy);
      ASSERT_EQ(BinaryToCommonObj(copy, buf.data(), len), ZU_ErrSuccess);
      DestroyCommonObj(copy);
    }
  });
  // Joins the writers only. The reader loops until stop is set, so joining it before that would
  // never return.
  for (int t = 0; t < 4; ++t) threads[t].join();
  stop = true;
  threads.back().join();
}

}  // namespace
