// Shared constants of the exec server's wire protocol (client and server).
//
// All integers are 32-bit, most significant byte first.  A string is its
// length, its bytes and zero padding to a multiple of 4; arrays are a count
// and their elements.  Keys are KRT_EXEC_KEY_BYTES random bytes that the
// kernel hands to the server through a pipe at start-up and that never cross
// a socket.  A main connection:
//   server: a fresh challenge (KRT_EXEC_CHALLENGE_BYTES random bytes);
//   client: its own challenge and Proof(client key, "client");
//   server: Proof(server key, "server") (a wrong answer instead gets the
//           4-byte failure status 65280, and the connection is closed);
//   client: the request, whose first field is Proof(client key, "request");
//   server: the 16-byte connecting point, later the 4-byte wait status.
// A standard-stream connection sends Proof(client key, "stream") and gets
// Proof(server key, "stream-back").  Proofs are HMAC-SHA256 of the label and
// both challenges (KRT_ExecAuth.h).
#pragma once

#define KRT_EXEC_KEY_BYTES 16
// A connection that has not answered its challenge within KRT_EXEC_AUTH_MS is
// closed; at most KRT_EXEC_PENDING_LIMIT wait at once (a new one makes the
// oldest go).
#define KRT_EXEC_AUTH_MS 2000
#define KRT_EXEC_PENDING_LIMIT 256
// Upper bounds the server applies to what it reads, so that a request cannot
// make it allocate without limit.
#define KRT_EXEC_MAX_STRING (1 << 20)
#define KRT_EXEC_MAX_COUNT 4096
