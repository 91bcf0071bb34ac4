// The PostgreSQL backend's record set against raw libpq running the same SQL texts:
// 10,000 rows inserted (AddNewBegin, puts, AddNewEnd per row) and 10,000 rows selected and
// read (by column index and by column name).
//
// The benchmark needs a server: it starts its own throwaway cluster through
// tests/pgcluster/pgcluster.sh (in the build tree's pgcluster-bench folder) and stops it at
// the end. To use a running cluster instead, set ZU_PGCLUSTER_FACTS to its facts file.
// Without PostgreSQL server binaries the benchmarks report an error and are skipped.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "BenchUtil.h"
#include "ZuPgCluster.h"
#include "database/IVdoConnection.h"
#include "database/IVdoSet.h"
#include "os/ZuSeams.h"

namespace {

// Times inserting and selecting 10,000 rows through the PostgreSQL backend's record set and
// through libpq. main reads the facts of a cluster, loads the backend library and fills the shared
// select table before the benchmarks run. Each benchmark asks Ready first, which turns a failed
// preparation into a skip with its reason. The insert benchmarks create and drop tables of their
// own, so the two sides do not touch each other's rows.
const int kRows = 10000;

zu::test::PgCluster g_pg;
// The four entry points are looked up in main. A null g_createConn is what Ready takes as the sign
// that the library was not loaded.
PFN_VdoCreateConnection g_createConn;
PFN_VdoDestoryConnection g_destroyConn;
PFN_VdoCreateSet g_createSet;
PFN_VdoDestorySet g_destroySet;
std::string g_error;

using zubench::QuietStdout;

// Returns an open connection that the caller must give to CloseOurs, or null. When opening fails,
// the object is closed and destroyed here, so the caller has nothing to release.
IVdoConnection* OpenOurs() {
  IVdoConnection* c = static_cast<IVdoConnection*>(g_createConn(VdoDbPostgres));
  if (!c->OpenVdoConnection(VdoDbPostgres, g_pg.ServerText().c_str(), g_pg.database.c_str(),
                            g_pg.user.c_str(), g_pg.password.c_str())) {
    c->CloseVdoConnection();
    g_destroyConn(c, VdoDbPostgres);
    return nullptr;
  }
  return c;
}

void CloseOurs(IVdoConnection* c) {
  c->CloseVdoConnection();
  g_destroyConn(c, VdoDbPostgres);
}

// The raw side uses the same client encoding as the backend.
PGconn* OpenRaw() {
  PGconn* conn = PQconnectdb(g_pg.ConnText("client_encoding=GBK").c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // libpq hands out a connection object even when connecting fails, so it has to be released on
    // this path too.
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

bool Exec(PGconn* conn, const std::string& sql) {
  PGresult* res = PQexec(conn, sql.c_str());
  // The status is read before PQclear frees the result. Both success codes count because the
  // helper runs commands such as insert as well as selects, which return tuples.
  ExecStatusType st = PQresultStatus(res);
  PQclear(res);
  return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

// Has to come before OpenOurs, which calls g_createConn without testing it.
bool Ready(benchmark::State& state) {
  if (!g_pg.available) {
    state.SkipWithError(("no PostgreSQL cluster: " + g_pg.reason).c_str());
    return false;
  }
  if (!g_createConn) {
    state.SkipWithError(("backend not loaded: " + g_error).c_str());
    return false;
  }
  return true;
}

const char kColumns[] = "id int4, name varchar(64), price float8";

std::string RowName(int i) { return "row name " + std::to_string(i); }

// The statement that AddNewEnd builds for row i.
std::string InsertText(const std::string& table, int i) {
  char price[32];
  // %g drops trailing zeros and keeps six significant digits, enough for the largest price,
  // 4999.5. Row 3 ends in values(3,'row name 3',1.5);
  snprintf(price, sizeof(price), "%g", i * 0.5);
  return "insert into " + table + "(id,name,price) values(" + std::to_string(i) + ",'" + RowName(i) +
         "'," + price + ");";
}

void PgInsert_ours(benchmark::State& state) {
  if (!Ready(state)) return;
  IVdoConnection* c = OpenOurs();
  if (!c) return state.SkipWithError("open failed");
  const std::string table = "bench_ins_ours";
  // A running cluster may still hold the table from an interrupted run, so it is dropped before it
  // is created.
  c->ExecSQL(("drop table if exists " + table).c_str());
  c->ExecSQL(("create table " + table + "(" + kColumns + ")").c_str());
  IVdoSet* s = static_cast<IVdoSet*>(g_createSet(VdoDbPostgres));
  s->Init(c, table.c_str());
  {
    QuietStdout quiet;
    for (auto _ : state) {
      for (int i = 0; i < kRows; ++i) {
        s->AddNewBegin();
        s->PutInt32("id", i);
        s->PutString("name", RowName(i).c_str());
        s->PutDouble("price", i * 0.5);
        s->AddNewEnd();
      }
      // Emptying the table is not timed, and it lets each pass insert into a table without rows.
      state.PauseTiming();
      c->ExecSQL(("truncate " + table).c_str());
      state.ResumeTiming();
    }
  }
  if (s->IsError()) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * kRows);
  // The set is released before the connection it was initialised with; the table is dropped while
  // that connection is still open.
  s->UnInit();
  g_destroySet(s, VdoDbPostgres);
  c->ExecSQL(("drop table " + table).c_str());
  CloseOurs(c);
}

void PgInsert_base(benchmark::State& state) {
  if (!Ready(state)) return;
  PGconn* conn = OpenRaw();
  if (!conn) return state.SkipWithError("connect failed");
  const std::string table = "bench_ins_base";
  Exec(conn, "drop table if exists " + table);
  Exec(conn, "create table " + table + "(" + kColumns + ")");
  // Sent ahead of each insert to match the statements on the record set's side, so one pass makes
  // 20,000 round trips for 10,000 rows.
  const std::string columnQuery = "select * from " + table + " limit 1;";
  bool ok = true;
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      // The &= operator does not short-circuit, so the insert is sent even after an earlier
      // failure, and a single failure is remembered to the end.
      ok &= Exec(conn, columnQuery);
      ok &= Exec(conn, InsertText(table, i));
    }
    state.PauseTiming();
    Exec(conn, "truncate " + table);
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("an insert failed");
  state.SetItemsProcessed(state.iterations() * kRows);
  Exec(conn, "drop table " + table);
  PQfinish(conn);
}

// A table of kRows rows shared by the select benchmarks.
const char kSelectTable[] = "bench_select";

bool FillSelectTable() {
  PGconn* conn = OpenRaw();
  if (!conn) return false;
  // The && chain stops at the first statement that fails, and the connection is closed either way.
  // generate_series includes its upper bound, so kRows - 1 gives the ids 0 to 9999.
  bool ok = Exec(conn, std::string("drop table if exists ") + kSelectTable) &&
            Exec(conn, std::string("create table ") + kSelectTable + "(" + kColumns + ")") &&
            Exec(conn, std::string("insert into ") + kSelectTable +
                           " select i, 'row name ' || i, i * 0.5 from generate_series(0, " +
                           std::to_string(kRows - 1) + ") i");
  PQfinish(conn);
  return ok;
}

void PgSelect_ours(benchmark::State& state) {
  if (!Ready(state)) return;
  IVdoConnection* c = OpenOurs();
  if (!c) return state.SkipWithError("open failed");
  IVdoSet* s = static_cast<IVdoSet*>(g_createSet(VdoDbPostgres));
  s->Init(c, kSelectTable);
  // Argument 0 reads the columns by index, 1 by name.
  bool byName = state.range(0) != 0;
  long sum = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      // Query returns the number of rows, so a short result is caught as well as an error. The
      // second argument orders by id, as the raw statement does.
      if (s->Query("", "id") != kRows) {
        state.SkipWithError("query failed");
        break;
      }
      char name[64];
      for (; !s->IsReachEnd(); s->MoveNext()) {
        if (byName) {
          sum += s->GetInt32("id");
          s->GetString("name", name, sizeof(name));
          sum += static_cast<long>(s->GetDouble("price"));
        } else {
          sum += s->GetInt32(0L);
          s->GetString(1L, name, sizeof(name));
          sum += static_cast<long>(s->GetDouble(2L));
        }
        // Adding the first character makes the sum depend on the string that was read;
        // DoNotOptimize below then keeps the compiler from dropping the work.
        sum += name[0];
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  s->UnInit();
  g_destroySet(s, VdoDbPostgres);
  CloseOurs(c);
}

void PgSelect_base(benchmark::State& state) {
  if (!Ready(state)) return;
  PGconn* conn = OpenRaw();
  if (!conn) return state.SkipWithError("connect failed");
  bool byName = state.range(0) != 0;
  const std::string sql = std::string("select * from ") + kSelectTable + " order by id;";
  long sum = 0;
  for (auto _ : state) {
    // PQexec returns once the whole result is in client memory, so the loop below reads without
    // further traffic.
    PGresult* res = PQexec(conn, sql.c_str());
    int rows = PQntuples(res);
    if (PQresultStatus(res) != PGRES_TUPLES_OK || rows != kRows) {
      PQclear(res);
      state.SkipWithError("query failed");
      break;
    }
    char name[64];
    for (int r = 0; r < rows; ++r) {
      // The column is looked up again for each row, since the record set is also given the name on
      // each read. By index the positions are fixed at 0, 1 and 2.
      int id = byName ? PQfnumber(res, "id") : 0;
      int nm = byName ? PQfnumber(res, "name") : 1;
      int pr = byName ? PQfnumber(res, "price") : 2;
      // PQexec delivers values as text, so the numbers have to be parsed here.
      sum += atoi(PQgetvalue(res, r, id));
      strncpy(name, PQgetvalue(res, r, nm), sizeof(name) - 1);
      // strncpy adds no terminator when the source fills the space, so the last byte is set by
      // hand.
      name[sizeof(name) - 1] = '\0';
      sum += static_cast<long>(strtod(PQgetvalue(res, r, pr), nullptr));
      sum += name[0];
    }
    PQclear(res);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  PQfinish(conn);
}

// Real time counts the waiting for the server process, which does not appear in this process's CPU
// time.
BENCHMARK(PgInsert_ours)->Name("PgInsert10k/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PgInsert_base)->Name("PgInsert10k/base")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PgSelect_ours)->Name("PgSelect10kByIndex/ours")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PgSelect_base)->Name("PgSelect10kByIndex/base")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PgSelect_ours)->Name("PgSelect10kByName/ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PgSelect_base)->Name("PgSelect10kByName/base")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string ScriptCommand(const char* action) {
  // The single quotes keep a path with spaces in one piece. Sending the script's output to stderr
  // leaves stdout to the benchmark report, which may be read by a program.
  return std::string("bash '") + ZU_PGCLUSTER_SCRIPT + "' " + action + " '" + ZU_PGCLUSTER_BENCH_DIR +
         "' >&2";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Checked before the cluster is started, so a mistyped option leaves no server behind.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Remembers who started the cluster: one named by the environment variable is used but not
  // stopped at the end.
  bool ownCluster = getenv("ZU_PGCLUSTER_FACTS") == nullptr;
  if (ownCluster) {
    zuRunSystem(ScriptCommand("start").c_str());
    g_pg = zu::test::PgCluster::Read(std::string(ZU_PGCLUSTER_BENCH_DIR) + "/pgcluster.facts");
  } else {
    g_pg = zu::test::PgCluster::Read();
  }
  // RTLD_NOW resolves the library's functions at once, so an unresolved one fails here and not in
  // the middle of a run. The library stays loaded because the four pointers lead into it.
  if (void* lib = dlopen(ZU_PESGAR_PATH, RTLD_NOW | RTLD_LOCAL)) {
    g_createConn = reinterpret_cast<PFN_VdoCreateConnection>(dlsym(lib, "VdoCreateConnection"));
    g_destroyConn = reinterpret_cast<PFN_VdoDestoryConnection>(dlsym(lib, "VdoDestoryConnection"));
    g_createSet = reinterpret_cast<PFN_VdoCreateSet>(dlsym(lib, "VdoCreateSet"));
    g_destroySet = reinterpret_cast<PFN_VdoDestorySet>(dlsym(lib, "VdoDestorySet"));
  } else {
    g_error = dlerror();
  }
  // Without the select table the whole cluster counts as unavailable, so the insert benchmarks are
  // skipped as well.
  if (g_pg.available && !FillSelectTable()) {
    g_pg.available = false;
    g_pg.reason = "could not fill the select table";
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ownCluster) zuRunSystem(ScriptCommand("stop").c_str());
  return 0;
}
