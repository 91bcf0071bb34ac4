#ifndef ZU_TYPES_ZUDATATYPES_H
#define ZU_TYPES_ZUDATATYPES_H

// Member type tags shared by the data containers and the common object.
#define DC_TYPE_INT 0x1
#define DC_TYPE_FLOAT 0x2
#define DC_TYPE_STRING 0x4
#define DC_TYPE_BINARY 0x8
#define DC_TYPE_TIME 0x10
#define DC_TYPE_BOOL 0x20
#define DC_TYPE_CONTAINER 0x40
#define DC_TYPE_VARIANT 0x80
#define DC_TYPE_END 0x8000
#define DC_TYPE_ARRAY 0x10000

#endif
