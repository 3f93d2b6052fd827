#pragma once
// Delete and Format of the HD station: removing the selected clip from every chip of the
// medium, and formatting the medium's chips quickly (the map freed) or fully (every erase
// group erased, those that fail marked bad).
namespace zantor::hd {

class HdStation;

class HdMaintenance {
 public:
  static constexpr const char* kDeleteQuestion = "Are you shure to delete clip?";
  static constexpr const char* kFormatQuestion = "Are you shure to format channel?";

  explicit HdMaintenance(HdStation& station) : station_(station) {}

  void DeleteCommand();
  void FormatCommand(bool quick);
  // On the connected chip.
  bool DeleteClipOnChip(int index);
  bool FormatChip(bool quick);

 private:
  // A chip rewritten on purpose is no longer the one a stopped write found: its copy is
  // dropped, so continuing that write writes the chip anew.
  void ForgetStoppedWriteCopy();

  HdStation& station_;
};

}  // namespace zantor::hd
