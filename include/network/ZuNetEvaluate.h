#ifndef ZU_NETWORK_ZUNETEVALUATE_H
#define ZU_NETWORK_ZUNETEVALUATE_H

// Network evaluation: a server sends a numbered probe to every connected client at a fixed
// interval over KNet, clients echo every probe, the server times each echo (NetRTInfo) and,
// at the end of a run of some minutes, grades each client's link by the share of probes that
// came back (NetCollect). Also the link grades that ping reports.

#include "os/ZuExport.h"
#include "os/ZuTypes.h"

// Grade of a link, from good to unusable.
typedef enum NETSTATE {
  NETFLOW = 0,
  NETCONGESTIVE = 1,
  NETTERRIBLE = 2,
  NETBLOCKED = 3
} NETSTATE;

typedef enum NETYPE { NEServer = 0, NEClient = 1 } NETYPE;

// One echo: client address text, echo length, send and receive time (local), round trip.
// Runs on KNet's notifying thread.
typedef void (*NetRTInfo)(const char* szClientIP, unsigned int uLen, ZuSystemTime tmSend,
                          ZuSystemTime tmRecv, int nMilliSeconds);
// The grade of one client at the end of a run: minimum, maximum and average round trip in ms
// over the echoes that came back (2,147,483,646, 0 and 0 without any). Runs on the server's
// run-time thread; it may stop the server.
typedef void (*NetCollect)(const char* szClientIP, int nMin, int nMax, int nAverage,
                           NETSTATE state);

typedef void* HNEC;
typedef void* HNES;

// Base of both tools.
class ZU_API INEInterface {
 public:
  explicit INEInterface(NETYPE type) : m_type(type) {}
  virtual ~INEInterface() {}
  NETYPE GetNEType() const { return m_type; }

 protected:
  NETYPE m_type;
};

class CNEClient;
class CNEServer;

ZU_BEGIN_C
// A client that connects to the server (reconnecting every second) and echoes its probes.
// NULL for a null address.
ZU_API HNEC zuNeClientCreate(const char* szServerIP, unsigned int uServerPort);
ZU_API void zuNeClientStart(HNEC hNec);
ZU_API void zuNeClientStop(HNEC hNec);
ZU_API void zuNeClientDestory(HNEC hNec);
// A server on uPort probing every nSendInterval seconds with uPackSize bytes (at least 4) for
// uRunTime minutes.
ZU_API HNES zuNeServerCreate(unsigned int uPort, unsigned int nSendInterval, unsigned int uPackSize,
                             unsigned int uRunTime, NetRTInfo funRTInfo, NetCollect funRCollect);
ZU_API void zuNeServerStart(HNES hNes);
ZU_API void zuNeServerStop(HNES hNes);
ZU_API void zuNeServerDestory(HNES hNes);
ZU_END_C

#endif
