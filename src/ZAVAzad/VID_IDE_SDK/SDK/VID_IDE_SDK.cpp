// The SDK's function interface: NET_* over an explicit network SDK handle, VAZ_UVE_* and
// VID_IDE_* over the process-wide module handles.

#include "raz/VID_IDE_SDK.h"

#include <new>

#include "NetWorkManager/NetWorkManager.h"
#include "SDK/RazSdkModules.h"
#include "DAD_Ezadiz/IVEConfig.h"
#include "raz/RAD_Izovid.h"
#include "raz/REV_Azadid.h"
#include "VID_IDE_Tool/NetTool/NetToolModule.h"

using VID_IDEWORK_MANAGER::CNetWorkManager;

namespace {

// The object behind the opaque handle. NET_Create hands one out only after its manager exists and
// has passed Init, so pManager stays usable from then until NET_Destroy.
struct VID_IDE_SDK {
  CNetWorkManager* pManager;
};

// The cast is unchecked, so h must come from NET_Create and must not have gone through NET_Destroy
// yet. A null handle gives a null manager, and the NET_* functions that need one test for that
// instead of testing the handle.
CNetWorkManager* Manager(HANDLE_VID_IDE_SDK h) {
  return h != nullptr ? static_cast<VID_IDE_SDK*>(h)->pManager : nullptr;
}

// Seconds that NET_SendSyncMsg waits for an answer; NET_SendSyncMsgEx takes the caller's own value
// instead.
const int kSyncTimeout = 5;

}  // namespace

namespace VID_IDEWORK_MANAGER {
// Lets code outside this file reach the manager while the layout of the handle's struct stays
// private here.
CNetWorkManager* NetWorkManagerOf(HANDLE_VID_IDE_SDK h) { return Manager(h); }
}  // namespace VID_IDEWORK_MANAGER

namespace {

// The SDK modules made by VAZ_UVE_Init, in creation order, each given the network SDK handle.
// A module that is not part of this build has no create function: it is neither made nor
// counted in VAZ_UVE_Init's result.
typedef void* (*ModuleCreate)(HANDLE_VID_IDE_SDK net, int nMaxSaveFileDay, int nMaxFileSize,
                              const char* szFilePath);
// Used for both destroy and withdraw; each is called with the handle that the slot's create
// function returned.
typedef void (*ModuleDestroy)(void* module);
// One row per module. A null handle means the module is not made at the moment: VAZ_UVE_Init fills
// such a slot and DestroyModule empties it again.
struct ModuleSlot {
  const char* name;
  ModuleCreate create;
  ModuleDestroy destroy;
  ModuleDestroy withdraw;  // withdraws the module's commands while the network SDK exists
  bool counted;            // part of VAZ_UVE_Init's result
  void* handle;
};

// Passes on the day limit, the size limit and the path. The status and configuration wrappers take
// the same arguments only to fit ModuleCreate, and drop them.
void* CreateLogger(HANDLE_VID_IDE_SDK net, int days, int size, const char* path) {
  return Logger_Create(net, days, size, path);
}
void* CreateStatus(HANDLE_VID_IDE_SDK net, int, int, const char*) {
  return REV_AZADID_NAME::Status_Create(net);
}
void* CreateConfig(HANDLE_VID_IDE_SDK net, int, int, const char*) { return Config_Create(net); }
void DestroyStatus(void* h) { REV_AZADID_NAME::Status_Destroy(h); }

// The values are tied to RazSdkModule because RazSdkModuleHandle uses the caller's number directly
// as an index into s_modules. kModules follows kConfig, which is 3, and so is 4, the size of the
// table. A new module needs a value in both enums, before kModules here.
enum { kLogger = kRazLogger, kStatus = kRazStatus, kNETTool = kRazNETTool, kConfig = kRazConfig,
       kModules };
// The rows are found by position, so they must stand in the order of the enum above. The
// configuration row differs from the others: it has a withdraw function, and it is not counted, so
// VAZ_UVE_Init can return 1 without it.
ModuleSlot s_modules[kModules] = {
    {"logger", CreateLogger, Logger_Destroy, nullptr, true, nullptr},                 // s_hLogger
    {"status", CreateStatus, DestroyStatus, nullptr, true, nullptr},                  // s_hStatus
    {"file transfer", NetToolModuleCreate, NetToolModuleDestroy, nullptr, true, nullptr},  // s_hNETTool
    {"remote configuration", CreateConfig, Config_Destroy, Config_Withdraw, false, nullptr}  // s_hConfig
};

// The handle behind the VAZ_UVE_* and VID_IDE_* functions. It is null before VAZ_UVE_Init and
// after VAZ_UVE_UnInit, and the NET_* functions then answer as for any null handle.
HANDLE_VID_IDE_SDK s_hNetSdk = nullptr;

// The handle is copied and the slot emptied before destroy runs, so a lookup made during the
// destruction already finds null. A second call for the same module finds the empty slot and
// returns.
void DestroyModule(int which) {
  ModuleSlot& m = s_modules[which];
  void* handle = m.handle;
  if (handle == nullptr) return;
  m.handle = nullptr;  // the module's process-wide functions answer 2 from here on
  if (m.destroy != nullptr) m.destroy(handle);
}

}  // namespace

void* RazSdkModuleHandle(int which) {
  // Valid numbers are 0 to 3; -1 or 4 gives null instead of reading outside the table.
  return which >= 0 && which < kModules ? s_modules[which].handle : nullptr;
}

// Null until VAZ_UVE_Init has made the file transfer module, and null again as soon as
// DestroyModule starts on it.
HANDLE_VID_IDE_Tool RazFacadeNetTool() { return s_modules[kNETTool].handle; }

// ---- lower layer ----

HANDLE_VID_IDE_SDK NET_Create(void) {
  // The nothrow form turns a failed allocation into a null handle, which callers have to test for
  // anyway.
  VID_IDE_SDK* sdk = new (std::nothrow) VID_IDE_SDK;
  if (sdk == nullptr) return nullptr;
  sdk->pManager = new (std::nothrow) CNetWorkManager();
  // Init is not reached when the allocation failed, and deleting a null manager does nothing, so
  // this one branch cleans up after both failures. A network that cannot open is left out by Init
  // and shows up later, when NET_Start fails.
  if (sdk->pManager == nullptr || !sdk->pManager->Init()) {
    delete sdk->pManager;
    delete sdk;
    return nullptr;
  }
  return sdk;
}

void NET_Destroy(HANDLE_VID_IDE_SDK h) {
  // Accepting null lets a caller pass on the result of a failed NET_Create.
  if (h == nullptr) return;
  VID_IDE_SDK* sdk = static_cast<VID_IDE_SDK*>(h);
  if (sdk->pManager != nullptr) {
    // UnInit runs while the manager is still a whole object; the delete follows only after it has
    // returned.
    sdk->pManager->UnInit();
    delete sdk->pManager;
  }
  delete sdk;
}

bool NET_Start(HANDLE_VID_IDE_SDK h) {
  CNetWorkManager* m = Manager(h);
  // False stands for a null handle as well as for a failed start. After a failed start the manager
  // has ended every network, so no part of them is left running.
  return m != nullptr && m->Start();
}

void NET_End(HANDLE_VID_IDE_SDK h) {
  CNetWorkManager* m = Manager(h);
  // A null handle is ignored, since there is no result to report it through.
  if (m != nullptr) m->End();
}

ZuErr NET_StartNetWork(HANDLE_VID_IDE_SDK h, const char* szIP, int nPort, __ConnType enType) {
  CNetWorkManager* m = Manager(h);
  // The pattern of most functions below: a null handle answers ZU_ErrParamerErr before any other
  // argument is looked at, and everything else is left to the manager to judge.
  return m != nullptr ? m->StartNetWork(szIP, nPort, enType) : ZU_ErrParamerErr;
}

ZuErr NET_StartNetWorkEx(HANDLE_VID_IDE_SDK h, const char* szIP, int nPort, __ConnType enType,
                         bool bVirtual, const char* szServType) {
  CNetWorkManager* m = Manager(h);
  return m != nullptr ? m->StartNetWorkEx(szIP, nPort, enType, bVirtual, szServType)
                      : ZU_ErrParamerErr;
}

ZuErr NET_EndNetWork(HANDLE_VID_IDE_SDK h, const char* szIP, int nPort, __ConnType enType) {
  CNetWorkManager* m = Manager(h);
  return m != nullptr ? m->EndNetWork(szIP, nPort, enType) : ZU_ErrParamerErr;
}

ZuErr NET_GetAllNetInfo(HANDLE_VID_IDE_SDK h, VID_IdeWorkAddr** pList, int* pCount) {
  CNetWorkManager* m = Manager(h);
  // With a null handle pList and pCount are not written, so the result must be checked before they
  // are read. A list that is returned belongs to the caller until NET_PutAllNetInfo.
  return m != nullptr ? m->GetAllNetInfo(pList, pCount) : ZU_ErrParamerErr;
}

ZuErr NET_PutAllNetInfo(HANDLE_VID_IDE_SDK h, VID_IdeWorkAddr* pList) {
  // The handle is not used: the list is a plain array freed with delete[]. It can therefore be
  // released after NET_Destroy too, and a null list does no harm. Pass the pointer exactly as it
  // was received, and only once.
  CNetWorkManager::PutAllNetInfo(pList);
  return ZU_ErrSuccess;
}

ZuErr NET_GetAllVirServ(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConnTrans,
                        VID_IdeWorkAddr** pList, int* pCount) {
  CNetWorkManager* m = Manager(h);
  return m != nullptr ? m->GetAllVirServ(hConnTrans, pList, pCount) : ZU_ErrParamerErr;
}

ZuErr NET_PutAllVirServList(HANDLE_VID_IDE_SDK h, VID_IdeWorkAddr* pList) {
  // Frees without the handle, as NET_PutAllNetInfo does.
  CNetWorkManager::PutAllVirServList(pList);
  return ZU_ErrSuccess;
}

ZuErr NET_SetNetInfo(HANDLE_VID_IDE_SDK h, const VID_IdeWorkAddr* pOldAddr,
                     const VID_IdeWorkAddr* pNewAddr) {
  CNetWorkManager* m = Manager(h);
  // Either address may be null: VID_IDE_AddNetInfo passes no old address, VID_IDE_DelNetInfo no
  // new one, and VID_IDE_ModNetInfo passes on both.
  return m != nullptr ? m->SetNetInfo(pOldAddr, pNewAddr) : ZU_ErrParamerErr;
}

ZuErr NET_GetConnInfo(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, tagRAZConnInfo* pInfo) {
  CNetWorkManager* m = Manager(h);
  return m != nullptr ? m->GetConnInfo(hConn, pInfo) : ZU_ErrParamerErr;
}

ZuErr NET_GetConnHndls(HANDLE_VID_IDE_SDK h, tagRAZConnHndl** pList, int* pCount) {
  CNetWorkManager* m = Manager(h);
  return m != nullptr ? m->GetConnHndls(pList, pCount) : ZU_ErrParamerErr;
}

ZuErr NET_GetConnHndlsByAddr(HANDLE_VID_IDE_SDK h, const char* szIP, int nPort,
                             __ConnType enType, tagRAZConnHndl** pList, int* pCount) {
  CNetWorkManager* m = Manager(h);
  // Lists from here and from NET_GetConnHndls are released the same way, with NET_PutConnHndls.
  return m != nullptr ? m->GetConnHndls(szIP, nPort, enType, pList, pCount) : ZU_ErrParamerErr;
}

ZuErr NET_PutConnHndls(HANDLE_VID_IDE_SDK h, tagRAZConnHndl* pList) {
  // Frees without the handle, so a list may outlive the network SDK it came from.
  CNetWorkManager::PutConnHndls(pList);
  return ZU_ErrSuccess;
}

ZuErr NET_SendSyncMsg(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                      tagNetDataType dataType, void* pData, MsgCategoray cat, char* feedbackCmd,
                      void** feedbackData, tagNetDataType* feedbackType) {
  return NET_SendSyncMsgEx(h, hConn, szCommand, dataType, pData, cat, feedbackCmd, feedbackData,
                           feedbackType, kSyncTimeout);
}

ZuErr NET_SendSyncMsgEx(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                        tagNetDataType dataType, void* pData, MsgCategoray cat,
                        char* feedbackCmd, void** feedbackData, tagNetDataType* feedbackType,
                        int nTimeOut) {
  CNetWorkManager* m = Manager(h);
  // A negative timeout is refused here, before the manager sees it: -1 answers ZU_ErrParamerErr,
  // while 0 is passed on.
  if (m == nullptr || nTimeOut < 0) return ZU_ErrParamerErr;
  // Feedback data that comes back is released with NET_ReleaseFeedBackNetData, together with the
  // type reported in feedbackType.
  return m->SendSyncMsg(hConn, szCommand, dataType, pData, cat, feedbackCmd, feedbackData,
                        feedbackType, nTimeOut);
}

ZuErr NET_ReleaseFeedBackNetData(void* pData, __NetDataType type) {
  // The data is an untyped pointer, so the caller has to give back the type it was delivered with.
  // No handle is needed.
  return CNetWorkManager::ReleaseFeedBackNetData(pData, type);
}

ZuErr NET_SendMsg(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                  tagNetDataType dataType, void* pData, MsgCategoray cat) {
  CNetWorkManager* m = Manager(h);
  // The null stands for no transfer data; NET_SendMsgEx is the variant that supplies some.
  return m != nullptr ? m->SendMsg(hConn, szCommand, dataType, pData, cat, nullptr)
                      : ZU_ErrParamerErr;
}

ZuErr NET_SendMsgEx(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                    tagNetDataType dataType, void* pData, MsgCategoray cat,
                    tagNetTransferData transfer) {
  CNetWorkManager* m = Manager(h);
  // transfer is this function's own copy, so the pointer given to the manager is good only until
  // the call returns. The message id inside it is itself a pointer and still refers to the
  // caller's memory.
  return m != nullptr ? m->SendMsg(hConn, szCommand, dataType, pData, cat, &transfer)
                      : ZU_ErrParamerErr;
}

ZuErr NET_SendMsgFeedBack(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                          tagNetTransferData transfer, tagNetDataType dataType, void* pData,
                          MsgCategoray cat) {
  CNetWorkManager* m = Manager(h);
  // transfer should be the one the command callback received with the request, because its message
  // id ties the answer to that request.
  return m != nullptr ? m->SendMsgFeedBack(hConn, szCommand, transfer, dataType, pData, cat)
                      : ZU_ErrParamerErr;
}

ZuErr NET_RegisterCommandCB(HANDLE_VID_IDE_SDK h, const char* szCommand, CommandCB cb,
                            void* pUser) {
  CNetWorkManager* m = Manager(h);
  if (m == nullptr) return ZU_ErrParamerErr;
  // The manager's call returns nothing, so success here and in the other register and unregister
  // functions only means that the handle was not null.
  m->RegisterCommandCB(szCommand, cb, pUser);
  return ZU_ErrSuccess;
}

ZuErr NET_UnRegisterCommandCB(HANDLE_VID_IDE_SDK h, const char* szCommand, CommandCB cb,
                              void* pUser) {
  CNetWorkManager* m = Manager(h);
  if (m == nullptr) return ZU_ErrParamerErr;
  m->UnRegisterCommandCB(szCommand, cb, pUser);
  return ZU_ErrSuccess;
}

ZuErr NET_RegisterPortCommandCB(HANDLE_VID_IDE_SDK h, int nPort, const char* szCommand,
                                CommandCB cb, void* pUser) {
  CNetWorkManager* m = Manager(h);
  if (m == nullptr) return ZU_ErrParamerErr;
  // The same port, command, callback and user pointer are what the matching unregister call passes
  // to the manager.
  m->RegisterPortCommandCB(nPort, szCommand, cb, pUser);
  return ZU_ErrSuccess;
}

ZuErr NET_UnRegisterPortCommandCB(HANDLE_VID_IDE_SDK h, int nPort, const char* szCommand,
                                  CommandCB cb, void* pUser) {
  CNetWorkManager* m = Manager(h);
  if (m == nullptr) return ZU_ErrParamerErr;
  m->UnRegisterPortCommandCB(nPort, szCommand, cb, pUser);
  return ZU_ErrSuccess;
}

ZuErr NET_UnRegisterPortCommandCBWait(HANDLE_VID_IDE_SDK h, int nPort, const char* szCommand,
                                      CommandCB cb, void* pUser) {
  CNetWorkManager* m = Manager(h);
  if (m == nullptr) return ZU_ErrParamerErr;
  // Offered only over an explicit handle; the VID_IDE_* functions have no counterpart to it.
  m->UnRegisterPortCommandCBWait(nPort, szCommand, cb, pUser);
  return ZU_ErrSuccess;
}

ZuErr NET_RegisterForwordCB(HANDLE_VID_IDE_SDK h, CommandForwardCB cb, void* pUser) {
  CNetWorkManager* m = Manager(h);
  if (m == nullptr) return ZU_ErrParamerErr;
  m->RegisterForwordCB(cb, pUser);
  return ZU_ErrSuccess;
}

// ---- life cycle ----

int VAZ_UVE_Init(int nMaxSaveFileDay, int nMaxFileSize, const char* szFilePath) {
  // The network SDK comes first because each module is given its handle. A repeated call keeps
  // what exists and makes only what is missing: if only the status module failed the first time,
  // the second call tries that one alone and returns 1 once it succeeds.
  if (s_hNetSdk == nullptr) s_hNetSdk = NET_Create();
  bool all = s_hNetSdk != nullptr;
  for (ModuleSlot& m : s_modules) {
    if (m.create == nullptr) continue;  // not part of this build
    // The limits and the path reach only modules made by this call; one that already exists keeps
    // what it was created with.
    if (m.handle == nullptr) m.handle = m.create(s_hNetSdk, nMaxSaveFileDay, nMaxFileSize, szFilePath);
    // A failure does not end the loop. Later modules are still tried, and whatever was made stays
    // until VAZ_UVE_UnInit, even when the result is 0.
    if (m.counted && m.handle == nullptr) all = false;
  }
  return all ? 1 : 0;
}

void VAZ_UVE_UnInit(void) {
  // Dispatch stops first: with the networks gone no command reaches a module being destroyed,
  // while the manager stays so that module threads still sending get 4.
  CNetWorkManager* manager = Manager(s_hNetSdk);
  if (manager != nullptr) manager->CloseAllNetWorks();
  // These three go in the reverse of their creation order, and before NET_Destroy, so the network
  // handle they were given is still valid while they shut down.
  DestroyModule(kNETTool);
  DestroyModule(kStatus);
  DestroyModule(kLogger);
  // The remote configuration outlives the network SDK; its commands go before the registry.
  if (s_modules[kConfig].handle != nullptr) s_modules[kConfig].withdraw(s_modules[kConfig].handle);
  // NET_Destroy deletes the manager together with its registry, so the manager pointer fetched
  // above must not be used after this.
  if (s_hNetSdk != nullptr) {
    NET_Destroy(s_hNetSdk);
    // Cleared so that a later VAZ_UVE_Init builds a new network SDK.
    s_hNetSdk = nullptr;
  }
  // Until this call RazSdkModuleHandle still returned the configuration's handle, unlike those of
  // the other modules. Nothing happens if the module was never made.
  DestroyModule(kConfig);
}

// Also 0 when VAZ_UVE_Init has not made the network SDK, because NET_Start answers false for a
// null handle.
int VAZ_UVE_Start(void) { return NET_Start(s_hNetSdk) ? 1 : 0; }

void VAZ_UVE_End(void) { NET_End(s_hNetSdk); }

ZuErr VAZ_UVE_StartNetWork(const char* szIP, int nPort, __ConnType enType) {
  // Outside the time between VAZ_UVE_Init and VAZ_UVE_UnInit the handle is null and this answers
  // ZU_ErrParamerErr, as do the other wrappers that need the manager.
  return NET_StartNetWork(s_hNetSdk, szIP, nPort, enType);
}

ZuErr VAZ_UVE_StartNetWorkEx(const char* szIP, int nPort, __ConnType enType, bool bVirtual,
                             const char* szServType) {
  return NET_StartNetWorkEx(s_hNetSdk, szIP, nPort, enType, bVirtual, szServType);
}

ZuErr VAZ_UVE_EndNetWork(const char* szIP, int nPort, __ConnType enType) {
  return NET_EndNetWork(s_hNetSdk, szIP, nPort, enType);
}

// ---- network functions over the process-wide handle ----

ZuErr VID_IDE_GetAllNetInfo(VID_IdeWorkAddr** pList, int* pCount) {
  return NET_GetAllNetInfo(s_hNetSdk, pList, pCount);
}

// Works after VAZ_UVE_UnInit as well, since the release does not use the handle.
ZuErr VID_IDE_PutAllNetInfo(VID_IdeWorkAddr* pList) { return NET_PutAllNetInfo(s_hNetSdk, pList); }

ZuErr VID_IDE_GetAllVirServ(tagRAZConnHndl hConnTrans, VID_IdeWorkAddr** pList, int* pCount) {
  return NET_GetAllVirServ(s_hNetSdk, hConnTrans, pList, pCount);
}

ZuErr VID_IDE_PutAllVirServList(VID_IdeWorkAddr* pList) {
  return NET_PutAllVirServList(s_hNetSdk, pList);
}

ZuErr VID_IDE_AddNetInfo(const VID_IdeWorkAddr* pNewAddr) {
  // No old address: the record is new.
  return NET_SetNetInfo(s_hNetSdk, nullptr, pNewAddr);
}

ZuErr VID_IDE_DelNetInfo(const VID_IdeWorkAddr* pOldAddr) {
  // No new address: the old record goes without a replacement.
  return NET_SetNetInfo(s_hNetSdk, pOldAddr, nullptr);
}

ZuErr VID_IDE_ModNetInfo(const VID_IdeWorkAddr* pOldAddr, const VID_IdeWorkAddr* pNewAddr) {
  return NET_SetNetInfo(s_hNetSdk, pOldAddr, pNewAddr);
}

ZuErr VID_IDE_GetConnInfo(tagRAZConnHndl hConn, tagRAZConnInfo* pInfo) {
  return NET_GetConnInfo(s_hNetSdk, hConn, pInfo);
}

ZuErr VID_IDE_GetConnHndls(tagRAZConnHndl** pList, int* pCount) {
  return NET_GetConnHndls(s_hNetSdk, pList, pCount);
}

ZuErr VID_IDE_GetConnHndlsByAddr(const char* szIP, int nPort, __ConnType enType,
                                 tagRAZConnHndl** pList, int* pCount) {
  return NET_GetConnHndlsByAddr(s_hNetSdk, szIP, nPort, enType, pList, pCount);
}

ZuErr VID_IDE_PutConnHndls(tagRAZConnHndl* pList) { return NET_PutConnHndls(s_hNetSdk, pList); }

ZuErr VID_IDE_SendSyncMsg(tagRAZConnHndl hConn, const char* szCommand, tagNetDataType dataType,
                          void* pData, MsgCategoray cat, char* feedbackCmd, void** feedbackData,
                          tagNetDataType* feedbackType) {
  return NET_SendSyncMsg(s_hNetSdk, hConn, szCommand, dataType, pData, cat, feedbackCmd,
                         feedbackData, feedbackType);
}

ZuErr VID_IDE_SendSyncMsgEx(tagRAZConnHndl hConn, const char* szCommand,
                            tagNetDataType dataType, void* pData, MsgCategoray cat,
                            char* feedbackCmd, void** feedbackData,
                            tagNetDataType* feedbackType, int nTimeOut) {
  return NET_SendSyncMsgEx(s_hNetSdk, hConn, szCommand, dataType, pData, cat, feedbackCmd,
                           feedbackData, feedbackType, nTimeOut);
}

ZuErr VID_IDE_ReleaseFeedBackNetData(void* pData, __NetDataType type) {
  return NET_ReleaseFeedBackNetData(pData, type);
}

ZuErr VID_IDE_SendMsg(tagRAZConnHndl hConn, const char* szCommand, tagNetDataType dataType,
                      void* pData, MsgCategoray cat) {
  return NET_SendMsg(s_hNetSdk, hConn, szCommand, dataType, pData, cat);
}

ZuErr VID_IDE_SendMsgEx(tagRAZConnHndl hConn, const char* szCommand, tagNetDataType dataType,
                        void* pData, MsgCategoray cat, tagNetTransferData transfer) {
  return NET_SendMsgEx(s_hNetSdk, hConn, szCommand, dataType, pData, cat, transfer);
}

ZuErr VID_IDE_SendMsgFeedBack(tagRAZConnHndl hConn, const char* szCommand,
                              tagNetTransferData transfer, tagNetDataType dataType, void* pData,
                              MsgCategoray cat) {
  return NET_SendMsgFeedBack(s_hNetSdk, hConn, szCommand, transfer, dataType, pData, cat);
}

void VID_IDE_RegisterCommandCB(const char* szCommand, CommandCB cb, void* pUser) {
  // Registers through the port variant with port 0. VID_IDE_UnRegisterCommandCB uses 0 as well, so
  // the two must be changed together. VAZ_UVE_Init has to come first: with a null handle nothing
  // is registered, and a void function cannot report that.
  NET_RegisterPortCommandCB(s_hNetSdk, 0, szCommand, cb, pUser);
}

void VID_IDE_UnRegisterCommandCB(const char* szCommand, CommandCB cb, void* pUser) {
  NET_UnRegisterPortCommandCB(s_hNetSdk, 0, szCommand, cb, pUser);
}

void VID_IDE_RegisterPortCommandCB(int nPort, const char* szCommand, CommandCB cb, void* pUser) {
  NET_RegisterPortCommandCB(s_hNetSdk, nPort, szCommand, cb, pUser);
}

void VID_IDE_UnRegisterPortCommandCB(int nPort, const char* szCommand, CommandCB cb,
                                     void* pUser) {
  NET_UnRegisterPortCommandCB(s_hNetSdk, nPort, szCommand, cb, pUser);
}

void VID_IDE_RegisterForwordCB(CommandForwardCB cb, void* pUser) {
  NET_RegisterForwordCB(s_hNetSdk, cb, pUser);
}

void VID_IDE_RegisterCommandCB2(const char* szCommand, CommandCB cb, void* pUser) {
  // The functions ending in 2 only forward to those without it and share their registrations, so a
  // callback registered under one name can be removed under the other.
  VID_IDE_RegisterCommandCB(szCommand, cb, pUser);
}

void VID_IDE_UnRegisterCommandCB2(const char* szCommand, CommandCB cb, void* pUser) {
  VID_IDE_UnRegisterCommandCB(szCommand, cb, pUser);
}

void VID_IDE_RegisterPortCommandCB2(int nPort, const char* szCommand, CommandCB cb,
                                    void* pUser) {
  VID_IDE_RegisterPortCommandCB(nPort, szCommand, cb, pUser);
}

void VID_IDE_UnRegisterPortCommandCB2(int nPort, const char* szCommand, CommandCB cb,
                                      void* pUser) {
  VID_IDE_UnRegisterPortCommandCB(nPort, szCommand, cb, pUser);
}

void VID_IDE_RegisterForwordCB2(CommandForwardCB cb, void* pUser) {
  VID_IDE_RegisterForwordCB(cb, pUser);
}
