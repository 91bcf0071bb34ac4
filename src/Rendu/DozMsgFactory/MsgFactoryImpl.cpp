/*
 * Creates, reads and destroys messages and decides who codes their content. For versions 1 to 15
 * that is a MsgInfo row found by structure name or, failing that, a module found by
 * GetMatchingModule; messages of versions 16 to 31 code their content themselves. The constructor
 * collects the modules, plug-ins before built-ins, and fills the row maps, which the lookups then
 * read without taking the lock. Reading and destroying repeat the lookup of creation, so a content
 * meets the same module again.
 */
#include "MsgFactoryImpl.h"

#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "DozMsgModules.h"
#include "DozMsgV16.h"
#include "NetProtocol/RazFrame.h"
#include "file/ZuFile.h"
#include "os/ZuVersion.h"

#ifndef ZU_RENDU_FILE_NAME
#error "ZU_RENDU_FILE_NAME names the library file (from the build)"
#endif

namespace {

const int kPluginTypes = 14;
const char kPluginFilter[] = "*Module*.so";

// The two ranges match the prefix checks in CreateFromStream; version 0 and versions from 32 up
// belong to neither.
bool Version1(long v) { return v >= 1 && v <= 15; }
bool Version16(long v) { return v >= 16 && v <= 31; }

long PackOf(IDozMsg* msg) {
  CDozMsgImpl* impl = dynamic_cast<CDozMsgImpl*>(msg);
  return impl ? impl->m_nContentType : -1;
}

}  // namespace

CMsgFactoryImpl::CMsgFactoryImpl() {
  CZUAutoLock guard(m_zuLock);
  char dir[520] = {0};
  zuGetModulePathEx(ZU_RENDU_FILE_NAME, dir);
  LoadPlugins(dir, kPluginFilter, &m_listErrorModule);
  for (long type = 0; type < kPluginTypes; ++type) {
    std::list<IPluginsInterface*> objects = QueryObjects(type);
    std::list<IPluginsInterface*> strangers;
    for (IPluginsInterface* obj : objects) {
      // The two interfaces are unrelated bases of one object, so only a dynamic_cast leads from
      // one to the other. Both pointers are kept: the module to call, the plug-in pointer to give
      // back in the destructor.
      IMsgModule* module = dynamic_cast<IMsgModule*>(obj);
      if (module != nullptr) {
        m_listMsgModule.push_back(module);
        m_pluginObjects.push_back(obj);
      } else {
        strangers.push_back(obj);  // not a message module: straight back
      }
    }
    ReleaseObjects(strangers);
  }
  // The built-ins come last, and both the row maps and GetMatchingModule take the first match, so
  // a plug-in can replace a built-in for the same structure or command.
  m_builtIns.push_back(new CTIMsgModule());
  m_builtIns.push_back(new CTIXMLMsgModule());
  m_listMsgModule.insert(m_listMsgModule.end(), m_builtIns.begin(), m_builtIns.end());
  // Needs the complete module list, hence after both groups were added.
  LoadMsgInfo();
  memset(m_szLocalID, 0, sizeof(m_szLocalID));
  RazMakeLocalId(m_szLocalID, sizeof(m_szLocalID));
}

CMsgFactoryImpl::~CMsgFactoryImpl() {
  // Plug-in objects go back before UnloadPlugins, because their code lives in the loaded
  // libraries. The built-ins were made with new here and are deleted directly; m_listMsgModule
  // only borrows both kinds.
  ReleaseObjects(m_pluginObjects);
  for (IMsgModule* module : m_builtIns) delete module;
  m_listMsgModule.clear();
  UnloadPlugins();
}

void CMsgFactoryImpl::LoadMsgInfo() {
  std::vector<MsgInfo> rows(100);
  for (IMsgModule* module : m_listMsgModule) {
    for (MsgPackType pack : {NETDATA_TYPE_RAZ_PROTOCOL, NETDATA_TYPE_COMMON}) {
      const unsigned n = module->GetMsgCount(pack);
      if (n == 0) continue;
      // The buffer only grows and is shared by all modules: one with 150 rows enlarges it from 100
      // to 150 for those after it.
      if (n > rows.size()) rows.resize(n);
      unsigned count = 0;
      if (module->GetMsgInfo(rows.data(), &count, static_cast<int>(rows.size()), pack) != 1) {
        continue;
      }
      // The count comes from the module, so it is capped to keep the loop inside the buffer.
      if (count > rows.size()) count = static_cast<unsigned>(rows.size());
      std::map<std::string, MsgInfo>& map = pack == NETDATA_TYPE_RAZ_PROTOCOL ? m_BINMsg : m_XMLMsg;
      for (unsigned i = 0; i < count; ++i) {
        // Forces an end on the name, which the std::string below would otherwise search for beyond
        // the field.
        rows[i].szStructName[sizeof(rows[i].szStructName) - 1] = 0;
        map.insert(std::make_pair(std::string(rows[i].szStructName), rows[i]));  // first wins
      }
    }
  }
}

void CMsgFactoryImpl::GetErrorModule(std::list<std::string>* pliModule) {
  if (pliModule == nullptr) return;
  CZUAutoLock guard(m_zuLock);
  // Moves the entries behind those already in the caller's list, so each one is reported only
  // once.
  pliModule->splice(pliModule->end(), m_listErrorModule);
}

void CMsgFactoryImpl::AddRef(IDozMsg* pMsg) {
  if (pMsg != nullptr) pMsg->AddRef();
}

void CMsgFactoryImpl::Release(IDozMsg* pMsg) {
  if (pMsg == nullptr) return;
  // The last reference goes through DestoryMsg so that the content is freed by whoever made it.
  // Only the local pointer is nulled there; the caller's own must not be used again.
  if (pMsg->Release() < 1) DestoryMsg(&pMsg);
}

// 1 means found, 0 no such row or a pack type without a map, 2 a null argument. *info is filled
// only with 1, so callers must test for exactly that.
VRESULT CMsgFactoryImpl::GetMsgInfo(MsgInfo* info, const char* szStructName, MsgPackType pack) {
  if (info == nullptr || szStructName == nullptr) return 2;
  const std::map<std::string, MsgInfo>* map = nullptr;
  if (pack == NETDATA_TYPE_RAZ_PROTOCOL) {
    map = &m_BINMsg;
  } else if (pack == NETDATA_TYPE_COMMON) {
    map = &m_XMLMsg;
  } else {
    return 0;
  }
  std::map<std::string, MsgInfo>::const_iterator it = map->find(szStructName);
  if (it == map->end()) return 0;
  *info = it->second;
  return 1;
}

IMsgModule* CMsgFactoryImpl::GetMatchingModule(const char* szCommand, const char* szStructName,
                                               long pack) {
  // A command match with the right pack type in any module goes before a structure match, even if
  // the latter's module is earlier in the list. The second loop does not look at the pack type.
  for (IMsgModule* module : m_listMsgModule) {
    long served = -1;
    if (module->GetCommandType(szCommand, &served) != 2 && served == pack) return module;
  }
  for (IMsgModule* module : m_listMsgModule) {
    if (module->DealWithStruct(szStructName) != 2) return module;
  }
  return nullptr;
}

VRESULT CMsgFactoryImpl::CreateFromStream(IDozMsg** ppMsg, const char* pBuf, long lBufLen) {
  // The version and pack type checked below must lie inside the buffer before they are read.
  if (ppMsg == nullptr || pBuf == nullptr || lBufLen < RAZ_PROTOCOL_PREFIX_LEN) return 0;
  CDozMsgImpl* msg = nullptr;
  // Value 0 of the prefix is the version, value 1 the pack type. Version 5 with pack type 2 gives
  // a binary message; pack type 0 is accepted from version 16 on only.
  if (RazPrefixIn(pBuf, 0, 1, 15)) {
    if (RazPrefixIn(pBuf, 1, 2, 2)) {
      msg = new (std::nothrow) CDozMsgBinaryImpl();
    } else if (RazPrefixIn(pBuf, 1, 1, 1)) {
      msg = new (std::nothrow) CDozMsgXmlImpl();
    }
  } else if (RazPrefixIn(pBuf, 0, 16, 31)) {
    if (RazPrefixIn(pBuf, 1, 1, 1)) {
      msg = NewVersion16Message(NETDATA_TYPE_COMMON);
    } else if (RazPrefixIn(pBuf, 1, 0, 0)) {
      msg = NewVersion16Message(NETDATA_TYPE_CONFIG);
    } else if (RazPrefixIn(pBuf, 1, 2, 2)) {
      msg = NewVersion16Message(NETDATA_TYPE_RAZ_PROTOCOL);
    }
  }
  if (msg == nullptr) return 0;
  const VRESULT r = msg->CreateFromStream(pBuf, lBufLen);
  // Only a negative result deletes the message. With any other the caller receives it and has to
  // release it, even when the result is not 1.
  if (r < 0) {
    delete msg;
    return r;
  }
  *ppMsg = msg;
  return r;
}

VRESULT CMsgFactoryImpl::CreateFromContent(IDozMsg** ppMsg, const char* id, MsgCategoray cat,
                                           const char* szCommand,
                                           const char* szContentStructName, MsgContent content,
                                           const char* szSource, const char* szDestination,
                                           MsgPackType packtype) {
  if (ppMsg == nullptr) return 0;
  MsgInfo row;
  SetMsgContentFunc setter = nullptr;
  IMsgModule* module = nullptr;
  // A row without a set function is treated like no row, and the modules are asked. When nobody
  // serves the content, 2 is returned before a message is allocated.
  if (GetMsgInfo(&row, szContentStructName, packtype) == 1 && row.setMsgContent != nullptr) {
    setter = row.setMsgContent;
  } else {
    module = GetMatchingModule(szCommand, szContentStructName, packtype);
    if (module == nullptr) return 2;
  }
  std::unique_ptr<CDozMsgImpl> msg;
  if (packtype == NETDATA_TYPE_COMMON) {
    msg.reset(new (std::nothrow) CDozMsgXmlImpl());
  } else if (packtype == NETDATA_TYPE_RAZ_PROTOCOL) {
    msg.reset(new (std::nothrow) CDozMsgBinaryImpl());
  } else {
    return 2;
  }
  if (!msg) return 0;
  // The header precedes the content, so the set function gets a message whose command and
  // structure name are already filled in.
  VRESULT r = msg->CreateHeader(const_cast<char*>(id), cat, szCommand, szContentStructName,
                                szSource, szDestination);
  if (r != 1) return r;
  r = setter ? setter(msg.get(), content) : module->SetContent(msg.get(), content);
  if (r != 1) return r;
  if (packtype == NETDATA_TYPE_COMMON) {
    // What a reading factory would refuse (-1) is refused here, before it is sent.
    std::string text;
    if (!static_cast<CDozMsgXmlImpl*>(msg.get())->FrameText(text)) return -1;
  }
  *ppMsg = msg.release();
  return 1;
}

VRESULT CMsgFactoryImpl::CreateFromContent(IDozMsg** ppMsg, IDozMsg* pPreMsg, const char* id,
                                           MsgCategoray cat, const char* szCommand,
                                           const char* szContentStructName, MsgContent content,
                                           const char* szSource, const char* szDestination) {
  if (pPreMsg == nullptr) return 0;
  // The new message takes version and pack type from the earlier one: after a version-16 message
  // of pack type 1 it is again DC XML in version 16.
  return CreateFromContent(ppMsg, pPreMsg->GetProtocolVersion(), id, cat, szCommand,
                           szContentStructName, content, szSource, szDestination,
                           static_cast<MsgPackType>(PackOf(pPreMsg)));
}

VRESULT CMsgFactoryImpl::CreateFromContent(IDozMsg** ppMsg, ProtocolVersion ProtocolVer,
                                           const char* id, MsgCategoray cat,
                                           const char* szCommand,
                                           const char* szContentStructName, MsgContent content,
                                           const char* szSource, const char* szDestination,
                                           MsgPackType packtype) {
  if (Version1(ProtocolVer)) {
    return CreateFromContent(ppMsg, id, cat, szCommand, szContentStructName, content, szSource,
                             szDestination, packtype);
  }
  if (!Version16(ProtocolVer)) return 2;
  if (ppMsg == nullptr) return 0;
  std::unique_ptr<CDozMsgImpl> msg(NewVersion16Message(packtype));
  // Separates the two reasons for NULL: pack types 0 to 2 exist, so memory ran out (0); pack type
  // 5, say, is not supported (2).
  if (!msg) return packtype >= 0 && packtype <= 2 ? 0 : 2;
  if (msg->CreateHeader(const_cast<char*>(id), cat, szCommand, szContentStructName, szSource,
                        szDestination) != 1 ||
      msg->SetContent(content) != 1) {
    // The unique_ptr gives the message up first, since DestoryMsg deletes it and a second delete
    // would follow otherwise.
    IDozMsg* doomed = msg.release();
    DestoryMsg(&doomed);
    return 0;
  }
  *ppMsg = msg.release();
  return 1;
}

VRESULT CMsgFactoryImpl::GetMsgHeaderFromStream(const char*, long, char*, int&, char*, char*) {
  return 0;
}

VRESULT CMsgFactoryImpl::DestoryMsg(IDozMsg** ppMsg) {
  if (ppMsg == nullptr || *ppMsg == nullptr) return 0;
  IDozMsg* msg = *ppMsg;
  VRESULT r = 0;
  // The row or module frees its content while the message is still whole; it needs the header
  // fields for the lookup. Later versions skip this, as their DestroyContent does the work.
  if (Version1(msg->GetProtocolVersion())) {
    const long pack = PackOf(msg);
    MsgInfo row;
    if (GetMsgInfo(&row, msg->GetContentStructName(), static_cast<MsgPackType>(pack)) == 1 &&
        row.destoryMsgContent != nullptr) {
      row.destoryMsgContent(msg);
    } else if (IMsgModule* module =
                   GetMatchingModule(msg->GetCommand(), msg->GetContentStructName(), pack)) {
      r = module->DestoryMsgContent(msg);
    }
  }
  msg->DestroyContent();
  delete msg;
  *ppMsg = nullptr;
  // This is the module's result only. It stays 0 when a row function was used or the version is 16
  // or higher, although the message is gone.
  return r;
}

VRESULT CMsgFactoryImpl::CreateMsgID(char* id) {
  if (id == nullptr) return 0;
  // The buffer behind id must hold RAZ_MSGID_LEN bytes. The running number tells apart the ids
  // made with the same local id.
  RazFormatMsgId(id, RAZ_MSGID_LEN, m_szLocalID, RazNextMsgNumber());
  return 1;
}

VRESULT CMsgFactoryImpl::GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                                       int nErrBufSize) {
  if (pMsg == nullptr) return 0;
  const long version = pMsg->GetProtocolVersion();
  // The message decodes itself here, and szErrDesc is not written.
  if (Version16(version)) return pMsg->GetMsgContent(pContent);
  if (!Version1(version)) return 0;
  const long pack = PackOf(pMsg);
  MsgInfo row;
  // Same order as in CreateFromContent, row before module, so the content is read by the
  // counterpart of the function that set it.
  if (GetMsgInfo(&row, pMsg->GetContentStructName(), static_cast<MsgPackType>(pack)) == 1 &&
      row.getMsgContent != nullptr) {
    return row.getMsgContent(pMsg, pContent, szErrDesc, nErrBufSize);
  }
  IMsgModule* module = GetMatchingModule(pMsg->GetCommand(), pMsg->GetContentStructName(), pack);
  return module ? module->GetMsgContent(pMsg, pContent, szErrDesc, nErrBufSize) : 0;
}

IDozMsgFactory* CreateMsgFactory(void) { return new (std::nothrow) CMsgFactoryImpl(); }

long DestoryMsgFactory(IDozMsgFactory* pFactory) {
  // Destroy messages of versions 1 to 15 before this call: DestoryMsg needs the factory's rows and
  // modules, and the destructor unloads the plug-ins.
  delete pFactory;
  return 1;
}

void GetVersion(char* szVerInfo, int nLen) { zuFormatVersion(szVerInfo, nLen); }
