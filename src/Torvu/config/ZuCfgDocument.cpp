// Documents of the configuration store on Mini-XML: GBK loading, the whitespace rule of the
// value document, tree walking and freeing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Maps names, attributes and texts of a tree Mini-XML read back to GBK, drops blank texts,
// checks depth and readability. False for a document the store could not write back as it was
// read. (A peer's text gets the same checks as its tree is built.)
bool FixUp(mxml_node_t* top, int maxDepth) {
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
      if (!special && depth >= maxDepth) return false;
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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The tree Mini-XML would build, built from the events of the parse that bounds a peer's
// text: elements, their attributes, words of text, comments ("!--text--"), processing
// instructions ("?target data?") and CDATA ("![CDATA[text]]") as elements, all in GBK. A
// declaration of the text is the top element and holds the rest, as Mini-XML reads it.
// Each node passes the checks FixUp makes of a tree Mini-XML read (readable names, values
// and words, maxDepth elements deep) as it is made, and a word's blank before it tells
// whether a word comes before it, so the tree needs no second walk.
class TreeBuilder : public zu::xml::TextEvents {
 public:
  explicit TreeBuilder(int maxDepth) : maxDepth_(maxDepth) {}
  ~TreeBuilder() override {
    if (top_ != nullptr) FreeTree(top_);
  }
  void Declare(const std::string& name) { top_ = parent_ = mxmlNewElement(MXML_NO_PARENT, name.c_str()); }
  mxml_node_t* Take() {
    mxml_node_t* t = top_;
    top_ = nullptr;
    return t;
  }

  bool Start(const char* name, const char* const* attrs) override {
    if (!Flush()) return false;
    // Elements are counted from the top one, declarations and instructions aside.
    if (open_ >= maxDepth_) return false;
    if (parent_ == nullptr && top_ != nullptr) return false;  // a second top
    if (!ToGbk(name, std::strlen(name)) || !Readable(gbk_.data(), gbk_.size(), TextKind::kName)) {
      return false;
    }
    mxml_node_t* node = mxmlNewElement(parent_ == nullptr ? MXML_NO_PARENT : parent_, gbk_.c_str());
    if (node == nullptr) return false;
    if (parent_ == nullptr) top_ = node;
    for (; attrs[0] != nullptr; attrs += 2) {
      size_t len = std::strlen(attrs[0]);
      if (!IsAscii(attrs[0]) || !Readable(attrs[0], len, TextKind::kName)) return false;
      if (!ToGbk(attrs[1], std::strlen(attrs[1])) ||
          !Readable(gbk_.data(), gbk_.size(), TextKind::kValue)) {
        return false;
      }
      mxmlElementSetAttr(node, attrs[0], gbk_.c_str());
    }
    parent_ = node;
    ++open_;
    return true;
  }
  bool End() override {
    if (!Flush()) return false;
    parent_ = mxmlGetParent(parent_);
    --open_;
    return true;
  }
  bool Text(const char* text, size_t len, bool reference) override {
    cdata_ = nullptr;
    if (reference) {  // a blank from a reference stays in its word, as Mini-XML reads it
      word_.append(text, len);
      return true;
    }
    for (size_t i = 0; i < len;) {
      if (IsBlank(text[i])) {
        if (!Flush()) return false;
        ++i;
        continue;
      }
      size_t run = i;
      while (run < len && !IsBlank(text[run])) ++run;
      word_.append(text + i, run - i);
      i = run;
    }
    return true;
  }
  bool Comment(const char* text) override {
    return Special(std::string("!--") + text + "--");
  }
  bool Instruction(const char* target, const char* data) override {
    std::string name = std::string("?") + target + (data[0] != '\0' ? " " : "") + data + "?";
    // An instruction before everything else holds the rest, as a declaration does (and as
    // Mini-XML reads a file).
    if (parent_ == nullptr && top_ == nullptr) {
      if (!Flush() || !ToGbk(name.data(), name.size())) return false;
      Declare(gbk_);
      return true;
    }
    return Special(name);
  }
  bool Cdata(const char* text, size_t len) override {
    if (cdata_ != nullptr) {  // the parser hands a long section over in pieces
      std::string name = mxmlGetElement(cdata_);
      name.resize(name.size() - 2);
      if (!ToGbk(text, len)) return false;
      mxmlSetElement(cdata_, (name + gbk_ + "]]").c_str());
      return true;
    }
    if (!Special("![CDATA[" + std::string(text, len) + "]]")) return false;
    cdata_ = mxmlGetLastChild(parent_);
    return true;
  }

 private:
  bool ToGbk(const char* text, size_t len) { return PeerParserToGbk(text, len, gbk_); }
  bool Flush() {
    cdata_ = nullptr;
    if (word_.empty()) return true;
    if (parent_ == nullptr || !ToGbk(word_.data(), word_.size()) ||
        !Readable(gbk_.data(), gbk_.size(), TextKind::kWord)) {
      return false;
    }
    word_.clear();
    // Words after a word keep the blank between them; any other blank was layout.
    mxml_node_t* last = mxmlGetLastChild(parent_);
    int afterWord = last != nullptr && mxmlGetType(last) == MXML_TEXT;
    return mxmlNewText(parent_, afterWord, gbk_.c_str()) != nullptr;
  }
  // Outside the declaration's element, Mini-XML makes such a node a second top node.
  bool Special(const std::string& name) {
    if (!Flush() || parent_ == nullptr || !ToGbk(name.data(), name.size())) return false;
    return mxmlNewElement(parent_, gbk_.c_str()) != nullptr;
  }

  mxml_node_t* top_ = nullptr;
  mxml_node_t* parent_ = nullptr;
  mxml_node_t* cdata_ = nullptr;
  const int maxDepth_;
  int open_ = 0;  // elements open, declarations aside
  std::string word_;
  std::string gbk_;
};

// A peer's text, read by one parser that counts as it builds: libxml2 with the bounds of the
// XML layer (elements and nodes unbounded but by the text's size, kMaxPeerAttributes on an
// element, no DOCTYPE), its events building the store's tree.
mxml_node_t* LoadPeerText(const char* text, int maxDepth) {
  // Blanks before a declaration, which Mini-XML reads past, are no structure.
  while (IsBlank(*text)) ++text;
  TreeBuilder tree(maxDepth);
  if (std::strncmp(text, "<?xml", 5) == 0 && (IsBlank(text[5]) || text[5] == '?')) {
    const char* end = std::strstr(text, "?>");
    if (end == nullptr) return nullptr;
    tree.Declare(std::string(text + 1, end + 1));
  }
  thread_local std::string input;
  bool read = GbkToPeerParser(text, std::strlen(text), input) &&
              zu::xml::ParseEvents(input.data(), input.size(), "UTF-8", SIZE_MAX,
                                   kMaxPeerAttributes, tree);
  if (input.capacity() > (1u << 20)) std::string().swap(input);
  if (!read) return nullptr;
  return tree.Take();
}

}  // namespace

mxml_node_t* LoadDocument(const char* text, bool fromPeer, int maxDepth) {
  if (text == nullptr) return nullptr;
  // Mini-XML checks an element's attributes against each other (1,000 cost it 8 ms, 16,000
  // nearly a second) and cannot be stopped half-way: text from a peer is read by a parser
  // that counts them as it meets them and stops past the bound, and builds the tree itself.
  if (fromPeer) {
    PrepareThread();
    return LoadPeerText(text, maxDepth);
  }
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
  if (!FixUp(top, maxDepth)) {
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
