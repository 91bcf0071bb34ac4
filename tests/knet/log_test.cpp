// The KNet log. The options file is read once per process, so every case runs in a child
// process of its own, in the test's fresh working directory. Nothing in this program
// touches KNet outside those children.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <functional>
#include <regex>
#include <sstream>

#include "KNetTestUtil.h"
#include "ZuTestSupport.h"
#include "network/ZuKNet.h"

using namespace knettest;

namespace {

class KNetLog : public zu::test::TempDirTest {
 protected:
  // Runs body in a child process (in the current directory); true when it exited with 0.
  // whileRunning runs in this process meanwhile (this process stays single-threaded).
  bool InChild(const std::function<int()>& body, const std::function<void()>& whileRunning = {}) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    if (whileRunning) whileRunning();
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::vector<std::string> Files() {
    std::vector<std::string> out;
    if (DIR* d = opendir(".")) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Server, a peer with a broken head, a failed connect, then the end of the worker.
int Traffic() {
  Recorder rec;
  int port = FreePort();
  HKELM_NET h = zuCreateKNet(Recorder::Callback, port, &rec);
  if (h == nullptr) return 10;
  RawPeer p(port);
  if (!rec.WaitCount(Event::kAccept, 1)) return 11;
  p.Send(Head(20, true, 1));
  if (!rec.WaitCount(Event::kClose, 1)) return 12;
  unsigned int s = 0;
  if (zuNetConnect(h, Ip("127.0.0.1"), FreePort(), s) != 0) return 13;
  zuDestroyKNet(h);
  return 0;
}

TEST_F(KNetLog, WritesStampedLinesToTheNamedFile) {
  std::ofstream("qorv_opt.ini") << "[setting]\nknet_log=knet.log\n";
  ASSERT_TRUE(InChild(Traffic));
  std::string log = Read("knet.log");
  std::istringstream lines(log);
  std::vector<std::string> texts;
  std::regex stamp(R"(^\[\d{4}-\d{1,2}-\d{1,2} \d\d:\d\d:\d\d\] (.*)$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
    texts.push_back(m[1]);
  }
  const std::string expected[] = {
      zu::test::Gbk(u8"KNet 构造！"), "bind succeed", zu::test::Gbk(u8"数据不符合传输协议"),
      "Select : connect error errno is 111", "WorkerThread is exit"};
  ASSERT_EQ(5u, texts.size()) << log;
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(expected[i], texts[i]);
}

TEST_F(KNetLog, ObjectsMadeOnManyThreadsAtOnceShareOneLog) {
  std::ofstream("qorv_opt.ini") << "[setting]\nknet_log=many.log\n";
  const int kThreads = 8;
  ASSERT_TRUE(InChild([] {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        HKELM_NET h = zuCreateKNet(nullptr, -1, nullptr);  // its first line opens the log
        zuDestroyKNet(h);
      });
    for (std::thread& t : threads) t.join();
    // One stream for all of them: nothing is left open twice.
    int logs = 0;
    char link[512];
    for (int fd = 0; fd < 1024; ++fd) {
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      ssize_t n = readlink(path.c_str(), link, sizeof(link) - 1);
      if (n <= 0) continue;
      link[n] = 0;
      logs += strstr(link, "/many.log") != nullptr;
    }
    return logs == 1 ? 0 : 20 + logs;
  }));
  std::istringstream lines(Read("many.log"));
  std::regex stamp(R"(^\[\d{4}-\d{1,2}-\d{1,2} \d\d:\d\d:\d\d\] (.*)$)");
  int made = 0, ended = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
    made += m[1] == zu::test::Gbk(u8"KNet 构造！");
    ended += m[1] == "WorkerThread is exit";
  }
  EXPECT_EQ(kThreads, made);
  EXPECT_EQ(kThreads, ended);
}

TEST_F(KNetLog, NoOptionOrAnEmptyOneWritesNothing) {
  ASSERT_TRUE(InChild(Traffic));
  EXPECT_EQ(std::vector<std::string>{}, Files());
  std::ofstream("qorv_opt.ini") << "[setting]\nknet_log=\nmc_log=mc.log\n";
  ASSERT_TRUE(InChild(Traffic));
  EXPECT_EQ(std::vector<std::string>{"qorv_opt.ini"}, Files());
}

TEST_F(KNetLog, BindRetriesAreLogged) {
  std::ofstream("qorv_opt.ini") << "[setting]\nknet_log=bind.log\n";
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(holder, 1);
  socklen_t l = sizeof(a);
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &l);
  int port = ntohs(a.sin_port);
  // The real pause between attempts: one retry at most, then the port is free.
  bool ok = InChild([port, holder] {
    close(holder);  // the child's copy would keep the port taken
    HKELM_NET h = zuCreateKNet(nullptr, port, nullptr);
    if (h == nullptr) return 1;
    zuDestroyKNet(h);
    return 0;
  }, [holder] {
    usleep(700000);
    close(holder);
  });
  ASSERT_TRUE(ok);
  std::string log = Read("bind.log");
  EXPECT_NE(std::string::npos, log.find("] ERROR: bind failed 98, retry..\n")) << log;
  EXPECT_NE(std::string::npos, log.find("] bind succeed\n")) << log;
}

}  // namespace
