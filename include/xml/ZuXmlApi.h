/*
 * Lets a caller build, load, search and edit an XML document through flat functions on opaque
 * pointers. The handle is created first, goes as the first argument into the operations that
 * follow, and is destroyed last. Content comes in from a file, a string or newly created nodes;
 * the root, the searches and the child and sibling steps then give node pointers for the text,
 * attribute and editing calls. Values come back through out-pointers, which leaves the int result
 * free to tell success from failure.
 */
#ifndef ZU_XML_ZUXMLAPI_H
#define ZU_XML_ZUXMLAPI_H

// Plain function interface of the XML document (see xml/ZuXml.h for the meaning of each
// operation). Every function but zuXmlCreateXml and zuXmlDestroy answers a null handle, and a
// null out-pointer, with 0 (or null) and does nothing. Sizes passed through an int* are -1 for
// an unbounded copy, else the size of the buffer.

#include "os/ZuExport.h"
#include "os/ZuTypes.h"

// Node and document handle are both plain void*, so the compiler does not notice when the two are
// swapped in a call.
typedef void* ZUZUNodePtr;
typedef void* HXML;

ZU_BEGIN_C

ZU_API HXML zuXmlCreateXml(void);
// The handle is passed by value: the caller's variable keeps the old pointer afterwards and must
// not be used again.
ZU_API void zuXmlDestroy(HXML hXml);

ZU_API int zuXmlLoadFromFile(HXML hXml, const char* cszFileFullPath);
ZU_API int zuXmlLoadFromXml(HXML hXml, const char* cszXML);
ZU_API int zuXmlSetOutputFile(HXML hXml, const char* cszFileFullPath);
// Takes no path, so the target has to be held by the document beforehand, which is what
// zuXmlSetOutputFile is for.
ZU_API int zuXmlSaveToFile(HXML hXml);
ZU_API int zuXmlGetDocXmlLen(HXML hXml);
// The size goes by value here, so the -1 convention for sizes passed through an int* does not
// cover it.
ZU_API int zuXmlGetDocXml(HXML hXml, char* pszBuf, int nBufLength);
ZU_API ZUZUNodePtr zuXmlCreateRootNode(HXML hXml, const char* cszNodeName);
// Takes no parent, unlike zuXmlAppendNodeEx, so placing the node in the tree is a separate append
// call.
ZU_API ZUZUNodePtr zuXmlCreateNode(HXML hXml, const char* cszNodeName);
ZU_API int zuXmlGetPtrDocXmlLen(HXML hXml, ZUZUNodePtr nPtr);
ZU_API int zuXmlGetPtrDocXml(HXML hXml, ZUZUNodePtr nPtr, char* pszBuf, int nBufLength);

// The size must be set before the call. With -1 nothing limits the copy, so the caller has to know
// that the text fits. A null szText gives 0 and cannot serve to ask for the length.
ZU_API int zuXmlGetTextString(HXML hXml, ZUZUNodePtr nodeFrom, char* szText, int* pRecvBufLength);
// A stored 0 arrives in *pThevalue, not as the result. A null handle leaves *pThevalue untouched,
// so check the result before using it.
ZU_API int zuXmlGetTextInt(HXML hXml, ZUZUNodePtr nodeFrom, int* pThevalue);
ZU_API int zuXmlGetTextDouble(HXML hXml, ZUZUNodePtr nodeFrom, double* pThevalue);
ZU_API int zuXmlGetTextTime(HXML hXml, ZUZUNodePtr nodeFrom, ZuSystemTime* pThevalue);
ZU_API int zuXmlSetTextString(HXML hXml, ZUZUNodePtr nodeDest, const char* cszText);
ZU_API int zuXmlSetTextInt(HXML hXml, ZUZUNodePtr nodeDest, int nThevalue);
ZU_API int zuXmlSetTextDouble(HXML hXml, ZUZUNodePtr nodeDest, double dbThevalue);
ZU_API int zuXmlSetTextTime(HXML hXml, ZUZUNodePtr nodeDest, ZuSystemTime timeThevalue);

ZU_API int zuXmlSetAttributeString(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                   const char* cszAttributeValue);
ZU_API int zuXmlSetAttributeInt(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                int nszAttributeValue);
ZU_API int zuXmlSetAttributeDouble(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                   double dszAttributeValue);
ZU_API int zuXmlSetAttributeTime(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                 ZuSystemTime stAttributeValue);
ZU_API int zuXmlGetAttributeValueString(HXML hXml, ZUZUNodePtr nodeDest,
                                        const char* cszAttributeName, char* pszValue,
                                        int* pValueLen);
ZU_API int zuXmlGetAttributeValueInt(HXML hXml, ZUZUNodePtr nodeDest, const char* cszAttributeName,
                                     int* pnAttrValue);
ZU_API int zuXmlGetAttributeValueTime(HXML hXml, ZUZUNodePtr nodeDest,
                                      const char* cszAttributeName, ZuSystemTime* pnAttrValue);
ZU_API int zuXmlGetAttributeValueDouble(HXML hXml, ZUZUNodePtr nodeDest,
                                        const char* cszAttributeName, double* pnAttrValue);
ZU_API int zuXmlGetName(HXML hXml, ZUZUNodePtr nodeDest, char* szName, int* pBufLength);

// Appends a copy of a node of another document, else the node itself.
ZU_API int zuXmlAppendNode(HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild);
ZU_API int zuXmlAppendNodeTree(HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeChild);
// Name and value alternate, and all ten are const char*: an argument shifted by one place still
// compiles.
ZU_API ZUZUNodePtr zuXmlAppendNodeEx(HXML hXml, ZUZUNodePtr nodeParent, const char* cszNodeName,
                                     const char* cszAttrName1, const char* cszAttrValue1,
                                     const char* cszAttrName2, const char* cszAttrValue2,
                                     const char* cszAttrName3, const char* cszAttrValue3,
                                     const char* cszAttrName4, const char* cszAttrValue4,
                                     const char* cszAttrName5, const char* cszAttrValue5);
ZU_API ZUZUNodePtr zuXmlGetRootNode(HXML hXml);
ZU_API ZUZUNodePtr zuXmlFindNodeByName(HXML hXml, ZUZUNodePtr nodeParent,
                                       const char* cszDestNodeName);
ZU_API ZUZUNodePtr zuXmlFindNodeByAttr(HXML hXml, ZUZUNodePtr nodeParent,
                                       const char* cszDestNodeName, const char* cszAttrName1,
                                       const char* cszAttrValue1, const char* cszAttrName2,
                                       const char* cszAttrValue2, const char* cszAttrName3,
                                       const char* cszAttrValue3);
ZU_API int zuXmlRemoveChild(HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeRemoving);
ZU_API int zuXmlIsHasChilds(HXML hXml, ZUZUNodePtr nodeDest);
// 0 can mean no children or a null handle, so the count alone does not prove that a node is empty.
ZU_API long zuXmlGetChildCount(HXML hXml, ZUZUNodePtr nodeDest);
ZU_API ZUZUNodePtr zuXmlGetFirstChildNode(HXML hXml, ZUZUNodePtr nodeParent);
ZU_API ZUZUNodePtr zuXmlGetPrevSiblingNode(HXML hXml, ZUZUNodePtr nodeFrom);
// A walk starts with zuXmlGetFirstChildNode and repeats this call until null: three children take
// three calls here, the last answering null.
ZU_API ZUZUNodePtr zuXmlGetNextSiblingNode(HXML hXml, ZUZUNodePtr nodeFrom);
ZU_API int zuXmlIsDomElement(HXML hXml, ZUZUNodePtr nodeDest);
// The new child comes before the old one; both have the same type, so a swapped pair compiles.
ZU_API ZUZUNodePtr zuXmlReplaceChild(HXML hXml, ZUZUNodePtr nodeParent, ZUZUNodePtr nodeNewChild,
                                     ZUZUNodePtr nodeOldChild);

ZU_END_C

#endif
