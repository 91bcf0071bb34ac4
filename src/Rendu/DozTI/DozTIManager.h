#ifndef ZU_RENDU_DOZTIMANAGER_H
#define ZU_RENDU_DOZTIMANAGER_H

// The terminal behind HVASTI. The centre's callbacks pass m_ready first: Initialize opens it
// once the centre's handle and all they read are stored (the centre may call back before
// Vmc_Create answers). The server link (flag, socket) and connecting are guarded by
// m_linkLock; the client map by m_clientSocketMapLock; neither is held while the other is
// taken or while the application is called (except that connecting holds m_linkLock across
// Vmc_Connect).

#include <atomic>
#include <map>
#include <string>

#include "ZuInternal.h"
#include "os/ZuSync.h"
#include "raz/DozMC.h"
#include "raz/DozTI.h"
#include "thread/ZuThread.h"

class CDozTIManager {
 public:
  CDozTIManager();
  ~CDozTIManager();

  int Initialize(long lPort, ITIUserApp* app);
  void UnInitialize();

  IDozMsgFactory* Factory() { return m_hVMC ? Vmc_GetIDozMsgFactory(m_hVMC) : nullptr; }
  void SetNetConfig(unsigned long timeout, unsigned packSize, int special);
  void SetAskAliveEnable(int enable) { m_bAskAliveEnabled = enable; }
  void SetServerInfo(const char* ip, unsigned short port);
  int ConnectServerSync(const char* ip, unsigned short port);
  void SendMsg(IDozMsg* msg, unsigned sClient);
  int SendSyncMsg(IDozMsg* msg, IDozMsg** reply, unsigned sClient, int timeoutSeconds);
  unsigned ServerSocket();
  int IsServerConnected();
  void SetDefaultMsgType(MsgPackType t) { m_nDefaultPackType = t; }
  // Periods (tests shorten them): the quiet time before "Alive" and the client check period.
  void SetAlivePeriod(int ms) { m_nAlivePeriodMilli = ms; }

 private:
  CDozTIManager(const CDozTIManager&) = delete;
  CDozTIManager& operator=(const CDozTIManager&) = delete;

  int ConnectServer();
  void DisConnectServer();
  bool AskStillAlive();
  void StartReconnect();
  // Milliseconds since the socket's last activity; -1 when unknown.
  long long QuietMs(unsigned sock);

  static void OnRecvData(const char* ip, unsigned s, IDozMsg* msg, void* self);
  static void OnRecvEvent(const char* ip, unsigned s, unsigned long ev, void* self);
  static void OnTransAsk(const char* src, const char* dst, const char* cmd, int cat,
                         int& should, unsigned& to, void* self);
  void RecvData(const char* ip, unsigned s, IDozMsg* msg);
  void RecvEvent(const char* ip, unsigned s, unsigned long ev);
  static void ThreadFunc_ReConnect(void* self);
  static void ThreadFunc_ServerCheckAlive(void* self);
  void ReconnectPass();
  void CheckClients();

  HVMC m_hVMC;
  ITIUserApp* m_pTIUserApp;
  int m_bInited;
  int m_bUnInited;
  std::string m_strServerIP;
  unsigned short m_usServerPort;
  int m_bServerConnected;
  unsigned m_socketServer;
  CZULock m_linkLock;  // server address, port, flag, socket and connecting
  std::atomic<int> m_bReconnectThreadStarted;
  CZUThread m_thrReConnect;
  std::atomic<int> m_bAskAliveEnabled;
  std::atomic<unsigned long long> m_dwLastTickConnect;
  std::atomic<unsigned long long> m_dwLastTickAskAlive;
  std::atomic<int> m_nAlivePeriodMilli;
  MsgPackType m_nDefaultPackType;
  int m_bServer;
  struct Client {
    std::string ip;
    unsigned long long acceptedMs;  // counts as its last activity until it has one
  };
  std::map<unsigned, Client> m_clientSocketMap;
  CZUThread m_thrServerCheckAlive;
  CZULock m_clientSocketMapLock;
  std::atomic<bool> m_bStopping;
  zu::internal::StartLatch m_ready;
};

#endif
