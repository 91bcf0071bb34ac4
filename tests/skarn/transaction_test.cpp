// Transactions and result sets of the manager's users against the shared cluster: what a
// reconnect does to the connection's transaction and to a query's rows, how threads share the
// one transaction, what the server refuses, and how the reconnect probe judges a link inside
// a transaction. A reconnect is caused by ending the
// manager's own server session (pg_terminate_backend of its process id), which leaves every
// other session of the cluster alone.

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PesgarTestUtil.h"
#include "SkarnTestUtil.h"
#include "ZuPgCluster.h"
#include "ZuSqlLiteral.h"
#include "database/ZuODBAssist.h"
#include "database/ZuVdoManager.h"
#include "types/ZuDataContainer.h"

using zu::test::ManagerProbe;
using zu::test::PgCluster;
using zu::test::RawPg;
using zu::test::UniqueName;
using zu::test::WaitFor;

namespace {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pg = PgCluster::Read();
    if (!pg.available) GTEST_SKIP() << pg.reason;
    raw = std::make_unique<RawPg>(pg.ConnText());
    ASSERT_TRUE(raw->Ok()) << raw->Error();
    table = UniqueName("trans");
    ASSERT_TRUE(raw->Exec("create table " + table + " (id int, name text)"));
  }
  void TearDown() override {
    if (raw) raw->Exec("drop table if exists " + table);
  }
  // A manager with cycles of 1 s and rebuild waits of 60 ms.
  std::unique_ptr<ManagerProbe> NewManager() {
    auto m = std::make_unique<ManagerProbe>();
    m->Fast(10, 10);
    m->Init(VdoDbPostgres, pg.ServerText(), pg.database, pg.user, pg.password);
    return m;
  }
  static void Close(ManagerProbe& m) {
    m.UnInitTables();
    m.UnInit();
  }
  // The server process of the manager's connection.
  static std::string BackendPid(ManagerProbe& m) {
    CZuODBAssist bridge;
    bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);
    DataContainer row("row");
    if (bridge.Query("select pg_backend_pid() as pid") != ZU_ErrSuccess ||
        bridge.GetNext(&row) != ZU_ErrSuccess)
      return "";
    int pid = 0;
    row.GetMember("pid", pid);
    return std::to_string(pid);
  }
  // Ends the manager's server session, as a server restart would, and waits until its server
  // process is gone.
  bool EndSession(const std::string& pid) {
    RawPg admin(pg.AdminConnText());
    if (!admin.Ok() || admin.Scalar("select pg_terminate_backend(" + pid + ")") != "t")
      return false;
    return WaitFor(
        [&] {
          return admin.Scalar("select count(*) from pg_stat_activity where pid = " + pid) == "0";
        },
        20000);
  }
  // The manager has opened a new connection since `before` and is usable again.
  static bool WaitRebuilt(ManagerProbe& m, unsigned int before) {
    return WaitFor([&] {
      return m.Generation() != before && m.IsVdoConnOK() == 1 && m.Reconnecting() == 0 &&
             m.GetVdoCon() != nullptr;
    }, 60000);
  }
  std::string Insert(int id) {
    return "insert into " + table + " (id) values (" + std::to_string(id) + ")";
  }
  std::string Ids() {
    return raw->Scalar("select coalesce(string_agg(id::text, ',' order by id), '') from " + table);
  }
  static int ErrorCode(ManagerProbe& m, std::string* text = nullptr) {
    int code = 0;
    char buf[512] = "";
    m.GetLastError(code, buf, sizeof(buf));
    if (text) *text = buf;
    return code;
  }

  PgCluster pg;
  std::unique_ptr<RawPg> raw;
  std::string table;
};

// Runs f on a thread of its own (a pool's other worker) and waits for it.
void OnOtherThread(const std::function<void()>& f) {
  std::thread t(f);
  t.join();
}

// The transaction meets a reconnect: from then on every statement through the manager, of
// any thread, fails without running, the table wrappers' too, and nothing of it is stored,
// until any thread ends it (the functions or the texts), which sends nothing and reports the
// loss. After that every thread writes again.
TEST_F(TransactionTest, ATransactionCutByAReconnectFailsForEveryThreadUntilOneEndsIt) {
  struct Case {
    const char* name;
    bool ownStatement;  // its own statement meets the dead link, else another user reports it
    bool otherThread;   // another thread ends it
    std::function<int(ManagerProbe&)> end;  // the answer of a text, -1 for the functions
  };
  const Case cases[] = {
      {"own statement, CommitTrans", true, false,
       [](ManagerProbe& m) { m.CommitTrans(); return -1; }},
      {"error report, RollbackTrans of another thread", false, true,
       [](ManagerProbe& m) { m.RollbackTrans(); return -1; }},
      {"own statement, COMMIT text of another thread", true, true,
       [](ManagerProbe& m) { return m.ExecSQL("COMMIT"); }},
      {"error report, ROLLBACK text", false, false,
       [](ManagerProbe& m) { return m.ExecSQL("rollback;"); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(raw->Exec("delete from " + table));
    auto m = NewManager();
    ASSERT_EQ(m->IsVdoConnOK(), 1);
    CVdoRW wrapper;
    ASSERT_EQ(m->InitTable(&wrapper, table.c_str()), 1);
    const std::string pid = BackendPid(*m);
    ASSERT_FALSE(pid.empty());
    m->BeginTrans();
    EXPECT_EQ(m->ExecSQL(Insert(1).c_str()), 1);
    OnOtherThread([&] { EXPECT_EQ(m->ExecSQL(Insert(2).c_str()), 1); });
    const unsigned int generation = m->Generation();
    ASSERT_TRUE(EndSession(pid));
    if (k.ownStatement)
      EXPECT_EQ(m->ExecSQL(Insert(3).c_str()), 0);
    else
      m->VdoErrorMark();
    ASSERT_TRUE(WaitRebuilt(*m, generation));

    // The connection is new and runs statements, but none inside the lost transaction.
    EXPECT_EQ(m->ExecSQL(Insert(3).c_str()), 0);
    std::string why;
    EXPECT_EQ(ErrorCode(*m, &why), kVdoErrTransactionLost);
    EXPECT_NE(why.find("transaction lost"), std::string::npos) << why;
    OnOtherThread([&] {
      // A thread that never began it fails at once, and its BeginTrans keeps it lost.
      EXPECT_EQ(m->ExecSQL(Insert(4).c_str()), 0);
      EXPECT_EQ(ErrorCode(*m), kVdoErrTransactionLost);
      m->BeginTrans();
      EXPECT_EQ(ErrorCode(*m), kVdoErrTransactionLost);
      CZuODBAssist bridge;
      bridge.Init(m.get(), m->GetVdoCon(), VdoDbPostgres);
      DataContainer r("r");
      r.SetMember("id", 5);
      EXPECT_EQ(bridge.Insert(table.c_str(), &r), ZU_ErrParamerErr);
    });
    EXPECT_EQ(m->ExecSQL(Insert(6).c_str()), 0);
    EXPECT_FALSE(wrapper.ExecuteSQL(Insert(7).c_str()));
    int answer = -1;
    if (k.otherThread)
      OnOtherThread([&] {
        answer = k.end(*m);
        EXPECT_EQ(ErrorCode(*m), kVdoErrTransactionLost);  // nothing was committed
      });
    else {
      answer = k.end(*m);
      EXPECT_EQ(ErrorCode(*m), kVdoErrTransactionLost);
    }
    if (answer != -1) EXPECT_EQ(answer, 0);
    EXPECT_EQ(Ids(), "");

    // Ended: every thread's statements run again, in and out of a new transaction.
    EXPECT_EQ(m->ExecSQL(Insert(8).c_str()), 1);
    EXPECT_TRUE(wrapper.ExecuteSQL(Insert(9).c_str()));
    m->BeginTrans();
    OnOtherThread([&] { EXPECT_EQ(m->ExecSQL(Insert(10).c_str()), 1); });
    m->CommitTrans();
    EXPECT_EQ(ErrorCode(*m), 0);
    EXPECT_EQ(Ids(), "8,9,10");
    Close(*m);
  }
}

// COMMIT sent as text answers failure when it commits nothing.
TEST_F(TransactionTest, ACommitThatCommitsNothingFails) {
  auto m = NewManager();
  ASSERT_EQ(m->IsVdoConnOK(), 1);
  EXPECT_EQ(m->ExecSQL("COMMIT"), 0);  // no transaction open
  EXPECT_EQ(m->ExecSQL("BEGIN"), 1);
  EXPECT_EQ(m->ExecSQL(Insert(1).c_str()), 1);
  EXPECT_EQ(m->ExecSQL("select no_such_column from pg_database"), 0);
  EXPECT_EQ(m->ExecSQL("commit;"), 0);  // the server rolled the failed transaction back
  EXPECT_EQ(m->ExecSQL("BEGIN"), 1);
  EXPECT_EQ(m->ExecSQL(Insert(2).c_str()), 1);
  EXPECT_EQ(m->ExecSQL("COMMIT"), 1);
  EXPECT_EQ(Ids(), "2");
  Close(*m);
}

// The rows of a query made before a reconnect are gone: the next read fails, never ends as
// if the result were complete.
TEST_F(TransactionTest, RowsOfAQueryCutByAReconnectFailTheirNextRead) {
  ASSERT_TRUE(raw->Exec("insert into " + table + " (id) select generate_series(1, 30)"));
  auto m = NewManager();
  ASSERT_EQ(m->IsVdoConnOK(), 1);
  const std::string pid = BackendPid(*m);
  ASSERT_FALSE(pid.empty());
  CZuODBAssist bridge;
  bridge.Init(m.get(), m->GetVdoCon(), VdoDbPostgres);
  ASSERT_EQ(bridge.Query(("select id from " + table + " order by id").c_str()), ZU_ErrSuccess);
  ASSERT_EQ(bridge.GetRecordCount(), 30);
  for (int i = 1; i <= 10; ++i) {
    DataContainer row("row");
    ASSERT_EQ(bridge.GetNext(&row), ZU_ErrSuccess);
  }
  const unsigned int generation = m->Generation();
  ASSERT_TRUE(EndSession(pid));
  // Another user's statement meets the dead link; the manager rebuilds.
  EXPECT_EQ(m->ExecSQL(Insert(100).c_str()), 0);
  ASSERT_TRUE(WaitRebuilt(*m, generation));

  for (int i = 0; i < 2; ++i) {
    DataContainer row("row");
    EXPECT_EQ(bridge.GetNext(&row), ZU_ErrUnknow);
    EXPECT_EQ(row.GetMemberCount(), 0u);
  }
  EXPECT_EQ(bridge.GetRecordCount(), 30);
  // A new query reads again.
  ASSERT_EQ(bridge.Query(table.c_str(), "id = 11", ""), ZU_ErrSuccess);
  DataContainer row("row");
  EXPECT_EQ(bridge.GetNext(&row), ZU_ErrSuccess);
  int id = 0;
  EXPECT_EQ(row.GetMember("id", id), ZU_ErrSuccess);
  EXPECT_EQ(id, 11);
  bridge.Init(nullptr, nullptr, 0);
  Close(*m);
}

// A thread pool: one task begins the transaction on one worker (which may end before the
// transaction does), tasks on other workers write inside it at once, through ExecSQL or the
// record bridge, and a task on yet another worker ends it for all of them.
TEST_F(TransactionTest, AnyThreadsStatementsRunInsideTheTransactionAndAnyThreadEndsIt) {
  struct Case {
    const char* name;
    bool bridge;      // the second task writes through the record bridge, else ExecSQL
    bool firstStays;  // the first worker lives on, else it has ended (not yet joined)
    std::function<void(ManagerProbe&)> end;
    const char* ids;
  };
  const Case cases[] = {
      {"ExecSQL, CommitTrans", false, true, [](ManagerProbe& m) { m.CommitTrans(); }, "1,2,3"},
      {"bridge, RollbackTrans, first ended", true, false,
       [](ManagerProbe& m) { m.RollbackTrans(); }, "3"},
      {"bridge, COMMIT text", true, true,
       [](ManagerProbe& m) { EXPECT_EQ(m.ExecSQL("COMMIT"), 1); }, "1,2,3"},
      {"ExecSQL, ROLLBACK text, first ended", false, false,
       [](ManagerProbe& m) { EXPECT_EQ(m.ExecSQL("ROLLBACK"), 1); }, "3"},
  };
  auto m = NewManager();
  ASSERT_EQ(m->IsVdoConnOK(), 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(raw->Exec("delete from " + table));
    // The first worker is joined only at the end of the case: no later worker shares its id.
    std::atomic<bool> begun{false}, release{false};
    std::thread first([&] {
      m->BeginTrans();
      EXPECT_EQ(m->ExecSQL(Insert(1).c_str()), 1);
      begun = true;
      if (k.firstStays) WaitFor([&] { return release.load(); }, 60000);
    });
    EXPECT_TRUE(WaitFor([&] { return begun.load(); }, 10000));
    // The second worker does not wait for anybody.
    std::atomic<bool> done{false};
    std::atomic<int> result{-1};
    std::thread second([&] {
      if (k.bridge) {
        CZuODBAssist bridge;
        bridge.Init(m.get(), m->GetVdoCon(), VdoDbPostgres);
        DataContainer r("r");
        r.SetMember("id", 2);
        result = bridge.Insert(table.c_str(), &r);
      } else {
        result = m->ExecSQL(Insert(2).c_str()) == 1 ? ZU_ErrSuccess : ZU_ErrParamerErr;
      }
      done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 10000));
    second.join();
    EXPECT_EQ(result, ZU_ErrSuccess);
    EXPECT_EQ(Ids(), "");  // not committed yet
    OnOtherThread([&] {
      k.end(*m);
      EXPECT_EQ(ErrorCode(*m), 0);
    });
    EXPECT_EQ(m->ExecSQL(Insert(3).c_str()), 1);
    EXPECT_EQ(Ids(), k.ids);
    release = true;
    first.join();
  }
  Close(*m);
}

// A transaction statement that the server refuses, or that commits nothing, is told by the
// manager's GetLastError (and the connection's) with the server's text on one line.
TEST_F(TransactionTest, ATransactionStatementTheServerRefusesIsTold) {
  const std::string unique = UniqueName("tuniq");
  ASSERT_TRUE(raw->Exec("create table " + unique +
                        " (id int unique deferrable initially deferred)"));
  auto insertUnique = [&](int id) {
    return "insert into " + unique + " (id) values (" + std::to_string(id) + ")";
  };
  struct Case {
    const char* name;
    std::function<void(ManagerProbe&)> steps;  // after BeginTrans
    std::function<void(ManagerProbe&)> end;
    const char* text;  // part of the reason
  };
  const Case cases[] = {
      {"a deferred unique key refuses the commit",
       [&](ManagerProbe& m) {
         EXPECT_EQ(m.ExecSQL(insertUnique(1).c_str()), 1);
         EXPECT_EQ(m.ExecSQL(insertUnique(1).c_str()), 1);
       },
       [](ManagerProbe& m) { m.CommitTrans(); }, "duplicate key"},
      {"the same by the COMMIT text",
       [&](ManagerProbe& m) {
         EXPECT_EQ(m.ExecSQL(insertUnique(2).c_str()), 1);
         EXPECT_EQ(m.ExecSQL(insertUnique(2).c_str()), 1);
       },
       [](ManagerProbe& m) { EXPECT_EQ(m.ExecSQL("COMMIT"), 0); }, "duplicate key"},
      {"a failed insert: the server rolls back",
       [&](ManagerProbe& m) {
         EXPECT_EQ(m.ExecSQL(insertUnique(3).c_str()), 1);
         EXPECT_EQ(m.ExecSQL("insert into no_such_table_zu values (1)"), 0);
       },
       [](ManagerProbe& m) { m.CommitTrans(); }, "rolled it back"},
      {"BEGIN inside the failed transaction",
       [&](ManagerProbe& m) {
         EXPECT_EQ(m.ExecSQL("insert into no_such_table_zu values (1)"), 0);
       },
       [](ManagerProbe& m) { m.BeginTrans(); }, "aborted"},
  };
  auto m = NewManager();
  ASSERT_EQ(m->IsVdoConnOK(), 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m->BeginTrans();
    k.steps(*m);
    k.end(*m);
    std::string why;
    EXPECT_EQ(ErrorCode(*m, &why), kVdoErrTransactionRefused);
    EXPECT_NE(why.find(k.text), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    int code = 0;
    char text[512] = "";
    GetVdoLastError(m->GetVdoCon(), code, text, sizeof(text));
    EXPECT_EQ(code, kVdoErrTransactionRefused);
    EXPECT_EQ(why, text);
    // Ended (the last case rolls back its failed transaction): nothing stored, nothing told.
    m->RollbackTrans();
    EXPECT_EQ(ErrorCode(*m), 0);
    EXPECT_EQ(raw->Scalar("select count(*) from " + unique), "0");
  }
  m->BeginTrans();
  EXPECT_EQ(m->ExecSQL(insertUnique(4).c_str()), 1);
  m->CommitTrans();
  EXPECT_EQ(ErrorCode(*m), 0);
  EXPECT_EQ(raw->Scalar("select count(*) from " + unique), "1");
  Close(*m);
  raw->Exec("drop table " + unique);
}

// A registered table wrapper whose query's rows a rebuild took away fails its reads until its
// next query, never reads as a complete result.
TEST_F(TransactionTest, AWrappersRowsCutByARebuildFailUntilItsNextQuery) {
  ASSERT_TRUE(raw->Exec("insert into " + table + " (id) select generate_series(1, 3000)"));
  auto m = NewManager();
  ASSERT_EQ(m->IsVdoConnOK(), 1);
  CVdoRW wrapper;
  ASSERT_EQ(m->InitTable(&wrapper, table.c_str()), 1);
  ASSERT_EQ(wrapper.Query("", "id"), 3000);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(wrapper.MoveNext());
  const std::string pid = BackendPid(*m);
  ASSERT_FALSE(pid.empty());
  const unsigned int generation = m->Generation();
  ASSERT_TRUE(EndSession(pid));
  OnOtherThread([&] { EXPECT_EQ(m->ExecSQL(Insert(0).c_str()), 0); });
  ASSERT_TRUE(WaitRebuilt(*m, generation));

  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(wrapper.IsError());
    int code = 0;
    char text[256] = "";
    wrapper.GetLastError(code, text, sizeof(text));
    EXPECT_EQ(code, kVdoErrResultCut);
    EXPECT_NE(std::string(text).find("reconnect"), std::string::npos) << text;
    EXPECT_EQ(wrapper.GetRecordCount(), -1);
    EXPECT_TRUE(wrapper.IsReachEnd());
    EXPECT_FALSE(wrapper.MoveNext());
    EXPECT_EQ(m->IsTableOK(&wrapper), 0);
  }
  // The next query reads again.
  EXPECT_EQ(wrapper.Query("id > 2990", "id"), 10);
  EXPECT_FALSE(wrapper.IsError());
  EXPECT_EQ(wrapper.GetInt32("id"), 2991);
  EXPECT_EQ(m->IsTableOK(&wrapper), 1);
  Close(*m);
}

// The reconnect probe does not judge a link inside a transaction by a statement: after a
// failed statement under a savepoint and an error report, the healthy connection stays and
// the transaction goes on.
TEST_F(TransactionTest, TheProbeLeavesAHealthyLinkInsideAFailedTransaction) {
  auto m = NewManager();
  ASSERT_EQ(m->IsVdoConnOK(), 1);
  const unsigned int generation = m->Generation();
  m->BeginTrans();
  EXPECT_EQ(m->ExecSQL(Insert(1).c_str()), 1);
  EXPECT_EQ(m->ExecSQL("SAVEPOINT a"), 1);
  EXPECT_EQ(m->ExecSQL("insert into no_such_table_zu values (1)"), 0);
  m->VdoErrorMark();
  ASSERT_EQ(m->IsVdoConnOK(), 0);
  // The thread's next cycle probes (cycles of 1 s).
  ASSERT_TRUE(WaitFor([&] { return m->IsVdoConnOK() == 1 && m->Reconnecting() == 0; }, 20000));
  EXPECT_EQ(m->Generation(), generation);
  EXPECT_EQ(m->ExecSQL("ROLLBACK TO SAVEPOINT a"), 1);
  EXPECT_EQ(m->ExecSQL(Insert(2).c_str()), 1);
  m->CommitTrans();
  EXPECT_EQ(ErrorCode(*m), 0);
  EXPECT_EQ(Ids(), "1,2");
  Close(*m);
}

// Which statement texts begin or end a transaction for the manager and the backend.
TEST(TransactionWordTest, OnlyWholeTransactionStatementsCount) {
  struct Case {
    const char* sql;
    zusql::TxWord word;
  };
  const Case cases[] = {
      {"BEGIN", zusql::kTxBegin},
      {"  begin work ;", zusql::kTxBegin},
      {"BEGIN ISOLATION LEVEL SERIALIZABLE", zusql::kTxBegin},
      {"start transaction read only", zusql::kTxBegin},
      {"COMMIT", zusql::kTxCommit},
      {"commit;", zusql::kTxCommit},
      {"End Transaction", zusql::kTxCommit},
      {"COMMIT\n\tWORK", zusql::kTxCommit},
      {"ROLLBACK", zusql::kTxRollback},
      {"abort", zusql::kTxRollback},
      {"rollback to savepoint a", zusql::kTxNone},
      {"commit and chain", zusql::kTxNone},
      {"commit prepared 'x'", zusql::kTxNone},
      {"insert into t values (1); commit", zusql::kTxNone},
      {"commit; begin", zusql::kTxNone},
      {"committed", zusql::kTxNone},
      {"beginning", zusql::kTxNone},
      {"select 'commit'", zusql::kTxNone},
      {"", zusql::kTxNone},
      {nullptr, zusql::kTxNone},
  };
  for (const Case& k : cases)
    EXPECT_EQ(zusql::TransactionWord(k.sql), k.word) << (k.sql ? k.sql : "(null)");
}

}  // namespace
