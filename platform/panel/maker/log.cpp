// The maker libraries' call log and forced results.
#include <deque>
#include <map>

#include "panelmaker.h"

namespace panel::maker {

namespace {

// Keeps one process-wide record of library calls and a queue of forced results per operation. A
// library function asks LogForced first: a queued result is popped, logged and returned in place
// of the work, otherwise the function works and calls Log.
struct LogState {
  std::vector<Call> calls;
  std::map<std::string, std::deque<int64_t>> forced;
};

LogState& L() {
  static LogState s;
  return s;
}

// An emptied queue stays in the map, so a missing entry and an empty one both mean no force.
bool TakeForced(const std::string& op, int64_t* result) {
  auto it = L().forced.find(op);
  if (it == L().forced.end() || it->second.empty()) return false;
  *result = it->second.front();
  it->second.pop_front();
  return true;
}

}  // namespace

const std::vector<Call>& Calls() { return L().calls; }

std::vector<Call> CallsOf(const std::string& op) {
  std::vector<Call> v;
  for (const Call& c : L().calls)
    if (c.op == op) v.push_back(c);
  return v;
}

void ClearCalls() { L().calls.clear(); }

void ForceNext(const std::string& op, int64_t result) { L().forced[op].push_back(result); }

// A program that runs for hours polls 200 times a second: the log keeps the latest calls.
constexpr size_t kLogKept = 100000;

void Log(Call c) {
  c.at = TheWorld().Now();
  std::vector<Call>& calls = L().calls;
  // At 100000 entries the oldest 50000 go in one erase, so the costly shift comes once per 50000
  // calls.
  if (calls.size() >= kLogKept) calls.erase(calls.begin(), calls.begin() + kLogKept / 2);
  calls.push_back(std::move(c));
}

bool LogForced(Call& c) {
  int64_t v;
  if (!TakeForced(c.op, &v)) return false;
  c.forced = true;
  c.result = v;
  // Passed as a copy, so the caller can still read c.result.
  Log(c);
  return true;
}

namespace {
int g_slot = -1;
}

int SelectedSlot() { return g_slot; }
void SetSelectedSlot(int slot) { g_slot = slot; }

void ResetLog() {
  L().calls.clear();
  L().forced.clear();
  g_slot = -1;
}

}  // namespace panel::maker
