#ifndef ZU_DEVICE_ZUWATCHDOGSETTINGS_H
#define ZU_DEVICE_ZUWATCHDOGSETTINGS_H

// Tunables of the watchdog monitor that the tests shorten (internal to libtorvu).

#include "os/ZuExport.h"

namespace zuwd {

struct WatchDogSettings {
  unsigned int nStartDelayMs = 5000;  // the monitor's pause before its first cycle
};
// Read by zuInitWatchDog.
WatchDogSettings& Settings();

}  // namespace zuwd

#endif
