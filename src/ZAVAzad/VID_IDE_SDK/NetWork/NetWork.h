#ifndef ZU_MESCA_NETWORK_NETWORK_H
#define ZU_MESCA_NETWORK_NETWORK_H

// One network of the SDK: a server accepting connections on a port or a client keeping one
// connection to a peer, on a network service of its own. Every connection gets a process-wide
// handle; received messages become command dispatches through the command registry; every
// connection receives a keep-alive notice every 5 s.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "NetWork/ConnIndex.h"
#include "os/ZuErr.h"
#include "os/ZuSync.h"
#include "raz/RazNetWork.h"
#include "thread/ZuThread.h"

class CNetWorkService;
class RAZ_CNetMsgFactoryImpl;
class CCommandPro;

namespace VID_IDEWORK_HH {

class CNetWork;

enum EVENT_TYPE { EVENT_CLOSE = 0, EVENT_CONN = 1 };
enum CONN_Status { STATUS_NOCONN = 0, STATUS_HAVECONN = 1 };

typedef void (*FuncEventCallBack)(EVENT_TYPE event, tagRAZConnHndl hConn, void* param,
                                  CNetWork* network);

class CNetWork {
 public:
  enum CLASS_STATUS { STATUS_UNINIT = -1, STATUS_INIT = 0, STATUS_END = 1, STATUS_START = 2 };

  // port must lie in 1..65535 for Init to succeed.
  CNetWork(CCommandPro* commandPro, tagRAZConnType type, const char* ip, int port,
           const char* desc, const char* servType);
  virtual ~CNetWork();

  virtual bool Init(FuncEventCallBack callback, void* param);
  virtual void UnInit();
  virtual ZuErr Start();
  virtual void End();
  // timeoutSeconds: negative answers 2.
  virtual ZuErr SendSyncMsg(tagRAZConnHndl h, tagNetDataType type, void* data,
                            std::string command, MsgCategoray cat, char* feedbackCommand,
                            void** feedbackData, tagNetDataType* feedbackType,
                            int timeoutSeconds);
  // SendSyncMsg in two steps, so that a request can be built while the one before it is still
  // waiting for its answer: BuildSync makes the message (false when this network sends its
  // requests another way: SendSyncMsg then), and SendBuiltSync sends it and waits as
  // SendSyncMsg does. A built request holds a send turn of the network (which waits for it
  // before closing) until it is sent or dropped.
  struct BuiltSync {
    RAZ_INetMsg* msg = nullptr;
    unsigned socket = 0;
    unsigned long long conn = 0;
    CNetWorkService* service = nullptr;
    RAZ_CNetMsgFactoryImpl* factory = nullptr;
    ZuErr result = ZU_ErrSuccess;  // of the building
  };
  virtual bool BuildSync(tagRAZConnHndl h, tagNetDataType type, void* data,
                         const std::string& command, MsgCategoray cat, BuiltSync* built);
  ZuErr SendBuiltSync(BuiltSync* built, char* feedbackCommand, void** feedbackData,
                      tagNetDataType* feedbackType, int timeoutSeconds);
  void DropBuilt(BuiltSync* built);
  virtual ZuErr SendMsg(tagRAZConnHndl h, tagNetDataType type, void* data, std::string command,
                        MsgCategoray cat, tagNetTransferData* ntd);
  virtual ZuErr SendMsgFeedBack(tagRAZConnHndl h, tagNetDataType type, void* data,
                                std::string command, tagNetTransferData ntd, MsgCategoray cat);
  virtual ZuErr GetConnInfo(tagRAZConnHndl h, tagRAZConnInfo& info);
  virtual VID_IdeWorkAddr GetNetWorkAddr();
  virtual ZuErr GetConnHndls(tagRAZConnHndl** list, int* count);
  virtual void Lock(HZUMutex& mutex) {}
  virtual void UnLock(HZUMutex& mutex) {}
  virtual ZuErr GetConnInfo(int number, tagRAZConnInfo& info);
  virtual bool AddConn(const char* ip, unsigned socket);
  virtual bool DelConn(const char* ip, unsigned socket);
  virtual void OnDelConn(tagRAZConnHndl h);
  virtual int ConnectServer(const char* ip, unsigned short port);
  virtual unsigned GetServerSocket();
  virtual CONN_Status GetCONNStatus();
  virtual void KeepAlive();
  virtual void OnNetEvent(unsigned long event, const char* ip, unsigned socket);
  virtual void OnNetMsg(RAZ_INetMsg* msg, const char* ip, unsigned socket);

  ZuErr ReleaseFeedBackNetData(void* data, tagNetDataType type);
  const char* GetDesc() { return m_szDesc; }
  CLASS_STATUS GetStatus();

  static void FuncRAZOnNetEventCallBack(unsigned long event, const char* ip, unsigned socket,
                                        void* network);
  static void FuncRAZOnNetMsgCallBack(RAZ_INetMsg* msg, const char* ip, unsigned socket,
                                      void* network);

 protected:
  // A connection record; a record being reported removed is claimed so that only one of End
  // and DelConn reports it.
  struct ConnRecord {
    tagRAZConnInfo info;
    int number;
    bool closing;
    // Listed by GetConnHndls; a connection that is reported is listed only once the manager
    // has taken its connect event, so every handle a caller can find is usable.
    bool listed;
    unsigned long long conn;  // the service's number of the connection (0 when not known)
  };

  // The service and factory for one send; false (22) once the network is closing or closed.
  bool EnterSend(CNetWorkService** service, RAZ_CNetMsgFactoryImpl** factory);
  void LeaveSend();
  ZuErr SendWithId(tagRAZConnHndl h, tagNetDataType type, void* data, const std::string& command,
                   MsgCategoray cat, const char* id);
  // The socket of a connection and the service's number of it (0 when not known).
  bool SocketOf(tagRAZConnHndl h, unsigned* socket, unsigned long long* conn);
  // The message for a connection and the connection's socket: 0, 9 (not built) or 30
  // (unknown connection). A built message is the caller's to destroy in every case.
  ZuErr BuildFor(RAZ_CNetMsgFactoryImpl* factory, tagRAZConnHndl h, tagNetDataType type,
                 void* data, const std::string& command, MsgCategoray cat, const char* id,
                 RAZ_INetMsg** msg, unsigned* socket, unsigned long long* conn);
  void RemoveRecord(int number);
  // Records a new connection under a new number; a client's record names clientSrcIp as its
  // own address. False when the socket is recorded already or no number is left. The event
  // callback and its parameter at that moment are copied out; a record whose callback is
  // asked for is listed only after ListConn.
  bool RecordConn(const char* ip, unsigned socket, const char* clientSrcIp, tagRAZConnHndl* h,
                  tagRAZConnInfo* added, FuncEventCallBack* callback, void** param);
  void ListConn(int number);
  static void KeepAliveProc(void* self);

  CLASS_STATUS m_enStatus;
  CNetWorkService* m_pService;
  RAZ_CNetMsgFactoryImpl* m_pMsgFactory;
  CCommandPro* m_pCommandPro;
  std::map<int, ConnRecord> m_mapConnInfo;
  std::map<unsigned, int> m_mapSockConn;
  FuncEventCallBack m_fEventCallBack;
  void* m_pEventRegisterParam;
  HZURWMutex m_lockConnInfo;
  HZUMutex m_mutexConnInfo;
  HZUThread m_thrKeepAlive;
  VID_IdeWorkAddr m_addrInfo;
  char m_szDesc[40];

  // Life of the transport against running sends: UnInit waits for sends in flight.
  std::mutex m_mutexLife;
  std::condition_variable m_condLife;
  int m_nSendsInFlight;
  bool m_bClosing;
  std::atomic<bool> m_bKeepAliveStop;
  std::recursive_mutex m_mutexStatus;  // m_enStatus only
};

}  // namespace VID_IDEWORK_HH

#endif
