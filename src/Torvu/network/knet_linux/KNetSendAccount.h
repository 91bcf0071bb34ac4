#ifndef ZU_KNET_KNETSENDACCOUNT_H
#define ZU_KNET_KNETSENDACCOUNT_H

// What one connection owes its peer: the bytes (frame heads included) of every send accepted
// for it and not yet written, wherever the send waits (the object's send queue or the
// connection's output). Every account is also counted in its object's total (CSendShare) and
// in one total for the process, which a send may not pass. Pure code, no I/O; any thread.
//
// Shares of the process's budget: a connection, and an object (while another object owes
// something), may owe after a send no more than stays free of the budget after it. One alone
// may so grow to half the budget; many that
// do not read settle at equal parts with as much left free for the others; and as one that
// holds much takes nothing more while the room shrinks, what it holds beyond its share comes
// back as its peer reads. A connection that owes little (its peer reads) always finds room:
// the peer that reads is never the one refused.

#include <stdint.h>

#include <mutex>

namespace zuknet {

// The bytes owed by all connections of one KNet object.
class CSendShare {
 public:
  CSendShare() = default;
  CSendShare(const CSendShare&) = delete;
  CSendShare& operator=(const CSendShare&) = delete;
  uint64_t Owed() const;

 private:
  friend class CSendAccount;
  uint64_t m_bytes = 0;  // under the process's account lock
};

class CSendAccount {
 public:
  CSendAccount() = default;
  CSendAccount(const CSendAccount&) = delete;
  CSendAccount& operator=(const CSendAccount&) = delete;
  ~CSendAccount() { Retire(); }
  // The object whose total this account counts in (set before the first send; none: the
  // account has only the process's share).
  void SetOwner(CSendShare* pOwner) { m_owner = pOwner; }
  // Counts nBytes when this account stays within nBound, within its share and its object's
  // share of nProcessBound (see above), and the process's total within nProcessBound; false,
  // with nothing counted, otherwise (and always once retired).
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
  // Whether a member (connection or object) owing nOwed may take nBytes more of nBudget, of
  // which nTotal is taken (the rule above).
  static bool FitsShare(uint64_t nOwed, uint64_t nBytes, uint64_t nTotal, uint64_t nBudget);

 private:
  void Change(uint64_t nAdd, uint64_t nSub);  // under the process's lock, not retired

  uint64_t m_bytes = 0;  // under the process's account lock
  bool m_retired = false;
  CSendShare* m_owner = nullptr;
};

}  // namespace zuknet

#endif
