/*
 * Holds the switch objects the C calls act on, plus queued failures per function and a record of
 * calls made. Public methods such as with_state, fail and reset take mutex_ themselves, whereas
 * scripted_result and log_call take no lock and rely on their caller to hold mutex(). The mutex is
 * not recursive, so a with_state callback or an observer must not call back into the locking
 * methods.
 */
#include "ofdpa_client_standin_state.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ofdpa_standin {
namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* env_or_empty(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

} // namespace

std::string call_record::arg(const std::string& name) const {
  for (const auto& a : args)
    if (a.first == name)
      return a.second;
  return {};
}

std::string call_record::to_json() const {
  std::string out = "{\"fn\":" + json_string(function) + ",\"rv\":" + std::to_string(result) +
                    ",\"args\":{";
  bool first = true;
  for (const auto& a : args) {
    if (!first)
      out += ',';
    first = false;
    out += json_string(a.first) + ':' + json_string(a.second);
  }
  return out + "}}";
}

state::state()
    : log_path_(env_or_empty("OFDPA_STANDIN_LOG")),
      script_path_(env_or_empty("OFDPA_STANDIN_SCRIPT")) {
  objects_.stgs[1]; // the default spanning-tree group
}

void state::with_state(const std::function<void(switch_objects&)>& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  f(objects_);
}

void state::fail(const std::string& function, int result, unsigned times) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[function].emplace_back(result, times);
}

void state::clear_failures() {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
}

void state::observe(std::function<void(const call_record&, switch_objects&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<call_record> state::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<call_record> state::take_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(calls_, {});
}

// The observer and the two file paths survive a reset.
void state::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_ = switch_objects{};
  // The assignment above dropped every group, so operator[] puts the default group back.
  objects_.stgs[1];
  failures_.clear();
  calls_.clear();
}

// Script lines: "<function> <result> [<times>]" or "clear". The file is taken
// over by renaming it, so a writer that renames a complete file into place
// never races with the reader.
void state::read_script_file() {
  if (script_path_.empty())
    return;
  const std::string taken = script_path_ + ".taken";
  // Failure is the usual case: no new script has been put in place since the last call.
  if (rename(script_path_.c_str(), taken.c_str()) != 0)
    return;
  std::ifstream in(taken);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string function;
    if (!(words >> function))
      continue;
    if (function == "clear") {
      failures_.clear();
      continue;
    }
    int result = 0;
    unsigned times = 1;
    if (!(words >> result))
      continue;
    // Without a third word nothing is stored, so times stays 1.
    words >> times;
    failures_[function].emplace_back(result, times);
  }
  remove(taken.c_str());
}

bool state::scripted_result(const std::string& function, int* result) {
  read_script_file();
  auto it = failures_.find(function);
  // A used-up queue stays in the map as an empty vector, hence the second test.
  if (it == failures_.end() || it->second.empty())
    return false;
  auto& front = it->second.front();
  *result = front.first;
  // A count of 2 drops to 1 and stays, then to 0 and is erased. An entry queued with 0 is not
  // counted down, so it hides later entries until the failures are cleared.
  if (front.second != 0 && --front.second == 0)
    it->second.erase(it->second.begin());
  return true;
}

void state::log_call(call_record record) {
  if (!log_path_.empty()) {
    if (FILE* f = fopen(log_path_.c_str(), "a")) {
      fprintf(f, "%s\n", record.to_json().c_str());
      fclose(f);
    }
  }
  // The observer must run before the record is moved into calls_.
  if (observer_)
    observer_(record, objects_);
  calls_.push_back(std::move(record));
}

// Built on first use, which is when the two environment variables are read; changing them later
// has no effect.
state& standin_state() {
  static state instance;
  return instance;
}

} // namespace ofdpa_standin
