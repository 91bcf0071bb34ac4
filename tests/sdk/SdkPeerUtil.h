#ifndef ZU_TESTS_SDK_SDKPEERUTIL_H
#define ZU_TESTS_SDK_SDKPEERUTIL_H

// For the peer programs the SDK tests start (no test framework there).

#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "raz/VID_IDE_SDK.h"

namespace sdktest {

// True once the first network of config.xml is open: a peer prints its ready line only then.
inline bool FirstNetworkOpen() {
  VID_IdeWorkAddr* nets = nullptr;
  int count = 0;
  bool open = false;
  if (VID_IDE_GetAllNetInfo(&nets, &count) == ZU_ErrSuccess && count > 0) {
    tagRAZConnHndl* conns = nullptr;
    int n = 0;
    open = VID_IDE_GetConnHndlsByAddr(nets[0].szIP, nets[0].port, nets[0].enType, &conns, &n) ==
           ZU_ErrSuccess;
    VID_IDE_PutConnHndls(conns);
  }
  VID_IDE_PutAllNetInfo(nets);
  return open;
}

// Starts the configured networks, prints the ready line once the first one is open and serves
// until stop is set; then ends the SDK. The peer's exit code: 1 when it never got ready.
inline int ServeUntilStopped(const char* peer, const std::atomic<bool>& stop) {
  if (!VAZ_UVE_Start()) {
    fprintf(stderr, "%s: networks did not start\n", peer);
    VAZ_UVE_UnInit();
    return 1;
  }
  if (!FirstNetworkOpen()) {
    fprintf(stderr, "%s: the configured network is not open\n", peer);
    VAZ_UVE_UnInit();
    return 1;
  }
  printf("READY\n");
  fflush(stdout);
  while (!stop) usleep(10000);
  VAZ_UVE_End();
  VAZ_UVE_UnInit();
  return 0;
}

}  // namespace sdktest

#endif
