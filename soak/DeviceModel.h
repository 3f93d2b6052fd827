#pragma once
// What the device must hold, clip by clip: for each medium or channel and clip number, the
// source content stored there (a key naming the sources and options of its write). A run
// that ended without being able to say what it did (killed, power gone, the device
// silent) leaves a clip with two possibilities until the device is looked at; every other
// result leaves exactly what the command's contract says.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zantor::soak {

// How one tool run ended, from its JSON result ("ok", "exit", "reason" when given).
struct StepOutcome {
  enum class Kind {
    Done,         // ok true, exit 0
    Refused,      // exit 1, 2 or 4 with its result: nothing changed
    Interrupted,  // exit 5 (Ctrl-C): nothing changed, a continue point kept
    Silent,       // exit 3: the device stopped answering; the last change may or may not be there
    Killed,       // SIGKILL by the soak: no result
    Broken,       // crash, hang, or an end without a result
  };
  Kind kind = Kind::Broken;
  int exit = -1;
  std::string reason;  // the tool's machine name of why ("device_lost", "cancelled", ...), when given

  static StepOutcome FromResult(bool ok, int exit, std::string reason);
  // An outcome after which the device may hold either the old or the new state: the run
  // could not say, or the tool says the device was sent the change but does not show it
  // (a table save the link lost the answer of may have landed all the same).
  bool Unknown() const {
    return kind == Kind::Silent || kind == Kind::Killed || reason == "not_confirmed" || reason == "table_not_saved";
  }
  // A format that failed may have erased any part of the slot: all but the refusals given
  // before it starts (a format is never stopped half-way by Ctrl-C).
  bool FormatMayHaveBegun() const {
    return kind != Kind::Done && kind != Kind::Interrupted && exit != 2 && reason != "declined" && reason != "busy" &&
           reason != "other_generation";
  }
  std::string Text() const;
};

// One thing the device holds otherwise than the model.
struct Finding {
  std::string kind;  // "lost clip", "unexpected clip", "damaged clip", "false success", ...
  std::string what;
  std::pair<int, int> place{-1, 0};  // the slot and clip number it is about, when one
};

class DeviceModel {
 public:
  static constexpr const char* kAbsent = "";
  // A clip whose write reported that it reads back otherwise than sent: any content.
  static constexpr const char* kAnything = "*";
  static constexpr const char* kVerifyMismatch = "verify_mismatch";
  using Place = std::pair<int, int>;  // slot, clip number

  // A write of `key` at a place ended with `outcome`.
  void Write(int slot, int number, const std::string& key, const StepOutcome& outcome);
  // A delete of a place ended with `outcome`.
  void Delete(int slot, int number, const StepOutcome& outcome);
  // A format of a slot ended with `outcome`.
  void Format(int slot, const StepOutcome& outcome);

  // What may be at a place: one key when known ("" for nothing).
  std::vector<std::string> Options(int slot, int number) const;
  bool Known() const;  // every place settled
  std::set<Place> Places() const;  // every place that holds or may hold a clip
  std::set<int> Slots() const;

  // Checks the device: `listed` is what its tables name; `identify(slot, number, keys)`
  // reads a listed clip back and says which of `keys` it equals ("" none, or unreadable).
  // Places in `slots` only. A clean check settles every place to what the device holds.
  // `partly` are the places the tool that ran the write shows as partly replaced (a replace
  // stopped between two chips' tables; the device itself may list them): right after a
  // replace whose end is unknown that is neither clip, and a continue finishes it or a new
  // write takes it off.
  using Identify = std::function<std::string(int slot, int number, const std::vector<std::string>& keys)>;
  std::vector<Finding> Check(const std::set<int>& slots, const std::set<Place>& listed, const Identify& identify,
                             const std::set<Place>& partly = {});

  std::string Text() const;  // "0/1=key, 0/2=key|-" for reports
  // How findings name a slot ("Clip 1"); "slot N" when not given.
  void SetSlotNames(std::vector<std::string> names) { names_ = std::move(names); }

 private:
  std::string SlotName(int slot) const;
  void Set(const Place& place, std::vector<std::string> options);
  void Allow(const Place& place, const std::string& key);

  std::map<Place, std::vector<std::string>> places_;  // absent places are not kept
  std::vector<std::string> names_;
};

}  // namespace zantor::soak
