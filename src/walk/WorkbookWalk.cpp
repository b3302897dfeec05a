// SPDX-License-Identifier: GPL-3.0-or-later
#include "walk/WorkbookWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "cleaning/WorkbookJob.h"
#include "fs/WorkbookClaim.h"

namespace quendrel::walk {

namespace {

namespace stdfs = std::filesystem;

bool IsHidden(const std::string& fileName) { return !fileName.empty() && fileName[0] == '.'; }

bool Excluded(const WalkOptions& options, const stdfs::path& entry, const stdfs::path& folder)
{
    if (options.excludes.empty())
        return false;
    const stdfs::path relative = entry.lexically_relative(folder);
    const std::string name = relative.filename().string();
    const std::string path = relative.generic_string();
    for (const std::string& glob : options.excludes) {
        const bool byPath = glob.find('/') != std::string::npos;
        if (::fnmatch(glob.c_str(), byPath ? path.c_str() : name.c_str(), byPath ? FNM_PATHNAME : 0) == 0)
            return true;
    }
    return false;
}

// A folder's stream of entries, closed when it goes.
struct FolderStream {
    DIR* stream;
    ~FolderStream() { ::closedir(stream); }
};

// The workbooks below `folder`, sorted. Each folder that cannot be read goes
// into `unreadable` with the reason. Read with readdir rather than
// std::filesystem::directory_iterator, whose step ends the program when an
// allocation fails in it; here that is a std::bad_alloc like any other.
std::vector<std::string> WorkbooksIn(const stdfs::path& folder, const WalkOptions& options,
                                     std::vector<std::pair<std::string, std::error_code>>& unreadable)
{
    std::vector<std::string> found;
    // Folders still to read, used as a stack instead of recursion. The order of visiting does not
    // show in the result, which is sorted at the end.
    std::vector<stdfs::path> folders{folder};
    while (!folders.empty()) {
        const stdfs::path current = std::move(folders.back());
        folders.pop_back();
        DIR* const stream = ::opendir(current.c_str());
        if (stream == nullptr) {
            // errno is read at once, before another call can overwrite it.
            const std::error_code error(errno, std::system_category());
            unreadable.emplace_back(current.string(), error);
            continue;
        }
        const FolderStream owned{stream};
        for (;;) {
            // readdir returns null both at the end and on failure, and errno alone tells them
            // apart. It is cleared before each call because the loop's body makes calls that may
            // set it.
            errno = 0;
            const dirent* const entry = ::readdir(stream);
            if (entry == nullptr) {
                if (const int error = errno; error != 0)
                    unreadable.emplace_back(current.string(), std::error_code(error, std::system_category()));
                break;
            }
            const std::string fileName = entry->d_name;
            if (fileName == "." || fileName == "..")
                continue;
            const stdfs::path path = current / fileName;
            if ((!options.hidden && IsHidden(fileName)) || Excluded(options, path, folder))
                continue;
            // The entry itself: a link is not followed.
            unsigned char type = entry->d_type;
            // Some file systems report no type. The lookup does not follow links either, so a link
            // stays left out; if the lookup fails the type remains unknown and the entry is
            // skipped.
            if (type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(::dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR)
                folders.push_back(path);
            else if (type == DT_REG && IsWorkbookName(fileName) && !fs::IsLockFileName(fileName))
                found.push_back(path.string());
        }
    }
    // readdir gives no useful order. Whole paths are compared byte by byte, so capitals come
    // before small letters.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

std::vector<WalkedName> WalkNames(const std::vector<std::string>& names, const WalkOptions& options)
{
    std::vector<WalkedName> walked;
    // By where each really is: a hash set, for batches of many thousands.
    std::unordered_set<std::string> seen;
    auto absoluteOf = [](const std::string& name) {
        std::error_code error;
        const stdfs::path absolute = stdfs::absolute(name, error);
        if (error)
            throw std::bad_alloc();
        return absolute.lexically_normal();
    };
    // Where the path cannot be resolved, the absolute one stands in: the workbook is still walked,
    // though another route to it may then count as a second one.
    auto canonicalOf = [](const stdfs::path& absolute) {
        std::error_code error;
        stdfs::path path = stdfs::weakly_canonical(absolute, error);
        return error ? absolute : path;
    };
    // The first name for a file wins. "Book.xlsx" and "./Book.xlsx" have one canonical path, so
    // the second insert fails and adds nothing.
    auto addAs = [&](const std::string& name, const stdfs::path& absolute, const stdfs::path& canonical) {
        if (seen.insert(canonical.string()).second)
            walked.push_back({name, absolute.string(), NameProblem::None, {}});
    };
    auto add = [&](const std::string& name) {
        const stdfs::path absolute = absoluteOf(name);
        addAs(name, absolute, canonicalOf(absolute));
    };
    // Problems do not go through `seen`: a missing name given twice is reported twice.
    auto problem = [&](const std::string& name, NameProblem what, std::error_code error = {}) {
        walked.push_back({name, name, what, error});
    };
    for (const std::string& name : names) {
        std::error_code error;
        // status() follows links, so a link that was named counts as its target. This overload
        // reports failure through `error` instead of throwing.
        const stdfs::file_status status = stdfs::status(name, error);
        if (stdfs::is_directory(status)) {
            if (!options.recursive) {
                problem(name, NameProblem::Folder);
                continue;
            }
            std::vector<std::pair<std::string, std::error_code>> unreadable;
            // The walk follows no link: below the folder, a name is its own
            // canonical path, the folder's resolved once.
            const stdfs::path folder = absoluteOf(name);
            const stdfs::path canonicalFolder = canonicalOf(folder);
            // The whole walk runs as the loop's range is evaluated, which also fills `unreadable`;
            // its problems therefore come after the folder's workbooks.
            for (const std::string& found : WorkbooksIn(name, options, unreadable)) {
                const stdfs::path below = stdfs::path(found).lexically_relative(name);
                // Without a plain path below the folder, the workbook is resolved by itself.
                // Otherwise the folder's two resolved forms are reused: from /w,
                // "more/deeper/Deep.xlsx" below "more" becomes /w/more/deeper/Deep.xlsx with no
                // further lookup.
                if (below.empty() || *below.begin() == "..")
                    add(found);
                else
                    addAs(found, (folder / below).lexically_normal(), (canonicalFolder / below).lexically_normal());
            }
            for (const auto& [folderName, folderError] : unreadable)
                problem(folderName, NameProblem::FolderUnreadable, folderError);
        } else if (!stdfs::exists(status)) {
            // An absent name sets an error too; that one means Missing, while others, such as a
            // denied folder, keep their reason.
            if (error && error != std::errc::no_such_file_or_directory)
                problem(name, NameProblem::Unreadable, error);
            else
                problem(name, NameProblem::Missing);
        } else if (!IsWorkbookName(name)) {
            problem(name, NameProblem::NotAWorkbook);
        } else {
            add(name);
        }
    }
    return walked;
}

std::optional<std::string> ReadNameList(const std::string& source, std::istream& in, bool nullSeparated,
                                        std::vector<std::string>& names)
{
    std::ifstream file;
    std::istream* list = &in;
    if (source != "-") {
        file.open(source, std::ios::binary);
        if (!file)
            return std::string(std::strerror(errno));
        list = &file;
    }
    const char separator = nullSeparated ? '\0' : '\n';
    // A last name without a separator after it is still read.
    for (std::string name; std::getline(*list, name, separator);) {
        // In a NUL-separated list a trailing CR belongs to the name and stays. In a line list
        // "Book.xlsx\r" becomes "Book.xlsx", and a line of CR alone ends up empty and is skipped.
        if (!nullSeparated && !name.empty() && name.back() == '\r')
            name.pop_back();
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return std::nullopt;
}

} // namespace quendrel::walk
