#include "tools/quillpad/clients.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/common/quillpad_link.h"
#include "tools/quillpad/request_reader.h"

// A client must have completed no request for this long to give its place
// to a new one.
static constexpr long long evictableAfter = 1000;

std::vector<pollfd>& Clients::watched(int listener, long long now) {
  watched_.clear();
  listening_ = now >= backOffUntil_;
  if (listening_) watched_.push_back({listener, POLLIN, 0});
  for (const Client& client : clients_) {
    // Not read while its answers wait: for it to take them, or for the terminal.
    const short events = client.waitingShown ? 0 : client.unsent.empty() ? POLLIN : POLLOUT;
    watched_.push_back({client.fd, events, 0});
  }
  return watched_;
}

long long Clients::waitLimit(long long now) const {
  long long until = -1;
  auto sooner = [&](long long at) {
    if (until < 0 || at < until) until = at;
  };
  if (!listening_ || now < backOffUntil_) sooner(backOffUntil_);
  for (const Client& client : clients_) {
    sooner(client.lastRequest + idleMilliseconds_);
    // The terminal's progress is looked at every few milliseconds.
    if (client.waitingShown) sooner(std::min(client.shownBy, now + 5));
  }
  return until < 0 ? -1 : (until > now ? until - now : 0);
}

void Clients::serve(int listener, long long now) {
  const std::size_t first = listening_ ? 1 : 0;
  // From the last, so that dropping one leaves the others' places as they were.
  for (std::size_t i = clients_.size(); i-- > 0;) {
    Client& client = clients_[i];
    const short events = first + i < watched_.size() ? watched_[first + i].revents : 0;
    if (client.waitingShown) {
      // Gone while it waited (it is watched for nothing else).
      const char* why = (events & (POLLHUP | POLLERR)) != 0 ? "" : answerShownWait(client, now);
      if (why != nullptr) {
        drop(i, why);
        continue;
      }
    } else if (events != 0) {
      const char* why = client.unsent.empty() ? receive(client, now) : sendAnswers(client);
      if (why != nullptr) {
        drop(i, why);
        continue;
      }
    }
    if (now - client.lastRequest >= idleMilliseconds_)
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
      if (clients_[i].lastRequest < clients_[idlest].lastRequest) idlest = i;
    if (now - clients_[idlest].lastRequest < evictableAfter) {
      say_("quillpad: refused a client: too many at once");
      close(fd);
      return;
    }
    drop(idlest, "the longest idle of " + std::to_string(maximumClients) +
                     ", closed to make room for a new one");
  }
  clients_.push_back(Client{fd, now, {}, {}});
  // Never more than a leftover and one read: reserved once, never grown.
  clients_.back().received.reserve(2 * readSize);
  if (const char* why = receive(clients_.back(), now)) drop(clients_.size() - 1, why);
}

const char* Clients::receive(Client& client, long long now) {
  ssize_t n;
  do n = recv(client.fd, buffer_.data(), buffer_.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return nullptr;
  if (n <= 0) return endOfRequests(client.received);
  client.received.append(buffer_.data(), static_cast<std::size_t>(n));
  return answerReceived(client, now);
}

const char* Clients::answerReceived(Client& client, long long now) {
  bool answered = false;
  const char* verdict =
      serveRequests(viewer_, client.received, [this, &client, &answered](std::int64_t result) {
        answered = true;
        if (viewer_.shownWaitAsked) return true;  // answered once the terminal has the text
        client.unsent.append(reinterpret_cast<const char*>(&result), sizeof result);
        return true;
      });
  if (answered) client.lastRequest = now;
  if (viewer_.shownWaitAsked) {
    viewer_.shownWaitAsked = false;
    client.waitingShown = true;
    client.shownMark = tracking_.markShown ? tracking_.markShown() : 0;
    client.shownBy = now + shownWaitMilliseconds;
    if (const char* why = sendAnswers(client)) return why;
    return answerShownWait(client, now);
  }
  if (verdict != nullptr) return verdict;
  return sendAnswers(client);
}

const char* Clients::answerShownWait(Client& client, long long now) {
  const bool shown = !tracking_.shown || tracking_.shown(client.shownMark);
  if (!shown && now < client.shownBy) return nullptr;
  client.waitingShown = false;
  const std::int64_t result = shown ? 1 : 0;
  client.unsent.append(reinterpret_cast<const char*>(&result), sizeof result);
  client.lastRequest = now;
  // Requests it sent behind this one are answered now: no event may come for them.
  return answerReceived(client, now);
}

const char* Clients::sendAnswers(Client& client) {
  while (!client.unsent.empty()) {
    ssize_t n =
        send(client.fd, client.unsent.data(), client.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A client that has not taken its answers yet gets the rest when it can
    // (ppoll says when), and is not read meanwhile.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return nullptr;
    if (n <= 0) return "";
    client.unsent.erase(0, static_cast<std::size_t>(n));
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
