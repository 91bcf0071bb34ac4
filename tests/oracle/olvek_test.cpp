// The Oracle backend through libskarn on our client layer over SQLite. Stored data is looked
// at with the sqlite3 program on the database file, never through the library.

#include <gtest/gtest.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SkarnTestUtil.h"
#include "ZuOciClient.h"
#include "ZuTestSupport.h"
#include "database/IVdoSet.h"
#include "database/ZuMultiPlateVdo.h"
#include "database/ZuODBAssist.h"
#include "database/ZuVdoManager.h"
#include "types/ZuDataContainer.h"

using zu::test::Gbk;
using zu::test::ManagerProbe;
using zu::test::StreamCapture;
using zu::test::WaitFor;

namespace {

namespace fs = std::filesystem;

// Runs a program; its standard output without the last line end, "<failed>" unless it ends 0.
std::string Capture(std::vector<std::string> argv) {
  // The pointers lead into argv's own strings, which is why argv is taken by value; the list must
  // end with a null pointer.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(&a[0]);
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return "<failed>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the pipe's write end becomes standard output and the read end is closed. Standard
  // error is left alone and so is not part of the result.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or read would never report the end of the
  // output and the loop would hang.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // The output is drained before waiting: a child with more to say than the pipe holds, such as
  // the 140,000 hex digits of the BLOB test, would otherwise block while the parent waits for it.
  // If the spawn failed, pid is not set and waitpid is skipped.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
    return "<failed>";
  // Just one line end is removed; those between rows stay in the result.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A database file of the layer with its user table and the test tables.
class OracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the process id keep runs at the same time out of each other's folder.
    dir = std::string(ZU_ORACLE_WORK_DIR) + "/" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
          std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = "db.sqlite";
    // The connection's login is looked up in zuoci_users. The order of t's columns matters,
    // because tests also read by index: id 0, name 1, code 2, at 3, big 4, data 5, note 6, ratio
    // 7. A statement without rows prints nothing, so anything but "<failed>" is success.
    ASSERT_NE(Sql("create table zuoci_users (name text primary key, password text);"
                  "insert into zuoci_users values ('scott', 'tiger');"
                  "create table t (id NUMBER, name VARCHAR2(40), code CHAR(10), at DATE, "
                  "big NUMBER, data BLOB, note CLOB, ratio NUMBER);"),
              "<failed>");
    // Counted before a connection exists, so TearDown can tell whether the test gave back all its
    // handles.
    baseline = zuOciTestLiveHandles();
  }
  void TearDown() override {
    // Sets go before the connection they were initialised with, and the handles are counted once
    // both are gone. Tests that use the manager leave con null and sets empty.
    for (auto& s : sets) {
      s->UnInit();
      VdoDestorySet(s, VdoDbOracle);
    }
    sets.clear();
    if (con) CloseVdoConnection(con);
    con = nullptr;
    EXPECT_EQ(zuOciTestLiveHandles(), baseline);
    std::error_code ec;
    // With an error code, a failed removal does not throw out of TearDown.
    fs::remove_all(dir, ec);
  }
  std::string Path() const { return dir + "/" + file; }
  // Runs in a process of its own, so it sees only what has been committed to the file.
  std::string Sql(const std::string& sql) { return Capture({ZU_SQLITE3, Path(), sql}); }
  HVDOCon Open(const char* password = "tiger") {
    // Returns the connection without keeping it; a test assigns it to con so that TearDown closes
    // it.
    return OpenVdoConnection(VdoDbOracle, dir.c_str(), file.c_str(), "scott", password);
  }
  IVdoSet* NewSet(const char* table = "t") {
    // con must be open by now. The set is kept in sets, which TearDown frees, so tests do not
    // destroy it themselves.
    IVdoSet* s = static_cast<IVdoSet*>(VdoCreateSet(VdoDbOracle));
    s->Init(con, table);
    sets.push_back(s);
    return s;
  }
  static std::string Error(IVdoSet* s, int* code = nullptr) {
    char buf[1024] = "";
    int c = 0;
    s->GetLastError(c, buf, sizeof(buf));
    if (code) *code = c;
    return buf;
  }

  std::string dir, file;
  HVDOCon con = nullptr;
  std::vector<IVdoSet*> sets;
  int baseline = 0;
};

TEST_F(OracleTest, OpensOnlyAnExistingFileWithTheRightPassword) {
  EXPECT_EQ(Open("wrong"), nullptr);
  file = "missing.sqlite";
  EXPECT_EQ(Open(), nullptr);
  file = "db.sqlite";
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoConnection* c = static_cast<IVdoConnection*>(con);
  // An Oracle connection refuses the Ex form of opening, and refuses to be opened as another
  // database type.
  EXPECT_FALSE(c->OpenVdoConnectionEx(VdoDbOracle, "anything"));
  EXPECT_FALSE(c->OpenVdoConnection(VdoDbPostgres, dir.c_str(), file.c_str(), "scott", "tiger"));

  // A failed statement's text; a 10-byte buffer gets its first 10 bytes, no terminator.
  EXPECT_FALSE(c->ExecSQL("insert into no_such_table values (1)"));
  int code = 0;
  char ten[12];
  // The fill makes untouched bytes visible: "ORA-00942:" is exactly 10 characters, so the last two
  // stay "##". The string below is built with its length because no terminator was written.
  memset(ten, '#', sizeof(ten));
  c->GetLastError(code, ten, 10);
  EXPECT_EQ(code, 942);
  EXPECT_EQ(std::string(ten, 12), std::string("ORA-00942:##"));
  c->GetLastError(code, ten, 0);  // nothing written for a size below 1

  // Work begun with BeginTrans is committed before the next statement.
  c->BeginTrans();
  EXPECT_TRUE(c->ExecSQL("insert into t (id) values (1)"));
  // The insert was already committed, so the rollback has nothing to undo and the count stays 1.
  c->RollbackTrans();
  EXPECT_EQ(Sql("select count(*) from t"), "1");
}

TEST_F(OracleTest, AProcessWithoutTheClientLayerGetsNoBackendAndEndsNormally) {
  // The probe needs its own process because this one has the client layer in it. Capture answers
  // "<failed>" for a non-zero exit, so finding the text also proves that the probe ended with 0.
  std::string out = Capture(zu::test::Emulated({ZU_ORACLE_NOLAYER_PROBE}));
  EXPECT_NE(out.find("connection null, set null"), std::string::npos) << out;
}

TEST_F(OracleTest, ColumnsReadByGetterIndexAndName) {
  ASSERT_NE(Sql("insert into t values (1, 'Ab''c', 'four', '2024-02-29 23:59:58', "
                "10000000000000000000000000, zeroblob(70000), 'x', 0.25);"
                "update t set data = randomblob(70000) where id = 1;"
                "insert into t (id, name, code) values (2, '" + Gbk(u8"中文") + "', '  lead');"
                "insert into t (id) values (3);"),
            "<failed>");
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoSet* s = NewSet();
  // Query returns the number of rows and stands on the first one, so values can be read without a
  // MoveNext.
  ASSERT_EQ(s->Query("", "id"), 3);
  EXPECT_EQ(s->GetInt32("id"), 1);   // the layer reports "ID"
  EXPECT_EQ(s->GetInt32("i"), 1);    // first column beginning with I
  EXPECT_DOUBLE_EQ(s->GetDouble("ratio"), 0.25);
  // The L suffix picks the overload that takes an index. A plain 0 would convert to a null name
  // pointer just as well and make the call ambiguous.
  EXPECT_FLOAT_EQ(s->GetFloat(7L), 0.25f);
  EXPECT_DOUBLE_EQ(s->GetDouble("big"), 1e25);  // 26 digits, not cut to the described size
  char buf[64] = "";
  s->GetString("name", buf, sizeof(buf));
  EXPECT_STREQ(buf, "Ab'c");
  s->GetString("code", buf, sizeof(buf));
  EXPECT_STREQ(buf, "four");  // blank-padded CHAR(10), blanks removed
  ZuSystemTime at = s->GetTime("at");
  EXPECT_EQ(at.wYear, 2024);
  EXPECT_EQ(at.wMonth, 2);
  EXPECT_EQ(at.wDay, 29);
  EXPECT_EQ(at.wHour, 23);
  EXPECT_EQ(at.wSecond, 58);
  ASSERT_EQ(s->GetByteCount(5L), 70000);
  std::vector<char> blob(70000);
  // GetBinary is given no size, so the buffer must be made large enough beforehand; GetByteCount
  // tells how much is needed.
  s->GetBinary(5L, blob.data());
  std::string hex;
  static const char digits[] = "0123456789ABCDEF";
  // Builds the same upper-case hex that SQLite's hex() prints, so the BLOB is checked against what
  // another program reads. The casts to unsigned keep bytes from 80 up from becoming negative
  // indexes.
  for (char ch : blob) {
    hex += digits[static_cast<unsigned char>(ch) >> 4];
    hex += digits[static_cast<unsigned char>(ch) & 15];
  }
  EXPECT_EQ(hex, Sql("select hex(data) from t where id = 1"));

  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // Refused reads return a fixed value: -1 for numbers, a zeroed time for dates. As -1 could also
  // be real data, the error state is what tells the two apart. Valid indexes end at 7, so 8 and 9
  // are out of range.
  const Case refusals[] = {
      {"string of a number", [&] { s->GetString("id", buf, sizeof(buf)); }, "数据类型不正确."},
      {"bytes of a CLOB", [&] { EXPECT_EQ(s->GetByteCount(6L), -1); }, "数据类型不正确."},
      {"binary of a CLOB", [&] { s->GetBinary(6L, buf); }, "数据类型不正确."},
      {"int of a text", [&] { EXPECT_EQ(s->GetInt32(1L), -1); }, "数据类型不正确."},
      {"bad index", [&] { EXPECT_EQ(s->GetInt32(8L), -1); }, "索引值不正确."},
      {"time of a bad index", [&] { EXPECT_EQ(s->GetTime(9L).wYear, 0); }, "索引值不正确."},
      {"time of a number", [&] { EXPECT_EQ(s->GetTime(0L).wYear, 0); }, "日期类型不正确."},
      {"unknown name", [&] { EXPECT_EQ(s->GetInt32("zz"), -1); }, "名称不正确."},
      {"procedure", [&] { EXPECT_FALSE(s->ExecuteStoreProc()); }, "暂不支持."},
  };
  for (const Case& k : refusals) {
    k.call();
    EXPECT_TRUE(s->IsError()) << k.what;
    EXPECT_EQ(Error(s), k.message) << k.what;  // GBK texts: the literals are compiled to GBK
  }

  ASSERT_TRUE(s->MoveNext());
  EXPECT_EQ(s->GetRecordCount(), 3);  // mid-cursor: the row stays current
  EXPECT_EQ(s->GetInt32(0L), 2);
  s->GetString("name", buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), Gbk(u8"中文"));
  // The stored text is "  lead": leading blanks are removed as well as the padding.
  s->GetString("code", buf, sizeof(buf));
  EXPECT_STREQ(buf, "lead");
  // Three bytes leave room for two characters and the terminator.
  char small[3];
  s->GetString("code", small, sizeof(small));
  EXPECT_STREQ(small, "le");  // always terminated

  // The third row has nothing but its id, so the other columns are NULL.
  ASSERT_TRUE(s->MoveNext());
  struct NullCase {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // The texts differ slightly from getter to getter, in the last character, the full stop or a
  // line end, and are compared exactly. They must not be evened out here without changing the
  // getters too.
  const NullCase nulls[] = {
      {"bool", [&] { EXPECT_FALSE(s->GetBool("big")); }, "该项为空值"},
      {"byte", [&] { EXPECT_EQ(s->GetByte("big"), static_cast<char>(255)); }, "该项为空."},
      {"int16", [&] { EXPECT_EQ(s->GetInt16("big"), -1); }, "该项为空值."},
      {"int32", [&] { EXPECT_EQ(s->GetInt32("big"), -1); }, "该项为空值.\n"},
      {"string", [&] { s->GetString("name", buf, sizeof(buf)); }, "该项为空值."},
      {"time", [&] { EXPECT_EQ(s->GetTime("at").wYear, 0); }, "该项为空值."},
  };
  for (const NullCase& k : nulls) {
    k.call();
    EXPECT_EQ(Error(s), k.message) << k.what;
  }
  EXPECT_TRUE(s->GetIsNull("at"));
  EXPECT_FALSE(s->MoveNext());
  EXPECT_TRUE(s->IsReachEnd());
}

TEST_F(OracleTest, CursorAndCountOnZeroOneAndThreeRows) {
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoSet* s = NewSet();
  // The same set runs all three queries, so Query must also clear the end state that the previous
  // round left behind.
  for (int rows : {0, 1, 3}) {
    SCOPED_TRACE(rows);
    ASSERT_NE(Sql("delete from t;"), "<failed>");
    for (int i = 1; i <= rows; ++i)
      ASSERT_NE(Sql("insert into t (id) values (" + std::to_string(i) + ");"), "<failed>");
    ASSERT_EQ(s->Query("", "id"), rows);
    EXPECT_EQ(s->IsReachEnd(), rows == 0);
    int moves = 0;
    while (s->MoveNext()) ++moves;
    // Query already stands on row one, so three rows take two successful moves. With no rows the
    // set is at its end from the start.
    EXPECT_EQ(moves, rows > 0 ? rows - 1 : 0);
    EXPECT_TRUE(s->IsReachEnd());
    // Running off the end is not an error; a reader tells the two apart with IsError.
    EXPECT_FALSE(s->IsError());
  }
  // Without Init the set has no table name, and Query answers -1, which differs from 0 for an
  // empty result. It is added to sets by hand so that TearDown frees it.
  IVdoSet* unbound = static_cast<IVdoSet*>(VdoCreateSet(VdoDbOracle));
  sets.push_back(unbound);
  EXPECT_EQ(unbound->Query("", ""), -1);
  EXPECT_EQ(Error(unbound), "表名为空.");
}

TEST_F(OracleTest, RowsAddedDeletedAndUpdatedAsSqliteSeesThem) {
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoSet* s = NewSet();
  ZuSystemTime at;
  // Clears the fields that are not set below, such as the milliseconds.
  memset(&at, 0, sizeof(at));
  at.wYear = 2024;
  at.wMonth = 2;
  at.wDay = 29;
  at.wHour = 1;
  at.wMinute = 2;
  at.wSecond = 3;
  // The Put calls gather values for one row, which AddNewEnd writes. They are not checked one by
  // one here; IsError after the end tells about the whole row.
  s->AddNewBegin();
  s->PutInt32("id", 1);
  // The quote and the SQL behind it must be stored as plain text. If the quote were not handled,
  // the value would end at O and the rest would run as a statement.
  s->PutString("name", "O'Brien'); drop table t; --");
  s->PutDouble("ratio", 0.12345678901234567);
  s->PutTime("at", at);
  s->PutByte("code", '\'');
  s->AddNewEnd();
  ASSERT_FALSE(s->IsError()) << Error(s);
  // The ratio is compared inside SQLite, so digits lost on the way would show as 0 and not be
  // hidden by the printing of the number.
  EXPECT_EQ(Sql("select name || '|' || code || '|' || at || '|' || "
                "(ratio = 0.12345678901234567) from t where id = 1"),
            "O'Brien'); drop table t; --|'|2024-02-29 01:02:03|1");

  // Refused rows write nothing.
  struct Case {
    const char* what;
    std::function<void()> puts;
  };
  const Case refused[] = {
      {"text over 255", [&] { s->PutString("name", std::string(256, 'x').c_str()); }},
      {"index outside the result", [&] { s->PutInt32(60L, 1); }},
  };
  for (const Case& k : refused) {
    // The id alone would make a valid row. The error from the Put that follows must last until
    // AddNewEnd, which then writes nothing at all.
    s->AddNewBegin();
    s->PutInt32("id", 9);
    k.puts();
    s->AddNewEnd();
    EXPECT_TRUE(s->IsError()) << k.what;
    EXPECT_EQ(Sql("select count(*) from t where id = 9"), "0") << k.what;
  }

  for (int i = 2; i <= 5; ++i) ASSERT_TRUE(s->ExecuteSQL(("insert into t (id) values (" + std::to_string(i) + ")").c_str()));
  // Of the ids 1 to 5 two are removed, which leaves 1, 4 and 5.
  EXPECT_EQ(s->Delete("id in (2, 3)"), 2);
  // A failing condition also returns 0, the same as one that matches no row.
  EXPECT_EQ(s->Delete("no_such_column = 1"), 0);
  EXPECT_EQ(Sql("select count(*) from t"), "3");

  // A long update keeps its condition: nothing is cut.
  std::string content = "note = '" + std::string(1100, 'y') + "' where id = 4";
  EXPECT_TRUE(s->UpdateBySQL(content.c_str()));
  EXPECT_EQ(Sql("select group_concat(id) from t where length(note) = 1100"), "4");
}

// The layer refuses a text longer than its column, as the server does (ORA-12899): the whole
// statement writes nothing. A text that fits is read back whole.
TEST_F(OracleTest, TextsLongerThanTheirColumnAreRefusedAndNothingIsStored) {
  ASSERT_NE(Sql("create table w (id NUMBER, s VARCHAR2(4000), c CHAR(10));"
                "insert into w (id, s) values (1, 'kept');"),
            "<failed>");
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoSet* s = NewSet("w");
  IVdoConnection* c = static_cast<IVdoConnection*>(con);
  // Puts the text between quotes as it is, so it suits only texts without a quote.
  auto insert = [](int id, const std::string& text) {
    return "insert into w (id, s) values (" + std::to_string(id) + ", '" + text + "')";
  };
  // Each round adds two characters of two bytes, so 1000 rounds make exactly 4000 bytes, the
  // column's limit. One character more gives 4002: the limit counts bytes and not characters.
  const std::string gbk2000 = [] {
    std::string t;
    for (int i = 0; i < 1000; ++i) t += Gbk(u8"中文");
    return t;
  }();
  struct Case {
    const char* what;
    std::function<bool()> run;
  };
  const Case refused[] = {
      {"4,001 bytes", [&] { return s->ExecuteSQL(insert(2, std::string(4001, 'a')).c_str()); }},
      {"40,000 bytes", [&] { return s->ExecuteSQL(insert(2, std::string(40000, 'b')).c_str()); }},
      {"2,001 GBK characters (4,002 bytes)",
       [&] { return s->ExecuteSQL(insert(2, gbk2000 + Gbk(u8"中")).c_str()); }},
      {"through the connection",
       [&] { return c->ExecSQL(insert(2, std::string(4001, 'c')).c_str()); }},
      {"one row of several",
       [&] {
         // The first of the two rows would fit, yet it must not be stored either, since the
         // statement is refused as a whole.
         return s->ExecuteSQL(("insert into w (id, s) select 2, 'short' from dual union all "
                               "select 3, '" + std::string(5000, 'd') + "' from dual").c_str());
       }},
      {"an update", [&] { return s->UpdateBySQL(("s = '" + std::string(4001, 'e') + "' where id = 1").c_str()); }},
      {"eleven bytes in CHAR(10)",
       [&] { return s->ExecuteSQL("insert into w (id, c) values (2, '12345678901')"); }},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    EXPECT_FALSE(k.run());
    // The connection reports the server's number; a set keeps code 1 for a lost link only.
    int code = -1;
    char text[256] = "";
    // The label of the case decides which object is asked for its error, so the text here must
    // match the one in the table.
    if (std::string(k.what) == "through the connection") {
      c->GetLastError(code, text, sizeof(text));
      EXPECT_EQ(code, 12899);
    } else {
      s->GetLastError(code, text, sizeof(text));
      EXPECT_EQ(code, 0);
    }
    // rfind from position 0 finds the text only at the very start, so this is a test for the
    // prefix.
    EXPECT_EQ(std::string(text).rfind("ORA-12899: value too large for column", 0), 0u) << text;
    // Both parts are needed: group_concat passes over NULL, so a stray row with only its CHAR
    // column filled would show in the count alone.
    EXPECT_EQ(Sql("select count(*) || ' ' || group_concat(s) from w"), "1 kept");
  }

  // Texts that fit are stored and read back whole.
  ASSERT_TRUE(s->ExecuteSQL(insert(4, std::string(4000, 'f')).c_str())) << Error(s);
  ASSERT_TRUE(s->ExecuteSQL(insert(5, gbk2000).c_str())) << Error(s);
  ASSERT_TRUE(s->ExecuteSQL("insert into w (id, c) values (6, '1234567890')")) << Error(s);
  IVdoSet* r = NewSet("w");
  ASSERT_EQ(r->Query("id in (4, 5)", "id"), 2);
  std::vector<char> buf(50000);
  r->GetString("s", buf.data(), static_cast<int>(buf.size()));
  // 4000 characters come back in one call; the buffer is larger than that, so a shortfall would
  // come from the set.
  EXPECT_EQ(std::string(buf.data()), std::string(4000, 'f'));
  r->MoveNext();
  r->GetString("s", buf.data(), static_cast<int>(buf.size()));
  EXPECT_EQ(std::string(buf.data()), gbk2000);
  // Row 1 from the start and rows 4, 5 and 6 are there; nothing is left of the refused ones.
  EXPECT_EQ(Sql("select count(*) from w"), "4");
}

TEST_F(OracleTest, ResultsOverFiftyColumnsAndLongNamesAreHandled) {
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoSet* s = NewSet();
  // Columns c0 to c50 make 51, one more than the 50 a result may have.
  std::string wide = "select 1 as c0";
  for (int i = 1; i < 51; ++i) wide += ", 1 as c" + std::to_string(i);
  s->OpenRW(wide.c_str());
  EXPECT_TRUE(s->IsError());  // kept set: the failed cursor is not an empty one
  // The count is -1 and not 0, so a caller can tell a refused result from an empty one.
  EXPECT_EQ(s->GetRecordCount(), -1);
  EXPECT_EQ(s->GetColumCount(), 0);

  s->OpenRW(("select 5 as " + std::string(60, 'n')).c_str());
  ASSERT_FALSE(s->IsError());
  char name[64] = "";
  ASSERT_TRUE(s->GetColumName(0L, name, sizeof(name)));
  // The name has 60 characters and the buffer holds 64, so the cut to 49 is the set's own limit.
  // The letters come back in upper case.
  EXPECT_EQ(std::string(name), std::string(49, 'N'));
  EXPECT_EQ(s->GetInt32(0L), 5);
}

TEST_F(OracleTest, ALostLinkEndsReadersAndLeavesNoHandlesBehind) {
  ASSERT_NE(Sql("insert into t (id) values (1); insert into t (id) values (2);"), "<failed>");
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoSet* s = NewSet();
  ASSERT_EQ(s->Query("", "id"), 2);
  // The set is in the middle of its rows, on the first of two, when the link goes.
  zuOciTestDropLinks();
  // The reader loop ends and the lost link is reported with code 1.
  int loops = 0;
  // This is how a reader usually loops. The limit of 10 keeps the test from hanging should neither
  // the end state nor a failed move stop it.
  while (!s->IsReachEnd() && loops < 10) {
    ++loops;
    if (!s->MoveNext()) break;
  }
  EXPECT_EQ(loops, 1);
  EXPECT_TRUE(s->IsError());
  int code = 0;
  EXPECT_EQ(Error(s, &code).rfind("ORA-03114", 0), 0u);
  // Code 1 is what marks a lost link; a statement that fails for another reason leaves a set's
  // code at 0.
  EXPECT_EQ(code, 1);
  // Closing after the loss frees every handle (TearDown compares with the count before).
}

TEST_F(OracleTest, ConnectionStatementsFromTwoThreadsEachRunOnce) {
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoConnection* c = static_cast<IVdoConnection*>(con);
  const int kEach = 200;
  // The two ranges, 0 to 199 and 1000 to 1199, do not overlap. So 400 distinct ids in 400 rows
  // mean that no statement was lost and none ran twice.
  auto writer = [&](int base) {
    for (int i = 0; i < kEach; ++i)
      c->ExecSQL(("insert into t (id) values (" + std::to_string(base + i) + ")").c_str());
  };
  std::thread a(writer, 0), b(writer, 1000);
  a.join();
  b.join();
  EXPECT_EQ(Sql("select count(distinct id) || ' ' || count(*) from t"),
            std::to_string(2 * kEach) + " " + std::to_string(2 * kEach));
}

TEST_F(OracleTest, TwoSetsOnOneConnectionFromTwoThreads) {
  ASSERT_NE(Sql("insert into t (id) values (1); insert into t (id) values (2);"), "<failed>");
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoSet* x = NewSet();
  IVdoSet* y = NewSet();
  // Both threads count their mismatches here, hence the atomic; the check waits until they have
  // been joined.
  std::atomic<int> wrong{0};
  auto reader = [&](IVdoSet* s) {
    for (int i = 0; i < 100; ++i) {
      // Each thread has its own set but shares the connection. A result mixed up between them
      // would show as a wrong count or as a first id other than 1.
      if (s->Query("", "id") != 2 || s->GetInt32(0L) != 1) ++wrong;
    }
  };
  std::thread a(reader, x), b(reader, y);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
}

// The manager on the Oracle backend: a lost link reported with code 1 while the database
// file is away is rebuilt once the file is back.
TEST_F(OracleTest, ManagerRebuildsAfterALostLink) {
  ManagerProbe m;
  m.Fast(10, 20);
  m.Init(VdoDbOracle, dir, file, "scott", "tiger");
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  CVdoRW rw;
  ASSERT_EQ(m.InitTable(&rw, "t"), 1);
  ASSERT_TRUE(rw.ExecuteSQL("insert into t (id) values (1)"));

  zuOciTestDropLinks();
  // With the file away a new connection cannot be opened, so the state without a connection lasts
  // long enough to be looked at.
  fs::rename(Path(), Path() + ".away");
  EXPECT_FALSE(rw.ExecuteSQL("insert into t (id) values (2)"));  // the failing statement last
  // The manager lets go of the broken connection on its own; the test does nothing but wait for
  // it.
  ASSERT_TRUE(WaitFor([&] { return m.GetVdoCon() == nullptr; }, 15000));
  // Half a second later the file is still missing, and the manager must still report that it is
  // not connected.
  usleep(500 * 1000);
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  fs::rename(Path() + ".away", Path());
  ASSERT_TRUE(WaitFor([&] { return m.IsVdoConnOK() == 1 && m.Reconnecting() == 0; }, 20000));
  // The table object is used again without another InitTable: the manager must have given it a new
  // set.
  ASSERT_NE(rw.m_hVdoSet, nullptr);
  EXPECT_TRUE(rw.ExecuteSQL("insert into t (id) values (3)"));
  // The statement that failed is not repeated after the rebuild, so 2 is missing for good.
  EXPECT_EQ(Sql("select group_concat(id) from t"), "1,3");
  // Tables are released before the manager that holds their connection.
  m.UnInitTables();
  m.UnInit();
}

// A lost link found by the manager's own statement (no table registered) is rebuilt too: the
// Oracle connection reports the client's "not connected" error.
TEST_F(OracleTest, ManagerRebuildsAfterItsOwnStatementFindsTheLinkLost) {
  ManagerProbe m;
  m.Fast(10, 20);
  m.Init(VdoDbOracle, dir, file, "scott", "tiger");
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  ASSERT_EQ(m.ExecSQL("insert into t (id) values (1)"), 1);
  zuOciTestDropLinks();
  // This statement finds the loss and fails with 0; that failure is what starts the rebuild.
  EXPECT_EQ(m.ExecSQL("insert into t (id) values (2)"), 0);
  // The same insert is tried until one succeeds. Failed tries store nothing and the wait ends with
  // the first success, so 3 is there once.
  EXPECT_TRUE(WaitFor([&] { return m.ExecSQL("insert into t (id) values (3)") == 1; }, 20000));
  EXPECT_EQ(Sql("select group_concat(id) from t"), "1,3");
  m.UnInit();
}

// DATE values that another program wrote into the database file as text: each form that is
// a date reads as that date, an empty text as NULL, and anything else is refused as the
// PostgreSQL backend refuses it (code 131; 13 through the bridge), never read as NULL or as
// another date.
TEST_F(OracleTest, DateTextsOfAnotherWriterReadAsTheirDateOrAreRefused) {
  struct Case {
    const char* text;  // null: a NULL value
    const char* read;  // "YYYY-MM-DD HH:MI:SS", "null", or null when refused
  };
  const Case cases[] = {
      {"2024-03-11T10:20:30", "2024-03-11 10:20:30"},
      {"2024-03-11 10:20:30", "2024-03-11 10:20:30"},
      {"2024-03-11 10:20:30.123456", "2024-03-11 10:20:30"},
      {"2024-03-11", "2024-03-11 00:00:00"},
      {"0001-01-01 00:00:00", "0001-01-01 00:00:00"},
      {"9999-12-31T23:59:59.9", "9999-12-31 23:59:59"},
      {"2024-02-29 12:00:00", "2024-02-29 12:00:00"},
      {"", "null"},
      {nullptr, "null"},
      {"2024-02-30 00:00:00", nullptr},
      {"2023-02-29", nullptr},
      {"2024-03-11 24:00:00", nullptr},
      {"2024-03-11 10:20:60", nullptr},
      {"infinity", nullptr},
      {"2024-03-11 10:20:30+08:00", nullptr},
      {"2024-03-11T10:20:30Z", nullptr},
      {"2024-03-11 10:20", nullptr},
      {"2024-03-11 10:20:30.", nullptr},
      {"2024-3-11", nullptr},
      {" 2024-03-11", nullptr},
      {"2024-03-11  10:20:30", nullptr},
      {"0000-01-01", nullptr},
      {"12024-03-11", nullptr},
  };
  std::string sql;
  int id = 0;
  // Ids follow the order of the table from 1 on, which lets both passes below find the row of a
  // case. The number goes in under 99, behind them all.
  for (const Case& k : cases) {
    sql += "insert into t (id, at) values (" + std::to_string(++id) + ", " +
           (k.text ? "'" + std::string(k.text) + "'" : std::string("NULL")) + ");";
  }
  sql += "insert into t (id, at) values (99, 20240311);";  // a number is no date either
  ASSERT_NE(Sql(sql), "<failed>");
  auto text = [](const ZuSystemTime& t) {
    char buf[64];
    // Fractions of a second are not part of the text. They are cut and not rounded: 23:59:59.9
    // stays at 59 and does not run into the next day.
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    return std::string(buf);
  };

  // Through the set.
  con = Open();
  ASSERT_NE(con, nullptr);
  IVdoSet* s = NewSet();
  // One more than the cases, for the row with the number.
  ASSERT_EQ(s->Query("", "id"), id + 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text ? k.text : "NULL");
    ZuSystemTime t = s->GetTime("at");
    // Starts at -1 so that a 0 found later must have been written by GetLastError.
    int code = -1;
    std::string why = Error(s, &code);
    if (!k.read) {
      // A refused value must be told from NULL: it carries an error code, GetIsNull stays false,
      // and the time comes back zeroed.
      EXPECT_EQ(code, kVdoErrValue) << why;
      EXPECT_FALSE(s->GetIsNull("at"));
      EXPECT_EQ(text(t), "0000-00-00 00:00:00");
    } else if (std::string(k.read) == "null") {
      EXPECT_TRUE(s->GetIsNull("at"));
      EXPECT_EQ(code, 0);
    } else {
      EXPECT_EQ(text(t), k.read);
      EXPECT_EQ(code, 0);
    }
    // After the last case this moves on to row 99, which is read below.
    s->MoveNext();
  }
  ZuSystemTime t = s->GetTime("at");
  EXPECT_EQ(t.wYear, 0);
  int code = 0;
  Error(s, &code);
  EXPECT_EQ(code, kVdoErrValue);

  // Through the record bridge: a refused value fails the row, which stays unread.
  ManagerProbe m;
  m.Init(VdoDbOracle, dir, file, "scott", "tiger");
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  CZuODBAssist bridge;
  bridge.Init(&m, m.GetVdoCon(), VdoDbOracle);
  StreamCapture out(1), err(2);
  out.Start();
  err.Start();
  // Ids are counted again, as this pass fetches its rows one at a time. A refused row stays
  // current, so in a single query over all rows the first refusal would block the ones behind it.
  id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text ? k.text : "NULL");
    ASSERT_EQ(bridge.Query("t", ("id = " + std::to_string(++id)).c_str(), ""), ZU_ErrSuccess);
    DataContainer row("row");
    ZuErr r = bridge.GetNext(&row);
    if (!k.read) {
      EXPECT_EQ(r, ZU_ErrUnknow);
      // The container stays empty: a row that fails is not handed over in part.
      EXPECT_EQ(row.GetMemberCount(), 0u);
      EXPECT_EQ(bridge.GetNext(&row), ZU_ErrUnknow);  // the row stays current
    } else {
      ASSERT_EQ(r, ZU_ErrSuccess);
      ZuSystemTime at;
      memset(&at, 0, sizeof(at));
      EXPECT_EQ(row.GetMember("AT", at), ZU_ErrSuccess);
      // A NULL date is still a member of the record and reads as all zeros, without an error.
      EXPECT_EQ(text(at), std::string(k.read) == "null" ? "0000-00-00 00:00:00" : k.read);
    }
  }
  ASSERT_EQ(bridge.Query("t", "id = 99", ""), ZU_ErrSuccess);
  DataContainer row("row");
  EXPECT_EQ(bridge.GetNext(&row), ZU_ErrUnknow);
  out.Stop();
  err.Stop();
  // The bridge lets go of the manager and its connection before the manager takes them down.
  bridge.Init(nullptr, nullptr, 0);
  m.UnInitTables();
  m.UnInit();
}

// The record bridge on the Oracle dialect: rows by "select ... from dual union all", times by
// to_timestamp, rows read back through the set's column table.
TEST_F(OracleTest, RecordBridgeStoresAndReadsContainers) {
  ManagerProbe m;
  m.Init(VdoDbOracle, dir, file, "scott", "tiger");
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  CZuODBAssist bridge;
  bridge.Init(&m, m.GetVdoCon(), VdoDbOracle);
  ZuSystemTime at;
  memset(&at, 0, sizeof(at));
  at.wYear = 2024;
  at.wMonth = 5;
  at.wDay = 6;
  at.wHour = 7;
  at.wMinute = 8;
  at.wSecond = 9;
  at.wMilliseconds = 10;
  DataContainer a("a"), b("b");
  a.SetMember("id", 1);
  a.SetMember("name", std::string("it's"));
  a.SetMember("at", at);
  // The names are spelled differently from those in the first record and still go to the same
  // columns. This record has no "at" on purpose.
  b.SetMember("ID", 2);
  b.SetMember("Name", std::string(18, 'z'));
  IDataContainer* rows[] = {&a, &b};
  StreamCapture out(1);
  out.Start();
  EXPECT_EQ(bridge.Insert("t", rows, 2), ZU_ErrSuccess);
  std::string text = out.Stop();
  // Column names are taken as the first record spells them. The quote in "it's" is doubled, 10
  // milliseconds become ".010", and the missing time of the second record is filled with an empty
  // text so that both selects have the same number of columns.
  EXPECT_NE(text.find("sql:insert into t (id, name, at) select '1', 'it''s', "
                      "to_timestamp('2024-05-06 07:08:09.010','yyyy-mm-dd hh24:mi:ss.ff') "
                      "from dual union all select '2', '" + std::string(18, 'z') + "', '' "
                      "from dual\n"),
            std::string::npos)
      << text;
  // The second line ends right after its bar: the file holds an empty text there. ifnull would
  // have printed "-" for a NULL.
  EXPECT_EQ(Sql("select id || '|' || name || '|' || ifnull(at, '-') from t order by id"),
            "1|it's|2024-05-06 07:08:09.010\n2|" + std::string(18, 'z') + "|");

  out.Start();
  ASSERT_EQ(bridge.Query("t", "", "id"), ZU_ErrSuccess);
  EXPECT_EQ(bridge.GetRecordCount(), 2);
  DataContainer first("first"), second("second"), none("none");
  EXPECT_EQ(bridge.GetNext(&first), ZU_ErrSuccess);
  EXPECT_EQ(bridge.GetNext(&second), ZU_ErrSuccess);
  // The end of the rows has a result of its own, different from the one for a row that could not
  // be read.
  EXPECT_EQ(bridge.GetNext(&none), ZU_ErrNullReturn);
  out.Stop();
  float id = 0;
  EXPECT_EQ(first.GetMember("ID", id), ZU_ErrSuccess);  // NUMBER columns are floats
  EXPECT_FLOAT_EQ(id, 1.0f);
  ZuSystemTime back;
  EXPECT_EQ(first.GetMember("AT", back), ZU_ErrSuccess);
  EXPECT_EQ(back.wHour, 7);
  char* p = nullptr;
  unsigned int size = 0;
  // The text's size includes its terminator, 19 for 18 letters, so the expected string has a zero
  // byte added.
  ASSERT_EQ(second.GetMember("NAME", p, size), ZU_ErrSuccess);
  EXPECT_EQ(std::string(p, size), std::string(18, 'z') + '\0');
  bridge.Init(nullptr, nullptr, 0);
  m.UnInitTables();
  m.UnInit();
}

}  // namespace
