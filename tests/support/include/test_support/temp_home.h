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

// A HOME a test shares with its death-test children. GoogleTest starts the
// program again for an EXPECT_EXIT and runs the test from its start up to
// that statement, with the environment of the moment: in the test the object
// is a fresh TempHome, in such a child it keeps the HOME it was handed, so
// both see the same files. Only the test removes the folder.
class SharedTempHome {
public:
    SharedTempHome();
    SharedTempHome(const SharedTempHome&) = delete;
    SharedTempHome& operator=(const SharedTempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Whether this process is a death-test child of the test.
    static bool inChild();

private:
    std::optional<TempHome> own_;
    std::filesystem::path path_;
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
