// Device commands and the host functions behind them.

#include "raz/RazNetProc.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "VID_IDE_Tool/RazNetProc/RazNetScript.h"
#include "network/ZuHostNet.h"
#include "os/ZuOs.h"
#include "os/ZuSeams.h"
#include "raz/VID_IDE_SDK.h"
#include "time/ZuTime.h"
#include "types/CommonObj.h"

namespace {

// GetGatewayIP reads this script and SetIpConfig rewrites it whole, both through zuRootPath, so
// the line format written by one must stay readable by the other.
const char kNetScript[] = "/etc/init.d/Net.sh";
// How long a restart waits for its reply to leave.
const unsigned kRestartReplyWaitMs = 1000;

// RegRAZCallBack registers these names and _RAZNetMsgProc compares against the same texts: a new
// command needs an entry here and a branch there.
const char* const kCommands[] = {"Command_GetTime", "Command_SetTime", "Command_GetNetInfo",
                                 "Command_SetNetInfo", "Command_RestartDevice"};

// A common object destroyed on scope exit.
struct ObjDeleter {
  void operator()(void* h) const { DestroyCommonObj(h); }
};
typedef std::unique_ptr<void, ObjDeleter> ObjPtr;

// An empty pointer means creation failed. Callers test for it before they add values, and
// unique_ptr skips its deleter when it holds null.
ObjPtr NewObj() {
  HCommonObj h = nullptr;
  if (CreateCommonObj(&h) != ZU_ErrSuccess) return ObjPtr();
  return ObjPtr(h);
}

bool AddText(HCommonObj obj, const char* key, const char* text) {
  char* p = const_cast<char*>(text);
  return AddKeyValue(obj, key, DC_TYPE_BINARY, &p, static_cast<unsigned>(strlen(text) + 1)) ==
         ZU_ErrSuccess;
}

bool AddInt(HCommonObj obj, const char* key, int v) {
  return AddKeyValue(obj, key, DC_TYPE_INT, &v, 1) == ZU_ErrSuccess;
}

// A text of the request (binary, NUL counted) that fits a 16-byte field: at most 15
// characters before its terminator.
bool Field16(HCommonObj obj, const char* key, char* out16) {
  unsigned type = 0;
  unsigned len = 0;
  const char* p = nullptr;
  // The stored type decides how much GetValueByKey writes: anything but a byte block is
  // refused before it is read.
  if (GetValueTypeByKey(obj, key) != DC_TYPE_BINARY) return false;
  if (GetValueByKey(obj, key, &type, &p, &len) != ZU_ErrSuccess || type != DC_TYPE_BINARY ||
      p == nullptr) {
    return false;
  }
  size_t n = strnlen(p, len);
  if (n > 15) return false;
  memcpy(out16, p, n);
  out16[n] = 0;
  return true;
}

bool Reply(const char* command, tagNetTransferData transfer, tagRAZConnHndl conn, HCommonObj obj) {
  if (VID_IDE_SendMsgFeedBack(conn, command, transfer, NETDATA_TYPE_COMMON, obj,
                              MSG_CATEGORY_DATAFEEDBACK) != ZU_ErrSuccess) {
    printf("VID_IDE_SendMsgFeedBack Failed[%s]\n", command);
    return false;
  }
  return true;
}

// The outcome of the command travels to the peer as "Result" (1 done, 0 not), while the returned
// code tells whether the reply object could be built. A failed send is logged by Reply and does
// not change that code.
ZuErr ReplyResult(const char* command, tagNetTransferData transfer, tagRAZConnHndl conn,
                  int result) {
  ObjPtr obj = NewObj();
  if (!obj || !AddInt(obj.get(), "Result", result)) return ZU_ErrUnknow;
  Reply(command, transfer, conn, obj.get());
  return ZU_ErrSuccess;
}

ZuErr OnGetTime(const char* command, tagNetTransferData transfer, tagRAZConnHndl conn) {
  ZuSystemTime now;
  memset(&now, 0, sizeof(now));
  zuGetLocalTime(&now);
  ObjPtr obj = NewObj();
  if (!obj || AddKeyValue(obj.get(), "GetTime", DC_TYPE_TIME, &now, 1) != ZU_ErrSuccess) {
    return ZU_ErrUnknow;
  }
  Reply(command, transfer, conn, obj.get());
  return ZU_ErrSuccess;
}

// Null data ends with a parameter error and no reply. In the other cases a refused time, or one
// the system did not take, is answered with Result 0.
ZuErr OnSetTime(const char* command, void* data, tagNetTransferData transfer,
                tagRAZConnHndl conn) {
  if (data == nullptr) return ZU_ErrParamerErr;
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  unsigned type = 0;
  unsigned len = 0;
  int result = 0;
  // A missing, impossible or differently typed time sets nothing; the type is checked before
  // the value is read into the record.
  if (GetValueTypeByKey(data, "SetTime") == DC_TYPE_TIME &&
      GetValueByKey(data, "SetTime", &type, &t, &len) == ZU_ErrSuccess && type == DC_TYPE_TIME &&
      zuIsTimeValid(t)) {
    result = zuSetLocalTime(&t) == ZU_ErrSuccess ? 1 : 0;
  }
  return ReplyResult(command, transfer, conn, result);
}

// The four values are gathered before the reply object is made, so a single failure ends the
// command without a partial reply.
ZuErr OnGetNetInfo(const char* command, tagNetTransferData transfer, tagRAZConnHndl conn) {
  char ip[16] = {0};
  char mac[20] = {0};
  char mask[16] = {0};
  char gateway[16] = {0};
  if (!GetIp(ip)) {
    printf("Get IP failed.\n");
    return ZU_ErrUnknow;
  }
  if (!GetLocalMacFormat(mac)) {
    printf("Get MAC failed.\n");
    return ZU_ErrUnknow;
  }
  if (!GetLocalIPMask(mask)) {
    printf("Get mask failed.\n");
    return ZU_ErrUnknow;
  }
  if (!GetGatewayIP(gateway, sizeof(gateway))) {
    printf("Get gateway failed.\n");
    return ZU_ErrUnknow;
  }
  ObjPtr obj = NewObj();
  if (!obj || !AddText(obj.get(), "IP", ip) || !AddText(obj.get(), "MAC", mac) ||
      !AddText(obj.get(), "Mask", mask) || !AddText(obj.get(), "Gateway", gateway)) {
    return ZU_ErrUnknow;
  }
  Reply(command, transfer, conn, obj.get());
  return ZU_ErrSuccess;
}

ZuErr OnSetNetInfo(const char* command, void* data, tagNetTransferData transfer,
                   tagRAZConnHndl conn) {
  if (data == nullptr) return ZU_ErrParamerErr;
  tag_RAZNetInfo info;
  memset(&info, 0, sizeof(info));
  int result = 0;
  // The checks stop at the first field that is absent or too long; SetIpConfig is then not called
  // and the reply carries 0. The MAC in info stays zero, as SetIpConfig does not use it.
  if (Field16(data, "IP", info.szIP) && Field16(data, "Mask", info.szMask) &&
      Field16(data, "Gateway", info.szGateway)) {
    result = SetIpConfig(&info);
  }
  return ReplyResult(command, transfer, conn, result);
}

// The reply goes out before the reboot is tried, so Result 1 means the command was accepted, not
// that the reboot worked. The reboot is run even when the reply could not be built.
ZuErr OnRestart(const char* command, tagNetTransferData transfer, tagRAZConnHndl conn) {
  ZuErr r = ReplyResult(command, transfer, conn, 1);
  // The reply is queued; give it time to leave before the system goes down.
  zuSleep(kRestartReplyWaitMs);
  Reboot();
  return r;
}

}  // namespace

namespace VID_IDE_TOOL_SDK {

int VID_IDE_TOOL_RAZNetProcInit() {
  RegRAZCallBack();
  return 0;
}

void RegRAZCallBack() {
  // One callback serves all the commands and tells them apart by name; it needs no user pointer.
  for (const char* command : kCommands) VID_IDE_RegisterCommandCB(command, _RAZNetMsgProc, nullptr);
}

// Routes a command to its handler by exact name. A null or unknown name is answered with
// ZU_ErrSuccess and no reply. Contents of another data type reach the two set handlers as null,
// which they reject, while the other handlers take no contents.
ZuErr _RAZNetMsgProc(const char* command, void* data, tagNetDataType dataType,
                     tagNetTransferData transfer, tagRAZConnHndl connection, void* pUser) {
  if (command == nullptr) return ZU_ErrSuccess;
  // Contents come as common objects; anything else counts as no content.
  void* obj = dataType == NETDATA_TYPE_COMMON || dataType == NETDATA_TYPE_RAZ_PROTOCOL ? data
                                                                                       : nullptr;
  if (strcmp(command, "Command_GetTime") == 0) return OnGetTime(command, transfer, connection);
  if (strcmp(command, "Command_SetTime") == 0) return OnSetTime(command, obj, transfer, connection);
  if (strcmp(command, "Command_GetNetInfo") == 0) return OnGetNetInfo(command, transfer, connection);
  if (strcmp(command, "Command_SetNetInfo") == 0) {
    return OnSetNetInfo(command, obj, transfer, connection);
  }
  if (strcmp(command, "Command_RestartDevice") == 0) return OnRestart(command, transfer, connection);
  return ZU_ErrSuccess;
}

}  // namespace VID_IDE_TOOL_SDK

// The text is that of ctime_r, with a newline before its NUL: 26 bytes for a four-digit year,
// which szTime must have room for.
int GetTime(char* szTime) {
  if (szTime == nullptr) return 0;
  time_t now = time(nullptr);
  char buf[64];
  if (ctime_r(&now, buf) != nullptr) strcpy(szTime, buf);
  return 0;
}

int SetTime(const char* szTime) {
  // The text is placed between double quotes on a command line, where a shell still acts on these
  // four characters, so a text holding one of them is refused. 12:30:00 gives date -s "12:30:00".
  if (szTime == nullptr || strpbrk(szTime, "\"$`\\") != nullptr) return 0;
  std::string command = std::string("date -s \"") + szTime + "\"";
  if (zuRunSystem(command.c_str()) != 0) {
    printf("Set Date faile\n");
    return 0;
  }
  return 1;
}

int Reboot() {
  if (zuRunSystem("reboot") != 0) {
    printf("reboot fail\n");
    return 0;
  }
  return 1;
}

// No size is passed, so szIP must have room for the longest dotted address and its NUL, 16 bytes.
int GetIp(char* szIP) {
  if (szIP == nullptr) return 0;
  if (zuGetLocalIPAddr(szIP) != ZU_ErrSuccess) {
    printf("ioctl SIOCGIFADDR Failed\n");
    return 0;
  }
  return 1;
}

int GetLocalIPMask(char* szMask) {
  if (szMask == nullptr) return 0;
  if (zuGetLocalIPMask(szMask) != ZU_ErrSuccess) {
    printf("%s\n", strerror(errno));
    return 0;
  }
  return 1;
}

// Fills six raw bytes, which GetLocalMacFormat turns into text.
int GetLocalMac(unsigned char* bMac) {
  if (bMac == nullptr) return 0;
  return zuGetLocalMac(bMac) == ZU_ErrSuccess ? 1 : 0;
}

int GetLocalMacFormat(char* szMac) {
  if (szMac == nullptr) return 0;
  unsigned char mac[6] = {0};
  if (!GetLocalMac(mac)) return 0;
  // Six pairs of hex digits and five dashes make 17 characters, so szMac needs at least 18 bytes.
  sprintf(szMac, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return 1;
}

// The gateway is taken from the script, not from the routes in force, so after SetIpConfig it is
// the new one even before the network restarts.
int GetGatewayIP(char* szGateway, int nSize) {
  if (szGateway == nullptr || nSize < 1) return 0;
  FILE* fp = fopen(zuRootPath(kNetScript).c_str(), "r");
  if (fp == nullptr) {
    printf("GetGatewayIp %s\n", strerror(errno));
    return 0;
  }
  // The extra byte leaves room for the terminator when the read fills the buffer. An empty file
  // gives an empty text, in which ScriptGateway finds nothing.
  char text[raznetproc::kScriptReadBytes + 1];
  size_t n = fread(text, 1, raznetproc::kScriptReadBytes, fp);
  fclose(fp);
  text[n] = 0;
  return raznetproc::ScriptGateway(text, szGateway, nSize) ? 1 : 0;
}

int GetHostName(char* szHostName) {
  if (szHostName == nullptr) return 0;
  // The whole 256 bytes are cleared, so the caller's buffer must be that large.
  memset(szHostName, 0, 256);
  return gethostname(szHostName, 256) == 0 ? 1 : 0;
}

// Stops at the first value that fails; fields filled before it keep their new contents, so the
// record counts as complete only when the answer is 1.
int GetIpConfig(tag_RAZNetInfo* pInfo) {
  if (pInfo == nullptr) return 0;
  if (!GetIp(pInfo->szIP)) {
    printf("GetIp fail \n");
    return 0;
  }
  if (!GetLocalMacFormat(pInfo->szMAC)) {
    printf("GetLocalMac fail \n");
    return 0;
  }
  if (!GetLocalIPMask(pInfo->szMask)) {
    printf("GetLOcalMask fail \n");
    return 0;
  }
  if (!GetGatewayIP(pInfo->szGateway, 16)) {
    printf("GetGatewayIP fail \n");
    return 0;
  }
  return 1;
}

int SetIpConfig(tag_RAZNetInfo* pInfo) {
  if (pInfo == nullptr) return 0;
  // The script runs as root at the next network start: only plain addresses go in.
  char ip[16];
  char mask[16];
  char gateway[16];
  const char* fields[3] = {pInfo->szIP, pInfo->szMask, pInfo->szGateway};
  char* copies[3] = {ip, mask, gateway};
  // All three addresses are checked before the file is opened, so a refused one leaves the old
  // script as it was. A field without a NUL in its 16 bytes measures 16 and is refused, and
  // inet_pton turns down an empty text or a short form such as "10.0.1".
  for (int i = 0; i < 3; ++i) {
    size_t n = strnlen(fields[i], 16);
    if (n > 15) return 0;
    memcpy(copies[i], fields[i], n);
    copies[i][n] = 0;
    struct in_addr addr;
    if (inet_pton(AF_INET, copies[i], &addr) != 1) return 0;
  }
  // With two addresses of 15 characters the first line is 53 characters long and the second at
  // most 36, so neither is cut at 64 bytes.
  char line1[64];
  char line2[64];
  snprintf(line1, sizeof(line1), "ifconfig eth0 %s netmask %s", ip, mask);
  snprintf(line2, sizeof(line2), "route add default gw %s", gateway);
  // Opening with "w+" empties the script at once, so a failure after this point does not bring the
  // old contents back.
  FILE* fp = fopen(zuRootPath(kNetScript).c_str(), "w+");
  if (fp == nullptr) {
    printf("%s\n", strerror(errno));
    return 0;
  }
  fprintf(fp, "#!/bin/bash\n%s\n%s\n", line1, line2);
  // The text sits in the stream's buffer until now, so a full disk may show up only in the flush
  // or the close; both must succeed for the answer 1.
  bool ok = fflush(fp) == 0;
  if (fclose(fp) != 0) ok = false;
  return ok ? 1 : 0;
}
