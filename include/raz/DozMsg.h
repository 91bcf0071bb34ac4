#ifndef ZU_RAZ_DOZMSG_H
#define ZU_RAZ_DOZMSG_H

// Messages of the message library (librendu): the interface every message offers, its common
// base and the two version-1 classes. Messages are made and destroyed only by the message
// factory (raz/DozMsgFactory.h); modules cast to the classes below to reach their fields.
//
// Binary frame (version 1, pack type 2): the 264-byte head of raz/RazProtocol.h, then the
// content exactly as its module wrote it (host byte order). Texts are cut to width - 1.
// XML frame (version 1, pack type 1):
//   offset 0  4  version 1, network byte order
//   offset 4  4  pack type 1, network byte order
//   offset 8  L  the document text: root "root" with "vendor" ("Kelm-Tech"), "category",
//                "command", "messageid", ["contentStructName"], ["source"],
//                ["destination"], "content"
//   offset 8+L 1 NUL                                                      (L + 9 bytes)
// Version-16 messages (raz/DozCommonObj.h) share the binary head with version 16.
//
// Interworking with the device SDK (libmesca): both use the same head, the same category
// texts, the same id form and version 16, but the contents of pack types 1 and 2 differ
// (here a data container's XML and a field list, there the common object's XML and binary
// form), and the SDK does not look at the version word. Only heads, pack-0 texts and
// sub-package frames are understood by both sides.

#include <string>

#include "os/ZuExport.h"
#include "os/ZuSync.h"
#include "raz/RazProtocol.h"

typedef char* MsgID;
typedef void* MsgContent;
typedef long ProtocolVersion;  // 1..15 version-1 family, 16..31 version-16 family

class CSProXml;

// The message interface. The slot order is part of the interface between libraries.
class ZU_API IDozMsg {
 public:
  virtual ~IDozMsg() {}
  virtual void AddRef() = 0;
  // The count after the decrement; frees nothing (the factory's Release does).
  virtual long Release() = 0;
  virtual long GetProtocolVersion() = 0;
  virtual const char* GetMsgId() = 0;
  virtual MsgCategoray GetMsgCategoray() = 0;
  virtual const char* GetCommand() = 0;
  virtual const char* GetContentStructName() = 0;
  virtual const char* GetSource() = 0;
  virtual const char* GetDestination() = 0;
  // The wire frame, built on demand; NULL when it cannot be built.
  virtual char* GetBuf() = 0;
  virtual long GetBufLen() = 0;
  virtual VRESULT CreateFromStream(const char* pBuf, long lBufLen) = 0;
  virtual VRESULT CreateHeader(MsgID id, MsgCategoray cat, const char* szCommand,
                               const char* szContentStructName, const char* szSource,
                               const char* szDestination) = 0;
  // The message's own content setter. Version 16 codes the content itself (NULL gives an
  // empty one; a message without a frame calls SetContent(NULL) from GetBuf). Version 1
  // answers 1 and does nothing: its content is written by a module's setter, which the
  // factory calls with the caller's content, NULL included (raz/DozMsgModule.h).
  virtual VRESULT SetContent(MsgContent content) = 0;
  virtual VRESULT DestroyContent() = 0;
  // Version 16: the message's own content (the text of pack type 0, the CommonObj of the
  // others), freed by the message. It stays valid until the message is destroyed or its content
  // is set or destroyed; never free or delete it yourself. 1, or 0 when there is none.
  virtual VRESULT GetMsgContent(MsgContent* pContent) = 0;
  // A copy of the content that belongs to the caller: give it back with PutMsgContentInstance.
  virtual VRESULT GetMsgContentInstance(MsgContent* pContent) = 0;
  virtual tagNetDataType GetMsgType() = 0;

  // Gives back a copy made by GetMsgContentInstance: NETDATA_TYPE_COMMON and
  // NETDATA_TYPE_RAZ_PROTOCOL delete the CommonObj, NETDATA_TYPE_CONFIG frees a malloc block.
  // 1; 0 for another type. Null content answers 1.
  VRESULT PutMsgContentInstance(MsgContent content, tagNetDataType type);
};

// Common base: header fields, the frame buffer and the reference count. Fields are public
// and in this order because modules of other libraries reach them.
class ZU_API CDozMsgImpl : public IDozMsg {
 public:
  CDozMsgImpl();
  ~CDozMsgImpl() override;

  void AddRef() override;
  long Release() override;
  long GetProtocolVersion() override { return m_nVersion; }
  const char* GetMsgId() override { return m_sMsgId.c_str(); }
  MsgCategoray GetMsgCategoray() override { return m_nCat; }
  const char* GetCommand() override { return m_sCommand.c_str(); }
  const char* GetContentStructName() override { return m_sContentStructName.c_str(); }
  const char* GetSource() override { return m_sSource.c_str(); }
  const char* GetDestination() override { return m_sDestination.c_str(); }
  // Builds the frame through SetContent(NULL) when none exists.
  char* GetBuf() override;
  long GetBufLen() override;
  // Null or fewer than 264 bytes: 0. Header from the dispatch layer, frame copied: 1.
  VRESULT CreateFromStream(const char* pBuf, long lBufLen) override;
  // Stores the header; null structure name, source and destination leave theirs. 1.
  VRESULT CreateHeader(MsgID id, MsgCategoray cat, const char* szCommand,
                       const char* szContentStructName, const char* szSource,
                       const char* szDestination) override;
  // Frees the frame buffer. 1.
  VRESULT DestroyContent() override;

  // "request" 0, "notice" 1, "statusfeedback" 2, "datafeedback" 3, anything else -1.
  static long MsgCategoryString2Int(const char* text);
  // Writes the category text into `buffer` (32 bytes suffice): 1; 0 for an unknown value or
  // a null buffer.
  static VRESULT MsgCategoryInt2String(long cat, char* buffer);
  // Header fields from a dispatch layer (each text within its width). 1; 0 for null.
  VRESULT SetDispatchInfo(const ProtocolDispatchLayer* pLayer);
  // Allocates the frame buffer of `len` bytes (zeroed, with one more zero byte behind it)
  // and records the length; an existing buffer is kept (1). 0 when allocation fails.
  VRESULT CreateWholeContentBuf(long len);
  // Reads a frame's command, category, source and destination (64-byte buffers) without
  // making a message. Version 1..15: binary or XML head by pack type; 16..31: the dispatch
  // layer of a frame of at least 264 bytes. 1, or the reader's 0.
  static VRESULT GetMsgHeaderFromStream(const char* pBuf, long lBufLen, char* szCommand,
                                        int& nCategory, char* szSource, char* szDestination);

  long m_nVersion;
  long m_nContentType;
  std::string m_sCommand;
  std::string m_sMsgId;
  MsgCategoray m_nCat;
  std::string m_sContentStructName;
  std::string m_sSource;
  std::string m_sDestination;
  MsgContent m_pWholeContent;  // frame buffer (new[]), a zero byte behind its end
  long m_nLenWholeContent;
  MsgContent m_pContent;  // binary: 264 bytes into the frame; other classes: module objects
  long m_nContentLen;
  long m_nRef;
  HZUMutex m_mutex;  // guards m_nRef

 protected:
  // Copies a received frame into a new buffer (a zero byte behind it). false on failure.
  bool TakeFrame(const char* pBuf, long lBufLen);
  void FreeFrame();

 private:
  CDozMsgImpl(const CDozMsgImpl&) = delete;
  CDozMsgImpl& operator=(const CDozMsgImpl&) = delete;
};

// Binary message: version 1, pack type 2; content written by modules 264 bytes into the frame.
// A module's setter writes a content of n bytes (n >= 0) so, once per message:
//   CDozMsgBinaryImpl* m = dynamic_cast<CDozMsgBinaryImpl*>(pMsg);
//   int exists = 0;
//   if (m == NULL || !m->CreateBufByContentLen(n, exists)) return 0;
//   memcpy(m->m_pContent, data, n);   // the n bytes at m_pContent, zeroed before
//   return 1;
// The frame (m_pWholeContent: the 264-byte head, the n bytes, one zero byte behind) belongs
// to the message: never free, replace or grow it; GetBuf writes the head in front of the
// content on every call. The content travels exactly as written (host byte order, no
// padding), so write fields one at a time. A getter finds a received content at m_pContent,
// ContentBytes() bytes long with a zero byte behind it, and checks that length before it
// reads a field.
class ZU_API CDozMsgBinaryImpl : public CDozMsgImpl {
 public:
  CDozMsgBinaryImpl();

  // A 264-byte frame when none exists; the head is rewritten on every call. NULL for an
  // unknown category.
  char* GetBuf() override;
  long GetBufLen() override;
  // Takes a frame once: a message that holds one answers 1 and keeps it.
  VRESULT CreateFromStream(const char* pBuf, long lBufLen) override;
  VRESULT SetContent(MsgContent /*content*/) override { return 1; }
  VRESULT DestroyContent() override;
  VRESULT GetMsgContent(MsgContent* /*pContent*/) override { return 1; }
  VRESULT GetMsgContentInstance(MsgContent* /*pContent*/) override { return 1; }
  tagNetDataType GetMsgType() override { return NETDATA_TYPE_MAX; }
  // Makes a frame of n + 264 bytes for a content of n bytes: 1. 0 for n < 0, when the
  // allocation fails, or when a frame exists already (then bBufExistAlready = 1).
  virtual VRESULT CreateBufByContentLen(int nContentBufSize, int& bBufExistAlready);

  // Reads the head of a binary frame into the message and copies command, source and
  // destination out (64 bytes each). 0 for null or fewer than 264 bytes.
  VRESULT GetMsgHeaderFromStream(const char* pBuf, long lBufLen, char* szCommand,
                                 int& nCategory, char* szSource, char* szDestination);

  // Bytes of content behind the head of the frame (0 without a frame).
  long ContentBytes() const;

  ProtocolDispatchLayer m_header;
};

// XML message: version 1, pack type 1; the header and the content travel in one document.
class ZU_API CDozMsgXmlImpl : public CDozMsgImpl {
 public:
  CDozMsgXmlImpl();
  ~CDozMsgXmlImpl() override;

  char* GetBuf() override;
  // The frame length, 0 when no frame can be built.
  long GetBufLen() override;
  VRESULT CreateFromStream(const char* pBuf, long lBufLen) override;
  VRESULT CreateHeader(MsgID id, MsgCategoray cat, const char* szCommand,
                       const char* szContentStructName, const char* szSource,
                       const char* szDestination) override;
  VRESULT SetContent(MsgContent /*content*/) override { return 1; }
  VRESULT DestroyContent() override;
  VRESULT GetMsgContent(MsgContent* /*pContent*/) override { return 1; }
  VRESULT GetMsgContentInstance(MsgContent* /*pContent*/) override { return 1; }
  tagNetDataType GetMsgType() override { return NETDATA_TYPE_MAX; }

  VRESULT GetMsgHeaderFromStream(const char* pBuf, long lBufLen, char* szCommand,
                                 int& nCategory, char* szSource, char* szDestination);
  // The document text of the frame, false when it cannot be written or is one a reading
  // factory would refuse (over 256 KiB or 4,096 elements, or past the XML layer's other
  // bounds): no frame is built of it, and the factory makes no message of it (-1).
  bool FrameText(std::string& text);

  std::string m_sContent;  // the document text of the frame
  CSProXml* m_pXmlDoc;     // owned

 private:
  // Parses the text of a frame into a new document and reads the header from it.
  static VRESULT ReadDocument(const char* pBuf, long lBufLen, CSProXml** ppDoc,
                              CDozMsgImpl* pInto);
};

#endif
