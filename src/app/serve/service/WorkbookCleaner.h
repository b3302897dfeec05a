#pragma once

// The one step of the service that cleans: an uploaded workbook in, the
// cleaned workbook and its result out. Everything else (HTTP, limits, the
// page) is the service's own; this seam is what a cleaning core that works on
// bytes will take over.

#include <cstdint>
#include <string>

#include "app/serve/service/CleaningResult.h"
#include "app/serve/service/PrivateFiles.h"
#include "app/serve/service/WorkbookFormat.h"
#include "fs/UniqueFd.h"

namespace quendrel::serve {

struct CleaningRequest {
    std::string clientName; // for the result and messages only
    WorkbookFormat format = WorkbookFormat::Xlsx;
    bool dryRun = false;
    bool compact = false;
    bool mergeFormats = false;
    // The answer carries the names (the JSON result; the header has none).
    bool names = true;
};

struct CleanedWorkbook {
    CleaningResult result;
    // The workbook to send back, read from its start: the cleaned one, or the
    // upload itself when nothing was removed. None in a dry run, a refusal or
    // a failure.
    fs::UniqueFd bytes;
    std::uint64_t size = 0;
};

class WorkbookCleaner {
public:
    virtual ~WorkbookCleaner() = default;
    // Never throws for what the workbook holds: a refusal or a failure is
    // a result. Safe to call from several threads at once.
    virtual CleanedWorkbook Clean(const UploadFile& upload, const CleaningRequest& request) = 0;
};

} // namespace quendrel::serve
