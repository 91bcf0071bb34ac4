/*
 * Turns frame header fields into bytes and back: category numbers to texts, prefix words in either
 * byte order, fixed-width text fields, and message ids. Readers accept a prefix word in network or
 * host order, while the writer emits only network order. Text fields may fill their whole width
 * without a NUL when read, but are cut and terminated when written. The message counter and the
 * scratch buffer with its mutex are shared by all callers in the process.
 */
#include "NetProtocol/RazFrame.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "ZuInternal.h"
#include "os/ZuOs.h"
#include "os/ZuSync.h"
#include "time/ZuTime.h"

namespace {
// The index is the category number, so the order matters; the loop and the range check below both
// rely on there being exactly four entries.
const char* const kCategoryTexts[] = {"request", "notice", "statusfeedback", "datafeedback"};

std::atomic<uint64_t> g_msgNumber{0};

// At most width - 1 bytes and a NUL, the rest of the field cleared.
void CopyText(char* field, size_t width, const std::string& text) {
  zu::internal::CopyField(field, width, text.c_str());
}
}  // namespace

int RazCategoryFromText(const char* text) {
  if (text == nullptr) return -1;
  for (int i = 0; i < 4; ++i) {
    if (strcmp(text, kCategoryTexts[i]) == 0) return i;
  }
  return -1;
}

const char* RazCategoryText(int category) {
  return category >= 0 && category < 4 ? kCategoryTexts[category] : nullptr;
}

// Copies through memcpy because the frame pointer need not be aligned. On a little-endian host the
// bytes 00 00 00 01 give 1 as network order and 16777216 as host order.
void RazPrefixWord(const char* frame, int index, int32_t* asNetwork, int32_t* asHost) {
  uint32_t raw;
  memcpy(&raw, frame + 4 * index, 4);
  *asHost = static_cast<int32_t>(raw);
  *asNetwork = static_cast<int32_t>(ntohl(raw));
}

bool RazPrefixIn(const char* frame, int index, int32_t lo, int32_t hi) {
  int32_t net, host;
  RazPrefixWord(frame, index, &net, &host);
  return (net >= lo && net <= hi) || (host >= lo && host <= hi);
}

// The order of the tests does not matter: 1 or 2 read in the wrong byte order becomes a huge
// number, and 0 is the same both ways, so no word matches two of them.
int RazPackTypeOf(const char* frame) {
  if (RazPrefixIn(frame, 1, 1, 1)) return 1;
  if (RazPrefixIn(frame, 1, 0, 0)) return 0;
  if (RazPrefixIn(frame, 1, 2, 2)) return 2;
  return -1;
}

void RazWritePrefix(char* frame, int32_t version, int32_t packType) {
  const uint32_t v = htonl(static_cast<uint32_t>(version));
  const uint32_t p = htonl(static_cast<uint32_t>(packType));
  memcpy(frame, &v, 4);
  memcpy(frame + 4, &p, 4);
}

// When memchr finds no NUL the field is full, and exactly width bytes are taken.
std::string RazHeaderField(const char* field, size_t width) {
  const void* end = memchr(field, 0, width);
  return std::string(field, end ? static_cast<const char*>(end) - field : width);
}

void RazCopyHeaderField(char* out, size_t outSize, const char* field, size_t width) {
  if (out == nullptr || outSize == 0) return;
  // Going through a string gives the copy a terminated source even when the field itself has no
  // NUL.
  CopyText(out, outSize, RazHeaderField(field, width));
}

// Empty optional texts are skipped, not cleared, so a header that was not zeroed would keep its
// old bytes there.
void RazFillDispatch(ProtocolDispatchLayer* header, const std::string& id,
                     const std::string& command, const char* category,
                     const std::string& contentStructName, const std::string& source,
                     const std::string& destination) {
  CopyText(header->szMsgID, sizeof(header->szMsgID), id);
  CopyText(header->szCommand, sizeof(header->szCommand), command);
  CopyText(header->szCategory, sizeof(header->szCategory), category ? category : "");
  if (!contentStructName.empty()) {
    CopyText(header->szContentStructName, sizeof(header->szContentStructName), contentStructName);
  }
  if (!source.empty()) CopyText(header->szSource, sizeof(header->szSource), source);
  if (!destination.empty()) {
    CopyText(header->szDestination, sizeof(header->szDestination), destination);
  }
}

void RazMakeLocalId(char* out, size_t size) {
  ZuSystemTime now;
  zuGetLocalTime(&now);
  // The time is written first as the fallback, so every failure below leaves a usable id.
  // 09:05:07.042 becomes "090507042".
  snprintf(out, size, "%02d%02d%02d%03d", now.wHour, now.wMinute, now.wSecond,
           now.wMilliseconds);
  // The socket only serves as a handle for the ioctl; nothing is sent on it.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  char buf[8192];
  struct ifconf ifc;
  ifc.ifc_len = sizeof(buf);
  ifc.ifc_buf = buf;
  // The kernel sets ifc_len to the bytes it filled in, from which the entry count follows.
  if (ioctl(fd, SIOCGIFCONF, &ifc) == 0) {
    // struct ifreq is 32 bytes on the 32-bit target and 40 on x86_64: step by its size.
    const size_t count = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < count; ++i) {
      struct ifreq req;
      memcpy(&req, buf + i * sizeof(struct ifreq), sizeof(req));
      if (req.ifr_addr.sa_family != AF_INET) continue;
      struct sockaddr_in addr;
      memcpy(&addr, &req.ifr_addr, sizeof(addr));
      char text[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
      if (strcmp(text, "127.0.0.1") != 0) {
        snprintf(out, size, "%s", text);
        break;
      }
    }
  }
  close(fd);
}

// Relaxed order is enough: callers need distinct numbers, not ordering of other memory.
uint64_t RazNextMsgNumber() { return g_msgNumber.fetch_add(1, std::memory_order_relaxed); }

// Seven digits is a minimum width: 42 prints as 0000042, while a longer number is printed in full.
void RazFormatMsgId(char* out, size_t size, const char* localId, uint64_t number) {
  ZuSystemTime now;
  zuGetLocalTime(&now);
  snprintf(out, size, "%s-%04d%02d%02d%02d%02d%02d%03d-%07llu", localId ? localId : "",
           now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
           now.wMilliseconds, static_cast<unsigned long long>(number));
}

namespace {
std::once_flag g_scratchOnce;
char* g_scratch = nullptr;
HZUMutex g_scratchLock = nullptr;
}  // namespace

// Creation is tried once per process, so a failed malloc or mutex makes every later call return
// NULL too. On NULL the mutex is not held, so ReleaseUseBuf belongs only after a non-null result,
// once for each.
char* CIVE_UserDefineMemory::ApplyUseBuf() {
  std::call_once(g_scratchOnce, [] {
    g_scratchLock = zuCreateMutex();
    g_scratch = static_cast<char*>(malloc(kSize));
  });
  if (g_scratch == nullptr || g_scratchLock == nullptr) return nullptr;
  zuLockMutex(g_scratchLock);
  return g_scratch;
}

void CIVE_UserDefineMemory::ReleaseUseBuf() {
  if (g_scratchLock != nullptr) zuUnlockMutex(g_scratchLock);
}
