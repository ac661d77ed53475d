#pragma once

#include "vesk_common/config.h"
#include "vesk_common/logging.h"
#include "vesk_common/password_security.h"

#include "test_support/temp_home.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <toml++/toml.h>

namespace config_test {

// Collects formatted records ("level|target|message") for assertions.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines()
    {
        std::lock_guard guard(this->mutex_);
        return lines_;
    }
    bool contains(const std::string& needle)
    {
        for (const auto& line : lines()) {
            if (line.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        lines_.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + "|" +
                         std::string(msg.logger_name.data(), msg.logger_name.size()) + "|" +
                         std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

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
        vesk_common::add_log_sink(capture);
    }
    void TearDown() override
    {
        vesk_common::config::reset_process_state_for_tests();
        vesk_common::password_security::set_machine_uid_provider({});
        vesk_common::remove_log_sink(capture);
    }

    std::filesystem::path file(const std::string& suffix) const
    {
        return vesk_common::config::Config::file_path(suffix);
    }

    // Every file we write must stand as TOML for an independent reader.
    toml::table reparse(const std::string& suffix) const { return toml::parse(read_file(file(suffix))); }

    std::shared_ptr<CaptureSink> capture = std::make_shared<CaptureSink>();
};

} // namespace config_test
