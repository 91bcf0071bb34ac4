#ifndef ZU_DATABASE_ZUODBASSIST_H
#define ZU_DATABASE_ZUODBASSIST_H

// The record bridge: data containers stored as table rows and result rows read back as
// containers, over a database manager (IVdoManager) and its connection.
//
// Results (ZuErr): 0 done; 1 no more rows; 2 bad argument, refused member name, unreadable
// member, no members, unsupported dialect, failed statement (also a query whose result the
// backend refuses, such as one of more than 50 columns: GetRecordCount is then -1); 13 a row
// that cannot be read whole (an exception, a column without a name of at most 255 bytes, or
// a date or time value that the backend cannot read, such as an Oracle DATE column holding
// a text that is no date: no member is set and the row stays current; also every GetNext on
// the rows of a query made before the manager's connection was rebuilt); 26 no table wrapper
// could be made (inserts and the statement query), an exception while building an insert.
// A statement that the manager does not run (its connection's transaction was lost by a
// reconnect: see IVdoManager.h) answers 2; the manager's GetLastError says why.
//
// Statements are built from the members: names stand unquoted as column names, so only
// names of ASCII letters, digits, '_', '$', '#' and GBK double-byte characters are taken
// (others answer 2 and nothing runs). Values are quoted with every quote doubled: int "%d",
// float "%f", strings, byte blocks up to their first NUL, bool "1"/"0", variants by their
// text; times are written as MakeDateStr's literal; other members (containers, arrays)
// as '' in inserts (four quote characters) and as an empty text in updates.
//   one record:  insert into T (a, b, c) values( '5', 'x', '1')
//   many, PostgreSQL (3): insert into T (a, b) values ('1', 'x'),('2', '')
//   many, Oracle (2):     insert into T (a, b) select '1', 'x' from dual union all select ...
// Names of many records are compared ignoring ASCII case; the first spelling names the column;
// a record without a member of a column gives ''.
//
// Tables of a statement are registered with the manager for the call only (GetTable never
// hands them out) and released after it. The query wrapper is registered the same way, so a
// rebuild of the manager's connection remakes its set: the rows of the last query are then
// gone, and every later GetNext fails with 13 (never 1, "no more rows") until the next
// query; GetRecordCount still gives the count the query had. The connection handle given to
// Init is used only without a manager. Statements and reads of these tables hold the
// database manager's connection, so a rebuild by its reconnect thread waits for them and
// never pulls a set or the connection from under them; statements and queries run inside the
// manager's open transaction, whichever thread began it (IVdoManager.h).
// GetNext reads the columns by position into members named after the columns (a later
// column of the same name replaces an earlier one).

#include <memory>
#include <string>

#include "database/IVdoManager.h"
#include "database/ZuVdoManager.h"
#include "os/ZuErr.h"
#include "os/ZuSync.h"
#include "types/ZuDataContainer.h"

class ZU_API CZuODBAssist {
 public:
  CZuODBAssist();
  // Releases the query wrapper.
  ~CZuODBAssist();

  // Releases the query wrapper of an earlier Init.
  void Init(IVdoManager* pConn, HVDOCon hVdoConn, int nDbType);

  ZuErr Query(const char* szSqlCmd);
  ZuErr Query(const char* szTableName, const char* szCondition, const char* szOrderby);
  ZuErr GetNext(IDataContainer* pContainer);
  int GetRecordCount();

  ZuErr Insert(const char* szTableName, IDataContainer* pRecords);
  ZuErr Insert(const char* szTableName, IDataContainer** pRecords, unsigned int n);
  ZuErr Update(const char* szTableName, const char* szCondition,
               IDataContainer* pUpdateContainer);
  ZuErr Delete(const char* szTableName, const char* szCondition);

  // The time literal: Oracle (2) to_timestamp('yyyy-mm-dd hh:mi:ss.mmm',
  // 'yyyy-mm-dd hh24:mi:ss.ff'), other types the text in single quotes.
  std::string MakeDateStr(ZuSystemTime st);

 private:
  // A wrapper registered with the manager (or bound to the kept connection without one);
  // null when no set could be made.
  CVdoRW* MakeTable(const char* name);
  // Destroys the wrapper's set, removes its registration and deletes it.
  void ReleaseTable(CVdoRW* rw);
  // The literal of a member; false when it cannot be read.
  bool MemberLiteral(IDataContainer* rec, const DCMemInfo& info, bool forInsert,
                     std::string& literal);
  // Runs an insert text on a temporary table: 0, 2 (failed), 26 (no table).
  ZuErr RunInsert(const char* table, const std::string& sql);
  ZuErr ReadRow(IDataContainer* pContainer);
  // The database manager's turn for one statement (CVdoManager::Turn): it holds the lock
  // above; not Ok while the manager's transaction is lost. Ok without a manager.
  class StatementTurn {
   public:
    explicit StatementTurn(CZuODBAssist* bridge);
    bool Ok() const { return !m_turn || m_turn->Ok(); }
    // The connection generation the statement runs on.
    unsigned int Generation() const { return m_generation; }

   private:
    std::unique_ptr<CVdoManager::Turn> m_turn;  // none without a manager
    unsigned int m_generation;
  };

  IVdoManager* m_VdoMan;
  HVDOCon m_VdoConn;
  int m_DbType;
  int m_recordCount;
  CVdoRW* m_pTable;
  unsigned int m_queryGeneration;  // the connection generation of the last query

  CZuODBAssist(const CZuODBAssist&) = delete;
  CZuODBAssist& operator=(const CZuODBAssist&) = delete;
};

#endif
