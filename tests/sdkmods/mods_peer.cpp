// The device end of the SDK module exchange tests: VAZ_UVE_Init with one server network from
// the config.xml of the folder it is given, a configuration store registered for remote
// configuration, a status publisher (window "w", key "k", value "peer-<pid>") and a log
// callback that appends each received line to lines.txt. It prints READY when its network is
// open and ends cleanly on SIGTERM.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "raz/DAD_Ezadiz.h"
#include "raz/RAD_Izovid.h"
#include "raz/REV_Azadid.h"
#include "raz/VID_IDE_SDK.h"

namespace {

std::atomic<bool> g_stop(false);

void OnTerm(int) { g_stop = true; }

int Publish(const char* wnd, const char* key, void*, tagRAZConnHndl conn) {
  return REV_AZADID_NAME::REV_Azadid_SetValueFormat(conn, wnd, key, "peer-%d",
                                                    static_cast<int>(getpid()));
}

ZuErr OnLine(tagRAZConnHndl, tagRAZLogLevel level, const char* file, const char* section,
             const char* content, void*) {
  FILE* fp = fopen("lines.txt", "a");
  if (fp != nullptr) {
    fprintf(fp, "%d|%s|%s|%s\n", level, file, section, content);
    fclose(fp);
  }
  return ZU_ErrSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || chdir(argv[1]) != 0) return 2;
  signal(SIGTERM, OnTerm);
  signal(SIGPIPE, SIG_IGN);  // stdout is a pipe the test closes after READY
  if (VAZ_UVE_Init(10, 1 << 20, "logs") != 1) return 3;
  HZUConfig store = zuCfgCreate("store.xml", nullptr);
  ZuAttribIntRange range = {0, 1000};
  zuCfgRegistAttribValueInt(store, "root\\net\\port", range, const_cast<char*>("port"), 80);
  zuCfgRegistAttribValueString(store, "root\\name", 32, nullptr, nullptr);
  zuCfgSetAttribValueInt(store, "root\\net\\port", 80);
  if (DAD_Ezadiz_RegConfig(store, nullptr, nullptr) != ZU_ErrSuccess) return 4;
  REV_AZADID_NAME::REV_Azadid_RegItemSend("w", "k", Publish, nullptr);
  RAD_Izovid_RegistLogCallBackEx(OnLine, nullptr);
  if (VAZ_UVE_Start() != 1) return 5;
  printf("READY\n");
  fflush(stdout);
  while (!g_stop) usleep(10000);
  VAZ_UVE_UnInit();
  zuCfgDestroy(store);
  return 0;
}
