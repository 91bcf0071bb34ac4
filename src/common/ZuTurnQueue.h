#ifndef ZU_COMMON_ZUTURNQUEUE_H
#define ZU_COMMON_ZUTURNQUEUE_H

// A queue of received work served in turns per connection: each connection keeps its own
// first-in first-out line, and the connections that have something waiting take one item each
// in a round. A connection that queues a thousand items costs one that queues a single item
// at most one item's time per other waiting connection, not the whole backlog.
// Not synchronised: its owner guards it with the lock of its choice.

#include <stddef.h>

#include <deque>
#include <map>
#include <utility>

namespace zu {
namespace internal {

template <class T>
class TurnQueue {
 public:
  // Appends item to the line of connection key. A connection that had nothing waiting joins
  // the round at its end.
  void Push(unsigned long long key, T item) {
    std::deque<T>& line = m_lines[key];
    if (line.empty()) m_round.push_back(key);
    line.push_back(std::move(item));
    ++m_size;
  }

  // Takes the first item of the connection whose turn it is; that connection goes to the end
  // of the round while it has more. False when nothing waits.
  bool Pop(T& item, unsigned long long* key = nullptr) {
    if (m_round.empty()) return false;
    const unsigned long long k = m_round.front();
    m_round.pop_front();
    auto it = m_lines.find(k);
    item = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
      m_lines.erase(it);
    else
      m_round.push_back(k);
    --m_size;
    if (key != nullptr) *key = k;
    return true;
  }

  // Hands every item still waiting in connection key's line to f (a reference, oldest first),
  // leaving them in place.
  template <class F>
  void ForEachOf(unsigned long long key, F f) {
    auto it = m_lines.find(key);
    if (it == m_lines.end()) return;
    for (T& item : it->second) f(item);
  }

  size_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  // Hands every waiting item to f in the order Pop would have, and leaves the queue empty.
  template <class F>
  void Drain(F f) {
    T item;
    while (Pop(item)) f(item);
  }

  void Swap(TurnQueue& other) {
    m_lines.swap(other.m_lines);
    m_round.swap(other.m_round);
    std::swap(m_size, other.m_size);
  }

 private:
  std::map<unsigned long long, std::deque<T>> m_lines;  // never holds an empty line
  std::deque<unsigned long long> m_round;               // connections with a line, in turn order
  size_t m_size = 0;
};

}  // namespace internal
}  // namespace zu

#endif
