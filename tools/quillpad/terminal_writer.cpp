#include "tools/quillpad/terminal_writer.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

TerminalWriter::TerminalWriter(int fd, std::size_t backlog) : fd_(fd), backlog_(backlog) {
  std::thread([this] { run(); }).detach();
}

void TerminalWriter::write(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (broken_) return;
  handed_ += bytes.size();
  // Once something is dropped, everything is until the writer catches up,
  // so that the note stands where the gap is.
  if (dropped_ != 0 || queued_.size() + bytes.size() > backlog_) {
    dropped_ += bytes.size();
  } else {
    queued_.append(bytes);
  }
  work_.notify_one();
}

bool TerminalWriter::drain(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] {
    return broken_ || (queued_.empty() && dropped_ == 0 && !writing_);
  });
}

std::uint64_t TerminalWriter::handed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handed_;
}

bool TerminalWriter::took(std::uint64_t mark) {
  std::lock_guard<std::mutex> lock(mutex_);
  return broken_ || done_ >= mark;
}

void TerminalWriter::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking terminal (another program on it can leave it so) that
      // is full: wait until it takes output again. Meanwhile what comes is
      // kept up to the backlog, and the note marks what was skipped.
      pollfd ready{fd_, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR)
        n = 0;
      else
        continue;
    }
    if (n <= 0) {  // a closed pipe or terminal: nothing more can be shown
      std::lock_guard<std::mutex> lock(mutex_);
      broken_ = true;
      queued_.clear();
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TerminalWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !broken_ && (!queued_.empty() || dropped_ != 0); });
    std::string bytes;
    bytes.swap(queued_);
    const std::size_t dropped = dropped_;
    dropped_ = 0;
    writing_ = true;
    lock.unlock();

    writeOut(bytes);
    if (dropped != 0)
      writeOut("\n----- Quillpad: " + std::to_string(dropped) +
               " bytes not shown: the terminal did not keep up -----\n");

    lock.lock();
    done_ += bytes.size() + dropped;
    writing_ = false;
    idle_.notify_all();
  }
}
