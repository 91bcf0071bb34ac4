#ifndef ZU_RAZ_DOZMSGFACTORY_H
#define ZU_RAZ_DOZMSGFACTORY_H

// The message factory: the only maker and destroyer of messages. It decodes received frames
// by version and pack type, builds messages from header and content through the message
// modules (raz/DozMsgModule.h), and issues message ids. At creation it loads the module
// plug-ins "*Module*.so" of librendu's own directory.

#include <list>
#include <string>

#include "os/ZuExport.h"
#include "raz/DozMsg.h"

// The factory interface. The slot order is part of the interface between libraries.
class ZU_API IDozMsgFactory {
 public:
  virtual ~IDozMsgFactory() {}
  // Moves the paths of plug-ins that did not load into the list (the factory forgets them).
  virtual void GetErrorModule(std::list<std::string>* pliModule) = 0;
  virtual void AddRef(IDozMsg* pMsg) = 0;
  // Destroys the message when its count falls below 1.
  virtual void Release(IDozMsg* pMsg) = 0;
  // A message for every frame of a known version and pack type, also when its reader failed
  // (answer 0, empty header); no message and 0 for frames shorter than 8 bytes or unknown
  // versions and pack types. No message and -1 for a version-1 XML document refused as it is
  // parsed: over 256 KiB or 4,096 elements, past the XML layer's attribute or depth bound, or
  // with declarations (xml/ZuXml.h).
  virtual VRESULT CreateFromStream(IDozMsg** ppMsg, const char* pBuf, long lBufLen) = 0;
  // Version-1 message of pack type 1 (XML) or 2 (binary) whose content a module codes;
  // 2 when no module serves it. No message and -1 for an XML document that a reading factory
  // would refuse (see CreateFromStream): what is built is what a peer reads.
  virtual VRESULT CreateFromContent(IDozMsg** ppMsg, const char* id, MsgCategoray cat,
                                    const char* szCommand, const char* szContentStructName,
                                    MsgContent content, const char* szSource,
                                    const char* szDestination, MsgPackType packtype) = 0;
  // A message of pPreMsg's version and pack type.
  virtual VRESULT CreateFromContent(IDozMsg** ppMsg, IDozMsg* pPreMsg, const char* id,
                                    MsgCategoray cat, const char* szCommand,
                                    const char* szContentStructName, MsgContent content,
                                    const char* szSource, const char* szDestination) = 0;
  // Version 1..15 as the pack-type form; 16..31 a version-16 message (pack 0, 1 or 2).
  virtual VRESULT CreateFromContent(IDozMsg** ppMsg, ProtocolVersion ProtocolVer, const char* id,
                                    MsgCategoray cat, const char* szCommand,
                                    const char* szContentStructName, MsgContent content,
                                    const char* szSource, const char* szDestination,
                                    MsgPackType packtype) = 0;
  // Answers 0 and fills nothing (see CDozMsgImpl::GetMsgHeaderFromStream).
  virtual VRESULT GetMsgHeaderFromStream(const char* pBuf, long lBufLen, char* szCommand,
                                         int& nCategory, char* szSource, char* szDestination) = 0;
  virtual VRESULT DestoryMsg(IDozMsg** ppMsg) = 0;
  // Writes a new message id into a buffer of at least 64 bytes.
  virtual VRESULT CreateMsgID(char* id) = 0;
  // The content of a received message. Who frees it:
  //  - version 16: the message (IDozMsg::GetMsgContent); do not free it;
  //  - version 1, by the module that codes it (raz/DozMsgModule.h). The built-in modules give
  //    data container (content struct "DOVO_STRUCT_HDataContainer") as a new IDataContainer
  //    that the caller deletes; other texts and binary contents point into the message, which
  //    frees them; a "TestSendDataCmd" content is copied into the TestSendData the caller
  //    passes in *pContent.
  virtual VRESULT GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                                int nErrBufSize) = 0;
};

ZU_BEGIN_C
ZU_API IDozMsgFactory* CreateMsgFactory(void);
// Deletes the factory (null ignored); 1.
ZU_API long DestoryMsgFactory(IDozMsgFactory* pFactory);
// "1.3.8.2461".
ZU_API void GetVersion(char* szVerInfo, int nLen);
ZU_END_C

#endif
