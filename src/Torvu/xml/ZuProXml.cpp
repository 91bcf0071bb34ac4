// CSProXml: forwards every operation to the CSPAPDocument it owns.

#include "xml/ZuXml.h"

// Passes each document operation on to one CSPAPDocument, made in the constructor and deleted in
// the destructor; the only state used here is the pointer to it. Callers load a text or create a
// root, reach or add nodes through handles, then save or dump the result. Handles are bare libxml2
// nodes, so those in the tree die with it. Strings cross in the document's encoding, GBK at the
// start, while the tree holds UTF-8. The cast is unchecked, so m_pZuzuDocument must point to a
// CSPAPDocument.
#define DOC static_cast<CSPAPDocument*>(m_pZuzuDocument)

// There is no tree yet: GetRootNode gives null until a load succeeds or CreateRootNode is called.
CSProXml::CSProXml() : m_pZuzuDocument(new CSPAPDocument()) {}

// The cast gives delete the concrete type, whose destructor frees the tree and the roots replaced
// earlier.
CSProXml::~CSProXml() { delete DOC; }

// The old tree is freed even when the new file does not parse, so earlier handles into it must be
// dropped. Success also makes this path the target of SaveToFile, unless it is too long to be
// stored.
int CSProXml::LoadFromFile(const char* cszFileFullPath) { return DOC->LoadFromFile(cszFileFullPath); }
int CSProXml::LoadFromXML(const char* cszXML) { return DOC->LoadFromXML(cszXML); }
// *pRefused separates a text past a bound or with a markup declaration (true) from one that merely
// does not parse (false). With maxText 10, a text of 11 bytes is refused before parsing.
int CSProXml::LoadFromXML(const char* cszXML, size_t maxText, size_t maxElements,
                          bool* pRefused) {
  return DOC->LoadFromXML(cszXML, maxText, maxElements, pRefused);
}
// Creates the file if it is missing and keeps existing content; on failure the former path stays
// in force.
int CSProXml::SetOutputFile(const char* cszFileFullPath) {
  return DOC->SetOutputFile(cszFileFullPath);
}
int CSProXml::SaveToFile() { return DOC->SaveToFile(); }
// The length leaves out the NUL, and GetDocXml wants a buffer larger than it: 120 bytes of XML
// need at least 121.
int CSProXml::GetDocXmlLen() { return DOC->GetDocXmlLen(); }
int CSProXml::GetDocXml(char* pszBuf, int nBufLength) { return DOC->GetDocXml(pszBuf, nBufLength); }
// A null or empty name becomes "root". A root already there is set aside until the next load or
// destruction, so handles to it stay valid.
ZUZUNodePtr CSProXml::CreateRootNode(const char* cszNodeName) {
  return DOC->CreateRootNode(cszNodeName);
}
// The new node belongs to no document until it is appended; until then the destructor does not
// free it.
ZUZUNodePtr CSProXml::CreateNode(const char* cszNodeName) { return DOC->CreateNode(cszNodeName); }
int CSProXml::GetPtrDocXmlLen(ZUZUNodePtr nPtr) { return DOC->GetPtrDocXmlLen(nPtr); }
int CSProXml::GetPtrDocXml(ZUZUNodePtr nPtr, char* pszBuf, int nBufLength) {
  return DOC->GetPtrDocXml(nPtr, pszBuf, nBufLength);
}

// A length of -1 copies without a limit, so the buffer must hold the whole text; other lengths cut
// it. A node whose first child is not a text gives 0.
int CSProXml::GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength) {
  return DOC->GetText(nodeFrom, szText, nRecvBufLength);
}
// Here -1 is not special and gives 0. nRecvedLen counts the full text and its NUL even when cut:
// "hello" into 3 bytes yields "he" and 6.
int CSProXml::GetText(ZUZUNodePtr nodeFrom, char* szText, const int& nRecvBufLength,
                      int& nRecvedLen) {
  return DOC->GetText(nodeFrom, szText, nRecvBufLength, nRecvedLen);
}
// Text that is no number still returns 1, with the value 0; when the read itself fails, thevalue
// is left alone.
int CSProXml::GetText(ZUZUNodePtr nodeFrom, int& thevalue) { return DOC->GetText(nodeFrom, thevalue); }
int CSProXml::GetText(ZUZUNodePtr nodeFrom, double& thevalue) {
  return DOC->GetText(nodeFrom, thevalue);
}
// Fields the text does not supply keep their former values, so the caller should fill the
// structure first.
int CSProXml::GetText(ZUZUNodePtr nodeFrom, ZuSystemTime& thevalue) {
  return DOC->GetText(nodeFrom, thevalue);
}
// On an element, references are resolved only if every '&' starts a valid one; otherwise, as in
// "R&D", the text is stored literally. Control characters that XML forbids give 0.
int CSProXml::SetText(ZUZUNodePtr nodeDest, const char* cszText) {
  return DOC->SetText(nodeDest, cszText);
}
int CSProXml::SetText(ZUZUNodePtr nodeDest, int thevalue) { return DOC->SetText(nodeDest, thevalue); }
int CSProXml::SetText(ZUZUNodePtr nodeDest, double thevalue) {
  return DOC->SetText(nodeDest, thevalue);
}
int CSProXml::SetText(ZUZUNodePtr nodeDest, ZuSystemTime thevalue) {
  return DOC->SetText(nodeDest, thevalue);
}

// An attribute of that name is overwritten, and a null value is stored as an empty one.
int CSProXml::SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                           const char* cszAttributeValue) {
  return DOC->SetAttribute(nodeDest, cszAttributeName, cszAttributeValue);
}
int CSProXml::SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                           int nszAttributeValue) {
  return DOC->SetAttribute(nodeDest, cszAttributeName, nszAttributeValue);
}
int CSProXml::SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                           double dszAttributeValue) {
  return DOC->SetAttribute(nodeDest, cszAttributeName, dszAttributeValue);
}
int CSProXml::SetAttribute(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                           ZuSystemTime stAttributeValue) {
  return DOC->SetAttribute(nodeDest, cszAttributeName, stAttributeValue);
}
// A missing attribute gives 0, an empty one gives 1 and an empty string.
int CSProXml::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                char* pszValue, const int& nValueLen) {
  return DOC->GetAttributeValue(nodeDest, cszAttributeName, pszValue, nValueLen);
}
int CSProXml::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                char* pszValue, const int& nValueLen, int& nRecvedLen) {
  return DOC->GetAttributeValue(nodeDest, cszAttributeName, pszValue, nValueLen, nRecvedLen);
}
int CSProXml::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                int& pnAttrValue) {
  return DOC->GetAttributeValue(nodeDest, cszAttributeName, pnAttrValue);
}
int CSProXml::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                ZuSystemTime& pnAttrValue) {
  return DOC->GetAttributeValue(nodeDest, cszAttributeName, pnAttrValue);
}
int CSProXml::GetAttributeValue(ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                double& pnAttrValue) {
  return DOC->GetAttributeValue(nodeDest, cszAttributeName, pnAttrValue);
}
int CSProXml::GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength) {
  return DOC->GetName(nodeDest, szName, nBufLength);
}
int CSProXml::GetName(ZUZUNodePtr nodeDest, char* szName, const int& nBufLength, int& nRecvedLen) {
  return DOC->GetName(nodeDest, szName, nBufLength, nRecvedLen);
}

// A child from another document is copied, so nodeChild stays where it was; otherwise the node
// itself is moved. Appending a node below itself, or past the depth limit, gives 0.
int CSProXml::AppendNode(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) {
  return DOC->AppendNode(nodeParent, nodeChild);
}
// Unlike AppendNode, this moves a child out of another document too.
int CSProXml::AppendNodeTree(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) {
  return DOC->AppendNodeTree(nodeParent, nodeChild);
}
ZUZUNodePtr CSProXml::AppendNodeEx(ZUZUNodePtr nodeParent, const char* cszNodeName,
                                   const char* cszAttrName1, const char* cszAttrValue1,
                                   const char* cszAttrName2, const char* cszAttrValue2,
                                   const char* cszAttrName3, const char* cszAttrValue3,
                                   const char* cszAttrName4, const char* cszAttrValue4,
                                   const char* cszAttrName5, const char* cszAttrValue5) {
  // A pair with a null name or value is skipped; if the append fails, the new node is freed and
  // null returned.
  return DOC->AppendNodeEx(nodeParent, cszNodeName, cszAttrName1, cszAttrValue1, cszAttrName2,
                           cszAttrValue2, cszAttrName3, cszAttrValue3, cszAttrName4, cszAttrValue4,
                           cszAttrName5, cszAttrValue5);
}
ZUZUNodePtr CSProXml::GetRootNode() { return DOC->GetRootNode(); }
ZUZUNodePtr CSProXml::FindNode_ByName(ZUZUNodePtr nodeParent, const char* cszDestNodeName) {
  // Looks at direct children only and returns the first match.
  return DOC->FindNode_ByName(nodeParent, cszDestNodeName);
}
ZUZUNodePtr CSProXml::FindNode_ByAttr(ZUZUNodePtr nodeParent, const char* cszDestNodeName,
                                      const char* cszAttrName1, const char* cszAttrValue1,
                                      const char* cszAttrName2, const char* cszAttrValue2,
                                      const char* cszAttrName3, const char* cszAttrValue3) {
  // Pairs with a null or empty half are ignored; all the others must match exactly.
  return DOC->FindNode_ByAttr(nodeParent, cszDestNodeName, cszAttrName1, cszAttrValue1,
                              cszAttrName2, cszAttrValue2, cszAttrName3, cszAttrValue3);
}
int CSProXml::RemoveChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeRemoving) {
  // Frees the node with its whole subtree, so handles to anything in it are dead afterwards.
  return DOC->RemoveChild(nodeParent, nodeRemoving);
}
// Only the first child decides: if it is a text, this and GetChildCount give 0, and
// GetFirstChildNode gives null.
int CSProXml::IsHasChilds(ZUZUNodePtr nodeDest) { return DOC->IsHasChilds(nodeDest); }
long CSProXml::GetChildCount(ZUZUNodePtr nodeDest) { return DOC->GetChildCount(nodeDest); }
ZUZUNodePtr CSProXml::GetFirstChildNode(ZUZUNodePtr nodeParent) {
  return DOC->GetFirstChildNode(nodeParent);
}
ZUZUNodePtr CSProXml::GetPrevSiblingNode(ZUZUNodePtr nodeFrom) {
  return DOC->GetPrevSiblingNode(nodeFrom);
}
ZUZUNodePtr CSProXml::GetNextSiblingNode(ZUZUNodePtr nodeFrom) {
  // The sibling may be a text or comment; IsDomElement tells whether it is an element.
  return DOC->GetNextSiblingNode(nodeFrom);
}
int CSProXml::IsDomElement(ZUZUNodePtr nodeDest) { return DOC->IsDomElement(nodeDest); }
ZUZUNodePtr CSProXml::ReplaceChild(ZUZUNodePtr nodeParent, ZUZUNodePtr nodeNewChild,
                                   ZUZUNodePtr nodeOldChild) {
  return DOC->ReplaceChild(nodeParent, nodeNewChild, nodeOldChild);
}
