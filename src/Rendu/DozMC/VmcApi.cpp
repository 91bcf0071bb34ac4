// The plain function interface of the message centre: each function checks its handle and
// forwards one call.
#include <new>

#include "DozMCManager.h"
#include "raz/DozMC.h"

namespace {
// The handle is the manager's own address. The functions below can recognise a null handle only,
// so a handle must not be used after Vmc_Destroy.
CDozMCManager* M(HVMC h) { return static_cast<CDozMCManager*>(h); }
}  // namespace

HVMC Vmc_Create(VMCRecvMsgCallBack pRecvMsgCallBack, VMCEventNotifyCallBack pEventNotifyCallBack,
                VMCCurMsgTransCheckCallBack pCurMsgTransCheckCallBack, long lPort,
                void* pUserData) {
  CDozMCManager* mc = new (std::nothrow) CDozMCManager();
  if (mc == nullptr) return nullptr;
  // A manager that fails to initialize is deleted here, so the caller gets either an initialized
  // handle or null and has nothing to clean up.
  if (!mc->Initialize(pRecvMsgCallBack, pEventNotifyCallBack, pCurMsgTransCheckCallBack, lPort,
                      pUserData)) {
    delete mc;
    return nullptr;
  }
  return mc;
}

// A null handle is allowed, since deleting null does nothing.
void Vmc_Destroy(HVMC hVmc) { delete M(hVmc); }

IDozMsgFactory* Vmc_GetIDozMsgFactory(HVMC hVmc) { return hVmc ? M(hVmc)->Factory() : nullptr; }

int Vmc_SetNetConfig(HVMC hVmc, unsigned long ulSyncMsgTimeOutSeconds, unsigned nPackSize,
                     int bIsSpecialNetOK) {
  return hVmc ? M(hVmc)->SetNetConfig(ulSyncMsgTimeOutSeconds, nPackSize, bIsSpecialNetOK) : 0;
}

// Puts the socket on the manager's black list. The answer is 0 even for a null handle, so it tells
// the caller nothing about success.
long Vmc_SetClientMapping(HVMC hVmc, unsigned sClient) {
  if (hVmc) M(hVmc)->AddToBlackList(sClient);
  return 0;
}

long Vmc_EnableIllegalMsgFilter(HVMC hVmc, int bFilterIllegalMsg) {
  if (hVmc) M(hVmc)->EnableFilter(bFilterIllegalMsg);
  return 0;
}

long Vmc_Connect(HVMC hVmc, const char* sIP, unsigned short usPort, unsigned& sServerSock) {
  // With a null handle sServerSock is left unchanged.
  if (hVmc == nullptr) return VMC_ERR_HANDLE;
  return M(hVmc)->Connect(sIP, usPort, sServerSock);
}

long Vmc_DisConnect(HVMC hVmc, unsigned sClient) {
  return hVmc ? M(hVmc)->DisConnect(sClient) : VMC_ERR_HANDLE;
}

long Vmc_SendMsg(HVMC hVmc, unsigned sClient, IDozMsg* pMsg) {
  return hVmc ? M(hVmc)->SendMsg(sClient, pMsg) : VMC_ERR_HANDLE;
}

long Vmc_SendSyncMsg(HVMC hVmc, unsigned sClient, IDozMsg* pMsgSend, IDozMsg** pFeedbackMsg) {
  // The -1 takes the place of the caller's own time-out, which Vmc_SendSyncMsgEx passes through
  // instead.
  return hVmc ? M(hVmc)->SendSyncMsg(sClient, pMsgSend, pFeedbackMsg, -1) : VMC_ERR_HANDLE;
}

long Vmc_SendSyncMsgEx(HVMC hVmc, unsigned sClient, IDozMsg* pMsgSend, IDozMsg** pFeedbackMsg,
                       int nTimeOutSeconds) {
  return hVmc ? M(hVmc)->SendSyncMsg(sClient, pMsgSend, pFeedbackMsg, nTimeOutSeconds)
              : VMC_ERR_HANDLE;
}

int Vmc_GetLastActiveRecvTime(HVMC hVmc, unsigned sClient, ZuSystemTime& st) {
  // A null handle answers 0 and leaves st untouched, so st should be read only after a nonzero
  // answer.
  return hVmc ? M(hVmc)->GetLastActiveRecvTime(sClient, st) : 0;
}
