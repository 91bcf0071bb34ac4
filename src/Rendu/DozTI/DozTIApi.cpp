// The plain function interface of the terminal: each function checks its handle and forwards
// one call.
#include <new>

#include "DozTIManager.h"
#include "raz/DozTI.h"

ITIUserApp::~ITIUserApp() {}

namespace {
// The handle is the manager's own address, cast without a type check. A null handle stays null, so
// the functions below test it before they call through it.
CDozTIManager* T(HVASTI h) { return static_cast<CDozTIManager*>(h); }
}  // namespace

HVASTI DozTI_Create(long lPort, ITIUserApp* pTIUserApp) {
  // The non-throwing form turns a failed allocation into a null handle, which the other functions
  // accept. The result of Initialize is dropped, so a non-null handle does not prove that a centre
  // exists.
  CDozTIManager* ti = new (std::nothrow) CDozTIManager();
  if (ti != nullptr) ti->Initialize(lPort, pTIUserApp);  // without a centre it does nothing
  return ti;
}

// Deleting null does nothing. Otherwise the destructor runs UnInitialize before the memory goes.
void DozTI_Destroy(HVASTI hTI) { delete T(hTI); }

IDozMsgFactory* DozTI_GetIDozMsgFactory(HVASTI hTI) { return hTI ? T(hTI)->Factory() : nullptr; }

void DozTI_SetNetConfig(HVASTI hTI, unsigned long ulTimeOutSeconds, unsigned nPackSize,
                        int bIsSpaicalNetMode) {
  if (hTI) T(hTI)->SetNetConfig(ulTimeOutSeconds, nPackSize, bIsSpaicalNetMode);
}

void DozTI_SetAskAliveEnable(HVASTI hTI, int bEnable) {
  if (hTI) T(hTI)->SetAskAliveEnable(bEnable);
}

void DozTI_SetServerInfo(HVASTI hTI, const char* szIP, unsigned short usPort) {
  if (hTI) T(hTI)->SetServerInfo(szIP, usPort);
}

// Answers 1 without connecting when a server link already exists.
int DozTI_ConnectServerSync(HVASTI hTI, const char* szIP, unsigned short usPort) {
  return hTI ? T(hTI)->ConnectServerSync(szIP, usPort) : 0;
}

void DozTI_SendMsg(HVASTI hTI, IDozMsg* pVMsg) {
  if (hTI) T(hTI)->SendMsg(pVMsg, T(hTI)->ServerSocket());
}

void DozTI_SendMsgEx(HVASTI hTI, IDozMsg* pMsg, unsigned sClient) {
  if (hTI) T(hTI)->SendMsg(pMsg, sClient);
}

int DozTI_SendSyncMsg(HVASTI hTI, IDozMsg* pMsgSend, IDozMsg** pMsgRecv) {
  if (hTI == nullptr || !T(hTI)->IsServerConnected()) return 0;
  // Client 0 makes the manager pick the current server socket; -1 is handed on as the timeout.
  return T(hTI)->SendSyncMsg(pMsgSend, pMsgRecv, 0, -1);
}

int DozTI_SendSyncMsgEx(HVASTI hTI, IDozMsg* pMsgSend, IDozMsg** pMsgRecv, unsigned sClient,
                        int nTimeOutSeconds) {
  // There is no link check here, and an sClient of 0 again means the server.
  return hTI ? T(hTI)->SendSyncMsg(pMsgSend, pMsgRecv, sClient, nTimeOutSeconds) : 0;
}

void DozTI_GetServerSocket(HVASTI hTI, unsigned& sSocketServer) {
  sSocketServer = hTI ? T(hTI)->ServerSocket() : static_cast<unsigned>(-1);
}

int DozTI_IsServerConnected(HVASTI hTI) { return hTI ? T(hTI)->IsServerConnected() : 0; }

void DozTI_SetDefaultMsgType(HVASTI hTI, MsgPackType nPackType) {
  if (hTI) T(hTI)->SetDefaultMsgType(nPackType);
}
