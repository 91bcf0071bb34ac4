// Serial port class for reading a device raw.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "os/ZuOs.h"
#include "os/linux/ZuCommLine.h"
#include "time/ZuGps.h"

namespace {

// Indexed by the numeric value of BaudFlag, so the order must follow that enumeration: 0 is 115200
// and 7 is 300.
const speed_t kBaudSpeeds[8] = {B115200, B38400, B19200, B9600, B4800, B2400, B1200, B300};
const int kMaxRead = 1024;

}  // namespace

SerialPort::SerialPort(int packSize, int, int readBufferSize)
    : _posEnd(0),
      _bReal(false),
      SPInfo(),
      _bRun(false),
      _fd(-1),
      _readBuf(nullptr),
      _sendBuf(nullptr),
      _begin(0),
      _end(0),
      _packSize(packSize),
      _bufSize(readBufferSize > 0 ? readBufferSize : 0) {
  // At least one zeroed byte, so GetBuffer has a real pointer even for a size of 0.
  _readBuf = new char[_bufSize > 0 ? _bufSize : 1]();
}

SerialPort::~SerialPort() {
  ClosePort();
  delete[] _readBuf;
  delete[] _sendBuf;
}

bool SerialPort::OpenPort(const ComPortInfo& info) {
  SPInfo = info;
  SPInfo.strDev[sizeof(SPInfo.strDev) - 1] = '\0';
  if (_fd >= 0) ClosePort();
  // O_NONBLOCK keeps open from waiting for a carrier and later makes read return at once when
  // nothing is there. O_NOCTTY stops the line from becoming the controlling terminal.
  _fd = open(SPInfo.strDev, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (_fd < 0) {
    printf("OpenPort  open   _fd:%d  < 0   dev:%s\n", _fd, SPInfo.strDev);
    fflush(stdout);
    return false;
  }
  SetBaud(SPInfo.baud);
  _bRun = true;
  return true;
}

bool SerialPort::SetBaud(BaudFlag baud) {
  int b = static_cast<int>(baud);
  if (b < 0 || b > 7 || _fd < 0) return false;
  termios t;
  if (tcgetattr(_fd, &t) != 0) return false;
  // Raw mode turns off echo, line editing and character translation. CLOCAL then ignores the modem
  // control lines and CREAD enables the receiver.
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_iflag |= IGNPAR;
  cfsetispeed(&t, kBaudSpeeds[b]);
  cfsetospeed(&t, kBaudSpeeds[b]);
  // Drops bytes received or queued under the old settings.
  tcflush(_fd, TCIOFLUSH);
  return tcsetattr(_fd, TCSANOW, &t) == 0;
}

// Returns 0 on success, 1 when the port's settings cannot be read, 4 when the new ones are
// refused, and otherwise the code from SetFrame. Unknown enumerators are passed to SetFrame as 0
// or '?'.
int SerialPort::SetParity(DatabitFlag databit, ParityFlag parity, StopbitFlag stopbit) {
  termios old;
  if (_fd < 0 || tcgetattr(_fd, &old) != 0) {
    printf("SerialPort::SetParity  SetupSerial [%s]\n", SPInfo.strDev);
    fflush(stdout);
    return 1;
  }
  int bits = databit == DATABIT_8 ? 8 : (databit == DATABIT_7 ? 7 : 0);
  static const char kParity[4] = {'N', 'O', 'E', 'S'};
  char p = parity >= PARTITY_NONE && parity <= PARTITY_SPACE ? kParity[parity] : '?';
  int stop = stopbit == STOPBIT_1 ? 1 : (stopbit == STOPBIT_2 ? 2 : 0);
  termios t;
  memset(&t, 0, sizeof(t));
  t.c_cflag = CLOCAL | CREAD;
  int r = zucomm::SetFrame(&t, bits, p, stop);
  // Nothing has been applied yet, so the line keeps its old settings.
  if (r != zucomm::kFrameOk) return r;
  // Built from nothing but the rate: a zero rate would hang the line up.
  cfsetispeed(&t, cfgetispeed(&old));
  cfsetospeed(&t, cfgetospeed(&old));
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 20;
  tcflush(_fd, TCIFLUSH);
  if (tcsetattr(_fd, TCSANOW, &t) != 0) {
    printf("SerialPort::SetParity  SetupSerial failed\n");
    fflush(stdout);
    return 4;
  }
  return 0;
}

bool SerialPort::ReadOnce() {
  if (_fd < 0) return false;
  // Being writable also ends the wait, so read may find no input. It then returns -1, which counts
  // as a failed try.
  pollfd p = {_fd, POLLIN | POLLOUT, 0};
  int r;
  do {
    r = poll(&p, 1, 60 * 1000);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int want = _bufSize < kMaxRead ? _bufSize : kMaxRead;
  ssize_t n = read(_fd, _readBuf, want);
  // Each read starts again at the front of the buffer, so _posEnd covers the latest read only. The
  // bytes are not terminated.
  _posEnd = n > 0 ? static_cast<int>(n) : 0;
  return n > 0;
}

bool SerialPort::ReadPort(int tries) {
  if (!_bRun) return false;
  for (int i = 0; i < tries; ++i) {
    // Sleeps before each try, the first included, so that bytes can gather before the single read
    // that ends the loop.
    zuSleep(1000);
    if (ReadOnce()) return true;
  }
  return false;
}

// The port owns the buffer: it stays valid after ClosePort but not after the destructor.
char* SerialPort::GetBuffer() { return _readBuf; }

void SerialPort::ClosePort() {
  _bRun = false;
  if (_fd >= 0) {
    close(_fd);
    // Makes a second call harmless; otherwise it could close a descriptor number that has since
    // been reused.
    _fd = -1;
  }
}
