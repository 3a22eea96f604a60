#include "log.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <unistd.h>
#endif

namespace {

const size_t kMaxQueued = 8192;  // lines
const size_t kBatch = 512;       // lines that the writer takes in one go, or what has come in
const auto kGather = std::chrono::milliseconds(20);  // since the first of them

std::mutex guard;
std::condition_variable wake;     // the writer: lines or the stop are there
std::condition_variable drained;  // log_stop: the writer has written everything
std::deque<std::string> queued;
size_t dropped = 0;
bool writing = false;
bool stopping = false;
std::thread writer;

std::string time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc;
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return stamp;
}

// Straight to the system, past the C library's lock on the stream: a writer stuck in a full
// pipe would otherwise hold that lock, and the process's exit would wait on it for good.
void write_text(const std::string& text) {
#ifdef _WIN32
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
#else
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(2, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a sink that has gone takes nothing more
    at += static_cast<size_t>(n);
  }
#endif
}

void write_out() {
  std::unique_lock<std::mutex> lock(guard);
  for (;;) {
    wake.wait(lock, [] { return !queued.empty() || dropped > 0 || stopping; });
    // Lines gather for a moment: one write for many, and the service does not wake this
    // thread for every command.
    wake.wait_for(lock, kGather, [] { return queued.size() >= kBatch || stopping; });
    if (queued.empty() && dropped == 0) break;  // stopping, and nothing left
    std::deque<std::string> lines;
    lines.swap(queued);
    const size_t lost = dropped;
    dropped = 0;
    writing = true;
    lock.unlock();
    // Outside the lock: this is where a stuck sink waits, and only the writer waits on it.
    std::string text;
    for (const std::string& line : lines) text += line;
    if (lost > 0) text += "tavrin-sim: " + std::to_string(lost) + " log lines dropped\n";
    write_text(text);
    lock.lock();
    writing = false;
    drained.notify_all();
  }
  drained.notify_all();
}

}  // namespace

void log_start() {
  writer = std::thread(write_out);
}

void log_line(const std::string& who, const std::string& text) {
  std::string line = who.empty() ? text : time_stamp() + " " + who + " " + text;
  line += '\n';
  std::lock_guard<std::mutex> lock(guard);
  if (queued.size() >= kMaxQueued) {
    ++dropped;
    return;
  }
  queued.push_back(std::move(line));
  if (queued.size() == 1 || queued.size() == kBatch) wake.notify_one();
}

bool log_stop(int wait_ms) {
  std::unique_lock<std::mutex> lock(guard);
  stopping = true;
  wake.notify_one();
  const bool done = drained.wait_for(lock, std::chrono::milliseconds(wait_ms),
                                     [] { return queued.empty() && dropped == 0 && !writing; });
  lock.unlock();
  if (done) {
    writer.join();
  } else {
    writer.detach();
  }
  return done;
}
