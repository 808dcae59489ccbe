// Writes the viewer's output (its display, its messages) to a descriptor
// from a thread of its own, so that a terminal that does not take it — one
// paused with Ctrl-S or Ctrl-Z, a pipe nobody drains — never holds the
// viewer: its clients are answered all the same. A non-blocking descriptor
// that is full is waited for (poll) as a blocking one would be.
//
// What waits to be written is kept up to a backlog; beyond it, output is
// dropped until the writer has caught up, and then a note says how much:
//   ----- Quillpad: 123456 bytes not shown: the terminal did not keep up -----
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class TerminalWriter {
 public:
  // Starts the writing thread. The thread blocks every signal the caller
  // blocks, so set up signals first. The writer is never destroyed: the
  // process ends with it (see drain).
  TerminalWriter(int fd, std::size_t backlog);
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;

  // Queues bytes to be written; returns at once.
  void write(std::string_view bytes);
  // Waits until all that was queued is written, at most the given time;
  // false when the terminal did not take it in time.
  bool drain(int milliseconds);
  // How many bytes were handed to write so far: a mark of what is shown.
  std::uint64_t handed();
  // True once the bytes up to the mark are written (or skipped with the
  // note, or the descriptor refuses output): nothing of them waits any more.
  bool took(std::uint64_t mark);

 private:
  void run();
  void writeOut(std::string_view bytes);

  const int fd_;
  const std::size_t backlog_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::string queued_;
  std::size_t dropped_ = 0;   // bytes dropped since the writer last caught up
  std::uint64_t handed_ = 0;  // bytes handed to write, in all
  std::uint64_t done_ = 0;    // of them, bytes written or skipped
  bool writing_ = false;
  bool broken_ = false;  // the descriptor refuses output: everything is dropped
};
