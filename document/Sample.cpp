#include "document/Sample.h"

#include <cmath>
#include <cstring>

#include "archive/Archive.h"
#include "archive/ObArray.h"

DRAVIK_IMPLEMENT_CLASS(CSample, CObject, 9)

CSample::CSample() {
  for (VoiceSlot& slot : voiceSlots) slot = {kFreeSlot, 0, 0};
}

std::uint32_t CSample::RecordField(std::size_t offset) const {
  std::uint32_t value;
  std::memcpy(&value, startRecord + offset, sizeof value);
  return value;  // little-endian hosts only, as the sound library's records are
}

void CSample::SetRecordField(std::size_t offset, std::uint32_t value) {
  std::memcpy(startRecord + offset, &value, sizeof value);
}

void CSample::SetDataPointer(const std::uint8_t* address) {
  SetRecordField(kDataPointer, static_cast<std::uint32_t>(address - startRecord));
}

const std::uint8_t* CSample::GetDataPointer() const {
  return startRecord + static_cast<std::int32_t>(RecordField(kDataPointer));
}

bool CSample::CanStore() const {
  if (!startRecord || blockSize < kRecordSize) return false;
  // A block made in code knows its length; one loaded into the pool is blockSize long.
  return ownedBlock_.empty() || ownedBlock_.size() == blockSize;
}

void CSample::AdoptBlock(std::vector<std::uint8_t> block) {
  ownedBlock_ = std::move(block);
  blockSize = static_cast<std::uint32_t>(ownedBlock_.size());
  startRecord = ownedBlock_.data();
  loaded = blockSize >= kRecordSize ? 1 : 0;
  if (loaded) {
    SetRecordField(kRecordPointer, 0);
    if (sharedSample == kOwnData) SetDataPointer(startRecord + kRecordSize);
  }
}

void CSample::Persist(CArchive& archive) {
  // Checked before anything is written: no part of a sample that cannot be stored whole
  // reaches the file.
  if (archive.IsStoring() && !CanStore()) {
    throw CNotSupportedException(
        "a sample without a whole 300-byte start-sample record in its block cannot be stored");
  }
  Transfer(archive, blockSize);
  Transfer(archive, baseRate);
  Transfer(archive, sharedSample);
  Transfer(archive, reserved4);
  Transfer(archive, channel);
  Transfer(archive, reserved6);
  Transfer(archive, reserved7);
  Transfer(archive, lowKey);
  Transfer(archive, highKey);
  Transfer(archive, reserved10);
  Transfer(archive, reserved11);
  Transfer(archive, reserved12);
  Transfer(archive, reserved13);
  Transfer(archive, rootKey);
  Transfer(archive, reserved15);
  Transfer(archive, reserved16);
  Transfer(archive, keyTracking);

  if (archive.IsStoring()) {
    archive.StoreBytes(reservedText1, sizeof reservedText1);
    archive.StoreBytes(reservedText2, sizeof reservedText2);
    archive.SyncToFile();
    // The pointers are load-time fixups; a file holds them as 0.
    std::uint8_t record[kRecordSize];
    std::memcpy(record, startRecord, kRecordSize);
    std::memset(record + kDataPointer, 0, 4);
    std::memset(record + kRecordPointer, 0, 4);
    archive.GetFile().Write(record, kRecordSize);
    archive.GetFile().Write(startRecord + kRecordSize, blockSize - kRecordSize);
    return;
  }

  archive.LoadBytes(reservedText1, sizeof reservedText1);
  archive.LoadBytes(reservedText2, sizeof reservedText2);
  // Without a whole record there is nothing the sound library could be given.
  if (blockSize < kRecordSize) throw CArchiveException(CArchiveException::genericException);
  // A block longer than the rest of the file is damage, not a lack of memory: refused before
  // the pool is asked.
  if (blockSize > archive.RemainingBytes()) throw CArchiveException(CArchiveException::endOfFile);
  auto* block = static_cast<std::uint8_t*>(songPool.VAlloc(blockSize));
  if (!block) throw CMemoryException();
  archive.SyncToFile();
  archive.GetFile().Read(block, blockSize);
  startRecord = block;
  SetRecordField(kRecordPointer, 0);
  loaded = 1;
  if (sharedSample == kOwnData) SetDataPointer(block + kRecordSize);
}

bool CSample::CheckPlayable(const CObArray& samples) {
  playable = false;
  if (!loaded || channel > 15 || lowKey > 127 || highKey > 127 || rootKey > 127) return false;
  if (RecordField(kRate) == 0) return false;
  const CSample* owner = this;
  if (sharedSample != kOwnData) {
    if (sharedSample >= samples.GetSize()) return false;
    CObject* other = samples.GetAt(sharedSample);
    if (!other || !other->IsKindOf(CSample::Class())) return false;
    owner = static_cast<const CSample*>(other);
    if (owner->sharedSample != kOwnData || !owner->loaded) return false;
  }
  // The data must lie inside the owner's block.
  playable = RecordField(kDataLength) <= owner->blockSize - kRecordSize;
  return playable;
}

void CSample::ComputeDuration(float tempo, std::uint32_t division, std::uint8_t formatA) {
  if (!loaded) return;
  double seconds = static_cast<double>(RecordField(kDataLength)) / RecordField(kRate);
  if (formatA == 1) seconds *= 0.5;
  const float secondsSingle = static_cast<float>(seconds);
  const double ticks = static_cast<double>(tempo) * static_cast<double>(0.016666668f) *
                       static_cast<double>(division) * static_cast<double>(secondsSingle);
  // Out-of-range tempos or rates must not make the conversion undefined.
  if (!(ticks >= 0)) {
    baseDuration = 0;
  } else if (ticks >= 4294967295.0) {
    baseDuration = 0xFFFFFFFF;
  } else {
    baseDuration = static_cast<std::uint32_t>(ticks);
  }
  duration = baseDuration;
}
