#ifndef ZU_SKARN_ORACLE_ORACLEVDOCONN_H
#define ZU_SKARN_ORACLE_ORACLEVDOCONN_H

#include <mutex>
#include <string>

#include "ZuOciClient.h"
#include "database/IVdoConnection.h"

// The client handles of one server session.
typedef struct tagOraHand {
  OCIEnv* envhp = nullptr;
  OCIServer* srvhp = nullptr;
  OCIError* errhp = nullptr;
  OCISvcCtx* svchp = nullptr;
  OCISession* authp = nullptr;
} *pOraHand;

// A connection of the Oracle client: environment, error, server, service context, session and
// one statement handle. The client calls are resolved from the process (the library is bound
// at load time: without the client the load fails). Open, close and the connection's own
// statements run under m_hMutexOraHand; sets use their own statement handles.
class ZU_API OracleVdoConn : public IVdoConnection {
 public:
  OracleVdoConn();
  ~OracleVdoConn() override;

  bool OpenVdoConnection(int databaseType, const char* serverName, const char* databaseName,
                         const char* userName, const char* userPass) override;
  // Always false.
  bool OpenVdoConnectionEx(int databaseType, const char* cszConnText) override;
  void CloseVdoConnection() override;
  // Commits pending work, then prepares, runs and commits the statement, all under the lock.
  bool ExecSQL(const char* szSQL) override;
  const char* GetLastSQL() override;
  void BeginTrans() override;
  void CommitTrans() override;
  void RollbackTrans() override;
  // Nothing is written for a size below 1.
  void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) override;

  ConnInfo* GetrConnInfo();
  bool InitOraDB();
  // Ends a begun session, detaches an attached server and frees every handle that exists,
  // whatever the earlier steps answered. Always true.
  bool UnitOraDB();
  bool LoginOra();
  bool LogoutOra();
  pOraHand GetOraHand() { return m_pOraHand; }

 private:
  static bool Ok(sword status) { return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO; }
  void RecordError();

  ConnInfo* m_ConnHander;
  std::string m_sLastSql;
  char m_szErrorInfo[1024];
  int m_errCode;
  std::string m_serverName;
  std::string m_databaseName;
  std::string m_userName;
  std::string m_userPass;
  OCIStmt* m_stmt;
  pOraHand m_pOraHand;
  std::recursive_mutex m_hMutexOraHand;
  bool m_attached;     // the server handle is attached
  bool m_sessionUp;    // the session is begun

  OracleVdoConn(const OracleVdoConn&) = delete;
  OracleVdoConn& operator=(const OracleVdoConn&) = delete;
};

#endif
