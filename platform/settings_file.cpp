#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_files.h"
#include "platform/unique_fd.h"

namespace kelmora::platform {

std::string SettingsFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> ReadSettingsText(const std::string& path, size_t limit) {
    // Another user who can write the folder could have put anything here.
    if (!FolderTrustProblem(SettingsFolderOf(path)).empty())
        return std::nullopt;
    // O_NONBLOCK: opening a named pipe for reading would wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > limit)
        return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        // A file that grows while it is read is held to the bound too.
        if (text.size() + static_cast<size_t>(got) > limit)
            return std::nullopt;
        text.append(buf, static_cast<size_t>(got));
    }
}

}  // namespace kelmora::platform
