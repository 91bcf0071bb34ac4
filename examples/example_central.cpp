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

// A device may answer with any type under any key (GetValueByKey writes as the stored type
// says): each value is read only when its stored type is the expected one.
bool IntOf(void* obj, const char* key, int* v) {
  *v = 0;
  if (GetValueTypeByKey(obj, key) != DC_TYPE_INT) return false;
  unsigned type = 0, len = 0;
  return GetValueByKey(obj, key, &type, v, &len) == ZU_ErrSuccess;
}

bool TextOf(void* obj, const char* key, std::string* v) {
  v->clear();
  if (GetValueTypeByKey(obj, key) != DC_TYPE_STRING) return false;
  unsigned type = 0, len = 0;
  return GetValueByKey(obj, key, &type, v, &len) == ZU_ErrSuccess;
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
    if (r != ZU_ErrSuccess) {
      printf("central: request %d failed (%d)\n", seq, r);
      ++failures;
      continue;
    }
    // Every reply is released, whatever it holds.
    if (replyType != NETDATA_TYPE_RAZ_PROTOCOL && replyType != NETDATA_TYPE_COMMON) {
      printf("central: refused reply %d: the data is not a common object\n", seq);
      ++failures;
      VID_IDE_ReleaseFeedBackNetData(reply, replyType);
      continue;
    }
    int gotSeq = 0, uptime = 0, answered = 0;
    std::string state, error;
    bool usable = IntOf(reply, "seq", &gotSeq) && TextOf(reply, "state", &state);
    IntOf(reply, "uptime_ms", &uptime);
    IntOf(reply, "answered", &answered);
    if (TextOf(reply, "error", &error)) {
      printf("central: request %d refused by the device: %s\n", seq, error.c_str());
      ++failures;
    } else if (!usable) {
      printf("central: refused reply %d: \"seq\" is not an int or \"state\" not a text\n", seq);
      ++failures;
    } else {
      printf("central: %s seq=%d state=%s uptime_ms=%d answered=%d  round trip %.3f ms\n",
             replyCommand, gotSeq, state.c_str(), uptime, answered, rtt);
      if (gotSeq != seq) ++failures;
    }
    VID_IDE_ReleaseFeedBackNetData(reply, replyType);
  }
  VAZ_UVE_UnInit();
  printf("central: %d of %d requests answered\n", requests - failures, requests);
  return failures == 0 ? 0 : 1;
}
