#pragma once

// The scripting file-system object ("Scripting.FileSystemObject") over the
// machine's POSIX paths. Every operation is synchronous: when it returns its
// effect has taken place. Every failure throws FileSystemError, whose message
// names the path and the system's reason. What reaches the disk is done by
// quendrel::fs (FileOperations.h, ReplaceFile.h); this is the callers' face.
//
// Text is bytes: std::string holds the file's bytes one for one, nothing is
// transcoded, no byte-order mark is added or dropped, no line end is added.
//
// Symbolic links: a link is followed only where reading or testing through it
// is what the caller asked (FileExists, FolderExists, GetFile, OpenTextFile,
// the source of CopyFile). Nothing is ever written, truncated or deleted
// through a link: CreateTextFile and CopyFile refuse a link at the target,
// DeleteFile and MoveFile act on the link itself, DeleteFolder removes links
// inside the folder without entering them and refuses a link as the folder.
//
// A run's view (fs::RunView): while one is in use, FileExists, GetFile,
// MoveFile, DeleteFile, OpenTextFile and CreateTextFile act on the view and
// the disk is untouched until the run commits; the other operations act on
// the disk as always.
//
// The methods are virtual so that tests can put a double in place that fails
// one chosen operation; the base class is the real object.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fs/FileError.h"
#include "fs/UniqueFd.h"
#include "platform/ole/AutomationObject.h"

namespace quendrel::fs {
class RunView;
}

namespace quendrel::scripting {

inline constexpr const char* kFileSystemObjectProgId = "Scripting.FileSystemObject";

// A failed file-system operation: the file layer's own error. what() reads
// "Cannot <action> "<path>": <system's reason>"; ErrorNumber() is the errno
// value behind it (ENOENT, EEXIST, ...).
using FileSystemError = fs::FileError;

// What GetFile answers: the file as found when it was asked for.
class File {
public:
    File(std::string path, std::string name, std::uint64_t size);

    // The last component of the path, as the directory stores it.
    const std::string& Name() const noexcept { return name_; }
    const std::string& Path() const noexcept { return path_; }
    // Size in bytes (of the link's target when the path is a link).
    std::uint64_t Size() const noexcept { return size_; }

private:
    std::string path_;
    std::string name_;
    std::uint64_t size_;
};

// An open file, for reading (OpenTextFile) or for writing (CreateTextFile).
// A stream for writing gathers the bytes and hands them on whole when it is
// closed. Destroying the stream closes it quietly; Close reports a failure.
class TextStream {
public:
    enum class Mode { Read, Write };

    // Reading a file on disk.
    TextStream(fs::UniqueFd file, std::string path);
    // Reading bytes in memory (a file of a run's view).
    TextStream(std::shared_ptr<const std::string> content, std::string path);
    // Writing: what was written goes to `closing` when the stream is closed.
    TextStream(std::string path, std::function<void(std::string)> closing);
    ~TextStream();
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    // The rest of the file, every byte as it is stored.
    std::string ReadAll();
    // The same, shared rather than copied where the bytes are in memory.
    std::shared_ptr<const std::string> ReadAllShared();
    // Writes all of `bytes` as they are.
    void Write(std::string_view bytes);
    // The same, taking the bytes over where they stay in memory.
    void WriteMoved(std::string&& bytes);
    void Close();

    // Size of the open file now, so a reader can refuse a file that is too
    // large before reading it.
    std::uint64_t SizeInBytes() const;

private:
    void RequireOpen(Mode mode, const char* action) const;

    fs::UniqueFd file_;
    std::string path_;
    Mode mode_;
    bool inMemory_ = false;
    std::shared_ptr<const std::string> memoryContent_;
    size_t memoryPosition_ = 0;
    std::string written_;
    std::function<void(std::string)> closing_;
};

class FileSystemObject : public ole::AutomationObject {
public:
    // Works in `view` from now on; nothing: on the disk directly.
    void UseView(std::shared_ptr<fs::RunView> view) { view_ = std::move(view); }
    const std::shared_ptr<fs::RunView>& View() const { return view_; }

    // True when a regular file is at the path (a link to one counts).
    virtual bool FileExists(const std::string& path);
    // True when a folder is at the path (a link to one counts).
    virtual bool FolderExists(const std::string& path);

    // Throws when no regular file is at the path.
    virtual File GetFile(const std::string& path);

    // Text operations on the path alone; nothing on disk is consulted.
    // "/data/Book.xlsx" -> "/data", "/Book.xlsx" -> "/", "Book.xlsx" -> "".
    virtual std::string GetParentFolderName(const std::string& path);
    // Text after the last dot of the last component, without the dot;
    // empty when there is none. "/data/Book.xlsx" -> "xlsx".
    virtual std::string GetExtensionName(const std::string& path);
    // The full path: relative paths are taken from the working folder, "."
    // and ".." components and repeated separators are resolved as text (links
    // are not resolved), no trailing separator except for "/".
    virtual std::string GetAbsolutePathName(const std::string& path);

    // Renames a file or folder (a link is moved as itself). Fails when the
    // destination exists, atomically: the destination is never replaced.
    virtual void MoveFile(const std::string& source, const std::string& destination);
    // Copies a file's bytes and permission bits to a new file. With
    // overwrite false an existing destination is an error; with overwrite
    // true an existing regular file is replaced whole (keeping its own
    // permissions). A link at the destination is refused either way. A
    // failed copy leaves the destination as it was.
    virtual void CopyFile(const std::string& source, const std::string& destination, bool overwrite = true);
    // Removes the file (or the link, never its target). A read-only file
    // (no write permission for its owner) is removed only with force.
    // Folders are refused; the path is taken literally (no wildcards).
    virtual void DeleteFile(const std::string& path, bool force = false);

    // A new folder; fails when anything exists at the path.
    virtual void CreateFolder(const std::string& path);
    // A new folder inside `parentFolder`, named `namePrefix` and six random
    // characters, created exclusively with permissions for its owner only.
    // Returns its full path.
    virtual std::string CreatePrivateFolder(const std::string& parentFolder, const std::string& namePrefix);
    // Removes the folder and everything in it, read-only files included.
    // Links inside are removed, not entered; a link as the folder is refused.
    virtual void DeleteFolder(const std::string& path);

    // Opens an existing regular file for reading.
    virtual std::unique_ptr<TextStream> OpenTextFile(const std::string& path);
    // Opens a file for writing, from empty. What is written reaches the disk
    // whole when the stream is closed, as a new file (permissions 0666 less
    // the umask) or, with overwrite, in place of an existing regular file,
    // atomically: until then the name holds the old content, and other hard
    // links of the old file keep it; the file's owner, mode and attributes
    // stay. Without overwrite an existing file is an error. A link at the
    // path is refused (never written through), as is anything but a file and
    // a file this user may not write; these are refused when the stream is
    // opened.
    virtual std::unique_ptr<TextStream> CreateTextFile(const std::string& path, bool overwrite = true);

private:
    std::shared_ptr<fs::RunView> view_;
};

// Registers the real object under kFileSystemObjectProgId.
void RegisterFileSystemObject();

} // namespace quendrel::scripting
