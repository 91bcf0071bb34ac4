#ifndef ZU_KNET_KNETFRAME_H
#define ZU_KNET_KNETFRAME_H

// The KNet frame head and the reassembly of frames from a byte stream. Pure code, no I/O:
// the I/O thread drives it one recv at a time, the fuzz target with arbitrary chunks.

#include <stddef.h>
#include <stdint.h>

#include "os/ZuExport.h"

namespace zuknet {

const uint32_t kHeadSize = 8;
const uint32_t kCheckXor = 0x1427D259u;
const uint32_t kMaxBody = 30000000u;
// Largest piece of a body read by one recv.
const uint32_t kRecvPiece = 102400u;

enum HeadCheck {
  kHeadOk = 0,        // body length in *pBodyLen (1 .. kMaxBody)
  kHeadInvalid = 1,   // check word wrong in both byte orders
  kHeadTooLarge = 2,  // total below 8 or body above kMaxBody
  kHeadEmpty = 3      // total exactly 8: the peer gives up the connection
};

// Writes the head of a frame with a body of nBodyLen bytes (nBodyLen <= kMaxBody).
void BuildHead(uint32_t nBodyLen, bool bNetOrder, unsigned char* pHead8);
// Tests a received head: host byte order first, then network order.
HeadCheck ParseHead(const unsigned char* pHead8, uint32_t* pBodyLen);

// The receive state of one connection.
class CFrameReassembler {
 public:
  enum Step {
    kNeedMore = 0,     // keep reading
    kHeadReady = 1,    // head valid: give a body buffer with SetBody(BodyLength())
    kFrameDone = 2,    // Body() holds BodyLength() bytes; call Reset() before reading on
    kBadHead = 3,      // stream broken: close
    kTooLarge = 4,
    kEmptyBody = 5
  };

  CFrameReassembler() { Reset(); }
  // Forgets the partial frame (the body buffer stays the caller's).
  void Reset();
  // Where the next recv puts its bytes and how many it may ask for.
  char* RecvPtr();
  uint32_t RecvWant() const;
  // Accounts n (1 .. RecvWant()) bytes that arrived at RecvPtr().
  Step Advance(uint32_t n);
  void SetBody(char* pBody) { m_pBody = pBody; }
  char* Body() const { return m_pBody; }
  uint32_t BodyLength() const { return m_nBodyLen; }
  uint32_t BodyReceived() const { return m_nBodyGot; }
  uint32_t HeadReceived() const { return m_nHeadGot; }
  bool InBody() const { return m_bInBody; }

 private:
  unsigned char m_head[kHeadSize];
  uint32_t m_nHeadGot;
  bool m_bInBody;
  uint32_t m_nBodyLen;
  uint32_t m_nBodyGot;
  char* m_pBody;
};

// Feeds an arbitrary chunk of a stream. pfnBody(user, length) gives a body buffer (NULL: close);
// pfnFrame(user, body, length) receives each whole frame. Returns kNeedMore while the stream
// is sound, otherwise the reason it is not (kBadHead, kTooLarge, kEmptyBody; kNoBuffer).
typedef char* (*FeedBodyFn)(void* pUser, uint32_t nLen);
typedef void (*FeedFrameFn)(void* pUser, char* pBody, uint32_t nLen);
const int kNoBuffer = 6;
int FeedStream(CFrameReassembler& r, const char* pData, size_t nLen, FeedBodyFn pfnBody,
                      FeedFrameFn pfnFrame, void* pUser);

}  // namespace zuknet

#endif
