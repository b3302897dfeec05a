#pragma once

// The shell's folder namespace ("Shell.Application"): a disk folder, a .zip
// file, or a folder inside one, seen as a folder whose items can be moved.
//
// The real object reads and writes packages itself (ZipPackage). It works in
// a run's view of the disk (fs::RunView, shared with the run's file-system
// object): an entry moved out becomes a file in the view, an entry moved in
// replaces the package's entry in the view, and the disk is untouched until
// Commit, which writes each changed package by one atomic replacement. A
// shell released without Commit has changed nothing on disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ole/AutomationObject.h"

namespace quendrel::fs {
class RunView;
}

namespace quendrel::shell {

inline constexpr const char* kShellApplicationProgId = "Shell.Application";

// No entry is inflated beyond this (a style sheet never comes near it).
inline constexpr std::uint64_t kMaxInflatedEntrySize = std::uint64_t{256} << 20;

// One item of a folder view: a file of a disk folder, or an entry of a
// package.
struct FolderItem {
    // The disk folder, or the package file.
    std::string container;
    // The file's name, or the entry's full name inside the package ("xl/styles.xml").
    std::string name;
    bool inPackage = false;

    std::string Path() const { return container + "/" + name; }
};

class FolderItems {
public:
    virtual ~FolderItems() = default;

    // The item at `relativeName` ("styles.xml", or "xl/styles.xml" from a
    // package's top), or nothing when there is none.
    virtual std::optional<FolderItem> Item(const std::string& relativeName) const = 0;
};

class Folder {
public:
    virtual ~Folder() = default;

    // The viewed path.
    virtual std::string Self() const = 0;

    virtual std::unique_ptr<FolderItems> items() const = 0;

    // Moves `item` into this folder under its own name. Out of a package the
    // entry's file is created here (never over an existing name); into a
    // package the entry is added or replaced (deflated, level 6) and the
    // source file removed; an entry put back unchanged leaves the package as
    // it was. Throws PlatformError naming the paths and the
    // reason; a failed move leaves source and target as they were.
    virtual void movehere(const FolderItem& item) = 0;
};

class ShellApplication : public ole::AutomationObject {
public:
    // A view of `path`: a disk folder, a file ending in ".zip", or a folder
    // inside one ("/data/Book.xlsx.zip/xl/"). Nothing when there is no such
    // folder. Throws PlatformError when a package cannot be read (not a zip,
    // damaged, an encrypted workbook).
    virtual std::unique_ptr<Folder> Namespace(const std::string& path) = 0;

    // Works in `view` from now on (until then in a view of its own).
    virtual void UseView(std::shared_ptr<fs::RunView> view) = 0;
    // Brings every change to disk; throws PlatformError naming the package and
    // the reason, with the disk as it was.
    virtual void Commit() = 0;
};

struct ShellSettings {
    // Entries larger than this, stated or real, are not taken out.
    std::uint64_t maxInflatedEntrySize = kMaxInflatedEntrySize;
};

std::unique_ptr<ShellApplication> CreateZipShellApplication(ShellSettings settings = {});

// Registers the real object under "Shell.Application".
void RegisterShellApplication(ShellSettings settings = {});

} // namespace quendrel::shell
