/*
 * Overlays pending changes on the disk through two maps: nodes_, keyed by the name a path has in
 * the view, and rewrites_, keyed by the name a file has on disk. Lookups ask nodes_ first and fall
 * back to the disk, so a path without an entry shows whatever is there now. The changing methods
 * only edit the maps; Commit() plays them out on disk and Discard() drops them. A pending rewrite
 * does not show in Read() or SizeOf(), which still give the bytes on disk.
 */
#include "fs/RunView.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include "fs/FileError.h"
#include "fs/FileOperations.h"
#include "fs/ReplaceFile.h"
#include "fs/UniqueFd.h"

namespace quendrel::fs {

namespace {

bool IsRegularOnDisk(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

RunView::Node RunView::Look(const std::string& path) const
{
    // An Absent entry also ends the search here, which is how a removed or renamed file stays
    // hidden while it is still on disk.
    if (const auto found = nodes_.find(path); found != nodes_.end())
        return found->second;
    if (IsRegularOnDisk(path))
        return {Node::Kind::OnDisk, path, nullptr};
    return {};
}

bool RunView::NameIsFree(const std::string& path) const
{
    if (const auto found = nodes_.find(path); found != nodes_.end())
        return found->second.kind == Node::Kind::Absent;
    // lstat does not follow links, so a dangling link occupies its name although Look() shows
    // Absent for it.
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0;
}

std::string RunView::Read(const std::string& path) const
{
    const Node node = Look(path);
    if (node.kind == Node::Kind::InView)
        return *node.content;
    if (node.kind == Node::Kind::Absent)
        throw FileError("read", path, ENOENT);
    UniqueFd fd(::open(node.diskPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw FileError("read", path, errno);
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("read", path, errno);
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

std::uint64_t RunView::SizeOf(const std::string& path) const
{
    const Node node = Look(path);
    if (node.kind == Node::Kind::InView)
        return node.content->size();
    struct stat status {};
    // An absent node short-circuits before stat, so errno would be stale and ENOENT is given
    // instead.
    if (node.kind == Node::Kind::Absent || ::stat(node.diskPath.c_str(), &status) != 0)
        throw FileError("read the size of", path, node.kind == Node::Kind::Absent ? ENOENT : errno);
    return static_cast<std::uint64_t>(status.st_size);
}

void RunView::Rename(const std::string& from, const std::string& to)
{
    const Node node = Look(from);
    if (node.kind == Node::Kind::Absent)
        throw FileError("move", from, ENOENT);
    struct stat status {};
    if (!NameIsFree(to))
        throw FileError("move \"" + from + "\" to", to, "a file or folder of that name already exists", EEXIST);
    if (::lstat(from.c_str(), &status) == 0)
        nodes_[from] = {}; // hidden from the view, still on disk
    else
        nodes_.erase(from);
    // From an empty view, moving a to b records a as Absent and b as OnDisk with disk path a.
    // Moving b back erases both entries, and Unchanged() is true again.
    if (node.kind == Node::Kind::OnDisk && node.diskPath == to)
        nodes_.erase(to); // back under its own name
    else
        nodes_[to] = node;
}

void RunView::Write(const std::string& path, std::string content)
{
    Write(path, std::make_shared<const std::string>(std::move(content)));
}

// The content must not be null: Read(), SizeOf() and Commit() dereference it unchecked.
void RunView::Write(const std::string& path, std::shared_ptr<const std::string> content)
{
    nodes_[path] = {Node::Kind::InView, {}, std::move(content)};
}

void RunView::Remove(const std::string& path)
{
    if (Look(path).kind == Node::Kind::Absent)
        throw FileError("delete", path, ENOENT);
    // An Absent entry is needed only to hide something on disk; a file that existed just in the
    // view leaves no trace.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0)
        nodes_[path] = {};
    else
        nodes_.erase(path);
}

void RunView::SetRewrite(const std::string& diskPath, std::function<void(int, int)> writer)
{
    if (writer)
        rewrites_[diskPath] = std::move(writer);
    else
        rewrites_.erase(diskPath);
}

bool RunView::Unchanged() const { return nodes_.empty() && rewrites_.empty(); }

void RunView::Commit()
{
    // Rewrites go first because their keys are disk names, which the renames below change.
    for (const auto& [diskPath, writer] : rewrites_)
        ReplaceFile(diskPath, writer);
    rewrites_.clear();
    // Renames first, so that a name they free can take a new file.
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->second.kind == Node::Kind::OnDisk) {
            RenameWithoutReplacing(it->second.diskPath, it->first);
            nodes_.erase(it->second.diskPath);
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (it->second.kind == Node::Kind::InView) {
            // Over a file still on disk, one atomic replacement: the name
            // never holds nothing.
            WriteWholeFile(it->first, *it->second.content, true);
        } else if (::unlink(it->first.c_str()) != 0 && errno != ENOENT) {
            throw FileError("delete", it->first, errno);
        }
        // Each entry goes once its step is done, so after a throw the failed one and those behind
        // it remain.
        it = nodes_.erase(it);
    }
}

void RunView::Discard()
{
    nodes_.clear();
    rewrites_.clear();
}

} // namespace quendrel::fs
