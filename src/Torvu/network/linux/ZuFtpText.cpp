/*
 * Turns bytes from the control connection into final reply lines and reads numbers out of them.
 * Bytes collect in the reader until Next can take a piece, and the line it returns goes on to the
 * parsers. Results are written only on success. The one state shared by all callers is the atomic
 * time limit.
 */
#include "network/linux/ZuFtpText.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace zuftp {

namespace {
const size_t kPiece = 509;
std::atomic<int> g_ioTimeoutMs(30000);
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void CReplyReader::Feed(const char* data, size_t n) { m_buf.append(data, n); }

bool CReplyReader::Next(int* code, std::string* line) {
  for (;;) {
    size_t nl = m_buf.find('\n');
    size_t take;
    // A newline at index 508 still makes a piece of exactly 509 bytes; one further on leaves the
    // line to be cut.
    if (nl != std::string::npos && nl < kPiece) {
      take = nl + 1;
    } else if (m_buf.size() >= kPiece) {
      take = kPiece;
    } else {
      return false;
    }
    std::string piece = m_buf.substr(0, take);
    m_buf.erase(0, take);
    // Pieces without a digit first and a space fourth are dropped and the search goes on.
    if (piece.size() >= 4 && IsDigit(piece[0]) && piece[3] == ' ') {
      while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.pop_back();
      *code = atoi(piece.c_str());
      *line = piece;
      return true;
    }
  }
}

std::string ReplyText(const std::string& line) { return line.size() > 4 ? line.substr(4) : ""; }

namespace {
// A number of 1 to 3 digits at text[i...], ended by a non-digit or the end.
bool Byte(const std::string& text, size_t i, int* value) {
  // Reading stops after a fourth digit, so v can't overflow, and four digits are refused.
  size_t j = i;
  int v = 0;
  while (j < text.size() && IsDigit(text[j]) && j - i < 4) v = v * 10 + (text[j++] - '0');
  if (j == i || j - i > 3 || v > 255) return false;
  *value = v;
  return true;
}
}  // namespace

bool ParsePasvPort(const std::string& line, int* port) {
  size_t last = line.rfind(',');
  if (last == std::string::npos || last == 0) return false;
  size_t before = line.rfind(',', last - 1);
  if (before == std::string::npos) return false;
  int p1 = 0;
  int p2 = 0;
  if (!Byte(line, before + 1, &p1) || !Byte(line, last + 1, &p2)) return false;
  // p1 must end at the last comma.
  size_t end = before + 1;
  while (end < line.size() && IsDigit(line[end])) ++end;
  // For "...,4,210)" the port is 4 * 256 + 210 = 1234; "4x,210" fails here.
  if (end != last) return false;
  *port = p1 * 256 + p2;
  return true;
}

bool ParseSize(const std::string& text, unsigned long long* size) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  unsigned long long v = 0;
  while (i < text.size() && IsDigit(text[i])) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    // Tested before multiplying, because the product would wrap unnoticed.
    if (v > (~0ull - d) / 10) return false;  // overflow
    v = v * 10 + d;
    ++i;
  }
  if (i == start) return false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  if (i != text.size()) return false;
  *size = v;
  return true;
}

bool SafeArgument(const char* text) {
  return text != nullptr && strpbrk(text, "\r\n") == nullptr;
}

int IoTimeoutMs() { return g_ioTimeoutMs.load(); }
// Zero or less becomes 1, as a zero socket time-out would mean waiting without limit.
void SetIoTimeoutMs(int ms) { g_ioTimeoutMs.store(ms > 0 ? ms : 1); }

}  // namespace zuftp
