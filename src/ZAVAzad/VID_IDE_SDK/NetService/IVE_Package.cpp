/*
 * Splits large frames into numbered pieces and joins received pieces back into frames. On the
 * sending side, BreakDownNetPackToList queues owned copies with their descriptors, and
 * SubPackBuildPiece turns a descriptor into wire bytes. On the receiving side, MakeUpSubPackToList
 * opens a buffer on piece 0, copies later pieces into place and hands the buffer out when the byte
 * count is reached. The receive list, its index, the per-socket totals and the overall byte total
 * describe the same open messages, so they must change together.
 */
#include "IVE_Package.h"

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <new>

#include "ZuLargeBlock.h"
#include "raz/RazNetMsg.h"
#include "time/ZuTime.h"

namespace {

// These settings are atomic because they belong to the whole process and may be changed while
// services on other threads read them.
std::atomic<FnSubPackNow> g_fnNow{nullptr};
std::atomic<size_t> g_nReassemblyCap{static_cast<size_t>(64) << 20};
// 32 << 20 is 33554432 bytes, which leaves room for the largest permitted message of 30000000
// bytes plus its extra byte.
std::atomic<size_t> g_nConnReassemblyCap{static_cast<size_t>(32) << 20};
std::atomic<size_t> g_nEntriesPerConn{256};
std::atomic<size_t> g_nEntriesPerService{1024};

// 30 minutes. The comparison in DropExpired is strict, so an entry exactly 1800 seconds old is
// still kept.
const int kExpireSec = 1800;

// Shifting makes the wire order independent of the host's: 4096 (0x1000) is written as the bytes
// 00 10 00 00.
void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLE32(const unsigned char* p) {
  // Each byte is widened to uint32_t before shifting; otherwise it would be promoted to signed
  // int, and a high top byte would shift into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A header text field compared with a text, never reading past the field.
bool FieldIs(const char* field, size_t width, const char* text) {
  size_t n = strlen(text);
  // The width test comes first so that field[n] stays inside the field. The NUL test makes this a
  // whole match: "request" does not match "requests".
  return n < width && memcmp(field, text, n) == 0 && field[n] == '\0';
}

// Prefix 2/2 and the header of a sub-package frame (the id copied as 64 raw bytes).
void WriteHead(char* frame, const char* id64, const char* category) {
  // Zeroing first pads the unused bytes and leaves a terminator after each strncpy below, which
  // copies at most one byte less than the field.
  memset(frame, 0, RAZ_PROTOCOL_HEADER_LEN);
  uint32_t two = htonl(2);
  memcpy(frame, &two, 4);
  memcpy(frame + 4, &two, 4);
  ProtocolDispatchLayer* h = reinterpret_cast<ProtocolDispatchLayer*>(frame + 8);
  // Reads the full field width whatever the text length, so id64 must have that many readable
  // bytes. An acknowledgement thus echoes the piece's id unchanged.
  memcpy(h->szMsgID, id64, sizeof(h->szMsgID));
  strncpy(h->szCommand, SUBPACKAGE_COMMAND, sizeof(h->szCommand) - 1);
  strncpy(h->szCategory, category, sizeof(h->szCategory) - 1);
  strncpy(h->szContentStructName, SUBPACKAGE_STRUCT_NAME, sizeof(h->szContentStructName) - 1);
}

// Open reassemblies are found by connection and id together: ids are predictable, and a piece
// never joins another connection's message.
std::string RecvKey(unsigned sock, const char* id, size_t idLen) {
  // The socket takes a fixed number of bytes at the front, so no socket and id pair can run
  // together into the key of another pair.
  std::string key(reinterpret_cast<const char*>(&sock), sizeof(sock));
  key.append(id, strnlen(id, idLen));
  return key;
}

// The id of a header or descriptor field: at most 63 bytes and a NUL, padded.
void IdOf(const char* field, char* id64) {
  memset(id64, 0, 64);
  size_t n = strnlen(field, 63);
  memcpy(id64, field, n);
}

}  // namespace

void SubPackSetNow(FnSubPackNow fn) { g_fnNow.store(fn); }

void SubPackNow(ZuSystemTime* now) {
  // Loaded once into a local, so a concurrent SubPackSetNow(NULL) cannot make the pointer null
  // between the test and the call.
  FnSubPackNow fn = g_fnNow.load();
  if (fn != nullptr) fn(now);
  else zuGetLocalTime(now);
}

void SubPackSetReassemblyCap(size_t bytes) { g_nReassemblyCap.store(bytes); }
size_t SubPackReassemblyCap() { return g_nReassemblyCap.load(); }
void SubPackSetConnReassemblyCap(size_t bytes) { g_nConnReassemblyCap.store(bytes); }
// The caps are consulted when a new message is opened. Lowering them does not by itself drop
// entries that are already open.
void SubPackSetEntryCaps(size_t perConnection, size_t perService) {
  g_nEntriesPerConn.store(perConnection);
  g_nEntriesPerService.store(perService);
}

void SubPackWriteDesc(const SubPackage_MsgStruct& desc, unsigned char* out) {
  memset(out, 0, SUBPACK_DESC_WIRE_LEN);
  // The length is bounded because an id filling all 64 bytes has no NUL. Shorter ids are padded by
  // the zero fill above.
  size_t n = strnlen(desc.szMsgId, sizeof(desc.szMsgId));
  memcpy(out, desc.szMsgId, n);
  PutLE32(out + SUBPACK_DESC_ORDER, static_cast<uint32_t>(desc.nOrder));
  PutLE32(out + SUBPACK_DESC_LEN, static_cast<uint32_t>(desc.nLen));
  PutLE32(out + SUBPACK_DESC_SUBLEN, static_cast<uint32_t>(desc.nSubLen));
  PutLE32(out + SUBPACK_DESC_CHECK, desc.nCheckCode);
  // The pointer slot means nothing to a receiver; no address of this process goes out.
  PutLE32(out + SUBPACK_DESC_PDATA, 0);
}

void SubPackReadDesc(const unsigned char* in, SubPackage_MsgStruct& desc) {
  IdOf(reinterpret_cast<const char*>(in), desc.szMsgId);
  // Converting back to signed keeps bad values recognisable: wire bytes FF FF FF FF become -1,
  // which MakeUpSubPackToList rejects.
  desc.nOrder = static_cast<int32_t>(GetLE32(in + SUBPACK_DESC_ORDER));
  desc.nLen = static_cast<int32_t>(GetLE32(in + SUBPACK_DESC_LEN));
  desc.nSubLen = static_cast<int32_t>(GetLE32(in + SUBPACK_DESC_SUBLEN));
  desc.nCheckCode = GetLE32(in + SUBPACK_DESC_CHECK);
  desc.pData = nullptr;
}

// Checks the piece length and pointer before allocating, then writes header, descriptor and bytes
// in that order. A 4096-byte piece gives a 4444-byte frame. An empty piece may have a null pData.
// The caller releases the result with delete[].
char* SubPackBuildPiece(const SubPackage_MsgStruct& desc, const char* category, long* pLen) {
  if (desc.nSubLen < 0 || desc.nSubLen > SUBPACK_MAX_LEN || (desc.nSubLen > 0 && !desc.pData))
    return nullptr;
  long len = SUBPACK_HEAD_LEN + desc.nSubLen;
  char* frame = new (std::nothrow) char[len];
  if (frame == nullptr) return nullptr;
  char id64[64];
  IdOf(desc.szMsgId, id64);
  WriteHead(frame, id64, category);
  SubPackWriteDesc(desc, reinterpret_cast<unsigned char*>(frame + SUBPACK_DESC_OFFSET));
  if (desc.nSubLen > 0) memcpy(frame + SUBPACK_HEAD_LEN, desc.pData, desc.nSubLen);
  *pLen = len;
  return frame;
}

CIVE_Package::CIVE_Package()
    : m_nPackSize(SUBPACK_PIECE_SIZE),
      m_nPort(0),
      m_sClient(static_cast<unsigned>(-1)),
      m_sLastClient(static_cast<unsigned>(-1)),
      m_nHeldBytes(0) {
  memset(szNetIp, 0, sizeof(szNetIp));
  memset(&m_st, 0, sizeof(m_st));
}

CIVE_Package::~CIVE_Package() {
  // The two lists use different allocators: queued pieces come from new[], reassembly buffers from
  // LargeBlockAlloc. Each must go back to its own.
  for (tagSendNetNode& n : m_SendList) delete[] static_cast<char*>(n.packStruct.pData);
  for (tagRecvPieceNode& n : m_RecvList) zu::internal::LargeBlockFree(n.pData);
}

int CIVE_Package::GetSubPackageType(const char* data, long len) {
  if (data == nullptr || len < RAZ_PROTOCOL_HEADER_LEN) return SUBPACKAGE_TYPE_OTHER;
  const ProtocolDispatchLayer* h = reinterpret_cast<const ProtocolDispatchLayer*>(data + 8);
  if (!FieldIs(h->szCommand, sizeof(h->szCommand), SUBPACKAGE_COMMAND)) return SUBPACKAGE_TYPE_OTHER;
  if (FieldIs(h->szCategory, sizeof(h->szCategory), "request")) return SUBPACKAGE_TYPE_REQUEST;
  if (FieldIs(h->szCategory, sizeof(h->szCategory), "notice")) return SUBPACKAGE_TYPE_NOTICE;
  if (FieldIs(h->szCategory, sizeof(h->szCategory), "statusfeedback"))
    return SUBPACKAGE_TYPE_STATUSFEEDBACK;
  // An unknown category gives OTHER here, while MakeUpSubPackToList looks at the command alone and
  // would still treat the frame as a piece.
  return SUBPACKAGE_TYPE_OTHER;
}

int CIVE_Package::GetTimeSpan(const ZuSystemTime& t, const ZuSystemTime& t1) {
  int sec = 0;
  zuGetTimeSpanTotalSeconds(zuGetSystemTimeSpan(&t1, &t), &sec);
  return sec;
}

// The list is kept in the order of the last piece of each entry, so the walk stops at the
// first entry that is young enough.
void CIVE_Package::DropExpired(long long nowSec) {
  while (!m_RecvList.empty() && nowSec - m_RecvList.front().nStampSec > kExpireSec)
    DropEntry(m_RecvList.begin());
}

void CIVE_Package::DropEntry(std::list<tagRecvPieceNode>::iterator it) {
  // Must equal the amount charged when the entry was opened, nLen + 1. With any other figure the
  // unsigned totals would drift or wrap.
  const size_t held = static_cast<size_t>(it->nAllSize) + 1;
  m_nHeldBytes -= held;

  // pData is null here when a completed buffer has been handed to the caller; the bookkeeping
  // below is still needed.
  zu::internal::LargeBlockFree(it->pData);
  // The key is rebuilt from the node, so this has to happen before the node is erased at the end.
  m_recvById.erase(RecvKey(it->sock, it->szMsgId, sizeof(it->szMsgId)));
  auto n = m_recvPerSock.find(it->sock);
  if (n != m_recvPerSock.end()) {
    n->second.bytes -= held;
    // The record goes with its last entry, so finding a socket in m_recvPerSock means it has at
    // least one open entry. The cap checks rely on that.
    if (--n->second.entries == 0) m_recvPerSock.erase(n);
  }
  m_RecvList.erase(it);
}

void CIVE_Package::DropConnection(unsigned sock) {
  if (m_recvPerSock.find(sock) == m_recvPerSock.end()) return;
  for (auto it = m_RecvList.begin(); it != m_RecvList.end();) {
    // The successor is taken first because DropEntry may erase the node that it points to.
    auto next = std::next(it);
    if (it->sock == sock) DropEntry(it);
    it = next;
  }
}

size_t CIVE_Package::HeldBytesOf(unsigned sock) const {
  auto b = m_recvPerSock.find(sock);
  return b != m_recvPerSock.end() ? b->second.bytes : 0;
}

void CIVE_Package::DropOldest(unsigned sock, bool all) {
  // The list runs from least to most recently fed, so the first match is the one that has waited
  // longest.
  for (auto it = m_RecvList.begin(); it != m_RecvList.end(); ++it) {
    if (all || it->sock == sock) {
      DropEntry(it);
      return;
    }
  }
}

// Expires old entries, validates the piece, then either adds it to an open message or opens a new
// one from piece 0. Outputs are reset first, so *outBuf is non-null only for a completed frame.
int CIVE_Package::MakeUpSubPackToList(const char* data, long len, char** outBuf, long* outLen,
                                      unsigned sock, bool* refused) {
  if (outBuf) *outBuf = nullptr;
  if (outLen) *outLen = 0;
  bool dummy = false;
  bool& no = refused != nullptr ? *refused : dummy;
  no = false;
  ZuSystemTime now;
  SubPackNow(&now);
  // A fixed starting day turns local times into plain second counts, so ages can be found by
  // subtraction.
  static const ZuSystemTime kDayZero = [] {
    ZuSystemTime t;
    memset(&t, 0, sizeof(t));
    t.wYear = 2000;
    t.wMonth = 1;
    t.wDay = 1;
    return t;
  }();
  const long long nowSec = GetTimeSpan(kDayZero, now);
  // Runs before the input is examined, so even a call with null data or an ordinary frame clears
  // out expired messages.
  DropExpired(nowSec);
  if (data == nullptr || len < RAZ_PROTOCOL_HEADER_LEN) return 0;
  const ProtocolDispatchLayer* h = reinterpret_cast<const ProtocolDispatchLayer*>(data + 8);
  if (!FieldIs(h->szCommand, sizeof(h->szCommand), SUBPACKAGE_COMMAND)) return 0;
  // From here on the body is a piece: what cannot be taken is dropped and marked refused,
  // except a repeat of a piece already kept.
  no = true;
  if (len < SUBPACK_HEAD_LEN) return -1;
  char id[64];
  IdOf(h->szMsgID, id);
  SubPackage_MsgStruct d;
  SubPackReadDesc(reinterpret_cast<const unsigned char*>(data + SUBPACK_DESC_OFFSET), d);
  const char* piece = data + SUBPACK_HEAD_LEN;
  // After these checks the piece lies wholly inside the received data and the casts to unsigned
  // below cannot turn a negative number into a huge one.
  if (d.nLen <= 0 || d.nLen > SUBPACK_MAX_LEN || d.nSubLen <= 0 || d.nOrder < 0 ||
      static_cast<long long>(d.nSubLen) > static_cast<long long>(len) - SUBPACK_HEAD_LEN)
    return -1;

  const std::string key = RecvKey(sock, id, sizeof(id));
  auto found = m_recvById.find(key);
  if (found != m_recvById.end()) {
    auto it = found->second;
    tagRecvPieceNode& e = *it;
    // nIndex is the last order accepted, so anything at or below it counts as a repeat. Clearing
    // the refusal lets a sender whose acknowledgement was lost carry on.
    if (static_cast<unsigned>(d.nOrder) <= e.nIndex) {  // a repeat of a kept piece
      no = false;
      return -1;
    }
    // The position follows from the first piece's size: with 4096-byte pieces, order 2 goes to
    // 8192. The product is 64-bit so that a large order cannot wrap past the bounds check.
    unsigned long long at = static_cast<unsigned long long>(e.nBaoSize) * d.nOrder;
    // In a 10000-byte frame, a 1808-byte piece at 8192 ends exactly at 10000 and passes; one byte
    // more is refused.
    if (at + static_cast<unsigned>(d.nSubLen) > e.nAllSize) return -1;  // outside the frame
    memcpy(e.pData + at, piece, d.nSubLen);
    e.nCurSize += static_cast<unsigned>(d.nSubLen);
    e.nIndex = static_cast<unsigned>(d.nOrder);
    e.szTime = now;
    e.nStampSec = nowSec;
    // Splicing moves the node without invalidating its iterator, so m_recvById stays correct and
    // DropExpired can still stop at the first young entry.
    m_RecvList.splice(m_RecvList.end(), m_RecvList, it);  // the youngest now
    no = false;
    if (e.nCurSize < e.nAllSize) return -1;
    if (outLen) *outLen = static_cast<long>(e.nAllSize);
    if (outBuf) {
      *outBuf = e.pData;
      // Ownership passes to the caller; clearing the pointer keeps DropEntry from freeing the
      // buffer. Without outBuf, DropEntry frees it.
      e.pData = nullptr;
    }
    DropEntry(it);
    return 1;
  }
  if (d.nOrder != 0) return -1;  // first piece missing or expired
  if (d.nSubLen > d.nLen) return -1;
  // The extra byte stays zero, so a text frame is terminated. It also counts towards the caps.
  size_t need = static_cast<size_t>(d.nLen) + 1;
  // A message that fits in one piece is never left open, so it skips the caps and the bookkeeping.
  bool whole = d.nSubLen == d.nLen;
  if (!whole) {
    // Open entries are capped per connection and per service: the connection's own oldest
    // entries make room, never another connection's.
    const size_t connCap = g_nConnReassemblyCap.load();
    // Must come before the eviction loop: a message larger than the cap would keep that loop
    // running after the connection had nothing left to drop.
    if (need > connCap) return -1;
    auto mine = m_recvPerSock.find(sock);
    if (mine != m_recvPerSock.end() && mine->second.entries >= g_nEntriesPerConn.load())
      DropOldest(sock, false);
    if (m_RecvList.size() >= g_nEntriesPerService.load()) {
      // Looked up again because the eviction above may have removed this connection's last entry.
      if (m_recvPerSock.find(sock) == m_recvPerSock.end()) return -1;
      DropOldest(sock, false);
    }
    while (HeldBytesOf(sock) + need > connCap) DropOldest(sock, false);
    // Tested after the connection's own entries have made room. Entries already dropped stay
    // dropped even if this refuses the piece.
    if (m_nHeldBytes + need > SubPackReassemblyCap()) return -1;
  }
  // A whole message of 1 MiB or more goes back to the system as soon as it is released.
  char* buf = zu::internal::LargeBlockAlloc(need);
  if (buf == nullptr) return -1;
  if (need < zu::internal::kLargeBlockMin) memset(buf, 0, need);  // a mapped block is zero
  memcpy(buf, piece, d.nSubLen);
  no = false;
  if (whole) {
    if (outBuf) *outBuf = buf;
    else zu::internal::LargeBlockFree(buf);
    if (outLen) *outLen = d.nLen;
    return 1;
  }
  tagRecvPieceNode e;
  memcpy(e.szMsgId, id, sizeof(e.szMsgId));
  e.szTime = now;
  e.nStampSec = nowSec;
  e.sock = sock;
  e.nBaoSize = static_cast<unsigned>(d.nSubLen);
  e.nAllSize = static_cast<unsigned>(d.nLen);
  e.nCurSize = static_cast<unsigned>(d.nSubLen);
  // Order 0 is already stored, so another piece 0 for this message is recognised as a repeat.
  e.nIndex = 0;
  e.pData = buf;
  m_RecvList.push_back(e);
  m_recvById[key] = std::prev(m_RecvList.end());
  // emplace returns the existing record when the socket already has one, so its totals carry on
  // instead of restarting at zero.
  SockUse& use = m_recvPerSock.emplace(sock, SockUse{0, 0}).first->second;
  ++use.entries;
  use.bytes += need;
  m_nHeldBytes += need;
  return 1;
}

// The buffer comes from LargeBlockAlloc, so callers must release it here and not with delete[].
void CIVE_Package::ReleaseMakeUp(char* buf) { zu::internal::LargeBlockFree(buf); }

bool CIVE_Package::CreateSubPackageFeedBack(const char* piece, long len, char** out,
                                            long* outLen, int32_t result) {
  if (piece == nullptr || len < RAZ_PROTOCOL_HEADER_LEN + 1 || out == nullptr) return false;
  char* fb = new (std::nothrow) char[SUBPACK_ACK_LEN];
  if (fb == nullptr) return false;
  // The id sits at offset 8 of the piece, directly after the two prefix words.
  WriteHead(fb, piece + 8, "statusfeedback");
  PutLE32(reinterpret_cast<unsigned char*>(fb + RAZ_PROTOCOL_HEADER_LEN),
          static_cast<uint32_t>(result));
  *out = fb;
  if (outLen) *outLen = SUBPACK_ACK_LEN;
  return true;
}

void CIVE_Package::DestroySubPackageFeedBack(char* feedBack, long len) { delete[] feedBack; }

bool CIVE_Package::ReadSubPackageFeedBack(const char* body, long len, char* szId,
                                          int32_t* pResult) {
  if (body == nullptr || len < SUBPACK_ACK_LEN) return false;
  if (szId) {
    // szId must have room for 128 bytes. Clearing them leaves a NUL even after an id of the full
    // 64 bytes.
    memset(szId, 0, 128);
    memcpy(szId, body + 8, strnlen(body + 8, 64));
  }
  if (pResult)
    *pResult = static_cast<int32_t>(
        GetLE32(reinterpret_cast<const unsigned char*>(body + RAZ_PROTOCOL_HEADER_LEN)));
  return true;
}

bool CIVE_Package::BreakDownNetPackToList(const char* ip, unsigned sock, RAZ_INetMsg* msg,
                                          const char* subId) {
  if (msg == nullptr) return false;
  return BreakDownNetPackToList(ip, sock, msg->GetBuf(), msg->GetBufLen(), subId);
}

// Cuts buf into pieces of m_nPackSize, the last one holding the remainder: 10000 bytes at 4096
// give 4096, 4096 and 1808 with orders 0, 1 and 2. Each piece carries the whole length, which lets
// the receiver size its buffer from piece 0.
bool CIVE_Package::BreakDownNetPackToList(const char* ip, unsigned sock, const char* buf,
                                          long len, const char* subId) {
  // A zero piece size has to be refused because the loop below would never advance.
  if (buf == nullptr || len <= 0 || len > SUBPACK_MAX_LEN || subId == nullptr || m_nPackSize == 0)
    return false;
  // Pieces gather in a local list first, so a failed allocation queues nothing of the frame.
  std::list<tagSendNetNode> nodes;
  for (long at = 0, order = 0; at < len; at += m_nPackSize, ++order) {
    long n = len - at < static_cast<long>(m_nPackSize) ? len - at : m_nPackSize;
    char* copy = new (std::nothrow) char[n];
    if (copy == nullptr) {
      for (tagSendNetNode& x : nodes) delete[] static_cast<char*>(x.packStruct.pData);
      return false;
    }
    memcpy(copy, buf + at, n);
    tagSendNetNode node;
    node.szIp = ip ? ip : "";
    node.nPort = sock;
    memset(&node.packStruct, 0, sizeof(node.packStruct));
    IdOf(subId, node.packStruct.szMsgId);
    node.packStruct.nOrder = static_cast<int32_t>(order);
    node.packStruct.nLen = static_cast<int32_t>(len);
    node.packStruct.nSubLen = static_cast<int32_t>(n);
    node.packStruct.nCheckCode = 0;
    node.packStruct.pData = copy;
    nodes.push_back(node);
  }
  // Moves the nodes without copying, so each pData still has a single owner.
  m_SendList.splice(m_SendList.end(), nodes);
  return true;
}

bool CIVE_Package::ClearSendList(const char* ip, unsigned port) {
  bool any = false;
  for (auto it = m_SendList.begin(); it != m_SendList.end();) {
    if (ip == nullptr || it->szIp == ip) {
      // The node holds a raw pointer, so erasing it would not free the piece; the copy has to be
      // released first.
      delete[] static_cast<char*>(it->packStruct.pData);
      it = m_SendList.erase(it);
      any = true;
    } else {
      ++it;
    }
  }
  return any;
}
