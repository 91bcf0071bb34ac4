#ifndef ZU_TORVU_NETWORK_NETEVALUATING_NETEVALUATING_H
#define ZU_TORVU_NETWORK_NETEVALUATING_NETEVALUATING_H

// The evaluation client and server behind HNEC / HNES.
//
// Server threads: the sending thread (probes), the run-time thread (grades), and KNet's
// threads (accept and close events, echoes). One lock, m_lock, guards the client list and
// the probe records; no callback and no KNet call runs under it. Flags and the KNet handle
// that KNet's threads read are atomics. Waits are cut into steps of at most 100 ms that check
// the stop flag, so Stop joins the threads instead of cancelling them.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "network/ZuKNet.h"
#include "network/ZuNetEvaluate.h"
#include "thread/ZuThread.h"

namespace zune {

// Units of the run time and the interval, and the client's reconnect pause (tests shorten
// them).
struct Tunables {
  unsigned int msPerMinute = 60000;
  unsigned int msPerSecond = 1000;
  unsigned int reconnectPauseMs = 1000;
};
Tunables& Settings();

// "%u.%u.%u.%u" of the address's bytes in memory order.
std::string IntToStr(uint32_t ip);

// Grade of `count` echoes out of n probe rounds.
NETSTATE Grade(int count, int n);

}  // namespace zune

class CNEClient : public INEInterface {
 public:
  CNEClient(const char* szServerIP, unsigned int uServerPort);
  ~CNEClient() override;
  bool Start();
  void Stop();
  bool Connected() const { return m_bConnected; }

 private:
  static void OnKNet(unsigned long sIP, unsigned int sClient, char* pData, unsigned long Length,
                     void* pInvoker);
  static void ReconnectProc(void* p);

  std::string m_sServerIP;
  unsigned int m_uServerPort;
  std::atomic<HKELM_NET> m_hKnet{nullptr};
  CZUThread m_thReConnect;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bConnected{false};
  std::atomic<unsigned int> m_uServerSocket{0};
  std::mutex m_stopLock;  // Start and Stop
};

class CNEServer : public INEInterface {
 public:
  CNEServer(unsigned int uPort, unsigned int nSendInterval, unsigned int uPackSize,
            unsigned int uRunTime, NetRTInfo funRTInfo, NetCollect funCollect);
  ~CNEServer() override;
  bool Start();
  void Stop();
  int SentRounds() const { return m_nSendCount; }
  // Clients connected now, each probed from the next round on.
  size_t OpenClients();

 private:
  struct ClientSendInfo {
    int nSendCount;
    bool bRecv;
    ZuSystemTime SystimeSend;
    ZuSystemTime SystimeRecv;
    unsigned long long sentMs;
    int nMilliSenconds;
  };
  struct ClientNetInfo {
    uint32_t ulClientIP;  // network order
    unsigned int sClient;
    bool open;            // still connected: probed and matched
    std::map<int, ClientSendInfo> records;  // by probe number
  };

  static void OnKNet(unsigned long sIP, unsigned int sClient, char* pData, unsigned long Length,
                     void* pInvoker);
  static void SendProc(void* p);
  static void RunProc(void* p);
  // Sleeps ms in steps, false when the thread was asked to stop.
  static bool Nap(CZUThread& thread, unsigned long long ms);

  unsigned int m_uPort;
  unsigned int m_uSendInterval;
  unsigned int m_uPackSize;
  unsigned int m_uRunTime;
  std::atomic<bool> m_bSend{false};
  std::atomic<int> m_nSendCount{0};
  std::vector<char> m_pData;
  std::atomic<HKELM_NET> m_hKnet{nullptr};
  CZUThread m_thSendMsg;
  CZUThread m_thRunProgram;
  NetRTInfo m_funRTInfo;
  NetCollect m_funCollect;
  std::mutex m_lock;  // the client list and the probe records
  std::vector<ClientNetInfo> m_listNetInfo;
  std::mutex m_stopLock;  // Start and Stop
  bool m_started = false;
  bool m_stopped = false;
};

#endif
