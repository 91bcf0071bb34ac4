#ifndef ZU_OS_ZUEXPORT_H
#define ZU_OS_ZUEXPORT_H

// Symbols are hidden by default; the public interface is marked with ZU_API.
#define ZU_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZU_EXTERN_C extern "C"
#define ZU_BEGIN_C extern "C" {
#define ZU_END_C }
#else
#define ZU_EXTERN_C
#define ZU_BEGIN_C
#define ZU_END_C
#endif

#endif
