// SPDX-License-Identifier: GPL-3.0-or-later
#include "walk/WorkbookWalk.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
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

// The workbooks below `folder`, sorted. Each folder that cannot be read goes
// into `unreadable` with the reason.
std::vector<std::string> WorkbooksIn(const stdfs::path& folder, const WalkOptions& options,
                                     std::vector<std::pair<std::string, std::error_code>>& unreadable)
{
    std::vector<std::string> found;
    std::vector<stdfs::path> folders{folder};
    while (!folders.empty()) {
        const stdfs::path current = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        stdfs::directory_iterator it(current, error);
        for (; !error && it != stdfs::directory_iterator(); it.increment(error)) {
            const std::string fileName = it->path().filename().string();
            if ((!options.hidden && IsHidden(fileName)) || Excluded(options, it->path(), folder))
                continue;
            std::error_code statusError;
            const stdfs::file_status status = it->symlink_status(statusError);
            if (stdfs::is_directory(status))
                folders.push_back(it->path());
            else if (stdfs::is_regular_file(status) && IsWorkbookName(fileName) && !fs::IsLockFileName(fileName))
                found.push_back(it->path().string());
        }
        if (error)
            unreadable.emplace_back(current.string(), error);
    }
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
    auto canonicalOf = [](const stdfs::path& absolute) {
        std::error_code error;
        stdfs::path path = stdfs::weakly_canonical(absolute, error);
        return error ? absolute : path;
    };
    auto addAs = [&](const std::string& name, const stdfs::path& absolute, const stdfs::path& canonical) {
        if (seen.insert(canonical.string()).second)
            walked.push_back({name, absolute.string(), NameProblem::None, {}});
    };
    auto add = [&](const std::string& name) {
        const stdfs::path absolute = absoluteOf(name);
        addAs(name, absolute, canonicalOf(absolute));
    };
    auto problem = [&](const std::string& name, NameProblem what, std::error_code error = {}) {
        walked.push_back({name, name, what, error});
    };
    for (const std::string& name : names) {
        std::error_code error;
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
            for (const std::string& found : WorkbooksIn(name, options, unreadable)) {
                const stdfs::path below = stdfs::path(found).lexically_relative(name);
                if (below.empty() || *below.begin() == "..")
                    add(found);
                else
                    addAs(found, (folder / below).lexically_normal(), (canonicalFolder / below).lexically_normal());
            }
            for (const auto& [folderName, folderError] : unreadable)
                problem(folderName, NameProblem::FolderUnreadable, folderError);
        } else if (!stdfs::exists(status)) {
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
    for (std::string name; std::getline(*list, name, separator);) {
        if (!nullSeparated && !name.empty() && name.back() == '\r')
            name.pop_back();
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return std::nullopt;
}

} // namespace quendrel::walk
