// The manager through real outages: each test runs a PostgreSQL cluster of its own, stops it
// mid-test and starts it again on the same port (tests/pgcluster/pgcluster.sh halt/resume),
// so the tests of the shared cluster are never disturbed.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PesgarTestUtil.h"
#include "SkarnTestUtil.h"
#include "ZuPgCluster.h"
#include "database/ZuMultiPlateVdo.h"
#include "database/ZuODBAssist.h"
#include "database/ZuVdoManager.h"

using zu::test::ManagerProbe;
using zu::test::PgCluster;
using zu::test::RawPg;
using zu::test::RunHost;
using zu::test::WaitFor;

namespace {

class PrivateCluster {
 public:
  explicit PrivateCluster(const std::string& name)
      : m_dir(std::string(ZU_SKARN_CLUSTER_ROOT) + "/" + name + "-" + std::to_string(getpid())) {}
  ~PrivateCluster() {
    Run("stop");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  // The cluster's facts; not available (with the reason) when no server is installed here.
  // An installed server that does not start is a failure, not a reason to skip.
  PgCluster Start(bool* started) {
    std::filesystem::create_directories(m_dir);
    *started = Run("start") == 0;
    return PgCluster::Read(m_dir + "/pgcluster.facts");
  }
  bool Halt() { return Run("halt") == 0; }
  bool Resume() { return Run("resume") == 0; }
  // The postmaster of this cluster and its child processes (none when it does not run).
  std::vector<pid_t> ServerPids() const {
    std::string home = m_dir;
    std::ifstream serverHome(m_dir + "/serverhome");
    if (serverHome) std::getline(serverHome, home);
    std::ifstream pidFile(home + "/data/postmaster.pid");
    pid_t postmaster = 0;
    std::vector<pid_t> pids;
    if (!(pidFile >> postmaster) || postmaster <= 0) return pids;
    pids.push_back(postmaster);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream statFile(entry.path() / "stat");
      std::string stat;
      std::getline(statFile, stat);
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      char state = 0;
      pid_t ppid = 0;
      if (rest >> state >> ppid && ppid == postmaster) pids.push_back(std::stoi(name));
    }
    return pids;
  }

 private:
  int Run(const char* action) {
    return RunHost({"bash", ZU_PGCLUSTER_SCRIPT, action, m_dir});
  }
  std::string m_dir;
};

class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster = std::make_unique<PrivateCluster>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    bool started = false;
    pg = cluster->Start(&started);
    ASSERT_TRUE(started) << "the private PostgreSQL cluster did not start";
    if (!pg.available) GTEST_SKIP() << pg.reason;
    RawPg raw(pg.ConnText());
    ASSERT_TRUE(raw.Ok()) << raw.Error();
    for (const char* t : {"rc_a", "rc_b"})
      ASSERT_TRUE(raw.Exec(std::string("create table ") + t + " (id int primary key, name text)"));
    m.Fast(10, 50);  // cycles of 1 s, rebuild waits of 300 ms
  }
  void TearDown() override {
    m.UnInitTables();
    m.UnInit();
    cluster.reset();
  }
  void Init() { m.Init(VdoDbPostgres, pg.ServerText(), pg.database, pg.user, pg.password); }
  bool WaitOk() {
    return WaitFor([&] { return m.IsVdoConnOK() == 1 && m.Reconnecting() == 0; }, 60000);
  }
  static bool AddRow(CVdoRW& rw, int id) {
    rw.AddNewBegin();
    rw.PutInt32("id", id);
    rw.PutString("name", ("row " + std::to_string(id)).c_str());
    rw.AddNewEnd();
    return !rw.IsError();
  }
  std::string Ids(const char* table) {
    RawPg raw(pg.ConnText());
    return raw.Scalar(std::string("select string_agg(id::text, ',' order by id) from ") + table);
  }

  std::unique_ptr<PrivateCluster> cluster;
  PgCluster pg;
  ManagerProbe m;
  CVdoRW a, b, w;
};

TEST_F(ReconnectTest, OutageIsReportedRebuiltAndEveryTableGetsItsSetBack) {
  Init();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  ASSERT_EQ(m.InitTable(&a, "rc_a"), 1);
  ASSERT_EQ(m.InitTable(&b, "rc_b"), 1);
  for (int id = 1; id <= 3; ++id) {
    ASSERT_TRUE(AddRow(a, id));
    ASSERT_TRUE(AddRow(b, id));
  }

  ASSERT_TRUE(cluster->Halt());
  // The application's write fails; it reports the failure as the manager expects.
  EXPECT_FALSE(AddRow(a, 4));
  EXPECT_EQ(m.IsTableOK(&a), 0);
  m.VdoErrorMark();
  EXPECT_EQ(m.IsVdoConnOK(), 0);

  // The probe fails: the tables' sets and the connection go, and reopening fails meanwhile.
  ASSERT_TRUE(WaitFor([&] { return m.GetVdoCon() == nullptr; }, 15000));
  EXPECT_EQ(a.m_hVdoSet, nullptr);
  EXPECT_EQ(b.m_hVdoSet, nullptr);
  usleep(2500 * 1000);  // at least one more failing rebuild
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  EXPECT_EQ(m.GetTable("rc_a"), nullptr);

  ASSERT_TRUE(cluster->Resume());
  ASSERT_TRUE(WaitOk());
  ASSERT_NE(m.GetVdoCon(), nullptr);
  ASSERT_NE(a.m_hVdoSet, nullptr);
  ASSERT_NE(b.m_hVdoSet, nullptr);
  EXPECT_EQ(a.m_hVdoCon, m.GetVdoCon());
  EXPECT_EQ(m.IsTableOK(&a), 1);
  EXPECT_EQ(m.GetTable("rc_b"), &b);
  EXPECT_GE(m.ReconnectStart().wYear, 2000);

  for (int id = 4; id <= 6; ++id) {
    EXPECT_TRUE(AddRow(a, id));
    EXPECT_TRUE(AddRow(b, id));
  }
  EXPECT_EQ(m.ExecSQL("insert into rc_a (id) values (7)"), 1);
  EXPECT_EQ(Ids("rc_a"), "1,2,3,4,5,6,7");
  EXPECT_EQ(Ids("rc_b"), "1,2,3,4,5,6");
  EXPECT_EQ(a.Query("", "id"), 7);
}

TEST_F(ReconnectTest, InitWhileTheServerIsDownConnectsWhenItComesUp) {
  ASSERT_TRUE(cluster->Halt());
  Init();
  EXPECT_EQ(m.IsVdoConnOK(), 0);
  EXPECT_EQ(m.GetVdoCon(), nullptr);
  EXPECT_EQ(m.InitTable(&a, "rc_a"), 0);
  EXPECT_EQ(m.GetTable("rc_a"), nullptr);
  EXPECT_EQ(m.ExecSQL("select 1"), 0);
  usleep(1500 * 1000);  // a rebuild fails meanwhile
  EXPECT_EQ(m.IsVdoConnOK(), 0);

  ASSERT_TRUE(cluster->Resume());
  ASSERT_TRUE(WaitOk());
  EXPECT_EQ(m.GetTable("rc_a"), &a);
  ASSERT_NE(a.m_hVdoSet, nullptr);
  EXPECT_TRUE(AddRow(a, 1));
  EXPECT_EQ(a.Query("id = 1", ""), 1);
  EXPECT_EQ(Ids("rc_a"), "1");
}

}  // namespace

namespace {

// The application of a writer thread: it writes only while the manager reports the database
// usable, and after a failed write waits until the manager has seen the failure before it
// writes the same row again. It never reports a failure to the manager itself.
TEST_F(ReconnectTest, ARestartedServerIsNoticedFromTheFailedStatementAlone) {
  {
    RawPg raw(pg.ConnText());
    ASSERT_TRUE(raw.Exec("create table rc_w (id int, name text)"));
  }
  Init();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  ASSERT_EQ(m.InitTable(&w, "rc_w"), 1);
  ASSERT_EQ(m.InitTable(&a, "rc_a"), 1);
  ASSERT_EQ(m.InitTable(&b, "rc_b"), 1);

  const int kRows = 40;
  std::atomic<int> written{0};
  std::atomic<int> failures{0};
  std::atomic<bool> giveUp{false};
  std::atomic<bool> halted{false};
  std::thread writer([&] {
    int id = 1;
    while (id <= kRows && !giveUp) {
      // The first rows go in before the server stops; the rest only after, so that however
      // slowly this thread is scheduled, a write meets the stopped server.
      if (id == 11) WaitFor([&] { return halted || giveUp; }, 30000);
      CVdoRW* t = m.IsVdoConnOK() == 1 ? m.GetTable("rc_w") : nullptr;
      if (!t) {
        usleep(20000);
        continue;
      }
      if (AddRow(*t, id)) {
        written = id++;
        usleep(30000);
        continue;
      }
      ++failures;
      WaitFor([&] { return m.IsVdoConnOK() == 0 || giveUp; }, 30000);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return written >= 10; }, 20000));
  bool stopped = cluster->Halt();
  halted = true;
  if (!stopped) giveUp = true;
  if (!stopped) writer.join();
  ASSERT_TRUE(stopped);
  usleep(1500 * 1000);
  ASSERT_TRUE(cluster->Resume());
  bool done = WaitFor([&] { return written == kRows; }, 60000);
  giveUp = true;
  writer.join();
  ASSERT_TRUE(done) << "rows told stored: " << written << ", failed writes: " << failures;
  EXPECT_GE(failures, 1);
  EXPECT_GE(m.ReconnectStart().wYear, 2000);  // a rebuild ran
  ASSERT_TRUE(WaitOk());
  for (CVdoRW* t : {&w, &a, &b}) {
    EXPECT_NE(t->m_hVdoSet, nullptr);
    EXPECT_EQ(t->m_hVdoCon, m.GetVdoCon());
  }
  // Every row the writer was told was stored is there, each once.
  EXPECT_EQ(zu::test::Psql(pg, "select count(distinct id) || ' ' || min(id) || ' ' || max(id) "
                               "from rc_w"),
            "40 1 40");
}

// Stops every process of the cluster (SIGSTOP) until destroyed: the server keeps its
// connections open and answers nothing.
class Stopped {
 public:
  explicit Stopped(std::vector<pid_t> pids) : m_pids(std::move(pids)) {
    for (pid_t p : m_pids)
      if (kill(p, SIGSTOP) == 0) m_stopped.push_back(p);
  }
  ~Stopped() { Continue(); }
  bool All() const { return !m_pids.empty() && m_stopped.size() == m_pids.size(); }
  void Continue() {
    for (pid_t p : m_stopped) kill(p, SIGCONT);
    m_stopped.clear();
  }

 private:
  std::vector<pid_t> m_pids;
  std::vector<pid_t> m_stopped;
};

TEST_F(ReconnectTest, UnInitReturnsWhileTheServerAnswersNothing) {
  Init();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  ASSERT_EQ(m.InitTable(&a, "rc_a"), 1);
  ASSERT_TRUE(AddRow(a, 1));

  Stopped stopped(cluster->ServerPids());
  if (!stopped.All()) GTEST_SKIP() << "cannot stop the cluster's processes here";
  // The reported failure makes the next cycle probe the server, which never answers.
  m.VdoErrorMark();
  usleep(3000 * 1000);
  m.UnInitTables();

  std::atomic<bool> returned{false};
  auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    m.UnInit();
    returned = true;
  });
  // The thread's own wait (10 s) and a bounded end of the probe.
  bool inTime = WaitFor([&] { return returned.load(); }, 25000);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!inTime) stopped.Continue();
  stopper.join();
  ASSERT_TRUE(inTime) << "UnInit waited for the stopped server";
  EXPECT_LT(seconds, 22.0);
  // Nothing stays locked: the forwarders answer at once.
  EXPECT_EQ(m.ExecSQL("select 1"), 0);
  EXPECT_EQ(m.GetVdoCon(), nullptr);
  EXPECT_EQ(m.IsVdoConnOK(), 0);

  stopped.Continue();
  Init();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  ASSERT_EQ(m.InitTable(&a, "rc_a"), 1);
  EXPECT_TRUE(AddRow(a, 2));
  EXPECT_EQ(m.ExecSQL("insert into rc_a (id) values (3)"), 1);
  EXPECT_EQ(zu::test::Psql(pg, "select string_agg(id::text, ',' order by id) from rc_a"), "1,2,3");
}

}  // namespace

namespace {

// The bridge's query table goes through the manager: a rebuild destroys its set before the
// connection and remakes it, so the next Query, GetNext or the destructor never touches the
// closed connection (AddressSanitizer watches). The rows of the query made before are gone:
// GetNext fails. Every wait is for the state checked next (the connection closed, then a new
// one with every set made), never for a time.
TEST_F(ReconnectTest, BridgeQueriesOutliveARebuild) {
  Init();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  ASSERT_EQ(m.InitTable(&a, "rc_a"), 1);
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(AddRow(a, id));
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<CZuODBAssist>&)> after;
  };
  const Case cases[] = {
      {"next table query",
       [&](std::unique_ptr<CZuODBAssist>& b) {
         EXPECT_EQ(b->Query("rc_a", "", "id"), ZU_ErrSuccess);
         EXPECT_EQ(b->GetRecordCount(), 3);
       }},
      {"next statement query",
       [&](std::unique_ptr<CZuODBAssist>& b) {
         EXPECT_EQ(b->Query("select count(*) as n from rc_a"), ZU_ErrSuccess);
         EXPECT_EQ(b->GetRecordCount(), 1);
       }},
      {"GetNext",
       [&](std::unique_ptr<CZuODBAssist>& b) {
         DataContainer row("row");
         EXPECT_EQ(b->GetNext(&row), ZU_ErrUnknow);  // the rows went with the old connection
         EXPECT_EQ(b->Query("rc_a", "id = 2", ""), ZU_ErrSuccess);
         EXPECT_EQ(b->GetNext(&row), ZU_ErrSuccess);
         int id = 0;
         EXPECT_EQ(row.GetMember("id", id), ZU_ErrSuccess);
         EXPECT_EQ(id, 2);
       }},
      {"destructor", [&](std::unique_ptr<CZuODBAssist>& b) { b.reset(); }},
  };
  int failing = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto bridge = std::make_unique<CZuODBAssist>();
    bridge->Init(&m, m.GetVdoCon(), VdoDbPostgres);
    ASSERT_EQ(bridge->Query("rc_a", "", "id"), ZU_ErrSuccess);
    ASSERT_EQ(bridge->GetRecordCount(), 3);
    const size_t registered = m.Registered();
    const unsigned int generation = m.Generation();

    ASSERT_TRUE(cluster->Halt());
    EXPECT_FALSE(AddRow(a, ++failing));  // the lost link is reported with code 1
    // The rebuild has closed the old connection (a new one cannot open while the server is
    // down); the generation changes once and for all, whatever the thread does next.
    ASSERT_TRUE(WaitFor([&] { return m.Generation() != generation; }, 60000));
    ASSERT_TRUE(cluster->Resume());
    ASSERT_TRUE(WaitFor(
        [&] {
          return m.IsVdoConnOK() == 1 && m.Reconnecting() == 0 && m.GetVdoCon() != nullptr &&
                 a.m_hVdoSet != nullptr;
        },
        60000));
    EXPECT_EQ(m.Registered(), registered);
    k.after(bridge);
    EXPECT_EQ(m.Registered(), registered - (bridge ? 0 : 1));
  }
}

}  // namespace

namespace {

// A program that writes only through the record bridge: its tables live for one statement,
// it never asks whether the database is usable and never reports failures. A restart of the
// server and a session ended by the server must both be got over on their own.
TEST_F(ReconnectTest, ABridgeOnlyWriterGetsOverARestartAndAnEndedSession) {
  Init();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  CZuODBAssist bridge;
  bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);

  std::mutex lock;
  std::vector<int> stored;  // ids the bridge reported stored, under lock
  std::atomic<int> storedCount{0};
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int id = 1; !stop; ++id) {
      DataContainer r("r");
      r.SetMember("id", id);
      r.SetMember("name", "row " + std::to_string(id));
      if (bridge.Insert("rc_a", &r) == ZU_ErrSuccess) {
        std::lock_guard<std::mutex> guard(lock);
        stored.push_back(id);
        ++storedCount;
      } else {
        ++failures;
      }
      usleep(20000);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } join{stop, writer};

  // Inserts succeed again within 60 s after the outage began, and some failed meanwhile.
  auto getsOver = [&](const char* what, const std::function<bool()>& outage) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(WaitFor([&] { return storedCount >= 10; }, 20000));
    const int failedBefore = failures;
    ASSERT_TRUE(outage());
    ASSERT_TRUE(WaitFor([&] { return failures > failedBefore; }, 20000))
        << "no insert failed: the outage was not seen";
    const int storedAtOutage = storedCount;
    EXPECT_TRUE(WaitFor([&] { return storedCount >= storedAtOutage + 5; }, 60000))
        << "inserts still fail " << failures - failedBefore << " times after the outage";
  };
  getsOver("restart", [&] {
    if (!cluster->Halt()) return false;
    usleep(1500 * 1000);
    return cluster->Resume();
  });
  getsOver("session ended by the server", [&] {
    RawPg admin(pg.AdminConnText());
    return admin.Ok() &&
           admin.Scalar("select count(pg_terminate_backend(pid)) from pg_stat_activity where "
                        "usename = '" + pg.user + "'") == "1";
  });
  stop = true;
  writer.join();

  // Every row reported stored is in the table, and no other.
  std::string expected;
  for (int id : stored) expected += (expected.empty() ? "" : ",") + std::to_string(id);
  EXPECT_EQ(Ids("rc_a"), expected);
}

}  // namespace

namespace {

// A program that only deletes through the record bridge: the deletes run as the manager's own
// statements, with no table for the reconnect thread to look at, and the program never
// reports failures. After a restart its deletes succeed again on their own.
TEST_F(ReconnectTest, ADeleteOnlyBridgeProgramGetsOverARestart) {
  {
    RawPg raw(pg.ConnText());
    ASSERT_TRUE(raw.Exec("insert into rc_a (id) select generate_series(1, 200)"));
  }
  Init();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  CZuODBAssist bridge;
  bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);
  ASSERT_EQ(bridge.Delete("rc_a", "id = 1"), ZU_ErrSuccess);

  ASSERT_TRUE(cluster->Halt());
  usleep(500 * 1000);
  ASSERT_TRUE(cluster->Resume());
  int id = 2;
  int failed = 0;
  // Each failed delete is tried again, as such a program does.
  bool deleted = WaitFor(
      [&] {
        if (bridge.Delete("rc_a", ("id = " + std::to_string(id)).c_str()) == ZU_ErrSuccess)
          return true;
        ++failed;
        usleep(20000);
        return false;
      },
      30000);
  ASSERT_TRUE(deleted) << failed << " deletes failed after the restart";
  EXPECT_GE(failed, 1);
  EXPECT_GE(m.ReconnectStart().wYear, 2000);  // the manager rebuilt its connection
  EXPECT_EQ(m.IsVdoConnOK(), 1);
  EXPECT_EQ(bridge.Delete("rc_a", "id = 3"), ZU_ErrSuccess);
  EXPECT_EQ(RawPg(pg.ConnText()).Scalar("select min(id) || ' ' || count(*) from rc_a"), "4 197");
}

// Settings given in the connection text hold on every connection the manager opens; the
// same setting made by a statement is gone after a reconnect.
TEST_F(ReconnectTest, SettingsInTheConnectionTextHoldAfterARestart) {
  {
    RawPg raw(pg.ConnText());
    ASSERT_TRUE(raw.Exec("create schema s1; create table s1.sp (id int); create table sp (id int)"));
  }
  m.Init(VdoDbPostgres, pg.ServerText(),
         "dbname=" + pg.database + " options='-c search_path=s1'", pg.user, pg.password);
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  CZuODBAssist bridge;
  bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);
  auto insert = [&](int id) {
    DataContainer r("r");
    r.SetMember("id", id);
    return bridge.Insert("sp", &r) == ZU_ErrSuccess;
  };
  ASSERT_TRUE(insert(1));

  ASSERT_TRUE(cluster->Halt());
  usleep(500 * 1000);
  ASSERT_TRUE(cluster->Resume());
  ASSERT_TRUE(WaitFor(
      [&] {
        if (insert(2)) return true;
        usleep(20000);  // a program's pace, not a flood
        return false;
      },
      30000));
  EXPECT_GE(m.ReconnectStart().wYear, 2000);
  EXPECT_EQ(m.ExecSQL("insert into sp values (3)"), 1);
  RawPg raw(pg.ConnText());
  EXPECT_EQ(raw.Scalar("select string_agg(id::text, ',' order by id) from s1.sp"), "1,2,3");
  EXPECT_EQ(raw.Scalar("select count(*) from public.sp"), "0");
}

}  // namespace

namespace {

// The record bridge's tables are the manager's too: a rebuild destroys their sets and closes
// the connection. Statements and reads that run meanwhile, without pause, from two threads,
// must never meet a destroyed set or a closed connection (AddressSanitizer watches).
TEST_F(ReconnectTest, BridgeStatementsRacingARebuildNeverLoseTheirSet) {
  Init();
  ASSERT_EQ(m.IsVdoConnOK(), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> stored{0}, read{0};
  std::mutex lock;
  std::vector<int> ids;
  std::thread writer([&] {
    CZuODBAssist bridge;
    bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);
    for (int id = 1; !stop; ++id) {
      DataContainer r("r");
      r.SetMember("id", id);
      if (bridge.Insert("rc_a", &r) == ZU_ErrSuccess) {
        std::lock_guard<std::mutex> guard(lock);
        ids.push_back(id);
        ++stored;
      }
    }
  });
  std::thread reader([&] {
    CZuODBAssist bridge;
    bridge.Init(&m, m.GetVdoCon(), VdoDbPostgres);
    while (!stop) {
      DataContainer row("row");
      if (bridge.Query("select count(*) as n from rc_a") == ZU_ErrSuccess &&
          bridge.GetNext(&row) == ZU_ErrSuccess)
        ++read;
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& a;
    std::thread& b;
    ~Join() {
      stop = true;
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } join{stop, writer, reader};

  // Both threads spin on failing statements while the server is away: under the emulator,
  // among other tests on two cores, the way back takes many times its native second or two.
  const int limitMs = static_cast<int>(zu::test::CpuAllowance(30) * 1000);
  ASSERT_TRUE(WaitFor([&] { return stored >= 20 && read >= 20; }, limitMs));
  ASSERT_TRUE(cluster->Halt());
  usleep(500 * 1000);
  ASSERT_TRUE(cluster->Resume());
  const int storedAtResume = stored, readAtResume = read;
  EXPECT_TRUE(WaitFor([&] { return stored >= storedAtResume + 20 && read >= readAtResume + 20; },
                      limitMs));
  stop = true;
  writer.join();
  reader.join();
  ASSERT_TRUE(WaitOk());
  EXPECT_GE(m.ReconnectStart().wYear, 2000);  // a rebuild ran while both were at work
  std::string expected;
  for (int id : ids) expected += (expected.empty() ? "" : ",") + std::to_string(id);
  EXPECT_EQ(Ids("rc_a"), expected);
}

}  // namespace
