#ifndef ZU_TORVU_NETWORK_LINUX_ZUFTPTEXT_H
#define ZU_TORVU_NETWORK_LINUX_ZUFTPTEXT_H

// FTP control texts, free of I/O: the reply reader and the PASV and SIZE parsers.

#include <stddef.h>

#include <string>

#include "os/ZuExport.h"

namespace zuftp {

// Reply lines are taken in pieces of at most 509 characters (a longer line arrives in
// pieces); a piece that begins with a digit and has a space as its fourth character ends
// the reply ("220-" lines continue it).
class CReplyReader {
 public:
  // Adds received bytes.
  void Feed(const char* data, size_t n);
  // The next final reply line: its code (atoi) and the line without "\r\n". False when
  // more bytes are needed.
  bool Next(int* code, std::string* line);
  void Clear() { m_buf.clear(); }

 private:
  std::string m_buf;
};

// The text after the code and its space ("" for shorter lines).
std::string ReplyText(const std::string& line);
// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" (or without brackets, or with a "." after
// them): p1 and p2 are the numbers after the last two commas, each 0-255. False otherwise.
bool ParsePasvPort(const std::string& line, int* port);
// "213 <decimal size>": the digits, optional blanks around them, nothing else.
bool ParseSize(const std::string& text, unsigned long long* size);
// The client's time limit in ms (30,000 unless changed): the longest wait for one whole
// reply, for one connect, and for one read or write of the data connection. Tests shorten it.
int IoTimeoutMs();
void SetIoTimeoutMs(int ms);

// A text that may go on the control connection (no CR or LF; null is refused).
bool SafeArgument(const char* text);

}  // namespace zuftp

#endif
