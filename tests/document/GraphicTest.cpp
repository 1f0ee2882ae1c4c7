/*
 * Tests how CGraphic and CGraphicRaw read a bitmap, either from a song archive (through Persist)
 * or from a file on disk (through LoadFromFile), decode it into a display image, refuse files they
 * cannot show, and store it back. A replacement global operator new records the largest
 * allocation, and PictureTest::Load resets that record just before Persist, so a test can see how
 * much a load allocated. RecordingImages is installed as the image service for each test; it
 * counts every display image requested and can refuse them. After a stored picture, a marker DWORD
 * is read back to prove the loader consumed exactly the picture's block.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/MemFile.h"
#include "document/Graphic.h"
#include "platform/Services.h"
#include "tests/support/Bitmaps.h"

namespace {

// The largest single allocation since the last reset, to see that a size read from a file is
// not allocated before the bytes are known to be there.
std::size_t largestAllocation = 0;

}  // namespace

// Not inlined, so the compiler does not take malloc() and free() in them for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  // Load sets this to 0 just before Persist and reads it just after, so only allocations made
  // while loading count.
  if (size > largestAllocation) largestAllocation = size;
  // malloc(0) may return null, so a zero-size request asks for one byte; operator new must return
  // a usable pointer or throw.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete free with std::free, matching the std::malloc in operator new; the compiler
// may call the sized form.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using platform::Rgb;
using testbitmaps::BmpFile;
using testbitmaps::Bytes;
using testbitmaps::PixelFn;
using testbitmaps::PutU16;
using testbitmaps::PutU32;
using testbitmaps::StoredPicture;
namespace field = testbitmaps::file;

// A distinctive value placed after a stored picture; reading it back unchanged shows that the
// loader stopped exactly at the end of the picture's block, neither short of it nor past it.
constexpr std::uint32_t kNextField = 0xC0FFEE11;

// `a` is taken by value, so the caller's bytes stay untouched and the joined copy is returned.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Four bytes holding `value`, laid out by PutU32, for appending after a stored picture.
Bytes Dword(std::uint32_t value) {
  Bytes bytes(4);
  PutU32(bytes, 0, value);
  return bytes;
}

// Makes display images in memory, counts them, and fails on request.
class RecordingImages final : public platform::Images {
 public:
  // Counts every request, including refused ones, so a test can tell a decode that reached the
  // display from one refused earlier; returns null when `fail` is set.
  std::unique_ptr<platform::Image> Make(const platform::IndexedPicture& picture) override {
    ++made;
    if (fail) return nullptr;
    return std::make_unique<platform::MemoryImage>(picture);
  }
  int made = 0;
  bool fail = false;
};

// A directory of bitmap files, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why a writable std::string is passed
    // through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "picture_tests.XXXXXX");
    path_ = mkdtemp(pattern.data());
  }
  // Removes the directory and every file the test wrote into it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path path = path_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class PictureTest : public ::testing::Test {
 protected:
  // KeepBitmaps is a setting shared by all pictures, so it is reset to let no test's choice reach
  // the next.
  void TearDown() override { CGraphic::KeepBitmaps(false); }

  // Loads a picture from `bytes` through an archive, then reads the DWORD after it as the
  // next field of a song would be read (when `next` is given).
  std::unique_ptr<CGraphic> Load(Bytes bytes, std::uint32_t* next = nullptr,
                                 std::size_t bufferSize = CArchive::kDefaultBufferSize) {
    // The memory file reads the test's own bytes; `bytes` is a by-value parameter, so it lives
    // until the load is done. A small `bufferSize` (16 in one test) makes reads cross archive
    // buffer refills.
    CMemFile file;
    file.AttachFixed(bytes.data(), bytes.size(), bytes.size());
    CArchive archive(file, CArchive::load, bufferSize);
    auto picture = std::make_unique<CGraphic>();
    // Reset after the file, archive and picture exist, so their own allocations are not counted.
    largestAllocation = 0;
    picture->Persist(archive);
    allocatedWhileLoading = largestAllocation;
    // Read only after Persist, so it holds whatever the loader left next in the stream.
    if (next) *next = archive.Load<std::uint32_t>();
    return picture;
  }

  static Bytes Store(CGraphic& picture) {
    CMemFile file;
    {
      // The archive lives in an inner scope and is closed there, so all its buffered bytes reach
      // the memory file before the file's data is copied out.
      CArchive archive(file, CArchive::store);
      picture.Persist(archive);
      archive.Close();
    }
    return Bytes(file.Data(), file.Data() + file.Size());
  }

  std::unique_ptr<CGraphicRaw> LoadFile(const std::string& path, int& result) {
    auto picture = std::make_unique<CGraphicRaw>();
    result = picture->LoadFromFile(path);
    return picture;
  }

  static const std::vector<std::uint32_t>& Pixels(const CGraphic& picture) {
    // Returned when the picture has no display image, or one that is not a MemoryImage, so
    // comparisons fail instead of dereferencing null.
    static const std::vector<std::uint32_t> none;
    auto* image = dynamic_cast<const platform::MemoryImage*>(picture.displayImage.get());
    return image ? image->Pixels() : none;
  }

  // The display pixels of a picture whose pixel (x, y) shows palette[index(x, y)].
  static std::vector<std::uint32_t> Expected(int width, int rows, const std::vector<Rgb>& palette,
                                             const PixelFn& index) {
    // Builds the pixels row by row from the top, whatever order the file stores its rows in.
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) pixels.push_back(testbitmaps::Packed(palette[index(x, y)]));
    }
    return pixels;
  }

  RecordingImages images;
  // Installs `images` as the image service for the fixture's lifetime; `images` is declared before
  // `services`, so it is destroyed after it.
  platform::ScopedServices services{{nullptr, nullptr, nullptr, &images}};
  TempDir dir;
  std::size_t allocatedWhileLoading = 0;
};

// Pixel values that differ from their neighbours and from the rows around them, so a wrong
// bit order, row offset, padding or row order shows. Two-colour pictures use the parity of
// the pixel number, which never repeats with a short period.
PixelFn Revealing(int width, int colours) {
  // For more than two colours, indices cycle through the palette and carry on across row ends:
  // with width 5 and 16 colours, row 1 starts at index 5. For two colours, pixels 0 to 3 get 0, 1,
  // 1, 0.
  return [=](int x, int y) -> std::uint32_t {
    const unsigned n = static_cast<unsigned>(x + width * y);
    return colours == 2 ? std::popcount(n) % 2 : n % static_cast<unsigned>(colours);
  };
}

// rowBytes is the stored row length rounded up to a multiple of 4 bytes: 13 one-bit pixels take 2
// bytes, padded to 4; 33 take 5, padded to 8; 9 four-bit pixels take 5, padded to 8.
struct DecodeCase {
  const char* name;
  int bitsPerPixel;
  int width;
  int height;  // negative: rows stored from the top
  int colours;
  // Selects testbitmaps::CoreBitmap for the file instead of PackedBitmap.
  bool core;
  std::uint32_t rowBytes;  // with padding
};

// Each depth in both row orders, an 8-bit picture with a palette of only 16 colours, and the core
// header at each indexed depth; widths are chosen so most rows need padding.
const DecodeCase kDecodeCases[] = {
    {"OneBitBottomUp", 1, 13, 3, 2, false, 4},
    {"OneBitTopDown", 1, 33, -2, 2, false, 8},
    {"FourBitBottomUp", 4, 5, 4, 16, false, 4},
    {"FourBitTopDown", 4, 9, -3, 16, false, 8},
    {"EightBitBottomUp", 8, 5, 3, 256, false, 8},
    {"EightBitTopDown", 8, 6, -4, 256, false, 8},
    {"EightBitWithSixteenColours", 8, 3, 5, 16, false, 4},
    {"CoreOneBit", 1, 9, 2, 2, true, 4},
    {"CoreFourBit", 4, 5, 3, 16, true, 4},
    {"CoreEightBit", 8, 3, 2, 256, true, 4},
};

class DecodeTest : public PictureTest, public ::testing::WithParamInterface<DecodeCase> {
 protected:
  // The same palette and pixel function are rebuilt in ExpectPicture, so the decoded picture can
  // be compared with what was written.
  Bytes File() const {
    const DecodeCase& c = GetParam();
    const auto colours = testbitmaps::DistinctColours(c.colours);
    const PixelFn pixel = Revealing(c.width, c.colours);
    return BmpFile(
        c.core ? testbitmaps::CoreBitmap(c.width, c.height, c.bitsPerPixel, colours, pixel)
               : testbitmaps::PackedBitmap(c.width, c.height, c.bitsPerPixel, colours, pixel));
  }

  // `x` and `y` are the position the picture was placed at; destRect is expected to start there
  // and span the picture's size, while sourceRect starts at 0.
  void ExpectPicture(const CGraphic& picture, std::uint16_t x, std::uint16_t y) const {
    const DecodeCase& c = GetParam();
    // A negative height only marks top-down rows; the picture keeps the row count.
    const int rows = std::abs(c.height);
    const auto colours = testbitmaps::DistinctColours(c.colours);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, rows);
    EXPECT_EQ(picture.planes, 1);
    EXPECT_EQ(picture.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(picture.colorCount, c.colours);
    // The whole padded rows: for OneBitBottomUp, 4 bytes times 3 rows gives 12.
    EXPECT_EQ(picture.imageSize, c.rowBytes * static_cast<std::uint32_t>(rows));
    EXPECT_EQ(picture.sourceRect, (Rect{0, 0, c.width, rows}));
    EXPECT_EQ(picture.destRect, (Rect{x, y, x + c.width, y + rows}));
    EXPECT_EQ(picture.palette, colours);
    ASSERT_NE(picture.displayImage, nullptr);
    EXPECT_EQ(picture.displayImage->Width(), c.width);
    EXPECT_EQ(picture.displayImage->Height(), rows);
    EXPECT_EQ(Pixels(picture), Expected(c.width, rows, colours, Revealing(c.width, c.colours)));
  }
};

TEST_P(DecodeTest, LoadsFromASong) {
  std::uint32_t next = 0;
  // The position (7, 300) is stored before the file and must come back in destRect.
  const auto picture = Load(StoredPicture(7, 300, File()) + Dword(kNextField), &next);
  EXPECT_TRUE(picture->loaded);
  ExpectPicture(*picture, 7, 300);
  EXPECT_EQ(images.made, 1);
  EXPECT_EQ(next, kNextField);
}

TEST_P(DecodeTest, LoadsFromAFile) {
  auto picture = std::make_unique<CGraphicRaw>();
  // LoadFromFile takes its position from x and y as set beforehand.
  picture->x = 40;
  picture->y = 1000;
  const int result = picture->LoadFromFile(dir.Write("picture.bmp", File()));
  EXPECT_EQ(result, CGraphicRaw::kOk);
  ExpectPicture(*picture, 40, 1000);
}

// Each instance is named by its case, as in Depths/DecodeTest.LoadsFromASong/OneBitTopDown.
INSTANTIATE_TEST_SUITE_P(Depths, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 16, 24 and 32-bit pixels get no palette index, so each is shown in the closest of the five
// palette colours: 0x10F020 is nearest {0, 200, 0} (index 2), 0xF0F0E0 nearest white (4), 0x202020
// nearest black (0), 0xB41414 nearest {200, 0, 0} (1).
TEST_F(PictureTest, ShowsDeepPixelsInTheNearestPaletteColour) {
  const std::vector<Rgb> palette = {
      {0, 0, 0}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {255, 255, 255}};
  // Three pixels a row, so 24-bit rows need padding.
  const std::vector<std::vector<std::uint32_t>> rows = {{0xC80000, 0x10F020, 0x0505C0},
                                                        {0xF0F0E0, 0x202020, 0xB41414}};
  const std::vector<std::vector<int>> nearest = {{1, 2, 3}, {4, 0, 1}};
  for (int depth : {16, 24, 32}) {
    SCOPED_TRACE(depth);
    const auto pixel = [&](int x, int y) { return rows[y][x]; };
    const auto picture =
        Load(StoredPicture(0, 0, BmpFile(testbitmaps::PackedBitmap(3, 2, depth, palette, pixel))));
    EXPECT_TRUE(picture->loaded);
    EXPECT_EQ(picture->colorCount, 5);
    EXPECT_EQ(Pixels(*picture),
              Expected(3, 2, palette, [&](int x, int y) { return nearest[y][x]; }));
  }
}

// 0xFFFFFF must come out as {255, 255, 255} rather than {248, 248, 248}, which a plain 3-bit left
// shift of a 5-bit channel would give; 0x080000 must stay at {8, 0, 0} rather than black.
TEST_F(PictureTest, WidensSixteenBitPixelsToFullIntensityAndIgnoresTheirTopBit) {
  const std::vector<Rgb> palette = {{248, 248, 248}, {255, 255, 255}, {8, 0, 0}, {0, 0, 0}};
  const std::vector<std::uint32_t> row = {0xFFFFFF, 0x080000};
  Bytes file = BmpFile(testbitmaps::PackedBitmap(
      2, 1, 16, palette, [&](int x, int) { return row[static_cast<std::size_t>(x)]; }));
  // The rows follow the four 4-byte palette entries, and each row holds two 2-byte little-endian
  // pixels, so byte 3 is the high byte of the second pixel.
  file[field::kColourTable + palette.size() * 4 + 3] |= 0x80;  // the second pixel's top bit
  // Both the song path and the file path must widen the same way.
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "song");
    std::unique_ptr<CGraphic> picture;
    if (fromFile) {
      int result = 1;
      picture = LoadFile(dir.Write("sixteen.bmp", file), result);
      EXPECT_EQ(result, CGraphicRaw::kOk);
    } else {
      picture = Load(StoredPicture(0, 0, file));
      EXPECT_TRUE(picture->loaded);
    }
    EXPECT_EQ(Pixels(*picture), Expected(2, 1, palette, [](int x, int) { return x + 1; }));
  }
}

TEST_F(PictureTest, ReadsPixelsAfterTheColourTableWhateverThePixelOffsetSays) {
  const auto colours = testbitmaps::DistinctColours(16);
  const Bytes good = BmpFile(testbitmaps::PackedBitmap(5, 3, 4, colours, Revealing(5, 16)));
  const auto expected = Expected(5, 3, colours, Revealing(5, 16));
  // 0 and 14 point into the headers, 54 points at the palette, 1000 and 0xFFFFFFFF point beyond
  // the file; none may move where the rows are read.
  for (std::uint32_t offset : {0u, 14u, 54u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(offset);
    Bytes file = good;
    PutU32(file, field::kPixelOffset, offset);
    const auto picture = Load(StoredPicture(0, 0, file));
    EXPECT_TRUE(picture->loaded);
    EXPECT_EQ(Pixels(*picture), expected);
    int result = 1;
    const auto raw = LoadFile(dir.Write("offset.bmp", file), result);
    EXPECT_EQ(result, CGraphicRaw::kOk);
    EXPECT_EQ(Pixels(*raw), expected);
  }
}

// An 8-bit picture of 4 x 3 pixels with 16 colours, which each case spoils in one way.
Bytes GoodFile() {
  // Four 8-bit pixels make 4-byte rows with no padding, so the rows take 12 bytes.
  return BmpFile(
      testbitmaps::PackedBitmap(4, 3, 8, testbitmaps::DistinctColours(16), Revealing(4, 16)));
}

Bytes Changed(const std::function<void(Bytes&)>& change) {
  Bytes file = GoodFile();
  change(file);
  return file;
}

Bytes WithField32(std::size_t offset, std::uint32_t value) {
  return Changed([=](Bytes& f) { PutU32(f, offset, value); });
}

// Cuts `count` bytes off the end and makes the file size say so.
Bytes Shortened(Bytes file, std::size_t count) {
  // `count` must not exceed the file's size. The size field is rewritten, so the only fault left
  // is the missing bytes.
  file.resize(file.size() - count);
  PutU32(file, field::kFileSize, static_cast<std::uint32_t>(file.size()));
  return file;
}

struct RefusedCase {
  const char* name;
  Bytes file;
  bool decodingRefuses;  // the header and palette are read, only the pixels cannot be shown
};

std::vector<RefusedCase> RefusedCases() {
  using testbitmaps::CoreBitmap;
  using testbitmaps::DistinctColours;
  using testbitmaps::PackedBitmap;
  // HeaderCutShort keeps the 14-byte file header and 20 bytes of the 40-byte information header.
  // CoreHeaderCutShort removes two 4-byte padded rows, two 3-byte palette entries and the last 2
  // header bytes. PaletteOutsideTheBitmap declares 40 colours, 160 bytes of palette, more than the
  // 76 bytes after GoodFile's information header.
  return {
      {"HeaderCutShort", Shortened(GoodFile(), GoodFile().size() - 14 - 20), false},
      {"CoreHeaderCutShort",
       Shortened(BmpFile(CoreBitmap(2, 2, 1, DistinctColours(2))), 2 * 4 + 2 * 3 + 2), false},
      {"ZeroWidth", WithField32(field::kWidth, 0), false},
      {"NegativeWidth", WithField32(field::kWidth, 0xFFFFFFFF), false},
      {"WidthBeyond32767", WithField32(field::kWidth, 32768), false},
      {"ZeroHeight", WithField32(field::kHeight, 0), false},
      {"HeightBeyond32767", WithField32(field::kHeight, 32768), false},
      {"HeightBelowMinus32767", WithField32(field::kHeight, static_cast<std::uint32_t>(-32768)),
       false},
      {"ZeroDepth", Changed([](Bytes& f) { PutU16(f, field::kBitsPerPixel, 0); }), false},
      {"DepthBeyond32", Changed([](Bytes& f) { PutU16(f, field::kBitsPerPixel, 33); }), false},
      {"ColoursBeyond65536", WithField32(field::kColoursUsed, 65537), false},
      {"PaletteOf257", BmpFile(PackedBitmap(2, 2, 8, std::vector<Rgb>(257, Rgb{1, 2, 3}))), false},
      {"PaletteOutsideTheBitmap", WithField32(field::kColoursUsed, 40), false},
      {"TwentyFourBitWithoutPalette", BmpFile(PackedBitmap(2, 2, 24, {})), false},
      {"CoreTwentyFourBit", BmpFile(CoreBitmap(2, 2, 24, {})), false},
      {"RowsCutShort", Shortened(GoodFile(), 1), true},
      {"RunLength8", WithField32(field::kCompression, 1), true},
      {"RunLength4", WithField32(field::kCompression, 2), true},
      {"SixteenBitWithBitFields",
       [] {
         Bytes file = BmpFile(PackedBitmap(2, 2, 16, DistinctColours(4)));
         // A 16-bit file whose compression field says 3.
         PutU32(file, field::kCompression, 3);
         return file;
       }(),
       true},
      {"TwoBitDepth", BmpFile(PackedBitmap(2, 2, 2, DistinctColours(4))), true},
  };
}

TEST_F(PictureTest, RefusesBitmapsItCannotShowAndGoesOnAfterThem) {
  // Each case is loaded with a 16-byte archive buffer and with the default one, so skipping a
  // refused block works across refills too.
  for (std::size_t bufferSize : {std::size_t{16}, CArchive::kDefaultBufferSize}) {
    for (const RefusedCase& c : RefusedCases()) {
      SCOPED_TRACE(testing::Message() << c.name << ", buffer " << bufferSize);
      // Reset for each case, so 0 means this case's load asked for no display image.
      images.made = 0;
      std::uint32_t next = 0;
      const auto picture = Load(StoredPicture(1, 2, c.file) + Dword(kNextField), &next, bufferSize);
      EXPECT_FALSE(picture->loaded);
      EXPECT_EQ(picture->displayImage, nullptr);
      EXPECT_EQ(images.made, 0);
      EXPECT_EQ(next, kNextField);  // the whole block was read
    }
  }
  // The unspoilt file loads.
  EXPECT_TRUE(Load(StoredPicture(1, 2, GoodFile()))->loaded);
}

TEST_F(PictureTest, StopsAfterAFileHeaderThatIsNotABitmap) {
  // A file header without "BM", and one whose size field is smaller than the 14-byte file header
  // itself.
  const Bytes notBm = Changed([](Bytes& f) { f[1] = 'N'; });
  const Bytes sizeBelowHeader = WithField32(field::kFileSize, 13);
  for (const Bytes& file : {notBm, sizeBelowHeader}) {
    std::uint32_t next = 0;
    const auto picture = Load(StoredPicture(1, 2, file), &next);
    EXPECT_FALSE(picture->loaded);
    EXPECT_EQ(next, testbitmaps::GetU32(file, 14));  // what follows the file header
  }
  // A song that ends inside the file header.
  const Bytes good = GoodFile();
  // Load does not catch, so Persist must return without throwing when the song ends inside the
  // file header.
  EXPECT_FALSE(Load(StoredPicture(1, 2, Bytes(good.begin(), good.begin() + 13)))->loaded);
}

// Size fields one byte past the end and near the top of the 32-bit range: the load must fail, and
// the largest allocation must stay under 64 KiB, which shows the declared size was never
// allocated.
TEST_F(PictureTest, RefusesAFileSizeBeyondTheEndWithoutAllocatingIt) {
  const Bytes good = GoodFile();
  for (std::uint32_t size :
       {static_cast<std::uint32_t>(good.size() + 1), 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    Bytes file = good;
    PutU32(file, field::kFileSize, size);
    const auto picture = Load(StoredPicture(0, 0, file));
    EXPECT_FALSE(picture->loaded);
    EXPECT_LT(allocatedWhileLoading, 64u * 1024);
  }
}

TEST_F(PictureTest, TakesSidesUpTo32767) {
  struct Case {
    int width, height;
    bool loads;
  };
  // One-bit pixels keep the rows small; a side of 32768 would fit in the bitmap.
  const Case cases[] = {{32767, 1, true},  {32768, 1, false}, {1, 32767, true},
                        {1, 32768, false}, {1, -32767, true}, {1, -32768, false}};
  // Widths and heights of 32767 load, ±32768 do not; a negative height is accepted down to -32767.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const auto picture = Load(StoredPicture(
        0, 0,
        BmpFile(testbitmaps::PackedBitmap(c.width, c.height, 1, testbitmaps::DistinctColours(2)))));
    EXPECT_EQ(picture->loaded, c.loads);
    if (c.loads) {
      EXPECT_EQ(picture->width, c.width);
      EXPECT_EQ(picture->height, std::abs(c.height));
    }
  }
}

TEST_F(PictureTest, IsNotLoadedWhenTheDisplayCannotTakeIt) {
  // The image service refuses, so decoding reaches it once but no image is made.
  images.fail = true;
  const auto picture = Load(StoredPicture(0, 0, GoodFile()));
  EXPECT_FALSE(picture->loaded);
  EXPECT_EQ(images.made, 1);
  EXPECT_EQ(picture->width, 4);  // the fields are read all the same
  EXPECT_EQ(picture->palette.size(), 16u);

  int result = 1;
  const auto raw = LoadFile(dir.Write("picture.bmp", GoodFile()), result);
  // LoadFromFile still answers kOk when only the display image is missing.
  EXPECT_EQ(result, CGraphicRaw::kOk);
  EXPECT_EQ(raw->displayImage, nullptr);
}

TEST_F(PictureTest, KeepsTheBitmapOnlyWhenAsked) {
  const Bytes file = GoodFile();
  const auto released = Load(StoredPicture(0, 0, file));
  EXPECT_TRUE(released->loaded);
  // Without KeepBitmaps the bitmap bytes are not kept after decoding, and such a picture cannot be
  // stored.
  EXPECT_TRUE(released->Bitmap().empty());
  EXPECT_THROW(Store(*released), CNotSupportedException);

  CGraphic::KeepBitmaps(true);
  const auto kept = Load(StoredPicture(0, 0, file));
  EXPECT_TRUE(kept->loaded);
  // The kept bitmap is the file without its 14-byte file header.
  EXPECT_EQ(kept->Bitmap(), Bytes(file.begin() + 14, file.end()));
}

TEST_F(PictureTest, StoresACleanFileHeaderAndImageSize) {
  CGraphic::KeepBitmaps(true);
  const auto colours = testbitmaps::DistinctColours(16);
  // 5 four-bit pixels take 3 bytes, padded to 4, so the 3 rows hold 12 bytes, the image size
  // expected in the stored header.
  const Bytes clean = BmpFile(testbitmaps::PackedBitmap(5, -3, 4, colours, Revealing(5, 16)));
  Bytes untidy = clean + Bytes{9, 9, 9, 9, 9, 9};  // bytes after the rows
  PutU32(untidy, field::kFileSize, static_cast<std::uint32_t>(untidy.size()));
  PutU32(untidy, 6, 0x12345678);  // reserved
  PutU32(untidy, field::kPixelOffset, 0);
  PutU32(untidy, field::kSizeImage, 0);

  // Trailing bytes, a reserved value, a zero pixel offset and a zero image size must all be
  // rebuilt on storing.
  const auto picture = Load(StoredPicture(513, 2, untidy));
  ASSERT_TRUE(picture->loaded);
  const Bytes stored = Store(*picture);
  EXPECT_EQ(stored, StoredPicture(513, 2, clean));
  // Stored bytes begin with 4 bytes ahead of the file, hence `4 +`. The pixel offset covers the
  // file header, the 40-byte information header and 16 four-byte colours: 118.
  EXPECT_EQ(testbitmaps::GetU32(stored, 4 + field::kPixelOffset), 14u + 40 + 16 * 4);
  EXPECT_EQ(testbitmaps::GetU32(stored, 4 + field::kSizeImage), 12u);
}

TEST_F(PictureTest, StoresTheDeclaredSizeOfCompressedRows) {
  CGraphic::KeepBitmaps(true);
  Bytes file = GoodFile();  // 12 bytes of rows
  PutU32(file, field::kCompression, 1);
  PutU32(file, field::kSizeImage, 6);
  const auto picture = Load(StoredPicture(0, 0, file));
  // Compressed rows are refused for display, but with KeepBitmaps set the bitmap is still kept for
  // storing.
  EXPECT_FALSE(picture->loaded);  // compressed rows are not shown, but the bitmap is kept

  // The stored file holds only the 6 declared bytes of the 12 bytes of rows, with the file size
  // field matching.
  Bytes expected = Shortened(file, 6);
  EXPECT_EQ(Store(*picture), StoredPicture(0, 0, expected));
}

TEST_F(PictureTest, StoreLoadStoreGivesTheSameBytes) {
  CGraphic::KeepBitmaps(true);
  std::vector<Bytes> files;
  for (const DecodeCase& c : kDecodeCases) {
    if (c.core) continue;
    // Core files are left out because they cannot be stored.
    files.push_back(BmpFile(testbitmaps::PackedBitmap(c.width, c.height, c.bitsPerPixel,
                                                      testbitmaps::DistinctColours(c.colours),
                                                      Revealing(c.width, c.colours))));
  }
  files.push_back(
      BmpFile(testbitmaps::PackedBitmap(3, 2, 24, testbitmaps::DistinctColours(3),
                                        [](int x, int y) { return 0x10203u * (x + 3u * y); })));
  for (const Bytes& file : files) {
    // The first store must equal the song's own bytes, and loading those bytes and storing again
    // must change nothing.
    const Bytes first = Store(*Load(StoredPicture(3, 4, file)));
    const Bytes second = Store(*Load(first));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, StoredPicture(3, 4, file));
  }
}

TEST_F(PictureTest, CannotStoreWithoutAnInformationHeader) {
  CGraphic::KeepBitmaps(true);
  // A picture that never loaded has no information header, even with KeepBitmaps set.
  CGraphic empty;
  EXPECT_THROW(Store(empty), CNotSupportedException);
  // A picture with a core header loads and is shown, but cannot be stored.
  const auto core = Load(StoredPicture(
      0, 0, BmpFile(testbitmaps::CoreBitmap(2, 2, 1, testbitmaps::DistinctColours(2)))));
  ASSERT_TRUE(core->loaded);
  EXPECT_THROW(Store(*core), CNotSupportedException);
}

// A pipe reports a length of 0 however much can be read from it; the length decides, so it
// is no bitmap even when a bitmap arrives through it.
// A pipe is no picture file, even one with a whole bitmap waiting in it: it is not opened (it
// may never end, or wait for a writer for ever).
TEST_F(PictureTest, LoadFromFileDoesNotOpenAPipe) {
  const std::string path = dir.Path("pipe.bmp");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening the FIFO read-write does not wait for another end, on Linux, and lets the bitmap be
  // written into the pipe with no reader present.
  const int writer = open(path.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const Bytes file = GoodFile();
  // The 130-byte bitmap fits in the pipe's buffer, so this write returns at once.
  ASSERT_EQ(write(writer, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  CGraphicRaw picture;
  EXPECT_EQ(picture.LoadFromFile(path), CGraphicRaw::kCannotOpen);
  close(writer);
}

TEST_F(PictureTest, LoadFromFileAnswersWhatItCouldRead) {
  struct Case {
    const char* name;
    Bytes file;
    int result;
    bool shown;
  };
  const Bytes good = GoodFile();
  // 28 bytes that are no bitmap, longer than a file header.
  const Bytes text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n',
                      'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'};
  // A file that is not a bitmap, or whose header or palette cannot be read, answers kNotABitmap. A
  // file whose pixels alone cannot be shown still answers kOk, but gets no display image.
  const Case cases[] = {
      {"Text", text, CGraphicRaw::kNotABitmap, false},
      {"Empty", {}, CGraphicRaw::kNotABitmap, false},
      {"ShorterThanAFileHeader", Bytes(good.begin(), good.begin() + 13), CGraphicRaw::kNotABitmap,
       false},
      {"OnlyAFileHeader", Bytes(good.begin(), good.begin() + 14), CGraphicRaw::kNotABitmap, false},
      {"TwentyFourBitWithoutPalette",
       BmpFile(testbitmaps::PackedBitmap(2, 2, 24, {}, [](int, int) { return 0xFFFFFFu; })),
       CGraphicRaw::kNotABitmap, false},
      {"PaletteOutsideTheBitmap", WithField32(field::kColoursUsed, 40), CGraphicRaw::kNotABitmap,
       false},
      {"NotBm", Changed([](Bytes& f) { f[1] = 'N'; }), CGraphicRaw::kNotABitmap, false},
      {"Good", good, CGraphicRaw::kOk, true},
      // The file's length, not its size field, says how much is read.
      {"SizeFieldZero", WithField32(field::kFileSize, 0), CGraphicRaw::kOk, true},
      {"SizeFieldHuge", WithField32(field::kFileSize, 0xFFFFFFFF), CGraphicRaw::kOk, true},
      {"BytesAfterTheRows", good + Bytes(100, 7), CGraphicRaw::kOk, true},
      // The palette is read; the pixels cannot be shown, which is not reported.
      {"RowsCutShort", Bytes(good.begin(), good.end() - 1), CGraphicRaw::kOk, false},
      {"RunLength8", WithField32(field::kCompression, 1), CGraphicRaw::kOk, false},
  };
  for (const Case& c : cases) {
    // Each case runs with `loaded` first false, then true, to show LoadFromFile never changes the
    // flag.
    for (bool loadedBefore : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << ", loaded before " << loadedBefore);
      CGraphicRaw picture;
      picture.loaded = loadedBefore;
      EXPECT_EQ(picture.LoadFromFile(dir.Write("picture.bmp", c.file)), c.result);
      EXPECT_EQ(picture.loaded, loadedBefore);
      EXPECT_EQ(picture.displayImage != nullptr, c.shown);
      if (c.shown) {
        EXPECT_EQ(Pixels(picture),
                  Expected(4, 3, testbitmaps::DistinctColours(16), Revealing(4, 16)));
      }
    }
  }
  CGraphicRaw missing;
  // A path with no file behind it answers kCannotOpen, as the pipe does.
  EXPECT_EQ(missing.LoadFromFile(dir.Path("missing.bmp")), CGraphicRaw::kCannotOpen);
}

}  // namespace
