// Two internal functions of ngtcp2 0.12.1 that its public API lacks, declared
// here with their exact signatures from lib/ngtcp2_conn.h of that release.
// They are only linkable from the static archive (libngtcp2.a), which the
// build links and pins to 0.12.1. Include this from the QUIC engine's
// implementation file only, and call the functions from one place there.
//
// Why: 0.12.1 frees a stream object only once both its directions are done,
// and for a server-opened unidirectional stream the client's (never used)
// sending side never counts as done, so every such stream stays allocated
// until the connection ends. The client closes those streams itself once it
// is finished with them.
//
// What ngtcp2_conn_close_stream does in 0.12.1: calls the stream_close
// callback (the client sets none), removes the stream from the connection's
// stream map and from the send queue, and frees its buffers and the object.
// It does not raise the peer's stream limit (the caller still does that with
// ngtcp2_conn_extend_max_streams_uni). Queued or lost control frames for the
// stream (STOP_SENDING, MAX_STREAM_DATA) hold its number, not a pointer, and
// are dropped when the stream is no longer found; later frames for the
// closed stream are ignored. It must not be called from inside a callback of
// the same connection, which may still use the stream after the callback.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstdint>

// Any other release needs the declarations below checked against its source.
static_assert(NGTCP2_VERSION_NUM == 0x000c01, "ngtcp2 internals declared for 0.12.1 only");

extern "C" {

struct ngtcp2_strm;

// The stream with this number, or null when the connection has none.
ngtcp2_strm* ngtcp2_conn_find_stream(ngtcp2_conn* conn, int64_t stream_id);

// Closes and frees the stream; 0, or NGTCP2_ERR_CALLBACK_FAILURE when the
// stream_close callback failed.
int ngtcp2_conn_close_stream(ngtcp2_conn* conn, ngtcp2_strm* strm);

}  // extern "C"
