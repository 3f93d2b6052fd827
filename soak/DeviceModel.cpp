/*
 * Tracks what each place on a device, a slot and clip number, may hold after a run of writes,
 * deletes and formats whose results are not always certain. FromResult sorts a tool run into a
 * kind of outcome; Write, Delete and Format then narrow a place to one option when the step was
 * done, or widen its list when the result is unknown. Check holds those lists against what the
 * device shows, and if nothing contradicts them, it narrows them to what was found. Steps must be
 * applied in the order they ran, since each builds on the options left before it.
 */
#include "soak/DeviceModel.h"

#include <algorithm>

namespace zantor::soak {

// The order of the tests matters: exit 3 with no reason is Silent, but exit 3 with a reason other
// than the two named ones is Refused. Exit 0 with ok false and no reason falls through to Broken.
// Killed never comes from here.
StepOutcome StepOutcome::FromResult(bool ok, int exit, std::string reason) {
  StepOutcome o;
  o.exit = exit;
  o.reason = std::move(reason);
  // The tool's machine name of why decides where it gives one; its exit code otherwise.
  if (ok && exit == 0) o.kind = Kind::Done;
  else if (o.reason == "device_lost") o.kind = Kind::Silent;
  else if (o.reason == "cancelled") o.kind = Kind::Interrupted;
  else if (!o.reason.empty() && exit != 0) o.kind = Kind::Refused;
  else if (exit == 5) o.kind = Kind::Interrupted;
  else if (exit == 3) o.kind = Kind::Silent;
  else if (exit == 1 || exit == 2 || exit == 4) o.kind = Kind::Refused;
  else o.kind = Kind::Broken;
  return o;
}

std::string StepOutcome::Text() const {
  switch (kind) {
    case Kind::Done: return "done";
    case Kind::Refused: return "exit " + std::to_string(exit) + (reason.empty() ? "" : " " + reason);
    case Kind::Interrupted: return "interrupted";
    case Kind::Silent: return "device silent" + (reason.empty() ? "" : " " + reason);
    case Kind::Killed: return "killed";
    case Kind::Broken: return "broken (exit " + std::to_string(exit) + ")";
  }
  return "?";
}

// Sorting and removing duplicates makes a list of size one mean certainty, which Known relies on.
// A place that can only be absent gets no entry, so Places and Slots leave it out.
void DeviceModel::Set(const Place& place, std::vector<std::string> options) {
  std::sort(options.begin(), options.end());
  options.erase(std::unique(options.begin(), options.end()), options.end());
  if (options.empty() || (options.size() == 1 && options.front() == kAbsent)) places_.erase(place);
  else places_[place] = std::move(options);
}

// Starts from Options, so a place without an entry keeps kAbsent beside the new key.
void DeviceModel::Allow(const Place& place, const std::string& key) {
  std::vector<std::string> options = Options(place.first, place.second);
  options.push_back(key);
  Set(place, std::move(options));
}

// Never empty: a place without an entry yields kAbsent alone.
std::vector<std::string> DeviceModel::Options(int slot, int number) const {
  const auto it = places_.find({slot, number});
  return it == places_.end() ? std::vector<std::string>{kAbsent} : it->second;
}

// If a place holds A and a write of B ends unknown, the options become A and B; a later write of C
// that is done leaves only C.
void DeviceModel::Write(int slot, int number, const std::string& key, const StepOutcome& outcome) {
  // A failed, refused or interrupted write leaves the old clip (a failed replace too).
  if (outcome.kind == StepOutcome::Kind::Done) Set({slot, number}, {key});
  else if (outcome.Unknown()) Allow({slot, number}, key);
  // Written, and said to read back otherwise than sent: whatever is there was reported.
  else if (outcome.reason == kVerifyMismatch) Allow({slot, number}, kAnything);
}

void DeviceModel::Delete(int slot, int number, const StepOutcome& outcome) {
  if (outcome.kind == StepOutcome::Kind::Done) Set({slot, number}, {});
  else if (outcome.Unknown()) Allow({slot, number}, kAbsent);
}

// Places returns a copy, so Set may erase entries while the loop runs.
void DeviceModel::Format(int slot, const StepOutcome& outcome) {
  for (const Place& place : Places()) {
    if (place.first != slot) continue;
    if (outcome.kind == StepOutcome::Kind::Done) Set(place, {});
    else if (outcome.FormatMayHaveBegun()) Allow(place, kAbsent);
  }
}

bool DeviceModel::Known() const {
  return std::all_of(places_.begin(), places_.end(), [](const auto& p) { return p.second.size() == 1; });
}

std::set<DeviceModel::Place> DeviceModel::Places() const {
  std::set<Place> out;
  for (const auto& [place, options] : places_) out.insert(place);
  return out;
}

std::set<int> DeviceModel::Slots() const {
  std::set<int> out;
  for (const auto& [place, options] : places_) out.insert(place.first);
  return out;
}

// Visits the places that are listed or have an entry, within the given slots; other slots keep
// their options. Results gather in settled and are applied only at the end.
std::vector<Finding> DeviceModel::Check(const std::set<int>& slots, const std::set<Place>& listed,
                                        const Identify& identify, const std::set<Place>& partly) {
  std::vector<Finding> findings;
  std::set<Place> all = listed;
  for (const Place& p : Places()) all.insert(p);
  std::map<Place, std::vector<std::string>> settled;
  for (const Place& place : all) {
    if (!slots.count(place.first)) continue;
    const std::vector<std::string> options = Options(place.first, place.second);
    const bool mayBeAbsent = std::find(options.begin(), options.end(), kAbsent) != options.end();
    std::vector<std::string> keys;
    for (const std::string& o : options)
      if (o != kAbsent) keys.push_back(o);
    const std::string where = SlotName(place.first) + " clip " + std::to_string(place.second);
    // A partly replaced clip needs two possible keys, the old and the new. Its options stay open,
    // with absence added, as the content is still undecided.
    if (partly.count(place)) {
      if (keys.size() >= 2) {
        std::vector<std::string> open = options;
        if (!mayBeAbsent) open.push_back(kAbsent);
        settled[place] = std::move(open);
      } else {
        findings.push_back({"damaged clip", where + " is shown partly replaced, but no replace of it ended unknown", place});
      }
      continue;
    }
    if (!listed.count(place)) {
      // With kAbsent ruled out, keys has at least one element, so front is valid.
      if (mayBeAbsent) settled[place] = {};
      else findings.push_back({"lost clip", where + " should hold " + keys.front() + " but is not listed", place});
      continue;
    }
    if (keys.empty()) {
      findings.push_back({"unexpected clip", where + " is listed but nothing was stored there", place});
      continue;
    }
    const bool anything = std::find(keys.begin(), keys.end(), kAnything) != keys.end();
    // kAnything is no real clip, so identify gets only keys it can compare; a match with one of
    // them still wins over kAnything.
    std::erase(keys, std::string(kAnything));
    const std::string found = keys.empty() ? std::string() : identify(place.first, place.second, keys);
    if (found.empty() && anything) {
      settled[place] = {kAnything};
      continue;
    }
    if (found.empty()) {
      std::string expected;
      for (const std::string& k : keys) expected += (expected.empty() ? "" : " or ") + k;
      findings.push_back({"damaged clip", where + " reads back otherwise than " + expected, place});
      continue;
    }
    settled[place] = {found};
  }
  // One finding leaves the whole model unchanged, even for places that matched.
  if (findings.empty())
    for (auto& [place, options] : settled) Set(place, std::move(options));
  return findings;
}

std::string DeviceModel::SlotName(int slot) const {
  if (slot >= 0 && static_cast<std::size_t>(slot) < names_.size()) return names_[static_cast<std::size_t>(slot)];
  return "slot " + std::to_string(slot);
}

// Gives, for example, "0/3=A|B, 1/2=C": slot 0 clip 3 may hold A or B.
std::string DeviceModel::Text() const {
  std::string text;
  for (const auto& [place, options] : places_) {
    text += (text.empty() ? "" : ", ") + std::to_string(place.first) + "/" + std::to_string(place.second) + "=";
    for (std::size_t i = 0; i < options.size(); ++i)
      text += (i ? "|" : "") + (options[i].empty() ? std::string("-") : options[i]);
  }
  return text.empty() ? "empty" : text;
}

}  // namespace zantor::soak
