// The unmangled exports through which the database manager creates and destroys the
// objects of this backend. The nDbType arguments are not used.

#include <stdio.h>

#include "PgVersion.h"
#include "PostgresVdoConnection.h"
#include "PostgresVdoSet.h"

ZU_BEGIN_C

ZU_API HVDOCon VdoCreateConnection(int nDbType) {
  return static_cast<IVdoConnection*>(new PostgresVdoConnection());
}

ZU_API void VdoDestoryConnection(HVDOCon hVdoCon, int nDbType) {
  delete static_cast<IVdoConnection*>(hVdoCon);
}

ZU_API HVDOSet VdoCreateSet(int nDbType) { return static_cast<IVdoSet*>(new CPostgresVdoSet()); }

ZU_API void VdoDestorySet(HVDOSet hVdoSet, int nDbType) { delete static_cast<IVdoSet*>(hVdoSet); }

ZU_API void GetVersion(char* szVerInfo, int nLen) {
  if (!szVerInfo || nLen <= 0) return;
  snprintf(szVerInfo, static_cast<size_t>(nLen), "%s.%d%c", ZU_FAMILY_VERSION, ZU_FAMILY_BUILD, '\0');
}

ZU_END_C
