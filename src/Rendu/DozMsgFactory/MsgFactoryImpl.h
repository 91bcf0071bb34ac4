#ifndef ZU_RENDU_MSGFACTORYIMPL_H
#define ZU_RENDU_MSGFACTORYIMPL_H

#include <list>
#include <map>
#include <string>

#include "os/ZuSync.h"
#include "raz/DozMsgFactory.h"
#include "raz/DozMsgModule.h"
#include "raz/ZuPlugins.h"

// The factory: plug-in modules of librendu's directory first (in load order and type order),
// then the two built-in modules. Module list and rows are fixed at construction; every other
// operation only reads them. Plug-in objects go back to the library that made them; the
// built-in modules are the factory's own.
class CMsgFactoryImpl : public IDozMsgFactory, public CPluginsContainer {
 public:
  CMsgFactoryImpl();
  ~CMsgFactoryImpl() override;

  void GetErrorModule(std::list<std::string>* pliModule) override;
  void AddRef(IDozMsg* pMsg) override;
  void Release(IDozMsg* pMsg) override;
  VRESULT CreateFromStream(IDozMsg** ppMsg, const char* pBuf, long lBufLen) override;
  VRESULT CreateFromContent(IDozMsg** ppMsg, const char* id, MsgCategoray cat,
                            const char* szCommand, const char* szContentStructName,
                            MsgContent content, const char* szSource, const char* szDestination,
                            MsgPackType packtype) override;
  VRESULT CreateFromContent(IDozMsg** ppMsg, IDozMsg* pPreMsg, const char* id, MsgCategoray cat,
                            const char* szCommand, const char* szContentStructName,
                            MsgContent content, const char* szSource,
                            const char* szDestination) override;
  VRESULT CreateFromContent(IDozMsg** ppMsg, ProtocolVersion ProtocolVer, const char* id,
                            MsgCategoray cat, const char* szCommand,
                            const char* szContentStructName, MsgContent content,
                            const char* szSource, const char* szDestination,
                            MsgPackType packtype) override;
  VRESULT GetMsgHeaderFromStream(const char* pBuf, long lBufLen, char* szCommand,
                                 int& nCategory, char* szSource, char* szDestination) override;
  VRESULT DestoryMsg(IDozMsg** ppMsg) override;
  VRESULT CreateMsgID(char* id) override;
  VRESULT GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                        int nErrBufSize) override;

  // The row of a structure name and pack type: 1 (copied), 0 none, 2 null arguments.
  VRESULT GetMsgInfo(MsgInfo* info, const char* szStructName, MsgPackType pack);
  // The module serving a command in a pack type, else one serving the structure, else NULL.
  IMsgModule* GetMatchingModule(const char* szCommand, const char* szStructName, long pack);
  const std::list<IMsgModule*>& Modules() const { return m_listMsgModule; }
  const char* LocalId() const { return m_szLocalID; }

  std::list<IMsgModule*> m_listMsgModule;
  char m_szLocalID[128];
  std::list<std::string> m_listErrorModule;
  CZULock m_zuLock;  // error list
  std::map<std::string, MsgInfo> m_XMLMsg;
  std::map<std::string, MsgInfo> m_BINMsg;

 private:
  void LoadMsgInfo();

  std::list<IPluginsInterface*> m_pluginObjects;
  std::list<IMsgModule*> m_builtIns;
};

#endif
