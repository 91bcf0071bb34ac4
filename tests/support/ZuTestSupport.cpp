/*
 * Gives tests a temporary working directory, text conversions, captured output, scripted shell
 * commands and measurements of CPU time and memory. Several helpers change state of the whole
 * process (working directory, a descriptor, the command runner, the root prefix) and undo it when
 * they end. The runner and the prefix are reset to null, not to an earlier value, so such objects
 * should not overlap. The static callbacks of CommandRecorder find their object through s_active
 * and then answer from its rules or go to the real shell.
 */
#include "ZuTestSupport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "os/ZuSeams.h"

namespace zu {
namespace test {

namespace {
// remove handles files and empty directories alike. A non-zero result makes nftw stop, so one
// entry that can't be deleted ends the whole walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

void RemoveTree(const std::string& dir) {
  // FTW_DEPTH delivers a directory after its contents, when it is empty enough to be removed.
  // FTW_PHYS keeps the walk from following symbolic links out of the tree.
  if (!dir.empty()) nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void MakeParents(const std::string& path) {
  // Starting at 1 skips the root slash: for /t/etc/hosts this makes /t and /t/etc but not the last
  // part. Errors are ignored because a parent often exists already; a real failure surfaces when
  // the file is opened.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
}
}  // namespace

void TempDirTest::SetUp() {
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) != nullptr) m_oldCwd = cwd;
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/zutest.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  m_dir = buf.data();
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
}

void TempDirTest::TearDown() {
  // Leaving first keeps the process from standing in a directory that is about to be deleted.
  if (!m_oldCwd.empty()) {
    if (chdir(m_oldCwd.c_str()) != 0) perror("chdir");
  }
  if (getenv("ZU_KEEP_TEST_DIRS") == nullptr) RemoveTree(m_dir);
}

std::string Gbk(const char* utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == (iconv_t)-1) return std::string();
  std::string in(utf8);
  // A GBK character takes at most two bytes and a UTF-8 character at least one, so twice the input
  // always suffices. One three-byte character gives a buffer of 10; iconv leaves 8 unused and the
  // resize below keeps 2.
  std::string out(in.size() * 2 + 4, '\0');
  char* pin = &in[0];
  size_t inleft = in.size();
  char* pout = &out[0];
  size_t outleft = out.size();
  size_t r = iconv(cd, &pin, &inleft, &pout, &outleft);
  iconv_close(cd);
  if (r == (size_t)-1) ADD_FAILURE() << "text not representable in GBK";
  out.resize(out.size() - outleft);
  return out;
}

// Characters that are no hex digits are skipped, so "4a 0F" gives the bytes 74 and 15. A digit
// left without a partner is dropped. A "0x" prefix does not work as a separator, because its 0
// counts as a digit.
std::string Hex(const char* hex) {
  std::string out;
  int nibble = -1;
  for (const char* p = hex; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would give a negative index into digits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

StreamCapture::StreamCapture(int fd) : m_fd(fd) {}

StreamCapture::~StreamCapture() {
  if (m_saved >= 0) Stop();
}

void StreamCapture::Start() {
  // Text buffered before the capture has to reach the original target, not the file.
  fflush(nullptr);
  char name[] = "/tmp/zucapture.XXXXXX";
  int tmp = mkstemp(name);
  ASSERT_GE(tmp, 0);
  m_file = name;
  // The duplicate keeps the original target open and also marks the capture as running. Since the
  // descriptor itself is redirected, output of child processes that inherit it is caught as well.
  m_saved = dup(m_fd);
  dup2(tmp, m_fd);
  close(tmp);
}

std::string StreamCapture::Stop() {
  if (m_saved < 0) return std::string();
  // Without this flush, text still in stdio buffers would go to the restored target and be absent
  // from the result.
  fflush(nullptr);
  dup2(m_saved, m_fd);
  close(m_saved);
  m_saved = -1;
  std::string text;
  if (FILE* fp = fopen(m_file.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) text.append(buf, n);
    fclose(fp);
  }
  unlink(m_file.c_str());
  return text;
}

CommandRecorder* CommandRecorder::s_active = nullptr;

CommandRecorder::CommandRecorder() {
  s_active = this;
  ZuCommandRunner runner = {&CommandRecorder::System, &CommandRecorder::Popen,
                            &CommandRecorder::Pclose};
  zuSetCommandRunner(&runner);
}

CommandRecorder::~CommandRecorder() {
  zuSetCommandRunner(nullptr);
  s_active = nullptr;
}

void CommandRecorder::On(const std::string& needle, int status, const std::string& output) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_rules.push_back(Rule{needle, status, output});
}

std::vector<std::string> CommandRecorder::Commands() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_commands;
}

void CommandRecorder::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_commands.clear();
}

// The caller must hold m_lock and may use the pointer only while holding it, since On can move the
// rules. The first match in order of addition wins, so with "ip" added before "ip route", the
// command "ip route show" gets the answer of "ip".
const CommandRecorder::Rule* CommandRecorder::Match(const std::string& cmd) const {
  for (const Rule& rule : m_rules) {
    if (cmd.find(rule.needle) != std::string::npos) return &rule;
  }
  return nullptr;
}

void CommandRecorder::PassToShell(const std::string& prefix) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_passed.push_back(prefix);
}

bool CommandRecorder::Passed(const std::string& cmd) const {
  for (const std::string& prefix : m_passed) {
    if (cmd.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

int CommandRecorder::System(const char* cmd) {
  CommandRecorder* self = s_active;
  if (self == nullptr) return -1;
  bool real = false;
  int status = 0;
  {
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_commands.push_back(cmd ? cmd : "");
    real = cmd != nullptr && self->Passed(cmd);
    // A command without a rule succeeds with 0. A rule's status is handed back unchanged, so code
    // that applies WEXITSTATUS sees exit code 1 only when the rule says 256.
    const Rule* rule = real ? nullptr : self->Match(cmd ? cmd : "");
    status = rule ? rule->status : 0;
  }
  // The shell runs outside the lock.
  return real ? ::system(cmd) : status;
}

FILE* CommandRecorder::Popen(const char* cmd, const char* mode) {
  CommandRecorder* self = s_active;
  if (self == nullptr) return nullptr;
  bool real = false;
  {
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_commands.push_back(cmd ? cmd : "");
    real = cmd != nullptr && self->Passed(cmd);
  }
  if (real) {
    FILE* fp = ::popen(cmd, mode);
    if (fp != nullptr) {
      std::lock_guard<std::mutex> guard(self->m_lock);
      // Remembered because a stream from popen must be closed with pclose, which also waits for
      // its command.
      self->m_realPipes[fp] = true;
    }
    return fp;
  }
  std::lock_guard<std::mutex> guard(self->m_lock);
  const Rule* rule = self->Match(cmd ? cmd : "");
  // A temporary file plays the pipe. Rewinding lets the reader start at the first byte of the
  // scripted output; in write mode the file just takes what the caller sends.
  FILE* fp = tmpfile();
  if (fp == nullptr) return nullptr;
  if (rule != nullptr && mode && mode[0] == 'r') {
    fwrite(rule->output.data(), 1, rule->output.size(), fp);
    rewind(fp);
  }
  self->m_pipes[fp] = rule ? rule->status : 0;
  return fp;
}

int CommandRecorder::Pclose(FILE* fp) {
  CommandRecorder* self = s_active;
  int status = 0;
  if (self != nullptr) {
    bool real = false;
    {
      std::lock_guard<std::mutex> guard(self->m_lock);
      // The entries go before the stream is closed, because a later stream may get the same
      // address. pclose can block until the command ends, so it runs after the lock is released.
      real = self->m_realPipes.erase(fp) > 0;
      auto it = self->m_pipes.find(fp);
      if (it != self->m_pipes.end()) {
        status = it->second;
        self->m_pipes.erase(it);
      }
    }
    if (real) return ::pclose(fp);
  }
  if (fp) fclose(fp);
  return status;
}

RootPrefix::RootPrefix(const std::string& prefix) : m_prefix(prefix) {
  zuSetRootPrefix(prefix.c_str());
}

RootPrefix::~RootPrefix() { zuSetRootPrefix(nullptr); }

void RootPrefix::Write(const std::string& absPath, const std::string& content) const {
  // Plain joining: absPath has to bring its own leading slash.
  std::string path = m_prefix + absPath;
  MakeParents(path);
  FILE* fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  fwrite(content.data(), 1, content.size(), fp);
  fclose(fp);
}

std::vector<std::string> Emulated(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  const char* emu = getenv("ZU_TEST_EMULATOR");
  if (emu != nullptr) {
    std::string word;
    // The terminator is handled inside the loop so that the last word is stored too. Words split
    // at spaces only, without quoting: "emu -L /r" puts three words before argv.
    for (const char* p = emu;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (!word.empty()) out.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word.push_back(*p);
      }
    }
  }
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

bool UnderEmulation() {
  const char* emu = getenv("ZU_TEST_EMULATOR");
  return emu != nullptr && *emu != '\0';
}

void UseThreadsafeDeathTests() {
  // The threadsafe style starts the test binary anew, which would bypass the emulator's command
  // line; the fast style only forks.
  GTEST_FLAG_SET(death_test_style, UnderEmulation() ? "fast" : "threadsafe");
}

double CpuAllowance(double nativeSeconds) {
  return UnderEmulation() || UnderSanitizer() ? nativeSeconds * 10 : nativeSeconds;
}

double ChildCpuSeconds(const std::function<int()>& body, int capSeconds, int* exitCode) {
  *exitCode = -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    struct rlimit cap;
    // At the soft limit the kernel sends SIGXCPU, and one second later SIGKILL. A child ended that
    // way leaves exitCode at -1, while the CPU time it used is still returned.
    cap.rlim_cur = static_cast<rlim_t>(capSeconds);
    cap.rlim_max = static_cast<rlim_t>(capSeconds) + 1;
    setrlimit(RLIMIT_CPU, &cap);
    _exit(body() & 0xff);
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 reports the usage of this one child, so children that ran earlier do not add to the
  // figure.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long long RssBytes() {
  std::ifstream f("/proc/self/statm");
  long long pages = 0, rss = 0;
  // The second field is the resident size in pages: 2560 pages of 4096 bytes give 10485760. If the
  // file can't be read, the result is 0.
  f >> pages >> rss;
  return rss * sysconf(_SC_PAGESIZE);
}

// GCC announces these sanitizers by macros, Clang through __has_feature. That query has an #if of
// its own because a preprocessor without __has_feature could not parse it.
bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace test
}  // namespace zu
