// The stand-in switcher's state and its command language: one line in, one answer out.
#pragma once

#include <map>
#include <string>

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
