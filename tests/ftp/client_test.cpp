// FTP client against a real vsftpd started on loopback by the test (anonymous, writable
// upload folder, ended by its pid) and against a scripted server for replies that real
// servers do not give.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "network/ZuFtp.h"

using zu::test::FreePort;
using zu::test::MonotonicMs;
using zu::test::TempDirTest;

namespace {

// Checks the FTP client's results, error texts and transferred bytes from both ends of a
// connection. The fixture starts a real server in a temporary folder, and its tests reach the same
// files through the client and directly on disk. The scripted server plays a fixed list of replies
// on a control thread and serves one data connection on a second thread; a mutex guards what the
// two record for the test to read. A script holds a late reply back until the data thread reports
// its connection ended, so transfer endings come in a known order.
const char kVsftpd[] = "/usr/sbin/vsftpd";

// Start() polls with this to learn when the server is listening. Each probe opens a fresh socket,
// because a socket whose connect failed can't be portably used again.
bool CanConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(s);
  return ok;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// The same seed gives the same bytes on each run, so a failing comparison can be repeated. The
// conversion to char keeps the low byte of each generated number, so zero bytes and line ends turn
// up in the content too.
std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// vsftpd serving <dir>/root anonymously; uploads go to root/pub.
class Vsftpd {
 public:
  // Stop() may already have run from TearDown(); it sets m_pid to -1, so this second call does
  // nothing.
  ~Vsftpd() { Stop(); }
  bool Start(const std::string& dir, std::string* why) {
    // Unmet needs are reported through the return value and why, not as test failures, so that
    // SetUp() can skip the test on machines without root or the server.
    if (geteuid() != 0) {
      *why = "vsftpd needs root to start";
      return false;
    }
    if (access(kVsftpd, X_OK) != 0) {
      *why = "vsftpd is not installed";
      return false;
    }
    m_root = dir + "/root";
    mkdir(m_root.c_str(), 0755);
    // The anonymous user must have a home directory that exists: vsftpd enters it first.
    const char* user = "ftp";
    struct passwd* pw = getpwnam(user);
    // The fallback covers a missing account as well as one whose home can't be entered. The name
    // finally kept in user goes into ftp_username below, and its ids own the upload folder, so the
    // two must stay the same account.
    if (pw == nullptr || access(pw->pw_dir, X_OK) != 0) {
      user = "daemon";
      pw = getpwnam(user);
    }
    if (pw == nullptr) {
      *why = "no user for anonymous sessions";
      return false;
    }
    mkdir((m_root + "/pub").c_str(), 0777);
    // mkdir's mode is cut by the process umask: with umask 022, 0777 becomes 0755. chmod is not
    // cut, so the folder really ends up writable for everyone.
    chmod((m_root + "/pub").c_str(), 0777);
    if (chown((m_root + "/pub").c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      *why = "cannot hand the upload folder to the anonymous user";
      return false;
    }
    mkdir((dir + "/empty").c_str(), 0755);
    port = FreePort();
    std::string conf = dir + "/vsftpd.conf";
    std::ostringstream c;
    // background=NO matters to Stop(): the server stays in the forked process, so m_pid is the pid
    // to signal and wait for. The address and port must match what CanConnect() probes.
    c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
      << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
      << "anon_upload_enable=YES\nanon_other_write_enable=YES\nanon_mkdir_write_enable=YES\n"
      << "anon_world_readable_only=NO\nno_anon_password=NO\nanon_root=" << m_root
      << "\nftp_username=" << user << "\nsecure_chroot_dir=" << dir << "/empty\n"
      << "seccomp_sandbox=NO\nconnect_from_port_20=NO\nxferlog_enable=NO\nsyslog_enable=NO\n"
      << "allow_writeable_chroot=YES\nanon_umask=022\nuse_localtime=NO\npasv_enable=YES\n"
      << "ftpd_banner=test server\n";
    WriteAll(conf, c.str());
    m_pid = fork();
    // The child only redirects its input and output and becomes the server; stderr stays open for
    // its messages. If exec fails, _exit ends the child without running the test program's exit
    // handlers or flushing its copied output buffers.
    if (m_pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      execl(kVsftpd, kVsftpd, conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int64_t end = MonotonicMs() + 10000;
    while (MonotonicMs() < end) {
      if (CanConnect(port)) return true;
      // Notices a server that exits early, for instance on a rejected setting, without using up
      // the 10 seconds. This waitpid has already reaped the child, so m_pid is cleared to keep
      // Stop() from signalling a pid that may by then belong to another process. After a plain
      // timeout m_pid stays set and Stop() ends the server.
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        break;
      }
      usleep(20000);
    }
    *why = "vsftpd did not start";
    return false;
  }
  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }
  // Path of an uploaded file on the server's disk, letting tests compare or plant content without
  // going through the client.
  std::string Pub(const std::string& name) const { return m_root + "/pub/" + name; }
  int port = 0;

 private:
  std::string m_root;
  pid_t m_pid = -1;
};

class FtpClient : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::string why;
    // Skipping returns from SetUp() here, before the handle is created. TearDown() still runs,
    // which is why it tests m_ftp for null.
    if (!m_server.Start(Dir(), &why)) GTEST_SKIP() << why;
    m_ftp = zuFtpToolCreate();
    ASSERT_NE(nullptr, m_ftp);
  }
  void TearDown() override {
    if (m_ftp != nullptr) {
      // Order matters: log out while the server still answers, then free the handle, then stop the
      // server, and only then run the base class's tear-down, since the server's root and
      // configuration lie under Dir().
      zuFtpLogOut(m_ftp);
      zuFtpToolDestory(m_ftp);
    }
    m_server.Stop();
    TempDirTest::TearDown();
  }
  bool LogIn() { return zuFtpLogIn(m_ftp, "127.0.0.1", m_server.port, "anonymous", "test@example.org"); }
  std::string Err() { return zuFtpGetLastError(m_ftp); }

  Vsftpd m_server;
  void* m_ftp = nullptr;
};

TEST_F(FtpClient, LogInCommandsAndDirectories) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool ok;
    const char* error;  // beginning of the error text
  } logins[] = {
      {"anonymous", "anonymous", "test@example.org", true, ""},
      {"not anonymous", "someone", "secret", false, "USER error: "},
      {"empty password", "anonymous", "", false, "error"},
      {"user with CR LF", "anonymous\r\nDELE x", "p", false, "error"},
  };
  for (const Case& c : logins) {
    // Each case gets its own handle, so neither a login state nor an error text carries over from
    // the case before.
    void* ftp = zuFtpToolCreate();
    EXPECT_EQ(c.ok, zuFtpLogIn(ftp, "127.0.0.1", m_server.port, c.user, c.password)) << c.name;
    if (!c.ok) {
      // A find() result of 0 means the error text begins with the expected words; the rest may
      // vary with the server's wording.
      EXPECT_EQ(0u, std::string(zuFtpGetLastError(ftp)).find(c.error)) << c.name << ": " << zuFtpGetLastError(ftp);
    }
    zuFtpLogOut(ftp);
    zuFtpToolDestory(ftp);
  }
  ASSERT_TRUE(LogIn());
  EXPECT_TRUE(zuFtpCommand(m_ftp, "NOOP"));
  EXPECT_FALSE(zuFtpCommand(m_ftp, "DELE missing-file"));
  EXPECT_EQ(0u, Err().find("DELE missing-file fail: ")) << Err();
  EXPECT_NE(std::string::npos, Err().find("error code: 550")) << Err();
  // Injected commands are refused before anything is sent: the next reply is still in step.
  EXPECT_FALSE(zuFtpCommand(m_ftp, "NOOP\r\nDELE pub"));
  EXPECT_FALSE(zuFtpSetFindDir(m_ftp, "pub\r\nRMD pub"));
  EXPECT_FALSE(zuFtpUpLoad(m_ftp, "a\nb", "/dev/null"));
  EXPECT_TRUE(zuFtpCommand(m_ftp, "NOOP"));
  EXPECT_FALSE(zuFtpSetFindDir(m_ftp, nullptr));
  EXPECT_EQ("Null directory!", Err());
  EXPECT_FALSE(zuFtpSetFindDir(m_ftp, "no-such-dir"));
  EXPECT_EQ(0u, Err().find("SetFindDir fail: ")) << Err();
  EXPECT_TRUE(zuFtpSetFindDir(m_ftp, "pub"));
  EXPECT_FALSE(zuFtpFindFile(m_ftp, "x"));
  EXPECT_FALSE(zuFtpFindNextFiles(m_ftp));
  EXPECT_EQ(0, zuFtpGetFileName(m_ftp, nullptr));
  EXPECT_FALSE(zuFtpDownLoadInBuffer(m_ftp, "x", nullptr, 0, nullptr));
  EXPECT_EQ(nullptr, zuFtpGetLastError(nullptr));
  EXPECT_FALSE(zuFtpCommand(nullptr, "NOOP"));
}

TEST_F(FtpClient, TransfersAreByteExactAndResumeShorterCopies) {
  ASSERT_TRUE(LogIn());
  const std::string up = Random(100000, 1);
  WriteAll(Path("up.bin"), up);
  ASSERT_TRUE(zuFtpUpLoad(m_ftp, "pub/up.bin", Path("up.bin").c_str())) << Err();
  EXPECT_EQ(up, ReadAll(m_server.Pub("up.bin")));
  EXPECT_FALSE(zuFtpUpLoad(m_ftp, "pub/x", Path("missing").c_str()));
  EXPECT_EQ("can't open file " + Path("missing"), Err());
  EXPECT_FALSE(zuFtpUpLoad(m_ftp, "pub/x", "-"));

  ASSERT_TRUE(zuFtpDownLoad(m_ftp, "pub/up.bin", Path("down.bin").c_str(), false)) << Err();
  EXPECT_EQ(up, ReadAll(Path("down.bin")));
  // Same size already there, or any file with fail-if-exists.
  EXPECT_FALSE(zuFtpDownLoad(m_ftp, "pub/up.bin", Path("down.bin").c_str(), false));
  EXPECT_EQ(Path("down.bin") + " already be exist", Err());
  WriteAll(Path("small.bin"), "x");
  // The last argument asks for failure if the local file exists. With one local byte against
  // 100,000 remote ones the file would otherwise be a candidate for resuming, so the refusal can
  // only come from that flag.
  EXPECT_FALSE(zuFtpDownLoad(m_ftp, "pub/up.bin", Path("small.bin").c_str(), true));
  EXPECT_EQ(Path("small.bin") + " already be exist", Err());

  // Resume: 4,000 local bytes of other content are kept, the rest of 10,000 appended.
  const std::string remote = Random(10000, 2);
  WriteAll(m_server.Pub("ten.bin"), remote);
  // The local part differs from the remote beginning on purpose. A client that started over would
  // produce exactly remote; only one that keeps its 4,000 bytes and fetches the last 6,000 gives
  // the expected mix.
  const std::string local = Random(4000, 3);
  WriteAll(Path("ten.bin"), local);
  ASSERT_TRUE(zuFtpDownLoad(m_ftp, "pub/ten.bin", Path("ten.bin").c_str(), false)) << Err();
  EXPECT_EQ(local + remote.substr(4000), ReadAll(Path("ten.bin")));

  // Empty remote file: an empty local file.
  WriteAll(m_server.Pub("empty.bin"), "");
  ASSERT_TRUE(zuFtpDownLoad(m_ftp, "pub/empty.bin", Path("empty.bin").c_str(), false)) << Err();
  struct stat st;
  ASSERT_EQ(0, stat(Path("empty.bin").c_str(), &st));
  EXPECT_EQ(0, st.st_size);
  // 07000 covers the set-user-id, set-group-id and sticky bits; a file created by the download
  // must carry none of them.
  EXPECT_EQ(0u, st.st_mode & 07000u);

  EXPECT_FALSE(zuFtpDownLoad(m_ftp, "pub/nothing.bin", Path("nothing.bin").c_str(), false));
  EXPECT_EQ(0u, Err().find("RETR error: ")) << Err();
  // A refused RETR must leave the control connection in step: had a reply been left unread, this
  // command would be answered by the wrong line.
  EXPECT_TRUE(zuFtpCommand(m_ftp, "NOOP"));
}

TEST_F(FtpClient, ResumeBeyondFourGigabytesMovesOnlyTheRest) {
  const unsigned long long four = 4294967296ull;
  int rf = open(m_server.Pub("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(rf, 0);
  // ftruncate extends the file with a hole, so 4 GiB of size costs almost no disk space or time.
  // The size is exactly 2^32: kept in 32 bits, the local size would read as 0 and the remote one
  // as 10, and the resume offset would be lost.
  ASSERT_EQ(0, ftruncate(rf, static_cast<off_t>(four)));
  ASSERT_EQ(10, pwrite(rf, "0123456789", 10, static_cast<off_t>(four)));
  close(rf);
  int lf = open(Path("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(lf, 0);
  ASSERT_EQ(0, ftruncate(lf, static_cast<off_t>(four)));
  close(lf);
  ASSERT_TRUE(LogIn());
  int64_t t0 = MonotonicMs();
  ASSERT_TRUE(zuFtpDownLoad(m_ftp, "pub/big.bin", Path("big.bin").c_str(), false)) << Err();
  EXPECT_LT(MonotonicMs() - t0, 10000);  // 10 bytes, not 4 GiB
  struct stat st;
  ASSERT_EQ(0, stat(Path("big.bin").c_str(), &st));
  EXPECT_EQ(static_cast<off_t>(four + 10), st.st_size);
  char tail[10];
  lf = open(Path("big.bin").c_str(), O_RDONLY);
  ASSERT_EQ(10, pread(lf, tail, 10, static_cast<off_t>(four)));
  close(lf);
  EXPECT_EQ("0123456789", std::string(tail, 10));
}

// A server that answers from a script: each step reads one command line (or none, for the
// greeting) and writes its reply; the lines received are kept.
class Scripted {
 public:
  struct Step {
    std::string expect;  // beginning of the command; "" = no command (greeting); "@data" =
                         // no command, after the data connection has ended
    std::string reply;   // "" = close the connection; "{PASV}" is replaced by the data address
  };
  // dataOut: what the data connection sends (then it reads until the client closes).
  explicit Scripted(std::vector<Step> steps, std::string dataOut = "")
      : m_steps(std::move(steps)), m_dataOut(std::move(dataOut)) {
    // Both listeners bind to port 0, so the kernel picks free ports, and getsockname reads them
    // back. They are listening before the constructor returns, so a client can connect at once
    // even if the threads have not yet reached accept.
    m_dataListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in d;
    memset(&d, 0, sizeof(d));
    d.sin_family = AF_INET;
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_dataListen, reinterpret_cast<sockaddr*>(&d), sizeof(d));
    listen(m_dataListen, 1);
    socklen_t dl = sizeof(d);
    getsockname(m_dataListen, reinterpret_cast<sockaddr*>(&d), &dl);
    m_dataPort = ntohs(d.sin_port);
    m_dataThread = std::thread([this] { RunData(); });
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(m_listen, 4);
    socklen_t l = sizeof(a);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    // Started last, because Run() reads m_dataPort when it fills in a PASV reply.
    m_thread = std::thread([this] { Run(); });
  }
  ~Scripted() {
    // Shutting down the listeners wakes threads still waiting in poll, so the joins need not sit
    // out the 5 seconds. The descriptors are closed only after the joins, as a closed number could
    // be reused while a thread still holds it.
    shutdown(m_listen, SHUT_RDWR);
    shutdown(m_dataListen, SHUT_RDWR);
    m_thread.join();
    m_dataThread.join();
    close(m_listen);
    close(m_dataListen);
  }
  std::string DataIn() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_dataIn;
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_received;
  }
  int accepted() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_accepted;
  }
  int port = 0;

 private:
  void RunData() {
    pollfd p = {m_dataListen, POLLIN, 0};
    if (poll(&p, 1, 5000) == 1) {
      int c = accept(m_dataListen, nullptr, nullptr);
      if (c >= 0) {
        send(c, m_dataOut.data(), m_dataOut.size(), MSG_NOSIGNAL);
        // Ends only the sending half: a downloading client sees the end of the file, while the
        // loop below can still collect what an uploading client sends.
        shutdown(c, SHUT_WR);
        char tmp[4096];
        ssize_t n;
        pollfd q = {c, POLLIN, 0};
        while (poll(&q, 1, 2000) == 1 && (n = recv(c, tmp, sizeof(tmp), 0)) > 0) {
          std::lock_guard<std::mutex> g(m_lock);
          m_dataIn.append(tmp, static_cast<size_t>(n));
        }
        close(c);
      }
    }
    std::lock_guard<std::mutex> g(m_lock);
    // Set after the data socket is closed, and also when no client came, so an "@data" step can't
    // send its reply ahead of the end of the transfer.
    m_dataDone = true;
  }
  bool DataDone() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_dataDone;
  }
  void Run() {
    pollfd p = {m_listen, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return;
    int c = accept(m_listen, nullptr, nullptr);
    if (c < 0) return;
    {
      std::lock_guard<std::mutex> g(m_lock);
      ++m_accepted;
    }
    std::string buf;
    for (const Step& s : m_steps) {
      if (s.expect == "@data") {
        int64_t end = MonotonicMs() + 5000;
        while (!DataDone() && MonotonicMs() < end) usleep(5000);
      } else if (!s.expect.empty()) {
        size_t nl;
        // One recv may bring part of a line or several lines, so the remainder stays in buf. If
        // "USER u" and "PASS p" arrive together, this step takes the first and the next step finds
        // the second without reading. A timeout or closed connection leaves nl at npos, which ends
        // the script.
        while ((nl = buf.find("\r\n")) == std::string::npos) {
          char tmp[512];
          pollfd q = {c, POLLIN, 0};
          if (poll(&q, 1, 5000) != 1) break;
          ssize_t n = recv(c, tmp, sizeof(tmp), 0);
          if (n <= 0) break;
          buf.append(tmp, static_cast<size_t>(n));
        }
        if (nl == std::string::npos) break;
        std::lock_guard<std::mutex> g(m_lock);
        m_received.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 2);
      }
      // Leaves the script but not the function: the loop below still listens until 300 ms pass in
      // silence, and then the connection is closed. A client waiting for the reply therefore sees
      // the end after about that time.
      if (s.reply.empty()) break;
      std::string reply = s.reply;
      size_t at = reply.find("{PASV}");
      if (at != std::string::npos) {
        // The port is split into high and low byte as FTP wants it: 50000 becomes "195,80", since
        // 195 * 256 + 80 = 50000. The 6 is the length of "{PASV}".
        reply.replace(at, 6, "127,0,0,1," + std::to_string(m_dataPort / 256) + "," +
                                 std::to_string(m_dataPort % 256));
      }
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    // Whatever else arrives is kept until the client closes.
    char tmp[512];
    pollfd q = {c, POLLIN, 0};
    while (poll(&q, 1, 300) == 1) {
      ssize_t n = recv(c, tmp, sizeof(tmp), 0);
      if (n <= 0) break;
      std::lock_guard<std::mutex> g(m_lock);
      // The prefix makes bytes beyond the script stand out, so an exact comparison of Received()
      // fails if the client sends more than expected.
      m_received.push_back("extra:" + std::string(tmp, static_cast<size_t>(n)));
    }
    close(c);
  }
  std::vector<Step> m_steps;
  std::string m_dataOut;
  std::string m_dataIn;
  bool m_dataDone = false;
  int m_dataListen = -1;
  int m_dataPort = 0;
  std::thread m_dataThread;
  int m_listen = -1;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_received;
  int m_accepted = 0;
};

// The greeting spans two lines: "220-" announces more, "220 " ends the reply. A client that
// stopped at the first line would be one reply behind for the rest of the login.
const std::vector<Scripted::Step> kLogin = {{"", "220-a long banner line\r\n220 ready\r\n"},
                                            {"USER", "331 password\r\n"},
                                            {"PASS", "230 in\r\n"},
                                            {"TYPE I", "200 binary\r\n"}};

std::vector<Scripted::Step> With(std::vector<Scripted::Step> more) {
  std::vector<Scripted::Step> all = kLogin;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST(FtpScripted, RepliesThatMustNotPass) {
  // Login sends one line per command, no blank lines.
  {
    Scripted server(With({{"NOOP", "200 ok\r\n"}}));
    void* ftp = zuFtpToolCreate();
    ASSERT_TRUE(zuFtpLogIn(ftp, "127.0.0.1", server.port, "u", "p"));
    EXPECT_TRUE(zuFtpCommand(ftp, "NOOP"));
    zuFtpToolDestory(ftp);  // closes the connection without QUIT
    // Gives the server thread time to record anything sent after the last scripted command before
    // the lists are compared.
    usleep(350000);
    std::vector<std::string> want = {"USER u", "PASS p", "TYPE I", "NOOP"};
    EXPECT_EQ(want, server.Received());
  }
  // A lost connection is no success.
  {
    Scripted server(With({{"NOOP", ""}}));
    void* ftp = zuFtpToolCreate();
    ASSERT_TRUE(zuFtpLogIn(ftp, "127.0.0.1", server.port, "u", "p"));
    EXPECT_FALSE(zuFtpCommand(ftp, "NOOP"));
    EXPECT_STREQ("fgets()", zuFtpGetLastError(ftp));
    zuFtpToolDestory(ftp);
  }
  // PASV replies without two numbers after the last commas.
  for (const char* pasv : {"227 Entering Passive Mode (1)\r\n", "227 Entering (127,0,0,1,300,2)\r\n"}) {
    Scripted server(With({{"PASV", pasv}}));
    void* ftp = zuFtpToolCreate();
    ASSERT_TRUE(zuFtpLogIn(ftp, "127.0.0.1", server.port, "u", "p"));
    WriteAll("/dev/null", "");
    EXPECT_FALSE(zuFtpDownLoad(ftp, "f", "/tmp/zu-ftp-never-written", false));
    EXPECT_EQ(0u, std::string(zuFtpGetLastError(ftp)).find("PASV error: ")) << pasv;
    zuFtpToolDestory(ftp);
  }
  // Empty password: no connection at all.
  {
    Scripted server(kLogin);
    void* ftp = zuFtpToolCreate();
    EXPECT_FALSE(zuFtpLogIn(ftp, "127.0.0.1", server.port, "u", ""));
    // Time for a connection attempt to be accepted and counted; without it, a count of 0 could
    // just mean the thread had not got there yet.
    usleep(100000);
    EXPECT_EQ(0, server.accepted());
    zuFtpToolDestory(ftp);
  }
}

// A program that leaves SIGPIPE at its default action (it ends the process) keeps running when
// the server has closed the control connection: the commands after that fail, nothing more.
TEST(FtpScripted, AServerThatClosedDoesNotEndAProgramThatKeepsSigpipe) {
  // A child of its own (a plain fork, so it also runs under an emulator), with SIGPIPE at its
  // default action.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An ignored signal stays ignored across fork, so the default action is set explicitly in case
    // the test program had changed it.
    signal(SIGPIPE, SIG_DFL);
    bool failed = false;
    {
      Scripted server(With({{"NOOP", ""}}));
      void* ftp = zuFtpToolCreate();
      failed = !zuFtpLogIn(ftp, "127.0.0.1", server.port, "u", "p");
      // The first command meets the close; the next ones write to a connection the server
      // has reset.
      for (int i = 0; i < 4 && !failed; ++i) {
        if (zuFtpCommand(ftp, "NOOP")) failed = true;
        usleep(50000);
      }
      zuFtpToolDestory(ftp);
    }
    // The inner block has ended by now, so the server's threads are joined. Status 3 means a call
    // gave the wrong result, which the parent can tell apart from death by a signal.
    _exit(failed ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(FtpScripted, TransfersWithoutSizeAndTransferRepliesThatFail) {
  char tmpl[] = "/tmp/zuftpscript.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  // No SIZE: no size comparison, no REST, the file written from the start until the end.
  {
    Scripted server(With({{"PASV", "227 Entering Passive Mode ({PASV}).\r\n"},
                          {"SIZE", "500 SIZE not understood\r\n"},
                          {"RETR", "150 here it comes\r\n"},
                          {"@data", "226 done\r\n"}}),
                    "hello world");
    // Longer than the 11 bytes the server sends, so leftovers would show if the download overwrote
    // the file without cutting it first.
    WriteAll(dir + "/nosize", "a longer local file of other content");
    void* ftp = zuFtpToolCreate();
    ASSERT_TRUE(zuFtpLogIn(ftp, "127.0.0.1", server.port, "u", "p"));
    EXPECT_TRUE(zuFtpDownLoad(ftp, "f", (dir + "/nosize").c_str(), false)) << zuFtpGetLastError(ftp);
    EXPECT_EQ("hello world", ReadAll(dir + "/nosize"));
    zuFtpToolDestory(ftp);
    usleep(350000);
    for (const std::string& line : server.Received()) EXPECT_NE(0u, line.find("REST")) << line;
  }
  struct Case {
    const char* name;
    std::vector<Scripted::Step> steps;
    bool upload;
    const char* error;
  } cases[] = {
      {"RETR answered 226 at once",
       With({{"PASV", "227 ({PASV})\r\n"}, {"SIZE", "213 5\r\n"}, {"RETR", "226 nothing\r\n"}}),
       false, "RETR error: nothing error code: 226"},
      {"download without 226 at the end",
       With({{"PASV", "227 ({PASV})\r\n"}, {"SIZE", "213 5\r\n"}, {"RETR", "150 go\r\n"},
             {"@data", "451 aborted\r\n"}}),
       false, "ftp error: aborted"},
      {"SIZE in octal looks",
       With({{"PASV", "227 ({PASV})\r\n"}, {"SIZE", "213 0x5\r\n"}}), false,
       "SIZE error: 0x5"},
      {"upload without 226 at the end",
       With({{"PASV", "227 ({PASV})\r\n"}, {"ALLO", "202 no need\r\n"}, {"STOR", "150 go\r\n"},
             {"@data", "451 disk full\r\n"}}),
       true, "error: disk full"},
  };
  WriteAll(dir + "/up", "12345");
  for (const Case& c : cases) {
    // The 5 bytes match the "213 5" size replies, so in the case that ends with 451 the data
    // itself is complete and only the closing reply can make the download fail.
    Scripted server(c.steps, "12345");
    void* ftp = zuFtpToolCreate();
    ASSERT_TRUE(zuFtpLogIn(ftp, "127.0.0.1", server.port, "u", "p"));
    // A file left by an earlier case could already have the full 5 bytes, and the download would
    // then fail as already existing instead of with the error under test.
    unlink((dir + "/down").c_str());
    bool ok = c.upload ? zuFtpUpLoad(ftp, "f", (dir + "/up").c_str())
                       : zuFtpDownLoad(ftp, "f", (dir + "/down").c_str(), false);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_STREQ(c.error, zuFtpGetLastError(ftp)) << c.name;
    zuFtpToolDestory(ftp);
    if (c.upload) {
      // The bytes did arrive whole, yet the call must report failure, because the server's last
      // word was 451. The "@data" step sent that reply only after the data connection had ended,
      // so DataIn() is complete here.
      EXPECT_EQ("12345", server.DataIn()) << c.name;
    }
  }
  std::string rm = "rm -rf " + dir;
  EXPECT_EQ(0, system(rm.c_str()));
}

}  // namespace
