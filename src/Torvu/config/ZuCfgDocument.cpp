// Documents of the configuration store on Mini-XML: GBK loading, the whitespace rule of the
// value document, tree walking and freeing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZuGbkText.h"
#include "config/ZuCfgText.h"
#include "config/ZuConfigImpl.h"
#include "xml/ZuXml.h"
#include "xml/ZuXmlBounds.h"

namespace zucfg {

namespace {

const char kDeclaration[] = "?xml version=\"1.0\" encoding=\"GBK\"?";

// One run of blanks: the indent of level n is a pointer n blanks before its end.
char g_blanks[kMaxDepth + 2];
const char* Indent(int n) {
  if (g_blanks[0] != ' ') std::memset(g_blanks, ' ', kMaxDepth + 1);
  if (n < 0) n = 0;
  if (n > kMaxDepth) n = kMaxDepth;
  return g_blanks + (kMaxDepth + 1 - n);
}

void Silent(const char*) {}

void PrepareThread() {
  // Both settings are per thread in Mini-XML 3.
  mxmlSetWrapMargin(0);
  mxmlSetErrorCallback(Silent);
}

mxml_type_t TextWords(mxml_node_t*) { return MXML_TEXT; }

bool IsAscii(const char* s) {
  for (; *s; ++s) {
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  }
  return true;
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Of the parser's "<!" nodes only comments and character data are written back as they were
// read; declarations are read with references decoded and would not load again.
bool IsCommentOrCdata(const std::string& name) {
  if (name.compare(0, 3, "!--") == 0) return name.size() >= 5 && EndsWith(name, "--");
  if (name.compare(0, 8, "![CDATA[") == 0) return EndsWith(name, "]]");
  return false;
}

int Level(mxml_node_t* node) {
  int level = 0;
  for (mxml_node_t* p = mxmlGetParent(node); p != nullptr; p = mxmlGetParent(p)) ++level;
  return level;
}

int ChildCount(mxml_node_t* node, int stopAt) {
  int n = 0;
  for (mxml_node_t* c = mxmlGetFirstChild(node); c != nullptr && n < stopAt;
       c = mxmlGetNextSibling(c)) {
    ++n;
  }
  return n;
}

const char* ValueWhitespace(mxml_node_t* node, int where) {
  static const char kLineBreak[] = "\n";
  switch (where) {
    case MXML_WS_BEFORE_OPEN:
      return Indent(Level(node) - 1);
    case MXML_WS_AFTER_OPEN: {
      int children = ChildCount(node, 2);
      if (mxmlGetPrevSibling(node) == nullptr || children != 1) return kLineBreak;
      return nullptr;
    }
    case MXML_WS_BEFORE_CLOSE:
      return ChildCount(node, 2) >= 2 ? Indent(Level(node) - 1) : nullptr;
    case MXML_WS_AFTER_CLOSE:
      return kLineBreak;
    default:
      return nullptr;
  }
}

// Maps names, attributes and texts back to GBK, drops blank texts, checks depth and
// readability. False for a document the store could not write back as it was read.
bool FixUp(mxml_node_t* top) {
  std::string gbk;
  mxml_node_t* node = top;
  int depth = 0;
  while (node != nullptr) {
    mxml_node_t* next = nullptr;
    bool drop = false;
    if (mxmlGetType(node) == MXML_ELEMENT) {
      const char* name = mxmlGetElement(node);
      bool ascii = IsAscii(name);
      if (ascii) {
        gbk.assign(name);
      } else if (!ParserToGbk(name, gbk)) {
        return false;
      }
      bool special = name[0] == '!' || name[0] == '?';
      if (!special && !Readable(gbk.data(), gbk.size(), TextKind::kName)) return false;
      if (name[0] == '!' && !IsCommentOrCdata(gbk)) return false;
      if (!ascii) mxmlSetElement(node, gbk.c_str());
      for (int i = 0, n = mxmlElementGetAttrCount(node); i < n; ++i) {
        const char* attr = nullptr;
        const char* value = mxmlElementGetAttrByIndex(node, i, &attr);
        for (const char* p = attr; *p; ++p) {
          if (static_cast<unsigned char>(*p) >= 0x80) return false;
        }
        if (!Readable(attr, std::strlen(attr), TextKind::kName)) return false;
        if (value == nullptr) continue;
        if (!ParserToGbk(value, gbk) || !Readable(gbk.data(), gbk.size(), TextKind::kValue)) {
          return false;
        }
        if (gbk != value) mxmlElementSetAttr(node, attr, gbk.c_str());
      }
      if (!special && depth >= kMaxDepth) return false;
    } else if (mxmlGetType(node) == MXML_TEXT) {
      int ws = 0;
      const char* text = mxmlGetText(node, &ws);
      if (text == nullptr || text[0] == '\0') {
        drop = true;
      } else {
        bool ascii = IsAscii(text);
        if (ascii) {
          gbk.assign(text);
        } else if (!ParserToGbk(text, gbk)) {
          return false;
        }
        if (!Readable(gbk.data(), gbk.size(), TextKind::kWord)) return false;
        // Words after a word keep the blank between them; any other blank was layout.
        mxml_node_t* prev = mxmlGetPrevSibling(node);
        int afterWord = prev != nullptr && mxmlGetType(prev) == MXML_TEXT &&
                        mxmlGetText(prev, nullptr)[0] != '\0';
        if (!ascii || ws != afterWord) mxmlSetText(node, afterWord, gbk.c_str());
      }
    } else {
      return false;  // only elements and text words are made by this loader
    }
    if (drop && node == top) return false;
    // Next node in document order, tracking the depth.
    mxml_node_t* child = drop ? nullptr : mxmlGetFirstChild(node);
    if (child != nullptr) {
      next = child;
      if (mxmlGetType(node) == MXML_ELEMENT) {
        const char* name = mxmlGetElement(node);
        if (name[0] != '?' && name[0] != '!') ++depth;
      }
    } else {
      mxml_node_t* cur = node;
      while (cur != nullptr && cur != top && mxmlGetNextSibling(cur) == nullptr) {
        cur = mxmlGetParent(cur);
        if (cur != nullptr && cur != top) {
          const char* name = mxmlGetElement(cur);
          if (name[0] != '?' && name[0] != '!') --depth;
        } else if (cur == top) {
          break;
        }
      }
      next = (cur == nullptr || cur == top) ? nullptr : mxmlGetNextSibling(cur);
    }
    if (drop) mxmlDelete(node);
    node = next;
  }
  return true;
}

// The text as the bounding parser reads it: each GBK pair (and any other byte from 0x80) becomes
// an ASCII letter per byte, which stands where the character stood, in a name as in a value.
// A trail byte is never markup (0x40-0xFE but 0x7F, by the family's GBK rules; a lead byte
// before any other byte is a character of its own), so the elements and attributes stay those
// that Mini-XML will read.
bool WithinPeerBounds(const char* text) {
  // Blanks before a declaration, which Mini-XML reads past, are no structure.
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  std::string plain(text);
  for (size_t i = 0; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) < 0x80) continue;
    const size_t n = zu::gbk::CharLen(plain.data(), i, plain.size());
    plain[i] = 'x';
    if (n == 2) plain[++i] = 'x';
  }
  return zu::xml::ParsesWithin(plain.data(), plain.size(), "UTF-8", SIZE_MAX, kMaxPeerAttributes);
}

}  // namespace

mxml_node_t* LoadDocument(const char* text, bool fromPeer) {
  if (text == nullptr) return nullptr;
  // Mini-XML checks an element's attributes against each other (1,000 cost it 8 ms, 16,000
  // nearly a second) and cannot be stopped half-way: text from a peer is first read by a
  // parser that counts them as it meets them and stops past the bound.
  if (fromPeer && !WithinPeerBounds(text)) return nullptr;
  // Kept per thread: a large text allocated afresh on each load costs more than its mapping.
  thread_local std::string input;
  if (!GbkToParser(text, std::strlen(text), input)) return nullptr;
  PrepareThread();
  // Parsed below a holder of our own: Mini-XML frees nothing of a text that fails half-way
  // when it has no parent to hang the nodes on.
  mxml_node_t* holder = mxmlNewElement(MXML_NO_PARENT, "holder");
  if (holder == nullptr) return nullptr;
  mxml_node_t* parsed = mxmlLoadString(holder, input.c_str(), TextWords);
  if (input.capacity() > (1u << 20)) std::string().swap(input);
  if (parsed == nullptr) {
    FreeTree(holder);
    return nullptr;
  }
  // One top node, as a parse without holder has: a declaration takes everything after it.
  mxml_node_t* top = nullptr;
  for (mxml_node_t* c = mxmlGetFirstChild(holder); c != nullptr;) {
    mxml_node_t* next = mxmlGetNextSibling(c);
    bool blank = mxmlGetType(c) == MXML_TEXT && mxmlGetText(c, nullptr)[0] == '\0';
    if (top == nullptr && !blank) {
      if (mxmlGetType(c) != MXML_ELEMENT) break;
      top = c;
    } else if (top != nullptr && mxmlGetElement(top)[0] == '?') {
      mxmlRemove(c);
      mxmlAdd(top, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, c);
    } else if (!blank) {
      top = nullptr;  // a second top node
      break;
    }
    c = next;
  }
  if (top == nullptr) {
    FreeTree(holder);
    return nullptr;
  }
  mxmlRemove(top);
  FreeTree(holder);
  if (!FixUp(top)) {
    FreeTree(top);
    return nullptr;
  }
  return top;
}

void FreeTree(mxml_node_t* top) {
  mxml_node_t* node = top;
  while (node != nullptr) {
    mxml_node_t* child = mxmlGetLastChild(node);
    if (child != nullptr) {
      node = child;
      continue;
    }
    mxml_node_t* parent = (node == top) ? nullptr : mxmlGetParent(node);
    mxmlDelete(node);
    node = parent;
  }
}

bool WriteDocument(mxml_node_t* top, bool indented, std::string& out) {
  PrepareThread();
  char* text = mxmlSaveAllocString(top, indented ? ValueWhitespace : nullptr);
  if (text == nullptr) return false;
  out.assign(text);
  std::free(text);
  return true;
}

mxml_node_t* FindRoot(mxml_node_t* top) {
  if (top == nullptr) return nullptr;
  if (mxmlGetType(top) == MXML_ELEMENT && std::strcmp(mxmlGetElement(top), "root") == 0) {
    return top;
  }
  return mxmlFindElement(top, top, "root", nullptr, nullptr, MXML_DESCEND);
}

mxml_node_t* FindChild(mxml_node_t* parent, const char* name) {
  for (mxml_node_t* c = mxmlGetFirstChild(parent); c != nullptr; c = mxmlGetNextSibling(c)) {
    if (mxmlGetType(c) == MXML_ELEMENT && std::strcmp(mxmlGetElement(c), name) == 0) return c;
  }
  return nullptr;
}

mxml_node_t* NewTree(mxml_node_t** root) {
  mxml_node_t* top = mxmlNewElement(MXML_NO_PARENT, kDeclaration);
  if (top == nullptr) return nullptr;
  mxml_node_t* r = mxmlNewElement(top, "root");
  if (r == nullptr) {
    FreeTree(top);
    return nullptr;
  }
  if (root != nullptr) *root = r;
  return top;
}

mxml_node_t* WalkKey(mxml_node_t* root, const std::vector<std::string>& names, bool create) {
  if (root == nullptr || names.empty() || names[0] != "root") return nullptr;
  mxml_node_t* node = root;
  for (size_t i = 1; i < names.size(); ++i) {
    mxml_node_t* child = FindChild(node, names[i].c_str());
    if (child == nullptr) {
      if (!create) return nullptr;
      child = mxmlNewElement(node, names[i].c_str());
      if (child == nullptr) return nullptr;
    }
    node = child;
  }
  return node;
}

std::string FormatFloat(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

std::string FormatTime(const ZuSystemTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Time:%02hu_%02hu_%02hu", t.wHour, t.wMinute, t.wSecond);
  return buf;
}

void ParseTime(const char* text, ZuSystemTime* t) {
  if (text == nullptr || t == nullptr) return;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return;
  const char* p = colon + 1;
  unsigned short h = t->wHour, m = t->wMinute, s = t->wSecond;
  int n = std::sscanf(p, "%hu_%hu_%hu", &h, &m, &s);
  if (n >= 1) t->wHour = h;
  if (n >= 2) t->wMinute = m;
  if (n >= 3) t->wSecond = s;
}

std::string Ampersand(const char* text) {
  std::string s = text != nullptr ? text : "";
  for (char& c : s) {
    if (c == ' ') c = '&';
  }
  return s;
}

void Unampersand(char* text) {
  for (; *text; ++text) {
    if (*text == '&') *text = ' ';
  }
}

}  // namespace zucfg

using namespace zucfg;

ZU_EXTERN_C ZU_API void zuSaxCb(void* node, int event, void* data) {
  if (event != MXML_SAX_ELEMENT_CLOSE) mxmlRetain(static_cast<mxml_node_t*>(node));
}

ZU_EXTERN_C ZU_API void zuSaxCbNull(void* node, int event, void* data) {
  if (event != MXML_SAX_ELEMENT_CLOSE) mxmlRetain(static_cast<mxml_node_t*>(node));
}
