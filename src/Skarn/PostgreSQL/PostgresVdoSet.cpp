/*
 * Runs SQL text over a bound PostgresVdoConnection, keeps the last PGresult and reads its cells
 * back from text at a row cursor. Opening and executing both go through Run, which holds the
 * connection's lock for the statement alone; the rows are then read from the set's own memory
 * without that lock. Inserts take three steps: AddNewBegin fetches the column names, the Put
 * methods collect copied values, and AddNewEnd turns these into one statement. Failures are kept
 * in an error state under a separate lock, because a reconnect thread may react to a lost link.
 */
#include "PostgresVdoSet.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

#include "PostgresVdoConnection.h"
#include "ZuSqlLiteral.h"

namespace {

using zusql::AppendNumber;
using zusql::AppendQuoted;

// Result status that a statement needs to count as done.
enum RunMode { kCommandOrTuples, kCommandOnly, kTuplesOnly };

// The handle is a void pointer made from an IVdoConnection pointer, so it must go back through
// that same base before the downcast. Casting straight to the derived class would be wrong if the
// base did not sit at its start.
PostgresVdoConnection* AsConn(void* hVdoCon) {
  return static_cast<PostgresVdoConnection*>(static_cast<IVdoConnection*>(hVdoCon));
}

// The line end is part of the text because RecordFailure prints messages without adding one.
const char kNoStatement[] = "no statement given\n";

}  // namespace

// Code 0 means no error. The statement and error texts start as one blank, so GetLastError on a
// fresh set gives " " rather than an empty text.
CPostgresVdoSet::CPostgresVdoSet()
    : m_sql(" "),
      m_errorInfo(" "),
      m_res(nullptr),
      m_pConn(nullptr),
      m_curRow(0),
      m_errno(0),
      m_nColInfo(0) {
  for (tagPQStruct& c : m_ColInfo) c.dbType = VT_EDbDataType();
}

// The set owns its result and the pending copies. The connection is merely borrowed and stays
// open.
CPostgresVdoSet::~CPostgresVdoSet() {
  ReleaseResult();
  ClearPending();
}

// ---- binding ------------------------------------------------------------------------------

void CPostgresVdoSet::Init(HVDOCon hVdoCon, const char* szTableName) {
  // A null argument leaves an earlier binding in force.
  if (!hVdoCon || !szTableName) return;
  m_pConn = hVdoCon;
  m_tableName = szTableName;
}

// The current result stays readable after this, since a PGresult does not depend on its
// connection. New statements fail in Run until Init binds again.
void CPostgresVdoSet::UnInit() {
  m_pConn = nullptr;
  m_tableName.clear();
}

void CPostgresVdoSet::InitStoreProc(HVDOCon hVdoCon, const char* szStoreProcName) {}

void CPostgresVdoSet::UnInitStoreProc() {}

// Nothing is written when no table is bound. Otherwise the buffer must hold the whole name and its
// terminator, as no size is passed.
void CPostgresVdoSet::GetTableName(char* pszTableName) {
  if (!pszTableName || m_tableName.empty()) return;
  memcpy(pszTableName, m_tableName.c_str(), m_tableName.size() + 1);
}

// ---- running statements -------------------------------------------------------------------

void CPostgresVdoSet::ReleaseResult() {
  {
    // A failed value read belongs to the result being dropped, so it goes with it. m_errno and
    // m_errorInfo stay: a failed statement remains reported after the next one starts.
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_valueError.clear();
  }
  if (m_res) {
    PQclear(m_res);
    m_res = nullptr;
  }
  m_nColInfo = 0;
}

// Returns a result that the caller must clear, or null with a reason ending in a line break. The
// mode is checked against the server's answer, after the statement has run.
PGresult* CPostgresVdoSet::Run(const char* szSQL, int mode, std::string& error) {
  if (!m_pConn) {
    error = "no connection bound to the set\n";
    return nullptr;
  }
  PGresult* res = nullptr;
  bool lost = false;
  {
    PostgresVdoConnection::Locked lock(AsConn(m_pConn));
    PGconn* conn = lock.Conn();
    std::string refused;
    res = AsConn(m_pConn)->RunStatement(szSQL, refused);
    if (refused.empty()) {
      // A null result needs no test of its own: PQresultStatus reads it as a fatal error and
      // PQclear ignores it.
      ExecStatusType status = PQresultStatus(res);
      // An insert without a returning clause answers PGRES_COMMAND_OK, which passes except under
      // kTuplesOnly. A select answers PGRES_TUPLES_OK, which passes except under kCommandOnly.
      bool ok = (status == PGRES_COMMAND_OK && mode != kTuplesOnly) ||
                (status == PGRES_TUPLES_OK && mode != kCommandOnly);
      if (!ok) {
        // The message lives in the connection and the next statement replaces it, so it is copied
        // while the lock is held.
        error = PQerrorMessage(conn);
        PQclear(res);
        res = nullptr;
      }
    } else {
      error = refused + "\n";
    }
    // Must be worked out inside the lock, since another thread may close the connection once it is
    // released. A connection that is not open counts as lost too.
    lost = !res && (!conn || PQstatus(conn) == CONNECTION_BAD);
  }
  // A connection that libpq reports gone is a lost link (code 1), whichever statement found
  // it: the database manager's reconnect thread rebuilds on exactly that code, and may close
  // the connection as soon as it sees it, so the code is recorded after the lock is left.
  if (lost) RecordCode(szSQL, kErrLostLink);
  return res;
}

// Text and code change under one lock, so GetLastError cannot pair the text of one failure with
// the code of another.
void CPostgresVdoSet::RecordCode(const std::string& text, int code) {
  std::lock_guard<std::mutex> lock(m_errorLock);
  m_errorInfo = text;
  m_errno = code;
}

// The message goes to standard error only; what GetLastError later returns is the given text,
// usually the statement. After a lost link Run has already set kErrLostLink, and this call then
// replaces the text but not the code.
void CPostgresVdoSet::RecordFailure(const std::string& text, const char* message) {
  fprintf(stderr, "command fail:%s", message);
  std::lock_guard<std::mutex> lock(m_errorLock);
  m_errorInfo = text;
  // A lost link found by this statement stays reported as such.
  if (m_errno != kErrLostLink) m_errno = kErrStatement;
}

// The old result is released before the new statement runs, so after a failed open the set has no
// result and GetRecordCount gives -1. On success the cursor stands on row 0.
void CPostgresVdoSet::OpenRW(const char* szSQL) {
  if (szSQL) printf("%s\n", szSQL);
  ReleaseResult();
  m_sLastSql = szSQL ? szSQL : "";
  m_curRow = 0;
  if (!szSQL) {
    RecordFailure(m_sLastSql, kNoStatement);
    return;
  }
  std::string error;
  PGresult* res = Run(szSQL, kCommandOrTuples, error);
  if (!res) {
    RecordFailure(m_sLastSql, error.c_str());
    return;
  }
  m_res = res;
  // The result has to be in m_res first, because fill_OCIStruct reads the columns from there.
  if (!fill_OCIStruct() && PQnfields(m_res) > kMaxColumns) {
    // Column facts exist for 50 columns only: such a result is refused whole.
    ReleaseResult();
    RecordFailure(m_sLastSql, "result has more than 50 columns\n");
  }
}

// Unlike OpenRW this does not collect column facts. After a select run here the values can be
// read, but GetColumName and GetColumInfo answer false because m_nColInfo is 0.
bool CPostgresVdoSet::ExecuteSQL(const char* szSQL) {
  if (szSQL) printf("%s\n", szSQL);
  ReleaseResult();
  m_sLastSql = szSQL ? szSQL : "";
  m_curRow = 0;
  if (!szSQL) {
    RecordFailure(m_sLastSql, kNoStatement);
    return false;
  }
  std::string error;
  PGresult* res = Run(szSQL, kCommandOrTuples, error);
  if (!res) {
    RecordFailure(m_sLastSql, error.c_str());
    return false;
  }
  m_res = res;
  return true;
}

// Gives 0 without a bound table, -1 when the statement fails, otherwise the number of rows. Both
// arguments go in as finished SQL: table t with "a=1" and "b" becomes "select * from t where a=1
// order by b;".
int CPostgresVdoSet::Query(const char* szCondition, const char* szOrderby) {
  if (m_tableName.empty()) return 0;
  std::string sql = "select * from " + m_tableName;
  if (szCondition && *szCondition) {
    sql += " where ";
    sql += szCondition;
  }
  if (szOrderby && *szOrderby) {
    sql += " order by ";
    sql += szOrderby;
  }
  m_sLastSql = sql;
  sql += ";";
  OpenRW(sql.c_str());
  return GetRecordCount();
}

// Failures are told by the return value and on standard error. They do not enter the set's error
// state, except for a lost link, which Run records. An overlong statement is turned down before
// the old result is released.
bool CPostgresVdoSet::UpdateBySQL(const char* szContent) {
  std::string sql = "update " + m_tableName + " set " + (szContent ? szContent : "");
  if (sql.size() > kMaxStatement) {
    fprintf(stderr, "command fail:%s", "update statement longer than 2047 characters\n");
    return false;
  }
  ReleaseResult();
  m_sLastSql = sql;
  std::string error;
  PGresult* res = Run(sql.c_str(), kCommandOnly, error);
  if (!res) {
    fprintf(stderr, "command fail:%s", error.c_str());
    return false;
  }
  m_res = res;
  return true;
}

// The return value is 1 in every case, so a failure shows in the error state alone. A null or
// empty condition leaves a bare "where", which the server rejects as a syntax error, so it does
// not empty the table.
int CPostgresVdoSet::Delete(const char* szCondition) {
  std::string sql = "delete from " + m_tableName + " where " + (szCondition ? szCondition : "");
  if (sql.size() > kMaxStatement)
    RecordFailure(sql, "delete statement longer than 2047 characters\n");
  else
    ExecuteSQL(sql.c_str());
  return 1;
}

bool CPostgresVdoSet::ExecuteStoreProc() {
  fputs("empty function: CPostgresVdoSet::ExecuteStoreProc", stderr);
  return true;
}

// ---- column facts and cursor --------------------------------------------------------------

VT_EDbDataType CPostgresVdoSet::MapType(Oid type) {
  // Works on PostgreSQL's built-in type numbers, for example 23 to VT_DbIntType and 1700 to
  // VT_DbFloatType. A type not listed gives VT_DbErrType; its values can still be read, as the Get
  // methods do not look at this mapping.
  switch (type) {
    case 16:
      return VT_DbBoolType;
    case 17: case 18: case 25: case 1042: case 1043:
      return VT_DbCharArrType;
    case 20: case 21: case 23:
      return VT_DbIntType;
    case 700: case 701: case 1700:
      return VT_DbFloatType;
    case 702: case 703: case 704: case 1082: case 1083:
      return VT_DbTimeType;
    case 1560: case 1562:
      return VT_DbBinaryType;
    default:
      return VT_DbErrType;
  }
}

bool CPostgresVdoSet::fill_OCIStruct() {
  // Entries of an earlier, wider result stay in m_ColInfo, so m_nColInfo is what marks the valid
  // ones. It is zeroed first and raised after each entry is filled.
  m_nColInfo = 0;
  if (!m_res) return false;
  int count = PQnfields(m_res);
  if (count > kMaxColumns) {
    fprintf(stderr, "error:file:%s,line:%d\n", __FILE__, __LINE__);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    // Names are kept whole, up to the server's own limit.
    CloumnName = PQfname(m_res, i);
    m_ColInfo[i].szColName = CloumnName;
    m_ColInfo[i].dbType = MapType(PQftype(m_res, i));
    m_nColInfo = i + 1;
  }
  return true;
}

// -1 means there is no result, while 0 means a result without rows.
int CPostgresVdoSet::GetRecordCount() { return m_res ? PQntuples(m_res) : -1; }

int CPostgresVdoSet::GetColumCount() { return m_res ? PQnfields(m_res) : -1; }

// The first row is current right after an open, so a loop reads before it moves. With 3 rows the
// calls answer true, true, false. The cursor goes on counting past the end, where ValueAt finds
// nothing.
bool CPostgresVdoSet::MoveNext() {
  ++m_curRow;
  return m_curRow < GetRecordCount();
}

// Also true for an empty result (0 >= 0) and without a result (0 >= -1).
bool CPostgresVdoSet::IsReachEnd() { return m_curRow >= GetRecordCount(); }

bool CPostgresVdoSet::GetColumName(long lIndex, char* szBuffer, int nBufSize) {
  // The last test matters after ExecuteSQL, when the result may have columns but no facts were
  // collected. A null buffer turns the call into a plain range check.
  if (lIndex < 0 || lIndex >= GetColumCount() || lIndex >= m_nColInfo) return false;
  if (szBuffer && nBufSize > 0) strncpy(szBuffer, m_ColInfo[lIndex].szColName.c_str(), nBufSize);
  return true;
}

bool CPostgresVdoSet::GetColumInfo(long lIndex, char* szName, int nBufSize,
                                   VT_EDbDataType& dbType) {
  if (lIndex < 0 || lIndex >= GetColumCount() || lIndex >= m_nColInfo) return false;
  if (szName && nBufSize > 0) strncpy(szName, m_ColInfo[lIndex].szColName.c_str(), nBufSize);
  dbType = m_ColInfo[lIndex].dbType;
  return true;
}

// ---- reading values -----------------------------------------------------------------------

int CPostgresVdoSet::ColumnByIndex(long lIndex) const {
  // -1 stands for no such column; ValueAt accepts it and answers null, so callers need not check
  // first.
  if (!m_res || lIndex < 0 || lIndex >= PQnfields(m_res)) return -1;
  return static_cast<int>(lIndex);
}

// PQfnumber treats the name like an SQL identifier: "Name" finds column name, and a column with
// capitals needs double quotes inside the text. -1 when nothing matches.
int CPostgresVdoSet::ColumnByName(const char* szCN) const {
  if (!m_res || !szCN) return -1;
  return PQfnumber(m_res, szCN);
}

// The single gate for cell access by index: no result, a bad column, a cursor off the rows, SQL
// NULL and an empty text all come out as null. The pointer lies inside m_res and dies with
// ReleaseResult.
const char* CPostgresVdoSet::ValueAt(int col) const {
  if (!m_res || col < 0 || col >= PQnfields(m_res) || m_curRow < 0 || m_curRow >= PQntuples(m_res))
    return nullptr;
  const char* value = PQgetvalue(m_res, m_curRow, col);
  return (value && *value) ? value : nullptr;
}

// Trailing blanks go first, then the text is cut to fit: "ab   " into 3 bytes gives "ab", "abcdef"
// into 4 gives "abc". Leading and inner blanks stay, and a null value gives an empty text.
void CPostgresVdoSet::CpyDelBlank(char* szBuffer, const char* value, int nBufSize) {
  if (!szBuffer || nBufSize <= 0) return;
  size_t len = value ? strlen(value) : 0;
  while (len > 0 && value[len - 1] == ' ') --len;
  if (len > static_cast<size_t>(nBufSize - 1)) len = static_cast<size_t>(nBufSize - 1);
  if (len) memcpy(szBuffer, value, len);
  szBuffer[len] = '\0';
}

namespace {

// The server writes booleans as t and f. Any other text is false, including the 1 of an integer
// column.
bool ToBool(const char* v) { return v && strcmp(v, "t") == 0; }
// The converters here start from a fallback, -1 or byte 255, that survives when the value is null
// or does not parse. A stored -1 looks the same, so callers who care must ask GetIsNull.
char ToByte(const char* v) {
  char c = static_cast<char>(255);
  if (v) sscanf(v, "%c", &c);
  return c;
}
short ToInt16(const char* v) {
  short n = -1;
  if (v) sscanf(v, "%hd", &n);
  return n;
}
// Reading stops at the first character that does not fit, so "12.7" gives 12.
int ToInt32(const char* v) {
  int n = -1;
  if (v) sscanf(v, "%d", &n);
  return n;
}
float ToFloat(const char* v) {
  float f = -1;
  if (v) sscanf(v, "%f", &f);
  return f;
}
double ToDouble(const char* v) {
  double d = -1;
  if (v) sscanf(v, "%lf", &d);
  return d;
}
// Reads min to max digits at p into out; false when fewer are there or more follow.
bool Digits(const char*& p, int min, int max, unsigned* out) {
  // With min and max 4, "2024-" gives 2024 and leaves p at the dash, while "20245" fails because a
  // digit follows. The pointer moves on failure too, so callers give up instead of trying again.
  unsigned n = 0;
  int count = 0;
  while (count < max && *p >= '0' && *p <= '9') {
    n = n * 10 + static_cast<unsigned>(*p++ - '0');
    ++count;
  }
  *out = n;
  return count >= min && !(*p >= '0' && *p <= '9');
}

// "HH:MM:SS[.fraction]" followed by an optional zone "+HH[:MM[:SS]]"; the rest of the text
// must be empty.
bool ClockTail(const char* p, ZuSystemTime& t) {
  unsigned h = 0, mi = 0, se = 0;
  // The chain stops at the first mismatch, so p is not moved past the terminator of a short text.
  if (!Digits(p, 2, 2, &h) || *p++ != ':' || !Digits(p, 2, 2, &mi) || *p++ != ':' ||
      !Digits(p, 2, 2, &se))
    return false;
  // Hour 24 is let through because PostgreSQL's time of day reaches 24:00:00.
  if (h > 24 || mi > 59 || se > 60) return false;
  if (*p == '.') {
    unsigned ignored = 0;
    ++p;
    // Nine digits at most still fit an unsigned. The fraction is checked and dropped without
    // rounding: 09.999 stays second 9.
    if (!Digits(p, 1, 9, &ignored)) return false;
  }
  // The zone is checked for form but not applied: 14:00:00+02 stays hour 14. The loop takes up to
  // two further parts, minutes and seconds.
  if (*p == '+' || *p == '-') {
    unsigned part = 0;
    ++p;
    if (!Digits(p, 2, 2, &part)) return false;
    for (int i = 0; i < 2 && *p == ':'; ++i) {
      ++p;
      if (!Digits(p, 2, 2, &part)) return false;
    }
  }
  if (*p) return false;
  // The fields are written after the whole text has matched, so a false answer leaves t as it was.
  t.wHour = static_cast<unsigned short>(h);
  t.wMinute = static_cast<unsigned short>(mi);
  t.wSecond = static_cast<unsigned short>(se);
  return true;
}

}  // namespace

// The server writes dates and times in ISO form (the connection settles DateStyle ISO):
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.fraction][zone]", or "HH:MM:SS[.fraction][zone]" for a
// time of day (date fields 0). Anything else (another DateStyle, a year past 9999 or before
// Christ, infinity) is not a time of this record: false.
bool CPostgresVdoSet::ParseTime(const char* v, ZuSystemTime& t) {
  memset(&t, 0, sizeof(t));
  if (!v) return false;
  const char* p = v;
  // A colon in third place tells a time of day from a date, whose third character is a digit of
  // the year.
  if (p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] == ':') {
    if (ClockTail(p, t)) return true;
    memset(&t, 0, sizeof(t));
    return false;
  }
  unsigned y = 0, mo = 0, d = 0;
  // "2024-03-05 14:07:09.5+01" gives 2024, 3, 5 here and 14, 7, 9 from ClockTail. A five-digit
  // year fails in the first Digits call, and a trailing " BC" fails in ClockTail because it is no
  // clock.
  bool ok = Digits(p, 4, 4, &y) && *p++ == '-' && Digits(p, 2, 2, &mo) && *p++ == '-' &&
            Digits(p, 2, 2, &d) && y >= 1 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31;
  if (ok) {
    t.wYear = static_cast<unsigned short>(y);
    t.wMonth = static_cast<unsigned short>(mo);
    t.wDay = static_cast<unsigned short>(d);
    if (*p == ' ' || *p == 'T')
      ok = ClockTail(p + 1, t);
    else
      ok = *p == '\0';
  }
  // The date fields may already be set when the clock part fails. Clearing them keeps the rule
  // that false comes with an all-zero time.
  if (!ok) memset(&t, 0, sizeof(t));
  return ok;
}

namespace {
}  // namespace

// In these getters a bad index, a cursor past the end and NULL all end in the converter's
// fallback; none of them raises an error.
bool CPostgresVdoSet::GetBool(long lIndex) { return ToBool(ValueAt(ColumnByIndex(lIndex))); }
char CPostgresVdoSet::GetByte(long lIndex) { return ToByte(ValueAt(ColumnByIndex(lIndex))); }
short CPostgresVdoSet::GetInt16(long lIndex) { return ToInt16(ValueAt(ColumnByIndex(lIndex))); }
int CPostgresVdoSet::GetInt32(long lIndex) { return ToInt32(ValueAt(ColumnByIndex(lIndex))); }
float CPostgresVdoSet::GetFloat(long lIndex) { return ToFloat(ValueAt(ColumnByIndex(lIndex))); }
double CPostgresVdoSet::GetDouble(long lIndex) { return ToDouble(ValueAt(ColumnByIndex(lIndex))); }

void CPostgresVdoSet::GetString(long lIndex, char* szBuffer, int nBufSize) {
  int col = ColumnByIndex(lIndex);
  // A bad index leaves the buffer untouched, whereas NULL or a cursor past the end writes an empty
  // text.
  if (col < 0 || !szBuffer || nBufSize <= 0) return;
  CpyDelBlank(szBuffer, ValueAt(col), nBufSize);
}

// -1 for NULL and also for an empty text, unlike the overload by name, which gives 0 for both.
int CPostgresVdoSet::GetByteCount(long lIndex) {
  int col = ColumnByIndex(lIndex);
  if (!ValueAt(col)) return -1;
  return PQgetlength(m_res, m_curRow, col);
}

// Copies the server's text of the value as it is, without decoding or a terminator. The buffer
// must hold GetByteCount bytes; nothing is written when there is no value.
void CPostgresVdoSet::GetBinary(long lIndex, char* szBuffer) {
  int col = ColumnByIndex(lIndex);
  const char* value = ValueAt(col);
  if (!value || !szBuffer) return;
  memcpy(szBuffer, value, static_cast<size_t>(PQgetlength(m_res, m_curRow, col)));
}

// The error describes the latest time read: a later good or NULL value clears it, so IsError has
// to be asked after each read that matters.
ZuSystemTime CPostgresVdoSet::GetTime(long lIndex) {
  const char* value = ValueAt(ColumnByIndex(lIndex));
  ZuSystemTime t;
  bool read = ParseTime(value, t);
  // A value that is there but is no time fails the read; NULL reads as the zero time.
  if (value && !read) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_valueError = std::string("value of column ") + PQfname(m_res, ColumnByIndex(lIndex)) +
                   " is not a time: " + value;
  } else {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_valueError.clear();
  }
  return t;
}

// An index past the last column answers false, but a negative one answers true. An empty text
// counts as null, as does a cursor beyond the last row.
bool CPostgresVdoSet::GetIsNull(long lIndex) {
  int count = m_res ? PQnfields(m_res) : 0;
  if (lIndex >= count) return false;
  return ValueAt(lIndex < 0 ? -1 : static_cast<int>(lIndex)) == nullptr;
}

void CPostgresVdoSet::MissingString(char* szBuffer, int nBufSize) {
  CpyDelBlank(szBuffer, nullptr, nBufSize);
}

int CPostgresVdoSet::GetByteCount(const char* szCN) {
  int col = ColumnByName(szCN);
  // The column test must come first: without a result ColumnByName gives -1, and the row count is
  // then not asked for.
  if (col < 0 || m_curRow < 0 || m_curRow >= PQntuples(m_res)) return -1;
  return PQgetlength(m_res, m_curRow, col);
}

// ---- adding a row -------------------------------------------------------------------------

void CPostgresVdoSet::RefuseRow(const std::string& reason) {
  // Only the first reason is kept, and it makes AddNewEnd drop the whole row, so a row is not
  // written with one of its values silently left out.
  fprintf(stderr, "command fail:%s\n", reason.c_str());
  if (m_rowRefused.empty()) m_rowRefused = reason;
}

void CPostgresVdoSet::ClearPending() {
  // The map holds bare malloc blocks from Pend, so they must be freed before the entries go.
  for (auto& entry : m_map) free(entry.second);
  m_map.clear();
  m_rowRefused.clear();
}

void CPostgresVdoSet::Pend(const char* szCN, int kind, const void* value, size_t size) {
  if (!szCN) {
    RefuseRow("value without a column name");
    return;
  }
  // The key carries the column name and the kind, joined by a dash, and AddNewEnd takes both from
  // it again. It reads one digit, so kinds must stay within 0 to 9. A repeated put is ignored per
  // name and kind, not per name alone.
  std::string key = std::string(szCN) + "-" + std::to_string(kind);
  if (key.size() > kMaxPendingKey) {
    RefuseRow("column name too long: " + std::string(szCN));
    return;
  }
  if (m_map.count(key)) return;  // the first value put stays
  void* copy = malloc(size);
  memcpy(copy, value, size);
  m_map.emplace(std::move(key), copy);
}

void CPostgresVdoSet::PendText(const char* szCN, const char* text) {
  // A null text is stored as an empty one, not as SQL NULL. To leave a column at its default, do
  // not put it.
  if (!text) text = "";
  size_t len = strlen(text);
  if (len > kMaxPendingText) {
    RefuseRow("text longer than 255 characters for column " + std::string(szCN ? szCN : ""));
    return;
  }
  char buffer[kMaxPendingText + 1];
  memcpy(buffer, text, len + 1);
  Pend(szCN, kText, buffer, sizeof(buffer));
}

// An index needs a current result to supply the name, normally the one from AddNewBegin. For kText
// the size is ignored and the value must be a terminated text.
void CPostgresVdoSet::PendByIndex(long lIndex, int kind, const void* value, size_t size) {
  int col = ColumnByIndex(lIndex);
  if (col < 0) {
    RefuseRow("no column " + std::to_string(lIndex) + " in the current result");
    return;
  }
  if (kind == kText)
    PendText(PQfname(m_res, col), static_cast<const char*>(value));
  else
    Pend(PQfname(m_res, col), kind, value, size);
}

void CPostgresVdoSet::AddNewBegin() {
  // Values already put are not cleared here and will be part of the row.
  ReleaseResult();
  // One row at most is fetched because only the column names are wanted; an empty table supplies
  // them as well.
  std::string sql = "select * from " + m_tableName + " limit 1;";
  if (sql.size() > kMaxAddNewQuery) {
    RefuseRow("table name too long: " + m_tableName);
  } else {
    std::string error;
    // If this query fails, values can still be put by name, while those put by index are refused.
    m_res = Run(sql.c_str(), kTuplesOnly, error);
    if (!m_res) fprintf(stderr, "command fail:%s", error.c_str());
  }
  // Starts the statement afresh. AddNewEnd appends to m_sql, so each row needs its own
  // AddNewBegin.
  m_sql = "insert into " + m_tableName;
}

void CPostgresVdoSet::AddNewEnd() {
  if (!m_rowRefused.empty()) {
    // Copied because ClearPending empties m_rowRefused.
    std::string reason = m_rowRefused;
    ClearPending();
    RecordFailure(reason, ("row not written: " + reason + "\n").c_str());
    return;
  }
  std::string columns, values;
  bool first = true;
  for (auto& entry : m_map) {
    const std::string& key = entry.first;
    // The last dash is the separator, since the column name may contain dashes itself.
    size_t dash = key.rfind('-');
    int kind = key[dash + 1] - '0';
    const void* p = entry.second;
    if (!first) {
      columns += ',';
      values += ',';
    }
    first = false;
    columns.append(key, 0, dash);
    switch (kind) {
      case kShort: values += std::to_string(*static_cast<const short*>(p)); break;
      case kInt: values += std::to_string(*static_cast<const int*>(p)); break;
      // 9 significant digits are enough to bring a float back unchanged, and 17 do the same for a
      // double.
      case kFloat: AppendNumber(values, *static_cast<const float*>(p), 9); break;
      case kDouble: AppendNumber(values, *static_cast<const double*>(p), 17); break;
      // Quoted because PostgreSQL accepts the text '1' for a boolean column but does not turn the
      // integer 1 into one on insert.
      case kBool: values += *static_cast<const bool*>(p) ? "'1'" : "'0'"; break;
      case kByte: AppendQuoted(values, static_cast<const char*>(p), 1); break;
      default: {
        const char* text = static_cast<const char*>(p);
        // The stored block has a fixed size, so the length comes from the terminator. Times arrive
        // here as well, as texts from PutTime.
        AppendQuoted(values, text, strlen(text));
        break;
      }
    }
  }
  // From here on the values live in the two strings. Clearing before the length check means that a
  // row refused there does not leak into the next one.
  ClearPending();
  // Names and values were appended in the same pass, so they pair up whatever the map's order:
  // "(age,name) values(5,'x');". With nothing put, both lists are empty and the server rejects the
  // statement.
  std::string tail = "(" + columns + ") values(" + values + ");";
  if (tail.size() > kMaxInsertTail) {
    RecordFailure(m_sql + tail, "insert statement: columns and values longer than 1023 characters\n");
    return;
  }
  m_sql += tail;
  // The statement runs only with the session's settings for quoted texts (see Run).
  printf("%s\n", m_sql.c_str());
  // This also releases the result of AddNewBegin, so putting by index needs a new AddNewBegin.
  ExecuteSQL(m_sql.c_str());
}

// Passing the address of a parameter is fine because Pend copies the bytes before it returns.
void CPostgresVdoSet::PutBool(const char* szCN, bool bValue) { Pend(szCN, kBool, &bValue, 1); }
void CPostgresVdoSet::PutByte(const char* szCN, char cValue) { Pend(szCN, kByte, &cValue, 1); }
void CPostgresVdoSet::PutInt16(const char* szCN, short sValue) {
  Pend(szCN, kShort, &sValue, sizeof(sValue));
}
void CPostgresVdoSet::PutInt32(const char* szCN, int nValue) {
  Pend(szCN, kInt, &nValue, sizeof(nValue));
}
void CPostgresVdoSet::PutFloat(const char* szCN, float fValue) {
  Pend(szCN, kFloat, &fValue, sizeof(fValue));
}
void CPostgresVdoSet::PutDouble(const char* szCN, double dValue) {
  Pend(szCN, kDouble, &dValue, sizeof(dValue));
}
void CPostgresVdoSet::PutString(const char* szCN, const char* szValue) { PendText(szCN, szValue); }
void CPostgresVdoSet::PutBinary(const char* szCN, const char* szBuffer, int nBufLength) {}

namespace {
// Writes the date and clock form that ParseTime reads back, without fraction or zone, for example
// "2024-03-05 14:07:09".
std::string TimeText(const ZuSystemTime& t) {
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond);
  return text;
}
}  // namespace

void CPostgresVdoSet::PutTime(const char* szCN, ZuSystemTime tmValue) {
  PendText(szCN, TimeText(tmValue).c_str());
}

void CPostgresVdoSet::PutBool(long lIndex, bool bValue) { PendByIndex(lIndex, kBool, &bValue, 1); }
void CPostgresVdoSet::PutByte(long lIndex, char cValue) { PendByIndex(lIndex, kByte, &cValue, 1); }
void CPostgresVdoSet::PutInt16(long lIndex, short sValue) {
  PendByIndex(lIndex, kShort, &sValue, sizeof(sValue));
}
void CPostgresVdoSet::PutInt32(long lIndex, int nValue) {
  PendByIndex(lIndex, kInt, &nValue, sizeof(nValue));
}
void CPostgresVdoSet::PutFloat(long lIndex, float fValue) {
  PendByIndex(lIndex, kFloat, &fValue, sizeof(fValue));
}
void CPostgresVdoSet::PutDouble(long lIndex, double dValue) {
  PendByIndex(lIndex, kDouble, &dValue, sizeof(dValue));
}
void CPostgresVdoSet::PutString(long lIndex, const char* szValue) {
  // The size 0 is a filler: PendByIndex sends texts to PendText, which measures them itself.
  PendByIndex(lIndex, kText, szValue ? szValue : "", 0);
}
void CPostgresVdoSet::PutBinary(long lIndex, const char* szBuffer, int nBufLength) {}
void CPostgresVdoSet::PutTime(long lIndex, ZuSystemTime tmValue) {
  std::string text = TimeText(tmValue);
  PendByIndex(lIndex, kText, text.c_str(), 0);
}

// ---- stored procedures: not offered by this backend ---------------------------------------

bool CPostgresVdoSet::PutBoolParam(const char*, ZuParamDirectEnum, long, bool) { return false; }
bool CPostgresVdoSet::PutByteParam(const char*, ZuParamDirectEnum, long, char) { return false; }
bool CPostgresVdoSet::PutInt16Param(const char*, ZuParamDirectEnum, long, short) { return false; }
bool CPostgresVdoSet::PutInt32Param(const char*, ZuParamDirectEnum, long, int) { return false; }
bool CPostgresVdoSet::PutFloatParam(const char*, ZuParamDirectEnum, long, float) { return false; }
bool CPostgresVdoSet::PutDoubleParam(const char*, ZuParamDirectEnum, long, double) { return false; }
bool CPostgresVdoSet::PutStringParam(const char*, ZuParamDirectEnum, long, const char*) {
  return false;
}
bool CPostgresVdoSet::PutBinaryParam(const char*, ZuParamDirectEnum, long, const char*) {
  return false;
}
bool CPostgresVdoSet::PutTimeParam(const char*, ZuParamDirectEnum, long, ZuSystemTime) {
  return false;
}

// The parameter readers answer a fixed neutral value whatever the name, and the ones taking a
// buffer leave it untouched.
bool CPostgresVdoSet::GetBoolParam(const char*) { return false; }
char CPostgresVdoSet::GetByteParam(const char*) { return 0; }
short CPostgresVdoSet::GetInt16Param(const char*) { return 0; }
int CPostgresVdoSet::GetInt32Param(const char*) { return 0; }
float CPostgresVdoSet::GetFloatParam(const char*) { return 0.0f; }
double CPostgresVdoSet::GetDoubleParam(const char*) { return 0.0; }
void CPostgresVdoSet::GetStringParam(const char*, char*, int) {}
int CPostgresVdoSet::GetByteCountParam(const char*) { return 0; }
void CPostgresVdoSet::GetBinaryParam(const char*, char*) {}
ZuSystemTime CPostgresVdoSet::GetTimeParam(const char*) {
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  return t;
}
bool CPostgresVdoSet::GetIsNullParam(const char*) { return false; }

// ---- errors -------------------------------------------------------------------------------

bool CPostgresVdoSet::IsError() {
  // m_errno is atomic and can be read without the lock; the value error is a string that another
  // thread may be changing, so it needs it.
  if (m_errno != 0) return true;
  std::lock_guard<std::mutex> lock(m_errorLock);
  return !m_valueError.empty();
}

void CPostgresVdoSet::GetLastError(int& nCode, char* szDiscBuf, int nBufSize) {
  std::lock_guard<std::mutex> lock(m_errorLock);
  // The code is reported whether or not the text fits: a caller with a small buffer must
  // not take a failed set for a good one. The text is copied only when it fits whole. A lost
  // link outranks a failed read, which outranks an earlier failed statement.
  const bool value = !m_valueError.empty() && m_errno != kErrLostLink;
  const std::string& text = value ? m_valueError : m_errorInfo;
  nCode = value ? static_cast<int>(kErrValue) : m_errno.load();
  // The terminator needs room too: a text of 10 characters takes a buffer of at least 11. With
  // less, nCode is set and the buffer stays as it was.
  if (!szDiscBuf || nBufSize <= 0 || static_cast<size_t>(nBufSize) <= text.size()) return;
  memcpy(szDiscBuf, text.c_str(), text.size() + 1);
}

// The pointer is good until the next statement replaces the text.
const char* CPostgresVdoSet::GetLastSQL() { return m_sLastSql.c_str(); }
