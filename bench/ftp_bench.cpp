// FTP client against plain PASV/RETR and STOR loops with 64 KiB blocks, 64 MiB each way,
// with a vsftpd started on loopback (root needed; skipped otherwise).
//   Download/ours  zuFtpDownLoad        Download/base  PASV + RETR, read into the file
//   Upload/ours    zuFtpUpLoad          Upload/base    PASV + STOR, write from the file

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchUtil.h"
#include "network/ZuFtp.h"

namespace {

// Measures FTP transfers in both directions through the zuFtp functions and through a small
// hand-written client, against one server process that main starts before the benchmarks run.
// StartServer builds a temporary tree, fills the download source, writes the server configuration
// and leaves the folder and port in g_dir and g_port, which the benchmark bodies read. Each body
// logs in once outside the timed loop, then moves kSize bytes per iteration, so login cost stays
// out of the figures. At the end main stops the server and removes the tree.
const size_t kSize = 64u << 20;
std::string g_dir;
int g_port = 0;

// Returns a blocking socket that the caller must close, or -1 with nothing left open. It serves
// the control connection, the data connections and the start-up probe alike.
int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The plain client: reads a reply (last line "ddd "), sends commands.
struct Plain {
  int c = -1;
  // Bytes received but not yet returned as a reply. One recv may deliver several replies at once,
  // so the rest must survive until the next call.
  std::string buf;
  // Returns the numeric code of the next complete reply, or -1 when the connection ends or fails.
  // Continuation lines such as "220-Welcome" have '-' in the fourth place and are dropped, so a
  // multi-line reply counts once.
  int Reply(std::string* line = nullptr) {
    for (;;) {
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string l = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (l.size() >= 4 && l[3] == ' ') {
          if (line) *line = l;
          return atoi(l.c_str());
        }
      }
      char tmp[4096];
      ssize_t n = recv(c, tmp, sizeof(tmp), 0);
      if (n <= 0) return -1;
      buf.append(tmp, static_cast<size_t>(n));
    }
  }
  // Reads exactly one reply per command. For RETR and STOR that is the preliminary one, so the
  // caller needs another Reply() after the data has been moved.
  int Cmd(const std::string& text, std::string* line = nullptr) {
    std::string t = text + "\r\n";
    send(c, t.data(), t.size(), 0);
    return Reply(line);
  }
  bool Login() {
    c = Connect(g_port);
    return c >= 0 && Reply() == 220 && Cmd("USER anonymous") == 331 && Cmd("PASS a@b") == 230 &&
           Cmd("TYPE I") == 200;
  }
  // Takes the port from the last two numbers of the reply: "(127,0,0,1,19,137)" gives 19 * 256 +
  // 137 = 5001. The address part is ignored because Connect goes to loopback. The returned data
  // socket belongs to the caller.
  int Pasv() {
    std::string line;
    if (Cmd("PASV", &line) != 227) return -1;
    size_t last = line.rfind(',');
    size_t before = line.rfind(',', last - 1);
    return Connect(atoi(line.c_str() + before + 1) * 256 + atoi(line.c_str() + last + 1));
  }
  ~Plain() {
    if (c >= 0) close(c);
  }
};

void Download_ours(benchmark::State& state) {
  void* ftp = zuFtpToolCreate();
  if (!zuFtpLogIn(ftp, "127.0.0.1", g_port, "anonymous", "a@b")) {
    state.SkipWithError("login failed");
    return;
  }
  std::string local = g_dir + "/down.bin";
  for (auto _ : state) {
    // Each round starts with no local file, so an earlier result can't stand in for a new
    // download.
    unlink(local.c_str());
    if (!zuFtpDownLoad(ftp, "pub/big.bin", local.c_str(), false)) state.SkipWithError(zuFtpGetLastError(ftp));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  zuFtpLogOut(ftp);
  zuFtpToolDestory(ftp);
}

void Download_base(benchmark::State& state) {
  Plain p;
  if (!p.Login()) {
    state.SkipWithError("login failed");
    return;
  }
  std::string local = g_dir + "/down.bin";
  std::vector<char> block(64 << 10);
  for (auto _ : state) {
    // The data connection has to exist before RETR is sent, since the server writes the file to
    // it.
    int d = p.Pasv();
    p.Cmd("RETR pub/big.bin");
    int f = open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t n;
    // The server closes the data connection at the end of the file, which read reports as 0; no
    // length is exchanged beforehand.
    while ((n = read(d, block.data(), block.size())) > 0) {
      if (write(f, block.data(), static_cast<size_t>(n)) != n) break;
    }
    close(f);
    close(d);
    // Consumes the completion reply. Left in the stream, it would be taken for the answer to the
    // next PASV and fail the 227 check.
    p.Reply();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void Upload_ours(benchmark::State& state) {
  void* ftp = zuFtpToolCreate();
  if (!zuFtpLogIn(ftp, "127.0.0.1", g_port, "anonymous", "a@b")) {
    state.SkipWithError("login failed");
    return;
  }
  // The upload source is the same file the download benchmarks fetch, read here straight from the
  // server's folder.
  std::string local = g_dir + "/root/pub/big.bin";
  for (auto _ : state) {
    if (!zuFtpUpLoad(ftp, "pub/up.bin", local.c_str())) state.SkipWithError(zuFtpGetLastError(ftp));
    // Deleting the uploaded copy is kept out of the timing, and the next round creates the file
    // anew.
    state.PauseTiming();
    unlink((g_dir + "/root/pub/up.bin").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  zuFtpLogOut(ftp);
  zuFtpToolDestory(ftp);
}

void Upload_base(benchmark::State& state) {
  Plain p;
  if (!p.Login()) {
    state.SkipWithError("login failed");
    return;
  }
  std::string local = g_dir + "/root/pub/big.bin";
  std::vector<char> block(64 << 10);
  for (auto _ : state) {
    int d = p.Pasv();
    p.Cmd("STOR pub/up.bin");
    int f = open(local.c_str(), O_RDONLY);
    ssize_t n;
    while ((n = read(f, block.data(), block.size())) > 0) {
      if (write(d, block.data(), static_cast<size_t>(n)) != n) break;
    }
    close(f);
    // Closing the data connection marks the end of the upload. It must come before Reply(),
    // because the server only confirms once it has seen that end.
    close(d);
    p.Reply();
    state.PauseTiming();
    unlink((g_dir + "/root/pub/up.bin").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Prepares the tree and forks the server. Returns the child's pid, or -1 when a checked
// preparation step fails, which main treats as nothing to run.
pid_t StartServer() {
  char tmpl[] = "/tmp/zuftpbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return -1;
  g_dir = tmpl;
  const char* user = "ftp";
  struct passwd* pw = getpwnam(user);
  // Falls back to another account when "ftp" is missing or its home folder can't be entered. The
  // assignment inside the call keeps user in step with pw, so the configuration names the account
  // that owns pub.
  if (pw == nullptr || access(pw->pw_dir, X_OK) != 0) pw = getpwnam(user = "daemon");
  if (pw == nullptr) return -1;
  std::string root = g_dir + "/root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/pub").c_str(), 0777);
  // mkdir's mode is reduced by the umask (0777 under 022 becomes 0755), so the full mode is set
  // again explicitly.
  chmod((root + "/pub").c_str(), 0777);
  if (chown((root + "/pub").c_str(), pw->pw_uid, pw->pw_gid) != 0) return -1;
  mkdir((g_dir + "/empty").c_str(), 0755);
  int f = open((root + "/pub/big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  std::vector<char> block(1 << 20, 'z');
  // 64 MiB in blocks of 1 MiB makes 64 writes.
  for (size_t i = 0; i < kSize / block.size(); ++i) {
    if (write(f, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return -1;
  }
  close(f);
  g_port = zubench::FreePort();
  std::string conf = g_dir + "/vsftpd.conf";
  FILE* c = fopen(conf.c_str(), "w");
  fprintf(c,
          "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%d\nbackground=NO\n"
          "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
          "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_root=%s\n"
          "ftp_username=%s\nsecure_chroot_dir=%s/empty\nseccomp_sandbox=NO\n"
          "connect_from_port_20=NO\nxferlog_enable=NO\nsyslog_enable=NO\n"
          "allow_writeable_chroot=YES\nanon_umask=022\n",
          g_port, root.c_str(), user, g_dir.c_str());
  fclose(c);
  // background=NO keeps the server in this child process, so the pid returned here is the one main
  // can signal and wait for.
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    execl("/usr/sbin/vsftpd", "/usr/sbin/vsftpd", conf.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the stdio buffers and exit handlers copied from
    // the parent alone.
    _exit(127);
  }
  // Polls until the port accepts a connection, for about 200 * 20 ms = 4 s. After that the pid is
  // returned anyway, so main can still stop the child, and a failed login is reported by the
  // benchmarks themselves.
  for (int i = 0; i < 200; ++i) {
    int s = Connect(g_port);
    if (s >= 0) {
      close(s);
      return pid;
    }
    usleep(20000);
  }
  return pid;
}

}  // namespace

// The fixed count bounds the run: three rounds of 64 MiB are 192 MiB per benchmark.
BENCHMARK(Download_ours)->Name("Download/ours")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Download_base)->Name("Download/base")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Upload_ours)->Name("Upload/ours")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Upload_base)->Name("Upload/base")->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (geteuid() != 0 || access("/usr/sbin/vsftpd", X_OK) != 0) {
    fprintf(stderr, "ftp_bench: needs root and vsftpd; skipped\n");
    return 0;
  }
  pid_t server = StartServer();
  if (server <= 0) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(server, SIGTERM);
  // Reaps the server before its folder is deleted, so it is no longer using the tree.
  waitpid(server, nullptr, 0);
  std::string rm = "rm -rf " + g_dir;
  if (system(rm.c_str()) != 0) return 1;
  return 0;
}
