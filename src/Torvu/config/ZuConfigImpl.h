#ifndef ZU_TORVU_CONFIG_ZUCONFIGIMPL_H
#define ZU_TORVU_CONFIG_ZUCONFIGIMPL_H

// The store record and the document helpers shared by the value and the registry side.

#include <mxml.h>

#include <string>
#include <vector>

#include "os/ZuSync.h"
#include "xml/ZuConfig.h"
#include "xml/ZuXml.h"

namespace zucfg {

constexpr int kMaxObservers = 32;

struct ZuConfig {
  CZULock lock;  // recursive; held by every public call
  char* m_szCfgSvPath = nullptr;
  bool m_bFileUnread = false;  // the file existed but did not load: kept as .bad on first save
  mxml_node_t* m_pCfgSvHead = nullptr;
  mxml_node_t* m_pCfgLoadHead = nullptr;
  mxml_node_t* m_pCfgAddNode = nullptr;
  mxml_node_t* m_pCfgAddLoad = nullptr;
  ZuAttribAdd* m_pCfgAddHead = nullptr;
  ZuAttribAdd* m_pCfgAddTail = nullptr;
  ZuAttribAdd* m_pCfgCurAdd = nullptr;
  char* m_szCfgValStream = nullptr;
  int m_nCfgValSize = 0;
  char* m_szCfgAttribStream = nullptr;
  int m_nCfgAttribSize = 0;
  ZuCallBackCfgProEvent fn_CfgEvent = nullptr;
  zuCfgObserverCb fn_CfgObserver[kMaxObservers] = {};
  void* m_pObserverData[kMaxObservers] = {};
  int m_CfgObserverCnt = 0;
  ZuCallBackLoadCfg fn_load = nullptr;
  ZuCallBackSaveCfg fn_save = nullptr;
  char* m_pCfgBuf = nullptr;
  unsigned long m_UserData = 0;
};

inline ZuConfig* Cfg(HZUConfig h) { return static_cast<ZuConfig*>(h); }

// Parses GBK document text; names and texts are checked and mapped back to GBK, blank texts
// dropped. Null when the text does not load, is unreadable or deeper than kMaxDepth, and for
// a stream from a peer (fromPeer) that is not well-formed XML or has an element of more than
// kMaxPeerAttributes attributes (the parser's cost grows with their square). The store's own
// texts (files, a copy between stores) are read whatever their attributes. maxDepth: levels
// of elements below the top (an attribute tree holds its deepest key's attributes one level
// below it: kMaxDepth + 1).
constexpr size_t kMaxPeerAttributes = ZU_XML_MAX_ATTRIBUTES;
mxml_node_t* LoadDocument(const char* text, bool fromPeer = false, int maxDepth = kMaxDepth);
// Frees a tree of any depth without recursion.
void FreeTree(mxml_node_t* top);
// The document text; indented by the store's whitespace rule, or on one line.
bool WriteDocument(mxml_node_t* top, bool indented, std::string& out);
// The first element "root" anywhere in the tree, the top node included.
mxml_node_t* FindRoot(mxml_node_t* top);
// The first child element of that name, or null.
mxml_node_t* FindChild(mxml_node_t* parent, const char* name);
// Declaration ("1.0", GBK) holding an empty "root"; its root through *root.
mxml_node_t* NewTree(mxml_node_t** root);
// The key's element below top's "root" (created when create); null when missing, when the
// first name is not "root" or on allocation failure.
mxml_node_t* WalkKey(mxml_node_t* root, const std::vector<std::string>& names, bool create);

// Registry queries used by the value side (lock held by the caller).
ZuAttribAdd* FindRecord(ZuConfig* cfg, const char* key);
void FreeRegistry(ZuConfig* cfg);

// The texts of the value table.
std::string FormatFloat(double v);
std::string FormatTime(const ZuSystemTime& t);
// Parses "<label>:hh_mm_ss" into the hour, minute and second of t.
void ParseTime(const char* text, ZuSystemTime* t);
// Blanks to '&' and back.
std::string Ampersand(const char* text);
void Unampersand(char* text);

}  // namespace zucfg

#endif
