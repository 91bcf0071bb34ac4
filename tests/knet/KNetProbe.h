#ifndef ZU_TESTS_KNET_KNETPROBE_H
#define ZU_TESTS_KNET_KNETPROBE_H

// A well-behaved peer that asks one question at a time while other peers misbehave, timing
// each answer and watching how much the far side has queued meanwhile. The protocol frames of
// the SDK and the message centre both carry their message id in bytes 8-71 of the body.

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "KNetTestUtil.h"
#include "ZuTestSupport.h"

namespace knettest {

struct Queued {
  size_t msgs = 0;
  unsigned long long bytes = 0;
};

class Prober {
 public:
  // request(id): the frame of a question that is answered with a frame of the same id;
  // queued(): what the far side has waiting for its application now.
  Prober(std::function<std::string(const std::string&)> request, std::function<Queued()> queued)
      : m_request(std::move(request)), m_queued(std::move(queued)) {}

  bool Open(int port) { return m_peer.Open(port); }
  Queued Now() { return m_queued(); }

  // Asks once; the milliseconds until the answer came, or -1 when none came within limitMs.
  int64_t AnswerMs(int n, int limitMs) {
    const std::string id = "probe-" + std::to_string(n);
    const int64_t start = zu::test::MonotonicMs();
    if (!m_peer.Send(m_request(id))) return -1;
    std::string body;
    while (m_peer.RecvFrame(
        body, std::max(1, limitMs - static_cast<int>(zu::test::MonotonicMs() - start)))) {
      if (body.size() >= 72 && std::string(body.c_str() + 8, strnlen(body.c_str() + 8, 64)) == id)
        return zu::test::MonotonicMs() - start;
    }
    return -1;
  }
  // Asks every 100 ms for periodMs while sampling the far side's queue (the most in *most);
  // the slowest answer, 10,000 when one never came.
  int64_t AskWhile(int periodMs, Queued& most) {
    int64_t slowest = 0;
    const int64_t end = zu::test::MonotonicMs() + periodMs;
    for (int n = 0; zu::test::MonotonicMs() < end; ++n) {
      int64_t ms = AnswerMs(n, 10000);
      if (ms < 0) return 10000;
      slowest = std::max(slowest, ms);
      for (int i = 0; i < 10; ++i) {
        Queued now = m_queued();
        most.msgs = std::max(most.msgs, now.msgs);
        most.bytes = std::max(most.bytes, now.bytes);
        usleep(10 * 1000);
      }
    }
    return slowest;
  }
  // The answer time a question is allowed while others misbehave: 2 s, more where everything
  // runs several times slower.
  static int64_t BoundMs() { return zu::test::UnderEmulation() ? 6000 : 2000; }

 private:
  std::function<std::string(const std::string&)> m_request;
  std::function<Queued()> m_queued;
  RawPeer m_peer;
};

}  // namespace knettest

#endif
