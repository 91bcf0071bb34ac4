#ifndef ZU_RAZ_DOZMC_H
#define ZU_RAZ_DOZMC_H

// The message centre: IDozMsg messages over one KNet transport, as a server (lPort > 0),
// a client (Vmc_Connect) or both. Sends are asynchronous or synchronous (the caller waits for
// the reply that carries the message id); every other received message and every connection
// event reaches the application on the centre's delivery thread, in arrival order.
//
// Events: 0 connection closed, 1 connection accepted, 10 a received frame could not be decoded;
// all three are queued to the delivery thread, a connection's undecodable frames after its
// accept and before its close. A closed connection's socket number is given to no new
// connection until its close event has been delivered (the event callback has returned):
// until then a send to it fails, whether the event callback or another thread sends.
// A message handed to the receive callback is released when the callback returns; keep it
// with the factory's AddRef. A reply returned by a synchronous send is the caller's: give it
// back through the factory's Release or DestoryMsg.
//
// The callbacks may run before Vmc_Create returns (a peer's accept or message can come at
// once): a callback must not read the handle from where the creator stores it unless it waits
// for it there; pass what it needs through pUserData. The callbacks run with none of the
// centre's locks held. They may send, synchronously too (replies to a synchronous send are
// matched before the delivery queue), but must not call Vmc_Destroy, which waits for the
// delivery thread. A callback that blocks holds back every
// later message and event of the centre. The transfer check callback runs on the transport's
// thread for every received message, before it is delivered, and must return quickly.
//
// Synchronous sends. The reply a sender waits for is read and handed to it whatever the
// connection's receive budget holds (KNet's 8 MiB or 1,000 waiting messages, held until the
// application has taken them): while a sender waits on a connection, that connection's
// waiting messages (the one a callback is handling too) stop holding its reading back, and up
// to 8,000 more messages or 64 MiB of it are queued beyond the budget (and no more than that
// for all such connections of the process together); past that it is held again. The
// connection's end wakes its waiting senders (they answer 200) as soon as every message read
// from it before the end has been matched, so that a reply the peer sent before it closed is
// handed over; whatever the delivery thread is doing. A frame the transport refuses answers
// 200 at once, unsent.

#include "os/ZuExport.h"
#include "os/ZuTypes.h"
#include "raz/DozMsgFactory.h"

typedef void* HVMC;

typedef void (*VMCRecvMsgCallBack)(const char* sIP, unsigned sClient, IDozMsg* pMsgRecv,
                                   void* pUserData);
typedef void (*VMCEventNotifyCallBack)(const char* sIP, unsigned sClient,
                                       unsigned long ulEventType, void* pUserData);
typedef void (*VMCCurMsgTransCheckCallBack)(const char* src, const char* dst, const char* cmd,
                                            int nCategory, int& bShouldTrans,
                                            unsigned& sTransTo, void* pUserData);

// Results of the long-valued functions.
#define VMC_OK 0
#define VMC_ERR_HANDLE 5         // null handle, no transport, socket -1, null message
#define VMC_ERR_NOT_READY (-1000)  // not initialised, or the transport refused the frame
#define VMC_ERR_TIMEOUT 200      // no reply in time (or the peer went away)
#define VMC_ERR_CONNECT 205

ZU_BEGIN_C
// NULL when the factory or the transport cannot be made. lPort <= 0: no listener.
ZU_API HVMC Vmc_Create(VMCRecvMsgCallBack pRecvMsgCallBack,
                       VMCEventNotifyCallBack pEventNotifyCallBack,
                       VMCCurMsgTransCheckCallBack pCurMsgTransCheckCallBack, long lPort,
                       void* pUserData);
// Wakes waiting senders (they answer 200), waits for calls in progress, stops the delivery
// thread and the transport, and drops undelivered records. Null is ignored.
ZU_API void Vmc_Destroy(HVMC hVmc);
ZU_API IDozMsgFactory* Vmc_GetIDozMsgFactory(HVMC hVmc);
// Time-out of synchronous sends (seconds), piece size and special-net flag. 1; 0 for null.
ZU_API int Vmc_SetNetConfig(HVMC hVmc, unsigned long ulSyncMsgTimeOutSeconds, unsigned nPackSize,
                            int bIsSpecialNetOK);
// Black-lists a socket (until it closes). 0.
ZU_API long Vmc_SetClientMapping(HVMC hVmc, unsigned sClient);
// With the filter on, frames of black-listed sockets are dropped. 0.
ZU_API long Vmc_EnableIllegalMsgFilter(HVMC hVmc, int bFilterIllegalMsg);
ZU_API long Vmc_Connect(HVMC hVmc, const char* sIP, unsigned short usPort, unsigned& sServerSock);
// Closes a connection (no close event follows); its waiting senders answer 200 at once.
ZU_API long Vmc_DisConnect(HVMC hVmc, unsigned sClient);
ZU_API long Vmc_SendMsg(HVMC hVmc, unsigned sClient, IDozMsg* pMsg);
// Default time-out; a message id already waiting answers -1000 and nothing is sent.
ZU_API long Vmc_SendSyncMsg(HVMC hVmc, unsigned sClient, IDozMsg* pMsgSend,
                            IDozMsg** pFeedbackMsg);
// A time-out below 1 second means the configured one.
ZU_API long Vmc_SendSyncMsgEx(HVMC hVmc, unsigned sClient, IDozMsg* pMsgSend,
                              IDozMsg** pFeedbackMsg, int nTimeOutSeconds);
// 1 with the socket's last receive or successful send; 0 otherwise.
ZU_API int Vmc_GetLastActiveRecvTime(HVMC hVmc, unsigned sClient, ZuSystemTime& st);
ZU_END_C

#endif
