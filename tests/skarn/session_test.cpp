// Session settings that an application changes through the manager's statements (RESET ALL,
// DISCARD ALL, SET), on a database whose own default reads backslashes as escapes
// (standard_conforming_strings off) and whose encoding is UTF8. Every path that writes quoted
// texts (the record bridge, the statement builder's text through ExecSQL, a table's new row)
// must store each value byte for byte: the connection puts its settings back first. Rows are
// looked at with psql, never through the library.

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "PesgarTestUtil.h"
#include "SkarnTestUtil.h"
#include "ZuPgCluster.h"
#include "ZuTestSupport.h"
#include "database/ZuMultiPlateVdo.h"
#include "database/ZuODBAssist.h"
#include "database/ZuStmtPrepareInsertAddUpdate.h"
#include "database/ZuVdoManager.h"
#include "types/ZuDataContainer.h"

using zu::test::Gbk;
using zu::test::ManagerProbe;
using zu::test::PgCluster;
using zu::test::Psql;
using zu::test::UniqueName;

namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pg = PgCluster::Read();
    if (!pg.available) GTEST_SKIP() << pg.reason;
    db = UniqueName("session");
    ASSERT_NE(Admin("create database " + db + " owner " + pg.user +
                    " template template0 encoding 'UTF8'"),
              "<psql failed>");
    created = true;
    ASSERT_NE(Admin("alter database " + db + " set standard_conforming_strings = off"),
              "<psql failed>");
    ASSERT_NE(InDb("create table victim (id int); create table t (id int, s text)"),
              "<psql failed>");
    ASSERT_EQ(InDb("show standard_conforming_strings"), "off");
    m.Init(VdoDbPostgres, pg.ServerText(), db, pg.user, pg.password);
    ASSERT_EQ(m.IsVdoConnOK(), 1);
    bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);
  }
  void TearDown() override {
    if (!pg.available) return;
    m.UnInitTables();
    m.UnInit();
    if (created)
      Psql(pg, "drop database if exists " + db + " with (force)", "UTF8", "postgres", true);
  }
  std::string Admin(const std::string& sql) { return Psql(pg, sql, "UTF8", "postgres", true); }
  std::string InDb(const std::string& sql) { return Psql(pg, sql, "UTF8", db); }

  PgCluster pg;
  std::string db;
  bool created = false;
  ManagerProbe m;
  CZuODBAssist bridge;
};

TEST_F(SessionTest, TextsAreStoredByteForByteAfterTheApplicationResetsTheSession) {
  // Values that end their quotes early where backslashes escape, and GBK text that a UTF8
  // session would store as other characters.
  const std::string sneaky = "\\'); drop table victim; --";
  const std::string chinese = u8"茅英 \\ 中文";
  struct Path {
    const char* name;
    std::function<bool(int id, const std::string& text)> write;
  };
  CVdoRW listed;
  ASSERT_EQ(m.InitTable(&listed, "t"), 1);
  const Path paths[] = {
      {"one record through the bridge",
       [&](int id, const std::string& text) {
         DataContainer r("r");
         r.SetMember("id", id);
         r.SetMember("s", text);
         return bridge.Insert("t", &r) == ZU_ErrSuccess;
       }},
      {"many records through the bridge",
       [&](int id, const std::string& text) {
         DataContainer r("r");
         r.SetMember("id", id);
         r.SetMember("s", text);
         IDataContainer* many[] = {&r};
         return bridge.Insert("t", many, 1) == ZU_ErrSuccess;
       }},
      {"statement builder text through ExecSQL",
       [&](int id, const std::string& text) {
         CStmtPrepareInsertAddUpdate b("t", VdoDbPostgres);
         b.AddColumn("id");
         b.AddColumn("s");
         b.AppendValue(id);
         b.AppendValue(text.c_str(), -1, "'");
         return m.ExecSQL(b.GetInsertSQL().c_str()) == 1;
       }},
      {"a listed table's new row",
       [&](int id, const std::string& text) {
         listed.AddNewBegin();
         listed.PutInt32("id", id);
         listed.PutString("s", text.c_str());
         listed.AddNewEnd();
         return !listed.IsError();
       }},
  };
  const char* const resets[] = {"RESET ALL", "DISCARD ALL", "set standard_conforming_strings = off"};
  int id = 0;
  for (const char* reset : resets) {
    for (const Path& path : paths) {
      for (const std::string& utf8 : {sneaky, chinese}) {
        SCOPED_TRACE(std::string(reset) + ", " + path.name + ", " + utf8);
        ASSERT_EQ(m.ExecSQL(reset), 1);
        ++id;
        EXPECT_TRUE(path.write(id, Gbk(utf8.c_str())));
        EXPECT_EQ(InDb("select s from t where id = " + std::to_string(id)), utf8);
      }
    }
  }
  EXPECT_EQ(InDb("select count(*) from t"), std::to_string(id));
  EXPECT_EQ(InDb("select count(*) from victim"), "0");
  // The session's settings after the last write are the connection's own again.
  ASSERT_EQ(m.ExecSQL("RESET ALL"), 1);
  CZuODBAssist reader;
  reader.Init(&m, m.GetVdoCon(), VdoDbPostgres);
  ASSERT_EQ(reader.Query("select current_setting('standard_conforming_strings') as scs, "
                         "current_setting('client_encoding') as enc"),
            ZU_ErrSuccess);
  DataContainer row("row");
  ASSERT_EQ(reader.GetNext(&row), ZU_ErrSuccess);
  auto text = [&](const char* name) {
    char* p = nullptr;
    unsigned int size = 0;
    if (row.GetMember(name, p, size) != ZU_ErrSuccess || !p) return std::string("<missing>");
    return std::string(p, strnlen(p, size));
  };
  EXPECT_EQ(text("scs"), "on");
  EXPECT_EQ(text("enc"), "GBK");
}

}  // namespace

namespace {

// Values are read back from the server's text. Whatever forms the database, the role or a
// statement of the application asks the server to write dates, intervals and numbers in, the
// record set reads the stored values; a value it cannot read fails the read.
class ValueFormTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(InDb("create table v (id int, d date, ts timestamp, tm time, iv interval, "
                   "r real, dp double precision); "
                   "insert into v values (1, '2024-03-11', '2024-03-11 13:45:30', '13:45:30', "
                   "'1 day 02:03:04', 123456.79, 1234567.8912345678)"),
              "<psql failed>");
  }
  // Opens the manager again: a new connection takes the database's defaults.
  void Reopen() {
    m.UnInitTables();
    m.UnInit();
    m.Init(VdoDbPostgres, pg.ServerText(), db, pg.user, pg.password);
    ASSERT_EQ(m.IsVdoConnOK(), 1);
    bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);
  }
  static std::string Text(DataContainer& row, const char* name) {
    char* p = nullptr;
    unsigned int size = 0;
    if (row.GetMember(name, p, size) != ZU_ErrSuccess || !p) return "<missing>";
    return std::string(p, strnlen(p, size));
  }
  static std::string TimeText(const ZuSystemTime& t) {
    char text[64];
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    return text;
  }
  // Reads the row through the record bridge and through a table of the manager.
  void ExpectStoredValues() {
    ASSERT_EQ(bridge.Query("select d, ts, tm, iv, r from v where id = 1"), ZU_ErrSuccess);
    DataContainer row("row");
    ASSERT_EQ(bridge.GetNext(&row), ZU_ErrSuccess);
    ZuSystemTime d, tm;
    memset(&d, 0, sizeof(d));
    memset(&tm, 0, sizeof(tm));
    EXPECT_EQ(row.GetMember("d", d), ZU_ErrSuccess);
    EXPECT_EQ(TimeText(d), "2024-03-11 00:00:00");
    EXPECT_EQ(row.GetMember("tm", tm), ZU_ErrSuccess);
    EXPECT_EQ(TimeText(tm), "0000-00-00 13:45:30");
    EXPECT_EQ(Text(row, "ts"), "2024-03-11 13:45:30");
    EXPECT_EQ(Text(row, "iv"), "1 day 02:03:04");
    float r = 0;
    EXPECT_EQ(row.GetMember("r", r), ZU_ErrSuccess);
    EXPECT_EQ(r, 123456.79f);

    CVdoRW t;
    ASSERT_EQ(m.InitTable(&t, "v"), 1);
    ASSERT_EQ(t.Query("id = 1", ""), 1);
    EXPECT_EQ(TimeText(t.GetTime("d")), "2024-03-11 00:00:00");
    EXPECT_EQ(t.GetDouble("dp"), 1234567.8912345678);
    EXPECT_EQ(t.GetFloat("r"), 123456.79f);
    EXPECT_FALSE(t.IsError());
    m.UnInitStoreProc(&t);
  }
};

TEST_F(ValueFormTest, ValuesReadRightWhateverFormsTheDatabaseOrTheApplicationSets) {
  // The database's own defaults hold from the first open, with no statement at all.
  ASSERT_NE(Admin("alter database " + db + " set DateStyle = 'SQL, DMY'"), "<psql failed>");
  ASSERT_NE(Admin("alter database " + db + " set IntervalStyle = 'iso_8601'"), "<psql failed>");
  ASSERT_NE(Admin("alter database " + db + " set extra_float_digits = -3"), "<psql failed>");
  ASSERT_NO_FATAL_FAILURE(Reopen());
  {
    SCOPED_TRACE("database defaults");
    ExpectStoredValues();
  }
  const char* const forms[] = {
      "set DateStyle = 'SQL, DMY'",
      "set DateStyle = 'German'",
      "set DateStyle = 'Postgres, MDY'",
      "set IntervalStyle = 'sql_standard'",
      "set extra_float_digits = -3",
      "select set_config('extra_float_digits', '-3', false)",
      "RESET ALL",  // back to the database's defaults
      "set DateStyle = 'German'; set extra_float_digits = -3; set IntervalStyle = 'iso_8601'",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    ASSERT_EQ(m.ExecSQL(form), 1);
    ExpectStoredValues();
  }
  // Writes stay right under another DateStyle too.
  ASSERT_EQ(m.ExecSQL("set DateStyle = 'SQL, DMY'"), 1);
  CVdoRW t;
  ASSERT_EQ(m.InitTable(&t, "v"), 1);
  t.AddNewBegin();
  t.PutInt32("id", 2);
  ZuSystemTime when;
  memset(&when, 0, sizeof(when));
  when.wYear = 2024;
  when.wMonth = 3;
  when.wDay = 11;
  t.PutTime("d", when);
  t.AddNewEnd();
  EXPECT_FALSE(t.IsError());
  m.UnInitStoreProc(&t);
  EXPECT_EQ(InDb("select to_char(d, 'YYYY-MM-DD') from v where id = 2"), "2024-03-11");
}

TEST_F(ValueFormTest, ADateTheSetCannotReadFailsTheReadInsteadOfGivingAWrongDate) {
  ASSERT_NE(InDb("insert into v (id, d) values (2, 'infinity'), (3, '12024-03-11'), "
                 "(4, '0044-03-15 BC'), (5, NULL)"),
            "<psql failed>");
  for (int id : {2, 3, 4}) {
    SCOPED_TRACE(id);
    const std::string where = "id = " + std::to_string(id);
    ASSERT_EQ(bridge.Query(("select id, d from v where " + where).c_str()), ZU_ErrSuccess);
    DataContainer row("row");
    EXPECT_EQ(bridge.GetNext(&row), ZU_ErrUnknow);
    EXPECT_EQ(row.GetMemberCount(), 0u);  // nothing of the row is stored
    EXPECT_EQ(bridge.GetNext(&row), ZU_ErrUnknow);  // the row stays current

    CVdoRW t;
    ASSERT_EQ(m.InitTable(&t, "v"), 1);
    ASSERT_EQ(t.Query(where.c_str(), ""), 1);
    EXPECT_EQ(TimeText(t.GetTime("d")), "0000-00-00 00:00:00");
    EXPECT_TRUE(t.IsError());
    int code = 0;
    char why[256] = "";
    t.GetLastError(code, why, sizeof(why));
    EXPECT_EQ(code, kVdoErrValue);
    EXPECT_NE(std::string(why).find("not a time"), std::string::npos) << why;
    t.GetTime("id");  // no time either
    EXPECT_TRUE(t.IsError());
    // A time read that succeeds clears it.
    ASSERT_EQ(t.Query("id = 1", ""), 1);
    EXPECT_EQ(TimeText(t.GetTime("d")), "2024-03-11 00:00:00");
    EXPECT_FALSE(t.IsError());
    m.UnInitStoreProc(&t);
  }
  // NULL is no failure: the zero time, and the row reads.
  ASSERT_EQ(bridge.Query("select id, d from v where id = 5"), ZU_ErrSuccess);
  DataContainer row("row");
  EXPECT_EQ(bridge.GetNext(&row), ZU_ErrSuccess);
}

}  // namespace
