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
#include "ZuSqlLiteral.h"

namespace {

const char kDefaultPort[] = "5432";
const size_t kMaxServerText = 128;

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

bool PostgresVdoConnection::DatesAreIso(PGconn* conn) {
  const char* value = conn ? PQparameterStatus(conn, "DateStyle") : nullptr;
  return value && strncasecmp(value, "ISO", 3) == 0 && (value[3] == ',' || value[3] == '\0');
}

bool PostgresVdoConnection::IntervalsArePlain(PGconn* conn) {
  const char* value = conn ? PQparameterStatus(conn, "IntervalStyle") : nullptr;
  // A server that does not report it has no other form.
  return !value || strcasecmp(value, "postgres") == 0;
}

namespace {

// A statement that may have changed extra_float_digits, which the server does not report:
// SET, RESET and DISCARD, a rollback (that may undo the last settling) and any statement
// naming the setting (set_config, say).
bool MayChangeFloatDigits(const char* sql, PGresult* res) {
  const char* tag = res ? PQcmdStatus(res) : "";
  if (strncmp(tag, "SET", 3) == 0 || strncmp(tag, "RESET", 5) == 0 ||
      strncmp(tag, "DISCARD", 7) == 0 || strncmp(tag, "ROLLBACK", 8) == 0)
    return true;
  static const char kName[] = "extra_float_digits";
  for (const char* p = sql; *p; ++p)
    if (strncasecmp(p, kName, sizeof(kName) - 1) == 0) return true;
  return false;
}

}  // namespace

bool PostgresVdoConnection::Settle(const char* purpose, std::string& reason) {
  PGconn* conn = m_conn;
  auto encodingKept = [&] {
    const char* encoding = PQparameterStatus(conn, "client_encoding");
    return m_encoding.empty() || (encoding && strcasecmp(encoding, m_encoding.c_str()) == 0);
  };
  auto allKept = [&] {
    return encodingKept() && QuotesAreStandard(conn) && DatesAreIso(conn) &&
           IntervalsArePlain(conn) && !m_floatDigitsUnsure;
  };
  if (allKept()) return true;
  std::string set;
  if (!QuotesAreStandard(conn)) set += "set standard_conforming_strings = on;";
  if (!encodingKept()) set += "set client_encoding to '" + m_encoding + "';";
  // ISO keeps the order of day and month that the session reads dates in.
  if (!DatesAreIso(conn)) set += "set DateStyle = 'ISO';";
  if (!IntervalsArePlain(conn)) set += "set IntervalStyle = 'postgres';";
  if (m_floatDigitsUnsure) set += "set extra_float_digits = 3;";
  std::unique_ptr<PGresult, ResultFree> res(Exec(conn, set.c_str(), kOpenStatementMs));
  m_floatDigitsUnsure = PQresultStatus(res.get()) != PGRES_COMMAND_OK;
  if (allKept()) return true;
  reason = std::string(purpose) + ": the session's settings (standard_conforming_strings on, " +
           "client encoding " + (m_encoding.empty() ? "of the open" : m_encoding) +
           ", DateStyle ISO, IntervalStyle postgres, extra_float_digits 3) cannot be had: " +
           PQerrorMessage(conn);
  return false;
}

bool PostgresVdoConnection::KeepSession(std::string& reason) {
  PGconn* conn = m_conn;
  // A lost link is reported by the statement itself.
  if (!conn || PQstatus(conn) != CONNECTION_OK) return true;
  if (PQtransactionStatus(conn) == PQTRANS_INERROR) return true;
  return Settle("statement not run", reason);
}

PGresult* PostgresVdoConnection::RunStatement(const char* sql, std::string& refused) {
  if (!KeepSession(refused)) return nullptr;
  PGresult* res = Exec(m_conn, sql);
  if (MayChangeFloatDigits(sql, res)) m_floatDigitsUnsure = true;
  return res;
}

void PostgresVdoConnection::Connect(const char* text) {
  // A text that is neither keyword=value pairs nor a URI goes to libpq as it is, which
  // refuses it; anything else is expanded after the link settings and overrides them.
  if (*text && !NameIsPairs(text)) {
    FinishConn();
    m_conn = PQconnectdb(text);
    m_ConnHander->connHndl = m_conn;
    return;
  }
  Connect(std::vector<ConnParam>{{"dbname", text}}, true);
}

void PostgresVdoConnection::Connect(const std::vector<ConnParam>& params, bool expand) {
  FinishConn();
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (size_t i = 0; kLinkKeywords[i]; ++i) {
    keys.push_back(kLinkKeywords[i]);
    values.push_back(kLinkValues[i]);
  }
  for (const ConnParam& p : params) {
    keys.push_back(p.keyword);
    values.push_back(p.value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  m_conn = PQconnectdbParams(keys.data(), values.data(), expand ? 1 : 0);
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
  const char* settled = PQparameterStatus(m_conn, "client_encoding");
  m_encoding = settled ? settled : "";
  // extra_float_digits is not reported: set it on every open.
  m_floatDigitsUnsure = true;
  std::string reason;
  if (!Settle("failed to connect postgres database ", reason)) {
    fprintf(stderr, "%s", reason.c_str());
    return false;
  }
  return true;
}

PostgresVdoConnection::PostgresVdoConnection()
    : m_conn(nullptr),
      m_ConnHander(nullptr),
      m_floatDigitsUnsure(true),
      m_lock(zuCreateMutex()) {}

PostgresVdoConnection::~PostgresVdoConnection() {
  // A connection that was never closed would otherwise stay open on the server.
  FinishConn();
  delete m_ConnHander;
  m_ConnHander = nullptr;
  zuDestroyMutex(m_lock);
}

void PostgresVdoConnection::RenewConnInfo(int databaseType) {
  m_lostLink.clear();
  m_txFailure.clear();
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

bool PostgresVdoConnection::NameIsPairs(const char* databaseName) {
  return databaseName && (strchr(databaseName, '=') != nullptr ||
                          strncmp(databaseName, "postgres://", 11) == 0 ||
                          strncmp(databaseName, "postgresql://", 13) == 0);
}

std::vector<PostgresVdoConnection::ConnParam> PostgresVdoConnection::BuildConnParams(
    const char* address, const char* port, const char* databaseName, const char* userName,
    const char* userPass) {
  // libpq takes the last value of a keyword: what follows the name always wins. An empty
  // value is passed over by libpq (its default holds), as an empty quoted value was.
  return {{"dbname", databaseName ? databaseName : ""},
          {"hostaddr", address ? address : ""},
          {"port", port ? port : ""},
          {"user", userName ? userName : ""},
          {"password", userPass ? userPass : ""}};
}

const char* const PostgresVdoConnection::kNameRefusedKeywords[] = {
    "host", "hostaddr", "port", "user", "password", "passfile", "service", nullptr};

bool PostgresVdoConnection::NameRefused(const char* databaseName, std::string& why) {
  if (!databaseName || !strchr(databaseName, '=')) return false;
  // libpq's own reading of the pairs: what it takes is what is checked.
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(databaseName, &error);
  if (!options) {
    // Not pairs libpq reads: the connect refuses the text with libpq's reason.
    PQfreemem(error);
    return false;
  }
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    for (const char* const* k = kNameRefusedKeywords; *k; ++k) {
      if (strcmp(o->keyword, *k) == 0) {
        why += why.empty() ? "" : ", ";
        why += *k;
      }
    }
  }
  PQconninfoFree(options);
  if (why.empty()) return false;
  why = "the database name may not carry " + why +
        " (the server text, user and password arguments give them)";
  return true;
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
  std::string refused;
  if (NameRefused(databaseName, refused)) {
    fprintf(stderr, "failed to connect postgres database : %s\n", refused.c_str());
    return false;
  }
  // The name is expanded only when it is pairs: a plain name is the database's name, whatever
  // it holds.
  Connect(BuildConnParams(szServer, szPort, databaseName, userName, userPass),
          databaseName && strchr(databaseName, '=') != nullptr);
  // The connection is looked at first, so that the first line names what failed.
  if (PQstatus(m_conn) != CONNECTION_OK) {
    fprintf(stderr, "failed to connect postgres database : %s", PQerrorMessage(m_conn));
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
  // A COMMIT succeeds only when it commits: with no transaction open (a connection opened
  // anew since BEGIN, say) there is nothing to commit, and a transaction that had failed is
  // rolled back by the server, which answers ROLLBACK.
  const zusql::TxWord word = zusql::TransactionWord(szSQL);
  const bool commit = word == zusql::kTxCommit;
  // The outcome of a transaction statement is kept for GetLastError until the next one.
  auto told = [&](bool ok, const std::string& why) {
    if (word == zusql::kTxNone) return ok;
    m_txFailure = ok ? std::string() : zu::internal::OneLine(why.c_str());
    return ok;
  };
  if (commit && lock.Conn() && PQstatus(lock.Conn()) == CONNECTION_OK &&
      PQtransactionStatus(lock.Conn()) == PQTRANS_IDLE) {
    const char why[] = "no transaction in progress: nothing committed\n";
    fprintf(stderr, "command fail:%s", why);
    return told(false, why);
  }
  std::string refused;
  std::unique_ptr<PGresult, ResultFree> res(RunStatement(szSQL, refused));
  if (!refused.empty()) {
    fprintf(stderr, "command fail:%s\n", refused.c_str());
    return told(false, refused);
  }
  ExecStatusType status = PQresultStatus(res.get());
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  std::string why;
  if (!ok) {
    why = lock.Conn() ? PQerrorMessage(lock.Conn()) : "connection not open\n";
    fprintf(stderr, "command fail:%s", why.c_str());
  }
  if (ok && commit && strcmp(PQcmdStatus(res.get()), "ROLLBACK") == 0) {
    why = "the transaction had failed and the server rolled it back: nothing committed\n";
    fprintf(stderr, "command fail:%s", why.c_str());
    ok = false;
  }
  // A lost link stays reported until the connection is opened again.
  if (!ok && (!lock.Conn() || PQstatus(lock.Conn()) == CONNECTION_BAD) && m_lostLink.empty())
    m_lostLink = zu::internal::OneLine(why.c_str());
  return told(ok, why);
}

const char* PostgresVdoConnection::GetLastSQL() { return m_sLastSql.c_str(); }

void PostgresVdoConnection::BeginTrans() { ExecSQL("BEGIN"); }

void PostgresVdoConnection::CommitTrans() { ExecSQL("COMMIT"); }

void PostgresVdoConnection::RollbackTrans() { ExecSQL("ROLLBACK"); }

void PostgresVdoConnection::GetLastError(int& nCode, char* szDiscBuf, int nBufSize) {
  Locked lock(this);
  const bool lost = !m_lostLink.empty();
  if (!lost && m_txFailure.empty()) return;
  const std::string& text = lost ? m_lostLink : m_txFailure;
  nCode = lost ? 1 : kVdoErrTransactionRefused;
  if (szDiscBuf && nBufSize > 0 && static_cast<size_t>(nBufSize) > text.size())
    memcpy(szDiscBuf, text.c_str(), text.size() + 1);
}

int PostgresVdoConnection::GetLinkState() {
  Locked lock(this);
  PGconn* conn = lock.Conn();
  if (!conn || PQstatus(conn) != CONNECTION_OK) return kVdoLinkLost;
  // What arrived while no statement ran (the server's notice that it ends the session, the
  // end of the stream) is read now: libpq marks the connection bad on the end of the stream.
  pollfd p;
  p.fd = PQsocket(conn);
  p.events = POLLIN;
  p.revents = 0;
  if (p.fd < 0) return kVdoLinkLost;
  // The server's last message comes before the end of the stream: read while there is more.
  for (int i = 0; i < 16 && PQstatus(conn) == CONNECTION_OK && poll(&p, 1, 0) > 0; ++i) {
    if (!PQconsumeInput(conn)) break;
  }
  if (PQstatus(conn) != CONNECTION_OK) return kVdoLinkLost;
  switch (PQtransactionStatus(conn)) {
    case PQTRANS_IDLE: return kVdoLinkIdle;
    case PQTRANS_INTRANS:
    case PQTRANS_INERROR: return kVdoLinkInTransaction;
    default: return kVdoLinkLost;
  }
}

PGconn* PostgresVdoConnection::LockConn() {
  zuLockMutex(m_lock);
  return m_conn;
}

void PostgresVdoConnection::UnLockConn() { zuUnlockMutex(m_lock); }

ConnInfo* PostgresVdoConnection::GetrConnInfo() { return m_ConnHander; }
