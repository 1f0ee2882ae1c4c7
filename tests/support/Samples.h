#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "document/Sample.h"

namespace testing_support {

struct SampleSpec {
  std::uint8_t channel = 0;
  std::uint8_t lowKey = 60;
  std::uint8_t highKey = 60;
  std::uint8_t rootKey = 60;
  std::uint32_t pcmBytes = 64;   // PCM data after the record
  std::uint32_t dataLength = 0;  // the record's data length; 0 means pcmBytes
  std::uint32_t rate = 22050;
  std::uint16_t sharedSample = CSample::kOwnData;
  const std::vector<std::uint8_t>* pcm = nullptr;  // PCM data instead of the ramp (pcmBytes long)
};

// A sample made in code. The record's own bytes count up from 0 and the PCM data ramps from 1,
// so a wrong offset shows as a wrong number.
inline CSample* MakeSample(const SampleSpec& spec) {
  auto* sample = new CSample;
  sample->channel = spec.channel;
  sample->lowKey = spec.lowKey;
  sample->highKey = spec.highKey;
  sample->rootKey = spec.rootKey;
  sample->baseRate = spec.rate;
  sample->sharedSample = spec.sharedSample;
  std::vector<std::uint8_t> block(CSample::kRecordSize + spec.pcmBytes);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] =
        static_cast<std::uint8_t>(i < CSample::kRecordSize ? i : i - CSample::kRecordSize + 1);
  }
  if (spec.pcm) std::copy(spec.pcm->begin(), spec.pcm->end(), block.begin() + CSample::kRecordSize);
  sample->AdoptBlock(std::move(block));
  sample->SetRecordField(CSample::kDataLength, spec.dataLength ? spec.dataLength : spec.pcmBytes);
  sample->SetRecordField(CSample::kRate, spec.rate);
  return sample;
}

}  // namespace testing_support
