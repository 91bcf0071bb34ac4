// The unmangled exports through which the database manager creates and destroys the objects
// of this backend. The nDbType arguments are not used.

#include "OracleVdoConn.h"
#include "OracleVdoSet.h"
#include "os/ZuVersion.h"

ZU_BEGIN_C

ZU_API HVDOCon VdoCreateConnection(int nDbType) {
  return static_cast<IVdoConnection*>(new OracleVdoConn());
}

ZU_API void VdoDestoryConnection(HVDOCon hVdoCon, int nDbType) {
  delete static_cast<IVdoConnection*>(hVdoCon);
}

ZU_API HVDOSet VdoCreateSet(int nDbType) { return static_cast<IVdoSet*>(new OracleVdoSet()); }

ZU_API void VdoDestorySet(HVDOSet hVdoSet, int nDbType) { delete static_cast<IVdoSet*>(hVdoSet); }

ZU_API void GetVersion(char* szVerInfo, int nLen) { zuFormatVersion(szVerInfo, nLen); }

ZU_END_C
