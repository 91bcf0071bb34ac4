/*
 * Drives the serial port functions and the SerialPort class against a pseudo-terminal instead of
 * real hardware. The fixture links device names in a temporary dev folder to the slave side and
 * sets a root prefix, so that a port id leads to the pseudo-terminal. A test then plays the device
 * through the master side and reads the line settings through a descriptor the fixture keeps open.
 * Some tests leave ports open in the shared port table, and zuInitComm runs before and after each
 * fixture test. The frame test needs no terminal and works on a bare termios.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "os/ZuComm.h"
#include "os/linux/ZuCommLine.h"
#include "time/ZuGps.h"

namespace {

using zu::test::MonotonicMs;
using zu::test::StreamCapture;

// The high half is all ones and the low half is the port number: Ttys(1) is 0xFFFF0001, a negative
// int.
int Ttys(unsigned n) { return static_cast<int>(0xFFFF0000u | n); }
// The mirror image: the number sits in the high half over a low half of ones, so TtyUsb(2) is
// 0x0002FFFF.
int TtyUsb(unsigned n) { return static_cast<int>((n << 16) | 0xFFFFu); }

// A pseudo-terminal pair; the slave stands in for a serial device.
class Pty {
 public:
  // Each step runs only if the one before it worked. The slave name is copied into a string at
  // once, because ptsname may reuse its buffer on the next call.
  Pty() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) m_slave = ptsname(m_master);
    // The slave's settings stay readable while no test descriptor is open.
    if (!m_slave.empty()) m_keep = open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (m_keep >= 0) close(m_keep);
    if (m_master >= 0) close(m_master);
  }
  // m_keep is opened last, so a valid value implies that the master and the slave name are good
  // too.
  bool Ok() const { return m_keep >= 0; }
  const std::string& Slave() const { return m_slave; }
  int Master() const { return m_master; }
  termios Settings() const {
    termios t{};
    tcgetattr(m_keep, &t);
    return t;
  }
  void Write(const std::string& s) const { EXPECT_EQ(static_cast<ssize_t>(s.size()), write(m_master, s.data(), s.size())); }
  // Returns as soon as n bytes are in, or at the deadline with what has come so far; a short
  // result is how a timeout shows. It may return more than n, since it takes up to 256 bytes at a
  // time.
  std::string Read(size_t n, int timeoutMs) const {
    std::string out;
    int64_t end = MonotonicMs() + timeoutMs;
    // Without O_NONBLOCK a read on an idle master would sleep past the deadline. The flag stays
    // set on the master afterwards.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    while (out.size() < n && MonotonicMs() < end) {
      char buf[256];
      ssize_t r = read(m_master, buf, sizeof(buf));
      if (r > 0)
        out.append(buf, r);
      else
        usleep(2000);
    }
    return out;
  }

 private:
  int m_master = -1;
  int m_keep = -1;
  std::string m_slave;
};

class SerialTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The skip returns from SetUp, but TearDown still runs; m_root is null then and resetting it
    // does nothing.
    if (!m_pty.Ok()) GTEST_SKIP() << "no pseudo-terminals here";
    mkdir(Path("dev").c_str(), 0755);
    // Gives ttyS0 to ttyS32, all leading to the one slave, so the table can be filled and then
    // asked for one port more.
    for (int i = 0; i < 33; ++i) Link("dev/ttyS" + std::to_string(i));
    Link("dev/ttyUSB2");
    m_root.reset(new zu::test::RootPrefix(Dir()));
    zuInitComm();
  }
  void TearDown() override {
    zuInitComm();
    m_root.reset();
    TempDirTest::TearDown();
  }
  void Link(const std::string& name) { ASSERT_EQ(0, symlink(m_pty.Slave().c_str(), Path(name).c_str())); }

  Pty m_pty;
  std::unique_ptr<zu::test::RootPrefix> m_root;
};

TEST_F(SerialTest, PortIdsAndTheTable) {
  EXPECT_EQ(0, zuGetCommStatus(0));  // nothing matches descriptor 0 before a port is opened
  ASSERT_EQ(ZU_ErrSuccess, zuOpenComm(Ttys(1), 9600, 0, 8, 'N', 1));
  EXPECT_EQ(1, zuGetCommStatus(Ttys(1)));
  ASSERT_EQ(ZU_ErrSuccess, zuOpenComm(TtyUsb(2), 9600, 0, 8, 'N', 1));
  StreamCapture out(1);
  out.Start();
  EXPECT_EQ(ZU_ErrAlreadyExisted, zuOpenComm(Ttys(1), 9600, 0, 8, 'N', 1));
  // 0x00010002 has neither half all ones, so it fits neither id form and is an error port, not a
  // missing device.
  EXPECT_EQ(ZU_ErrNotExist, zuOpenComm(static_cast<int>((1u << 16) | 2u), 9600, 0, 8, 'N', 1));
  EXPECT_EQ(ZU_ErrNotExist, zuOpenComm(TtyUsb(7), 9600, 0, 8, 'N', 1));  // no such device
  std::string text = out.Stop();
  EXPECT_NE(std::string::npos, text.find("Already open one\n")) << text;
  EXPECT_NE(std::string::npos, text.find("Error port\n")) << text;
  // ttyS1 and ttyUSB2 are open already; these 30 make 32, which fills the table. Closing ttyS5
  // later makes room for ttyS32.
  for (int i = 2; i < 32; ++i) ASSERT_EQ(ZU_ErrSuccess, zuOpenComm(Ttys(i), 9600, 0, 8, 'N', 1)) << i;
  out.Start();
  EXPECT_EQ(ZU_ErrFULL, zuOpenComm(Ttys(32), 9600, 0, 8, 'N', 1));
  EXPECT_EQ("Can not open any more\n", out.Stop());
  EXPECT_EQ(ZU_ErrSuccess, zuCloseComm(Ttys(5)));
  EXPECT_EQ(ZU_ErrNotExist, zuCloseComm(Ttys(5)));
  EXPECT_EQ(ZU_ErrSuccess, zuOpenComm(Ttys(32), 9600, 0, 8, 'N', 1));
  unsigned n = 4;
  char buf[4];
  EXPECT_EQ(ZU_ErrNotExist, zuReadBufComm(Ttys(5), buf, &n));
  EXPECT_EQ(ZU_ErrNotExist, zuWriteDataComm(Ttys(5), buf, 4));
}

TEST_F(SerialTest, OpenAppliesARawLineAndItsSpeed) {
  const struct {
    unsigned rate;
    speed_t speed;
    int stop;
    char parity;
  } cases[] = {{9600, B9600, 1, 'N'}, {115200, B115200, 2, 'n'}, {230400, B230400, 1, 'E'}, {50, B50, 2, 'o'}};
  for (const auto& c : cases) {
    ASSERT_EQ(ZU_ErrSuccess, zuOpenComm(Ttys(1), c.rate, 0, 8, c.parity, c.stop)) << c.rate;
    termios t = m_pty.Settings();
    EXPECT_EQ(c.speed, cfgetospeed(&t));
    EXPECT_EQ(c.speed, cfgetispeed(&t));
    EXPECT_EQ(c.stop == 2, (t.c_cflag & CSTOPB) != 0);
    EXPECT_EQ(c.parity != 'N' && c.parity != 'n', (t.c_iflag & INPCK) != 0);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ECHOE | ISIG));
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    // With VMIN 0 and VTIME 10 (tenths of a second) a read returns with the first bytes, or empty
    // after one second.
    EXPECT_EQ(0, t.c_cc[VMIN]);
    EXPECT_EQ(10, t.c_cc[VTIME]);
    // The next case opens the same id, which would be refused as already open.
    zuCloseComm(Ttys(1));
  }
  StreamCapture out(1);
  out.Start();
  // Each call has exactly one bad argument, so the captured text must hold one message per call,
  // in this order.
  EXPECT_EQ(ZU_ErrParamerErr, zuOpenComm(Ttys(1), 14400, 0, 8, 'N', 1));
  EXPECT_EQ(ZU_ErrParamerErr, zuOpenComm(Ttys(1), 9600, 0, 8, 'X', 1));
  EXPECT_EQ(ZU_ErrParamerErr, zuOpenComm(Ttys(1), 9600, 0, 9, 'N', 1));
  EXPECT_EQ(ZU_ErrParamerErr, zuOpenComm(Ttys(1), 9600, 0, 8, 'N', 3));
  EXPECT_EQ(
      "Speed 14400 not found\nUnsupported parity: 'X'\nUnsupported data size: 9\nUnsupported stop bits: 3\n",
      out.Stop());
  EXPECT_EQ(0, zuGetCommStatus(Ttys(1)));  // every failure releases the entry
}

TEST(SerialLineTest, FrameComposition) {
  const struct {
    int bits;
    char parity;
    int stop;
    tcflag_t size;
    bool parenb, parodd, inpck, cstopb;
  } cases[] = {
      {8, 'N', 1, CS8, false, false, false, false}, {7, 'E', 1, CS7, true, false, true, false},
      {6, 'o', 2, CS6, true, true, true, true},     {5, 'S', 1, CS5, false, false, true, false},
      {8, 's', 2, CS8, false, false, true, true},
  };
  for (const auto& c : cases) {
    termios t{};
    // Starts from the opposite flags to show that old ones are cleared. Or-ing CS7 into a leftover
    // CS8, for one, would still read as CS8.
    t.c_cflag = PARENB | PARODD | CSTOPB | CS8;
    t.c_lflag = ICANON | ECHO | ISIG;
    ASSERT_EQ(0, zucomm::ComposeOpenSettings(&t, c.bits, c.parity, c.stop)) << c.bits << c.parity;
    EXPECT_EQ(c.size, t.c_cflag & CSIZE);
    EXPECT_EQ(c.parenb, (t.c_cflag & PARENB) != 0) << c.parity;
    // PARODD has no effect while PARENB is off, so it is checked only with parity on.
    if (c.parenb) EXPECT_EQ(c.parodd, (t.c_cflag & PARODD) != 0) << c.parity;
    EXPECT_EQ(c.inpck, (t.c_iflag & INPCK) != 0) << c.parity;
    EXPECT_EQ(c.cstopb, (t.c_cflag & CSTOPB) != 0);
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
  }
  speed_t s;
  EXPECT_TRUE(zucomm::SpeedOf(0, &s));
  EXPECT_EQ(B0, s);
  EXPECT_FALSE(zucomm::SpeedOf(14400, &s));
}

TEST_F(SerialTest, DataTravelsBothWaysAndAnIdleReadEndsAfterASecond) {
  ASSERT_EQ(ZU_ErrSuccess, zuOpenComm(Ttys(1), 115200, 0, 8, 'N', 1));
  char hello[] = "hello device";
  EXPECT_EQ(ZU_ErrSuccess, zuWriteDataComm(Ttys(1), hello, 12));
  EXPECT_EQ("hello device", m_pty.Read(12, 2000));
  m_pty.Write("from the device");
  char buf[64] = {};
  // n goes in as the room in buf and comes back as the number of bytes read, so it is set again
  // before the second read.
  unsigned n = sizeof(buf);
  EXPECT_EQ(ZU_ErrSuccess, zuReadBufComm(Ttys(1), buf, &n));
  EXPECT_EQ("from the device", std::string(buf, n));
  n = sizeof(buf);
  int64_t start = MonotonicMs();
  EXPECT_EQ(ZU_ErrSuccess, zuReadBufComm(Ttys(1), buf, &n));
  int64_t took = MonotonicMs() - start;
  EXPECT_EQ(0u, n);
  // The one-second idle time with some slack on both sides for timer rounding and a busy machine.
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 3000);
}

TEST_F(SerialTest, SerialPortReadsRawAndKeepsItsRate) {
  ComPortInfo info;
  EXPECT_EQ(_BAUD_4800, info.baud);
  strcpy(info.strDev, m_pty.Slave().c_str());
  info.baud = _BAUD_38400;
  SerialPort port(128, 0, 16);
  ASSERT_TRUE(port.OpenPort(info));
  termios t = m_pty.Settings();
  EXPECT_EQ(B38400, cfgetospeed(&t));
  EXPECT_EQ(0u, t.c_lflag & ICANON);
  EXPECT_EQ(0, port.SetParity(DATABIT_8, PARTITY_NONE, STOPBIT_2));
  t = m_pty.Settings();
  EXPECT_EQ(B38400, cfgetospeed(&t));  // not hung up
  EXPECT_NE(0u, t.c_cflag & CSTOPB);
  EXPECT_EQ(20, t.c_cc[VMIN]);
  // The result tells which argument was refused: 5 for the data bits, 2 for the parity, 3 for the
  // stop bits.
  EXPECT_EQ(5, port.SetParity(static_cast<DatabitFlag>(9), PARTITY_NONE, STOPBIT_1));
  EXPECT_EQ(2, port.SetParity(DATABIT_8, static_cast<ParityFlag>(9), STOPBIT_1));
  EXPECT_EQ(3, port.SetParity(DATABIT_8, PARTITY_NONE, static_cast<StopbitFlag>(9)));
  EXPECT_FALSE(port.SetBaud(static_cast<BaudFlag>(8)));
  EXPECT_FALSE(port.ReadOnce());  // nothing there: no wait
  // More bytes than the read buffer holds: only its size is read.
  m_pty.Write(std::string(40, 'g'));
  // Gives the 40 bytes time to reach the slave, as ReadOnce does not wait for them.
  usleep(100 * 1000);
  ASSERT_TRUE(port.ReadOnce());
  EXPECT_EQ(16, port._posEnd);
  port.ClosePort();
  EXPECT_FALSE(port.ReadPort(1));

  StreamCapture out(1);
  out.Start();
  strcpy(info.strDev, "/nonexistent/tty");
  EXPECT_FALSE(port.OpenPort(info));
  EXPECT_EQ("OpenPort  open   _fd:-1  < 0   dev:/nonexistent/tty\n", out.Stop());
}

}  // namespace
