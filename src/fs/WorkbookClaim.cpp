#include "fs/WorkbookClaim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "fs/FaultPoints.h"
#include "fs/FileError.h"
#include "fs/UniqueFd.h"
#include "formats/Utf.h"

namespace quendrel::fs {

namespace {

thread_local WorkbookClaim* currentClaim = nullptr;

constexpr std::string_view kLibreOfficeLockPrefix = ".~lock.";
constexpr std::string_view kExcelOwnerPrefix = "~$";

// A lock file is another user's text: only what reads as a name is shown.
std::string PrintableName(std::string_view text)
{
    std::string name;
    for (const char c : text) {
        if (name.size() >= 64)
            break;
        const auto byte = static_cast<unsigned char>(c);
        name += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    while (!name.empty() && name.front() == ' ')
        name.erase(name.begin());
    return name;
}

// The first bytes of a lock file, opened without following a link.
std::string ReadSmallFile(const UniqueFd& fd)
{
    if (!fd)
        return {};
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    std::string bytes(512, '\0');
    const ssize_t length = ::read(fd.Get(), bytes.data(), bytes.size());
    bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return bytes;
}

bool IsFileThere(const std::filesystem::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string ReadSmallFile(const std::filesystem::path& path)
{
    return ReadSmallFile(UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
}

// The same, for `name` in the folder `folderFd`.
std::string ReadSmallFileIn(int folderFd, const std::string& name)
{
    const UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return ReadSmallFile(fd);
}

bool IsFileIn(int folderFd, const std::string& name)
{
    struct stat status {};
    return ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

} // namespace

// ".~lock.Book.xlsx#" holds "full name,login,host,time,profile;".
std::string LibreOfficeLockHolder(std::string_view content)
{
    std::vector<std::string_view> fields;
    std::string_view rest(content);
    for (int i = 0; i < 3; ++i) {
        const auto comma = rest.find(',');
        fields.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    for (const std::string_view field : fields)
        if (std::string name = PrintableName(field); !name.empty())
            return name;
    return {};
}

// "~$Book.xlsx": the user's name as one length byte and 8-bit text, then, at
// 0x36, as a 16-bit length and UTF-16 text.
std::string ExcelOwner(std::string_view content)
{
    if (content.size() >= 0x38) {
        const auto length = static_cast<size_t>(static_cast<unsigned char>(content[0x36]) |
                                                (static_cast<unsigned char>(content[0x37]) << 8));
        if (length > 0 && length <= 54 && 0x38 + 2 * length <= content.size()) {
            std::u16string units;
            for (size_t i = 0; i < length; ++i)
                units.push_back(static_cast<char16_t>(static_cast<unsigned char>(content[0x38 + 2 * i]) |
                                                      (static_cast<unsigned char>(content[0x39 + 2 * i]) << 8)));
            if (std::string name = PrintableName(formats::Utf8FromUtf16(units)); !name.empty())
                return name;
        }
    }
    if (!content.empty()) {
        const auto length = static_cast<size_t>(static_cast<unsigned char>(content[0]));
        if (length > 0 && 1 + length <= content.size())
            return PrintableName(content.substr(1, length));
    }
    return {};
}

namespace {

bool MayWrite(const std::filesystem::path& path)
{
    if (::geteuid() == 0) {
        // Root may write anything: a file without a single write bit was
        // made read-only on purpose.
        struct stat status {};
        return ::stat(path.c_str(), &status) != 0 || (status.st_mode & 0222) != 0;
    }
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

bool MayRead(const std::filesystem::path& path)
{
    if (::geteuid() == 0)
        return true;
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 || errno != EACCES;
}

// The same for `name` in the folder at hand: no second walk of the path.
bool MayReadIn(int folderFd, const std::string& name)
{
    if (::geteuid() == 0)
        return true;
    return ::faccessat(folderFd, name.c_str(), R_OK, AT_EACCESS) == 0 || errno != EACCES;
}

} // namespace

std::string Describe(const RefusalReason& reason)
{
    const std::string byWhom = reason.holder.empty() ? std::string() : ", by " + reason.holder;
    switch (reason.kind) {
    case RefusalReason::Kind::OpenInLibreOffice:
        return "it is open in LibreOffice" + byWhom + " (" + reason.lockFile + ")";
    case RefusalReason::Kind::OpenInExcel:
        return "it is open in Excel" + byWhom + " (" + reason.lockFile + ")";
    case RefusalReason::Kind::ReadOnly:
        break;
    }
    return "it is read-only";
}

WorkbookRefusedError::WorkbookRefusedError(const std::string& path, RefusalReason refusal)
    : Error(ErrorFacts{refusal.kind == RefusalReason::Kind::OpenInExcel         ? ErrorKind::OpenInExcel
                       : refusal.kind == RefusalReason::Kind::OpenInLibreOffice ? ErrorKind::OpenInLibreOffice
                                                                                : ErrorKind::ReadOnly,
                       path, Describe(refusal), refusal.holder, refusal.lockFile},
            "Did not clean \"" + path + "\": " + Describe(refusal) + "; it was left as it was")
    , path_(path)
    , refusal_(std::move(refusal))
    , reason_(Describe(refusal_))
{
}

bool IsLockFileName(const std::string& fileName)
{
    return fileName.rfind(kExcelOwnerPrefix, 0) == 0 ||
           (fileName.rfind(kLibreOfficeLockPrefix, 0) == 0 && !fileName.empty() && fileName.back() == '#');
}

std::optional<std::string> ReasonNotToClean(const std::filesystem::path& path)
{
    if (std::optional<RefusalReason> refusal = FindRefusal(path))
        return Describe(*refusal);
    return std::nullopt;
}

namespace {

// The lock or owner file of the workbook named `workbookName` in a folder,
// found by `isThere` and read by `read`, or nothing.
template <typename IsThere, typename Read>
std::optional<RefusalReason> LockBeside(const std::string& workbookName, IsThere&& isThere, Read&& read)
{
    const std::string libreOffice = std::string(kLibreOfficeLockPrefix) + workbookName + "#";
    if (isThere(libreOffice))
        return RefusalReason{RefusalReason::Kind::OpenInLibreOffice, LibreOfficeLockHolder(read(libreOffice)),
                             libreOffice};
    const std::string excel = std::string(kExcelOwnerPrefix) + workbookName;
    if (isThere(excel))
        return RefusalReason{RefusalReason::Kind::OpenInExcel, ExcelOwner(read(excel)), excel};
    return std::nullopt;
}

// FindRefusal for a workbook opened as `handle` by no link at its end: the
// lock sits beside it, in the folder at hand, under its own name.
std::optional<RefusalReason> FindRefusalOf(const WorkbookHandle& handle)
{
    const int folder = handle.Folder();
    if (std::optional<RefusalReason> lock = LockBeside(
            handle.Name(), [&](const std::string& name) { return IsFileIn(folder, name); },
            [&](const std::string& name) { return ReadSmallFileIn(folder, name); }))
        return lock;
    const bool mayWrite = ::geteuid() == 0
                              ? (handle.Status().st_mode & 0222) != 0
                              : ::faccessat(folder, handle.Name().c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
    if (!mayWrite)
        return RefusalReason{RefusalReason::Kind::ReadOnly, {}, {}};
    return std::nullopt;
}

} // namespace

std::optional<RefusalReason> FindRefusal(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    // The lock sits beside the name the other program opened: the one given,
    // or the target of a link.
    std::vector<std::filesystem::path> folders{path.parent_path()};
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (!error && target.parent_path() != folders.front())
        folders.push_back(target.parent_path());
    std::vector<std::string> names{name};
    if (!error && target.filename() != name)
        names.push_back(target.filename().string());
    for (const auto& folder : folders)
        for (const std::string& workbookName : names)
            if (std::optional<RefusalReason> lock = LockBeside(
                    workbookName, [&](const std::string& lockName) { return IsFileThere(folder / lockName); },
                    [&](const std::string& lockName) { return ReadSmallFile(folder / lockName); }))
                return lock;
    if (!MayWrite(path))
        return RefusalReason{RefusalReason::Kind::ReadOnly, {}, {}};
    return std::nullopt;
}

WorkbookClaim::WorkbookClaim(const std::filesystem::path& path, ClaimOptions options)
    : shown_(path.string()), normalName_(path.lexically_normal()), options_(std::move(options)), previous_(currentClaim)
{
    try {
        handle_.emplace(path, true, shown_);
    } catch (const FileError&) {
        // Missing, or no regular file: the run says so in its own words.
    }
    if (handle_) {
        // No --force makes an unreadable workbook readable: say so, rather
        // than "read-only" or, later, that it could not be read whole.
        if (!(handle_->ThroughLink() ? MayRead(path) : MayReadIn(handle_->Folder(), handle_->Name())))
            throw FileError(ErrorKind::ReadPermissionDenied, "read", shown_, std::strerror(EACCES), EACCES);
        if (!options_.force)
            if (std::optional<RefusalReason> refusal =
                    handle_->ThroughLink() ? FindRefusal(path) : FindRefusalOf(*handle_))
                throw WorkbookRefusedError(shown_, std::move(*refusal));
        identity_ = handle_->Identity();
    }
    ReachReplaceStep(ReplaceStep::Claimed);
    currentClaim = this;
}

WorkbookClaim::~WorkbookClaim() { currentClaim = previous_; }

WorkbookClaim* WorkbookClaim::Named(const std::filesystem::path& path)
{
    const std::filesystem::path name = path.lexically_normal();
    for (WorkbookClaim* claim = currentClaim; claim != nullptr; claim = claim->previous_)
        if ((claim->handle_ || claim->handedOff_) && claim->normalName_ == name)
            return claim;
    return nullptr;
}

WorkbookClaim* WorkbookClaim::Of(const std::filesystem::path& path)
{
    if (WorkbookClaim* claim = Named(path))
        return claim;
    if (currentClaim == nullptr)
        return nullptr;
    // The same workbook under another name, as it is now.
    const Location at = Locate(path, true);
    if (!at.found)
        return nullptr;
    for (WorkbookClaim* claim = currentClaim; claim != nullptr; claim = claim->previous_)
        if (claim->handle_ && claim->handle_->IsFile(at.entry))
            return claim;
    return nullptr;
}

UniqueFd OpenClaimedWorkbook(const std::filesystem::path& path)
{
    WorkbookClaim* const claim = WorkbookClaim::Named(path);
    return claim != nullptr && claim->Handle() != nullptr ? claim->Handle()->Reopen() : UniqueFd();
}

void WorkbookClaim::Replaced(const FileIdentity& now, std::optional<std::string> backupName, nlink_t otherLinks)
{
    identity_ = now;
    if (backupName) {
        backupsKept_.push_back(*backupName);
        // One backup per run: a second replacement would keep the cleaned file.
        options_.backupSuffix.reset();
    }
    otherNamesKept_ = std::max(otherNamesKept_, otherLinks);
}

WorkbookHandle WorkbookClaim::HandOff(nlink_t otherLinks)
{
    WorkbookHandle handle = std::move(*handle_);
    handle_.reset();
    handedOff_ = true;
    otherNamesKept_ = std::max(otherNamesKept_, otherLinks);
    return handle;
}

} // namespace quendrel::fs
