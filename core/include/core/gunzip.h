#pragma once

// Inflating a gzip body, for the account clients of the core and of the user
// interface. Header only, so the user interface's HTTP module needs zlib and
// nothing else of the core.

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace core {

// The inflated data; none when it is no whole gzip stream or grows past `limit`.
inline std::optional<std::string> gunzip(std::string_view data, std::size_t limit)
{
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    char chunk[64 * 1024];
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        status = inflate(&zs, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            break;
        }
        out.append(chunk, sizeof chunk - zs.avail_out);
        if (out.size() > limit) {
            status = Z_MEM_ERROR;
            break;
        }
        if (status == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            status = Z_DATA_ERROR; // the data ended before the stream did
        }
    }
    inflateEnd(&zs);
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

} // namespace core
