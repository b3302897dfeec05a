#pragma once

// A workbook as a handle, not a name: the name is resolved once, and from
// then on the run works through the descriptors of the folder and of the
// file, so that a link or a folder swapped by someone else cannot redirect a
// later step to another file.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "fs/UniqueFd.h"

namespace quendrel::fs {

// What tells one state of a file from another: a save by rename makes a new
// inode, a save in place a new size or time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    static FileIdentity Of(const struct stat& status);
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept;
};

// Where a name leads now: its folder open (links among the folders
// followed), the entry in it, and that entry's status without following it.
// A link at the end is followed one step at a time from the folder it sits
// in, unless `followFinalLink` is false (the entry is then the link itself).
struct Location {
    UniqueFd folder;
    std::string name;
    struct stat entry {};
    bool found = false;
    int error = 0; // why nothing was found (errno)
    bool throughLink = false;
};
[[nodiscard]] Location Locate(const std::filesystem::path& path, bool followFinalLink);

class WorkbookHandle {
public:
    // The regular file `path` leads to, opened for reading relative to its
    // folder, with no following after that. Throws FileError naming `shown`.
    WorkbookHandle(const std::filesystem::path& path, bool followFinalLink, std::string shown);

    int Folder() const noexcept { return folder_.Get(); }
    int File() const noexcept { return file_.Get(); }
    // The file's name in Folder().
    const std::string& Name() const noexcept { return name_; }
    // The name as the user gave it, for messages.
    const std::string& Shown() const noexcept { return shown_; }
    // A link led to the file.
    bool ThroughLink() const noexcept { return throughLink_; }
    // The file as it was opened.
    const struct stat& Status() const noexcept { return status_; }
    FileIdentity Identity() const { return FileIdentity::Of(status_); }
    bool IsFile(const struct stat& status) const noexcept
    {
        return status.st_dev == status_.st_dev && status.st_ino == status_.st_ino;
    }

    // The name in the folder still holds the file as `expected`, and the
    // name the user gave still leads to that folder and that name.
    [[nodiscard]] bool StillLeadsTo(const FileIdentity& expected) const;

    // A second descriptor of the file for a reader, with its own offset.
    [[nodiscard]] UniqueFd Reopen() const;

    // The name holds `file` now (the run's replacement).
    void Replaced(UniqueFd file, const struct stat& status);

private:
    std::filesystem::path given_;
    std::string shown_;
    bool followFinalLink_;
    UniqueFd folder_;
    struct stat folderStatus_ {};
    std::string name_;
    bool throughLink_ = false;
    UniqueFd file_;
    struct stat status_ {};
};

} // namespace quendrel::fs
