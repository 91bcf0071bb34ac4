// Transactions and result sets of the manager's users against the shared cluster: what a
// reconnect does to a transaction and to a query's rows, and how threads share the one
// connection while one of them has a transaction open. A reconnect is caused by ending the
// manager's own server session (pg_terminate_backend of its process id), which leaves every
// other session of the cluster alone.

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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

// The application's transaction meets a reconnect: its statements fail from then on, a COMMIT
// sent as text fails, nothing of it is stored, and CommitTrans ends it.
TEST_F(TransactionTest, ATransactionCutByAReconnectFailsUntilTheApplicationEndsIt) {
  struct Case {
    const char* name;
    // What makes the manager rebuild after the session ended.
    std::function<void(ManagerProbe&)> notice;
  };
  const Case cases[] = {
      {"its own statement meets the dead link",
       [this](ManagerProbe& m) { EXPECT_EQ(m.ExecSQL(Insert(3).c_str()), 0); }},
      {"another user reports the failure",
       [](ManagerProbe& m) { m.VdoErrorMark(); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(raw->Exec("delete from " + table));
    auto m = NewManager();
    ASSERT_EQ(m->IsVdoConnOK(), 1);
    const std::string pid = BackendPid(*m);
    ASSERT_FALSE(pid.empty());
    m->BeginTrans();
    EXPECT_EQ(m->ExecSQL(Insert(1).c_str()), 1);
    EXPECT_EQ(m->ExecSQL(Insert(2).c_str()), 1);
    const unsigned int generation = m->Generation();
    ASSERT_TRUE(EndSession(pid));
    k.notice(*m);
    ASSERT_TRUE(WaitRebuilt(*m, generation));

    // The connection is new and runs statements, but not this transaction's.
    EXPECT_EQ(m->ExecSQL(Insert(3).c_str()), 0);
    std::string why;
    EXPECT_EQ(ErrorCode(*m, &why), kVdoErrTransactionLost);
    EXPECT_NE(why.find("transaction lost"), std::string::npos) << why;
    EXPECT_EQ(m->ExecSQL("COMMIT"), 0);
    m->CommitTrans();
    EXPECT_EQ(ErrorCode(*m), kVdoErrTransactionLost);  // nothing was committed
    EXPECT_EQ(Ids(), "");

    // Ended: the thread's statements run again, in and out of a new transaction.
    EXPECT_EQ(m->ExecSQL(Insert(4).c_str()), 1);
    m->BeginTrans();
    EXPECT_EQ(m->ExecSQL(Insert(5).c_str()), 1);
    m->CommitTrans();
    EXPECT_EQ(Ids(), "4,5");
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

// While one thread has a transaction open, another thread's statement waits until it ends
// and never joins it: a rollback undoes only the owner's rows.
TEST_F(TransactionTest, AnotherThreadsStatementWaitsForTheTransactionToEnd) {
  struct Case {
    const char* name;
    bool bridge;  // the other thread writes through the record bridge, else ExecSQL
    bool commit;  // the owner commits, else rolls back
    const char* ids;
  };
  const Case cases[] = {
      {"bridge insert, rollback", true, false, "2"},
      {"bridge insert, commit", true, true, "1,2"},
      {"ExecSQL, rollback", false, false, "2"},
      {"ExecSQL, commit", false, true, "1,2"},
  };
  auto m = NewManager();
  ASSERT_EQ(m->IsVdoConnOK(), 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(raw->Exec("delete from " + table));
    m->BeginTrans();
    ASSERT_EQ(m->ExecSQL(Insert(1).c_str()), 1);
    std::atomic<bool> done{false};
    std::atomic<int> result{-1};
    std::thread other([&] {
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
    // The other thread's statement is held while the transaction is open.
    EXPECT_FALSE(WaitFor([&] { return done.load(); }, 300));
    if (k.commit)
      m->CommitTrans();
    else
      m->RollbackTrans();
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 10000));
    other.join();
    EXPECT_EQ(result, ZU_ErrSuccess);
    EXPECT_EQ(Ids(), k.ids);
  }
  Close(*m);
}

// A transaction that its own statement found lost holds no other thread back.
TEST_F(TransactionTest, ALostTransactionHoldsNoOtherThreadBack) {
  auto m = NewManager();
  ASSERT_EQ(m->IsVdoConnOK(), 1);
  const std::string pid = BackendPid(*m);
  ASSERT_FALSE(pid.empty());
  m->BeginTrans();
  ASSERT_EQ(m->ExecSQL(Insert(1).c_str()), 1);
  ASSERT_TRUE(EndSession(pid));
  EXPECT_EQ(m->ExecSQL(Insert(2).c_str()), 0);  // the owner finds the link lost
  std::atomic<bool> stored{false};
  std::thread other([&] {
    // Tried again as a program does until the manager has its connection back.
    stored = WaitFor(
        [&] {
          if (m->ExecSQL(Insert(3).c_str()) == 1) return true;
          usleep(20000);  // a program's pace
          return false;
        },
        20000);
  });
  other.join();
  EXPECT_TRUE(stored.load());
  EXPECT_EQ(Ids(), "3");
  m->RollbackTrans();
  EXPECT_EQ(m->ExecSQL(Insert(4).c_str()), 1);
  EXPECT_EQ(Ids(), "3,4");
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
