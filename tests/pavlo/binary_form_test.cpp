// The binary form against byte vectors written down by hand from the format description.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "types/CommonObj.h"

using zu::test::Hex;
using zu::test::ToHex;

namespace {

// Owns one handle from construction to destruction, so a test that returns early still frees its
// object. Construction and Binary record failures with EXPECT, since GoogleTest's ASSERT macros
// need a function returning void.
struct Obj {
  Obj() { EXPECT_EQ(CreateCommonObj(&h), ZU_ErrSuccess); }
  ~Obj() { DestroyCommonObj(h); }
  // Calls the writer twice: a null buffer with size 0 yields the needed length, then a buffer of
  // exactly that length is filled. The 0x55 fill makes a byte the writer leaves untouched, such as
  // padding, show up in a comparison.
  std::string Binary() const {
    int len = 0;
    EXPECT_EQ(CommonObjToBinary(h, nullptr, 0, &len), ZU_ErrSuccess);
    std::string out(static_cast<size_t>(len), '\x55');
    EXPECT_EQ(CommonObjToBinary(h, &out[0], len, &len), ZU_ErrSuccess);
    return out;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void Int(const char* k, int v) { ASSERT_EQ(AddKeyValue(h, k, DC_TYPE_INT, &v, 1), 0); }
  HCommonObj h = nullptr;
};

// 24-byte key field: the key and NUL padding.
std::string Key(const char* k) {
  // Keys passed here must stay below 24 bytes, because resize would also cut a longer one and drop
  // its NUL. Callers join the hex to its neighbours without a space, so Hex has to read digits in
  // pairs across the seam.
  std::string field(k);
  field.resize(24, '\0');
  return zu::test::ToHex(field);
}

// The fields all differ, so two swapped fields would change the bytes. Each is written as a 16-bit
// little-endian number: 2024 becomes e8 07 and 500 becomes f4 01.
const ZuSystemTime kTime = {2024, 2, 3, 29, 13, 14, 15, 500};


// Turns hex records into a whole form by prefixing the body size H, which does not count its own
// four bytes. One int record has 4 + 24 + 4 = 32 bytes, so H is 32 and the form has 36 bytes. No
// padding is added, so each record must bring its own.
std::string Form(const std::vector<std::string>& records) {
  std::string body;
  for (const auto& r : records) body += Hex(r.c_str());
  uint32_t h = static_cast<uint32_t>(body.size());
  std::string out(4, '\0');
  memcpy(&out[0], &h, 4);  // little-endian host
  return out + body;
}

}  // namespace

// A record is a tag word, the key field and the value; 01 in the third tag byte marks an array.
// Scalars follow the key directly, while strings, byte buffers and arrays put a length word first.
// That length counts value bytes without padding, and the record is then filled with NULs to a
// multiple of four: "hi" takes 4 + 24 + 4 + 2 = 34 bytes, padded to 36.
TEST(BinaryFormTest, EachValueTypeWritesTheDocumentedBytesAndReadsBack) {
  struct Case {
    const char* name;
    // A function rather than a value, because the data argument differs by type: scalars and
    // strings pass the address of the value, byte buffers and arrays the address of a pointer to
    // the first element.
    void (*fill)(HCommonObj);
    std::string record;  // hex of the record(s) after H
  };
  // In the string array case the length 14 covers the count word (4), "ab" with its own length
  // word (6) and the empty string's length word (4). With tag, key and length word that makes 46
  // bytes, padded to 48. The count word is also why an empty string array still has a value of 4
  // bytes and gets a record.
  const Case cases[] = {
      {"int A=5", [](HCommonObj h) { int v = 5; AddKeyValue(h, "A", DC_TYPE_INT, &v, 1); },
       "01 00 00 00" + Key("A") + "05 00 00 00"},
      {"float f=1.5", [](HCommonObj h) { float v = 1.5f; AddKeyValue(h, "f", DC_TYPE_FLOAT, &v, 1); },
       "02 00 00 00" + Key("f") + "00 00 c0 3f"},
      {"bool b=true (29 bytes, padded to 32)",
       [](HCommonObj h) { bool v = true; AddKeyValue(h, "b", DC_TYPE_BOOL, &v, 1); },
       "20 00 00 00" + Key("b") + "01 00 00 00"},
      {"time t (44 bytes)",
       [](HCommonObj h) { ZuSystemTime t = kTime; AddKeyValue(h, "t", DC_TYPE_TIME, &t, 1); },
       "10 00 00 00" + Key("t") + "e8 07 02 00 03 00 1d 00 0d 00 0e 00 0f 00 f4 01"},
      {"string s=hi",
       [](HCommonObj h) { std::string v = "hi"; AddKeyValue(h, "s", DC_TYPE_STRING, &v, 1); },
       "04 00 00 00" + Key("s") + "02 00 00 00 68 69 00 00"},
      {"bytes x=010203",
       [](HCommonObj h) { const char* p = "\x01\x02\x03"; AddKeyValue(h, "x", DC_TYPE_BINARY, &p, 3); },
       "08 00 00 00" + Key("x") + "03 00 00 00 01 02 03 00"},
      {"int array",
       [](HCommonObj h) { int a[] = {1, -1}; int* p = a; AddKeyValue(h, "ai", DC_TYPE_ARRAY | DC_TYPE_INT, &p, 2); },
       "01 00 01 00" + Key("ai") + "08 00 00 00 01 00 00 00 ff ff ff ff"},
      {"float array",
       [](HCommonObj h) { float a[] = {-2.0f}; float* p = a; AddKeyValue(h, "af", DC_TYPE_ARRAY | DC_TYPE_FLOAT, &p, 1); },
       "02 00 01 00" + Key("af") + "04 00 00 00 00 00 00 c0"},
      {"bool array of 3 (36 bytes)",
       [](HCommonObj h) { bool a[] = {true, false, true}; bool* p = a; AddKeyValue(h, "ab", DC_TYPE_ARRAY | DC_TYPE_BOOL, &p, 3); },
       "20 00 01 00" + Key("ab") + "03 00 00 00 01 00 01 00"},
      {"time array",
       [](HCommonObj h) { ZuSystemTime a[] = {kTime}; ZuSystemTime* p = a; AddKeyValue(h, "at", DC_TYPE_ARRAY | DC_TYPE_TIME, &p, 1); },
       "10 00 01 00" + Key("at") + "10 00 00 00 e8 07 02 00 03 00 1d 00 0d 00 0e 00 0f 00 f4 01"},
      {"string array ab,'' (L 14, 48 bytes)",
       [](HCommonObj h) { std::string a[] = {"ab", ""}; std::string* p = a; AddKeyValue(h, "as", DC_TYPE_ARRAY | DC_TYPE_STRING, &p, 2); },
       "04 00 01 00" + Key("as") + "0e 00 00 00 02 00 00 00 02 00 00 00 61 62 00 00 00 00 00 00"},
      {"empty string array is written",
       [](HCommonObj h) { std::string* p = nullptr; AddKeyValue(h, "e", DC_TYPE_ARRAY | DC_TYPE_STRING, &p, 0); },
       "04 00 01 00" + Key("e") + "04 00 00 00 00 00 00 00"},
      {"empty values write no record",
       [](HCommonObj h) {
         // An empty string, byte buffer and int array are stored under their keys but leave no
         // trace in the form, so H is 0 and these keys do not survive a round trip.
         std::string s;
         AddKeyValue(h, "s", DC_TYPE_STRING, &s, 1);
         const char* p = "";
         AddKeyValue(h, "x", DC_TYPE_BINARY, &p, 0);
         int* a = nullptr;
         AddKeyValue(h, "a", DC_TYPE_ARRAY | DC_TYPE_INT, &a, 0);
       },
       ""},
      {"records in byte order of keys",
       [](HCommonObj h) {
         // Added as "a" then "B", but written the other way round, since 'B' is 0x42 and 'a' is
         // 0x61.
         int v = 1;
         AddKeyValue(h, "a", DC_TYPE_INT, &v, 1);
         v = 2;
         AddKeyValue(h, "B", DC_TYPE_INT, &v, 1);
       },
       "01 00 00 00" + Key("B") + "02 00 00 00" + "01 00 00 00" + Key("a") + "01 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Obj obj;
    c.fill(obj.h);
    const std::string expected = Form({c.record});
    const std::string actual = obj.Binary();
    EXPECT_EQ(ToHex(actual), ToHex(expected));

    // Reading the form into a fresh object and writing it again gives the same bytes.
    Obj back;
    // The size is passed explicitly because the form contains NUL bytes.
    EXPECT_EQ(BinaryToCommonObj(back.h, actual.data(), static_cast<int>(actual.size())), ZU_ErrSuccess);
    EXPECT_EQ(ToHex(back.Binary()), ToHex(expected));
  }
}

// The length query, the refusal and the write must agree on one size, here 4 + 4 + 24 + 4 = 36.
// One byte less is refused with the buffer still all 'z', so a caller never gets half a form. The
// length pointer may be null once the size is known.
TEST(BinaryFormTest, WriterChecksTheBufferBeforeWritingAnything) {
  Obj obj;
  obj.Int("A", 5);
  int len = 0;
  EXPECT_EQ(CommonObjToBinary(obj.h, nullptr, 0, &len), ZU_ErrSuccess);
  EXPECT_EQ(len, 36);
  std::string buf(36, 'z');
  EXPECT_EQ(CommonObjToBinary(obj.h, &buf[0], 35, &len), ZU_ErrMemNotEnough);
  EXPECT_EQ(buf, std::string(36, 'z'));
  EXPECT_EQ(CommonObjToBinary(obj.h, &buf[0], 36, nullptr), ZU_ErrSuccess);
  EXPECT_EQ(CommonObjToBinary(nullptr, &buf[0], 36, &len), ZU_ErrParamerErr);

  // An object without keys still has a form: the header alone, with H = 0.
  Obj empty;
  EXPECT_EQ(ToHex(empty.Binary()), "00 00 00 00");
}

// Only a bad header or size makes the reader fail. Trouble inside a record still returns success:
// the reader drops that record or ends its walk, and keeps the keys read before it.
TEST(BinaryFormTest, ReaderRefusesOrStopsOnMalformedForms) {
  const std::string good = Form({"01 00 00 00" + Key("A") + "05 00 00 00"});
  struct Case {
    const char* name;
    std::string form;
    // -1 has a meaning to the reader itself, so the marker for "use the real length" needs another
    // value.
    int size;  // -2: the form's own length
    ZuErr result;
    std::vector<std::string> keys;  // keys present afterwards (besides "keep")
  };
  // 24 key bytes fill the field and leave no room for the NUL; the rest of the record is a valid
  // int, so the key alone decides the outcome.
  std::string bad_key = Form({"01 00 00 00 " + ToHex(std::string(24, 'k')) + " 05 00 00 00"});
  // The first three cases vary only the size: the good form needs 32 + 4 = 36 bytes, so 35 is too
  // few. In the others Form computes a correct H, which puts the defect inside a record. For
  // example, the long array element claims 9 bytes although its value of 8 bytes is used up by the
  // count and the element's length word.
  const Case cases[] = {
      {"header larger than the given size", good, 35, ZU_ErrDataTransErr, {}},
      {"size below 4", good, 3, ZU_ErrDataTransErr, {}},
      {"size -1 trusts the header", good, -1, ZU_ErrSuccess, {"A"}},
      {"truncated last record is skipped",
       Form({"01 00 00 00" + Key("A") + "05 00 00 00", "01 00 00 00" + Key("B")}), -2,
       ZU_ErrSuccess, {"A"}},
      {"negative length ends the walk",
       Form({"01 00 00 00" + Key("A") + "05 00 00 00", "08 00 00 00" + Key("x") + "ff ff ff ff"}),
       -2, ZU_ErrSuccess, {"A"}},
      {"length beyond the form ends the walk",
       Form({"08 00 00 00" + Key("x") + "00 00 00 7f 01 02 03 04"}), -2, ZU_ErrSuccess, {}},
      {"length word past the end (28 bytes left)", Form({"08 00 00 00" + Key("x")}), -2,
       ZU_ErrSuccess, {}},
      {"key field without NUL is skipped", bad_key, -2, ZU_ErrSuccess, {}},
      {"string array element longer than the value",
       Form({"04 00 01 00" + Key("s") + "08 00 00 00 01 00 00 00 09 00 00 00"}), -2,
       ZU_ErrSuccess, {}},
      {"string array with a huge count",
       Form({"04 00 01 00" + Key("s") + "04 00 00 00 ff ff ff 7f"}), -2, ZU_ErrSuccess, {}},
      {"unknown tag is skipped, walk goes on",
       Form({"40 00 00 00" + Key("c") + "00 00 00 00", "01 00 00 00" + Key("d") + "07 00 00 00"}),
       -2, ZU_ErrSuccess, {"d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Obj obj;
    // Set before reading, to show that neither a refused nor a broken form disturbs what the
    // object already holds.
    obj.Int("keep", 1);
    // An exact-size heap copy, so any read past the end is caught by the address sanitizer.
    std::unique_ptr<char[]> buf(new char[c.form.size()]);
    memcpy(buf.get(), c.form.data(), c.form.size());
    int size = c.size == -2 ? static_cast<int>(c.form.size()) : c.size;
    EXPECT_EQ(BinaryToCommonObj(obj.h, buf.get(), size), c.result);
    std::vector<std::string> keys;
    const char** list = GetKeyList(obj.h);
    // The list ends with a null pointer and may itself be null, hence both checks. The keys are
    // copied into strings before the list is released.
    for (const char** p = list; p && *p; ++p) {
      if (std::string(*p) != "keep") keys.push_back(*p);
    }
    ReleaseKeyList(obj.h, list);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(GetValueTypeByKey(obj.h, "keep"), unsigned(DC_TYPE_INT));
  }
  Obj obj;
  EXPECT_EQ(BinaryToCommonObj(obj.h, nullptr, 10), ZU_ErrParamerErr);
}

// Reading adds to an object instead of replacing its content: "A" goes from 1 to 5, "Z" is not in
// the form and keeps 9, and "b" and "c" are new. Bool bytes become 0 or 1 on the way in, so 07
// reads as 1 and 00 05 as 0, 1.
TEST(BinaryFormTest, ReaderMergesAndNormalisesBools) {
  Obj obj;
  obj.Int("A", 1);
  obj.Int("Z", 9);
  const std::string form = Form({"01 00 00 00" + Key("A") + "05 00 00 00",
                                 "20 00 00 00" + Key("b") + "07 00 00 00",
                                 "20 00 01 00" + Key("c") + "02 00 00 00 00 05 00 00"});
  ASSERT_EQ(BinaryToCommonObj(obj.h, form.data(), static_cast<int>(form.size())), ZU_ErrSuccess);
  unsigned type = 0, len = 0;
  int n = 0;
  ASSERT_EQ(GetValueByKey(obj.h, "A", &type, &n, &len), ZU_ErrSuccess);
  EXPECT_EQ(n, 5);
  ASSERT_EQ(GetValueByKey(obj.h, "Z", &type, &n, &len), ZU_ErrSuccess);
  EXPECT_EQ(n, 9);
  // Read into a byte, not a bool, so that the exact stored number can be compared.
  unsigned char b = 0;
  ASSERT_EQ(GetValueByKey(obj.h, "b", &type, &b, &len), ZU_ErrSuccess);
  EXPECT_EQ(b, 1);
  // For an array the call hands out a pointer to the elements, and len is their count.
  void* arr = nullptr;
  ASSERT_EQ(GetValueByKey(obj.h, "c", &type, &arr, &len), ZU_ErrSuccess);
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(static_cast<unsigned char*>(arr)[0], 0);
  EXPECT_EQ(static_cast<unsigned char*>(arr)[1], 1);
  // The writer emits canonical bytes for what was read.
  EXPECT_EQ(ToHex(obj.Binary()).find("07"), std::string::npos);
}

// C callers hand bools in as bytes: any non-zero byte is true, and only 0 or 1 goes on the wire.
TEST(BinaryFormTest, BoolBytesFromCallersAreWrittenAsZeroOrOne) {
  Obj obj;
  // 2 and 0x80 both have a clear lowest bit, so a conversion that merely masked that bit would
  // turn them into false and fail here.
  unsigned char two = 2;
  ASSERT_EQ(AddKeyValue(obj.h, "b", DC_TYPE_BOOL, &two, 1), ZU_ErrSuccess);
  unsigned char bytes[3] = {0, 0x80, 7};
  unsigned char* p = bytes;
  ASSERT_EQ(AddKeyValue(obj.h, "c", DC_TYPE_BOOL | DC_TYPE_ARRAY, &p, 3), ZU_ErrSuccess);
  EXPECT_EQ(ToHex(obj.Binary()),
            ToHex(Form({"20 00 00 00" + Key("b") + "01 00 00 00",
                        "20 00 01 00" + Key("c") + "03 00 00 00 00 01 01 00"})));
  unsigned type = 0, len = 0;
  unsigned char b = 0x55;
  ASSERT_EQ(GetValueByKey(obj.h, "b", &type, &b, &len), ZU_ErrSuccess);
  EXPECT_EQ(b, 1);
}

// The fixed seed repeats the same 200 objects on every run, so a reported round number can be
// reproduced. Forms are compared, not objects, because empty strings, buffers and int arrays write
// no record and are absent after reading.
TEST(BinaryFormTest, RandomObjectsRoundTrip) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    Obj obj;
    int keys = rng() % 12;
    for (int k = 0; k < keys; ++k) {
      // 1 to 23 bytes, the longest key that fits with its NUL. The bytes run from 0x21 to 0xfe,
      // which covers values above 0x7f but never NUL, as that would cut the key short. A repeated
      // key just replaces the earlier value.
      std::string key(1 + rng() % 23, 'a');
      for (char& ch : key) ch = static_cast<char>(0x21 + rng() % 0xde);
      switch (rng() % 7) {
        case 0: { int v = static_cast<int>(rng()); AddKeyValue(obj.h, key.c_str(), DC_TYPE_INT, &v, 1); break; }
        // Multiples of 1/8 are exact in a float.
        case 1: { float v = static_cast<float>(rng() % 1000) / 8; AddKeyValue(obj.h, key.c_str(), DC_TYPE_FLOAT, &v, 1); break; }
        // Random bytes include NUL, so the text has to travel by its length and not by a
        // terminator.
        case 2: { std::string v(rng() % 40, 'x'); for (char& ch : v) ch = static_cast<char>(rng()); AddKeyValue(obj.h, key.c_str(), DC_TYPE_STRING, &v, 1); break; }
        case 3: { std::string v(rng() % 40, 'x'); for (char& ch : v) ch = static_cast<char>(rng()); const char* p = v.data(); AddKeyValue(obj.h, key.c_str(), DC_TYPE_BINARY, &p, static_cast<unsigned>(v.size())); break; }
        case 4: { bool v = rng() & 1; AddKeyValue(obj.h, key.c_str(), DC_TYPE_BOOL, &v, 1); break; }
        case 5: { std::vector<int> v(rng() % 5); for (int& x : v) x = static_cast<int>(rng()); int* p = v.data(); AddKeyValue(obj.h, key.c_str(), DC_TYPE_ARRAY | DC_TYPE_INT, &p, static_cast<unsigned>(v.size())); break; }
        default: { std::vector<std::string> v(rng() % 4); for (auto& s : v) s.assign(rng() % 6, 'q'); std::string* p = v.data(); AddKeyValue(obj.h, key.c_str(), DC_TYPE_ARRAY | DC_TYPE_STRING, &p, static_cast<unsigned>(v.size())); break; }
      }
    }
    const std::string form = obj.Binary();
    Obj back;
    ASSERT_EQ(BinaryToCommonObj(back.h, form.data(), static_cast<int>(form.size())), ZU_ErrSuccess);
    ASSERT_EQ(ToHex(back.Binary()), ToHex(form)) << "round " << round;
  }
}
