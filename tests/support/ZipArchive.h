#pragma once

// Zip packages for test fixtures, through libzip: write a package from a list
// of entries, read entries back, replace one.

#include <zip.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quendrel::testing {

// Entry name -> bytes, in the package's order.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// An open archive; discarded unless Commit() wrote it.
class ZipArchive {
public:
    ZipArchive(const std::filesystem::path& path, int flags) : path_(path.string())
    {
        int error = 0;
        archive_ = zip_open(path_.c_str(), flags, &error);
        if (archive_ == nullptr) {
            zip_error_t detail;
            zip_error_init_with_code(&detail, error);
            std::string reason = zip_error_strerror(&detail);
            zip_error_fini(&detail);
            throw std::runtime_error("cannot open the archive " + path_ + ": " + reason);
        }
    }
    ~ZipArchive()
    {
        if (archive_ != nullptr)
            zip_discard(archive_);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Adds or replaces an entry; the archive keeps its own copy of the bytes.
    // `level` 0 leaves the compression to libzip, a negative one stores it.
    void Put(const std::string& name, const std::string& bytes, int level = 0)
    {
        buffers_.push_back(std::make_unique<std::string>(bytes));
        const std::string& kept = *buffers_.back();
        zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
        if (source == nullptr)
            Fail("cannot hold the bytes of " + name);
        PutSource(name, source, level);
    }

    // Adds or replaces an entry read from `source`, which the archive takes over.
    void PutSource(const std::string& name, zip_source_t* source, int level = 0)
    {
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            Fail("cannot add " + name);
        }
        if (level != 0
            && zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index),
                                        level < 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                        static_cast<zip_uint32_t>(level < 0 ? 0 : level)) != 0)
            Fail("cannot set the compression of " + name);
    }

    bool Has(const std::string& name) { return zip_name_locate(archive_, name.c_str(), 0) >= 0; }

    std::string Read(const std::string& name)
    {
        zip_stat_t stat;
        if (zip_stat(archive_, name.c_str(), 0, &stat) != 0)
            Fail("no entry " + name);
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive_, name.c_str(), 0), &zip_fclose);
        if (!file)
            Fail("cannot open " + name);
        std::string bytes(stat.size, '\0');
        if (zip_fread(file.get(), bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
            Fail("cannot read " + name);
        return bytes;
    }

    // Every entry, in the archive's order.
    ZipEntries ReadAll()
    {
        ZipEntries entries;
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const std::string name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0);
            entries.emplace_back(name, Read(name));
        }
        return entries;
    }

    void Commit()
    {
        if (zip_close(archive_) != 0)
            Fail("cannot write");
        archive_ = nullptr;
        buffers_.clear();
    }

private:
    [[noreturn]] void Fail(const std::string& what)
    {
        throw std::runtime_error(path_ + ": " + what + ": " + zip_strerror(archive_));
    }

    std::string path_;
    zip_t* archive_ = nullptr;
    std::vector<std::unique_ptr<std::string>> buffers_;
};

inline void WriteZip(const std::filesystem::path& path, const ZipEntries& entries)
{
    ZipArchive archive(path, ZIP_CREATE | ZIP_TRUNCATE);
    for (const auto& [name, bytes] : entries)
        archive.Put(name, bytes);
    archive.Commit();
}

inline std::string ReadZipEntry(const std::filesystem::path& path, const std::string& name)
{
    ZipArchive archive(path, ZIP_RDONLY);
    return archive.Read(name);
}

// The entry, or nothing when the file is no readable zip or has no such entry.
inline std::optional<std::string> FindZipEntry(const std::filesystem::path& path, const std::string& name)
{
    try {
        ZipArchive archive(path, ZIP_RDONLY);
        if (!archive.Has(name))
            return std::nullopt;
        return archive.Read(name);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

inline ZipEntries ReadZipEntries(const std::filesystem::path& path)
{
    ZipArchive archive(path, ZIP_RDONLY);
    return archive.ReadAll();
}

inline void ReplaceZipEntry(const std::filesystem::path& path, const std::string& name, const std::string& bytes)
{
    ZipArchive archive(path, 0);
    archive.Put(name, bytes);
    archive.Commit();
}

} // namespace quendrel::testing
