// The operator credentials in the program's settings file, and the command
// that sets the password.
#include "dialogs/operator_credentials.h"

#include "platform/app_settings.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kelmora::dialogs {
namespace {

// One line from fd, without its line end; nullopt at end of input.
std::optional<std::string> ReadLine(int fd) {
    std::string line;
    char c;
    for (;;) {
        // Reading single bytes takes nothing beyond the line end from fd, so a following ReadLine
        // starts at the next line.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input and read errors land here alike. Text already read still counts: "abc"
        // without a line end is returned as "abc", and only an empty line becomes nullopt.
        if (n <= 0)
            return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n')
            break;
        line.push_back(c);
    }
    // A line ending in CR LF, such as "abc\r\n", comes back as "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Reads a line from the terminal with echo off; the terminal's settings are
// restored whatever happens.
std::optional<std::string> ReadSecret(const char* prompt) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    termios saved{};
    // tcgetattr fails when standard input is not a terminal; the line is then read without
    // touching any settings.
    const bool tty = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the line end while ECHO is off, so the cursor moves down after
        // Enter.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    auto line = ReadLine(STDIN_FILENO);
    if (tty)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

}  // namespace

OperatorCredentials LoadOperatorCredentials() {
    OperatorCredentials c;
    c.id = platform::ReadAppSetting(kOperatorIdKey, kDefaultOperatorId);
    c.passwordHash = platform::ReadAppSetting(kOperatorPasswordKey, "");
    return c;
}

bool StoreOperatorPassword(std::string_view password, std::string* error) {
    // Hashing comes before writing, so a failed hash leaves the stored setting as it was. The
    // caller must pass a valid error pointer, which is written only on failure.
    auto hash = HashOperatorPassword(password);
    if (!hash) {
        *error = "cannot hash the password";
        return false;
    }
    if (!platform::WriteAppSetting(kOperatorPasswordKey, *hash)) {
        *error = "cannot write the settings file";
        return false;
    }
    return true;
}

int SetOperatorPasswordCommand() {
    const bool tty = ::isatty(STDIN_FILENO) != 0;
    auto first = ReadSecret("New operator password: ");
    // An empty line is refused just like end of input.
    if (!first || first->empty()) {
        std::fprintf(stderr, "veyra: no password given; nothing changed\n");
        return 1;
    }
    if (tty) {
        auto again = ReadSecret("Repeat the new operator password: ");
        // The comparison must come before again is wiped. It is exact although the stored form
        // ignores case: "Abc" followed by "abc" counts as different.
        const bool same = again && *again == *first;
        if (again)
            WipeSecret(*again);
        if (!same) {
            WipeSecret(*first);
            std::fprintf(stderr, "veyra: the passwords differ; nothing changed\n");
            return 1;
        }
    }
    std::string error;
    const bool stored = StoreOperatorPassword(*first, &error);
    // The password is no longer needed once stored or refused, so it is wiped before the result is
    // tested.
    WipeSecret(*first);
    if (!stored) {
        std::fprintf(stderr, "veyra: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "veyra: operator password set\n");
    return 0;
}

}  // namespace kelmora::dialogs
