#ifndef ZU_SKARN_ORACLE_ORACLEVDOSET_H
#define ZU_SKARN_ORACLE_ORACLEVDOSET_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "OracleVdoConn.h"
#include "database/IVdoSet.h"

// One column of the current result: its description and the buffer its values are fetched
// into (text for character and number columns, the 7-byte date, a LOB locator or a row id).
struct tagOCIStruct {
  OCIDefine* dehp = nullptr;
  unsigned char tColName[50] = {0};
  unsigned char tColTypeName[50] = {0};
  ub2 uColLen = 0xFFFF;
  ub2 uColType = 0xFFFF;
  sb2 sInd = -1;
  void* data = nullptr;
  ub2 uDataSize = 0xFFFF;
  unsigned char tDate[8] = {0};
};

// One pending value of the row being added.
struct Ora_item {
  std::string str_buf;  // column name
  int i_type;           // 0 short, 1 int, 2 float, 3 double, 4 bool, 5 byte, 6 text, 7 time
};

// The fields of the 7-byte date of a DATE column.
int GetYear(const unsigned char* date);
int GetMonth(const unsigned char* date);
int GetDay(const unsigned char* date);
int GetHour(const unsigned char* date);
int GetMinute(const unsigned char* date);
int GetSecond(const unsigned char* date);

// A table or statement cursor on an OracleVdoConn: queries run as scrollable cursors whose
// columns are defined by position; the first row is current after a query. Errors are kept
// as text with a flag (cleared by most later successes and by GetLastError); a lost link
// ("ORA-03114") also sets code 1 for the life of the set.
class ZU_API OracleVdoSet : public IVdoSet {
 public:
  enum {
    kMaxColumns = 50,
    kMaxColumnName = 49,
    kMaxPendingText = 255,
    kNumberBuf = 64,   // number texts: wider than the described size of 22
    kLobPiece = 32768  // bytes per LOB read
  };
  // How a column's buffer was made, so it is freed the same way.
  enum BufferKind { kNoBuffer = 0, kTextBuffer, kLobLocator, kRowId };

  OracleVdoSet();
  ~OracleVdoSet() override;

  void Init(HVDOCon hVdoCon, const char* szTableName) override;
  void UnInit() override;
  void InitStoreProc(HVDOCon hVdoCon, const char* szStoreProcName) override;
  void UnInitStoreProc() override;
  void GetTableName(char* pszTableName) override;

  int Query(const char* szCondition, const char* szOrderby) override;
  bool MoveNext() override;
  int GetRecordCount() override;
  bool IsReachEnd() override;
  int GetColumCount() override;
  bool GetColumName(long lIndex, char* szBuffer, int nBufSize) override;
  bool GetColumInfo(long lIndex, char* szName, int nBufSize, VT_EDbDataType& dbType) override;

  bool GetBool(long lIndex) override;
  char GetByte(long lIndex) override;
  short GetInt16(long lIndex) override;
  int GetInt32(long lIndex) override;
  float GetFloat(long lIndex) override;
  double GetDouble(long lIndex) override;
  void GetString(long lIndex, char* szBuffer, int nBufSize) override;
  int GetByteCount(long lIndex) override;
  void GetBinary(long lIndex, char* szBuffer) override;
  ZuSystemTime GetTime(long lIndex) override;
  bool GetIsNull(long lIndex) override;

  bool GetBool(const char* szCN) override;
  char GetByte(const char* szCN) override;
  short GetInt16(const char* szCN) override;
  int GetInt32(const char* szCN) override;
  float GetFloat(const char* szCN) override;
  double GetDouble(const char* szCN) override;
  void GetString(const char* szCN, char* szBuffer, int nBufSize) override;
  int GetByteCount(const char* szCN) override;
  void GetBinary(const char* szCN, char* szBuffer) override;
  ZuSystemTime GetTime(const char* szCN) override;
  bool GetIsNull(const char* szCN) override;

  void PutBool(long lIndex, bool bValue) override;
  void PutByte(long lIndex, char cValue) override;
  void PutInt16(long lIndex, short sValue) override;
  void PutInt32(long lIndex, int nValue) override;
  void PutFloat(long lIndex, float fValue) override;
  void PutDouble(long lIndex, double dValue) override;
  void PutString(long lIndex, const char* szValue) override;
  void PutBinary(long lIndex, const char* szBuffer, int nBufLength) override;
  void PutTime(long lIndex, ZuSystemTime tmValue) override;

  void PutBool(const char* szCN, bool bValue) override;
  void PutByte(const char* szCN, char cValue) override;
  void PutInt16(const char* szCN, short sValue) override;
  void PutInt32(const char* szCN, int nValue) override;
  void PutFloat(const char* szCN, float fValue) override;
  void PutDouble(const char* szCN, double dValue) override;
  void PutString(const char* szCN, const char* szValue) override;
  void PutBinary(const char* szCN, const char* szBuffer, int nBufLength) override;
  void PutTime(const char* szCN, ZuSystemTime tmValue) override;

  bool PutBoolParam(const char* szCN, ZuParamDirectEnum Direction, long Size, bool Value) override;
  bool PutByteParam(const char* szCN, ZuParamDirectEnum Direction, long Size, char Value) override;
  bool PutInt16Param(const char* szCN, ZuParamDirectEnum Direction, long Size, short Value) override;
  bool PutInt32Param(const char* szCN, ZuParamDirectEnum Direction, long Size, int Value) override;
  bool PutFloatParam(const char* szCN, ZuParamDirectEnum Direction, long Size, float Value) override;
  bool PutDoubleParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                      double Value) override;
  bool PutStringParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                      const char* Value) override;
  bool PutBinaryParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                      const char* Value) override;
  bool PutTimeParam(const char* szCN, ZuParamDirectEnum Direction, long Size,
                    ZuSystemTime Value) override;

  bool GetBoolParam(const char* szCN) override;
  char GetByteParam(const char* szCN) override;
  short GetInt16Param(const char* szCN) override;
  int GetInt32Param(const char* szCN) override;
  float GetFloatParam(const char* szCN) override;
  double GetDoubleParam(const char* szCN) override;
  void GetStringParam(const char* szCN, char* szBuffer, int nBufSize) override;
  int GetByteCountParam(const char* szCN) override;
  void GetBinaryParam(const char* szCN, char* szBuffer) override;
  ZuSystemTime GetTimeParam(const char* szCN) override;
  bool GetIsNullParam(const char* szCN) override;

  void AddNewBegin() override;
  void AddNewEnd() override;
  bool UpdateBySQL(const char* szContent) override;
  int Delete(const char* szCondition) override;

  void OpenRW(const char* szSQL) override;
  bool ExecuteSQL(const char* szSQL) override;
  bool ExecuteStoreProc() override;

  bool IsError() override;
  void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) override;
  const char* GetLastSQL() override;

  virtual bool CreateVdoStoreProcSet(HVDOCon hVdoCon, const char* szStoreProc);
  virtual void DestroyVdoStoreProcSet();

  // Describes and defines the columns and fetches the first row: 1 a row, 0 none, -1 failed.
  int fill_OCIStruct();
  void err_handle(sword status);
  void err_handle(const char* text);

 private:
  static bool Ok(sword s) { return s == OCI_SUCCESS || s == OCI_SUCCESS_WITH_INFO; }
  void FreeBuffers();
  // The column of a read: its index, or -1 with the error recorded.
  int ReadColumn(long lIndex, const char* nullMessage, std::initializer_list<ub2> types);
  int ColumnByName(const char* szCN);
  const char* Text(int col) const { return static_cast<const char*>(m_ColInfo[col].data); }
  void Pend(const std::string& name, int kind, const void* value, size_t size);
  void PendByIndex(long lIndex, int kind, const void* value, size_t size);
  void ClearPending();
  int CountRows();

  std::string m_TableName;
  std::string m_sql;
  std::map<Ora_item*, void*> m_map;
  int m_nCols;
  bool m_bEof;
  std::string m_sLastSql;
  OCIStmt* m_hTmt;
  char m_szErrorInfo[1024];
  tagOCIStruct m_ColInfo[kMaxColumns];
  OCILobLocator* m_hpLob;
  // The error state is also read by the database manager's reconnect thread while the
  // application works with the set: flag and code are atomic (the flag is written last), the
  // text is written and copied under m_errorLock.
  std::atomic<bool> m_berror;
  std::atomic<int> m_errCode;
  pOraHand m_pOraHand;
  OCIThreadMutex* m_pOraLock;
  BufferKind m_kind[kMaxColumns];
  std::string m_rowRefused;  // why the pending row cannot be written; empty when it can
  std::mutex m_errorLock;    // guards m_szErrorInfo
  // An error recorded while the client mutex is held is published (m_berror) only after the
  // mutex is released: the reconnect thread may destroy the set as soon as it sees the flag.
  bool m_inLock = false;
  bool m_errorPending = false;
  class Hold;  // holds the client mutex for a scope
  friend class Hold;
  void ClearError() {
    m_errorPending = false;
    m_berror = false;
  }
  bool HasError() const { return m_berror || m_errorPending; }
  void SetErrorFlag() {
    if (m_inLock)
      m_errorPending = true;
    else
      m_berror = true;
  }

  OracleVdoSet(const OracleVdoSet&) = delete;
  OracleVdoSet& operator=(const OracleVdoSet&) = delete;
};

#endif
