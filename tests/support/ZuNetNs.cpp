/*
 * Runs test bodies in forked children that sit in their own network namespace and brings their
 * text back through a pipe. The first byte a child sends says how to read the rest: S for a skip
 * reason, R for a report. RunInNetNs gives its body a fresh namespace, whereas VethPair keeps two
 * namespaces in being through helper processes and lets later children join either one by its
 * helper's pid. Start therefore has to succeed before Spawn or RunIn is used.
 */
#include "ZuNetNs.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace zu {
namespace test {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer calls this for every report; a forked body ends with _exit, which would
// let a report pass unnoticed.
namespace {
int g_tsanReports = 0;
}
extern "C" void __tsan_on_report(void*) { ++g_tsanReports; }
#define ZU_NS_SANITIZER_REPORTS() g_tsanReports
#else
#define ZU_NS_SANITIZER_REPORTS() 0
#endif

namespace {

// The body's report, plus a line when a sanitizer reported in the child.
std::string Finish(std::string report) {
  // The added line makes the report non-empty, so a body whose checks all held still counts as
  // failed when the sanitizer spoke up.
  if (ZU_NS_SANITIZER_REPORTS() > 0) {
    report += "ThreadSanitizer reported " + std::to_string(ZU_NS_SANITIZER_REPORTS()) +
              " problem(s) in the namespace child\n";
  }
  return report;
}

// Takes over both the read end and the child: it closes the one and reaps the other. Reading to
// end of file comes before waitpid, because a child whose report exceeds the pipe's capacity would
// block in write while the parent waited for its exit.
NsRun Collect(int pid, int fd) {
  NsRun run;
  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that gets through its work sends at least the tag byte, even for an empty report.
  // Nothing at all means it died first, which is marked as ran so that it shows up as a failure
  // and not as a skip.
  if (in.empty()) {
    run.ran = true;
    run.report = "the namespace child ended without a report (status " + std::to_string(status) +
                 ")";
  } else if (in[0] == 'S') {
    run.why = in.substr(1);
  } else {
    run.ran = true;
    run.report = in.substr(1);
    if (status != 0) run.report += "the namespace child ended with status " + std::to_string(status);
  }
  return run;
}

// A write to a pipe may accept only part of the data, so the loop resumes at the first unsent
// byte. An error ends it, and the reader then gets a shortened text.
void WriteAll(int fd, const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t w = write(fd, out.data() + done, out.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

int64_t MonotonicMsNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Received bytes of eth0 in the network namespace of process pid (0 when not listed).
long long ReceivedBytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // In "  eth0: 840 10", start is 2 and colon is 6, so the four characters between them are
    // compared. atoll then skips the blank after the colon and stops behind 840, the
    // received-bytes column.
    size_t start = line.find_first_not_of(' ');
    if (line.compare(start, colon - start, "eth0") != 0) continue;
    return atoll(line.c_str() + colon + 1);
  }
  return 0;
}

// One UDP datagram to the discard port of to; "" when it left, else why not. Sends that the
// link refuses while it is still coming up count as sent: the caller checks the counters.
std::string SendDatagram(const char* to) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("socket: ") + strerror(errno);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  inet_pton(AF_INET, to, &a.sin_addr);
  const char payload[] = "veth";
  sendto(s, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  close(s);
  return "";
}

}  // namespace

NsRun RunInNetNs(const std::function<std::string()>& body) {
  NsRun run;
  int fds[2];
  if (pipe(fds) != 0) {
    run.why = std::string("pipe: ") + strerror(errno);
    return run;
  }
  // fork copies unwritten stdio buffers; without the flush, a body that flushes would print the
  // test's pending text a second time.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    run.why = std::string("fork: ") + strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    // Done in the child, so the test process itself stays in the namespaces it started in.
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) {
      out = std::string("S") + "unshare(CLONE_NEWNET|CLONE_NEWUTS) refused: " + strerror(errno);
    } else {
      out = body();
      // The five characters of the marker are swapped for the one-byte tag: "SKIP:no ip tool"
      // travels as "Sno ip tool", and an empty report travels as "R".
      out = (out.compare(0, 5, "SKIP:") == 0 ? "S" + out.substr(5) : "R" + Finish(out));
    }
    WriteAll(fds[1], out);
    // _exit passes over the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  // While the parent still held this write end, the read in Collect would never see end of file.
  close(fds[1]);
  return Collect(pid, fds[0]);
}

VethPair::~VethPair() {
  for (int side = 0; side < 2; ++side) {
    if (m_hold[side] >= 0) close(m_hold[side]);
    if (m_pid[side] > 0) {
      while (waitpid(m_pid[side], nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

bool VethPair::Start(std::string* why, bool* fault) {
  if (fault != nullptr) *fault = false;
  if (geteuid() != 0) {
    *why = "network namespaces need root";
    return false;
  }
  for (int side = 0; side < 2; ++side) {
    int ready[2];
    int hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
      *why = std::string("pipe: ") + strerror(errno);
      return false;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      // The byte is sent only after unshare has returned. Until the parent has it, the helper's
      // pid may still stand for the host's namespace, and the ip commands below would act there.
      char c = unshare(CLONE_NEWNET) == 0 ? 'R' : 'F';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      close(ready[1]);
      char x;
      // A network namespace lasts as long as a process is in it, so the helper just blocks here
      // without using CPU time.
      while (read(hold[0], &x, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    m_pid[side] = pid;
    m_hold[side] = hold[1];
    char c = 0;
    if (pid < 0 || read(ready[0], &c, 1) != 1 || c != 'R') {
      close(ready[0]);
      *why = "unshare(CLONE_NEWNET) refused";
      return false;
    }
    close(ready[0]);
  }
  const std::string a = std::to_string(m_pid[0]);
  const std::string b = std::to_string(m_pid[1]);
  // Each end is created directly in its helper's namespace, which is how both can bear the name
  // eth0.
  std::string r = Sh("ip link add eth0 netns " + a + " type veth peer name eth0 netns " + b);
  const char* addr[2] = {"198.51.100.1/24", "198.51.100.2/24"};
  for (int side = 0; side < 2 && r.empty(); ++side) {
    const std::string in = "nsenter -t " + std::to_string(m_pid[side]) + " -n ";
    r += Sh(in + "ip link set lo up");
    r += Sh(in + "ip addr add " + addr[side] + " dev eth0");
    r += Sh(in + "ip link set eth0 up");
  }
  if (!r.empty()) {
    *why = "the veth pair could not be made: " + r;
    return false;
  }
  // Traffic both ways, so that both sides count received bytes (the endpoints take only
  // interfaces that have received something). Each side sends datagrams to the other until
  // both counters move; a pair that stays silent is a broken fixture, not a reason to skip.
  const char* peer[2] = {"198.51.100.2", "198.51.100.1"};
  const int64_t deadline = MonotonicMsNow() + 10000;
  for (;;) {
    // The counters are looked at before the deadline, so bytes that arrive during the last sleep
    // still count as success.
    if (ReceivedBytes(m_pid[0]) > 0 && ReceivedBytes(m_pid[1]) > 0) return true;
    if (MonotonicMsNow() > deadline) break;
    for (int side = 0; side < 2; ++side) {
      const char* to = peer[side];
      NsRun sent = RunIn(side, [to]() { return SendDatagram(to); });
      // By now the pair exists, so a refused setns, a failed socket call or a dead child is
      // flagged as a fault.
      if (!sent.ran || !sent.report.empty()) {
        *why = "no traffic could be sent over the veth pair: " + sent.why + sent.report;
        if (fault != nullptr) *fault = true;
        return false;
      }
    }
    usleep(20000);
  }
  *why = "the veth pair carried no traffic within 10 s (received bytes: side A " +
         std::to_string(ReceivedBytes(m_pid[0])) + ", side B " +
         std::to_string(ReceivedBytes(m_pid[1])) + ")";
  if (fault != nullptr) *fault = true;
  return false;
}

// Returns while the body is still running, so both sides can be active at once. Hand the result to
// Wait exactly once, also when the pid is -1: that is how a failed start becomes a failed report.
VethPair::Running VethPair::Spawn(int side, const std::function<std::string()>& body) {
  Running run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string path = "/proc/" + std::to_string(m_pid[side]) + "/ns/net";
    int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out;
    // setns moves only the calling thread. Right after fork that is the child's only one, so
    // threads the body starts later belong to the side's namespace too.
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      out = std::string("S") + "setns into " + path + " refused: " + strerror(errno);
    } else {
      close(ns);
      out = body();
      out = (out.compare(0, 5, "SKIP:") == 0 ? "S" + out.substr(5) : "R" + Finish(out));
    }
    WriteAll(fds[1], out);
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return run;
  }
  run.pid = pid;
  run.fd = fds[0];
  return run;
}

NsRun VethPair::Wait(Running run) {
  if (run.pid < 0) {
    NsRun failed;
    failed.ran = true;
    failed.report = "the namespace child could not be started";
    return failed;
  }
  return Collect(run.pid, run.fd);
}

std::string Sh(const std::string& command) {
  int status = ::system((command + " >/dev/null 2>&1").c_str());
  // The number in the message is the raw wait status: a command that exits with 1 is shown as 256.
  if (status == 0) return "";
  return "command failed (" + std::to_string(status) + "): " + command + "\n";
}

}  // namespace test
}  // namespace zu
