// The backend loader in a process that starts without a loadable backend, and what libskarn
// answers before anything is loaded.

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "SkarnTestUtil.h"
#include "database/ZuMultiPlateVdo.h"
#include "database/ZuVdoManager.h"

using zu::test::FakeState;
using zu::test::ManagerProbe;
using zu::test::StreamCapture;

namespace {

// Order matters here: nothing may be loaded before, so it is one test.
TEST(LoaderTest, UnknownTypeMissingLibraryRetriedLoadThenFirstBackendServesEveryType) {
  namespace fs = std::filesystem;
  // The folder searched first (LD_LIBRARY_PATH) exists but holds no backend yet.
  const fs::path late = ZU_SKARN_LATE_DIR;
  const fs::path lib = late / SKARN_LIB("silvar");
  fs::create_directories(late);
  fs::remove(lib);

  StreamCapture out;
  out.Start();
  EXPECT_EQ(VdoCreateConnection(7), nullptr);
  EXPECT_EQ(out.Stop(), "not support db type: 7\n");

  // The library is missing: every request fails and tries again.
  out.Start();
  EXPECT_EQ(VdoCreateSet(VdoDbSqlite), nullptr);
  EXPECT_EQ(OpenVdoConnection(VdoDbSqlite, "srv", "db", "u", "p"), nullptr);
  std::string text = out.Stop();
  // One plain line names the file and the dynamic loader's reason.
  EXPECT_NE(text.find(std::string("msg from Vdo : load failed: ") + SKARN_LIB("silvar") + ": " +
                      SKARN_LIB("silvar") + ": cannot open shared object file"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("load success"), std::string::npos) << text;
  EXPECT_EQ(FakeState(), nullptr);

  fs::copy_file(ZU_SKARN_FAKE_SILVAR, lib, fs::copy_options::overwrite_existing);
  out.Start();
  HVDOCon sqlite = VdoCreateConnection(VdoDbSqlite);
  EXPECT_EQ(out.Stop(), std::string("msg from Vdo : load success: ") + SKARN_LIB("silvar") + "\n");
  ASSERT_NE(sqlite, nullptr);
  FakeVdoState* st = FakeState();
  ASSERT_NE(st, nullptr);
  int made = st->connections;

  // Other types, known or not, go to the backend loaded first, without a word.
  out.Start();
  HVDOCon pg = VdoCreateConnection(VdoDbPostgres);
  HVDOCon unknown = VdoCreateConnection(7);
  HVDOSet set = VdoCreateSet(VdoDbOracle);
  EXPECT_EQ(out.Stop(), "");
  EXPECT_NE(pg, nullptr);
  EXPECT_NE(unknown, nullptr);
  EXPECT_NE(set, nullptr);
  EXPECT_EQ(st->connections, made + 2);
  VdoDestorySet(set, 9);
  VdoDestoryConnection(pg, 7);
  VdoDestoryConnection(unknown, VdoDbPostgres);
  VdoDestoryConnection(sqlite, VdoDbSqlite);
  EXPECT_EQ(st->connections, made - 1);
  fs::remove(lib);
}

TEST(LoaderTest, NullHandlesAreIgnored) {
  VdoDestoryConnection(nullptr, VdoDbPostgres);
  VdoDestorySet(nullptr, VdoDbPostgres);
  CloseVdoConnection(nullptr);
  int code = 42;
  char text[8] = "-";
  GetVdoLastError(nullptr, code, text, sizeof(text));
  EXPECT_EQ(code, 42);
  EXPECT_STREQ(text, "-");
  CVdoRW rw;
  EXPECT_FALSE(rw.CreateVdoSet(nullptr, "t"));
  EXPECT_EQ(rw.m_hVdoCon, nullptr);
}

// The forwarders share their names with the backends' unmangled exports: as C++ functions
// their symbols differ, so that a lookup of a backend export never finds libskarn's own.
TEST(LoaderTest, ForwardersDoNotTakeTheBackendsExportNames) {
  void* self = dlopen(SKARN_LIB("skarn"), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr) << dlerror();
  for (const char* name :
       {"VdoCreateConnection", "VdoDestoryConnection", "VdoCreateSet", "VdoDestorySet"})
    EXPECT_EQ(dlsym(self, name), nullptr) << name;
  EXPECT_NE(dlsym(self, "_Z19VdoCreateConnectioni"), nullptr);
  dlclose(self);
}

TEST(ManagerTest, NotInitialised) {
  ManagerProbe m;
  CVdoRW rw;
  EXPECT_EQ(m.GetDBType(), VdoDbPostgres);
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  EXPECT_EQ(m.GetVdoCon(), nullptr);
  EXPECT_EQ(m.InitTable(&rw, "t"), 0);
  EXPECT_EQ(m.InitStoreProc(&rw, "p"), 0);
  EXPECT_EQ(m.Registered(), 0u);
  EXPECT_EQ(m.GetTable("t"), nullptr);
  EXPECT_EQ(m.IsTableOK(&rw), 0);
  EXPECT_EQ(m.ExecSQL("select 1"), 0);
  EXPECT_EQ(m.GetLastSQL(), nullptr);
  m.UnInitTables();
  m.UnInitStoreProc(&rw);
  m.UnInit();
  m.BeginTrans();
  m.CommitTrans();
  m.RollbackTrans();
}

TEST(ManagerTest, DateLiteralsByDialect) {
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = 7;
  t.wMinute = 8;
  t.wSecond = 9;
  t.wMilliseconds = 45;
  struct Case {
    int type;
    const char* date;
    const char* stamp;
    const char* where;
  } cases[] = {
      {0, "#2024-03-05 07:08:09#", "#2024-03-05 07:08:09.045#", "#2024-03-05 07:08:09#"},
      {1, "'2024-03-05 07:08:09'", "'2024-03-05 07:08:09.045'", "'2024-03-05 07:08:09'"},
      {2, "to_date('2024-03-05 07:08:09','yyyy-mm-dd hh24:mi:ss')",
       "to_timestamp('2024-03-05 07:08:09.045','yyyy-mm-dd hh24:mi:ss.ff')",
       "TO_DATE('2024-03-05 07:08:09','YYYY-MM-DD HH24:MI:SS:FF3')"},
      {3, "'2024-03-05 07:08:09'", "'2024-03-05 07:08:09.045'", "'2024-03-05 07:08:09'"},
      {4, "'2024-03-05 07:08:09'", "'2024-03-05 07:08:09.045'", "'2024-03-05 07:08:09'"},
  };
  ManagerProbe m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    m.SetType(c.type);
    EXPECT_EQ(m.MakeDateStr(t), c.date);
    EXPECT_EQ(m.MakeTimeStampStr(t), c.stamp);
    EXPECT_EQ(m.MakeTimeWhere("2024-03-05 07:08:09"), c.where);
  }
  // A time that the millisecond form refuses gives an empty literal, never stray bytes.
  t.wMonth = 13;
  m.SetType(3);
  EXPECT_EQ(m.MakeTimeStampStr(t), "''");
}

}  // namespace
