/*
 * Turns the files a manifest names into the bytes a song stores: sound files become mono 8- or
 * 16-bit PCM at the song's rate, and pictures become packed palette bitmaps of at most 256
 * colours. Every read goes through ReadFileBytes or RequireRegularFile, which refuse folders,
 * FIFOs and devices before anything opens them, and CannotOpen words the error. A sample passes
 * ReadMono, then Resample only when the rates differ, then SongPcm. A picture is either taken from
 * a palette BMP as it stands, or decoded with stb_image and passed to ConvertPicture, which keeps
 * exact colours or hands them to libimagequant. Failures are thrown as ToolError with the path in
 * front.
 */
#include "tools/songtool/Assets.h"

#include <libimagequant.h>
#include <samplerate.h>
#include <sndfile.h>
#include <stb_image.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "document/Bitmap.h"
#include "platform/RegularFile.h"
#include "tools/songtool/SongTool.h"

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

// The checks run from the plainest cause to the least plain: missing, folder, other non-regular
// kinds such as a FIFO. Only a regular file is opened, and only to fetch errno's reason; if that
// open succeeds, the message carries no reason.
std::string CannotOpen(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return path + ": no such file";
  if (IsFolder(path)) return path + ": a folder, not a file";
  if (!std::filesystem::is_regular_file(path, ec)) return path + ": not a regular file";
  std::ifstream probe(path, std::ios::binary);
  return path + ": cannot open" + (probe ? "" : std::string(" (") + std::strerror(errno) + ")");
}

// When the platform read fails on a path that no longer exists, CannotOpen's "no such file" is
// used; otherwise the platform's own error stands, which is where "larger than N bytes" comes
// from.
std::string ReadFileBytes(const std::string& path, std::size_t maxBytes) {
  std::string bytes, error;
  if (!platform::ReadRegularFile(path, maxBytes, bytes, error)) {
    std::error_code ec;
    throw ToolError(std::filesystem::exists(path, ec) ? error : CannotOpen(path));
  }
  return bytes;
}

namespace {

// A picture's file may be far larger than what the song keeps of it (a photograph reduced to
// a palette), but not without end.
constexpr std::size_t kMaxPictureFileBytes = 64 << 20;

// The size limit is enforced by ReadFileBytes; this only copies the text into a byte vector.
std::vector<std::uint8_t> ReadBytes(const std::string& path, std::size_t maxBytes) {
  const std::string bytes = ReadFileBytes(path, maxBytes);
  return {bytes.begin(), bytes.end()};
}

// The size test comes first so that compare never starts before the text. "a.pcm" and ".pcm" both
// end with ".pcm"; "pcm" does not.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

namespace {

// A sound file's frames mixed down to one channel (-1..1), with the file's rate.
struct MonoSound {
  // One value per frame: the file's channels averaged.
  std::vector<float> frames;
  // The file's own rate, which may differ from the song's; Resample uses it for the ratio.
  std::uint32_t rate;
};

// Refuses what is no regular file before the sound library opens it: a FIFO would hold the
// open for ever.
void RequireRegularFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A status error, a missing path and a folder all go through CannotOpen for its wording; FIFOs
  // and devices fall through to the next line.
  if (ec || !fs::exists(status) || fs::is_directory(status)) throw ToolError(CannotOpen(path));
  if (!fs::is_regular_file(status)) throw ToolError(path + ": not a regular file");
}

// The file's frames, mixed down; refused when, at `rate` and `bytesPerFrame`, they would make
// more sample data than the song pool holds.
MonoSound ReadMono(const std::string& path, std::uint32_t rate, std::uint32_t bytesPerFrame) {
  // This must come before sf_open, since opening a FIFO would block.
  RequireRegularFile(path);
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw ToolError(path + ": cannot read as audio: " + sf_strerror(nullptr));
  // From here the handle is closed on every throw and on return.
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
  // A rate of 0 would divide by zero just below, and 0 channels would make the mixing loop divide
  // by zero.
  if (info.channels < 1 || info.samplerate < 1) throw ToolError(path + ": no audio channels");
  // The size is estimated in double before any sample is read. 441000 frames at 44100 Hz, kept at
  // 22050 Hz in 16 bits: 441000 × 22050 / 44100 × 2 = 441000 bytes.
  const double songBytes =
      static_cast<double>(info.frames) * rate / info.samplerate * bytesPerFrame;
  if (info.frames < 0 || songBytes > kSongPoolBudget) {
    throw ToolError(path + ": " + std::to_string(info.frames) + " frames at " +
                    std::to_string(info.samplerate) + " Hz make more sample data than the song " +
                    "pool holds (" + std::to_string(kSongPoolBudget) + " bytes)");
  }
  // Interleaved: frames × channels floats.
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
  // Sized by the frames actually read, which may be fewer than the header's count.
  std::vector<float> mono(static_cast<std::size_t>(got));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0;
    // Frame i's channel c sits at i × channels + c. A stereo frame of 0.5 and -0.5 mixes to 0.
    for (int c = 0; c < info.channels; ++c) sum += frames[i * info.channels + c];
    mono[i] = sum / static_cast<float>(info.channels);
  }
  // The file's rate, not the song's: ReadSampleData compares it with `rate` to decide on
  // resampling.
  return {std::move(mono), static_cast<std::uint32_t>(info.samplerate)};
}

// `sound` converted to `rate` with libsamplerate's best converter.
std::vector<float> Resample(const std::string& path, const MonoSound& sound, std::uint32_t rate) {
  // Output frames per input frame: 44100 Hz into 22050 Hz gives 0.5.
  const double ratio = static_cast<double>(rate) / sound.rate;
  // Room for ceil(frames × ratio) plus 16 spare frames. libsamplerate writes no more than
  // output_frames.
  std::vector<float> converted(static_cast<std::size_t>(std::ceil(sound.frames.size() * ratio)) +
                               16);
  SRC_DATA data{};
  data.data_in = sound.frames.data();
  data.input_frames = static_cast<long>(sound.frames.size());
  data.data_out = converted.data();
  data.output_frames = static_cast<long>(converted.size());
  data.src_ratio = ratio;
  // One channel. Any nonzero return is an error code that src_strerror can name.
  if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1)) {
    throw ToolError(path + ": cannot convert to " + std::to_string(rate) +
                    " Hz: " + src_strerror(error));
  }
  // Trimmed to the frames the converter actually made.
  converted.resize(static_cast<std::size_t>(data.output_frames_gen));
  return converted;
}

// Levels of -1..1 as a song stores them: 16-bit signed little-endian or 8-bit unsigned,
// clipped at full scale.
std::vector<std::uint8_t> SongPcm(const std::vector<float>& mono, bool sixteenBit) {
  std::vector<std::uint8_t> pcm;
  pcm.reserve(mono.size() * (sixteenBit ? 2 : 1));
  for (float v : mono) {
    if (sixteenBit) {
      // Full scale is 32768, so 1.0 clips to 32767 and -1.0 gives -32768.
      const auto s =
          static_cast<std::int16_t>(std::clamp(std::lrint(v * 32768.0f), -32768L, 32767L));
      // Low byte first: little-endian.
      pcm.push_back(static_cast<std::uint8_t>(s & 0xFF));
      pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    } else {
      // Biased by 128: 0 gives 128, -1.0 gives 0, and 1.0 gives 256, which clips to 255.
      pcm.push_back(static_cast<std::uint8_t>(std::clamp(std::lrint(v * 128.0f) + 128, 0L, 255L)));
    }
  }
  return pcm;
}

}  // namespace

std::vector<std::uint8_t> ReadSampleData(const std::string& path, std::uint32_t rate,
                                         bool sixteenBit) {
  // ".pcm" bypasses all conversion: the bytes are stored as they are, limited only to the pool's
  // size.
  if (EndsWith(path, ".pcm")) return ReadBytes(path, kSongPoolBudget);
  // Bytes per frame matches the format SongPcm will write, so the budget check in ReadMono
  // measures the final size.
  MonoSound sound = ReadMono(path, rate, sixteenBit ? 2 : 1);
  // An empty sound is not handed to the converter, and equal rates need no conversion.
  if (sound.rate != rate && !sound.frames.empty()) sound.frames = Resample(path, sound, rate);
  return SongPcm(sound.frames, sixteenBit);
}

bool WriteSampleWav(const std::string& path, const std::vector<std::uint8_t>& data,
                    std::uint32_t rate, bool sixteenBit) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  // These formats lay samples out exactly as SongPcm stores them, so the raw write below needs no
  // conversion.
  info.format = SF_FORMAT_WAV | (sixteenBit ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  // The stored bytes are the WAV file's sample bytes as they are: little-endian 16-bit signed
  // or 8-bit unsigned.
  const bool written = sf_write_raw(file, data.data(), static_cast<sf_count_t>(data.size())) ==
                       static_cast<sf_count_t>(data.size());
  // The file is closed even after a short write; success needs both the write and the close.
  return sf_close(file) == 0 && written;
}

namespace {

std::vector<std::uint8_t> PackedPalettePicture(int width, int height,
                                               const std::vector<platform::Rgb>& palette,
                                               const std::vector<std::uint8_t>& indices) {
  // Each row is padded to a multiple of 4 bytes: width 5 gives 8, and width 8 stays 8.
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) + 3) / 4 * 4;
  // Information header, 4 bytes per colour, then the rows; no file header. Fields not written
  // below, compression among them, stay zero from the vector's initialisation.
  std::vector<std::uint8_t> packed(bitmap::kInfoHeaderSize + 4 * palette.size() +
                                   std::size_t{rowBytes} * height);
  std::uint8_t* h = packed.data();
  bitmap::WriteU32(h, bitmap::kInfoHeaderSize);
  bitmap::WriteU32(h + 4, static_cast<std::uint32_t>(width));
  bitmap::WriteU32(h + 8, static_cast<std::uint32_t>(height));  // rows from the bottom
  bitmap::WriteU16(h + 12, 1);
  bitmap::WriteU16(h + 14, 8);
  bitmap::WriteU32(h + 20, rowBytes * static_cast<std::uint32_t>(height));
  bitmap::WriteU32(h + 32, static_cast<std::uint32_t>(palette.size()));
  std::uint8_t* table = h + bitmap::kInfoHeaderSize;
  // Each entry is blue, green, red, then a reserved byte left 0.
  for (std::size_t i = 0; i < palette.size(); ++i) {
    table[4 * i] = palette[i].blue;
    table[4 * i + 1] = palette[i].green;
    table[4 * i + 2] = palette[i].red;
  }
  std::uint8_t* rows = table + 4 * palette.size();
  // Picture row y goes to stored row height-1-y, because the height is positive and the rows run
  // bottom-up. Padding bytes stay zero.
  for (int y = 0; y < height; ++y) {
    std::copy_n(indices.begin() + static_cast<std::ptrdiff_t>(y) * width, width,
                rows + std::size_t{rowBytes} * (height - 1 - y));
  }
  return packed;
}

// Up to 256 colours kept exactly, in order of first appearance; more reduced with
// libimagequant. Alpha is ignored: song pictures are opaque.
std::vector<std::uint8_t> ConvertPicture(const std::string& path, int width, int height,
                                         std::uint8_t* rgba) {
  const std::size_t count = std::size_t(width) * height;
  // Alpha is forced to 255 in the caller's buffer, which libimagequant also reads, so both paths
  // see opaque pixels.
  for (std::size_t i = 0; i < count; ++i) rgba[4 * i + 3] = 255;
  std::map<std::uint32_t, std::uint8_t> index;
  std::vector<platform::Rgb> palette;
  std::vector<std::uint8_t> indices(count);
  // The loop stops as soon as a 257th colour is added; the indices filled so far are then
  // discarded, because libimagequant rewrites every one.
  for (std::size_t i = 0; i < count && palette.size() <= 256; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    // R, G and B packed into 24 bits as the map's key.
    const std::uint32_t colour = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    // A 257th colour's index would cast to 0, but the palette then holds 257 entries and the exact
    // path is not taken.
    auto [at, added] = index.try_emplace(colour, static_cast<std::uint8_t>(palette.size()));
    if (added) palette.push_back({p[0], p[1], p[2]});
    indices[i] = at->second;
  }
  if (palette.size() <= 256) return PackedPalettePicture(width, height, palette, indices);

  // Each libimagequant object is owned by a unique_ptr, so it is destroyed on every throw below.
  std::unique_ptr<liq_attr, void (*)(liq_attr*)> attr(liq_attr_create(), liq_attr_destroy);
  std::unique_ptr<liq_image, void (*)(liq_image*)> image(
      liq_image_create_rgba(attr.get(), rgba, width, height, 0), liq_image_destroy);
  if (!image) throw ToolError(path + ": cannot reduce the picture's colours");
  liq_result* quantized = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &quantized) != LIQ_OK) {
    throw ToolError(path + ": cannot reduce the picture's colours");
  }
  std::unique_ptr<liq_result, void (*)(liq_result*)> result(quantized, liq_result_destroy);
  // The remap writes one palette index per pixel over `indices`.
  if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) !=
      LIQ_OK) {
    throw ToolError(path + ": cannot reduce the picture's colours");
  }
  const liq_palette* reduced = liq_get_palette(result.get());
  palette.clear();
  // The reduced palette holds at most 256 entries, so every index fits a byte.
  for (unsigned i = 0; i < reduced->count; ++i) {
    palette.push_back({reduced->entries[i].r, reduced->entries[i].g, reduced->entries[i].b});
  }
  return PackedPalettePicture(width, height, palette, indices);
}

}  // namespace

std::vector<std::uint8_t> ReadPictureFile(const std::string& path, bool asIs) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path, kMaxPictureFileBytes);
  // A BMP is recognised by its type mark, and only when there is more than a file header.
  if (bytes.size() > bitmap::kFileHeaderSize &&
      bitmap::ReadU16(bytes.data()) == bitmap::kFileType) {
    // Everything after the file header, starting at the information header: the song's packed
    // form.
    std::vector<std::uint8_t> packed(bytes.begin() + bitmap::kFileHeaderSize, bytes.end());
    const auto header = bitmap::ReadHeader(packed);
    // Taken as it is only with a 40-byte header and no compression, and at most 8 bits unless
    // `asIs`; any other BMP falls through to stb_image.
    if (header && header->headerSize == bitmap::kInfoHeaderSize && header->compression == 0 &&
        (header->bitsPerPixel <= 8 || asIs)) {
      // The rows start where the file header says; a song keeps them right after the
      // colour table.
      const std::size_t rowsAt = bitmap::ReadU32(bytes.data() + 10);
      // A gap between the colour table and the rows is cut out. If pixelOffset is 1064, the rows
      // belong at 1078; rows at 1100 lose the 22 bytes between. Rows already in place, rows said
      // to start inside the table, and rows said to start past the end leave `packed` as it is.
      if (rowsAt >= bitmap::kFileHeaderSize + header->pixelOffset && rowsAt <= bytes.size() &&
          rowsAt != bitmap::kFileHeaderSize + header->pixelOffset) {
        packed.resize(header->pixelOffset);
        packed.insert(packed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(rowsAt),
                      bytes.end());
      }
      return packed;
    }
  }
  // With `asIs`, nothing is converted.
  if (asIs) throw ToolError(path + ": as_is needs an uncompressed BMP with a 40-byte header");
  int width = 0, height = 0, channels = 0;
  // Four channels are asked for whatever the file holds, so ConvertPicture can always step 4 bytes
  // a pixel.
  std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                            &channels, 4),
      stbi_image_free);
  if (!rgba) throw ToolError(path + ": cannot read as a picture: " + stbi_failure_reason());
  // Sides are limited before conversion.
  if (width > 32767 || height > 32767) throw ToolError(path + ": larger than 32767 pixels a side");
  return ConvertPicture(path, width, height, rgba.get());
}
