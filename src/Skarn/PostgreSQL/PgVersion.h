#ifndef ZU_SKARN_POSTGRESQL_PGVERSION_H
#define ZU_SKARN_POSTGRESQL_PGVERSION_H

// The family's version, answered by every GetVersion as "1.3.8.2461".
#define ZU_FAMILY_VERSION "1.3.8"
#define ZU_FAMILY_BUILD 2461

#endif
