#include "log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace {

const size_t kMaxQueued = 8192;  // lines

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

void write_out() {
  std::unique_lock<std::mutex> lock(guard);
  for (;;) {
    wake.wait(lock, [] { return !queued.empty() || dropped > 0 || stopping; });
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
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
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
  if (queued.size() == 1) wake.notify_one();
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
