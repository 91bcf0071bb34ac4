#ifndef ZU_OS_ZUCOMM_H
#define ZU_OS_ZUCOMM_H

// Serial port interface: up to 32 open ports in a process-wide table, addressed by a 32-bit
// port id. High 16 bits 0xFFFF: "/dev/ttyS<low 16 bits>"; otherwise low 16 bits 0xFFFF:
// "/dev/ttyUSB<high 16 bits>"; any other id is invalid. Device paths go through zuRootPath.
// The table has no lock: open and close ports from one thread.

#include "os/ZuErr.h"
#include "os/ZuExport.h"

ZU_BEGIN_C
// Marks all 32 entries free (closing ports still open).
ZU_API void zuInitComm(void);
// Opens the port read-write as a raw line: nBaudrate one of 0 (hang up), 50 ... 230400;
// ByteSize 5 to 8; Parity 'N', 'O', 'E' or 'S' (either case); StopBits 1 or 2. A read waits
// at most one second for its first byte. nRcvBuffer is not used.
// ZU_ErrAlreadyExisted when the id is open, ZU_ErrFULL when 32 are open, ZU_ErrNotExist for an
// invalid id or a device that does not open, ZU_ErrParamerErr when the line settings cannot
// be applied.
ZU_API ZuErr zuOpenComm(int nCommPort, unsigned int nBaudrate, unsigned int nRcvBuffer, unsigned char ByteSize,
                        unsigned char Parity, unsigned char StopBits);
ZU_API ZuErr zuCloseComm(int nCommPort);
// 1 when open, else 0.
ZU_API int zuGetCommStatus(int nCommPort);
// Reads up to *nSize bytes; *nSize becomes the count read (0 after a second without data).
// ZU_ErrNotExist when not open, ZU_ErrUnknow when the read fails.
ZU_API ZuErr zuReadBufComm(int nCommPort, char* pRcvBuf, unsigned int* nSize);
ZU_API ZuErr zuWriteDataComm(int nCommPort, char* pSendBuf, unsigned int nSize);
ZU_END_C

#endif
