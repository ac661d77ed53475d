/*
 * Finds a machine id by trying two files in turn and taking the first usable value. A helper reads
 * and trims one file and turns each unusable case into nullopt, which sends the lookup on to the
 * next file. Nothing is cached, so each call reads the files again.
 */
#include "hostmark/hostmark.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace hostmark {
namespace {

std::optional<std::string> read_id(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Ids are one short line; a huge file is not an id.
    std::string text(256, '\0');
    // A short read sets the fail bit, but gcount() still tells how many bytes arrived.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Also false for a double quote, so "abc" in quotes with a line end gives abc.
    auto not_space = [](unsigned char c) { return !std::isspace(c) && c != '"'; };
    std::size_t begin = 0;
    while (begin < text.size() && !not_space(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin && !not_space(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    text = text.substr(begin, end - begin);
    if (text.empty() || text == "uninitialized" || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<std::string> get_machine_uid_from(const std::string& product_uuid_path,
                                                const std::string& machine_id_path, std::string* error)
{
    if (auto id = read_id(product_uuid_path)) {
        return id;
    }
    if (auto id = read_id(machine_id_path)) {
        return id;
    }
    // Written only when both files fail; on success the caller's string keeps its old content.
    if (error) {
        *error = "No readable machine id in " + product_uuid_path + " or " + machine_id_path;
    }
    return std::nullopt;
}

std::optional<std::string> get_machine_uid(std::string* error)
{
    return get_machine_uid_from("/sys/class/dmi/id/product_uuid", "/etc/machine-id", error);
}

} // namespace hostmark
