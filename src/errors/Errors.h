#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace quendrel {

// Every way a workbook's run can fail, as the layers throw them. The catalog
// words each kind in each language (text::Said); the detail of the layer that
// failed travels beside the kind, never inside the sentence.
enum class ErrorKind {
    Other,                 // none of the below: the detail says what
    NoSuchFile,            // the name leads nowhere
    IsAFolder,             // a folder named without --recursive
    NotARegularFile,       // a FIFO, a device, a socket named like a workbook
    NotAWorkbook,          // not a workbook of the formats cleaned (a web page, text, an empty file)
    DamagedWorkbook,       // the bytes do not have the structure of their format
    EncryptedWorkbook,     // a password protects it
    TooLarge,              // larger than what is read or written
    UnsupportedWorkbook,   // a form that is not edited (a compression method, an Excel 4.0 book)
    NoBuiltInStyle,        // removing the custom styles would leave no style at all
    NoStylePart,           // a package without a style part: nothing to remove
    ReadOnly,              // the user may not write it (a refusal: --force cleans it)
    OpenInExcel,           // Excel's owner file is beside it (a refusal)
    OpenInLibreOffice,     // LibreOffice's lock file is beside it (a refusal)
    ReadPermissionDenied,  // the system refused to let it (or its folder) be read
    WritePermissionDenied, // the system refused to let its folder (or a backup) be written
    ChangedDuringRun,      // another program saved or re-pointed it meanwhile
    FolderNotSynced,       // cleaned and renamed, but its folder's sync failed
    FailedAfterCleaning,   // cleaned and in place; what followed failed
    NotEnoughMemory,       // an allocation failed
    BeyondMemoryBudget,    // needs more than the whole memory budget
    MemoryBudgetBusy,      // no room in the budget within the wait allowed
    DiskFull,              // no space left, or a quota
    FileTooLarge,          // the new file beyond a file-size limit (ulimit -f, the file system's)
    Interrupted,           // stopped by a signal; what it did was undone
    NotStarted,            // stopped before its turn: nothing read
    CannotReadFolder,      // a folder of a recursive run could not be listed
    ReadFailed,            // the system could not read the file
    WriteFailed,           // the system could not write the new file or rename it
};

// What an error says, as data: what happened, to which file, the layer's own
// words (in English, technical), and for a workbook open elsewhere who holds
// it and through which lock file.
struct ErrorFacts {
    ErrorKind kind = ErrorKind::Other;
    std::string path;
    std::string detail;
    std::string holder;
    std::string lockFile;
};

// Base of every failure that travels to the top of an event handler, where the
// user is told in a message box. what() is the technical text, in English;
// Facts() is what the catalog words in the run's language.
class Error : public std::exception {
public:
    // A failure of no listed kind: the message is the detail.
    explicit Error(const std::string& message) : facts_{ErrorKind::Other, {}, message, {}, {}}, message_(message) {}
    Error(ErrorKind kind, std::string path, std::string detail)
        : facts_{kind, std::move(path), std::move(detail), {}, {}}, message_(facts_.detail)
    {
    }
    // `message` is what() when it says more than the detail alone.
    Error(ErrorFacts facts, std::string message) : facts_(std::move(facts)), message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const ErrorFacts& Facts() const noexcept { return facts_; }

private:
    ErrorFacts facts_;
    std::string message_;
};

// A platform operation that did not do what was asked (a file that cannot be
// opened, an engine that failed). The message names the object and the reason.
class PlatformError : public Error {
public:
    using Error::Error;
};

// A workbook could not be cleaned and was left as it was: the failure of the
// step that stopped it, kept as it was (its kind, its detail), named by the
// workbook's path. what() says it all in one English sentence.
class NotCleanedError : public PlatformError {
public:
    NotCleanedError(const std::string& path, const ErrorFacts& cause)
        : PlatformError(ErrorFacts{cause.kind, path, cause.detail, cause.holder, cause.lockFile},
                        "Could not clean " + path + ": " + cause.detail + "; the workbook was left as it was.")
    {
    }
    const std::string& Path() const noexcept { return Facts().path; }
    const std::string& Detail() const noexcept { return Facts().detail; }
};

// The facts of any exception: a quendrel::Error's own, an allocation that
// failed (NotEnoughMemory), else Other with what() as the detail. `path`
// stands where the error names none.
inline ErrorFacts FactsOf(const std::exception& error, const std::string& path = {})
{
    ErrorFacts facts;
    if (const auto* known = dynamic_cast<const Error*>(&error))
        facts = known->Facts();
    else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        facts.kind = ErrorKind::NotEnoughMemory;
    else
        facts.detail = error.what();
    if (facts.path.empty())
        facts.path = path;
    return facts;
}

} // namespace quendrel
