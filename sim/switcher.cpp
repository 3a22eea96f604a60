#include "switcher.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

const char* const kSources[] = {"BLACK", "IN1", "IN2", "IN3", "IN4", "IN5", "IN6",
                                "IN7",   "IN8", "RR1", "RR2", "CP1", "CP2"};
const char* const kPlayers[] = {"RR1", "RR2", "CP1", "CP2"};
const char* const kScenes[] = {"Main", "Studio"};
const char* const kLayers[] = {"Background", "Foreground"};
const char* const kMacros[] = {"Intro", "Outro", "Reset"};

bool is_source(const std::string& value) {
  for (const char* s : kSources) {
    if (value == s) return true;
  }
  return false;
}

bool ends_with(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Only these values can be assigned, and only sources.
bool is_assignable(const std::string& path) {
  return ends_with(path, ".source") || ends_with(path, ".sourceA") || ends_with(path, ".sourceB");
}

// Names and paths are words of letters, digits and '_' joined by single dots.
bool is_path(const std::string& path) {
  bool word = false;
  for (const char c : path) {
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (c == '.' && !word) return false;
    if (!letter && c != '.') return false;
    word = letter;
  }
  return word;
}

// A transition takes each layer's B source to A, and A's to B, ready for the next one.
void transition(SwitcherState& state, const std::string& scene) {
  for (const char* layer : kLayers) {
    const std::string base = "SCENES." + scene + ".Layers." + layer + ".source";
    std::swap(state.values[base + "A"], state.values[base + "B"]);
  }
}

// Carries out an action; false when `path` names none.
bool act(SwitcherState& state, const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string object = path.substr(0, dot);
  const std::string verb = path.substr(dot + 1);
  if ((verb == "play" || verb == "pause") && state.values.count(object + ".state") != 0) {
    state.values[object + ".state"] = verb == "play" ? "playing" : "paused";
    return true;
  }
  if (verb == "play" && state.values.count(object + ".runs") != 0) {
    std::string& runs = state.values[object + ".runs"];
    runs = std::to_string(std::stoul(runs) + 1);
    return true;
  }
  for (const char* scene : kScenes) {
    if (object == std::string("SCENES.") + scene && (verb == "cut" || verb == "auto")) {
      transition(state, scene);
      return true;
    }
  }
  return false;
}

}  // namespace

SwitcherState initial_state() {
  SwitcherState state;
  for (int aux = 1; aux <= 4; ++aux) state.values["AUX" + std::to_string(aux) + ".source"] = "IN1";
  for (const char* player : kPlayers) state.values[std::string(player) + ".state"] = "paused";
  for (const char* scene : kScenes) {
    for (const char* layer : kLayers) {
      const std::string base = std::string("SCENES.") + scene + ".Layers." + layer + ".source";
      state.values[base + "A"] = "BLACK";
      state.values[base + "B"] = "BLACK";
    }
  }
  for (const char* macro : kMacros) state.values[std::string("MACROS.") + macro + ".runs"] = "0";
  return state;
}

std::string execute(SwitcherState& state, const std::string& line) {
  const size_t equals = line.find('=');
  const std::string path = line.substr(0, equals);
  if (!is_path(path)) return "ERROR malformed command";

  if (equals == std::string::npos) {
    const auto value = state.values.find(path);
    if (value != state.values.end()) return path + "=" + value->second;
    if (act(state, path)) return "OK " + path;
    return "ERROR unknown object " + path;
  }

  const std::string value = line.substr(equals + 1);
  if (state.values.count(path) == 0) return "ERROR unknown object " + path;
  if (!is_assignable(path)) return "ERROR read-only " + path;
  if (!is_source(value)) {
    // The value goes back only when it is plain text: a log or terminal shows the answer.
    return is_path(value) ? "ERROR not a source " + value : "ERROR not a source";
  }
  state.values[path] = value;
  return "OK " + path + "=" + value;
}

std::vector<std::string> take_lines(std::string& input, std::size_t max, bool* too_long) {
  std::vector<std::string> lines;
  *too_long = false;
  size_t start = 0;
  for (size_t end; (end = input.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > max) break;
    lines.push_back(std::move(line));
  }
  input.erase(0, start);
  // What is left is one incomplete line: it can still end within the limit only while it
  // fits, or has just one byte more, a CR, before its LF.
  const bool may_end = input.size() <= max || (input.size() == max + 1 && input.back() == '\r');
  if (!may_end) {
    *too_long = true;
    input.clear();
  }
  return lines;
}
