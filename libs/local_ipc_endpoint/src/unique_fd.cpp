/*
 * Closes the descriptor held so far before taking over another.
 */
#include "local_ipc_endpoint/unique_fd.h"

#include <unistd.h>

namespace local_ipc_endpoint {

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

} // namespace local_ipc_endpoint
