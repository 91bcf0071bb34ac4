// The record bridge between data containers and tables.

#include "database/ZuODBAssist.h"

#include <cxxabi.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <unordered_map>
#include <memory>
#include <vector>

#include "ZuSqlLiteral.h"
#include "database/ZuVdoManager.h"
#include "time/ZuTime.h"

namespace {

const char kNoMembers[] = "插入表%s时输入数据错误";
const int kNameBufSize = 256;      // column names up to 255 characters
const int kOtherTextSize = 32768;  // text buffer of backends that cannot say a value's size

}  // namespace

CZuODBAssist::CZuODBAssist()
    : m_VdoMan(nullptr),
      m_VdoConn(nullptr),
      m_DbType(0),
      m_recordCount(0),
      m_pTable(nullptr),
      m_queryGeneration(0) {}

CZuODBAssist::~CZuODBAssist() {
  ReleaseTable(m_pTable);
  m_pTable = nullptr;
}

void CZuODBAssist::Init(IVdoManager* pConn, HVDOCon hVdoConn, int nDbType) {
  // The wrapper of an earlier Init is registered with that Init's manager.
  ReleaseTable(m_pTable);
  m_pTable = nullptr;
  m_VdoMan = pConn;
  m_VdoConn = hVdoConn;
  m_DbType = nDbType;
}

// ---- table wrappers -------------------------------------------------------------------------

CVdoRW* CZuODBAssist::MakeTable(const char* name) {
  std::unique_ptr<CVdoRW> rw(new CVdoRW());
  bool made;
  if (m_VdoMan) {
    CVdoManager* manager = dynamic_cast<CVdoManager*>(m_VdoMan);
    made = (manager ? manager->InitUnlistedTable(rw.get(), name)
                    : m_VdoMan->InitTable(rw.get(), name)) != 0;
  } else {
    made = rw->CreateVdoSet(m_VdoConn, name);
  }
  if (!made) {
    ReleaseTable(rw.release());
    return nullptr;
  }
  return rw.release();
}

void CZuODBAssist::ReleaseTable(CVdoRW* rw) {
  if (!rw) return;
  // The manager removes the registration and destroys the set, after looking at its error:
  // a lost link seen by a statement of this table reaches the manager's reconnect check.
  // A set that a rebuild made meanwhile goes the same way.
  if (m_VdoMan) m_VdoMan->UnInitStoreProc(rw);
  rw->DestroyVdoSet();  // a wrapper of the kept connection, or one the manager did not list
  delete rw;
}

CZuODBAssist::StatementTurn::StatementTurn(CZuODBAssist* bridge) {
  CVdoManager* manager = dynamic_cast<CVdoManager*>(bridge->m_VdoMan);
  if (manager) m_turn.reset(new CVdoManager::Turn(manager));
  m_generation = manager ? manager->Generation() : 0;
}

// ---- literals -------------------------------------------------------------------------------

std::string CZuODBAssist::MakeDateStr(ZuSystemTime st) {
  char text[32] = "";
  zuSystemTimeFormatYmdHmsMs(st, text);
  if (m_DbType == VdoDbOracle)
    return std::string("to_timestamp('") + text + "','yyyy-mm-dd hh24:mi:ss.ff')";
  return std::string("'") + text + "'";
}

bool CZuODBAssist::MemberLiteral(IDataContainer* rec, const DCMemInfo& info, bool forInsert,
                                 std::string& literal) {
  const char* name = info.sMemName;
  std::string text;
  switch (info.nType) {
    case DC_TYPE_INT: {
      int n = 0;
      if (rec->GetMember(name, n) != ZU_ErrSuccess) return false;
      text = std::to_string(n);
      break;
    }
    case DC_TYPE_FLOAT: {
      float f = 0;
      if (rec->GetMember(name, f) != ZU_ErrSuccess) return false;
      char buf[64];
      snprintf(buf, sizeof(buf), "%f", static_cast<double>(f));
      text = buf;
      break;
    }
    case DC_TYPE_STRING:
      if (rec->GetMember(name, text) != ZU_ErrSuccess) return false;
      break;
    case DC_TYPE_BINARY: {
      char* p = nullptr;
      unsigned int size = 0;
      if (rec->GetMember(name, p, size) != ZU_ErrSuccess) return false;
      if (p) text.assign(p, strnlen(p, size));
      break;
    }
    case DC_TYPE_TIME: {
      ZuSystemTime t;
      if (rec->GetMember(name, t) != ZU_ErrSuccess) return false;
      literal = MakeDateStr(t);
      return true;
    }
    case DC_TYPE_BOOL: {
      bool b = false;
      if (rec->GetMember(name, b) != ZU_ErrSuccess) return false;
      text = b ? "1" : "0";
      break;
    }
    case DC_TYPE_VARIANT: {
      ZuVariant v;
      if (rec->GetMember(name, v) != ZU_ErrSuccess) return false;
      text = static_cast<std::string>(v);
      break;
    }
    default:
      // Containers and arrays have no column value: two quote characters inside the quotes of
      // an insert, an empty text in an update.
      literal = forInsert ? "''''" : "''";
      return true;
  }
  literal.clear();
  zusql::AppendQuoted(literal, text.data(), text.size());
  return true;
}

// ---- statements -----------------------------------------------------------------------------

ZuErr CZuODBAssist::RunInsert(const char* table, const std::string& sql) {
  fputs("sql:", stdout);
  fwrite(sql.data(), 1, sql.size(), stdout);
  fputc('\n', stdout);
  CVdoRW* rw = MakeTable(table);
  if (!rw) return ZU_ErrNo;
  bool ok;
  {
    StatementTurn turn(this);
    ok = turn.Ok() && rw->ExecuteSQL(sql.c_str());
  }
  ReleaseTable(rw);
  return ok ? ZU_ErrSuccess : ZU_ErrParamerErr;
}

ZuErr CZuODBAssist::Insert(const char* szTableName, IDataContainer* pRecords) {
  if (!szTableName || !pRecords) return ZU_ErrParamerErr;
  if (!m_VdoMan) return ZU_ErrNo;
  std::string sql;
  try {
    unsigned int count = pRecords->GetMemberCount();
    if (count == 0) {
      printf(kNoMembers, szTableName);
      return ZU_ErrParamerErr;
    }
    std::string names, values;
    for (unsigned int i = 0; i < count; ++i) {
      DCMemInfo info;
      std::string literal;
      if (pRecords->GetMemberInfo(i, info) != ZU_ErrSuccess || !zusql::IsPlainName(info.sMemName) ||
          !MemberLiteral(pRecords, info, true, literal))
        return ZU_ErrParamerErr;
      if (i) {
        names += ", ";
        values += ", ";
      }
      names += info.sMemName;
      values += literal;
    }
    sql = "insert into " + std::string(szTableName) + " (" + names + ") values( " + values + ") ";
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return ZU_ErrNo;
  }
  return RunInsert(szTableName, sql);
}

ZuErr CZuODBAssist::Insert(const char* szTableName, IDataContainer** pRecords, unsigned int n) {
  if (!szTableName || !pRecords) return ZU_ErrParamerErr;
  if (n == 0) return ZU_ErrSuccess;
  if (!m_VdoMan) return ZU_ErrNo;
  if (m_DbType != VdoDbOracle && m_DbType != VdoDbPostgres) return ZU_ErrParamerErr;
  const bool postgres = m_DbType == VdoDbPostgres;
  std::string sql;
  try {
    // Columns in order of first appearance, found by the folded name; each record's literals
    // by column position (empty: the record has no such member).
    std::vector<std::string> columns;
    std::unordered_map<std::string, size_t> columnOf;
    std::vector<std::vector<std::string>> rows(n);
    size_t textSize = 0;
    for (unsigned int r = 0; r < n; ++r) {
      IDataContainer* rec = pRecords[r];
      if (!rec) return ZU_ErrParamerErr;
      unsigned int count = rec->GetMemberCount();
      if (count == 0) {
        printf(kNoMembers, szTableName);
        return ZU_ErrParamerErr;
      }
      for (unsigned int i = 0; i < count; ++i) {
        DCMemInfo info;
        std::string literal;
        if (rec->GetMemberInfo(i, info) != ZU_ErrSuccess || !zusql::IsPlainName(info.sMemName) ||
            !MemberLiteral(rec, info, true, literal))
          return ZU_ErrParamerErr;
        auto found = columnOf.emplace(zusql::FoldName(info.sMemName), columns.size());
        if (found.second) columns.push_back(info.sMemName);
        size_t col = found.first->second;
        if (rows[r].size() <= col) rows[r].resize(col + 1);
        // The first member of a name in a record stays.
        if (rows[r][col].empty()) {
          textSize += literal.size() + 2;
          rows[r][col] = std::move(literal);
        }
      }
    }
    sql.reserve(textSize + 64 * columns.size() + 32 * n + 64);
    sql += "insert into ";
    sql += szTableName;
    sql += " (";
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) sql += ", ";
      sql += columns[c];
    }
    sql += ") ";
    if (postgres) sql += "values ";
    for (unsigned int r = 0; r < n; ++r) {
      if (r) sql += postgres ? "," : " union all ";
      sql += postgres ? "(" : "select ";
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c) sql += ", ";
        const std::string* literal = c < rows[r].size() ? &rows[r][c] : nullptr;
        sql += literal && !literal->empty() ? *literal : std::string("''");
      }
      sql += postgres ? ")" : " from dual";
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return ZU_ErrNo;
  }
  return RunInsert(szTableName, sql);
}

ZuErr CZuODBAssist::Update(const char* szTableName, const char* szCondition,
                           IDataContainer* pUpdateContainer) {
  if (!szTableName || !szCondition || !pUpdateContainer || !m_VdoMan) return ZU_ErrParamerErr;
  unsigned int count = pUpdateContainer->GetMemberCount();
  if (count == 0) return ZU_ErrSuccess;
  std::map<std::string, std::string> pairs;  // byte order of the names
  for (unsigned int i = 0; i < count; ++i) {
    DCMemInfo info;
    std::string literal;
    if (pUpdateContainer->GetMemberInfo(i, info) != ZU_ErrSuccess ||
        !zusql::IsPlainName(info.sMemName) ||
        !MemberLiteral(pUpdateContainer, info, false, literal))
      return ZU_ErrParamerErr;
    pairs.emplace(info.sMemName, literal);
  }
  std::string content;
  for (const auto& pair : pairs) {
    if (!content.empty()) content += ", ";
    content += pair.first + " = " + pair.second;
  }
  if (*szCondition) content += " where " + std::string(szCondition);
  CVdoRW* rw = MakeTable(szTableName);
  if (!rw) return ZU_ErrParamerErr;
  bool ok;
  {
    StatementTurn turn(this);
    ok = turn.Ok() && rw->UpdateBySQL(content.c_str());
  }
  ReleaseTable(rw);
  return ok ? ZU_ErrSuccess : ZU_ErrParamerErr;
}

ZuErr CZuODBAssist::Delete(const char* szTableName, const char* szCondition) {
  if (!szTableName || !m_VdoMan) return ZU_ErrParamerErr;
  std::string sql = "delete from " + std::string(szTableName);
  if (szCondition && *szCondition) sql += " where " + std::string(szCondition);
  printf("sql:%s", sql.c_str());
  return m_VdoMan->ExecSQL(sql.c_str()) ? ZU_ErrSuccess : ZU_ErrParamerErr;
}

// ---- queries --------------------------------------------------------------------------------

ZuErr CZuODBAssist::Query(const char* szSqlCmd) {
  try {
    if (!m_pTable) {
      m_pTable = MakeTable("");
      if (!m_pTable) return ZU_ErrNo;
    }
    StatementTurn turn(this);
    if (!turn.Ok()) {
      m_recordCount = -1;
      return ZU_ErrParamerErr;
    }
    m_pTable->OpenRW(szSqlCmd);
    m_queryGeneration = turn.Generation();
    m_recordCount = m_pTable->GetRecordCount();
    // A failed statement leaves no count (-1): never an empty result.
    return m_recordCount < 0 ? ZU_ErrParamerErr : ZU_ErrSuccess;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return ZU_ErrUnknow;
  }
}

ZuErr CZuODBAssist::Query(const char* szTableName, const char* szCondition,
                          const char* szOrderby) {
  if (!szTableName) return ZU_ErrParamerErr;
  ReleaseTable(m_pTable);
  m_pTable = MakeTable(szTableName);
  if (!m_pTable) return ZU_ErrParamerErr;
  StatementTurn turn(this);
  if (!turn.Ok()) {
    m_recordCount = -1;
    return ZU_ErrParamerErr;
  }
  m_pTable->Query(szCondition ? szCondition : "", szOrderby ? szOrderby : "");
  m_queryGeneration = turn.Generation();
  m_recordCount = m_pTable->GetRecordCount();
  return m_recordCount < 0 ? ZU_ErrParamerErr : ZU_ErrSuccess;
}

int CZuODBAssist::GetRecordCount() { return m_recordCount; }

ZuErr CZuODBAssist::GetNext(IDataContainer* pContainer) {
  if (!pContainer || !m_pTable) return ZU_ErrParamerErr;
  try {
    CVdoManager* manager = dynamic_cast<CVdoManager*>(m_VdoMan);
    CZUAutoMutex hold(manager ? manager->m_csVdoCon : nullptr);
    // Rows of a query made on a connection that has been closed since (a reconnect) are gone:
    // the read fails, never ends as if the result were complete.
    if (manager && manager->Generation() != m_queryGeneration) {
      fprintf(stderr, "row not read: the connection of the query was closed (reconnect)\n");
      return ZU_ErrUnknow;
    }
    return ReadRow(pContainer);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return ZU_ErrUnknow;
  }
}

ZuErr CZuODBAssist::ReadRow(IDataContainer* pContainer) {
  CVdoRW* t = m_pTable;
  if (t->IsReachEnd()) return ZU_ErrNullReturn;
  int columns = t->GetColumCount();
  std::vector<char> buf;
  // A text buffer for the column: PostgreSQL says the size of each value; other backends
  // get a buffer as large as their longest text. Always terminated.
  auto readText = [&](long col) -> size_t {
    size_t size = kOtherTextSize;
    if (m_DbType == VdoDbPostgres) {
      int count = t->GetByteCount(col);
      size = static_cast<size_t>(count > 0 ? count : 0) + 1;
    }
    buf.assign(size, '\0');
    t->GetString(col, buf.data(), static_cast<int>(size));
    buf[size - 1] = '\0';
    return strlen(buf.data());
  };
  // Every column is described before any member is set: a column without facts, or whose
  // name does not fit, fails the read instead of being left out. The row stays current.
  struct Column {
    char name[kNameBufSize];
    VT_EDbDataType type;
  };
  std::vector<Column> described(static_cast<size_t>(columns > 0 ? columns : 0));
  for (long col = 0; col < columns; ++col) {
    Column& c = described[static_cast<size_t>(col)];
    memset(c.name, 0, sizeof(c.name));
    // A backend that leaves the type of an unmapped column unchanged reports it unmapped.
    c.type = VT_DbErrType;
    if (!t->GetColumInfo(col, c.name, kNameBufSize, c.type) ||
        strnlen(c.name, kNameBufSize) == static_cast<size_t>(kNameBufSize)) {
      fprintf(stderr, "row not read: column %ld has no name of at most %d bytes\n", col,
              kNameBufSize - 1);
      return ZU_ErrUnknow;
    }
  }
  // A time that the backend cannot read fails the row before any member is set: it is never
  // stored as a wrong or empty time. PostgreSQL reads times from text and says so with code
  // 131. Oracle's GetLastError would clear the error state the reconnect check looks at: there
  // a value that is not NULL and whose read fails is the refused one.
  for (long col = 0; col < columns; ++col) {
    if (described[static_cast<size_t>(col)].type != VT_DbTimeType) continue;
    bool refused = false;
    char why[256] = "";
    if (m_DbType == VdoDbPostgres) {
      t->GetTime(col);
      int code = 0;
      if (t->IsError()) t->GetLastError(code, why, sizeof(why));
      refused = code == kVdoErrValue;
    } else if (m_DbType == VdoDbOracle && !t->GetIsNull(col)) {
      t->GetTime(col);
      refused = t->IsError();
      snprintf(why, sizeof(why), "column %s holds no date",
               described[static_cast<size_t>(col)].name);
    }
    if (refused) {
      fprintf(stderr, "row not read: %s\n", why);
      return ZU_ErrUnknow;
    }
  }
  for (long col = 0; col < columns; ++col) {
    const char* name = described[static_cast<size_t>(col)].name;
    VT_EDbDataType type = described[static_cast<size_t>(col)].type;
    switch (type) {
      case VT_DbIntType: pContainer->SetMember(name, t->GetInt32(col)); break;
      case VT_DbFloatType: pContainer->SetMember(name, t->GetFloat(col)); break;
      case VT_DbTimeType: pContainer->SetMember(name, t->GetTime(col)); break;
      case VT_DbBoolType: pContainer->SetMember(name, t->GetBool(col)); break;
      case VT_DbCharArrType: {
        size_t len = readText(col);
        pContainer->SetMember(name, buf.data(), static_cast<unsigned int>(len + 1));
        break;
      }
      case VT_DbBinaryType: {
        int count = t->GetByteCount(col);
        if (count < 1) break;
        std::vector<char> bytes(static_cast<size_t>(count), '\0');
        t->GetBinary(col, bytes.data());
        pContainer->SetMember(name, bytes.data(), static_cast<unsigned int>(count));
        break;
      }
      default: {
        size_t len = readText(col);
        // An empty text would be an empty block, which a container refuses: the NUL alone.
        pContainer->SetMember(name, buf.data(), static_cast<unsigned int>(len ? len : 1));
        break;
      }
    }
  }
  t->MoveNext();
  return ZU_ErrSuccess;
}
