#pragma once
// One NAND chip as the host drives it cycle by cycle: command and address cycles from
// 0x87 lists, data in and out through a column pointer (0x88). Holds the chip's volatile
// state (page register, pointers, status); the pages themselves live in the FlashStore.
//
//   00 + 5 address + 30   load a page into the page register, column from the address
//   80 + 5 address        start a program: register all FF, column from the address
//   data ... 10           program: bits only go from 1 to 0; a page that is not erased
//                         is a fault and fails the status
//   60 + 3 address + D0   erase the block holding that row (a bad block fails)
//   70                    data reads return the status byte (E0 ready, E1 failed)
//   90 00                 data reads return the 4 ID bytes
//   FF                    reset
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "devsim/ChipFaults.h"
#include "devsim/FlashStore.h"
#include "devsim/Geometry.h"
#include "devsim/Records.h"

namespace zantor::devsim {

// What every chip of a device shares; owned by the device, outlives the chips.
struct NandBus {
  FlashStore* store = nullptr;
  ChipFaults* faults = nullptr;
  Counters* counters = nullptr;
  std::vector<ProgramFault>* programFaults = nullptr;
  int busyPolls = 0;
};

class NandChip {
 public:
  NandChip(int index, NandId id, NandBus* bus);

  void Command(std::uint8_t command);
  void Address(std::uint8_t address);
  void WriteData(std::span<const std::uint8_t> data);
  void ReadData(std::span<std::uint8_t> out);
  // Power loss: page register, pointers and pending operations are gone.
  void Reset();

 private:
  enum class Setup { None, Read, Program, Erase, ReadId };
  enum class Output { Data, Status, Id };

  std::uint32_t Row() const;        // row of a page (5 addresses) or block (3) operation
  std::uint32_t Column() const;
  void LoadPage();
  void ProgramPage();
  void EraseBlock();
  void Finish(bool ok);
  void SequenceError();

  int index_;
  NandId id_;
  NandBus* bus_;
  std::unique_ptr<Page> register_;
  Setup setup_ = Setup::None;
  std::array<std::uint8_t, 5> addresses_{};
  std::size_t addressCount_ = 0;
  bool programArmed_ = false;  // 80 and all five addresses seen
  Output output_ = Output::Data;
  std::size_t column_ = 0;
  std::uint8_t idAddress_ = 0;
  std::uint8_t status_ = kStatusReady;
  int busyPollsLeft_ = 0;
};

}  // namespace zantor::devsim
