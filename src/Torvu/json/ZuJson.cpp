// JSON wrapper over JsonCpp: nodes are JsonCpp values; writing uses our own compact writer,
// which passes GBK bytes through unchanged.

#include "json/ZuJson.h"

#include <stdio.h>
#include <string.h>

#include <cmath>

#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "json/ZuJsonWriter.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// A parsing and writing document.
struct ZuJson {
  // Root of the last text that parsed. zuJsonGetParsedNode hands out its address, so that handle
  // lives as long as the document.
  Json::Value m_node;
  std::string m_parseErrText;
  // Text kept by zuJsonGenerateJsonDoc, so that the length call and the copy call that follow it
  // see the same bytes.
  std::string m_doc;
  // Names collected by the last zuJsonNodeGetChildNames; zuJsonNodeGetChildName returns pointers
  // into these strings.
  std::vector<std::string> m_members;
};

inline Json::Value* V(HJsonNode node) { return static_cast<Json::Value*>(node); }
inline ZuJson* D(HJsonDoc json) { return static_cast<ZuJson*>(json); }

// A null value counts as an object because JsonCpp turns it into one when its first member is
// written. A fresh node thus becomes an object or an array through the first add call made on it.
bool IsObjectLike(const Json::Value& v) {
  return v.type() == Json::nullValue || v.type() == Json::objectValue;
}
bool IsArrayLike(const Json::Value& v) {
  return v.type() == Json::nullValue || v.type() == Json::arrayValue;
}

// Every exported function answers an exception from below with `failure`.
template <class R, class F>
R Guard(R failure, F f) {
  // JsonCpp reports misuse by throwing, and a copy can run out of memory. The callers of this
  // interface see result codes, so the exception has to stop here.
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

// Milliseconds are not written and the seconds are not padded: 7:08 and 9 seconds gives "07:08:9".
// str2systime reads that back, since its conversions take one digit as well as two.
bool systime2str(const ZuSystemTime& t, char* text, size_t size) {
  if (text == nullptr) return false;
  snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%d", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond);
  return true;
}

bool str2systime(const char* text, ZuSystemTime& t) {
  if (text == nullptr) return false;
  // Fields that the text does not reach keep the values t had before the call, and so do the
  // milliseconds, which the format lacks.
  sscanf(text, "%hd-%hd-%hd %hd:%hd:%hd", (short*)&t.wYear, (short*)&t.wMonth, (short*)&t.wDay,
         (short*)&t.wHour, (short*)&t.wMinute, (short*)&t.wSecond);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at p, or -1 when p holds no such escape.
long EscapedUnit(const char* p) {
  if (p[0] != '\\' || p[1] != 'u') return -1;
  long unit = 0;
  for (int i = 2; i < 6; ++i) {
    int d = HexDigit(p[i]);
    // The terminating NUL is no hex digit either, so a text that breaks off inside the escape ends
    // here before a byte behind it is read.
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Checks the "\u" escapes of the strings of a JSON text (comments skipped): a surrogate that
// is not half of a pair stands for no character, and "\u0000" would end the text that a
// reader takes out as a C string before its end. Anything else is left to the parser.
bool EscapesRepresentable(const char* p, std::string* why) {
  // Quotes inside comments and comment marks inside strings must not switch the state, so the scan
  // steps over whole comments and whole strings at a time.
  while (*p) {
    if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = strstr(p + 2, "*/");
      if (end == nullptr) return true;  // the parser reports it
      p = end + 2;
    } else if (*p == '"') {
      for (++p; *p && *p != '"'; ++p) {
        if (*p != '\\') continue;
        long unit = EscapedUnit(p);
        if (unit < 0) {
          // A backslash as the last character: stepping over the next one would pass the
          // terminating NUL.
          if (p[1] == 0) return true;
          ++p;  // the escaped character
          continue;
        }
        if (unit == 0) {
          *why = "\\u0000 in a string";
          return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          *why = "low surrogate without a high one";
          return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // The escape at p has six characters before any NUL, so p + 6 is at worst the terminator
          // and may be read.
          long low = EscapedUnit(p + 6);
          // The -1 for "no escape here" is below 0xDC00 too, so a high half followed by ordinary
          // text is refused by the same test.
          if (low < 0xDC00 || low > 0xDFFF) {
            *why = "high surrogate without a low one";
            return false;
          }
          p += 6;
        }
        p += 5;
      }
      // Steps over the closing quote. In an unterminated string p stays on the NUL, which ends the
      // outer loop.
      if (*p) ++p;
    } else {
      ++p;
    }
  }
  return true;
}

// Parses the whole text: comments are accepted and dropped, anything but blanks and comments
// after the value is an error, and so are escapes that stand for no text (see above). errs
// receives the reader's messages.
bool ParseText(const char* text, Json::Value& out, std::string* errs = nullptr) {
  std::string why;
  // This check comes before the parser, so a refused text leaves out untouched.
  if (!EscapesRepresentable(text, &why)) {
    if (errs) *errs = "* Syntax error: " + why + "\n";
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Without this the reader would accept "{} x" and ignore the rest after the first value.
  builder["failIfExtra"] = true;
  // Strict JSON as before: no comma before a closing bracket, no byte-order mark.
  builder["allowTrailingCommas"] = false;
  builder["skipBom"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string messages;
  bool ok = reader->parse(text, text + strlen(text), &out, &messages);
  // The swap happens on success too, so the message of an earlier failed parse does not linger.
  if (errs) errs->swap(messages);
  return ok;
}

// bufLen counts the terminating NUL: "abc" needs 4. When the buffer is too small nothing is
// written to it, not even a cut text.
int CopyText(const char* begin, const char* end, char* buf, int bufLen) {
  size_t len = (size_t)(end - begin);
  // The sign is tested first because a negative length cast to size_t would pass as a huge buffer.
  if (bufLen < 0 || (size_t)bufLen < len + 1) return ZU_ErrInfoTooLong;
  memcpy(buf, begin, len);
  buf[len] = 0;
  return ZU_ErrSuccess;
}

int CopyString(const Json::Value& v, char* buf, int bufLen) {
  const char* begin = nullptr;
  const char* end = nullptr;
  // getString fails for a string value that holds no text; it is copied as the empty string.
  if (!v.getString(&begin, &end)) begin = end = "";
  return CopyText(begin, end, buf, bufLen);
}

// The result is the smallest bufLen that CopyString accepts for the value. An empty string gives
// 1, which leaves 0 free for the callers to mean "no string here".
int StringLen(const Json::Value& v) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!v.getString(&begin, &end)) return 1;
  return (int)(end - begin) + 1;
}

// The line break at the end is part of the text, so the sub-JSON length and copy functions both
// have to go through here to agree.
std::string Compact(const Json::Value& v) {
  std::string out;
  zu::json::WriteCompact(v, out);
  out.push_back('\n');
  return out;
}

template <class T>
int AddMember(HJsonNode node, const char* key, T&& value) {
  if (node == nullptr || key == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    Json::Value* v = V(node);
    // The casts give all returns of the lambda one type; its return type could not be deduced from
    // a mix of enum and int.
    if (!IsObjectLike(*v)) return (int)ZU_ErrDataTransErr;
    // The copy is finished before operator[] creates the member. A copy that throws therefore
    // leaves the node as it was, and a node can be added to itself. The swap then replaces a
    // member that already has this name.
    Json::Value copy(std::forward<T>(value));
    (*v)[key].swap(copy);
    return (int)ZU_ErrSuccess;
  });
}

template <class T>
int AddElement(HJsonNode node, T&& value) {
  if (node == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    Json::Value* v = V(node);
    if (!IsArrayLike(*v)) return (int)ZU_ErrDataTransErr;
    // append turns a null node into an array. The element is built as a separate value first, so
    // value may refer to the array itself.
    v->append(Json::Value(std::forward<T>(value)));
    return (int)ZU_ErrSuccess;
  });
}

// The member named key, added as null when missing; null when the node cannot hold members.
Json::Value* MemberOf(HJsonNode node, const char* key) {
  Json::Value* v = V(node);
  if (!IsObjectLike(*v)) return nullptr;
  // Even a getter can thus turn a null node into an object and leave a null member behind.
  // zuJsonNodeIsExitName and zuJsonGetType use find instead and change nothing.
  return &(*v)[key];
}

// The array element at index; sets err (5 not an array, 4 out of range) when there is none.
const Json::Value* ElementOf(HJsonNode node, int index, int& err) {
  Json::Value* v = V(node);
  if (!IsArrayLike(*v)) {
    err = ZU_ErrTypeErr;
    return nullptr;
  }
  // The range check also keeps operator[] from growing the array, which it does for an index past
  // the end. A null node has size 0, so any index is out of range there.
  if (index < 0 || (Json::ArrayIndex)index >= v->size()) {
    err = ZU_ErrNotExist;
    return nullptr;
  }
  err = ZU_ErrSuccess;
  return &(*v)[(Json::ArrayIndex)index];
}

}  // namespace

// The new node is null and belongs to the caller, who releases it with zuJsonNodeDestory.
HJsonNode zuJsonNodeCreate() {
  return Guard<HJsonNode>(nullptr, [] { return static_cast<HJsonNode>(new Json::Value()); });
}

// Only for nodes from zuJsonNodeCreate. Handles from the getters and from zuJsonGetParsedNode
// point into a tree that owns them, and deleting one would corrupt that tree. A null handle does
// nothing.
void zuJsonNodeDestory(HJsonNode node) { delete V(node); }

int zuJsonNodeAddInt(HJsonNode node, const char* key, int x) { return AddMember(node, key, x); }

int zuJsonNodeAddDouble(HJsonNode node, const char* key, double x) {
  if (!std::isfinite(x)) return ZU_ErrParamerErr;  // no JSON number stands for it
  return AddMember(node, key, x);
}

int zuJsonNodeAddString(HJsonNode node, const char* key, const char* str) {
  // Checked here because JsonCpp cannot build a string value from a null pointer; AddMember checks
  // node and key.
  if (str == nullptr) return ZU_ErrParamerErr;
  return AddMember(node, key, str);
}

int zuJsonNodeAddSystime(HJsonNode node, const char* key, ZuSystemTime x) {
  char text[64] = {0};
  if (!systime2str(x, text, sizeof(text))) return ZU_ErrDataOverflow;
  return zuJsonNodeAddString(node, key, text);
}

int zuJsonNodeAddNode(HJsonNode node, const char* key, HJsonNode subNode) {
  if (subNode == nullptr) return ZU_ErrParamerErr;
  // The subtree is copied in depth. Later changes to subNode do not show in node, and subNode
  // still has to be released by its owner.
  return AddMember(node, key, *V(subNode));
}

int zuJsonNodeAddSubjson(HJsonNode node, const char* key, const char* subjson) {
  if (node == nullptr || key == nullptr || subjson == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    // Tested before parsing, so that an unsuitable node costs no parse; AddMember would refuse it
    // only afterwards.
    if (!IsObjectLike(*V(node))) return (int)ZU_ErrDataTransErr;
    Json::Value parsed;
    if (!ParseText(subjson, parsed)) return (int)ZU_ErrDataTransErr;
    return AddMember(node, key, std::move(parsed));
  });
}

int zuJsonAddArrayMemberInt(HJsonNode node, int x) { return AddElement(node, x); }

int zuJsonAddArrayMemberDouble(HJsonNode node, double x) {
  if (!std::isfinite(x)) return ZU_ErrParamerErr;  // no JSON number stands for it
  return AddElement(node, x);
}

int zuJsonAddArrayMemberString(HJsonNode node, const char* str) {
  if (str == nullptr) return ZU_ErrParamerErr;
  return AddElement(node, str);
}

int zuJsonAddArrayMemberSystime(HJsonNode node, ZuSystemTime x) {
  char text[64] = {0};
  if (!systime2str(x, text, sizeof(text))) return ZU_ErrDataOverflow;
  return zuJsonAddArrayMemberString(node, text);
}

int zuJsonAddArrayMemberNode(HJsonNode node, HJsonNode subNode) {
  if (subNode == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    // The deep copy can throw and so needs the Guard around it; AddElement then takes it over
    // without copying again.
    Json::Value copy(*V(subNode));
    return AddElement(node, std::move(copy));
  });
}

bool zuJsonNodeIsExitName(HJsonNode node, const char* key) {
  if (node == nullptr || key == nullptr) return false;
  return Guard<bool>(false, [&] {
    const Json::Value* v = V(node);
    // The type is tested first because find throws on values that are neither null nor an object.
    // A member whose value is null counts as present.
    return v->type() == Json::objectValue && v->find(key, key + strlen(key)) != nullptr;
  });
}

bool zuJsonNodeRemoveMember(HJsonNode node, const char* key) {
  if (node == nullptr || key == nullptr) return false;
  return Guard<bool>(false, [&] {
    Json::Value* v = V(node);
    // True means that the name is not in the node afterwards, so a null node and a missing member
    // both count as success.
    if (v->type() == Json::nullValue) return true;
    if (v->type() != Json::objectValue) return false;
    v->removeMember(key);
    return true;
  });
}

JsonValueType zuJsonGetType(HJsonNode node, const char* key) {
  if (node == nullptr || key == nullptr) return nullValue;
  return Guard<JsonValueType>(nullValue, [&] {
    const Json::Value* v = V(node);
    if (v->type() != Json::objectValue) return nullValue;
    const Json::Value* m = v->find(key, key + strlen(key));
    // The cast needs JsonValueType to number its values as Json::ValueType does. A missing member
    // and a null one give the same answer here; zuJsonNodeIsExitName tells them apart.
    return m ? static_cast<JsonValueType>(m->type()) : nullValue;
  });
}

int zuJsonNodeGetIntValue(HJsonNode node, const char* key, int& x) {
  if (node == nullptr || key == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    Json::Value* m = MemberOf(node, key);
    if (m == nullptr) return (int)ZU_ErrDataTransErr;
    // An intValue can hold 64 bits: 3000000000 fails isInt, and asInt would throw on it. A missing
    // member has just been added as null and ends here as a type error. x is written on success
    // only.
    if (m->type() != Json::intValue || !m->isInt()) return (int)ZU_ErrTypeErr;
    x = m->asInt();
    return (int)ZU_ErrSuccess;
  });
}

int zuJsonNodeGetDoubleValue(HJsonNode node, const char* key, double& x) {
  if (node == nullptr || key == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    Json::Value* m = MemberOf(node, key);
    if (m == nullptr) return (int)ZU_ErrDataTransErr;
    // Integers are not converted: 5 is a type error, 5.0 is read. The writer adds ".0" to whole
    // reals, so a double written by this library keeps its type when read back.
    if (m->type() != Json::realValue) return (int)ZU_ErrTypeErr;
    x = m->asDouble();
    return (int)ZU_ErrSuccess;
  });
}

int zuJsonNodeGetSystimeValue(HJsonNode node, const char* key, ZuSystemTime& x) {
  char text[64] = {0};
  // Every failure, a wrong argument or a text of more than 63 bytes included, is reported as one
  // code, and x stays untouched.
  if (zuJsonNodeGetStringValue(node, key, text, sizeof(text)) != ZU_ErrSuccess) {
    return ZU_ErrDataTransErr;
  }
  str2systime(text, x);
  return ZU_ErrSuccess;
}

int zuJsonNodeGetNodeValue(HJsonNode node, const char* key, HJsonNode* x) {
  if (node == nullptr || key == nullptr || x == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    Json::Value* m = MemberOf(node, key);
    if (m == nullptr) return (int)ZU_ErrDataTransErr;
    Json::ValueType t = m->type();
    // Null is let through because it can still become a container. A missing key thus yields a
    // handle to a new null member, which add calls can fill in place.
    if (t != Json::objectValue && t != Json::arrayValue && t != Json::nullValue) {
      return (int)ZU_ErrTypeErr;
    }
    *x = m;
    // x now points into the tree of node and is no copy: changes through it show in node, and it
    // ends with the member.
    return (int)ZU_ErrSuccess;
  });
}

int zuJsonNodeGetStringLen(HJsonNode node, const char* key) {
  if (node == nullptr || key == nullptr) return 0;
  return Guard<int>(0, [&] {
    Json::Value* m = MemberOf(node, key);
    if (m == nullptr || m->type() != Json::stringValue) return 0;
    return StringLen(*m);
  });
}

int zuJsonNodeGetStringValue(HJsonNode node, const char* key, char* buf, int bufLen) {
  if (node == nullptr || key == nullptr || buf == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    Json::Value* m = MemberOf(node, key);
    if (m == nullptr) return (int)ZU_ErrDataTransErr;
    if (m->type() != Json::stringValue) return (int)ZU_ErrTypeErr;
    return CopyString(*m, buf, bufLen);
  });
}

int zuJsonNodeGetSubjsonLen(HJsonNode node, const char* key) {
  if (node == nullptr || key == nullptr) return 0;
  return Guard<int>(0, [&] {
    Json::Value* m = MemberOf(node, key);
    if (m == nullptr) return 0;
    // One more for the NUL on top of the line break. A missing member is added as null and gives
    // "null\n", hence 5 + 1 = 6.
    return (int)Compact(*m).size() + 1;
  });
}

int zuJsonNodeGetSubjson(HJsonNode node, const char* key, char* buf, int bufLen) {
  if (node == nullptr || key == nullptr || buf == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    Json::Value* m = MemberOf(node, key);
    if (m == nullptr) return (int)ZU_ErrDataTransErr;
    std::string text = Compact(*m);
    return CopyText(text.data(), text.data() + text.size(), buf, bufLen);
  });
}

int zuJsonNodeGetChildNames(HJsonDoc json, HJsonNode node) {
  if (json == nullptr || node == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    ZuJson* doc = D(json);
    // Cleared before the type check, so the names of an earlier node do not survive a call on a
    // node without members.
    doc->m_members.clear();
    const Json::Value* v = V(node);
    if (!IsObjectLike(*v)) return (int)ZU_ErrDataTransErr;
    for (auto it = v->begin(); it != v->end(); ++it) {
      char const* end = nullptr;
      char const* name = it.memberName(&end);
      doc->m_members.emplace_back(name, end);
    }
    // Success answers the number of names, not ZU_ErrSuccess; valid indexes for
    // zuJsonNodeGetChildName run from 0 to one below it.
    return (int)doc->m_members.size();
  });
}

const char* zuJsonNodeGetChildName(HJsonDoc json, int index) {
  if (json == nullptr) return nullptr;
  ZuJson* doc = D(json);
  if (index < 0 || (size_t)index >= doc->m_members.size()) return nullptr;
  // The pointer belongs to the document and holds until the next zuJsonNodeGetChildNames on it or
  // its release.
  return doc->m_members[(size_t)index].c_str();
}

int zuJsonNodeGetArraySize(HJsonNode node, int& nSize) {
  if (node == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    const Json::Value* v = V(node);
    // A null node passes as an empty array with size 0.
    if (!IsArrayLike(*v)) return (int)ZU_ErrTypeErr;
    nSize = (int)v->size();
    return (int)ZU_ErrSuccess;
  });
}

int zuJsonNodeGetIntValueFromArray(HJsonNode node, int index, int& x) {
  if (node == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    int err = 0;
    const Json::Value* e = ElementOf(node, index, err);
    // ElementOf has already told a node that is no array from an index out of range, so its code
    // is passed on unchanged.
    if (e == nullptr) return err;
    if (e->type() != Json::intValue || !e->isInt()) return (int)ZU_ErrTypeErr;
    x = e->asInt();
    return (int)ZU_ErrSuccess;
  });
}

int zuJsonNodeGetDoubleValueFromArray(HJsonNode node, int index, double& x) {
  if (node == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    int err = 0;
    const Json::Value* e = ElementOf(node, index, err);
    if (e == nullptr) return err;
    if (e->type() != Json::realValue) return (int)ZU_ErrTypeErr;
    x = e->asDouble();
    return (int)ZU_ErrSuccess;
  });
}

int zuJsonNodeGetSystimeValueFromArray(HJsonNode node, int index, ZuSystemTime& x) {
  char text[64] = {0};
  // As with members, every failure becomes one code and x is left alone.
  if (zuJsonNodeGetStringValueFromArray(node, index, text, sizeof(text)) != ZU_ErrSuccess) {
    return ZU_ErrDataTransErr;
  }
  str2systime(text, x);
  return ZU_ErrSuccess;
}

int zuJsonNodeGetNodeValueFromArray(HJsonNode node, int index, HJsonNode* x) {
  if (node == nullptr || x == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    int err = 0;
    const Json::Value* e = ElementOf(node, index, err);
    if (e == nullptr) return err;
    *x = const_cast<Json::Value*>(e);
    // The handle points at the element inside the array, so it must not be released by itself.
    // Unlike zuJsonNodeGetNodeValue there is no type check: numbers and strings come back as
    // handles too.
    return (int)ZU_ErrSuccess;
  });
}

int zuJsonNodeGetStringLenFromArray(HJsonNode node, int index) {
  if (node == nullptr) return 0;
  return Guard<int>(0, [&] {
    int err = 0;
    const Json::Value* e = ElementOf(node, index, err);
    if (e == nullptr || e->type() != Json::stringValue) return 0;
    return StringLen(*e);
  });
}

int zuJsonNodeGetStringValueFromArray(HJsonNode node, int index, char* buf, int bufLen) {
  if (node == nullptr || buf == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    int err = 0;
    const Json::Value* e = ElementOf(node, index, err);
    if (e == nullptr) return err;
    if (e->type() != Json::stringValue) return (int)ZU_ErrTypeErr;
    return CopyString(*e, buf, bufLen);
  });
}

HJsonDoc zuJsonCreate() {
  return Guard<HJsonDoc>(nullptr, [] { return static_cast<HJsonDoc>(new ZuJson()); });
}

// This ends the parsed tree as well, and with it every handle taken from zuJsonGetParsedNode or
// reached through it.
void zuJsonDestory(HJsonDoc json) { delete D(json); }

int zuJsonParse(HJsonDoc json, const char* jsonString) {
  if (json == nullptr || jsonString == nullptr) return ZU_ErrParamerErr;
  ZuJson* doc = D(json);
  // Guard is not used here because the text of the exception is kept for zuJsonGetParseErrText.
  try {
    Json::Value parsed;
    bool ok = ParseText(jsonString, parsed, &doc->m_parseErrText);
    if (!ok) return ZU_ErrDataTransErr;
    // Swapped in only after success, so a failed parse keeps the earlier tree. The old tree goes
    // with parsed, which invalidates handles to its members and elements.
    doc->m_node.swap(parsed);
    return ZU_ErrSuccess;
  } catch (const std::exception& e) {
    // Storing the message allocates and may throw in turn; the result code matters more than the
    // text.
    try {
      doc->m_parseErrText = e.what();
    } catch (...) {
    }
    return ZU_ErrDataTransErr;
  } catch (...) {
    return ZU_ErrDataTransErr;
  }
}

HJsonNode zuJsonGetParsedNode(HJsonDoc json) {
  if (json == nullptr) return nullptr;
  return &D(json)->m_node;
}

int zuJsonGetParseErrTextLen(HJsonDoc json) {
  if (json == nullptr) return 0;
  // Counts the NUL, so it is 1 when there is no message.
  return (int)D(json)->m_parseErrText.size() + 1;
}

int zuJsonGetParseErrText(HJsonDoc json, char* buf, int bufLen) {
  if (json == nullptr || buf == nullptr) return ZU_ErrParamerErr;
  const std::string& text = D(json)->m_parseErrText;
  return CopyText(text.data(), text.data() + text.size(), buf, bufLen);
}

int zuJsonGenerateJsonDoc(HJsonDoc json, HJsonNode node) {
  if (json == nullptr || node == nullptr) return ZU_ErrParamerErr;
  return Guard<int>(ZU_ErrDataTransErr, [&] {
    // The node need not belong to this document, which only stores the text. Generate first, then
    // ask for the length, then copy.
    std::string& out = D(json)->m_doc;
    out.clear();
    zu::json::WriteCompact(*V(node), out);
    out.push_back('\n');
    return (int)ZU_ErrSuccess;
  });
}

int zuJsonGetDocLen(HJsonDoc json) {
  if (json == nullptr) return 0;
  // Before the first zuJsonGenerateJsonDoc the text is empty and this gives 1.
  return (int)D(json)->m_doc.size() + 1;
}

int zuJsonGetDoc(HJsonDoc json, char* buf, int bufLen) {
  if (json == nullptr || buf == nullptr) return ZU_ErrParamerErr;
  const std::string& text = D(json)->m_doc;
  return CopyText(text.data(), text.data() + text.size(), buf, bufLen);
}
