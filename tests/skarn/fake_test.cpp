// The table wrapper and the database manager over the test backend plug-in, which the real
// loader binds as "libolvek.so" (or "libsilvar.so") and which reports a lost link with code 1.

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SkarnTestUtil.h"
#include "database/ZuMultiPlateVdo.h"
#include "database/ZuVdoManager.h"

using zu::test::FakeState;
using zu::test::ManagerProbe;
using zu::test::MonotonicMs;
using zu::test::StreamCapture;
using zu::test::WaitFor;

namespace {

// The text a probe must leave in lastConnSql. The manager tests compare against it to show that a
// type 2 connection was checked with a statement before it was kept or rebuilt.
const char kOracleProbe[] = "select count(*) from user_tables";

// Loads the test backend through the manager's loader (type 2) and brings its server up.
FakeVdoState& Fake() {
  // The connection is made only for its side effect: the loader binds the backend library, so
  // FakeState() below can look up its state. It is given back at once, before the fixture takes
  // its counts.
  HVDOCon h = VdoCreateConnection(VdoDbOracle);
  EXPECT_NE(h, nullptr) << "the test backend was not found by the library search path";
  VdoDestoryConnection(h, VdoDbOracle);
  FakeVdoState* st = FakeState();
  if (!st) {
    ADD_FAILURE() << "the loaded backend is not the test backend";
    // ADD_FAILURE records the failure but does not leave the function, and a reference still has
    // to be returned. The static object outlives the call, so the rest of the test runs against
    // counters the loaded backend does not touch.
    static FakeVdoState dummy;
    return dummy;
  }
  // The backend state is shared by the tests of one process. Setting the flag here keeps a test
  // that ended with the server down from refusing the opens of the next one.
  st->serverUp = 1;
  return *st;
}

// Fixture that binds the backend and compares its live counts before and after the test. Fake()
// must come first in SetUp, because the counts are read through the pointer it supplies.
class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = &Fake();
    // A snapshot is taken instead of a reset to zero, so a set left over by one test fails that
    // test alone: if it leaves 1, the next test starts from 1 and expects 1.
    setsBefore = st->sets.load();
    connectionsBefore = st->connections.load();
  }
  // Locals of the test body are gone by now, but members of the fixture are still alive. A derived
  // fixture must therefore release what its members hold before it calls this method.
  void TearDown() override {
    // Every set and connection made by a test is destroyed again.
    EXPECT_EQ(st->sets.load(), setsBefore);
    EXPECT_EQ(st->connections.load(), connectionsBefore);
  }
  FakeVdoState* st = nullptr;
  int setsBefore = 0;
  int connectionsBefore = 0;
};

// ---- the wrapper ------------------------------------------------------------------------------

std::string B(bool v) { return v ? "true" : "false"; }
std::string N(long long v) { return std::to_string(v); }
// Both the actual and the expected value pass through this conversion, which prints six decimals,
// so the fallback -1 is compared as "-1.000000".
std::string F(double v) { return std::to_string(v); }
// The cast makes the result independent of whether char is signed: a returned -1 becomes 255,
// which is the fallback text in the byte rows.
std::string C(char v) { return std::to_string(static_cast<unsigned char>(v)); }
// Fields are printed without padding, and the weekday is included, so one text comparison covers
// the whole structure. A zeroed time gives "0-0-0 0:0:0.0 0".
std::string T(const ZuSystemTime& t) {
  return N(t.wYear) + "-" + N(t.wMonth) + "-" + N(t.wDay) + " " + N(t.wHour) + ":" + N(t.wMinute) +
         ":" + N(t.wSecond) + "." + N(t.wMilliseconds) + " " + N(t.wDayOfWeek);
}
const std::string kVoid = "void";
const std::string kZeroTime = "0-0-0 0:0:0.0 0";
// Only the year differs from zero. Since T prints the other fields too, a wrapper that returned a
// partly filled time would not match.
const std::string kFakeTime = std::to_string(FAKE_YEAR) + "-0-0 0:0:0.0 0";

// One row of the forwarding table. The op text must equal what the backend records in lastCall,
// including its last character: '#' marks the overload taking a column index and '$' the one
// taking a column name. The test also uses that character to choose which argument to check.
struct WrapperCase {
  const char* op;                 // the set operation that must be called ("" for none)
  // The call turns its outcome into text, so bools, numbers, filled buffers, times and void
  // operations can share one comparison. A void operation yields "void", which leaves lastCall as
  // the real evidence.
  std::function<std::string(CVdoRW&)> call;
  std::string withSet;            // result with a set of the test backend
  std::string withoutSet;         // fixed result without a set
};

// Operations taking a column index get 7, those taking a name get "cn".
std::vector<WrapperCase> WrapperCases() {
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  const ZuParamDirectEnum in = ZuadParamInput;
  auto buf = [](const std::function<void(char*)>& f) {
    // The buffer starts as "-" so that an untouched buffer can be told from one that was written.
    // The binary getters give "-" even with a set, so for them only the recorded call shows the
    // forwarding.
    char b[16] = "-";
    f(b);
    return std::string(b);
  };
  return {
      {"GetTableName", [&](CVdoRW& r) { return buf([&](char* b) { r.GetTableName(b); }); }, "tbl",
       "-"},
      {"Query", [](CVdoRW& r) { return N(r.Query("c", "o")); }, N(FAKE_QUERY), "-1"},
      {"MoveNext", [](CVdoRW& r) { return B(r.MoveNext()); }, "true", "false"},
      {"GetRecordCount", [](CVdoRW& r) { return N(r.GetRecordCount()); }, N(FAKE_RECORDS), "-1"},
      {"IsReachEnd", [](CVdoRW& r) { return B(r.IsReachEnd()); }, "false", "true"},
      {"GetColumCount", [](CVdoRW& r) { return N(r.GetColumCount()); }, N(FAKE_COLUMNS), "-1"},
      {"GetColumName", [&](CVdoRW& r) {
         return buf([&](char* b) { r.GetColumName(7, b, 16); }); }, "col7", "-"},
      {"GetColumInfo", [](CVdoRW& r) {
         VT_EDbDataType ty = VT_DbErrType;
         char b[16] = "";
         std::string ok = B(r.GetColumInfo(7, b, 16, ty));
         // The flag and the type number are joined: "true1" means the call returned true with type
         // 1, "false0" that it returned false with type 0.
         return ok + N(ty); }, "true1", "false0"},
      {"GetBool#", [](CVdoRW& r) { return B(r.GetBool(7L)); }, "true", "false"},
      {"GetByte#", [](CVdoRW& r) { return C(r.GetByte(7L)); }, C(FAKE_BYTE), "255"},
      {"GetInt16#", [](CVdoRW& r) { return N(r.GetInt16(7L)); }, N(FAKE_INT16), "-1"},
      {"GetInt32#", [](CVdoRW& r) { return N(r.GetInt32(7L)); }, N(FAKE_INT32), "-1"},
      {"GetFloat#", [](CVdoRW& r) { return F(r.GetFloat(7L)); }, F(FAKE_FLOAT), F(-1)},
      {"GetDouble#", [](CVdoRW& r) { return F(r.GetDouble(7L)); }, F(FAKE_DOUBLE), F(-1)},
      {"GetString#", [&](CVdoRW& r) { return buf([&](char* b) { r.GetString(7L, b, 16); }); },
       "str", "-"},
      {"GetByteCount#", [](CVdoRW& r) { return N(r.GetByteCount(7L)); }, N(FAKE_BYTECOUNT), "-1"},
      {"GetBinary#", [&](CVdoRW& r) { return buf([&](char* b) { r.GetBinary(7L, b); }); }, "-",
       "-"},
      {"GetTime#", [](CVdoRW& r) { return T(r.GetTime(7L)); }, kFakeTime, kZeroTime},
      {"GetIsNull#", [](CVdoRW& r) { return B(r.GetIsNull(7L)); }, "false", "true"},
      {"GetBool$", [](CVdoRW& r) { return B(r.GetBool("cn")); }, "true", "false"},
      {"GetByte$", [](CVdoRW& r) { return C(r.GetByte("cn")); }, C(FAKE_BYTE), "255"},
      {"GetInt16$", [](CVdoRW& r) { return N(r.GetInt16("cn")); }, N(FAKE_INT16), "-1"},
      {"GetInt32$", [](CVdoRW& r) { return N(r.GetInt32("cn")); }, N(FAKE_INT32), "-1"},
      {"GetFloat$", [](CVdoRW& r) { return F(r.GetFloat("cn")); }, F(FAKE_FLOAT), F(-1)},
      {"GetDouble$", [](CVdoRW& r) { return F(r.GetDouble("cn")); }, F(FAKE_DOUBLE), F(-1)},
      {"GetString$", [&](CVdoRW& r) { return buf([&](char* b) { r.GetString("cn", b, 16); }); },
       "str", "-"},
      {"GetByteCount$", [](CVdoRW& r) { return N(r.GetByteCount("cn")); }, N(FAKE_BYTECOUNT),
       "-1"},
      {"GetBinary$", [&](CVdoRW& r) { return buf([&](char* b) { r.GetBinary("cn", b); }); }, "-",
       "-"},
      {"GetTime$", [](CVdoRW& r) { return T(r.GetTime("cn")); }, kFakeTime, kZeroTime},
      {"GetIsNull$", [](CVdoRW& r) { return B(r.GetIsNull("cn")); }, "false", "true"},
      {"PutBool#", [](CVdoRW& r) { return r.PutBool(7L, true), kVoid; }, kVoid, kVoid},
      {"PutByte#", [](CVdoRW& r) { return r.PutByte(7L, 'x'), kVoid; }, kVoid, kVoid},
      {"PutInt16#", [](CVdoRW& r) { return r.PutInt16(7L, short(1)), kVoid; }, kVoid, kVoid},
      {"PutInt32#", [](CVdoRW& r) { return r.PutInt32(7L, 1), kVoid; }, kVoid, kVoid},
      {"PutFloat#", [](CVdoRW& r) { return r.PutFloat(7L, 1.0f), kVoid; }, kVoid, kVoid},
      {"PutDouble#", [](CVdoRW& r) { return r.PutDouble(7L, 1.0), kVoid; }, kVoid, kVoid},
      {"PutString#", [](CVdoRW& r) { return r.PutString(7L, "v"), kVoid; }, kVoid, kVoid},
      {"PutBinary#", [](CVdoRW& r) { return r.PutBinary(7L, "v", 1), kVoid; }, kVoid, kVoid},
      {"PutTime#", [t](CVdoRW& r) { return r.PutTime(7L, t), kVoid; }, kVoid, kVoid},
      {"PutBool$", [](CVdoRW& r) { return r.PutBool("cn", true), kVoid; }, kVoid, kVoid},
      {"PutByte$", [](CVdoRW& r) { return r.PutByte("cn", 'x'), kVoid; }, kVoid, kVoid},
      {"PutInt16$", [](CVdoRW& r) { return r.PutInt16("cn", short(1)), kVoid; }, kVoid, kVoid},
      {"PutInt32$", [](CVdoRW& r) { return r.PutInt32("cn", 1), kVoid; }, kVoid, kVoid},
      {"PutFloat$", [](CVdoRW& r) { return r.PutFloat("cn", 1.0f), kVoid; }, kVoid, kVoid},
      {"PutDouble$", [](CVdoRW& r) { return r.PutDouble("cn", 1.0), kVoid; }, kVoid, kVoid},
      {"PutString$", [](CVdoRW& r) { return r.PutString("cn", "v"), kVoid; }, kVoid, kVoid},
      {"PutBinary$", [](CVdoRW& r) { return r.PutBinary("cn", "v", 1), kVoid; }, kVoid, kVoid},
      {"PutTime$", [t](CVdoRW& r) { return r.PutTime("cn", t), kVoid; }, kVoid, kVoid},
      // Two parameter puts never reach the set.
      {"", [in](CVdoRW& r) { return B(r.PutBoolParam("cn", in, 1, true)); }, "false", "false"},
      {"PutByteParam", [in](CVdoRW& r) { return B(r.PutByteParam("cn", in, 1, 'x')); }, "true",
       "false"},
      {"PutInt16Param", [in](CVdoRW& r) { return B(r.PutInt16Param("cn", in, 1, short(1))); },
       "true", "false"},
      {"PutInt32Param", [in](CVdoRW& r) { return B(r.PutInt32Param("cn", in, 1, 1)); }, "true",
       "false"},
      {"PutFloatParam", [in](CVdoRW& r) { return B(r.PutFloatParam("cn", in, 1, 1.0f)); }, "true",
       "false"},
      {"PutDoubleParam", [in](CVdoRW& r) { return B(r.PutDoubleParam("cn", in, 1, 1.0)); },
       "true", "false"},
      {"PutStringParam", [in](CVdoRW& r) { return B(r.PutStringParam("cn", in, 1, "v")); },
       "true", "false"},
      {"", [in](CVdoRW& r) { return B(r.PutBinaryParam("cn", in, 1, "v")); }, "false", "false"},
      {"PutTimeParam", [in, t](CVdoRW& r) { return B(r.PutTimeParam("cn", in, 1, t)); }, "true",
       "false"},
      // Three parameter getters never reach the set either.
      {"", [](CVdoRW& r) { return B(r.GetBoolParam("cn")); }, "false", "false"},
      {"GetByteParam", [](CVdoRW& r) { return C(r.GetByteParam("cn")); }, C(FAKE_BYTE), "255"},
      {"GetInt16Param", [](CVdoRW& r) { return N(r.GetInt16Param("cn")); }, N(FAKE_INT16), "-1"},
      {"GetInt32Param", [](CVdoRW& r) { return N(r.GetInt32Param("cn")); }, N(FAKE_INT32), "-1"},
      {"GetFloatParam", [](CVdoRW& r) { return F(r.GetFloatParam("cn")); }, F(FAKE_FLOAT), F(-1)},
      {"GetDoubleParam", [](CVdoRW& r) { return F(r.GetDoubleParam("cn")); }, F(FAKE_DOUBLE),
       F(-1)},
      {"GetStringParam", [&](CVdoRW& r) {
         return buf([&](char* b) { r.GetStringParam("cn", b, 16); }); }, "str", "-"},
      {"", [](CVdoRW& r) { return N(r.GetByteCountParam("cn")); }, "-1", "-1"},
      {"", [&](CVdoRW& r) { return buf([&](char* b) { r.GetBinaryParam("cn", b); }); }, "-", "-"},
      {"GetTimeParam", [](CVdoRW& r) { return T(r.GetTimeParam("cn")); }, kFakeTime, kZeroTime},
      {"GetIsNullParam", [](CVdoRW& r) { return B(r.GetIsNullParam("cn")); }, "false", "true"},
      {"AddNewBegin", [](CVdoRW& r) { return r.AddNewBegin(), kVoid; }, kVoid, kVoid},
      {"AddNewEnd", [](CVdoRW& r) { return r.AddNewEnd(), kVoid; }, kVoid, kVoid},
      {"UpdateBySQL", [](CVdoRW& r) { return B(r.UpdateBySQL("u")); }, "true", "false"},
      {"Delete", [](CVdoRW& r) { return N(r.Delete("d")); }, N(FAKE_DELETE), "-1"},
      {"OpenRW", [](CVdoRW& r) { return r.OpenRW("q"), kVoid; }, kVoid, kVoid},
      {"ExecuteSQL", [](CVdoRW& r) { return B(r.ExecuteSQL("e")); }, "true", "false"},
      {"ExecuteStoreProc", [](CVdoRW& r) { return N(r.ExecuteStoreProc()); }, "1", "0"},
      {"IsError", [](CVdoRW& r) { return B(r.IsError()); }, "false", "true"},
      {"GetLastError", [](CVdoRW& r) {
         // 42 and "-" are markers for untouched outputs. With a set both are overwritten, giving
         // code 0 and an empty text, hence "0"; without one both survive, hence "42-".
         int code = 42;
         char b[64] = "-";
         r.GetLastError(code, b, sizeof(b));
         return N(code) + b; }, "0", "42-"},
      {"GetLastSQL", [](CVdoRW& r) {
         const char* s = r.GetLastSQL();
         // A null pointer must not reach the std::string constructor, so it is mapped to a word
         // that the table can compare.
         return std::string(s ? s : "null"); }, "last sql", "null"},
  };
}

// Runs each row twice, first on a wrapper bound to a set and then on one that never had a set. The
// first run checks result, recorded operation and argument; the second checks the fixed answer and
// that the backend was not called.
TEST_F(FakeTest, WrapperForwardsEveryOperationAndAnswersFixedValuesWithoutASet) {
  HVDOCon con = OpenVdoConnection(VdoDbOracle, "srv", "db", "user", "pass");
  ASSERT_NE(con, nullptr);
  CVdoRW withSet;
  ASSERT_TRUE(withSet.CreateVdoSet(con, "tbl"));
  EXPECT_STREQ(st->lastCall.load(), "Init");
  EXPECT_STREQ(st->lastText, "tbl");
  CVdoRW without;

  for (const WrapperCase& c : WrapperCases()) {
    // Rows with an empty op share no name of their own, so the trace gives them a readable label.
    SCOPED_TRACE(c.op[0] ? c.op : "(never forwarded)");
    // The recorded values are overwritten before the call, otherwise those of the previous row
    // could pass for this one. A row with an empty op expects "none" to be still there afterwards.
    st->lastCall = "none";
    st->lastIndex = -1;
    strcpy(st->lastText, "none");
    // This line makes the call, so the checks of lastCall, lastIndex and lastText have to follow
    // it.
    EXPECT_EQ(c.call(withSet), c.withSet);
    std::string op = c.op;
    EXPECT_EQ(std::string(st->lastCall.load()), op.empty() ? "none" : op);
    // For example "GetInt32#" must have delivered index 7; had the index been dropped, lastIndex
    // would still be -1.
    if (!op.empty() && op.back() == '#') {
      EXPECT_EQ(st->lastIndex, 7);
    }
    // Parameter operations carry no '$' but take a name as well, so they are recognised by "Param"
    // in op. The parameter rows that are not forwarded have an empty op and skip this check.
    if (!op.empty() && (op.back() == '$' || op.find("Param") != std::string::npos)) {
      EXPECT_STREQ(st->lastText, "cn");
    }

    // The call on the bound wrapper has just stored its own name here, so the marker is needed
    // again before the unbound wrapper is tried.
    st->lastCall = "none";
    EXPECT_EQ(c.call(without), c.withoutSet);
    EXPECT_STREQ(st->lastCall.load(), "none");
  }

  // The set is destroyed before the connection it was made on. Destroying it also clears the
  // handle, and that is what sends later calls to the fixed answers.
  withSet.DestroyVdoSet();
  EXPECT_STREQ(st->lastCall.load(), "UnInit");
  EXPECT_EQ(withSet.m_hVdoSet, nullptr);
  EXPECT_EQ(withSet.Query("c", "o"), -1);  // back to the fallbacks
  withSet.DestroyVdoSet();                  // nothing left to destroy
  CloseVdoConnection(con);
}

TEST_F(FakeTest, ProcedureSetsAndTheSqliteRefusal) {
  HVDOCon oracle = OpenVdoConnection(VdoDbOracle, "srv", "db", "user", "pass");
  HVDOCon sqlite = OpenVdoConnection(VdoDbSqlite, "srv", "db", "user", "pass");
  ASSERT_NE(oracle, nullptr);
  ASSERT_NE(sqlite, nullptr);

  CVdoRW proc;
  EXPECT_TRUE(proc.CreateVdoStoreProcSet(oracle, "p_count"));
  EXPECT_STREQ(st->lastCall.load(), "InitStoreProc");
  EXPECT_EQ(proc.m_nDataBaseType, VdoDbOracle);
  EXPECT_EQ(proc.ExecuteStoreProc(), 1);
  // A set made for a procedure is ended by the matching destroy method, which the backend records
  // as UnInitStoreProc and not as the UnInit of a table set.
  proc.DestroyVdoStoreProcSet();
  EXPECT_STREQ(st->lastCall.load(), "UnInitStoreProc");
  EXPECT_EQ(proc.m_hVdoSet, nullptr);

  // Type 4 has no procedures: false, the made set stays unbound until destroyed.
  CVdoRW lite;
  // Clears the name left by the Oracle part, so the check below shows that the refused creation
  // initialised nothing in the backend.
  st->lastCall = "none";
  EXPECT_FALSE(lite.CreateVdoStoreProcSet(sqlite, "p_count"));
  EXPECT_EQ(lite.m_nDataBaseType, VdoDbSqlite);
  // A false result does not mean there is nothing to release: the handle is set, and the caller
  // still has to destroy it.
  EXPECT_NE(lite.m_hVdoSet, nullptr);
  EXPECT_STREQ(st->lastCall.load(), "none");
  lite.DestroyVdoStoreProcSet();
  EXPECT_EQ(lite.m_hVdoSet, nullptr);

  EXPECT_FALSE(lite.CreateVdoStoreProcSet(nullptr, "p_count"));
  EXPECT_FALSE(lite.CreateVdoSet(nullptr, "t"));
  CloseVdoConnection(oracle);
  CloseVdoConnection(sqlite);
}

TEST_F(FakeTest, ConnectionFunctions) {
  // Taken before the refused opens. The final count of one more therefore also shows that those
  // refusals did not register as closes.
  int closes = st->closes;
  // A refused open leaves no connection object behind.
  st->serverUp = 0;
  EXPECT_EQ(OpenVdoConnection(VdoDbOracle, "srv", "db", "user", "pass"), nullptr);
  EXPECT_EQ(OpenVdoConnectionEx(VdoDbOracle, "srv"), nullptr);
  EXPECT_EQ(st->connections.load(), connectionsBefore);
  st->serverUp = 1;

  HVDOCon con = OpenVdoConnectionEx(VdoDbOracle, "conn text");
  ASSERT_NE(con, nullptr);
  // The single text given to the Ex variant arrives at the backend in the place of the server
  // name.
  EXPECT_STREQ(st->lastServer, "conn text");
  // Starts at 42 so that the 0 expected below must have been written by the call.
  int code = 42;
  char text[64] = "";
  GetVdoLastError(con, code, text, sizeof(text));
  EXPECT_EQ(code, 0);
  // Raising the generation kills connections that are already open, while serverUp stays 1 and new
  // opens still succeed. The tests below use the same step to simulate a lost link.
  st->generation++;  // the server restarted under the connection
  GetVdoLastError(con, code, text, sizeof(text));
  EXPECT_EQ(code, 1);
  EXPECT_STREQ(text, "ORA-03114: not connected to ORACLE");

  CVdoConnectionEX ex;
  // Before a successful Init the object has no connection: statements return false, there is no
  // last statement, and BeginTrans must simply return.
  EXPECT_FALSE(ex.Init(nullptr));
  EXPECT_FALSE(ex.ExecSQL("select 1"));
  EXPECT_EQ(ex.GetLastSQL(), nullptr);
  ex.BeginTrans();
  EXPECT_TRUE(ex.Init(con));
  ex.BeginTrans();
  // The link is already dead here, yet the backend still records the text it was sent. These
  // checks cover the statements issued, not a working transaction.
  EXPECT_STREQ(st->lastConnSql, "BEGIN");
  ex.RollbackTrans();
  EXPECT_STREQ(st->lastConnSql, "ROLLBACK");
  ex.CommitTrans();
  EXPECT_STREQ(st->lastConnSql, "COMMIT");
  EXPECT_FALSE(ex.ExecSQL("select 1"));  // the link is gone
  // The statement is remembered even though it failed, so a caller can log what was attempted.
  EXPECT_STREQ(ex.GetLastSQL(), "select 1");
  EXPECT_FALSE(ex.Init(nullptr));
  EXPECT_EQ(ex.m_hVdoCon, con);  // a null handle is not stored

  CloseVdoConnection(con);
  EXPECT_EQ(st->closes, closes + 1);
}

// ---- the manager --------------------------------------------------------------------------

class FakeManagerTest : public FakeTest {
 protected:
  // The base SetUp goes first because it loads the backend and takes the counts. The timing is set
  // before a test calls Init, so it already applies to the first cycle.
  void SetUp() override {
    FakeTest::SetUp();
    m.Fast(2, 5);  // cycles of 200 ms, rebuild waits of 30 ms
  }
  // The order matters: the table sets are destroyed first, then the manager closes its connection,
  // and only then does the base class compare the counts.
  void TearDown() override {
    m.UnInitTables();
    m.UnInit();
    FakeTest::TearDown();
  }
  // Waits for a good connection with no rebuild in progress. Just after a link dies the connection
  // may still count as good, so tests that expect a rebuild first wait for the open count to grow.
  bool WaitOk(int timeoutMs = 5000) {
    return WaitFor([&] { return m.IsVdoConnOK() == 1 && m.Reconnecting() == 0; }, timeoutMs);
  }
  // Members are destroyed in reverse order, so the wrappers declared below go before the manager.
  // TearDown must have ended the manager's use of them by then.
  ManagerProbe m;
  // Registered wrappers outlive the manager's use of them (TearDown unregisters).
  CVdoRW a, b, p;
};

TEST_F(FakeManagerTest, TableReportingALostLinkMakesTheNextCycleRebuild) {
  m.Init(VdoDbOracle, "srv", "db", "user", "pass");
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  ASSERT_EQ(m.InitTable(&a, "A"), 1);
  ASSERT_EQ(m.InitTable(&b, "B"), 1);
  // Read after both tables were built, so the later increases count only what the rebuild did.
  int opens = st->opens, closes = st->closes, made = st->setsMade;
  EXPECT_EQ(m.IsTableOK(&a), 1);

  st->generation++;  // the server restarted: the connection is dead
  // The statement has to fail first: the table check on the next line reports the state the failed
  // call left in the set.
  EXPECT_FALSE(a.ExecuteSQL("insert into A values (1)"));
  EXPECT_EQ(m.IsTableOK(&a), 0);

  ASSERT_TRUE(WaitFor([&] { return st->opens > opens; }, 5000));
  ASSERT_TRUE(WaitOk());
  // Exactly one open and one close: two registered tables share a single rebuild.
  EXPECT_EQ(st->opens, opens + 1);
  EXPECT_EQ(st->closes, closes + 1);
  // Checked before ExecSQL is called below, since that sends another statement over the
  // connection.
  EXPECT_STREQ(st->lastConnSql, kOracleProbe);  // probed before rebuilding
  EXPECT_NE(m.GetVdoCon(), nullptr);
  EXPECT_EQ(st->setsMade, made + 2);  // both tables got a new set
  // Besides getting new sets, the wrappers must point at the new connection, as the old handle was
  // closed.
  EXPECT_EQ(a.m_hVdoCon, m.GetVdoCon());
  EXPECT_EQ(b.m_hVdoCon, m.GetVdoCon());
  EXPECT_TRUE(a.ExecuteSQL("insert into A values (2)"));
  EXPECT_EQ(m.IsTableOK(&a), 1);
  EXPECT_EQ(m.ExecSQL("select 1"), 1);
  ZuSystemTime start = m.ReconnectStart();
  // A start time that was never filled in would have year 0, so this shows that the rebuild stored
  // a real date.
  EXPECT_GE(start.wYear, 2000);

  // An application's report right after the rebuild started is ignored.
  m.VdoErrorMark();
  EXPECT_EQ(m.IsVdoConnOK(), 1);
}

TEST_F(FakeManagerTest, WithReconnectDisabledALostDatabaseStaysLost) {
  m.Init(VdoDbOracle, "srv", "db", "user", "pass");
  ASSERT_EQ(m.InitTable(&a, "A"), 1);
  // This turns off the rebuild but not the detection: the loss must still show in IsVdoConnOK.
  m.EnableReconnect(0);
  int opens = st->opens;
  st->generation++;
  EXPECT_FALSE(a.ExecuteSQL("insert into A values (1)"));
  EXPECT_EQ(m.IsTableOK(&a), 0);  // the application checks before leaving the table alone
  ASSERT_TRUE(WaitFor([&] { return m.IsVdoConnOK() == 0; }, 5000));
  usleep(700 * 1000);  // more than three cycles
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  // With cycles of 200 ms, the 700 ms pause spans 3.5 of them, enough for an attempt to have shown
  // up in the open count.
  EXPECT_EQ(st->opens, opens);
  EXPECT_EQ(m.GetTable("A"), nullptr);  // no tables while the database is lost

  // No new error report is needed. The loss is still on record, so enabling the rebuild is enough
  // to start it.
  m.EnableReconnect(1);
  ASSERT_TRUE(WaitOk());
  EXPECT_EQ(st->opens, opens + 1);
  // The registration survived the loss, so the same wrapper is found again without another
  // InitTable.
  EXPECT_EQ(m.GetTable("A"), &a);
}

TEST_F(FakeManagerTest, MarkedErrorIsProbedAndClearedWhenTheProbeSucceeds) {
  m.Init(VdoDbOracle, "srv", "db", "user", "pass");
  int opens = st->opens, probes = st->probes;
  m.VdoErrorMark();  // no rebuild yet: the report counts
  // The mark takes effect within the call, so the flag is read at once, before a cycle can probe
  // the link and clear it.
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  ASSERT_TRUE(WaitOk());
  EXPECT_EQ(st->opens, opens);  // nothing rebuilt
  // More than one cycle may have probed by now, so the count is only required to have grown.
  EXPECT_GT(st->probes, probes);
  EXPECT_STREQ(st->lastConnSql, kOracleProbe);

  // The probe fails on a dead link: the connection is rebuilt.
  st->generation++;
  // The first half ended without a rebuild, so this report is not ignored as one straight after a
  // rebuild would be.
  m.VdoErrorMark();
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  ASSERT_TRUE(WaitFor([&] { return st->opens > opens; }, 5000));
  ASSERT_TRUE(WaitOk());
}

TEST_F(FakeManagerTest, SqliteProbeAlwaysSucceedsSoAMarkIsClearedWithoutRebuild) {
  m.Init(VdoDbSqlite, "srv", "db", "user", "pass");
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  // Baselines for three counts that must not move: the mark has to disappear without an open, a
  // close or a probe.
  int opens = st->opens, closes = st->closes, probes = st->probes;
  st->generation++;  // even a dead link passes: type 4 runs no probe statement
  m.VdoErrorMark();
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  ASSERT_TRUE(WaitOk());
  EXPECT_EQ(st->opens, opens);
  EXPECT_EQ(st->closes, closes);
  EXPECT_EQ(st->probes, probes);
}

TEST_F(FakeManagerTest, InitWithTheServerDownRegistersTablesAndBuildsThemLater) {
  st->serverUp = 0;
  m.Init(VdoDbOracle, "srv", "db", "user", "pass");
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  EXPECT_EQ(m.GetVdoCon(), nullptr);
  // With no connection, statements return 0 and the transaction calls below have nothing to act
  // on; they only have to return.
  EXPECT_EQ(m.ExecSQL("select 1"), 0);
  EXPECT_EQ(m.GetLastSQL(), nullptr);
  m.BeginTrans();
  m.CommitTrans();
  m.RollbackTrans();
  // Here 0 means the set could not be built yet, not that the table was refused. The registry
  // count of 2 below shows that both wrappers were kept for later.
  EXPECT_EQ(m.InitTable(&a, "A"), 0);
  EXPECT_EQ(m.InitStoreProc(&p, "P"), 0);
  EXPECT_EQ(m.Registered(), 2u);
  EXPECT_EQ(m.GetTable("A"), nullptr);
  // Init has already tried to connect, so the baseline is taken after it. Any further failed open
  // must come from a retry in the background.
  int failed = st->failedOpens;
  ASSERT_TRUE(WaitFor([&] { return st->failedOpens > failed; }, 5000));  // tried, in vain

  st->serverUp = 1;
  ASSERT_TRUE(WaitOk());
  EXPECT_NE(m.GetVdoCon(), nullptr);
  EXPECT_EQ(m.GetTable("A"), &a);
  EXPECT_NE(a.m_hVdoSet, nullptr);
  EXPECT_TRUE(a.ExecuteSQL("insert into A values (1)"));
  // Procedure registrations come back as table sets.
  EXPECT_NE(p.m_hVdoSet, nullptr);
  char name[16] = "";
  // The name is read back through the new set, showing that it was built from the registered text
  // "P".
  p.GetTableName(name);
  EXPECT_STREQ(name, "P");
  m.UnInitStoreProc(&p);
  EXPECT_EQ(m.Registered(), 1u);
}

TEST_F(FakeManagerTest, UnInitDuringTheRebuildWaitEndsPromptlyAndInitStartsAgain) {
  // The second argument is one slice of the rebuild wait in ms, and six slices make the wait: 5
  // gives 30 ms, 500 gives 3 s. The long wait leaves time to call UnInit in the middle of it.
  m.Fast(2, 500);  // the real rebuild wait: 6 x 500 ms
  m.Init(VdoDbOracle, "srv", "db", "user", "pass");
  int closes = st->closes;
  st->generation++;
  m.VdoErrorMark();
  // The rebuild closed the connection and now waits 3 s before reopening.
  ASSERT_TRUE(WaitFor([&] { return st->closes > closes; }, 5000));
  // Confirms that the manager is inside the wait; otherwise the time measured below would prove
  // nothing.
  ASSERT_EQ(m.Reconnecting(), 1);
  int64_t t0 = MonotonicMs();
  m.UnInit();
  // The limit is half the 3000 ms wait, so an UnInit that sat the wait out would exceed it, while
  // a slow machine still has room.
  EXPECT_LT(MonotonicMs() - t0, 1500);
  EXPECT_EQ(m.Reconnecting(), 0);
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  EXPECT_EQ(m.GetVdoCon(), nullptr);

  // A new Init has a working thread: a lost link is noticed and rebuilt.
  m.Fast(2, 5);
  // The flags and the connection were cleared by UnInit, so this Init starts afresh. The lost link
  // that follows tests the new thread, not just the new connection.
  m.Init(VdoDbOracle, "srv", "db", "user", "pass");
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  ASSERT_EQ(m.InitTable(&a, "A"), 1);
  int opens = st->opens;
  st->generation++;
  EXPECT_FALSE(a.ExecuteSQL("insert into A values (1)"));
  EXPECT_EQ(m.IsTableOK(&a), 0);
  ASSERT_TRUE(WaitFor([&] { return st->opens > opens; }, 5000));
  ASSERT_TRUE(WaitOk());
  EXPECT_TRUE(a.ExecuteSQL("insert into A values (2)"));
}

TEST_F(FakeManagerTest, RegistryNamesAndStatements) {
  // Unlike a table added while the server is down, one added before Init is not remembered.
  EXPECT_EQ(m.InitTable(&a, "Orders"), 0);  // not initialised: not registered
  EXPECT_EQ(m.Registered(), 0u);
  m.Init(VdoDbOracle, "srv", "db", "user", "pass");
  m.Init(VdoDbSqlite, "other", "db", "user", "pass");  // already initialised: no effect
  EXPECT_EQ(m.GetDBType(), VdoDbOracle);
  ASSERT_EQ(m.InitTable(&a, "Orders"), 1);
  ASSERT_EQ(m.InitTable(&b, nullptr), 1);
  EXPECT_EQ(m.GetTable("Orders"), &a);
  // Names are matched by exact case, so neither spelling finds "Orders".
  EXPECT_EQ(m.GetTable("orders"), nullptr);
  EXPECT_EQ(m.GetTable("ORDERS"), nullptr);
  EXPECT_EQ(m.GetTable(""), &b);  // a null name is recorded as the empty text
  // A null lookup finds nothing, although a null name given at registration is stored as the empty
  // text and can be found by "".
  EXPECT_EQ(m.GetTable(nullptr), nullptr);

  // Registering a wrapper again renames it and replaces its set.
  int sets = st->sets;
  ASSERT_EQ(m.InitTable(&a, "Items"), 1);
  // A new set was made for the wrapper, so an unchanged count means the old one was destroyed. The
  // registry also stays at 2 entries, not 3.
  EXPECT_EQ(st->sets, sets);
  EXPECT_EQ(m.GetTable("Orders"), nullptr);
  EXPECT_EQ(m.GetTable("Items"), &a);
  EXPECT_EQ(m.Registered(), 2u);

  EXPECT_EQ(m.ExecSQL("update t set x = 1"), 1);
  EXPECT_STREQ(m.GetLastSQL(), "update t set x = 1");
  m.BeginTrans();
  EXPECT_STREQ(st->lastConnSql, "BEGIN");
  m.CommitTrans();
  EXPECT_STREQ(st->lastConnSql, "COMMIT");
  m.RollbackTrans();
  EXPECT_STREQ(st->lastConnSql, "ROLLBACK");

  // Destroys the sets but leaves the entries, in contrast to UnInitStoreProc, which removes the
  // entry as well.
  m.UnInitTables();
  EXPECT_EQ(a.m_hVdoSet, nullptr);
  EXPECT_EQ(b.m_hVdoSet, nullptr);
  EXPECT_EQ(m.Registered(), 2u);  // the registrations stay
  EXPECT_EQ(m.IsTableOK(nullptr), 0);
}

TEST_F(FakeManagerTest, ProcedureUnregisteredAlsoWhileTheDatabaseIsLost) {
  m.Init(VdoDbOracle, "srv", "db", "user", "pass");
  // Keeps the loss in place, so that the procedure is really unregistered while the database
  // counts as lost.
  m.EnableReconnect(0);
  // Held by pointer so that the test can free the wrapper while the manager is still running.
  auto proc = std::make_unique<CVdoRW>();
  ASSERT_EQ(m.InitStoreProc(proc.get(), "P"), 1);
  int sets = st->sets;
  m.VdoErrorMark();
  ASSERT_EQ(m.IsVdoConnOK(), 0);
  m.UnInitStoreProc(proc.get());
  EXPECT_EQ(m.Registered(), 0u);
  // Unregistering destroys the set at once and does not wait for the database to come back.
  EXPECT_EQ(st->sets, sets - 1);
  proc.reset();  // the owner frees its wrapper: a later rebuild must not reach it
  m.EnableReconnect(1);
  ASSERT_TRUE(WaitOk());
  CVdoRW other;
  m.UnInitStoreProc(&other);  // not registered: nothing happens
}

TEST_F(FakeManagerTest, Init2KeepsTheStoredTextsForNullArguments) {
  m.Init2(VdoDbOracle, "srvA", "db", "user", "pass");
  EXPECT_STREQ(st->lastServer, "srvA");
  m.UnInit();
  // Null arguments keep what the first Init2 stored, and UnInit did not erase it. Only the second
  // text is replaced, so the open still goes to "srvA".
  m.Init2(VdoDbOracle, nullptr, "db2", nullptr, nullptr);
  EXPECT_STREQ(st->lastServer, "srvA");
  EXPECT_EQ(m.ServerText(), "srvA");
  EXPECT_EQ(m.IsVdoConnOK(), 1);
}

// Uses no fixture, so neither the backend nor its counts are involved: the manager is created and
// destroyed without an Init in between.
TEST(FakeManagerLifeTest, CreateAndDestroy) {
  IVdoManager* m = CreateVdoManager();
  ASSERT_NE(m, nullptr);
  // The type reported before Init is the manager's default, not one chosen by a caller.
  EXPECT_EQ(m->GetDBType(), VdoDbPostgres);
  EXPECT_EQ(m->IsVdoConnOK(), 0);
  DestoryVdoManager(m);
  DestoryVdoManager(nullptr);
}

}  // namespace
