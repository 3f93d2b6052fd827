/*
 * Holds one chip's system area in memory (directory, block map and thumbnails) and moves it to and
 * from flash through FlashPages. LoadChip reads all three parts into a temporary set and takes
 * them over together, so a failed read never mixes two chips. A clip write starts with
 * BeginChipWrite, finds room with FindFreeRun, erases through PrepareBlock and collects its blocks
 * in a pending map. WriteSystemArea then merges that map, rewrites the area and loads it again.
 * After a failed load, both the search for room and the rewrite refuse to work.
 */
#include "hd_clipstore/ChipLayout.h"

#include <zlib.h>

#include <QByteArray>
#include <QString>
#include <algorithm>

#include "platform/LittleEndian.h"

namespace zantor::hd {
namespace {

using PageBuffer = std::array<std::uint8_t, kPageBytes>;

constexpr bool InChip(int block) { return block >= 0 && block < static_cast<int>(kBlocksPerChip); }
// Rounds down to the first block of the erase group, the unit in which flash is erased.
constexpr int GroupOf(int block) { return block - block % static_cast<int>(kBlocksPerEraseGroup); }

}  // namespace

// ---- DirectoryEntry --------------------------------------------------------------------

DirectoryEntry DirectoryEntry::FromBytes(std::span<const std::uint8_t, kDirectoryEntryBytes> bytes) {
  // Nothing is checked here, so bytes that are no clip still give an entry; IsStored tells them
  // apart.
  DirectoryEntry entry;
  entry.FirstPage = GetU32LE(bytes, kEntryFirstPageOffset);
  entry.Width = GetU16LE(bytes, kEntryWidthOffset);
  entry.Height = GetU16LE(bytes, kEntryHeightOffset);
  entry.Frames = GetU16LE(bytes, kEntryFramesOffset);
  entry.Kind = bytes[kEntryKindOffset];
  entry.Audio = bytes[kEntryAudioOffset];
  entry.ClipNumber = GetU16LE(bytes, kEntryClipNumberOffset);
  entry.SourceFrames = GetU16LE(bytes, kEntrySourceFramesOffset);
  std::copy_n(bytes.begin() + kEntryCommentOffset, kEntryCommentBytes, entry.Comment.begin());
  return entry;
}

void DirectoryEntry::ToBytes(std::span<std::uint8_t, kDirectoryEntryBytes> bytes) const {
  // Bytes that no field covers must be zero, because SystemAreaChecksum passes an uninitialised
  // buffer and runs its checksum over all of it.
  std::fill(bytes.begin(), bytes.end(), 0);
  PutU32LE(bytes, kEntryFirstPageOffset, FirstPage);
  PutU16LE(bytes, kEntryWidthOffset, Width);
  PutU16LE(bytes, kEntryHeightOffset, Height);
  PutU16LE(bytes, kEntryFramesOffset, Frames);
  bytes[kEntryKindOffset] = Kind;
  bytes[kEntryAudioOffset] = Audio;
  PutU16LE(bytes, kEntryClipNumberOffset, ClipNumber);
  PutU16LE(bytes, kEntrySourceFramesOffset, SourceFrames);
  std::copy(Comment.begin(), Comment.end(), bytes.begin() + kEntryCommentOffset);
}

bool DirectoryEntry::IsStored() const {
  // A zeroed entry fails on the first test, which is why page 0 can never be a clip's first page.
  // The size test rejects leftovers whose page number happens to be in range.
  return FirstPage != 0 && FirstPage < kPageRowsPerChip && Width == kStoredWidth && Height == kStoredHeight;
}

std::string DirectoryEntry::CommentText() const {
  // Text that fills the whole field has no terminator, and the search then stops at the field's
  // end. Bytes above 127 grow on the way out: Latin-1 0xE9 becomes two bytes of UTF-8.
  const auto end = std::find(Comment.begin(), Comment.end(), 0);
  const auto length = static_cast<qsizetype>(end - Comment.begin());
  return QString::fromLatin1(reinterpret_cast<const char*>(Comment.data()), length).toStdString();
}

void DirectoryEntry::SetComment(std::string_view utf8) {
  // Clearing the whole field keeps the tail of a longer, older comment from showing after a
  // shorter one.
  Comment.fill(0);
  // One byte a character: the cut can only fall between characters.
  const QByteArray single =
      QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toLatin1();
  const std::size_t n = std::min(static_cast<std::size_t>(single.size()), kEntryCommentMaxChars);
  std::copy_n(single.constData(), n, Comment.begin());
  // A character the single-byte form lacks (or a zero inside the text) is never a
  // terminator in the middle.
  std::replace(Comment.begin(), Comment.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0},
               static_cast<std::uint8_t>('?'));
}

// ---- BlockMap --------------------------------------------------------------------------

BlockEntry BlockMap::At(int block) const {
  // A block number outside the chip reads as a system block, and Set ignores it, so neither
  // touches memory beyond the array.
  if (!InChip(block)) return BlockEntry{kBlockSystemBit};
  return BlockEntry{entries_[static_cast<std::size_t>(block)]};
}

void BlockMap::Set(int block, BlockEntry entry) {
  if (InChip(block)) entries_[static_cast<std::size_t>(block)] = entry.Value();
}

void BlockMap::ToPageBytes(std::uint32_t k, std::span<std::uint8_t, kBlockMapBytesPerPage> bytes) const {
  constexpr std::size_t perPage = kBlockMapBytesPerPage / kBlockEntryBytes;
  for (std::size_t i = 0; i < perPage; ++i) {
    const std::size_t block = k * perPage + i;
    // Page k starts at entry k * perPage. The last page may have room past the chip's last block:
    // those slots are written as 0 here and skipped by FromPageBytes.
    PutU16LE(bytes, i * kBlockEntryBytes, block < entries_.size() ? entries_[block] : 0);
  }
}

void BlockMap::FromPageBytes(std::uint32_t k, std::span<const std::uint8_t, kBlockMapBytesPerPage> bytes) {
  constexpr std::size_t perPage = kBlockMapBytesPerPage / kBlockEntryBytes;
  for (std::size_t i = 0; i < perPage; ++i) {
    const std::size_t block = k * perPage + i;
    if (block < entries_.size()) entries_[block] = GetU16LE(bytes, i * kBlockEntryBytes);
  }
}

// ---- ChipLayout ------------------------------------------------------------------------

// The models one load reads, taken whole or not at all.
struct ChipLayout::Models {
  std::array<DirectoryEntry, kDirectoryEntries> directory{};
  hd::BlockMap blockMap;
  std::vector<std::uint8_t> thumbnails = std::vector<std::uint8_t>(kThumbnailAreaBytes, 0);
};

ChipLayout::ChipLayout(FlashPages& pages)
    : pages_(pages), thumbnails_(kThumbnailAreaBytes, 0), scratchSlot_(kThumbnailSlotBytes, 0) {
  selectedClip_.fill(kNoClip);
}

namespace {

constexpr bool InDirectory(int index) { return index >= 0 && index < kDirectoryEntries; }
constexpr bool IsChip(int chip) { return chip >= 0 && chip < kChipCount; }

}  // namespace

DirectoryEntry& ChipLayout::Entry(int index) {
  if (InDirectory(index)) return directory_[static_cast<std::size_t>(index)];
  // A bad index gets a scratch entry, emptied on each such call, so what a caller writes to it
  // never reaches the directory.
  scratchEntry_ = DirectoryEntry{};
  return scratchEntry_;
}

const DirectoryEntry& ChipLayout::Entry(int index) const {
  static const DirectoryEntry kEmpty{};
  return InDirectory(index) ? directory_[static_cast<std::size_t>(index)] : kEmpty;
}

// The span points into the thumbnail buffer, which a successful LoadChip replaces. Take it again
// after a load, including the one that ends WriteSystemArea.
std::span<std::uint8_t, kThumbnailSlotBytes> ChipLayout::Thumbnail(int index) {
  if (!InDirectory(index)) {
    std::fill(scratchSlot_.begin(), scratchSlot_.end(), std::uint8_t{0});
    return std::span(scratchSlot_).first<kThumbnailSlotBytes>();
  }
  return std::span(thumbnails_).subspan(ThumbnailSlotOffset(index)).first<kThumbnailSlotBytes>();
}

std::span<const std::uint8_t, kThumbnailSlotBytes> ChipLayout::Thumbnail(int index) const {
  static const std::vector<std::uint8_t> kEmpty(kThumbnailSlotBytes, 0);
  if (!InDirectory(index)) return std::span(kEmpty).first<kThumbnailSlotBytes>();
  return std::span(thumbnails_).subspan(ThumbnailSlotOffset(index)).first<kThumbnailSlotBytes>();
}

int ChipLayout::SelectedClip(int chip) const {
  return IsChip(chip) ? selectedClip_[static_cast<std::size_t>(chip)] : kNoClip;
}

// The clip number is stored unchecked, and loading a chip leaves the selections alone, so one may
// name an index that no longer holds a clip.
void ChipLayout::SetSelectedClip(int chip, int clip) {
  if (IsChip(chip)) selectedClip_[static_cast<std::size_t>(chip)] = clip;
}

// `replacing` is the directory index whose blocks are given up when the pending map is merged; a
// negative value replaces nothing. Blocks pending from an earlier write are dropped.
void ChipLayout::BeginChipWrite(int replacing) {
  pendingMap_.ClearAll();
  chipWriteOpen_ = true;
  replacedClip_ = replacing;
}

void ChipLayout::AbandonChipWrite() {
  pendingMap_.ClearAll();
  chipWriteOpen_ = false;
  replacedClip_ = -1;
}

// Two tests tell a real map from noise: no entry may have an unused bit set, and each system block
// must carry the system bit. A map of all ones fails at block 0.
bool ChipLayout::MapFormatted() const {
  for (int b = 0; b < static_cast<int>(kBlocksPerChip); ++b) {
    const std::uint16_t entry = blockMap_.At(b).Value();
    if ((entry & kBlockUnusedBits) != 0) return false;
    if (b < static_cast<int>(kSystemBlocks) && (entry & kBlockSystemBit) == 0) return false;
  }
  return true;
}

std::uint32_t ChipLayout::SystemAreaChecksum() const {
  // Called with a null buffer, zlib's crc32 returns its start value. The directory and then the
  // map are chained onto it; thumbnails and pending blocks are left out, so changing those does
  // not change the result.
  uLong crc = crc32(0L, Z_NULL, 0);
  std::array<std::uint8_t, kDirectoryEntryBytes> entry;
  for (const DirectoryEntry& e : directory_) {
    e.ToBytes(entry);
    crc = crc32(crc, entry.data(), static_cast<uInt>(entry.size()));
  }
  std::array<std::uint8_t, kBlockMapBytesPerPage> map;
  for (std::uint32_t k = 0; k < kBlockMapPages; ++k) {
    blockMap_.ToPageBytes(k, map);
    crc = crc32(crc, map.data(), static_cast<uInt>(map.size()));
  }
  return static_cast<std::uint32_t>(crc);
}

bool ChipLayout::IsStored(int index) const {
  return index >= 0 && index < kDirectoryEntries && Entry(index).IsStored();
}

int ChipLayout::FirstFreeIndex() const {
  for (int i = 0; i < kDirectoryEntries; ++i) {
    if (!IsStored(i)) return i;
  }
  return -1;
}

std::vector<int> ChipLayout::StoredIndices() const {
  std::vector<int> indices;
  for (int i = 0; i < kDirectoryEntries; ++i) {
    if (IsStored(i)) indices.push_back(i);
  }
  return indices;
}

// A group counts only when all its blocks are free, since it can only be erased whole. One used
// block makes its entire group count as 0, so the result can be lower than the number of free
// entries.
int ChipLayout::CountFreeBlocks() const {
  int free = 0;
  for (int group = 0; group < static_cast<int>(kBlocksPerChip); group += kBlocksPerEraseGroup) {
    bool whole = true;
    for (int b = group; b < group + static_cast<int>(kBlocksPerEraseGroup); ++b) whole = whole && blockMap_.IsFree(b);
    if (whole) free += kBlocksPerEraseGroup;
  }
  return free;
}

// A frame takes two blocks, and both figures round down: 7 free blocks are shown as 3 frames.
std::string ChipLayout::FreeSpaceHint(int freeBlocks) {
  return std::to_string(freeBlocks * 100 / static_cast<int>(kBlocksPerChip)) + "% (" + std::to_string(freeBlocks / 2) +
         " frames free)";
}

bool ChipLayout::GroupHasOtherClip(int block, int clip) const {
  const int group = GroupOf(block);
  for (int b = group; b < group + static_cast<int>(kBlocksPerEraseGroup); ++b) {
    for (const hd::BlockMap* map : {&blockMap_, &pendingMap_}) {
      const BlockEntry entry = map->At(b);
      // When a clip is rewritten under its own index, its entries in the block map still belong to
      // the old recording and must survive until the merge. With clip 3 replacing clip 3, a block
      // of 3 in the block map bars the group, while one in the pending map is this write's own and
      // does not.
      const bool replaced = map == &blockMap_ && clip == replacedClip_;
      if (entry.Allocated() && (entry.ClipIndex() != clip || replaced)) return true;
    }
  }
  return false;
}

// Takes the lowest run of `count` blocks that are free in both maps, and returns -1 when there is
// none, when the count is not positive or when the last load failed.
int ChipLayout::FindFreeRun(int count, int clip) const {
  if (count <= 0 || load_ == Load::Failed) return -1;
  for (int b = static_cast<int>(kFirstClipBlock); b + count - 1 < static_cast<int>(kBlocksPerChip); ++b) {
    bool free = true;
    for (int i = b; free && i < b + count; ++i) free = blockMap_.IsFree(i) && pendingMap_.IsFree(i);
    if (!free) continue;
    // Every erase group the run touches: preparing a block that starts a group erases the
    // whole group, which must not take another clip's blocks with it.
    bool otherClip = false;
    // The run itself is free, but its first and last groups may reach beyond it. With groups of 4,
    // say, a run of 6 from block 6 covers 6 to 11, so the groups at 4 and 8 are tested, and a clip
    // in block 5 rules the run out.
    for (int g = GroupOf(b); !otherClip && g <= b + count - 1; g += kBlocksPerEraseGroup) {
      otherClip = GroupHasOtherClip(g, clip);
    }
    if (!otherClip) return b;
  }
  return -1;
}

bool ChipLayout::PrepareBlock(int block) {
  if (!InChip(block)) return false;
  blockMap_.Clear(block);
  // Only the block that starts a group sends an erase, and that erase takes the whole group.
  // Prepare it before writing data to any block of the group, or that data is lost.
  if (block % kBlocksPerEraseGroup != 0) return true;
  return pages_.ErasePages(FirstPageRowOfBlock(static_cast<std::uint32_t>(block)));
}

// ---- reading the system area --------------------------------------------------------------

bool ChipLayout::ReadDirectory(Models& into) {
  PageBuffer page;
  for (int i = 0; i < kDirectoryEntries; ++i) {
    if (!pages_.ReadFlashPage(page, kDirectoryFirstPage + static_cast<std::uint32_t>(i), true)) return false;
    DirectoryEntry entry = DirectoryEntry::FromBytes(std::span(page).first<kDirectoryEntryBytes>());
    // Whatever is not a clip of this device reads as an empty index.
    into.directory[static_cast<std::size_t>(i)] = entry.IsStored() ? entry : DirectoryEntry{};
  }
  return true;
}

bool ChipLayout::ReadBlockMap(Models& into) {
  PageBuffer page;
  for (std::uint32_t k = 0; k < kBlockMapPages; ++k) {
    if (!pages_.ReadFlashPage(page, kBlockMapFirstPage + k, true)) return false;
    into.blockMap.FromPageBytes(k, std::span(page).first<kBlockMapBytesPerPage>());
  }
  return true;
}

// Thumbnail pages carry no page code, and every rewrite of the system area stores what was
// read: a bit that flips in the read would be kept for good. Two reads that agree are
// taken; otherwise a third read decides every bit by majority.
bool ChipLayout::ReadRawPageByMajority(std::span<std::uint8_t, kPageBytes> page, std::uint32_t row) {
  PageBuffer second;
  if (!pages_.ReadFlashPage(page, row, false) || !pages_.ReadFlashPage(second, row, false)) return false;
  if (std::equal(page.begin(), page.end(), second.begin())) return true;
  PageBuffer third;
  if (!pages_.ReadFlashPage(third, row, false)) return false;
  // A bit ends up set when at least two of the three reads have it: 1, 0, 1 gives 1. `page` is
  // both the first read and the result, which works because each byte is used before it is
  // overwritten.
  for (std::size_t i = 0; i < kPageBytes; ++i)
    page[i] = static_cast<std::uint8_t>((page[i] & second[i]) | (page[i] & third[i]) | (second[i] & third[i]));
  return true;
}

bool ChipLayout::ReadThumbnails(Models& into) {
  for (std::uint32_t p = 0; p < kThumbnailPages; ++p) {
    const auto page = std::span(into.thumbnails).subspan(p * kPageBytes).first<kPageBytes>();
    if (!ReadRawPageByMajority(page, kThumbnailFirstPage + p)) return false;
  }
  return true;
}

bool ChipLayout::LoadChip(int chip) {
  // Whatever a chip write had pending belongs to the chip it ran on.
  AbandonChipWrite();
  // The parts are read into a local set, so a failure halfway leaves the members as they were.
  // `chip` is only recorded: the reads go to whichever chip the page access addresses at that
  // moment.
  Models read;
  if (!ReadDirectory(read) || !ReadBlockMap(read) || !ReadThumbnails(read)) {
    load_ = Load::Failed;
    chip_ = kNoChip;
    return false;
  }
  directory_ = read.directory;
  blockMap_ = read.blockMap;
  thumbnails_ = std::move(read.thumbnails);
  load_ = Load::Done;
  chip_ = chip;
  // The callbacks run last, when models, state and chip number already agree, so a listener can
  // query the layout from inside them.
  if (notifications_.freeSpaceHint) notifications_.freeSpaceHint(FreeSpaceHint(CountFreeBlocks()));
  if (notifications_.refillStrip) notifications_.refillStrip();
  if (notifications_.redrawMap) notifications_.redrawMap();
  return true;
}

// Loads again under the recorded number. A failed load resets that to kNoChip, so recovery goes
// through LoadChip with the real number.
bool ChipLayout::ReadSystemArea() { return LoadChip(chip_); }

// ---- rewriting the system area ------------------------------------------------------------

bool ChipLayout::WriteDirectory() {
  PageBuffer page;
  for (int i = 0; i < kDirectoryEntries; ++i) {
    // One buffer serves all entries, so without this an empty index would be written with the
    // previous clip's data.
    page.fill(0);
    const DirectoryEntry& entry = directory_[static_cast<std::size_t>(i)];
    // An empty index is an all-zero page; a clip's page links to its first frame.
    if (entry.IsStored()) {
      entry.ToBytes(std::span(page).first<kDirectoryEntryBytes>());
      PageLinks{entry.FirstPage, kFrameEndMark, 0}.Put(page);
    }
    if (!pages_.WriteFlashPage(page, kDirectoryFirstPage + static_cast<std::uint32_t>(i), true)) return false;
  }
  return true;
}

void ChipLayout::MergePendingMap() {
  // Only the open chip write's own blocks: anything else left here is forgotten.
  if (chipWriteOpen_) {
    // The clip it replaces gives its blocks back in this same rewrite.
    for (int b = static_cast<int>(kFirstClipBlock); replacedClip_ >= 0 && b < static_cast<int>(kBlocksPerChip); ++b) {
      const BlockEntry entry = blockMap_.At(b);
      // Bad and system blocks keep their marks even if their entry names the replaced clip.
      if (entry.Allocated() && !entry.Bad() && !entry.System() && entry.ClipIndex() == replacedClip_) blockMap_.Clear(b);
    }
    for (int b = 0; b < static_cast<int>(kBlocksPerChip); ++b) {
      const BlockEntry pending = pendingMap_.At(b);
      // Free pending entries are skipped, or they would wipe the other clips from the map. This
      // has to follow the release above: when a clip replaces itself, releasing afterwards would
      // drop its new blocks too.
      if (!pending.IsFree()) blockMap_.Set(b, pending);
    }
  }
  AbandonChipWrite();
}

bool ChipLayout::WriteBlockMap() {
  PageBuffer page;
  for (std::uint32_t k = 0; k < kBlockMapPages; ++k) {
    page.fill(0);
    blockMap_.ToPageBytes(k, std::span(page).first<kBlockMapBytesPerPage>());
    if (!pages_.WriteFlashPage(page, kBlockMapFirstPage + k, true)) return false;
  }
  return true;
}

bool ChipLayout::WriteThumbnails() {
  PageBuffer page;
  for (std::uint32_t p = 0; p < kThumbnailPages; ++p) {
    const auto from = thumbnails_.begin() + static_cast<std::ptrdiff_t>(p * kPageBytes);
    std::copy(from, from + static_cast<std::ptrdiff_t>(kPageBytes), page.begin());
    // Written without the page code, to match the raw reads in ReadRawPageByMajority.
    if (!pages_.WriteFlashPage(page, kThumbnailFirstPage + p, false)) return false;
  }
  return true;
}

bool ChipLayout::WriteSystemArea() {
  // Models that are not the selected chip's would overwrite its directory.
  if (load_ == Load::Failed) return false;
  // Going upwards erases each group before its pages are written. PrepareBlock also clears the
  // block's entry, so the system mark is set again each time.
  for (int b = 0; b < static_cast<int>(kSystemBlocks); ++b) {
    if (!PrepareBlock(b)) return false;
    BlockEntry entry = blockMap_.At(b);
    entry.SetSystem(true);
    blockMap_.Set(b, entry);
  }
  // From the first erase until the last page is written, memory holds the only complete copy. If a
  // write fails, the models and the load state stay as they are, so the call can be repeated.
  if (!WriteDirectory()) return false;
  MergePendingMap();
  if (!WriteBlockMap()) return false;
  if (!WriteThumbnails()) return false;
  // Reading back replaces the models with what the flash now returns and notifies the listeners;
  // an area that cannot be read makes the whole rewrite fail.
  return ReadSystemArea();
}

}  // namespace zantor::hd
