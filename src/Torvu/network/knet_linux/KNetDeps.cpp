/*
 * Passes the log option and the local time through from the utility library.
 */
#include "network/knet_linux/KNetDeps.h"

#include "os/ZuUtilsCfg.h"
#include "time/ZuTime.h"

namespace zuknet {

std::string LogOptionPath() { return g_theUtilsCfg.GetOpt("knet_log"); }

void LocalTime(ZuSystemTime* pTime) { zuGetLocalTime(pTime); }

}  // namespace zuknet
