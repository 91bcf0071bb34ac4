#ifndef ZU_SKARN_POSTGRESQL_POSTGRESVDOCONNECTION_H
#define ZU_SKARN_POSTGRESQL_POSTGRESVDOCONNECTION_H

#include <libpq-fe.h>

#include <string>

#include "database/IVdoConnection.h"
#include "os/ZuSync.h"

// A libpq connection. Every statement of this object and of the sets bound to it runs
// under m_lock, so statements from several threads on one connection run one after another.
class PostgresVdoConnection : public IVdoConnection {
 public:
  // Sizes of the buffers that Postgre_GetServerInfo writes (text and terminator).
  enum { kServerBufSize = 129, kPortBufSize = 129 };

  PostgresVdoConnection();

  bool OpenVdoConnection(int databaseType, const char* serverName, const char* databaseName,
                         const char* userName, const char* userPass) override;
  bool OpenVdoConnectionEx(int databaseType, const char* cszConnText) override;
  void CloseVdoConnection() override;
  bool ExecSQL(const char* szSQL) override;
  const char* GetLastSQL() override;
  void BeginTrans() override;
  void CommitTrans() override;
  void RollbackTrans() override;
  void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) override;
  ~PostgresVdoConnection() override;

  // Locks the connection for one statement and returns it (null when not open).
  PGconn* LockConn();
  void UnLockConn();
  ConnInfo* GetrConnInfo();
  // Splits "address[:port]". A null text or one longer than 128 characters leaves both
  // buffers as they are; a colon at the start is part of the address.
  void Postgre_GetServerInfo(const char* cszServerAndPort, char* szServer, char* szPort);

  // The libpq connect text that OpenVdoConnection builds; every value is quoted.
  static std::string BuildConnText(const char* address, const char* port, const char* databaseName,
                                   const char* userName, const char* userPass);

 private:
  // Starts a fresh ConnInfo for an open attempt and records the code.
  void RenewConnInfo(int databaseType);
  // Ends a connection left over from an earlier open.
  void FinishConn();

  PGconn* m_conn;
  ConnInfo* m_ConnHander;
  std::string m_sLastSql;
  HZUMutex m_lock;

  PostgresVdoConnection(const PostgresVdoConnection&) = delete;
  PostgresVdoConnection& operator=(const PostgresVdoConnection&) = delete;
};

#endif
