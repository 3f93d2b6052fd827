#pragma once
// `TScrollBase`, the clip strip of both main windows: one picture per stored clip (its
// thumbnail on white with the clip number, its length and, in Zantor_HD, its kind written
// on it), rendered once when the entry is added; drawing only copies the visible pictures
// onto the canvas. The strip keeps its scroll bar's model (Min 0, Max = Count, Position =
// first visible entry); the window mirrors it in a real scroll bar, paints Canvas() and
// routes mouse presses to ClickAt.
//
// Needs a QGuiApplication for the captions' font.
#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <vector>

namespace zantor::strip {

// Zantor_Plus entries carry no kind and no partner number.
enum class Variant { Hd, Plus };
// Vertical list (entries stacked downwards) or horizontal strip (side by side).
enum class Orientation { Horizontal = 0, Vertical = 1 };
// Left button toggles, right button selects (and the owner's popup menu acts on it).
enum class ClickMode { Toggle, Select };
// Kind of an HD clip as the directory stores it.
enum class ClipKind { Clip = 0, SuperWipe = 1, Logo = 2 };

struct ClipEntry {
  QImage Picture;            // EntryWidth × EntryHeight, 32 bits a pixel
  std::uint8_t Selected = 0;
  int Key = -1;              // the owner's media number, -1 in a free slot
};

class TScrollBase {
 public:
  static constexpr int kInitialCapacity = 8;
  static constexpr int kMargin = 16;
  static constexpr QRgb kBackColor = 0xFFFFFFFF;
  static constexpr QRgb kCaptionColor = 0xFF0000FF;  // blue
  // Width of an entry in both programs' horizontal strips.
  static constexpr int kStripEntryWidth = 110;

  // `viewSize` is the paint box's size, taken once and never updated; `size` is the entry
  // height of a vertical list or the entry width of a horizontal strip.
  TScrollBase(QSize viewSize, int size, Orientation orientation, Variant variant);

  // Called after every Draw (the window repaints its paint box).
  void SetRedrawHandler(std::function<void()> handler) { redraw_ = std::move(handler); }

  // Renders the entry; the source picture stays the caller's. `kind` and `partner` (the
  // 0-based number shown in parentheses for a super wipe) only count in Zantor_HD.
  void AddEntry(const QImage& source, int key, int frameCount, ClipKind kind = ClipKind::Clip, int partner = 0);
  // Paints the visible entries onto the canvas.
  void Draw();
  // Entry whose picture is under the point (pictures start after the leading margin, which
  // hits nothing); selects it (Select), or toggles it (Toggle: a second left click on the
  // selected entry deselects it). The previous selection is cleared in any case.
  ClipEntry* ClickAt(int x, int y, ClickMode mode);
  // Entry under the point without touching the selection (Zantor_HD's hand cursor).
  const ClipEntry* EntryAt(int x, int y) const;
  // Position of the selected entry, or -1.
  int SelectedIndex() const;
  // Clears the selection and selects the first entry with the key (the owner redraws).
  ClipEntry* SelectByKey(int key);
  ClipEntry* FindByKey(int key);
  // Positions outside 0 .. Count - 1 are ignored.
  void RemoveAt(int position);
  void Clear();

  // Scroll bar model.
  int ScrollPosition() const { return scrollPosition_; }
  int ScrollMax() const { return scrollMax_; }
  // Clamped to 0 .. ScrollMax (as a scroll bar does); does not draw.
  void SetScrollPosition(int position);

  const QImage& Canvas() const { return canvas_; }
  const ClipEntry& Entry(int position) const { return entries_[static_cast<std::size_t>(position)]; }
  int Count() const { return count_; }
  int Capacity() const { return static_cast<int>(entries_.size()); }
  int EntryWidth() const { return entryWidth_; }
  int EntryHeight() const { return entryHeight_; }
  int ViewWidth() const { return viewWidth_; }
  int ViewHeight() const { return viewHeight_; }
  Orientation GetOrientation() const { return orientation_; }
  Variant GetVariant() const { return variant_; }

 private:
  int PositionAt(int x, int y) const;
  void ClearSelection();
  void SetScrollMax(int max);
  QImage RenderEntry(const QImage& source, int key, int frameCount, ClipKind kind, int partner) const;

  std::vector<ClipEntry> entries_;
  int viewWidth_;
  int viewHeight_;
  int count_ = 0;
  int entryWidth_;
  int entryHeight_;
  Orientation orientation_;
  Variant variant_;
  int scrollPosition_ = 0;
  int scrollMax_ = 0;
  QImage canvas_;
  std::function<void()> redraw_;
};

}  // namespace zantor::strip
