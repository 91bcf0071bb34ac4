#include "PostgresVdoConnection.h"

#include <stdio.h>
#include <string.h>

namespace {

const char kDefaultPort[] = "5432";
const size_t kMaxServerText = 128;

// One keyword=value pair of a libpq connect text. The value is always quoted, with
// backslashes and quotes escaped, so blanks, quotes and empty values survive.
void AppendConnValue(std::string& text, const char* keyword, const char* value) {
  text += ' ';
  text += keyword;
  text += "='";
  for (const char* p = value ? value : ""; *p; ++p) {
    if (*p == '\'' || *p == '\\') text += '\\';
    text += *p;
  }
  text += '\'';
}

}  // namespace

PostgresVdoConnection::PostgresVdoConnection()
    : m_conn(nullptr), m_ConnHander(nullptr), m_lock(zuCreateMutex()) {}

PostgresVdoConnection::~PostgresVdoConnection() {
  // A connection that was never closed would otherwise stay open on the server.
  FinishConn();
  delete m_ConnHander;
  m_ConnHander = nullptr;
  zuDestroyMutex(m_lock);
}

void PostgresVdoConnection::RenewConnInfo(int databaseType) {
  delete m_ConnHander;
  m_ConnHander = new ConnInfo();
  m_ConnHander->connHndl = nullptr;
  m_ConnHander->databaseType = databaseType;
  m_nDataBaseType = databaseType;
}

void PostgresVdoConnection::FinishConn() {
  if (m_conn) {
    PQfinish(m_conn);
    m_conn = nullptr;
  }
}

std::string PostgresVdoConnection::BuildConnText(const char* address, const char* port,
                                                 const char* databaseName, const char* userName,
                                                 const char* userPass) {
  std::string text;
  AppendConnValue(text, "hostaddr", address);
  AppendConnValue(text, "port", port);
  AppendConnValue(text, "dbname", databaseName);
  AppendConnValue(text, "user", userName);
  AppendConnValue(text, "password", userPass);
  return text;
}

void PostgresVdoConnection::Postgre_GetServerInfo(const char* cszServerAndPort, char* szServer,
                                                  char* szPort) {
  if (!cszServerAndPort || !szServer || !szPort) return;
  size_t len = strlen(cszServerAndPort);
  if (len > kMaxServerText) return;
  const char* colon = strchr(cszServerAndPort, ':');
  if (colon && colon != cszServerAndPort) {
    size_t addrLen = static_cast<size_t>(colon - cszServerAndPort);
    memcpy(szServer, cszServerAndPort, addrLen);
    szServer[addrLen] = '\0';
    memcpy(szPort, colon + 1, len - addrLen);  // includes the terminator
  } else {
    memcpy(szServer, cszServerAndPort, len + 1);
  }
}

bool PostgresVdoConnection::OpenVdoConnection(int databaseType, const char* serverName,
                                              const char* databaseName, const char* userName,
                                              const char* userPass) {
  RenewConnInfo(databaseType);
  if (databaseType != VdoDbPostgres) return false;

  char szServer[kServerBufSize] = "";
  char szPort[kPortBufSize];
  memcpy(szPort, kDefaultPort, sizeof(kDefaultPort));
  Postgre_GetServerInfo(serverName, szServer, szPort);
  std::string text = BuildConnText(szServer, szPort, databaseName, userName, userPass);

  FinishConn();
  m_conn = PQconnectdb(text.c_str());
  m_ConnHander->connHndl = m_conn;
  // The client encoding comes first: on a connection that failed (a refused login, say)
  // setting it fails too, and libpq's message tells why.
  if (PQsetClientEncoding(m_conn, "GBK") != 0) {
    fprintf(stderr, "failed to set encoding:GBK: %s", PQerrorMessage(m_conn));
    return false;
  }
  if (PQstatus(m_conn) != CONNECTION_OK) {
    fprintf(stderr, "failed to connect postgres database : %s", PQerrorMessage(m_conn));
    return false;
  }
  return true;
}

bool PostgresVdoConnection::OpenVdoConnectionEx(int databaseType, const char* cszConnText) {
  RenewConnInfo(databaseType);
  if (databaseType != VdoDbPostgres) return false;
  FinishConn();
  m_conn = PQconnectdb(cszConnText ? cszConnText : "");
  m_ConnHander->connHndl = m_conn;
  if (PQstatus(m_conn) != CONNECTION_OK) {
    fprintf(stderr, "failed to connect postgres database: %s", PQerrorMessage(m_conn));
    return false;
  }
  return true;
}

void PostgresVdoConnection::CloseVdoConnection() {
  if (!m_conn || !m_ConnHander || m_ConnHander->databaseType != VdoDbPostgres) return;
  PQfinish(m_conn);
  m_conn = nullptr;
  delete m_ConnHander;
  m_ConnHander = nullptr;
}

bool PostgresVdoConnection::ExecSQL(const char* szSQL) {
  // The statement text is shared by every thread using the connection: kept under its lock.
  PGconn* conn = LockConn();
  m_sLastSql = szSQL ? szSQL : "";
  if (!szSQL) {
    UnLockConn();
    fprintf(stderr, "command fail:%s", "no statement given\n");
    return false;
  }
  PGresult* res = PQexec(conn, szSQL);
  ExecStatusType status = PQresultStatus(res);
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) fprintf(stderr, "command fail:%s", PQerrorMessage(conn));
  PQclear(res);
  UnLockConn();
  return ok;
}

const char* PostgresVdoConnection::GetLastSQL() { return m_sLastSql.c_str(); }

void PostgresVdoConnection::BeginTrans() { ExecSQL("BEGIN"); }

void PostgresVdoConnection::CommitTrans() { ExecSQL("COMMIT"); }

void PostgresVdoConnection::RollbackTrans() { ExecSQL("ROLLBACK"); }

void PostgresVdoConnection::GetLastError(int& nCode, char* szDiscBuf, int nBufSize) {
  // Failures of a connection are reported on standard error only.
}

PGconn* PostgresVdoConnection::LockConn() {
  zuLockMutex(m_lock);
  return m_conn;
}

void PostgresVdoConnection::UnLockConn() { zuUnlockMutex(m_lock); }

ConnInfo* PostgresVdoConnection::GetrConnInfo() { return m_ConnHander; }
