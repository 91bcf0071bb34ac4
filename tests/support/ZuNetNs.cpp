#include "ZuNetNs.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zu {
namespace test {

NsRun RunInNetNs(const std::function<std::string()>& body) {
  NsRun run;
  int fds[2];
  if (pipe(fds) != 0) {
    run.why = std::string("pipe: ") + strerror(errno);
    return run;
  }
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
    if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) {
      out = std::string("S") + "unshare(CLONE_NEWNET|CLONE_NEWUTS) refused: " + strerror(errno);
    } else {
      out = "R" + body();
    }
    size_t done = 0;
    while (done < out.size()) {
      ssize_t w = write(fds[1], out.data() + done, out.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    in.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (in.empty()) {
    run.ran = true;
    run.report = "the namespace child ended without a report (status " + std::to_string(status) +
                 ")";
  } else if (in[0] == 'S') {
    run.why = in.substr(1);
  } else {
    run.ran = true;
    run.report = in.substr(1);
  }
  return run;
}

std::string Sh(const std::string& command) {
  int status = ::system((command + " >/dev/null 2>&1").c_str());
  if (status == 0) return "";
  return "command failed (" + std::to_string(status) + "): " + command + "\n";
}

}  // namespace test
}  // namespace zu
