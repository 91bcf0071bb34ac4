// The XML document on libxml2.

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libxml/chvalid.h>
#include <libxml/entities.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <string>
#include <vector>

#include "xml/ZuXml.h"
#include "xml/ZuXmlBounds.h"
#include "xml/ZuXmlEncoding.h"

namespace {

const char kGbk[] = "GBK";
// libxml2's own size limits (10,000,000 bytes of one text or attribute value, 50,000 of a
// name, 256 levels) are lifted for files and memory alike, so that what this layer wrote
// loads again; the bounds of ZuXml.h are kept by the callbacks below instead.
const int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_HUGE;
// A text read into events is in the encoding its reader gives, whatever it declares, and its
// reader answers for it: the parser says nothing on stderr.
const int kEventOptions = XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// Bytes handed to the parser at a time from memory: the attribute watch below looks at the
// parser between two of them.
const int kChunk = 4096;

// What one parse may hold, and what it met so far. Reached through the context's _private.
struct ParseWatch {
  size_t maxElements;
  size_t maxAttributes;
  size_t maxNodes;       // elements, texts, comments, processing instructions, CDATA
  size_t maxNamespaces;  // namespace declarations in scope
  bool refuseDeclarations;  // any markup declaration, not only entities
  const char* text;         // memory: the text fed in chunks
  size_t len;
  size_t pos;
  size_t elements;
  size_t nodes;
  bool inText;  // the last node met is a text, which further characters continue
  size_t depth;
  bool refused;  // for a bound or a declaration (not for text that does not parse)
  startElementNsSAX2Func start;
  endElementNsSAX2Func end;
  charactersSAXFunc characters;
  cdataBlockSAXFunc cdata;
  commentSAXFunc comment;
  processingInstructionSAXFunc pi;
  zu::xml::TextEvents* events;  // when set, nodes go there instead of into a tree
  std::vector<std::string> attrs;
  std::vector<const char*> attrPtrs;
};

ParseWatch* Watch(void* ctx) {
  return static_cast<ParseWatch*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void Refuse(void* ctx) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  ParseWatch* w = Watch(ctx);
  w->refused = true;
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

void RefuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  Refuse(ctx);
}

void RefuseUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*,
                              const xmlChar*) {
  Refuse(ctx);
}

void RefuseElementDecl(void* ctx, const xmlChar*, int, xmlElementContentPtr) {
  Refuse(ctx);
}

void RefuseAttributeDecl(void* ctx, const xmlChar*, const xmlChar*, int, int, const xmlChar*,
                         xmlEnumerationPtr tree) {
  if (tree != nullptr) xmlFreeEnumeration(tree);  // the handler owns it
  Refuse(ctx);
}

void RefuseNotationDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Refuse(ctx);
}

// Every element the parser meets, counted where it meets it: elements, depth and attributes
// (namespace declarations and defaults included).
void CountedStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                  int nbDefaulted, const xmlChar** attributes) {
  ParseWatch* w = Watch(ctx);
  if (w->refused) return;
  ++w->elements;
  ++w->nodes;
  w->inText = false;
  ++w->depth;
  const xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (w->elements > w->maxElements || w->nodes > w->maxNodes || w->depth > ZU_XML_MAX_DEPTH ||
      (size_t)nbAttributes + (size_t)nbNamespaces > w->maxAttributes ||
      (size_t)(ctxt->nsNr > 0 ? ctxt->nsNr / 2 : 0) > w->maxNamespaces) {
    Refuse(ctx);
    return;
  }
  (void)nbDefaulted;  // counted within nbAttributes
  if (w->events == nullptr) {
    w->start(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
             attributes);
    return;
  }
  // Names as written: prefix:local, and the declarations as the attributes they were.
  std::vector<std::string>& a = w->attrs;
  size_t n = 1;
  auto put = [&](const char* p1, const char* p2, const char* p3, size_t len3) {
    if (a.size() <= n) a.resize(n + 1);
    std::string& s = a[n++];
    s.clear();
    if (p1 != nullptr) (s += p1) += p2;
    s.append(p3, len3);
  };
  const char* const sep = ":";
  put(prefix != nullptr ? (const char*)prefix : nullptr, sep, (const char*)localname,
      strlen((const char*)localname));
  for (int i = 0; i < nbNamespaces; ++i) {
    const char* p = (const char*)namespaces[2 * i];
    const char* u = (const char*)namespaces[2 * i + 1];
    put(p != nullptr ? "xmlns" : nullptr, sep, p != nullptr ? p : "xmlns", strlen(p != nullptr ? p : "xmlns"));
    put(nullptr, nullptr, u != nullptr ? u : "", u != nullptr ? strlen(u) : 0);
  }
  for (int i = 0; i < nbAttributes; ++i) {
    const xmlChar** at = attributes + 5 * i;
    put(at[1] != nullptr ? (const char*)at[1] : nullptr, sep, (const char*)at[0],
        strlen((const char*)at[0]));
    put(nullptr, nullptr, (const char*)at[3], (size_t)(at[4] - at[3]));
  }
  w->attrPtrs.clear();
  for (size_t i = 2; i < n; ++i) w->attrPtrs.push_back(a[i].c_str());
  w->attrPtrs.push_back(nullptr);
  if (!w->events->Start(a[1].c_str(), w->attrPtrs.data())) Refuse(ctx);
}

void CountedEnd(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  ParseWatch* w = Watch(ctx);
  if (w->refused) return;
  if (w->depth > 0) --w->depth;
  w->inText = false;
  if (w->events == nullptr) {
    w->end(ctx, localname, prefix, uri);
  } else if (!w->events->End()) {
    Refuse(ctx);
  }
}

// Every other node counted too: a text (which the parser may hand over in pieces) when it
// begins, comments, processing instructions and CDATA sections each.
bool CountNode(void* ctx, bool text) {
  ParseWatch* w = Watch(ctx);
  if (w->refused) return false;
  if (!(text && w->inText)) ++w->nodes;
  w->inText = text;
  if (w->nodes > w->maxNodes) {
    Refuse(ctx);
    return false;
  }
  return true;
}

// True when the parser has just read a character reference: its input stands right after
// "&#digits;" or "&#xhex;" (a text written out holds no '&', so it never ends so).
bool FromCharRef(void* ctx) {
  const xmlParserInputPtr in = static_cast<xmlParserCtxtPtr>(ctx)->input;
  if (in == nullptr || in->cur == nullptr || in->base == nullptr) return false;
  const xmlChar* p = in->cur;
  if (p - in->base < 4 || p[-1] != ';') return false;
  p -= 2;
  while (p > in->base && (isxdigit(*p) || *p == 'x')) --p;
  return *p == '#' && p > in->base && p[-1] == '&' && p + 2 < in->cur;
}

void CountedCharacters(void* ctx, const xmlChar* ch, int len) {
  if (!CountNode(ctx, true)) return;
  ParseWatch* w = Watch(ctx);
  if (w->events == nullptr) {
    w->characters(ctx, ch, len);
  } else if (!w->events->Text((const char*)ch, (size_t)len, FromCharRef(ctx))) {
    Refuse(ctx);
  }
}

void CountedCdata(void* ctx, const xmlChar* ch, int len) {
  if (!CountNode(ctx, false)) return;
  ParseWatch* w = Watch(ctx);
  if (w->events == nullptr) {
    w->cdata(ctx, ch, len);
  } else if (!w->events->Cdata((const char*)ch, (size_t)len)) {
    Refuse(ctx);
  }
}

void CountedComment(void* ctx, const xmlChar* value) {
  if (!CountNode(ctx, false)) return;
  ParseWatch* w = Watch(ctx);
  if (w->events == nullptr) {
    w->comment(ctx, value);
  } else if (!w->events->Comment((const char*)value)) {
    Refuse(ctx);
  }
}

void CountedPi(void* ctx, const xmlChar* target, const xmlChar* data) {
  if (!CountNode(ctx, false)) return;
  ParseWatch* w = Watch(ctx);
  if (w->events == nullptr) {
    w->pi(ctx, target, data);
  } else if (!w->events->Instruction((const char*)target, data != nullptr ? (const char*)data : "")) {
    Refuse(ctx);
  }
}

void RefuseSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { Refuse(ctx); }

// The parser checks the attributes of a start tag against each other before it reports the
// element (a cost that grows with their square), so the tag being read is watched between
// chunks too, through the parser's own tables: room for more attributes than the bound allows
// (it keeps five slots an attribute and at most doubles them), or more namespaces in scope
// than the open elements may declare.
bool StartTagOverBound(xmlParserCtxtPtr ctxt, const ParseWatch& w) {
  const size_t slots = ctxt->maxatts > 0 ? (size_t)ctxt->maxatts : 0;
  if (slots > 10 * (w.maxAttributes + 1) + 55) return true;
  const size_t ns = ctxt->nsNr > 0 ? (size_t)ctxt->nsNr / 2 : 0;
  return ns > w.maxNamespaces;
}

int ReadChunk(void* context, char* buffer, int len) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(context);
  ParseWatch* w = Watch(ctxt);
  if (w->refused) return -1;
  if (StartTagOverBound(ctxt, *w)) {
    // Stopping the parser here would free the input this read fills: the read fails instead,
    // and the parse ends with the text it holds (a few kilobytes of the tag at most).
    w->refused = true;
    ctxt->wellFormed = 0;
    return -1;
  }
  size_t n = w->len - w->pos;
  if (n > (size_t)len) n = (size_t)len;
  if (n > (size_t)kChunk) n = (size_t)kChunk;
  memcpy(buffer, w->text + w->pos, n);
  w->pos += n;
  return (int)n;
}

int CloseNothing(void*) { return 0; }

// One parser context kept for a thread, its handlers set back to the parser's own before each
// use. The names of the texts read stay in its dictionary: past a bound it is made afresh.
class EventContext {
 public:
  ~EventContext() {
    if (ctxt_ != nullptr) xmlFreeParserCtxt(ctxt_);
  }
  xmlParserCtxtPtr Take() {
    xmlParserCtxtPtr c = ctxt_;
    ctxt_ = nullptr;
    if (c == nullptr) return xmlNewParserCtxt();
    xmlSAXVersion(c->sax, 2);
    return c;
  }
  void Give(xmlParserCtxtPtr c) {
    if (ctxt_ != nullptr || (c->dict != nullptr && xmlDictSize(c->dict) > kMostNames)) {
      xmlFreeParserCtxt(c);
      return;
    }
    ctxt_ = c;
  }

 private:
  static const int kMostNames = 4096;
  xmlParserCtxtPtr ctxt_ = nullptr;
};

// Parses a text (text not null, with its bounds) or a file. Refused, with nothing expanded:
// a document that declares an entity (general or parameter, internal or external); from
// memory, one with any markup declaration; any document past ZU_XML_MAX_DEPTH levels; from
// memory, one past the element or attribute bound. *refused tells such a refusal from text
// that does not parse.
xmlDocPtr ReadDocument(const char* text, size_t size, const char* path, const char* encoding,
                       size_t maxElements, size_t maxAttributes, bool* refused,
                       zu::xml::TextEvents* events = nullptr) {
  if (refused) *refused = false;
  // Texts read into events (many small ones: the configuration streams) reuse one context a
  // thread: making one costs about as much as parsing 5 KB.
  thread_local EventContext kept;
  xmlParserCtxtPtr ctxt = events != nullptr ? kept.Take() : xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  ParseWatch w = {};
  w.maxElements = text != nullptr ? maxElements : SIZE_MAX;
  w.maxAttributes = text != nullptr ? maxAttributes : SIZE_MAX / 16;
  // Every element may hold one text: a document of elements and texts only within the element
  // bound is within the node bound.
  w.maxNodes = text != nullptr && maxElements < SIZE_MAX / 2 ? 2 * maxElements + 1 : SIZE_MAX;
  w.maxNamespaces = text != nullptr ? ZU_XML_MAX_NAMESPACES : SIZE_MAX;
  w.refuseDeclarations = text != nullptr;
  w.text = text;
  w.len = size;
  w.events = events;
  w.start = ctxt->sax->startElementNs;
  w.end = ctxt->sax->endElementNs;
  ctxt->_private = &w;
  ctxt->sax->entityDecl = RefuseEntityDecl;
  ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
  if (w.refuseDeclarations) {
    ctxt->sax->elementDecl = RefuseElementDecl;
    ctxt->sax->attributeDecl = RefuseAttributeDecl;
    ctxt->sax->notationDecl = RefuseNotationDecl;
  }
  ctxt->sax->startElementNs = CountedStart;
  ctxt->sax->endElementNs = CountedEnd;
  w.characters = ctxt->sax->characters;
  w.cdata = ctxt->sax->cdataBlock;
  w.comment = ctxt->sax->comment;
  w.pi = ctxt->sax->processingInstruction;
  if (w.characters != nullptr) ctxt->sax->characters = CountedCharacters;
  if (w.cdata != nullptr) ctxt->sax->cdataBlock = CountedCdata;
  if (w.comment != nullptr) ctxt->sax->comment = CountedComment;
  if (w.pi != nullptr) ctxt->sax->processingInstruction = CountedPi;
  if (events != nullptr) {
    ctxt->sax->characters = CountedCharacters;
    ctxt->sax->cdataBlock = CountedCdata;
    ctxt->sax->comment = CountedComment;
    ctxt->sax->processingInstruction = CountedPi;
    ctxt->sax->internalSubset = RefuseSubset;
    ctxt->sax->externalSubset = RefuseSubset;
  }
  xmlDocPtr doc = text != nullptr
                      ? xmlCtxtReadIO(ctxt, ReadChunk, CloseNothing, ctxt, "noname.xml", encoding,
                                      events != nullptr ? kParseOptions | kEventOptions
                                                        : kParseOptions)
                      : xmlCtxtReadFile(ctxt, path, encoding, kParseOptions);
  if (w.refused && doc != nullptr) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  if (refused) *refused = w.refused;
  if (events != nullptr) {
    kept.Give(ctxt);
  } else {
    xmlFreeParserCtxt(ctxt);
  }
  return doc;
}

inline xmlNodePtr N(ZUZUNodePtr p) { return static_cast<xmlNodePtr>(p); }

// Opens the file read-only with creation and closes it; existing content is kept.
bool MakeSureFileExist(const char* path) {
  int fd = open(path, O_RDONLY | O_CREAT, 0754);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Node kinds that are plain xmlNode records and may be moved, edited or freed as such.
bool IsPlainNode(xmlNodePtr n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

// True when every '&' of the UTF-8 text starts a reference that libxml2 resolves: a character
// reference to an XML character, or a named entity known to the document (the predefined
// five included).
bool ReferencesResolve(xmlDocPtr doc, const unsigned char* s) {
  for (const unsigned char* p = s; *p; ++p) {
    if (*p != '&') continue;
    ++p;
    if (*p == '#') {
      ++p;
      unsigned long v = 0;
      int digits = 0;
      if (*p == 'x') {
        ++p;
        for (; *p && *p != ';'; ++p, ++digits) {
          int d;
          if (*p >= '0' && *p <= '9') d = *p - '0';
          else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
          else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
          else return false;
          v = v * 16 + (unsigned long)d;
          if (v > 0x10FFFF) return false;
        }
      } else {
        for (; *p && *p != ';'; ++p, ++digits) {
          if (*p < '0' || *p > '9') return false;
          v = v * 10 + (unsigned long)(*p - '0');
          if (v > 0x10FFFF) return false;
        }
      }
      if (*p != ';' || digits == 0 || !xmlIsCharQ(v)) return false;
    } else {
      const unsigned char* start = p;
      while (*p && *p != ';') ++p;
      if (*p != ';' || p == start) return false;
      xmlChar* name = xmlStrndup(start, (int)(p - start));
      if (name == nullptr) return false;
      xmlEntityPtr ent = xmlGetDocEntity(doc, name);
      xmlFree(name);
      if (ent == nullptr) return false;
    }
  }
  return true;
}

// True when every character of the UTF-8 text may stand in an XML document (a text holding
// control characters would be written as a document that no parser reads back).
bool IsXmlText(const unsigned char* s) {
  while (*s) {
    if (*s < 0x80) {
      if (*s < 0x20 && *s != '\t' && *s != '\n' && *s != '\r') return false;
      ++s;
      continue;
    }
    int len = 4;
    int c = xmlGetUTF8Char(s, &len);
    if (c < 0 || !xmlIsCharQ(c)) return false;
    s += len;
  }
  return true;
}

bool IsNameStartChar(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(int c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// True for a name that an XML document can hold (the Name production of XML 1.0, as the
// parser reads it).
bool IsXmlName(const unsigned char* s) {
  bool first = true;
  while (*s) {
    int len = 4;
    int c = xmlGetUTF8Char(s, &len);
    if (c < 0 || !(first ? IsNameStartChar(c) : IsNameChar(c))) return false;
    first = false;
    s += len;
  }
  return !first;
}

// Levels of elements from the document down to node (an element at the root is 1).
size_t LevelOf(xmlNodePtr node) {
  size_t level = 0;
  for (xmlNodePtr p = node; p != nullptr; p = p->parent) {
    if (p->type == XML_ELEMENT_NODE) ++level;
  }
  return level;
}

// Levels of elements of the subtree under node, node included; walked without recursion.
size_t SubtreeLevels(xmlNodePtr top) {
  if (top->type != XML_ELEMENT_NODE) return 0;
  size_t deepest = 1, level = 1;
  xmlNodePtr node = top;
  while (true) {
    xmlNodePtr child = node->children;
    while (child != nullptr && child->type != XML_ELEMENT_NODE) child = child->next;
    if (child != nullptr) {
      node = child;
      if (++level > deepest) deepest = level;
      continue;
    }
    while (node != top) {
      xmlNodePtr next = node->next;
      while (next != nullptr && next->type != XML_ELEMENT_NODE) next = next->next;
      if (next != nullptr) {
        node = next;
        break;
      }
      node = node->parent;
      --level;
    }
    if (node == top) return deepest;
  }
}

// Links child as the last child of parent without merging adjacent texts (a merge would free
// the node behind the caller's handle).
void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
  if (child->type == XML_TEXT_NODE && parent->last != nullptr &&
      parent->last->type == XML_TEXT_NODE) {
    if (child->doc != parent->doc) xmlSetTreeDoc(child, parent->doc);
    child->parent = parent;
    child->prev = parent->last;
    child->next = nullptr;
    parent->last->next = child;
    parent->last = child;
    return;
  }
  xmlAddChild(parent, child);
}

}  // namespace

CSPAPDocument::CSPAPDocument()
    : m_docPtr(nullptr), m_enc_type(ENC_GBK), m_replacedRoots(nullptr) {
  m_szOutputFilePath[0] = 0;
  xmlKeepBlanksDefault(0);
}

CSPAPDocument::~CSPAPDocument() { ReplaceDocument(nullptr); }

int CSPAPDocument::SetEncType(_ENCODING_TYPE type) {
  m_enc_type = type;
  return 1;
}

void CSPAPDocument::ReplaceDocument(xmlDocPtr doc) {
  if (m_replacedRoots != nullptr) {
    xmlFreeNode(m_replacedRoots);
    m_replacedRoots = nullptr;
  }
  if (m_docPtr != nullptr) xmlFreeDoc(m_docPtr);
  m_docPtr = doc;
}

unsigned char* CSPAPDocument::ToTree(const char* text) {
  if (text == nullptr) return nullptr;
  if (m_enc_type == ENC_UTF8) return xmlStrdup((const xmlChar*)text);
  return ConvertInput(text, kGbk);
}

char* CSPAPDocument::FromTree(const unsigned char* text) {
  if (text == nullptr) return nullptr;
  if (m_enc_type == ENC_UTF8) return strdup((const char*)text);
  return ConvertOutput(text, kGbk);
}

// ---------------------------------------------------------------------------------------------
// Document level

int CSPAPDocument::LoadFromFile(const char* cszFileFullPath) {
  if (cszFileFullPath == nullptr) return 0;
  xmlDocPtr doc;
  if (m_enc_type == ENC_UTF8) {
    doc = ReadDocument(nullptr, 0, cszFileFullPath, nullptr, 0, 0, nullptr);
  } else {
    xmlChar* probe = ConvertInput(cszFileFullPath, kGbk);
    if (probe == nullptr) return 0;
    xmlFree(probe);
    doc = ReadDocument(nullptr, 0, cszFileFullPath, kGbk, 0, 0, nullptr);
  }
  ReplaceDocument(doc);
  if (doc == nullptr) return 0;
  // A path that does not fit is not kept cut: saving must not go to another file.
  if (strlen(cszFileFullPath) < sizeof(m_szOutputFilePath)) {
    strcpy(m_szOutputFilePath, cszFileFullPath);
  } else {
    m_szOutputFilePath[0] = 0;
  }
  return 1;
}

int CSPAPDocument::LoadFromXML(const char* cszXML) {
  return LoadFromXML(cszXML, ZU_XML_MAX_TEXT, ZU_XML_MAX_ELEMENTS, nullptr);
}

int CSPAPDocument::LoadFromXML(const char* cszXML, size_t maxText, size_t maxElements,
                               bool* pRefused) {
  if (pRefused) *pRefused = false;
  if (cszXML == nullptr) return 0;
  const size_t len = strnlen(cszXML, maxText + 1);
  xmlDocPtr doc = nullptr;
  if (len > maxText) {
    if (pRefused) *pRefused = true;
  } else {
    doc = ReadDocument(cszXML, len, nullptr, m_enc_type == ENC_UTF8 ? nullptr : kGbk,
                       maxElements, ZU_XML_MAX_ATTRIBUTES, pRefused);
  }
  // A refused text leaves no document, as a failed parse does.
  ReplaceDocument(doc);
  return doc != nullptr ? 1 : 0;
}

int CSPAPDocument::SetOutputFile(const char* cszFileFullPath) {
  if (cszFileFullPath == nullptr) return 0;
  if (strlen(cszFileFullPath) + 1 > sizeof(m_szOutputFilePath)) {
    printf("too deep path ");
    return 0;
  }
  if (m_enc_type != ENC_UTF8) {
    xmlChar* probe = ConvertInput(cszFileFullPath, kGbk);
    if (probe == nullptr) return 0;
    xmlFree(probe);
  }
  if (!MakeSureFileExist(cszFileFullPath)) return 0;
  strcpy(m_szOutputFilePath, cszFileFullPath);
  return 1;
}

int CSPAPDocument::SaveToFile() {
  if (m_szOutputFilePath[0] == 0) return 0;
  if (!MakeSureFileExist(m_szOutputFilePath)) return 0;
  if (m_docPtr == nullptr) return 0;
  int n = xmlSaveFileEnc(m_szOutputFilePath, m_docPtr, m_enc_type == ENC_UTF8 ? "UTF-8" : kGbk);
  return n > 0 ? 1 : 0;
}

int CSPAPDocument::GetDocXmlLen() {
  if (m_docPtr == nullptr) return 0;
  xmlChar* mem = nullptr;
  int size = 0;
  if (m_enc_type == ENC_UTF8) {
    xmlDocDumpMemory(m_docPtr, &mem, &size);
  } else {
    xmlDocDumpMemoryEnc(m_docPtr, &mem, &size, kGbk);
  }
  if (mem == nullptr) return 0;
  xmlFree(mem);
  return size;
}

int CSPAPDocument::GetDocXml(char* pszBuf, int nBufLength) {
  if (m_docPtr == nullptr || pszBuf == nullptr) return 0;
  xmlChar* mem = nullptr;
  int size = 0;
  if (m_enc_type == ENC_UTF8) {
    xmlDocDumpMemory(m_docPtr, &mem, &size);
  } else {
    xmlDocDumpMemoryEnc(m_docPtr, &mem, &size, kGbk);
  }
  if (mem == nullptr) return 0;
  int ok = 0;
  if (nBufLength > size) {
    memcpy(pszBuf, mem, (size_t)size);
    pszBuf[size] = 0;
    ok = 1;
  }
  xmlFree(mem);
  return ok;
}

ZUZUNodePtr CSPAPDocument::CreateRootNode(const char* cszNodeName) {
  if (cszNodeName == nullptr || cszNodeName[0] == 0) cszNodeName = "root";
  xmlChar* name = ToTree(cszNodeName);
  if (name == nullptr) return nullptr;
  if (!IsXmlName(name)) {
    xmlFree(name);
    return nullptr;
  }
  if (m_docPtr == nullptr) {
    m_docPtr = xmlNewDoc(BAD_CAST "1.0");
    if (m_docPtr == nullptr) {
      xmlFree(name);
      return nullptr;
    }
  }
  xmlNodePtr root = xmlNewDocNode(m_docPtr, nullptr, name, nullptr);
  xmlFree(name);
  if (root == nullptr) return nullptr;
  xmlNodePtr old = xmlDocSetRootElement(m_docPtr, root);
  if (old != nullptr) {
    if (m_replacedRoots == nullptr) {
      m_replacedRoots = xmlNewDocNode(m_docPtr, nullptr, BAD_CAST "replaced", nullptr);
    }
    if (m_replacedRoots != nullptr) {
      xmlAddChild(m_replacedRoots, old);
    } else {
      xmlFreeNode(old);
    }
  }
  return root;
}

ZUZUNodePtr CSPAPDocument::CreateNode(const char* cszNodeName) {
  if (cszNodeName == nullptr || cszNodeName[0] == 0) return nullptr;
  xmlChar* name = ToTree(cszNodeName);
  if (name == nullptr) return nullptr;
  if (!IsXmlName(name)) {
    xmlFree(name);
    return nullptr;
  }
  return xmlNewNodeEatName(nullptr, name);
}

namespace {

// The sub-tree of a node as a complete document: the declaration, the node, a line break.
// encoding null: the document's own encoding (UTF-8 when it has none).
xmlChar* DumpSubtree(xmlNodePtr node, const char* encoding, int* size) {
  *size = 0;
  xmlDocPtr doc = node->doc;
  if (encoding == nullptr && doc->encoding != nullptr) encoding = (const char*)doc->encoding;
  xmlCharEncodingHandlerPtr handler = nullptr;
  if (encoding != nullptr) {
    handler = xmlFindCharEncodingHandler(encoding);
    if (handler == nullptr) return nullptr;
  }
  xmlOutputBufferPtr out = xmlAllocOutputBuffer(handler);
  if (out == nullptr) return nullptr;
  xmlOutputBufferWriteString(out, "<?xml version=\"");
  xmlOutputBufferWriteString(out, doc->version ? (const char*)doc->version : "1.0");
  xmlOutputBufferWriteString(out, "\"");
  if (encoding != nullptr) {
    xmlOutputBufferWriteString(out, " encoding=\"");
    xmlOutputBufferWriteString(out, encoding);
    xmlOutputBufferWriteString(out, "\"");
  }
  if (doc->standalone == 0) xmlOutputBufferWriteString(out, " standalone=\"no\"");
  if (doc->standalone == 1) xmlOutputBufferWriteString(out, " standalone=\"yes\"");
  xmlOutputBufferWriteString(out, "?>\n");
  xmlNodeDumpOutput(out, doc, node, 0, 0, encoding);
  xmlOutputBufferWriteString(out, "\n");
  xmlOutputBufferFlush(out);
  xmlChar* result = nullptr;
  if (out->error == 0) {
    // With an encoder the encoded bytes are in conv, else in buffer.
    xmlBufPtr buf = out->encoder != nullptr ? out->conv : out->buffer;
    const xmlChar* content = buf ? xmlBufContent(buf) : nullptr;
    size_t n = buf ? xmlBufUse(buf) : 0;
    if (content != nullptr && n < 0x7fffffff) {
      result = xmlStrndup(content, (int)n);
      if (result != nullptr) *size = (int)n;
    }
  }
  xmlOutputBufferClose(out);
  return result;
}

}  // namespace

int CSPAPDocument::GetPtrDocXmlLen(ZUZUNodePtr nPtr) {
  if (nPtr == nullptr || N(nPtr)->doc == nullptr) return 0;
  int size = 0;
  xmlChar* text = DumpSubtree(N(nPtr), m_enc_type == ENC_UTF8 ? nullptr : kGbk, &size);
  if (text == nullptr) return 0;
  xmlFree(text);
  return size;
}

int CSPAPDocument::GetPtrDocXml(ZUZUNodePtr nPtr, char* pszBuf, int nBufLength) {
  if (nPtr == nullptr || pszBuf == nullptr || N(nPtr)->doc == nullptr) return 0;
  int size = 0;
  xmlChar* text = DumpSubtree(N(nPtr), m_enc_type == ENC_UTF8 ? nullptr : kGbk, &size);
  if (text == nullptr) return 0;
  int ok = 0;
  if (nBufLength > size) {
    memcpy(pszBuf, text, (size_t)size);
    pszBuf[size] = 0;
    ok = 1;
  }
  xmlFree(text);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Reading texts, attributes and names

// Copies an interface text into the caller's buffer: unbounded (size -1) or cut to size - 1
// bytes with a NUL in the last byte.
int CSPAPDocument::CopyOut(const char* text, char* buf, int size, bool unbounded) {
  if (unbounded) {
    strcpy(buf, text);
  } else {
    strncpy(buf, text, (size_t)size);
    buf[size - 1] = 0;
  }
  return 1;
}

int CSPAPDocument::ReadText(ZUZUNodePtr node, char* buf, int size, bool unbounded,
                            int* recvLen) {
  if (node == nullptr || buf == nullptr) return 0;
  if (!unbounded && size < 1) return 0;
  xmlNodePtr child = N(node)->children;
  if (child == nullptr) {
    if (!unbounded) memset(buf, 0, (size_t)size);
    return 1;
  }
  if (child->type != XML_TEXT_NODE) return 0;
  char* text = FromTree(child->content ? child->content : BAD_CAST "");
  if (text == nullptr) return 0;
  if (recvLen) *recvLen = (int)strlen(text) + 1;
  CopyOut(text, buf, size, unbounded);
  free(text);
  return 1;
}

int CSPAPDocument::GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength) {
  return ReadText(nodeFrom, szText, nRecvBufLength, nRecvBufLength == -1, nullptr);
}

int CSPAPDocument::GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength,
                           int& nRecvedLen) {
  return ReadText(nodeFrom, szText, nRecvBufLength, false, &nRecvedLen);
}

int CSPAPDocument::GetText(ZUZUNodePtr nodeFrom, int& thevalue) {
  char buf[256] = {0};
  if (!ReadText(nodeFrom, buf, sizeof(buf), false, nullptr)) return 0;
  thevalue = atoi(buf);
  return 1;
}

int CSPAPDocument::GetText(ZUZUNodePtr nodeFrom, double& thevalue) {
  char buf[256] = {0};
  if (!ReadText(nodeFrom, buf, sizeof(buf), false, nullptr)) return 0;
  thevalue = atof(buf);
  return 1;
}

int CSPAPDocument::GetText(ZUZUNodePtr nodeFrom, ZuSystemTime& thevalue) {
  char buf[256] = {0};
  if (!ReadText(nodeFrom, buf, sizeof(buf), false, nullptr)) return 0;
  sscanf(buf, "%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu", &thevalue.wYear, &thevalue.wMonth,
         &thevalue.wDay, &thevalue.wHour, &thevalue.wMinute, &thevalue.wSecond,
         &thevalue.wMilliseconds);
  return 1;
}

int CSPAPDocument::ReadAttribute(ZUZUNodePtr node, const char* name, char* buf, int size,
                                 bool unbounded, int* recvLen) {
  if (node == nullptr || name == nullptr || buf == nullptr) return 0;
  if (!unbounded && size < 1) return 0;
  xmlChar* attrName = ToTree(name);
  if (attrName == nullptr) return 0;
  xmlChar* value = xmlGetProp(N(node), attrName);
  xmlFree(attrName);
  if (value == nullptr) return 0;
  char* text = FromTree(value);
  xmlFree(value);
  if (text == nullptr) return 0;
  if (recvLen) *recvLen = (int)strlen(text) + 1;
  CopyOut(text, buf, size, unbounded);
  free(text);
  return 1;
}

int CSPAPDocument::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                     char* pszValue, const int& nValueLen) {
  return ReadAttribute(nodeDest, cszAttributeName, pszValue, nValueLen, nValueLen == -1, nullptr);
}

int CSPAPDocument::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                     char* pszValue, const int& nValueLen, int& nRecvedLen) {
  return ReadAttribute(nodeDest, cszAttributeName, pszValue, nValueLen, false, &nRecvedLen);
}

int CSPAPDocument::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                     int& pnAttrValue) {
  char buf[256] = {0};
  if (!ReadAttribute(nodeDest, cszAttributeName, buf, sizeof(buf), false, nullptr)) return 0;
  pnAttrValue = atoi(buf);
  return 1;
}

int CSPAPDocument::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                     ZuSystemTime& pnAttrValue) {
  char buf[256] = {0};
  if (!ReadAttribute(nodeDest, cszAttributeName, buf, sizeof(buf), false, nullptr)) return 0;
  sscanf(buf, "%04hd-%02hd-%02hd %02hd:%02hd:%02hd.%03hd", (short*)&pnAttrValue.wYear,
         (short*)&pnAttrValue.wMonth, (short*)&pnAttrValue.wDay, (short*)&pnAttrValue.wHour,
         (short*)&pnAttrValue.wMinute, (short*)&pnAttrValue.wSecond,
         (short*)&pnAttrValue.wMilliseconds);
  return 1;
}

int CSPAPDocument::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                     double& pnAttrValue) {
  char buf[256] = {0};
  if (!ReadAttribute(nodeDest, cszAttributeName, buf, sizeof(buf), false, nullptr)) return 0;
  pnAttrValue = atof(buf);
  return 1;
}

int CSPAPDocument::ReadName(ZUZUNodePtr node, char* buf, int size, bool unbounded,
                            int* recvLen) {
  if (node == nullptr || buf == nullptr || N(node)->name == nullptr) return 0;
  if (!unbounded && size < 1) return 0;
  char* text = FromTree(N(node)->name);
  if (text == nullptr) return 0;
  if (recvLen) *recvLen = (int)strlen(text) + 1;
  CopyOut(text, buf, size, unbounded);
  free(text);
  return 1;
}

int CSPAPDocument::GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength) {
  return ReadName(nodeDest, szName, nBufLength, nBufLength == -1, nullptr);
}

int CSPAPDocument::GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength,
                           int& nRecvedLen) {
  return ReadName(nodeDest, szName, nBufLength, false, &nRecvedLen);
}

// ---------------------------------------------------------------------------------------------
// Writing texts and attributes

int CSPAPDocument::SetText(ZUZUNodePtr nodeDest, const char* cszText) {
  if (nodeDest == nullptr || cszText == nullptr) return 0;
  xmlNodePtr node = N(nodeDest);
  if (!IsPlainNode(node) || node->type == XML_ENTITY_REF_NODE) return 0;
  xmlChar* text = ToTree(cszText);
  if (text == nullptr) return 0;
  if (!IsXmlText(text)) {
    xmlFree(text);
    return 0;
  }
  if (node->type != XML_ELEMENT_NODE || ReferencesResolve(node->doc, text)) {
    xmlNodeSetContent(node, text);
  } else {
    // Not a well-formed text with references: kept as it stands.
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContent(node, text);
  }
  xmlFree(text);
  return 1;
}

int CSPAPDocument::SetText(ZUZUNodePtr nodeDest, int thevalue) {
  if (nodeDest == nullptr) return 0;
  char buf[256] = {0};
  snprintf(buf, sizeof(buf), "%d", thevalue);
  return SetText(nodeDest, (const char*)buf);
}

int CSPAPDocument::SetText(ZUZUNodePtr nodeDest, double thevalue) {
  if (nodeDest == nullptr) return 0;
  char buf[512] = {0};  // "%f" of the largest double takes 317 bytes
  snprintf(buf, sizeof(buf), "%f", thevalue);
  return SetText(nodeDest, (const char*)buf);
}

int CSPAPDocument::SetText(ZUZUNodePtr nodeDest, ZuSystemTime thevalue) {
  if (nodeDest == nullptr) return 0;
  char buf[256] = {0};
  snprintf(buf, sizeof(buf), "%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu", thevalue.wYear,
           thevalue.wMonth, thevalue.wDay, thevalue.wHour, thevalue.wMinute, thevalue.wSecond,
           thevalue.wMilliseconds);
  return SetText(nodeDest, (const char*)buf);
}

int CSPAPDocument::SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                const char* cszAttributeValue) {
  if (nodeDest == nullptr || cszAttributeName == nullptr) return 0;
  xmlChar* name = ToTree(cszAttributeName);
  if (name == nullptr) return 0;
  xmlChar* value = ToTree(cszAttributeValue);
  if (!IsXmlName(name) || (value != nullptr && !IsXmlText(value))) {
    xmlFree(name);
    if (value) xmlFree(value);
    return 0;
  }
  xmlAttrPtr attr = xmlSetProp(N(nodeDest), name, value ? value : BAD_CAST "");
  xmlFree(name);
  if (value) xmlFree(value);
  return attr != nullptr ? 1 : 0;
}

int CSPAPDocument::SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                int nszAttributeValue) {
  if (nodeDest == nullptr || cszAttributeName == nullptr) return 0;
  char buf[256] = {0};
  snprintf(buf, sizeof(buf), "%d", nszAttributeValue);
  return SetAttribute(nodeDest, cszAttributeName, (const char*)buf);
}

int CSPAPDocument::SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                double dszAttributeValue) {
  if (nodeDest == nullptr || cszAttributeName == nullptr) return 0;
  char buf[512] = {0};
  snprintf(buf, sizeof(buf), "%f", dszAttributeValue);
  return SetAttribute(nodeDest, cszAttributeName, (const char*)buf);
}

int CSPAPDocument::SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                ZuSystemTime stAttributeValue) {
  if (nodeDest == nullptr || cszAttributeName == nullptr) return 0;
  char buf[256] = {0};
  snprintf(buf, sizeof(buf), "%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu", stAttributeValue.wYear,
           stAttributeValue.wMonth, stAttributeValue.wDay, stAttributeValue.wHour,
           stAttributeValue.wMinute, stAttributeValue.wSecond, stAttributeValue.wMilliseconds);
  return SetAttribute(nodeDest, cszAttributeName, (const char*)buf);
}

// ---------------------------------------------------------------------------------------------
// Structure

// Appends child as the last child of parent. A node of another document is copied
// (copyForeign) or moved into this one; a node without a document, or of the parent's
// document, is moved. A node is never appended below itself.
int CSPAPDocument::AttachNode(xmlNodePtr parent, xmlNodePtr child, bool copyForeign) {
  if (parent == nullptr || child == nullptr) return 0;
  if (parent->type != XML_ELEMENT_NODE || !IsPlainNode(child)) return 0;
  for (xmlNodePtr p = parent; p != nullptr; p = p->parent) {
    if (p == child) return 0;
  }
  // No deeper than a document may be read again.
  if (LevelOf(parent) + SubtreeLevels(child) > ZU_XML_MAX_DEPTH) return 0;
  if (child->doc != nullptr && child->doc != parent->doc) {
    if (copyForeign) {
      xmlNodePtr copy = xmlDocCopyNode(child, parent->doc, 1);
      if (copy == nullptr) return 0;
      LinkLast(parent, copy);
      return 1;
    }
    if (parent->doc == nullptr) return 0;
    xmlUnlinkNode(child);
    if (xmlDOMWrapAdoptNode(nullptr, child->doc, child, parent->doc, parent, 0) != 0) return 0;
  } else {
    xmlUnlinkNode(child);
  }
  LinkLast(parent, child);
  return 1;
}

int CSPAPDocument::AppendNode(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) {
  return AttachNode(N(nodeParent), N(nodeChild), true);
}

int CSPAPDocument::AppendNodeTree(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) {
  return AttachNode(N(nodeParent), N(nodeChild), false);
}

ZUZUNodePtr CSPAPDocument::AppendNodeEx(ZUZUNodePtr nodeParent, const char* cszNodeName,
                                        const char* cszAttrName1, const char* cszAttrValue1,
                                        const char* cszAttrName2, const char* cszAttrValue2,
                                        const char* cszAttrName3, const char* cszAttrValue3,
                                        const char* cszAttrName4, const char* cszAttrValue4,
                                        const char* cszAttrName5, const char* cszAttrValue5) {
  if (nodeParent == nullptr || cszNodeName == nullptr) return nullptr;
  ZUZUNodePtr node = CreateNode(cszNodeName);
  if (node == nullptr) return nullptr;
  const char* pairs[5][2] = {{cszAttrName1, cszAttrValue1},
                             {cszAttrName2, cszAttrValue2},
                             {cszAttrName3, cszAttrValue3},
                             {cszAttrName4, cszAttrValue4},
                             {cszAttrName5, cszAttrValue5}};
  for (auto& pair : pairs) {
    if (pair[0] != nullptr && pair[1] != nullptr) SetAttribute(node, pair[0], pair[1]);
  }
  if (!AppendNode(nodeParent, node)) {
    xmlFreeNode(N(node));
    return nullptr;
  }
  return node;
}

ZUZUNodePtr CSPAPDocument::GetRootNode() {
  if (m_docPtr == nullptr) return nullptr;
  return xmlDocGetRootElement(m_docPtr);
}

ZUZUNodePtr CSPAPDocument::FindNode_ByName(ZUZUNodePtr nodeParent, const char* cszDestNodeName) {
  if (nodeParent == nullptr || cszDestNodeName == nullptr) return nullptr;
  xmlChar* name = ToTree(cszDestNodeName);
  if (name == nullptr) return nullptr;
  xmlNodePtr found = nullptr;
  for (xmlNodePtr c = N(nodeParent)->children; c != nullptr; c = c->next) {
    if (c->name != nullptr && strcmp((const char*)c->name, (const char*)name) == 0) {
      found = c;
      break;
    }
  }
  xmlFree(name);
  return found;
}

ZUZUNodePtr CSPAPDocument::FindNode_ByAttr(ZUZUNodePtr nodeParent, const char* cszDestNodeName,
                                           const char* cszAttrName1, const char* cszAttrValue1,
                                           const char* cszAttrName2, const char* cszAttrValue2,
                                           const char* cszAttrName3, const char* cszAttrValue3) {
  if (nodeParent == nullptr || cszDestNodeName == nullptr) return nullptr;
  xmlChar* name = ToTree(cszDestNodeName);
  if (name == nullptr) return nullptr;
  const char* given[3][2] = {
      {cszAttrName1, cszAttrValue1}, {cszAttrName2, cszAttrValue2}, {cszAttrName3, cszAttrValue3}};
  xmlChar* pairs[3][2] = {};
  for (int i = 0; i < 3; ++i) {
    if (given[i][0] == nullptr || given[i][1] == nullptr || given[i][0][0] == 0 ||
        given[i][1][0] == 0) {
      continue;
    }
    pairs[i][0] = ToTree(given[i][0]);
    pairs[i][1] = ToTree(given[i][1]);
    if (pairs[i][0] == nullptr || pairs[i][1] == nullptr) {
      if (pairs[i][0]) xmlFree(pairs[i][0]);
      if (pairs[i][1]) xmlFree(pairs[i][1]);
      pairs[i][0] = pairs[i][1] = nullptr;
    }
  }
  xmlNodePtr found = nullptr;
  for (xmlNodePtr c = N(nodeParent)->children; c != nullptr && found == nullptr; c = c->next) {
    if (c->name == nullptr || strcmp((const char*)c->name, (const char*)name) != 0) continue;
    bool match = true;
    for (int i = 0; i < 3 && match; ++i) {
      if (pairs[i][0] == nullptr) continue;
      xmlChar* value = xmlGetProp(c, pairs[i][0]);
      match = value != nullptr && strcmp((const char*)value, (const char*)pairs[i][1]) == 0;
      if (value) xmlFree(value);
    }
    if (match) found = c;
  }
  for (auto& pair : pairs) {
    if (pair[0]) xmlFree(pair[0]);
    if (pair[1]) xmlFree(pair[1]);
  }
  xmlFree(name);
  return found;
}

int CSPAPDocument::RemoveChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeRemoving) {
  if (nodeRemoving == nullptr) return 0;
  xmlNodePtr node = N(nodeRemoving);
  if (!IsPlainNode(node)) return 0;
  xmlUnlinkNode(node);
  xmlFreeNode(node);
  return 1;
}

int CSPAPDocument::IsHasChilds(ZUZUNodePtr nodeDest) {
  if (nodeDest == nullptr) return 0;
  xmlNodePtr first = N(nodeDest)->children;
  return (first != nullptr && first->type != XML_TEXT_NODE) ? 1 : 0;
}

long CSPAPDocument::GetChildCount(ZUZUNodePtr nodeDest) {
  if (nodeDest == nullptr) return 0;
  xmlNodePtr first = N(nodeDest)->children;
  if (first == nullptr || first->type == XML_TEXT_NODE) return 0;
  long count = 0;
  for (xmlNodePtr c = first; c != nullptr; c = c->next) ++count;
  return count;
}

ZUZUNodePtr CSPAPDocument::GetFirstChildNode(ZUZUNodePtr nodeParent) {
  if (nodeParent == nullptr) return nullptr;
  xmlNodePtr first = N(nodeParent)->children;
  if (first == nullptr || first->type == XML_TEXT_NODE) return nullptr;
  return first;
}

ZUZUNodePtr CSPAPDocument::GetPrevSiblingNode(ZUZUNodePtr nodeFrom) {
  if (nodeFrom == nullptr) return nullptr;
  return N(nodeFrom)->prev;
}

ZUZUNodePtr CSPAPDocument::GetNextSiblingNode(ZUZUNodePtr nodeFrom) {
  if (nodeFrom == nullptr) return nullptr;
  return N(nodeFrom)->next;
}

int CSPAPDocument::IsDomElement(ZUZUNodePtr nodeDest) {
  if (nodeDest == nullptr) return 0;
  return N(nodeDest)->type == XML_ELEMENT_NODE ? 1 : 0;
}

ZUZUNodePtr CSPAPDocument::ReplaceChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeNewChild,
                                        ZUZUNodePtr nodeOldChild) {
  return nodeOldChild;
}

IXml* ZuCreateXml() { return new CSPAPDocument(); }

void ZuDestoryXml(IXml* pXml) { delete pXml; }


namespace zu {
namespace xml {

bool ParseEvents(const char* text, size_t len, const char* encoding, size_t maxElements,
                 size_t maxAttributes, TextEvents& events) {
  if (text == nullptr) return false;
  bool refused = false;
  xmlDocPtr doc =
      ReadDocument(text, len, nullptr, encoding, maxElements, maxAttributes, &refused, &events);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return !refused;
}

}  // namespace xml
}  // namespace zu
