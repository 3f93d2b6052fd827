/*
 * Makes a list of random steps from a seed, and puts steps into words for journals, reports and
 * replays. GenerateSequence feeds one random generator through small drawing helpers, so each draw
 * moves what the later draws give: the order and number of draws, and the weights, are part of
 * what a seed means. Steps are drawn in turn without regard to how many are asked for, so a
 * shorter list is the beginning of a longer one with the same seed. The name functions return
 * fixed strings, and Describe joins them into one line.
 */
#include "soak/SequencePlan.h"

#include <random>

namespace zantor::soak {
namespace {

using wire::Generation;

// Draws from a table of weights.
template <class T>
T Pick(std::mt19937_64& random, const std::vector<std::pair<T, int>>& table) {
  // The weights must add up to at least 1, since the draw runs from 0 to total - 1. Each entry
  // takes as many of these numbers as its weight: with weights 5, 3 and 2 a draw of 7 passes the
  // first entry (7 - 5 = 2) and stops at the second, as 2 is below 3.
  int total = 0;
  for (const auto& [value, weight] : table) total += weight;
  int at = std::uniform_int_distribution<int>(0, total - 1)(random);
  for (const auto& [value, weight] : table) {
    if (at < weight) return value;
    at -= weight;
  }
  return table.back().first;
}

bool Chance(std::mt19937_64& random, double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
int Between(std::mt19937_64& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
double Share(std::mt19937_64& random) { return std::uniform_real_distribution<double>(0.02, 0.98)(random); }

// The older device's super wipe fills four chips: a write there costs twice a clip's.
int PickSlot(std::mt19937_64& random, Generation g) {
  // On average the super wipe gets one draw in 9 on HD and two in 10 on Plus.
  return Pick<int>(random, {{0, 5}, {1, 3}, {2, g == Generation::HD ? 1 : 2}});
}

// Needs the step's slot drawn already. HD steps stay with AVI; a Plus super wipe comes from TGA or
// AVI and not from raw.
void PickSource(std::mt19937_64& random, Generation g, Step& s) {
  s.source = SourceKind::Avi;
  if (g == Generation::Plus) {
    if (s.slot == 2) s.source = Chance(random, 0.6) ? SourceKind::Tga : SourceKind::Avi;
    else s.source = Pick<SourceKind>(random, {{SourceKind::Avi, 5}, {SourceKind::Tga, 2}, {SourceKind::Raw, 2}});
  }
  s.file = Chance(random, 0.3) ? WorkFile::FillB : WorkFile::Fill;
}

std::vector<WorkFile> EditableFiles(Generation g) {
  if (g == Generation::HD) return {WorkFile::Fill, WorkFile::FillB, WorkFile::Alpha, WorkFile::Wipe};
  return {WorkFile::Fill, WorkFile::FillB, WorkFile::Alpha, WorkFile::Wipe, WorkFile::Tga, WorkFile::Raw};
}

}  // namespace

std::vector<Step> GenerateSequence(std::uint64_t seed, int steps, Generation g) {
  // The added 1 or 2 gives the generations different sessions for the same seed; the product wraps
  // at 64 bits, which unsigned arithmetic allows.
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + (g == Generation::HD ? 1 : 2));
  std::vector<Step> out;
  std::vector<LoadEntry> lastManifest;
  for (int i = 0; i < steps; ++i) {
    Step s;
    s.command = Pick<StepCommand>(random, {{StepCommand::Write, 30},
                                           {StepCommand::Continue, 10},
                                           {StepCommand::Edit, 9},
                                           {StepCommand::Delete, 8},
                                           {StepCommand::Format, 6},
                                           {StepCommand::Cue, 6},
                                           {StepCommand::List, 3},
                                           {StepCommand::Export, 6},
                                           {StepCommand::Load, 10}});
    // Slot and number are drawn for each command, even a list or an edit that has no use for them.
    s.slot = PickSlot(random, g);
    s.number = Between(random, 1, kSequenceNumbers);
    switch (s.command) {
      case StepCommand::Write:
        PickSource(random, g, s);
        // For the super wipe the left side is true and no chance is drawn, so the count of draws
        // depends on the slot too.
        s.loop = s.slot == 2 || !Chance(random, 0.3);
        s.replace = Chance(random, 0.6);
        s.verify = Chance(random, 0.3);
        s.fresh = Chance(random, 0.3);
        break;
      case StepCommand::Continue:
        s.swap = Chance(random, 0.25);
        break;
      case StepCommand::Edit: {
        const auto files = EditableFiles(g);
        s.edited = files[static_cast<std::size_t>(Between(random, 0, static_cast<int>(files.size()) - 1))];
        s.variant = Between(random, 0, kSourceVariants - 1);
        break;
      }
      case StepCommand::Format:
        s.full = Chance(random, 0.3);
        break;
      case StepCommand::Load:
        // Half of the later loads repeat the last manifest, so a load can meet entries that an
        // earlier one stored or left unfinished.
        if (!lastManifest.empty() && Chance(random, 0.5)) {
          s.manifest = lastManifest;
        } else {
          const int entries = Between(random, 1, 2);
          for (int e = 0; e < entries; ++e) {
            LoadEntry entry;
            entry.slot = Between(random, 0, 1);
            entry.number = Between(random, 1, kSequenceNumbers);
            entry.file = Chance(random, 0.5) ? WorkFile::Fill : WorkFile::FillB;
            entry.loop = !Chance(random, 0.3);
            bool clash = false;
            // A second entry for a place already in the manifest is dropped and not drawn again.
            // The first entry has nothing to clash with, so a manifest holds one or two entries
            // and is not empty, which DoLoad needs when it takes the front one.
            for (const LoadEntry& other : s.manifest) clash |= other.slot == entry.slot && other.number == entry.number;
            if (!clash) s.manifest.push_back(entry);
          }
          lastManifest = s.manifest;
        }
        break;
      default:
        break;
    }
    const bool long_ = s.command == StepCommand::Write || s.command == StepCommand::Continue ||
                       s.command == StepCommand::Load || s.command == StepCommand::Format ||
                       s.command == StepCommand::Delete || s.command == StepCommand::Export;
    if (long_) {
      s.interruption = Pick<Interruption>(random, {{Interruption::None, 6}, {Interruption::CtrlC, 2}, {Interruption::Kill, 2}});
      s.interruptAt = Share(random);
    }
    // An edit copies files without a tool run or a device, so neither a fault nor an interruption
    // is drawn for it.
    if (s.command != StepCommand::Edit) {
      s.fault = Pick<FaultKind>(random, {{FaultKind::None, 10},
                                         {FaultKind::Loss, 2},
                                         {FaultKind::Duplicates, 2},
                                         {FaultKind::ShortDelays, 2},
                                         {FaultKind::LongDelays, 2},
                                         {FaultKind::PowerCut, 2},
                                         {FaultKind::BadBlock, 1},
                                         {FaultKind::BitFlips, 2},
                                         {FaultKind::BusyPolls, 1}});
      s.faultAt = Share(random);
      // Gives 1 to 1 000 000. Besides seeding the device's faults it picks the chip of a bad
      // block.
      s.faultSeed = random() % 1000000 + 1;
    }
    out.push_back(s);
  }
  return out;
}

const char* CommandName(StepCommand command) {
  switch (command) {
    case StepCommand::Write: return "write";
    case StepCommand::Continue: return "continue";
    case StepCommand::Edit: return "edit";
    case StepCommand::Delete: return "delete";
    case StepCommand::Format: return "format";
    case StepCommand::Cue: return "cue";
    case StepCommand::List: return "list";
    case StepCommand::Export: return "export";
    case StepCommand::Load: return "load";
  }
  return "?";
}

const char* FaultName(FaultKind fault) {
  switch (fault) {
    case FaultKind::None: return "none";
    case FaultKind::Loss: return "loss";
    case FaultKind::Duplicates: return "duplicates";
    case FaultKind::ShortDelays: return "short delays";
    case FaultKind::LongDelays: return "long delays";
    case FaultKind::PowerCut: return "power cut";
    case FaultKind::BadBlock: return "bad block";
    case FaultKind::BitFlips: return "bit flips";
    case FaultKind::BusyPolls: return "busy polls";
  }
  return "?";
}

const char* InterruptionName(Interruption interruption) {
  switch (interruption) {
    case Interruption::None: return "none";
    case Interruption::CtrlC: return "Ctrl-C";
    case Interruption::Kill: return "SIGKILL";
  }
  return "?";
}

// The names are real file names as well: PlaceVariant copies to them and load manifests refer to
// them. WriteArgs spells out alpha.avi, wipe.avi, tga and clip.raw itself, so a new name has to
// change there too.
const char* WorkFileName(WorkFile file) {
  switch (file) {
    case WorkFile::Fill: return "fill.avi";
    case WorkFile::FillB: return "fill-b.avi";
    case WorkFile::Alpha: return "alpha.avi";
    case WorkFile::Wipe: return "wipe.avi";
    case WorkFile::Tga: return "tga";
    case WorkFile::Raw: return "clip.raw";
  }
  return "?";
}

std::string Describe(const Step& s, Generation g) {
  static const char* hdSlots[] = {"Clip 1", "Clip 2", "Super wipe"};
  static const char* plusSlots[] = {"Clip 1", "Clip 2", "SuperWipe"};
  const std::string slot = (g == Generation::HD ? hdSlots : plusSlots)[s.slot];
  std::string text = CommandName(s.command);
  switch (s.command) {
    case StepCommand::Write:
      text += " " + slot + " " + std::to_string(s.number) + " from " +
              (s.source == SourceKind::Tga ? "tga" : s.source == SourceKind::Raw ? "clip.raw" : WorkFileName(s.file)) +
              (s.loop ? "" : " no-loop") + (s.replace ? " replace" : "") + (s.verify ? " verify" : "") +
              (s.fresh ? " new" : "");
      break;
    case StepCommand::Continue:
      text += s.swap ? " (given the other fill)" : "";
      break;
    case StepCommand::Edit:
      text += " " + std::string(WorkFileName(s.edited)) + " := variant " + std::to_string(s.variant);
      break;
    case StepCommand::Delete:
    case StepCommand::Cue:
    case StepCommand::Export:
      text += " " + slot + " " + std::to_string(s.number);
      break;
    case StepCommand::Format:
      text += " " + slot + (s.full ? " full" : " quick");
      break;
    case StepCommand::List:
      break;
    case StepCommand::Load:
      // The HD titles serve both generations here, because a load uses slots 0 and 1, whose titles
      // are the same in both lists.
      for (const LoadEntry& e : s.manifest)
        text += " [" + std::string(hdSlots[e.slot]) + " " + std::to_string(e.number) + " " + WorkFileName(e.file) +
                (e.loop ? "" : " no-loop") + "]";
      break;
  }
  if (s.fault != FaultKind::None) {
    text += "; fault " + std::string(FaultName(s.fault));
    // Cut down to whole percent: 0.537 shows as 53%.
    if (s.fault == FaultKind::PowerCut) text += " at " + std::to_string(static_cast<int>(s.faultAt * 100)) + "%";
  }
  if (s.interruption != Interruption::None)
    text += "; " + std::string(InterruptionName(s.interruption)) + " at " +
            std::to_string(static_cast<int>(s.interruptAt * 100)) + "%";
  return text;
}

}  // namespace zantor::soak
