#ifndef ZU_TESTS_DATABASE_PESGARTESTUTIL_H
#define ZU_TESTS_DATABASE_PESGARTESTUTIL_H

// Small helpers of the PostgreSQL backend tests: a raw libpq side channel to look at the
// server independently of the code under test, and unique table names for parallel runs.

#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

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

// Runs one statement with the server's own client program (`<bindir>/psql -X -A -t`), as a
// user would look at the stored data: the output without its last line end, or "<psql
// failed>" when psql did not end with 0. `encoding` is the client encoding of the output.
inline std::string Psql(const PgCluster& pg, const std::string& sql,
                        const std::string& encoding = "UTF8",
                        const std::string& database = std::string(), bool admin = false) {
  std::vector<std::string> argv = {pg.bindir + "/psql", "-X", "-A", "-t", "-q", "-v",
                                   "ON_ERROR_STOP=1", "-h", pg.host, "-p", pg.port,
                                   "-U", admin ? pg.adminUser : pg.user,
                                   "-d", database.empty() ? pg.database : database,
                                   "-c", sql};
  std::vector<std::string> env = {"PGPASSWORD=" + (admin ? pg.adminPassword : pg.password),
                                  "PGCLIENTENCODING=" + encoding, "PATH=/usr/bin:/bin"};
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(&a[0]);
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return "<psql failed>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "<psql failed>";
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A table name no other test process uses at the same time.
inline std::string UniqueName(const char* stem) {
  static std::atomic<int> counter{0};
  return std::string("zu_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(++counter);
}

}  // namespace test
}  // namespace zu

#endif
