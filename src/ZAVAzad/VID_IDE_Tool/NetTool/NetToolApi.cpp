// The tool's function interface: NETTool_* over an explicit handle, DAD_AZADoru_* over the
// facade's handle.

#include <new>

#include "VID_IDE_Tool/NetTool/NetToolModule.h"
#include "VID_IDE_Tool/NetTool/NetToolUpDown.h"

using VID_IDE_SDK_TOOL_USE::NetToolUpDown;

namespace {

// What a HANDLE_VID_IDE_Tool points to. The holder owns pTool, and both are allocated together in
// NET_Tool_Create and deleted together in NET_Tool_Destroy, so a handle in use has a non-null
// pTool.
struct VID_IDE_Tool {
  NetToolUpDown* pTool;
};

// Turns a handle into the object behind it. Null is the only value caught here: the cast cannot
// check the type, so a handle must come from NET_Tool_Create and must not have been destroyed yet.
NetToolUpDown* Tool(HANDLE_VID_IDE_Tool h) {
  return h != nullptr ? static_cast<VID_IDE_Tool*>(h)->pTool : nullptr;
}

}  // namespace

// Uses only the network handle; the two integers and the string are ignored. The result is an
// ordinary tool handle, which the NETTool_ functions accept too.
void* NetToolModuleCreate(HANDLE_VID_IDE_SDK net, int, int, const char*) {
  return NET_Tool_Create(net);
}

void NetToolModuleDestroy(void* tool) { NET_Tool_Destroy(tool); }

// Returns null when either allocation fails. The caller owns the handle and gives it back through
// NET_Tool_Destroy.
HANDLE_VID_IDE_Tool NET_Tool_Create(HANDLE_VID_IDE_SDK hNetSdk) {
  VID_IDE_Tool* holder = new (std::nothrow) VID_IDE_Tool;
  if (holder == nullptr) return nullptr;
  holder->pTool = new (std::nothrow) NetToolUpDown(hNetSdk);
  // The holder is released here because the caller gets no handle through which to free it.
  if (holder->pTool == nullptr) {
    delete holder;
    return nullptr;
  }
  return holder;
}

// Null is accepted and does nothing. Calls on the handle are not counted here, so the caller must
// let them finish first and must not use the handle afterwards.
void NET_Tool_Destroy(HANDLE_VID_IDE_Tool hTool) {
  if (hTool == nullptr) return;
  VID_IDE_Tool* holder = static_cast<VID_IDE_Tool*>(hTool);
  // The tool goes first, as its pointer is read from the holder.
  delete holder->pTool;
  delete holder;
}

// As in the other NETTool_ functions, a null handle yields ZU_ErrParamerErr before the remaining
// arguments are looked at; otherwise the tool's own result is returned unchanged.
ZuErr NETTool_RegisterSetUpLoadPath(HANDLE_VID_IDE_Tool hTool, FuncRAZ_AskModeSetPathCB cb,
                                    void* pUserData) {
  NetToolUpDown* t = Tool(hTool);
  return t != nullptr ? t->RegisterSetUpLoadPath(cb, pUserData) : ZU_ErrParamerErr;
}

ZuErr NETTool_RegisterUpLoadEvent(HANDLE_VID_IDE_Tool hTool, FuncRAZ_AskModeEventCB cb,
                                  void* pUserData) {
  NetToolUpDown* t = Tool(hTool);
  return t != nullptr ? t->RegisterUpLoadEvent(cb, pUserData) : ZU_ErrParamerErr;
}

ZuErr NETTool_AskUpLoadSync(HANDLE_VID_IDE_Tool hTool, tagRAZConnHndl hConn,
                            unsigned nProgressBefore, unsigned nProgressSend, unsigned nUpLoadID,
                            const char** szPathArr, int nTimeOut) {
  NetToolUpDown* t = Tool(hTool);
  return t != nullptr ? t->AskUpLoadSync(hConn, nProgressBefore, nProgressSend, nUpLoadID,
                                         szPathArr, nTimeOut)
                      : ZU_ErrParamerErr;
}

ZuErr NETTool_RegisterUpDownAutoPath(HANDLE_VID_IDE_Tool hTool, const char* szFilePath) {
  NetToolUpDown* t = Tool(hTool);
  return t != nullptr ? t->RegisterUpDownAutoPath(szFilePath) : ZU_ErrParamerErr;
}

ZuErr NETTool_AutoDownLoadSync(HANDLE_VID_IDE_Tool hTool, tagRAZConnHndl hConn,
                               const char* szKeyName, const char* szDestPath, int nTimeOut) {
  NetToolUpDown* t = Tool(hTool);
  return t != nullptr ? t->AutoDownLoadSync(hConn, szKeyName, szDestPath, nTimeOut)
                      : ZU_ErrParamerErr;
}

ZuErr NETTool_AutoUpLoadSync(HANDLE_VID_IDE_Tool hTool, tagRAZConnHndl hConn,
                             const char* szKeyName, const char* szSrcPath, int nTimeOut) {
  NetToolUpDown* t = Tool(hTool);
  return t != nullptr ? t->AutoUpLoadSync(hConn, szKeyName, szSrcPath, nTimeOut)
                      : ZU_ErrParamerErr;
}

// The facade's handle is fetched anew on each call and not kept here. While it is null, the call
// ends with ZU_ErrParamerErr.
ZuErr DAD_AZADoru_AskModeRegPathCB(FuncRAZ_AskModeSetPathCB cb, void* pUserData) {
  return NETTool_RegisterSetUpLoadPath(RazFacadeNetTool(), cb, pUserData);
}

ZuErr DAD_AZADoru_AskModeRegEventCB(FuncRAZ_AskModeEventCB cb, void* pUserData) {
  return NETTool_RegisterUpLoadEvent(RazFacadeNetTool(), cb, pUserData);
}

ZuErr DAD_AZADoru_AskModeUpload(tagRAZConnHndl hConn, unsigned nProgressBefore,
                                unsigned nProgressSend, unsigned nUpLoadID,
                                const char** szPathArr, int nTimeOut) {
  return NETTool_AskUpLoadSync(RazFacadeNetTool(), hConn, nProgressBefore, nProgressSend,
                               nUpLoadID, szPathArr, nTimeOut);
}

ZuErr DAD_AZADoru_AutoModeSetConfigFile(const char* szFilePath) {
  return NETTool_RegisterUpDownAutoPath(RazFacadeNetTool(), szFilePath);
}

ZuErr DAD_AZADoru_AutoModeDownload(tagRAZConnHndl hConn, const char* szKeyName,
                                   const char* szDestPath, int nTimeOut) {
  return NETTool_AutoDownLoadSync(RazFacadeNetTool(), hConn, szKeyName, szDestPath, nTimeOut);
}

ZuErr DAD_AZADoru_AutoModeUpload(tagRAZConnHndl hConn, const char* szKeyName,
                                 const char* szSrcPath, int nTimeOut) {
  return NETTool_AutoUpLoadSync(RazFacadeNetTool(), hConn, szKeyName, szSrcPath, nTimeOut);
}
