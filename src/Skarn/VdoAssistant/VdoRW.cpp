// CVdoRW: one table or stored procedure on a connection. Every operation forwards to the
// backend set; without a set it answers the fixed value noted at each group.

#include <string.h>

#include <atomic>
#include <mutex>
#include <set>

#include "VdoRWCut.h"

#include "database/ZuMultiPlateVdo.h"

namespace {

// Result of the time getters without a set: memset clears every field, so a missing time reads as
// all zeros and not as leftover stack bytes.
ZuSystemTime ZeroTime() {
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  return t;
}

// The handle must be non-null, since it is cast and read without a check. DestroyVdoSet and
// DestroyVdoStoreProcSet rely on a set existing only after a non-null connection was stored.
int ConnType(HVDOCon h) { return static_cast<IVdoConnection*>(h)->m_nDataBaseType; }

// With its terminator this text takes 79 bytes, which is the smallest buffer GetLastError fills
// with it.
const char kResultCut[] =
    "rows not read: the connection of the query was closed (reconnect); query again";

// The wrappers marked cut. Never destroyed: wrappers may end after static destruction began.
struct CutMarks {
  // Guards `marked`. `count` is written under it too, but read without it as a shortcut.
  std::mutex lock;
  // Keyed by address, so a wrapper must be taken out before its memory can be reused.
  std::set<const CVdoRW*> marked;
  std::atomic<size_t> count{0};
};
// The static local is built on first use, and the language makes that safe when several threads
// arrive at once.
CutMarks& Marks() {
  static CutMarks* marks = new CutMarks();
  return *marks;
}

// With no wrapper marked, the atomic count answers alone, so ordinary row reading takes no lock.
// Once one is marked, every check locks and looks up its own address.
bool IsCut(const CVdoRW* rw) {
  CutMarks& m = Marks();
  if (m.count == 0) return false;
  std::lock_guard<std::mutex> g(m.lock);
  return m.marked.count(rw) != 0;
}

// Callers run this before they forward a statement. A mark set while the statement is running
// therefore survives, where clearing afterwards would erase it.
void Uncut(const CVdoRW* rw) {
  CutMarks& m = Marks();
  if (m.count == 0) return;
  std::lock_guard<std::mutex> g(m.lock);
  m.marked.erase(rw);
  m.count = m.marked.size();
}

}  // namespace

// Marking the same wrapper twice leaves one entry, because the count is taken from the set's size
// and not incremented. The mark stays until the wrapper starts a new statement, is bound again or
// ends.
void zuVdoRWMarkCut(const CVdoRW* rw) {
  CutMarks& m = Marks();
  std::lock_guard<std::mutex> g(m.lock);
  m.marked.insert(rw);
  m.count = m.marked.size();
}

CVdoRW::CVdoRW() : m_hVdoCon(nullptr), m_hVdoSet(nullptr), m_nDataBaseType(0) {}

// Without this, a later wrapper built at the same address would start out as cut. The backend set
// is not released here; that takes a call to one of the Destroy functions.
CVdoRW::~CVdoRW() { Uncut(this); }

bool CVdoRW::CreateVdoSet(HVDOCon hVdoCon, const char* szTable) {
  Uncut(this);
  if (!hVdoCon) return false;
  // Kept for the Destroy functions, which read the backend type from the connection. It must
  // therefore outlive the set.
  m_hVdoCon = hVdoCon;
  m_hVdoSet = VdoCreateSet(ConnType(hVdoCon));
  // After a failure here m_hVdoSet is null, so later calls give their no-set answers.
  if (!m_hVdoSet) return false;
  Set()->Init(hVdoCon, szTable);
  return true;
}

bool CVdoRW::CreateVdoStoreProcSet(HVDOCon hVdoCon, const char* szStoreProc) {
  Uncut(this);
  if (!hVdoCon) return false;
  m_hVdoCon = hVdoCon;
  m_nDataBaseType = ConnType(hVdoCon);
  m_hVdoSet = VdoCreateSet(m_nDataBaseType);
  // Despite the false result m_hVdoSet keeps the created set, so calls are still forwarded to it
  // and it still has to be destroyed.
  if (m_nDataBaseType == VdoDbSqlite) return false;  // no procedures; the set stays unbound
  if (!m_hVdoSet) return false;
  Set()->InitStoreProc(hVdoCon, szStoreProc);
  return true;
}

void CVdoRW::DestroyVdoSet() {
  if (!m_hVdoSet) return;
  // UnInit needs the live object, so it comes before the backend frees it.
  Set()->UnInit();
  VdoDestorySet(m_hVdoSet, ConnType(m_hVdoCon));
  // Makes a second destroy do nothing and turns later calls into no-set answers.
  m_hVdoSet = nullptr;
}

void CVdoRW::DestroyVdoStoreProcSet() {
  if (!m_hVdoSet) return;
  // Pairs with InitStoreProc, as UnInit in DestroyVdoSet pairs with Init.
  Set()->UnInitStoreProc();
  VdoDestorySet(m_hVdoSet, ConnType(m_hVdoCon));
  m_hVdoSet = nullptr;
}

// Forward with a result, or answer `fallback` without a set.
#define VDO_FWD(fallback, call) \
  do {                          \
    if (!m_hVdoSet) return fallback; \
    return Set()->call;         \
  } while (0)
// Forward without a result; nothing happens without a set.
#define VDO_FWD_VOID(call) \
  do {                     \
    if (m_hVdoSet) Set()->call; \
  } while (0)

// No buffer size is passed on, so the caller must provide enough room. Without a set the buffer is
// left as it was.
void CVdoRW::GetTableName(char* pszTableName) { VDO_FWD_VOID(GetTableName(pszTableName)); }

int CVdoRW::Query(const char* szCondition, const char* szOrderby) {
  // A new query replaces the lost rows, so the old mark must not hide its result.
  Uncut(this);
  VDO_FWD(-1, Query(szCondition, szOrderby));
}
// A cut result ends a read loop just as the last row does. Callers tell the two apart with
// IsError, which is true for a cut one.
bool CVdoRW::MoveNext() {
  if (IsCut(this)) return false;
  VDO_FWD(false, MoveNext());
}
// -1 stands for both a cut result and a missing set, which keeps it distinct from an empty result
// of 0 rows.
int CVdoRW::GetRecordCount() {
  if (IsCut(this)) return -1;
  VDO_FWD(-1, GetRecordCount());
}
// Answers true when cut, so loops that test for the end stop as well as those driven by MoveNext.
bool CVdoRW::IsReachEnd() {
  if (IsCut(this)) return true;
  VDO_FWD(true, IsReachEnd());
}
// Column facts and the value getters below do not look at the cut mark; they go straight to the
// set.
int CVdoRW::GetColumCount() { VDO_FWD(-1, GetColumCount()); }
bool CVdoRW::GetColumName(long lIndex, char* szBuffer, int nBufSize) {
  VDO_FWD(false, GetColumName(lIndex, szBuffer, nBufSize));
}
bool CVdoRW::GetColumInfo(long lIndex, char* szName, int nBufSize, VT_EDbDataType& dbType) {
  VDO_FWD(false, GetColumInfo(lIndex, szName, nBufSize, dbType));
}

// ---- reading by index and by name
bool CVdoRW::GetBool(long lIndex) { VDO_FWD(false, GetBool(lIndex)); }
// Where char is signed this value compares equal to -1, not to 255.
char CVdoRW::GetByte(long lIndex) { VDO_FWD(static_cast<char>(255), GetByte(lIndex)); }
short CVdoRW::GetInt16(long lIndex) { VDO_FWD(-1, GetInt16(lIndex)); }
// A stored -1 looks the same as the answer without a set.
int CVdoRW::GetInt32(long lIndex) { VDO_FWD(-1, GetInt32(lIndex)); }
float CVdoRW::GetFloat(long lIndex) { VDO_FWD(-1, GetFloat(lIndex)); }
double CVdoRW::GetDouble(long lIndex) { VDO_FWD(-1, GetDouble(lIndex)); }
void CVdoRW::GetString(long lIndex, char* szBuffer, int nBufSize) {
  VDO_FWD_VOID(GetString(lIndex, szBuffer, nBufSize));
}
int CVdoRW::GetByteCount(long lIndex) { VDO_FWD(-1, GetByteCount(lIndex)); }
void CVdoRW::GetBinary(long lIndex, char* szBuffer) { VDO_FWD_VOID(GetBinary(lIndex, szBuffer)); }
// The macro pastes its fallback into the no-set branch, so ZeroTime runs only there.
ZuSystemTime CVdoRW::GetTime(long lIndex) { VDO_FWD(ZeroTime(), GetTime(lIndex)); }
bool CVdoRW::GetIsNull(long lIndex) { VDO_FWD(true, GetIsNull(lIndex)); }

bool CVdoRW::GetBool(const char* szCN) { VDO_FWD(false, GetBool(szCN)); }
char CVdoRW::GetByte(const char* szCN) { VDO_FWD(static_cast<char>(255), GetByte(szCN)); }
short CVdoRW::GetInt16(const char* szCN) { VDO_FWD(-1, GetInt16(szCN)); }
int CVdoRW::GetInt32(const char* szCN) { VDO_FWD(-1, GetInt32(szCN)); }
float CVdoRW::GetFloat(const char* szCN) { VDO_FWD(-1, GetFloat(szCN)); }
double CVdoRW::GetDouble(const char* szCN) { VDO_FWD(-1, GetDouble(szCN)); }
void CVdoRW::GetString(const char* szCN, char* szBuffer, int nBufSize) {
  VDO_FWD_VOID(GetString(szCN, szBuffer, nBufSize));
}
// -1 means no set here. The PostgreSQL set counts a NULL as 0 by name but as -1 by index, so the
// two overloads can differ for one column.
int CVdoRW::GetByteCount(const char* szCN) { VDO_FWD(-1, GetByteCount(szCN)); }
void CVdoRW::GetBinary(const char* szCN, char* szBuffer) { VDO_FWD_VOID(GetBinary(szCN, szBuffer)); }
ZuSystemTime CVdoRW::GetTime(const char* szCN) { VDO_FWD(ZeroTime(), GetTime(szCN)); }
bool CVdoRW::GetIsNull(const char* szCN) { VDO_FWD(true, GetIsNull(szCN)); }

// ---- writing by index and by name: nothing happens without a set
void CVdoRW::PutBool(long lIndex, bool bValue) { VDO_FWD_VOID(PutBool(lIndex, bValue)); }
void CVdoRW::PutByte(long lIndex, char cValue) { VDO_FWD_VOID(PutByte(lIndex, cValue)); }
void CVdoRW::PutInt16(long lIndex, short sValue) { VDO_FWD_VOID(PutInt16(lIndex, sValue)); }
void CVdoRW::PutInt32(long lIndex, int nValue) { VDO_FWD_VOID(PutInt32(lIndex, nValue)); }
void CVdoRW::PutFloat(long lIndex, float fValue) { VDO_FWD_VOID(PutFloat(lIndex, fValue)); }
void CVdoRW::PutDouble(long lIndex, double dValue) { VDO_FWD_VOID(PutDouble(lIndex, dValue)); }
void CVdoRW::PutString(long lIndex, const char* szValue) { VDO_FWD_VOID(PutString(lIndex, szValue)); }
void CVdoRW::PutBinary(long lIndex, const char* szBuffer, int nBufLength) {
  VDO_FWD_VOID(PutBinary(lIndex, szBuffer, nBufLength));
}
void CVdoRW::PutTime(long lIndex, ZuSystemTime tmValue) { VDO_FWD_VOID(PutTime(lIndex, tmValue)); }

void CVdoRW::PutBool(const char* szCN, bool bValue) { VDO_FWD_VOID(PutBool(szCN, bValue)); }
void CVdoRW::PutByte(const char* szCN, char cValue) { VDO_FWD_VOID(PutByte(szCN, cValue)); }
void CVdoRW::PutInt16(const char* szCN, short sValue) { VDO_FWD_VOID(PutInt16(szCN, sValue)); }
void CVdoRW::PutInt32(const char* szCN, int nValue) { VDO_FWD_VOID(PutInt32(szCN, nValue)); }
void CVdoRW::PutFloat(const char* szCN, float fValue) { VDO_FWD_VOID(PutFloat(szCN, fValue)); }
void CVdoRW::PutDouble(const char* szCN, double dValue) { VDO_FWD_VOID(PutDouble(szCN, dValue)); }
void CVdoRW::PutString(const char* szCN, const char* szValue) { VDO_FWD_VOID(PutString(szCN, szValue)); }
void CVdoRW::PutBinary(const char* szCN, const char* szBuffer, int nBufLength) {
  VDO_FWD_VOID(PutBinary(szCN, szBuffer, nBufLength));
}
void CVdoRW::PutTime(const char* szCN, ZuSystemTime tmValue) { VDO_FWD_VOID(PutTime(szCN, tmValue)); }

// ---- procedure parameters
bool CVdoRW::PutBoolParam(const char*, ZuParamDirectEnum, long, bool) { return false; }
bool CVdoRW::PutByteParam(const char* szCN, ZuParamDirectEnum Direction, long Size, char Value) {
  VDO_FWD(false, PutByteParam(szCN, Direction, Size, Value));
}
bool CVdoRW::PutInt16Param(const char* szCN, ZuParamDirectEnum Direction, long Size, short Value) {
  VDO_FWD(false, PutInt16Param(szCN, Direction, Size, Value));
}
bool CVdoRW::PutInt32Param(const char* szCN, ZuParamDirectEnum Direction, long Size, int Value) {
  VDO_FWD(false, PutInt32Param(szCN, Direction, Size, Value));
}
bool CVdoRW::PutFloatParam(const char* szCN, ZuParamDirectEnum Direction, long Size, float Value) {
  VDO_FWD(false, PutFloatParam(szCN, Direction, Size, Value));
}
bool CVdoRW::PutDoubleParam(const char* szCN, ZuParamDirectEnum Direction, long Size, double Value) {
  VDO_FWD(false, PutDoubleParam(szCN, Direction, Size, Value));
}
bool CVdoRW::PutStringParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                            const char* Value) {
  VDO_FWD(false, PutStringParam(szCN, Direction, Size, Value));
}
// Refused with or without a set, so the caller must check the result.
bool CVdoRW::PutBinaryParam(const char*, ZuParamDirectEnum, long, const char*) { return false; }
bool CVdoRW::PutTimeParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                          ZuSystemTime Value) {
  VDO_FWD(false, PutTimeParam(szCN, Direction, Size, Value));
}

bool CVdoRW::GetBoolParam(const char*) { return false; }
char CVdoRW::GetByteParam(const char* szCN) { VDO_FWD(static_cast<char>(255), GetByteParam(szCN)); }
short CVdoRW::GetInt16Param(const char* szCN) { VDO_FWD(-1, GetInt16Param(szCN)); }
int CVdoRW::GetInt32Param(const char* szCN) { VDO_FWD(-1, GetInt32Param(szCN)); }
float CVdoRW::GetFloatParam(const char* szCN) { VDO_FWD(-1, GetFloatParam(szCN)); }
double CVdoRW::GetDoubleParam(const char* szCN) { VDO_FWD(-1, GetDoubleParam(szCN)); }
void CVdoRW::GetStringParam(const char* szCN, char* szBuffer, int nBufSize) {
  VDO_FWD_VOID(GetStringParam(szCN, szBuffer, nBufSize));
}
int CVdoRW::GetByteCountParam(const char*) { return -1; }
// Leaves the buffer untouched; GetByteCountParam likewise answers -1 whatever the parameter.
void CVdoRW::GetBinaryParam(const char*, char*) {}
ZuSystemTime CVdoRW::GetTimeParam(const char* szCN) { VDO_FWD(ZeroTime(), GetTimeParam(szCN)); }
bool CVdoRW::GetIsNullParam(const char* szCN) { VDO_FWD(true, GetIsNullParam(szCN)); }

// ---- rows and statements
void CVdoRW::AddNewBegin() {
  Uncut(this);
  VDO_FWD_VOID(AddNewBegin());
}
// Does not clear the mark, since AddNewBegin already did. One set between the two calls stays
// visible to IsError.
void CVdoRW::AddNewEnd() { VDO_FWD_VOID(AddNewEnd()); }
bool CVdoRW::UpdateBySQL(const char* szContent) {
  Uncut(this);
  VDO_FWD(false, UpdateBySQL(szContent));
}
int CVdoRW::Delete(const char* szCondition) {
  Uncut(this);
  VDO_FWD(-1, Delete(szCondition));
}

void CVdoRW::OpenRW(const char* szSQL) {
  Uncut(this);
  VDO_FWD_VOID(OpenRW(szSQL));
}
bool CVdoRW::ExecuteSQL(const char* szSQL) {
  Uncut(this);
  VDO_FWD(false, ExecuteSQL(szSQL));
}
int CVdoRW::ExecuteStoreProc() {
  Uncut(this);
  // The backend's bool becomes 1 or 0, so a missing set and a failed call both give 0, unlike the
  // -1 of Query and Delete.
  VDO_FWD(0, ExecuteStoreProc() ? 1 : 0);
}

// ---- errors
bool CVdoRW::IsError() {
  // Tested before the set, whose own state may show no error for rows lost with their connection.
  if (IsCut(this)) return true;
  VDO_FWD(true, IsError());
}
void CVdoRW::GetLastError(int& nCode, char* szDiscBuf, int nBufSize) {
  if (IsCut(this)) {
    nCode = kVdoErrResultCut;
    // The text is copied whole or not at all: a 79-byte buffer receives it, a 78-byte one stays
    // unchanged. The code is set either way.
    if (szDiscBuf && nBufSize > 0 && static_cast<size_t>(nBufSize) >= sizeof(kResultCut))
      memcpy(szDiscBuf, kResultCut, sizeof(kResultCut));
    return;
  }
  // Without a set nCode keeps the caller's value, so initialise it before the call.
  VDO_FWD_VOID(GetLastError(nCode, szDiscBuf, nBufSize));
}
const char* CVdoRW::GetLastSQL() { VDO_FWD(nullptr, GetLastSQL()); }
