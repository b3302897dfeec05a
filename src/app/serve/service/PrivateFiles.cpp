#include "app/serve/service/PrivateFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/FileOperations.h"
#include "fs/ReplaceFile.h"
#include "errors/Errors.h"

namespace quendrel::serve {

PrivateFolder::PrivateFolder(const std::string& prefix, const std::filesystem::path& parent)
{
    std::filesystem::path base = parent;
    if (base.empty()) {
        std::error_code error;
        base = std::filesystem::temp_directory_path(error);
        if (error)
            throw PlatformError("No temporary folder: " + error.message());
    }
    path_ = fs::CreatePrivateFolder(base.string(), prefix);
}

PrivateFolder::~PrivateFolder()
{
    try {
        fs::RemoveFolderTree(path_.string());
    } catch (const std::exception&) {
        // What cannot be removed is left in the temporary folder, the system's to clear.
    }
}

void EmptyFolder(const std::filesystem::path& folder)
{
    try {
        fs::EmptyFolder(folder.string());
    } catch (const fs::FileError&) {
        // What cannot be removed goes with the private folder at the end.
    }
}

namespace {

// A full quota or a file-size limit refuses an upload, not the service.
std::string WithoutFileSizeSignal(const std::filesystem::path& folder)
{
    fs::IgnoreFileSizeSignal();
    return folder.string();
}

} // namespace

UploadFile::UploadFile(const std::filesystem::path& folder) : file_(WithoutFileSizeSignal(folder), "upload-") {}

UploadFile::~UploadFile() = default;

void UploadFile::Append(std::string_view bytes)
{
    fs::WriteAll(file_.Fd(), bytes, "the upload");
    size_ += bytes.size();
}

void UploadFile::LinkAs(const std::filesystem::path& target) const { file_.LinkAs(target.string()); }

} // namespace quendrel::serve
