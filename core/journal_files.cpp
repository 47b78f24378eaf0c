/*
 * Locates the journal's current file and its rotated siblings, and loads them whole into memory.
 * Rotated names are the current path plus a number. Reading lists the folder instead of counting
 * up from 1, so a gap in the numbers hides no file, and it takes no lock, so a rotation can happen
 * in the middle of it.
 */
#include "core/journal_files.h"

#include "core/user_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>

namespace kelmora::core {

std::string JournalPath(const std::string& xdgStateHome, const std::string& home) {
    // An empty folder stays empty: appending the name would otherwise give "/journal.jsonl" at the
    // root.
    const std::string folder = XdgFolder(xdgStateHome, home, ".local/state", "kelmora");
    return folder.empty() ? folder : folder + "/journal.jsonl";
}

std::string JournalPath() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    return JournalPath(xdg ? xdg : "", UserHome());
}

std::string RotatedJournalPath(const std::string& path, int n) {
    return path + "." + std::to_string(n);
}

std::vector<JournalFileText> ReadJournalFiles(const std::string& path, std::string* error) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::vector<int> numbers;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 ||
                name[base.size()] != '.')
                continue;
            const std::string digits = name.substr(base.size() + 1);
            // "journal.jsonl.3" passes, "journal.jsonl.lock" does not. At most six digits keep the
            // number within atoi's int range.
            if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            numbers.push_back(std::atoi(digits.c_str()));
        }
        ::closedir(dir);
    }
    // Reverse iterators sort descending, as the highest number is the oldest file: .3, .2, .1,
    // then the current one.
    std::sort(numbers.rbegin(), numbers.rend());
    std::vector<std::string> paths;
    for (int n : numbers)
        paths.push_back(RotatedJournalPath(path, n));
    paths.push_back(path);
    std::vector<JournalFileText> files;
    for (const std::string& p : paths) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            // A file that is missing by now is no error. Other failures leave their message, and
            // the remaining files are still read.
            if (errno != ENOENT && error)
                *error = "cannot read " + p + ": " + std::strerror(errno);
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        files.push_back({p, text.str()});
    }
    return files;
}

}  // namespace kelmora::core
