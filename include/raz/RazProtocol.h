#ifndef ZU_RAZ_RAZPROTOCOL_H
#define ZU_RAZ_RAZPROTOCOL_H

// Names shared by the device SDK (libmesca) and the message library (librendu): the result
// type, message categories, pack types and the two layers in front of every message content.
// Declared once here so that a program can include the headers of both libraries.
//
// A frame in one KNet body:
//   offset 0    4    version, network byte order
//   offset 4    4    pack type, network byte order
//   offset 8    256  ProtocolDispatchLayer: NUL-padded texts, each cut to its width - 1
//   offset 264  n    content

#include <stdint.h>

typedef long VRESULT;  // 1 done, 0 failed, 2 not handled here

// Message categories, carried as text in the dispatch header.
// A signed 32-bit number; -1 stands for a text that names no category.
typedef enum MsgCategoray : int32_t {
  MSG_CATEGORY_REQUEST = 0,
  MSG_CATEGORY_NOTICE = 1,
  MSG_CATEGORY_STATUSFEEDBACK = 2,
  MSG_CATEGORY_DATAFEEDBACK = 3
} MsgCategoray;

// Pack types: how the content of a frame is encoded.
typedef enum tagNetDataType {
  NETDATA_TYPE_CONFIG = 0,        // NUL-terminated text
  NETDATA_TYPE_COMMON = 1,        // key/value object as XML text
  NETDATA_TYPE_RAZ_PROTOCOL = 2,  // key/value object in a binary form
  NETDATA_TYPE_MAX = 3
} tagNetDataType;
typedef tagNetDataType MsgPackType;

// Both prefix words are in network byte order on the wire.
struct ProtocolDescribeLayer {
  int32_t nVersion;
  int32_t nPackType;
};

struct ProtocolDispatchLayer {
  char szMsgID[64];
  char szCommand[32];
  char szCategory[32];
  char szContentStructName[32];
  char szSource[32];
  char szDestination[32];
  char szReserved[32];
};

static_assert(sizeof(ProtocolDescribeLayer) == 8, "prefix is 8 bytes");
static_assert(sizeof(ProtocolDispatchLayer) == 256, "dispatch header is 256 bytes");

#define RAZ_PROTOCOL_PREFIX_LEN 8
#define RAZ_PROTOCOL_HEADER_LEN 264  // prefix + dispatch header
#define RAZ_MSGID_LEN 64

#endif
