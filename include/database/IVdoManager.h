#ifndef ZU_DATABASE_IVDOMANAGER_H
#define ZU_DATABASE_IVDOMANAGER_H

// One managed database connection with automatic reconnection and a registry of tables.
// Calling order: CreateVdoManager, Init or Init2, InitTable/InitStoreProc for each table or
// procedure, work, UnInitStoreProc and UnInitTables, UnInit, DestoryVdoManager.
// The order of the virtual operations is part of the interface: never reorder or insert.

#include <string>

#include "database/ZuMultiPlateVdo.h"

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
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void RollbackTrans() = 0;
  virtual int ExecSQL(const char* szSQL) = 0;
  virtual const char* GetLastSQL() = 0;
  // As Init; a null text keeps the stored value of that credential.
  virtual void Init2(int nDBType, const char* pDBServer, const char* pDBName, const char* pDBUser,
                     const char* pDBPass) = 0;
};

ZU_API IVdoManager* CreateVdoManager();
// Deletes the manager; null is ignored. UnInitTables and UnInit come first.
ZU_API void DestoryVdoManager(IVdoManager* pVdoManager);

#endif
