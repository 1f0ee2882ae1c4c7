/*
 * Builds a picture's fields, palette and display image from a packed bitmap, and reads or writes a
 * picture as a position followed by a BMP file image. Loading, from an archive or from a disk
 * file, checks the 14-byte file header, reads the remainder into a buffer, then runs ReadFields
 * before MakeDisplayImage, because decoding uses the palette that ReadFields sets. Storing
 * rebuilds the file image from bitmap_, so it needs a picture that kept its bitmap.
 */
#include "document/Graphic.h"

#include <new>

#include "archive/Archive.h"
#include "document/Bitmap.h"
#include "platform/Services.h"

DRAVIK_IMPLEMENT_CLASS(CGraphic, CObject, 9)
DRAVIK_IMPLEMENT_CLASS(CGraphicRaw, CGraphic, 1)

namespace {

struct FileHeader {
  std::uint16_t type = 0;
  std::uint32_t fileSize = 0;
};

// Reads only the type at offset 0 and the size at offset 2; the pixel-offset field is not used.
FileHeader ReadFileHeader(const std::uint8_t (&bytes)[bitmap::kFileHeaderSize]) {
  return {bitmap::ReadU16(bytes), bitmap::ReadU32(bytes + 2)};
}

}  // namespace

CGraphic::~CGraphic() = default;

bool CGraphic::ReadFields(const std::vector<std::uint8_t>& packedBitmap) {
  const auto header = bitmap::ReadHeader(packedBitmap);
  if (!header) return false;
  // The 16-bit casts keep the value, since ReadHeader refuses sides above 32767. Rows() gives the
  // height without its sign.
  width = static_cast<std::uint16_t>(header->width);
  height = static_cast<std::uint16_t>(header->Rows());
  planes = header->planes;
  bitsPerPixel = header->bitsPerPixel;
  colorCount = static_cast<std::uint16_t>(header->colorCount);
  imageSize = header->RowBytes() * header->Rows();
  sourceRect = {0, 0, width, height};
  destRect = {x, y, x + width, y + height};
  auto colours = bitmap::ReadPalette(packedBitmap, *header);
  if (!colours) return false;
  palette = std::move(*colours);
  return true;
}

bool CGraphic::MakeDisplayImage(const std::vector<std::uint8_t>& packedBitmap) {
  const auto header = bitmap::ReadHeader(packedBitmap);
  if (!header) return false;
  auto picture = bitmap::Decode(packedBitmap, *header, palette);
  if (!picture) return false;
  displayImage = platform::services().images->Make(*picture);
  return displayImage != nullptr;
}

bool CGraphic::MakeFromBitmap(std::vector<std::uint8_t> packedBitmap) {
  // When ReadFields fails, the short-circuit skips decoding, and loaded becomes false.
  loaded = ReadFields(packedBitmap) && MakeDisplayImage(packedBitmap);
  if (keepBitmaps_) {
    bitmap_ = std::move(packedBitmap);
  } else {
    bitmap_.clear();
    bitmap_.shrink_to_fit();
  }
  return loaded;
}

void CGraphic::Persist(CArchive& archive) {
  if (archive.IsStoring()) {
    archive << x << y;
    const std::vector<std::uint8_t> image = bitmap::FileImage(bitmap_);
    // Without a kept bitmap, bitmap_ is empty, FileImage returns nothing, and storing stops here
    // after the position has already been written.
    if (image.empty()) throw CNotSupportedException();
    // Flushes the archive's buffered bytes so that the raw write lands after the position.
    archive.SyncToFile();
    archive.GetFile().Write(image.data(), image.size());
    return;
  }

  // Cleared first so that every early return below leaves the picture marked as not loaded.
  loaded = false;
  archive >> x >> y;
  std::uint8_t bytes[bitmap::kFileHeaderSize];
  if (archive.LoadBytes(bytes, sizeof bytes) < sizeof bytes) return;
  const FileHeader fileHeader = ReadFileHeader(bytes);
  if (fileHeader.type != bitmap::kFileType || fileHeader.fileSize < bitmap::kFileHeaderSize) {
    return;
  }
  // A size beyond the end of the file cannot arrive; nothing is allocated for it.
  const std::size_t size = fileHeader.fileSize - bitmap::kFileHeaderSize;
  if (size > archive.RemainingBytes()) return;
  std::vector<std::uint8_t> packed;
  try {
    packed.resize(size);
  } catch (const std::bad_alloc&) {
    return;
  }
  archive.SyncToFile();
  if (archive.GetFile().Read(packed.data(), size) < size) return;
  MakeFromBitmap(std::move(packed));
}

int CGraphicRaw::LoadFromFile(std::string_view path) {
  CFile file;
  if (!file.Open(path, CFile::Mode::read)) return kCannotOpen;
  try {
    const std::uint64_t length = file.GetLength();
    // Checked on the length itself: a pipe or a file still being written can yield a file
    // header although its length is shorter, and the size read below would wrap.
    if (length < bitmap::kFileHeaderSize) return kNotABitmap;
    std::uint8_t bytes[bitmap::kFileHeaderSize];
    if (file.Read(bytes, sizeof bytes) < sizeof bytes) return kNotABitmap;
    if (ReadFileHeader(bytes).type != bitmap::kFileType) return kNotABitmap;
    // The file's length, not the header's size field, says how much is read.
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(length - bitmap::kFileHeaderSize));
    if (file.Read(packed.data(), packed.size()) != packed.size()) return kNotABitmap;
    if (!ReadFields(packed)) return kNotABitmap;
    // The result is ignored: kOk is returned once fields and palette are read, whether or not a
    // display image was made.
    MakeDisplayImage(packed);
    return kOk;
  } catch (const CException&) {
    return kNotABitmap;
  } catch (const std::bad_alloc&) {
    return kNotABitmap;
  }
}
