#pragma once

// What one cleaning run sees of the disk. Renames, new files, rewritten files
// and removals are held here, in memory, and reach the disk only when the run
// commits: a run that fails or is stopped has changed nothing, and the
// workbook's own name holds the original until the one atomic replacement.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quendrel::fs {

class RunView {
public:
    // What a path shows: nothing, a file on disk (perhaps under another name
    // there), or a file that exists only in the view.
    struct Node {
        enum class Kind { Absent, OnDisk, InView } kind = Kind::Absent;
        std::string diskPath;                  // OnDisk: where it is on disk
        std::shared_ptr<const std::string> content; // InView: its bytes
    };

    Node Look(const std::string& path) const;
    bool IsFile(const std::string& path) const { return Look(path).kind != Node::Kind::Absent; }
    // Nothing at all under that name in the view (a link or folder on disk
    // that the view does not hide counts as something).
    bool NameIsFree(const std::string& path) const;
    // The file's bytes, from the view or the disk.
    std::string Read(const std::string& path) const;
    std::uint64_t SizeOf(const std::string& path) const;

    // Renames; fails (FileError) when nothing is at `from` or anything at `to`.
    void Rename(const std::string& from, const std::string& to);
    // A file in the view, new or over what the view showed there.
    void Write(const std::string& path, std::string content);
    void Write(const std::string& path, std::shared_ptr<const std::string> content);
    // The file goes from the view; fails when there is none.
    void Remove(const std::string& path);

    // The disk file at `diskPath` is to be rewritten by `writer` at commit
    // (through ReplaceFile); an empty writer withdraws it.
    void SetRewrite(const std::string& diskPath, std::function<void(int sourceFd, int temporaryFd)> writer);

    // True when committing would change nothing on disk.
    bool Unchanged() const;

    // Brings the view to disk: rewrites (each one atomic), then renames,
    // new files and removals. The view is empty afterwards.
    void Commit();
    // Forgets every change.
    void Discard();

private:
    std::map<std::string, Node> nodes_;
    std::map<std::string, std::function<void(int, int)>> rewrites_;
};

} // namespace quendrel::fs
