// The viewer's reading of a client: the requests in the bytes it has sent,
// as they arrive, in whatever pieces the socket hands them over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/quillpad/viewer.h"

// Sends one request's result back to the client; false when it is gone.
using ReplyToClient = std::function<bool(std::int64_t result)>;

// Answers every complete request at the front of received, in order: each
// one is applied to the viewer (and what it shows gathered in its display),
// its result handed to reply, and its bytes removed. A request not complete yet stays for the next
// read; nothing more is answered once the viewer has finished, nor after a
// waitShown request (whose answer the viewer's loop gives later). Returns why the client must be
// dropped (a malformed request, of which nothing is applied), "" when the reply failed (the client
// is gone), nullptr when the client stays.
const char* serveRequests(Viewer& viewer, std::string& received, const ReplyToClient& reply);

// At the end of a client's stream, with what it sent still unanswered: ""
// when it ended between requests, otherwise why it is dropped.
const char* endOfRequests(const std::string& received);
