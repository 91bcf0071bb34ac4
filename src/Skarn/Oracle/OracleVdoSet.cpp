/*
 * Runs SQL on one statement handle and keeps a single current row. Init binds the set to the
 * handles of an open connection and has to come first. OpenRW executes a query as a scrollable
 * cursor, fill_OCIStruct describes its columns, gives them buffers and fetches the first row, and
 * MoveNext refills the same buffers, from which the getters read. Put calls collect copies of
 * values between AddNewBegin and AddNewEnd, which turns them into one insert. ExecuteSQL uses the
 * same statement handle and therefore ends an open result. Failures go to err_handle and are read
 * back through IsError and GetLastError.
 */
#include "OracleVdoSet.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "ZuOciDate.h"
#include "ZuSqlLiteral.h"

namespace {

const char kNoTable[] = "表名为空";
const char kNoTableQuery[] = "表名为空.";
const char kInternal[] = "内部错误.";
const char kBadNameIndex[] = "索引不正确或者buf太小.";
const char kBadInfoIndex[] = "索引不正确或者结果集为NULL.";
const char kBadIndex[] = "索引值不正确.";
const char kNullBool[] = "该项为空值";
const char kNullByte[] = "该项为空.";
const char kNull[] = "该项为空值.";
const char kNullInt32[] = "该项为空值.\n";
const char kBadType[] = "数据类型不正确.";
const char kBadDate[] = "日期类型不正确.";
const char kBadName[] = "名称不正确.";
const char kNotSupported[] = "暂不支持.";
const char kOpenFailed[] = "打开结果集失败";

ZuSystemTime ZeroTime() {
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  return t;
}

// VdoCreateConnection hands out an IVdoConnection pointer as HVDOCon, so the handle is cast back
// to that same type before the step down to the class.
OracleVdoConn* AsConn(HVDOCon h) { return static_cast<OracleVdoConn*>(static_cast<IVdoConnection*>(h)); }

}  // namespace

// Holds the set's mutex for one operation, up to the end of the scope. A method that holds it must
// not call another one that takes it, which is why Query takes none and lets OpenRW and
// GetRecordCount take it in turn. Without a mutex it just does the error bookkeeping.
class OracleVdoSet::Hold {
 public:
  explicit Hold(OracleVdoSet* s) : m_s(s) {
    if (m_s->m_pOraLock)
      OCIThreadMutexAcquire(Env(), Err(), m_s->m_pOraLock);
    m_s->m_inLock = true;
  }
  ~Hold() {
    m_s->m_inLock = false;
    if (m_s->m_pOraLock) OCIThreadMutexRelease(Env(), Err(), m_s->m_pOraLock);
    if (m_s->m_errorPending) {
      m_s->m_errorPending = false;
      m_s->m_berror = true;  // the last touch of the set by this operation
    }
  }

 private:
  void* Env() const { return m_s->m_pOraHand ? m_s->m_pOraHand->envhp : nullptr; }
  OCIError* Err() const { return m_s->m_pOraHand ? m_s->m_pOraHand->errhp : nullptr; }
  OracleVdoSet* m_s;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

int GetYear(const unsigned char* d) { return zuoci::DateYear(d); }
int GetMonth(const unsigned char* d) { return zuoci::DateMonth(d); }
int GetDay(const unsigned char* d) { return zuoci::DateDay(d); }
int GetHour(const unsigned char* d) { return zuoci::DateHour(d); }
int GetMinute(const unsigned char* d) { return zuoci::DateMinute(d); }
int GetSecond(const unsigned char* d) { return zuoci::DateSecond(d); }

OracleVdoSet::OracleVdoSet()
    : m_nCols(0), m_bEof(true), m_hTmt(nullptr), m_hpLob(nullptr), m_berror(false),
      m_errCode(0), m_pOraHand(nullptr), m_pOraLock(nullptr) {
  m_szErrorInfo[0] = '\0';
  // FreeBuffers frees by kind, so the kinds must be defined before the first Init calls UnInit.
  for (BufferKind& k : m_kind) k = kNoBuffer;
}

// The connection has to outlive this call unless UnInit has already run, as UnInit reads its
// environment and error handles to destroy the mutex. ClearPending frees values that were put
// without an AddNewEnd.
OracleVdoSet::~OracleVdoSet() {
  UnInit();
  ClearPending();
}

// ---- errors -------------------------------------------------------------------------------

void OracleVdoSet::err_handle(const char* text) {
  m_badValue = false;
  {
    std::lock_guard<std::mutex> lock(m_errorLock);
    snprintf(m_szErrorInfo, sizeof(m_szErrorInfo), "%s", text ? text : "");
  }
  SetErrorFlag();
}

// Takes the text from the client's error handle, so it must be called before another client call
// on that handle. The text is read into a local first, which keeps the client call out of
// m_errorLock.
void OracleVdoSet::err_handle(sword status) {
  m_badValue = false;
  char text[sizeof(m_szErrorInfo)] = "";
  sb4 code = 0;
  if (m_pOraHand && m_pOraHand->errhp)
    OCIErrorGet(m_pOraHand->errhp, 1, &code, reinterpret_cast<OraText*>(text), sizeof(text),
                OCI_HTYPE_ERROR);
  {
    std::lock_guard<std::mutex> lock(m_errorLock);
    memcpy(m_szErrorInfo, text, sizeof(text));
  }
  // Just the client's not-connected error sets the code 1; other client errors leave m_errCode as
  // it is and are told by their text.
  if (strncmp(text, "ORA-03114", 9) == 0) m_errCode = 1;
  SetErrorFlag();
}

bool OracleVdoSet::IsError() { return m_berror; }

void OracleVdoSet::GetLastError(int& nCode, char* szDiscBuf, int nBufSize) {
  {
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (szDiscBuf && nBufSize > 0) strncpy(szDiscBuf, m_szErrorInfo, static_cast<size_t>(nBufSize));
  }
  // A lost link outranks a value that is no date.
  nCode = m_errCode == 1 || !m_badValue ? m_errCode.load() : static_cast<int>(kVdoErrValue);
  ClearError();
}

// Clears the error too: a caller that wants both calls GetLastError first.
const char* OracleVdoSet::GetLastSQL() {
  ClearError();
  return m_sLastSql.c_str();
}

// ---- binding ------------------------------------------------------------------------------

void OracleVdoSet::Init(HVDOCon hVdoCon, const char* szTableName) {
  if (!hVdoCon || !szTableName) {
    err_handle(kNoTable);
    return;
  }
  // Comes before m_pOraHand changes, because the old mutex is destroyed with the handles it was
  // made from.
  UnInit();
  m_pOraHand = AsConn(hVdoCon)->GetOraHand();
  m_bEof = true;
  m_TableName = szTableName;
  if (!m_pOraHand || !m_pOraHand->envhp) {
    err_handle(kInternal);
    return;
  }
  sword st = OCIHandleAlloc(m_pOraHand->envhp, reinterpret_cast<void**>(&m_hTmt), OCI_HTYPE_STMT);
  if (!Ok(st)) {
    m_hTmt = nullptr;
    err_handle(st);
    return;
  }
  st = OCIThreadMutexInit(m_pOraHand->envhp, m_pOraHand->errhp, &m_pOraLock);
  if (!Ok(st)) {
    err_handle(st);
    return;
  }
  ClearError();
}

// m_kind tells who owns c.data: text is a char array, LOBs and row ids are descriptors, and dates
// live inside the column record and own nothing. The loop covers the whole array and not m_nCols,
// because ExecuteSQL and failed opens set m_nCols to 0 while buffers still exist. Define handles
// go with the statement handle; here just the pointers are dropped.
void OracleVdoSet::FreeBuffers() {
  for (int i = 0; i < kMaxColumns; ++i) {
    tagOCIStruct& c = m_ColInfo[i];
    switch (m_kind[i]) {
      case kTextBuffer: delete[] static_cast<char*>(c.data); break;
      case kLobLocator: OCIDescriptorFree(c.data, OCI_DTYPE_LOB); break;
      case kRowId: OCIDescriptorFree(c.data, OCI_DTYPE_ROWID); break;
      default: break;
    }
    m_kind[i] = kNoBuffer;
    c.data = nullptr;
    c.dehp = nullptr;
  }
  m_hpLob = nullptr;
}

// May be called repeatedly, since what is freed is also set to null.
void OracleVdoSet::UnInit() {
  FreeBuffers();
  m_nCols = 0;
  if (m_hTmt) OCIHandleFree(m_hTmt, OCI_HTYPE_STMT);
  m_hTmt = nullptr;
  m_TableName.clear();
  if (m_pOraLock)
    OCIThreadMutexDestroy(m_pOraHand ? m_pOraHand->envhp : nullptr,
                          m_pOraHand ? m_pOraHand->errhp : nullptr, &m_pOraLock);
  m_pOraLock = nullptr;
  ClearError();
}

void OracleVdoSet::InitStoreProc(HVDOCon, const char*) { err_handle(kNotSupported); }
void OracleVdoSet::UnInitStoreProc() { err_handle(kNotSupported); }
bool OracleVdoSet::CreateVdoStoreProcSet(HVDOCon, const char*) {
  err_handle(kNotSupported);
  return false;
}
void OracleVdoSet::DestroyVdoStoreProcSet() {}
bool OracleVdoSet::ExecuteStoreProc() {
  err_handle(kNotSupported);
  return false;
}

void OracleVdoSet::GetTableName(char* pszTableName) {
  if (m_TableName.empty()) {
    err_handle(kNoTable);
    return;
  }
  // No size is passed: the caller's buffer needs the name's length plus one, so 6 bytes for users.
  if (pszTableName) memcpy(pszTableName, m_TableName.c_str(), m_TableName.size() + 1);
  ClearError();
}

// ---- statements ---------------------------------------------------------------------------

void OracleVdoSet::OpenRW(const char* szSQL) {
  m_sLastSql = szSQL ? szSQL : "";
  printf("%s\n", m_sLastSql.c_str());
  if (!m_hTmt || !m_pOraHand || !szSQL) {
    err_handle(kInternal);
    return;
  }
  Hold lock(this);
  sword st = OCIStmtPrepare(m_hTmt, m_pOraHand->errhp, reinterpret_cast<const OraText*>(szSQL),
                            static_cast<ub4>(strlen(szSQL)), OCI_NTV_SYNTAX, 0);
  // An iteration count of 0 executes without fetching, as the column buffers do not exist yet.
  // GetRecordCount needs the scrollable mode to jump to the last row and back.
  if (Ok(st))
    st = OCIStmtExecute(m_pOraHand->svchp, m_hTmt, m_pOraHand->errhp, 0, 0,
                        OCI_STMT_SCROLLABLE_READONLY);
  if (Ok(st)) st = OCITransCommit(m_pOraHand->svchp, m_pOraHand->errhp, 0);
  if (!Ok(st)) {
    m_nCols = 0;
    m_bEof = true;
    err_handle(st);
    return;
  }
  // 1 means the first row is in the buffers, 0 an empty result and -1 a failure.
  int r = fill_OCIStruct();
  if (r < 0) {
    // The flag stays set: a reader must not take a failed cursor for an empty one.
    if (!HasError()) err_handle(kOpenFailed);
    return;
  }
  ClearError();
}

bool OracleVdoSet::ExecuteSQL(const char* szSQL) {
  printf("%s\n", szSQL ? szSQL : "");
  m_sLastSql = szSQL ? szSQL : "";
  if (!m_hTmt || !m_pOraHand || !szSQL) {
    err_handle(kInternal);
    return false;
  }
  Hold lock(this);
  // The statement handle is about to be prepared anew, so the old columns are gone. With m_nCols
  // at 0, reads and puts by index are refused until the next query.
  m_nCols = 0;
  m_bEof = true;
  sword st = OCIStmtPrepare(m_hTmt, m_pOraHand->errhp, reinterpret_cast<const OraText*>(szSQL),
                            static_cast<ub4>(strlen(szSQL)), OCI_NTV_SYNTAX, 0);
  if (Ok(st))
    st = OCIStmtExecute(m_pOraHand->svchp, m_hTmt, m_pOraHand->errhp, 1, 0,
                        OCI_COMMIT_ON_SUCCESS);
  if (Ok(st)) st = OCITransCommit(m_pOraHand->svchp, m_pOraHand->errhp, 0);
  if (!Ok(st)) {
    err_handle(st);
    return false;
  }
  ClearError();
  return true;
}

// Condition and order are pasted in as given: table t with id=5 and name becomes select * from t
// where id=5 order by name. Null or empty parts are left out. The result is the row count, with
// the set on its first row, or -1 on failure; 0 is a success without rows.
int OracleVdoSet::Query(const char* szCondition, const char* szOrderby) {
  if (m_TableName.empty()) {
    err_handle(kNoTableQuery);
    return -1;
  }
  if (!m_hTmt) {
    err_handle(kInternal);
    return -1;
  }
  m_bEof = false;
  std::string sql = "select * from " + m_TableName;
  if (szCondition && *szCondition) sql += std::string(" where ") + szCondition;
  if (szOrderby && *szOrderby) sql += std::string(" order by ") + szOrderby;
  OpenRW(sql.c_str());
  if (HasError()) return -1;
  return GetRecordCount();
}

// szContent is the part after set and has to bring its own where, as in state=1 where id=2.
// Without one the update changes all rows of the table.
bool OracleVdoSet::UpdateBySQL(const char* szContent) {
  std::string sql = "update " + m_TableName + " set " + (szContent ? szContent : "");
  ClearError();
  return ExecuteSQL(sql.c_str());
}

int OracleVdoSet::CountRows() {
  OpenRW(("select count(*) as nrows from " + m_TableName + " ").c_str());
  if (HasError()) return -1;
  return GetInt32("nrows");
}

// The number deleted is the drop in the table's row count: 10 before and 7 after gives 3. A result
// of 0 stands for no match and for failure alike. A null or empty condition leaves a bare where,
// which the server rejects, so it does not empty the table.
int OracleVdoSet::Delete(const char* szCondition) {
  int before = CountRows();
  if (before < 0) return 0;
  std::string sql =
      "delete from " + m_TableName + " where " + (szCondition ? szCondition : "") + " ";
  if (!ExecuteSQL(sql.c_str())) return 0;
  int after = CountRows();
  // The delete has succeeded by now; a failure of the second count must not make it look failed.
  ClearError();
  return after < 0 ? 0 : before - after;
}

// ---- columns ------------------------------------------------------------------------------

int OracleVdoSet::fill_OCIStruct() {
  m_bEof = false;
  ub4 count = 0;
  sword st = OCIAttrGet(m_hTmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT,
                        m_pOraHand->errhp);
  if (!Ok(st)) {
    m_nCols = 0;
    err_handle(st);
    return -1;
  }
  // The old buffers go before the records are filled for the new columns; otherwise their pointers
  // would be overwritten and lost.
  FreeBuffers();
  if (count > static_cast<ub4>(kMaxColumns)) {
    m_nCols = 0;
    m_bEof = true;
    err_handle("result has more than 50 columns");
    return -1;
  }
  m_nCols = static_cast<int>(count);
  for (int i = 0; i < m_nCols; ++i) {
    tagOCIStruct& c = m_ColInfo[i];
    void* param = nullptr;
    st = OCIParamGet(m_hTmt, OCI_HTYPE_STMT, m_pOraHand->errhp, &param, static_cast<ub4>(i + 1));
    OraText* name = nullptr;
    ub4 nameLen = 0;
    if (Ok(st))
      st = OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLen, OCI_ATTR_NAME, m_pOraHand->errhp);
    if (Ok(st))
      st = OCIAttrGet(param, OCI_DTYPE_PARAM, &c.uColLen, nullptr, OCI_ATTR_DATA_SIZE,
                      m_pOraHand->errhp);
    if (Ok(st))
      st = OCIAttrGet(param, OCI_DTYPE_PARAM, &c.uColType, nullptr, OCI_ATTR_DATA_TYPE,
                      m_pOraHand->errhp);
    if (!Ok(st)) {
      m_nCols = i;
      err_handle(st);
      return -1;
    }
    size_t n = nameLen < static_cast<ub4>(kMaxColumnName) ? nameLen : static_cast<ub4>(kMaxColumnName);
    memcpy(c.tColName, name, n);
    c.tColName[n] = '\0';
    memset(c.tColTypeName, 0, sizeof(c.tColTypeName));
    // -1 is the null indicator, so a column reads as null until a fetch has written the real one;
    // this covers a result without rows.
    c.sInd = -1;
  }
  for (int i = 0; i < m_nCols; ++i) {
    tagOCIStruct& c = m_ColInfo[i];
    ub4 pos = static_cast<ub4>(i + 1);
    switch (c.uColType) {
      case SQLT_CHR:
      case SQLT_AFC:
      case SQLT_NUM: {
        // Numbers are fetched as text too. Their described length is that of the internal form and
        // says nothing about the digits, hence the fixed kNumberBuf. Text needs one byte more for
        // the terminator: length 20 gives 21.
        size_t size = c.uColType == SQLT_NUM ? static_cast<size_t>(kNumberBuf) : static_cast<size_t>(c.uColLen) + 1;
        c.data = new char[size]();
        m_kind[i] = kTextBuffer;
        st = OCIDefineByPos(m_hTmt, &c.dehp, m_pOraHand->errhp, pos, c.data,
                            static_cast<sb4>(size), SQLT_STR, &c.sInd, &c.uDataSize, nullptr, 0);
        break;
      }
      case SQLT_DAT:
        c.uRCode = 0;
        // Dates go straight into the record. uRCode receives the column's own return code, which
        // GetTime checks before it uses the bytes.
        st = OCIDefineByPos(m_hTmt, &c.dehp, m_pOraHand->errhp, pos, c.tDate, 8, SQLT_DAT,
                            &c.sInd, &c.uDataSize, &c.uRCode, 0);
        break;
      case SQLT_RID:
        st = OCIDescriptorAlloc(m_pOraHand->envhp, &c.data, OCI_DTYPE_ROWID);
        if (Ok(st)) {
          // Set after the allocation succeeded, so FreeBuffers does not free a descriptor that was
          // not made. For descriptors the define takes the address of the pointer c.data.
          m_kind[i] = kRowId;
          st = OCIDefineByPos(m_hTmt, &c.dehp, m_pOraHand->errhp, pos, &c.data, 0, SQLT_RID,
                              &c.sInd, &c.uDataSize, nullptr, 0);
        }
        break;
      case SQLT_BLOB:
        // A locator per column: two LOB columns of a row do not share one.
        st = OCIDescriptorAlloc(m_pOraHand->envhp, &c.data, OCI_DTYPE_LOB);
        if (Ok(st)) {
          m_kind[i] = kLobLocator;
          m_hpLob = static_cast<OCILobLocator*>(c.data);
          st = OCIDefineByPos(m_hTmt, &c.dehp, m_pOraHand->errhp, pos, &c.data, 0, SQLT_BLOB,
                              &c.sInd, &c.uDataSize, nullptr, 0);
        }
        break;
      // Other types get no buffer and keep kNoBuffer, so ReadColumn refuses them; their indicator
      // is still defined for GetIsNull.
      default:
        st = OCIDefineByPos(m_hTmt, &c.dehp, m_pOraHand->errhp, pos, nullptr, 0, SQLT_STR,
                            &c.sInd, &c.uDataSize, nullptr, 0);
        break;
    }
    if (!Ok(st)) {
      err_handle(st);
      return -1;
    }
  }
  // The first row is fetched with the open: a caller reads first and then calls MoveNext, until
  // IsReachEnd answers true. An early MoveNext would skip row one.
  st = OCIStmtFetch2(m_hTmt, m_pOraHand->errhp, 1, OCI_FETCH_NEXT, 0, 0);
  if (st == OCI_NO_DATA) {
    m_bEof = true;
    ClearError();
    return 0;
  }
  if (!Ok(st)) {
    m_bEof = true;
    err_handle(st);
    return -1;
  }
  ClearError();
  return 1;
}

bool OracleVdoSet::MoveNext() {
  m_bEof = false;
  if (!m_hTmt || !m_pOraHand) {
    m_bEof = true;
    return false;
  }
  Hold lock(this);
  sword st = OCIStmtFetch2(m_hTmt, m_pOraHand->errhp, 1, OCI_FETCH_NEXT, 0, 0);
  if (Ok(st)) return true;
  m_bEof = true;
  // A failing fetch ends the cursor and is reported (a lost link with code 1).
  if (st != OCI_NO_DATA) err_handle(st);
  return false;
}

bool OracleVdoSet::IsReachEnd() {
  ClearError();
  return m_bEof;
}

int OracleVdoSet::GetColumCount() {
  ClearError();
  return m_nCols;
}

int OracleVdoSet::GetRecordCount() {
  if (!m_hTmt || !m_pOraHand) {
    err_handle(kInternal);
    return -1;
  }
  if (HasError()) return -1;
  Hold lock(this);
  // The position of the last row is the count. On row 1 of 3, current is 1, the jump to the end
  // gives 3, and the absolute fetch returns to row 1. That fetch is needed because the jump has
  // overwritten the buffers. In an empty result current is 0, OCI_NO_DATA counts as success,
  // nothing is fetched back and the answer is 0.
  ub4 current = 0, count = 0;
  sword st = OCIAttrGet(m_hTmt, OCI_HTYPE_STMT, &current, nullptr, OCI_ATTR_CURRENT_POSITION,
                        m_pOraHand->errhp);
  if (Ok(st)) {
    st = OCIStmtFetch2(m_hTmt, m_pOraHand->errhp, 1, OCI_FETCH_LAST, 0, 0);
    if (st == OCI_NO_DATA) st = OCI_SUCCESS;
  }
  if (Ok(st))
    st = OCIAttrGet(m_hTmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_CURRENT_POSITION,
                    m_pOraHand->errhp);
  if (Ok(st) && current > 0) {
    st = OCIStmtFetch2(m_hTmt, m_pOraHand->errhp, 1, OCI_FETCH_ABSOLUTE,
                       static_cast<sb4>(current), 0);
    if (st == OCI_NO_DATA) st = OCI_SUCCESS;
  }
  if (!Ok(st)) {
    err_handle(st);
    return -1;
  }
  ClearError();
  return static_cast<int>(count);
}

bool OracleVdoSet::GetColumName(long lIndex, char* szBuffer, int nBufSize) {
  if (lIndex < 0 || lIndex >= m_nCols || !szBuffer || nBufSize <= 0 ||
      strlen(reinterpret_cast<char*>(m_ColInfo[lIndex].tColName)) >= static_cast<size_t>(nBufSize)) {
    err_handle(kBadNameIndex);
    return false;
  }
  strcpy(szBuffer, reinterpret_cast<char*>(m_ColInfo[lIndex].tColName));
  return true;
}

bool OracleVdoSet::GetColumInfo(long lIndex, char* szName, int nBufSize, VT_EDbDataType& dbType) {
  if (lIndex < 0 || lIndex >= m_nCols) {
    err_handle(kBadInfoIndex);
    return false;
  }
  if (szName && nBufSize > 0)
    strncpy(szName, reinterpret_cast<char*>(m_ColInfo[lIndex].tColName), static_cast<size_t>(nBufSize));
  // NUMBER columns are reported as float, whole numbers included. A type not listed leaves dbType
  // as the caller passed it, so set it beforehand.
  switch (m_ColInfo[lIndex].uColType) {
    case SQLT_CHR: case SQLT_STR: case SQLT_AFC: dbType = VT_DbCharArrType; break;
    case SQLT_NUM: dbType = VT_DbFloatType; break;
    case SQLT_INT: dbType = VT_DbIntType; break;
    case SQLT_DAT: dbType = VT_DbTimeType; break;
    case SQLT_CLOB: case SQLT_BLOB: dbType = VT_DbBinaryType; break;
    default: break;
  }
  return true;
}

// ---- reading ------------------------------------------------------------------------------

int OracleVdoSet::ReadColumn(long lIndex, const char* nullMessage, std::initializer_list<ub2> types) {
  // The checks run in the order range, null, type, and the first that fails decides the message: a
  // null in a column of the wrong type is reported as null. Success clears an earlier error; -1
  // makes the getter give its fixed answer.
  if (lIndex < 0 || lIndex >= m_nCols) {
    err_handle(kBadIndex);
    return -1;
  }
  const tagOCIStruct& c = m_ColInfo[lIndex];
  if (c.sInd == -1) {
    err_handle(nullMessage);
    return -1;
  }
  bool readable = false;
  for (ub2 t : types) readable = readable || c.uColType == t;
  // Only columns defined with the buffer the getter reads.
  BufferKind need = c.uColType == SQLT_BLOB ? kLobLocator : kTextBuffer;
  // A type in the getter's list is not enough: GetInt32 lists SQLT_INT, but fill_OCIStruct gives
  // such a column no text buffer, so it is refused here instead of reading a null pointer.
  if (!readable || m_kind[lIndex] != need) {
    err_handle(kBadType);
    return -1;
  }
  ClearError();
  return static_cast<int>(lIndex);
}

bool OracleVdoSet::GetBool(long lIndex) {
  int col = ReadColumn(lIndex, kNullBool, {SQLT_NUM, SQLT_INT});
  return col >= 0 && atoi(Text(col)) == 1;
}

char OracleVdoSet::GetByte(long lIndex) {
  int col = ReadColumn(lIndex, kNullByte, {SQLT_NUM, SQLT_INT});
  char c = static_cast<char>(255);
  // %c takes the first character of the number's text: 7 gives the character '7', not the value 7.
  if (col >= 0) sscanf(Text(col), "%c", &c);
  return c;
}

short OracleVdoSet::GetInt16(long lIndex) {
  int col = ReadColumn(lIndex, kNull, {SQLT_NUM, SQLT_INT});
  short n = -1;
  // A fraction is cut at the point, so 12.7 gives 12. If no number can be read, n keeps -1.
  if (col >= 0) sscanf(Text(col), "%hd", &n);
  return n;
}

int OracleVdoSet::GetInt32(long lIndex) {
  int col = ReadColumn(lIndex, kNullInt32, {SQLT_NUM, SQLT_INT});
  return col >= 0 ? atoi(Text(col)) : -1;
}

float OracleVdoSet::GetFloat(long lIndex) {
  int col = ReadColumn(lIndex, kNull, {SQLT_NUM});
  // strtof reads what "%f" reads, without the scanner's overhead.
  return col >= 0 ? strtof(Text(col), nullptr) : -1;
}

double OracleVdoSet::GetDouble(long lIndex) {
  int col = ReadColumn(lIndex, kNull, {SQLT_NUM});
  return col >= 0 ? strtod(Text(col), nullptr) : -1;
}

void OracleVdoSet::GetString(long lIndex, char* szBuffer, int nBufSize) {
  // Text columns only; a NUMBER is refused although its buffer holds text. On refusal szBuffer is
  // not written.
  int col = ReadColumn(lIndex, kNull, {SQLT_CHR, SQLT_STR, SQLT_AFC});
  if (col < 0 || !szBuffer || nBufSize <= 0) return;
  const char* v = Text(col);
  size_t len = strlen(v);
  // Spaces are cut at both ends, which also removes the padding of CHAR columns. For two spaces,
  // ab, two spaces: start becomes 2 and len goes from 6 to 4, so n is 2; with nBufSize 2 the
  // result is a alone.
  size_t start = 0;
  while (start < len && v[start] == ' ') ++start;
  while (len > start && v[len - 1] == ' ') --len;
  size_t n = len - start;
  // Always terminated: a value that does not fit is cut to the buffer.
  if (n >= static_cast<size_t>(nBufSize)) n = static_cast<size_t>(nBufSize) - 1;
  memcpy(szBuffer, v + start, n);
  szBuffer[n] = '\0';
}

int OracleVdoSet::GetByteCount(long lIndex) {
  int col = ReadColumn(lIndex, kNull, {SQLT_BLOB});
  if (col < 0) return -1;
  Hold lock(this);
  ub4 len = 0;
  sword st = OCILobGetLength(m_pOraHand->svchp, m_pOraHand->errhp,
                             static_cast<OCILobLocator*>(m_ColInfo[col].data), &len);
  if (!Ok(st)) {
    err_handle(st);
    return -1;
  }
  return static_cast<int>(len);
}

// szBuffer must have room for the length the by-index GetByteCount gives; no terminator is added.
// If a later piece fails, the pieces before it stay in the buffer and the error is set.
void OracleVdoSet::GetBinary(long lIndex, char* szBuffer) {
  int col = ReadColumn(lIndex, kNull, {SQLT_BLOB});
  if (col < 0 || !szBuffer) return;
  // The length is read under the same hold of the (not recursive) lock.
  Hold lock(this);
  OCILobLocator* loc = static_cast<OCILobLocator*>(m_ColInfo[col].data);
  ub4 len = 0;
  sword st = OCILobGetLength(m_pOraHand->svchp, m_pOraHand->errhp, loc, &len);
  if (!Ok(st)) {
    err_handle(st);
    return;
  }
  std::vector<char> piece(kLobPiece);
  // Asks for the whole LOB from offset 1, its first byte. When it is larger than one piece the
  // client answers OCI_NEED_DATA and the loop goes on calling.
  ub4 amount = len;
  size_t done = 0;
  st = OCILobRead(m_pOraHand->svchp, m_pOraHand->errhp, loc, &amount, 1, piece.data(), kLobPiece,
                  SQLCS_IMPLICIT);
  while (st == OCI_NEED_DATA || Ok(st)) {
    size_t n = amount;
    // On return amount is the size of this piece. The cap keeps the total at the length measured
    // before. With pieces of 4 and a length of 10, the copies are 4, 4 and 2 bytes.
    if (done + n > len) n = len - done;
    memcpy(szBuffer + done, piece.data(), n);
    done += n;
    if (st != OCI_NEED_DATA) break;
    amount = 0;
    st = OCILobRead(m_pOraHand->svchp, m_pOraHand->errhp, loc, &amount, 1, piece.data(),
                    kLobPiece, SQLCS_IMPLICIT);
  }
  if (!Ok(st) && st != OCI_NEED_DATA) err_handle(st);
}

// Does not use ReadColumn: a date has no separate buffer, so its kind is kNoBuffer and would be
// refused. Here the type is checked before the null.
ZuSystemTime OracleVdoSet::GetTime(long lIndex) {
  ZuSystemTime t = ZeroTime();
  if (lIndex < 0 || lIndex >= m_nCols) {
    err_handle(kBadIndex);
    return t;
  }
  const tagOCIStruct& c = m_ColInfo[lIndex];
  if (c.uColType != SQLT_DAT) {
    err_handle(kBadDate);
    return t;
  }
  if (c.sInd == -1) {
    err_handle(kNull);
    return t;
  }
  if (c.uRCode != 0) {
    std::string why = std::string("value of column ") + reinterpret_cast<const char*>(c.tColName) +
                      " is not a date";
    err_handle(why.c_str());
    // Has to follow err_handle, which resets it; GetLastError then answers kVdoErrValue unless the
    // link is lost.
    m_badValue = true;
    return t;
  }
  t.wYear = static_cast<unsigned short>(GetYear(c.tDate));
  t.wMonth = static_cast<unsigned short>(GetMonth(c.tDate));
  t.wDay = static_cast<unsigned short>(GetDay(c.tDate));
  t.wHour = static_cast<unsigned short>(GetHour(c.tDate));
  t.wMinute = static_cast<unsigned short>(GetMinute(c.tDate));
  t.wSecond = static_cast<unsigned short>(GetSecond(c.tDate));
  ClearError();
  return t;
}

bool OracleVdoSet::GetIsNull(long lIndex) {
  // An index out of range counts as null, without setting an error.
  if (lIndex < 0 || lIndex >= m_nCols) return true;
  return m_ColInfo[lIndex].sInd == -1;
}

// Case is ignored, because Oracle reports unquoted names in upper case: nrows finds NROWS. The
// comparison covers as many characters as szCN has and the first hit wins, so column order
// matters.
int OracleVdoSet::ColumnByName(const char* szCN) {
  if (szCN) {
    size_t n = strlen(szCN);
    for (int i = 0; i < m_nCols; ++i)
      if (strncasecmp(reinterpret_cast<char*>(m_ColInfo[i].tColName), szCN, n) == 0) return i;
  }
  err_handle(kBadName);
  return -1;
}

int OracleVdoSet::GetByteCount(const char* szCN) {
  ColumnByName(szCN);
  return 0;
}
void OracleVdoSet::GetBinary(const char* szCN, char*) { ColumnByName(szCN); }

// ---- adding a row -------------------------------------------------------------------------

void OracleVdoSet::ClearPending() {
  // The map owns both sides: the key came from new and the value from malloc, and they are
  // released accordingly.
  for (auto& e : m_map) {
    free(e.second);
    delete e.first;
  }
  m_map.clear();
  m_rowRefused.clear();
}

// Copies the value, so the Put methods may pass the address of a local. kind selects the case in
// AddNewEnd that reads the bytes back, and the two must agree: 1, for instance, is read as an int.
void OracleVdoSet::Pend(const std::string& name, int kind, const void* value, size_t size) {
  Ora_item* item = new Ora_item();
  item->str_buf = name;
  item->i_type = kind;
  void* copy = malloc(size ? size : 1);
  memcpy(copy, value, size);
  m_map.emplace(item, copy);
  ClearError();
}

void OracleVdoSet::PendByIndex(long lIndex, int kind, const void* value, size_t size) {
  if (lIndex < 0 || lIndex >= m_nCols) {
    // The first refusal is kept as the reason and makes AddNewEnd drop the whole row, so no row is
    // stored with this column left out. Index 7 in a result of 3 columns gives "no column 7 in the
    // result".
    if (m_rowRefused.empty()) m_rowRefused = "no column " + std::to_string(lIndex) + " in the result";
    err_handle(kBadIndex);
    return;
  }
  Pend(reinterpret_cast<char*>(m_ColInfo[lIndex].tColName), kind, value, size);
}

// Needed before each AddNewEnd, which appends to m_sql. Values left from an unfinished row are
// dropped.
void OracleVdoSet::AddNewBegin() {
  ClearPending();
  m_sql = "insert into " + m_TableName;
  ClearError();
}

namespace {
std::string PutTimeText(const ZuSystemTime& t) {
  char text[64];
  // Has to match the to_date mask in AddNewEnd: 5 March 2024, 07:08:09 becomes 20240305 07:08:09.
  snprintf(text, sizeof(text), "%04d%02d%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond);
  return text;
}
}  // namespace

void OracleVdoSet::AddNewEnd() {
  if (!m_rowRefused.empty()) {
    std::string reason = "row not written: " + m_rowRefused;
    ClearPending();
    err_handle(reason.c_str());
    return;
  }
  std::string columns, values;
  bool first = true;
  // Names and values are appended in the same pass, so they match in position whatever order the
  // map has.
  for (auto& e : m_map) {
    const void* p = e.second;
    if (!first) {
      columns += ',';
      values += ',';
    }
    first = false;
    columns += e.first->str_buf;
    switch (e.first->i_type) {
      case 0: values += std::to_string(*static_cast<const short*>(p)); break;
      case 1: values += std::to_string(*static_cast<const int*>(p)); break;
      case 2: zusql::AppendNumber(values, *static_cast<const float*>(p), 9); break;
      case 3: zusql::AppendNumber(values, *static_cast<const double*>(p), 17); break;
      case 4: values += *static_cast<const bool*>(p) ? "'1'" : "'0'"; break;
      case 5: zusql::AppendQuoted(values, static_cast<const char*>(p), 1); break;
      case 6: {
        const char* text = static_cast<const char*>(p);
        zusql::AppendQuoted(values, text, strlen(text));
        break;
      }
      default:
        values += std::string("to_date('") + static_cast<const char*>(p) +
                  "','YYYYMMDD HH24:MI:SS')";
        break;
    }
  }
  // The texts are complete, so the copies can go; a failed insert leaves nothing pending either.
  ClearPending();
  // With A as 1 and B as x, table t gives insert into t(A,B) values(1,'x').
  m_sql += "(" + columns + ") values(" + values + ")";
  // ExecuteSQL ends the open result, so puts by index for a next row need a new query first; puts
  // by name do not.
  if (ExecuteSQL(m_sql.c_str())) ClearError();
}

// The number is the kind that AddNewEnd switches on, and the argument type must fit it. A null
// name becomes an empty one, which leaves the insert without a valid column.
void OracleVdoSet::PutInt16(const char* szCN, short v) { Pend(szCN ? szCN : "", 0, &v, sizeof(v)); }
void OracleVdoSet::PutInt32(const char* szCN, int v) { Pend(szCN ? szCN : "", 1, &v, sizeof(v)); }
void OracleVdoSet::PutFloat(const char* szCN, float v) { Pend(szCN ? szCN : "", 2, &v, sizeof(v)); }
void OracleVdoSet::PutDouble(const char* szCN, double v) { Pend(szCN ? szCN : "", 3, &v, sizeof(v)); }
void OracleVdoSet::PutBool(const char* szCN, bool v) { Pend(szCN ? szCN : "", 4, &v, sizeof(v)); }
void OracleVdoSet::PutByte(const char* szCN, char v) { Pend(szCN ? szCN : "", 5, &v, 1); }
void OracleVdoSet::PutString(const char* szCN, const char* szValue) {
  const char* text = szValue ? szValue : "";
  size_t len = strlen(text);
  // Refuses the whole row instead of cutting the text; AddNewEnd then drops the insert.
  if (len > kMaxPendingText) {
    if (m_rowRefused.empty())
      m_rowRefused = "text longer than 255 characters for column " + std::string(szCN ? szCN : "");
    err_handle(m_rowRefused.c_str());
    return;
  }
  // The terminator is copied too, as AddNewEnd finds the end with strlen.
  Pend(szCN ? szCN : "", 6, text, len + 1);
}
void OracleVdoSet::PutBinary(const char*, const char*, int) { err_handle(kNotSupported); }
void OracleVdoSet::PutTime(const char* szCN, ZuSystemTime t) {
  std::string text = PutTimeText(t);
  Pend(szCN ? szCN : "", 7, text.c_str(), text.size() + 1);
}

void OracleVdoSet::PutInt16(long i, short v) { PendByIndex(i, 0, &v, sizeof(v)); }
void OracleVdoSet::PutInt32(long i, int v) { PendByIndex(i, 1, &v, sizeof(v)); }
void OracleVdoSet::PutFloat(long i, float v) { PendByIndex(i, 2, &v, sizeof(v)); }
void OracleVdoSet::PutDouble(long i, double v) { PendByIndex(i, 3, &v, sizeof(v)); }
void OracleVdoSet::PutBool(long i, bool v) { PendByIndex(i, 4, &v, sizeof(v)); }
void OracleVdoSet::PutByte(long i, char v) { PendByIndex(i, 5, &v, 1); }
void OracleVdoSet::PutString(long i, const char* szValue) {
  // PendByIndex is called just to record the refusal; a valid index goes through the by-name form
  // and its length limit.
  if (i < 0 || i >= m_nCols) {
    PendByIndex(i, 6, "", 1);
    return;
  }
  PutString(reinterpret_cast<char*>(m_ColInfo[i].tColName), szValue);
}
void OracleVdoSet::PutBinary(long, const char*, int) { err_handle(kNotSupported); }
void OracleVdoSet::PutTime(long i, ZuSystemTime t) {
  std::string text = PutTimeText(t);
  PendByIndex(i, 7, text.c_str(), text.size() + 1);
}

// ---- procedures: not offered ----------------------------------------------------------------

#define ORA_REFUSE(result) \
  do {                     \
    err_handle(kNotSupported); \
    return result;         \
  } while (0)

// The results are fixed values that could pass for real ones, so a caller has to ask IsError.
bool OracleVdoSet::PutBoolParam(const char*, ZuParamDirectEnum, long, bool) { ORA_REFUSE(false); }
bool OracleVdoSet::PutByteParam(const char*, ZuParamDirectEnum, long, char) { ORA_REFUSE(false); }
bool OracleVdoSet::PutInt16Param(const char*, ZuParamDirectEnum, long, short) { ORA_REFUSE(false); }
bool OracleVdoSet::PutInt32Param(const char*, ZuParamDirectEnum, long, int) { ORA_REFUSE(false); }
bool OracleVdoSet::PutFloatParam(const char*, ZuParamDirectEnum, long, float) { ORA_REFUSE(false); }
bool OracleVdoSet::PutDoubleParam(const char*, ZuParamDirectEnum, long, double) { ORA_REFUSE(false); }
bool OracleVdoSet::PutStringParam(const char*, ZuParamDirectEnum, long, const char*) {
  ORA_REFUSE(false);
}
bool OracleVdoSet::PutBinaryParam(const char*, ZuParamDirectEnum, long, const char*) {
  ORA_REFUSE(false);
}
bool OracleVdoSet::PutTimeParam(const char*, ZuParamDirectEnum, long, ZuSystemTime) {
  ORA_REFUSE(false);
}
bool OracleVdoSet::GetBoolParam(const char*) { ORA_REFUSE(false); }
char OracleVdoSet::GetByteParam(const char*) { ORA_REFUSE(0); }
short OracleVdoSet::GetInt16Param(const char*) { ORA_REFUSE(0); }
int OracleVdoSet::GetInt32Param(const char*) { ORA_REFUSE(0); }
float OracleVdoSet::GetFloatParam(const char*) { ORA_REFUSE(0.0f); }
double OracleVdoSet::GetDoubleParam(const char*) { ORA_REFUSE(0.0); }
// Written out, as the macro returns a value and this method returns nothing; the buffer is not
// touched.
void OracleVdoSet::GetStringParam(const char*, char*, int) { err_handle(kNotSupported); }
int OracleVdoSet::GetByteCountParam(const char*) { ORA_REFUSE(0); }
void OracleVdoSet::GetBinaryParam(const char*, char*) { err_handle(kNotSupported); }
ZuSystemTime OracleVdoSet::GetTimeParam(const char*) { ORA_REFUSE(ZeroTime()); }
bool OracleVdoSet::GetIsNullParam(const char*) { ORA_REFUSE(false); }
