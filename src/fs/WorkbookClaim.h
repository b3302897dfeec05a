#pragma once

// A workbook, taken hold of by a run before it first reads it: what the run
// may clean, and the file as it was then, as a handle (its folder and the
// file, open). The run reads the workbook through it, and the replacement at
// the end of the run (ReplaceFile) works through it: it checks that nobody
// saved the workbook or re-pointed its name meanwhile, and keeps the backup
// the user asked for.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/UniqueFd.h"
#include "fs/WorkbookHandle.h"
#include "errors/Errors.h"

namespace quendrel::fs {

// Why a workbook may not be cleaned now, as data, so that each language
// tells it in its own words.
struct RefusalReason {
    enum class Kind {
        OpenInLibreOffice, // its lock file ".~lock.NAME#" is beside it
        OpenInExcel,       // its owner file "~$NAME" is beside it
        ReadOnly,          // the user may not write it
    } kind = Kind::ReadOnly;
    std::string holder;   // who has it open, as the lock file says; may be empty
    std::string lockFile; // the lock or owner file's name
    friend bool operator==(const RefusalReason&, const RefusalReason&) = default;
};

// The reason as the end of an English sentence about the workbook ("it is
// open in LibreOffice, by Jane Doe (.~lock.Book.xlsx#)").
[[nodiscard]] std::string Describe(const RefusalReason& reason);

// The workbook may not be cleaned now: another program has it open, or the
// user may not write it. Nothing was changed. `Reason()` reads as the end of
// a sentence about the workbook ("it is open in LibreOffice, by Jane Doe").
class WorkbookRefusedError : public Error {
public:
    WorkbookRefusedError(const std::string& path, RefusalReason refusal);
    const std::string& Path() const noexcept { return path_; }
    const std::string& Reason() const noexcept { return reason_; }
    const RefusalReason& Refusal() const noexcept { return refusal_; }

private:
    std::string path_;
    RefusalReason refusal_;
    std::string reason_;
};

struct ClaimOptions {
    // Clean a workbook open in another program, or one without write
    // permission, all the same.
    bool force = false;
    // Keep the original beside the cleaned workbook: NAME<suffix>, or the
    // next free NAME.~N~ when that is taken (GNU numbered backups).
    std::optional<std::string> backupSuffix = std::nullopt;
    // The cleaned workbook keeps the original's access and modification times.
    bool preserveTimes = false;
};

// Why `path` should not be cleaned now, or nothing: the lock file of
// LibreOffice (".~lock.NAME#") or the owner file of Excel ("~$NAME") beside
// it, or no write permission (for root: no write bit at all).
std::optional<RefusalReason> FindRefusal(const std::filesystem::path& path);
// The same, described in English.
std::optional<std::string> ReasonNotToClean(const std::filesystem::path& path);

// Held for the whole run of one workbook, on the thread that runs it.
class WorkbookClaim {
public:
    // Throws WorkbookRefusedError unless `options.force`. A name that holds
    // no regular file is claimed as absent; the run then finds out for itself.
    explicit WorkbookClaim(const std::filesystem::path& path, ClaimOptions options = {});
    ~WorkbookClaim();
    WorkbookClaim(const WorkbookClaim&) = delete;
    WorkbookClaim& operator=(const WorkbookClaim&) = delete;

    // What the replacement did besides cleaning, for the user: the backups
    // kept (names in the workbook's folder), and how many other names (hard
    // links) of the file were left with the original.
    const std::vector<std::string>& BackupsKept() const noexcept { return backupsKept_; }
    nlink_t OtherNamesKept() const noexcept { return otherNamesKept_; }

    // The claim of this thread's run on the workbook named `path` (as the
    // claim was given it, else on the file `path` leads to now), or null.
    static WorkbookClaim* Of(const std::filesystem::path& path);
    // The claim of this thread's run on the workbook it was given as `path`.
    static WorkbookClaim* Named(const std::filesystem::path& path);

    // For ReplaceFile.
    const std::string& ShownPath() const noexcept { return shown_; }
    const std::optional<FileIdentity>& Identity() const noexcept { return identity_; }
    // The workbook's folder and file; null when it was claimed as absent.
    WorkbookHandle* Handle() noexcept { return handle_ ? &*handle_ : nullptr; }
    const std::optional<std::string>& BackupSuffix() const noexcept { return options_.backupSuffix; }
    bool PreserveTimes() const noexcept { return options_.preserveTimes; }
    // The workbook was replaced: what its name holds now is the run's own.
    // `backupName` is the name in the workbook's folder.
    void Replaced(const FileIdentity& now, std::optional<std::string> backupName, nlink_t otherLinks);
    // The workbook's replacement was handed to a batch's group with its
    // handle, which is the group's from now on; the run may not replace it
    // again.
    [[nodiscard]] WorkbookHandle HandOff(nlink_t otherLinks);
    bool HandedOff() const noexcept { return handedOff_; }

private:
    std::string shown_;
    // The name as given, normalised, for Named().
    std::filesystem::path normalName_;
    ClaimOptions options_;
    std::optional<WorkbookHandle> handle_;
    std::optional<FileIdentity> identity_;
    std::vector<std::string> backupsKept_;
    nlink_t otherNamesKept_ = 0;
    bool handedOff_ = false;
    WorkbookClaim* previous_;
};

// A descriptor for reading the workbook this thread's claim holds under the
// name `path`, with its own offset: what the run reads is the file it will
// replace. Invalid when no claim holds that name.
[[nodiscard]] UniqueFd OpenClaimedWorkbook(const std::filesystem::path& path);

// Who a lock file names, from its first bytes, as printable text (empty when
// it names nobody): a co-worker's file, read with care.
std::string LibreOfficeLockHolder(std::string_view content);
std::string ExcelOwner(std::string_view content);

// Lock and owner files of the spreadsheet programs, which name a workbook
// but are none.
bool IsLockFileName(const std::string& fileName);

} // namespace quendrel::fs
