// The viewer's clients: the programs connected to it, each read as its bytes
// arrive and answered request by request (request_reader.h).
//
// Fair turns: each wait is followed by one turn, in which every client with
// something to read gets one read, at most one request of the largest size;
// the requests it completes are answered, and the answers queue for the
// client. A client whose answers it has not taken yet is not read again
// until it has: a client that sends without reading its answers waits, and
// a flood from one client never holds the others. So what the viewer keeps
// for a client is bounded: its unanswered bytes (under two reads) and the
// answers of one read.
//
// Limits, so that no client can shut the others out:
//   - at most maximumClients at once; a new client beyond them takes the
//     place of the one idle longest, if that one has completed no request for
//     a second, and is refused otherwise;
//   - a client that completes no request for the idle time is closed (a
//     program finds the viewer again at its next call): idleness counts from
//     the last complete request, so bytes trickled in never make a request
//     keep a client's place;
//   - a client that asked to wait until its terminal has taken what was
//     shown (waitShown) is answered when it has, or after at most
//     shownWaitMilliseconds; it is not read meanwhile;
//   - when the process is out of descriptors, new clients are left waiting
//     for a while (backOffMilliseconds) instead of being asked for again at
//     once, and standard error says so.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/quillpad/viewer.h"

inline constexpr std::size_t maximumClients = 64;
inline constexpr long long backOffMilliseconds = 250;
inline constexpr long long shownWaitMilliseconds = 2000;
// One read of a client: a request of the largest size.
inline constexpr std::size_t readSize = sizeof(quillpad::Request) + quillpad::maximumText;

// How the clients learn about the terminal: markShown hands everything
// shown so far to the terminal and returns a mark of it; shown(mark) is true
// once the terminal has taken all up to the mark.
struct ShownTracking {
  std::function<std::uint64_t()> markShown;
  std::function<bool(std::uint64_t)> shown;
};

class Clients {
 public:
  // say: how a line reaches standard error.
  Clients(Viewer& viewer, long long idleMilliseconds, std::function<void(const std::string&)> say,
          ShownTracking tracking = {})
      : viewer_(viewer),
        idleMilliseconds_(idleMilliseconds),
        say_(std::move(say)),
        tracking_(std::move(tracking)),
        buffer_(readSize) {}

  // The descriptors to wait on: the listener first, unless backing off, then
  // every client. Valid until the next call.
  std::vector<pollfd>& watched(int listener, long long now);
  // How long to wait at most for the next event: until the next client's
  // idle time runs out or the back-off ends; -1: no limit.
  long long waitLimit(long long now) const;
  // One turn: serves what the events of the last wait brought, requests of
  // the clients and a new client on the listener. Closes clients that
  // misbehave, went away or have been idle too long.
  void serve(int listener, long long now);

  void closeAll();
  std::size_t size() const { return clients_.size(); }

 private:
  struct Client {
    int fd;
    long long lastRequest;      // when it last completed a request (monotonic milliseconds)
    std::string received;       // the start of a request not complete yet
    std::string unsent;         // answers it has not taken yet
    bool waitingShown = false;  // its waitShown request is not answered yet
    std::uint64_t shownMark = 0;
    long long shownBy = 0;  // when it is answered at the latest
  };

  void accept(int listener, long long now);
  // One read of the client's bytes, its complete requests answered; returns
  // why it is to be dropped ("" silently), or nullptr when it stays.
  const char* receive(Client& client, long long now);
  // Hands the client the answers it can take now; "" when it is gone.
  const char* sendAnswers(Client& client);
  // Answers the requests of received (and a waitShown request among them).
  const char* answerReceived(Client& client, long long now);
  // Answers a client's waitShown request once its time has come.
  const char* answerShownWait(Client& client, long long now);
  void drop(std::size_t index, const std::string& why);

  Viewer& viewer_;
  const long long idleMilliseconds_;
  std::function<void(const std::string&)> say_;
  ShownTracking tracking_;
  std::vector<Client> clients_;
  std::vector<pollfd> watched_;
  std::vector<char> buffer_;  // one read
  bool listening_ = true;     // the listener is in the last watched set
  long long backOffUntil_ = 0;
  bool outOfDescriptors_ = false;  // said so for the present shortage
};
