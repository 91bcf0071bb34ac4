// Raw Ethernet endpoint: one AF_PACKET socket bound to an EtherType, sending on every active
// card and receiving frames of other hosts.

#include "network/ZuEthernet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ZuInternal.h"
#include "network/linux/ZuEthernetCards.h"
#include "network/linux/ZuNetPackets.h"
#include "os/ZuSeams.h"
#include "time/ZuTime.h"

namespace {

// Callers that pass an errbuf must give it at least this many bytes, because SetErr writes up to
// 63 characters and a terminator.
const int kErrBuf = 64;

void SetErr(char* errbuf, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetErr(char* errbuf, const char* format, ...) {
  if (errbuf == nullptr) return;
  va_list args;
  va_start(args, format);
  vsnprintf(errbuf, kErrBuf, format, args);
  va_end(args);
}

ENetHandle* H(HETHERNET hand) { return static_cast<ENetHandle*>(hand); }

using zu::internal::NowMs;

}  // namespace

namespace zuethernet {

int ActiveCardNames(char names[][IFNAMSIZ], int maxNames) {
  // NR > 2 skips the two heading lines. For a row starting "eth0: 5120", $2 is 5120, so $1 is
  // printed and the second awk cuts its colon, leaving "eth0".
  std::string command = "cat " + zuRootPath("/proc/net/dev") +
                        " | awk '{if($2>0 && NR > 2) print $1}'|awk -F ':' '{print $1}'|grep -v lo";
  FILE* fp = zuRunPopen(command.c_str(), "r");
  if (fp == nullptr) return 0;
  char text[1025];
  size_t n = fread(text, 1, 1024, fp);
  char sink[256];
  // Reads the pipeline to its end, so that its commands don't die on a broken pipe when the output
  // is longer than text.
  while (fread(sink, 1, sizeof(sink), fp) > 0) {
  }
  zuRunPclose(fp);
  // n is at most 1024, so the terminator fits into the extra byte; no output gives an empty string
  // and a count of 0.
  text[n] = 0;
  int count = 0;
  char* save = nullptr;
  for (char* word = strtok_r(text, " \t\r\n", &save); word != nullptr && count < maxNames;
       word = strtok_r(nullptr, " \t\r\n", &save)) {
    if (strlen(word) >= IFNAMSIZ) continue;  // no interface has such a name
    snprintf(names[count], IFNAMSIZ, "%s", word);
    ++count;
  }
  return count;
}

}  // namespace zuethernet

// Builds the handle in steps and returns it only when each card found has its name, index and MAC.
// One card that can't be queried makes the whole call fail.
HETHERNET zuEthernetCreate(unsigned int type, char* errbuf) {
  // The protocol number goes to the kernel as 16 bits; without this test the cast below would turn
  // 0x10800 into 0x0800.
  if (type >= 0x10000) {
    SetErr(errbuf, "type value too big");
    return nullptr;
  }
  // Both owners let go only when the handle is complete; every failure releases them.
  std::unique_ptr<ENetHandle, void (*)(void*)> h(
      static_cast<ENetHandle*>(calloc(1, sizeof(ENetHandle))), free);
  if (!h) {
    SetErr(errbuf, "malloc error");
    return nullptr;
  }
  h->protoType = type;
  zu::internal::UniqueFd sock(
      socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(static_cast<uint16_t>(type))));
  if (!sock.Valid()) {
    SetErr(errbuf, "socket error:%s", strerror(errno));
    return nullptr;
  }
  // The handle only borrows the descriptor here; sock still owns it and closes it on the error
  // returns below.
  h->sock = sock.Get();
  // Eight is also the size of the own arrays in zuEthernetRecvData and zuEthPacketFromMe, so the
  // three have to change together.
  char names[8][IFNAMSIZ];
  int count = zuethernet::ActiveCardNames(names, 8);
  if (count == 0) {
    SetErr(errbuf, "no active netcard but only loop");
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, IFNAMSIZ, "%.15s", names[i]);
    NetCardInfo& card = h->netCards[i];
    snprintf(card.cardname, sizeof(card.cardname), "%.15s", names[i]);
    if (ioctl(h->sock, SIOCGIFINDEX, &ifr) != 0) {
      SetErr(errbuf, "%s", strerror(errno));
      return nullptr;
    }
    // The ioctl results share one union in ifreq, so the index must be copied before the next
    // request overwrites it. ifr_name lies outside the union and stays usable.
    card.index = ifr.ifr_ifindex;
    if (ioctl(h->sock, SIOCGIFHWADDR, &ifr) != 0) {
      SetErr(errbuf, "%s", strerror(errno));
      return nullptr;
    }
    memcpy(card.mac, ifr.ifr_hwaddr.sa_data, 6);
  }
  h->cardsCount = count;
  // From here the handle owns the descriptor, and zuEthernetDestory is what closes it.
  sock.Release();
  return h.release();
}

// Clears the caller's variable as well, so a second call with the same variable does nothing.
void zuEthernetDestory(HETHERNET* hand) {
  if (hand == nullptr || *hand == nullptr) return;
  ENetHandle* h = H(*hand);
  if (h->sock >= 0) close(h->sock);
  free(h);
  *hand = nullptr;
}

// Sends the data once per matching card; a null srcmac matches each card. The result is 1 when at
// least one card took the frame, so errbuf can hold another card's error even then.
int zuEthernetSendData(HETHERNET hand, const unsigned char* srcmac, const unsigned char* dstmac,
                       const char* data, int datalen, char* errbuf) {
  if (hand == nullptr || datalen < 1) {
    SetErr(errbuf, "send param error");
    return 0;
  }
  if (datalen > zunetpkt::kEthMaxPayload) {
    SetErr(errbuf, "send data too long(range:1-1486)");
    return 0;
  }
  ENetHandle* h = H(hand);
  unsigned char frame[zunetpkt::kEthFrame];
  int sent = 0;
  bool matched = false;
  for (int i = 0; i < h->cardsCount; ++i) {
    const NetCardInfo& card = h->netCards[i];
    if (srcmac != nullptr && memcmp(srcmac, card.mac, 6) != 0) continue;
    matched = true;
    // The frame is rebuilt for each card because its source address is that card's MAC.
    int len = zunetpkt::BuildFrame(frame, dstmac, card.mac, h->protoType, data, datalen);
    struct sockaddr_ll to;
    memset(&to, 0, sizeof(to));
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(static_cast<uint16_t>(h->protoType));
    // One socket serves all cards; the index selects the card this frame leaves by.
    to.sll_ifindex = card.index;
    to.sll_halen = 6;
    memcpy(to.sll_addr, frame, 6);
    ssize_t w = sendto(h->sock, frame, static_cast<size_t>(len), MSG_NOSIGNAL,
                       reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
    if (w < 1) {
      SetErr(errbuf, "send error,%s", strerror(errno));
    } else {
      ++sent;
    }
  }
  if (!matched) SetErr(errbuf, "no such macaddr, or it's inactive");
  return sent > 0 ? 1 : 0;
}

// On entry *datalen is the room in data, on success the payload length. A timeout of zero or less
// still polls once without waiting.
int zuEthernetRecvData(HETHERNET hand, unsigned char* srcmac, char* data, int* datalen,
                       char* errbuf, int timeout) {
  if (hand == nullptr || data == nullptr || datalen == nullptr || *datalen < 1) {
    SetErr(errbuf, "recv param error");
    return 0;
  }
  ENetHandle* h = H(hand);
  if (h->cardsCount < 1) {
    SetErr(errbuf, "no active netcard");
    return 0;
  }
  unsigned char own[8][6];
  for (int i = 0; i < h->cardsCount; ++i) memcpy(own[i], h->netCards[i].mac, 6);
  const unsigned long long deadline = NowMs() + static_cast<unsigned long long>(timeout > 0 ? timeout : 0);
  unsigned char frame[zunetpkt::kEthFrame];
  for (;;) {
    // The deadline is checked after every frame, so a stream of ignored frames ends too.
    unsigned long long now = NowMs();
    // The subtraction is unsigned, so a deadline already passed must be caught first or it would
    // wrap to a huge wait. With 200 ms left, poll waits 200.
    int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    struct pollfd p = {h->sock, POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) {
      SetErr(errbuf, "recv error,%s", strerror(errno));
      return 0;
    }
    if (ready <= 0) {
      if (ready == 0 || NowMs() >= deadline) {
        SetErr(errbuf, "recv timeout");
        return 0;
      }
      continue;
    }
    // poll can report a frame that is gone by now; MSG_DONTWAIT then gives EAGAIN and the loop
    // polls again instead of blocking past the deadline.
    ssize_t n = recv(h->sock, frame, sizeof(frame), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      SetErr(errbuf, "recv error,%s", strerror(errno));
      return 0;
    }
    zunetpkt::FrameVerdict v = zunetpkt::CheckFrame(frame, static_cast<int>(n), h->protoType,
                                                    own, h->cardsCount, *datalen);
    // The frame has already been taken from the socket, so a retry with the larger buffer gets a
    // later frame, not this one.
    if (v == zunetpkt::kFrameTooLarge) {
      SetErr(errbuf, "buf length is %d,need at least %d", *datalen,
             static_cast<int>(n) - zunetpkt::kEthHeader);
      return 0;
    }
    if (v == zunetpkt::kFrameAccept) {
      int len = static_cast<int>(n) - zunetpkt::kEthHeader;
      memcpy(data, frame + zunetpkt::kEthHeader, static_cast<size_t>(len));
      *datalen = len;
      // Bytes 6 to 11 of an Ethernet frame are the sender's address.
      if (srcmac != nullptr) memcpy(srcmac, frame + 6, 6);
      return 1;
    }
    if (NowMs() >= deadline) {
      SetErr(errbuf, "recv timeout");
      return 0;
    }
  }
}

// The packet comes without a length, so the caller must pass a frame that starts at its Ethernet
// header and holds at least that header.
bool zuEthPacketFromMe(HETHERNET hand, const char* packet) {
  if (hand == nullptr || packet == nullptr) return false;
  ENetHandle* h = H(hand);
  unsigned char own[8][6];
  for (int i = 0; i < h->cardsCount; ++i) memcpy(own[i], h->netCards[i].mac, 6);
  return zunetpkt::FromOwn(reinterpret_cast<const unsigned char*>(packet), own, h->cardsCount);
}
