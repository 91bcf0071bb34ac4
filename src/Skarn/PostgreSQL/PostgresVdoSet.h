#ifndef ZU_SKARN_POSTGRESQL_POSTGRESVDOSET_H
#define ZU_SKARN_POSTGRESQL_POSTGRESVDOSET_H

#include <libpq-fe.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "ZuVdoSetBase.h"

class PostgresVdoConnection;

// Column facts of the current result.
struct tagPQStruct {
  std::string szColName;  // whole, as the server names the column
  VT_EDbDataType dbType;
};

// A table or statement cursor on a PostgresVdoConnection. The whole result of the last
// statement is kept in memory; values are read from libpq's text form.
class CPostgresVdoSet : public CVdoSetBase {
 public:
  // Fixed sizes of the set.
  enum {
    kMaxColumns = 50,         // columns with column facts
    kMaxPendingKey = 63,      // characters of a pending key "name-kind"
    kMaxPendingText = 255,    // characters of a pending text value
    kMaxInsertTail = 1023,    // characters of "(columns) values(values);"
    kMaxStatement = 2047,     // characters of a delete or update statement
    kMaxAddNewQuery = 255     // characters of the column query of AddNewBegin
  };
  // Kinds of pending values; the digit after '-' in a pending key.
  enum { kShort = 0, kInt = 1, kFloat = 2, kDouble = 3, kBool = 4, kByte = 5, kText = 6 };
  // Error codes: a statement failed on a live link; the link to the server is lost (libpq
  // reports the connection bad), the code the database manager's reconnect thread acts on;
  // the last read found a value that it cannot convert (GetTime of a text that is no time).
  // The first two stay for the life of the set; the third lasts until the next GetTime or
  // statement, and is reported over code 130 (not over code 1).
  enum { kErrStatement = 130, kErrLostLink = 1, kErrValue = kVdoErrValue };

  CPostgresVdoSet();
  ~CPostgresVdoSet() override;

  ZU_VDOSET_OPERATIONS

  // By name, a NULL or empty value counts 0 bytes (by index: -1).
  int GetByteCount(const char* szCN) override;
  long FindColumn(const char* szCN) override { return ColumnByName(szCN); }

  // Fills m_ColInfo from m_res; false when a column could not be described.
  bool fill_OCIStruct();
  // Copies a value without its trailing blanks, at most nBufSize - 1 characters and a terminator.
  static void CpyDelBlank(char* szBuffer, const char* value, int nBufSize);
  // The column type reported for a libpq type identifier.
  static VT_EDbDataType MapType(Oid type);
  // A date, time or time of day in the server's ISO form; false (all fields 0) otherwise.
  static bool ParseTime(const char* text, ZuSystemTime& t);

 private:
  // Runs one statement under the connection lock, after the connection has put back the
  // session settings that quoted texts rely on (KeepSession). Null when it failed or was not
  // run, with the reason in `error`; `mode` names the result statuses that count as done.
  PGresult* Run(const char* szSQL, int mode, std::string& error);
  void ReleaseResult();
  // Records a failed statement: message on standard error, code 130 (a lost link found by
  // the same statement keeps code 1), the failed text.
  void RecordFailure(const std::string& text, const char* message);
  // Records the code and the text without a message.
  void RecordCode(const std::string& text, int code);
  // A name of no column reads as an empty text and as NULL.
  void MissingString(char* szBuffer, int nBufSize) override;
  bool MissingIsNull() override { return true; }
  // Index of a column of the current result, -1 when there is none.
  int ColumnByIndex(long lIndex) const;
  int ColumnByName(const char* szCN) const;
  // The value text at the current row, or null when there is none or it is NULL or empty.
  const char* ValueAt(int col) const;
  // Pending values of the row being added.
  void Pend(const char* szCN, int kind, const void* value, size_t size);
  void PendByIndex(long lIndex, int kind, const void* value, size_t size);
  void PendText(const char* szCN, const char* text);
  void RefuseRow(const std::string& reason);
  void ClearPending();

  std::string m_sql;
  std::map<std::string, void*> m_map;
  std::string m_tableName;
  std::string m_errorInfo;
  PGresult* m_res;
  void* m_pConn;
  int m_curRow;
  // The error state is also read by the database manager's reconnect thread while the
  // application works with the set: the code is atomic, the failed text is written and
  // copied under m_errorLock.
  std::atomic<int> m_errno;
  std::string CloumnName;
  std::string m_sLastSql;
  tagPQStruct m_ColInfo[kMaxColumns];
  int m_nColInfo;             // entries of m_ColInfo that describe the current result
  std::string m_rowRefused;   // why the pending row cannot be written; empty when it can
  std::string m_valueError;   // why the last read failed; empty when it did not
  std::mutex m_errorLock;     // guards m_errorInfo and m_valueError

  CPostgresVdoSet(const CPostgresVdoSet&) = delete;
  CPostgresVdoSet& operator=(const CPostgresVdoSet&) = delete;
};

#endif
