// The record bridge against raw libpq running the same statements, on the PostgreSQL backend:
//   Insert1:       one record of five members by CZuODBAssist::Insert against PQexec of the
//                  same insert text;
//   Insert100:     100 records in one statement against PQexec of that statement;
//   Query10000x5:  Query + GetNext into a container over 10,000 rows of five columns against
//                  PQexec + PQgetvalue converted into the same C types.
//
// The benchmark starts its own throwaway cluster through tests/pgcluster/pgcluster.sh (in the
// build tree's pgcluster-bridge-bench folder) and stops it at the end; with ZU_PGCLUSTER_FACTS
// set it uses that running cluster instead. Without a server the benchmarks are skipped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BenchUtil.h"
#include "ZuPgCluster.h"
#include "database/ZuODBAssist.h"
#include "database/ZuVdoManager.h"
#include "os/ZuSeams.h"
#include "types/ZuDataContainer.h"

namespace {

// Compares the bridge and libpq by running each pair through one shared function, whose bool picks
// the side inside the timed loop. main fills g_pg first, because each benchmark opens a Fixture
// that reads it to connect both ways and to create an empty bench_rows table. The Fixture's
// destructor drops that table again, so benchmarks don't see each other's rows. Whatever goes
// wrong while opening is reported through the benchmark state, and the benchmark then returns
// without running its loop.
const int kQueryRows = 10000;
const int kManyRecords = 100;
zu::test::PgCluster g_pg;

using zubench::QuietStdout;

// Holds two connections to the same database, one through the manager for the bridge and one raw.
// The pointers start as null so that the destructor can clean up after an Open that stopped at any
// point.
struct Fixture {
  IVdoManager* m = nullptr;
  PGconn* raw = nullptr;
  CZuODBAssist bridge;

  // Returns false only after SkipWithError, so callers just return; whatever was opened by then is
  // released by the destructor.
  bool Open(benchmark::State& state) {
    if (!g_pg.available) {
      state.SkipWithError(g_pg.reason.c_str());
      return false;
    }
    QuietStdout quiet;
    m = CreateVdoManager();
    m->Init(VdoDbPostgres, g_pg.ServerText(), g_pg.database, g_pg.user, g_pg.password);
    raw = PQconnectdb(g_pg.ConnText("client_encoding=GBK").c_str());
    if (!m->IsVdoConnOK() || PQstatus(raw) != CONNECTION_OK) {
      state.SkipWithError("no connection to the cluster");
      return false;
    }
    bridge.Init(m, m->GetVdoCon(), VdoDbPostgres);
    // Clears away a table left behind by a run that was cut short; without it the create below
    // would fail and old rows would remain.
    Exec("drop table if exists bench_rows");
    Exec("create table bench_rows (id int, speed real, name varchar(64), ok boolean, "
         "at date)");
    return true;
  }
  bool Exec(const std::string& sql) {
    // Commands such as insert report COMMAND_OK and a select reports TUPLES_OK, so both count as
    // success. A null result from PQexec is covered too: libpq reads it as a fatal error, and
    // PQclear ignores it.
    PGresult* r = PQexec(raw, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
  }
  ~Fixture() {
    QuietStdout quiet;
    if (raw) {
      // The table has to go while the raw connection is still open. PQfinish is also due for a
      // connection that failed, and in that case Exec merely returns false.
      Exec("drop table if exists bench_rows");
      PQfinish(raw);
    }
    bridge.Init(nullptr, nullptr, 0);  // releases the query table before the manager goes
    if (m) {
      m->UnInitTables();
      m->UnInit();
      DestoryVdoManager(m);
    }
  }
};

// These values are repeated as literals in InsertText. Change both together, or the two sides of
// the insert benchmarks will store different rows.
void FillRecord(DataContainer& r, int id) {
  ZuSystemTime at;
  // Zeroes the time of day and the remaining fields, which matches the 00:00:00.000 in InsertText.
  memset(&at, 0, sizeof(at));
  at.wYear = 2024;
  at.wMonth = 5;
  at.wDay = 6;
  r.SetMember("id", id);
  r.SetMember("speed", 12.5f);
  r.SetMember("name", std::string("camera ") + std::to_string(id));
  r.SetMember("ok", true);
  r.SetMember("at", at);
}

// The text the bridge builds for the records, as it writes it after "sql:".
std::string InsertText(int first, int count) {
  std::string sql = "insert into bench_rows (id, speed, name, ok, at) ";
  if (count == 1) {
    // For first = 1 this gives values( '1', '12.500000', 'camera 1', '1', ...). PostgreSQL
    // converts each quoted literal to the column's type: '1' becomes true, and the timestamp text
    // loses its time part in the date column.
    return sql + "values( '" + std::to_string(first) + "', '12.500000', 'camera " +
           std::to_string(first) + "', '1', '2024-05-06 00:00:00.000') ";
  }
  sql += "values ";
  for (int i = 0; i < count; ++i) {
    int id = first + i;
    // The comma goes before each row but the first, so ids 0 and 1 give ('0', ...),('1', ...) with
    // nothing trailing.
    sql += (i ? "," : "") + std::string("('") + std::to_string(id) + "', '12.500000', 'camera " +
           std::to_string(id) + "', '1', '2024-05-06 00:00:00.000')";
  }
  return sql;
}

void Insert1(benchmark::State& state, bool ours) {
  Fixture f;
  if (!f.Open(state)) return;
  DataContainer rec("rec");
  FillRecord(rec, 1);
  std::string text = InsertText(1, 1);
  // Declared after the fixture, so it is destroyed first and standard output is back before the
  // function returns; the fixture's destructor silences its own output.
  QuietStdout quiet;
  // Rows pile up from pass to pass. The table has no key or index, so the same id can be inserted
  // again and again.
  for (auto _ : state) {
    if (ours)
      benchmark::DoNotOptimize(f.bridge.Insert("bench_rows", &rec));
    else
      benchmark::DoNotOptimize(f.Exec(text));
  }
}

void Insert100(benchmark::State& state, bool ours) {
  Fixture f;
  if (!f.Open(state)) return;
  std::vector<DataContainer*> recs;
  for (int i = 0; i < kManyRecords; ++i) {
    recs.push_back(new DataContainer("rec"));
    FillRecord(*recs.back(), i);
  }
  // An array of DataContainer pointers can't be passed as an array of IDataContainer pointers, so
  // each one is converted into a second vector. Ownership stays with recs.
  std::vector<IDataContainer*> ptrs(recs.begin(), recs.end());
  std::string text = InsertText(0, kManyRecords);
  {
    QuietStdout quiet;
    for (auto _ : state) {
      if (ours)
        benchmark::DoNotOptimize(f.bridge.Insert("bench_rows", ptrs.data(), kManyRecords));
      else
        benchmark::DoNotOptimize(f.Exec(text));
    }
  }
  for (DataContainer* r : recs) delete r;
}

void Query(benchmark::State& state, bool ours) {
  Fixture f;
  if (!f.Open(state)) return;
  // The server generates the rows before timing starts. Row g = 2 has speed 1.0, name "camera 2",
  // ok true and date 2024-01-03; the dates repeat after 365 rows.
  f.Exec("insert into bench_rows select g, g * 0.5, 'camera ' || g, g % 2 = 0, "
         "date '2024-01-01' + (g % 365) from generate_series(1, " +
         std::to_string(kQueryRows) + ") g");
  QuietStdout quiet;
  DataContainer row("row");
  for (auto _ : state) {
    long long sum = 0;
    if (ours) {
      f.bridge.Query("bench_rows", "", "");
      // One container takes row after row. Any result other than ZU_ErrSuccess ends the walk, so
      // an error stops it just as the end of the rows does.
      while (f.bridge.GetNext(&row) == ZU_ErrSuccess) {
        int id = 0;
        row.GetMember("id", id);
        sum += id;
      }
    } else {
      // PQexec holds the whole result in client memory, and the pointers from PQgetvalue stay
      // valid only until PQclear.
      PGresult* r = PQexec(f.raw, "select * from bench_rows;");
      int rows = PQntuples(r);
      for (int i = 0; i < rows; ++i) {
        int id = atoi(PQgetvalue(r, i, 0));
        float speed = strtof(PQgetvalue(r, i, 1), nullptr);
        char name[65];
        snprintf(name, sizeof(name), "%s", PQgetvalue(r, i, 2));
        bool ok = PQgetvalue(r, i, 3)[0] == 't';
        ZuSystemTime at;
        memset(&at, 0, sizeof(at));
        // The field widths split a date such as 2024-01-03 into its three numbers; the time fields
        // keep the zeroes set above.
        sscanf(PQgetvalue(r, i, 4), "%4hu-%2hu-%2hu", &at.wYear, &at.wMonth, &at.wDay);
        // Only id feeds the sum, so without these calls the compiler could drop the other four
        // conversions and the baseline would do less work.
        benchmark::DoNotOptimize(speed);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(at);
        sum += id;
      }
      PQclear(r);
    }
    benchmark::DoNotOptimize(sum);
  }
}

void Insert1_ours(benchmark::State& s) { Insert1(s, true); }
void Insert1_base(benchmark::State& s) { Insert1(s, false); }
void Insert100_ours(benchmark::State& s) { Insert100(s, true); }
void Insert100_base(benchmark::State& s) { Insert100(s, false); }
void Query_ours(benchmark::State& s) { Query(s, true); }
void Query_base(benchmark::State& s) { Query(s, false); }

// Much of the time goes into waiting for the server, which is another process. Wall-clock time
// includes that wait, whereas this process's CPU time would miss it.
BENCHMARK(Insert1_ours)->Name("Insert1/ours")->UseRealTime();
BENCHMARK(Insert1_base)->Name("Insert1/base")->UseRealTime();
BENCHMARK(Insert100_ours)->Name("Insert100/ours")->UseRealTime();
BENCHMARK(Insert100_base)->Name("Insert100/base")->UseRealTime();
BENCHMARK(Query_ours)->Name("Query10000x5/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Query_base)->Name("Query10000x5/base")->UseRealTime()->Unit(benchmark::kMillisecond);

// The script's output is sent to standard error so that it doesn't mix with the report, and the
// quotes keep paths with spaces in one piece.
std::string ScriptCommand(const char* action) {
  return std::string("bash '") + ZU_PGCLUSTER_SCRIPT + "' " + action + " '" +
         ZU_BRIDGE_BENCH_CLUSTER + "' >&2";
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv; anything left over ends the program here,
  // before a cluster has been started.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Decided once and used again at the end, so that only a cluster started here is stopped and one
  // supplied from outside keeps running.
  bool ownCluster = getenv("ZU_PGCLUSTER_FACTS") == nullptr;
  if (ownCluster) {
    // The exit status isn't examined; whether the start worked shows in the facts read next, and
    // Fixture::Open tests available before it connects.
    zuRunSystem(ScriptCommand("start").c_str());
    g_pg = zu::test::PgCluster::Read(std::string(ZU_BRIDGE_BENCH_CLUSTER) + "/pgcluster.facts");
  } else {
    g_pg = zu::test::PgCluster::Read();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ownCluster) zuRunSystem(ScriptCommand("stop").c_str());
  return 0;
}
