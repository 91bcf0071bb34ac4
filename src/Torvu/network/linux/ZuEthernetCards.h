#ifndef ZU_TORVU_NETWORK_LINUX_ZUETHERNETCARDS_H
#define ZU_TORVU_NETWORK_LINUX_ZUETHERNETCARDS_H

#include <net/if.h>

namespace zuethernet {

// Names of the interfaces that have received bytes, without names containing "lo", from
// the "/proc/net/dev" pipeline; at most maxNames, names too long for an interface skipped.
int ActiveCardNames(char names[][IFNAMSIZ], int maxNames);

}  // namespace zuethernet

#endif
