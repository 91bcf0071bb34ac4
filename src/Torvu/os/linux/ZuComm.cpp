// Serial port interface over a fixed table of 32 ports.

#include "os/ZuComm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "os/ZuSeams.h"
#include "os/linux/ZuCommLine.h"

namespace {

// One table entry, in use exactly while fd is 0 or more. The id is the caller's port id, not the
// entry's index.
struct ZuCommonContext {
  int fd;
  int id;
};

const int kPorts = 32;
// Free entries hold -1 from the start, so no id finds descriptor 0 before zuInitComm.
ZuCommonContext g_ports[kPorts] = {
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
};

// The descriptor test matters for id -1: free entries carry that id too, and DeviceOf accepts it
// as a valid port.
ZuCommonContext* Find(int id) {
  for (ZuCommonContext& p : g_ports)
    if (p.fd >= 0 && p.id == id) return &p;
  return nullptr;
}

// The device of a port id, or false for an invalid id.
bool DeviceOf(int id, std::string* dev) {
  // One half of the id holds the device number and the other half is 0xFFFF, which selects the
  // kind. 0xFFFF0003 has low 3 and gives /dev/ttyS3; 0x0002FFFF has high 2 and gives /dev/ttyUSB2.
  // A plain 3 has neither half at 0xFFFF and is refused.
  unsigned u = static_cast<unsigned>(id);
  unsigned high = u >> 16, low = u & 0xFFFFu;
  char name[32];
  if (high == 0xFFFFu)
    snprintf(name, sizeof(name), "/dev/ttyS%u", low);
  else if (low == 0xFFFFu)
    snprintf(name, sizeof(name), "/dev/ttyUSB%u", high);
  else
    return false;
  *dev = name;
  return true;
}

int SetSpeed(int fd, unsigned rate) {
  speed_t speed;
  // The rate is looked up before the device is touched, so an unsupported one leaves the line's
  // settings and pending data alone.
  if (!zucomm::SpeedOf(rate, &speed)) {
    printf("Speed %d not found\n", static_cast<int>(rate));
    fflush(stdout);
    return -1;
  }
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    perror("tcgetattr failed");
    return -1;
  }
  // Drops both unread input and unsent output. The second flush, after the change, removes what
  // arrived in between at the old rate.
  tcflush(fd, TCIOFLUSH);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    perror("tcsetattr failed");
    return -1;
  }
  tcflush(fd, TCIOFLUSH);
  return 0;
}

// Runs after SetSpeed and reads the settings back from the device, so the new speed is carried
// through: composing the frame changes other bits only.
int SetLine(int fd, int dataBits, char parity, int stopBits) {
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    perror("tcgetattr failed");
    return -1;
  }
  if (zucomm::ComposeOpenSettings(&t, dataBits, parity, stopBits) != 0) return -1;
  tcflush(fd, TCIOFLUSH);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    perror("tcsetattr failed");
    return -1;
  }
  return 0;
}

}  // namespace

namespace zucomm {

// Edits t step by step, so a failure on parity or stop bits can come after t has changed. For
// example, 8, 'E', 3 returns kBadStopBits with parity already switched on. Callers must discard t
// unless the result is kFrameOk.
FrameResult SetFrame(termios* t, int dataBits, char parity, int stopBits) {
  tcflag_t size;
  switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default:
      printf("Unsupported data size: %d\n", dataBits);
      fflush(stdout);
      return kBadDataSize;
  }
  switch (parity) {
    case 'n': case 'N':
      t->c_cflag &= ~PARENB;
      t->c_iflag &= ~INPCK;
      break;
    case 'o': case 'O':
      t->c_cflag |= PARENB | PARODD;
      t->c_iflag |= INPCK;
      break;
    case 'e': case 'E':
      t->c_cflag |= PARENB;
      t->c_cflag &= ~PARODD;
      t->c_iflag |= INPCK;
      break;
    case 's': case 'S':
      t->c_cflag &= ~(PARENB | CSTOPB);
      t->c_iflag |= INPCK;
      break;
    default:
      printf("Unsupported parity: '%c'\n", parity);
      fflush(stdout);
      return kBadParity;
  }
  // This switch has the last word on CSTOPB: parity 's' clears the bit above, but 's' with 2 stop
  // bits sets it again.
  switch (stopBits) {
    case 1: t->c_cflag &= ~CSTOPB; break;
    case 2: t->c_cflag |= CSTOPB; break;
    default:
      printf("Unsupported stop bits: %d\n", stopBits);
      fflush(stdout);
      return kBadStopBits;
  }
  // The size is a field of several bits, so the old value is cleared first; OR alone could turn
  // CS6 into CS8 when CS7 was set.
  t->c_cflag = (t->c_cflag & ~CSIZE) | size;
  return kFrameOk;
}

int ComposeOpenSettings(termios* t, int dataBits, char parity, int stopBits) {
  if (SetFrame(t, dataBits, parity, stopBits) != kFrameOk) return -1;
  // CLOCAL ignores the modem control lines, so a cable without carrier still works; CREAD enables
  // the receiver.
  t->c_cflag |= CLOCAL | CREAD;
  t->c_cc[VTIME] = 10;
  t->c_cc[VMIN] = 0;
  // Without ICANON, bytes are delivered without waiting for a line end; without ISIG, a byte such
  // as 0x03 is data and raises no signal.
  t->c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
  t->c_oflag &= ~OPOST;
  return 0;
}

// Only exact matches count, with no rounding to a near rate: 9601 gives false and leaves *speed
// unwritten.
bool SpeedOf(unsigned rate, speed_t* speed) {
  static const struct {
    unsigned rate;
    speed_t speed;
  } kSpeeds[] = {{0, B0},         {50, B50},       {75, B75},       {110, B110},     {134, B134},
                 {150, B150},     {200, B200},     {300, B300},     {600, B600},     {1200, B1200},
                 {1800, B1800},   {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
                 {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};
  for (const auto& s : kSpeeds)
    if (s.rate == rate) {
      *speed = s.speed;
      return true;
    }
  return false;
}

}  // namespace zucomm

// Can be called again at any time to close every open port; the descriptors are closed before
// their entries are cleared, so none leaks.
void zuInitComm(void) {
  for (ZuCommonContext& p : g_ports) {
    if (p.fd >= 0) close(p.fd);
    p.fd = p.id = -1;
  }
}

// The duplicate, free entry and port id checks all come before the device is opened. The entry is
// filled last, so a failed open leaves the table unchanged.
ZuErr zuOpenComm(int nCommPort, unsigned int nBaudrate, unsigned int nRcvBuffer, unsigned char ByteSize,
                 unsigned char Parity, unsigned char StopBits) {
  if (Find(nCommPort)) {
    puts("Already open one");
    fflush(stdout);
    return ZU_ErrAlreadyExisted;
  }
  ZuCommonContext* entry = nullptr;
  for (ZuCommonContext& p : g_ports)
    if (p.fd < 0) {
      entry = &p;
      break;
    }
  if (!entry) {
    puts("Can not open any more");
    fflush(stdout);
    return ZU_ErrFULL;
  }
  std::string dev;
  if (!DeviceOf(nCommPort, &dev)) {
    puts("Error port");
    fflush(stdout);
    return ZU_ErrNotExist;
  }
  // Not blocking on a missing carrier, never becoming the controlling terminal.
  int fd = open(zuRootPath(dev.c_str()).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    perror("Open failed");
    return ZU_ErrNotExist;
  }
  // O_NONBLOCK served only the open. Left on, a read with no data would fail at once instead of
  // waiting for the VTIME period.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A device that refuses terminal settings, such as one that is not a terminal, also ends here
  // and is reported as a parameter error.
  if (SetSpeed(fd, nBaudrate) != 0 || SetLine(fd, ByteSize, static_cast<char>(Parity), StopBits) != 0) {
    close(fd);
    return ZU_ErrParamerErr;
  }
  entry->fd = fd;
  entry->id = nCommPort;
  return ZU_ErrSuccess;
}

ZuErr zuCloseComm(int nCommPort) {
  ZuCommonContext* p = Find(nCommPort);
  if (!p) return ZU_ErrNotExist;
  close(p->fd);
  p->fd = p->id = -1;
  return ZU_ErrSuccess;
}

// Answers from the table alone; the device is not queried, so an unplugged adapter still counts as
// open until zuCloseComm.
int zuGetCommStatus(int nCommPort) { return Find(nCommPort) ? 1 : 0; }

// nSize is the buffer's capacity on entry and the number of bytes read on return. Silence on the
// line is a success with *nSize 0; on an error *nSize keeps its old value.
ZuErr zuReadBufComm(int nCommPort, char* pRcvBuf, unsigned int* nSize) {
  ZuCommonContext* p = Find(nCommPort);
  if (!p) return ZU_ErrNotExist;
  if (!pRcvBuf || !nSize) return ZU_ErrParamerErr;
  ssize_t n;
  // A signal that interrupts the wait before any byte arrives restarts the read, and with it the
  // waiting time.
  do {
    n = read(p->fd, pRcvBuf, *nSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    perror("read error");
    return ZU_ErrUnknow;
  }
  *nSize = static_cast<unsigned>(n);
  return ZU_ErrSuccess;
}

ZuErr zuWriteDataComm(int nCommPort, char* pSendBuf, unsigned int nSize) {
  ZuCommonContext* p = Find(nCommPort);
  if (!p) return ZU_ErrNotExist;
  // A null buffer is accepted only together with a size of 0.
  if (!pSendBuf && nSize > 0) return ZU_ErrParamerErr;
  ssize_t n;
  do {
    n = write(p->fd, pSendBuf, nSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    perror("write error");
    return ZU_ErrUnknow;
  }
  return ZU_ErrSuccess;
}
