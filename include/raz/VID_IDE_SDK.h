#ifndef ZU_RAZ_VID_IDE_SDK_H
#define ZU_RAZ_VID_IDE_SDK_H

// The device SDK's function interface in two layers. NET_* works on an explicit network SDK
// handle (made by NET_Create); VAZ_UVE_* and VID_IDE_* keep one process-wide set of module
// handles made by VAZ_UVE_Init and forward to NET_* with them. Results are ZuErr codes unless
// stated; every NET_* function answers 2 for a null handle, and every VID_IDE_* function
// called before VAZ_UVE_Init or after VAZ_UVE_UnInit answers 2 (false, nothing, NULL).
//
// Replying to a request: a command callback passes the transfer data it received, unchanged,
// to VID_IDE_SendMsgFeedBack with the connection it received; the reply carries the request's
// id and wakes the peer's synchronous sender. Message data is a common object (HCommonObj)
// sent in its binary form; pack types 1 and 2 are accepted, any other answers 5.
//
// Threads of the callbacks (CommandCB, CommandForwardCB; raz/RazNetWork.h):
//   - received commands: one of the network's three dispatch threads, so up to three calls run
//     at once, also for one connection: callbacks must be thread-safe;
//   - RAZ_EVENT_COMMAND_ADDCONN: the network's transport thread for an accepted connection, its
//     connect thread for a client's connection;
//   - RAZ_EVENT_COMMAND_DELCONN: the transport thread when a connection closes, the caller's
//     thread when the program ends a client network.
// The SDK holds none of its locks during a callback. A callback may send (VID_IDE_SendMsg,
// VID_IDE_SendMsgFeedBack) and may register or unregister commands. It must not end networks
// or the SDK (VAZ_UVE_End, VAZ_UVE_EndNetWork, VAZ_UVE_UnInit, NET_Destroy): those wait for the
// very threads the callback runs on. A callback that blocks holds its thread: three blocked
// command callbacks stop the network's deliveries, replies included, and a blocked
// ADDCONN/DELCONN callback its connection handling. So a command callback may wait in
// VID_IDE_SendSyncMsg on the same network only while another dispatch thread is free to take
// the reply; three waiting at once each run into their time-out.
//
// SIGPIPE: the libraries write their sockets with MSG_NOSIGNAL, so a peer that closed gives a
// failed send, never the signal; a program need not ignore SIGPIPE for them.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "raz/RazNetWork.h"

typedef void* HANDLE_VID_IDE_SDK;

ZU_BEGIN_C

// ---- life cycle (process-wide handles) ----
// Creates, each only once: the network SDK (networks from "config.xml" in the working
// directory; a commented sample is among the examples of the -dev package) and the SDK
// modules. Non-zero when every module exists. The three arguments are the SDK logger's:
//   nMaxSaveFileDay  days: a day folder of the log root ("YYYY-MM-DD") older than this is
//                    removed (checked about once a minute);
//   nMaxFileSize     bytes: a log file that has reached this size is renamed (with the time
//                    of day appended) before the next line is written; 0 renames at every line;
//   szFilePath       the log root folder; NULL means the working directory ("."). It is
//                    created when missing.
ZU_API int VAZ_UVE_Init(int nMaxSaveFileDay, int nMaxFileSize, const char* szFilePath);
// Stops the networks, then destroys the modules, the network SDK and the remote configuration.
ZU_API void VAZ_UVE_UnInit(void);
// 1 when every network started; else every network is ended and 0.
ZU_API int VAZ_UVE_Start(void);
// Every network reports every connection removed; networks cannot be started again.
ZU_API void VAZ_UVE_End(void);
ZU_API ZuErr VAZ_UVE_StartNetWork(const char* szIP, int nPort, __ConnType enType);
ZU_API ZuErr VAZ_UVE_StartNetWorkEx(const char* szIP, int nPort, __ConnType enType,
                                    bool bVirtual, const char* szServType);
ZU_API ZuErr VAZ_UVE_EndNetWork(const char* szIP, int nPort, __ConnType enType);

// ---- network functions (process-wide handles) ----
// The CONN records of "config.xml" in file order (6 when the file cannot be read), in a new
// array freed with VID_IDE_PutAllNetInfo (NULL and 0 when none is left). A record whose network
// failed to open in this SDK is left out rather than listed as if it ran: a PORT that is no
// number or is outside 1-65535, a server that could not listen (so after VAZ_UVE_Start
// answered 0 for such a network it is not listed), also an address VAZ_UVE_StartNetWork could
// not open. It stays in the file, where VID_IDE_ModNetInfo and VID_IDE_DelNetInfo still find it
// by its address, and is listed again once VAZ_UVE_StartNetWork opened a network of that
// address. The other records are listed whether their networks run or not (ended, or added to
// the file since).
ZU_API ZuErr VID_IDE_GetAllNetInfo(VID_IdeWorkAddr** pList, int* pCount);
ZU_API ZuErr VID_IDE_PutAllNetInfo(VID_IdeWorkAddr* pList);
ZU_API ZuErr VID_IDE_GetAllVirServ(tagRAZConnHndl hConnTrans, VID_IdeWorkAddr** pList,
                                   int* pCount);
ZU_API ZuErr VID_IDE_PutAllVirServList(VID_IdeWorkAddr* pList);
ZU_API ZuErr VID_IDE_AddNetInfo(const VID_IdeWorkAddr* pNewAddr);
ZU_API ZuErr VID_IDE_DelNetInfo(const VID_IdeWorkAddr* pOldAddr);
ZU_API ZuErr VID_IDE_ModNetInfo(const VID_IdeWorkAddr* pOldAddr, const VID_IdeWorkAddr* pNewAddr);
ZU_API ZuErr VID_IDE_GetConnInfo(tagRAZConnHndl hConn, tagRAZConnInfo* pInfo);
ZU_API ZuErr VID_IDE_GetConnHndls(tagRAZConnHndl** pList, int* pCount);
ZU_API ZuErr VID_IDE_GetConnHndlsByAddr(const char* szIP, int nPort, __ConnType enType,
                                        tagRAZConnHndl** pList, int* pCount);
ZU_API ZuErr VID_IDE_PutConnHndls(tagRAZConnHndl* pList);
// Waits 5 s for the reply. feedbackCmd: NULL or at least 32 bytes; feedbackData receives a
// copy of the reply's content, freed with VID_IDE_ReleaseFeedBackNetData.
ZU_API ZuErr VID_IDE_SendSyncMsg(tagRAZConnHndl hConn, const char* szCommand,
                                 tagNetDataType dataType, void* pData, MsgCategoray cat,
                                 char* feedbackCmd, void** feedbackData,
                                 tagNetDataType* feedbackType);
// As VID_IDE_SendSyncMsg, waiting nTimeOut seconds; a negative time-out answers 2.
ZU_API ZuErr VID_IDE_SendSyncMsgEx(tagRAZConnHndl hConn, const char* szCommand,
                                   tagNetDataType dataType, void* pData, MsgCategoray cat,
                                   char* feedbackCmd, void** feedbackData,
                                   tagNetDataType* feedbackType, int nTimeOut);
ZU_API ZuErr VID_IDE_ReleaseFeedBackNetData(void* pData, __NetDataType type);
ZU_API ZuErr VID_IDE_SendMsg(tagRAZConnHndl hConn, const char* szCommand,
                             tagNetDataType dataType, void* pData, MsgCategoray cat);
ZU_API ZuErr VID_IDE_SendMsgEx(tagRAZConnHndl hConn, const char* szCommand,
                               tagNetDataType dataType, void* pData, MsgCategoray cat,
                               tagNetTransferData transfer);
ZU_API ZuErr VID_IDE_SendMsgFeedBack(tagRAZConnHndl hConn, const char* szCommand,
                                     tagNetTransferData transfer, tagNetDataType dataType,
                                     void* pData, MsgCategoray cat);
// Registering commands: call VAZ_UVE_Init first. A registration made before it (or after
// VAZ_UVE_UnInit) is dropped without a word, since these functions return nothing: the
// command is then unknown, and a peer that sends it with VID_IDE_SendSyncMsg waits its whole
// 5 s for an answer of 18 (ZU_ErrTimeOut). Register before
// VAZ_UVE_Start so that no request arrives before its handler.
ZU_API void VID_IDE_RegisterCommandCB(const char* szCommand, CommandCB cb, void* pUser);
ZU_API void VID_IDE_UnRegisterCommandCB(const char* szCommand, CommandCB cb, void* pUser);
ZU_API void VID_IDE_RegisterPortCommandCB(int nPort, const char* szCommand, CommandCB cb,
                                          void* pUser);
ZU_API void VID_IDE_UnRegisterPortCommandCB(int nPort, const char* szCommand, CommandCB cb,
                                            void* pUser);
ZU_API void VID_IDE_RegisterForwordCB(CommandForwardCB cb, void* pUser);
ZU_API void VID_IDE_RegisterCommandCB2(const char* szCommand, CommandCB cb, void* pUser);
ZU_API void VID_IDE_UnRegisterCommandCB2(const char* szCommand, CommandCB cb, void* pUser);
ZU_API void VID_IDE_RegisterPortCommandCB2(int nPort, const char* szCommand, CommandCB cb,
                                           void* pUser);
ZU_API void VID_IDE_UnRegisterPortCommandCB2(int nPort, const char* szCommand, CommandCB cb,
                                             void* pUser);
ZU_API void VID_IDE_RegisterForwordCB2(CommandForwardCB cb, void* pUser);

// ---- lower layer (explicit network SDK handle) ----
// Reads "config.xml" and opens every configured network; NULL on failure.
ZU_API HANDLE_VID_IDE_SDK NET_Create(void);
ZU_API void NET_Destroy(HANDLE_VID_IDE_SDK h);
ZU_API bool NET_Start(HANDLE_VID_IDE_SDK h);
ZU_API void NET_End(HANDLE_VID_IDE_SDK h);
ZU_API ZuErr NET_StartNetWork(HANDLE_VID_IDE_SDK h, const char* szIP, int nPort,
                              __ConnType enType);
ZU_API ZuErr NET_StartNetWorkEx(HANDLE_VID_IDE_SDK h, const char* szIP, int nPort,
                                __ConnType enType, bool bVirtual, const char* szServType);
ZU_API ZuErr NET_EndNetWork(HANDLE_VID_IDE_SDK h, const char* szIP, int nPort,
                            __ConnType enType);
// As VID_IDE_GetAllNetInfo, leaving out the networks that failed to open in this handle.
ZU_API ZuErr NET_GetAllNetInfo(HANDLE_VID_IDE_SDK h, VID_IdeWorkAddr** pList, int* pCount);
ZU_API ZuErr NET_PutAllNetInfo(HANDLE_VID_IDE_SDK h, VID_IdeWorkAddr* pList);
ZU_API ZuErr NET_GetAllVirServ(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConnTrans,
                               VID_IdeWorkAddr** pList, int* pCount);
ZU_API ZuErr NET_PutAllVirServList(HANDLE_VID_IDE_SDK h, VID_IdeWorkAddr* pList);
ZU_API ZuErr NET_SetNetInfo(HANDLE_VID_IDE_SDK h, const VID_IdeWorkAddr* pOldAddr,
                            const VID_IdeWorkAddr* pNewAddr);
ZU_API ZuErr NET_GetConnInfo(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, tagRAZConnInfo* pInfo);
ZU_API ZuErr NET_GetConnHndls(HANDLE_VID_IDE_SDK h, tagRAZConnHndl** pList, int* pCount);
ZU_API ZuErr NET_GetConnHndlsByAddr(HANDLE_VID_IDE_SDK h, const char* szIP, int nPort,
                                    __ConnType enType, tagRAZConnHndl** pList, int* pCount);
ZU_API ZuErr NET_PutConnHndls(HANDLE_VID_IDE_SDK h, tagRAZConnHndl* pList);
ZU_API ZuErr NET_SendSyncMsg(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                             tagNetDataType dataType, void* pData, MsgCategoray cat,
                             char* feedbackCmd, void** feedbackData,
                             tagNetDataType* feedbackType);
ZU_API ZuErr NET_SendSyncMsgEx(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                               tagNetDataType dataType, void* pData, MsgCategoray cat,
                               char* feedbackCmd, void** feedbackData,
                               tagNetDataType* feedbackType, int nTimeOut);
ZU_API ZuErr NET_ReleaseFeedBackNetData(void* pData, __NetDataType type);
ZU_API ZuErr NET_SendMsg(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                         tagNetDataType dataType, void* pData, MsgCategoray cat);
ZU_API ZuErr NET_SendMsgEx(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn, const char* szCommand,
                           tagNetDataType dataType, void* pData, MsgCategoray cat,
                           tagNetTransferData transfer);
ZU_API ZuErr NET_SendMsgFeedBack(HANDLE_VID_IDE_SDK h, tagRAZConnHndl hConn,
                                 const char* szCommand, tagNetTransferData transfer,
                                 tagNetDataType dataType, void* pData, MsgCategoray cat);
ZU_API ZuErr NET_RegisterCommandCB(HANDLE_VID_IDE_SDK h, const char* szCommand, CommandCB cb,
                                   void* pUser);
ZU_API ZuErr NET_UnRegisterCommandCB(HANDLE_VID_IDE_SDK h, const char* szCommand, CommandCB cb,
                                     void* pUser);
ZU_API ZuErr NET_RegisterPortCommandCB(HANDLE_VID_IDE_SDK h, int nPort, const char* szCommand,
                                       CommandCB cb, void* pUser);
ZU_API ZuErr NET_UnRegisterPortCommandCB(HANDLE_VID_IDE_SDK h, int nPort,
                                         const char* szCommand, CommandCB cb, void* pUser);
// Unregisters and then waits until no call of that registration is running on another
// thread; after it returns the callback is not called again. For modules that free their
// user data next.
ZU_API ZuErr NET_UnRegisterPortCommandCBWait(HANDLE_VID_IDE_SDK h, int nPort,
                                             const char* szCommand, CommandCB cb, void* pUser);
ZU_API ZuErr NET_RegisterForwordCB(HANDLE_VID_IDE_SDK h, CommandForwardCB cb, void* pUser);

ZU_END_C

#endif
