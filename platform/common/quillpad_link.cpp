#include "platform/common/quillpad_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/common/output.h"

namespace quillpad {

static constexpr char socketName[] = "quillpad.socket";

// Appends text at out[used], keeping the NUL; false when it does not fit.
static bool appendPath(char* out, std::size_t capacity, std::size_t& used, const char* text) {
  std::size_t n = std::strlen(text);
  if (used + n + 1 > capacity) return false;
  std::memcpy(out + used, text, n + 1);
  used += n;
  return true;
}

static bool appendDecimal(char* out, std::size_t capacity, std::size_t& used, unsigned value) {
  char text[21];
  text[decimalDigits(value, text)] = '\0';
  return appendPath(out, capacity, used, text);
}

Request requestAbout(std::uint32_t kind, std::uint64_t handle) {
  Request request{};
  request.magic = requestMagic;
  request.kind = kind;
  request.handle = handle;
  return request;
}

bool attachTexts(Request& request, const char* text, const char* name) {
  const std::size_t textLength = text != nullptr ? std::strlen(text) : 0;
  const std::size_t nameLength = name != nullptr ? std::strlen(name) : 0;
  if (textLength + nameLength > maximumText) return false;
  request.flags = (text != nullptr ? hasText : 0) | (name != nullptr ? hasName : 0);
  request.textLength = static_cast<std::uint32_t>(textLength);
  request.nameLength = static_cast<std::uint32_t>(nameLength);
  return true;
}

bool textMessage(Request& request, std::uint64_t handle, std::uint32_t message,
                 std::uint64_t wParam, const char* text) {
  request = requestAbout(sendMessage, handle);
  request.message = message;
  request.wParam = wParam;
  return attachTexts(request, text, nullptr);
}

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
  if ((status.st_mode & 077) != 0) {
    *why = "the socket directory is open to other users (it must be mode 0700)";
    return false;
  }
  return true;
}

// The connected peer's credentials (for a viewer, those it listened with).
static bool peerCredentials(int socket, ucred& peer) {
  socklen_t size = sizeof peer;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer;
}

bool peerIsSameUser(int socket) {
  ucred peer;
  return peerCredentials(socket, peer) && peer.uid == geteuid();
}

// How long a transfer may wait: the programs wait as long as it takes
// (noDeadline); askWithin until a time of monotonicMilliseconds().
static constexpr long long noDeadline = -1;

static long long monotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// What became of a transfer: all of it went, the peer closed the connection
// (or it failed), or the deadline passed first.
enum class Transfer { done, closed, late };

// Waits until the socket is ready for events (or closed, which the transfer
// then finds); false once the deadline has passed.
static bool readyBefore(int socket, short events, long long deadline) {
  for (;;) {
    const long long left = deadline - monotonicMilliseconds();
    if (left <= 0) return false;
    pollfd end{socket, events, 0};
    const int ready = poll(&end, 1, static_cast<int>(left));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// True when a transfer with a deadline has to wait for the socket.
static bool mustWait(ssize_t n, long long deadline) {
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline != noDeadline;
}

static Transfer receive(int socket, void* bytes, std::size_t count, long long deadline) {
  auto* at = static_cast<char*>(bytes);
  const int flags = deadline == noDeadline ? 0 : MSG_DONTWAIT;
  while (count > 0) {
    ssize_t n = recv(socket, at, count, flags);
    if (n < 0 && errno == EINTR) continue;
    if (mustWait(n, deadline)) {
      if (!readyBefore(socket, POLLIN, deadline)) return Transfer::late;
      continue;
    }
    if (n <= 0) return Transfer::closed;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return Transfer::done;
}

bool readFully(int socket, void* bytes, std::size_t count) {
  return receive(socket, bytes, count, noDeadline) == Transfer::done;
}

bool writeFully(int socket, const void* bytes, std::size_t count) {
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = send(socket, at, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends the header and both texts, retrying after partial writes.
static Transfer sendRequest(int socket, const Request& request, const char* text, const char* name,
                            long long deadline) {
  iovec parts[3] = {{const_cast<Request*>(&request), sizeof request},
                    {const_cast<char*>(text), request.textLength},
                    {const_cast<char*>(name), request.nameLength}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 3;
  const int flags = MSG_NOSIGNAL | (deadline == noDeadline ? 0 : MSG_DONTWAIT);
  std::size_t left = sizeof request + request.textLength + request.nameLength;
  while (left > 0) {
    ssize_t n = sendmsg(socket, &message, flags);
    if (n < 0 && errno == EINTR) continue;
    if (mustWait(n, deadline)) {
      if (!readyBefore(socket, POLLOUT, deadline)) return Transfer::late;
      continue;
    }
    if (n <= 0) return Transfer::closed;
    left -= static_cast<std::size_t>(n);
    // Skip what went out.
    auto sent = static_cast<std::size_t>(n);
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
  return Transfer::done;
}

static Transfer exchange(int socket, const Request& request, const char* text, const char* name,
                         std::int64_t& result, long long deadline) {
  const Transfer sent = sendRequest(socket, request, text, name, deadline);
  return sent != Transfer::done ? sent : receive(socket, &result, sizeof result, deadline);
}

// A new connection to the viewer at where, checked to run as this user; -1
// when there is none to talk to (no socket, a stale one, another user's).
// A viewer that takes no connections (stopped) leaves them in its queue;
// once that is full, connecting waits for room: with a deadline, until then
// at most, and late is set when it passed. viewerProcess: the viewer's
// process id.
static int connectToViewer(const SocketPath& where, long long deadline, bool& late,
                           int& viewerProcess) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, where.path, std::strlen(where.path) + 1);
  int connected = -1;
  int why = 0;
  for (;;) {
    if (deadline != noDeadline) {
      const long long left = deadline - monotonicMilliseconds();
      if (left <= 0) {
        why = EAGAIN;
        break;
      }
      timeval wait{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    why = errno;
    // A Unix socket is interrupted only while it waits for room in the
    // queue, before it connects: it can simply try again.
    if (connected == 0 || why != EINTR) break;
  }
  ucred peer;
  // A stale socket (its viewer gone) refuses the connection: no window.
  if (connected != 0 || !peerCredentials(s, peer) || peer.uid != geteuid()) {
    late = connected != 0 && why == EAGAIN && deadline != noDeadline;
    close(s);
    return -1;
  }
  viewerProcess = peer.pid;
  return s;
}

// The connection of this process to the viewer, kept from one request to the
// next: making one costs several times what a request over it costs. -1 when
// there is none; keptPath is the socket it was made to.
static int keptConnection = -1;
static char keptPath[sizeof(SocketPath::path)];

// The answers the kept connection's viewer gave to window lookups by class
// alone. A viewer answers such a lookup the same way as long as it runs (its
// windows and their classes never change), so the same lookup asked again is
// answered from here once the connection shows that viewer still running.
// Lookups by window name are always asked: an edit window's name is its text.
struct RememberedLookup {
  bool used;
  std::uint32_t kind;
  std::uint64_t handle;
  std::uint64_t after;
  std::uint32_t flags;
  std::uint32_t textLength;
  char text[32];
  std::int64_t result;
};
static RememberedLookup lookups[4];

static bool rememberable(const Request& request) {
  return (request.kind == findWindow || request.kind == findChildWindow) &&
         (request.flags & hasName) == 0 && request.textLength < sizeof RememberedLookup::text;
}

static RememberedLookup* remembered(const Request& request, const char* text) {
  for (RememberedLookup& lookup : lookups)
    if (lookup.used && lookup.kind == request.kind && lookup.handle == request.handle &&
        lookup.after == request.after && lookup.flags == request.flags &&
        lookup.textLength == request.textLength &&
        std::memcmp(lookup.text, text, request.textLength) == 0)
      return &lookup;
  return nullptr;
}

static void remember(const Request& request, const char* text, std::int64_t result) {
  for (RememberedLookup& lookup : lookups) {
    if (lookup.used) continue;
    lookup = RememberedLookup{
        true, request.kind, request.handle, request.after, request.flags, request.textLength,
        {},   result};
    std::memcpy(lookup.text, text, request.textLength);
    return;
  }
}

// True while the viewer holds its end of the connection open. It never
// sends anything unasked, so anything to read means it has closed it.
static bool stillConnected(int socket) {
  pollfd end{socket, POLLIN | POLLRDHUP, 0};
  return poll(&end, 1, 0) == 0;
}

static void dropKeptConnection() {
  close(keptConnection);
  keptConnection = -1;
  for (RememberedLookup& lookup : lookups) lookup.used = false;
}

bool ask(const Request& request, const char* text, const char* name, std::int64_t& result) {
  SocketPath where;
  const char* why;
  const bool located = socketPath(where, &why);
  if (keptConnection >= 0) {
    if (located && std::strcmp(where.path, keptPath) == 0) {
      const RememberedLookup* lookup = rememberable(request) ? remembered(request, text) : nullptr;
      if (lookup != nullptr && stillConnected(keptConnection)) {
        result = lookup->result;
        return true;
      }
      if (lookup == nullptr &&
          exchange(keptConnection, request, text, name, result, noDeadline) == Transfer::done) {
        if (rememberable(request)) remember(request, text, result);
        return true;
      }
    }
    // Its viewer has ended or closed it (or the environment names another
    // place now): look for a viewer afresh.
    dropKeptConnection();
  }
  if (!located || !privateDirectory(where.directory, &why)) return false;

  // A viewer still running closes a connection it took before a request
  // came when the program was stopped in between (Ctrl-Z, a debugger) for
  // longer than its idle time: that is no missing window. One more fresh
  // connection tells the two apart, as a viewer that has ended refuses it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool late = false;
    int viewerProcess = 0;
    const int s = connectToViewer(where, noDeadline, late, viewerProcess);
    if (s < 0) return false;
    if (exchange(s, request, text, name, result, noDeadline) == Transfer::done) {
      keptConnection = s;
      std::memcpy(keptPath, where.path, sizeof keptPath);
      if (rememberable(request)) remember(request, text, result);
      return true;
    }
    close(s);
  }
  return false;
}

Reply askWithin(const Request& request, const char* text, const char* name, int timeoutMilliseconds,
                std::int64_t& result, int& viewerProcess) {
  viewerProcess = 0;
  SocketPath where;
  const char* why;
  if (!socketPath(where, &why) || !privateDirectory(where.directory, &why)) return Reply::noViewer;
  const long long deadline = monotonicMilliseconds() + timeoutMilliseconds;
  bool late = false;
  const int s = connectToViewer(where, deadline, late, viewerProcess);
  if (s < 0) return late ? Reply::late : Reply::noViewer;
  const Transfer transfer = exchange(s, request, text, name, result, deadline);
  close(s);
  return transfer == Transfer::done   ? Reply::given
         : transfer == Transfer::late ? Reply::late
                                      : Reply::noViewer;
}

}  // namespace quillpad
