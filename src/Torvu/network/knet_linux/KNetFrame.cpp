/*
 * Builds and checks the 8-byte frame head and rebuilds frames from a byte stream. The caller reads
 * up to RecvWant bytes into RecvPtr, then reports them to Advance, which moves from head to body
 * and back only through SetBody and Reset. FeedStream runs that same cycle over a chunk already in
 * memory.
 */
#include "network/knet_linux/KNetFrame.h"

#include <arpa/inet.h>
#include <string.h>

namespace zuknet {

static_assert(sizeof(uint32_t) * 2 == kHeadSize, "the head is two 32-bit words");

void BuildHead(uint32_t nBodyLen, bool bNetOrder, unsigned char* pHead8) {
  // The total counts the head too: a body of 5 bytes gives total 13 and check word 0x1427D254.
  uint32_t total = nBodyLen + kHeadSize;
  uint32_t check = total ^ kCheckXor;
  if (bNetOrder) {
    total = htonl(total);
    check = htonl(check);
  }
  // memcpy because the head may sit at an unaligned address.
  memcpy(pHead8, &total, 4);
  memcpy(pHead8 + 4, &check, 4);
}

HeadCheck ParseHead(const unsigned char* pHead8, uint32_t* pBodyLen) {
  uint32_t total = 0;
  uint32_t check = 0;
  memcpy(&total, pHead8, 4);
  memcpy(&check, pHead8 + 4, 4);
  if ((total ^ kCheckXor) != check) {
    // Both words are swapped together, so the sender's byte order is found from the check word
    // alone and needs no setting.
    total = ntohl(total);
    check = ntohl(check);
    if ((total ^ kCheckXor) != check) return kHeadInvalid;
  }
  // The largest total that passes is 30000008; a total of 3 stops at the first test, before the
  // unsigned subtraction could wrap.
  if (total < kHeadSize || total - kHeadSize > kMaxBody) return kHeadTooLarge;
  if (total == kHeadSize) return kHeadEmpty;
  if (pBodyLen) *pBodyLen = total - kHeadSize;
  return kHeadOk;
}

void CFrameReassembler::Reset() {
  memset(m_head, 0, sizeof(m_head));
  m_nHeadGot = 0;
  m_bInBody = false;
  m_nBodyLen = 0;
  m_nBodyGot = 0;
  // The pointer is dropped, not freed, so the caller must have taken the body over before this.
  m_pBody = nullptr;
}

char* CFrameReassembler::RecvPtr() {
  if (!m_bInBody) return reinterpret_cast<char*>(m_head) + m_nHeadGot;
  return m_pBody ? m_pBody + m_nBodyGot : nullptr;
}

uint32_t CFrameReassembler::RecvWant() const {
  if (!m_bInBody) return kHeadSize - m_nHeadGot;
  uint32_t rest = m_nBodyLen - m_nBodyGot;
  // A body of 250000 bytes is asked for as 102400, 102400 and 45200.
  return rest < kRecvPiece ? rest : kRecvPiece;
}

CFrameReassembler::Step CFrameReassembler::Advance(uint32_t n) {
  // Keeps the counters from running past the head or the body if a caller reports too much.
  if (n > RecvWant()) n = RecvWant();
  if (!m_bInBody) {
    m_nHeadGot += n;
    if (m_nHeadGot < kHeadSize) return kNeedMore;
    uint32_t len = 0;
    switch (ParseHead(m_head, &len)) {
      case kHeadOk:
        break;
      case kHeadInvalid:
        m_nHeadGot = 0;
        return kBadHead;
      case kHeadTooLarge:
        // Unlike a bad head, this and the empty body leave the head count at 8, so RecvWant
        // answers 0 until Reset.
        return kTooLarge;
      case kHeadEmpty:
        return kEmptyBody;
    }
    m_bInBody = true;
    m_nBodyLen = len;
    m_nBodyGot = 0;
    // RecvPtr answers null from here until SetBody supplies the buffer.
    m_pBody = nullptr;
    return kHeadReady;
  }
  m_nBodyGot += n;
  return m_nBodyGot >= m_nBodyLen ? kFrameDone : kNeedMore;
}

int FeedStream(CFrameReassembler& r, const char* pData, size_t nLen, FeedBodyFn pfnBody,
               FeedFrameFn pfnFrame, void* pUser) {
  // A chunk may hold several frames or a part of one: 16 bytes with a 13-byte frame in front are
  // taken as 8, 5 and 3, and the last 3 wait in r for the next call.
  while (nLen > 0) {
    uint32_t want = r.RecvWant();
    char* dst = r.RecvPtr();
    if (dst == nullptr || want == 0) return kNoBuffer;
    uint32_t n = nLen < want ? static_cast<uint32_t>(nLen) : want;
    memcpy(dst, pData, n);
    pData += n;
    nLen -= n;
    switch (r.Advance(n)) {
      case CFrameReassembler::kNeedMore:
        break;
      case CFrameReassembler::kHeadReady: {
        char* body = pfnBody(pUser, r.BodyLength());
        if (body == nullptr) return kNoBuffer;
        r.SetBody(body);
        break;
      }
      case CFrameReassembler::kFrameDone:
        pfnFrame(pUser, r.Body(), r.BodyLength());
        // Only after pfnFrame, since Reset wipes the body pointer and length passed to it.
        r.Reset();
        break;
      case CFrameReassembler::kBadHead:
        return CFrameReassembler::kBadHead;
      case CFrameReassembler::kTooLarge:
        return CFrameReassembler::kTooLarge;
      case CFrameReassembler::kEmptyBody:
        return CFrameReassembler::kEmptyBody;
    }
  }
  return CFrameReassembler::kNeedMore;
}

}  // namespace zuknet
