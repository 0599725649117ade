// Shared constants of the exec server's wire protocol (client and server).
//
// All integers are 32-bit, most significant byte first.  A string is its
// length, its bytes and zero padding to a multiple of 4; arrays are a count
// and their elements.  Keys are KRT_EXEC_KEY_BYTES random bytes that the
// kernel hands to the server through a pipe at start-up; every connection
// presents the client key first, and the server answers with its own key.
#pragma once

#define KRT_EXEC_KEY_BYTES 16
// Upper bounds the server applies to what it reads, so that a request cannot
// make it allocate without limit.
#define KRT_EXEC_MAX_STRING (1 << 20)
#define KRT_EXEC_MAX_COUNT 4096
