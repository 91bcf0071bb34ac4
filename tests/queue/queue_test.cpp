/*
 * Three containers are driven through their handle functions: a byte ring, a queue of fixed-size
 * nodes and an object pool. Each gets a test of exact edge cases and a random run in which a
 * standard container serves as the model and results are compared at every step, so a run stops at
 * the first difference. The random generators have fixed seeds, so a failing step can be repeated.
 * The last test lets two producers and two consumers share the containers and checks totals, since
 * the order between threads is not fixed.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "types/ZuQueue.h"

namespace {

TEST(RingBufferTest, EdgeCases) {
  HZUCQueue q = zuCqCreate(8);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(8, zuCqGetQueueSize(q));
  EXPECT_EQ(1, zuCqIsQueueEmpty(q));
  char data[] = "abcdefghijk";
  // Eight bytes fit into a ring of 8, so no byte is given up to tell full from empty.
  EXPECT_EQ(ZU_ErrSuccess, zuCqPushData(q, data, 8));
  EXPECT_EQ(1, zuCqIsQueueFull(q));
  EXPECT_EQ(ZU_ErrFULL, zuCqPushData(q, data + 8, 1));
  char out[16];
  // The length is read as the room in the buffer and written back as the bytes copied, so it must
  // be set again before each pop.
  int len = 3;
  EXPECT_EQ(ZU_ErrSuccess, zuCqPopData(q, out, &len));
  EXPECT_EQ(3, len);
  EXPECT_EQ(0, memcmp(out, "abc", 3));
  // Five bytes ("defgh") remain and three are free, so "ijk" just fits; the next pop must join
  // both pieces in order.
  EXPECT_EQ(ZU_ErrSuccess, zuCqPushData(q, data + 8, 3));  // wraps
  len = 16;
  EXPECT_EQ(ZU_ErrSuccess, zuCqPopData(q, out, &len));
  EXPECT_EQ(8, len);
  EXPECT_EQ(0, memcmp(out, "defghijk", 8));
  len = 5;
  EXPECT_EQ(Zu_ErrEmpty, zuCqPopData(q, out, &len));
  EXPECT_EQ(0, len);
  EXPECT_EQ(ZU_ErrSuccess, zuCqPushData(q, data, 0));
  EXPECT_EQ(0, zuCqGetQueueLength(q));

  // Refused arguments never touch the buffer.
  const struct {
    void* buf;
    int len;
    // A negative length or a null buffer is a parameter error, while a length that is merely too
    // big is reported as full. The ring is empty here, so 9 is refused only for exceeding the
    // capacity of 8.
    ZuErr want;
  } pushes[] = {{data, -1, ZU_ErrParamerErr}, {data, INT_MIN, ZU_ErrParamerErr}, {nullptr, 4, ZU_ErrParamerErr},
                {data, INT_MAX, ZU_ErrFULL},  {data, 9, ZU_ErrFULL}};
  for (const auto& p : pushes) EXPECT_EQ(p.want, zuCqPushData(q, p.buf, p.len)) << p.len;
  EXPECT_EQ(0, zuCqGetQueueLength(q));
  len = 0;
  EXPECT_EQ(ZU_ErrNullReturn, zuCqPopData(q, out, &len));
  EXPECT_EQ(ZU_ErrParamerErr, zuCqPopData(q, nullptr, &len));
  EXPECT_EQ(ZU_ErrParamerErr, zuCqPopData(q, out, nullptr));
  zuCqPushData(q, data, 4);
  EXPECT_EQ(ZU_ErrSuccess, zuCqClear(q));
  EXPECT_EQ(1, zuCqIsQueueEmpty(q));
  EXPECT_EQ(ZU_ErrSuccess, zuCqDestory(q));

  EXPECT_EQ(nullptr, zuCqCreate(-1));
  EXPECT_EQ(nullptr, zuCqCreate(INT_MAX));
  // Capacity 0 is valid, unlike -1, and gives a ring that cannot take even one byte.
  HZUCQueue zero = zuCqCreate(0);
  ASSERT_NE(nullptr, zero);
  EXPECT_EQ(ZU_ErrFULL, zuCqPushData(zero, data, 1));
  zuCqDestory(zero);
  EXPECT_EQ(ZU_ErrNullReturn, zuCqDestory(nullptr));
  EXPECT_EQ(ZU_ErrNullReturn, zuCqClear(nullptr));
  EXPECT_EQ(ZU_ErrNullReturn, zuCqPushData(nullptr, data, 1));
  EXPECT_EQ(ZU_ErrNullReturn, zuCqPopData(nullptr, out, &len));
  // A null ring is neither full nor empty, whereas the node queue below answers 1 to both
  // questions for null.
  EXPECT_EQ(0, zuCqIsQueueFull(nullptr) + zuCqIsQueueEmpty(nullptr) + zuCqGetQueueLength(nullptr) +
                   zuCqGetQueueSize(nullptr));
}

TEST(RingBufferTest, FollowsADequeModelUnderRandomOperations) {
  std::mt19937 rng(17);
  for (int cap : {1, 7, 64, 1000}) {
    HZUCQueue q = zuCqCreate(cap);
    std::deque<char> model;
    std::vector<char> buf(3 * cap + 8);
    for (int step = 0; step < 5000; ++step) {
      // The range is 0 to cap + 2, so with cap 1 the lengths are 0 to 3; buf is larger than that
      // for every cap.
      int n = static_cast<int>(rng() % (cap + 3));  // zero, fitting and oversized pushes
      if (rng() % 2) {
        for (int i = 0; i < n; ++i) buf[i] = static_cast<char>(rng());
        ZuErr r = zuCqPushData(q, buf.data(), n);
        // A push is all or nothing: with 5 of 7 bytes used, a push of 3 is refused and the model
        // stays as it was.
        if (static_cast<int>(model.size()) + n <= cap) {
          ASSERT_EQ(ZU_ErrSuccess, r);
          model.insert(model.end(), buf.begin(), buf.begin() + n);
        } else {
          ASSERT_EQ(ZU_ErrFULL, r);
        }
      } else if (n > 0) {
        // Pops of zero bytes are left out because they return an error of their own, checked in
        // the edge cases.
        int len = n;
        ZuErr r = zuCqPopData(q, buf.data(), &len);
        // Pops may be partial, unlike pushes: asking for 5 with 3 stored succeeds and gives 3.
        // Only an empty ring gives the empty error.
        int want = std::min<int>(n, static_cast<int>(model.size()));
        ASSERT_EQ(want ? ZU_ErrSuccess : Zu_ErrEmpty, r);
        ASSERT_EQ(want, len);
        for (int i = 0; i < want; ++i) {
          ASSERT_EQ(model.front(), buf[i]);
          model.pop_front();
        }
      }
      ASSERT_EQ(static_cast<int>(model.size()), zuCqGetQueueLength(q));
      ASSERT_EQ(static_cast<int>(model.size()) == cap ? 1 : 0, zuCqIsQueueFull(q));
    }
    zuCqDestory(q);
  }
}

struct Record {
  int id;
  char text[13];  // odd size: slots must still be aligned
};

TEST(NetQueueTest, EdgeCasesAndSlots) {
  // The head and tail nodes take two of the five slots, so three records fit and the node count
  // reads 5 when full.
  QUEUEUEHANDLE q = zuCreateQueue(5, sizeof(Record));
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(1, zuQueueIsEmpty(q));
  Record r{};
  for (int i = 1; i <= 3; ++i) {
    r.id = i;
    EXPECT_EQ(1, zuQueuePush(q, &r));
  }
  r.id = 4;
  EXPECT_EQ(0, zuQueuePush(q, &r));
  EXPECT_EQ(5, zuGetQueueNodeCount(q));
  EXPECT_EQ(1, zuQueueIsFull(q));
  Record out{};
  // This takes the second element, not the first: from 1, 2, 3 it removes 2, the pop then gives 1,
  // and 3 is left alone.
  EXPECT_EQ(1, zuQueueRemoveNode(q, &out));
  EXPECT_EQ(2, out.id);
  EXPECT_EQ(1, zuQueuePop(q, &out));
  EXPECT_EQ(1, out.id);
  EXPECT_EQ(0, zuQueueRemoveNode(q, &out));  // one element: unchanged
  EXPECT_EQ(3, zuGetQueueNodeCount(q));
  EXPECT_EQ(0, zuQueuePop(q, nullptr));
  EXPECT_EQ(0, zuQueuePush(q, nullptr));
  EXPECT_EQ(1, zuClearQueueAllNode(q));
  EXPECT_EQ(1, zuQueueIsEmpty(q));
  EXPECT_EQ(0, zuQueuePop(q, &out));
  EXPECT_EQ(0, zuQueueRemoveNode(q, &out));
  // Slots are aligned for any element type and do not overlap.
  const NetQueue* nq = static_cast<const NetQueue*>(q);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(nq->queuePool) % alignof(max_align_t));
  EXPECT_EQ(1, zuDestroyQueue(q));

  // At least two slots are needed and the size may not be negative. The last pairs overflow int:
  // 70000 x 65536 is 4587520000, which cut to 32 bits would pass for a plausible 292552704.
  const int bad[][2] = {{1, 4}, {0, 4}, {-5, 4}, {4, -1}, {INT_MAX, 1000}, {70000, 65536}};
  for (const auto& b : bad) EXPECT_EQ(nullptr, zuCreateQueue(b[0], b[1])) << b[0] << " x " << b[1];
  // Two slots hold just the head and tail, so this queue is full from the start.
  QUEUEUEHANDLE two = zuCreateQueue(2, 0);
  ASSERT_NE(nullptr, two);
  EXPECT_EQ(1, zuQueueIsFull(two));
  EXPECT_EQ(0, zuQueuePush(two, &r));
  zuDestroyQueue(two);
  EXPECT_EQ(1, zuQueueIsEmpty(nullptr));
  EXPECT_EQ(1, zuQueueIsFull(nullptr));
  EXPECT_EQ(0, zuDestroyQueue(nullptr) + zuQueuePush(nullptr, &r) + zuQueuePop(nullptr, &out) +
                   zuGetQueueNodeCount(nullptr) + zuGetQueueSize(nullptr) + zuClearQueueAllNode(nullptr));
}

TEST(NetQueueTest, FollowsADequeModelAndReusesTheLowestSlot) {
  std::mt19937 rng(23);
  for (int elem : {1, 3, 13, 24, 100}) {
    const int slots = 40;
    QUEUEUEHANDLE q = zuCreateQueue(slots, elem);
    const NetQueue* nq = static_cast<const NetQueue*>(q);
    std::deque<std::vector<char>> model;
    std::vector<char> in(elem), out(elem);
    for (int step = 0; step < 4000; ++step) {
      // Half the steps push, three in ten pop and one in ten removes the second element, so the
      // queue tends to fill and the refusal at 38 elements is reached.
      int op = rng() % 10;
      if (op < 5) {
        for (char& c : in) c = static_cast<char>(rng());
        int r = zuQueuePush(q, in.data());
        ASSERT_EQ(static_cast<int>(model.size()) < slots - 2 ? 1 : 0, r);
        if (r) {
          model.push_back(in);
          // The pushed node took the lowest free slot.
          unsigned lowest = 0;
          // The slots in use before the push are rebuilt from the list, leaving out the newest
          // node. Slots 0 and 1 belong to head and tail. If 2 and 4 were taken, the new node must
          // have number 3.
          std::vector<bool> used(slots, false);
          used[0] = used[1] = true;
          for (NetNode* n = nq->pHead->pNext; n != nq->pTail; n = n->pNext)
            if (n != nq->pTail->pPrev) used[n->nNum] = true;
          while (used[lowest]) ++lowest;
          ASSERT_EQ(lowest, nq->pTail->pPrev->nNum);
          ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(nq->pTail->pPrev->pValue) % alignof(int));
        }
      } else if (op < 8) {
        int r = zuQueuePop(q, out.data());
        ASSERT_EQ(model.empty() ? 0 : 1, r);
        if (r) {
          ASSERT_EQ(model.front(), out);
          model.pop_front();
        }
      } else if (op < 9) {
        int r = zuQueueRemoveNode(q, out.data());
        ASSERT_EQ(model.size() >= 2 ? 1 : 0, r);
        if (r) {
          ASSERT_EQ(model[1], out);
          model.erase(model.begin() + 1);
        }
      } else if (rng() % 20 == 0) {
        // Reached in about one step of 200, so the queue has time to fill between clears.
        zuClearQueueAllNode(q);
        model.clear();
      }
      ASSERT_EQ(static_cast<int>(model.size()) + 2, zuGetQueueNodeCount(q));
    }
    zuDestroyQueue(q);
  }
}

std::atomic<int> g_made{0}, g_deleted{0};
void* MakeObject(void* param) {
  ++g_made;
  return new int(*static_cast<int*>(param));
}
// The odd result 7 lets the tests see that a put on a full pool returns what this callback
// returned.
int DeleteObject(void* p) {
  ++g_deleted;
  delete static_cast<int*>(p);
  return 7;
}

TEST(ObjPoolTest, KeepsNewestFirstAndCallsBackOutsideTheCapacity) {
  g_made = g_deleted = 0;
  int seed = 42;
  HOBJPOOL pool = zuObjPoolCreate(MakeObject, DeleteObject, 2, &seed);
  ASSERT_NE(nullptr, pool);
  int* a = new int(1);
  int* b = new int(2);
  int* c = new int(3);
  EXPECT_EQ(1, zuObjPoolPut(pool, a));
  EXPECT_EQ(1, zuObjPoolPut(pool, b));
  EXPECT_EQ(7, zuObjPoolPut(pool, c));  // full: handed to the delete callback
  EXPECT_EQ(1, g_deleted.load());
  EXPECT_EQ(b, zuObjPoolGet(pool));
  EXPECT_EQ(a, zuObjPoolGet(pool));
  // The pool is empty now, so the create callback runs with the pointer given at creation and
  // copies 42 from seed.
  int* fresh = static_cast<int*>(zuObjPoolGet(pool));
  EXPECT_EQ(42, *fresh);
  EXPECT_EQ(1, g_made.load());
  EXPECT_EQ(0, zuObjPoolPut(pool, nullptr));
  EXPECT_EQ(0, zuObjPoolPut(nullptr, a));
  EXPECT_EQ(nullptr, zuObjPoolGet(nullptr));
  zuObjPoolPut(pool, a);
  zuObjPoolPut(pool, b);
  // An object taken out belongs to the caller, so the pool will not delete this one.
  delete fresh;
  zuObjPoolDestroy(pool);  // deletes the two kept
  // One deletion came from the put of c and two from destroying the pool.
  EXPECT_EQ(3, g_deleted.load());
  zuObjPoolDestroy(nullptr);

  // Without callbacks: nothing is called, the pool itself is freed (LeakSanitizer).
  HOBJPOOL bare = zuObjPoolCreate(nullptr, nullptr, 1, nullptr);
  EXPECT_EQ(nullptr, zuObjPoolGet(bare));
  int x = 0, y = 0;
  EXPECT_EQ(1, zuObjPoolPut(bare, &x));
  // With no delete callback a full pool returns 0 and the object stays with the caller.
  EXPECT_EQ(0, zuObjPoolPut(bare, &y));
  EXPECT_EQ(&x, zuObjPoolGet(bare));
  zuObjPoolDestroy(bare);
  EXPECT_EQ(nullptr, zuObjPoolCreate(MakeObject, DeleteObject, -1, nullptr));
  HOBJPOOL none = zuObjPoolCreate(MakeObject, DeleteObject, 0, &seed);
  int* d = new int(5);
  EXPECT_EQ(7, zuObjPoolPut(none, d));
  zuObjPoolDestroy(none);
}

TEST(ObjPoolTest, FollowsAStackModel) {
  std::mt19937 rng(5);
  HOBJPOOL pool = zuObjPoolCreate(nullptr, nullptr, 16, nullptr);
  std::vector<void*> model;
  std::vector<int> objects(64);
  for (int step = 0; step < 5000; ++step) {
    if (rng() % 2) {
      // The same address may be put several times; the pool keeps duplicates, as the model does.
      void* o = &objects[rng() % 64];
      int r = zuObjPoolPut(pool, o);
      ASSERT_EQ(model.size() < 16 ? 1 : 0, r);
      if (r) model.push_back(o);
    } else {
      void* want = model.empty() ? nullptr : model.back();
      if (!model.empty()) model.pop_back();
      ASSERT_EQ(want, zuObjPoolGet(pool));
    }
  }
  zuObjPoolDestroy(pool);
}

TEST(ContainersTest, ProducersAndConsumersShareEachContainer) {
  const int kPerProducer = 20000;
  HZUCQueue ring = zuCqCreate(256);
  QUEUEUEHANDLE queue = zuCreateQueue(64, sizeof(int));
  HOBJPOOL pool = zuObjPoolCreate(nullptr, nullptr, 8, nullptr);
  std::atomic<long long> ringSum{0}, queueSum{0};
  std::atomic<int> ringGot{0}, queueGot{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < 2; ++p)
    threads.emplace_back([&, p] {
      for (int i = 1; i <= kPerProducer; ++i) {
        // The producers send 1 to 20000 and 20001 to 40000, so no value occurs twice.
        int v = i + p * kPerProducer;
        while (zuCqPushData(ring, &v, sizeof(v)) != ZU_ErrSuccess) std::this_thread::yield();
        while (!zuQueuePush(queue, &v)) std::this_thread::yield();
        // Only the address enters the pool and nobody here reads through it, so it does not matter
        // which thread gets it back.
        int local = 0;
        zuObjPoolPut(pool, &local);
        zuObjPoolGet(pool);
      }
    });
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&] {
      // Each ring push is 4 bytes and pops take 4: whole values come out.
      while (ringGot.load() < 2 * kPerProducer || queueGot.load() < 2 * kPerProducer) {
        int v, len = sizeof(v);
        if (zuCqPopData(ring, &v, &len) == ZU_ErrSuccess) {
          ringSum += v;
          ++ringGot;
        }
        if (zuQueuePop(queue, &v)) {
          queueSum += v;
          ++queueGot;
        }
      }
    });
  for (auto& t : threads) t.join();
  // The sum of 1 to 40000 is 800020000; a lost or torn value would change it.
  long long n = 2 * kPerProducer, want = n * (n + 1) / 2;
  EXPECT_EQ(want, ringSum.load());
  EXPECT_EQ(want, queueSum.load());
  zuCqDestory(ring);
  zuDestroyQueue(queue);
  zuObjPoolDestroy(pool);
}

}  // namespace
