#ifndef ZU_TESTS_DATABASE_PESGARTESTUTIL_H
#define ZU_TESTS_DATABASE_PESGARTESTUTIL_H

// Small helpers of the PostgreSQL backend tests: a raw libpq side channel to look at the
// server independently of the code under test, and unique table names for parallel runs.

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ZuPgCluster.h"

namespace zu {
namespace test {

// One raw libpq connection (UTF8 client encoding unless the text says otherwise).
class RawPg {
 public:
  explicit RawPg(const std::string& connText) : m_conn(PQconnectdb(connText.c_str())) {}
  ~RawPg() { PQfinish(m_conn); }
  bool Ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
  std::string Error() const { return PQerrorMessage(m_conn); }
  // Runs a statement; true when it succeeded.
  bool Exec(const std::string& sql) {
    PGresult* res = PQexec(m_conn, sql.c_str());
    ExecStatusType st = PQresultStatus(res);
    PQclear(res);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  }
  // First value of a query; "<null>" for SQL NULL, "<error>" on failure, "<none>" without rows.
  std::string Scalar(const std::string& sql) {
    PGresult* res = PQexec(m_conn, sql.c_str());
    std::string out;
    if (PQresultStatus(res) != PGRES_TUPLES_OK)
      out = "<error>";
    else if (PQntuples(res) == 0)
      out = "<none>";
    else if (PQgetisnull(res, 0, 0))
      out = "<null>";
    else
      out.assign(PQgetvalue(res, 0, 0), static_cast<size_t>(PQgetlength(res, 0, 0)));
    PQclear(res);
    return out;
  }
  PGconn* Conn() { return m_conn; }

 private:
  PGconn* m_conn;
  RawPg(const RawPg&) = delete;
  RawPg& operator=(const RawPg&) = delete;
};

// A table name no other test process uses at the same time.
inline std::string UniqueName(const char* stem) {
  static std::atomic<int> counter{0};
  return std::string("zu_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(++counter);
}

}  // namespace test
}  // namespace zu

#endif
