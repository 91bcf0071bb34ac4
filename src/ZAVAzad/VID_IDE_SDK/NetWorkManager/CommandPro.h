#ifndef ZU_MESCA_NETWORKMANAGER_COMMANDPRO_H
#define ZU_MESCA_NETWORKMANAGER_COMMANDPRO_H

// The command registry: command text -> callbacks in registration order, and one forward
// callback that sees every command first. Callbacks run outside the registry's lock, so a
// callback may register and unregister.

#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/ZuErr.h"
#include "raz/RazNetWork.h"

namespace VID_IDEWORK_MANAGER {
class CNetWorkManager;
}

struct tagCommandCBDesc {
  CommandCB commandCBFunc;
  void* uiUserData;
  int port;  // 0 = every network
};

struct tagCommandForwardCBDesc {
  CommandForwardCB commandCBFunc;
  void* uiUserData;
};

class CCommandPro {
 public:
  enum CLASS_STATUS { STATUS_UNINIT = 0, STATUS_INIT = 1 };

  // manager: where the connection records of dispatched handles are looked up.
  explicit CCommandPro(VID_IDEWORK_MANAGER::CNetWorkManager* manager = nullptr);
  virtual ~CCommandPro();

  bool Init();
  void UnInit();
  void InsertCommandCB(const char* command, CommandCB cb, void* userData, int port);
  // Removes the first equal entry; its calls already running may still finish.
  void RemoveCommandCB(const char* command, CommandCB cb, void* userData, int port);
  // As RemoveCommandCB, then waits until no call of that entry runs on another thread.
  void RemoveCommandCBWait(const char* command, CommandCB cb, void* userData, int port);
  void SetForwordCB(CommandForwardCB cb, void* userData);
  // record: the connection's record as its network holds it (its port selects the port
  // registrations); NULL asks the registry's manager.
  ZuErr ProcessCommand(const char* command, void* data, tagNetDataType dataType,
                       tagNetTransferData transfer, tagRAZConnHndl connection,
                       MsgCategoray category, const tagRAZConnInfo* record = nullptr);
  ZuErr GetAllCommand(std::list<std::string>& commands);

 private:
  struct Entry {
    tagCommandCBDesc desc;
    int running = 0;       // calls in progress
    bool removed = false;  // no new call starts
  };
  typedef std::shared_ptr<Entry> EntryPtr;

  std::shared_ptr<Entry> Remove(const char* command, CommandCB cb, void* userData, int port);

  VID_IDEWORK_MANAGER::CNetWorkManager* m_pManager;
  std::map<std::string, std::vector<EntryPtr>> m_commandCBMap;
  tagCommandForwardCBDesc m_forwordDBDesc;
  std::mutex m_mutex;
  std::condition_variable m_condDone;
  CLASS_STATUS m_enStatus;
};

#endif
