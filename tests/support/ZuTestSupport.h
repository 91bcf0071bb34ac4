#ifndef ZU_TESTS_SUPPORT_ZUTESTSUPPORT_H
#define ZU_TESTS_SUPPORT_ZUTESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZuWaitSupport.h"

namespace zu {
namespace test {

// Runs each test in a fresh temporary working directory, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& Dir() const { return m_dir; }
  // Absolute path of a name inside the test directory.
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

 private:
  std::string m_dir;
  std::string m_oldCwd;
};

// GBK bytes of a UTF-8 text, converted independently of the code under test:
//   EXPECT_EQ(Gbk(u8"中文"), std::string(out));
std::string Gbk(const char* utf8);
// Bytes from a hex text such as "d6 d0 ce c4" (blanks ignored).
std::string Hex(const char* hex);
// Hex dump of bytes ("d6 d0 ..."), for readable failure messages.
std::string ToHex(const std::string& bytes);

// Captures what the process writes to a standard stream (1 or 2) between Start and Stop.
class StreamCapture {
 public:
  explicit StreamCapture(int fd = 1);
  ~StreamCapture();
  void Start();
  std::string Stop();

 private:
  int m_fd;
  int m_saved = -1;
  std::string m_file;
};

// Replaces the process-wide command runner for its lifetime: records every command and
// answers with canned exit codes and output. Nothing reaches a real shell.
class CommandRecorder {
 public:
  CommandRecorder();
  ~CommandRecorder();
  // Commands containing `needle` exit with `status` (a wait status, e.g. 0 or 256) and,
  // when run through a pipe, print `output`. The first matching rule wins; by default
  // commands exit 0 with no output.
  void On(const std::string& needle, int status, const std::string& output = "");
  std::vector<std::string> Commands() const;
  void Clear();
  // Commands beginning with `prefix` are recorded and then run by the real shell (for tests
  // inside a network namespace of their own, e.g. PassToShell("ifconfig ")).
  void PassToShell(const std::string& prefix);

 private:
  struct Rule {
    std::string needle;
    int status;
    std::string output;
  };
  static int System(const char* cmd);
  static FILE* Popen(const char* cmd, const char* mode);
  static int Pclose(FILE* fp);
  const Rule* Match(const std::string& cmd) const;
  bool Passed(const std::string& cmd) const;

  mutable std::mutex m_lock;
  std::vector<Rule> m_rules;
  std::vector<std::string> m_commands;
  std::vector<std::string> m_passed;
  std::map<FILE*, int> m_pipes;
  std::map<FILE*, bool> m_realPipes;
  static CommandRecorder* s_active;
};

// Sets the root prefix for fixed system paths for its lifetime.
class RootPrefix {
 public:
  explicit RootPrefix(const std::string& prefix);
  ~RootPrefix();
  // Writes a file below the prefix (parents created), e.g. Write("/proc/stat", "...").
  void Write(const std::string& absPath, const std::string& content) const;

 private:
  std::string m_prefix;
};

// The emulator that runs programs of this build (empty on a native build), split into words.
// Start a test program of the build as Emulated({path, args...}).
std::vector<std::string> Emulated(const std::vector<std::string>& argv);
// True when the tests run under an emulator (the 32-bit ARM build under qemu-user).
bool UnderEmulation();

// Death tests in a freshly started copy of the test program ("threadsafe" style) where that
// is possible; under emulation a started copy cannot run, so the child is forked ("fast").
void UseThreadsafeDeathTests();

// Runs body in a forked child whose CPU time is capped at capSeconds (the child is killed
// past it, so a fault that costs minutes fails quickly). Gives the child's CPU seconds (user
// and system); *exitCode receives body's result (0-255), or -1 when the child was killed.
double ChildCpuSeconds(const std::function<int()>& body, int capSeconds, int* exitCode);

// The CPU seconds a test allows for work that takes well under nativeSeconds in a native
// release build: ten times as much under the emulator or a sanitizer, which run the same code
// many times slower (a bound that holds stays far below what the unbounded work costs).
double CpuAllowance(double nativeSeconds);

// Resident set of this process in bytes.
long long RssBytes();

// True in a build with AddressSanitizer or ThreadSanitizer, whose allocators keep freed memory
// (quarantine, shadow) so that resident sizes say nothing about what the code gave back.
bool UnderSanitizer();

}  // namespace test
}  // namespace zu

#endif
