#ifndef ZU_KNET_KNETSENDACCOUNT_H
#define ZU_KNET_KNETSENDACCOUNT_H

// What one connection owes its peer: the bytes (frame heads included) of every send accepted
// for it and not yet written, wherever the send waits (the object's send queue or the
// connection's output). Every account is also counted in one total for the process, which a
// send may not pass either. Pure code, no I/O; any thread.

#include <stdint.h>

#include <mutex>

namespace zuknet {

class CSendAccount {
 public:
  CSendAccount() = default;
  CSendAccount(const CSendAccount&) = delete;
  CSendAccount& operator=(const CSendAccount&) = delete;
  ~CSendAccount() { Retire(); }
  // Counts nBytes when this account stays within nBound and the process's total within
  // nProcessBound; false, with nothing counted, otherwise (and always once retired).
  bool TryAccept(uint64_t nBytes, uint64_t nBound, uint64_t nProcessBound = UINT64_MAX);
  // Counts nBytes whatever the totals; the account's new total.
  uint64_t Add(uint64_t nBytes);
  // nBytes counted before were written, or dropped with the connection's output.
  void Done(uint64_t nBytes);
  // The connection has ended: what it still owes leaves the process's total at once, whatever
  // happens later to the sends it was counted for, and no send is accepted any more.
  void Retire();
  uint64_t Owed() const;
  // Bytes owed by every account of the process that is not retired.
  static uint64_t ProcessOwed();

 private:
  mutable std::mutex m_lock;
  uint64_t m_bytes = 0;
  bool m_retired = false;
};

}  // namespace zuknet

#endif
