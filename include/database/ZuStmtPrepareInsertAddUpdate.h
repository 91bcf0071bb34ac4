#ifndef ZU_DATABASE_ZUSTMTPREPAREINSERTADDUPDATE_H
#define ZU_DATABASE_ZUSTMTPREPAREINSERTADDUPDATE_H

// Builds the text of one insert and one update statement for a table, value by value, in the
// dialect of a database type (VdoDbType; 0 and 1 are dialects without a backend). It runs
// nothing: the application runs the text, for example through IVdoManager::ExecSQL.
//
// Value literals: a text with the wrapper "'" is quoted with every quote inside doubled; a
// text with any other wrapper is written wrapper + text + wrapper as it stands (an empty
// wrapper gives the caller's own expression); int "%d"; bool 'true' / 'false'; float "%f";
// time MakeTimeStr. A null text, name or operator adds nothing; a null wrapper is empty.
//
// Insert: insert into T(a,b) values( 1,'x')     (without columns: insert into T values( ...)
// Update: update T set a=5,b='true' where x=1   (two blanks stay where there is no "where")
// Nothing is cleared between calls: one builder serves one statement.

#include <list>
#include <string>

#include "os/ZuExport.h"
#include "os/ZuTypes.h"

class ZU_API CStmtPrepareInsertAddUpdate {
 public:
  // A null table name is the empty text.
  CStmtPrepareInsertAddUpdate(const char* pszTableName, int nDBType);
  ~CStmtPrepareInsertAddUpdate();

  void AddColumn(const char* pszColumnName);
  // Texts are cut before quoting: nLimitLength -1 keeps the whole text, 1 .. 1,020 that many
  // bytes, any other 1,021; a cut that would end after the lead byte of a GBK character
  // keeps its trail byte too.
  void AppendValue(const char* pszItemValue, int nLimitLength, const char* pszValueWrapper);
  void AppendValue(int nItemValue);
  void AppendValue(bool bItemValue);
  void AppendValue(float fItemValue);
  void AppendValue(ZuSystemTime stItemValue);
  // false without values; true with values and no columns; else whether the counts match.
  bool IsInsertSQLValid();
  // The empty text when no value was appended.
  std::string GetInsertSQL();

  // name + operator + literal, joined by ",".
  void AddUpdate(const char* pszItemName, const char* pszOperator, const char* pszItemValue,
                 const char* pszValueWrapper);
  void AddUpdate(const char* pszItemName, const char* pszOperator, int nItemValue);
  void AddUpdate(const char* pszItemName, const char* pszOperator, bool bItemValue);
  void AddUpdate(const char* pszItemName, const char* pszOperator, float fItemValue);
  void AddUpdate(const char* pszItemName, const char* pszOperator, ZuSystemTime stItemValue);
  // name + operator + literal, joined by one blank.
  void AddCondition(const char* pszItemName, const char* pszOperator, const char* pszItemValue,
                    const char* pszValueWrapper);
  void AddCondition(const char* pszItemName, const char* pszOperator, int nItemValue);
  void AddCondition(const char* pszItemName, const char* pszOperator, bool bItemValue);
  void AddCondition(const char* pszItemName, const char* pszOperator, float fItemValue);
  void AddCondition(const char* pszItemName, const char* pszOperator, ZuSystemTime stItemValue);
  void Add_Where();
  void Add_And();
  void Add_Or();
  void Add_LeftBracket();
  void Add_RightBracket();
  std::string GetUpdateSQL();

  // "%04d-%02d-%02d %02d:%02d:%02d.%03d": type 0 "#...#", type 2 (Oracle)
  // to_timestamp('...','yyyy-mm-dd hh24:mi:ss.ff'), others in single quotes.
  std::string MakeTimeStr(ZuSystemTime st);

 private:
  std::string TextLiteral(const char* value, size_t len, const char* wrapper);
  void AddAssignment(std::string& target, const char* separator, const char* name,
                     const char* op, const std::string& literal);

  std::list<std::string> m_lsInsertItemName;
  std::list<std::string> m_lsInsertItemValue;
  std::string m_strInsertSQL;
  std::string m_strTableName;
  int m_nDBType;
  std::string m_strUpdateSQL;
  std::string m_strUpdateContents;
  std::string m_strConditions;
  std::string m_strWhere;

  CStmtPrepareInsertAddUpdate(const CStmtPrepareInsertAddUpdate&) = delete;
  CStmtPrepareInsertAddUpdate& operator=(const CStmtPrepareInsertAddUpdate&) = delete;
};

#endif
