// The status items' function interface: Status_* over a handle, REV_Azadid_* over the handle
// that VAZ_UVE_Init keeps.

#include <string.h>

#include <new>

#include "REV_Azadid/IVEStatus.h"
#include "SDK/RazSdkModules.h"

namespace REV_AZADID_NAME {

namespace {

// A HANDLE_REV_AZADID points at this wrapper, so callers never hold the address of the status
// object itself.
struct StatusHolder {
  CIVEStatus* pStatus;
};

// A null handle yields a null object, which the Status_* callers turn into ZU_ErrParamerErr. A
// non-null handle is cast unchecked, so it must come from Status_Create and not have been
// destroyed yet.
CIVEStatus* Status(HANDLE_REV_AZADID h) {
  return h != nullptr ? static_cast<StatusHolder*>(h)->pStatus : nullptr;
}

// Looked up again on each call and never cached here; when it yields null, the REV_Azadid_* call
// ends in ZU_ErrParamerErr.
HANDLE_REV_AZADID Global() { return RazSdkModuleHandle(kRazStatus); }

}  // namespace

// Keeps at most n - 1 characters and always terminates. With n = 4 and "abcdef", strnlen stops at
// 4, "abcd" is copied and the last write leaves "abc"; with "ab" the terminator goes to index 2.
char* REV_Azadid_Strncpy(char* dest, const char* src, int n) {
  if (dest == nullptr || src == nullptr || n <= 0) return dest;
  // No zero padding up to n: the value buffer is 64 KiB.
  size_t len = strnlen(src, static_cast<size_t>(n));
  memcpy(dest, src, len);
  if (len < static_cast<size_t>(n)) dest[len] = '\0';
  dest[n - 1] = '\0';
  return dest;
}

HANDLE_REV_AZADID Status_Create(HANDLE_VID_IDE_SDK hNetSdk) {
  StatusHolder* holder = new (std::nothrow) StatusHolder{nullptr};
  if (holder == nullptr) return nullptr;
  holder->pStatus = new (std::nothrow) CIVEStatus(hNetSdk);
  // One path serves both a failed allocation and a failed Init, since deleting a null pointer does
  // nothing.
  if (holder->pStatus == nullptr || holder->pStatus->Init() != ZU_ErrSuccess) {
    delete holder->pStatus;
    delete holder;
    return nullptr;
  }
  return holder;
}

void Status_Destroy(HANDLE_REV_AZADID h) {
  if (h == nullptr) return;
  StatusHolder* holder = static_cast<StatusHolder*>(h);
  // The status object goes first, because the holder has the only pointer to it.
  delete holder->pStatus;
  delete holder;
}

ZuErr Status_RegItemSend(HANDLE_REV_AZADID h, const char* szWndName, const char* szKey,
                         ZuStatusSendCallBack cb, void* pUserData) {
  CIVEStatus* s = Status(h);
  return s != nullptr ? s->RegItemSend(szWndName, szKey, cb, pUserData) : ZU_ErrParamerErr;
}

// An entry is removed by window name and key alone; the callback and user data play no part.
ZuErr Status_UnRegItemSend(HANDLE_REV_AZADID h, const char* szWndName, const char* szKey,
                           ZuStatusSendCallBack, void*) {
  CIVEStatus* s = Status(h);
  return s != nullptr ? s->UnRegItemSend(szWndName, szKey) : ZU_ErrParamerErr;
}

ZuErr Status_RegItemRecv(HANDLE_REV_AZADID h, ZuStatusRecvCallBack cb, void* pUserData) {
  CIVEStatus* s = Status(h);
  return s != nullptr ? s->RegItemRecv(cb, pUserData) : ZU_ErrParamerErr;
}

ZuErr Status_SetValueFormat(HANDLE_REV_AZADID h, tagRAZConnHndl hConn, const char* szWndName,
                            const char* szKey, const char* szFormat, va_list args) {
  CIVEStatus* s = Status(h);
  return s != nullptr ? s->SetValueFormat(hConn, szWndName, szKey, szFormat, args)
                      : ZU_ErrParamerErr;
}

ZuErr Status_RefreshItem(HANDLE_REV_AZADID h, const char* szWndName) {
  CIVEStatus* s = Status(h);
  return s != nullptr ? s->RefreshItem(szWndName) : ZU_ErrParamerErr;
}

ZuErr REV_Azadid_RegItemSend(const char* szWndName, const char* szKey, ZuStatusSendCallBack cb,
                             void* pUserData) {
  return Status_RegItemSend(Global(), szWndName, szKey, cb, pUserData);
}

ZuErr REV_Azadid_UnRegItemSend(const char* szWndName, const char* szKey, ZuStatusSendCallBack cb,
                               void* pUserData) {
  return Status_UnRegItemSend(Global(), szWndName, szKey, cb, pUserData);
}

ZuErr REV_Azadid_RegItemRecv(ZuStatusRecvCallBack cb, void* pUserData) {
  return Status_RegItemRecv(Global(), cb, pUserData);
}

ZuErr REV_Azadid_SetValueFormat(tagRAZConnHndl hConn, const char* szWndName, const char* szKey,
                                const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  // The va_list is consumed further down, so after this call it may only be passed to va_end.
  ZuErr err = Status_SetValueFormat(Global(), hConn, szWndName, szKey, szFormat, args);
  va_end(args);
  return err;
}

ZuErr REV_Azadid_RefreshItem(const char* szWndName) {
  return Status_RefreshItem(Global(), szWndName);
}

}  // namespace REV_AZADID_NAME
