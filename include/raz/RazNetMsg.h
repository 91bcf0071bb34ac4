#ifndef ZU_RAZ_RAZNETMSG_H
#define ZU_RAZ_RAZNETMSG_H

// The protocol frame that device SDK peers exchange inside one KNet body: an 8-byte prefix,
// a 256-byte dispatch header and the content, and the messages and factory that hold it.

#include <stdint.h>

#include <list>
#include <string>

#include "os/ZuExport.h"
#include "os/ZuSync.h"
#include "raz/RazProtocol.h"


class RAZ_INetMsg {
 public:
  virtual ~RAZ_INetMsg() {}
  virtual long GetProtocolVersion() = 0;
  virtual const char* GetMsgId() = 0;
  virtual MsgCategoray GetMsgCategoray() = 0;
  virtual const char* GetCommand() = 0;
  virtual const char* GetContentStructName() = 0;
  virtual const char* GetSource() = 0;
  virtual const char* GetDestination() = 0;
  virtual char* GetBuf() = 0;
  virtual long GetBufLen() = 0;
  virtual long AddRef() = 0;
  virtual long Release() = 0;
  virtual VRESULT CreateFromStream(const char* buf, long len) = 0;
  virtual VRESULT CreateHeader(char* id, MsgCategoray cat, const char* command,
                               const char* contentStructName, const char* source,
                               const char* destination) = 0;
  virtual VRESULT SetContent(void* content) = 0;
  virtual VRESULT DestroyContent() = 0;
  // The message's own content (the text of pack type 0, the HCommonObj of the others): the
  // message frees it. It stays valid until the message is destroyed or its content is set or
  // destroyed; never free or destroy it yourself. 1, or 0 when there is none.
  virtual VRESULT GetMsgContent(void** content) = 0;
  // A copy of the content that belongs to the caller: give it back with PutMsgContentInstance.
  virtual VRESULT GetMsgContentInstance(void** content) = 0;
  virtual tagNetDataType GetMsgType() = 0;
  // Frees an instance handed out by GetMsgContentInstance.
  ZU_API static VRESULT PutMsgContentInstance(void* content, tagNetDataType type);
};

class INetMsgFactory {
 public:
  virtual ~INetMsgFactory() {}
  virtual void GetErrorModule(std::list<std::string>& modules) = 0;
  virtual long AddRef(RAZ_INetMsg* msg) = 0;
  virtual long Release(RAZ_INetMsg* msg) = 0;
  virtual VRESULT CreateFromStream(RAZ_INetMsg** out, const char* buf, long len) = 0;
  virtual VRESULT CreateFromContent(RAZ_INetMsg** out, const char* id, MsgCategoray cat,
                                    const char* command, const char* contentStructName,
                                    void* content, const char* source, const char* destination,
                                    MsgPackType packType) = 0;
  virtual VRESULT CreateFromContent(RAZ_INetMsg** out, const char* id, MsgCategoray cat,
                                    const char* command, const char* contentStructName,
                                    void* content, const char* source, const char* destination,
                                    RAZ_INetMsg* msg) = 0;
  virtual VRESULT GetMsgHeaderFromStream(const char* buf, long len, char* command, int& category,
                                         char* source, char* destination) = 0;
  virtual VRESULT DestoryMsg(RAZ_INetMsg** msg) = 0;
  virtual VRESULT CreateMsgID(char* id) = 0;
  // msg->GetMsgContent: the content stays the message's, which frees it (see RAZ_INetMsg).
  virtual VRESULT GetMsgContent(RAZ_INetMsg* msg, void** content, char* err, int errLen) = 0;
  // msg->GetMsgContentInstance: a copy for the caller, freed by PutMsgContentInstance.
  virtual VRESULT GetMsgContentInstance(RAZ_INetMsg* msg, void** content, char* err,
                                        int errLen) = 0;
  virtual tagNetDataType GetMsgType(RAZ_INetMsg* msg) = 0;
  ZU_API static VRESULT PutMsgContentInstance(void* content, tagNetDataType type);
};

ZU_BEGIN_C
ZU_API INetMsgFactory* RAZ_CreateNetMsgFactory(void);
ZU_API long RAZ_DestoryNetMsgFactory(INetMsgFactory* factory);
ZU_END_C

#endif
