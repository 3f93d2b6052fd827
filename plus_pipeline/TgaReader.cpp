/*
 * Decodes TGA images from a seekable stream into memory and mirrors them in place. ReadTga
 * measures the stream through BoundedInput; ReadInto then checks the header and the sizes,
 * allocates, and reads ID data, colour map and pixels in file order, with DecodeRunLength
 * expanding packed pixels. The result is built in a separate image and moved to the caller only on
 * success, so a failed read leaves an empty image. The flips work only on a complete pixel buffer
 * and toggle the descriptor bit for the direction they reverse.
 */
#include "plus_pipeline/TgaReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <new>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/LittleEndian.h"

namespace zantor {
namespace {

// The header as it lies at the start of the file; two-byte fields little-endian.
struct [[gnu::packed]] TgaFileHeader {
  std::uint8_t idLength;
  std::uint8_t colorMapType;
  std::uint8_t imageType;
  std::array<std::uint8_t, 2> colorMapFirst;
  std::array<std::uint8_t, 2> colorMapLength;
  std::uint8_t colorMapDepth;
  std::array<std::uint8_t, 2> originX;
  std::array<std::uint8_t, 2> originY;
  std::array<std::uint8_t, 2> width;
  std::array<std::uint8_t, 2> height;
  std::uint8_t pixelDepth;
  std::uint8_t descriptor;
};
// ReadInto bit-casts the 18 bytes it read to this struct, which needs equal sizes and a trivially
// copyable type.
static_assert(sizeof(TgaFileHeader) == 18);
static_assert(std::is_trivially_copyable_v<TgaFileHeader>);

constexpr std::uint8_t kNoImage = 0;
constexpr std::uint8_t kColorMapped = 1;
constexpr std::uint8_t kTrueColor = 2;
constexpr std::uint8_t kGrey = 3;
constexpr std::uint8_t kRunLengthColorMapped = 9;
constexpr std::uint8_t kRunLengthTrueColor = 10;
constexpr std::uint8_t kRunLengthGrey = 11;

// A run-length packet: bit 7 set = one value repeated, clear = literal values;
// the low seven bits hold the pixel count minus one.
constexpr std::uint8_t kRepeatPacket = 0x80;
constexpr std::size_t kMaxPacketPixels = 128;

std::uint16_t Field(const std::array<std::uint8_t, 2>& bytes) { return GetU16LE(bytes, 0); }

TgaImage FromFileHeader(const TgaFileHeader& h) {
  TgaImage image;
  image.IdLength = h.idLength;
  image.ColorMapType = h.colorMapType;
  image.ImageType = h.imageType;
  image.ColorMapFirst = Field(h.colorMapFirst);
  image.ColorMapLength = Field(h.colorMapLength);
  image.ColorMapDepth = h.colorMapDepth;
  image.OriginX = Field(h.originX);
  image.OriginY = Field(h.originY);
  image.Width = Field(h.width);
  image.Height = Field(h.height);
  image.PixelDepth = h.pixelDepth;
  image.Descriptor = h.descriptor;
  return image;
}

bool IsColorMapped(std::uint8_t type) { return type == kColorMapped || type == kRunLengthColorMapped; }
// Meaningful only after IsValidHeader, which lets no type above 11 through.
bool IsRunLength(std::uint8_t type) { return type >= kRunLengthColorMapped; }

// Rejects a header this reader cannot decode, before anything else is read.
bool IsValidHeader(const TgaImage& h) {
  if (h.ColorMapType > 1) return false;
  switch (h.ImageType) {
    case kColorMapped:
    case kTrueColor:
    case kGrey:
    case kRunLengthColorMapped:
    case kRunLengthTrueColor:
    case kRunLengthGrey:
      break;
    case kNoImage:
    default:
      return false;
  }
  const bool mapped = IsColorMapped(h.ImageType);
  // A colour map must be present exactly when the type uses one, so a true-colour file with a
  // spare palette is refused. ReadInto can therefore count the map as 0 bytes for unmapped types.
  if (mapped != (h.ColorMapType == 1)) return false;
  if (mapped) {
    if (h.ColorMapLength == 0) return false;
    // Whole bytes per entry only, so that ReadInto's division by 8 is exact; a depth of 15 is
    // refused.
    if (h.ColorMapDepth != 16 && h.ColorMapDepth != 24 && h.ColorMapDepth != 32) return false;
    if (h.PixelDepth != 8) return false;
  }
  if (h.Width == 0 || h.Height == 0 || h.Width > kTgaMaxSide || h.Height > kTgaMaxSide) return false;
  return h.PixelDepth == 8 || h.PixelDepth == 16 || h.PixelDepth == 24 || h.PixelDepth == 32;
}

// Reads a seekable stream from its start and never past its end.
class BoundedInput {
 public:
  explicit BoundedInput(std::istream& in) : in_(in) {
    // A stream left in a failed state by earlier use would refuse the seeks.
    in_.clear();
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    in_.seekg(0, std::ios::beg);
    // tellg gives -1 when it fails; Known() is then false and ReadTga reports kTgaCannotOpen
    // without reading.
    known_ = static_cast<bool>(in_) && end >= 0;
    size_ = known_ ? static_cast<std::uint64_t>(end) : 0;
  }

  bool Known() const { return known_; }
  // Cannot wrap below zero, since Read refuses any request larger than this.
  std::uint64_t Remaining() const { return size_ - position_; }

  // False, having read nothing, when fewer bytes remain; false on a short read.
  bool Read(std::span<std::uint8_t> out) {
    if (out.size() > Remaining()) return false;
    if (out.empty()) return true;
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    const std::streamsize got = in_.gcount();
    position_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got) == out.size();
  }

 private:
  std::istream& in_;
  bool known_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// Expands packets until the pixel buffer is full; packet bytes left over after that are ignored.
// Each packet is checked against both buffers before it is copied: one that would overrun the
// image is corrupt, one whose data is cut off is a premature end.
int DecodeRunLength(std::span<const std::uint8_t> packets, std::size_t bytesPerPixel,
                    std::span<std::uint8_t> pixels) {
  std::size_t in = 0;
  std::size_t out = 0;
  while (out < pixels.size()) {
    if (in >= packets.size()) return kTgaPrematureEnd;
    const std::uint8_t head = packets[in++];
    // With 3 bytes per pixel, head 0x82 means 3 pixels or 9 output bytes, filled from one 3-byte
    // value; head 0x02 means the same 9 bytes, all of them stored in the packet.
    const std::size_t bytes = ((head & 0x7Fu) + 1u) * bytesPerPixel;
    if (bytes > pixels.size() - out) return kTgaCorruptRunLength;
    if (head & kRepeatPacket) {
      if (packets.size() - in < bytesPerPixel) return kTgaPrematureEnd;
      const std::uint8_t* value = packets.data() + in;
      in += bytesPerPixel;
      for (const std::size_t end = out + bytes; out < end; out += bytesPerPixel)
        std::memcpy(pixels.data() + out, value, bytesPerPixel);
    } else {
      if (packets.size() - in < bytes) return kTgaPrematureEnd;
      std::memcpy(pixels.data() + out, packets.data() + in, bytes);
      in += bytes;
      out += bytes;
    }
  }
  return kTgaOk;
}

// May leave the image partly filled when it fails; ReadTga discards it then.
int ReadInto(BoundedInput& input, TgaImage& image) {
  std::array<std::uint8_t, sizeof(TgaFileHeader)> headerBytes{};
  if (!input.Read(headerBytes)) return kTgaPrematureEnd;
  image = FromFileHeader(std::bit_cast<TgaFileHeader>(headerBytes));
  if (!IsValidHeader(image)) return kTgaBadHeader;

  // Everything the header announces must lie in the file before a byte is allocated. A
  // run-length image needs at least one packet of a head and one value per 128 pixels.
  const bool mapped = IsColorMapped(image.ImageType);
  const std::uint64_t pixelCount = std::uint64_t{image.Width} * image.Height;
  const std::size_t bytesPerPixel = image.BytesPerPixel();
  const std::uint64_t pixelBytes = pixelCount * bytesPerPixel;
  const std::size_t entryBytes = mapped ? image.ColorMapDepth / 8u : 0;
  const std::uint64_t storedMapBytes = std::uint64_t{image.ColorMapLength} * entryBytes;
  // The map is allocated from entry 0, though the file stores only the entries from ColorMapFirst
  // on. With first 16, length 240 and 24 bits, 768 bytes are allocated and 720 are read at offset
  // 48; the 48 before them stay zero.
  const std::uint64_t mapBytes = (std::uint64_t{image.ColorMapFirst} + image.ColorMapLength) * entryBytes;
  const bool runLength = IsRunLength(image.ImageType);
  // The packet count is rounded up: 10000 pixels of 3 bytes need at least 79 packets of 4 bytes,
  // so 316 bytes.
  const std::uint64_t leastPixelData =
      runLength ? (pixelCount + kMaxPacketPixels - 1) / kMaxPacketPixels * (1 + bytesPerPixel) : pixelBytes;
  // This check also keeps the subtraction for packetBytes below from wrapping.
  if (image.IdLength + storedMapBytes + leastPixelData > input.Remaining()) return kTgaPrematureEnd;

  // At most one literal packet per pixel, so no more than this is ever needed.
  const std::uint64_t packetBytes = runLength ? std::min(input.Remaining() - image.IdLength - storedMapBytes,
                                                         pixelCount * (1 + bytesPerPixel))
                                              : 0;
  std::vector<std::uint8_t> packets;
  try {
    image.IdData.resize(image.IdLength);
    image.ColorMap.resize(mapBytes);
    image.Pixels.resize(pixelBytes);
    packets.resize(packetBytes);
  } catch (const std::bad_alloc&) {
    return kTgaOutOfMemory;
  }

  if (!input.Read(image.IdData)) return kTgaPrematureEnd;
  // Without a colour map this is an empty span, which Read accepts without touching the stream.
  if (!input.Read(std::span(image.ColorMap).subspan(std::size_t{image.ColorMapFirst} * entryBytes)))
    return kTgaPrematureEnd;
  if (!runLength) return input.Read(image.Pixels) ? kTgaOk : kTgaPrematureEnd;
  if (!input.Read(packets)) return kTgaPrematureEnd;
  return DecodeRunLength(packets, bytesPerPixel, image.Pixels);
}

// Guards both flips: an image emptied by FreeTga still has its width and height, and a side of 0
// would make the flips' minus one wrap.
bool HoldsPixels(const TgaImage& image) {
  const std::size_t bytesPerPixel = image.BytesPerPixel();
  return bytesPerPixel > 0 && image.Width > 0 && image.Height > 0 &&
         image.Pixels.size() == std::size_t{image.Width} * image.Height * bytesPerPixel;
}

}  // namespace

int ReadTga(std::istream& in, TgaImage& image) {
  // Releases the old buffers before the new ones are allocated, so that both images are not held
  // at once.
  FreeTga(image);
  BoundedInput input(in);
  int result = kTgaCannotOpen;
  TgaImage next;
  if (input.Known()) result = ReadInto(input, next);
  image = result == kTgaOk ? std::move(next) : TgaImage{};
  return result;
}

int ReadTga(const std::filesystem::path& path, TgaImage& image) {
  // Only a regular file has a size to check the header against.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    image = TgaImage{};
    return kTgaCannotOpen;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    image = TgaImage{};
    return kTgaCannotOpen;
  }
  return ReadTga(file, image);
}

// Swaps rows from the outside in: with 5 rows, 0 and 4, then 1 and 3, while row 2 stays.
void FlipVertical(TgaImage& image) {
  if (!HoldsPixels(image)) return;
  const std::size_t rowBytes = std::size_t{image.Width} * image.BytesPerPixel();
  std::uint8_t* pixels = image.Pixels.data();
  for (std::size_t top = 0, bottom = image.Height - 1u; top < bottom; ++top, --bottom)
    std::swap_ranges(pixels + top * rowBytes, pixels + (top + 1) * rowBytes, pixels + bottom * rowBytes);
  // Toggled together with the pixels, so a second flip restores both.
  image.Descriptor ^= kTgaTopDown;
}

// Swaps whole pixels within each row, which keeps the byte order inside a pixel.
void FlipHorizontal(TgaImage& image) {
  if (!HoldsPixels(image)) return;
  const std::size_t bytesPerPixel = image.BytesPerPixel();
  const std::size_t rowBytes = std::size_t{image.Width} * bytesPerPixel;
  for (std::size_t row = 0; row < image.Height; ++row) {
    std::uint8_t* line = image.Pixels.data() + row * rowBytes;
    for (std::size_t left = 0, right = image.Width - 1u; left < right; ++left, --right)
      std::swap_ranges(line + left * bytesPerPixel, line + (left + 1) * bytesPerPixel, line + right * bytesPerPixel);
  }
  image.Descriptor ^= kTgaRightToLeft;
}

// Drops only the buffers; the header fields keep their old values.
void FreeTga(TgaImage& image) {
  // Moving an empty vector in releases the storage, which clear() would keep.
  image.IdData = std::vector<std::uint8_t>();
  image.ColorMap = std::vector<std::uint8_t>();
  image.Pixels = std::vector<std::uint8_t>();
}

}  // namespace zantor
