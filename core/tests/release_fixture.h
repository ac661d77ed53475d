#pragma once

// What the update and plugin tests share: a signing key of their own, files
// on a loopback HTTP server, and the core's global events as they arrive.

#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/files.h"
#include "test_support/local_servers.h"
#include "test_support/signing.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace core_test {

using test_support::KeyPair;

using test_support::readFile;
using test_support::writeFile;

// A HOME, a site served on loopback, a release key the core trusts, and the
// global event stream.
class ReleaseTest : public test_support::TempHomeTest {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        store_post_object_hook(&Mailbox::post);
        events_ = newPort();
        wire_start_global_event_stream(events_, text("main"));
        ASSERT_TRUE(server_.ready());
    }

    const std::filesystem::path& site() const { return site_.path(); }
    std::string url(const std::string& path) const { return server_.url() + path; }

    // Waits for the core to answer an asynchronous call.
    template <class F>
    static void call(F f)
    {
        const int64_t port = newPort();
        f(port);
        Mailbox::instance().waitFor(port, 1);
    }

    // The next global event of this name; earlier ones of other names are
    // passed over. Null when none comes in time.
    nlohmann::json nextEvent(const std::string& name)
    {
        const std::string needle = "\"name\":\"" + name + "\"";
        for (;;) {
            auto all = Mailbox::instance().waitFor(events_, seen_ + 1, std::chrono::seconds(10));
            if (all.size() <= seen_) {
                return nullptr;
            }
            const std::string m = all[seen_++];
            if (m.find(needle) != std::string::npos) {
                return nlohmann::json::parse(m.substr(m.find('{'), m.rfind('}') - m.find('{') + 1));
            }
        }
    }

    KeyPair key_;

private:
    test_support::TempDir site_;
    test_support::FileServer server_{site_.path().string()};
    int64_t events_ = 0;
    size_t seen_ = 0;
};

} // namespace core_test
