#ifndef ZU_RENDU_DOZMSGV16_H
#define ZU_RENDU_DOZMSGV16_H

// Version-16 messages: the binary head with version 16 and a content the message codes
// itself, a CommonObj as DC XML text (pack 1) or as a field list (pack 2), or a text (pack 0).
// Layouts: raz/DozCommonObj.h.

#include <stddef.h>

#include "raz/DozCommonObj.h"
#include "raz/DozMsg.h"

// Writes the field list of an object into buf (capacity bytes). false when it does not fit.
bool CreateContentByCommonObj(CommonObj* obj, char* buf, size_t capacity, size_t* written);
// A new object from a field list of `len` bytes. Reading stops at the first field that does
// not fit into the declared size or the content; the keys read so far stay. NULL only when
// memory runs out.
CommonObj* CreateCommonObjByContent(const char* content, size_t len);

class CIVE_DozMsgImplV16 : public CDozMsgImpl {
 public:
  explicit CIVE_DozMsgImplV16(long pack);
  VRESULT CreateFromStream(const char* pBuf, long lBufLen) override;

 protected:
  // Replaces the frame by head + content. 0 for an unknown category or no memory.
  VRESULT BuildFrame(const char* content, size_t len);
  // Bytes behind the head.
  size_t ContentBytes() const;
};

class CIVE_DozMsgImplProtocol : public CIVE_DozMsgImplV16 {
 public:
  CIVE_DozMsgImplProtocol() : CIVE_DozMsgImplV16(NETDATA_TYPE_RAZ_PROTOCOL), m_pContentCommonObj(nullptr) {}
  ~CIVE_DozMsgImplProtocol() override { DestroyContent(); }
  VRESULT SetContent(MsgContent content) override;
  VRESULT DestroyContent() override;
  VRESULT GetMsgContent(MsgContent* pContent) override;
  VRESULT GetMsgContentInstance(MsgContent* pContent) override;
  tagNetDataType GetMsgType() override { return NETDATA_TYPE_RAZ_PROTOCOL; }

  MsgContent m_pContentCommonObj;
};

class CIVE_DozMsgImplCommObj : public CIVE_DozMsgImplV16 {
 public:
  CIVE_DozMsgImplCommObj() : CIVE_DozMsgImplV16(NETDATA_TYPE_COMMON), m_pContentCommonObj(nullptr) {}
  ~CIVE_DozMsgImplCommObj() override { DestroyContent(); }
  VRESULT SetContent(MsgContent content) override;
  VRESULT DestroyContent() override;
  VRESULT GetMsgContent(MsgContent* pContent) override;
  VRESULT GetMsgContentInstance(MsgContent* pContent) override;
  tagNetDataType GetMsgType() override { return NETDATA_TYPE_COMMON; }

  MsgContent m_pContentCommonObj;
};

class CIVE_DozMsgImplMemory : public CIVE_DozMsgImplV16 {
 public:
  CIVE_DozMsgImplMemory() : CIVE_DozMsgImplV16(NETDATA_TYPE_CONFIG) {}
  VRESULT SetContent(MsgContent content) override;
  VRESULT DestroyContent() override;
  VRESULT GetMsgContent(MsgContent* pContent) override;
  VRESULT GetMsgContentInstance(MsgContent* pContent) override { return 0; }
  tagNetDataType GetMsgType() override { return NETDATA_TYPE_CONFIG; }
};

// A new version-16 message of pack type 0, 1 or 2; NULL for another.
CDozMsgImpl* NewVersion16Message(long pack);

#endif
