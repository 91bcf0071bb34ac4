#ifndef ZU_SKARN_ORACLE_ORACLEVDOSET_H
#define ZU_SKARN_ORACLE_ORACLEVDOSET_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "OracleVdoConn.h"
#include "ZuVdoSetBase.h"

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
  ub2 uRCode = 0;  // the client's return code of the column's value (1861: no date)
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
// ("ORA-03114") also sets code 1 for the life of the set. GetTime of a DATE value that is no
// date (a text another writer stored) answers the zero time and sets code 131 (kVdoErrValue),
// as the PostgreSQL set does, until the next success or GetLastError.
class ZU_API OracleVdoSet : public CVdoSetBase {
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

  ZU_VDOSET_OPERATIONS

  // By name, the byte count is 0 and a binary value is not read; a name of no column is
  // recorded as an error.
  int GetByteCount(const char* szCN) override;
  void GetBinary(const char* szCN, char* szBuffer) override;
  long FindColumn(const char* szCN) override { return ColumnByName(szCN); }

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
  std::atomic<bool> m_badValue{false};  // the error is a value that is no date (code 131)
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
    m_badValue = false;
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
