// Parses arbitrary bytes as JSON, writes the value back and walks it calling every reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "json/ZuJson.h"

namespace {

// The input is parsed, written, parsed again and written again, and the two texts are compared.
// Walk then visits the parsed tree with each reader, and the value is finally placed inside newly
// built nodes. Check turns a broken expectation into an abort, which the fuzzer reports as a
// crash. Separate documents hold the second parse and the child names, so the first document stays
// usable until the end.
void Check(bool ok) {
  if (!ok) abort();
}

// The reported length counts the terminator, so the shortest text gives 2. A buffer of exactly
// that length must succeed, and one byte less must be refused with code 7.
std::string Write(HJsonDoc doc, HJsonNode node) {
  Check(zuJsonGenerateJsonDoc(doc, node) == 0);
  int len = zuJsonGetDocLen(doc);
  Check(len >= 2);
  std::vector<char> buf((size_t)len);
  Check(zuJsonGetDoc(doc, buf.data(), len) == 0);
  Check(zuJsonGetDoc(doc, buf.data(), len - 1) == 7);
  return std::string(buf.data(), (size_t)len - 1);
}

// A positive reported length must be enough for the read that follows. The read into the fixed
// 64-byte buffer goes unchecked because the string may be longer.
void ReadScalarsByKey(HJsonNode node, const char* key) {
  int iv;
  double dv;
  ZuSystemTime tv = {};
  char buf[64];
  zuJsonGetType(node, key);
  zuJsonNodeIsExitName(node, key);
  zuJsonNodeGetIntValue(node, key, iv);
  zuJsonNodeGetDoubleValue(node, key, dv);
  zuJsonNodeGetSystimeValue(node, key, tv);
  int len = zuJsonNodeGetStringLen(node, key);
  if (len > 0) {
    std::vector<char> s((size_t)len);
    Check(zuJsonNodeGetStringValue(node, key, s.data(), len) == 0);
  }
  zuJsonNodeGetStringValue(node, key, buf, sizeof(buf));
  int sub = zuJsonNodeGetSubjsonLen(node, key);
  if (sub > 0) {
    std::vector<char> s((size_t)sub);
    Check(zuJsonNodeGetSubjson(node, key, s.data(), sub) == 0);
  }
}

void Walk(HJsonDoc names, HJsonNode node, int depth) {
  // Bounds the recursion, so deeply nested input cannot exhaust the stack here.
  if (depth > 1100) return;
  int size = 0;
  if (zuJsonNodeGetArraySize(node, size) == 0) {
    // Starts at -1 and ends at size, so an index just outside each end is tried too.
    for (int i = -1; i <= size; ++i) {
      int iv;
      double dv;
      ZuSystemTime tv = {};
      char buf[64];
      zuJsonNodeGetIntValueFromArray(node, i, iv);
      zuJsonNodeGetDoubleValueFromArray(node, i, dv);
      zuJsonNodeGetSystimeValueFromArray(node, i, tv);
      zuJsonNodeGetStringValueFromArray(node, i, buf, sizeof(buf));
      int len = zuJsonNodeGetStringLenFromArray(node, i);
      if (len > 0) {
        std::vector<char> s((size_t)len);
        Check(zuJsonNodeGetStringValueFromArray(node, i, s.data(), len) == 0);
      }
      HJsonNode child = nullptr;
      if (zuJsonNodeGetNodeValueFromArray(node, i, &child) == 0) Walk(names, child, depth + 1);
    }
  }
  // The count may also be a code (2, 28); the list itself says what there is.
  zuJsonNodeGetChildNames(names, node);
  // The names are copied out before descending, because the nested Walk calls refill the same
  // names document.
  std::vector<std::string> keys;
  for (int i = 0; zuJsonNodeGetChildName(names, i) != nullptr; ++i) {
    keys.emplace_back(zuJsonNodeGetChildName(names, i));
  }
  for (const std::string& key : keys) {
    ReadScalarsByKey(node, key.c_str());
    HJsonNode child = nullptr;
    if (zuJsonNodeGetNodeValue(node, key.c_str(), &child) == 0) Walk(names, child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  HJsonDoc doc = zuJsonCreate();
  int rc = zuJsonParse(doc, text.c_str());
  int errLen = zuJsonGetParseErrTextLen(doc);
  Check(errLen >= 1);
  // Only success is constrained: rc 0 requires an error length of 1, while a failed parse passes
  // with any length of at least 1.
  Check((rc == 0) == (errLen == 1) || rc != 0);
  if (rc == 0) {
    HJsonNode node = zuJsonGetParsedNode(doc);
    // Written text reads back to the same text.
    std::string first = Write(doc, node);
    HJsonDoc again = zuJsonCreate();
    if (zuJsonParse(again, first.c_str()) == 0) {
      Check(Write(again, zuJsonGetParsedNode(again)) == first);
    }
    zuJsonDestory(again);

    HJsonDoc names = zuJsonCreate();
    Walk(names, node, 0);
    zuJsonDestory(names);

    // Building: the parsed value as a member and as an element of owned nodes.
    HJsonNode owned = zuJsonNodeCreate();
    Check(zuJsonNodeAddNode(owned, "v", node) == 0);
    Check(zuJsonNodeAddSubjson(owned, "w", first.c_str()) == 0);
    HJsonNode arr = zuJsonNodeCreate();
    // Adding owned to arr leaves the caller still holding it, so both nodes are destroyed below,
    // arr first.
    Check(zuJsonAddArrayMemberNode(arr, owned) == 0);
    Write(doc, arr);
    zuJsonNodeDestory(arr);
    zuJsonNodeDestory(owned);
  }
  zuJsonDestory(doc);
  return 0;
}
