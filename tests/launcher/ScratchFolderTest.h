#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

// A fresh folder for each test, made current; the old current folder, and every environment
// variable the test sets, come back afterwards.
class ScratchFolderTest : public ::testing::Test {
 protected:
  using path = std::filesystem::path;

  explicit ScratchFolderTest(const std::string& name) {
    namespace fs = std::filesystem;
    saved_ = fs::current_path();
    dir_ = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  ~ScratchFolderTest() override {
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
    for (auto& [name, value] : environment_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // Sets (or, with null, removes) an environment variable for the rest of the test.
  void SetEnv(const std::string& name, const char* value) {
    if (!environment_.count(name)) {
      const char* old = std::getenv(name.c_str());
      environment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  static void WriteFile(const path& file, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    if (executable) {
      std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add);
    }
  }

  // Waits for a program started in the background to leave its file.
  static bool AppearsSoon(const path& file) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(file);
  }

  // The installation marker below a configuration folder.
  static path Marker(const path& config) {
    return config / "Dravik Technologies, Inc." / "Dravik Demo" / "2.10";
  }

  path saved_, dir_;

 private:
  std::map<std::string, std::optional<std::string>> environment_;
};
