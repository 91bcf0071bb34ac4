// The statement builder: insert and update texts, value by value.

#include "database/ZuStmtPrepareInsertAddUpdate.h"

#include <stdio.h>
#include <string.h>

#include "ZuSqlLiteral.h"
#include "database/ZuVdoDef.h"
#include "time/ZuTime.h"

namespace {

std::string IntText(int n) { return std::to_string(n); }

// %f writes six decimals: 2.5 becomes 2.500000, and 0.0000001 becomes 0.000000. The longest finite
// float needs 47 characters (sign, 39 digits, point, 6 decimals), so 64 bytes hold it.
std::string FloatText(float f) {
  char text[64];
  snprintf(text, sizeof(text), "%f", static_cast<double>(f));
  return text;
}

// Gives the quoted words, whereas the record bridge's MemberLiteral turns a bool into the text 1
// or 0. The quotes are already part of the literal, so callers add no wrapper.
std::string BoolText(bool b) { return b ? "'true'" : "'false'"; }

}  // namespace

// The insert lists and the update strings are kept apart; only the table name and database type
// serve both. The type affects nothing but time literals. A null table name becomes an empty one,
// and the name enters the statements exactly as given.
CStmtPrepareInsertAddUpdate::CStmtPrepareInsertAddUpdate(const char* pszTableName, int nDBType)
    : m_strTableName(pszTableName ? pszTableName : ""), m_nDBType(nDBType) {}

CStmtPrepareInsertAddUpdate::~CStmtPrepareInsertAddUpdate() {}

// Only a wrapper of exactly one single quote goes through AppendQuoted. Any other wrapper is put
// unchanged on both sides, so abc with % gives %abc%, and a null wrapper leaves the bare value, as
// a number or SQL expression needs. Reads len bytes, which may end before the value's terminator.
std::string CStmtPrepareInsertAddUpdate::TextLiteral(const char* value, size_t len,
                                                     const char* wrapper) {
  std::string out;
  if (wrapper && strcmp(wrapper, "'") == 0) {
    zusql::AppendQuoted(out, value, len);
  } else {
    if (wrapper) out += wrapper;
    out.append(value, len);
    if (wrapper) out += wrapper;
  }
  return out;
}

// The delimiters must match the server's date syntax: # for type 0, an explicit to_timestamp mask
// on Oracle, plain quotes for the rest. The mask's .ff part takes the fraction that the formatted
// text carries.
std::string CStmtPrepareInsertAddUpdate::MakeTimeStr(ZuSystemTime st) {
  char text[32] = "";
  zuSystemTimeFormatYmdHmsMs(st, text);
  switch (m_nDBType) {
    case 0: return std::string("#") + text + "#";
    case VdoDbOracle:
      return std::string("to_timestamp('") + text + "','yyyy-mm-dd hh24:mi:ss.ff')";
    default: return std::string("'") + text + "'";
  }
}

// ---- insert --------------------------------------------------------------------------------

void CStmtPrepareInsertAddUpdate::AddColumn(const char* pszColumnName) {
  // Names pair with values by position alone, so columns and values must be added in the same
  // order.
  if (pszColumnName) m_lsInsertItemName.push_back(pszColumnName);
}

void CStmtPrepareInsertAddUpdate::AppendValue(const char* pszItemValue, int nLimitLength,
                                              const char* pszValueWrapper) {
  // A null value adds no entry, not a NULL literal. If its column was added, the counts differ and
  // IsInsertSQLValid returns false.
  if (!pszItemValue) return;
  // The limit is applied to the raw value, before wrapping, so quotes and wrapper characters do
  // not count towards it.
  size_t len = zusql::GbkCutLength(pszItemValue, strlen(pszItemValue), nLimitLength);
  m_lsInsertItemValue.push_back(TextLiteral(pszItemValue, len, pszValueWrapper));
}

void CStmtPrepareInsertAddUpdate::AppendValue(int nItemValue) {
  m_lsInsertItemValue.push_back(IntText(nItemValue));
}

void CStmtPrepareInsertAddUpdate::AppendValue(bool bItemValue) {
  m_lsInsertItemValue.push_back(BoolText(bItemValue));
}

void CStmtPrepareInsertAddUpdate::AppendValue(float fItemValue) {
  m_lsInsertItemValue.push_back(FloatText(fItemValue));
}

void CStmtPrepareInsertAddUpdate::AppendValue(ZuSystemTime stItemValue) {
  m_lsInsertItemValue.push_back(MakeTimeStr(stItemValue));
}

bool CStmtPrepareInsertAddUpdate::IsInsertSQLValid() {
  if (m_lsInsertItemValue.empty()) return false;
  // No names at all is valid, since SQL then fills the columns in table order. With names, the
  // counts must agree: three names and two values fail.
  return m_lsInsertItemName.empty() || m_lsInsertItemName.size() == m_lsInsertItemValue.size();
}

// Builds the text anew from the lists and leaves them filled, so a second call gives the same text
// and later values extend it. Names a, b with values 1, 2 on table t give: insert into t(a,b)
// values( 1,2). Without values the result is empty; matching counts are checked only by
// IsInsertSQLValid.
std::string CStmtPrepareInsertAddUpdate::GetInsertSQL() {
  m_strInsertSQL.clear();
  if (m_lsInsertItemValue.empty()) return m_strInsertSQL;
  m_strInsertSQL = "insert into " + m_strTableName;
  if (!m_lsInsertItemName.empty()) {
    m_strInsertSQL += '(';
    bool first = true;
    for (const std::string& name : m_lsInsertItemName) {
      if (!first) m_strInsertSQL += ',';
      first = false;
      m_strInsertSQL += name;
    }
    m_strInsertSQL += ')';
  }
  m_strInsertSQL += " values( ";
  bool first = true;
  for (const std::string& value : m_lsInsertItemValue) {
    if (!first) m_strInsertSQL += ',';
    first = false;
    m_strInsertSQL += value;
  }
  m_strInsertSQL += ')';
  return m_strInsertSQL;
}

// ---- update --------------------------------------------------------------------------------

void CStmtPrepareInsertAddUpdate::AddAssignment(std::string& target, const char* separator,
                                                const char* name, const char* op,
                                                const std::string& literal) {
  // A null name or operator drops the whole assignment, separator included.
  if (!name || !op) return;
  // The separator goes in only between entries: with a comma, a=1 and then b=2 give a=1,b=2. No
  // spaces are put around the operator, so a word such as like must bring its own.
  if (!target.empty()) target += separator;
  target += name;
  target += op;
  target += literal;
}

void CStmtPrepareInsertAddUpdate::AddUpdate(const char* pszItemName, const char* pszOperator,
                                            const char* pszItemValue,
                                            const char* pszValueWrapper) {
  // Tested before strlen reads the value. A null leaves the column out of the set list, so the
  // update keeps its stored content. Unlike AppendValue, no length limit applies here.
  if (!pszItemValue) return;
  AddAssignment(m_strUpdateContents, ",", pszItemName, pszOperator,
                TextLiteral(pszItemValue, strlen(pszItemValue), pszValueWrapper));
}

void CStmtPrepareInsertAddUpdate::AddUpdate(const char* pszItemName, const char* pszOperator,
                                            int nItemValue) {
  AddAssignment(m_strUpdateContents, ",", pszItemName, pszOperator, IntText(nItemValue));
}

void CStmtPrepareInsertAddUpdate::AddUpdate(const char* pszItemName, const char* pszOperator,
                                            bool bItemValue) {
  AddAssignment(m_strUpdateContents, ",", pszItemName, pszOperator, BoolText(bItemValue));
}

void CStmtPrepareInsertAddUpdate::AddUpdate(const char* pszItemName, const char* pszOperator,
                                            float fItemValue) {
  AddAssignment(m_strUpdateContents, ",", pszItemName, pszOperator, FloatText(fItemValue));
}

void CStmtPrepareInsertAddUpdate::AddUpdate(const char* pszItemName, const char* pszOperator,
                                            ZuSystemTime stItemValue) {
  if (!pszItemName || !pszOperator) return;
  AddAssignment(m_strUpdateContents, ",", pszItemName, pszOperator, MakeTimeStr(stItemValue));
}

void CStmtPrepareInsertAddUpdate::AddCondition(const char* pszItemName, const char* pszOperator,
                                               const char* pszItemValue,
                                               const char* pszValueWrapper) {
  if (!pszItemValue) return;
  // Conditions are joined by a space, not by a logical operator: the caller puts Add_And or Add_Or
  // between two of them. A condition skipped for a null argument leaves connectors already added
  // in place.
  AddAssignment(m_strConditions, " ", pszItemName, pszOperator,
                TextLiteral(pszItemValue, strlen(pszItemValue), pszValueWrapper));
}

void CStmtPrepareInsertAddUpdate::AddCondition(const char* pszItemName, const char* pszOperator,
                                               int nItemValue) {
  AddAssignment(m_strConditions, " ", pszItemName, pszOperator, IntText(nItemValue));
}

void CStmtPrepareInsertAddUpdate::AddCondition(const char* pszItemName, const char* pszOperator,
                                               bool bItemValue) {
  AddAssignment(m_strConditions, " ", pszItemName, pszOperator, BoolText(bItemValue));
}

void CStmtPrepareInsertAddUpdate::AddCondition(const char* pszItemName, const char* pszOperator,
                                               float fItemValue) {
  AddAssignment(m_strConditions, " ", pszItemName, pszOperator, FloatText(fItemValue));
}

void CStmtPrepareInsertAddUpdate::AddCondition(const char* pszItemName, const char* pszOperator,
                                               ZuSystemTime stItemValue) {
  if (!pszItemName || !pszOperator) return;
  AddAssignment(m_strConditions, " ", pszItemName, pszOperator, MakeTimeStr(stItemValue));
}

// Sets a separate field instead of appending, so it may be called at any point and more than once;
// GetUpdateSQL places the word before the conditions.
void CStmtPrepareInsertAddUpdate::Add_Where() { m_strWhere = "where"; }
// The connectors and brackets go into the condition text at once, so their call order is their
// order in the SQL: condition, Add_And, condition.
void CStmtPrepareInsertAddUpdate::Add_And() { m_strConditions += " and "; }
void CStmtPrepareInsertAddUpdate::Add_Or() { m_strConditions += " or "; }
void CStmtPrepareInsertAddUpdate::Add_LeftBracket() { m_strConditions += "("; }
void CStmtPrepareInsertAddUpdate::Add_RightBracket() { m_strConditions += ")"; }

// Joins the parts without checking them: at least one AddUpdate must have come before, and
// conditions need Add_Where. With neither Add_Where nor conditions, the statement updates every
// row of the table. The parts are not cleared, so later calls extend the same statement.
std::string CStmtPrepareInsertAddUpdate::GetUpdateSQL() {
  m_strUpdateSQL = "update " + m_strTableName + " set " + m_strUpdateContents + " " + m_strWhere +
                   " " + m_strConditions;
  return m_strUpdateSQL;
}
