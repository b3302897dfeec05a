/*
 * Resolves a path to a folder descriptor, a last name and the status found there, then keeps that
 * folder and the opened file together as one handle. Locate follows links at the end of the path
 * itself, one hop at a time; the constructor opens what it found and tries again when the two
 * disagree. Later lookups start from the folder kept, while StillLeadsTo also walks the given path
 * anew to notice one that now leads elsewhere.
 */
#include "fs/WorkbookHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "fs/FileError.h"

namespace quendrel::fs {

namespace {

constexpr int kMaxLinkHops = 40;

UniqueFd OpenFolderAt(int at, const std::filesystem::path& folder)
{
    return UniqueFd(::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool IsFolderName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// The text of the link `name` in `folderFd`, or nothing (errno set).
std::optional<std::string> LinkText(int folderFd, const std::string& name)
{
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(folderFd, name.c_str(), text.data(), text.size());
        if (length < 0)
            return std::nullopt;
        // readlinkat cuts a long target without an error, so a full buffer may hold a cut one: a
        // target of 255 bytes fits in 256, one of 256 is read again into 512.
        if (static_cast<size_t>(length) < text.size()) {
            text.resize(static_cast<size_t>(length));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

} // namespace

FileIdentity FileIdentity::Of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept
{
    // Device and inode alone would miss a save in place; the change time also catches one whose
    // modification time was set back.
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

Location Locate(const std::filesystem::path& path, bool followFinalLink)
{
    Location at;
    std::string name = path.filename().string();
    if (IsFolderName(name)) {
        at.error = EISDIR;
        return at;
    }
    at.folder = OpenFolderAt(AT_FDCWD, path.has_parent_path() ? path.parent_path() : ".");
    for (int hops = 0; at.folder; ++hops) {
        at.name = name;
        if (::fstatat(at.folder.Get(), name.c_str(), &at.entry, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (!S_ISLNK(at.entry.st_mode) || !followFinalLink) {
            at.found = true;
            return at;
        }
        // Forty links are followed and the 41st ends in ELOOP, as does a link that points to
        // itself.
        if (hops == kMaxLinkHops) {
            errno = ELOOP;
            break;
        }
        const std::optional<std::string> text = LinkText(at.folder.Get(), name);
        if (!text)
            break;
        const std::filesystem::path target(*text);
        name = target.filename().string();
        if (IsFolderName(name)) {
            errno = EISDIR;
            break;
        }
        at.throughLink = true;
        // A relative target counts from the link's folder, not the working directory; one without
        // a folder part, such as Real.xlsx, stays in it. The assignment closes the old descriptor
        // only after openat has used it.
        if (target.has_parent_path())
            at.folder = OpenFolderAt(target.is_absolute() ? AT_FDCWD : at.folder.Get(), target.parent_path());
    }
    at.error = errno;
    return at;
}

WorkbookHandle::WorkbookHandle(const std::filesystem::path& path, bool followFinalLink, std::string shown)
    : given_(path), shown_(std::move(shown)), followFinalLink_(followFinalLink)
{
    // A name swapped between the look and the open is looked up again, a
    // few times: the file opened is always the one the name held.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Location at = Locate(given_, followFinalLink_);
        if (!at.found)
            throw FileError(at.error == EISDIR ? "replace" : "open", shown_,
                            at.error == EISDIR ? "it is a folder, not a file" : std::string(std::strerror(at.error)),
                            at.error);
        if (S_ISLNK(at.entry.st_mode))
            throw FileError("replace", shown_, "it is a symbolic link, which is not written through", ELOOP);
        if (S_ISDIR(at.entry.st_mode))
            throw FileError("replace", shown_, "it is a folder, not a file", EISDIR);
        if (!S_ISREG(at.entry.st_mode))
            throw FileError("replace", shown_, "it is not a regular file", EINVAL);
        // O_NOFOLLOW turns a link swapped in since Locate into ELOOP and another try; O_NONBLOCK
        // keeps the open from waiting on a FIFO swapped in.
        UniqueFd file(::openat(at.folder.Get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file) {
            if (errno == ELOOP)
                continue;
            throw FileError("open", shown_, errno);
        }
        if (::fstat(file.Get(), &status_) != 0 || ::fstat(at.folder.Get(), &folderStatus_) != 0)
            throw FileError("open", shown_, errno);
        // Size and times are left out: a write in place since the look is no swap, and status_
        // already holds the newer facts.
        if (status_.st_dev != at.entry.st_dev || status_.st_ino != at.entry.st_ino)
            continue;
        const int flags = ::fcntl(file.Get(), F_GETFL);
        if (flags >= 0)
            ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK);
        folder_ = std::move(at.folder);
        name_ = std::move(at.name);
        throughLink_ = at.throughLink;
        file_ = std::move(file);
        return;
    }
    throw FileError("open", shown_, "it was replaced again and again while it was being opened", EAGAIN);
}

bool WorkbookHandle::StillLeadsTo(const FileIdentity& expected) const
{
    struct stat inFolder {};
    if (::fstatat(folder_.Get(), name_.c_str(), &inFolder, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(FileIdentity::Of(inFolder) == expected))
        return false;
    // The folder kept may still hold the file after a link in the given path was pointed
    // elsewhere, so the path must again end in that folder, under that name. The folder is matched
    // by device and inode only, as files made in it change its times.
    const Location now = Locate(given_, followFinalLink_);
    struct stat folderNow {};
    return now.found && now.name == name_ && ::fstat(now.folder.Get(), &folderNow) == 0 &&
           folderNow.st_dev == folderStatus_.st_dev && folderNow.st_ino == folderStatus_.st_ino &&
           FileIdentity::Of(now.entry) == expected;
}

UniqueFd WorkbookHandle::Reopen() const
{
    // Opened anew, the same file gets an offset of its own: by its name in
    // the folder while that still holds it (one step, no link followed),
    // else through /proc. A duplicate shares this one's offset, which
    // readers at offsets do not mind.
    struct stat status {};
    if (UniqueFd fd(::openat(folder_.Get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        fd && ::fstat(fd.Get(), &status) == 0 && IsFile(status)) {
        const int flags = ::fcntl(fd.Get(), F_GETFL);
        if (flags >= 0)
            ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    // A file whose name was removed or taken over is still reached through its open descriptor.
    // O_NOFOLLOW would fail here, since the /proc entry is itself a link.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.Get());
    UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd && ::fstat(fd.Get(), &status) == 0 && IsFile(status))
        return fd;
    return UniqueFd(::fcntl(file_.Get(), F_DUPFD_CLOEXEC, 0));
}

void WorkbookHandle::Replaced(UniqueFd file, const struct stat& status)
{
    // The move closes the descriptor of the old file; folder_ and name_ stay as they were.
    file_ = std::move(file);
    status_ = status;
}

} // namespace quendrel::fs
