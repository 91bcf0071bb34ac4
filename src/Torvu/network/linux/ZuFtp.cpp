// Passive-mode FTP client over one control connection.

#include "network/ZuFtp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "ZuInternal.h"
#include "network/linux/ZuFtpText.h"

namespace {

const int kBlock = 4096;

// Limits one single read or write, not a whole transfer. The limit is split into seconds and
// microseconds: 1500 ms becomes 1 s and 500000 us.
void SetTimeouts(int fd) {
  const int ms = zuftp::IoTimeoutMs();
  struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Used for the local file or standard output, where send() would not work. A short write moves p
// on and the loop writes the rest; a result of 0 counts as failure, so the loop can't spin.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Sockets are written with MSG_NOSIGNAL: a server that closed its end makes the write fail with
// EPIPE instead of raising SIGPIPE, so the calling program need not ignore that signal.
bool SendAll(int sock, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(sock, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

using zu::internal::UniqueFd;

// A TCP connection to `to` within the time limit (non-blocking connect, then poll); the
// socket in blocking mode with the I/O time-outs set, or -1.
int ConnectBounded(const struct sockaddr_in& to) {
  UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.Get() < 0) return -1;
  if (connect(sock.Get(), reinterpret_cast<const struct sockaddr*>(&to), sizeof(to)) != 0) {
    // A connect interrupted by a signal goes on in the background just like EINPROGRESS, so both
    // are waited for with poll instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) return -1;
    // The monotonic clock keeps the limit right when the system time is changed; an interrupted
    // poll goes on with the time that is left.
    const int64_t deadline = zu::internal::MonotonicNs() / 1000000 + zuftp::IoTimeoutMs();
    for (;;) {
      const int64_t left = deadline - zu::internal::MonotonicNs() / 1000000;
      if (left <= 0) return -1;
      struct pollfd p = {sock.Get(), POLLOUT, 0};
      int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
      break;
    }
    int err = 0;
    socklen_t len = sizeof(err);
    // The socket also becomes writable when the connection failed; only SO_ERROR tells the two
    // apart.
    if (getsockopt(sock.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
  }
  int flags = fcntl(sock.Get(), F_GETFL);
  // The send and receive time-outs need a blocking socket. Left non-blocking, a full send buffer
  // would give EAGAIN, which SendAll takes for a failure.
  if (flags < 0 || fcntl(sock.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  SetTimeouts(sock.Get());
  return sock.Release();
}

}  // namespace

// Login data of the current session. Name and password hold at most 49 characters plus terminator;
// s_in is kept because OpenData connects to the same address.
struct ftp_host_info_t {
  char user[50];
  char password[50];
  struct sockaddr_in s_in;
};

// An FTP session in lockstep: each command line is followed by reading its reply, and a transfer
// brings a second one at its end. A reply left unread would be taken for the answer to the next
// command, so the failure paths of a started transfer fetch it too.
class CFTPTool {
 public:
  CFTPTool() { memset(&m_host_info, 0, sizeof(m_host_info)); }
  virtual ~CFTPTool() { CloseControl(); }

  bool LogOnToServer(const char* host, int port, const char* user, const char* password);
  void LogOffServer();
  bool UpLoad(const char* remote, const char* local);
  bool DownLoad(const char* remote, const char* local, bool failIfExists);
  bool Command(const char* text);
  bool SetFindDir(const char* dir);
  const char* LastError() const { return m_err_buf; }

 private:
  void Err(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Sends "<text>\r\n" (when text is not null) and reads the reply; its code, -1 when the
  // connection is lost.
  int FTPcommand(const char* text);
  int ReadReply();
  // Reads the transfer reply after a failed transfer; the failure's error text stays.
  void DrainReplyAfterFailure();
  bool SendLine(const char* text);
  std::string Text() const { return zuftp::ReplyText(m_reply); }
  // PASV and the data connection; the socket or -1 (error text set).
  int OpenData();
  void CloseControl();

  // -1 means no connection; UpLoad, DownLoad and Command use this as their test for being logged
  // in.
  int control_sock = -1;
  int data_sock = -1;
  // Code of the last reply, -1 after a lost connection; kept for the error texts.
  int retCommand = 0;
  bool m_loggedIn = false;
  ftp_host_info_t m_host_info;
  char m_err_buf[512] = {0};
  std::string m_reply;
  // Bytes received beyond one reply stay in here for the next ReadReply.
  zuftp::CReplyReader m_reader;
};

// The arguments must not point into m_err_buf, since it is being overwritten while they are read.
void CFTPTool::Err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(m_err_buf, sizeof(m_err_buf), format, args);
  va_end(args);
}

// May be called repeatedly. The reader is emptied so that leftovers of the old connection are not
// read as replies of a new one. The error text is left alone, so callers can set it before
// closing.
void CFTPTool::CloseControl() {
  if (control_sock >= 0) close(control_sock);
  control_sock = -1;
  m_loggedIn = false;
  m_reader.Clear();
}

bool CFTPTool::SendLine(const char* text) {
  if (control_sock < 0) return false;
  std::string line = std::string(text) + "\r\n";
  return SendAll(control_sock, line.data(), line.size());
}

int CFTPTool::ReadReply() {
  int code = -1;
  m_reply.clear();
  // One deadline for the whole reply: continuation lines or single bytes that keep coming
  // do not extend it.
  const int64_t deadline = zu::internal::MonotonicNs() / 1000000 + zuftp::IoTimeoutMs();
  // The reader is asked before the socket, because the last recv may already have brought this
  // reply.
  while (control_sock >= 0 && !m_reader.Next(&code, &m_reply)) {
    const int64_t left = deadline - zu::internal::MonotonicNs() / 1000000;
    ssize_t n = -1;
    char buf[1024];
    // With no time left n stays -1, so a time-out takes the same error path as a closed or broken
    // connection.
    if (left > 0) {
      struct pollfd p = {control_sock, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        n = recv(control_sock, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      }
    }
    if (n <= 0) {
      Err("fgets()");
      retCommand = -1;
      return -1;
    }
    m_reader.Feed(buf, static_cast<size_t>(n));
  }
  if (control_sock < 0) {
    Err("fgets()");
    code = -1;
  }
  retCommand = code;
  return code;
}

// After a broken transfer the server still sends its closing reply. The text is saved because
// ReadReply may itself fail and overwrite it. Callers close the data socket first, or the server
// could go on waiting and so would this read.
void CFTPTool::DrainReplyAfterFailure() {
  char first[sizeof(m_err_buf)];
  memcpy(first, m_err_buf, sizeof(first));
  ReadReply();
  memcpy(m_err_buf, first, sizeof(m_err_buf));
}

int CFTPTool::FTPcommand(const char* text) {
  if (text != nullptr && !SendLine(text)) {
    Err("fgets()");
    retCommand = -1;
    return -1;
  }
  return ReadReply();
}

// Runs greeting, USER, PASS if asked for, then TYPE I. Arguments are checked before the old
// session is closed, so a refused call leaves that session as it was.
bool CFTPTool::LogOnToServer(const char* host, int port, const char* user, const char* password) {
  if (host == nullptr || user == nullptr || password == nullptr || !*host || !*user || !*password) {
    Err("error: empty host, user or password");
    return false;
  }
  // A line break inside a name would end the USER line and start a second command. The lengths
  // keep the copies below from being cut.
  if (!zuftp::SafeArgument(user) || !zuftp::SafeArgument(password) ||
      strlen(user) >= sizeof(m_host_info.user) || strlen(password) >= sizeof(m_host_info.password)) {
    Err("error: user or password refused");
    return false;
  }
  CloseControl();
  memset(&m_host_info, 0, sizeof(m_host_info));
  snprintf(m_host_info.user, sizeof(m_host_info.user), "%s", user);
  snprintf(m_host_info.password, sizeof(m_host_info.password), "%s", password);
  m_host_info.s_in.sin_family = AF_INET;
  m_host_info.s_in.sin_port = htons(static_cast<uint16_t>(port == 0 ? 21 : port));
  // The host has to be a numeric IPv4 address; no name lookup takes place.
  m_host_info.s_in.sin_addr.s_addr = inet_addr(host);
  int sock = ConnectBounded(m_host_info.s_in);
  if (sock < 0) {
    Err("Unable to connect to remote host (%s)", host);
    return false;
  }
  control_sock = sock;
  // The greeting comes without a command.
  if (FTPcommand(nullptr) != 220) {
    Err("err: %s error code: %d", Text().c_str(), retCommand);
    CloseControl();
    return false;
  }
  char line[128];
  snprintf(line, sizeof(line), "USER %s", user);
  int code = FTPcommand(line);
  bool in = false;
  // 230 means that no password is needed, and 220 is accepted in the same way; 331 asks for the
  // password.
  if (code == 230 || code == 220) {
    in = true;
  } else if (code == 331) {
    snprintf(line, sizeof(line), "PASS %s", password);
    if (FTPcommand(line) == 230) {
      in = true;
    } else {
      Err("PASS error: %s error code: %d", Text().c_str(), retCommand);
    }
  } else {
    Err("USER error: %s", Text().c_str());
  }
  if (!in) {
    CloseControl();
    return false;
  }
  // Binary mode keeps the bytes unchanged, which the size arithmetic in DownLoad relies on. A
  // refusal only leaves an error text; the login still counts as successful.
  if (FTPcommand("TYPE I") != 200) Err("TYPE error: %s error code: %d", Text().c_str(), retCommand);
  m_loggedIn = true;
  return true;
}

// The reply to QUIT is read but its code is ignored, as the connection is closed in either case.
void CFTPTool::LogOffServer() {
  if (!m_loggedIn) return;
  FTPcommand("QUIT");
  CloseControl();
}

// Has to run before STOR or RETR, since in passive mode the client opens the data connection the
// transfer will use. The caller owns the returned socket.
int CFTPTool::OpenData() {
  if (FTPcommand("PASV") != 227) {
    Err("PASV error: %s error code: %d", Text().c_str(), retCommand);
    return -1;
  }
  int port = 0;
  if (!zuftp::ParsePasvPort(m_reply, &port)) {
    Err("PASV error: %s error code: %d", Text().c_str(), retCommand);
    return -1;
  }
  // Only the port is taken from the reply; the address is the control connection's. A server that
  // announces an internal address is therefore still reached.
  struct sockaddr_in to = m_host_info.s_in;
  to.sin_port = htons(static_cast<uint16_t>(port));
  int sock = ConnectBounded(to);
  if (sock < 0) {
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &to.sin_addr, ip, sizeof(ip));
    Err("Unable to connect to remote host (%s)", ip);
    return -1;
  }
  return sock;
}

// Opens the local file before sending anything, so a missing file costs no command. Then come
// PASV, ALLO, STOR, the data and the final reply, in that order.
bool CFTPTool::UpLoad(const char* remote, const char* local) {
  if (control_sock < 0 || remote == nullptr || local == nullptr) {
    Err("error: not logged in or no name");
    return false;
  }
  // 1000 characters plus the command word and terminator fit the 1100-byte line, so no name is
  // sent cut short.
  if (!zuftp::SafeArgument(remote) || strlen(remote) > 1000) {
    Err("error: remote name refused");
    return false;
  }
  if (strcmp(local, "-") == 0) {
    Err("can't open file %s", local);
    return false;
  }
  UniqueFd file(open(local, O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    Err("can't open file %s", local);
    return false;
  }
  struct stat st;
  if (fstat(file.Get(), &st) != 0) {
    Err("can't open file %s", local);
    return false;
  }
  UniqueFd data(OpenData());
  if (data.Get() < 0) return false;
  char line[1100];
  snprintf(line, sizeof(line), "ALLO %llu", static_cast<unsigned long long>(st.st_size));
  int code = FTPcommand(line);
  if (code != 200 && code != 202) {
    Err("ALLO error: %s error code: %d", Text().c_str(), retCommand);
    return false;
  }
  snprintf(line, sizeof(line), "STOR %s", remote);
  code = FTPcommand(line);
  // 125 and 150 both announce the start of the transfer; the final reply follows after the data.
  if (code != 125 && code != 150) {
    Err("STOR error: %s error code: %d", Text().c_str(), retCommand);
    return false;
  }
  char buf[kBlock];
  for (;;) {
    ssize_t n = read(file.Get(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n < 0 || !SendAll(data.Get(), buf, static_cast<size_t>(n))) {
      Err("SEND: copy file EOF error");
      data.Reset();
      DrainReplyAfterFailure();
      return false;
    }
  }
  // Closing the data socket is what tells the server that the file has ended. If it stayed open,
  // the 226 read next would not come before the time-out.
  data.Reset();
  file.Reset();
  if (ReadReply() != 226) {
    Err("error: %s", Text().c_str());
    return false;
  }
  return true;
}

// Continues a partial local file when the server tells the size. With 1000 bytes here and 5000
// there it sends REST 1000, appends and expects 4000 more. A name of "-" writes to standard output
// without checks or resuming.
bool CFTPTool::DownLoad(const char* remote, const char* local, bool failIfExists) {
  if (control_sock < 0 || remote == nullptr || local == nullptr) {
    Err("error: not logged in or no name");
    return false;
  }
  if (!zuftp::SafeArgument(remote) || strlen(remote) > 1000) {
    Err("error: remote name refused");
    return false;
  }
  const bool toStdout = strcmp(local, "-") == 0;
  if (failIfExists && !toStdout && access(local, F_OK) == 0) {
    Err("%s already be exist", local);
    return false;
  }
  UniqueFd data(OpenData());
  if (data.Get() < 0) return false;
  char line[1100];
  snprintf(line, sizeof(line), "SIZE %s", remote);
  bool sizeKnown = false;
  unsigned long long remoteSize = 0;
  // A server that doesn't answer 213 leaves the size unknown; the file is then fetched from the
  // start until the connection ends.
  if (FTPcommand(line) == 213) {
    if (!zuftp::ParseSize(Text(), &remoteSize)) {
      Err("SIZE error: %s", Text().c_str());
      return false;
    }
    sizeKnown = true;
  }
  unsigned long long start = 0;
  if (!toStdout) {
    // The size of the file that will be written: through a link that is the target's, never
    // the link's own length.
    struct stat st;
    if (stat(local, &st) == 0) {
      unsigned long long have = static_cast<unsigned long long>(st.st_size);
      if (sizeKnown) {
        // A local file of the same or greater size is refused even without failIfExists: there is
        // nothing to append. This includes two empty files.
        if (have >= remoteSize) {
          Err("%s already be exist", local);
          return false;
        }
        start = have;
      }
    } else if (errno != ENOENT) {
      Err("can't lstat %s", local);
      return false;
    }
  }
  if (start > 0) {
    snprintf(line, sizeof(line), "REST %lld", static_cast<long long>(start));
    // When REST is refused the server will send from the beginning, so start goes back to 0 and
    // the local file is truncated instead of appended to.
    if (FTPcommand(line) != 350) start = 0;
  }
  snprintf(line, sizeof(line), "RETR %s", remote);
  int code = FTPcommand(line);
  if (code != 125 && code != 150) {
    Err("RETR error: %s error code: %d", Text().c_str(), retCommand);
    return false;
  }
  UniqueFd file;
  // Standard output is used as a plain number and not put into file, so it isn't closed at the
  // end.
  int out = 1;
  if (!toStdout) {
    // The file is opened only after the server accepted RETR; a refused RETR thus doesn't empty an
    // existing file.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (start > 0 ? O_APPEND : O_TRUNC);
    file.Reset(open(local, flags, 0666));
    if (file.Get() < 0) {
      Err("can't open file %s", local);
      data.Reset();
      DrainReplyAfterFailure();
      return false;
    }
    out = file.Get();
    // Appending goes on from the end of the file as it is now: it must still have the size
    // the resume offset was taken from.
    struct stat st;
    if (start > 0 && (fstat(out, &st) != 0 || static_cast<unsigned long long>(st.st_size) != start)) {
      Err("can't open file %s", local);
      data.Reset();
      file.Reset();
      DrainReplyAfterFailure();
      return false;
    }
  }
  char buf[kBlock];
  // start is below remoteSize whenever it isn't 0, so the difference can't wrap.
  unsigned long long left = sizeKnown ? remoteSize - start : 0;
  bool ok = true;
  for (;;) {
    if (sizeKnown && left == 0) break;
    size_t want = sizeof(buf);
    // Asks for no more than is still due, so the local file can't grow past the announced size.
    if (sizeKnown && left < want) want = static_cast<size_t>(left);
    ssize_t n = read(data.Get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      // With a known size an early end is an error; otherwise it is the normal end of the file.
      if (sizeKnown) {
        Err("copy file size error");
        ok = false;
      }
      break;
    }
    if (n < 0 || !WriteAll(out, buf, static_cast<size_t>(n))) {
      Err(sizeKnown ? "copy file size error" : "copy file eof error");
      ok = false;
      break;
    }
    if (sizeKnown) left -= static_cast<unsigned long long>(n);
  }
  data.Reset();
  file.Reset();
  if (!ok) {
    DrainReplyAfterFailure();
    return false;
  }
  if (ReadReply() != 226) {
    Err("ftp error: %s", Text().c_str());
    return false;
  }
  return true;
}

// Codes up to 400 count as success, so 331 passes and 550 fails. One reply is read, so the command
// must not be one that brings a second reply after a transfer.
bool CFTPTool::Command(const char* text) {
  if (text == nullptr || control_sock < 0) {
    Err("error: not logged in or no command");
    return false;
  }
  if (!zuftp::SafeArgument(text) || strlen(text) > 1000) {
    Err("error: command refused");
    return false;
  }
  int code = FTPcommand(text);
  if (code >= 0 && code < 401) return true;
  // For a lost connection the code is -1 and the text already set by FTPcommand is kept.
  if (code >= 0) Err("%s fail: %s error code: %d", text, Text().c_str(), code);
  return false;
}

bool CFTPTool::SetFindDir(const char* dir) {
  m_err_buf[0] = 0;
  if (dir == nullptr) {
    Err("Null directory!");
    return false;
  }
  if (!zuftp::SafeArgument(dir) || strlen(dir) > 1000) {
    Err("error: directory refused");
    return false;
  }
  char line[1100];
  snprintf(line, sizeof(line), "CWD %s", dir);
  // Without a connection FTPcommand returns -1, which this test covers too.
  if (FTPcommand(line) != 250) {
    Err("SetFindDir fail: %s error code: %d", Text().c_str(), retCommand);
    return false;
  }
  return true;
}

CZUFTPTool::CZUFTPTool() : m_pManager(new CFTPTool()) {}
// Closes a connection that is still open without sending QUIT; LogOut is the orderly way.
CZUFTPTool::~CZUFTPTool() { delete m_pManager; }
bool CZUFTPTool::LogIn(const char* h, int p, const char* u, const char* pw) {
  return m_pManager->LogOnToServer(h, p, u, pw);
}
void CZUFTPTool::LogOut() { m_pManager->LogOffServer(); }
bool CZUFTPTool::UpLoad(const char* r, const char* l) { return m_pManager->UpLoad(r, l); }
bool CZUFTPTool::DownLoad(const char* r, const char* l, bool f) {
  return m_pManager->DownLoad(r, l, f);
}
bool CZUFTPTool::Command(const char* c) { return m_pManager->Command(c); }
bool CZUFTPTool::SetFindDir(const char* d) { return m_pManager->SetFindDir(d); }
const char* CZUFTPTool::GetLastError() const { return m_pManager->LastError(); }

namespace {
CZUFTPTool* T(void* h) { return static_cast<CZUFTPTool*>(h); }
}  // namespace

void* zuFtpToolCreate(void) { return new (std::nothrow) CZUFTPTool(); }
// Deleting a null pointer does nothing, so a null handle is accepted.
void zuFtpToolDestory(void* handle) { delete T(handle); }
bool zuFtpLogIn(void* handle, const char* szHostName, int nHostPort, const char* szUserName,
                const char* szPassword) {
  // The null test comes first, so a null handle gives false without touching the object; the
  // wrappers below do the same.
  return handle != nullptr && T(handle)->LogIn(szHostName, nHostPort, szUserName, szPassword);
}
void zuFtpLogOut(void* handle) {
  if (handle != nullptr) T(handle)->LogOut();
}
bool zuFtpUpLoad(void* handle, const char* szFtpFile, const char* szLocalFile) {
  return handle != nullptr && T(handle)->UpLoad(szFtpFile, szLocalFile);
}
bool zuFtpDownLoad(void* handle, const char* szFtpFile, const char* szLocalFile,
                   bool bFailedIfExists) {
  return handle != nullptr && T(handle)->DownLoad(szFtpFile, szLocalFile, bFailedIfExists);
}
bool zuFtpDownLoadInBuffer(void*, const char*, void**, unsigned long long, unsigned long long*) {
  return false;
}
bool zuFtpCommand(void* handle, const char* szCommand) {
  return handle != nullptr && T(handle)->Command(szCommand);
}
bool zuFtpSetFindDir(void* handle, const char* szDirName) {
  return handle != nullptr && T(handle)->SetFindDir(szDirName);
}
bool zuFtpFindFile(void*, const char*) { return false; }
bool zuFtpFindNextFiles(void*) { return false; }
int zuFtpGetFileName(void*, char*) { return 0; }
// The text lies inside the object: the next failing call overwrites it, and it is gone after
// zuFtpToolDestory.
const char* zuFtpGetLastError(void* handle) {
  return handle != nullptr ? T(handle)->GetLastError() : nullptr;
}
