/*
 * Sends a request with two texts to the viewer over a Unix-domain socket and reads back a 64-bit
 * result. ask first tries the connection kept from an earlier call; failing that, it works out the
 * socket path, checks the directory, connects and checks the peer's user before sending anything.
 * The kept connection and its path are plain statics without a lock, so calls to ask must not
 * overlap.
 */
#include "platform/linux/quillpad_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillpad {

static constexpr char socketName[] = "quillpad.socket";

// Appends text at out[used], keeping the NUL; false when it does not fit.
static bool appendPath(char* out, std::size_t capacity, std::size_t& used, const char* text) {
  std::size_t n = std::strlen(text);
  // used leaves out the NUL, so the next append overwrites it; the extra 1 reserves its place.
  // With 3 used and 4 to add, a capacity of 8 is just enough.
  if (used + n + 1 > capacity) return false;
  std::memcpy(out + used, text, n + 1);
  used += n;
  return true;
}

static bool appendDecimal(char* out, std::size_t capacity, std::size_t& used, unsigned value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[12];
  // The digits were gathered lowest first: 1000 is held as 0, 0, 0, 1 and turned round here.
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return appendPath(out, capacity, used, text);
}

// Picks the directory in this order: QUILLPAD_DIR, an absolute XDG_RUNTIME_DIR, then a folder
// under /tmp named after the effective user, such as /tmp/quillpad-1000. An empty variable counts
// as unset. On false, why holds the reason and where may be only partly filled.
bool socketPath(SocketPath& where, const char** why) {
  const char* chosen = std::getenv("QUILLPAD_DIR");
  if (chosen == nullptr || chosen[0] == '\0') {
    // A relative runtime folder is no runtime folder: the XDG rules say to
    // pass over a relative path in their variables.
    chosen = std::getenv("XDG_RUNTIME_DIR");
    if (chosen != nullptr && chosen[0] != '/') chosen = nullptr;
  }
  std::size_t used = 0;
  where.fromDefault = chosen == nullptr || chosen[0] == '\0';
  if (where.fromDefault) {
    if (!appendPath(where.directory, sizeof where.directory, used, "/tmp/quillpad-") ||
        !appendDecimal(where.directory, sizeof where.directory, used, geteuid())) {
      *why = "the socket path is too long";
      return false;
    }
  } else {
    // Only QUILLPAD_DIR can be relative here; it is refused rather than silently replaced by the
    // default.
    if (chosen[0] != '/') {
      *why = "the socket directory is not an absolute path";
      return false;
    }
    if (!appendPath(where.directory, sizeof where.directory, used, chosen)) {
      *why = "the socket directory's path is too long";
      return false;
    }
  }
  used = 0;
  if (!appendPath(where.path, sizeof where.path, used, where.directory) ||
      !appendPath(where.path, sizeof where.path, used, "/") ||
      !appendPath(where.path, sizeof where.path, used, socketName)) {
    *why = "the socket path is too long";
    return false;
  }
  return true;
}

bool privateDirectory(const char* path, const char** why) {
  struct stat status;
  // lstat looks at a symbolic link itself instead of following it, so a link fails the directory
  // test below.
  if (lstat(path, &status) != 0) {
    *why = "the socket directory does not exist";
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    *why = "the socket directory is not a directory (or is a symbolic link)";
    return false;
  }
  if (status.st_uid != geteuid()) {
    *why = "the socket directory belongs to another user";
    return false;
  }
  // The mask covers the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if ((status.st_mode & 077) != 0) {
    *why = "the socket directory is open to other users (it must be mode 0700)";
    return false;
  }
  return true;
}

bool peerIsSameUser(int socket) {
  struct ucred peer;
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, not the peer's messages. A failed query counts as
  // another user.
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
    return false;
  return peer.uid == geteuid();
}

bool readFully(int socket, void* bytes, std::size_t count) {
  auto* at = static_cast<char*>(bytes);
  while (count > 0) {
    ssize_t n = recv(socket, at, count, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before count bytes came; the buffer may then be partly filled.
    if (n <= 0) return false;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeFully(int socket, const void* bytes, std::size_t count) {
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
    ssize_t n = send(socket, at, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends the header and both texts, retrying after partial writes.
static bool sendRequest(int socket, const Request& request, const char* text, const char* name) {
  // The lengths in the request must match the texts, since they decide how many bytes are read
  // from each. The casts are there because iovec has no const form; sendmsg only reads the parts.
  iovec parts[3] = {{const_cast<Request*>(&request), sizeof request},
                    {const_cast<char*>(text), request.textLength},
                    {const_cast<char*>(name), request.nameLength}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 3;
  std::size_t left = sizeof request + request.textLength + request.nameLength;
  while (left > 0) {
    ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left -= static_cast<std::size_t>(n);
    // Skip what went out.
    auto sent = static_cast<std::size_t>(n);
    // With parts of 10, 5 and 3 bytes and 12 sent, the first is dropped and the second moves on by
    // 2, leaving 3. Empty parts are dropped too.
    while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
      sent -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + sent;
      message.msg_iov->iov_len -= sent;
    }
  }
  return true;
}

// The connection of this process to the viewer, kept from one request to the
// next: making one costs several times what a request over it costs. -1 when
// there is none; keptPath is the socket it was made to.
static int keptConnection = -1;
static char keptPath[sizeof(SocketPath::path)];

static bool exchange(int socket, const Request& request, const char* text, const char* name,
                     std::int64_t& result) {
  return sendRequest(socket, request, text, name) && readFully(socket, &result, sizeof result);
}

// Call only while a connection is kept; the -1 stops ask from using the closed number again.
static void dropKeptConnection() {
  close(keptConnection);
  keptConnection = -1;
}

// result is meaningful only when this returns true. If the kept connection fails, the whole
// request is sent again over a new one, and a failure there is final.
bool ask(const Request& request, const char* text, const char* name, std::int64_t& result) {
  SocketPath where;
  const char* why;
  const bool located = socketPath(where, &why);
  if (keptConnection >= 0) {
    if (located && std::strcmp(where.path, keptPath) == 0 &&
        exchange(keptConnection, request, text, name, result))
      return true;
    // Its viewer has ended (or the environment names another place now):
    // look for a viewer afresh.
    dropKeptConnection();
  }
  // The directory is checked before each new connection; a kept one passed this when it was made.
  if (!located || !privateDirectory(where.directory, &why)) return false;

  // The socket stays open between requests, so close-on-exec keeps it from programs started by
  // exec.
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, where.path, std::strlen(where.path) + 1);
  // A stale socket (its viewer gone) refuses the connection: no window.
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && peerIsSameUser(s) &&
      exchange(s, request, text, name, result)) {
    // Kept only after a complete exchange; a socket that failed at some step is closed below.
    keptConnection = s;
    std::memcpy(keptPath, where.path, sizeof keptPath);
    return true;
  }
  close(s);
  return false;
}

}  // namespace quillpad
