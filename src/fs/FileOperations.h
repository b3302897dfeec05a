#pragma once

// Creating, renaming, copying and removing files and folders for the
// stand-ins that do so on a user's behalf, and opening a file to read.
// Nothing here writes, truncates or removes anything through a symbolic link:
// a link at the path is acted on itself or refused (or, where the caller asks
// for it, its target replaced whole). Every failure throws FileError, naming
// the path and the system's reason.

#include <string>
#include <string_view>

#include "fs/FileError.h"
#include "fs/ReplaceFile.h"
#include "fs/UniqueFd.h"

namespace quendrel::fs {

// Opens the regular file at `path` (a link there is followed) for reading: the
// workbook this thread's claim opened, when it holds that name. A
// FIFO or a device neither blocks the caller nor is read as a file; a failure
// reads "Cannot <action> "<shownPath>": ..." (`path` when none is given: a
// caller may know the file under another name than the disk's).
[[nodiscard]] UniqueFd OpenRegularFile(const std::string& path, const std::string& action,
                                       const std::string& shownPath = {});

// Renames a file or folder (a link is moved as itself). Never replaces: fails
// (EEXIST) when anything, a dangling link too, is at `to`. Atomic where the
// file system knows the no-replace rename or hard links; elsewhere the
// destination is checked just before a plain rename, the only way left.
void RenameWithoutReplacing(const std::string& from, const std::string& to);

// Copies the regular file `source` (a link there is followed) to
// `destination`: a new file with the source's permission bits (less the
// umask), or with `overwrite` an existing regular file replaced whole
// (ReplaceFile: its own owner, mode and attributes kept, its other hard links
// keep the old bytes). A link at the destination is refused either way, as
// is the source itself. A failure leaves the destination as it was.
void CopyFile(const std::string& source, const std::string& destination, bool overwrite);

// Removes the file, or the link (never its target). A read-only file (no
// write permission for its owner) is removed only `evenIfReadOnly`. Folders
// are refused.
void RemoveFile(const std::string& path, bool evenIfReadOnly);

// A new folder (0777 less the umask); fails when anything is at the path.
void CreateFolder(const std::string& path);
// A new folder in `parentFolder` named `namePrefix` and six random
// characters, created exclusively for its owner only (0700). Its path.
[[nodiscard]] std::string CreatePrivateFolder(const std::string& parentFolder, const std::string& namePrefix);
// Removes the folder and everything in it, read-only files included. Links
// inside are removed, not entered; a link as the folder is refused.
void RemoveFolderTree(const std::string& path);
// The same for what is in the folder, keeping the folder.
void EmptyFolder(const std::string& path);

// A file of one's own that nobody else can reach: an anonymous file in
// `folder` (O_TMPFILE, 0600) that vanishes with its last descriptor, or,
// where the file system has none, a new file "<folder>/<prefix>XXXXXX"
// (0600) whose name the holder removes at its end.
class PrivateFile {
public:
    PrivateFile(const std::string& folder, const std::string& namePrefix);
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    int Fd() const noexcept { return fd_.Get(); }
    // Gives the file the name `target` (a new name in the same file system;
    // nothing may be there). A named file hands its own name over, so that
    // it never has two.
    void LinkAs(const std::string& target);

private:
    UniqueFd fd_;
    std::string namedPath_; // the fallback's name while it has one
};

// For a writer that gathers a file's bytes before writing them whole: fails
// now for what WriteWholeFile would refuse later (a link, a folder or
// anything but a regular file; an existing file without `replace`, or one
// this user may not write; a folder that is missing or not writable).
void CheckWholeFileWrite(const std::string& path, bool replace);
// Makes `content` the whole file at `path`: a new file (0666 less the umask)
// when nothing is there, else, with `replace`, the regular file there
// replaced whole (ReplaceFile, `atLink` saying what a link there gets), unless
// this user may not write it (EACCES). Without `replace` anything at the path
// is an error and stays as it was.
void WriteWholeFile(const std::string& path, std::string_view content, bool replace,
                    AtLink atLink = AtLink::Refuse);

} // namespace quendrel::fs
