#ifndef ZU_TIME_ZUGPS_H
#define ZU_TIME_ZUGPS_H

// A serial port class that reads raw bytes, an NMEA parser for the recommended-minimum
// sentence ("$GPRMC,"), and zuGetGpsTime, which reads the UTC date and time from a GPS
// receiver. The system clock is not set here.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuSync.h"
#include "os/ZuTypes.h"

enum BaudFlag {
  _BAUD_115200 = 0,
  _BAUD_38400 = 1,
  _BAUD_19200 = 2,
  _BAUD_9600 = 3,
  _BAUD_4800 = 4,
  _BAUD_2400 = 5,
  _BAUD_1200 = 6,
  _BAUD_300 = 7,
};
enum DatabitFlag { DATABIT_8 = 0, DATABIT_7 = 1 };
enum StopbitFlag { STOPBIT_1 = 0, STOPBIT_2 = 1 };
enum ParityFlag { PARTITY_NONE = 0, PARTITY_ODD = 1, PARTITY_EVEN = 2, PARTITY_SPACE = 3 };

typedef struct tagComPortInfo {
  char strDev[100];  // device path
  BaudFlag baud;
  DatabitFlag databit;
  StopbitFlag stopbit;
  ParityFlag partitybit;
#ifdef __cplusplus
  tagComPortInfo() : strDev(), baud(_BAUD_4800), databit(DATABIT_8), stopbit(STOPBIT_1), partitybit(PARTITY_NONE) {}
#endif
} ComPortInfo;

struct GPSDateTime {
  int _year;
  int _mon;
  int _day;
  int _hour;
  int _min;
  int _sec;
  int _millsec;
};

// Texts of the last converted sentence, each at most 59 characters.
typedef struct _tagGPSString {
  char longitude[60];
  char latitude[60];
  char timecur[60];
  char status[60];
  char speed[60];
  char direction[60];
} GPSString;

typedef struct _tagGPSStruct {
  double dLongitude;  // degrees (the hemisphere is not applied)
  double dLatitude;
  char tm[24];         // the fix time in local time, "%04d-%02d-%02d %02d:%02d:%02d"
  GPSDateTime gps_tm;  // UTC
  int istatus;         // 1 = valid fix
  double speed;        // knots, as sent
  double direction;    // course in degrees
} GPSStruct;

// Opens a device raw and non-blocking for reading.
class ZU_API SerialPort {
 public:
  // packSize is kept; readBufferSize is the size of the read buffer (at most that is read).
  SerialPort(int packSize, int reserved, int readBufferSize);
  virtual ~SerialPort();
  // Opens info.strDev and applies its baud rate; false (with a line printed) when it does
  // not open.
  bool OpenPort(const ComPortInfo& info);
  // Raw line at the flag's rate; false for an unknown flag or a device that refuses.
  bool SetBaud(BaudFlag baud);
  // Data bits, parity and stop bits with reads of at least 20 bytes (the rate is kept):
  // 0; 1 settings unreadable, 5 data size, 2 parity, 3 stop bits, 4 not applied.
  int SetParity(DatabitFlag databit, ParityFlag parity, StopbitFlag stopbit);
  // Waits up to 60 s for the port, then reads what is there; true when a byte came.
  bool ReadOnce();
  // Up to tries times: a second's pause, then ReadOnce. False when the port is not open.
  bool ReadPort(int tries);
  char* GetBuffer();
  void ClosePort();

  int _posEnd;  // bytes in the read buffer after the last read
  bool _bReal;
  ComPortInfo SPInfo;
  bool _bRun;
  int _fd;
  char* _readBuf;
  char* _sendBuf;
  int _begin;
  int _end;
  int _packSize;
  int _bufSize;

 private:
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
};

// Parser of "$GPRMC," sentences ended by CR LF. The checksum is not checked.
class ZU_API GPSProtocol {
 public:
  GPSProtocol();
  virtual ~GPSProtocol();
  // True when the buffer held at least one complete "$GPRMC," sentence. A sentence converts
  // only with six digits of time and of date (receivers without a fix leave them empty).
  // A sentence whose date or time is malformed or impossible is refused: it counts as complete
  // but does not convert. The time is hhmmss with an optional point and one to three digits
  // (hour 00-23, minute and second 00-59); the date is ddmmyy (month 01-12, a day of that
  // month in the year 2000 + yy).
  bool Unpack(char* buffer, int len);
  // The UTC date and time of the last converted sentence; false when none was converted.
  bool GetGpsDateTime(GPSDateTime& dt);

  GPSDateTime _gpsDateTime;
  int _nProtocol;
  bool _bFind;
  int _pos;
  bool _bReal;  // a sentence was converted
  HZUMutex _mutex;
  GPSString _GPSString;
  GPSStruct _GPSStruct;

 private:
  // False when the sentence has no fix or is refused (see Unpack).
  bool Convert(const char* sentence, int len);
  GPSProtocol(const GPSProtocol&) = delete;
  GPSProtocol& operator=(const GPSProtocol&) = delete;
};

// Reads the receiver on spi: 0 with the UTC date and time (wDayOfWeek 65535); ZU_ErrOpen when
// the port does not open, ZU_ErrRead when nothing came in five reads, ZU_ErrDataTransErr
// without a complete "$GPRMC," sentence, ZU_ErrNoUsefulData when none converted.
ZU_API ZuErr zuGetGpsTime(const ComPortInfo& spi, ZuSystemTime& datetime);

#endif
