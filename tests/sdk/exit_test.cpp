// An application that ends the SDK from an exit handler: the handler runs after the library's
// own objects of static lifetime would have been destroyed, with connections still open.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "SdkTestUtil.h"
#include "raz/VID_IDE_SDK.h"

namespace {

void EndFromExitHandler() {
  atexit([] { VAZ_UVE_UnInit(); });  // registered before the SDK's first connection
  if (VAZ_UVE_Init(0, 0, nullptr) == 0 || VAZ_UVE_Start() == 0) exit(3);
  int port = sdktest::FreePort();
  if (VAZ_UVE_StartNetWork("127.0.0.1", port, TYPE_SERVER) != ZU_ErrSuccess ||
      VAZ_UVE_StartNetWork("127.0.0.1", port, TYPE_CLIENT) != ZU_ErrSuccess) {
    exit(4);
  }
  bool both = sdktest::WaitFor([] {
    tagRAZConnHndl* list = nullptr;
    int n = 0;
    VID_IDE_GetConnHndls(&list, &n);
    VID_IDE_PutConnHndls(list);
    return n == 2;
  }, 10000);
  exit(both ? 0 : 5);
}

TEST(SdkExitTest, NetworksEndedFromAnExitHandlerCloseCleanly) {
  // ctest runs this test alone, so the forked child starts with nothing of the SDK built yet.
  EXPECT_EXIT(EndFromExitHandler(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
