#pragma once

// Where the service keeps uploads while it works on them: a private folder
// (0700, made by mkdtemp) removed with what is in it, and uploads held in
// anonymous files of that folder (O_TMPFILE), which vanish with their last
// descriptor however the request ends. No name a client sends becomes part of
// a path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fs/FileOperations.h"

namespace quendrel::serve {

class PrivateFolder {
public:
    // A new folder "<prefix>XXXXXX" in `parent` (the temporary folder when empty).
    explicit PrivateFolder(const std::string& prefix, const std::filesystem::path& parent = {});
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Removes every entry of `folder`, keeping the folder.
void EmptyFolder(const std::filesystem::path& folder);

class UploadFile {
public:
    explicit UploadFile(const std::filesystem::path& folder);
    ~UploadFile();
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    void Append(std::string_view bytes);
    std::uint64_t Size() const { return size_; }

    // Gives the upload the name `target` (in the same file system), for the
    // cleaning that works on named files. The upload's own descriptor stays.
    void LinkAs(const std::filesystem::path& target) const;

private:
    mutable fs::PrivateFile file_;
    std::uint64_t size_ = 0;
};

} // namespace quendrel::serve
