// Path monitor on real inotify events.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <utility>
#include <vector>

#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "file/ZuPathMonitor.h"

using namespace zu::test;

namespace {

typedef std::pair<std::string, int> Report;

// Collects what the monitor reports. Reports arrive while the test thread is reading, so the list
// and the callback are guarded by m_lock.
class Recorder : public IRecordProcessor {
 public:
  void ProcessRecordFile(const char* path, int status) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_reports.push_back({path, status});
    // The callback runs with m_lock held, after the report is stored. It must not call back into
    // this object, since std::mutex cannot be locked twice by one thread and the call would hang.
    if (m_onReport) m_onReport(path);
  }
  // Hands out a copy, so callers can loop over it without the lock while new reports come in.
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_reports;
  }
  // Takes no lock itself: Reports() does, and locking here as well would block.
  int Count(const std::string& path, int status) {
    int n = 0;
    for (const Report& r : Reports()) n += r.first == path && r.second == status;
    return n;
  }
  // Reports other than MODIFIED, as a multiset.
  std::multiset<Report> Essential() {
    // A multiset ignores the order of reports but keeps duplicates, so a file reported as NEW
    // twice makes a comparison fail. MODIFIED is left out because its number depends on how the
    // writes happen to be split.
    std::multiset<Report> out;
    for (const Report& r : Reports())
      if (r.second != RECORD_STATUS_MODIFIED) out.insert(r);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_reports.clear();
  }
  void OnReport(std::function<void(const std::string&)> fn) {
    std::lock_guard<std::mutex> g(m_lock);
    // Passing nullptr leaves an empty function, which ProcessRecordFile skips.
    m_onReport = std::move(fn);
  }

 private:
  std::function<void(const std::string&)> m_onReport;
  std::mutex m_lock;
  std::vector<Report> m_reports;
};

class MonitorTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root = Path("root");
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    mon = zuCreatePathMonitor(&rec);
    ASSERT_NE(nullptr, mon);
  }
  void TearDown() override {
    // The monitor holds a pointer to rec, so it is destroyed here, before the fixture's members
    // go.
    zuDestroyPathMonitor(mon);
    TempDirTest::TearDown();
  }
  // Waits until no report arrives for 400 ms.
  void Settle() {
    size_t n = rec.Reports().size();
    // Needs four polls in a row, 100 ms apart, with an unchanged count; a new report sets quiet
    // back to 0. It finds late duplicates that a wait for a minimum number would miss.
    for (int quiet = 0; quiet < 4;) {
      usleep(100000);
      size_t m = rec.Reports().size();
      quiet = m == n ? quiet + 1 : 0;
      n = m;
    }
  }
  std::string root;
  Recorder rec;
  IRecordPathMonitor* mon = nullptr;
  StreamCapture out;
};

}  // namespace

TEST_F(MonitorTest, FolderCopiedInReportsEachFileOnceAndIsWatched) {
  ASSERT_TRUE(mon->MonitorRecordPath(root.c_str()));
  mon->Start();
  // Gives the monitor time to set its watches; a change made earlier could go unnoticed. The other
  // tests pause after Start for the same reason.
  usleep(300000);
  // The folder is built outside the root and then copied in by a separate process, so files can
  // appear in it before the new folder has a watch of its own. They must still be reported, and
  // once only.
  ASSERT_EQ(0, mkdir(Path("src").c_str(), 0755));
  ASSERT_TRUE(WriteFileBytes(Path("src/a.mp4"), "aaaa"));
  ASSERT_TRUE(WriteFileBytes(Path("src/b.mp4"), "bbbb"));
  pid_t pid = fork();
  if (pid == 0) {
    execlp("cp", "cp", "-r", Path("src").c_str(), (root + "/cam").c_str(), static_cast<char*>(nullptr));
    // Reached only if cp could not be started. _exit keeps the child from running on into the rest
    // of the test program, and 127 fails the status check below.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(WaitFor([&] { return rec.Essential().size() >= 2; }, 5000));
  // Both files have been reported by now; waiting for silence shows whether one is reported again.
  Settle();
  EXPECT_EQ((std::multiset<Report>{{root + "/cam/a.mp4", RECORD_STATUS_NEW},
                                   {root + "/cam/b.mp4", RECORD_STATUS_NEW}}),
            rec.Essential());
  // The new folder is watched.
  rec.Clear();
  ASSERT_TRUE(WriteFileBytes(root + "/cam/c.mp4", "c"));
  ASSERT_TRUE(WaitFor([&] { return rec.Count(root + "/cam/c.mp4", RECORD_STATUS_NEW) == 1; }, 5000));
  ASSERT_EQ(0, unlink((root + "/cam/c.mp4").c_str()));
  ASSERT_TRUE(WaitFor([&] { return rec.Count(root + "/cam/c.mp4", RECORD_STATUS_REMOVED) == 1; }, 5000));
  mon->Stop();
}

TEST_F(MonitorTest, MovesOutAndIn) {
  ASSERT_EQ(0, mkdir((root + "/cam").c_str(), 0755));
  ASSERT_EQ(0, mkdir((root + "/cam/sub").c_str(), 0755));
  ASSERT_TRUE(WriteFileBytes(root + "/cam/sub/x", "x"));
  ASSERT_EQ(0, mkdir(Path("out").c_str(), 0755));
  ASSERT_TRUE(WriteFileBytes(Path("out/in.mp4"), "i"));
  ASSERT_TRUE(mon->MonitorRecordPath(root.c_str()));
  mon->Start();
  usleep(300000);
  ASSERT_EQ(0, rename((root + "/cam").c_str(), Path("out/cam").c_str()));
  Settle();
  // Moving a folder out gives no report for the files in it: cam/sub/x is not announced as
  // removed. Compare the single file moved out at the end, which is.
  EXPECT_TRUE(rec.Reports().empty());
  // No longer watched: nothing from the moved folder.
  ASSERT_TRUE(WriteFileBytes(Path("out/cam/sub/y"), "y"));
  // This move comes after the write to y, so by the time in.mp4 is reported and things are quiet,
  // a wrong report for y would have shown up too.
  ASSERT_EQ(0, rename(Path("out/in.mp4").c_str(), (root + "/in.mp4").c_str()));
  ASSERT_TRUE(WaitFor([&] { return !rec.Reports().empty(); }, 5000));
  Settle();
  EXPECT_EQ((std::multiset<Report>{{root + "/in.mp4", RECORD_STATUS_NEW}}), rec.Essential());
  // A folder moved in reports its files.
  rec.Clear();
  // y was written while the folder was not watched, so no event told of it. Reporting it now takes
  // a look through the folder that arrived, subfolders included.
  ASSERT_EQ(0, rename(Path("out/cam").c_str(), (root + "/back").c_str()));
  ASSERT_TRUE(WaitFor([&] { return rec.Essential().size() == 2; }, 5000));
  EXPECT_EQ((std::multiset<Report>{{root + "/back/sub/x", RECORD_STATUS_NEW},
                                   {root + "/back/sub/y", RECORD_STATUS_NEW}}),
            rec.Essential());
  // A file moved out is removed.
  rec.Clear();
  ASSERT_EQ(0, rename((root + "/in.mp4").c_str(), Path("out/in.mp4").c_str()));
  ASSERT_TRUE(WaitFor([&] { return rec.Count(root + "/in.mp4", RECORD_STATUS_REMOVED) == 1; }, 5000));
}

TEST_F(MonitorTest, WritesAreReportedAsModified) {
  ASSERT_TRUE(mon->MonitorRecordPath((root + "//").c_str()));  // trailing slashes dropped
  mon->Start();
  usleep(300000);
  std::string f = root + "/rec.mp4";
  FILE* fp = fopen(f.c_str(), "wb");
  ASSERT_NE(nullptr, fp);
  // fflush makes a separate write of each chunk. The pauses let the monitor read one event before
  // the next comes, because inotify merges identical events that are still waiting, and fewer than
  // three reports could result.
  for (int i = 0; i < 3; ++i) {
    fputs("chunk", fp);
    fflush(fp);
    usleep(200000);
  }
  fclose(fp);
  ASSERT_TRUE(WaitFor([&] { return rec.Count(f, RECORD_STATUS_MODIFIED) >= 3; }, 5000));
  Settle();
  EXPECT_EQ(1, rec.Count(f, RECORD_STATUS_NEW));
  // The root was given with two slashes at its end; a path reported with them still in it would
  // differ from f.
  for (const Report& r : rec.Reports()) EXPECT_EQ(f, r.first);
}

TEST_F(MonitorTest, ProcessingGoesOnAfterTheRootVanishes) {
  StreamCapture cap;
  cap.Start();
  ASSERT_TRUE(mon->MonitorRecordPath(root.c_str()));
  mon->Start();
  usleep(300000);
  // A second path is refused while the first is being watched. The same call is accepted further
  // down, once the root has vanished and the watching has ended.
  EXPECT_FALSE(mon->MonitorRecordPath(Path("other").c_str()));
  ASSERT_EQ(0, rmdir(root.c_str()));
  // Leaves the monitor time to notice that its root is gone.
  usleep(600000);
  // The watching ended; the processing thread still runs.
  mon->Start();
  EXPECT_TRUE(mon->MonitorRecordPath(Path("other").c_str()));
  mon->Stop();
  std::string text = cap.Stop();
  EXPECT_NE(std::string::npos, text.find(root + " doesn't exist anymore! monitoring exit!\n")) << text;
  EXPECT_NE(std::string::npos, text.find("monitor thread is running!\n")) << text;
  EXPECT_NE(std::string::npos, text.find("exit process!")) << text;
  size_t exitPos = text.find("exit process!");
  // The processing thread prints its exit line only after Stop. Had it ended together with the
  // watching, that line would come before the one from the second Start.
  EXPECT_GT(exitPos, text.find("monitor thread is running!"));
}

TEST_F(MonitorTest, PrintedPathsStayOnOneLine) {
  // A folder name may legally hold a line feed; printed raw, it would start a line of output that
  // looks like a message of its own.
  const std::string odd = Path("r\nforged");
  ASSERT_EQ(0, mkdir(odd.c_str(), 0755));
  StreamCapture cap;
  cap.Start();
  ASSERT_TRUE(mon->MonitorRecordPath(odd.c_str()));
  mon->Start();
  mon->Stop();  // joins: the monitor thread has printed its first and last lines
  std::string text = cap.Stop();
  const std::string shown = Path("r\\x0aforged");
  EXPECT_NE(std::string::npos, text.find("the monitor path is " + shown + " \n")) << text;
  EXPECT_NE(std::string::npos, text.find("stop to monitoring " + shown + "\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("\nforged")) << text;
}

TEST_F(MonitorTest, StopsAndDestroysInAnyState) {
  IRecordPathMonitor* idle = zuCreatePathMonitor(&rec);
  idle->Stop();
  idle->Stop();
  zuDestroyPathMonitor(idle);  // never started
  zuDestroyPathMonitor(nullptr);
  // A missing root: the watching thread ends at once; Stop, Start and Stop again.
  ASSERT_TRUE(mon->MonitorRecordPath(Path("missing").c_str()));
  mon->Start();
  mon->Stop();
  mon->Stop();
  // A stopped monitor takes a new root and can be started again, even after one whose root was
  // missing.
  ASSERT_TRUE(mon->MonitorRecordPath(root.c_str()));
  mon->Start();
  usleep(300000);
  ASSERT_TRUE(WriteFileBytes(root + "/f", "f"));
  ASSERT_TRUE(WaitFor([&] { return rec.Count(root + "/f", RECORD_STATUS_NEW) == 1; }, 5000));
  // Stop from the client's own callback.
  rec.OnReport([&](const std::string& path) {
    // Stop is called here from inside a report, so it must not wait for that same report to
    // return. The recorder's lock is held as well, which is why the lambda touches nothing in rec.
    if (path == root + "/g") mon->Stop();
  });
  ASSERT_TRUE(WriteFileBytes(root + "/g", "g"));
  ASSERT_TRUE(WaitFor([&] { return rec.Count(root + "/g", RECORD_STATUS_NEW) == 1; }, 5000));
  rec.OnReport(nullptr);
  mon->Stop();
  mon->Start();
  mon->Stop();
}

// With the root /t/root, the nested folder is /t/root/b/t/root/a/cam. It contains the text
// /t/root/a/cam but does not lie under it, so only a comparison from the start of the path tells
// the two apart.
TEST_F(MonitorTest, MovingAFolderOutKeepsFoldersWhosePathOnlyContainsIt) {
  // root/b<Dir()>/root/a/cam holds the text "<root>/a/cam/" without starting with it.
  std::string nested = root + "/b" + root + "/a/cam";
  // Makes the missing folders one level at a time: /t/root/b first, then /t/root/b/t and so on.
  // The last find answers npos, for which substr gives the whole path, and the loop ends after
  // that mkdir.
  for (size_t pos = root.size() + 1; pos != std::string::npos;) {
    pos = nested.find('/', pos + 1);
    mkdir(nested.substr(0, pos).c_str(), 0755);
  }
  ASSERT_EQ(0, mkdir((root + "/a").c_str(), 0755));
  ASSERT_EQ(0, mkdir((root + "/a/cam").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("out").c_str(), 0755));
  ASSERT_TRUE(mon->MonitorRecordPath(root.c_str()));
  mon->Start();
  usleep(300000);
  ASSERT_EQ(0, rename((root + "/a/cam").c_str(), Path("out/cam").c_str()));
  usleep(300000);
  ASSERT_TRUE(WriteFileBytes(nested + "/f", "f"));
  // If the move had also dropped the watch on the nested folder, this report would never come.
  EXPECT_TRUE(WaitFor([&] { return rec.Count(nested + "/f", RECORD_STATUS_NEW) == 1; }, 5000));
}
