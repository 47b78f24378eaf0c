// What the programs create is the user's alone, whatever the umask: folders
// 0700, files 0600, never through a link. The folders they keep settings and
// logs in, and the folders the TFTP server serves, must be the user's too: a
// folder another user owns, or that group or others can write, lets someone
// else plant a link or swap a file, so it is refused. Folders that root owns
// and only root can write (/srv/tftp, /var/lib/...) are trusted.
// Files are written beside their name and put in place whole (StagedFile),
// so a failed write never leaves part of a file under the name.
#pragma once

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace kelmora::platform {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Writes all of `text` to fd, going on after EINTR; false with errno set
// (ENOSPC when the file system takes nothing more).
bool WriteWhole(int fd, std::string_view text);

// Creates folder and its missing parents; what it creates gets exactly 0700
// (folders that exist keep their mode). False with *error set on failure.
bool MakePrivateFolders(const std::string& folder, std::string* error);

// Pure: why a folder with this owner and mode may not hold the program's
// files ("it belongs to another user (uid N)", "other users can write to it
// (mode 0777)"); empty when it may. `self` is the effective user.
std::string FolderOwnerProblem(unsigned ownerUid, unsigned mode, unsigned self);
// The same for the folder on disk (links followed); a folder that does not
// exist, or is not a folder, is no problem here (nothing is found in it).
std::string FolderTrustProblem(const std::string& folder);

// Opens path for writing (flags: O_APPEND, O_TRUNC, ...), created 0600 when
// missing. Never follows a link at the name and never opens anything but a
// regular file; -1 with errno set otherwise.
int OpenPrivateFile(const std::string& path, int flags);

// The hidden names StagedFile writes under before a file is complete: the
// TFTP server never serves such a name.
inline constexpr std::string_view kStagedPrefix = ".kelmora-partial-";
// True when the last component of path is a staged name.
bool IsStagedName(std::string_view path);

// A file being written in a folder, under no name (O_TMPFILE) where the file
// system allows it, else under a hidden staged name, mode 0600. Commit()
// puts it in place under its name; without it the file disappears, so a
// write that fails leaves nothing.
class StagedFile {
  public:
    enum class Placement {
        Replace,    // whatever is at the name is replaced (rename)
        Exclusive,  // a name taken meanwhile is never replaced: EEXIST
    };
    enum class Staging { Unnamed, HiddenName };

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // folder: a descriptor of the folder (O_PATH is enough), taken over;
    // name: one component. Unnamed falls back to HiddenName where the file
    // system has no O_TMPFILE. Invalid (errno set) on failure.
    static StagedFile Begin(UniqueFd folder, const std::string& name, Placement placement,
                            Staging staging = Staging::Unnamed);
    // Begin in the folder of path (no links followed in its last component).
    static StagedFile Begin(const std::string& path, Placement placement);

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // Flushes to disk and puts the file in place; 0, or the errno why not
    // (EEXIST: an exclusive name was taken; ENOSPC, EDQUOT, EIO ...). After
    // a failure the file is gone.
    int Commit();
    // Drops the file, leaving nothing behind.
    void Discard();

  private:
    UniqueFd folder_;
    UniqueFd fd_;
    std::string name_;
    std::string hidden_;  // the staged name, when not unnamed
    Placement placement_ = Placement::Replace;
};

// Writes text to path whole, through a StagedFile (Replace); false with
// errno set when it could not.
bool WritePrivateFile(const std::string& path, std::string_view text);

}  // namespace kelmora::platform
