/*
 * Converts network and log records to and from CONN and LOG elements under the root of an XML
 * document, and moves a common object to or from a file as XML text. The Add functions append a
 * new element with its children, the Get functions read one into a record, and the Set functions
 * overwrite children that already exist. The helpers find children by name through Child. The
 * record functions change only the document in memory; saving it is left to the caller.
 */
#include "raz/RazToolConfig.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZuInternal.h"
#include "os/ZuOs.h"

// The texts are emptied by their first byte alone; the rest of each array stays unset. Port -1
// marks a record without a usable port.
_tagToolConfigNetInfo::_tagToolConfigNetInfo() : bServer(true), bVirtual(false), nPort(-1) {
  szIP[0] = '\0';
  szDesc[0] = '\0';
  szServType[0] = '\0';
}

_tagToolConfigLogInfo::_tagToolConfigLogInfo()
    : nType(0), bLogFile(false), bLogNet(false), bLogScreen(true) {}

namespace {

const int kNameBuffer = 40;  // element names are read into 40 bytes

bool NameIs(HXML xml, ZUZUNodePtr node, const char* name) {
  char buf[kNameBuffer] = {0};
  int len = sizeof(buf);
  if (!zuXmlGetName(xml, node, buf, &len)) return false;
  return strcmp(buf, name) == 0;
}

// Looks at direct children only and skips nodes that are not elements. With duplicate names the
// first in document order wins, for reading and for writing alike.
ZUZUNodePtr Child(HXML xml, ZUZUNodePtr parent, const char* name) {
  for (ZUZUNodePtr c = zuXmlGetFirstChildNode(xml, parent); c != nullptr;
       c = zuXmlGetNextSiblingNode(xml, c)) {
    if (zuXmlIsDomElement(xml, c) && NameIs(xml, c, name)) return c;
  }
  return nullptr;
}

// The result tells only whether the element exists: false leaves value untouched, so callers can
// treat a field as optional.
bool ReadInt(HXML xml, ZUZUNodePtr parent, const char* name, int* value) {
  ZUZUNodePtr c = Child(xml, parent, name);
  if (c == nullptr) return false;
  int v = 0;
  zuXmlGetTextInt(xml, c, &v);
  *value = v;
  return true;
}

bool ReadText(HXML xml, ZUZUNodePtr parent, const char* name, char* out, int size) {
  ZUZUNodePtr c = Child(xml, parent, name);
  if (c == nullptr) return false;
  // Read into a larger buffer first, then copied under the limit of the caller's field. An element
  // whose text cannot be read counts as present and empty.
  std::vector<char> buf(4096, '\0');
  int len = static_cast<int>(buf.size());
  if (!zuXmlGetTextString(xml, c, buf.data(), &len)) buf[0] = '\0';
  zuStrncpy(out, buf.data(), static_cast<unsigned>(size));
  return true;
}

// A port: the whole text is one decimal number (blanks around it allowed). Any other text
// ("4x1yz", "", "1e3") gives -1, which no network accepts, rather than the number it starts with.
bool ReadPort(HXML xml, ZUZUNodePtr parent, const char* name, int* port) {
  char text[64];
  if (!ReadText(xml, parent, name, text, sizeof(text))) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  char* end = nullptr;
  // strtol reports overflow only through errno, which it does not clear on success, so an old
  // error would otherwise reject a good number.
  errno = 0;
  long v = strtol(p, &end, 10);
  // When strtol converts nothing it sets end to p, which is how an empty text is caught. For "
  // 8000 " the number ends at the blank, the loop below skips it and 8000 is returned; for "80a"
  // end stops at the 'a' and the result is -1.
  const bool digits = end != p && (*p == '-' || *p == '+' || (*p >= '0' && *p <= '9'));
  while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
  *port = digits && errno == 0 && end != nullptr && *end == '\0' && v >= INT_MIN && v <= INT_MAX
              ? static_cast<int>(v)
              : -1;
  return true;
}

// Texts are stored as they stand: the XML layer would read '&' as the start of a reference.
// A record's text field is read up to its NUL, never past its width (a field filled to the
// full width has no NUL).
template <size_t N>
std::string Literal(const char (&field)[N]) {
  std::string out;
  const char* end = field + strnlen(field, N);
  for (const char* p = field; p != end; ++p) {
    // "A&B" becomes "A&amp;B". Existing references are escaped as well, so a field holding "&lt;"
    // is kept as those four characters.
    if (*p == '&') {
      out += "&amp;";
    } else {
      out += *p;
    }
  }
  return out;
}

// Does not create a missing child: false means that it is absent or that the XML layer refused the
// value.
bool WriteInt(HXML xml, ZUZUNodePtr parent, const char* name, int value) {
  ZUZUNodePtr c = Child(xml, parent, name);
  return c != nullptr && zuXmlSetTextInt(xml, c, value);
}

template <size_t N>
bool WriteText(HXML xml, ZUZUNodePtr parent, const char* name, const char (&value)[N]) {
  ZUZUNodePtr c = Child(xml, parent, name);
  return c != nullptr && zuXmlSetTextString(xml, c, Literal(value).c_str());
}

ZUZUNodePtr Root(HXML xml) {
  ZUZUNodePtr root = zuXmlGetRootNode(xml);
  // An empty document gets its CONFIG root on the first add, so the Add functions also work on a
  // new document.
  if (root == nullptr) root = zuXmlCreateRootNode(xml, "CONFIG");
  return root;
}

// A child with a value (texts of an absent record are left empty).
template <size_t N>
void AddChild(HXML xml, ZUZUNodePtr parent, const char* name, const char (*text)[N]) {
  // The text comes as a pointer to the whole array: it can be null for an absent record and still
  // carries the width N that Literal needs.
  ZUZUNodePtr c = zuXmlAppendNodeEx(xml, parent, name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
  if (c != nullptr && text != nullptr) zuXmlSetTextString(xml, c, Literal(*text).c_str());
}

void AddChildInt(HXML xml, ZUZUNodePtr parent, const char* name, const int* value) {
  ZUZUNodePtr c = zuXmlAppendNodeEx(xml, parent, name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
  if (c != nullptr && value != nullptr) zuXmlSetTextInt(xml, c, *value);
}

}  // namespace

ZUZUNodePtr Tool_ConfigAddNetStruct(void* xml, const _tagToolConfigNetInfo* pInfo) {
  if (xml == nullptr) return nullptr;
  ZUZUNodePtr root = Root(xml);
  if (root == nullptr) return nullptr;
  ZUZUNodePtr conn = zuXmlAppendNodeEx(xml, root, "CONN", nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (conn == nullptr) return nullptr;
  // The flags are copied into ints because AddChildInt takes an address, where null means a child
  // without a value. A null pInfo thus builds a CONN with all its children left empty.
  int server = pInfo ? (pInfo->bServer ? 1 : 0) : 0;
  int isVirtual = pInfo ? (pInfo->bVirtual ? 1 : 0) : 0;
  AddChildInt(xml, conn, "IS_SERVER", pInfo ? &server : nullptr);
  AddChildInt(xml, conn, "IS_VIRTUAL", pInfo ? &isVirtual : nullptr);
  AddChild(xml, conn, "IP", pInfo ? &pInfo->szIP : nullptr);
  AddChildInt(xml, conn, "PORT", pInfo ? &pInfo->nPort : nullptr);
  AddChild(xml, conn, "DESC", pInfo ? &pInfo->szDesc : nullptr);
  AddChild(xml, conn, "ServType", pInfo ? &pInfo->szServType : nullptr);
  return conn;
}

ZuErr Tool_ConfigGetNetStruct(void* xml, ZUZUNodePtr node, _tagToolConfigNetInfo* pInfo) {
  if (xml == nullptr || node == nullptr || pInfo == nullptr) return ZU_ErrParamerErr;
  // Cleared before the first check on the document, so a failed call leaves zeros plus the fields
  // read so far. It also makes the absent optional fields false or empty.
  memset(static_cast<void*>(pInfo), 0, sizeof(*pInfo));  // zero-filled, not defaulted
  if (!NameIs(xml, node, "CONN")) return ZU_ErrDataTransErr;
  int server = 0, isVirtual = 0, port = 0;
  if (!ReadInt(xml, node, "IS_SERVER", &server)) return ZU_ErrDataTransErr;
  // IS_VIRTUAL and ServType are optional: a CONN without them still reads successfully. The other
  // children must exist.
  if (ReadInt(xml, node, "IS_VIRTUAL", &isVirtual)) pInfo->bVirtual = isVirtual != 0;
  pInfo->bServer = server != 0;
  if (!ReadText(xml, node, "IP", pInfo->szIP, sizeof(pInfo->szIP))) return ZU_ErrDataTransErr;
  // Fails only when the element is missing. A malformed port is stored as -1 and the call still
  // succeeds, so callers have to check nPort.
  if (!ReadPort(xml, node, "PORT", &port)) return ZU_ErrDataTransErr;
  pInfo->nPort = port;
  if (!ReadText(xml, node, "DESC", pInfo->szDesc, sizeof(pInfo->szDesc))) return ZU_ErrDataTransErr;
  ReadText(xml, node, "ServType", pInfo->szServType, sizeof(pInfo->szServType));
  return ZU_ErrSuccess;
}

ZuErr Tool_ConfigSetNetStruct(void* xml, ZUZUNodePtr node, const _tagToolConfigNetInfo* pInfo) {
  if (xml == nullptr || node == nullptr || pInfo == nullptr) return ZU_ErrParamerErr;
  if (!NameIs(xml, node, "CONN")) return ZU_ErrCreateFailed;
  // The writes stop at the first failure and are not rolled back, so the element can be left
  // partly updated. Here IS_VIRTUAL and ServType must exist too, although the reader does without
  // them.
  if (!WriteInt(xml, node, "IS_SERVER", pInfo->bServer ? 1 : 0)) return ZU_ErrCreateFailed;
  if (!WriteInt(xml, node, "IS_VIRTUAL", pInfo->bVirtual ? 1 : 0)) return ZU_ErrCreateFailed;
  if (!WriteText(xml, node, "IP", pInfo->szIP)) return ZU_ErrCreateFailed;
  if (!WriteInt(xml, node, "PORT", pInfo->nPort)) return ZU_ErrCreateFailed;
  if (!WriteText(xml, node, "DESC", pInfo->szDesc)) return ZU_ErrCreateFailed;
  if (!WriteText(xml, node, "ServType", pInfo->szServType)) return ZU_ErrCreateFailed;
  return ZU_ErrSuccess;
}

ZUZUNodePtr Tool_ConfigAddLogStruct(void* xml, const _tagToolConfigLogInfo* pInfo) {
  if (xml == nullptr) return nullptr;
  ZUZUNodePtr root = Root(xml);
  if (root == nullptr) return nullptr;
  ZUZUNodePtr log = zuXmlAppendNodeEx(xml, root, "LOG", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  if (log == nullptr) return nullptr;
  // As with CONN, a null pInfo gives a LOG whose children exist but hold no value.
  int file = pInfo ? (pInfo->bLogFile ? 1 : 0) : 0;
  int net = pInfo ? (pInfo->bLogNet ? 1 : 0) : 0;
  int screen = pInfo ? (pInfo->bLogScreen ? 1 : 0) : 0;
  AddChildInt(xml, log, "LOGTYPE", pInfo ? &pInfo->nType : nullptr);
  AddChildInt(xml, log, "IS_LOGTOFILE", pInfo ? &file : nullptr);
  AddChildInt(xml, log, "IS_LOGTONET", pInfo ? &net : nullptr);
  AddChildInt(xml, log, "IS_LOGTOSCREEN", pInfo ? &screen : nullptr);
  return log;
}

ZuErr Tool_ConfigGetLogStruct(void* xml, ZUZUNodePtr node, _tagToolConfigLogInfo* pInfo) {
  if (xml == nullptr || node == nullptr || pInfo == nullptr) return ZU_ErrParamerErr;
  // Unlike the CONN reader, this one does not clear the record first: on failure, the fields not
  // yet read keep the caller's values.
  if (!NameIs(xml, node, "LOG")) return ZU_ErrDataTransErr;
  int type = 0, file = 0, net = 0, screen = 0;
  if (!ReadInt(xml, node, "LOGTYPE", &type)) return ZU_ErrDataTransErr;
  pInfo->nType = type;
  if (!ReadInt(xml, node, "IS_LOGTOFILE", &file)) return ZU_ErrDataTransErr;
  pInfo->bLogFile = file != 0;
  if (!ReadInt(xml, node, "IS_LOGTONET", &net)) return ZU_ErrDataTransErr;
  pInfo->bLogNet = net != 0;
  // Optional: when the element is absent the caller's value stays, which is true for a freshly
  // constructed record.
  if (ReadInt(xml, node, "IS_LOGTOSCREEN", &screen)) pInfo->bLogScreen = screen != 0;
  return ZU_ErrSuccess;
}

ZuErr Tool_ConfigSetLogStruct(void* xml, ZUZUNodePtr node, const _tagToolConfigLogInfo* pInfo) {
  if (xml == nullptr || node == nullptr || pInfo == nullptr) return ZU_ErrParamerErr;
  // A node of another name is refused before anything is written, so a CONN passed by mistake
  // stays unchanged.
  if (!NameIs(xml, node, "LOG")) return ZU_ErrCreateFailed;
  if (!WriteInt(xml, node, "LOGTYPE", pInfo->nType)) return ZU_ErrCreateFailed;
  if (!WriteInt(xml, node, "IS_LOGTOFILE", pInfo->bLogFile ? 1 : 0)) return ZU_ErrCreateFailed;
  if (!WriteInt(xml, node, "IS_LOGTONET", pInfo->bLogNet ? 1 : 0)) return ZU_ErrCreateFailed;
  return ZU_ErrSuccess;
}

ZuErr Tool_Config_Write(const char* path, HCommonObj hObj) {
  if (path == nullptr || hObj == nullptr) return ZU_ErrParamerErr;
  // Converted before the file is opened, because "wb" empties an existing file: an object that
  // gives no XML leaves the old file as it was.
  const char* xml = GetConvertXml(hObj);
  if (xml == nullptr || *xml == '\0') return ZU_ErrDataTransErr;
  FILE* fp = fopen(path, "wb");
  if (fp == nullptr) return ZU_ErrOpenFileFailed;
  const size_t len = strlen(xml);
  const bool written = fwrite(xml, 1, len, fp) == len;
  // fclose comes first in the test so that it runs even after a short write. Its result counts
  // because buffered bytes may reach the disk only then.
  if (fclose(fp) != 0 || !written) return ZU_ErrOpenFileFailed;  // a short write is no success
  return ZU_ErrSuccess;
}

ZuErr Tool_Config_Read(const char* path, HCommonObj hObj) {
  if (path == nullptr || hObj == nullptr) return ZU_ErrParamerErr;
  std::string text;
  {
    zu::internal::UniqueFile fp(fopen(path, "rb"));
    if (!fp) return ZU_ErrOpenFileFailed;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp.get())) > 0) text.append(buf, n);
  }
  // The XML form is not read back into an object: the conversion always refuses.
  HCommonObj converted = nullptr;
  // &text[0] is a writable buffer that ends in a NUL; for an empty file it points at that NUL
  // alone.
  ZuErr err = CreateCommonObjByXml(&converted, &text[0]);
  if (err == ZU_ErrSuccess && converted != nullptr) {
    CommomObjCopy(converted, hObj);
    DestroyCommonObj(converted);
  }
  return err;
}
