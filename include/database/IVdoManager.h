#ifndef ZU_DATABASE_IVDOMANAGER_H
#define ZU_DATABASE_IVDOMANAGER_H

// One managed database connection with automatic reconnection and a registry of tables.
// Calling order: CreateVdoManager, Init or Init2, InitTable/InitStoreProc for each table or
// procedure, work, UnInitStoreProc and UnInitTables, UnInit, DestoryVdoManager.
// The order of the virtual operations is part of the interface: never reorder or insert
// (GetLastError was appended after Init2).
//
// One transaction: a transaction belongs to the manager's one connection, not to a thread.
// All users of a manager (its threads, the record bridges made on it, the table wrappers
// registered with it) share that transaction: BeginTrans of any thread opens it, every
// statement through the manager of any thread then runs inside it, and CommitTrans or
// RollbackTrans of any thread ends it. No statement waits for another thread's transaction.
// Writers that must be kept apart (one thread's rows rolled back without another's) use a
// manager each. On PostgreSQL a BEGIN (or START TRANSACTION) sent through ExecSQL opens the
// transaction as BeginTrans does, and a COMMIT, END, ROLLBACK or ABORT ends it; other
// statement texts (several statements in one, say) are not looked into.
//
// Lost transactions: a rebuild (see ZuVdoManager.h) opens a new connection, and the server
// has rolled back whatever was open on the old one. A transaction open at a rebuild, one
// whose statement found the link lost, and one begun while the manager had no connection is
// lost: from then on every statement through the manager, of any thread, fails without
// running (GetLastError code kVdoErrTransactionLost; BeginTrans too) until CommitTrans,
// RollbackTrans or a COMMIT or ROLLBACK text ends it, which sends nothing and reports the
// loss (the text answers 0). No statement ever runs outside a transaction while the one it was
// sent inside is lost. A single PostgreSQL connection behaves the same way after an error
// inside a transaction. ExecSQL("COMMIT") answers 0 when no transaction is open on the
// connection or the server rolled it back (see ZuMultiPlateVdo.h). Table wrappers of the
// application's own (InitTable) use the connection directly: on PostgreSQL their statements
// fail as well while the transaction is lost (the rebuilt connection holds a failed
// transaction until it is ended); on other backends they run on the new connection.

#include <string>

#include "database/ZuMultiPlateVdo.h"

// GetLastError code of the manager's own refusal: the connection's transaction was lost by a
// reconnect (or its link). A transaction statement that the server refused gives
// kVdoErrTransactionRefused (database/ZuVdoDef.h).
enum { kVdoErrTransactionLost = 132 };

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
  // The connection's one transaction (see One transaction and Lost transactions above). Each
  // leaves its outcome where GetLastError reads it: nothing when it ran, otherwise
  // kVdoErrTransactionLost or kVdoErrTransactionRefused with the server's text.
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void RollbackTrans() = 0;
  virtual int ExecSQL(const char* szSQL) = 0;
  virtual const char* GetLastSQL() = 0;
  // As Init; a null text keeps the stored value of that credential.
  virtual void Init2(int nDBType, const char* pDBServer, const char* pDBName, const char* pDBUser,
                     const char* pDBPass) = 0;
  // The calling thread's last failure told by the manager (a statement refused in a lost
  // transaction, a transaction operation that found its transaction lost or that the server
  // refused), kept until the thread's next transaction operation or statement that runs;
  // otherwise the connection's own last error (code 1: the link is lost). Writes nothing when
  // there is neither. The text is on one line and copied when it fits whole.
  virtual void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) = 0;
};

ZU_API IVdoManager* CreateVdoManager();
// Deletes the manager; null is ignored. UnInitTables and UnInit come first.
ZU_API void DestoryVdoManager(IVdoManager* pVdoManager);

#endif
