// The basic types of the module world.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t INT;
typedef uint32_t CARD;
typedef float REAL;
typedef double DREAL;
typedef bool BOOL;
typedef char CHAR;
typedef uint8_t BYTE;
typedef uint16_t CARD16;
typedef int16_t INT16;
typedef void *REF;          // a REF ANY: a collected object made by NEW, or NIL
typedef void *POINTER;      // an address that the collector need not trace
typedef uint32_t WORD32;    // a 32-bit word where the layout leaves the process
typedef uintptr_t WORD;     // a machine word (procedure values, addresses as numbers)

#ifndef NIL
#define NIL nullptr
#endif
