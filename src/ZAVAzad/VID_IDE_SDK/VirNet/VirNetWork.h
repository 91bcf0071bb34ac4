#ifndef ZU_MESCA_VIRNET_VIRNETWORK_H
#define ZU_MESCA_VIRNET_VIRNETWORK_H

// A virtual network: its connections to a relay (local connections) each carry any number of
// virtual connections, one per remote peer the relay forwards. Virtual connections get packed
// handles (VirWrapper.h) and are reported, addressed and answered like real connections; every
// message to or from one travels as a wrapper message "VID_IDEWORK_VIR_SEND" through its local
// connection. Local connections themselves raise no event, get no keep-alive and are not
// listed: the keep-alive thread serves the connections GetConnHndls lists.
//
// Locks: m_lockVirData guards the two maps and the set of closing local connections; it is
// taken after the base's connection lock is released, and no callback runs under either.

#include <list>
#include <map>
#include <set>
#include <string>

#include "NetWork/NetWork.h"
#include "VirNet/VirWrapper.h"
#include "raz/REV_IROvuv.h"

namespace VID_IDEWORK_VIR_HH {

struct STVir_VirConnInfo {
  __ConnInfo stVirNetInfo;
};

class CVirNetWork : public VID_IDEWORK_HH::CNetWork {
 public:
  CVirNetWork(CCommandPro* commandPro, tagRAZConnType type, const char* ip, int port,
              const char* desc, const char* servType);
  ~CVirNetWork() override;

  // To a packed handle: 5 for pack types other than 0, 1, 2; 2 for a handle below 65536, and
  // for a reply without the request's id; otherwise the result of the send through the local
  // connection.
  ZuErr SendSyncMsg(tagRAZConnHndl h, tagNetDataType type, void* data, std::string command,
                    MsgCategoray cat, char* feedbackCommand, void** feedbackData,
                    tagNetDataType* feedbackType, int timeoutSeconds) override;
  bool BuildSync(tagRAZConnHndl, tagNetDataType, void*, const std::string&, MsgCategoray,
                 BuiltSync*) override {
    return false;  // its requests go through SendSyncMsg
  }
  ZuErr SendMsg(tagRAZConnHndl h, tagNetDataType type, void* data, std::string command,
                MsgCategoray cat, tagNetTransferData* ntd) override;
  ZuErr SendMsgFeedBack(tagRAZConnHndl h, tagNetDataType type, void* data, std::string command,
                        tagNetTransferData ntd, MsgCategoray cat) override;
  // The record of a virtual connection (4 when unknown); the form taking a plain number still
  // answers for local connections.
  ZuErr GetConnInfo(tagRAZConnHndl h, tagRAZConnInfo& info) override;
  using CNetWork::GetConnInfo;
  // The packed handles of every virtual connection, ascending.
  ZuErr GetConnHndls(tagRAZConnHndl** list, int* count) override;
  bool AddConn(const char* ip, unsigned socket) override;
  void OnDelConn(tagRAZConnHndl h) override;
  void OnNetMsg(RAZ_INetMsg* msg, const char* ip, unsigned socket) override;

 private:
  enum { kSendAsync = 0, kSendRequest = 1, kSendReply = 2 };
  ZuErr SendVirtual(tagRAZConnHndl h, tagNetDataType type, void* data, const std::string& command,
                    MsgCategoray cat, int kind, const char* replyId, char* feedbackCommand,
                    void** feedbackData, tagNetDataType* feedbackType, int timeoutSeconds);
  void OnChange(int local, const VirInbound& in);
  void Report(bool added, tagRAZConnHndl h, const tagRAZConnInfo& info);

  REV_IROvuv m_lockVirData;
  std::map<int, STVir_VirConnInfo> m_mapVirConnInfo;
  std::map<int, std::list<int>> m_mapLocalVirConn;
  // Local connections being closed: change notices still in flight add nothing to them.
  std::set<int> m_setLocalClosing;
};

}  // namespace VID_IDEWORK_VIR_HH

#endif
