// The connection functions, the table wrapper and the manager over the PostgreSQL backend,
// which the loader binds as "libpesgar.so", against the shared throwaway cluster.

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "PesgarTestUtil.h"
#include "SkarnTestUtil.h"
#include "ZuPgCluster.h"
#include "database/ZuMultiPlateVdo.h"
#include "database/ZuVdoManager.h"

using zu::test::ManagerProbe;
using zu::test::PgCluster;
using zu::test::RawPg;
using zu::test::UniqueName;
using zu::test::WaitFor;

namespace {

class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pg = PgCluster::Read();
    if (!pg.available) GTEST_SKIP() << pg.reason;
    raw = std::make_unique<RawPg>(pg.ConnText());
    ASSERT_TRUE(raw->Ok()) << raw->Error();
    table = UniqueName("skarn");
    ASSERT_TRUE(raw->Exec("create table " + table +
                          " (id int primary key, name varchar(32), at timestamp)"));
  }
  void TearDown() override {
    if (raw) raw->Exec("drop table if exists " + table);
  }
  HVDOCon Open() {
    return OpenVdoConnection(VdoDbPostgres, pg.ServerText().c_str(), pg.database.c_str(),
                             pg.user.c_str(), pg.password.c_str());
  }
  void InitManager() {
    m.Init(VdoDbPostgres, pg.ServerText(), pg.database, pg.user, pg.password);
  }
  // Writes one row through the wrapper; true when the backend reports no error.
  static bool AddRow(CVdoRW& rw, int id, const char* name) {
    rw.AddNewBegin();
    rw.PutInt32("id", id);
    rw.PutString("name", name);
    rw.AddNewEnd();
    return !rw.IsError();
  }
  PgCluster pg;
  std::unique_ptr<RawPg> raw;
  std::string table;
  ManagerProbe m;
};

TEST_F(PgTest, ConnectionFunctions) {
  HVDOCon con = Open();
  ASSERT_NE(con, nullptr);
  int code = 42;
  char text[16] = "-";
  GetVdoLastError(con, code, text, sizeof(text));  // the backend keeps no connection errors
  EXPECT_EQ(code, 42);
  CVdoConnectionEX ex;
  ASSERT_TRUE(ex.Init(con));
  EXPECT_TRUE(ex.ExecSQL(("insert into " + table + " (id) values (1)").c_str()));
  CloseVdoConnection(con);
  EXPECT_EQ(raw->Scalar("select count(*) from " + table), "1");

  EXPECT_EQ(OpenVdoConnection(VdoDbPostgres, pg.ServerText().c_str(), pg.database.c_str(),
                              pg.user.c_str(), "wrong password"),
            nullptr);
  HVDOCon ex2 = OpenVdoConnectionEx(VdoDbPostgres, pg.ConnText().c_str());
  EXPECT_NE(ex2, nullptr);
  CloseVdoConnection(ex2);
}

TEST_F(PgTest, EveryTypeIsServedByTheLoadedPostgresBackend) {
  HVDOCon con = VdoCreateConnection(VdoDbPostgres);
  ASSERT_NE(con, nullptr);
  // An Oracle request gets a PostgreSQL connection, which refuses to open for code 2.
  HVDOCon oracle = VdoCreateConnection(VdoDbOracle);
  ASSERT_NE(oracle, nullptr);
  EXPECT_FALSE(static_cast<IVdoConnection*>(oracle)->OpenVdoConnection(
      VdoDbOracle, pg.ServerText().c_str(), pg.database.c_str(), pg.user.c_str(),
      pg.password.c_str()));
  EXPECT_EQ(OpenVdoConnection(VdoDbOracle, pg.ServerText().c_str(), pg.database.c_str(),
                              pg.user.c_str(), pg.password.c_str()),
            nullptr);
  HVDOCon unknown = VdoCreateConnection(7);
  EXPECT_NE(unknown, nullptr);
  VdoDestoryConnection(unknown, 7);
  VdoDestoryConnection(oracle, VdoDbOracle);
  VdoDestoryConnection(con, VdoDbPostgres);
}

TEST_F(PgTest, ManagerTablesStatementsAndTransactions) {
  m.Fast(2, 5);
  InitManager();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  CVdoRW t;
  ASSERT_EQ(m.InitTable(&t, table.c_str()), 1);
  EXPECT_EQ(m.GetTable(table.c_str()), &t);
  EXPECT_TRUE(AddRow(t, 1, "one"));
  EXPECT_TRUE(AddRow(t, 2, "two"));
  EXPECT_EQ(t.Query("id > 0", "id"), 2);
  char name[16] = "";
  t.GetString("name", name, sizeof(name));
  EXPECT_STREQ(name, "one");
  EXPECT_EQ(m.IsTableOK(&t), 1);

  // Transactions and statements through the manager.
  m.BeginTrans();
  EXPECT_EQ(m.ExecSQL(("insert into " + table + " (id) values (3)").c_str()), 1);
  m.RollbackTrans();
  m.BeginTrans();
  EXPECT_EQ(m.ExecSQL(("insert into " + table + " (id) values (4)").c_str()), 1);
  m.CommitTrans();
  EXPECT_EQ(raw->Scalar("select string_agg(id::text, ',' order by id) from " + table), "1,2,4");
  EXPECT_EQ(m.ExecSQL("select no_such_column from pg_database"), 0);
  EXPECT_STREQ(m.GetLastSQL(), "select no_such_column from pg_database");

  // A date literal of the manager's dialect is accepted by the server.
  ZuSystemTime at;
  memset(&at, 0, sizeof(at));
  at.wYear = 2024;
  at.wMonth = 2;
  at.wDay = 29;
  at.wHour = 23;
  at.wMinute = 59;
  at.wSecond = 58;
  at.wMilliseconds = 120;
  EXPECT_EQ(m.ExecSQL(("update " + table + " set at = " + m.MakeTimeStampStr(at) +
                       " where id = 1").c_str()), 1);
  EXPECT_EQ(raw->Scalar("select at from " + table + " where id = 1"), "2024-02-29 23:59:58.12");
  EXPECT_EQ(raw->Scalar("select count(*) from " + table + " where at = " + m.MakeDateStr(at)),
            "0");
  EXPECT_EQ(raw->Scalar("select count(*) from " + table + " where at > " + m.MakeDateStr(at)),
            "1");

  // A failed statement makes the table not OK (the backend's code is 130, not a lost link).
  EXPECT_FALSE(t.ExecuteSQL("insert into no_such_table values (1)"));
  EXPECT_EQ(m.IsTableOK(&t), 0);
  int code = 0;
  char text[256] = "";
  t.GetLastError(code, text, sizeof(text));
  EXPECT_EQ(code, 130);
  // Also when the failed statement is longer than the manager's 128-byte buffer.
  CVdoRW longer;
  ASSERT_EQ(m.InitTable(&longer, "no_such_table"), 1);
  EXPECT_EQ(m.IsTableOK(&longer), 1);
  std::string names(200, 'x');
  EXPECT_FALSE(longer.ExecuteSQL(("insert into no_such_table values ('" + names + "')").c_str()));
  EXPECT_EQ(m.IsTableOK(&longer), 0);

  // A marked error is probed with the system-table statement and cleared without a rebuild.
  m.VdoErrorMark();
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  EXPECT_EQ(m.GetTable(table.c_str()), nullptr);
  ASSERT_TRUE(WaitFor([&] { return m.IsVdoConnOK() == 1; }, 10000));
  EXPECT_EQ(m.ReconnectStart().wYear, 0);  // no rebuild started
  EXPECT_STREQ(m.GetLastSQL(), "select count(*) from pg_database");
  EXPECT_EQ(m.GetTable(table.c_str()), &t);

  m.UnInitTables();
  m.UnInit();
  EXPECT_EQ(m.GetVdoCon(), nullptr);
  EXPECT_EQ(t.m_hVdoSet, nullptr);
}

// A database name of libpq pairs may add settings, but never say where or as whom to log in:
// the server text and the manager's arguments give those. A refused name contacts no server.
TEST_F(PgTest, DatabaseNamesThatSayWhereOrAsWhomToLogInAreRefused) {
  // The server text names a port where nothing listens: a name that reaches the cluster
  // anyway has sent the login elsewhere.
  const std::string dead = pg.host + ":1";
  const std::string db = "dbname=" + pg.database;
  struct Case {
    const char* keyword;
    std::string name;
  };
  const Case cases[] = {
      {"port", db + " port=" + pg.port},
      {"hostaddr", db + " hostaddr=" + pg.host + " port=" + pg.port},
      {"host", db + " host=" + pg.host + " port=" + pg.port},
      {"user", db + " user=" + pg.adminUser},
      {"password", db + " password='" + pg.adminPassword + "'"},
      {"passfile", db + " passfile=/nonexistent/pgpass"},
      {"service", db + " service=zu_no_such_service"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zu::test::StreamCapture err(2);
    err.Start();
    HVDOCon con = OpenVdoConnection(VdoDbPostgres, dead.c_str(), k.name.c_str(),
                                    pg.user.c_str(), pg.password.c_str());
    std::string text = err.Stop();
    EXPECT_EQ(con, nullptr);
    if (con) CloseVdoConnection(con);
    EXPECT_NE(text.find(std::string("may not carry ") + k.keyword), std::string::npos) << text;
  }
  // Other settings in the name still reach the real server of the server text.
  std::string name = db + " options='-c search_path=public' application_name=zu_name_test";
  HVDOCon con = OpenVdoConnection(VdoDbPostgres, pg.ServerText().c_str(), name.c_str(),
                                  pg.user.c_str(), pg.password.c_str());
  EXPECT_NE(con, nullptr);
  CloseVdoConnection(con);
  // Through the manager, as a name read from a configuration file would come.
  m.Init(VdoDbPostgres, dead, db + " port=" + pg.port, pg.user, pg.password);
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  EXPECT_EQ(m.GetVdoCon(), nullptr);
  m.UnInit();
}

// Names that pass the check but whose text would swallow what follows it in a composed
// connect text (a trailing backslash escapes the blank before the user pair): the login
// still goes to the server text's server as the caller's user with the caller's password.
TEST_F(PgTest, NothingInADatabaseNameChangesWhereOrAsWhomTheLoginGoes) {
  const std::string db = "dbname=" + pg.database;
  struct Case {
    std::string name;
    const char* application;  // application_name the session reports (null: not looked at)
  };
  const Case cases[] = {
      {db + " application_name=x\\", "x"},  // libpq drops a backslash at the end
      {db + " application_name=x\\\\", "x\\"},
      {db + " application_name='a b'", "a b"},
      {pg.database, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HVDOCon con = OpenVdoConnection(VdoDbPostgres, pg.ServerText().c_str(), k.name.c_str(),
                                    pg.user.c_str(), pg.password.c_str());
    ASSERT_NE(con, nullptr);
    CVdoRW rw;
    ASSERT_TRUE(rw.CreateVdoSet(con, ""));
    rw.OpenRW("select current_user::text as who, current_database()::text as db, "
              "current_setting('application_name') as app, "
              "coalesce(inet_server_port(), 0) as port");
    ASSERT_EQ(rw.GetRecordCount(), 1);
    char who[128] = "", name[128] = "", app[128] = "";
    rw.GetString("who", who, sizeof(who));
    rw.GetString("db", name, sizeof(name));
    rw.GetString("app", app, sizeof(app));
    EXPECT_EQ(who, pg.user);
    EXPECT_EQ(name, pg.database);
    if (k.application) EXPECT_EQ(std::string(app), k.application);
    EXPECT_EQ(std::to_string(rw.GetInt32("port")), pg.port);
    rw.DestroyVdoSet();
    CloseVdoConnection(con);
  }
}

// libpq's messages of several lines (a lost link's) reach GetLastError as one line.
TEST_F(PgTest, ALostLinksMessageIsOneLine) {
  HVDOCon con = Open();
  ASSERT_NE(con, nullptr);
  CVdoRW rw;
  ASSERT_TRUE(rw.CreateVdoSet(con, ""));
  rw.OpenRW("select pg_backend_pid() as pid");
  ASSERT_EQ(rw.GetRecordCount(), 1);
  const std::string pid = std::to_string(rw.GetInt32("pid"));
  rw.DestroyVdoSet();
  RawPg admin(pg.AdminConnText());
  ASSERT_EQ(admin.Scalar("select pg_terminate_backend(" + pid + ")"), "t");
  ASSERT_TRUE(WaitFor(
      [&] {
        return admin.Scalar("select count(*) from pg_stat_activity where pid = " + pid) == "0";
      },
      20000));
  CVdoConnectionEX ex;
  ex.Init(con);
  EXPECT_FALSE(ex.ExecSQL("select 1"));
  int code = 0;
  char text[512] = "";
  GetVdoLastError(con, code, text, sizeof(text));
  EXPECT_EQ(code, 1);
  EXPECT_GT(strlen(text), 0u);
  EXPECT_EQ(strchr(text, '\n'), nullptr) << text;
  EXPECT_EQ(strchr(text, '\t'), nullptr) << text;
  CloseVdoConnection(con);
}

}  // namespace
