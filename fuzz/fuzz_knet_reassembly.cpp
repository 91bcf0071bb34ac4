// KNet frame reassembly: a random byte stream cut into random chunks must give the same
// frames and the same verdict as the stream fed whole.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../src/Torvu/network/knet_linux/KNetFrame.h"

namespace {

struct Sink {
  std::vector<std::string> frames;
  static char* Body(void*, uint32_t n) {
    if (n < 1 || n > zuknet::kMaxBody) abort();
    static std::vector<char> area(zuknet::kMaxBody + 1);
    return area.data();
  }
  static void Frame(void* u, char* p, uint32_t n) { static_cast<Sink*>(u)->frames.emplace_back(p, n); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first bytes choose the cuts; the rest is the stream.
  const size_t nCuts = data[0] % 16;
  if (size < 1 + nCuts) return 0;
  const uint8_t* cuts = data + 1;
  const char* stream = reinterpret_cast<const char*>(data + 1 + nCuts);
  const size_t len = size - 1 - nCuts;

  zuknet::CFrameReassembler whole;
  Sink a;
  int verdictWhole = zuknet::FeedStream(whole, stream, len, Sink::Body, Sink::Frame, &a);

  zuknet::CFrameReassembler pieces;
  Sink b;
  int verdictPieces = zuknet::CFrameReassembler::kNeedMore;
  size_t pos = 0;
  size_t k = 0;
  while (pos < len && verdictPieces == zuknet::CFrameReassembler::kNeedMore) {
    size_t n = nCuts ? 1 + cuts[k++ % nCuts] : len;
    if (n > len - pos) n = len - pos;
    verdictPieces = zuknet::FeedStream(pieces, stream + pos, n, Sink::Body, Sink::Frame, &b);
    pos += n;
  }
  if (verdictWhole != verdictPieces || a.frames != b.frames) abort();
  if (verdictWhole == zuknet::CFrameReassembler::kNeedMore &&
      (whole.HeadReceived() != pieces.HeadReceived() || whole.BodyReceived() != pieces.BodyReceived()))
    abort();

  // Every frame found is a frame the head would describe.
  for (const std::string& f : a.frames) {
    unsigned char h[8];
    zuknet::BuildHead(static_cast<uint32_t>(f.size()), true, h);
    uint32_t got = 0;
    if (zuknet::ParseHead(h, &got) != zuknet::kHeadOk || got != f.size()) abort();
  }
  return 0;
}
