#ifndef ZU_MESCA_NETSERVICE_IVE_PACKAGE_H
#define ZU_MESCA_NETSERVICE_IVE_PACKAGE_H

// Sub-packages: a protocol frame too large to send at once travels as a series of pieces,
// each a small protocol frame of its own, each acknowledged before the next is sent.
//
// Piece frame (offsets from the start of the KNet body):
//   0   prefix: version 2, pack type 2 (network byte order)
//   8   dispatch header: id, "SubPackageCommand", "request" or "notice", "SubPackage_MsgStruct"
//   264 descriptor, 84 bytes, little-endian: id[64], order, whole length, piece length,
//       check code, the sender's pointer slot (4 bytes)
//   348 the piece bytes
// Acknowledgement (268 bytes): prefix 2/2, the piece's id, "SubPackageCommand",
// "statusfeedback", "SubPackage_MsgStruct", then the int32 result at 264: 1 the piece was kept
// (or repeats a kept one), 0 it was refused and its message cannot be completed.

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <string>
#include <unordered_map>

#include "os/ZuTypes.h"

class RAZ_INetMsg;

#define SUBPACKAGE_COMMAND "SubPackageCommand"
#define SUBPACKAGE_STRUCT_NAME "SubPackage_MsgStruct"

typedef enum tagSubPackageType {
  SUBPACKAGE_TYPE_REQUEST = 0,
  SUBPACKAGE_TYPE_NOTICE = 1,
  SUBPACKAGE_TYPE_STATUSFEEDBACK = 2,
  SUBPACKAGE_TYPE_OTHER = 99
} tagSubPackageType;

// The descriptor as the program holds it; on the wire it is written field by field
// (SubPackWriteDesc), never copied as it lies in memory.
typedef struct tagSubPackage_MsgStruct {
  char szMsgId[64];
  int32_t nOrder;
  int32_t nLen;      // whole length of the frame carried
  int32_t nSubLen;   // length of this piece
  uint32_t nCheckCode;
  void* pData;       // the piece bytes (sender side)
} SubPackage_MsgStruct;

// Wire layout.
enum {
  SUBPACK_DESC_OFFSET = 264,
  SUBPACK_DESC_ID_LEN = 64,
  SUBPACK_DESC_ORDER = 64,
  SUBPACK_DESC_LEN = 68,
  SUBPACK_DESC_SUBLEN = 72,
  SUBPACK_DESC_CHECK = 76,
  SUBPACK_DESC_PDATA = 80,
  SUBPACK_DESC_WIRE_LEN = 84,
  SUBPACK_HEAD_LEN = 348,  // header + descriptor: the piece bytes start here
  SUBPACK_ACK_LEN = 268,
  SUBPACK_PIECE_SIZE = 4096,
  SUBPACK_MAX_LEN = 30000000,    // a carried frame is never larger than a KNet body
  SUBPACK_SPLIT_ABOVE = 0x400000,  // break-point mode splits frames longer than this
  SUBPACK_SEND_REFUSED = 206        // a piece sender's answer: the receiver refused the piece
};
static_assert(SUBPACK_DESC_PDATA + 4 == SUBPACK_DESC_WIRE_LEN, "descriptor is 84 bytes on the wire");
static_assert(SUBPACK_DESC_OFFSET + SUBPACK_DESC_WIRE_LEN == SUBPACK_HEAD_LEN,
              "piece bytes follow the descriptor");
static_assert(SUBPACK_DESC_OFFSET + 4 == SUBPACK_ACK_LEN, "acknowledgement carries one int32");

// Descriptor to/from its 84 wire bytes. Reading leaves pData NULL and terminates the id.
void SubPackWriteDesc(const SubPackage_MsgStruct& desc, unsigned char* out);
void SubPackReadDesc(const unsigned char* in, SubPackage_MsgStruct& desc);
// One piece frame (nSubLen + 348 bytes, new[]) of a descriptor whose pData holds the piece.
// category: "request" or "notice". NULL for a bad descriptor.
char* SubPackBuildPiece(const SubPackage_MsgStruct& desc, const char* category, long* pLen);

struct tagSendNetNode {
  std::string szIp;   // peer address
  unsigned nPort;     // the peer's socket when queued
  SubPackage_MsgStruct packStruct;  // pData: owned copy of the piece
};

struct tagRecvPieceNode {
  char szMsgId[64];
  ZuSystemTime szTime;  // last accepted piece
  unsigned nBaoSize;    // piece size (size of the first piece)
  unsigned nAllSize;    // whole length
  unsigned nCurSize;    // bytes accepted
  unsigned nIndex;      // order of the last accepted piece
  char* pData;          // nAllSize + 1 bytes, zero-filled
  unsigned sock;        // the connection the pieces come on
  long long nStampSec;  // szTime in seconds from a fixed day
};

struct tagOutSocketMsg {
  std::string szIp;
  unsigned long nPort;
  unsigned sClient;     // the lost socket
  ZuSystemTime szTime;  // when it was lost
};

// The sub-package state of one network service. Not locked itself: the service guards it.
class CIVE_Package {
 public:
  CIVE_Package();
  ~CIVE_Package();

  static int GetSubPackageType(const char* data, long len);
  // 0 not a piece; 1 piece stored or frame completed; -1 piece handled (repeat, unknown
  // message, malformed or refused), frame not complete. A completed frame is handed out in
  // *outBuf / *outLen (release with ReleaseMakeUp); a first piece that does not complete its
  // frame also answers 1, so callers look at *outBuf.
  // sock: the connection the piece came on. A piece only ever joins a message opened on its own
  // connection, and the caps on open entries and held bytes count per connection. *refused (when given) tells a piece that was not kept and whose message can
  // no longer be completed (malformed, first piece missing, over a cap, outside its frame)
  // from one that was kept or was a repeat of a kept piece: a refused piece must not be
  // acknowledged as received.
  int MakeUpSubPackToList(const char* data, long len, char** outBuf, long* outLen,
                          unsigned sock = static_cast<unsigned>(-1), bool* refused = nullptr);
  // Drops every unfinished reassembly of a connection (it closed).
  void DropConnection(unsigned sock);
  // Bytes held by the unfinished reassemblies of one connection.
  size_t HeldBytesOf(unsigned sock) const;
  static void ReleaseMakeUp(char* buf);
  // The 268-byte acknowledgement of a piece (new[]); false for NULL or fewer than 265 bytes.
  // result: 1 kept, 0 refused (see MakeUpSubPackToList).
  static bool CreateSubPackageFeedBack(const char* piece, long len, char** out, long* outLen,
                                       int32_t result = 1);
  static void DestroySubPackageFeedBack(char* feedBack, long len);
  // Id (at most 64 bytes and a NUL, into 128 bytes) and the result word of an
  // acknowledgement; false for NULL or fewer than 268 bytes.
  static bool ReadSubPackageFeedBack(const char* body, long len, char* szId, int32_t* pResult);
  // Queues a frame as pieces of m_nPackSize bytes under the given id.
  bool BreakDownNetPackToList(const char* ip, unsigned sock, RAZ_INetMsg* msg, const char* subId);
  bool BreakDownNetPackToList(const char* ip, unsigned sock, const char* buf, long len,
                              const char* subId);
  // Drops the queued pieces of an address (every piece for NULL); true when any went.
  bool ClearSendList(const char* ip, unsigned port);
  // Seconds from t to t1.
  static int GetTimeSpan(const ZuSystemTime& t, const ZuSystemTime& t1);
  // Bytes held by unfinished reassemblies.
  size_t HeldBytes() const { return m_nHeldBytes; }

  std::list<tagSendNetNode> m_SendList;
  std::list<tagRecvPieceNode> m_RecvList;  // least recently fed first
  std::list<tagOutSocketMsg> m_OutSocketMsgList;
  unsigned m_nPackSize;
  unsigned m_nPort;
  char szNetIp[16];
  unsigned m_sClient;      // client role: current peer socket, -1 when lost
  unsigned m_sLastClient;  // the socket last lost
  ZuSystemTime m_st;       // client role: when it was lost

 private:
  CIVE_Package(const CIVE_Package&) = delete;
  CIVE_Package& operator=(const CIVE_Package&) = delete;
  void DropExpired(long long nowSec);
  void DropEntry(std::list<tagRecvPieceNode>::iterator it);
  // Drops the oldest open entry of a connection (any connection for -1 with all = true).
  void DropOldest(unsigned sock, bool all);
  size_t m_nHeldBytes;
  // Open entries by connection and id: two connections using one id keep two entries.
  std::unordered_map<std::string, std::list<tagRecvPieceNode>::iterator> m_recvById;
  struct SockUse {
    size_t entries;
    size_t bytes;
  };
  std::unordered_map<unsigned, SockUse> m_recvPerSock;  // connections with open entries
};

// ---- Internal settings (tests shorten them; defaults as shipped)
// The local time every time rule of the sub-package code reads (NULL: the clock).
typedef void (*FnSubPackNow)(ZuSystemTime* now);
void SubPackSetNow(FnSubPackNow fn);
void SubPackNow(ZuSystemTime* now);
// Cap on the bytes held by unfinished reassemblies of one service (default 64 MiB).
void SubPackSetReassemblyCap(size_t bytes);
size_t SubPackReassemblyCap();
// Cap on the bytes held by unfinished reassemblies of one connection (default 32 MiB: the
// largest frame a KNet body carries fits).
void SubPackSetConnReassemblyCap(size_t bytes);
// Caps on unfinished reassemblies open at once, per connection and per service (defaults 256
// and 1024). Past the connection's cap its oldest entry goes; past the service's cap the
// connection's own oldest entry goes, and a connection without one is refused: one peer's
// entries never displace another's.
void SubPackSetEntryCaps(size_t perConnection, size_t perService);

#endif
