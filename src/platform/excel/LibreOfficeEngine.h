#pragma once

// LibreOffice run headless as the spreadsheet application's engine: one
// conversion per call, each in its own process group, never through a shell.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/excel/ExcelApplication.h"

namespace quendrel::excel {

// A target kind the engine can write: LibreOffice's extension and filter,
// and the bytes a sound result begins with (none: not checked).
struct TargetKind {
    std::string extension;
    std::string filter;
    std::string signature;
};

inline const std::string kZipSignature("PK\x03\x04", 4);
inline const std::string kCompoundFileSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// The kind written for a SaveAs format code, or nothing when the engine
// cannot write it.
std::optional<TargetKind> TargetKindForFormat(int32_t fileFormat);

// The soffice program to run: the setting, else QUENDREL_SOFFICE, else
// "soffice" found on PATH. Throws PlatformError when there is none.
std::filesystem::path FindSofficeProgram(const std::string& setting);

// Whether the file begins with the signature of `kind`.
bool HasSignatureOf(const std::filesystem::path& file, const TargetKind& kind);

class TemporaryFolder;

// One engine for one application instance: a private profile folder (made on
// the first conversion, removed with the engine) so that neither a
// LibreOffice the user has open nor a former run interferes.
class LibreOfficeEngine {
public:
    explicit LibreOfficeEngine(EngineSettings settings);
    ~LibreOfficeEngine();
    LibreOfficeEngine(const LibreOfficeEngine&) = delete;
    LibreOfficeEngine& operator=(const LibreOfficeEngine&) = delete;

    // Converts `source` into `target` of `kind`. The result is written in a
    // private folder, checked, and only then moved over `target`.
    void Convert(const std::filesystem::path& source, const std::filesystem::path& target, const TargetKind& kind);

    // How many conversions this process has started (all engines).
    static int StartedConversions();

private:
    EngineSettings settings_;
    std::unique_ptr<TemporaryFolder> workspace_;
};

} // namespace quendrel::excel
