// Plain function interface of the KNet transport.

#include <new>

#include "network/ZuKNet.h"
#include "network/knet_linux/MySelect.h"

namespace {
IKNet* K(HKELM_NET h) { return static_cast<IKNet*>(h); }
// The dynamic_cast gives null for a handle whose object is some other IKNet, so the two delivery
// functions that use this become no-ops instead of calling into the wrong type.
CMySelect* Object(HKELM_NET h) { return h == nullptr ? nullptr : dynamic_cast<CMySelect*>(K(h)); }
const unsigned int kNoSocket = 0xFFFFFFFFu;
}  // namespace

HKELM_NET zuCreateKNet(KNetProcessRecvData* pProcessRecvData, int iListenPort, void* pInvoker) {
  // The nothrow form turns a failed allocation into a null handle, the same answer a failed Init
  // gives, so callers test for one thing only.
  CMySelect* obj = new (std::nothrow) CMySelect;
  if (obj == nullptr) return nullptr;
  IKNet* k = static_cast<IKNet*>(obj);
  // An object whose Init failed is deleted here without UnInit and never reaches the caller.
  if (!k->Init(pProcessRecvData, iListenPort, pInvoker)) {
    delete obj;
    return nullptr;
  }
  // The handle must carry the IKNet pointer, not the CMySelect one, because K() casts it straight
  // back to IKNet without any check.
  return k;
}

void zuDestroyKNet(HKELM_NET handle) {
  if (handle == nullptr) return;
  IKNet* k = K(handle);
  // UnInit runs while the object is still whole; the handle is dead after the delete, and no copy
  // of it may be used again.
  k->UnInit();
  delete k;
}

int zuNetConnect(HKELM_NET handle, unsigned long sIP, int nPort, const unsigned int& sConnectedClient) {
  // A null handle returns before the output is written, so sConnectedClient then keeps whatever
  // the caller had in it.
  if (handle == nullptr) return 0;
  unsigned int s = kNoSocket;
  int r = K(handle)->Connect(sIP, nPort, s);
  // Whatever Connect left in s, a failed call reports the all-ones value, so the caller cannot
  // take a stale number for a live socket.
  if (!r) s = kNoSocket;
  // Declared const for the callers' sake; it is the call's output all the same.
  const_cast<unsigned int&>(sConnectedClient) = s;
  return r;
}

void zuNetSendWithNetSequence(HKELM_NET handle, int bSendWithNetSequence) {
  if (handle == nullptr) return;
  K(handle)->SendWithNetSequence(bSendWithNetSequence);
}

int zuNetSendMsg(HKELM_NET handle, unsigned int sClient, char* pData, unsigned long Length) {
  if (handle == nullptr) return 0;
  return K(handle)->SendMsg(sClient, pData, Length);
}

int zuNetSetSendQueLength(HKELM_NET handle, int length) {
  if (handle == nullptr) return 0;
  // The setter's outcome is not looked at: 1 says only that the handle was not null.
  K(handle)->SetSendQueueMaxLength(length);
  return 1;
}

int zuNetSendMsgSync(HKELM_NET handle, unsigned int sClient, char* pData, unsigned long Length) {
  if (handle == nullptr) return 0;
  return K(handle)->SendMsgSync(sClient, pData, Length);
}

int zuNetSendMsgToAll(HKELM_NET handle, char* pData, unsigned long Length) {
  if (handle == nullptr) return 0;
  return K(handle)->SendMsgToAll(pData, Length);
}

int zuNetSendMsgToOther(HKELM_NET handle, unsigned int ExceptSocket, char* pData, unsigned long Length) {
  if (handle == nullptr) return 0;
  return K(handle)->SendMsgToOther(ExceptSocket, pData, Length);
}

int zuNetDisConnectClient(HKELM_NET handle, unsigned int sClient) {
  if (handle == nullptr) return 0;
  return K(handle)->DisConnectClient(sClient);
}

int zuNetGetStatus(HKELM_NET handle, int nStatusType, void* pValueBuf, int nValueBufSize,
                   const int& nValueBytes, const int& nValueDataType, unsigned int sClient) {
  if (handle == nullptr) return 0;
  // Both const references are outputs as well, so the caller has to pass real, writable int
  // variables; a literal would bind to a temporary and the answer would be lost.
  return K(handle)->GetStatus(nStatusType, pValueBuf, nValueBufSize, const_cast<int&>(nValueBytes),
                              const_cast<int&>(nValueDataType), sClient);
}

unsigned long long zuNetHoldDelivered(HKELM_NET handle, unsigned int sClient, unsigned long nBytes) {
  CMySelect* obj = Object(handle);
  // 0 is the answer for a null handle or an object that is not a CMySelect, and
  // zuNetReleaseDelivered does nothing in those same cases.
  return obj == nullptr ? 0 : obj->HoldDelivered(sClient, nBytes);
}

void zuNetReleaseDelivered(HKELM_NET handle, unsigned long long ticket, unsigned long nBytes) {
  CMySelect* obj = Object(handle);
  if (obj != nullptr) obj->ReleaseDelivered(ticket, nBytes);
}
