#pragma once
// The soak as an operator: random command sequences (see SequencePlan.h) run through the
// `zantor` tool against a simulated device under faults; after every step the device is
// checked against a model of what it must hold (DeviceModel.h): its lists, every clip read
// back and compared with a clean write of the same sources, nothing else damaged. A
// failing sequence is shrunk to the fewest steps that still fail and printed with the
// commands that replay it by hand.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "soak/DeviceModel.h"
#include "soak/SequencePlan.h"

namespace zantor::soak {

// A sequence that once found a defect, played again in the quick run: the steps of it that
// still showed the defect after shrinking.
struct FixedSequence {
  wire::Generation generation = wire::Generation::Plus;
  std::uint64_t seed = 0;
  std::vector<int> pick;  // 1-based steps of the seed's sequence
};

// The defects the sequence mode found, fixed since.
std::vector<FixedSequence> FixedDefectSequences();

struct SequenceOptions {
  std::filesystem::path zantor;  // the tool
  std::filesystem::path work;    // private folder
  std::vector<wire::Generation> generations{wire::Generation::HD, wire::Generation::Plus};
  std::uint64_t seed = 1;  // the first sequence's seed; the next ones count on
  int sequences = 3;
  int steps = 8;
  std::vector<int> pick;   // run only these steps of each sequence (1-based): a shrunk replay
  std::vector<FixedSequence> fixed;  // played after the counted ones
  int jobs = 1;            // sequences played at once, each on its own device endpoint and folder
  int frames = 3;          // clip length of the sources
  int shrinkTries = 16;    // replays the shrinking may spend on one failure
  double shrinkSeconds = 600;  // and the time
  // For showing the shrinking only: the model forgets the deletes done on Clip 2, a fault
  // planted in the soak itself (the tools are right, the soak's check then fails).
  bool plantModelFault = false;
  bool keep = false;       // every sequence's device state stays; otherwise only a failed one's
};

// One step as it ran.
struct StepRecord {
  Step step;
  StepOutcome outcome;
  std::vector<std::string> command;  // the tool's arguments; empty for an edit
  std::string edit;                  // an edit as a shell command
  std::string faultOptions;          // zantor-devsim options of the step's fault
  double interruptedAfter = -1;      // seconds into the run when the soak signalled it
  std::set<std::pair<int, int>> done;  // places a result of the step said it wrote (a load's entries)
  double seconds = 0;       // the tool's run
  double checkSeconds = 0;  // the check of the device after it
  std::vector<Finding> findings;
};

struct SequenceResult {
  wire::Generation generation = wire::Generation::HD;
  std::uint64_t seed = 0;
  std::vector<Step> steps;
  std::vector<int> picked;  // which steps of the seed's sequence ran (1-based)
  std::vector<StepRecord> records;
  int failedStep = -1;  // index into steps, -1 when it passed
  std::string error;    // the soak itself could not go on
  double seconds = 0;
  bool Failed() const { return failedStep >= 0 || !error.empty(); }
  std::string FirstKind() const;
};

class SequenceSoak {
 public:
  explicit SequenceSoak(SequenceOptions options);
  ~SequenceSoak();
  // Runs every sequence of every generation, shrinks failures; prints as it goes. False
  // when a sequence failed or the soak could not run.
  bool Run();
  std::string Table() const;

 private:
  struct Impl;
  SequenceOptions options_;
  std::vector<SequenceResult> results_;
  std::vector<std::string> failures_;  // printed reports of shrunk failures
  double seconds_ = 0;                 // the whole run, as the clock on the wall saw it
};

}  // namespace zantor::soak
