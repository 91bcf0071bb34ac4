// The far end of the file-transfer tests: a device program with one server network from the
// config.xml of the folder it is given and the facade's transfer tool. In that folder:
//   keys.ini      (optional) the key file of the automatic modes;
//   peer.opt      (optional) lines "delay_ms=N" (every "VID_IDE_TOOL_DATA_FILE" is held N ms
//                 before dispatch), "refuse_id=N" (ask-mode upload N is declined),
//                 "open_idle_s=N" (a received transfer that stores nothing for N s ends) and
//                 "save_dir=NAME" (ask-mode uploads go to NAME, relative to the folder);
//   save/         where ask-mode uploads go by default;
//   events.txt    one line per ask-mode event: "<event> <progress> <upload id> <folder>".
// It prints READY when its network is open and ends cleanly on SIGTERM.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "VID_IDE_Tool/NetTool/NetTool.h"
#include "raz/RazNetTool.h"
#include "SdkPeerUtil.h"
#include "raz/VID_IDE_SDK.h"

namespace {

std::atomic<bool> g_stop(false);
int g_delayMs = 0;
unsigned g_refuseId = 0xFFFFFFFFu;
std::string g_dir;
std::string g_saveDir = "save";
std::mutex g_eventsLock;

void OnTerm(int) { g_stop = true; }

ZuErr OnSetPath(unsigned id, char* path, void*) {
  if (id == g_refuseId) return ZU_ErrNo;
  snprintf(path, 256, "%s/%s", g_dir.c_str(), g_saveDir.c_str());
  return ZU_ErrYes;
}

ZuErr OnEvent(_tagDAD_AZADORU_AskModeEvent ev, unsigned progress, void*, unsigned id,
              const char* folder) {
  std::lock_guard<std::mutex> g(g_eventsLock);
  FILE* fp = fopen((g_dir + "/events.txt").c_str(), "a");
  if (fp != nullptr) {
    fprintf(fp, "%d %u %u %s\n", static_cast<int>(ev), progress, id, folder);
    fclose(fp);
  }
  return ZU_ErrSuccess;
}

ZuErr OnForward(const char* command, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl,
                void*, MsgCategoray) {
  if (g_delayMs > 0 && strcmp(command, "VID_IDE_TOOL_DATA_FILE") == 0) usleep(g_delayMs * 1000);
  return ZU_ErrNotProcessed;
}

void ReadOptions() {
  FILE* fp = fopen("peer.opt", "r");
  if (fp == nullptr) return;
  char line[256];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    if (strncmp(line, "delay_ms=", 9) == 0) g_delayMs = atoi(line + 9);
    if (strncmp(line, "refuse_id=", 10) == 0) g_refuseId = static_cast<unsigned>(atoi(line + 10));
    if (strncmp(line, "save_dir=", 9) == 0) {
      g_saveDir.assign(line + 9, strcspn(line + 9, "\r\n"));
    }
    if (strncmp(line, "open_idle_s=", 12) == 0)
      VID_IDE_SDK_TOOL::NetTool::s_nOpenIdleSec = atoi(line + 12);
  }
  fclose(fp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || chdir(argv[1]) != 0) {
    fprintf(stderr, "usage: ftx_peer <folder with config.xml>\n");
    return 2;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return 2;
  g_dir = cwd;
  mkdir("save", 0755);
  signal(SIGTERM, OnTerm);
  signal(SIGPIPE, SIG_IGN);
  ReadOptions();
  if (VAZ_UVE_Init(0, 0, nullptr) == 0) {
    fprintf(stderr, "ftx_peer: not every module was made\n");
    return 1;
  }
  DAD_AZADoru_AskModeRegPathCB(OnSetPath, nullptr);
  DAD_AZADoru_AskModeRegEventCB(OnEvent, nullptr);
  if (access("keys.ini", R_OK) == 0 && DAD_AZADoru_AutoModeSetConfigFile((g_dir + "/keys.ini").c_str()) != 0) {
    fprintf(stderr, "ftx_peer: keys.ini refused\n");
  }
  VID_IDE_RegisterForwordCB(OnForward, nullptr);
  return sdktest::ServeUntilStopped("ftx_peer", g_stop);
}
