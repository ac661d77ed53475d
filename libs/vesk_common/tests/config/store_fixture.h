/*
 * Gives the config tests a store they can inspect from outside. SetUp clears the process state,
 * pins the machine id and then starts the log capture; a test writes or reads the TOML files
 * directly and compares them with what Config returns. A test that resets the state again to
 * imitate a restart also sets its providers again.
 */
#pragma once

#include "vesk_common/config.h"
#include "vesk_common/logging.h"
#include "vesk_common/password_security.h"

#include "test_support/log_capture.h"
#include "test_support/temp_home.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <toml++/toml.h>

namespace config_test {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // Config reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh HOME, a fresh process state, a fixed machine id and a log capture.
class StoreTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        vesk_common::config::reset_process_state_for_tests();
        vesk_common::password_security::set_machine_uid_provider(
            [] { return std::optional<std::string>("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); });
        // Started last, so lines logged during the reset do not reach the test's checks.
        capture.emplace();
    }
    void TearDown() override
    {
        vesk_common::config::reset_process_state_for_tests();
        vesk_common::password_security::set_machine_uid_provider({});
        capture.reset();
    }

    std::filesystem::path file(const std::string& suffix) const
    {
        return vesk_common::config::Config::file_path(suffix);
    }

    // Every file we write must stand as TOML for an independent reader.
    toml::table reparse(const std::string& suffix) const { return toml::parse(read_file(file(suffix))); }

    std::optional<test_support::LogCapture> capture;
};

} // namespace config_test
