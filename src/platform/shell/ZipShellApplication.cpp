#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/kernel/Errors.h"
#include "platform/shell/ShellApplication.h"
#include "platform/shell/ZipPackage.h"

namespace quendrel::shell {

namespace {

std::string SystemReason(int error) { return std::strerror(error); }

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsZipName(const std::string& path)
{
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".zip") == 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Entries taken out of a package whose removal is not yet written. A package
// is known by its file's identity, which a rename keeps and a rewrite
// replaces.
struct PendingRemoval {
    dev_t device = 0;
    ino_t inode = 0;
    std::string lastPath;
    std::vector<std::string> entries;
};

class ShellState {
public:
    explicit ShellState(ShellSettings settings) : settings_(settings) {}

    // Written when the shell object is released. A package that has since
    // been replaced or moved away keeps its entries: nothing is lost.
    ~ShellState()
    {
        for (const PendingRemoval& pending : pending_) {
            try {
                if (IsSameFile(pending.lastPath, pending))
                    RewritePackage(pending.lastPath, pending.entries, std::nullopt);
            } catch (const std::exception&) {
            }
        }
    }
    ShellState(const ShellState&) = delete;
    ShellState& operator=(const ShellState&) = delete;

    const ShellSettings& settings() const { return settings_; }

    std::vector<std::string> PendingEntries(const std::string& packagePath)
    {
        const PendingRemoval* pending = Find(packagePath);
        return pending ? pending->entries : std::vector<std::string>{};
    }

    void AddPending(const std::string& packagePath, const std::string& entryName)
    {
        if (PendingRemoval* pending = Find(packagePath)) {
            pending->entries.push_back(entryName);
            return;
        }
        struct stat info {};
        if (::stat(packagePath.c_str(), &info) != 0)
            throw PlatformError("Cannot find the package " + packagePath + ": " + SystemReason(errno));
        pending_.push_back({info.st_dev, info.st_ino, packagePath, {entryName}});
    }

    bool IsPending(const std::string& packagePath, const std::string& entryName)
    {
        const std::vector<std::string> entries = PendingEntries(packagePath);
        return std::any_of(entries.begin(), entries.end(), [&](const std::string& pending) {
            return strcasecmp(pending.c_str(), entryName.c_str()) == 0;
        });
    }

    // The entry is back as it was: its removal is no longer to be written.
    void DropPending(const std::string& packagePath, const std::string& entryName)
    {
        PendingRemoval* pending = Find(packagePath);
        if (pending == nullptr)
            return;
        std::erase_if(pending->entries,
                      [&](const std::string& name) { return strcasecmp(name.c_str(), entryName.c_str()) == 0; });
        if (pending->entries.empty())
            ClearPending(pending->device, pending->inode);
    }

    void ClearPending(dev_t device, ino_t inode)
    {
        std::erase_if(pending_, [&](const PendingRemoval& p) { return p.device == device && p.inode == inode; });
    }

    std::vector<std::string> VisibleEntries(const std::string& packagePath)
    {
        std::vector<std::string> names = ReadEntryNames(packagePath);
        const std::vector<std::string> removed = PendingEntries(packagePath);
        std::erase_if(names, [&](const std::string& name) {
            return std::find(removed.begin(), removed.end(), name) != removed.end();
        });
        return names;
    }

private:
    static bool IsSameFile(const std::string& path, const PendingRemoval& pending)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && info.st_dev == pending.device && info.st_ino == pending.inode;
    }

    PendingRemoval* Find(const std::string& packagePath)
    {
        struct stat info {};
        if (::stat(packagePath.c_str(), &info) != 0)
            return nullptr;
        for (PendingRemoval& pending : pending_)
            if (pending.device == info.st_dev && pending.inode == info.st_ino) {
                pending.lastPath = packagePath;
                return &pending;
            }
        return nullptr;
    }

    ShellSettings settings_;
    std::vector<PendingRemoval> pending_;
};

using SharedState = std::shared_ptr<ShellState>;

class DiskItems : public FolderItems {
public:
    explicit DiskItems(std::string folder) : folder_(std::move(folder)) {}

    std::optional<FolderItem> Item(const std::string& relativeName) const override
    {
        if (!IsRegularFile(folder_ + "/" + relativeName))
            return std::nullopt;
        return FolderItem{folder_, relativeName, false};
    }

private:
    std::string folder_;
};

class PackageItems : public FolderItems {
public:
    PackageItems(SharedState state, std::string package, std::string inner)
        : state_(std::move(state)), package_(std::move(package)), inner_(std::move(inner))
    {
    }

    std::optional<FolderItem> Item(const std::string& relativeName) const override
    {
        const auto found = FindEntryName(state_->VisibleEntries(package_), inner_ + relativeName);
        if (!found)
            return std::nullopt;
        return FolderItem{package_, *found, true};
    }

private:
    SharedState state_;
    std::string package_;
    std::string inner_;
};

class DiskFolder : public Folder {
public:
    DiskFolder(SharedState state, std::string path) : state_(std::move(state)), path_(std::move(path)) {}

    std::string Self() const override { return path_; }

    std::unique_ptr<FolderItems> items() const override { return std::make_unique<DiskItems>(path_); }

    void movehere(const FolderItem& item) override
    {
        const std::string target = path_ + "/" + BaseName(item.name);
        if (item.inPackage)
            TakeOut(item, target);
        else
            MoveFile(item.Path(), target);
    }

private:
    void TakeOut(const FolderItem& item, const std::string& target)
    {
        const std::vector<std::string> visible = state_->VisibleEntries(item.container);
        if (std::find(visible.begin(), visible.end(), item.name) == visible.end())
            throw PlatformError("The package " + item.container + " no longer holds " + item.name);
        ExtractEntry(item.container, item.name, target, state_->settings().maxInflatedEntrySize);
        state_->AddPending(item.container, item.name);
    }

    static void MoveFile(const std::string& source, const std::string& target)
    {
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            throw PlatformError("Cannot move " + source + " to " + target + ": " + SystemReason(errno));
    }

    SharedState state_;
    std::string path_;
};

class PackageFolder : public Folder {
public:
    PackageFolder(SharedState state, std::string package, std::string inner)
        : state_(std::move(state)), package_(std::move(package)), inner_(std::move(inner))
    {
    }

    std::string Self() const override { return inner_.empty() ? package_ : package_ + "/" + inner_; }

    std::unique_ptr<FolderItems> items() const override
    {
        return std::make_unique<PackageItems>(state_, package_, inner_);
    }

    void movehere(const FolderItem& item) override
    {
        if (item.inPackage)
            throw PlatformError("Cannot move " + item.Path() + " into " + Self() +
                                ": moving entries between packages is not supported");
        const std::string source = item.Path();
        if (!IsRegularFile(source))
            throw PlatformError("Cannot move " + source + " into " + Self() + ": it is not a regular file");

        struct stat package {};
        if (::stat(package_.c_str(), &package) != 0)
            throw PlatformError("Cannot open the package " + package_ + ": " + SystemReason(errno));
        const std::string entryName = inner_ + BaseName(item.name);
        if (state_->IsPending(package_, entryName) && EntryMatchesFile(package_, entryName, source)) {
            // An entry taken out and put back unchanged: the package on disk
            // still holds it as it was, so it is not written at all.
            state_->DropPending(package_, entryName);
        } else {
            // One rewrite writes both the entries taken out before and this one.
            RewritePackage(package_, state_->PendingEntries(package_), AddedEntry{entryName, source});
            state_->ClearPending(package.st_dev, package.st_ino);
        }
        if (::unlink(source.c_str()) != 0)
            throw PlatformError("Put " + source + " into " + Self() + " but cannot remove it: " +
                                SystemReason(errno));
    }

private:
    SharedState state_;
    std::string package_;
    std::string inner_;
};

class ZipShellApplication : public ShellApplication {
public:
    explicit ZipShellApplication(ShellSettings settings) : state_(std::make_shared<ShellState>(settings)) {}

    std::unique_ptr<Folder> Namespace(const std::string& path) override
    {
        const std::string normalized = WithoutTrailingSlashes(path);
        if (normalized.empty())
            return nullptr;
        struct stat info {};
        if (::stat(normalized.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return std::make_unique<DiskFolder>(state_, normalized);
        return PackageNamespace(normalized);
    }

private:
    // The first component of `path` that is a file must be a .zip package;
    // what follows it is a folder inside the package.
    std::unique_ptr<Folder> PackageNamespace(const std::string& path)
    {
        for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
            const std::string prefix = path.substr(0, end);
            struct stat info {};
            if (::stat(prefix.c_str(), &info) != 0)
                return nullptr;
            if (!S_ISDIR(info.st_mode)) {
                if (!S_ISREG(info.st_mode) || !IsZipName(prefix))
                    return nullptr;
                const std::string inner = end == std::string::npos ? "" : path.substr(end + 1) + "/";
                return PackageFolderIfPresent(prefix, inner);
            }
            if (end == std::string::npos)
                return nullptr;
        }
    }

    std::unique_ptr<Folder> PackageFolderIfPresent(const std::string& package, const std::string& inner)
    {
        // Reading the entry names also tells a package that cannot be read.
        const std::vector<std::string> names = ReadEntryNames(package);
        if (!inner.empty() && std::none_of(names.begin(), names.end(),
                                           [&](const std::string& name) { return StartsWithNoCase(name, inner); }))
            return nullptr;
        return std::make_unique<PackageFolder>(state_, package, inner);
    }

    SharedState state_;
};

} // namespace

std::unique_ptr<ShellApplication> CreateZipShellApplication(ShellSettings settings)
{
    return std::make_unique<ZipShellApplication>(settings);
}

void RegisterShellApplication(ShellSettings settings)
{
    ole::ObjectRegistry::Instance().Register(kShellApplicationProgId,
                                             [settings] { return CreateZipShellApplication(settings); });
}

} // namespace quendrel::shell
