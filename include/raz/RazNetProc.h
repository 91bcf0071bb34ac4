#ifndef ZU_RAZ_RAZNETPROC_H
#define ZU_RAZ_RAZNETPROC_H

// Device commands: an optional handler through which a peer reads and sets the device's
// clock, reads its network settings, stores new ones in "/etc/init.d/Net.sh" for the next
// network start and restarts the device; plus the host functions the handler uses.
//
// Commands (registered on every network; requests and replies are common objects; replies go
// back under the request's command and id, category datafeedback):
//   "Command_GetTime"       -> "GetTime" (time)
//   "Command_SetTime"       "SetTime" (time)               -> "Result" (int 1/0)
//   "Command_GetNetInfo"    -> "IP", "MAC", "Mask", "Gateway" (texts)
//   "Command_SetNetInfo"    "IP", "Mask", "Gateway" (texts) -> "Result"
//   "Command_RestartDevice" -> "Result" 1, then the device restarts
// Set commands whose values are missing or invalid answer "Result" 0 and change nothing.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "raz/RazNetWork.h"

// Network settings of the device (nPort is not used here).
typedef struct tag_RAZNetInfo {
  char szIP[16];
  unsigned nPort;
  char szGateway[16];
  char szMask[16];
  char szMAC[20];
} tag_RAZNetInfo;

namespace VID_IDE_TOOL_SDK {
// Registers the commands (call after VAZ_UVE_Init). 0.
ZU_API int VID_IDE_TOOL_RAZNetProcInit();
// Registers the five commands with _RAZNetMsgProc.
ZU_API void RegRAZCallBack();
// The command handler: 0 whenever it replied and for unknown commands; ZU_ErrParamerErr for
// a set command without content; ZU_ErrUnknow when an object cannot be made or the network
// settings cannot be read (no reply then).
ZU_API ZuErr _RAZNetMsgProc(const char* command, void* data, tagNetDataType dataType,
                            tagNetTransferData transfer, tagRAZConnHndl connection, void* pUser);
}  // namespace VID_IDE_TOOL_SDK

// Host functions: 1 on success, 0 on failure unless stated.
// ctime of the current time (at least 26 bytes); returns 0.
ZU_API int GetTime(char* szTime);
// Runs "date -s \"<text>\""; a text holding '"', '$', '`' or '\' is refused.
ZU_API int SetTime(const char* szTime);
// Runs "reboot".
ZU_API int Reboot();
// Address, mask and hardware address of the chosen interface (the last active one of the
// interface list); nothing written, and 1, when no interface is active.
ZU_API int GetIp(char* szIP);
ZU_API int GetLocalIPMask(char* szMask);
ZU_API int GetLocalMac(unsigned char* bMac);
// The hardware address as "%02x-%02x-%02x-%02x-%02x-%02x".
ZU_API int GetLocalMacFormat(char* szMac);
// The gateway named after "gw " in the first 1,024 bytes of the network script, at most
// nSize - 1 characters.
ZU_API int GetGatewayIP(char* szGateway, int nSize);
// Clears 256 bytes and reads the host name.
ZU_API int GetHostName(char* szHostName);
// Address, MAC text, mask and script gateway into the record.
ZU_API int GetIpConfig(tag_RAZNetInfo* pInfo);
// Writes the network script from the record's address, mask and gateway (dotted IPv4 texts
// only; anything else is refused and the script kept).
ZU_API int SetIpConfig(tag_RAZNetInfo* pInfo);

#endif
