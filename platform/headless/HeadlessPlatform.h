#pragma once

#include "platform/MessageBox.h"
#include "platform/PageLockDevice.h"
#include "platform/Services.h"

namespace platform {

// The platform of a program without a window that needs no resident memory (the song tool):
// boxes nobody sees, and the song pool's pages in ordinary memory. Installed for its lifetime.
class HeadlessPlatform {
 public:
  HeadlessPlatform();
  HeadlessPlatform(const HeadlessPlatform&) = delete;
  HeadlessPlatform& operator=(const HeadlessPlatform&) = delete;

 private:
  // Answers OK, or Yes to a question, and shows nothing: the program says what went wrong
  // in its own words.
  class UnseenBoxes final : public MessageBoxes {
   public:
    BoxAnswer Show(const Window* owner, std::string_view text, std::string_view caption,
                   BoxButtons buttons) override;
  };
  // Pages that are committed but never locked: a tool's pool need not stay resident, and may
  // be larger than the locked memory the system allows.
  class UnlockedPages final : public PageLockDevice {
   public:
    std::uint32_t PageSize() const override;
    void* CommitMemory(std::size_t size) override;
    void FreeMemory(void* block, std::size_t size) override;
    Handle Open(std::string_view devicePath) override;
    bool Control(Handle device, std::uint32_t code, const Record& in, std::uint32_t inLength,
                 Record& out, std::uint32_t outLength) override;
    bool Close(Handle device) override;
  };

  UnseenBoxes boxes_;
  UnlockedPages pages_;
  ScopedServices services_{{&boxes_, &pages_, nullptr, nullptr, nullptr}};
};

}  // namespace platform
