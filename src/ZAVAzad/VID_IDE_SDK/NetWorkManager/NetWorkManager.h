#ifndef ZU_MESCA_NETWORKMANAGER_NETWORKMANAGER_H
#define ZU_MESCA_NETWORKMANAGER_NETWORKMANAGER_H

// Owns every network of the SDK: builds them from the CONN records of "config.xml", starts and
// ends them, opens and closes further networks at run time, routes sends by connection handle
// and owns the command registry.

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetWork/NetWork.h"
#include "NetWorkManager/CommandPro.h"
#include "os/ZuErr.h"
#include "raz/REV_IROvuv.h"
#include "raz/RazNetWork.h"

namespace VID_IDEWORK_MANAGER {

class CNetWorkManager {
 public:
  enum CLASS_STATUS { STATUS_UNINIT = 0, STATUS_INIT = 1 };

  CNetWorkManager();
  virtual ~CNetWorkManager();

  // Opens every network of config.xml; one that cannot open (a port that is not a number
  // 1-65535, a listener that cannot be set up) is reported with a line and left out, and Start
  // then fails.
  bool Init();
  void UnInit();
  // Every network enters the started state: true. When a network of config.xml failed to open
  // or one fails to start, every network is ended: false.
  bool Start();
  void End();
  // Deletes every network (each ends and closes) but keeps the registry and the manager:
  // sends answer 4 from then on.
  void CloseAllNetWorks();
  ZuErr StartNetWork(const char* ip, int port, __ConnType type);
  ZuErr StartNetWorkEx(const char* ip, int port, __ConnType type, bool bVirtual,
                       const char* servType);
  ZuErr EndNetWork(const char* ip, int port, __ConnType type);

  void RegisterCommandCB(const char* command, CommandCB cb, void* userData);
  void UnRegisterCommandCB(const char* command, CommandCB cb, void* userData);
  void RegisterPortCommandCB(int port, const char* command, CommandCB cb, void* userData);
  void UnRegisterPortCommandCB(int port, const char* command, CommandCB cb, void* userData);
  void UnRegisterPortCommandCBWait(int port, const char* command, CommandCB cb, void* userData);
  void RegisterForwordCB(CommandForwardCB cb, void* userData);

  // Data is an HCommonObj sent in binary form: pack types 1 and 2 are sent as 2, others
  // answer 5.
  ZuErr SendMsg(tagRAZConnHndl h, const char* command, tagNetDataType dataType, void* data,
                MsgCategoray cat, tagNetTransferData* ntd);
  ZuErr SendSyncMsg(tagRAZConnHndl h, const char* command, tagNetDataType dataType, void* data,
                    MsgCategoray cat, char* feedbackCommand, void** feedbackData,
                    tagNetDataType* feedbackType, int timeoutSeconds);
  ZuErr SendMsgFeedBack(tagRAZConnHndl h, const char* command, tagNetTransferData ntd,
                        tagNetDataType dataType, void* data, MsgCategoray cat);
  // SendSyncMsg in two steps (see CNetWork::BuildSync): a request built ahead on any thread,
  // then sent and answered. It holds its network until it is sent or goes.
  class PreparedSync {
   public:
    PreparedSync() = default;
    ~PreparedSync() { Drop(); }
    PreparedSync(const PreparedSync&) = delete;
    PreparedSync& operator=(const PreparedSync&) = delete;
    void Drop();

   private:
    friend class CNetWorkManager;
    std::shared_ptr<VID_IDEWORK_HH::CNetWork> m_net;
    VID_IDEWORK_HH::CNetWork::BuiltSync m_built;
  };
  // False when the request cannot be built ahead: SendSyncMsg sends it then.
  bool PrepareSyncMsg(tagRAZConnHndl h, const char* command, tagNetDataType dataType, void* data,
                      PreparedSync* out);
  // As SendSyncMsg for a prepared request (2 for one that is not prepared).
  ZuErr SendPreparedSync(PreparedSync* prepared, char* feedbackCommand, void** feedbackData,
                         tagNetDataType* feedbackType, int timeoutSeconds);
  static ZuErr ReleaseFeedBackNetData(void* data, tagNetDataType type);

  ZuErr GetConnInfo(tagRAZConnHndl h, tagRAZConnInfo* info);
  ZuErr GetConnHndls(tagRAZConnHndl** list, int* count);
  ZuErr GetConnHndls(const char* ip, int port, __ConnType type, tagRAZConnHndl** list,
                     int* count);
  static void PutConnHndls(tagRAZConnHndl* list) { delete[] list; }
  // The CONN records of config.xml, less those whose network failed here (see
  // NET_GetAllNetInfo).
  ZuErr GetAllNetInfo(VID_IdeWorkAddr** list, int* count);
  static void PutAllNetInfo(VID_IdeWorkAddr* list) { delete[] list; }
  ZuErr SetNetInfo(const VID_IdeWorkAddr* oldAddr, const VID_IdeWorkAddr* newAddr);
  ZuErr GetAllVirServ(tagRAZConnHndl h, VID_IdeWorkAddr** list, int* count);
  static void PutAllVirServList(VID_IdeWorkAddr* list) { delete[] list; }

  CCommandPro& CommandPro() { return m_CommandPro; }

 private:
  typedef VID_IDEWORK_HH::CNetWork CNetWork;
  typedef std::shared_ptr<CNetWork> NetPtr;

  static void OnNetWorkEvent(VID_IDEWORK_HH::EVENT_TYPE event, tagRAZConnHndl h, void* manager,
                             CNetWork* network);
  static ZuErr OnVirToolConn(const char* command, void* data, tagNetDataType dataType,
                             tagNetTransferData transfer, tagRAZConnHndl connection,
                             void* userData);
  ZuErr SendVirToolAddrs(tagRAZConnHndl h);
  // "RAZ_VIR_TOOL" about one virtual network to every forwarding-tool connection.
  ZuErr TellVirTools(const VID_IdeWorkAddr& addr);
  NetPtr MakeNetWork(bool bVirtual, __ConnType type, const char* ip, int port, const char* desc,
                     const char* servType);
  // The list of virtual networks offered to forwarding tools: one entry per open one.
  void AddVirToolAddr(CNetWork& net);
  void RemoveVirToolAddr(CNetWork& net);
  int NextIndex();
  // The network of a connection, held for the caller. The map lock is only held to find it:
  // sends, waits and notices run without it.
  NetPtr NetWorkOf(tagRAZConnHndl h);
  std::vector<NetPtr> AllNetWorks();
  // Stores a network under a new index before it opens.
  int Store(const NetPtr& net);
  void Remove(int index);
  // Deletes a network taken out of the map once no send or lookup holds it any more.
  static void Retire(NetPtr net);
  // The network for one caller: Retire is woken when the holder goes.
  static NetPtr Lease(const NetPtr& net);
  void RegisterVirToolHandler();
  // A network of that address failed to open (true), or opened and started (false).
  void MarkFailed(__ConnType type, const char* ip, int port, bool failed);
  bool HasFailed(bool server, const char* ip, int port);

  CLASS_STATUS m_enStatus;
  int m_nFailedNetWorks;  // networks of config.xml that could not open (set by Init)
  // Addresses {server, ip, port} of networks that failed to open (a port that is no number or
  // outside 1-65535, a listener that could not be set up) and were not opened since (guarded
  // by m_mutexFailed).
  struct FailedNet {
    bool server;
    std::string ip;
    int port;
  };
  std::vector<FailedNet> m_vFailedNetWorks;
  std::mutex m_mutexFailed;
  std::map<int, NetPtr> m_mapNetWork;
  int m_maxIndexNetWork;
  REV_IROvuv m_lockMapNetWork;
  std::mutex m_mutexMapNetWork;
  std::list<VID_IdeWorkAddr> m_lVirToolNetAddr;
  std::list<int> m_lVirToolConn;
  REV_IROvuv m_lockVirTool;
  std::map<int, int> m_mapNetConn;
  std::mutex m_mutexMapNetConn;
  CCommandPro m_CommandPro;
  bool m_bVirToolHandler;
  std::mutex m_mutexStatus;
};

// The manager of an SDK handle (NULL for none).
CNetWorkManager* NetWorkManagerOf(void* sdkHandle);

}  // namespace VID_IDEWORK_MANAGER

#endif
