// The test backend plug-in (see FakeVdoControl.h).

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "FakeVdoControl.h"
#include "database/IVdoConnection.h"
#include "database/IVdoSet.h"

namespace {

// The one state of the plug-in; FakeVdoControl hands out its address, so tests read and change the
// same object the sets and connections use. It has static storage, so the text buffers start out
// empty.
FakeVdoState g_state;
std::mutex g_textLock;  // the reconnect thread and the application call into sets at once

const char kLostLink[] = "ORA-03114: not connected to ORACLE";

// A null text is recorded as "(null)", which keeps it apart from an empty one. Longer texts are
// cut to fit and still end in a NUL: a 128-byte buffer keeps 127 characters.
void Copy(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src ? src : "(null)");
}

// A connection holds no link; it remembers the server generation it was opened in. Raising
// g_state.generation thus kills all earlier connections at once without touching the objects.
class FakeConnection : public IVdoConnection {
 public:
  FakeConnection() { ++g_state.connections; }
  ~FakeConnection() override { --g_state.connections; }

  // Opened in generation 0, a connection turns dead when the generation becomes 1 and stays so
  // until it is opened again, even though serverUp is 1.
  bool Alive() const {
    return m_open && g_state.serverUp.load() && g_state.generation.load() == m_generation;
  }

  bool OpenVdoConnection(int databaseType, const char* serverName, const char* databaseName,
                         const char* userName, const char* userPass) override {
    m_nDataBaseType = databaseType;
    // A refused type counts neither as an open nor as a failed open, and lastServer keeps its
    // earlier text.
    if (databaseType != 2 && databaseType != 4) return false;
    {
      std::lock_guard<std::mutex> lock(g_textLock);
      // Recorded before the server check, so an attempt on a server that is down shows up here
      // too.
      Copy(g_state.lastServer, sizeof(g_state.lastServer), serverName);
    }
    if (!g_state.serverUp.load()) {
      ++g_state.failedOpens;
      return false;
    }
    m_open = true;
    // Opening again without a close takes the new generation and counts one more open but no
    // close.
    m_generation = g_state.generation.load();
    ++g_state.opens;
    return true;
  }
  bool OpenVdoConnectionEx(int databaseType, const char* cszConnText) override {
    return OpenVdoConnection(databaseType, cszConnText, "", "", "");
  }
  void CloseVdoConnection() override {
    // Only an open connection is counted, so a second close adds nothing. One whose link is dead
    // still counts, as m_open stays true until the close.
    if (m_open) ++g_state.closes;
    m_open = false;
  }
  // The statement is recorded, not looked at: success depends on Alive alone. The probe is counted
  // on a dead connection too.
  bool ExecSQL(const char* szSQL) override {
    m_lastSql = szSQL ? szSQL : "";
    {
      std::lock_guard<std::mutex> lock(g_textLock);
      Copy(g_state.lastConnSql, sizeof(g_state.lastConnSql), szSQL);
    }
    ++g_state.probes;
    return Alive();
  }
  const char* GetLastSQL() override { return m_lastSql.c_str(); }
  // The transaction calls go through ExecSQL, so each counts as a probe and replaces lastConnSql.
  // Their result is dropped; a failure shows only through GetLastError.
  void BeginTrans() override { ExecSQL("BEGIN"); }
  void CommitTrans() override { ExecSQL("COMMIT"); }
  void RollbackTrans() override { ExecSQL("ROLLBACK"); }
  void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) override {
    // Worked out at the moment of the call, so it follows the server's state without a statement
    // in between. A set instead keeps the code of its last statement.
    nCode = Alive() ? 0 : 1;
    if (szDiscBuf && nBufSize > 0) snprintf(szDiscBuf, nBufSize, "%s", nCode ? kLostLink : "");
  }

 private:
  bool m_open = false;
  int m_generation = -1;
  std::string m_lastSql;
};

// Every operation records its name; statements fail with code 1 on a dead connection.
class FakeSet : public IVdoSet {
 public:
  // sets falls again in the destructor while setsMade only grows, so a test can tell a set that
  // was remade from one that was kept.
  FakeSet() {
    ++g_state.sets;
    ++g_state.setsMade;
  }
  ~FakeSet() override { --g_state.sets; }

  void Init(HVDOCon hVdoCon, const char* szTableName) override {
    Call("Init", -1, szTableName);
    // The handle was made from an IVdoConnection pointer, so it must go back to that type before
    // the step down to FakeConnection. A null handle gives a null m_con, and statements then fail
    // with code 1.
    m_con = static_cast<FakeConnection*>(static_cast<IVdoConnection*>(hVdoCon));
    m_table = szTableName ? szTableName : "";
  }
  void UnInit() override {
    Call("UnInit");
    // The set does not own the connection, so it only lets go of it. Statements after this fail as
    // on a lost link.
    m_con = nullptr;
  }
  void InitStoreProc(HVDOCon hVdoCon, const char* szStoreProcName) override {
    Call("InitStoreProc", -1, szStoreProcName);
    m_con = static_cast<FakeConnection*>(static_cast<IVdoConnection*>(hVdoCon));
    m_table = szStoreProcName ? szStoreProcName : "";
  }
  void UnInitStoreProc() override {
    Call("UnInitStoreProc");
    m_con = nullptr;
  }
  void GetTableName(char* pszTableName) override {
    Call("GetTableName");
    // No size is passed, so the caller's buffer must have room for the whole name and its NUL.
    if (pszTableName) strcpy(pszTableName, m_table.c_str());
  }

  // 11 on a live connection and 0 on a dead one. Only the first argument is recorded.
  int Query(const char* c, const char*) override { return Statement("Query", c) ? FAKE_QUERY : 0; }
  // The comma records the call and then yields the fixed answer. There is no cursor: MoveNext
  // stays true and IsReachEnd false, so a caller that loops until the end would not stop.
  bool MoveNext() override { return Call("MoveNext"), true; }
  int GetRecordCount() override { return Call("GetRecordCount"), FAKE_RECORDS; }
  bool IsReachEnd() override { return Call("IsReachEnd"), false; }
  int GetColumCount() override { return Call("GetColumCount"), FAKE_COLUMNS; }
  bool GetColumName(long i, char* b, int n) override {
    Call("GetColumName", i);
    if (b && n > 0) snprintf(b, n, "col%ld", i);
    return true;
  }
  bool GetColumInfo(long i, char* b, int n, VT_EDbDataType& t) override {
    Call("GetColumInfo", i);
    // Only the type is set; the buffer b is left as the caller passed it.
    t = VT_DbIntType;
    return true;
  }

  // Names ending in # mark the overload by column index and those ending in $ the one by column
  // name; without the mark lastCall could not tell the two apart.
  bool GetBool(long i) override { return Call("GetBool#", i), true; }
  char GetByte(long i) override { return Call("GetByte#", i), FAKE_BYTE; }
  short GetInt16(long i) override { return Call("GetInt16#", i), FAKE_INT16; }
  int GetInt32(long i) override { return Call("GetInt32#", i), FAKE_INT32; }
  float GetFloat(long i) override { return Call("GetFloat#", i), FAKE_FLOAT; }
  double GetDouble(long i) override { return Call("GetDouble#", i), FAKE_DOUBLE; }
  void GetString(long i, char* b, int n) override {
    Call("GetString#", i);
    if (b && n > 0) snprintf(b, n, "str");
  }
  int GetByteCount(long i) override { return Call("GetByteCount#", i), FAKE_BYTECOUNT; }
  void GetBinary(long i, char* b) override { Call("GetBinary#", i); }
  ZuSystemTime GetTime(long i) override { return Call("GetTime#", i), Time(); }
  bool GetIsNull(long i) override { return Call("GetIsNull#", i), false; }

  bool GetBool(const char* c) override { return Call("GetBool$", -1, c), true; }
  char GetByte(const char* c) override { return Call("GetByte$", -1, c), FAKE_BYTE; }
  short GetInt16(const char* c) override { return Call("GetInt16$", -1, c), FAKE_INT16; }
  int GetInt32(const char* c) override { return Call("GetInt32$", -1, c), FAKE_INT32; }
  float GetFloat(const char* c) override { return Call("GetFloat$", -1, c), FAKE_FLOAT; }
  double GetDouble(const char* c) override { return Call("GetDouble$", -1, c), FAKE_DOUBLE; }
  void GetString(const char* c, char* b, int n) override {
    Call("GetString$", -1, c);
    if (b && n > 0) snprintf(b, n, "str");
  }
  int GetByteCount(const char* c) override { return Call("GetByteCount$", -1, c), FAKE_BYTECOUNT; }
  void GetBinary(const char* c, char* b) override { Call("GetBinary$", -1, c); }
  ZuSystemTime GetTime(const char* c) override { return Call("GetTime$", -1, c), Time(); }
  bool GetIsNull(const char* c) override { return Call("GetIsNull$", -1, c), false; }

  // The value is dropped; the record holds the operation and the index, and lastText becomes
  // "(null)".
  void PutBool(long i, bool) override { Call("PutBool#", i); }
  void PutByte(long i, char) override { Call("PutByte#", i); }
  void PutInt16(long i, short) override { Call("PutInt16#", i); }
  void PutInt32(long i, int) override { Call("PutInt32#", i); }
  void PutFloat(long i, float) override { Call("PutFloat#", i); }
  void PutDouble(long i, double) override { Call("PutDouble#", i); }
  void PutString(long i, const char*) override { Call("PutString#", i); }
  void PutBinary(long i, const char*, int) override { Call("PutBinary#", i); }
  void PutTime(long i, ZuSystemTime) override { Call("PutTime#", i); }

  void PutBool(const char* c, bool) override { Call("PutBool$", -1, c); }
  void PutByte(const char* c, char) override { Call("PutByte$", -1, c); }
  void PutInt16(const char* c, short) override { Call("PutInt16$", -1, c); }
  void PutInt32(const char* c, int) override { Call("PutInt32$", -1, c); }
  void PutFloat(const char* c, float) override { Call("PutFloat$", -1, c); }
  void PutDouble(const char* c, double) override { Call("PutDouble$", -1, c); }
  void PutString(const char* c, const char*) override { Call("PutString$", -1, c); }
  void PutBinary(const char* c, const char*, int) override { Call("PutBinary$", -1, c); }
  void PutTime(const char* c, ZuSystemTime) override { Call("PutTime$", -1, c); }

  // The parameter calls have a single form, so their names carry no mark. They answer true on a
  // dead connection too, because they do not count as statements.
  bool PutBoolParam(const char* c, ZuParamDirectEnum, long, bool) override {
    return Call("PutBoolParam", -1, c), true;
  }
  bool PutByteParam(const char* c, ZuParamDirectEnum, long, char) override {
    return Call("PutByteParam", -1, c), true;
  }
  bool PutInt16Param(const char* c, ZuParamDirectEnum, long, short) override {
    return Call("PutInt16Param", -1, c), true;
  }
  bool PutInt32Param(const char* c, ZuParamDirectEnum, long, int) override {
    return Call("PutInt32Param", -1, c), true;
  }
  bool PutFloatParam(const char* c, ZuParamDirectEnum, long, float) override {
    return Call("PutFloatParam", -1, c), true;
  }
  bool PutDoubleParam(const char* c, ZuParamDirectEnum, long, double) override {
    return Call("PutDoubleParam", -1, c), true;
  }
  bool PutStringParam(const char* c, ZuParamDirectEnum, long, const char*) override {
    return Call("PutStringParam", -1, c), true;
  }
  bool PutBinaryParam(const char* c, ZuParamDirectEnum, long, const char*) override {
    return Call("PutBinaryParam", -1, c), true;
  }
  bool PutTimeParam(const char* c, ZuParamDirectEnum, long, ZuSystemTime) override {
    return Call("PutTimeParam", -1, c), true;
  }

  bool GetBoolParam(const char* c) override { return Call("GetBoolParam", -1, c), true; }
  char GetByteParam(const char* c) override { return Call("GetByteParam", -1, c), FAKE_BYTE; }
  short GetInt16Param(const char* c) override { return Call("GetInt16Param", -1, c), FAKE_INT16; }
  int GetInt32Param(const char* c) override { return Call("GetInt32Param", -1, c), FAKE_INT32; }
  float GetFloatParam(const char* c) override { return Call("GetFloatParam", -1, c), FAKE_FLOAT; }
  double GetDoubleParam(const char* c) override {
    return Call("GetDoubleParam", -1, c), FAKE_DOUBLE;
  }
  void GetStringParam(const char* c, char* b, int n) override {
    Call("GetStringParam", -1, c);
    if (b && n > 0) snprintf(b, n, "str");
  }
  int GetByteCountParam(const char* c) override {
    return Call("GetByteCountParam", -1, c), FAKE_BYTECOUNT;
  }
  void GetBinaryParam(const char* c, char*) override { Call("GetBinaryParam", -1, c); }
  ZuSystemTime GetTimeParam(const char* c) override { return Call("GetTimeParam", -1, c), Time(); }
  bool GetIsNullParam(const char* c) override { return Call("GetIsNullParam", -1, c), false; }

  void AddNewBegin() override { Call("AddNewBegin"); }
  // The new row is sent here, so this is the statement that can fail, not AddNewBegin. As nothing
  // is returned, the failure is seen through IsError.
  void AddNewEnd() override { Statement("AddNewEnd", nullptr); }
  bool UpdateBySQL(const char* s) override { return Statement("UpdateBySQL", s); }
  int Delete(const char* s) override { return Statement("Delete", s) ? FAKE_DELETE : 0; }

  void OpenRW(const char* s) override { Statement("OpenRW", s); }
  bool ExecuteSQL(const char* s) override { return Statement("ExecuteSQL", s); }
  bool ExecuteStoreProc() override { return Statement("ExecuteStoreProc", nullptr); }

  // Only statements change m_code, so an error outlasts reads and other plain calls until the next
  // statement succeeds.
  bool IsError() override { return Call("IsError"), m_code != 0; }
  void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) override {
    // This call is recorded as well, so lastCall must be read before asking for the error.
    Call("GetLastError");
    nCode = m_code;
    if (szDiscBuf && nBufSize > 0) snprintf(szDiscBuf, nBufSize, "%s", nCode ? kLostLink : "");
  }
  const char* GetLastSQL() override { return Call("GetLastSQL"), "last sql"; }

 private:
  static void Call(const char* name, long index = -1, const char* text = nullptr) {
    // Keeps the pointer, not a copy, so name must be a string literal. It points into this library
    // and is good only while the library stays loaded.
    g_state.lastCall = name;
    g_state.lastIndex = index;
    std::lock_guard<std::mutex> lock(g_textLock);
    Copy(g_state.lastText, sizeof(g_state.lastText), text);
  }
  // A statement: fails with code 1 (lost link) unless the connection is alive.
  bool Statement(const char* name, const char* sql) {
    Call(name, -1, sql);
    bool ok = m_con && m_con->Alive();
    m_code = ok ? 0 : 1;
    return ok;
  }
  static ZuSystemTime Time() {
    ZuSystemTime t;
    memset(&t, 0, sizeof(t));
    // Month and day stay 0, so this is no real date; the year alone shows that the answer came
    // from here.
    t.wYear = FAKE_YEAR;
    return t;
  }

  FakeConnection* m_con = nullptr;
  std::string m_table;
  std::atomic<int> m_code{0};
};

}  // namespace

// The exports are looked up by their plain names, as FakeState does with dlsym, so they need C
// linkage.
ZU_BEGIN_C

ZU_API FakeVdoState* FakeVdoControl() { return &g_state; }

// The cast to the interface comes before the change to a handle, because Init and
// VdoDestoryConnection turn the handle back into exactly that type. The object starts closed.
ZU_API HVDOCon VdoCreateConnection(int) { return static_cast<IVdoConnection*>(new FakeConnection()); }

ZU_API void VdoDestoryConnection(HVDOCon h, int) { delete static_cast<IVdoConnection*>(h); }

#ifndef FAKE_VDO_WITHOUT_CREATE_SET
// With FAKE_VDO_WITHOUT_CREATE_SET defined the plug-in is built without this export, so a lookup
// of it fails.
ZU_API HVDOSet VdoCreateSet(int) { return static_cast<IVdoSet*>(new FakeSet()); }
#endif

ZU_API void VdoDestorySet(HVDOSet h, int) { delete static_cast<IVdoSet*>(h); }

ZU_END_C
