#include "local_ipc_endpoint/paths.h"

#include "local_ipc_endpoint/errors.h"
#include "local_ipc_endpoint/unique_fd.h"

#include "vesk_common/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace local_ipc_endpoint {

using vesk_common::Error;
using vesk_common::ErrorKind;

namespace {

// The name must stay one component inside /tmp: a slash or a dot name would
// move the socket folder somewhere else.
bool plain_name_part(std::string_view part, bool may_be_empty)
{
    if (part.empty()) {
        return may_be_empty;
    }
    if (part == "." || part == "..") {
        return false;
    }
    for (const char c : part) {
        if (c == '/' || c == '\0') {
            return false;
        }
    }
    return true;
}

} // namespace

std::string ipc_dir(std::string_view app_name)
{
    return vesk_common::config::app_folder(app_name);
}

std::string ipc_socket_path(std::string_view app_name, std::string_view postfix)
{
    return ipc_dir(app_name) + "/ipc" + std::string(postfix);
}

std::string pid_file_path(std::string_view socket_path)
{
    return std::string(socket_path) + ".pid";
}

vesk_common::Result<std::string> prepare_ipc_path(std::string_view app_name,
                                                  std::string_view postfix)
{
    if (!plain_name_part(app_name, false)) {
        return Error{ErrorKind::InvalidInput,
                     "application name \"" + std::string(app_name) + "\" is not a plain folder name"};
    }
    if (!plain_name_part(postfix, true)) {
        return Error{ErrorKind::InvalidInput,
                     "IPC postfix \"" + std::string(postfix) + "\" is not a plain file-name part"};
    }
    const std::string dir = ipc_dir(app_name);
    const std::string path = ipc_socket_path(app_name, postfix);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return Error{ErrorKind::InvalidInput, "socket path " + path + " is too long for a socket address"};
    }

    bool created = false;
    if (::mkdir(dir.c_str(), 0777) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        return os_error(errno, "cannot create IPC folder " + dir);
    }
    // Opened without following a symlink, and checked on the descriptor, so
    // a link planted in /tmp cannot send us into somebody else's folder.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR) {
            return Error{ErrorKind::PermissionDenied,
                         "IPC folder " + dir + " is a symlink or not a folder; refusing to use it"};
        }
        return os_error(err, "cannot open IPC folder " + dir);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return os_error(errno, "cannot inspect IPC folder " + dir);
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return Error{ErrorKind::PermissionDenied,
                     "IPC folder " + dir + " is owned by another user (uid " +
                         std::to_string(st.st_uid) + "); refusing to use it"};
    }
    if (created) {
        // The console user's processes must reach the socket; who is served
        // is decided by the peer credentials, not by the folder's mode.
        ::fchmod(fd.get(), 0777);
    }
    return path;
}

} // namespace local_ipc_endpoint
