#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// Removes a folder and everything in it, read-only sub-folders included;
// errors are ignored, as a test's clean-up has nobody to tell.
void remove_quietly(const std::filesystem::path& path);

// Points HOME at a fresh private folder for the lifetime of the object and
// removes the folder afterwards, so tests that read or write the user's
// files never touch the real ones and never see each other's.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_home_;
};

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Fixture form for tests that all want their own HOME.
class TempHomeTest : public ::testing::Test {
protected:
    const std::filesystem::path& home() const { return home_.path(); }

private:
    TempHome home_;
};

} // namespace test_support
