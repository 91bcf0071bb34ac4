// Plain function interface over CSProXml.

#include "xml/ZuXmlApi.h"

#include "xml/ZuXml.h"

// Turns the opaque handle back into the object behind it. The macro reads a variable spelled hXml,
// so it works only in functions that name their handle parameter that way. The cast is not checked
// at run time: a handle that did not come from zuXmlCreateXml compiles but gives undefined
// behaviour. It does not test for null either, so the functions that call through it do so first.
#define X static_cast<CSProXml*>(hXml)

// The caller owns the returned object and must hand it to zuXmlDestroy, the one place here that
// deletes it.
HXML zuXmlCreateXml(void) { return new CSProXml(); }

// Needs no null test because deleting a null pointer does nothing. The handle must not be used or
// destroyed again afterwards, since the null tests elsewhere cannot detect a stale one.
void zuXmlDestroy(HXML hXml) { delete X; }

// Only the handle is tested; the path goes on as given, even when null. A null handle yields 0
// without touching the file.
int zuXmlLoadFromFile(HXML hXml, const char* cszFileFullPath) {
  return hXml ? X->LoadFromFile(cszFileFullPath) : 0;
}
int zuXmlLoadFromXml(HXML hXml, const char* cszXML) { return hXml ? X->LoadFromXML(cszXML) : 0; }
int zuXmlSetOutputFile(HXML hXml, const char* cszFileFullPath) {
  return hXml ? X->SetOutputFile(cszFileFullPath) : 0;
}
// Takes no path, so the target has to come from state kept in the object; zuXmlSetOutputFile is
// the call that passes in an output path.
int zuXmlSaveToFile(HXML hXml) { return hXml ? X->SaveToFile() : 0; }
int zuXmlGetDocXmlLen(HXML hXml) { return hXml ? X->GetDocXmlLen() : 0; }
// The buffer size goes in by value, so nothing comes back through it, and the return value is the
// only number the caller receives.
int zuXmlGetDocXml(HXML hXml, char* pszBuf, int nBufLength) {
  return hXml ? X->GetDocXml(pszBuf, nBufLength) : 0;
}
ZUZUNodePtr zuXmlCreateRootNode(HXML hXml, const char* cszNodeName) {
  return hXml ? X->CreateRootNode(cszNodeName) : nullptr;
}
// No parent is given here; parent and child are paired in a separate call such as zuXmlAppendNode.
ZUZUNodePtr zuXmlCreateNode(HXML hXml, const char* cszNodeName) {
  return hXml ? X->CreateNode(cszNodeName) : nullptr;
}
int zuXmlGetPtrDocXmlLen(HXML hXml, ZUZUNodePtr nPtr) { return hXml ? X->GetPtrDocXmlLen(nPtr) : 0; }
int zuXmlGetPtrDocXml(HXML hXml, ZUZUNodePtr nPtr, char* pszBuf, int nBufLength) {
  return hXml ? X->GetPtrDocXml(nPtr, pszBuf, nBufLength) : 0;
}

int zuXmlGetTextString(HXML hXml, ZUZUNodePtr nodeFrom, char* szText, int* pRecvBufLength) {
  // The length pointer is dereferenced in the call below, so it must be tested first. The node and
  // szText are passed on untested.
  if (hXml == nullptr || pRecvBufLength == nullptr) return 0;
  return X->GetText(nodeFrom, szText, *pRecvBufLength);
}
int zuXmlGetTextInt(HXML hXml, ZUZUNodePtr nodeFrom, int* pThevalue) {
  // On this early return *pThevalue is left unchanged, so callers should look at the result before
  // reading the value.
  if (hXml == nullptr || pThevalue == nullptr) return 0;
  return X->GetText(nodeFrom, *pThevalue);
}
int zuXmlGetTextDouble(HXML hXml, ZUZUNodePtr nodeFrom, double* pThevalue) {
  if (hXml == nullptr || pThevalue == nullptr) return 0;
  // The type of the dereferenced pointer selects the GetText variant, here double. Changing the
  // parameter type would change which conversion runs, possibly without a compile error.
  return X->GetText(nodeFrom, *pThevalue);
}
int zuXmlGetTextTime(HXML hXml, ZUZUNodePtr nodeFrom, ZuSystemTime* pThevalue) {
  if (hXml == nullptr || pThevalue == nullptr) return 0;
  return X->GetText(nodeFrom, *pThevalue);
}
int zuXmlSetTextString(HXML hXml, ZUZUNodePtr nodeDest, const char* cszText) {
  return hXml ? X->SetText(nodeDest, cszText) : 0;
}
int zuXmlSetTextInt(HXML hXml, ZUZUNodePtr nodeDest, int nThevalue) {
  return hXml ? X->SetText(nodeDest, nThevalue) : 0;
}
int zuXmlSetTextDouble(HXML hXml, ZUZUNodePtr nodeDest, double dbThevalue) {
  return hXml ? X->SetText(nodeDest, dbThevalue) : 0;
}
int zuXmlSetTextTime(HXML hXml, ZUZUNodePtr nodeDest, ZuSystemTime timeThevalue) {
  // The time structure is taken by value, so unlike the getter there is no pointer to test.
  return hXml ? X->SetText(nodeDest, timeThevalue) : 0;
}

int zuXmlSetAttributeString(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                            const char* cszAttributeValue) {
  return hXml ? X->SetAttribute(nodeDest, cszAttributeName, cszAttributeValue) : 0;
}
int zuXmlSetAttributeInt(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                         int nszAttributeValue) {
  return hXml ? X->SetAttribute(nodeDest, cszAttributeName, nszAttributeValue) : 0;
}
int zuXmlSetAttributeDouble(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                            double dszAttributeValue) {
  return hXml ? X->SetAttribute(nodeDest, cszAttributeName, dszAttributeValue) : 0;
}
int zuXmlSetAttributeTime(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                          ZuSystemTime stAttributeValue) {
  return hXml ? X->SetAttribute(nodeDest, cszAttributeName, stAttributeValue) : 0;
}
int zuXmlGetAttributeValueString(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                 char* pszValue, int* pValueLen) {
  // The attribute name and pszValue are not tested here, only the two pointers this function
  // itself relies on.
  if (hXml == nullptr || pValueLen == nullptr) return 0;
  return X->GetAttributeValue(nodeDest, cszAttributeName, pszValue, *pValueLen);
}
int zuXmlGetAttributeValueInt(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                              int* pnAttrValue) {
  if (hXml == nullptr || pnAttrValue == nullptr) return 0;
  return X->GetAttributeValue(nodeDest, cszAttributeName, *pnAttrValue);
}
int zuXmlGetAttributeValueTime(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                               ZuSystemTime* pnAttrValue) {
  if (hXml == nullptr || pnAttrValue == nullptr) return 0;
  // ZuSystemTime, not the parameter's name, picks the variant; the int and double versions use the
  // same call text.
  return X->GetAttributeValue(nodeDest, cszAttributeName, *pnAttrValue);
}
int zuXmlGetAttributeValueDouble(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                 double* pnAttrValue) {
  if (hXml == nullptr || pnAttrValue == nullptr) return 0;
  return X->GetAttributeValue(nodeDest, cszAttributeName, *pnAttrValue);
}
int zuXmlGetName(HXML hXml, ZUZUNodePtr nodeDest, char* szName, int* pBufLength) {
  if (hXml == nullptr || pBufLength == nullptr) return 0;
  return X->GetName(nodeDest, szName, *pBufLength);
}

int zuXmlAppendNode(HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) {
  return hXml ? X->AppendNode(nodeParent, nodeChild) : 0;
}
int zuXmlAppendNodeTree(HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild) {
  return hXml ? X->AppendNodeTree(nodeParent, nodeChild) : 0;
}
ZUZUNodePtr zuXmlAppendNodeEx(HXML hXml, ZUZUNodePtr nodeParent, const char* cszNodeName,
                              const char* cszAttrName1, const char* cszAttrValue1,
                              const char* cszAttrName2, const char* cszAttrValue2,
                              const char* cszAttrName3, const char* cszAttrValue3,
                              const char* cszAttrName4, const char* cszAttrValue4,
                              const char* cszAttrName5, const char* cszAttrValue5) {
  if (hXml == nullptr) return nullptr;
  // Arguments are matched by position, shifted by one because the handle is dropped: cszAttrName3
  // is the 8th parameter above and the 7th argument here. All the names and values are const
  // char*, so a swapped pair would still compile.
  return X->AppendNodeEx(nodeParent, cszNodeName, cszAttrName1, cszAttrValue1, cszAttrName2,
                         cszAttrValue2, cszAttrName3, cszAttrValue3, cszAttrName4, cszAttrValue4,
                         cszAttrName5, cszAttrValue5);
}
ZUZUNodePtr zuXmlGetRootNode(HXML hXml) { return hXml ? X->GetRootNode() : nullptr; }
ZUZUNodePtr zuXmlFindNodeByName(HXML hXml, ZUZUNodePtr nodeParent, const char* cszDestNodeName) {
  return hXml ? X->FindNode_ByName(nodeParent, cszDestNodeName) : nullptr;
}
ZUZUNodePtr zuXmlFindNodeByAttr(HXML hXml, ZUZUNodePtr nodeParent, const char* cszDestNodeName,
                                const char* cszAttrName1, const char* cszAttrValue1,
                                const char* cszAttrName2, const char* cszAttrValue2,
                                const char* cszAttrName3, const char* cszAttrValue3) {
  if (hXml == nullptr) return nullptr;
  // Same positional forwarding as zuXmlAppendNodeEx, but with three name and value pairs instead
  // of five.
  return X->FindNode_ByAttr(nodeParent, cszDestNodeName, cszAttrName1, cszAttrValue1, cszAttrName2,
                            cszAttrValue2, cszAttrName3, cszAttrValue3);
}
int zuXmlRemoveChild(HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeRemoving) {
  return hXml ? X->RemoveChild(nodeParent, nodeRemoving) : 0;
}
// A null handle also answers 0, so 0 alone does not prove that a node was examined.
int zuXmlIsHasChilds(HXML hXml, ZUZUNodePtr nodeDest) { return hXml ? X->IsHasChilds(nodeDest) : 0; }
long zuXmlGetChildCount(HXML hXml, ZUZUNodePtr nodeDest) {
  return hXml ? X->GetChildCount(nodeDest) : 0;
}
// Since a null handle gives nullptr, a loop that starts here and steps with
// zuXmlGetNextSiblingNode until nullptr runs zero times for it.
ZUZUNodePtr zuXmlGetFirstChildNode(HXML hXml, ZUZUNodePtr nodeParent) {
  return hXml ? X->GetFirstChildNode(nodeParent) : nullptr;
}
ZUZUNodePtr zuXmlGetPrevSiblingNode(HXML hXml, ZUZUNodePtr nodeFrom) {
  return hXml ? X->GetPrevSiblingNode(nodeFrom) : nullptr;
}
ZUZUNodePtr zuXmlGetNextSiblingNode(HXML hXml, ZUZUNodePtr nodeFrom) {
  return hXml ? X->GetNextSiblingNode(nodeFrom) : nullptr;
}
int zuXmlIsDomElement(HXML hXml, ZUZUNodePtr nodeDest) { return hXml ? X->IsDomElement(nodeDest) : 0; }
ZUZUNodePtr zuXmlReplaceChild(HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeNewChild,
                              ZUZUNodePtr nodeOldChild) {
  // The new child comes before the old one. Both have the same type, so the compiler will not
  // notice if they are exchanged.
  return hXml ? X->ReplaceChild(nodeParent, nodeNewChild, nodeOldChild) : nullptr;
}
