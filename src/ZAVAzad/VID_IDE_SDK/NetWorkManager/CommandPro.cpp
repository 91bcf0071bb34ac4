/*
 * Keeps callbacks by command name and runs them on the thread that dispatches the command.
 * ProcessCommand offers a command to the forward callback first, then walks a copy of the
 * registered list without holding the lock, so callbacks may register, remove or dispatch
 * themselves. A removed flag and a count of running calls in each entry, both guarded by the
 * mutex, let removal take effect during a dispatch and let RemoveCommandCBWait wait for calls in
 * progress.
 */
#include "NetWorkManager/CommandPro.h"

#include <string.h>

#include <algorithm>

#include "NetWorkManager/NetWorkManager.h"

namespace {
// Entries whose callbacks run on this thread, innermost last: a wait for such an entry from
// inside its own call must not wait for itself.
thread_local std::vector<const void*> t_running;
}  // namespace

CCommandPro::CCommandPro(VID_IDEWORK_MANAGER::CNetWorkManager* manager)
    : m_pManager(manager), m_forwordDBDesc{nullptr, nullptr}, m_enStatus(STATUS_UNINIT) {}

CCommandPro::~CCommandPro() { UnInit(); }

bool CCommandPro::Init() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_enStatus = STATUS_INIT;
  return true;
}

// Registrations stay in place, and neither registering nor dispatching looks at the status.
void CCommandPro::UnInit() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_enStatus = STATUS_UNINIT;
}

// Port 0 accepts a connection on any port. Registering the same callback twice makes it run twice,
// and each removal takes away one entry.
void CCommandPro::InsertCommandCB(const char* command, CommandCB cb, void* userData, int port) {
  if (command == nullptr || cb == nullptr) return;
  EntryPtr entry = std::make_shared<Entry>();
  entry->desc.commandCBFunc = cb;
  entry->desc.uiUserData = userData;
  entry->desc.port = port;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_commandCBMap[command].push_back(entry);
}

// The caller must hold m_mutex. The flag stops dispatches that already copied the entry, and the
// shared pointer keeps it alive for them.
CCommandPro::EntryPtr CCommandPro::Remove(const char* command, CommandCB cb, void* userData,
                                          int port) {
  if (command == nullptr) return nullptr;
  auto it = m_commandCBMap.find(command);
  if (it == m_commandCBMap.end()) return nullptr;
  std::vector<EntryPtr>& list = it->second;
  for (auto e = list.begin(); e != list.end(); ++e) {
    const tagCommandCBDesc& d = (*e)->desc;
    if (d.commandCBFunc == cb && d.uiUserData == userData && d.port == port) {
      EntryPtr found = *e;
      found->removed = true;
      list.erase(e);
      if (list.empty()) m_commandCBMap.erase(it);
      return found;
    }
  }
  return nullptr;
}

// May return while the callback still runs on another thread, so its user data must outlive that
// call; RemoveCommandCBWait covers this.
void CCommandPro::RemoveCommandCB(const char* command, CommandCB cb, void* userData, int port) {
  std::lock_guard<std::mutex> guard(m_mutex);
  Remove(command, cb, userData, port);
}

void CCommandPro::RemoveCommandCBWait(const char* command, CommandCB cb, void* userData,
                                      int port) {
  std::unique_lock<std::mutex> guard(m_mutex);
  EntryPtr entry = Remove(command, cb, userData, port);
  if (!entry) return;
  // With two nested calls on this thread and one elsewhere, running is 3 and own is 2, so the wait
  // ends once the other call returns.
  int own = static_cast<int>(std::count(t_running.begin(), t_running.end(), entry.get()));
  m_condDone.wait(guard, [&] { return entry->running <= own; });
}

void CCommandPro::SetForwordCB(CommandForwardCB cb, void* userData) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_forwordDBDesc.commandCBFunc = cb;
  m_forwordDBDesc.uiUserData = userData;
}

ZuErr CCommandPro::ProcessCommand(const char* command, void* data, tagNetDataType dataType,
                                  tagNetTransferData transfer, tagRAZConnHndl connection,
                                  MsgCategoray category, const tagRAZConnInfo* record) {
  if (command == nullptr) return ZU_ErrParamerErr;
  tagCommandForwardCBDesc forward;
  std::vector<EntryPtr> entries;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    forward = m_forwordDBDesc;
  }
  if (forward.commandCBFunc != nullptr) {
    ZuErr r = forward.commandCBFunc(command, data, dataType, transfer, connection,
                                    forward.uiUserData, category);
    // Any other answer, an error included, ends the dispatch here.
    if (r != ZU_ErrNotProcessed) return r;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_commandCBMap.find(command);
    // A callback added from now on first runs with the next command.
    if (it != m_commandCBMap.end()) entries = it->second;
  }
  if (entries.empty()) return ZU_ErrNotExist;

  tagRAZConnInfo info;
  memset(&info, 0, sizeof(info));
  if (record != nullptr) {
    info = *record;
  } else if (m_pManager != nullptr) {
    m_pManager->GetConnInfo(connection, &info);
  }

  for (const EntryPtr& entry : entries) {
    if (entry->desc.port != 0 && entry->desc.port != info.nPort) continue;
    {
      // Testing the flag and counting the call under one lock leaves no gap in which a waiting
      // removal could miss it.
      std::lock_guard<std::mutex> guard(m_mutex);
      if (entry->removed) continue;
      ++entry->running;
    }
    t_running.push_back(entry.get());
    // A destructor does the counting down, so a callback that throws cannot leave a waiter stuck.
    struct Done {
      CCommandPro* self;
      Entry* entry;
      ~Done() {
        t_running.pop_back();
        std::lock_guard<std::mutex> guard(self->m_mutex);
        --entry->running;
        self->m_condDone.notify_all();
      }
    } done{this, entry.get()};
    entry->desc.commandCBFunc(command, data, dataType, transfer, connection,
                              entry->desc.uiUserData);
  }
  return ZU_ErrSuccess;
}

// Appends to the list without clearing it.
ZuErr CCommandPro::GetAllCommand(std::list<std::string>& commands) {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (const auto& c : m_commandCBMap) commands.push_back(c.first);
  return ZU_ErrSuccess;
}
