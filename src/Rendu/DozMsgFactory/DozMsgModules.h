/*
 * Declares two handlers that put content into a message, read it back and free it again. Each one
 * offers these jobs twice: as virtual methods that take whatever message the factory passes, and
 * as static functions that serve one content structure and can be stored as plain function
 * pointers in MsgInfo rows. A factory loads those rows once through GetMsgCount and GetMsgInfo,
 * and asks GetCommandType and DealWithStruct when no row fits.
 */
#ifndef ZU_RENDU_DOZMSGMODULES_H
#define ZU_RENDU_DOZMSGMODULES_H

// The two built-in message modules: CTIMsgModule codes binary contents ("Alive", "NetTest",
// "StatusFeedBackMsg", "TestSendDataCmd", data containers as DC XML), CTIXMLMsgModule the XML
// status feedback and "Alive".

#include "raz/DozMsgModule.h"

class CTIMsgModule : public IMsgModule, public IPluginsInterface {
 public:
  VRESULT SetContent(IDozMsg* pMsg, MsgContent content) override;
  VRESULT GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                        int nErrBufSize) override;
  VRESULT DestoryMsgContent(IDozMsg* pMsg) override;
  // The factory reads a result of 2 as "command not served"; with another result it compares
  // *nPackType with the pack type of the message.
  VRESULT GetCommandType(const char* pCommand, long* nPackType) override;
  VRESULT DealWithStruct(const char* szContentStructName) override;
  // The caller sizes pMsgInfoMap from GetMsgCount for the same pack type and uses the rows only
  // when the result is 1.
  VRESULT GetMsgInfo(MsgInfo* pMsgInfoMap, unsigned* nMsgInfoCount, int nMsgInfoMax,
                     MsgPackType packType) override;
  unsigned GetMsgCount(MsgPackType packType) override;

  // Content functions, also the functions of the module's rows.
  static VRESULT SetAlive(IDozMsg* pMsg, MsgContent content);
  static VRESULT GetAlive(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc, int nErrBufSize);
  static VRESULT DestroyAlive(IDozMsg* pMsg);
  static VRESULT SetNetTest(IDozMsg* pMsg, MsgContent content);
  static VRESULT GetNetTest(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                            int nErrBufSize);
  static VRESULT DestroyNetTest(IDozMsg* pMsg);
  static VRESULT SetFeedBack(IDozMsg* pMsg, MsgContent content);
  static VRESULT GetFeedBack(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                             int nErrBufSize);
  static VRESULT DestroyFeedBack(IDozMsg* pMsg);
  static VRESULT SetTestSendData(IDozMsg* pMsg, MsgContent content);
  static VRESULT GetTestSendData(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                                 int nErrBufSize);
  static VRESULT DestroyTestSendData(IDozMsg* pMsg);
  static VRESULT SetDataContainer(IDozMsg* pMsg, MsgContent content);
  static VRESULT GetDataContainer(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                                  int nErrBufSize);
  static VRESULT DestroyDataContainer(IDozMsg* pMsg);
};

class CTIXMLMsgModule : public IMsgModule, public IPluginsInterface {
 public:
  VRESULT SetContent(IDozMsg* pMsg, MsgContent content) override;
  VRESULT GetMsgContent(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                        int nErrBufSize) override;
  VRESULT DestoryMsgContent(IDozMsg* pMsg) override;
  VRESULT GetCommandType(const char* pCommand, long* nPackType) override;
  // 2 declines every structure name, so the factory's second search, by structure, never picks
  // this module; it is reached by command or through its rows.
  VRESULT DealWithStruct(const char* szContentStructName) override { return 2; }
  VRESULT GetMsgInfo(MsgInfo* pMsgInfoMap, unsigned* nMsgInfoCount, int nMsgInfoMax,
                     MsgPackType packType) override;
  unsigned GetMsgCount(MsgPackType packType) override;

  static VRESULT SetFeedBack(IDozMsg* pMsg, MsgContent content);
  static VRESULT GetFeedBack(IDozMsg* pMsg, MsgContent* pContent, char* szErrDesc,
                             int nErrBufSize);
  static VRESULT DestroyFeedBack(IDozMsg* pMsg);
};

#endif
