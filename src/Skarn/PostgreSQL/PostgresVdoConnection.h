#ifndef ZU_SKARN_POSTGRESQL_POSTGRESVDOCONNECTION_H
#define ZU_SKARN_POSTGRESQL_POSTGRESVDOCONNECTION_H

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "database/IVdoConnection.h"
#include "os/ZuSync.h"

// A libpq connection. Every statement of this object and of the sets bound to it runs
// under m_lock, so statements from several threads on one connection run one after another.
//
// Every open asks libpq for a bounded connect (connect_timeout) and TCP keep-alives, so a
// vanished server ends a wait instead of holding it for good, and makes sure the server
// reads backslashes in quoted texts literally (standard_conforming_strings on): texts are
// quoted by doubling quotes only. A connection where that cannot be had is refused.
// Statements wait for the server in poll() of this library's own frames, a cancellation
// point: a thread cancelled during a statement leaves with every lock released.
//
// Every open also settles the forms in which the server writes values, since the record sets
// read them back from text: dates and times in ISO form (DateStyle ISO), intervals in the
// server's default form (IntervalStyle postgres) and floating-point numbers with all their
// digits (extra_float_digits 3), whatever the database or the role sets as its default.
//
// The session keeps those settings for every statement: when the application changes them
// through a statement of its own (RESET ALL, DISCARD ALL, SET ...), they are put back before
// the next statement of the connection or of a set bound to it runs (KeepSession). A
// statement whose settings cannot be put back does not run. Other session settings (a
// search_path, say) do not outlive the connection: they belong in the connect text.
class PostgresVdoConnection : public IVdoConnection {
 public:
  // Connection settings asked for on every open; a connect text of OpenVdoConnectionEx can
  // give its own values.
  static const char* const kLinkKeywords[];
  static const char* const kLinkValues[];
  // Bound of the statements that an open runs after the connect (milliseconds).
  enum { kOpenStatementMs = 10000 };

  // Holds the connection's lock for a scope, also when the scope is left by unwinding.
  class Locked {
   public:
    explicit Locked(PostgresVdoConnection* c) : m_c(c), m_conn(c->LockConn()) {}
    ~Locked() { m_c->UnLockConn(); }
    PGconn* Conn() const { return m_conn; }

   private:
    PostgresVdoConnection* m_c;
    PGconn* m_conn;
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
  };

  // Sizes of the buffers that Postgre_GetServerInfo writes (text and terminator).
  enum { kServerBufSize = 129, kPortBufSize = 129 };

  PostgresVdoConnection();

  bool OpenVdoConnection(int databaseType, const char* serverName, const char* databaseName,
                         const char* userName, const char* userPass) override;
  bool OpenVdoConnectionEx(int databaseType, const char* cszConnText) override;
  void CloseVdoConnection() override;
  // A COMMIT (or END) answers false when no transaction is open on the connection (nothing
  // is sent) and when the server answers that it rolled the failed transaction back.
  bool ExecSQL(const char* szSQL) override;
  const char* GetLastSQL() override;
  void BeginTrans() override;
  void CommitTrans() override;
  void RollbackTrans() override;
  // After a statement of ExecSQL (or a transaction operation) that found the link to the
  // server lost: code 1 and libpq's message, as the record sets report it. Otherwise, after a
  // transaction statement (BEGIN, COMMIT, ROLLBACK and their forms) that the server refused
  // or that committed nothing, until the next one that runs: kVdoErrTransactionRefused and
  // the reason. Texts are on one line and copied when they fit whole. Otherwise nothing is
  // written: other failures are reported on standard error.
  void GetLastError(int& nCode, char* szDiscBuf, int nBufSize) override;
  // From libpq's connection and transaction status, after reading what the server sent
  // meanwhile (an end of the link, say); never runs a statement.
  int GetLinkState() override;
  ~PostgresVdoConnection() override;

  // Locks the connection for one statement and returns it (null when not open).
  PGconn* LockConn();
  void UnLockConn();
  ConnInfo* GetrConnInfo();
  // Splits "address[:port]". A null text or one longer than 128 characters leaves both
  // buffers as they are; a colon at the start is part of the address.
  void Postgre_GetServerInfo(const char* cszServerAndPort, char* szServer, char* szPort);

  // Runs one statement like PQexec: the last result, or null when it could not be sent.
  // Waits at most timeoutMs for the server (-1: no limit); past it the connection is ended
  // (the result is null and the connection reads as lost).
  static PGresult* Exec(PGconn* conn, const char* sql, int timeoutMs = -1);
  // true when the server reads backslashes in quoted texts literally.
  static bool QuotesAreStandard(PGconn* conn);
  // Under the lock, before a statement: puts back standard_conforming_strings on, the client
  // encoding of the open, DateStyle ISO, IntervalStyle postgres and extra_float_digits 3 when
  // the session no longer has them. libpq reports all but the last on every change, so a
  // session that kept them costs no round trip; extra_float_digits is set again after a
  // statement that may have changed it (see RunStatement). Inside a failed transaction, where
  // the server runs nothing but its end, nothing is put back. false, with the reason, when
  // the settings cannot be had: the statement must not run.
  bool KeepSession(std::string& reason);
  // Under the lock: KeepSession, then the statement like Exec. Null with `refused` set when
  // the statement was not run. Notes a lost link (GetLastError) and statements that may have
  // changed settings libpq does not report.
  PGresult* RunStatement(const char* sql, std::string& refused);
  // The texts of the settled settings as the server reports them.
  static bool DatesAreIso(PGconn* conn);
  static bool IntervalsArePlain(PGconn* conn);

  // The keywords and values that OpenVdoConnection gives libpq after the link settings, in
  // order: the database name (a name holding '=' is a text of keyword=value pairs of its own,
  // dbname=video options='-c search_path=s1', expanded by libpq), then the address, port, user
  // and password, which come last so that nothing in the name can replace them.
  struct ConnParam {
    const char* keyword;
    std::string value;
  };
  static std::vector<ConnParam> BuildConnParams(const char* address, const char* port,
                                                const char* databaseName, const char* userName,
                                                const char* userPass);
  // true when the name is libpq pairs (or a URI) to be expanded.
  static bool NameIsPairs(const char* databaseName);
  // Keywords that a database name of pairs may not hold: they would send the login to
  // another server or as another role, which the manager's own arguments name.
  static const char* const kNameRefusedKeywords[];
  // true, with the reason, when the database name holds pairs (libpq's reading of them) with
  // one of kNameRefusedKeywords.
  static bool NameRefused(const char* databaseName, std::string& why);


 private:
  // Starts a fresh ConnInfo for an open attempt and records the code.
  void RenewConnInfo(int databaseType);
  // Ends a connection left over from an earlier open.
  void FinishConn();
  // Connects with the link settings, then the given text's own settings.
  void Connect(const char* text);
  // Connects with the link settings, then the given pairs (the first dbname expanded when
  // `expand`).
  void Connect(const std::vector<ConnParam>& params, bool expand);
  // After a successful connect: the client encoding (when given), standard quoting and the
  // value forms. false with the reason printed.
  bool Prepare(const char* encoding);
  // Runs the settings statement that puts back what `set` lacks; true when all hold after it.
  bool Settle(const char* purpose, std::string& reason);

  PGconn* m_conn;
  ConnInfo* m_ConnHander;
  std::string m_sLastSql;
  std::string m_encoding;  // client encoding the open settled on
  // extra_float_digits may have been changed since it was last set (libpq does not report it).
  bool m_floatDigitsUnsure;
  // Text of the last statement of ExecSQL that found the link lost; empty otherwise.
  std::string m_lostLink;
  // Why the last transaction statement failed; empty when it ran.
  std::string m_txFailure;
  HZUMutex m_lock;

  PostgresVdoConnection(const PostgresVdoConnection&) = delete;
  PostgresVdoConnection& operator=(const PostgresVdoConnection&) = delete;
};

#endif
