/*
 * Declares a message type that holds one protocol frame together with its header fields, and a
 * factory that creates such messages from received bytes or from content. The base class carries
 * the header accessors, reference counting and frame building. Three derived classes add their own
 * content storage and report different content types through GetMsgType. Callers work through the
 * RAZ_INetMsg and INetMsgFactory interfaces, so the derived class can vary without changing them.
 */
#ifndef ZU_MESCA_NETPROTOCOL_RAZNETMSGIMPL_H
#define ZU_MESCA_NETPROTOCOL_RAZNETMSGIMPL_H

#include <atomic>
#include <string>

#include "NetProtocol/RazFrame.h"
#include "raz/RazNetMsg.h"
#include "types/CommonObj.h"

class RAZ_CNetMsgImpl : public RAZ_INetMsg {
 public:
  RAZ_CNetMsgImpl();
  ~RAZ_CNetMsgImpl() override;

  // The constant agrees with the version word that WriteHead in IVE_Package.cpp puts in the first
  // four bytes of a sub-package frame.
  long GetProtocolVersion() override { return 2; }
  // The text getters return pointers into this object's strings. A pointer goes stale when its
  // string is changed or the message is destroyed, so copy the text to keep it longer.
  const char* GetMsgId() override { return m_sMsgId.c_str(); }
  MsgCategoray GetMsgCategoray() override { return m_nCat; }
  const char* GetCommand() override { return m_sCommand.c_str(); }
  const char* GetContentStructName() override { return m_sContentStructName.c_str(); }
  const char* GetSource() override { return m_sSource.c_str(); }
  const char* GetDestination() override { return m_sDestination.c_str(); }
  // Hands out the stored frame itself, not a copy. BreakDownNetPackToList copies the bytes into
  // its pieces, so queued pieces do not depend on this buffer afterwards.
  char* GetBuf() override { return m_pWholeContent; }
  long GetBufLen() override { return m_nLenWholeContent; }
  long AddRef() override;
  long Release() override;
  VRESULT CreateFromStream(const char* buf, long len) override;
  VRESULT CreateHeader(char* id, MsgCategoray cat, const char* command,
                       const char* contentStructName, const char* source,
                       const char* destination) override;
  VRESULT DestroyContent() override;

 protected:
  // Builds the whole frame around `content` of `len` bytes.
  VRESULT BuildFrame(const char* content, long len);
  // Makes the frame of a content of `len` bytes, header and closing NUL written, and returns
  // where the content goes (NULL when it cannot be made); the caller fills it in.
  char* StartFrame(long len);
  // Cuts the content of the frame made by StartFrame to `len` bytes (no more than it was).
  void CutFrame(long len);
  void FreeFrame();

  long m_nVersion;
  tagNetDataType m_nContentType;
  std::string m_sCommand;
  std::string m_sMsgId;
  MsgCategoray m_nCat;
  std::string m_sContentStructName;
  std::string m_sSource;
  std::string m_sDestination;
  // A plain long is not atomic, so changes from several threads must be made under a lock.
  long m_nRef;
  HZUMutex m_mutexRef;
  // The whole frame, kept with one extra NUL after it so text content is always terminated.
  char* m_pWholeContent;
  long m_nLenWholeContent;
  ProtocolDispatchLayer m_header;
};

// Describes its content by a raw pointer and a byte count. It declares no destructor, so
// destroying the object does not by itself release what m_pContent points at.
class CVID_IdeMsgImplMemory : public RAZ_CNetMsgImpl {
 public:
  CVID_IdeMsgImplMemory();
  VRESULT CreateFromStream(const char* buf, long len) override;
  VRESULT SetContent(void* content) override;
  VRESULT DestroyContent() override;
  VRESULT GetMsgContent(void** content) override;
  VRESULT GetMsgContentInstance(void** content) override;
  tagNetDataType GetMsgType() override { return NETDATA_TYPE_CONFIG; }

 private:
  char* m_pContent;
  long m_nSizeContent;
};

class CVID_IdeMsgImplCommObj : public RAZ_CNetMsgImpl {
 public:
  CVID_IdeMsgImplCommObj();
  // Derived content has to be dealt with here: once the base destructor runs, a virtual
  // DestroyContent call no longer reaches this class's override.
  ~CVID_IdeMsgImplCommObj() override;
  VRESULT CreateFromStream(const char* buf, long len) override;
  VRESULT SetContent(void* content) override;
  VRESULT DestroyContent() override;
  VRESULT GetMsgContent(void** content) override;
  VRESULT GetMsgContentInstance(void** content) override;
  tagNetDataType GetMsgType() override { return NETDATA_TYPE_COMMON; }

 private:
  HCommonObj m_pContentCommonObj;
  char* m_pContent;
};

// Keeps an object handle as well as a pointer with a size, where the COMMON variant keeps a handle
// and a pointer without a size.
class CVID_IdeMsgImplProtocol : public RAZ_CNetMsgImpl {
 public:
  CVID_IdeMsgImplProtocol();
  ~CVID_IdeMsgImplProtocol() override;
  VRESULT CreateFromStream(const char* buf, long len) override;
  VRESULT SetContent(void* content) override;
  VRESULT DestroyContent() override;
  VRESULT GetMsgContent(void** content) override;
  VRESULT GetMsgContentInstance(void** content) override;
  tagNetDataType GetMsgType() override { return NETDATA_TYPE_RAZ_PROTOCOL; }

 private:
  HCommonObj m_pContentCommonObj;
  char* m_pContent;
  long m_nContentSize;
};

class RAZ_CNetMsgFactoryImpl : public INetMsgFactory {
 public:
  RAZ_CNetMsgFactoryImpl();
  ~RAZ_CNetMsgFactoryImpl() override;

  void GetErrorModule(std::list<std::string>& modules) override {}
  long AddRef(RAZ_INetMsg* msg) override;
  long Release(RAZ_INetMsg* msg) override;
  VRESULT CreateFromStream(RAZ_INetMsg** out, const char* buf, long len) override;
  VRESULT CreateFromContent(RAZ_INetMsg** out, const char* id, MsgCategoray cat,
                            const char* command, const char* contentStructName, void* content,
                            const char* source, const char* destination,
                            MsgPackType packType) override;
  VRESULT CreateFromContent(RAZ_INetMsg** out, const char* id, MsgCategoray cat,
                            const char* command, const char* contentStructName, void* content,
                            const char* source, const char* destination,
                            RAZ_INetMsg* msg) override {
    return 0;
  }
  // The three text outputs are bare pointers without sizes, so the caller must supply buffers
  // large enough for the header's fields.
  VRESULT GetMsgHeaderFromStream(const char* buf, long len, char* command, int& category,
                                 char* source, char* destination) override;
  VRESULT DestoryMsg(RAZ_INetMsg** msg) override;
  // No size is passed for id, so the caller must provide enough room. Sub-package code carries at
  // most 63 bytes of an id.
  VRESULT CreateMsgID(char* id) override;
  VRESULT GetMsgContent(RAZ_INetMsg* msg, void** content, char* err, int errLen) override;
  VRESULT GetMsgContentInstance(RAZ_INetMsg* msg, void** content, char* err,
                                int errLen) override;
  tagNetDataType GetMsgType(RAZ_INetMsg* msg) override;

  // Points into the factory, so it must not be used after the factory is destroyed.
  const char* LocalId() const { return m_szLocalID; }

 private:
  char m_szLocalID[128];
  CZULock m_zuLock;
};

#endif
