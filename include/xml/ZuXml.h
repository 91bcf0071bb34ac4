#ifndef ZU_XML_ZUXML_H
#define ZU_XML_ZUXML_H

// GBK XML documents on libxml2. Every name, text and attribute value crosses this interface
// as GBK (or as UTF-8 in the UTF-8 mode of CSPAPDocument); libxml2 holds the tree as UTF-8.
// Documents are parsed as GBK and written with the declaration encoding "GBK".
//
// Results are 1 (done) or 0 (failed) unless a node handle (null = none) or a count is named.
//
// What a document may hold:
// - Entities: a document that declares an entity (general or parameter, internal or
//   external, in its internal subset) is refused, from a file and from memory alike: no
//   document of this family needs one, and an entity used many times in an attribute would
//   cost every later read of that attribute its whole expansion. The five predefined entities
//   and character references are read as usual. No external DTD or entity is ever fetched.
// - Declarations: a document parsed from memory that declares anything in a DOCTYPE (an
//   internal subset with an element, attribute list, entity or notation declaration) is
//   refused at its first declaration: no document of this family declares anything, and
//   declared attribute defaults cost the parser time with the square of their number. A
//   DOCTYPE without declarations (and comments or processing instructions in it) is read.
// - Depth: at most ZU_XML_MAX_DEPTH levels of elements, from a file and from memory alike; a
//   deeper document is refused when its first element too deep is met. Every walk of this
//   family over a loaded document is safe at that depth. Appending a node (AppendNode,
//   AppendNodeTree, AppendNodeEx) that would put an element deeper fails (0, null), so that
//   what this layer writes loads again.
// - A document parsed from memory (LoadFromXML, zuXmlLoadFromXml) is text from outside: it is
//   refused when it holds more than ZU_XML_MAX_TEXT bytes, more than ZU_XML_MAX_ELEMENTS
//   elements, more nodes than twice its element bound and one (elements, texts, comments,
//   processing instructions and CDATA sections all count: 1,048,577 at the default bound, so
//   that every element may hold a text while a document of comments costs no more memory than
//   one of elements), an element with more than ZU_XML_MAX_ATTRIBUTES attributes, or more than
//   ZU_XML_MAX_NAMESPACES namespace declarations in scope at once (the parser looks every
//   element and prefixed attribute up through all of them; this family writes none). Nodes,
//   attributes, namespaces and depth are counted by the parser itself as it meets them, and the parse
//   stops at the first one past a bound (the parser's check of one start tag's attributes
//   against each other, which grows with their square, is cut short within a few kilobytes
//   of the bound). Within these bounds a parse costs time in proportion to the text (well
//   under a second for a megabyte). The size bound takes the largest KNet body. Readers of
//   their own formats may bound tighter (LoadFromXML with bounds: the message factory's
//   version-1 messages, 256 KiB and 4,096 elements).
// - Within these bounds what this layer writes loads again from memory as from a file: no
//   size limit of libxml2's applies to one text, attribute value or name (its "huge" option,
//   1,000,000,000 bytes of one text, is used for both). A file (LoadFromFile) is the family's
//   own: its size, elements and attributes are not bounded, its depth is.

#include <stddef.h>

#include "os/ZuExport.h"
#include "os/ZuTypes.h"

// Bounds of a document parsed from memory (see above).
const size_t ZU_XML_MAX_TEXT = 32 * 1024 * 1024;  // bytes of text, the NUL not counted
const size_t ZU_XML_MAX_ELEMENTS = 524288;        // start tags, empty-element tags included
// Attributes on one element, namespace declarations included. The parser checks an element's
// attributes against each other (cost with their square); at 256 a megabyte of such elements
// still parses in well under a second (0.16 s here), and the family's files and streams with
// more than 32 attributes on an element are read from memory as from a file.
const size_t ZU_XML_MAX_ATTRIBUTES = 256;
// Namespace declarations in scope at once in a document from memory.
const size_t ZU_XML_MAX_NAMESPACES = 64;
// Levels of elements of any document, from memory or from a file (the root is level 1).
const size_t ZU_XML_MAX_DEPTH = 512;

// An element (or other node) of a document tree: a libxml2 node.
typedef void* ZUZUNodePtr;

typedef enum _ENCODING_TYPE {
  ENC_GBK = 0,
  ENC_UTF8 = 1,
} TAG_ENCODING_TYPE;

struct _xmlDoc;
struct _xmlNode;

// The document interface. The order of the operations is part of the interface between
// libraries; do not reorder.
class ZU_API IXml {
 public:
  virtual ~IXml() {}

  virtual int LoadFromFile(const char* cszFileFullPath) = 0;
  virtual int LoadFromXML(const char* cszXML) = 0;
  virtual int SetOutputFile(const char* cszFileFullPath) = 0;
  virtual int SaveToFile() = 0;
  virtual int GetDocXmlLen() = 0;
  virtual int GetDocXml(char* pszBuf, int nBufLength) = 0;
  virtual ZUZUNodePtr CreateRootNode(const char* cszNodeName) = 0;
  virtual ZUZUNodePtr CreateNode(const char* cszNodeName) = 0;
  virtual int GetPtrDocXmlLen(ZUZUNodePtr nPtr) = 0;
  virtual int GetPtrDocXml(ZUZUNodePtr nPtr, char* pszBuf, int nBufLength) = 0;

  virtual int GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength) = 0;
  virtual int GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength,
                      int& nRecvedLen) = 0;
  virtual int GetText(ZUZUNodePtr nodeFrom, int& thevalue) = 0;
  virtual int GetText(ZUZUNodePtr nodeFrom, double& thevalue) = 0;
  virtual int GetText(ZUZUNodePtr nodeFrom, ZuSystemTime& thevalue) = 0;
  virtual int SetText(ZUZUNodePtr nodeDest, const char* cszText) = 0;
  virtual int SetText(ZUZUNodePtr nodeDest, int thevalue) = 0;
  virtual int SetText(ZUZUNodePtr nodeDest, double thevalue) = 0;
  virtual int SetText(ZUZUNodePtr nodeDest, ZuSystemTime thevalue) = 0;

  virtual int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                           const char* cszAttributeValue) = 0;
  virtual int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                           int nszAttributeValue) = 0;
  virtual int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                           double dszAttributeValue) = 0;
  virtual int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                           ZuSystemTime stAttributeValue) = 0;
  virtual int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName, char* pszValue,
                                const int& nValueLen) = 0;
  virtual int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName, char* pszValue,
                                const int& nValueLen, int& nRecvedLen) = 0;
  virtual int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                int& pnAttrValue) = 0;
  virtual int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                ZuSystemTime& pnAttrValue) = 0;
  virtual int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                double& pnAttrValue) = 0;
  virtual int GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength) = 0;
  virtual int GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength,
                      int& nRecvedLen) = 0;

  virtual int AppendNode(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) = 0;
  virtual int AppendNodeTree(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) = 0;
  virtual ZUZUNodePtr AppendNodeEx(ZUZUNodePtr nodeParent, const char* cszNodeName,
                                   const char* cszAttrName1 = 0, const char* cszAttrValue1 = 0,
                                   const char* cszAttrName2 = 0, const char* cszAttrValue2 = 0,
                                   const char* cszAttrName3 = 0, const char* cszAttrValue3 = 0,
                                   const char* cszAttrName4 = 0, const char* cszAttrValue4 = 0,
                                   const char* cszAttrName5 = 0, const char* cszAttrValue5 = 0) = 0;
  virtual ZUZUNodePtr GetRootNode() = 0;
  virtual ZUZUNodePtr FindNode_ByName(ZUZUNodePtr nodeParent, const char* cszDestNodeName) = 0;
  virtual ZUZUNodePtr FindNode_ByAttr(ZUZUNodePtr nodeParent, const char* cszDestNodeName,
                                      const char* cszAttrName1 = 0, const char* cszAttrValue1 = 0,
                                      const char* cszAttrName2 = 0, const char* cszAttrValue2 = 0,
                                      const char* cszAttrName3 = 0,
                                      const char* cszAttrValue3 = 0) = 0;
  virtual int RemoveChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeRemoving) = 0;
  virtual int IsHasChilds(ZUZUNodePtr nodeDest) = 0;
  virtual long GetChildCount(ZUZUNodePtr nodeDest) = 0;
  virtual ZUZUNodePtr GetFirstChildNode(ZUZUNodePtr nodeParent) = 0;
  virtual ZUZUNodePtr GetPrevSiblingNode(ZUZUNodePtr nodeFrom) = 0;
  virtual ZUZUNodePtr GetNextSiblingNode(ZUZUNodePtr nodeFrom) = 0;
  virtual int IsDomElement(ZUZUNodePtr nodeDest) = 0;
  virtual ZUZUNodePtr ReplaceChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeNewChild,
                                   ZUZUNodePtr nodeOldChild) = 0;
};

// The document on libxml2. One thread at a time.
class ZU_API CSPAPDocument : public IXml {
 public:
  CSPAPDocument();
  ~CSPAPDocument() override;
  CSPAPDocument(const CSPAPDocument&) = delete;
  CSPAPDocument& operator=(const CSPAPDocument&) = delete;

  // ENC_UTF8: texts cross the interface as UTF-8, unconverted. Returns 1.
  int SetEncType(_ENCODING_TYPE type);

  int LoadFromFile(const char* cszFileFullPath) override;
  int LoadFromXML(const char* cszXML) override;
  // LoadFromXML within tighter bounds of a reader's own format (at most the layer's; the
  // attribute and depth bounds stay the layer's). *pRefused (may be null) tells whether a
  // failure was a refusal (a bound passed, a declaration) rather than text that does not
  // parse.
  int LoadFromXML(const char* cszXML, size_t maxText, size_t maxElements, bool* pRefused);
  int SetOutputFile(const char* cszFileFullPath) override;
  int SaveToFile() override;
  int GetDocXmlLen() override;
  int GetDocXml(char* pszBuf, int nBufLength) override;
  ZUZUNodePtr CreateRootNode(const char* cszNodeName) override;
  ZUZUNodePtr CreateNode(const char* cszNodeName) override;
  int GetPtrDocXmlLen(ZUZUNodePtr nPtr) override;
  int GetPtrDocXml(ZUZUNodePtr nPtr, char* pszBuf, int nBufLength) override;

  int GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength) override;
  int GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength,
              int& nRecvedLen) override;
  int GetText(ZUZUNodePtr nodeFrom, int& thevalue) override;
  int GetText(ZUZUNodePtr nodeFrom, double& thevalue) override;
  int GetText(ZUZUNodePtr nodeFrom, ZuSystemTime& thevalue) override;
  int SetText(ZUZUNodePtr nodeDest, const char* cszText) override;
  int SetText(ZUZUNodePtr nodeDest, int thevalue) override;
  int SetText(ZUZUNodePtr nodeDest, double thevalue) override;
  int SetText(ZUZUNodePtr nodeDest, ZuSystemTime thevalue) override;

  int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                   const char* cszAttributeValue) override;
  int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                   int nszAttributeValue) override;
  int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                   double dszAttributeValue) override;
  int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                   ZuSystemTime stAttributeValue) override;
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName, char* pszValue,
                        const int& nValueLen) override;
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName, char* pszValue,
                        const int& nValueLen, int& nRecvedLen) override;
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                        int& pnAttrValue) override;
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                        ZuSystemTime& pnAttrValue) override;
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                        double& pnAttrValue) override;
  int GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength) override;
  int GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength,
              int& nRecvedLen) override;

  int AppendNode(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) override;
  int AppendNodeTree(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) override;
  ZUZUNodePtr AppendNodeEx(ZUZUNodePtr nodeParent, const char* cszNodeName,
                           const char* cszAttrName1 = 0, const char* cszAttrValue1 = 0,
                           const char* cszAttrName2 = 0, const char* cszAttrValue2 = 0,
                           const char* cszAttrName3 = 0, const char* cszAttrValue3 = 0,
                           const char* cszAttrName4 = 0, const char* cszAttrValue4 = 0,
                           const char* cszAttrName5 = 0, const char* cszAttrValue5 = 0) override;
  ZUZUNodePtr GetRootNode() override;
  ZUZUNodePtr FindNode_ByName(ZUZUNodePtr nodeParent, const char* cszDestNodeName) override;
  ZUZUNodePtr FindNode_ByAttr(ZUZUNodePtr nodeParent, const char* cszDestNodeName,
                              const char* cszAttrName1 = 0, const char* cszAttrValue1 = 0,
                              const char* cszAttrName2 = 0, const char* cszAttrValue2 = 0,
                              const char* cszAttrName3 = 0, const char* cszAttrValue3 = 0) override;
  int RemoveChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeRemoving) override;
  int IsHasChilds(ZUZUNodePtr nodeDest) override;
  long GetChildCount(ZUZUNodePtr nodeDest) override;
  ZUZUNodePtr GetFirstChildNode(ZUZUNodePtr nodeParent) override;
  ZUZUNodePtr GetPrevSiblingNode(ZUZUNodePtr nodeFrom) override;
  ZUZUNodePtr GetNextSiblingNode(ZUZUNodePtr nodeFrom) override;
  int IsDomElement(ZUZUNodePtr nodeDest) override;
  ZUZUNodePtr ReplaceChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeNewChild,
                           ZUZUNodePtr nodeOldChild) override;

 private:
  void ReplaceDocument(_xmlDoc* doc);
  int AttachNode(_xmlNode* parent, _xmlNode* child, bool copyForeign);
  int CopyOut(const char* text, char* buf, int size, bool unbounded);
  int ReadText(ZUZUNodePtr node, char* buf, int size, bool unbounded, int* recvLen);
  int ReadAttribute(ZUZUNodePtr node, const char* name, char* buf, int size, bool unbounded,
                    int* recvLen);
  int ReadName(ZUZUNodePtr node, char* buf, int size, bool unbounded, int* recvLen);
  unsigned char* ToTree(const char* text);    // interface text -> UTF-8 (xmlFree)
  char* FromTree(const unsigned char* text);  // UTF-8 -> interface text (free)

  _xmlDoc* m_docPtr;
  char m_szOutputFilePath[256];
  TAG_ENCODING_TYPE m_enc_type;
  // Roots replaced by CreateRootNode, kept (as children of this detached holder) until the
  // document goes, so that their handles stay valid.
  _xmlNode* m_replacedRoots;
};

// The document class that other libraries use: owns one CSPAPDocument and forwards every
// operation to it unchanged.
class ZU_API CSProXml {
 public:
  CSProXml();
  virtual ~CSProXml();
  CSProXml(const CSProXml&) = delete;
  CSProXml& operator=(const CSProXml&) = delete;

  int LoadFromFile(const char* cszFileFullPath);
  int LoadFromXML(const char* cszXML);
  int LoadFromXML(const char* cszXML, size_t maxText, size_t maxElements, bool* pRefused);
  int SetOutputFile(const char* cszFileFullPath);
  int SaveToFile();
  int GetDocXmlLen();
  int GetDocXml(char* pszBuf, int nBufLength);
  ZUZUNodePtr CreateRootNode(const char* cszNodeName);
  ZUZUNodePtr CreateNode(const char* cszNodeName);
  int GetPtrDocXmlLen(ZUZUNodePtr nPtr);
  int GetPtrDocXml(ZUZUNodePtr nPtr, char* pszBuf, int nBufLength);

  int GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength);
  int GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength, int& nRecvedLen);
  int GetText(ZUZUNodePtr nodeFrom, int& thevalue);
  int GetText(ZUZUNodePtr nodeFrom, double& thevalue);
  int GetText(ZUZUNodePtr nodeFrom, ZuSystemTime& thevalue);
  int SetText(ZUZUNodePtr nodeDest, const char* cszText);
  int SetText(ZUZUNodePtr nodeDest, int thevalue);
  int SetText(ZUZUNodePtr nodeDest, double thevalue);
  int SetText(ZUZUNodePtr nodeDest, ZuSystemTime thevalue);

  int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                   const char* cszAttributeValue);
  int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName, int nszAttributeValue);
  int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName, double dszAttributeValue);
  int SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                   ZuSystemTime stAttributeValue);
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName, char* pszValue,
                        const int& nValueLen);
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName, char* pszValue,
                        const int& nValueLen, int& nRecvedLen);
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName, int& pnAttrValue);
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                        ZuSystemTime& pnAttrValue);
  int GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName, double& pnAttrValue);
  int GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength);
  int GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength, int& nRecvedLen);

  int AppendNode(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild);
  int AppendNodeTree(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild);
  ZUZUNodePtr AppendNodeEx(ZUZUNodePtr nodeParent, const char* cszNodeName,
                           const char* cszAttrName1 = 0, const char* cszAttrValue1 = 0,
                           const char* cszAttrName2 = 0, const char* cszAttrValue2 = 0,
                           const char* cszAttrName3 = 0, const char* cszAttrValue3 = 0,
                           const char* cszAttrName4 = 0, const char* cszAttrValue4 = 0,
                           const char* cszAttrName5 = 0, const char* cszAttrValue5 = 0);
  ZUZUNodePtr GetRootNode();
  ZUZUNodePtr FindNode_ByName(ZUZUNodePtr nodeParent, const char* cszDestNodeName);
  ZUZUNodePtr FindNode_ByAttr(ZUZUNodePtr nodeParent, const char* cszDestNodeName,
                              const char* cszAttrName1 = 0, const char* cszAttrValue1 = 0,
                              const char* cszAttrName2 = 0, const char* cszAttrValue2 = 0,
                              const char* cszAttrName3 = 0, const char* cszAttrValue3 = 0);
  int RemoveChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeRemoving);
  int IsHasChilds(ZUZUNodePtr nodeDest);
  long GetChildCount(ZUZUNodePtr nodeDest);
  ZUZUNodePtr GetFirstChildNode(ZUZUNodePtr nodeParent);
  ZUZUNodePtr GetPrevSiblingNode(ZUZUNodePtr nodeFrom);
  ZUZUNodePtr GetNextSiblingNode(ZUZUNodePtr nodeFrom);
  int IsDomElement(ZUZUNodePtr nodeDest);
  ZUZUNodePtr ReplaceChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeNewChild,
                           ZUZUNodePtr nodeOldChild);

 private:
  void* m_pZuzuDocument;  // CSPAPDocument*
};

// The bare interface: a new CSPAPDocument, and its deletion (null ignored).
ZU_API IXml* ZuCreateXml();
ZU_API void ZuDestoryXml(IXml* pXml);

#endif
