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
