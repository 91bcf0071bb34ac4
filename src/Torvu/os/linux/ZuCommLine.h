#ifndef ZU_OS_LINUX_ZUCOMMLINE_H
#define ZU_OS_LINUX_ZUCOMMLINE_H

// Composition of serial line settings, apart from any device (internal to libtorvu).

#include <termios.h>

#include "os/ZuExport.h"

namespace zucomm {

enum FrameResult { kFrameOk = 0, kBadDataSize = 5, kBadParity = 2, kBadStopBits = 3 };

// Sets data bits (5 to 8), parity ('N', 'O', 'E', 'S', either case) and stop bits (1 or 2)
// in t, printing the unsupported-setting line on failure.
FrameResult SetFrame(termios* t, int dataBits, char parity, int stopBits);

// The settings zuOpenComm applies over the device's current ones: the frame, then a raw
// line whose read waits at most one second (VTIME 10, VMIN 0). -1 with the line printed
// when the frame is unsupported.
int ComposeOpenSettings(termios* t, int dataBits, char parity, int stopBits);

// The termios speed constant of a rate, or false.
bool SpeedOf(unsigned rate, speed_t* speed);

}  // namespace zucomm

#endif
