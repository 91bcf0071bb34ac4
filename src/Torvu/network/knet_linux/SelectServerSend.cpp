// Sending on a KNet connection: frames queued per connection and written without blocking,
// counted in the connection's send account until written.

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <new>

#include "network/knet_linux/KNetDeps.h"
#include "network/knet_linux/KNetLog.h"
#include "network/knet_linux/SelectServer.h"

using zuknet::kClosedSocket;

namespace {
// Bytes offered to the socket in one send: large bodies go in few calls, each of which the
// socket takes only as far as it has room (a send never waits).
const unsigned long kSendPiece = 1048576;
}  // namespace

void CSelectServer::FlushOut(CIOCPContext* c) {
  const uint32_t s = c->s.load();
  while (!c->out.empty()) {
    if (s == kClosedSocket || c->bOutBroken) return;
    CIOCPContext::OutFrame& f = c->out.front();
    const unsigned long total = zuknet::kHeadSize + f.len;
    const char* p;
    unsigned long n;
    if (f.done < zuknet::kHeadSize) {
      p = reinterpret_cast<const char*>(f.head) + f.done;
      n = zuknet::kHeadSize - f.done;
    } else {
      unsigned long at = f.done - zuknet::kHeadSize;
      p = f.data.get() + at;
      n = f.len - at < kSendPiece ? f.len - at : kSendPiece;
    }
    // Everything but the last bytes waiting goes with MSG_MORE, so a frame leaves in full
    // segments and its end is pushed at once (the sockets run without Nagle's delay).
    const bool more = f.done + n < total || c->out.size() > 1;
    ssize_t r =
        send(static_cast<int>(s), p, n, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // The connection stays open until the receive path notices; its output is lost.
      m_nPendingOutFrames.fetch_sub(static_cast<int>(c->out.size()));
      for (const CIOCPContext::OutFrame& of : c->out)
        c->sendAccount.Done(zuknet::kHeadSize + of.len - of.done);
      c->out.clear();
      c->nOutBytes.store(0);
      c->bOutBroken = true;
      return;
    }
    f.done += static_cast<unsigned long>(r);
    c->nOutBytes.fetch_sub(static_cast<uint64_t>(r));
    c->sendAccount.Done(static_cast<uint64_t>(r));
    c->nOutWritten.fetch_add(static_cast<uint64_t>(r));
    c->nOutProgressMs.store(zuknet::NowMs());
    StampActivity(c);
    if (f.done >= total) {
      c->nOutSeqDone = f.seq;
      f.data.reset();  // the last copy written gives the block back
      c->out.pop_front();
      m_nPendingOutFrames.fetch_sub(1);
    }
  }
}

int CSelectServer::QueueFrame(CIOCPContext* c, zuknet::SendBody body, unsigned long nLen,
                              int bNetSequence, uint64_t* pSeq, Admission admission) {
  if (c == nullptr) return 0;
  const uint64_t bytes = zuknet::kHeadSize + nLen;
  // A counted send that is refused here is uncounted, whatever the reason.
  struct Uncount {
    CIOCPContext* c;
    uint64_t bytes;
    bool armed;
    ~Uncount() {
      if (armed) c->sendAccount.Done(bytes);
    }
  } uncount{c, bytes, admission == kCounted};
  if (!body && nLen > 0) return 0;
  if (nLen > zuknet::kMaxBody) return 0;  // no peer accepts it; a longer one would wrap the head
  const uint32_t s = c->s.load();
  if (s == kClosedSocket) return 0;
  if (m_nPort < 0 && zuknet::IsSaveData() == 1) {
    if (!zuknet::SaveSendData(s, body.get(), nLen)) return 0;
  }
  const zuknet::CoreSettings& cfg = zuknet::Settings();
  std::lock_guard<std::mutex> g(c->outLock);
  if (c->bOutBroken) return 0;
  if (admission == kWithinBound) {
    if (!c->sendAccount.TryAccept(bytes, cfg.nMaxQueuedBytes, zuknet::ProcessSendBudget()))
      return 0;
    uncount.armed = true;
  }
  uncount.armed = false;  // from here on the frame is written or dropped with the output
  CIOCPContext::OutFrame f;
  zuknet::BuildHead(static_cast<uint32_t>(nLen), bNetSequence != 0, f.head);
  f.data = std::move(body);
  f.len = nLen;
  f.done = 0;
  f.seq = ++c->nOutSeqQueued;
  if (pSeq) *pSeq = f.seq;
  if (c->out.empty()) c->nOutProgressMs.store(zuknet::NowMs());
  c->out.push_back(std::move(f));
  c->nOutBytes.fetch_add(bytes);
  m_nPendingOutFrames.fetch_add(1);
  FlushOut(c);
  if (c->nOutBytes.load() > 0) WakeWorker();  // watched for writability from the next round
  return 1;
}

bool CSelectServer::CountSend(CIOCPContext* c, unsigned long nLen) {
  const zuknet::CoreSettings& cfg = zuknet::Settings();
  const uint64_t bytes = zuknet::kHeadSize + nLen;
  const uint64_t process = zuknet::ProcessSendBudget();
  if (c->sendAccount.TryAccept(bytes, cfg.nMaxQueuedBytes, process)) return true;
  // Past its bound a connection takes more only while its peer keeps taking bytes, and never
  // more than nHeldFactor times the bound: the send is refused at once instead, so a peer that
  // keeps reading is never ended for what it was sent.
  const uint64_t since = c->nOutProgressMs.load(), now = zuknet::NowMs();
  if (now >= since && now - since >= static_cast<uint64_t>(cfg.nFullIdleMs)) return false;
  return c->sendAccount.TryAccept(
      bytes, cfg.nMaxQueuedBytes * static_cast<uint64_t>(cfg.nHeldFactor), process);
}

void CSelectServer::UncountSend(CIOCPContext* c, unsigned long nLen) {
  c->sendAccount.Done(zuknet::kHeadSize + nLen);
}

int CSelectServer::SendFrame(CIOCPContext* c, const char* pData, unsigned long nLen,
                             int bNetSequence) {
  if (c == nullptr) return 0;
  if (pData == nullptr && nLen > 0) return 0;
  if (nLen > zuknet::kMaxBody) return 0;
  zuknet::SendBody copy = NewSendBody(nLen);
  if (!copy) return 0;
  if (nLen) memcpy(copy.get(), pData, nLen);
  uint64_t seq = 0;
  if (!QueueFrame(c, std::move(copy), nLen, bNetSequence, &seq, kWithinBound)) return 0;
  const uint64_t bound = static_cast<uint64_t>(zuknet::Settings().nStallCloseMs);
  for (;;) {
    uint32_t s;
    {
      std::lock_guard<std::mutex> g(c->outLock);
      if (c->nOutSeqDone >= seq) return 1;
      if (c->bOutBroken) return 0;
      FlushOut(c);
      if (c->nOutSeqDone >= seq) return 1;
      if (c->bOutBroken) return 0;
      uint64_t since = c->nOutProgressMs.load(), now = zuknet::NowMs();
      if (now >= since && now - since >= bound) return 0;
      s = c->s.load();
    }
    if (s == kClosedSocket) return 0;
    // The descriptor stays ours while the connection is pinned.
    pollfd p{static_cast<int>(s), POLLOUT, 0};
    poll(&p, 1, 50);
  }
}

int CSelectServer::SendText(unsigned long sIP, unsigned int s, char* pData, int nLen, int bNetSequence) {
  (void)sIP;
  if (nLen < 0) return 0;
  CIOCPContext* c = PinContext(s);
  if (c == nullptr) return 0;
  int r = SendFrame(c, pData, static_cast<unsigned long>(nLen), bNetSequence);
  UnpinContext(c);
  return r;
}
