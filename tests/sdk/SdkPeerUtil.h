#ifndef ZU_TESTS_SDK_SDKPEERUTIL_H
#define ZU_TESTS_SDK_SDKPEERUTIL_H

// For the peer programs the SDK tests start (no test framework there).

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

}  // namespace sdktest

#endif
