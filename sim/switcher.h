// The stand-in switcher's state and its command language: one line in, one answer out.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Every readable value by its path, such as "AUX1.source" -> "IN1".
struct SwitcherState {
  std::map<std::string, std::string> values;
};

// Aux outputs, players, the Main and Studio scenes and the macros, as after power-on.
SwitcherState initial_state();

// Carries out one command line (without its line end) and returns the answer, without a
// line end: "OK <path>=<value>" for an assignment, "<path>=<value>" for a read, "OK <path>"
// for an action, "ERROR <reason>" for anything else.
std::string execute(SwitcherState& state, const std::string& line);

// Takes the complete lines out of `input`, each without its LF or CR LF. A line longer
// than `max` bytes, complete or not, ends the taking: *too_long is set, the input cleared.
std::vector<std::string> take_lines(std::string& input, std::size_t max, bool* too_long);
