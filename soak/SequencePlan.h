#pragma once
// A random operator session: from a seed, a sequence of `zantor` commands of one
// generation (writes of each kind, continues, edited sources, deletes, formats, cues,
// lists, exports, loads), each with the fault the device shows meanwhile and, perhaps, the
// moment the operator presses Ctrl-C or the host dies. Plain values: the same seed gives
// the same steps, so a failing sequence replays and shrinks.
#include <cstdint>
#include <string>
#include <vector>

#include "link/Protocol.h"

namespace zantor::soak {

enum class StepCommand { Write, Continue, Edit, Delete, Format, Cue, List, Export, Load };
enum class SourceKind { Avi, Tga, Raw };
enum class Interruption { None, CtrlC, Kill };
enum class FaultKind { None, Loss, Duplicates, ShortDelays, LongDelays, PowerCut, BadBlock, BitFlips, BusyPolls };

// The soak's media or channels: Clip 1, Clip 2, the super wipe.
inline constexpr int kSequenceSlots = 3;
// Clip numbers a sequence uses: few, so that writes, deletes and replaces meet.
inline constexpr int kSequenceNumbers = 3;
// Variants of each source file; an edit copies another variant over the working file.
inline constexpr int kSourceVariants = 3;

// Working source files of a sequence (edited in place between runs).
enum class WorkFile { Fill, FillB, Alpha, Wipe, Tga, Raw };
inline constexpr int kWorkFiles = 6;

struct LoadEntry {
  int slot = 0;
  int number = 1;
  WorkFile file = WorkFile::Fill;  // Fill or FillB (an AVI fill of a clip medium)
  bool loop = true;
  bool operator==(const LoadEntry&) const = default;
};

struct Step {
  StepCommand command = StepCommand::List;
  int slot = 0;
  int number = 1;
  SourceKind source = SourceKind::Avi;
  WorkFile file = WorkFile::Fill;  // the fill of an AVI write
  bool loop = true, replace = false, verify = false, full = false;
  bool swap = false;               // a continue given the other fill file
  bool fresh = false;              // a write that drops an interrupted one (--new)
  WorkFile edited = WorkFile::Fill;  // Edit
  int variant = 0;                   // Edit: the variant copied over it
  std::vector<LoadEntry> manifest;   // Load
  Interruption interruption = Interruption::None;
  double interruptAt = 0;  // share of the command's usual requests
  FaultKind fault = FaultKind::None;
  double faultAt = 0;      // power cut: share of the usual requests; bad block: where
  std::uint64_t faultSeed = 1;
  bool operator==(const Step&) const = default;
};

std::vector<Step> GenerateSequence(std::uint64_t seed, int steps, wire::Generation generation);

const char* CommandName(StepCommand command);
const char* FaultName(FaultKind fault);
const char* InterruptionName(Interruption interruption);
const char* WorkFileName(WorkFile file);  // "fill.avi", "fill-b.avi", ..., "tga", "clip.raw"
// One line: what the step does, its fault and interruption.
std::string Describe(const Step& step, wire::Generation generation);

}  // namespace zantor::soak
