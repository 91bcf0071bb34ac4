#include "PostgresVdoConnection.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <memory>

#include "ZuInternal.h"

namespace {

const char kDefaultPort[] = "5432";
const size_t kMaxServerText = 128;

// One keyword=value pair of a libpq connect text. The value is always quoted, with
// backslashes and quotes escaped, so blanks, quotes and empty values survive.
void AppendConnValue(std::string& text, const char* keyword, const char* value) {
  text += ' ';
  text += keyword;
  text += "='";
  for (const char* p = value ? value : ""; *p; ++p) {
    if (*p == '\'' || *p == '\\') text += '\\';
    text += *p;
  }
  text += '\'';
}

// Waits for the connection's socket; false when the deadline (-1: none) passed first or the
// socket is gone. poll() is a cancellation point. Not instrumented by AddressSanitizer: a
// cancellation unwinds past this frame without its epilogue, and the guard zones around
// its locals would stay marked on the stack that the unwinding code uses next.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
bool WaitSocket(PGconn* conn, short events, int64_t deadline, int cancelState) {
  pollfd p;
  p.fd = PQsocket(conn);
  p.events = events;
  p.revents = 0;
  if (p.fd < 0) return false;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - zu::internal::MonotonicNs() / 1000000;
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    // Only here may the caller's thread be cancelled (when it allows it at all): never
    // inside libpq, whose frames would be unwound mid-operation.
    int inner = 0;
    pthread_setcancelstate(cancelState, &inner);
    int n = poll(&p, 1, wait);
    pthread_setcancelstate(inner, nullptr);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};

}  // namespace

const char* const PostgresVdoConnection::kLinkKeywords[] = {
    "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
    "keepalives_count", "tcp_user_timeout", nullptr};
const char* const PostgresVdoConnection::kLinkValues[] = {"10", "1", "30", "10", "3", "30000",
                                                          nullptr};

PGresult* PostgresVdoConnection::Exec(PGconn* conn, const char* sql, int timeoutMs) {
  if (!conn || !sql) return nullptr;
  // Cancellation stays off in libpq's calls and is let through in the waits only.
  struct CancelOff {
    int state = 0;
    CancelOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state); }
    ~CancelOff() { pthread_setcancelstate(state, nullptr); }
  } cancelOff;
  const int cancelState = cancelOff.state;
  if (!PQsendQuery(conn, sql)) return nullptr;
  // Deadlines of the socket waits, on the kernel's clock that poll() times.
  int64_t deadline = timeoutMs >= 0 ? zu::internal::MonotonicNs() / 1000000 + timeoutMs : -1;
  bool ended = false;
  // Past the deadline the socket is shut down: libpq reads the end of the stream, reports
  // the connection lost and hands out its error result without waiting any longer.
  auto endLink = [&] {
    if (!ended && PQsocket(conn) >= 0) shutdown(PQsocket(conn), SHUT_RDWR);
    ended = true;
  };
  for (;;) {
    int f = PQflush(conn);
    if (f <= 0) break;
    if (!WaitSocket(conn, POLLIN | POLLOUT, ended ? -1 : deadline, cancelState)) {
      endLink();
      break;
    }
    if (!PQconsumeInput(conn)) break;
  }
  std::unique_ptr<PGresult, ResultFree> last;
  for (;;) {
    while (PQisBusy(conn)) {
      if (!WaitSocket(conn, POLLIN, ended ? -1 : deadline, cancelState)) {
        if (ended || PQsocket(conn) < 0) break;
        endLink();
        continue;
      }
      if (!PQconsumeInput(conn)) break;
    }
    PGresult* r = PQgetResult(conn);
    if (!r) break;
    last.reset(r);
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH ||
        PQstatus(conn) == CONNECTION_BAD)
      break;
  }
  return last.release();
}

bool PostgresVdoConnection::QuotesAreStandard(PGconn* conn) {
  const char* value = conn ? PQparameterStatus(conn, "standard_conforming_strings") : nullptr;
  return value && strcmp(value, "on") == 0;
}

bool PostgresVdoConnection::KeepSession(std::string& reason) {
  PGconn* conn = m_conn;
  // A lost link is reported by the statement itself.
  if (!conn || PQstatus(conn) != CONNECTION_OK) return true;
  if (PQtransactionStatus(conn) == PQTRANS_INERROR) return true;
  const char* encoding = PQparameterStatus(conn, "client_encoding");
  bool encodingKept =
      m_encoding.empty() || (encoding && strcasecmp(encoding, m_encoding.c_str()) == 0);
  bool quotesKept = QuotesAreStandard(conn);
  if (encodingKept && quotesKept) return true;
  std::string set;
  if (!quotesKept) set += "set standard_conforming_strings = on;";
  if (!encodingKept) set += "set client_encoding to '" + m_encoding + "';";
  std::unique_ptr<PGresult, ResultFree> res(Exec(conn, set.c_str(), kOpenStatementMs));
  encoding = PQparameterStatus(conn, "client_encoding");
  encodingKept =
      m_encoding.empty() || (encoding && strcasecmp(encoding, m_encoding.c_str()) == 0);
  if (encodingKept && QuotesAreStandard(conn)) return true;
  reason = std::string("statement not run: the session's settings (standard_conforming_strings "
                       "on, client encoding ") +
           (m_encoding.empty() ? "of the open" : m_encoding) +
           ") cannot be put back: " + PQerrorMessage(conn);
  return false;
}

void PostgresVdoConnection::Connect(const char* text) {
  FinishConn();
  // A text that is neither keyword=value pairs nor a URI goes to libpq as it is, which
  // refuses it; anything else is expanded after the link settings and overrides them.
  bool pairs = strchr(text, '=') != nullptr || strncmp(text, "postgres://", 11) == 0 ||
               strncmp(text, "postgresql://", 13) == 0;
  if (*text && !pairs) {
    m_conn = PQconnectdb(text);
  } else {
    const size_t n = sizeof(kLinkValues) / sizeof(kLinkValues[0]);
    const char* keys[n + 1];
    const char* values[n + 1];
    for (size_t i = 0; i + 1 < n; ++i) {
      keys[i] = kLinkKeywords[i];
      values[i] = kLinkValues[i];
    }
    keys[n - 1] = "dbname";
    values[n - 1] = text;
    keys[n] = nullptr;
    values[n] = nullptr;
    m_conn = PQconnectdbParams(keys, values, 1);
  }
  m_ConnHander->connHndl = m_conn;
}

bool PostgresVdoConnection::Prepare(const char* encoding) {
  // Statements are sent without blocking: Exec waits in its own poll().
  PQsetnonblocking(m_conn, 1);
  if (encoding) {
    std::string set = std::string("set client_encoding to '") + encoding + "'";
    std::unique_ptr<PGresult, ResultFree> res(Exec(m_conn, set.c_str(), kOpenStatementMs));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      fprintf(stderr, "failed to set encoding:%s: %s", encoding, PQerrorMessage(m_conn));
      return false;
    }
  }
  if (!QuotesAreStandard(m_conn)) {
    std::unique_ptr<PGresult, ResultFree> res(
        Exec(m_conn, "set standard_conforming_strings = on", kOpenStatementMs));
    if (!QuotesAreStandard(m_conn)) {
      fprintf(stderr,
              "failed to connect postgres database : backslashes in quoted texts cannot be "
              "made literal (standard_conforming_strings): %s",
              PQerrorMessage(m_conn));
      return false;
    }
  }
  const char* settled = PQparameterStatus(m_conn, "client_encoding");
  m_encoding = settled ? settled : "";
  return true;
}

PostgresVdoConnection::PostgresVdoConnection()
    : m_conn(nullptr), m_ConnHander(nullptr), m_lock(zuCreateMutex()) {}

PostgresVdoConnection::~PostgresVdoConnection() {
  // A connection that was never closed would otherwise stay open on the server.
  FinishConn();
  delete m_ConnHander;
  m_ConnHander = nullptr;
  zuDestroyMutex(m_lock);
}

void PostgresVdoConnection::RenewConnInfo(int databaseType) {
  delete m_ConnHander;
  m_ConnHander = new ConnInfo();
  m_ConnHander->connHndl = nullptr;
  m_ConnHander->databaseType = databaseType;
  m_nDataBaseType = databaseType;
}

void PostgresVdoConnection::FinishConn() {
  if (m_conn) {
    PQfinish(m_conn);
    m_conn = nullptr;
  }
}

std::string PostgresVdoConnection::BuildConnText(const char* address, const char* port,
                                                 const char* databaseName, const char* userName,
                                                 const char* userPass) {
  std::string text;
  AppendConnValue(text, "hostaddr", address);
  AppendConnValue(text, "port", port);
  AppendConnValue(text, "dbname", databaseName);
  AppendConnValue(text, "user", userName);
  AppendConnValue(text, "password", userPass);
  return text;
}

void PostgresVdoConnection::Postgre_GetServerInfo(const char* cszServerAndPort, char* szServer,
                                                  char* szPort) {
  if (!cszServerAndPort || !szServer || !szPort) return;
  size_t len = strlen(cszServerAndPort);
  if (len > kMaxServerText) return;
  const char* colon = strchr(cszServerAndPort, ':');
  if (colon && colon != cszServerAndPort) {
    size_t addrLen = static_cast<size_t>(colon - cszServerAndPort);
    memcpy(szServer, cszServerAndPort, addrLen);
    szServer[addrLen] = '\0';
    memcpy(szPort, colon + 1, len - addrLen);  // includes the terminator
  } else {
    memcpy(szServer, cszServerAndPort, len + 1);
  }
}

bool PostgresVdoConnection::OpenVdoConnection(int databaseType, const char* serverName,
                                              const char* databaseName, const char* userName,
                                              const char* userPass) {
  RenewConnInfo(databaseType);
  if (databaseType != VdoDbPostgres) return false;

  char szServer[kServerBufSize] = "";
  char szPort[kPortBufSize];
  memcpy(szPort, kDefaultPort, sizeof(kDefaultPort));
  Postgre_GetServerInfo(serverName, szServer, szPort);
  std::string text = BuildConnText(szServer, szPort, databaseName, userName, userPass);

  Connect(text.c_str());
  // The client encoding comes first: on a connection that failed (a refused login, say)
  // setting it fails too, and libpq's message tells why.
  if (PQstatus(m_conn) != CONNECTION_OK) {
    fprintf(stderr, "failed to set encoding:GBK: %s", PQerrorMessage(m_conn));
    return false;
  }
  return Prepare("GBK");
}

bool PostgresVdoConnection::OpenVdoConnectionEx(int databaseType, const char* cszConnText) {
  RenewConnInfo(databaseType);
  if (databaseType != VdoDbPostgres) return false;
  Connect(cszConnText ? cszConnText : "");
  if (PQstatus(m_conn) != CONNECTION_OK) {
    fprintf(stderr, "failed to connect postgres database: %s", PQerrorMessage(m_conn));
    return false;
  }
  return Prepare(nullptr);
}

void PostgresVdoConnection::CloseVdoConnection() {
  if (!m_conn || !m_ConnHander || m_ConnHander->databaseType != VdoDbPostgres) return;
  PQfinish(m_conn);
  m_conn = nullptr;
  delete m_ConnHander;
  m_ConnHander = nullptr;
}

bool PostgresVdoConnection::ExecSQL(const char* szSQL) {
  // The statement text is shared by every thread using the connection: kept under its lock.
  Locked lock(this);
  m_sLastSql = szSQL ? szSQL : "";
  if (!szSQL) {
    fprintf(stderr, "command fail:%s", "no statement given\n");
    return false;
  }
  std::string refused;
  if (!KeepSession(refused)) {
    fprintf(stderr, "command fail:%s\n", refused.c_str());
    return false;
  }
  std::unique_ptr<PGresult, ResultFree> res(Exec(lock.Conn(), szSQL));
  ExecStatusType status = PQresultStatus(res.get());
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) fprintf(stderr, "command fail:%s", PQerrorMessage(lock.Conn()));
  return ok;
}

const char* PostgresVdoConnection::GetLastSQL() { return m_sLastSql.c_str(); }

void PostgresVdoConnection::BeginTrans() { ExecSQL("BEGIN"); }

void PostgresVdoConnection::CommitTrans() { ExecSQL("COMMIT"); }

void PostgresVdoConnection::RollbackTrans() { ExecSQL("ROLLBACK"); }

void PostgresVdoConnection::GetLastError(int& nCode, char* szDiscBuf, int nBufSize) {
  // Failures of a connection are reported on standard error only.
}

PGconn* PostgresVdoConnection::LockConn() {
  zuLockMutex(m_lock);
  return m_conn;
}

void PostgresVdoConnection::UnLockConn() { zuUnlockMutex(m_lock); }

ConnInfo* PostgresVdoConnection::GetrConnInfo() { return m_ConnHander; }
