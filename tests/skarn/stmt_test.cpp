// The statement builder: insert and update texts, literal cuts of GBK texts, and the texts run
// on the shared PostgreSQL cluster.

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PesgarTestUtil.h"
#include "SkarnTestUtil.h"
#include "ZuPgCluster.h"
#include "ZuTestSupport.h"
#include "ZuTimeTestUtil.h"
#include "database/ZuStmtPrepareInsertAddUpdate.h"
#include "database/ZuVdoManager.h"

using zu::test::Gbk;
using zu::test::ManagerProbe;
using zu::test::PgCluster;
using zu::test::Psql;
using zu::test::UniqueName;

using zu::test::SystemTime;

namespace {

using Builder = CStmtPrepareInsertAddUpdate;

// Validity and text are checked apart because GetInsertSQL builds a text even for a statement that
// IsInsertSQLValid rejects: two columns with one value give "insert into T(a,b) values( 1)" and
// false. Columns alone give no text at all. Code that runs the text therefore has to ask for
// validity first.
TEST(StmtBuilderTest, InsertTexts) {
  struct Case {
    const char* name;
    std::function<void(Builder&)> fill;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"nothing appended", [](Builder&) {}, "", false},
      {"columns without values", [](Builder& b) { b.AddColumn("a"); }, "", false},
      {"two columns and values of every kind",
       [](Builder& b) {
         b.AddColumn("a");
         b.AddColumn("b");
         b.AddColumn("c");
         b.AddColumn("d");
         b.AddColumn("e");
         // Each kind has its own literal form: the int is bare, the bool is a quoted word, the
         // float gets six decimals (2.5 becomes 2.500000) and the time is quoted down to the
         // millisecond, so a last argument of 6 becomes .006.
         b.AppendValue(1);
         b.AppendValue("x", -1, "'");
         b.AppendValue(true);
         b.AppendValue(2.5f);
         b.AppendValue(SystemTime(2024, 1, 2, 3, 4, 5, 6));
       },
       "insert into T(a,b,c,d,e) values( 1,'x','true',2.500000,'2024-01-02 03:04:05.006')", true},
      {"values without columns",
       [](Builder& b) {
         // Without AddColumn the parenthesised column list is left out, and there is no column
         // count for the values to match.
         b.AppendValue(false);
         b.AppendValue(-7);
       },
       "insert into T values( 'false',-7)", true},
      {"two columns and one value",
       [](Builder& b) {
         b.AddColumn("a");
         b.AddColumn("b");
         b.AppendValue(1);
       },
       "insert into T(a,b) values( 1)", false},
      {"quotes are doubled inside the quote wrapper",
       [](Builder& b) { b.AppendValue("O'Brien'); drop table t; --", -1, "'"); },
       "insert into T values( 'O''Brien''); drop table t; --')", true},
      {"an empty wrapper keeps the caller's expression",
       [](Builder& b) { b.AppendValue("now()", -1, ""); }, "insert into T values( now())", true},
      {"a null wrapper is empty", [](Builder& b) { b.AppendValue("x'y", -1, nullptr); },
       "insert into T values( x'y)", true},
      {"another wrapper is written as it stands",
       [](Builder& b) { b.AppendValue("a", -1, "\""); }, "insert into T values( \"a\")", true},
      {"null texts and columns add nothing",
       [](Builder& b) {
         b.AddColumn(nullptr);
         // A null text leaves no NULL in its place. Together with the ignored null column this
         // makes 3 the only value of a statement without a column list.
         b.AppendValue(nullptr, -1, "'");
         b.AppendValue(3);
       },
       "insert into T values( 3)", true},
  };
  for (const Case& k : cases) {
    Builder b("T", VdoDbPostgres);
    k.fill(b);
    EXPECT_EQ(b.IsInsertSQLValid(), k.valid) << k.name;
    EXPECT_EQ(b.GetInsertSQL(), k.text) << k.name;
  }
  // A null table name is written as an empty one, hence the two blanks between "into" and
  // "values".
  Builder nullTable(nullptr, VdoDbPostgres);
  nullTable.AppendValue(1);
  EXPECT_EQ(nullTable.GetInsertSQL(), "insert into  values( 1)");
}

// The bytes of an appended text that remain after the cut.
std::string Kept(const std::string& text, int limit) {
  Builder b("T", VdoDbPostgres);
  // The empty wrapper neither adds nor doubles quotes, so what stands between the head and the
  // closing parenthesis is exactly the bytes that the cut left.
  b.AppendValue(text.c_str(), limit, "");
  std::string sql = b.GetInsertSQL();
  const std::string head = "insert into T values( ";
  return sql.substr(head.size(), sql.size() - head.size() - 1);
}

// A limit of -1 keeps the whole text, 1 to 1020 cut at that byte, and the other limits tried (0,
// 1021, -5) cut at 1021. A cut that falls behind a lead byte takes the trail byte too. With gbk
// and limit 9, the ninth byte is a lead, so 10 bytes stay; with limit 0, byte 1021 is a lead, so
// 1022 stay.
TEST(StmtBuilderTest, CutsKeepWholeGbkCharacters) {
  // The trail byte D0 also lies in the range of lead bytes, so the last byte alone cannot tell
  // whether a cut splits a character; its position counted from the start of the text decides.
  const std::string zhong = "\xD6\xD0";          // a GBK character
  const std::string backslashTrail = "\x95\x5C";  // one whose trail byte is a backslash
  std::string ascii(2000, 'a');
  std::string gbk;
  while (gbk.size() < 2000) gbk += zhong;
  // The leading "a" shifts each pair by one byte, which turns the results round: limit 10 now ends
  // on a lead byte and keeps 11, while limit 11 ends on a whole character.
  std::string mixed = "a" + gbk;  // lead bytes at odd positions
  std::string slashes;
  while (slashes.size() < 2000) slashes += backslashTrail;
  struct Case {
    const char* name;
    // A reference to one of the strings above, which outlive the table of cases.
    const std::string& text;
    int limit;
    size_t kept;
  };
  const Case cases[] = {
      {"ascii, no cut", ascii, -1, 2000},
      {"ascii, limit 0", ascii, 0, 1021},
      {"ascii, limit 10", ascii, 10, 10},
      {"ascii, limit 1020", ascii, 1020, 1020},
      {"ascii, limit 1021 is out of range", ascii, 1021, 1021},
      {"ascii, negative limit", ascii, -5, 1021},
      {"gbk, limit 10 ends after a trail byte", gbk, 10, 10},
      {"gbk, limit 9 ends after a lead byte", gbk, 9, 10},
      {"gbk, limit 0 ends after a lead byte", gbk, 0, 1022},
      {"gbk, limit 1020", gbk, 1020, 1020},
      {"gbk, no cut", gbk, -1, 2000},
      {"mixed, limit 10 ends after a lead byte", mixed, 10, 11},
      {"mixed, limit 11 ends after a trail byte", mixed, 11, 11},
      {"mixed, limit 1021", mixed, 1021, 1021},
      {"backslash trails, limit 10", slashes, 10, 10},
      {"backslash trails, limit 9", slashes, 9, 10},
      {"short text", zhong, 1, 2},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Kept(k.text, k.limit), k.text.substr(0, k.kept)) << k.name;
  }
}

// The set parts are joined by commas, while the words and brackets of the condition part appear
// just as they are called. With no condition part, the two blanks that follow the set part remain
// at the end of the text.
TEST(StmtBuilderTest, UpdateTexts) {
  struct Case {
    const char* name;
    int type;
    std::function<void(Builder&)> fill;
    // Null for the one case whose long expected text is put together in the loop below.
    const char* text;
  };
  const ZuSystemTime t = SystemTime(2024, 1, 2, 3, 4, 5, 6);
  const Case cases[] = {
      {"set part only: two blanks stay", VdoDbPostgres,
       [](Builder& b) {
         b.AddUpdate("a", "=", 5);
         b.AddUpdate("b", "=", true);
       },
       "update T set a=5,b='true'  "},
      {"where with conditions joined", VdoDbPostgres,
       [](Builder& b) {
         b.AddUpdate("a", "=", 1.25f);
         b.AddUpdate("s", "=", "it's", "'");
         // The word "where" comes from this call alone: AddCondition does not supply it, as the
         // PostgreSQL time case shows, where the condition follows the set part directly.
         b.Add_Where();
         b.Add_LeftBracket();
         b.AddCondition("id", ">", 3);
         b.Add_Or();
         // The operator is written as passed, so a word such as like has to bring its own blanks,
         // while ">" gives id>3.
         b.AddCondition("name", " like ", "O'%", "'");
         b.Add_RightBracket();
         b.Add_And();
         b.AddCondition("ok", "=", false);
       },
       "update T set a=1.250000,s='it''s' where ( id>3 or  name like 'O''%') and  ok='false'"},
      {"time literals of PostgreSQL", VdoDbPostgres,
       [t](Builder& b) {
         b.AddUpdate("at", "=", t);
         b.AddCondition("at", "<", t);
       },
       "update T set at='2024-01-02 03:04:05.006'  at<'2024-01-02 03:04:05.006'"},
      {"time literals of Oracle", VdoDbOracle,
       [t](Builder& b) { b.AddUpdate("at", "=", t); },
       "update T set at=to_timestamp('2024-01-02 03:04:05.006','yyyy-mm-dd hh24:mi:ss.ff')  "},
      {"time literals of dialect 0", 0, [t](Builder& b) { b.AddUpdate("at", "=", t); },
       "update T set at=#2024-01-02 03:04:05.006#  "},
      {"update and condition texts are not cut", VdoDbPostgres,
       [](Builder& b) { b.AddUpdate("s", "=", std::string(1500, 'x').c_str(), ""); },
       nullptr},
      {"nulls add nothing", VdoDbPostgres,
       [t](Builder& b) {
         // A null name, operator or text makes the whole call add nothing, not even a comma. In
         // the last call only the wrapper is null, which counts as empty, so v is written without
         // quotes.
         b.AddUpdate(nullptr, "=", 1);
         b.AddUpdate("a", nullptr, true);
         b.AddUpdate("a", "=", nullptr, "'");
         b.AddUpdate(nullptr, "=", t);
         b.AddCondition("a", nullptr, 2.0f);
         b.AddCondition("a", "=", nullptr, nullptr);
         b.AddUpdate("a", "=", "v", nullptr);
       },
       "update T set a=v  "},
  };
  for (const Case& k : cases) {
    // The dialect given here chooses the form of the time literals: a plain quoted text, a
    // to_timestamp call or a text between # signs.
    Builder b("T", k.type);
    k.fill(b);
    std::string sql = b.GetUpdateSQL();
    if (k.text)
      EXPECT_EQ(sql, k.text) << k.name;
    else
      EXPECT_EQ(sql, "update T set s=" + std::string(1500, 'x') + "  ") << k.name;
  }
}

// The texts as the server sees them, run through the manager.
class StmtPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pg = PgCluster::Read();
    // GTEST_SKIP leaves SetUp before the manager is initialised, but TearDown still runs, which is
    // why it asks for pg.available again.
    if (!pg.available) GTEST_SKIP() << pg.reason;
    m.Init(VdoDbPostgres, pg.ServerText(), pg.database, pg.user, pg.password);
    ASSERT_EQ(m.IsVdoConnOK(), 1);
    table = UniqueName("stmt");
    // The name column has room for the longest stored text, and timestamp(3) keeps the
    // milliseconds that the builder writes.
    ASSERT_EQ(m.ExecSQL(("create table " + table +
                         " (id int, name varchar(2100), ok boolean, f real, at timestamp(3))")
                            .c_str()),
              1);
  }
  void TearDown() override {
    if (!pg.available) return;
    // The drop goes through the manager's own connection, so it has to come before UnInit.
    m.ExecSQL(("drop table if exists " + table).c_str());
    m.UnInit();
  }
  PgCluster pg;
  ManagerProbe m;
  std::string table;
};

TEST_F(StmtPgTest, QuotesAndCutGbkTextsReachTheServerIntact) {
  const std::string gbk = Gbk(u8"中文");  // 4 bytes
  std::string longGbk;
  while (longGbk.size() < 2000) longGbk += gbk;
  struct Case {
    int id;
    std::string value;
    int limit;
    std::string stored;  // GBK
  };
  // If its quote were not doubled, this value would end after the x and the rest would run as a
  // statement that drops the table.
  const std::string sneaky = "x'); drop table " + table + "; --";
  const Case cases[] = {
      {1, "O'Brien", -1, "O'Brien"},
      {2, sneaky, -1, sneaky},
      {3, "C:\\new\\table", -1, "C:\\new\\table"},
      {4, "a" + longGbk, 10, "a" + longGbk.substr(0, 10)},
      {5, longGbk, 0, longGbk.substr(0, 1022)},
      {6, longGbk, 1020, longGbk.substr(0, 1020)},
  };
  for (const Case& k : cases) {
    Builder b(table.c_str(), VdoDbPostgres);
    b.AddColumn("id");
    b.AddColumn("name");
    b.AddColumn("ok");
    b.AddColumn("f");
    b.AddColumn("at");
    b.AppendValue(k.id);
    b.AppendValue(k.value.c_str(), k.limit, "'");
    b.AppendValue(true);
    b.AppendValue(0.5f);
    // The 120 ms are written as .120 and read back as .12, since the server prints no trailing
    // zeros.
    b.AppendValue(SystemTime(2024, 2, 29, 23, 59, 58, 120));
    ASSERT_TRUE(b.IsInsertSQLValid());
    EXPECT_EQ(m.ExecSQL(b.GetInsertSQL().c_str()), 1) << k.id;
    EXPECT_EQ(Psql(pg, "select name from " + table + " where id = " + std::to_string(k.id), "GBK"),
              k.stored)
        << k.id;
  }
  // Six rows for six cases: the table survived the value that names it, and no insert was lost or
  // doubled.
  EXPECT_EQ(Psql(pg, "select count(*) from " + table), "6");
  EXPECT_EQ(Psql(pg, "select ok || ' ' || f || ' ' || at from " + table + " where id = 1"),
            "true 0.5 2024-02-29 23:59:58.12");

  Builder u(table.c_str(), VdoDbPostgres);
  u.AddUpdate("name", "=", "it's", "'");
  u.AddUpdate("ok", "=", false);
  u.AddUpdate("at", "=", SystemTime(2023, 12, 31, 1, 2, 3, 4));
  u.Add_Where();
  // This matches row 1 by its old name and the id condition matches row 2; the doubled quote has
  // to work in a condition as well.
  u.AddCondition("name", "=", "O'Brien", "'");
  u.Add_Or();
  u.AddCondition("id", "=", 2);
  // The 1 means success and is no row count, as this update changes two rows.
  EXPECT_EQ(m.ExecSQL(u.GetUpdateSQL().c_str()), 1) << u.GetUpdateSQL();
  EXPECT_EQ(Psql(pg, "select string_agg(id || ':' || name || ':' || ok || ':' || at, ',' order by id) "
                     "from " + table + " where id <= 2"),
            "1:it's:false:2023-12-31 01:02:03.004,2:it's:false:2023-12-31 01:02:03.004");
}

}  // namespace
