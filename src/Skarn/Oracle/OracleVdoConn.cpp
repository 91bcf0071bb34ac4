/*
 * Opens, uses and closes one server session through the Oracle client. OpenVdoConnection stores
 * the login data and lets InitOraDB build the handles step by step; UnitOraDB undoes the steps
 * that succeeded, guided by m_attached, m_sessionUp and the null handles. ExecSQL runs statements
 * on the connection's own statement handle, while sets borrow the other handles through
 * GetOraHand. A failed open keeps what it built until the next open, close or destruction.
 */
#include "OracleVdoConn.h"

#include <string.h>

OracleVdoConn::OracleVdoConn()
    : m_ConnHander(nullptr), m_errCode(0), m_stmt(nullptr), m_pOraHand(nullptr),
      m_attached(false), m_sessionUp(false) {
  m_szErrorInfo[0] = '\0';
}

OracleVdoConn::~OracleVdoConn() {
  // A connection never closed would keep its session and handles.
  CloseVdoConnection();
}

ConnInfo* OracleVdoConn::GetrConnInfo() { return m_ConnHander; }

// Must run right after the failing call, since later calls on the same error handle can replace
// its diagnostics. Code and text start at 0 and empty, which is what remains without an error
// handle. Record 1 is the first one.
void OracleVdoConn::RecordError() {
  sb4 code = 0;
  m_szErrorInfo[0] = '\0';
  if (m_pOraHand && m_pOraHand->errhp)
    OCIErrorGet(m_pOraHand->errhp, 1, &code, reinterpret_cast<OraText*>(m_szErrorInfo),
                sizeof(m_szErrorInfo), OCI_HTYPE_ERROR);
  m_errCode = code;
}

bool OracleVdoConn::OpenVdoConnection(int databaseType, const char* serverName,
                                      const char* databaseName, const char* userName,
                                      const char* userPass) {
  // The type is tested first, so a call for another database leaves an open connection as it is.
  if (databaseType != VdoDbOracle) return false;
  std::lock_guard<std::recursive_mutex> lock(m_hMutexOraHand);
  // An open connection is closed first: its handles would otherwise be lost.
  if (m_pOraHand) {
    UnitOraDB();
    delete m_pOraHand;
    m_pOraHand = nullptr;
  }
  m_serverName = serverName ? serverName : "";
  m_databaseName = databaseName ? databaseName : "";
  m_userName = userName ? userName : "";
  m_userPass = userPass ? userPass : "";
  delete m_ConnHander;
  m_ConnHander = new ConnInfo();
  m_ConnHander->connHndl = nullptr;
  m_ConnHander->databaseType = databaseType;
  m_nDataBaseType = databaseType;
  m_pOraHand = new tagOraHand();
  return InitOraDB();
}

bool OracleVdoConn::InitOraDB() {
  pOraHand h = m_pOraHand;
  if (!h) return false;
  // For example host1 and orcl give host1/orcl; with an empty database name the server name alone
  // is the connect string.
  std::string link = m_databaseName.empty() ? m_serverName : m_serverName + "/" + m_databaseName;
  // The environment comes first as the parent of the other handles, and the error handle second
  // because the attach and the later calls report into it.
  if (!Ok(OCIEnvCreate(&h->envhp, OCI_THREADED_OBJECT))) return false;
  if (!Ok(OCIHandleAlloc(h->envhp, reinterpret_cast<void**>(&h->errhp), OCI_HTYPE_ERROR)))
    return false;
  if (!Ok(OCIHandleAlloc(h->envhp, reinterpret_cast<void**>(&h->srvhp), OCI_HTYPE_SERVER)))
    return false;
  if (!Ok(OCIServerAttach(h->srvhp, h->errhp, reinterpret_cast<const OraText*>(link.c_str()),
                          static_cast<sb4>(link.size()), 0)))
    return false;
  m_attached = true;
  if (!Ok(OCIHandleAlloc(h->envhp, reinterpret_cast<void**>(&h->svchp), OCI_HTYPE_SVCCTX)))
    return false;
  if (!Ok(OCIAttrSet(h->svchp, OCI_HTYPE_SVCCTX, h->srvhp, 0, OCI_ATTR_SERVER, h->errhp)))
    return false;
  if (!Ok(OCIHandleAlloc(h->envhp, reinterpret_cast<void**>(&h->authp), OCI_HTYPE_SESSION)))
    return false;
  if (!Ok(OCIAttrSet(h->authp, OCI_HTYPE_SESSION, const_cast<char*>(m_userName.c_str()),
                     static_cast<ub4>(m_userName.size()), OCI_ATTR_USERNAME, h->errhp)) ||
      !Ok(OCIAttrSet(h->authp, OCI_HTYPE_SESSION, const_cast<char*>(m_userPass.c_str()),
                     static_cast<ub4>(m_userPass.size()), OCI_ATTR_PASSWORD, h->errhp)))
    return false;
  if (!Ok(OCISessionBegin(h->svchp, h->errhp, h->authp, OCI_CRED_RDBMS, 0))) return false;
  m_sessionUp = true;
  // Statements run on svchp, so the begun session has to be set on it before the first execute.
  if (!Ok(OCIAttrSet(h->svchp, OCI_HTYPE_SVCCTX, h->authp, 0, OCI_ATTR_SESSION, h->errhp)))
    return false;
  // Made last: after a failed open m_stmt is still null, and ExecSQL refuses to run on it.
  return Ok(OCIHandleAlloc(h->envhp, reinterpret_cast<void**>(&m_stmt), OCI_HTYPE_STMT));
}

bool OracleVdoConn::UnitOraDB() {
  pOraHand h = m_pOraHand;
  if (!h) return true;
  if (m_stmt) OCIHandleFree(m_stmt, OCI_HTYPE_STMT);
  m_stmt = nullptr;
  // The flags decide here, not the handles: after a refused login authp exists but no session was
  // begun, while the server is attached and must be detached.
  if (m_sessionUp) OCISessionEnd(h->svchp, h->errhp, h->authp, 0);
  m_sessionUp = false;
  if (m_attached) OCIServerDetach(h->srvhp, h->errhp, 0);
  m_attached = false;
  if (h->authp) OCIHandleFree(h->authp, OCI_HTYPE_SESSION);
  if (h->svchp) OCIHandleFree(h->svchp, OCI_HTYPE_SVCCTX);
  if (h->srvhp) OCIHandleFree(h->srvhp, OCI_HTYPE_SERVER);
  if (h->errhp) OCIHandleFree(h->errhp, OCI_HTYPE_ERROR);
  // Freed last, because the other handles were allocated from it.
  if (h->envhp) OCIHandleFree(h->envhp, OCI_HTYPE_ENV);
  *h = tagOraHand();
  return true;
}

bool OracleVdoConn::OpenVdoConnectionEx(int databaseType, const char* cszConnText) {
  return false;
}

// Sets that took the pointer from GetOraHand keep using it, so UnInit or destroy them before this
// call or a reopen; the structure is deleted here.
void OracleVdoConn::CloseVdoConnection() {
  std::lock_guard<std::recursive_mutex> lock(m_hMutexOraHand);
  if (!m_pOraHand) return;
  UnitOraDB();
  delete m_pOraHand;
  m_pOraHand = nullptr;
  delete m_ConnHander;
  m_ConnHander = nullptr;
}

bool OracleVdoConn::ExecSQL(const char* szSQL) {
  // Two threads on one connection would otherwise share the one statement handle.
  std::lock_guard<std::recursive_mutex> lock(m_hMutexOraHand);
  // Work begun with BeginTrans is committed at this point, and a later RollbackTrans cannot undo
  // it.
  CommitTrans();
  m_sLastSql = szSQL ? szSQL : "";
  if (!m_pOraHand || !m_stmt || !szSQL) return false;
  pOraHand h = m_pOraHand;
  sword st = OCIStmtPrepare(m_stmt, h->errhp, reinterpret_cast<const OraText*>(szSQL),
                            static_cast<ub4>(strlen(szSQL)), OCI_NTV_SYNTAX, 0);
  if (Ok(st)) st = OCIStmtExecute(h->svchp, m_stmt, h->errhp, 1, 0, OCI_COMMIT_ON_SUCCESS);
  if (!Ok(st)) {
    RecordError();
    return false;
  }
  if (!Ok(OCITransCommit(h->svchp, h->errhp, 0))) {
    RecordError();
    return false;
  }
  return true;
}

// The pointer is valid until the next ExecSQL changes the string or the connection is destroyed.
const char* OracleVdoConn::GetLastSQL() { return m_sLastSql.c_str(); }

void OracleVdoConn::BeginTrans() {
  if (m_pOraHand) OCITransStart(m_pOraHand->svchp, m_pOraHand->errhp, 3, OCI_TRANS_NEW);
}

void OracleVdoConn::CommitTrans() {
  if (m_pOraHand) OCITransCommit(m_pOraHand->svchp, m_pOraHand->errhp, 0);
}

void OracleVdoConn::RollbackTrans() {
  if (m_pOraHand) OCITransRollback(m_pOraHand->svchp, m_pOraHand->errhp, 0);
}

// Gives the last failure that RecordError stored; a later success does not clear it.
void OracleVdoConn::GetLastError(int& nCode, char* szDiscBuf, int nBufSize) {
  nCode = m_errCode;
  if (!szDiscBuf || nBufSize < 1) return;
  size_t len = strlen(m_szErrorInfo);
  if (len < static_cast<size_t>(nBufSize))
    memcpy(szDiscBuf, m_szErrorInfo, len + 1);
  else
    memcpy(szDiscBuf, m_szErrorInfo, static_cast<size_t>(nBufSize));
}

// Begins a session on the server and service handles InitOraDB made. A step runs if the one before
// succeeded, so st carries the first failure to RecordError.
bool OracleVdoConn::LoginOra() {
  pOraHand h = m_pOraHand;
  if (!h || !h->envhp) return false;
  sword st = OCIHandleAlloc(h->envhp, reinterpret_cast<void**>(&h->authp), OCI_HTYPE_SESSION);
  if (Ok(st))
    st = OCIAttrSet(h->authp, OCI_HTYPE_SESSION, const_cast<char*>(m_userName.c_str()),
                    static_cast<ub4>(m_userName.size()), OCI_ATTR_USERNAME, h->errhp);
  if (Ok(st))
    st = OCIAttrSet(h->authp, OCI_HTYPE_SESSION, const_cast<char*>(m_userPass.c_str()),
                    static_cast<ub4>(m_userPass.size()), OCI_ATTR_PASSWORD, h->errhp);
  if (Ok(st)) st = OCISessionBegin(h->svchp, h->errhp, h->authp, OCI_CRED_RDBMS, 0);
  if (Ok(st)) {
    m_sessionUp = true;
    st = OCIAttrSet(h->svchp, OCI_HTYPE_SVCCTX, h->authp, 0, OCI_ATTR_SESSION, h->errhp);
  }
  if (Ok(st) && !m_stmt)
    st = OCIHandleAlloc(h->envhp, reinterpret_cast<void**>(&m_stmt), OCI_HTYPE_STMT);
  if (!Ok(st)) RecordError();
  return Ok(st);
}

bool OracleVdoConn::LogoutOra() {
  pOraHand h = m_pOraHand;
  if (!h) return false;
  sword st = OCI_SUCCESS;
  if (h->svchp && m_attached) {
    st = OCIServerDetach(h->srvhp, h->errhp, 0);
    m_attached = false;
  }
  if (h->authp && m_sessionUp) {
    st = OCISessionEnd(h->svchp, h->errhp, h->authp, 0);
    m_sessionUp = false;
  }
  if (!Ok(st)) RecordError();
  return Ok(st);
}
