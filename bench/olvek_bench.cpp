// The Oracle backend on our client layer against raw SQLite on the same file and SQL:
//   Insert10k:      10,000 inserts by the set's ExecuteSQL against sqlite3_exec;
//   Read10kByIndex: 10,000 rows of three columns queried and read by column index against a
//                   prepared statement stepped and read into the same C types;
//   RecordCount10k: GetRecordCount on 10,000 rows against one MoveNext (base).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ZuOciClient.h"
#include "BenchUtil.h"
#include "database/IVdoSet.h"
#include "database/ZuMultiPlateVdo.h"

namespace {

// Runs the same SQL on one SQLite file through a record set of the Oracle backend and through the
// SQLite API. main creates the file in a temporary folder, together with the user row whose name
// and password Ours::Open passes on, and deletes everything at the end. Reset rebuilds table b for
// each measurement, and an ours flag picks the side to be timed.
const int kRows = 10000;
std::string g_dir;
const char kFile[] = "bench.sqlite";

using zubench::QuietStdout;

std::string Path() { return g_dir + "/" + kFile; }

sqlite3* Raw() {
  sqlite3* db = nullptr;
  sqlite3_open(Path().c_str(), &db);
  // Waits up to 5 seconds for a lock held by another connection to the same file instead of
  // failing at once.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void Reset(bool fill) {
  sqlite3* db = Raw();
  sqlite3_exec(db, "drop table if exists b; create table b (id NUMBER, name VARCHAR2(32), v NUMBER)",
               nullptr, nullptr, nullptr);
  if (fill) {
    // A single transaction around the 10,000 inserts; otherwise each would commit by itself and
    // make the preparation slow. Row 7 becomes (7, 'camera 7', 7.5).
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
      std::string sql = "insert into b values (" + std::to_string(i) + ", 'camera " +
                        std::to_string(i) + "', " + std::to_string(i) + ".5)";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

struct Ours {
  HVDOCon con = nullptr;
  IVdoSet* set = nullptr;
  // On failure the benchmark is marked as skipped and set stays null, so the caller just returns
  // and the destructor copes with the half-open state.
  bool Open(benchmark::State& state) {
    QuietStdout quiet;
    con = OpenVdoConnection(VdoDbOracle, g_dir.c_str(), kFile, "bench", "bench");
    if (!con) {
      state.SkipWithError("the backend could not open the file");
      return false;
    }
    set = static_cast<IVdoSet*>(VdoCreateSet(VdoDbOracle));
    set->Init(con, "b");
    return true;
  }
  ~Ours() {
    // The set was initialised with the connection, so it is released before the connection is
    // closed.
    if (set) {
      set->UnInit();
      VdoDestorySet(set, VdoDbOracle);
    }
    if (con) CloseVdoConnection(con);
  }
};

void Insert10k(benchmark::State& state, bool ours) {
  for (auto _ : state) {
    state.PauseTiming();
    Reset(false);
    Ours o;
    sqlite3* db = nullptr;
    // Opens only the side under test: with ours true, Raw() is not called and db stays null, which
    // the close below relies on.
    if (ours ? !o.Open(state) : (db = Raw()) == nullptr) return;
    state.ResumeTiming();
    {
      QuietStdout quiet;
      for (int i = 0; i < kRows; ++i) {
        std::string sql = "insert into b values (" + std::to_string(i) + ", 'camera', 1.5)";
        if (ours)
          o.set->ExecuteSQL(sql.c_str());
        else
          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      }
    }
    state.PauseTiming();
    if (db) sqlite3_close(db);
    state.ResumeTiming();
  }
}

void Read10k(benchmark::State& state, bool ours) {
  Reset(true);
  Ours o;
  if (ours && !o.Open(state)) return;
  sqlite3* db = ours ? nullptr : Raw();
  QuietStdout quiet;
  for (auto _ : state) {
    long long sum = 0;
    char name[40];
    if (ours) {
      o.set->Query("", "");
      while (!o.set->IsReachEnd()) {
        // The L suffix selects the overload that takes an index; a plain 0 could also be read as a
        // null column name.
        sum += o.set->GetInt32(0L);
        o.set->GetString(1L, name, sizeof(name));
        benchmark::DoNotOptimize(o.set->GetDouble(2L));
        o.set->MoveNext();
      }
    } else {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db, "select * from b", -1, &q, nullptr);
      while (sqlite3_step(q) == SQLITE_ROW) {
        sum += sqlite3_column_int(q, 0);
        // Copies the text into the same 40-byte buffer that the other side fills. The longest
        // name, "camera 9999", has 11 characters.
        snprintf(name, sizeof(name), "%s", sqlite3_column_text(q, 1));
        benchmark::DoNotOptimize(sqlite3_column_double(q, 2));
      }
      sqlite3_finalize(q);
    }
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(sum);
  }
  if (db) sqlite3_close(db);
}

// Both variants work on the backend's set here, so Open is needed whatever the flag says.
void RecordCount(benchmark::State& state, bool ours) {
  Reset(true);
  Ours o;
  if (!o.Open(state)) return;
  QuietStdout quiet;
  o.set->Query("", "");
  for (auto _ : state) {
    if (ours) {
      benchmark::DoNotOptimize(o.set->GetRecordCount());
    } else {
      // When MoveNext returns false the query runs again, so the loop can take more steps than
      // there are rows. The cost of that query is spread over a full walk.
      if (!o.set->MoveNext()) o.set->Query("", "");
    }
  }
}

void Insert10k_ours(benchmark::State& s) { Insert10k(s, true); }
void Insert10k_base(benchmark::State& s) { Insert10k(s, false); }
void Read10k_ours(benchmark::State& s) { Read10k(s, true); }
void Read10k_base(benchmark::State& s) { Read10k(s, false); }
void RecordCount_ours(benchmark::State& s) { RecordCount(s, true); }
void RecordCount_base(benchmark::State& s) { RecordCount(s, false); }

BENCHMARK(Insert10k_ours)->Name("OraInsert10k/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Insert10k_base)->Name("OraInsert10k/base")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Read10k_ours)->Name("OraRead10kByIndex/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Read10k_base)->Name("OraRead10kByIndex/base")->Unit(benchmark::kMillisecond);
BENCHMARK(RecordCount_ours)->Name("OraRecordCount10kVsMoveNext/ours");
BENCHMARK(RecordCount_base)->Name("OraRecordCount10kVsMoveNext/base");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  char tmpl[] = "/tmp/zu-olvek-bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  sqlite3* db = Raw();
  // The journal mode is stored in the file, so connections opened later use write-ahead logging
  // too.
  sqlite3_exec(db,
               "pragma journal_mode=wal; create table zuoci_users (name text primary key, "
               "password text); insert into zuoci_users values ('bench', 'bench')",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Write-ahead logging can leave two side files next to the database. All must be gone before
  // rmdir, which removes only an empty folder.
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((Path() + suffix).c_str());
  rmdir(g_dir.c_str());
  return 0;
}
