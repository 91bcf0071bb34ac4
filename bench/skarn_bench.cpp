// The database manager's paths against the backend objects they forward to, on the
// PostgreSQL backend bound by libskarn's loader:
//   ManagerExecSQL: IVdoManager::ExecSQL (connection lock, statement forwarder) against the
//                   backend connection's ExecSQL, one round trip each;
//   WrapperRead:    reading 1,000 loaded rows by column index through CVdoRW against the
//                   backend set itself.
//
// The benchmark starts its own throwaway cluster through tests/pgcluster/pgcluster.sh (in the
// build tree's pgcluster-skarn-bench folder) and stops it at the end; with ZU_PGCLUSTER_FACTS
// set it uses that running cluster instead. Without a server the benchmarks are skipped.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "BenchUtil.h"
#include "ZuPgCluster.h"
#include "database/IVdoConnection.h"
#include "database/IVdoSet.h"
#include "database/ZuVdoManager.h"
#include "os/ZuSeams.h"

namespace {

const int kRows = 1000;
zu::test::PgCluster g_pg;

using zubench::QuietStdout;

IVdoManager* Manager(benchmark::State& state) {
  if (!g_pg.available) {
    state.SkipWithError(g_pg.reason.c_str());
    return nullptr;
  }
  QuietStdout quiet;
  IVdoManager* m = CreateVdoManager();
  m->Init(VdoDbPostgres, g_pg.ServerText(), g_pg.database, g_pg.user, g_pg.password);
  if (!m->IsVdoConnOK()) {
    state.SkipWithError("the manager could not connect");
    m->UnInit();
    DestoryVdoManager(m);
    return nullptr;
  }
  return m;
}

void Done(IVdoManager* m) {
  QuietStdout quiet;
  m->UnInitTables();
  m->UnInit();
  DestoryVdoManager(m);
}

void ManagerExecSQL_ours(benchmark::State& state) {
  IVdoManager* m = Manager(state);
  if (!m) return;
  for (auto _ : state) benchmark::DoNotOptimize(m->ExecSQL("select 1"));
  Done(m);
}

void ManagerExecSQL_base(benchmark::State& state) {
  IVdoManager* m = Manager(state);
  if (!m) return;
  IVdoConnection* con = static_cast<IVdoConnection*>(m->GetVdoCon());
  for (auto _ : state) benchmark::DoNotOptimize(con->ExecSQL("select 1"));
  Done(m);
}

void LoadRows(CVdoRW& rw) {
  QuietStdout quiet;
  rw.OpenRW(("select g, g * 2 from generate_series(1, " + std::to_string(kRows) + ") g").c_str());
}

void WrapperRead(benchmark::State& state, bool direct) {
  IVdoManager* m = Manager(state);
  if (!m) return;
  CVdoRW rw;
  m->InitTable(&rw, "pg_database");
  LoadRows(rw);
  if (rw.GetRecordCount() != kRows) {
    state.SkipWithError("the rows did not load");
  } else {
    IVdoSet* set = static_cast<IVdoSet*>(rw.m_hVdoSet);
    for (auto _ : state) {
      long long sum = 0;
      for (int row = 0; row < kRows; ++row) {
        // Reading moves nothing: the same row is read, which is all the forwarding costs.
        sum += direct ? set->GetInt32(0L) + set->GetInt32(1L) : rw.GetInt32(0L) + rw.GetInt32(1L);
      }
      benchmark::DoNotOptimize(sum);
    }
  }
  Done(m);
}

void WrapperRead_ours(benchmark::State& state) { WrapperRead(state, false); }
void WrapperRead_base(benchmark::State& state) { WrapperRead(state, true); }

BENCHMARK(ManagerExecSQL_ours)->Name("ManagerExecSQL/ours")->UseRealTime();
BENCHMARK(ManagerExecSQL_base)->Name("ManagerExecSQL/base")->UseRealTime();
BENCHMARK(WrapperRead_ours)->Name("WrapperRead1000x2/ours");
BENCHMARK(WrapperRead_base)->Name("WrapperRead1000x2/base");

std::string ScriptCommand(const char* action) {
  return std::string("bash '") + ZU_PGCLUSTER_SCRIPT + "' " + action + " '" +
         ZU_SKARN_BENCH_CLUSTER + "' >&2";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bool ownCluster = getenv("ZU_PGCLUSTER_FACTS") == nullptr;
  if (ownCluster) {
    zuRunSystem(ScriptCommand("start").c_str());
    g_pg = zu::test::PgCluster::Read(std::string(ZU_SKARN_BENCH_CLUSTER) + "/pgcluster.facts");
  } else {
    g_pg = zu::test::PgCluster::Read();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ownCluster) zuRunSystem(ScriptCommand("stop").c_str());
  return 0;
}
