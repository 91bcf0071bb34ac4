#ifndef ZU_DATABASE_IVDOMANAGER_H
#define ZU_DATABASE_IVDOMANAGER_H

// One managed database connection with automatic reconnection and a registry of tables.
// Calling order: CreateVdoManager, Init or Init2, InitTable/InitStoreProc for each table or
// procedure, work, UnInitStoreProc and UnInitTables, UnInit, DestoryVdoManager.
// The order of the virtual operations is part of the interface: never reorder or insert
// (GetLastError was appended after Init2).
//
// Sharing: every user of a manager (threads, the record bridges made on it) runs on its one
// connection. A transaction belongs to the thread that called BeginTrans: while it is open,
// a statement of another thread through the manager (ExecSQL, the transaction operations,
// the record bridge's statements and queries) never joins it but waits until the owner ends
// it with CommitTrans or RollbackTrans, at most kVdoTransactionWaitMs; past that bound the
// statement is not run and fails (ExecSQL 0, the bridge 2; GetLastError code
// kVdoErrTransactionWait). Table wrappers of the application's own (InitTable) use the
// connection directly: they neither wait nor are stopped by a lost transaction (their writes
// after a reconnect run outside any transaction). Use them in the thread that owns the
// transaction, or while none is open, and end a transaction whose statements through the
// manager failed before writing through them. On PostgreSQL a BEGIN (or START TRANSACTION) sent through ExecSQL opens
// a transaction as BeginTrans does, and a COMMIT, END, ROLLBACK or ABORT of its thread ends it;
// other statement texts (several statements in one, say) are not looked into.
//
// Reconnects: a rebuild (see ZuVdoManager.h) opens a new connection, and the server has
// rolled back whatever was open on the old one. A transaction open at a rebuild, whose own
// statement found the link lost, or begun while the manager had no connection, is lost: every
// later statement of its thread through the manager fails without running (GetLastError code
// kVdoErrTransactionLost) until the thread ends it with CommitTrans or RollbackTrans, which
// then send nothing; a lost transaction no longer holds other threads back. ExecSQL("COMMIT")
// answers 0 when no transaction is open on the connection or the server had rolled it back
// (see ZuMultiPlateVdo.h).

#include <string>

#include "database/ZuMultiPlateVdo.h"

// The longest a statement waits for another thread's transaction to end (milliseconds).
enum { kVdoTransactionWaitMs = 30000 };
// GetLastError codes of the manager's own refusals: the calling thread's transaction was lost
// by a reconnect (or its link); another thread's transaction outlasted kVdoTransactionWaitMs.
enum { kVdoErrTransactionLost = 132, kVdoErrTransactionWait = 133 };

class ZU_API IVdoManager {
 public:
  virtual ~IVdoManager() {}

  // Opens the connection with the given credentials (kept for reconnecting) and starts the
  // reconnect thread, also when the open fails. Nothing happens when already initialised.
  // strDBServer as for OpenVdoConnection (database/ZuMultiPlateVdo.h); for PostgreSQL
  // "address:port" with a numeric IP address, e.g. "127.0.0.1:5432".
  virtual void Init(int nDBType, std::string strDBServer, std::string strDBName,
                    std::string strDBUser, std::string strDBPass) = 0;
  // Stops the reconnect thread and closes the connection; tables stay registered.
  virtual void UnInit() = 0;
  // Registers the wrapper under the name (the manager does not own it) and makes its set;
  // 0 while there is no connection: the reconnect thread makes the set once the database is back.
  virtual int InitTable(CVdoRW* pvdorw, const char* cszTableName) = 0;
  virtual int InitStoreProc(CVdoRW* pvdorw, const char* pszStoreProcName) = 0;
  // Destroys the sets of every registered wrapper; the registrations stay.
  virtual void UnInitTables() = 0;
  // Destroys the procedure set of the wrapper and removes it from the registry.
  virtual void UnInitStoreProc(CVdoRW* pvdorw) = 0;
  virtual int IsVdoConnOK() = 0;
  virtual int IsTableOK(CVdoRW* pvdorw) = 0;
  // The first wrapper registered under exactly this name (case-sensitive), or null.
  virtual CVdoRW* GetTable(const char* szTable) = 0;
  virtual void EnableReconnect(int bEnable) = 0;
  // The application's report that a database call failed: the reconnect thread checks the
  // database on its next cycle. Ignored during a rebuild and within 30 s of its start.
  virtual void VdoErrorMark() = 0;
  virtual int GetDBType() = 0;
  virtual HVDOCon GetVdoCon() = 0;
  // Transactions of the calling thread (see Sharing and Reconnects above).
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void RollbackTrans() = 0;
  virtual int ExecSQL(const char* szSQL) = 0;
  virtual const char* GetLastSQL() = 0;
  // As Init; a null text keeps the stored value of that credential.
  virtual void Init2(int nDBType, const char* pDBServer, const char* pDBName, const char* pDBUser,
                     const char* pDBPass) = 0;
  // The calling thread's last refusal by the manager (a lost transaction, including one that
  // CommitTrans found lost; a wait past the bound), kept until the thread's next BeginTrans
  // or statement that runs; otherwise the connection's own last error (code 1: the link is
  // lost). Writes nothing when there is neither. The text is copied when it fits whole.
  virtual void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) = 0;
};

ZU_API IVdoManager* CreateVdoManager();
// Deletes the manager; null is ignored. UnInitTables and UnInit come first.
ZU_API void DestoryVdoManager(IVdoManager* pVdoManager);

#endif
