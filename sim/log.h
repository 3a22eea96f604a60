// The simulator's log on standard error. Lines pass through a bounded queue that a thread
// of its own writes out, so that a sink that is slow, stuck or gone never holds up the
// service: a line that finds the queue full is dropped and counted, and the count is
// logged as soon as the sink takes lines again.
#pragma once

#include <string>

// Starts the writer.
void log_start();
// Queues `text` as one line, with the time and `who` before it when `who` is not empty.
void log_line(const std::string& who, const std::string& text);
// Writes out what is queued and stops the writer; false when the sink did not take it all
// within wait_ms, in which case the writer is left behind.
bool log_stop(int wait_ms);
