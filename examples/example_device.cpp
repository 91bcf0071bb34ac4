// Example device: opens the networks of the config.xml in its working directory, answers the
// command "EXAMPLE_GetStatus" with a few status values and runs until SIGTERM or SIGINT.
//
//   config.xml:  <CONFIG><CONN><IS_SERVER>1</IS_SERVER><IP>127.0.0.1</IP><PORT>9700</PORT>
//                <DESC>device</DESC></CONN></CONFIG>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

std::atomic<bool> g_stop(false);
std::atomic<int> g_answered(0);

void OnSignal(int) { g_stop = true; }

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
const long long g_startMs = NowMs();

// Answers a request that cannot be used with a reply naming the reason, so that the asking
// side is not left waiting, and says so on standard output.
ZuErr Refuse(const char* why, tagNetTransferData transfer, tagRAZConnHndl conn) {
  printf("device: refused EXAMPLE_GetStatus on connection %d: %s\n", conn.number, why);
  fflush(stdout);
  HCommonObj reply = nullptr;
  if (CreateCommonObj(&reply) != ZU_ErrSuccess) return ZU_ErrMemoryAlloc;
  std::string error = why;
  AddKeyValue(reply, "error", DC_TYPE_STRING, &error, 1);
  ZuErr r = VID_IDE_SendMsgFeedBack(conn, "EXAMPLE_StatusReply", transfer,
                                    NETDATA_TYPE_RAZ_PROTOCOL, reply, MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
  return r;
}

// Runs on one of the network's dispatch threads. The data and the transfer data belong to
// the request and are valid during this call only. Whatever a peer sends is legal on the
// wire: the data may be text instead of a common object, and a key may hold any type, so
// both are checked before anything is read (GetValueByKey writes as the stored type says).
ZuErr OnGetStatus(const char* command, void* data, tagNetDataType dataType,
                  tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  if (dataType != NETDATA_TYPE_RAZ_PROTOCOL && dataType != NETDATA_TYPE_COMMON)
    return Refuse("the data is not a common object", transfer, conn);
  int seq = 0;
  if (data != nullptr && GetValueTypeByKey(data, "seq") != DC_TYPE_END) {
    if (GetValueTypeByKey(data, "seq") != DC_TYPE_INT)
      return Refuse("\"seq\" is not an int", transfer, conn);
    unsigned type = 0, len = 0;
    GetValueByKey(data, "seq", &type, &seq, &len);
  }

  HCommonObj reply = nullptr;
  if (CreateCommonObj(&reply) != ZU_ErrSuccess) return ZU_ErrMemoryAlloc;
  int uptime = static_cast<int>(NowMs() - g_startMs);
  int answered = ++g_answered;
  std::string state = "running";
  AddKeyValue(reply, "seq", DC_TYPE_INT, &seq, 1);
  AddKeyValue(reply, "uptime_ms", DC_TYPE_INT, &uptime, 1);
  AddKeyValue(reply, "answered", DC_TYPE_INT, &answered, 1);
  AddKeyValue(reply, "state", DC_TYPE_STRING, &state, 1);
  // The reply carries the request's id: that is what wakes the central's synchronous request.
  ZuErr r = VID_IDE_SendMsgFeedBack(conn, "EXAMPLE_StatusReply", transfer,
                                    NETDATA_TYPE_RAZ_PROTOCOL, reply, MSG_CATEGORY_DATAFEEDBACK);
  DestroyCommonObj(reply);
  return r;
}

ZuErr OnConnection(const char* command, void*, tagNetDataType, tagNetTransferData,
                   tagRAZConnHndl conn, void*) {
  tagRAZConnInfo info;
  if (strcmp(command, RAZ_EVENT_COMMAND_ADDCONN) == 0 &&
      VID_IDE_GetConnInfo(conn, &info) == ZU_ErrSuccess) {
    printf("device: connection %d from %s\n", conn.number, info.szSrcIp);
  } else if (strcmp(command, RAZ_EVENT_COMMAND_DELCONN) == 0) {
    printf("device: connection %d closed\n", conn.number);
  }
  fflush(stdout);
  return ZU_ErrSuccess;
}

}  // namespace

int main() {
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  VAZ_UVE_Init(7, 10, nullptr);
  VID_IDE_RegisterCommandCB("EXAMPLE_GetStatus", OnGetStatus, nullptr);
  VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_ADDCONN, OnConnection, nullptr);
  VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_DELCONN, OnConnection, nullptr);
  if (!VAZ_UVE_Start()) {
    fprintf(stderr, "device: the networks did not start\n");
    VAZ_UVE_UnInit();
    return 1;
  }

  VID_IdeWorkAddr* nets = nullptr;
  int count = 0;
  if (VID_IDE_GetAllNetInfo(&nets, &count) != ZU_ErrSuccess || count == 0) {
    fprintf(stderr, "device: no network in config.xml\n");
    VAZ_UVE_UnInit();
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    printf("device: %s network %s:%d\n", nets[i].enType == TYPE_SERVER ? "server" : "client",
           nets[i].szIP, nets[i].port);
  }
  VID_IDE_PutAllNetInfo(nets);
  printf("device: ready\n");
  fflush(stdout);

  while (!g_stop) usleep(20000);

  VAZ_UVE_End();
  VAZ_UVE_UnInit();
  printf("device: ended after %d answers\n", g_answered.load());
  return 0;
}
