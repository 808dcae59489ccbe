#include "tools/quillpad/clients.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/common/quillpad_link.h"
#include "tools/quillpad/request_reader.h"

// A client must have been idle this long to give its place to a new one.
static constexpr long long evictableAfter = 1000;

std::vector<pollfd>& Clients::watched(int listener, long long now) {
  watched_.clear();
  listening_ = now >= backOffUntil_;
  if (listening_) watched_.push_back({listener, POLLIN, 0});
  for (const Client& client : clients_) watched_.push_back({client.fd, POLLIN, 0});
  return watched_;
}

long long Clients::waitLimit(long long now) const {
  long long until = -1;
  auto sooner = [&](long long at) {
    if (until < 0 || at < until) until = at;
  };
  if (!listening_ || now < backOffUntil_) sooner(backOffUntil_);
  for (const Client& client : clients_) sooner(client.lastHeard + idleMilliseconds_);
  return until < 0 ? -1 : (until > now ? until - now : 0);
}

void Clients::serve(int listener, long long now) {
  const std::size_t first = listening_ ? 1 : 0;
  // From the last, so that dropping one leaves the others' places as they were.
  for (std::size_t i = clients_.size(); i-- > 0;) {
    Client& client = clients_[i];
    if (first + i < watched_.size() && watched_[first + i].revents != 0) {
      client.lastHeard = now;
      if (const char* why = receive(client)) {
        drop(i, why);
        continue;
      }
    }
    if (now - client.lastHeard >= idleMilliseconds_)
      drop(i, "idle for " + std::to_string(idleMilliseconds_ / 1000) + " s");
  }
  // A client sends its first request as soon as it is connected: it is
  // mostly there already, and reading it now saves a round through ppoll.
  if (listening_ && !finished(viewer_) && (watched_[0].revents & POLLIN) != 0)
    accept(listener, now);
}

void Clients::accept(int listener, long long now) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Asking again at once would find the same shortage: wait a while.
      if (!outOfDescriptors_)
        say_(std::string("quillpad: out of file descriptors (") + std::strerror(errno) +
             "): new clients wait until some are closed");
      outOfDescriptors_ = true;
      backOffUntil_ = now + backOffMilliseconds;
    }
    return;
  }
  outOfDescriptors_ = false;
  if (!quillpad::peerIsSameUser(fd)) {
    say_("quillpad: refused a client running as another user");
    close(fd);
    return;
  }
  if (clients_.size() == maximumClients) {
    std::size_t idlest = 0;
    for (std::size_t i = 1; i < clients_.size(); ++i)
      if (clients_[i].lastHeard < clients_[idlest].lastHeard) idlest = i;
    if (now - clients_[idlest].lastHeard < evictableAfter) {
      say_("quillpad: refused a client: too many at once");
      close(fd);
      return;
    }
    drop(idlest, "the longest idle of " + std::to_string(maximumClients) +
                     ", closed to make room for a new one");
  }
  clients_.push_back(Client{fd, now, {}});
  if (const char* why = receive(clients_.back())) drop(clients_.size() - 1, why);
}

const char* Clients::receive(Client& client) {
  char buffer[16384];
  for (;;) {
    ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return endOfRequests(client.received);
    client.received.append(buffer, static_cast<std::size_t>(n));
    const char* verdict = serveRequests(viewer_, client.received, [&client](std::int64_t result) {
      return send(client.fd, &result, sizeof result, MSG_NOSIGNAL | MSG_DONTWAIT) ==
             static_cast<ssize_t>(sizeof result);
    });
    if (verdict != nullptr) return verdict;
    // Every request answered: a client sends its next one only once it has
    // this answer, so there is nothing more to read yet (ppoll says when).
    if (client.received.empty()) break;
  }
  return nullptr;
}

void Clients::drop(std::size_t index, const std::string& why) {
  if (!why.empty()) say_("quillpad: dropped a client: " + why);
  close(clients_[index].fd);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Clients::closeAll() {
  for (const Client& client : clients_) close(client.fd);
  clients_.clear();
}
