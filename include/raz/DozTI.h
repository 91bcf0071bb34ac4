#ifndef ZU_RAZ_DOZTI_H
#define ZU_RAZ_DOZTI_H

// The terminal interface: one link to a server over a message centre (raz/DozMC.h), kept up
// by a reconnect thread (every 2 s) that also checks a quiet server with "Alive" requests;
// "Alive" requests that arrive are answered here; in the server role (port > 0) clients that
// stay silent are dropped. Messages and events go to one application object.
//
// Events: 0 connection closed, 1 connected (the server link, or an accepted client),
// 10 undecodable frame, 120 keep-alive time-out (server did not answer "Alive", or a client
// stayed silent). Callbacks run on the centre's delivery thread (event 120 on the terminal's
// threads; event 10 is queued to the delivery thread like 0 and 1) and must not block it for
// long. They may run before DozTI_Create returns: use their hTI argument, not the handle the
// creator stores. A closed connection's number keeps failing sends until its event 0 has
// been delivered (raz/DozMC.h).

#include "os/ZuExport.h"
#include "raz/DozMsgFactory.h"

typedef void* HVASTI;

// Implemented by the application. The slot order is part of the interface.
class ZU_API ITIUserApp {
 public:
  // Defined in librendu, which thereby carries the interface's type information.
  virtual ~ITIUserApp();
  // Non-zero while the application takes messages.
  virtual int TIU_IsAppReady() = 0;
  // The message is released after the call (keep it with the factory's AddRef).
  virtual void TIU_OnRecvMsg(IDozMsg* msg, const char* sIP, unsigned sClient, HVASTI hTI) = 0;
  virtual void TIU_OnTIEvent(unsigned long ulEvent, const char* sIP, unsigned sClient,
                             HVASTI hTI) = 0;
  virtual void TIU_OnAutoTransAsk(const char* src, const char* dst, const char* cmd,
                                  int nCategory, int& bShouldTrans, unsigned& sTransTo) = 0;
};

// The content of the automatic "Alive" reply. On the wire it is the binary module's feedback
// record: int32 status and 256 bytes of text (long is 4 bytes on the target only).
struct VPCStatusFeedBackMsg {
  VPCStatusFeedBackMsg() : lStatus(0) {
    for (char& c : szErrDesc) c = 0;
  }
  long lStatus;
  char szErrDesc[256];
};

ZU_BEGIN_C
// lPort > 0: also a server (liveness thread). The handle comes back even when the centre
// could not be made; it then does nothing.
ZU_API HVASTI DozTI_Create(long lPort, ITIUserApp* pTIUserApp);
ZU_API void DozTI_Destroy(HVASTI hTI);
ZU_API IDozMsgFactory* DozTI_GetIDozMsgFactory(HVASTI hTI);
ZU_API void DozTI_SetNetConfig(HVASTI hTI, unsigned long ulTimeOutSeconds, unsigned nPackSize,
                               int bIsSpaicalNetMode);
ZU_API void DozTI_SetAskAliveEnable(HVASTI hTI, int bEnable);
// Stores the server; starts the reconnect thread the first time.
ZU_API void DozTI_SetServerInfo(HVASTI hTI, const char* szIP, unsigned short usPort);
// 1 when a server link exists or was made now (event 1), else 0.
ZU_API int DozTI_ConnectServerSync(HVASTI hTI, const char* szIP, unsigned short usPort);
ZU_API void DozTI_SendMsg(HVASTI hTI, IDozMsg* pVMsg);
ZU_API void DozTI_SendMsgEx(HVASTI hTI, IDozMsg* pMsg, unsigned sClient);
// 1 with the reply in *pMsgRecv (the caller's), else 0.
ZU_API int DozTI_SendSyncMsg(HVASTI hTI, IDozMsg* pMsgSend, IDozMsg** pMsgRecv);
// sClient 0: the server link.
ZU_API int DozTI_SendSyncMsgEx(HVASTI hTI, IDozMsg* pMsgSend, IDozMsg** pMsgRecv,
                               unsigned sClient, int nTimeOutSeconds);
ZU_API void DozTI_GetServerSocket(HVASTI hTI, unsigned& sSocketServer);
ZU_API int DozTI_IsServerConnected(HVASTI hTI);
ZU_API void DozTI_SetDefaultMsgType(HVASTI hTI, MsgPackType nPackType);
ZU_END_C

#endif
