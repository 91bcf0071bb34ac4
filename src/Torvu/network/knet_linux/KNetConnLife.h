#ifndef ZU_KNET_KNETCONNLIFE_H
#define ZU_KNET_KNETCONNLIFE_H

// Who frees a connection record, and when its descriptor is closed. Pure code, no I/O.
//
// A record has one owner reference (the connection list, then the list of closed records)
// and any number of pins: a writer using the descriptor (Pin), or a received message not yet
// delivered (PinRecord), which needs the record but not the descriptor. Pins are taken only
// while the owner's reference is held. Every decision is
// taken under the unit's own lock and handed back to the caller, who acts on it after the
// call returns: exactly one of Unpin and Disown answers freeRecord, and once it has, no
// other call touches the record again.

#include <mutex>

namespace zuknet {

class CConnLife {
 public:
  struct Outcome {
    int fdToClose = -1;       // a descriptor parked by CloseOrPark whose last pin has gone
    bool freeRecord = false;  // the caller frees the record (and this unit with it)
  };
  // Only while the owner's reference is held.
  void Pin();
  Outcome Unpin();
  // A pin that keeps the record only: a closed connection's descriptor never waits for it.
  // message: the pin is a received message's (counted in Received()).
  void PinRecord(bool message = true);
  Outcome UnpinRecord();
  // The connection ends. True: no writer's pin, the caller closes fd now. False: fd is parked
  // until the last writer's pin goes (Unpin or Disown then hands it back); the caller only
  // shuts it down, so that its number cannot pass to a new connection while a writer still
  // uses it.
  bool CloseOrPark(int fd);
  // The owner lets go.
  Outcome Disown();
  int Pins() const;  // both kinds
  // Received messages pinned so far (a message that was not queued after all is taken back).
  unsigned long long Received() const;
  void NotReceived();

 private:
  Outcome TakeIfLast();  // under m_lock

  mutable std::mutex m_lock;
  int m_pins = 0;        // writers
  int m_recordPins = 0;  // undelivered messages
  bool m_owned = true;
  int m_parkedFd = -1;
  unsigned long long m_received = 0;
};

}  // namespace zuknet

#endif
