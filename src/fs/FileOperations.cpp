/*
 * Puts thin, checked layers over the POSIX file calls, turning a failed call that matters into a
 * FileError built from the errno or from a reason chosen here. Destinations are examined with
 * lstat, so that a symbolic link is seen as itself, and whole-file writes are handed to the create
 * and replace functions of ReplaceFile.h. Moves try the atomic rename first and step down to a
 * hard link, then to a checked rename, as the file system refuses each. Folder trees are emptied
 * through descriptors, one level at a time. Because later calls overwrite errno, it is saved first
 * wherever another call comes before the throw.
 */
#include "fs/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "fs/WorkbookClaim.h"


namespace quendrel::fs {

namespace {

constexpr const char* kNameTaken = "a file or folder of that name already exists";
constexpr const char* kFileNameTaken = "a file of that name already exists";
constexpr const char* kLinkNotWrittenThrough = "it is a symbolic link, which is not written through";

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The path without trailing separators; "/" stays "/".
std::string_view WithoutTrailingSeparators(std::string_view path)
{
    // The size test also covers an empty path, on which back() must not be called.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// The folder a name is made or removed in: "." for a bare name.
std::string FolderOf(const std::string& path)
{
    // For example "/data/in/" is trimmed to "/data/in" and gives "/data"; "/in" has its only slash
    // at 0 and gives "/"; "in" gives ".".
    const std::string_view trimmed = WithoutTrailingSeparators(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? "/" : std::string(trimmed.substr(0, slash));
}

// Move that never replaces the destination, on file systems that know
// neither the no-replace rename nor hard links. Only here is the destination
// checked before the rename, so a name appearing in between can be lost;
// there is no atomic way left.
void RenameAfterCheck(const std::string& from, const std::string& to, const std::string& action)
{
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0)
        throw FileError(action, to, kNameTaken, EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw FileError(action, to, errno);
}

// Without the no-replace rename: a hard link to the new name (which fails
// when it exists), then the old name removed.
void RenameByLink(const std::string& from, const std::string& to, const std::string& action)
{
    // Flags of 0 make linkat link a symbolic link itself rather than its target, so a link is
    // moved as a link here too.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
        const int error = errno;
        // These errors say that no further link can be made, not that the name is taken. EMLINK is
        // among them because a file at its link limit can still be renamed.
        if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK)
            return RenameAfterCheck(from, to, action);
        if (error == EEXIST)
            throw FileError(action, to, kNameTaken, EEXIST);
        throw FileError(action, to, error);
    }
    // When the old name cannot go, the new one is taken back, so that a failed move does not leave
    // the file under both names.
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        throw FileError("remove the old name", from, error);
    }
}

// Works relative to `folderFd`, so that renaming the folder meanwhile does not lead the removal
// elsewhere; `folderPath` only serves the messages. It calls itself for subfolders, and each level
// keeps its folder and its listing open until it is done. The first failure throws, and what was
// removed by then stays removed.
void RemoveFolderContents(int folderFd, const std::string& folderPath)
{
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays usable for the calls below.
    UniqueFd listFd(::dup(folderFd));
    if (!listFd)
        throw FileError("list the folder", folderPath, errno);
    const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listFd.Get()));
    if (!directory)
        throw FileError("list the folder", folderPath, errno);
    listFd.Release(); // the listing owns it now
    // Names first, removal after: removing while reading may skip entries.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    if (errno != 0)
        throw FileError("list the folder", folderPath, errno);

    for (const std::string& name : names) {
        const std::string childPath = folderPath + "/" + name;
        struct stat status {};
        // Without following links, a link to a folder is not taken for a folder: it goes to the
        // plain unlink below and its target is left alone.
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            throw FileError("delete", childPath, errno);
        if (S_ISDIR(status.st_mode)) {
            // O_NOFOLLOW makes this fail if the folder was swapped for a link since the status was
            // read.
            const UniqueFd child(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child)
                throw FileError("open the folder", childPath, errno);
            RemoveFolderContents(child.Get(), childPath);
            if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
                throw FileError("delete the folder", childPath, errno);
        } else if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
            throw FileError("delete", childPath, errno);
        }
    }
}

// Replacing needs only the folder; a file one may not write stays refused
// all the same, as writing into it would be.
void RequireWritableFile(const std::string& path, const std::string& action)
{
    // AT_EACCESS asks for the effective user, as an open would. Errors other than EACCES, a
    // missing file for one, pass here and are left to the step that follows.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        throw FileError(action, path, EACCES);
}

// The folder a new name goes into must be there and writable.
void RequireWritableFolder(const std::string& path, const std::string& action)
{
    if (::faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw FileError(action, path, errno);
}

} // namespace

UniqueFd OpenRegularFile(const std::string& path, const std::string& action, const std::string& shownPath)
{
    const std::string& shown = shownPath.empty() ? path : shownPath;
    // A claimed descriptor is returned as it is, ahead of the open and the checks below.
    if (UniqueFd claimed = OpenClaimedWorkbook(path))
        return claimed;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type is
    // then read from the descriptor, not the path, so the file checked is the file returned.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throw FileError(action, shown, errno);
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0)
        throw FileError(action, shown, errno);
    if (S_ISDIR(status.st_mode))
        throw FileError(action, shown, "it is a folder, not a file", EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileError(ErrorKind::NotARegularFile, action, shown, "it is not a regular file", EINVAL);
    // Non-blocking mode was wanted for the open alone and is cleared before the caller reads.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    const std::string action = "move " + Quoted(from) + " to";
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    struct stat status {};
    // The rename's errno does not say which name was at fault. If `from` cannot be examined the
    // error names it; otherwise the error is about `to`.
    if (::lstat(from.c_str(), &status) != 0)
        throw FileError("move", from, errno);
    switch (error) {
    case EEXIST:
        throw FileError(action, to, kNameTaken, EEXIST);
    // EINVAL also comes from moving a folder into itself, such as "a" to "a/b". That goes through
    // the folder fallback, whose plain rename fails with EINVAL again and reports it. Folders skip
    // the link step since they cannot be hard linked.
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        // The file system does not know the no-replace rename.
        if (S_ISDIR(status.st_mode))
            return RenameAfterCheck(from, to, action);
        return RenameByLink(from, to, action);
    default:
        throw FileError(action, to, error);
    }
}

void CopyFile(const std::string& source, const std::string& destination, bool overwrite)
{
    const UniqueFd input = OpenRegularFile(source, "copy");
    struct stat sourceStatus {};
    if (::fstat(input.Get(), &sourceStatus) != 0)
        throw FileError("copy", source, errno);
    const std::string action = "copy " + Quoted(source) + " to";
    struct stat destinationStatus {};
    const bool replacing = ::lstat(destination.c_str(), &destinationStatus) == 0;
    if (replacing) {
        // Tested before `overwrite`, so a link gets the same refusal with or without it.
        if (S_ISLNK(destinationStatus.st_mode))
            throw FileError(action, destination, kLinkNotWrittenThrough, ELOOP);
        if (!overwrite)
            throw FileError(action, destination, kFileNameTaken, EEXIST);
        if (S_ISDIR(destinationStatus.st_mode))
            throw FileError(action, destination, "it is a folder, not a file", EISDIR);
        if (!S_ISREG(destinationStatus.st_mode))
            throw FileError(ErrorKind::NotARegularFile, action, destination, "it is not a regular file", EINVAL);
        // Equal device and inode mean one file, even when the two paths differ, as with hard
        // links.
        if (destinationStatus.st_dev == sourceStatus.st_dev && destinationStatus.st_ino == sourceStatus.st_ino)
            throw FileError(action, destination, "it is the source file itself", EINVAL);
    }
    // The copy is written whole under a temporary name first: a failure
    // leaves the destination as it was, never a part of the source.
    const auto copy = [&](int temporaryFd) {
        // The size is the one read after opening; bytes appended to the source later are not asked
        // for.
        CopyRange(input.Get(), 0, static_cast<std::uint64_t>(sourceStatus.st_size), temporaryFd, destination);
    };
    try {
        // An existing file goes through ReplaceFile. A new one takes only the permission bits: a
        // source mode of 04755 & 0777 gives 0755, dropping set-user-ID.
        if (replacing)
            ReplaceFile(destination, [&](int, int temporaryFd) { copy(temporaryFd); }, AtLink::Refuse);
        else
            CreateFile(destination, sourceStatus.st_mode & 0777, copy);
    } catch (const WorkbookChangedError&) {
        // Must come before the next handler, which rebuilds what it catches as a plain FileError;
        // this error keeps its own type.
        throw;
    } catch (const FileError& error) {
        // Rethrown so that the message names both source and destination, with the reason and
        // errno kept.
        throw FileError(action, destination, error.Reason(), error.ErrorNumber());
    }
}

void RemoveFile(const std::string& path, bool evenIfReadOnly)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw FileError("delete", path, errno);
    if (S_ISDIR(status.st_mode))
        throw FileError("delete", path, "it is a folder, not a file", EISDIR);
    // unlink looks at the folder's permissions, not the file's, so read-only has to be tested
    // here. Mode 0444 has no S_IWUSR bit and is refused; a link's own mode is not considered.
    if (!evenIfReadOnly && !S_ISLNK(status.st_mode) && (status.st_mode & S_IWUSR) == 0)
        throw FileError("delete", path, "the file is read-only", EACCES);
    if (::unlink(path.c_str()) != 0)
        throw FileError("delete", path, errno);
}

void CreateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST)
            throw FileError("create the folder", path, kNameTaken, EEXIST);
        throw FileError("create the folder", path, errno);
    }
}

std::string CreatePrivateFolder(const std::string& parentFolder, const std::string& namePrefix)
{
    // A separator in the prefix would put the folder somewhere other than directly in
    // `parentFolder`.
    if (namePrefix.find('/') != std::string::npos)
        throw FileError("create a folder named after", namePrefix, "the name contains a separator", EINVAL);
    std::string pattern(WithoutTrailingSeparators(parentFolder));
    if (pattern != "/")
        pattern += '/';
    // mkdtemp needs the six X at the end and overwrites them in place, so `pattern` holds the real
    // path afterwards.
    pattern += namePrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw FileError("create a folder in", parentFolder, errno);
    return pattern;
}

void RemoveFolderTree(const std::string& path)
{
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        const int error = errno;
        struct stat status {};
        // With O_DIRECTORY and O_NOFOLLOW together a link may be reported as ENOTDIR rather than
        // ELOOP, so lstat decides which message fits.
        if (error == ELOOP || (error == ENOTDIR && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)))
            throw FileError("delete the folder", path, "it is a symbolic link, not a folder", ELOOP);
        if (error == ENOTDIR)
            throw FileError("delete the folder", path, "it is not a folder", ENOTDIR);
        throw FileError("delete the folder", path, error);
    }
    RemoveFolderContents(folder.Get(), path);
    // Succeeds only on an empty folder: an entry added since the listing makes it fail rather than
    // be lost.
    if (::rmdir(path.c_str()) != 0)
        throw FileError("delete the folder", path, errno);
}

void EmptyFolder(const std::string& path)
{
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        throw FileError("empty the folder", path, errno);
    RemoveFolderContents(folder.Get(), path);
}

PrivateFile::PrivateFile(const std::string& folder, const std::string& namePrefix)
{
    if (namePrefix.find('/') != std::string::npos)
        throw FileError("create a file named after", namePrefix, "the name contains a separator", EINVAL);
    // O_EXCL is left out because it would forbid giving the anonymous file a name later, as LinkAs
    // does.
    fd_ = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Kernels or file systems without O_TMPFILE answer with one of these; EISDIR comes from a
    // kernel that sees only a folder opened for writing. Other errors are thrown below without
    // trying a named file.
    if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern(WithoutTrailingSeparators(folder));
        pattern += "/" + namePrefix + "XXXXXX";
        fd_ = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
        // Set only once the file exists, since the destructor unlinks whatever name is held here.
        if (fd_)
            namedPath_ = pattern;
    }
    if (!fd_)
        throw FileError("create a file in", folder, errno);
}

PrivateFile::~PrivateFile()
{
    if (!namedPath_.empty())
        ::unlink(namedPath_.c_str());
}

void PrivateFile::LinkAs(const std::string& target)
{
    if (namedPath_.empty()) {
        // An anonymous file has no path to link from, so its /proc entry is used, and
        // AT_SYMLINK_FOLLOW leads from that entry to the open file. linkat fails if `target`
        // exists.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
            throw FileError("name", target, errno);
        return;
    }
    RenameWithoutReplacing(namedPath_, target);
    // Cleared only after the move succeeded: the destructor then leaves the target alone, while
    // after a failure it still removes the temporary name.
    namedPath_.clear();
}

void CheckWholeFileWrite(const std::string& path, bool replace)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // Only ENOENT means the name is free; any other error leaves unknown what is there.
        if (errno != ENOENT)
            throw FileError("create", path, errno);
        return RequireWritableFolder(path, "create");
    }
    if (S_ISLNK(status.st_mode))
        throw FileError("create", path, kLinkNotWrittenThrough, ELOOP);
    if (!replace)
        throw FileError("create", path, kFileNameTaken, EEXIST);
    if (S_ISDIR(status.st_mode))
        throw FileError("create", path, "it is a folder, not a file", EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileError("create", path, "it is not a regular file", EINVAL);
    // Both are needed: the file's own permission is respected, and the replacement is a new name
    // made in the folder.
    RequireWritableFile(path, "create");
    RequireWritableFolder(path, "create");
}

void WriteWholeFile(const std::string& path, std::string_view content, bool replace, AtLink atLink)
{
    struct stat status {};
    // Tries to create whenever nothing is seen at the path, and always without `replace`, so that
    // an existing name is refused by the creation itself and not by an earlier check.
    if (!replace || ::lstat(path.c_str(), &status) != 0) {
        try {
            return CreateFileContents(path, content);
        } catch (const FileError& error) {
            // Made by someone else meanwhile: with `replace`, replaced below.
            if (!replace || error.ErrorNumber() != EEXIST)
                throw;
        }
    }
    // A link to be refused is refused as a link, whatever its target allows.
    const bool refusedLink =
        atLink == AtLink::Refuse && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    // The access check follows links, so for a link about to be refused it would report on the
    // target instead; ReplaceFileContents is left to refuse it.
    if (!refusedLink)
        RequireWritableFile(path, "write");
    ReplaceFileContents(path, content, atLink);
}

} // namespace quendrel::fs
