// The database manager and its reconnect thread.

#include "database/ZuVdoManager.h"

#include <pthread.h>
#include <string.h>

#include <vector>

#include "VdoRWCut.h"
#include "ZuInternal.h"
#include "ZuSqlLiteral.h"
#include "os/ZuOs.h"
#include "os/ZuSync.h"
#include "time/ZuTime.h"

namespace {

const int kCycleSteps = 100;          // sleeps per reconnect cycle
const unsigned int kCycleStepMs = 100;
const int kWaitSteps = 6;             // sleeps between closing and reopening
const unsigned int kWaitStepMs = 500;
const int kMarkQuietSeconds = 30;     // error reports this soon after a rebuild are ignored
const int kOracleNotConnected = 3114; // the Oracle client's "not connected" error
const size_t kMaxThreadErrors = 1024; // threads whose last refusal is kept
const char kTransactionLost[] =
    "transaction lost: the connection it ran on was closed (reconnect or lost link) and the "
    "server rolled it back; end it with CommitTrans or RollbackTrans";
// The failed transaction that a rebuilt PostgreSQL connection holds for a lost one.
const char kHoldLost[] =
    "DO $$BEGIN RAISE EXCEPTION 'transaction lost: the connection it ran on was closed; "
    "end it with CommitTrans or RollbackTrans'; END$$";

// true when the wrapper's set reports a lost link (code 1).
bool ReportsLostLink(CVdoRW* rw) {
  if (!rw->IsError()) return false;
  int code = 0;
  char buf[100] = "";
  rw->GetLastError(code, buf, sizeof(buf));
  return code == 1;
}

}  // namespace

// Shortens the reconnect cycle (100 sleeps of cycleStepMs) and the wait of a rebuild
// (6 sleeps of waitStepMs) of one manager; 0 keeps a value. For tests only.
void zuVdoManagerSetTestTiming(IVdoManager* pManager, unsigned int cycleStepMs,
                               unsigned int waitStepMs) {
  CVdoManager* m = dynamic_cast<CVdoManager*>(pManager);
  if (!m) return;
  if (cycleStepMs) m->m_uCycleStepMs = cycleStepMs;
  if (waitStepMs) m->m_uWaitStepMs = waitStepMs;
}

IVdoManager* CreateVdoManager() { return new CVdoManager(); }

void DestoryVdoManager(IVdoManager* pVdoManager) { delete pVdoManager; }

CVdoManager::CVdoManager()
    : m_bInited(0),
      m_bIsReConnecting(0),
      m_bDBOK(0),
      m_hVdoDBCon(nullptr),
      m_csVdorws(zuCreateMutex()),
      m_bEnableReconnect(1),
      m_nDBType(VdoDbPostgres),
      m_csReInitVdoThread(zuCreateMutex()),
      m_csVdoCon(zuCreateMutex()),
      m_csReConnTime(zuCreateMutex()),
      m_generation(1),
      m_errCount(0),
      m_uCycleStepMs(kCycleStepMs),
      m_uWaitStepMs(kWaitStepMs) {
  memset(&m_zuReConnectingTime, 0, sizeof(m_zuReConnectingTime));
}

CVdoManager::~CVdoManager() {
  // A thread still running (UnInit skipped) must not outlive the locks it takes.
  m_hReInitVdoTheard.End(10);
  zuDestroyMutex(m_csVdorws);
  zuDestroyMutex(m_csReInitVdoThread);
  zuDestroyMutex(m_csVdoCon);
  zuDestroyMutex(m_csReConnTime);
}

// ---- life cycle ------------------------------------------------------------------------------

void CVdoManager::Init(int nDBType, std::string strDBServer, std::string strDBName,
                       std::string strDBUser, std::string strDBPass) {
  if (m_bInited) return;
  m_strDBServer = strDBServer;
  m_strDBName = strDBName;
  m_strDBUser = strDBUser;
  m_strDBPass = strDBPass;
  OpenAndStart(nDBType);
}

void CVdoManager::Init2(int nDBType, const char* pDBServer, const char* pDBName,
                        const char* pDBUser, const char* pDBPass) {
  if (m_bInited) return;
  if (pDBServer) m_strDBServer = pDBServer;
  if (pDBName) m_strDBName = pDBName;
  if (pDBUser) m_strDBUser = pDBUser;
  if (pDBPass) m_strDBPass = pDBPass;
  OpenAndStart(nDBType);
}

void CVdoManager::OpenAndStart(int nDBType) {
  m_nDBType = nDBType;
  HVDOCon con = OpenVdoConnection(m_nDBType, m_strDBServer.c_str(), m_strDBName.c_str(),
                                  m_strDBUser.c_str(), m_strDBPass.c_str());
  {
    CZUAutoMutex lock(m_csVdoCon);
    m_hVdoDBCon = con;
    if (con) {
      m_VdoConEx.Init(con);
      HoldLostTransaction();
    }
  }
  if (con) m_bDBOK = 1;
  m_bIsReConnecting = 0;
  // Set before the thread starts: its rebuild reads it (through UnInitTables).
  m_bInited = 1;
  m_hReInitVdoTheard.Begin(&CVdoManager::Thread_ReInitVdo, this);
}

void CVdoManager::UnInit() {
  if (!m_bInited) return;
  m_hReInitVdoTheard.End(10);
  DropConnection();
  m_bDBOK = 0;
  // A thread stopped in the middle of a rebuild leaves no rebuild behind.
  m_bIsReConnecting = 0;
  m_bInited = 0;
}

void CVdoManager::DropConnection() {
  CZUAutoMutex lock(m_csVdoCon);
  HVDOCon con = m_hVdoDBCon.exchange(nullptr);
  m_VdoConEx.m_hVdoCon = nullptr;
  if (con) CloseVdoConnection(con);
  // What ran on the closed connection is gone: an open transaction is lost.
  ++m_generation;
  m_holding = false;
}

// ---- table registry --------------------------------------------------------------------------

int CVdoManager::InitTable(CVdoRW* pvdorw, const char* cszTableName) {
  return RegisterAndMake(pvdorw, cszTableName, true);
}

int CVdoManager::InitUnlistedTable(CVdoRW* pvdorw, const char* cszTableName) {
  return RegisterAndMake(pvdorw, cszTableName, false);
}

int CVdoManager::RegisterAndMake(CVdoRW* pvdorw, const char* cszTableName, bool listed) {
  if (!m_bInited || !pvdorw) return 0;
  CZUAutoMutex lock(m_csVdorws);
  Register(pvdorw, cszTableName);
  if (listed)
    m_setUnlisted.erase(pvdorw);
  else
    m_setUnlisted.insert(pvdorw);
  // Made under the registry lock: a rebuild swaps the connection under it too.
  return pvdorw->CreateVdoSet(m_hVdoDBCon, cszTableName) ? 1 : 0;
}

int CVdoManager::InitStoreProc(CVdoRW* pvdorw, const char* pszStoreProcName) {
  if (!m_bInited || !pvdorw) return 0;
  CZUAutoMutex lock(m_csVdorws);
  Register(pvdorw, pszStoreProcName);
  return pvdorw->CreateVdoStoreProcSet(m_hVdoDBCon, pszStoreProcName) ? 1 : 0;
}

void CVdoManager::Register(CVdoRW* pvdorw, const char* name) {
  auto it = m_mapVdorw.find(pvdorw);
  if (it != m_mapVdorw.end()) {
    // Registered again: its set (made on this manager's connection) gives way to the new one
    // instead of being lost, and a lost link it saw is not forgotten with it.
    if (ReportsLostLink(pvdorw)) m_bDBOK = 0;
    pvdorw->DestroyVdoSet();
    it->second = name ? name : "";
  } else {
    m_mapVdorw[pvdorw] = name ? name : "";
  }
}

void CVdoManager::UnInitTables() {
  if (!m_bInited) return;
  CZUAutoMutex lock(m_csVdorws);
  for (auto& entry : m_mapVdorw) entry.first->DestroyVdoSet();
}

void CVdoManager::UnInitStoreProc(CVdoRW* pvdorw) {
  // Also while the database is lost or after UnInit: a registration left behind would point
  // at a wrapper that its owner frees, and the next rebuild would use it.
  CZUAutoMutex lock(m_csVdorws);
  auto it = m_mapVdorw.find(pvdorw);
  if (it == m_mapVdorw.end()) return;
  // A lost link that the table saw marks the database lost, as the reconnect thread's look at
  // the registry would have: a table kept for one statement (the record bridge's) is removed
  // before the thread's next look.
  if (ReportsLostLink(pvdorw)) m_bDBOK = 0;
  pvdorw->DestroyVdoStoreProcSet();
  m_mapVdorw.erase(it);
  m_setUnlisted.erase(pvdorw);
}

CVdoRW* CVdoManager::GetTable(const char* szTable) {
  if (!m_bInited || !m_bDBOK || !szTable) return nullptr;
  CZUAutoMutex lock(m_csVdorws);
  for (auto& entry : m_mapVdorw) {
    if (entry.second == szTable && !m_setUnlisted.count(entry.first)) return entry.first;
  }
  return nullptr;
}

// ---- state -----------------------------------------------------------------------------------

int CVdoManager::IsVdoConnOK() { return m_bDBOK; }

int CVdoManager::IsTableOK(CVdoRW* pvdorw) {
  if (!m_bDBOK || !pvdorw) return 0;
  CZUAutoMutex lock(m_csVdorws);  // the reconnect thread replaces sets under it
  int code = 0;
  char buf[128] = "";
  pvdorw->GetLastError(code, buf, sizeof(buf));
  return code == 0 ? 1 : 0;
}

void CVdoManager::EnableReconnect(int bEnable) { m_bEnableReconnect = bEnable; }

void CVdoManager::VdoErrorMark() {
  if (m_bIsReConnecting) return;
  ZuSystemTime now;
  zuGetLocalTime(&now);
  ZuSystemTime start;
  {
    CZUAutoMutex lock(m_csReConnTime);
    start = m_zuReConnectingTime;
  }
  TIMESPAN span = zuGetSystemTimeSpan(&now, &start);
  if (zuTimeSpanCompare(span, zuMakeTimeSpan(0, 0, 0, kMarkQuietSeconds, 0)) >= 0) m_bDBOK = 0;
}

int CVdoManager::GetDBType() { return m_nDBType; }

HVDOCon CVdoManager::GetVdoCon() { return m_hVdoDBCon; }

// ---- statements ------------------------------------------------------------------------------

bool CVdoManager::NoteLostLink() {
  int code = 0;
  char text[256] = "";
  GetVdoLastError(m_hVdoDBCon, code, text, sizeof(text));
  // Code 1 is the backends' lost link; the Oracle connection gives the client's own number.
  bool lost = code == 1 || (m_nDBType == VdoDbOracle && code == kOracleNotConnected);
  if (lost) m_bDBOK = 0;
  return lost;
}

// ---- transactions and turns ------------------------------------------------------------------

bool CVdoManager::TransactionLost() const {
  return m_transOpen && (m_transBroken || m_transGeneration != m_generation);
}

CVdoManager::Turn::Turn(CVdoManager* m) : m_m(m) {
  zuLockMutex(m->m_csVdoCon);
  if (m->TransactionLost()) {
    m_state = kLost;
    m->SetThreadError(kVdoErrTransactionLost, kTransactionLost);
  }
}

CVdoManager::Turn::~Turn() { zuUnlockMutex(m_m->m_csVdoCon); }

void CVdoManager::SetThreadError(int code, const std::string& text) {
  std::lock_guard<std::mutex> g(m_errLock);
  if (m_threadErrors.size() >= kMaxThreadErrors &&
      !m_threadErrors.count(std::this_thread::get_id()))
    m_threadErrors.erase(m_threadErrors.begin());
  m_threadErrors[std::this_thread::get_id()] = std::make_pair(code, text);
  m_errCount = m_threadErrors.size();
}

void CVdoManager::ClearThreadError() {
  if (m_errCount == 0) return;
  std::lock_guard<std::mutex> g(m_errLock);
  m_threadErrors.erase(std::this_thread::get_id());
  m_errCount = m_threadErrors.size();
}

int CVdoManager::ConnError(std::string& text) {
  int code = 0;
  char buf[1024] = "";
  GetVdoLastError(m_hVdoDBCon, code, buf, sizeof(buf));
  text = buf;
  return code;
}

void CVdoManager::HoldLostTransaction() {
  if (!TransactionLost() || m_holding || m_nDBType != VdoDbPostgres || !m_hVdoDBCon) return;
  // Statements of the table wrappers, which do not pass through the manager, fail inside it
  // instead of running outside the transaction they were sent for.
  m_holding = m_VdoConEx.ExecSQL("BEGIN");
  if (m_holding) m_VdoConEx.ExecSQL(kHoldLost);
}

void CVdoManager::OpenTransaction(bool broken) {
  m_transOpen = true;
  m_transGeneration = m_generation;
  m_transBroken = broken;
}

void CVdoManager::BreakTransaction() { m_transBroken = true; }

void CVdoManager::EndTransaction() {
  if (m_holding && m_hVdoDBCon) m_VdoConEx.ExecSQL("ROLLBACK");
  m_holding = false;
  m_transOpen = false;
  m_transBroken = false;
}

void CVdoManager::BeginTrans() {
  Turn turn(this);
  // A lost transaction is ended by CommitTrans or RollbackTrans only.
  if (!turn.Ok()) return;
  ClearThreadError();
  if (!m_hVdoDBCon) {
    // Without a connection nothing can run in it: lost from its start.
    OpenTransaction(true);
    SetThreadError(kVdoErrTransactionLost, kTransactionLost);
    return;
  }
  m_VdoConEx.BeginTrans();
  if (NoteLostLink()) {
    OpenTransaction(true);
    SetThreadError(kVdoErrTransactionLost, kTransactionLost);
    return;
  }
  std::string text;
  if (ConnError(text) == kVdoErrTransactionRefused) {
    // Refused by the server: a transaction open before (a failed one, say) stays open.
    SetThreadError(kVdoErrTransactionRefused, text);
    return;
  }
  OpenTransaction(false);
}

void CVdoManager::EndTrans(bool commit) {
  Turn turn(this);
  if (!turn.Ok()) {
    // Nothing is sent: the new connection knows nothing of the transaction. The refusal set
    // by the turn tells the application that nothing was committed.
    EndTransaction();
    return;
  }
  ClearThreadError();
  if (!m_hVdoDBCon) {
    EndTransaction();
    SetThreadError(kVdoErrTransactionRefused, "not run: the manager has no connection");
    return;
  }
  const bool wasOpen = m_transOpen;
  if (commit)
    m_VdoConEx.CommitTrans();
  else
    m_VdoConEx.RollbackTrans();
  // Whatever the answer, the server has ended it.
  EndTransaction();
  std::string text;
  if (NoteLostLink()) {
    if (wasOpen) SetThreadError(kVdoErrTransactionLost, kTransactionLost);
  } else if (ConnError(text) == kVdoErrTransactionRefused) {
    SetThreadError(kVdoErrTransactionRefused, text);
  }
}

void CVdoManager::CommitTrans() { EndTrans(true); }

void CVdoManager::RollbackTrans() { EndTrans(false); }

int CVdoManager::ExecSQL(const char* szSQL) {
  // The transaction statements of PostgreSQL sent as text begin and end the transaction as
  // BeginTrans, CommitTrans and RollbackTrans do (Oracle has none: a PL/SQL block begins with
  // BEGIN as well).
  zusql::TxWord word =
      m_nDBType == VdoDbPostgres ? zusql::TransactionWord(szSQL) : zusql::kTxNone;
  const bool ends = word == zusql::kTxCommit || word == zusql::kTxRollback;
  Turn turn(this);
  if (!turn.Ok()) {
    // A COMMIT or ROLLBACK text ends the lost transaction as CommitTrans does: nothing is
    // sent, and the answer reports the loss.
    if (ends) EndTransaction();
    return 0;
  }
  if (!m_hVdoDBCon) {
    if (word == zusql::kTxBegin) {
      OpenTransaction(true);
      SetThreadError(kVdoErrTransactionLost, kTransactionLost);
    }
    return 0;
  }
  bool ok = m_VdoConEx.ExecSQL(szSQL);
  // A program that writes only through these statements (the record bridge's deletes, say)
  // has no table for the reconnect thread to look at.
  bool lost = !ok && NoteLostLink();
  if (lost && (m_transOpen || word == zusql::kTxBegin)) {
    if (ends) {
      EndTransaction();
    } else if (m_transOpen) {
      BreakTransaction();
    } else {
      OpenTransaction(true);
    }
    SetThreadError(kVdoErrTransactionLost, kTransactionLost);
    return 0;
  }
  if (ends)
    EndTransaction();  // whatever the answer, the server has ended it
  else if (word == zusql::kTxBegin && ok)
    OpenTransaction(false);
  if (ok) ClearThreadError();
  return ok ? 1 : 0;
}

const char* CVdoManager::GetLastSQL() {
  CZUAutoMutex lock(m_csVdoCon);
  if (!m_hVdoDBCon) return nullptr;
  return m_VdoConEx.GetLastSQL();
}

void CVdoManager::GetLastError(int& nCode, char* szDiscBuf, int nBufSize) {
  if (m_errCount != 0) {
    std::lock_guard<std::mutex> g(m_errLock);
    auto it = m_threadErrors.find(std::this_thread::get_id());
    if (it != m_threadErrors.end()) {
      nCode = it->second.first;
      const std::string& text = it->second.second;
      if (szDiscBuf && nBufSize > 0 && static_cast<size_t>(nBufSize) > text.size())
        memcpy(szDiscBuf, text.c_str(), text.size() + 1);
      return;
    }
  }
  CZUAutoMutex lock(m_csVdoCon);
  GetVdoLastError(m_hVdoDBCon, nCode, szDiscBuf, nBufSize);
}

int CVdoManager::TestSysTable() {
  const char* probe = nullptr;
  switch (m_nDBType) {
    case 1: probe = "select count(*) from sysdatabases"; break;
    case VdoDbOracle: probe = "select count(*) from user_tables"; break;
    case VdoDbPostgres: probe = "select count(*) from pg_database"; break;
    default: return 1;
  }
  CZUAutoMutex lock(m_csVdoCon);
  // Inside a transaction the link is judged by the connection's own status: a statement
  // would fail in a transaction that had failed, on a healthy server.
  if (m_hVdoDBCon) {
    int state = static_cast<IVdoConnection*>(m_hVdoDBCon.load())->GetLinkState();
    if (state == kVdoLinkInTransaction) return 1;
    if (state == kVdoLinkLost) return 0;
  }
  // A server whose processes stop answering while the kernel still keeps the link open holds
  // the probe for good; neither keep-alives nor a server-side time-out end that. The probe is
  // therefore the one step where the thread can be cancelled: UnInit's End(10) ends it after
  // its wait. Every lock held on the way (here, in the judge step and in the backend) is
  // released by its guard while the probe unwinds.
  struct CancelScope {
    int old = 0;
    CancelScope() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old); }
    ~CancelScope() { pthread_setcancelstate(old, nullptr); }
  } cancel;
  return m_VdoConEx.ExecSQL(probe) ? 1 : 0;
}

// ---- date literals ---------------------------------------------------------------------------

std::string CVdoManager::MakeDateStr(ZuSystemTime st) {
  char text[32] = "";
  zuSystemTimeFormatYmdHms(st, text);
  switch (m_nDBType) {
    case 0: return std::string("#") + text + "#";
    case VdoDbOracle: return std::string("to_date('") + text + "','yyyy-mm-dd hh24:mi:ss')";
    default: return std::string("'") + text + "'";
  }
}

std::string CVdoManager::MakeTimeStampStr(ZuSystemTime st) {
  char text[32] = "";
  zuSystemTimeFormatYmdHmsMs(st, text);
  switch (m_nDBType) {
    case 0: return std::string("#") + text + "#";
    case VdoDbOracle:
      return std::string("to_timestamp('") + text + "','yyyy-mm-dd hh24:mi:ss.ff')";
    default: return std::string("'") + text + "'";
  }
}

std::string CVdoManager::MakeTimeWhere(std::string strTime) {
  switch (m_nDBType) {
    case 0: return "#" + strTime + "#";
    case VdoDbOracle: return "TO_DATE('" + strTime + "','YYYY-MM-DD HH24:MI:SS:FF3')";
    default: return "'" + strTime + "'";
  }
}

// ---- reconnect thread ------------------------------------------------------------------------

void CVdoManager::Thread_ReInitVdo(void* lpParam) {
  static_cast<CVdoManager*>(lpParam)->ThreadFunc_ReInitVdo();
}

bool CVdoManager::Stopping() { return m_hReInitVdoTheard.IsStop() != 0; }

bool CVdoManager::Pause(int steps, unsigned int stepMs) {
  for (int i = 0; i < steps; ++i) {
    zuSleep(stepMs);
    if (Stopping()) return false;
  }
  return true;
}

void CVdoManager::ThreadFunc_ReInitVdo() {
  // The thread polls its stop flag at least every cycle step and blocks only in the probe
  // (TestSysTable), the one place where cancellation is enabled: elsewhere it would leave
  // the locks taken by hand below locked for good.
  int oldState = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);

  while (!Stopping()) {
    if (!Pause(kCycleSteps, m_uCycleStepMs)) break;

    // A table whose backend reports a lost link marks the database lost.
    {
      CZUAutoMutex registry(m_csVdorws);
      for (auto& entry : m_mapVdorw) {
        if (ReportsLostLink(entry.first)) {
          m_bDBOK = 0;
          break;
        }
      }
    }

    CZUAutoMutex reconnect(m_csReInitVdoThread);
    if (m_bDBOK || !m_bEnableReconnect) continue;
    if (m_hVdoDBCon && TestSysTable()) {
      m_bDBOK = 1;
      continue;
    }

    m_bIsReConnecting = 1;
    ZuSystemTime now;
    zuGetLocalTime(&now);
    {
      CZUAutoMutex lock(m_csReConnTime);
      m_zuReConnectingTime = now;
    }
    // Registered wrappers whose last query's rows were not read to the end: their rows go
    // with the connection, and their reads must say so after the rebuild.
    std::vector<CVdoRW*> cut;
    {
      // Sets go before their connection; InitTable sees the old connection or none, and a
      // statement of the record bridge's tables ends first.
      CZUAutoMutex registry(m_csVdorws);
      CZUAutoMutex statements(m_csVdoCon);
      for (auto& entry : m_mapVdorw) {
        CVdoRW* rw = entry.first;
        if (rw->m_hVdoSet && rw->GetRecordCount() >= 0 && !rw->IsReachEnd()) cut.push_back(rw);
      }
      UnInitTables();
      DropConnection();
    }
    if (!Pause(kWaitSteps, m_uWaitStepMs)) {
      m_bIsReConnecting = 0;
      break;
    }

    HVDOCon con = OpenVdoConnection(m_nDBType, m_strDBServer.c_str(), m_strDBName.c_str(),
                                    m_strDBUser.c_str(), m_strDBPass.c_str());
    if (!con) {
      m_bIsReConnecting = 0;
      continue;
    }
    {
      CZUAutoMutex registry(m_csVdorws);
      CZUAutoMutex statements(m_csVdoCon);
      m_hVdoDBCon = con;
      m_VdoConEx.Init(con);
      // Procedure registrations come back as table sets.
      for (auto& entry : m_mapVdorw) entry.first->CreateVdoSet(con, entry.second.c_str());
      for (CVdoRW* rw : cut)
        if (m_mapVdorw.count(rw)) zuVdoRWMarkCut(rw);
      HoldLostTransaction();
    }
    m_bDBOK = 1;
    m_bIsReConnecting = 0;
  }
  pthread_setcancelstate(oldState, nullptr);
}
