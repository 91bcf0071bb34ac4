#ifndef ZU_MESCA_NETPROTOCOL_RAZFRAME_H
#define ZU_MESCA_NETPROTOCOL_RAZFRAME_H

// Frame helpers that the device SDK and the message library both compile in (each keeps its
// own hidden copy): category texts, the prefix words, bounded header texts, the dispatch
// layer writer, the local id and the message id text. Layout: raz/RazProtocol.h.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "raz/RazProtocol.h"

// Category number of a header text: exactly one of the four texts (case matters), else -1.
int RazCategoryFromText(const char* text);
// Text of a category number, or NULL outside 0..3.
const char* RazCategoryText(int category);

// Prefix word `index` (0 version, 1 pack type) of a frame of at least 8 bytes, as written in
// network byte order and as the host reads it.
void RazPrefixWord(const char* frame, int index, int32_t* asNetwork, int32_t* asHost);
// The prefix word read either way lies in lo..hi.
bool RazPrefixIn(const char* frame, int index, int32_t lo, int32_t hi);
// Pack type of a frame's prefix word (either byte order), or -1 when it is none of 0..2.
int RazPackTypeOf(const char* frame);
// Writes both prefix words in network byte order.
void RazWritePrefix(char* frame, int32_t version, int32_t packType);

// A header text field: up to its first NUL, never past its width.
std::string RazHeaderField(const char* field, size_t width);
// Copies a header text field into `out` of `outSize` bytes: at most its width, cut to
// outSize - 1, always terminated.
void RazCopyHeaderField(char* out, size_t outSize, const char* field, size_t width);

// Fills a zeroed dispatch layer: id, command and category always, the other three texts only
// when not empty; each cut to its width - 1.
void RazFillDispatch(ProtocolDispatchLayer* header, const std::string& id,
                     const std::string& command, const char* category,
                     const std::string& contentStructName, const std::string& source,
                     const std::string& destination);

// The local part of message ids: the first IPv4 interface address other than 127.0.0.1, or,
// when there is none, the local time as "%02d%02d%02d%03d" (hour to millisecond).
void RazMakeLocalId(char* out, size_t size);
// The next number of the process-wide message counter (64 bits, from 0).
uint64_t RazNextMsgNumber();
// "<local>-<yyyymmddhhmmssmmm>-<number %07>" of the local time, cut to size - 1.
void RazFormatMsgId(char* out, size_t size, const char* localId, uint64_t number);


// The process-wide scratch buffer (10,485,760 bytes) in which binary contents are built.
class CIVE_UserDefineMemory {
 public:
  static const int kSize = 0xA00000;
  // Makes buffer and mutex on first use; the buffer with the mutex held, or NULL.
  static char* ApplyUseBuf();
  static void ReleaseUseBuf();
};

#endif
