#ifndef ZU_DATABASE_ZUVDOMANAGER_H
#define ZU_DATABASE_ZUVDOMANAGER_H

// The database manager: IVdoManager over one connection, a registry of table wrappers and a
// reconnect thread. About every 10 seconds the thread looks for a table whose backend reports
// a lost link (code 1) and, while the database is believed lost and reconnecting is enabled,
// probes the connection with a system-table statement; when the probe fails it destroys every
// table set, closes the connection, waits 3 seconds, opens a new one with the stored
// credentials and makes every registered table's set again. A table that leaves the registry
// (UnInitStoreProc, or InitTable of a registered wrapper) while its backend reports a lost
// link marks the database lost at once, so that tables kept for one statement (the record
// bridge's) reach the same check, and so does a statement or transaction operation of the
// manager itself (ExecSQL, BeginTrans ...) whose connection reports the link lost.
//
// Session settings changed by a statement (SET search_path ..., say) last only as long as the
// connection: a rebuild opens a new one with the stored credentials. Settings that must hold
// go into the connection text (see OpenVdoConnection in database/ZuMultiPlateVdo.h).
//
// The probe is the one step where the thread can be cancelled: a server that stops answering
// holds it until UnInit's 10-second wait ends it (its locks are released by guards). Opens
// are bounded by the backend's connect time-out.
//
// The probe runs no statement while the connection is inside a transaction (one that failed
// would fail the probe on a healthy server): the backend's own view of the link
// (IVdoConnection::GetLinkState; libpq's connection and transaction status) judges it then.
//
// Each close of the connection (a rebuild, UnInit) starts a new generation (Generation()):
// the transaction and a record bridge's query rows belong to the generation they began on
// and are lost once it has changed, which their next statement or read reports
// (IVdoManager.h, ZuODBAssist.h); so are the unread rows of a registered wrapper's last query
// (its reads fail with kVdoErrResultCut until its next statement). The transaction is the
// connection's: known open from BeginTrans (or a BEGIN or START TRANSACTION through ExecSQL on
// PostgreSQL) of any thread until CommitTrans or RollbackTrans (or a COMMIT, END, ROLLBACK or
// ABORT through ExecSQL) of any thread. A PostgreSQL connection rebuilt while it is lost is
// given a failed transaction of its own, so that table wrappers' statements fail as well;
// ending the lost transaction rolls that back.
//
// Locks: the reconnect lock (reconnect thread only) is taken before the registry lock; no
// other path takes both. The connection lock comes after both; the transaction state is read
// and changed under it. m_errLock (each thread's last failure) is taken last and briefly.
// Applications do not use table wrappers while a rebuild runs (IsVdoConnOK answers 0 then).

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "database/IVdoManager.h"
#include "os/ZuSync.h"
#include "thread/ZuThread.h"

class ZU_API CVdoManager : public IVdoManager {
 public:
  CVdoManager();
  // Closes nothing: UnInitTables and UnInit come first.
  virtual ~CVdoManager();

  virtual void Init(int nDBType, std::string strDBServer, std::string strDBName,
                    std::string strDBUser, std::string strDBPass);
  virtual void UnInit();
  virtual int InitTable(CVdoRW* pvdorw, const char* cszTableName);
  virtual int InitStoreProc(CVdoRW* pvdorw, const char* pszStoreProcName);
  virtual void UnInitTables();
  virtual void UnInitStoreProc(CVdoRW* pvdorw);
  virtual int IsVdoConnOK();
  virtual int IsTableOK(CVdoRW* pvdorw);
  virtual CVdoRW* GetTable(const char* szTable);
  virtual void EnableReconnect(int bEnable);
  virtual void VdoErrorMark();
  virtual int GetDBType();
  virtual HVDOCon GetVdoCon();
  virtual void BeginTrans();
  virtual void CommitTrans();
  virtual void RollbackTrans();
  virtual int ExecSQL(const char* szSQL);
  virtual const char* GetLastSQL();
  virtual void Init2(int nDBType, const char* pDBServer, const char* pDBName, const char* pDBUser,
                     const char* pDBPass);
  virtual void GetLastError(int& nCode, char* szDiscBuf, int nBufSize);

  // The generation of the connection: it changes each time the connection is closed (a
  // rebuild, UnInit). What was made on one generation (a transaction, a query's rows) is gone
  // once it has changed.
  unsigned int Generation() const { return m_generation; }

  // Registers and makes the set like InitTable, but GetTable never hands the wrapper out: a
  // table that a helper (the record bridge) keeps for one call or query. UnInitStoreProc
  // removes it; InitTable of the same wrapper lists it again.
  int InitUnlistedTable(CVdoRW* pvdorw, const char* cszTableName);

  // Date and time literals of the connection's dialect: 0 "#...#", 2 Oracle's to_date /
  // to_timestamp / TO_DATE, others a quoted text.
  std::string MakeDateStr(ZuSystemTime st);
  std::string MakeTimeStampStr(ZuSystemTime st);
  std::string MakeTimeWhere(std::string strTime);

  // Holds the connection lock (m_csVdoCon) for one statement of the calling thread. The
  // state says whether the statement may run: kLost (the connection's transaction is lost)
  // is recorded for GetLastError. Used by the manager's statements and by the record bridge.
  class Turn {
   public:
    enum Outcome { kLost, kRun };
    explicit Turn(CVdoManager* m);
    ~Turn();
    Outcome Result() const { return m_state; }
    bool Ok() const { return m_state == kRun; }

   private:
    CVdoManager* m_m;
    Outcome m_state = kRun;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
  };

  // The reconnect thread's body.
  static void Thread_ReInitVdo(void* lpParam);
  void ThreadFunc_ReInitVdo();

 protected:
  // Runs the probe statement of the database type; 1 without one.
  int TestSysTable();

  int m_bInited;
  std::atomic<int> m_bIsReConnecting;
  ZuSystemTime m_zuReConnectingTime;  // under m_csReConnTime
  std::atomic<int> m_bDBOK;
  std::atomic<HVDOCon> m_hVdoDBCon;
  std::map<CVdoRW*, std::string> m_mapVdorw;
  HZUMutex m_csVdorws;  // guards m_mapVdorw and m_setUnlisted
  CVdoConnectionEX m_VdoConEx;
  std::atomic<int> m_bEnableReconnect;
  int m_nDBType;
  std::string m_strDBServer;
  std::string m_strDBName;
  std::string m_strDBUser;
  std::string m_strDBPass;
  CZUThread m_hReInitVdoTheard;
  HZUMutex m_csReInitVdoThread;

 private:
  friend void zuVdoManagerSetTestTiming(IVdoManager*, unsigned int, unsigned int);
  // The record bridge runs the statements and reads of its tables under m_csVdoCon.
  friend class CZuODBAssist;

  bool Stopping();
  // After a statement of the manager, under m_csVdoCon: a connection that reports its link
  // lost marks the database lost, for the reconnect thread's next look; true then.
  bool NoteLostLink();
  // Sleeps `steps` times `stepMs`; false when the thread was told to stop meanwhile.
  bool Pause(int steps, unsigned int stepMs);
  void OpenAndStart(int nDBType);
  // Records the wrapper under the name (null: the empty text), under m_csVdorws.
  void Register(CVdoRW* pvdorw, const char* name);
  // Closes the connection and forgets it, under m_csVdoCon.
  void DropConnection();
  int RegisterAndMake(CVdoRW* pvdorw, const char* cszTableName, bool listed);

  // Registered wrappers that GetTable passes over (InitUnlistedTable).
  std::set<CVdoRW*> m_setUnlisted;

  // Guards the use of the connection by the statement forwarders and the record bridge's
  // tables against the reconnect thread, which destroys and remakes the sets and closes and
  // replaces the connection under it. Taken last, after the reconnect and registry locks.
  HZUMutex m_csVdoCon;
  HZUMutex m_csReConnTime;
  // Under m_csVdoCon: the open transaction is lost (broken, or of an older generation).
  bool TransactionLost() const;
  void SetThreadError(int code, const std::string& text);
  void ClearThreadError();
  // Under m_csVdoCon: the transaction opened (lost from the start when `broken`), found lost,
  // ended. Ending a lost one rolls back the failed transaction a rebuild gave the connection.
  void OpenTransaction(bool broken);
  void BreakTransaction();
  void EndTransaction();
  void EndTrans(bool commit);
  // Under m_csVdoCon, after a statement or transaction operation: the connection's error
  // (code 0 when none) and its text.
  int ConnError(std::string& text);
  // Under m_csVdoCon, on a new connection: while the transaction is lost, PostgreSQL gets a
  // failed transaction of its own (see above).
  void HoldLostTransaction();

  std::atomic<unsigned int> m_generation;
  // The connection's transaction, under m_csVdoCon.
  bool m_transOpen = false;
  bool m_transBroken = false;  // its BEGIN did not run, or its link was found lost
  unsigned int m_transGeneration = 0;
  bool m_holding = false;      // the connection holds a failed transaction for a lost one
  // Each thread's last failure (code, text), under m_errLock; bounded in number.
  std::mutex m_errLock;
  std::atomic<size_t> m_errCount;
  std::map<std::thread::id, std::pair<int, std::string>> m_threadErrors;

  // Cycle: 100 sleeps of m_uCycleStepMs; rebuild wait: 6 sleeps of m_uWaitStepMs.
  std::atomic<unsigned int> m_uCycleStepMs;
  std::atomic<unsigned int> m_uWaitStepMs;

  CVdoManager(const CVdoManager&) = delete;
  CVdoManager& operator=(const CVdoManager&) = delete;
};

#endif
