#ifndef ZU_KNET_KNETSENDACCOUNT_H
#define ZU_KNET_KNETSENDACCOUNT_H

// What one connection owes its peer: the bytes (frame heads included) of every send accepted
// for it and not yet written, wherever the send waits (the object's send queue or the
// connection's output). Pure code, no I/O; any thread.

#include <stdint.h>

#include <atomic>

namespace zuknet {

class CSendAccount {
 public:
  // Counts nBytes when the total stays within nBound; false, with nothing counted, otherwise.
  bool TryAccept(uint64_t nBytes, uint64_t nBound);
  // Counts nBytes whatever the total (a copy of a message for every connection); the new total.
  uint64_t Add(uint64_t nBytes);
  // nBytes counted before were written, or dropped with the connection's output.
  void Done(uint64_t nBytes);
  uint64_t Owed() const { return m_bytes.load(); }

 private:
  std::atomic<uint64_t> m_bytes{0};
};

}  // namespace zuknet

#endif
