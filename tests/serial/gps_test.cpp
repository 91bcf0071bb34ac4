/*
 * Checks how GPRMC sentences become a date, a position and a system time. Unpack finds a sentence
 * in a buffer and fills the text and number fields of a GPSProtocol; GetGpsDateTime then converts
 * them, so the tests call the two in that order. The last test runs zuGetGpsTime against a
 * pseudo-terminal, into which a thread writes sentences after a delay. The fixture fixes the time
 * zone, because one of the unpacked fields holds local time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "time/ZuGps.h"

namespace {

const char kValid[] = "$GPRMC,123519.250,A,4807.0380,N,01131.0000,E,022.4,084.4,230326,003.1,W*6A\r\n";

class GpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer from getenv. m_hadTz keeps an
    // unset TZ apart from an empty one, so TearDown can restore either.
    m_oldTz = tz ? tz : "";
    m_hadTz = tz != nullptr;
    setenv("TZ", "CST-8", 1);  // eight hours ahead of UTC, no daylight saving
    // Makes the C library read the changed TZ; TearDown needs the same call after restoring it.
    tzset();
  }
  void TearDown() override {
    if (m_hadTz)
      setenv("TZ", m_oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string m_oldTz;
  bool m_hadTz = false;
};

// Each row has two separate expectations: complete is the result of Unpack, converted that of
// GetGpsDateTime. A sentence without a fix is complete, yet has no date to convert.
TEST_F(GpsTest, SentencesConvertOnlyWithTimeAndDate) {
  std::string longField(70, 'A');
  const struct {
    const char* name;
    std::string text;
    bool complete, converted;
  } cases[] = {
      {"valid", kValid, true, true},
      {"no fix", "$GPRMC,,V,,,,,,,,,,N*53\r\n", true, false},
      {"short time", "$GPRMC,1235,A,4807.0380,N,01131.0000,E,0,0,230326,,*00\r\n", true, false},
      {"short fields", "$GPRMC,081836,A,3,S,1,E,0,0,130926,,*00\r\n", true, true},
      {"long field", "$GPRMC,081836," + longField + ",3,S,1,E,0,0,130926,,*00\r\n", true, true},
      {"fourteen fields", "$GPRMC,081836,A,1,N,2,E,3,4,130926,5,W,A,X,Y,Z*00\r\n", true, true},
      {"no final CR LF", "$GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230326,,*6A", false, false},
      {"other sentence", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", false, false},
      {"other receiver", "$GNRMC,123519,A,4807.038,N,01131.000,E,0,0,230326,,*6A\r\n", false, false},
      {"restarted by a later dollar", "$GPGGA,1$GPRMC,010203,A,1,N,2,E,3,4,050626,,*00\r\n", true, true},
      {"nothing", "", false, false},
      // Impossible dates and times are complete sentences that do not convert.
      {"every field out of range", "$GPRMC,996199.999,A,1,N,2,E,0,0,999999,,*00\r\n", true, false},
      {"hour 24", "$GPRMC,240000,A,1,N,2,E,0,0,230326,,*00\r\n", true, false},
      {"minute 60", "$GPRMC,126000,A,1,N,2,E,0,0,230326,,*00\r\n", true, false},
      {"second 60", "$GPRMC,120060,A,1,N,2,E,0,0,230326,,*00\r\n", true, false},
      {"month 0", "$GPRMC,120000,A,1,N,2,E,0,0,230026,,*00\r\n", true, false},
      {"month 13", "$GPRMC,120000,A,1,N,2,E,0,0,231326,,*00\r\n", true, false},
      {"day 0", "$GPRMC,120000,A,1,N,2,E,0,0,000326,,*00\r\n", true, false},
      {"30 February", "$GPRMC,120000,A,1,N,2,E,0,0,300224,,*00\r\n", true, false},
      {"29 February of a common year", "$GPRMC,120000,A,1,N,2,E,0,0,290225,,*00\r\n", true, false},
      {"29 February of a leap year", "$GPRMC,120000,A,1,N,2,E,0,0,290224,,*00\r\n", true, true},
      {"31 April", "$GPRMC,120000,A,1,N,2,E,0,0,310426,,*00\r\n", true, false},
      {"last moment of a year", "$GPRMC,235959.999,A,1,N,2,E,0,0,311299,,*00\r\n", true, true},
      {"letters after the seconds", "$GPRMC,120000x,A,1,N,2,E,0,0,230326,,*00\r\n", true, false},
      {"four fraction digits", "$GPRMC,120000.1234,A,1,N,2,E,0,0,230326,,*00\r\n", true, false},
      {"seven date digits", "$GPRMC,120000,A,1,N,2,E,0,0,2303261,,*00\r\n", true, false},
  };
  // A new GPSProtocol for each row keeps fields of an earlier sentence from helping a later one.
  // The text is copied because Unpack takes a writable buffer; for the empty row &buf[0] is still
  // valid and the length is 0.
  for (const auto& c : cases) {
    GPSProtocol p;
    std::string buf = c.text;
    EXPECT_EQ(c.complete, p.Unpack(&buf[0], static_cast<int>(buf.size()))) << c.name;
    GPSDateTime dt{};
    EXPECT_EQ(c.converted, p.GetGpsDateTime(dt)) << c.name;
  }

  GPSProtocol p;
  // The leading line must be skipped to reach the sentence.
  std::string buf = std::string("noise\r\n") + kValid;
  ASSERT_TRUE(p.Unpack(&buf[0], static_cast<int>(buf.size())));
  GPSDateTime dt{};
  ASSERT_TRUE(p.GetGpsDateTime(dt));
  EXPECT_EQ(2026, dt._year);
  EXPECT_EQ(3, dt._mon);
  EXPECT_EQ(23, dt._day);
  EXPECT_EQ(12, dt._hour);
  EXPECT_EQ(35, dt._min);
  EXPECT_EQ(19, dt._sec);
  EXPECT_EQ(250, dt._millsec);
  // The field 4807.0380 holds degrees and minutes run together: 48 + 7.038 / 60 is about 48.1173.
  EXPECT_NEAR(48 + 7.038 / 60, p._GPSStruct.dLatitude, 1e-9);
  EXPECT_NEAR(11 + 31.0 / 60, p._GPSStruct.dLongitude, 1e-9);
  EXPECT_EQ(1, p._GPSStruct.istatus);
  EXPECT_DOUBLE_EQ(22.4, p._GPSStruct.speed);
  EXPECT_DOUBLE_EQ(84.4, p._GPSStruct.direction);
  // 12:35:19 plus eight hours.
  EXPECT_STREQ("2026-03-23 20:35:19", p._GPSStruct.tm);  // the fix time in local time

  GPSProtocol cut;
  std::string longBuf = "$GPRMC,081836," + std::string(70, 'A') + ",3,S,1,E,0,0,130926,,*00\r\n";
  ASSERT_TRUE(cut.Unpack(&longBuf[0], static_cast<int>(longBuf.size())));
  // The 70 letters are cut to 59 characters. The fields behind them must still land in their
  // places, as the latitude of 3 shows.
  EXPECT_EQ(59u, strlen(cut._GPSString.status));
  EXPECT_EQ(1, cut._GPSStruct.istatus);
  EXPECT_DOUBLE_EQ(3.0, cut._GPSStruct.dLatitude);
}

// A pseudo-terminal whose master side plays the receiver.
class Receiver {
 public:
  // m_slave stays empty if a step fails, and then m_keep stays -1, so Ok() covers the whole setup.
  // The extra descriptor keeps the slave side open whatever the reader does with its own.
  Receiver() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) m_slave = ptsname(m_master);
    if (!m_slave.empty()) m_keep = open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Receiver() {
    // The thread writes to m_master, so it must end before that descriptor is closed. Destroying a
    // joinable std::thread would also end the program.
    if (m_feeder.joinable()) m_feeder.join();
    if (m_keep >= 0) close(m_keep);
    if (m_master >= 0) close(m_master);
  }
  bool Ok() const { return m_keep >= 0; }
  // Sends the text once the port has been opened and flushed.
  void SendLater(const std::string& text) {
    // The text is captured by value, so the thread does not depend on the caller's string. An
    // empty text writes nothing, which stands for a silent receiver.
    m_feeder = std::thread([this, text] {
      usleep(300 * 1000);
      if (!text.empty()) (void)!write(m_master, text.data(), text.size());
    });
  }
  ComPortInfo Info() const {
    ComPortInfo info;
    snprintf(info.strDev, sizeof(info.strDev), "%s", m_slave.c_str());
    info.baud = _BAUD_9600;
    return info;
  }

 private:
  int m_master = -1;
  int m_keep = -1;
  std::string m_slave;
  std::thread m_feeder;
};

// The results tell the failures apart: a whole sentence without a usable time, data without a
// whole sentence, no data, and a device that cannot be opened.
TEST_F(GpsTest, GpsTimeFromAReceiver) {
  const struct {
    const char* name;
    std::string text;
    ZuErr result;
  } cases[] = {
      {"valid", std::string("$GPGSV,3,1*00\r\n") + kValid, ZU_ErrSuccess},
      {"no fix", "$GPRMC,,V,,,,,,,,,,N*53\r\n", ZU_ErrNoUsefulData},
      {"impossible time", "$GPRMC,996199.999,A,1,N,2,E,0,0,999999,,*00\r\n", ZU_ErrNoUsefulData},
      {"no final CR LF", "$GPRMC,123519,A,4807.038,N,01131.000,E,0,0,230326,,*6A", ZU_ErrDataTransErr},
      {"nothing", "", ZU_ErrRead},
  };
  for (const auto& c : cases) {
    Receiver rx;
    if (!rx.Ok()) GTEST_SKIP() << "no pseudo-terminals here";
    // Must come before zuGetGpsTime, which waits for data on this thread.
    rx.SendLater(c.text);
    ZuSystemTime t{};
    EXPECT_EQ(c.result, zuGetGpsTime(rx.Info(), t)) << c.name;
    if (c.result == ZU_ErrSuccess) {
      EXPECT_EQ(2026, t.wYear);
      EXPECT_EQ(3, t.wMonth);
      EXPECT_EQ(23, t.wDay);
      // The hour stays 12, in UTC, although the fixture's zone is eight hours ahead.
      EXPECT_EQ(12, t.wHour);
      EXPECT_EQ(35, t.wMinute);
      EXPECT_EQ(19, t.wSecond);
      EXPECT_EQ(250, t.wMilliseconds);
      // Outside 0 to 6, so callers cannot take the weekday from this result.
      EXPECT_EQ(65535, t.wDayOfWeek);
    }
  }
  ComPortInfo missing;
  strcpy(missing.strDev, "/nonexistent/gps");
  ZuSystemTime t{};
  EXPECT_EQ(ZU_ErrOpen, zuGetGpsTime(missing, t));
}

}  // namespace
