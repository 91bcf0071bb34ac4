#ifndef ZU_JSON_ZUJSON_H
#define ZU_JSON_ZUJSON_H

// Plain function interface for JSON values: build objects and arrays member by member, read
// them back with their kinds tested, parse a text and write a value as compact JSON (no
// blanks, members in byte order of their names, one line ended by "\n"). Texts pass through
// unchanged, byte for byte (GBK stays GBK).
//
// Results are ZuErr values unless a length, count, flag, type or pointer is named:
// 0 done, 2 null argument (or a number that is not finite), 4 array index out of range, 5 wrong kind, 7 buffer too small,
// 28 node of the wrong shape or text that does not parse, 29 time text not formatted.
//
// A node handle is either owned (zuJsonNodeCreate, released with zuJsonNodeDestory) or
// borrowed from a value inside another node or document; a borrowed one lives as long as
// the value that holds it (overwriting or removing that member ends it).

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"

typedef void* HJsonNode;
typedef void* HJsonDoc;

enum JsonValueType {
  nullValue = 0,
  intValue = 1,
  uintValue = 2,
  realValue = 3,
  stringValue = 4,
  booleanValue = 5,
  arrayValue = 6,
  objectValue = 7,
};

// Nodes.
ZU_API HJsonNode zuJsonNodeCreate();
ZU_API void zuJsonNodeDestory(HJsonNode node);

// Object members (the node must be null or an object; the member is created or replaced).
// An infinite or NaN double is refused (2): no JSON number stands for it, and the text would
// not parse again. Every text the writer makes parses with zuJsonParse.
ZU_API int zuJsonNodeAddInt(HJsonNode node, const char* key, int x);
ZU_API int zuJsonNodeAddDouble(HJsonNode node, const char* key, double x);
ZU_API int zuJsonNodeAddString(HJsonNode node, const char* key, const char* str);
// The time as "YYYY-MM-DD hh:mm:s" (seconds without leading zero, no milliseconds).
ZU_API int zuJsonNodeAddSystime(HJsonNode node, const char* key, ZuSystemTime x);
// Adding a node (zuJsonNodeAddNode, zuJsonAddArrayMemberNode) copies it, whole and as it is
// then: subNode stays the caller's (owned ones are still released with zuJsonNodeDestory),
// later changes to either do not reach the other, and a node may be added to itself.
ZU_API int zuJsonNodeAddNode(HJsonNode node, const char* key, HJsonNode subNode);
ZU_API int zuJsonNodeAddSubjson(HJsonNode node, const char* key, const char* subjson);

// Array members (the node must be null or an array; the value is appended).
ZU_API int zuJsonAddArrayMemberInt(HJsonNode node, int x);
ZU_API int zuJsonAddArrayMemberDouble(HJsonNode node, double x);
ZU_API int zuJsonAddArrayMemberString(HJsonNode node, const char* str);
ZU_API int zuJsonAddArrayMemberSystime(HJsonNode node, ZuSystemTime x);
ZU_API int zuJsonAddArrayMemberNode(HJsonNode node, HJsonNode subNode);

ZU_API bool zuJsonNodeIsExitName(HJsonNode node, const char* key);
ZU_API bool zuJsonNodeRemoveMember(HJsonNode node, const char* key);
ZU_API JsonValueType zuJsonGetType(HJsonNode node, const char* key);

// Readers by key. A missing member is added to the node as null (and then written as such).
ZU_API int zuJsonNodeGetIntValue(HJsonNode node, const char* key, int& x);
ZU_API int zuJsonNodeGetDoubleValue(HJsonNode node, const char* key, double& x);
ZU_API int zuJsonNodeGetSystimeValue(HJsonNode node, const char* key, ZuSystemTime& x);
ZU_API int zuJsonNodeGetNodeValue(HJsonNode node, const char* key, HJsonNode* x);
ZU_API int zuJsonNodeGetStringLen(HJsonNode node, const char* key);
ZU_API int zuJsonNodeGetStringValue(HJsonNode node, const char* key, char* buf, int bufLen);
ZU_API int zuJsonNodeGetSubjsonLen(HJsonNode node, const char* key);
ZU_API int zuJsonNodeGetSubjson(HJsonNode node, const char* key, char* buf, int bufLen);

// Member names, kept by the document until the next call or zuJsonDestory.
ZU_API int zuJsonNodeGetChildNames(HJsonDoc json, HJsonNode node);
ZU_API const char* zuJsonNodeGetChildName(HJsonDoc json, int index);

// Arrays.
ZU_API int zuJsonNodeGetArraySize(HJsonNode node, int& nSize);
ZU_API int zuJsonNodeGetIntValueFromArray(HJsonNode node, int index, int& x);
ZU_API int zuJsonNodeGetDoubleValueFromArray(HJsonNode node, int index, double& x);
ZU_API int zuJsonNodeGetSystimeValueFromArray(HJsonNode node, int index, ZuSystemTime& x);
ZU_API int zuJsonNodeGetNodeValueFromArray(HJsonNode node, int index, HJsonNode* x);
ZU_API int zuJsonNodeGetStringLenFromArray(HJsonNode node, int index);
ZU_API int zuJsonNodeGetStringValueFromArray(HJsonNode node, int index, char* buf, int bufLen);

// Documents: parsing, and writing a node as compact text.
// A JSON text (zuJsonParse, zuJsonNodeAddSubjson) is one value, with blanks and comments
// around it and nothing else: text after the value is an error, and so are a comma before a
// closing bracket ("[1,]", "{\"a\":1,}") and a leading byte-order mark. A string may not hold
// "\u0000" (texts are taken out as C strings, so the length and the copy would differ) nor a
// "\u" surrogate that is not half of a pair (it stands for no character). Nesting deeper than
// 1,000 levels is refused.
ZU_API HJsonDoc zuJsonCreate();
ZU_API void zuJsonDestory(HJsonDoc json);
ZU_API int zuJsonParse(HJsonDoc json, const char* jsonString);
ZU_API HJsonNode zuJsonGetParsedNode(HJsonDoc json);
ZU_API int zuJsonGetParseErrTextLen(HJsonDoc json);
ZU_API int zuJsonGetParseErrText(HJsonDoc json, char* buf, int bufLen);
ZU_API int zuJsonGenerateJsonDoc(HJsonDoc json, HJsonNode node);
ZU_API int zuJsonGetDocLen(HJsonDoc json);
ZU_API int zuJsonGetDoc(HJsonDoc json, char* buf, int bufLen);

#endif
