/*
 * Exercises the platform layer: version text, formatted text output, sleeping, processor and
 * memory load, restart, memory copies and calls with fixed answers. Load tests supply their own
 * /proc files below a RootPrefix, and the restart test looks at its commands through a
 * CommandRecorder. Text tests share one global log, which their fixture empties and connects as
 * the sink before each test and disconnects afterwards. Calls that abort or end the process run as
 * death tests in a child process, so the test program itself goes on.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "os/ZuOs.h"
#include "os/ZuVersion.h"

using zu::test::CommandRecorder;
using zu::test::MonotonicMs;
using zu::test::RootPrefix;
using zu::test::TempDirTest;

namespace {

// Death-test patterns are regular expressions; assertion texts hold ( ) * and friends.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A backslash goes before each special character, so out_max) becomes out_max\) and is matched
    // literally.
    if (strchr(".^$|()[]{}*+?\\", c) != nullptr) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Collects what reaches the text sink.
struct SinkLog {
  // Guards lines, since texts may arrive from several threads at once.
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> lines;
};
// Global because a sink is a plain function that receives just section and text, with no place for
// a pointer to a test's own log.
SinkLog g_sink;

void RecordingSink(const char* section, const char* text) {
  std::lock_guard<std::mutex> guard(g_sink.lock);
  // A null section is replaced first, as a std::string must not be built from a null pointer. The
  // text is copied into the log.
  g_sink.lines.emplace_back(section ? section : "(null)", text);
}

class TextOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> guard(g_sink.lock);
    // Emptied before the sink is registered, so a test sees just its own lines.
    g_sink.lines.clear();
    zuRegTextOut(RecordingSink);
  }
  // Disconnects the sink, so texts from later tests do not land in this log.
  void TearDown() override { zuRegTextOut(nullptr); }
  std::vector<std::pair<std::string, std::string>> Lines() {
    std::lock_guard<std::mutex> guard(g_sink.lock);
    // Returns a copy made under the lock, which the caller can walk through while other threads
    // still report.
    return g_sink.lines;
  }
};

// Turns variadic arguments into the va_list that zuTextOutV takes. The result is held in a
// variable because va_end has to run before the function returns.
ZuErr ForwardV(const char* section, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZuErr err = zuTextOutV(section, format, args);
  va_end(args);
  return err;
}

}  // namespace

TEST(VersionTest, WritesTheVersionBoundedLikeSnprintf) {
  struct Case {
    int len;
    std::string expected;  // the whole 16-byte buffer afterwards
  };
  const std::string untouched(16, 'x');
  // The length includes the terminator: 6 leaves room for "1.3.8", and 11 is the first length that
  // holds the full text. A length of 16 still leaves the bytes from index 12 on untouched, and 0
  // or a negative length writes nothing. The explicit 16 is needed because the literals contain
  // zero bytes.
  const Case cases[] = {
      {6, std::string("1.3.8\0xxxxxxxxxx", 16)},
      {11, std::string("1.3.8.2461\0xxxxx", 16)},
      {12, std::string("1.3.8.2461\0\0xxxx", 16)},
      {16, std::string("1.3.8.2461\0\0xxxx", 16)},
      {1, std::string("\0xxxxxxxxxxxxxxx", 16)},
      {0, untouched},
      {-5, untouched},
  };
  for (const Case& c : cases) {
    std::string buf = untouched;
    GetVersion(&buf[0], c.len);
    EXPECT_EQ(buf, c.expected) << "nLen " << c.len;
  }
  GetVersion(nullptr, 16);  // nothing happens

  char shared[32];
  zuFormatVersion(shared, sizeof(shared));
  EXPECT_STREQ(shared, "1.3.8.2461");
}

TEST_F(TextOutTest, DeliversFormattedTextsOfEveryLengthWhole) {
  // Lengths lie on both sides of powers of two, where a fixed buffer would run out, and far beyond
  // them.
  for (size_t len : {0u, 63u, 64u, 255u, 256u, 1000u, 100000u}) {
    std::string text(len, 'a');
    // The different last character shows that the tail has arrived. The empty text is skipped
    // because back() on it is undefined.
    if (len > 0) text.back() = 'z';
    EXPECT_EQ(zuTextOut("sec", "%s", text.c_str()), ZU_ErrSuccess) << len;
    auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().first, "sec");
    EXPECT_EQ(lines.back().second, text) << len;
  }
  EXPECT_EQ(zuTextOut("系统", "线程%s阻塞重启！%d", "t1", 7), ZU_ErrSuccess);
  EXPECT_EQ(Lines().back().first, "系统");
  EXPECT_EQ(Lines().back().second, "线程t1阻塞重启！7");
}

TEST_F(TextOutTest, ArgumentListFormFormatsLikeTheVariadicOne) {
  std::string longText(5000, 'q');
  EXPECT_EQ(ForwardV("s", "%d", 7), ZU_ErrSuccess);
  // A va_list cannot be read twice, so a formatter that measures first and writes afterwards has
  // to copy it. The number behind the long text shows that the arguments were still read in the
  // right order.
  EXPECT_EQ(ForwardV("s", "%s-%d", longText.c_str(), 42), ZU_ErrSuccess);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].second, "7");
  EXPECT_EQ(lines[1].second, longText + "-42");
}

TEST_F(TextOutTest, RejectedFormatsFailWithoutReachingTheSink) {
  // In the C locale a wide character outside ASCII cannot be converted: the formatter
  // reports a negative length.
  const wchar_t wide[] = {0x4e2d, 0};
  EXPECT_EQ(zuTextOut("s", "%ls", wide), ZU_ErrUnknow);
  EXPECT_EQ(ForwardV("s", "%ls", wide), ZU_ErrUnknow);
  EXPECT_EQ(zuTextOut("s", nullptr), ZU_ErrParamerErr);
  // Covers the three calls above: neither a failed formatting nor a null format may leave a line
  // in the log.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(TextOutTest, WithoutASinkTextsAreDiscarded) {
  EXPECT_EQ(zuRegTextOut(nullptr), ZU_ErrSuccess);
  // Having no sink is not an error; the call succeeds and the text is dropped.
  EXPECT_EQ(zuTextOut("s", "%d", 1), ZU_ErrSuccess);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(zuRegTextOut(RecordingSink), ZU_ErrSuccess);
  // The null section is passed on to the sink, which logs it as "(null)".
  EXPECT_EQ(zuTextOut(nullptr, "%d", 2), ZU_ErrSuccess);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].first, "(null)");
}

TEST_F(TextOutTest, SinkMayBeReplacedWhileOtherThreadsReport) {
  // Read by the writers and set by the test thread, hence atomic.
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!stop) EXPECT_EQ(zuTextOut("s", "%d", 1), ZU_ErrSuccess);
    });
  }
  // Switches between no sink and the recording one; the last pass, 1999, is odd and leaves the
  // recording sink in place.
  for (int i = 0; i < 2000; ++i) zuRegTextOut(i % 2 ? RecordingSink : nullptr);
  // Has to come before the joins, as the writers loop until they see it.
  stop = true;
  for (auto& t : writers) t.join();
  // How many lines arrive depends on timing, so the test checks their content and not their
  // number.
  for (const auto& line : Lines()) EXPECT_EQ(line.second, "1");
}

TEST(StrncpyTest, AlwaysTerminatesWithinTheGivenSize) {
  struct Case {
    const char* src;
    unsigned size;
    std::string expected;  // first `size` bytes of the destination
  };
  // The size counts the terminator, so "abc" with size 3 is cut to "ab".
  const Case cases[] = {
      {"abc", 1, std::string("\0", 1)},
      {"abc", 3, std::string("ab\0", 3)},
      {"abc", 4, std::string("abc\0", 4)},
      {"abc", 6, std::string("abc\0\0\0", 6)},  // padded like strncpy
      {"", 2, std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    char dest[8];
    memset(dest, 'x', sizeof(dest));
    EXPECT_EQ(zuStrncpy(dest, c.src, c.size), ZU_ErrSuccess);
    EXPECT_EQ(std::string(dest, c.size), c.expected) << c.src << " " << c.size;
    // The largest size is 6 and dest has 8 bytes, so this guard byte always lies inside the array.
    EXPECT_EQ(dest[c.size], 'x') << "wrote past nSize";
  }
  char dest[4] = "xyz";
  EXPECT_EQ(zuStrncpy(nullptr, "a", 4), ZU_ErrParamerErr);
  EXPECT_EQ(zuStrncpy(dest, nullptr, 4), ZU_ErrParamerErr);
  EXPECT_EQ(zuStrncpy(dest, "a", 0), ZU_ErrParamerErr);
  // None of the three refused calls may change the destination.
  EXPECT_STREQ(dest, "xyz");
}

TEST(SleepTest, SleepsTheGivenTime) {
  int64_t start = MonotonicMs();
  EXPECT_EQ(zuSleep(60), ZU_ErrSuccess);
  int64_t elapsed = MonotonicMs() - start;
  // The lower bound is exact; the upper one is wide, because a busy host may wake the thread late.
  EXPECT_GE(elapsed, 60);
  EXPECT_LT(elapsed, 400);
  start = MonotonicMs();
  EXPECT_EQ(zuSleep(0), ZU_ErrSuccess);
  EXPECT_LT(MonotonicMs() - start, 50);
}

TEST(SleepDeathTest, LongSleepsDoNotWrapInto32BitMicroseconds) {
  // 4,294,968 ms in microseconds is just above 2^32: computed in 32 bits it wraps to 704 us.
  EXPECT_EXIT(
      {
        std::thread([] {
          // A sleep that wraps returns almost at once and ends the child with status 1, well
          // before the main thread's 300 ms are over. The real sleep lasts more than an hour, so
          // the child leaves with 0.
          zuSleep(4294968u);
          _exit(1);
        }).detach();
        usleep(300 * 1000);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// /proc/stat served through a FIFO below a fresh root prefix: each open of the file reads
// the next sample, so the two samples of one measurement are chosen by the test.
class CpuUsageTest : public TempDirTest {
 protected:
  // Runs one zuGetCpuUsageRate whose opens of /proc/stat read `samples` in turn.
  ZuErr Measure(const std::vector<std::string>& samples, long* usage) {
    // Each measurement gets its own directory, as mkfifo fails on a path that already exists.
    std::string root = Dir() + "/m" + std::to_string(m_count++);
    mkdir(root.c_str(), 0755);
    mkdir((root + "/proc").c_str(), 0755);
    std::string fifo = root + "/proc/stat";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The samples are served from a second thread, since the measurement blocks in its open and
    // read until a writer is there.
    std::thread server([fifo, samples] {
      for (const std::string& sample : samples) {
        int fd = -1;
        int64_t deadline = MonotonicMs() + 10000;
        // A non-blocking open of a FIFO for writing fails while nobody reads it. Retrying until a
        // deadline waits for the reader without hanging for ever if the file is never opened.
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && MonotonicMs() < deadline) {
          usleep(1000);
        }
        if (fd < 0) {
          ADD_FAILURE() << "sample not read: " << sample;
          return;
        }
        ssize_t n = write(fd, sample.data(), sample.size());
        (void)n;
        // Keep the writing end until the reader has closed its end (the next open of the
        // reader follows 100 ms later).
        struct pollfd p = {fd, 0, 0};
        // Although no events are requested, poll still reports the error state that a FIFO's
        // writing end enters once the last reader has closed. Moving on earlier could hand the
        // second sample to the reader of the first.
        poll(&p, 1, 10000);
        close(fd);
      }
    });
    RootPrefix prefix(root);
    ZuErr err = zuGetCpuUsageRate(usage);
    // The server finishes before the result is returned, so a sample that was not read is reported
    // within this test.
    server.join();
    return err;
  }
  int m_count = 0;
};

TEST_F(CpuUsageTest, AggregateLineIsNotDividedByTheProcessorCount) {
  CommandRecorder commands;
  // Offers a processor count of 4; dividing by it would turn the expected 50 into 12.
  commands.On("cpuinfo", 0, "4\n");
  long usage = -1;
  EXPECT_EQ(Measure({"cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n",
                     "cpu  150 0 150 900 0 0 0 0 0 0\ncpu0 1 2 3 4\n"},
                    &usage),
            ZU_ErrSuccess);
  EXPECT_EQ(usage, 50);  // idle 100 of 200 ticks, whatever the processor count
  // No command was run, so the count was not even asked for.
  EXPECT_TRUE(commands.Commands().empty());
}

TEST_F(CpuUsageTest, SharesOfTheSampledTicks) {
  struct Case {
    const char* name;
    std::string first, second;
    long usage;
  };
  // In the iowait row the total grows by 120 ticks and idle by 30, so 90 of 120 are busy: 75. In
  // the truncated row idle has 2 of 3 ticks; its share is cut to 66, and 100 - 66 gives 34, not
  // 33.
  const Case cases[] = {
      {"iowait counts as busy", "cpu 10 10 10 10 10 0 0\n", "cpu 10 10 10 40 100 0 0\n", 75},
      {"four counters are enough", "cpu 5 5 5 5\n", "cpu 5 5 5 105\n", 0},
      {"no ticks between the samples", "cpu 1 1 1 1\n", "cpu 1 1 1 1\n", 100},
      {"truncated, not rounded", "cpu 0 0 0 0 0 0 0\n", "cpu 1 0 0 2 0 0 0\n", 34},
      {"counters running backwards", "cpu 10 0 0 10 90 0 0\n", "cpu 10 0 0 20 0 0 0\n", 0},
      {"counters beyond any range", "cpu 0 0 0 0\n", "cpu 9223372036854775807 0 0 9223372036854775808\n",
       100},
  };
  for (const Case& c : cases) {
    // -1 lies outside the range of percentages and shows whether a value was written.
    long usage = -1;
    EXPECT_EQ(Measure({c.first, c.second}, &usage), ZU_ErrSuccess) << c.name;
    EXPECT_EQ(usage, c.usage) << c.name;
  }
}

TEST_F(CpuUsageTest, UnreadableSamplesFail) {
  long usage = -1;
  {
    RootPrefix root(Dir());
    EXPECT_EQ(zuGetCpuUsageRate(&usage), ZU_ErrOpenFileFailed);  // no /proc/stat at all
    // Three counters are one too few, because idle is the fourth.
    root.Write("/proc/stat", "cpu 1 2 3\n");
    EXPECT_EQ(zuGetCpuUsageRate(&usage), ZU_ErrUnknow);
    root.Write("/proc/stat", "intr 1 2 3 4 5\n");
    EXPECT_EQ(zuGetCpuUsageRate(&usage), ZU_ErrUnknow);
    root.Write("/proc/stat", "");
    EXPECT_EQ(zuGetCpuUsageRate(&usage), ZU_ErrUnknow);
  }
  // The first sample is good and the second is not, so the failure comes in the middle of a
  // measurement.
  EXPECT_EQ(Measure({"cpu 1 2 3 4\n", "garbage\n"}, &usage), ZU_ErrUnknow);
  // None of the failed calls above has written to usage.
  EXPECT_EQ(usage, -1);
  EXPECT_EQ(zuGetCpuUsageRate(nullptr), ZU_ErrParamerErr);
}

TEST(CpuUsageHostTest, RealProcStatGivesAPercentage) {
  long usage = -1;
  ASSERT_EQ(zuGetCpuUsageRate(&usage), ZU_ErrSuccess);
  // The host's load is unknown, so the range is all that can be asserted.
  EXPECT_GE(usage, 0);
  EXPECT_LE(usage, 100);
}

class MemUsageTest : public TempDirTest {};

TEST_F(MemUsageTest, ValuesAreTakenByLabel) {
  // Used memory is the total without free, buffers and cached: 1000000 - 200000 - 100000 - 200000
  // = 500000, which is 50 percent.
  const std::string oldKernel =
      "MemTotal:        1000000 kB\n"
      "MemFree:          200000 kB\n"
      "Buffers:          100000 kB\n"
      "Cached:           200000 kB\n"
      "SwapCached:        99999 kB\n";
  // MemAvailable moves the later lines down by one, so reading by position would pick wrong
  // values, and using it as the free amount would give 10 instead of 50. SwapCached also contains
  // the word Cached and must not be taken for it.
  const std::string newKernel =
      "MemTotal:        1000000 kB\n"
      "MemFree:          200000 kB\n"
      "MemAvailable:     900000 kB\n"
      "Buffers:          100000 kB\n"
      "Cached:           200000 kB\n"
      "SwapCached:        99999 kB\n"
      "Active:           123456 kB\n";
  struct Case {
    const char* name;
    std::string content;
    ZuErr err;
    long usage;
  };
  // A total that is missing, zero, infinite or not a number is an error and leaves usage at -1.
  // Infinite free memory is accepted and gives 0. In the truncated row 2 of 3 kB are used, and
  // 66.7 is cut to 66.
  const Case cases[] = {
      {"old kernel", oldKernel, ZU_ErrSuccess, 50},
      {"new kernel", newKernel, ZU_ErrSuccess, 50},
      {"truncated percentage", "MemTotal: 3 kB\nMemFree: 1 kB\nBuffers: 0 kB\nCached: 0 kB\n",
       ZU_ErrSuccess, 66},
      // 290 / 1000 * 100 is 29 in single precision (28.999... in double).
      {"single precision", "MemTotal: 1000 kB\nMemFree: 710 kB\nBuffers: 0 kB\nCached: 0 kB\n",
       ZU_ErrSuccess, 29},
      {"zero total", "MemTotal: 0 kB\nMemFree: 0 kB\nBuffers: 0 kB\nCached: 0 kB\n", ZU_ErrUnknow, -1},
      {"total not a number", "MemTotal: nan kB\nMemFree: 1 kB\n", ZU_ErrUnknow, -1},
      {"infinite free memory", "MemTotal: 1000 kB\nMemFree: inf kB\n", ZU_ErrSuccess, 0},
      {"infinite total", "MemTotal: inf kB\nMemFree: 1 kB\n", ZU_ErrUnknow, -1},
      {"no total", "MemFree: 10 kB\nBuffers: 0 kB\nCached: 0 kB\n", ZU_ErrUnknow, -1},
      {"empty", "", ZU_ErrUnknow, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A root of its own keeps each case from seeing the file written by another.
    RootPrefix root(Dir() + "/case" + std::to_string(n++));
    root.Write("/proc/meminfo", c.content);
    long usage = -1;
    EXPECT_EQ(zuGetMemUsageRate(&usage), c.err) << c.name;
    EXPECT_EQ(usage, c.usage) << c.name;
  }
}

TEST_F(MemUsageTest, MissingMeminfoFails) {
  RootPrefix root(Dir());
  long usage = -1;
  // A missing file gives ZU_ErrUnknow here, whereas zuGetCpuUsageRate answers
  // ZU_ErrOpenFileFailed.
  EXPECT_EQ(zuGetMemUsageRate(&usage), ZU_ErrUnknow);
}

TEST(MemUsageHostTest, RealMeminfoGivesAPercentage) {
  long usage = -1;
  ASSERT_EQ(zuGetMemUsageRate(&usage), ZU_ErrSuccess);
  EXPECT_GE(usage, 0);
  EXPECT_LE(usage, 100);
}

TEST(RestartTest, RunsRebootThroughTheCommandRunner) {
  {
    // The recorder has to exist before the call, as it receives the command in place of the
    // system.
    CommandRecorder commands;
    EXPECT_EQ(zuRestartSystem(), ZU_ErrSuccess);
    EXPECT_EQ(commands.Commands(), std::vector<std::string>{"reboot"});
  }
  {
    CommandRecorder commands;
    // 256 is the wait status of a command that exited with code 1.
    commands.On("reboot", 256);  // the command failed, but the shell ran
    EXPECT_EQ(zuRestartSystem(), ZU_ErrSuccess);
  }
  {
    CommandRecorder commands;
    commands.On("reboot", -1);  // no shell
    EXPECT_EQ(zuRestartSystem(), ZU_ErrUnknow);
  }
}

TEST(KillDeathTest, EndsTheProcessWithStatusZero) {
  EXPECT_EXIT(zuKillCurrentProcess(), ::testing::ExitedWithCode(0), "");
}

TEST(FixedResultTest, PlatformCallsAnswerTheirFixedResults) {
  // Starting values that the failing calls below must leave alone.
  char text[8] = "keep";
  float temperature = 1.5f;
  EXPECT_EQ(zuGetCurrentThreadHandle(), nullptr);
  EXPECT_EQ(zuMalloc(100, 10), nullptr);
  EXPECT_EQ(zuGetDeviceId(text), ZU_ErrUnknow);
  EXPECT_EQ(zuGetHardwareVersion(text), ZU_ErrUnknow);
  EXPECT_EQ(zuReadCurTemperature(&temperature), ZU_ErrUnknow);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(temperature, 1.5f);
  EXPECT_EQ(zuWDOpen(1000), ZU_ErrVersionNotSupport);
  EXPECT_EQ(zuWDFeed(), ZU_ErrVersionNotSupport);
  EXPECT_EQ(zuWDClose(), ZU_ErrVersionNotSupport);
  EXPECT_EQ(zuOsCacheInvL2(text, 4, 1), 0u);
  zuCacheInvL2(text, 4, 1);
  zuDatWait(1);
  zuOsDatWait(1);
  EXPECT_STREQ(text, "keep");
}

TEST(ZipTest, CompressesNothingAndAnswersTheFixedResults) {
  void* zip = zuZipCreate();
  ASSERT_NE(zip, nullptr);
  char des[] = "out.zip";
  char src[] = "in.txt";
  unsigned char data[4] = {1, 2, 3, 4};
  // Filled in beforehand, so the checks below can tell that zuZipCompressMem's counterpart
  // szZipCompressMem has not stored a result.
  ZipData info = {nullptr, 77};
  ZIPDATA packed = {data, sizeof(data)};
  // With a valid handle, compressing a file is the one operation of the four that answers false.
  EXPECT_FALSE(szZipCompressFile(zip, des, src, 0));
  EXPECT_TRUE(szZipUncompressFile(zip, des, src));
  EXPECT_TRUE(szZipCompressMem(zip, data, &info, sizeof(data), 0));
  EXPECT_TRUE(szZipUncompressMem(zip, packed, data));
  EXPECT_EQ(info.pZipData, nullptr);
  EXPECT_EQ(info.ulMemLen, 77u);
  EXPECT_EQ(data[0], 1);
  // No output file has appeared, not even from the calls that answered true.
  EXPECT_EQ(access(des, F_OK), -1);
  zuZipDestory(zip);

  // Without a handle all four operations answer false, and destroying null is accepted.
  EXPECT_FALSE(szZipCompressFile(nullptr, des, src, 0));
  EXPECT_FALSE(szZipUncompressFile(nullptr, des, src));
  EXPECT_FALSE(szZipCompressMem(nullptr, data, &info, sizeof(data), 0));
  EXPECT_FALSE(szZipUncompressMem(nullptr, packed, data));
  zuZipDestory(nullptr);
}

TEST(DatCopyTest, CopiesInPiecesAndReturnsMinusTwo) {
  // The sizes are far below 32768, equal to it, twice as large, and 70000, which is two such
  // blocks and a remainder of 4464 bytes.
  for (int count : {1, 32768, 65536, 70000}) {
    std::vector<unsigned char> src(count + 16), dst(count + 16, 0xEE);
    // i * 7 alone repeats every 256 bytes, so a block copied to the wrong place would look right.
    // Adding i / 251 shifts the pattern from block to block and makes such a mix-up visible.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + i / 251);
    EXPECT_EQ(zuDatCopy(src.data(), dst.data(), count), -2) << count;
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + count, dst.begin())) << count;
    // The first byte behind the copied range must keep its filler.
    EXPECT_EQ(dst[count], 0xEE) << count;
  }
}

TEST(DatCopyTest, NonPositiveCountsCopyNothingAndKeepTheirResults) {
  std::vector<unsigned char> src(70000, 1), dst(70000, 0);
  EXPECT_EQ(zuDatCopy(src.data(), dst.data(), 0), -2);
  EXPECT_EQ(zuDatCopy(src.data(), dst.data(), -1), -2);
  EXPECT_EQ(zuDatCopy(src.data(), dst.data(), -32768), -2);
  EXPECT_EQ(zuDatCopy1d(src.data(), dst.data(), -5), 1);
  EXPECT_EQ(zuOsDatCopy1d(src.data(), dst.data(), -5), 1u);
  // Still completely zero after the five calls above, which differ just in their return values.
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0), 70000);
  EXPECT_EQ(zuDatCopy1d(src.data(), dst.data(), 10), 1);
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 1), 10);
  EXPECT_EQ(zuOsDatCopy(src.data(), dst.data(), 20), 1u);
  // 20 and not 30, since this copy starts at the beginning again and covers the 10 bytes already
  // written.
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 1), 20);
}

TEST(DatCopyTest, TwoDimensionalCopiesFollowTheirType) {
  // Two lines of 3 bytes with a pitch of 5.
  const std::string packed = "ABCDEF";
  const std::string strided = "ABC..DEF..";
  struct Case {
    unsigned type;
    std::string src;
    std::string expected;  // destination of 10 bytes, '-' untouched
  };
  // Packed lines follow each other directly, and strided ones start 5 bytes apart. The dashes left
  // in the expected text show that the gaps between lines are not written, and that the dots in
  // the source gaps are not copied.
  const Case cases[] = {
      {0, packed + "----", "ABC--DEF--"},  // packed to strided
      {1, strided, "ABCDEF----"},          // strided to packed
      {2, strided, "ABC--DEF--"},          // strided to strided
      {3, strided, "----------"},          // unknown type copies nothing
  };
  for (const Case& c : cases) {
    std::string src = c.src;
    std::string dst(10, '-');
    // The numbers are line length 3, line count 2 and pitch 5.
    EXPECT_EQ(zuOsDatCopy2d(c.type, &src[0], &dst[0], 3, 2, 5), 1u) << c.type;
    EXPECT_EQ(dst, c.expected) << c.type;
    dst.assign(10, '-');
    // The int form cuts its sizes to 16 bits.
    EXPECT_EQ(zuDatCopy2d(static_cast<int>(c.type), &src[0], &dst[0], 65536 + 3, 65536 + 2,
                          65536 + 5),
              1)
        << c.type;
    // 65539, 65538 and 65541 keep 3, 2 and 5 in their low 16 bits, so the result matches the first
    // copy.
    EXPECT_EQ(dst, c.expected) << c.type;
  }
}

TEST(OsDeathTest, ProgrammingErrorsAbortWithTheExpressionText) {
  struct Case {
    const char* name;
    void (*call)();
    const char* text;
  };
  // The texts show NULL as the macro expands: __null in C++ with GNU-compatible compilers, ((void
  // *)0) in C. Sizes are compared in bytes, so 8 bytes of wide input against an output of 4 breaks
  // the condition.
  const Case cases[] = {
      {"memory load", [] { zuGetMemUsageRate(nullptr); }, "pMemUsage != __null"},
      {"to GBK, small output",
       [] {
         wchar_t in[2] = {L'a', L'b'};
         char out[8];
         zuUnicodeToGbk(in, 8, out, 4);
       },
       "out_max >= in_len"},
      {"to GBK, null input",
       [] {
         char out[8];
         zuUnicodeToGbk(nullptr, 4, out, 8);
       },
       "(in != ((void *)0)) && (out != ((void *)0))"},
      {"to wide, null output", [] { zuGbkToUnicode("ab", 2, nullptr, 8); },
       "(in != ((void *)0)) && (out != ((void *)0))"},
      {"to wide, small output",
       [] {
         wchar_t out[1];
         zuGbkToUnicode("abc", 3, out, 2);
       },
       "out_max >= in_len"},
  };
  for (const Case& c : cases) {
    // Literal escapes the brackets and stars of the expression, which would otherwise act as
    // regular expression operators.
    EXPECT_DEATH(c.call(), "Assertion `" + Literal(c.text) + "' failed") << c.name;
  }
}

TEST(OsNullTest, OtherNullArgumentsAreAnsweredNotFatal) {
  EXPECT_EQ(zuStrncpy(nullptr, nullptr, 0), ZU_ErrParamerErr);
  EXPECT_EQ(zuGetCpuUsageRate(nullptr), ZU_ErrParamerErr);
  EXPECT_EQ(zuTextOut("s", nullptr), ZU_ErrParamerErr);
  // The same variable serves as input and output length, so both pointers are valid and just the
  // buffers are missing.
  int len = 5;
  EXPECT_EQ(zuUTF8ToGBK(nullptr, &len, nullptr, &len), 0);
  EXPECT_EQ(zuGBKToUTF8(nullptr, nullptr, nullptr, nullptr), 0);
  // The copy functions still answer 1 for null buffers, the same value as after a real copy.
  EXPECT_EQ(zuOsDatCopy(nullptr, nullptr, 10), 1u);
  EXPECT_EQ(zuOsDatCopy1d(nullptr, nullptr, 10), 1u);
  EXPECT_EQ(zuOsDatCopy2d(0, nullptr, nullptr, 3, 2, 5), 1u);
  EXPECT_EQ(zuDatCopy(nullptr, nullptr, 0), -2);
  GetVersion(nullptr, 0);
  zuZipDestory(nullptr);
}
