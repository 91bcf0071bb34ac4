#ifndef ZU_TESTS_TYPES_TYPESTESTSTRUCTS_H
#define ZU_TESTS_TYPES_TYPESTESTSTRUCTS_H

// Structures for the container tests: a registered self-describing record with one member
// of every kind, and a persistent structure with a 10-byte payload.

#include <string.h>

#include <atomic>
#include <string>

#include "types/ZuDataContainer.h"
#include "types/ZuRunTimeStruct.h"
#include "types/ZuSelfDescribStruct.h"

namespace zu {
namespace test {

// Registered as "TestRecord". Name is a member called like the XML form's Name element.
class TestRecord : public CZuSelfDescribStructImpl {
 public:
  TestRecord() : m_sub("") {
    memset(m_raw, 0, sizeof m_raw);
    memset(&m_when, 0, sizeof m_when);
    memset(m_ints, 0, sizeof m_ints);
    memset(m_times, 0, sizeof m_times);
  }
  static const char* Registered() { return "TestRecord"; }
  const char* RTSName() override { return Registered(); }
  const MSG_ARRAY* GetMemberArr() override;

  int m_level = 0;
  float m_ratio = 0;
  std::string m_title;
  std::string m_name;
  char m_raw[8];
  ZuSystemTime m_when;
  bool m_on = false;
  ZuVariant m_note;
  DataContainer m_sub;
  int m_ints[3];
  ZuSystemTime m_times[2];

  void GetLevel(void*& p) { *(int*)p = m_level; }
  void SetLevel(void* p) { m_level = *(int*)p; }
  void GetRatio(void*& p) { *(float*)p = m_ratio; }
  void SetRatio(void* p) { m_ratio = *(float*)p; }
  void GetTitle(void*& p) { *(std::string*)p = m_title; }
  void SetTitle(void* p) { m_title = *(std::string*)p; }
  void GetName(void*& p) { *(std::string*)p = m_name; }
  void SetName(void* p) { m_name = *(std::string*)p; }
  void GetRaw(void*& p) { memcpy(p, m_raw, sizeof m_raw); }
  void SetRaw(void* p) { memcpy(m_raw, p, sizeof m_raw); }
  void GetWhen(void*& p) { *(ZuSystemTime*)p = m_when; }
  void SetWhen(void* p) { m_when = *(ZuSystemTime*)p; }
  void GetOn(void*& p) { *(bool*)p = m_on; }
  void SetOn(void* p) { m_on = *(bool*)p; }
  void GetNote(void*& p) { *(ZuVariant*)p = m_note; }
  void SetNote(void* p) { m_note = *(ZuVariant*)p; }
  void GetSub(void*& p) { p = static_cast<IDataContainer*>(&m_sub); }
  void SetSub(void* p) { m_sub.Copy(static_cast<IDataContainer*>(p)); }
  void GetInts(void*& p) { p = m_ints; }
  void SetInts(void* p) { memcpy(m_ints, p, sizeof m_ints); }
  void GetTimes(void*& p) { p = m_times; }
  void SetTimes(void* p) { memcpy(m_times, p, sizeof m_times); }
};

// A persistent structure named "Blob5" whose payload is 10 bytes.
class TestBlob : public IZuPersistenceStruct {
 public:
  TestBlob() { ++Alive(); }
  ~TestBlob() override { --Alive(); }
  static std::atomic<int>& Alive() {
    static std::atomic<int> n(0);
    return n;
  }
  const char* RTSName() override { return "Blob5"; }
  unsigned int BufLen() override { return 10; }

  char m_payload[10] = {0};
  std::string m_received;              // what FromBuf was given
  ZuErr m_toBufResult = ZU_ErrSuccess;  // ToBuf answers this

 protected:
  ZuErr FromBuf(char* buf, unsigned int len) override {
    m_received.assign(buf, len);
    return ZU_ErrSuccess;
  }
  ZuErr ToBuf(char* buf, unsigned int& len) override {
    if (m_toBufResult != ZU_ErrSuccess) return m_toBufResult;
    memcpy(buf, m_payload, sizeof m_payload);
    len = sizeof m_payload;
    return ZU_ErrSuccess;
  }
};

// A run-time structure that is neither persistent nor a container.
class TestPlainRts : public IZuRunTimeStruct {
 public:
  TestPlainRts() { ++Alive(); }
  ~TestPlainRts() override { --Alive(); }
  static std::atomic<int>& Alive() {
    static std::atomic<int> n(0);
    return n;
  }
  const char* RTSName() override { return "PlainRts"; }
};

// Registers the three structures once ("TestRecord", "Blob5", "PlainRts").
void RegisterTestStructs();

}  // namespace test
}  // namespace zu

#endif
