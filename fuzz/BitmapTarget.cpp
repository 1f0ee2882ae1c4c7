#include "fuzz/BitmapTarget.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/MemFile.h"
#include "document/Bitmap.h"
#include "document/Graphic.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Framebuffer.h"

namespace {

constexpr std::uint16_t kX = 3, kY = 5;

// A file of this process's own for the bytes; in memory where the system offers it.
const std::string& ScratchPath() {
  static const std::string path =
      (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp")) +
      "/dravik-bitmap-fuzz-" + std::to_string(::getpid()) + ".bmp";
  return path;
}

const std::vector<std::uint32_t>* PixelsOf(const CGraphic& picture) {
  const auto* image = dynamic_cast<const platform::MemoryImage*>(picture.displayImage.get());
  return image ? &image->Pixels() : nullptr;
}

void CheckLoaded(const CGraphic& picture) {
  fuzz::Require(picture.displayImage != nullptr, "a loaded picture has a display image");
  fuzz::Require(picture.displayImage->Width() == picture.width &&
                    picture.displayImage->Height() == picture.height,
                "the display image has the picture's size");
  fuzz::Require(picture.palette.size() == picture.colorCount && picture.colorCount <= 256,
                "the palette has the picture's colours");
  fuzz::Require(picture.sourceRect == Rect{0, 0, picture.width, picture.height},
                "the source is the whole picture");
}

// Loads a picture the way a song holds it: position, file header, bitmap.
void LoadFromSong(std::vector<std::uint8_t>& stream, CGraphic& picture) {
  CMemFile file;
  file.AttachFixed(stream.data(), stream.size(), stream.size());
  CArchive archive(file, CArchive::load, 64);
  try {
    picture.Persist(archive);
  } catch (...) {
    fuzz::Require(false, "a picture in a song raises nothing once its position is read");
  }
}

void Draw(CGraphic& picture) {
  platform::Framebuffer surface(64, 48);
  picture.UsePalette(surface);
  picture.Draw(surface);
  picture.DrawShifted(surface, -7, 11);
  picture.DrawCentred(surface);
  // Stretched both ways.
  if (picture.displayImage) {
    Blit(surface, {1, 2, 40, 9}, *picture.displayImage, picture.sourceRect, &picture.palette);
  }
}

}  // namespace

bool FuzzBitmap(const std::uint8_t* data, std::size_t size) {
  fuzz::FakePlatform fakes;
  // The program lets a picture's bitmap go once it is made; only a picture that keeps it can
  // be stored again. Both ways, by the input's length.
  const bool keep = size % 4 != 0;
  CGraphic::KeepBitmaps(keep);

  std::vector<std::uint8_t> stream = {kX, 0, kY, 0};
  stream.insert(stream.end(), data, data + size);
  CGraphic fromSong;
  LoadFromSong(stream, fromSong);
  if (fromSong.loaded) CheckLoaded(fromSong);
  Draw(fromSong);

  CGraphicRaw fromFile;
  fromFile.x = kX;
  fromFile.y = kY;
  int result = CGraphicRaw::kCannotOpen;
  if (std::FILE* file = std::fopen(ScratchPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    result = fromFile.LoadFromFile(ScratchPath());
    std::remove(ScratchPath().c_str());
  }
  fuzz::Require(result != CGraphicRaw::kCannotOpen, "a bitmap file opens");
  Draw(fromFile);

  // Both ways read the same bytes when the header's file size is the file's length.
  if (size >= bitmap::kFileHeaderSize && bitmap::ReadU32(data + 2) == size) {
    const bool fileLoaded = result == CGraphicRaw::kOk && fromFile.displayImage;
    fuzz::Require(fromSong.loaded == fileLoaded, "a song and a file read a bitmap alike");
    if (fileLoaded) {
      CheckLoaded(fromFile);
      fuzz::Require(
          fromFile.palette == fromSong.palette && *PixelsOf(fromFile) == *PixelsOf(fromSong),
          "a song and a file show a bitmap alike");
    }
  }

  // A picture loaded from a song stores and loads again to the same pixels.
  if (fromSong.loaded && keep) {
    CMemFile out;
    bool stored = true;
    {
      CArchive archive(out, CArchive::store, 64);
      try {
        fromSong.Persist(archive);
        archive.Close();
      } catch (const CNotSupportedException&) {
        stored = false;  // pictures with core headers cannot be stored
      }
    }
    if (stored) {
      std::vector<std::uint8_t> again(out.Data(), out.Data() + out.Size());
      CGraphic reloaded;
      LoadFromSong(again, reloaded);
      fuzz::Require(reloaded.loaded, "a stored picture loads again");
      fuzz::Require(
          reloaded.palette == fromSong.palette && *PixelsOf(reloaded) == *PixelsOf(fromSong),
          "a stored picture loads again to the same pixels");
    }
  }
  CGraphic::KeepBitmaps(false);
  return fromSong.loaded;
}
