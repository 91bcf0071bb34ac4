// FTP client against hostile servers: each server runs in a forked process on loopback, and
// each client call runs in a forked process of its own, so that a call that never returns is
// seen as a failure instead of holding up the test. The client's time limit is shortened to
// one second.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "network/ZuFtp.h"
#include "network/linux/ZuFtpText.h"

using zu::test::MonotonicMs;
using zu::test::TempDirTest;

namespace {

const int kLimitMs = 1000;  // the client's time limit in these tests
const int kKillMs = 8000;   // a client call still running then is killed

int Listen(int backlog) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, backlog) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  return s;
}

int PortOf(int s) {
  sockaddr_in a;
  socklen_t l = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

int ConnectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  return s;
}

// Fills a listening socket's accept queue (nothing accepts): further connects get no answer
// to their SYN. The fillers are left open for the life of the process.
void FillAcceptQueue(int listenFd) {
  int port = PortOf(listenFd);
  for (int i = 0; i < 4; ++i) ConnectTo(port);
  usleep(100 * 1000);
}

// Helpers for the server's behaviour.
struct Conn {
  int fd = -1;
  std::string buf;
  // One command line without CRLF; "" when the connection ended or nothing came in 5 s.
  std::string Line() {
    for (;;) {
      size_t nl = buf.find("\r\n");
      if (nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 2);
        return line;
      }
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) return "";
      char tmp[512];
      ssize_t n = recv(fd, tmp, sizeof(tmp), 0);
      if (n <= 0) return "";
      buf.append(tmp, static_cast<size_t>(n));
    }
  }
  bool Send(const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
};

Conn Accept(int listenFd) {
  Conn c;
  pollfd p = {listenFd, POLLIN, 0};
  if (poll(&p, 1, 5000) == 1) c.fd = accept(listenFd, nullptr, nullptr);
  return c;
}

// Greeting and login as real servers give them.
bool Login(Conn& c) {
  return c.Send("220 ready\r\n") && c.Line().compare(0, 4, "USER") == 0 &&
         c.Send("331 password\r\n") && c.Line().compare(0, 4, "PASS") == 0 &&
         c.Send("230 in\r\n") && c.Line() == "TYPE I" && c.Send("200 binary\r\n");
}

std::string PasvReply(int dataListen) {
  int port = PortOf(dataListen);
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
         std::to_string(port % 256) + ").\r\n";
}

// A server in its own process: the behaviour gets the control and the data listening
// sockets. Killed when the object goes.
class Server {
 public:
  explicit Server(const std::function<void(int ctl, int data)>& behaviour, int backlog = 4) {
    m_ctl = Listen(backlog);
    m_data = Listen(backlog);
    port = m_ctl >= 0 ? PortOf(m_ctl) : 0;
    m_pid = fork();
    if (m_pid == 0) {
      behaviour(m_ctl, m_data);
      // Stay until killed, so that nothing the client waits for ends by itself.
      for (;;) pause();
    }
  }
  ~Server() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_ctl >= 0) close(m_ctl);
    if (m_data >= 0) close(m_data);
  }
  bool ok() const { return m_ctl >= 0 && m_data >= 0 && m_pid > 0; }
  int port = 0;

 private:
  int m_ctl = -1;
  int m_data = -1;
  pid_t m_pid = -1;
};

// What a client call gave: its result, the last error text and how long it took.
struct Outcome {
  bool finished = false;  // false: still running after kKillMs
  bool ok = false;
  std::string error;
  int64_t ms = 0;
};

// Runs the call in a forked process with the short time limit. The call gets a fresh handle.
Outcome RunClient(const std::function<bool(void* ftp)>& call) {
  Outcome out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  int64_t start = MonotonicMs();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    zuftp::SetIoTimeoutMs(kLimitMs);
    void* ftp = zuFtpToolCreate();
    bool ok = call(ftp);
    const char* err = zuFtpGetLastError(ftp);
    std::string text = std::string(ok ? "1" : "0") + (err != nullptr ? err : "");
    if (write(fds[1], text.data(), text.size()) < 0) {
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  pollfd p = {fds[0], POLLIN, 0};
  for (;;) {
    int64_t left = start + kKillMs - MonotonicMs();
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
    char buf[600];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n <= 0) {
      out.finished = !text.empty();
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  out.ms = MonotonicMs() - start;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  if (out.finished) {
    out.ok = text[0] == '1';
    out.error = text.substr(1);
  }
  return out;
}

bool LogIn(void* ftp, int port) { return zuFtpLogIn(ftp, "127.0.0.1", port, "u", "p"); }

// Replies that never end: every call gives up within its one time limit, whatever arrives.
TEST(FtpHostileServer, NoReplyOutlastsTheTimeLimit) {
  struct Case {
    const char* name;
    std::function<void(int, int)> server;
    bool afterLogin;  // the stalling comes with a command after a good login
    const char* error;
  } cases[] = {
      {"greeting continued every 10 ms",
       [](int ctl, int) {
         Conn c = Accept(ctl);
         for (;;) {
           if (!c.Send("220-still greeting\r\n")) break;
           usleep(10 * 1000);
         }
       },
       false, "err:  error code: -1"},
      {"greeting one byte every 200 ms",
       [](int ctl, int) {
         Conn c = Accept(ctl);
         for (int i = 0;; ++i) {
           if (!c.Send(std::string(1, "220 slow"[i % 8]))) break;
           usleep(200 * 1000);
         }
       },
       false, "err:  error code: -1"},
      {"command answered with endless continuation lines",
       [](int ctl, int) {
         Conn c = Accept(ctl);
         if (!Login(c) || c.Line() != "NOOP") return;
         for (;;) {
           if (!c.Send("200-not yet\r\n")) break;
           usleep(10 * 1000);
         }
       },
       true, "fgets()"},
      {"greeting without its line end, then nothing",
       [](int ctl, int) {
         Conn c = Accept(ctl);
         c.Send("220 ready");
         for (;;) pause();
       },
       false, "err:  error code: -1"},
  };
  for (const Case& c : cases) {
    Server server(c.server);
    ASSERT_TRUE(server.ok());
    int port = server.port;
    bool afterLogin = c.afterLogin;
    Outcome out = RunClient([port, afterLogin](void* ftp) {
      if (!afterLogin) return LogIn(ftp, port);
      if (!LogIn(ftp, port)) return true;  // a failed login shows as a success here
      return zuFtpCommand(ftp, "NOOP");
    });
    EXPECT_TRUE(out.finished) << c.name << ": still running after " << kKillMs << " ms";
    if (!out.finished) continue;
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_EQ(c.error, out.error) << c.name;
    EXPECT_LT(out.ms, kLimitMs + 1500) << c.name;
  }
}

// Ports whose accept queue is full answer no SYN: connects give up within the time limit,
// for the control connection and for the data connection.
TEST(FtpHostileServer, ConnectsToSilentPortsGiveUpWithinTheTimeLimit) {
  {
    Server server([](int ctl, int) { FillAcceptQueue(ctl); }, 0);
    ASSERT_TRUE(server.ok());
    usleep(200 * 1000);  // the queue is full
    int port = server.port;
    Outcome out = RunClient([port](void* ftp) { return LogIn(ftp, port); });
    EXPECT_TRUE(out.finished) << "log-in still running after " << kKillMs << " ms";
    EXPECT_FALSE(out.ok);
    EXPECT_EQ("Unable to connect to remote host (127.0.0.1)", out.error);
    EXPECT_LT(out.ms, kLimitMs + 1500);
  }
  {
    Server server(
        [](int ctl, int data) {
          FillAcceptQueue(data);
          Conn c = Accept(ctl);
          if (Login(c) && c.Line() == "PASV") c.Send(PasvReply(data));
          c.Line();
        },
        0);
    ASSERT_TRUE(server.ok());
    int port = server.port;
    Outcome out = RunClient([port](void* ftp) {
      if (!LogIn(ftp, port)) return true;
      return zuFtpDownLoad(ftp, "f", "/dev/null", false);
    });
    EXPECT_TRUE(out.finished) << "download still running after " << kKillMs << " ms";
    EXPECT_FALSE(out.ok);
    EXPECT_EQ("Unable to connect to remote host (127.0.0.1)", out.error);
    EXPECT_LT(out.ms, kLimitMs + 1500);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

// A well-behaved server of one file that honours REST.
void ServeFile(int ctl, int data, const std::string& content) {
  Conn c = Accept(ctl);
  if (!Login(c)) return;
  size_t rest = 0;
  for (;;) {
    std::string line = c.Line();
    if (line.empty()) return;
    if (line == "PASV") {
      c.Send(PasvReply(data));
    } else if (line.compare(0, 5, "SIZE ") == 0) {
      c.Send("213 " + std::to_string(content.size()) + "\r\n");
    } else if (line.compare(0, 5, "REST ") == 0) {
      rest = strtoul(line.c_str() + 5, nullptr, 10);
      c.Send("350 restarting\r\n");
    } else if (line.compare(0, 5, "RETR ") == 0) {
      c.Send("150 here it comes\r\n");
      Conn d = Accept(data);
      if (rest < content.size()) d.Send(content.substr(rest));
      close(d.fd);
      c.Send("226 done\r\n");
    } else {
      c.Send("502 no\r\n");
    }
  }
}

// A server that stalls in the middle of a download, on the data and the control
// connection: the call fails with the transfer's error, not with the reply that never came.
TEST(FtpHostileServer, AStalledTransferKeepsItsFirstError) {
  Server server([](int ctl, int data) {
    Conn c = Accept(ctl);
    if (!Login(c) || c.Line() != "PASV") return;
    c.Send(PasvReply(data));
    if (c.Line().compare(0, 5, "SIZE ") != 0) return;
    c.Send("213 10000\r\n");
    if (c.Line().compare(0, 5, "RETR ") != 0) return;
    c.Send("150 here it comes\r\n");
    Conn d = Accept(data);
    d.Send(std::string(100, 'x'));
    for (;;) pause();
  });
  ASSERT_TRUE(server.ok());
  int port = server.port;
  Outcome out = RunClient([port](void* ftp) {
    return LogIn(ftp, port) && zuFtpDownLoad(ftp, "f", "/dev/null", false);
  });
  ASSERT_TRUE(out.finished);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ("copy file size error", out.error);
  EXPECT_LT(out.ms, 2 * kLimitMs + 1500);
}

class FtpHostileFiles : public TempDirTest {};

// The local name is a link to a shorter partial copy: the copy is resumed from its own size
// and comes out whole; a link to a whole copy counts as existing.
TEST_F(FtpHostileFiles, ResumeThroughALinkUsesTheTargetsSize) {
  const std::string content = Pattern(10000);
  const std::string part = Dir() + "/part";
  const std::string link = Dir() + "/link";
  std::ofstream(part, std::ios::binary) << content.substr(0, 4000);
  ASSERT_EQ(0, symlink(part.c_str(), link.c_str()));
  {
    Server server([&content](int ctl, int data) { ServeFile(ctl, data, content); });
    ASSERT_TRUE(server.ok());
    int port = server.port;
    Outcome out = RunClient([port, &link](void* ftp) {
      return LogIn(ftp, port) && zuFtpDownLoad(ftp, "f", link.c_str(), false);
    });
    ASSERT_TRUE(out.finished);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(ReadFile(part) == content) << "the copy has " << ReadFile(part).size() << " bytes";
  }
  {
    Server server([&content](int ctl, int data) { ServeFile(ctl, data, content); });
    ASSERT_TRUE(server.ok());
    int port = server.port;
    Outcome out = RunClient([port, &link](void* ftp) {
      return LogIn(ftp, port) && zuFtpDownLoad(ftp, "f", link.c_str(), false);
    });
    ASSERT_TRUE(out.finished);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(link + " already be exist", out.error);
    EXPECT_TRUE(ReadFile(part) == content);
  }
}

}  // namespace
