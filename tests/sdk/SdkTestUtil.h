#ifndef ZU_TESTS_SDK_SDKTESTUTIL_H
#define ZU_TESTS_SDK_SDKTESTUTIL_H

// Helpers of the device SDK tests: free loopback ports, config.xml files and the peer program
// started in its own working directory.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"

namespace sdktest {

// A port nobody listens on right now (see zu::test::FreePort).
inline int FreePort() { return zu::test::FreePort(); }

struct ConnRecord {
  bool server;
  std::string ip;
  int port;
  std::string desc;
  bool isVirtual = false;
};

inline std::string ConfigXml(const std::vector<ConnRecord>& conns) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<CONFIG>\n";
  for (const ConnRecord& c : conns) {
    xml += "  <CONN><IS_SERVER>" + std::string(c.server ? "1" : "0") +
           "</IS_SERVER><IS_VIRTUAL>" + std::string(c.isVirtual ? "1" : "0") +
           "</IS_VIRTUAL><IP>" + c.ip + "</IP><PORT>" +
           std::to_string(c.port) + "</PORT><DESC>" + c.desc + "</DESC><ServType></ServType></CONN>\n";
  }
  xml += "</CONFIG>\n";
  return xml;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  FILE* fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
}

using zu::test::WaitFor;

// The peer program of the tests, run in its own working directory with a config.xml holding
// one server network on 127.0.0.1:port (or the records given to SetConfig, the first of which
// must open for the peer to be ready); ended by its pid.
class Peer {
 public:
  Peer(const std::string& dir, int port) : m_dir(dir), m_port(port) {}
  ~Peer() { Stop(SIGKILL); }

  void SetConfig(const std::vector<ConnRecord>& records) { m_records = records; }

  // Starts the peer and waits for it to report that its network is open. A peer that does
  // not report in time is ended again.
  bool Start(int waitMs = 20000) {
    mkdir(m_dir.c_str(), 0755);
    WriteFile(m_dir + "/config.xml", m_records.empty()
                                         ? ConfigXml({{true, "127.0.0.1", m_port, "peer"}})
                                         : ConfigXml(m_records));
    int out[2];
    if (pipe(out) != 0) return false;
    std::vector<std::string> argv = zu::test::Emulated({ZU_SDK_PEER, m_dir});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    if (m_pid < 0) {
      close(out[0]);
      return false;
    }
    // The peer prints "READY" once its network listens.
    std::string text;
    int64_t end = zu::test::MonotonicMs() + waitMs;
    bool ready = false;
    while (!ready && zu::test::MonotonicMs() < end) {
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      ready = text.find("READY") != std::string::npos;
    }
    close(out[0]);
    if (!ready) {
      int status = 0;
      pid_t done = waitpid(m_pid, &status, WNOHANG);
      fprintf(stderr, "peer on port %d not ready: %s, printed \"%s\"\n", m_port,
              done == m_pid ? "it ended" : "still running", text.c_str());
      Stop(SIGKILL);
    }
    return ready;
  }

  // Starts the peer on a new free port, a few times over: a port taken by some other
  // connection between the choice and the peer's bind keeps the peer binding.
  bool StartOnFreePort() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      m_port = FreePort();
      if (m_port > 0 && Start(attempt < 2 ? 15000 : 30000)) return true;
    }
    return false;
  }

  // Ends the peer by its pid; the wait status, or -1 when none was running.
  int Stop(int sig = SIGTERM) {
    if (m_pid <= 0) return -1;
    kill(m_pid, sig);
    int status = -1;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
  }

  pid_t Pid() const { return m_pid; }
  int Port() const { return m_port; }

 private:
  std::string m_dir;
  int m_port;
  pid_t m_pid = -1;
  std::vector<ConnRecord> m_records;
};

}  // namespace sdktest

#endif
