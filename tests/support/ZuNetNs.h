#ifndef ZU_TESTS_SUPPORT_ZUNETNS_H
#define ZU_TESTS_SUPPORT_ZUNETNS_H

// Network namespaces for tests that need real interfaces: the body runs in a forked child that
// has left the host's network (and host name) behind, so nothing it does reaches the host.
// Addresses used there come from 198.51.100.0/24 and have no route out.

#include <functional>
#include <string>

namespace zu {
namespace test {

// Outcome of a body run in a namespace.
struct NsRun {
  bool ran = false;     // false: the namespace could not be made (why says so)
  std::string why;      // reason for a skip
  std::string report;   // what the body returned: empty when every check held
};

// Forks, unshares network and UTS namespaces in the child and runs body there; the body's
// text comes back through a pipe. A child that dies reports so. Needs root (CAP_SYS_ADMIN).
NsRun RunInNetNs(const std::function<std::string()>& body);

// Two network namespaces "A" (side 0) and "B" (side 1), each held by a helper process,
// joined by a veth pair named eth0 on both sides (ifindex 2 after lo): A 198.51.100.1/24,
// B 198.51.100.2/24, all up, with traffic so that /proc/net/dev shows received bytes. Ending
// the helpers removes it all. Bodies run in forked children that enter a side's namespace.
class VethPair {
 public:
  VethPair() = default;
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;
  // False with the reason when the pair cannot be made (not root, unshare or ip refused).
  // *fault (when given) is set when the pair was made but carried no traffic: a broken
  // fixture, which a test reports as a failure rather than a skip.
  bool Start(std::string* why, bool* fault = nullptr);
  int HelperPid(int side) const { return m_pid[side]; }

  // A body started in a side's namespace; Wait collects its report. A body that returns
  // "SKIP:<reason>" is reported as not run.
  struct Running {
    int pid = -1;
    int fd = -1;
  };
  Running Spawn(int side, const std::function<std::string()>& body);
  static NsRun Wait(Running run);
  NsRun RunIn(int side, const std::function<std::string()>& body) {
    return Wait(Spawn(side, body));
  }

 private:
  int m_pid[2] = {-1, -1};
  int m_hold[2] = {-1, -1};  // closing it ends the helper
};

// Runs a shell command with the real shell (for namespace set-up inside a body); "" when it
// exited 0, else a line naming the command.
std::string Sh(const std::string& command);

}  // namespace test
}  // namespace zu

// Inside a namespace body: collects failed expectations into a report text.
#define ZU_NS_CHECK(report, cond)                                                      \
  do {                                                                                 \
    if (!(cond)) (report) += std::string(__FILE__ ":") + std::to_string(__LINE__) +     \
                             ": " #cond "\n";                                           \
  } while (0)
#define ZU_NS_CHECK_EQ(report, want, got)                                                  \
  do {                                                                                     \
    std::string zuWant_ = (want), zuGot_ = (got);                                          \
    if (zuWant_ != zuGot_)                                                                 \
      (report) += std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #got " is \"" + \
                  zuGot_ + "\", want \"" + zuWant_ + "\"\n";                               \
  } while (0)

#endif
