#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>

#include <map>

#include "fs/FileOperations.h"
#include "fs/RunView.h"
#include "fs/UniqueFd.h"
#include "fs/WorkbookClaim.h"
#include "errors/Errors.h"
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

// What the run did to one package: entries taken out (with the bytes they
// had) and entries put in. Its directory is read once: the disk does not
// change before the run commits.
struct PackageState {
    std::string diskPath;
    std::optional<ZipDirectory> directory;
    // The bytes as taken out, kept to tell an unchanged put-back; dropped
    // once the entry is replaced.
    std::map<std::string, std::shared_ptr<const std::string>> takenOut;
    std::map<std::string, std::shared_ptr<const std::string>> putIn;

    bool Unchanged() const { return takenOut.empty() && putIn.empty(); }

    PackageEdits Edits() const
    {
        PackageEdits edits;
        for (const auto& [name, bytes] : takenOut)
            if (putIn.find(name) == putIn.end())
                edits.removed.push_back(name);
        for (const auto& [name, bytes] : putIn)
            edits.replaced.emplace(name, bytes);
        return edits;
    }
};

fs::UniqueFd OpenPackage(const std::string& diskPath, const std::string& shownPath)
{
    return fs::OpenRegularFile(diskPath, "open the package", shownPath);
}

class ShellState {
public:
    explicit ShellState(ShellSettings settings) : settings_(settings), view_(std::make_shared<fs::RunView>()) {}

    const ShellSettings& settings() const { return settings_; }
    fs::RunView& view() { return *view_; }
    void UseView(std::shared_ptr<fs::RunView> view)
    {
        view_ = std::move(view);
        packages_.clear();
    }

    void Commit()
    {
        view_->Commit();
        packages_.clear();
    }

    // The package shown at `shownPath` (a name in the view).
    PackageState& Package(const std::string& shownPath)
    {
        const fs::RunView::Node node = view_->Look(shownPath);
        if (node.kind != fs::RunView::Node::Kind::OnDisk)
            throw PlatformError("Cannot open the package " + shownPath + ": " + SystemReason(ENOENT));
        auto& state = packages_[node.diskPath];
        if (!state) {
            state = std::make_shared<PackageState>();
            state->diskPath = node.diskPath;
        }
        if (!state->directory) {
            const fs::UniqueFd fd = OpenPackage(node.diskPath, shownPath);
            state->directory = ReadZipDirectory(fd.Get(), shownPath);
        }
        return *state;
    }

    std::vector<std::string> VisibleEntries(const std::string& shownPath)
    {
        const PackageState& package = Package(shownPath);
        std::vector<std::string> names;
        for (const ZipEntry& entry : package.directory->entries)
            if (package.takenOut.find(entry.name) == package.takenOut.end() ||
                package.putIn.find(entry.name) != package.putIn.end())
                names.push_back(entry.name);
        for (const auto& [name, bytes] : package.putIn)
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        return names;
    }

    std::shared_ptr<const std::string> TakeOut(const std::string& shownPath, const std::string& entryName)
    {
        PackageState& package = Package(shownPath);
        const std::vector<std::string> visible = VisibleEntries(shownPath);
        if (std::find(visible.begin(), visible.end(), entryName) == visible.end())
            throw PlatformError("The package " + shownPath + " no longer holds " + entryName);
        std::shared_ptr<const std::string> bytes;
        if (const auto put = package.putIn.find(entryName); put != package.putIn.end()) {
            bytes = put->second;
            package.putIn.erase(put);
        } else {
            const auto entry = std::find_if(package.directory->entries.begin(), package.directory->entries.end(),
                                            [&](const ZipEntry& e) { return e.name == entryName; });
            const fs::UniqueFd fd = OpenPackage(package.diskPath, shownPath);
            bytes = std::make_shared<const std::string>(
                ReadEntry(fd.Get(), *entry, shownPath, settings_.maxInflatedEntrySize));
        }
        package.takenOut[entryName] = bytes;
        Changed(package);
        return bytes;
    }

    void PutIn(const std::string& shownPath, const std::string& entryName, std::shared_ptr<const std::string> bytes)
    {
        PackageState& package = Package(shownPath);
        const std::optional<std::string> stored = FindEntryName(EntryNames(*package.directory), entryName);
        const std::string name = stored ? *stored : entryName;
        const auto taken = package.takenOut.find(name);
        if (taken != package.takenOut.end() && taken->second && *taken->second == *bytes) {
            // Put back unchanged: the package on disk holds it as it was.
            package.takenOut.erase(taken);
            package.putIn.erase(name);
        } else {
            if (taken != package.takenOut.end())
                taken->second.reset();
            package.putIn[name] = std::move(bytes);
        }
        Changed(package);
    }

private:
    void Changed(PackageState& package)
    {
        if (package.Unchanged()) {
            view_->SetRewrite(package.diskPath, {});
            return;
        }
        std::shared_ptr<PackageState> state = packages_[package.diskPath];
        view_->SetRewrite(package.diskPath, [state](int sourceFd, int temporaryFd) {
            const ZipDirectory directory = ReadZipDirectory(sourceFd, state->diskPath);
            WriteEditedPackage(sourceFd, directory, state->Edits(), temporaryFd, state->diskPath);
        });
    }

    ShellSettings settings_;
    std::shared_ptr<fs::RunView> view_;
    std::map<std::string, std::shared_ptr<PackageState>> packages_;
};

using SharedState = std::shared_ptr<ShellState>;

class DiskItems : public FolderItems {
public:
    DiskItems(SharedState state, std::string folder) : state_(std::move(state)), folder_(std::move(folder)) {}

    std::optional<FolderItem> Item(const std::string& relativeName) const override
    {
        if (!state_->view().IsFile(folder_ + "/" + relativeName))
            return std::nullopt;
        return FolderItem{folder_, relativeName, false};
    }

private:
    SharedState state_;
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

    std::unique_ptr<FolderItems> items() const override { return std::make_unique<DiskItems>(state_, path_); }

    void movehere(const FolderItem& item) override
    {
        const std::string target = path_ + "/" + BaseName(item.name);
        if (item.inPackage)
            TakeOut(item, target);
        else
            state_->view().Rename(item.Path(), target);
    }

private:
    void TakeOut(const FolderItem& item, const std::string& target)
    {
        // Never over a file or link of that name, in the view or on disk.
        if (!state_->view().NameIsFree(target))
            throw PlatformError("Cannot create " + target + ": " + SystemReason(EEXIST));
        state_->view().Write(target, state_->TakeOut(item.container, item.name));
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
        if (!state_->view().IsFile(source))
            throw PlatformError("Cannot move " + source + " into " + Self() + ": it is not a regular file");
        fs::RunView::Node node = state_->view().Look(source);
        auto bytes = node.kind == fs::RunView::Node::Kind::InView
                         ? node.content
                         : std::make_shared<const std::string>(state_->view().Read(source));
        state_->PutIn(package_, inner_ + BaseName(item.name), std::move(bytes));
        state_->view().Remove(source);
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

    void UseView(std::shared_ptr<fs::RunView> view) override { state_->UseView(std::move(view)); }

    void Commit() override { state_->Commit(); }

private:
    // The first component of `path` that is a file must be a .zip package;
    // what follows it is a folder inside the package.
    std::unique_ptr<Folder> PackageNamespace(const std::string& path)
    {
        for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
            const std::string prefix = path.substr(0, end);
            struct stat info {};
            const bool folder = ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            if (!folder) {
                if (!state_->view().IsFile(prefix) || !IsZipName(prefix))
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
        const std::vector<std::string> names = state_->VisibleEntries(package);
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
