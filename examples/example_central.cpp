// Example central program: connects to a device, asks it "EXAMPLE_GetStatus" synchronously
// a few times and prints each reply with its round-trip time.
//
//   example_central <device ip> <port> [requests]

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

std::atomic<int> g_conn(-1);

ZuErr OnConnected(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl conn,
                  void*) {
  g_conn = conn.number;
  return ZU_ErrSuccess;
}

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int IntOf(void* obj, const char* key) {
  int v = 0;
  unsigned type = 0, len = 0;
  GetValueByKey(obj, key, &type, &v, &len);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: example_central <device ip> <port> [requests]\n");
    return 2;
  }
  const char* ip = argv[1];
  int port = atoi(argv[2]);
  int requests = argc > 3 ? atoi(argv[3]) : 5;

  // The central side keeps no config.xml of its own: its network is opened at run time.
  VAZ_UVE_Init(7, 10, nullptr);
  VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_ADDCONN, OnConnected, nullptr);
  VAZ_UVE_Start();
  ZuErr r = VAZ_UVE_StartNetWork(ip, port, TYPE_CLIENT);
  if (r != ZU_ErrSuccess) {
    fprintf(stderr, "central: cannot open a network to %s:%d (%d)\n", ip, port, r);
    VAZ_UVE_UnInit();
    return 1;
  }
  for (int i = 0; i < 1000 && g_conn < 0; ++i) usleep(10000);
  if (g_conn < 0) {
    fprintf(stderr, "central: no connection to %s:%d\n", ip, port);
    VAZ_UVE_UnInit();
    return 1;
  }
  tagRAZConnHndl conn = {g_conn.load()};
  printf("central: connected to %s:%d (connection %d)\n", ip, port, conn.number);

  int failures = 0;
  for (int seq = 1; seq <= requests; ++seq) {
    HCommonObj request = nullptr;
    CreateCommonObj(&request);
    AddKeyValue(request, "seq", DC_TYPE_INT, &seq, 1);
    char replyCommand[32] = {0};
    void* reply = nullptr;
    tagNetDataType replyType = NETDATA_TYPE_MAX;
    double start = NowMs();
    r = VID_IDE_SendSyncMsg(conn, "EXAMPLE_GetStatus", NETDATA_TYPE_RAZ_PROTOCOL, request,
                            MSG_CATEGORY_REQUEST, replyCommand, &reply, &replyType);
    double rtt = NowMs() - start;
    DestroyCommonObj(request);
    if (r != ZU_ErrSuccess || replyType != NETDATA_TYPE_RAZ_PROTOCOL) {
      printf("central: request %d failed (%d)\n", seq, r);
      ++failures;
      continue;
    }
    std::string state;
    unsigned type = 0, len = 0;
    GetValueByKey(reply, "state", &type, &state, &len);
    printf("central: %s seq=%d state=%s uptime_ms=%d answered=%d  round trip %.3f ms\n",
           replyCommand, IntOf(reply, "seq"), state.c_str(), IntOf(reply, "uptime_ms"),
           IntOf(reply, "answered"), rtt);
    if (IntOf(reply, "seq") != seq) ++failures;
    VID_IDE_ReleaseFeedBackNetData(reply, replyType);
  }
  VAZ_UVE_UnInit();
  printf("central: %d of %d requests answered\n", requests - failures, requests);
  return failures == 0 ? 0 : 1;
}
