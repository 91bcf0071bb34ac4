// The record bridge over the manager and the PostgreSQL backend on the shared cluster. Rows
// are looked at with psql, never through the library.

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
#include "database/ZuODBAssist.h"
#include "database/ZuVdoManager.h"
#include "types/ZuDataContainer.h"

using zu::test::Gbk;
using zu::test::ManagerProbe;
using zu::test::PgCluster;
using zu::test::Psql;
using zu::test::StreamCapture;
using zu::test::UniqueName;

using zu::test::SystemTime;

namespace {

// The size is used, not a terminator, so NUL bytes inside or at the end of a member stay visible
// to the comparison.
std::string Block(IDataContainer& c, const char* name) {
  char* p = nullptr;
  unsigned int size = 0;
  if (c.GetMember(name, p, size) != ZU_ErrSuccess) return "<missing>";
  return std::string(p, size);
}

// Each test works on a table of its own with a unique name, since the cluster is shared. The
// manager is set up first, then the table, then the bridge on the manager's connection.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pg = PgCluster::Read();
    if (!pg.available) GTEST_SKIP() << pg.reason;
    // Cycles of 100 x 2 = 200 ms and rebuild waits of 6 x 5 = 30 ms.
    m.Fast(2, 5);
    m.Init(VdoDbPostgres, pg.ServerText(), pg.database, pg.user, pg.password);
    ASSERT_EQ(m.IsVdoConnOK(), 1);
    table = UniqueName("bridge");
    ASSERT_NE(Psql(pg, "create table " + table +
                           " (i int, f real, s varchar(4000), blk text, t timestamp(3), d date, "
                           "flag boolean, q text, n text)"),
              "<psql failed>");
    bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);
  }
  void TearDown() override {
    // TearDown runs after a skip as well; there is no table or connection to release then.
    if (!pg.available) return;
    Psql(pg, "drop table if exists " + table);
    m.UnInitTables();
    m.UnInit();
  }
  // A cell as GBK text ("" for NULL).
  std::string Cell(const std::string& column, const std::string& where) {
    // psql is asked for GBK output, so the bytes compare directly with the texts made by Gbk().
    return Psql(pg, "select " + column + " from " + table + " where " + where, "GBK");
  }
  std::string Count(const std::string& where = "true") {
    return Psql(pg, "select count(*) from " + table + " where " + where);
  }

  PgCluster pg;
  ManagerProbe m;
  std::string table;
  // Declared after m, so it is destroyed first, while the manager it was given still exists.
  CZuODBAssist bridge;
};

// One record with a member of every kind; values that would break a statement.
void FillRecord(DataContainer& r, int i, const std::string& s) {
  // The NUL in the middle ends the value in the statement text: five bytes go into the record and
  // "ab" reaches the column.
  char blk[] = {'a', 'b', '\0', 'c', 'd'};
  r.SetMember("i", i);
  r.SetMember("f", 1.5f);
  r.SetMember("s", s);
  r.SetMember("blk", blk, sizeof(blk));
  r.SetMember("t", SystemTime(2024, 2, 29, 23, 59, 58, 120));
  r.SetMember("d", SystemTime(2024, 3, 1, 10, 0, 0, 0));
  r.SetMember("flag", true);
  r.SetMember("q", std::string("O'Brien'); drop table x; --"));
}

TEST_F(BridgeTest, RecordsOfEveryKindAreStoredCellByCell) {
  const std::string gbk = Gbk(u8"中文'名\\");
  DataContainer one("one");
  FillRecord(one, 1, gbk);
  StreamCapture out(1);
  out.Start();
  EXPECT_EQ(bridge.Insert(table.c_str(), &one), ZU_ErrSuccess);
  std::string text = out.Stop();
  // The columns follow the order in which the members were set, and each value is quoted, leaving
  // the conversion to the server. Single quotes are doubled and the backslash is left alone.
  EXPECT_NE(text.find("sql:insert into " + table + " (i, f, s, blk, t, d, flag, q) values( '1', "
                      "'1.500000', '" + Gbk(u8"中文''名\\") + "', 'ab', "
                      "'2024-02-29 23:59:58.120', '2024-03-01 10:00:00.000', '1', "
                      "'O''Brien''); drop table x; --') \n"),
            std::string::npos)
      << text;

  // Many records: names differ in case (the first spelling names the column), the second
  // record lacks a column, quotes everywhere, nothing cut.
  DataContainer two("two"), three("three");
  two.SetMember("i", 2);
  two.SetMember("s", std::string("it's"));
  // The statement writes N without quotes, so PostgreSQL folds it to the column n.
  two.SetMember("N", std::string("upper"));
  two.SetMember("q", std::string("7"));
  three.SetMember("I", 3);
  three.SetMember("n", std::string("lower"));
  three.SetMember("S", std::string(600, 'x'));
  IDataContainer* many[] = {&two, &three};
  out.Start();
  EXPECT_EQ(bridge.Insert(table.c_str(), many, 2), ZU_ErrSuccess);
  text = out.Stop();
  EXPECT_NE(text.find("sql:insert into " + table + " (i, s, N, q) values ('2', 'it''s', 'upper', "
                      "'7'),('3', '" + std::string(600, 'x') + "', 'lower', '')\n"),
            std::string::npos)
      << text;

  struct Cellcase {
    const char* column;
    int row;
    std::string value;
  };
  // The server's own spelling of the stored values: 1.500000 reads back as 1.5, the milliseconds
  // .120 as .12, and the date column has dropped the 10:00 of the record.
  const Cellcase cells[] = {
      {"i", 1, "1"},
      {"f", 1, "1.5"},
      {"s", 1, gbk},
      {"blk", 1, "ab"},
      {"t", 1, "2024-02-29 23:59:58.12"},
      {"d", 1, "2024-03-01"},
      {"flag", 1, "t"},
      {"q", 1, "O'Brien'); drop table x; --"},
      {"s", 2, "it's"},
      {"n", 2, "upper"},
      {"q", 2, "7"},
      {"s", 3, std::string(600, 'x')},
      {"n", 3, "lower"},
      {"q", 3, ""},
  };
  for (const Cellcase& k : cells)
    EXPECT_EQ(Cell(k.column, "i = " + std::to_string(k.row)), k.value) << k.column << k.row;

  // Many records with members of every kind.
  DataContainer four("four"), five("five");
  FillRecord(four, 4, gbk);
  FillRecord(five, 5, "x'); drop table " + table + "; --");
  IDataContainer* full[] = {&four, &five};
  EXPECT_EQ(bridge.Insert(table.c_str(), full, 2), ZU_ErrSuccess);
  // One row becomes one text with | between cells and # between rows, so a value that slipped into
  // a neighbouring column would show.
  EXPECT_EQ(Psql(pg, "select string_agg(concat_ws('|', i, f, s, blk, t, d, flag, q), '#' order by i) "
                     "from " + table + " where i >= 4", "GBK"),
            "4|1.5|" + gbk + "|ab|2024-02-29 23:59:58.12|2024-03-01|t|O'Brien'); drop table x; --#"
            "5|1.5|x'); drop table " + table + "; --|ab|2024-02-29 23:59:58.12|2024-03-01|t|"
            "O'Brien'); drop table x; --");
  // Rows 1, then 2 and 3, then 4 and 5. The count also shows that the drop statements inside the
  // values were stored as text.
  EXPECT_EQ(Count(), "5");
}

TEST_F(BridgeTest, GetNextReadsEachColumnByItsPosition) {
  DataContainer one("one");
  FillRecord(one, 1, std::string(3000, 'y'));
  ASSERT_EQ(bridge.Insert(table.c_str(), &one), ZU_ErrSuccess);
  // Added past the library with only i set, so all other cells of row 2 are NULL.
  ASSERT_NE(Psql(pg, "insert into " + table + " (i) values (2)"), "<psql failed>");

  // Ordered by i, so that the first GetNext gives row 1 and the second row 2.
  ASSERT_EQ(bridge.Query(table.c_str(), "", "i"), ZU_ErrSuccess);
  EXPECT_EQ(bridge.GetRecordCount(), 2);
  DataContainer row("row");
  ASSERT_EQ(bridge.GetNext(&row), ZU_ErrSuccess);
  int i = 0;
  EXPECT_EQ(row.GetMember("i", i), ZU_ErrSuccess);
  EXPECT_EQ(i, 1);
  float f = 0;
  EXPECT_EQ(row.GetMember("f", f), ZU_ErrSuccess);
  EXPECT_FLOAT_EQ(f, 1.5f);
  EXPECT_EQ(Block(row, "s"), std::string(3000, 'y') + '\0');  // whole, with its NUL
  EXPECT_EQ(Block(row, "blk"), std::string("ab") + '\0');
  // This block is expected without a closing NUL, unlike s and blk above.
  EXPECT_EQ(Block(row, "t"), "2024-02-29 23:59:58.12");  // unmapped: the text
  ZuSystemTime d;
  EXPECT_EQ(row.GetMember("d", d), ZU_ErrSuccess);
  EXPECT_EQ(d.wYear, 2024);
  EXPECT_EQ(d.wDay, 1);
  bool flag = false;
  EXPECT_EQ(row.GetMember("flag", flag), ZU_ErrSuccess);
  EXPECT_TRUE(flag);
  // The table has nine columns. FillRecord does not set n, yet its NULL cell still becomes a
  // member.
  EXPECT_EQ(row.GetMemberCount(), 9u);

  DataContainer second("second");
  ASSERT_EQ(bridge.GetNext(&second), ZU_ErrSuccess);
  // Every column gives a member, also an unmapped NULL one (the NUL alone).
  EXPECT_EQ(second.GetMemberCount(), 9u);
  EXPECT_EQ(Block(second, "t"), std::string(1, '\0'));
  DataContainer none("none");
  // Both rows are used up, which has a result of its own, apart from the one for a null record.
  EXPECT_EQ(bridge.GetNext(&none), ZU_ErrNullReturn);
  EXPECT_EQ(bridge.GetNext(nullptr), ZU_ErrParamerErr);

  // Quoted mixed-case columns and a join of two columns of one name.
  ASSERT_EQ(bridge.Query(("select 7 as \"Speed\", 8 as \"speed\", a.i as id, b.i + 10 as id from " +
                          table + " a, " + table + " b where a.i = 1 and b.i = 2").c_str()),
            ZU_ErrSuccess);
  // a.i = 1 and b.i = 2 pick one pair of rows, so the two id columns hold 1 and 2 + 10 = 12. The
  // later one stays in the container.
  EXPECT_EQ(bridge.GetRecordCount(), 1);
  DataContainer mixed("mixed");
  ASSERT_EQ(bridge.GetNext(&mixed), ZU_ErrSuccess);
  int speed = 0, id = 0;
  EXPECT_EQ(mixed.GetMember("Speed", speed), ZU_ErrSuccess);
  EXPECT_EQ(speed, 8);  // the container's names ignore case: the later column replaces
  EXPECT_EQ(mixed.GetMember("id", id), ZU_ErrSuccess);
  EXPECT_EQ(id, 12);
}

TEST_F(BridgeTest, FailuresRunNothingAndAreReported) {
  DataContainer good("good");
  good.SetMember("i", 1);
  DataContainer empty("empty");
  DataContainer badName("bad");
  badName.SetMember("i", 2);
  // The member name would become part of the column list, where quoting of values gives no cover,
  // so the whole record must be refused.
  badName.SetMember("s) values (1); drop table x; --", 1);
  DataContainer nested("nested");
  nested.SetMember("i", 3);
  // The member is a container, whose value text is ''. Inside quotes that makes '''', which SQL
  // reads as one single quote.
  nested.SetMember("q", &good);  // no column value: '' inside quotes, a single quote stored
  struct Case {
    const char* name;
    std::function<ZuErr()> call;
    ZuErr result;
  };
  // In these arrays the valid record comes first, so a batch that ran up to the faulty one would
  // leave a row behind.
  IDataContainer* withEmpty[] = {&good, &empty};
  IDataContainer* withBad[] = {&good, &badName};
  IDataContainer* withNull[] = {&good, nullptr};
  const Case cases[] = {
      {"missing table", [&] { return bridge.Insert("zu_no_such_table", &good); }, ZU_ErrParamerErr},
      {"missing table, many",
       [&] {
         IDataContainer* one[] = {&good};
         return bridge.Insert("zu_no_such_table", one, 1);
       },
       ZU_ErrParamerErr},
      {"no members", [&] { return bridge.Insert(table.c_str(), &empty); }, ZU_ErrParamerErr},
      {"no members, many", [&] { return bridge.Insert(table.c_str(), withEmpty, 2); },
       ZU_ErrParamerErr},
      {"refused member name", [&] { return bridge.Insert(table.c_str(), &badName); },
       ZU_ErrParamerErr},
      {"refused member name, many", [&] { return bridge.Insert(table.c_str(), withBad, 2); },
       ZU_ErrParamerErr},
      {"null record, many", [&] { return bridge.Insert(table.c_str(), withNull, 2); },
       ZU_ErrParamerErr},
      {"refused name in an update",
       [&] { return bridge.Update(table.c_str(), "", &badName); }, ZU_ErrParamerErr},
      {"null table", [&] { return bridge.Insert(nullptr, &good); }, ZU_ErrParamerErr},
      {"no records", [&] { return bridge.Insert(table.c_str(), withNull, 0); }, ZU_ErrSuccess},
      {"failing delete", [&] { return bridge.Delete("zu_no_such_table", ""); }, ZU_ErrParamerErr},
      {"null table delete", [&] { return bridge.Delete(nullptr, ""); }, ZU_ErrParamerErr},
      {"failing update", [&] { return bridge.Update("zu_no_such_table", "", &good); },
       ZU_ErrParamerErr},
  };
  // Standard output is checked below; standard error is caught only to keep it out of the test
  // log.
  StreamCapture out(1);
  out.Start();
  StreamCapture err(2);
  err.Start();
  for (const Case& k : cases) EXPECT_EQ(k.call(), k.result) << k.name;
  err.Stop();
  std::string text = out.Stop();
  EXPECT_NE(text.find(Gbk(u8"插入表") + table + Gbk(u8"时输入数据错误")), std::string::npos);
  // The refused name must not even be printed as part of a statement.
  EXPECT_EQ(text.find("drop table x"), std::string::npos) << text;
  // Still no rows, although the good record was part of three of the batches.
  EXPECT_EQ(Count(), "0");

  EXPECT_EQ(bridge.Insert(table.c_str(), &nested), ZU_ErrSuccess);
  EXPECT_EQ(Cell("q", "i = 3"), "'");

  // Many records on a dialect without a multi-row form run nothing.
  CZuODBAssist other;
  other.Init(&m, m.GetVdoCon(), 4);
  IDataContainer* one[] = {&good};
  EXPECT_EQ(other.Insert(table.c_str(), one, 1), ZU_ErrParamerErr);
  // The one row is the nested record stored above; the refused batch added nothing.
  EXPECT_EQ(Count(), "1");

  // A bridge before Init dereferences nothing.
  CZuODBAssist fresh;
  DataContainer row("row");
  // The result before Init depends on the call: both inserts and the query by statement give
  // ZU_ErrNo, the table-based calls and GetNext give ZU_ErrParamerErr, and the record count is 0.
  EXPECT_EQ(fresh.Insert(table.c_str(), &good), ZU_ErrNo);
  EXPECT_EQ(fresh.Insert(table.c_str(), one, 1), ZU_ErrNo);
  EXPECT_EQ(fresh.Update(table.c_str(), "", &good), ZU_ErrParamerErr);
  EXPECT_EQ(fresh.Delete(table.c_str(), ""), ZU_ErrParamerErr);
  EXPECT_EQ(fresh.Query(table.c_str(), "", ""), ZU_ErrParamerErr);
  EXPECT_EQ(fresh.Query("select 1"), ZU_ErrNo);
  EXPECT_EQ(fresh.GetNext(&row), ZU_ErrParamerErr);
  EXPECT_EQ(fresh.GetRecordCount(), 0);
}

// Column names are kept whole up to the server's limit (63 bytes), and every column after a
// long name is read too.
TEST_F(BridgeTest, LongColumnNamesAreKeptWholeWithEveryLaterColumn) {
  // One letter and 49 more make 50 bytes; the next name has 1 + 62 = 63, exactly the server's
  // limit.
  const std::string n50 = "c" + std::string(49, 'x');
  const std::string n63 = "d" + std::string(62, 'y');
  ASSERT_EQ(bridge.Query(("select 1 as a, 2 as " + n50 + ", 3 as " + n63 + ", 'after'::varchar as z").c_str()),
            ZU_ErrSuccess);
  DataContainer row("row");
  ASSERT_EQ(bridge.GetNext(&row), ZU_ErrSuccess);
  EXPECT_EQ(row.GetMemberCount(), 4u);
  struct Case {
    std::string name;
    int value;
  };
  const Case ints[] = {{"a", 1}, {n50, 2}, {n63, 3}};
  for (const Case& k : ints) {
    int v = 0;
    EXPECT_EQ(row.GetMember(k.name.c_str(), v), ZU_ErrSuccess) << k.name;
    EXPECT_EQ(v, k.value) << k.name;
  }
  EXPECT_EQ(Block(row, "z"), std::string("after") + '\0');
  // A name longer than the server keeps is cut by the server itself, not dropped.
  ASSERT_EQ(bridge.Query(("select 4 as " + n63 + "zzz").c_str()), ZU_ErrSuccess);
  DataContainer cut("cut");
  ASSERT_EQ(bridge.GetNext(&cut), ZU_ErrSuccess);
  int v = 0;
  // The 66-byte name loses its last three bytes on the server, so the value is found under the
  // 63-byte name.
  EXPECT_EQ(cut.GetMember(n63.c_str(), v), ZU_ErrSuccess);
  EXPECT_EQ(v, 4);
}

// A result the backend refuses (more than 50 columns) or a failing statement is a failed
// query, never an empty result; 50 columns are read whole.
TEST_F(BridgeTest, QueriesTheBackendRefusesFailInsteadOfLookingEmpty) {
  // Builds a select list of n numbered columns: columns(3) gives "1 as c1, 2 as c2, 3 as c3".
  auto columns = [](int n) {
    std::string list;
    for (int c = 1; c <= n; ++c) list += (c > 1 ? ", " : "") + std::to_string(c) + " as c" + std::to_string(c);
    return list;
  };
  const std::string wide = UniqueName("wide");
  ASSERT_NE(Psql(pg, "create table " + wide + " as select " + columns(51)), "<psql failed>");
  // TearDown knows only the fixture's table. The destructor drops this one on every way out,
  // including the early return of a failed ASSERT.
  struct Drop {
    PgCluster& pg;
    std::string table;
    ~Drop() { Psql(pg, "drop table if exists " + table); }
  } drop{pg, wide};
  struct Case {
    const char* name;
    std::function<ZuErr()> query;
  };
  const Case failing[] = {
      {"51 columns of a statement",
       [&] { return bridge.Query(("select " + columns(51)).c_str()); }},
      {"51 columns of a table", [&] { return bridge.Query(wide.c_str(), "", ""); }},
      {"a failing statement", [&] { return bridge.Query("select * from zu_no_such_table"); }},
      {"a failing table query", [&] { return bridge.Query(table.c_str(), "no_such_column = 1", ""); }},
  };
  StreamCapture err(2);
  err.Start();
  for (const Case& k : failing) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.query(), ZU_ErrParamerErr);
    // -1 marks a failed query; a count of 0 would look like a query that found no rows.
    EXPECT_EQ(bridge.GetRecordCount(), -1);
  }
  err.Stop();

  ASSERT_EQ(bridge.Query(("select " + columns(50)).c_str()), ZU_ErrSuccess);
  EXPECT_EQ(bridge.GetRecordCount(), 1);
  DataContainer row("row");
  ASSERT_EQ(bridge.GetNext(&row), ZU_ErrSuccess);
  EXPECT_EQ(row.GetMemberCount(), 50u);
  int last = 0;
  // The last column is read by name, as a count of 50 alone would not show that its value arrived.
  EXPECT_EQ(row.GetMember("c50", last), ZU_ErrSuccess);
  EXPECT_EQ(last, 50);
}

TEST_F(BridgeTest, UpdateAndDeleteWithAndWithoutCondition) {
  for (int i = 1; i <= 4; ++i) {
    DataContainer r("r");
    r.SetMember("i", i);
    r.SetMember("s", std::string("v") + std::to_string(i));
    ASSERT_EQ(bridge.Insert(table.c_str(), &r), ZU_ErrSuccess);
  }
  DataContainer change("change");
  change.SetMember("s", std::string("it's"));
  change.SetMember("t", SystemTime(2024, 1, 2, 3, 4, 5, 6));
  change.SetMember("flag", false);
  EXPECT_EQ(bridge.Update(table.c_str(), "i <= 2", &change), ZU_ErrSuccess);
  // All three changes are tested in one condition, so a row counts only if each of them reached
  // it; rows 1 and 2 match.
  EXPECT_EQ(Count("s = 'it''s' and t = '2024-01-02 03:04:05.006' and not flag"), "2");
  DataContainer nothing("nothing");
  // An update without members succeeds, whereas an insert without members is refused.
  EXPECT_EQ(bridge.Update(table.c_str(), "", &nothing), ZU_ErrSuccess);
  DataContainer all("all");
  all.SetMember("q", std::string("every"));
  // An empty condition means no where clause, so all four rows change; the delete further down
  // behaves the same way.
  EXPECT_EQ(bridge.Update(table.c_str(), "", &all), ZU_ErrSuccess);
  EXPECT_EQ(Count("q = 'every'"), "4");

  StreamCapture out(1);
  out.Start();
  EXPECT_EQ(bridge.Delete(table.c_str(), "i = 1"), ZU_ErrSuccess);
  std::string text = out.Stop();
  // Compares the whole output, so the delete statement must be printed once and without a line
  // end.
  EXPECT_EQ(text, "sql:delete from " + table + " where i = 1");
  EXPECT_EQ(Count(), "3");
  EXPECT_EQ(bridge.Delete(table.c_str(), ""), ZU_ErrSuccess);
  EXPECT_EQ(Count(), "0");
}

TEST_F(BridgeTest, StatementTablesLeaveTheRegistryAndAreNeverHandedOut) {
  CVdoRW listed;
  ASSERT_EQ(m.InitTable(&listed, table.c_str()), 1);
  // Counts listed as well. The checks below are relative to this number, so other registered
  // tables do not matter.
  const size_t before = m.Registered();
  DataContainer r("r");
  r.SetMember("i", 1);
  IDataContainer* many[] = {&r};
  ASSERT_EQ(bridge.Insert(table.c_str(), &r), ZU_ErrSuccess);
  ASSERT_EQ(bridge.Insert(table.c_str(), many, 1), ZU_ErrSuccess);
  ASSERT_EQ(bridge.Update(table.c_str(), "", &r), ZU_ErrSuccess);
  EXPECT_EQ(bridge.Insert("zu_no_such_table", &r), ZU_ErrParamerErr);
  // The inserts and the update each used a table object for their statement; these must be gone
  // again, also after the failed insert.
  EXPECT_EQ(m.Registered(), before);

  // The query's table is registered (a rebuild remakes it) but not handed out.
  ASSERT_EQ(bridge.Query(table.c_str(), "", ""), ZU_ErrSuccess);
  EXPECT_EQ(m.Registered(), before + 1);
  // Both listed and the bridge's query table carry this name, and the lookup must give the one the
  // application registered.
  EXPECT_EQ(m.GetTable(table.c_str()), &listed);
  ASSERT_EQ(bridge.Query(table.c_str(), "i = 1", ""), ZU_ErrSuccess);
  // A new query replaces the bridge's earlier table instead of adding another.
  EXPECT_EQ(m.Registered(), before + 1);
  {
    CZuODBAssist scoped;
    scoped.Init(&m, m.GetVdoCon(), VdoDbPostgres);
    ASSERT_EQ(scoped.Query(table.c_str(), "", ""), ZU_ErrSuccess);
    EXPECT_EQ(m.Registered(), before + 2);
    // Takes listed out, which leaves before + 1. The two query tables with the same name remain,
    // yet the lookup finds nothing.
    m.UnInitStoreProc(&listed);
    EXPECT_EQ(m.GetTable(table.c_str()), nullptr);
  }
  // The end of the scope released the second bridge's table: before + 2, less listed, less that
  // one. What is left in place of listed is the first bridge's query table.
  EXPECT_EQ(m.Registered(), before);
  bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);  // releases the earlier query's table
  EXPECT_EQ(m.Registered(), before - 1);
}

TEST(BridgeTextTest, DateLiteralsOfEachDialect) {
  const ZuSystemTime t = SystemTime(2024, 1, 2, 3, 4, 5, 6);
  struct Case {
    int type;
    const char* text;
  };
  const Case cases[] = {
      {VdoDbOracle, "to_timestamp('2024-01-02 03:04:05.006','yyyy-mm-dd hh24:mi:ss.ff')"},
      {VdoDbPostgres, "'2024-01-02 03:04:05.006'"},
      {0, "'2024-01-02 03:04:05.006'"},
  };
  for (const Case& k : cases) {
    CZuODBAssist b;
    // The literal depends on the type alone, so no manager or connection is needed. The 6
    // milliseconds must come out as .006, since .6 would mean 600.
    b.Init(nullptr, nullptr, k.type);
    EXPECT_EQ(b.MakeDateStr(t), k.text) << k.type;
  }
}

}  // namespace
