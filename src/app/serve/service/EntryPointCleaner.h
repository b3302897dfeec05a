#pragma once

// The cleaning of quendrel-clean behind the service's seam: each upload is
// given a fixed name with its format's extension in a private work folder,
// cleaned there by the same entry points the command line calls (or counted,
// for a dry run), and read back; the work folder is emptied afterwards.

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app/serve/service/WorkbookCleaner.h"

namespace quendrel::serve {

class EntryPointCleaner : public WorkbookCleaner {
public:
    // Registers the real services and the pop-up that collects the messages
    // of each run; work folders go below `folder` (private to the service).
    explicit EntryPointCleaner(std::filesystem::path folder);
    ~EntryPointCleaner() override;

    CleanedWorkbook Clean(const UploadFile& upload, const CleaningRequest& request) override;

private:
    class WorkFolder;
    std::filesystem::path TakeWorkFolder();
    void GiveBack(std::filesystem::path folder);

    std::filesystem::path folder_;
    struct Registrations;
    std::unique_ptr<Registrations> registrations_;
    // Work folders are reused: as many exist as cleanings ever ran at once,
    // and the cleaning's once-per-folder tidying stays bounded with them.
    std::mutex mutex_;
    std::vector<std::filesystem::path> idle_;
    std::size_t made_ = 0;
};

} // namespace quendrel::serve
