#pragma once

// A ByteStream over one asio stream (a plain socket, or TLS over one); only
// the sources that make such streams include this.

#include "vesk_common/stream.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace vesk_common::detail {

template <class Stream>
class AsioByteStream : public ByteStream {
public:
    template <class... Args>
    explicit AsioByteStream(Args&&... args) : stream_(std::forward<Args>(args)...)
    {
    }

    Stream& stream() { return stream_; }

    boost::asio::awaitable<Result<std::size_t>> read_some(std::uint8_t* data, std::size_t size) override
    {
        boost::system::error_code ec;
        const std::size_t n = co_await stream_.async_read_some(
            boost::asio::buffer(data, size), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ended(ec)) {
            co_return std::size_t{0};
        }
        if (ec) {
            co_return io_error_from(ec);
        }
        co_return n;
    }

    boost::asio::awaitable<Result<std::size_t>> write_some(const std::uint8_t* data, std::size_t size) override
    {
        boost::system::error_code ec;
        const std::size_t n = co_await stream_.async_write_some(
            boost::asio::buffer(data, size), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) {
            co_return io_error_from(ec);
        }
        co_return n;
    }

    boost::asio::awaitable<Result<void>> flush() override { co_return Result<void>{}; }

    void cancel() override
    {
        boost::system::error_code ec;
        stream_.lowest_layer().cancel(ec);
    }

protected:
    // Whether a read error means the peer has finished sending.
    virtual bool ended(const boost::system::error_code& ec) const { return ec == boost::asio::error::eof; }

private:
    Stream stream_;
};

} // namespace vesk_common::detail
