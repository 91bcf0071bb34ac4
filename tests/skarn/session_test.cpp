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
