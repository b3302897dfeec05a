#include "platform/shell/ZipPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <strings.h>

#include "platform/kernel/Errors.h"

namespace quendrel::shell {

namespace {

constexpr zip_int32_t kDeflateLevel = 6;
constexpr size_t kCopyBufferSize = 256 * 1024;

std::string ErrorCodeText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string SystemReason(int error) { return std::strerror(error); }

// The first bytes of a file that libzip did not take for a zip archive tell
// the user more than "Not a zip archive".
std::string NotAZipReason(const std::string& path)
{
    std::array<unsigned char, 8> head{};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto read = file.gcount();
    static constexpr std::array<unsigned char, 8> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (read == 8 && head == kCompoundFile)
        return "it is an OLE compound file, not a zip package: an encrypted (password-protected) workbook is "
               "stored this way; remove its password in the spreadsheet program first";
    if (read >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4)
        return "it is a truncated or damaged zip package (its directory is missing)";
    if (read == 0)
        return "the file is empty, not a zip package";
    return "not a zip package";
}

std::string OpenFailureReason(const std::string& path, int code)
{
    if (code == ZIP_ER_NOZIP)
        return NotAZipReason(path);
    if (code == ZIP_ER_INCONS)
        return "the zip package is damaged or truncated (" + ErrorCodeText(code) + ")";
    return ErrorCodeText(code);
}

// Owns an open archive; discards it (leaving the file untouched) unless
// committed.
class Archive {
public:
    Archive(const std::string& path, int flags) : path_(path)
    {
        int code = 0;
        zip_ = zip_open(path.c_str(), flags, &code);
        if (zip_ == nullptr)
            throw PlatformError("Cannot open the package " + path + ": " + OpenFailureReason(path, code));
    }
    ~Archive()
    {
        if (zip_ != nullptr)
            zip_discard(zip_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    zip_t* get() const { return zip_; }
    const std::string& path() const { return path_; }

    std::string LastError() const { return zip_strerror(zip_); }

    zip_uint64_t IndexOf(const std::string& entryName) const
    {
        const zip_int64_t index = zip_name_locate(zip_, entryName.c_str(), ZIP_FL_ENC_GUESS);
        if (index < 0)
            throw PlatformError("The package " + path_ + " has no entry " + entryName);
        return static_cast<zip_uint64_t>(index);
    }

    // Writes the archive through a temporary file renamed over the package.
    void Commit()
    {
        if (zip_close(zip_) != 0)
            throw PlatformError("Cannot write the package " + path_ + ": " + LastError() +
                                "; the package is unchanged");
        zip_ = nullptr;
    }

private:
    std::string path_;
    zip_t* zip_ = nullptr;
};

class EntryReader {
public:
    EntryReader(const Archive& archive, zip_uint64_t index, const std::string& entryName)
    {
        file_ = zip_fopen_index(archive.get(), index, 0);
        if (file_ == nullptr)
            throw PlatformError("Cannot read " + entryName + " of the package " + archive.path() + ": " +
                                archive.LastError());
    }
    ~EntryReader() { zip_fclose(file_); }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    zip_file_t* get() const { return file_; }

private:
    zip_file_t* file_ = nullptr;
};

// A file created exclusively; removed again unless kept.
class NewFile {
public:
    explicit NewFile(const std::string& path) : path_(path)
    {
        // O_EXCL also refuses a link of that name, dangling or not.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0)
            throw PlatformError("Cannot create " + path + ": " + SystemReason(errno));
    }
    ~NewFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_)
            ::unlink(path_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void Write(const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw PlatformError("Cannot write " + path_ + ": " + SystemReason(errno));
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
    }

    void Keep()
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throw PlatformError("Cannot write " + path_ + ": " + SystemReason(errno));
        kept_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

std::string TooLargeMessage(const std::string& entryName, const std::string& packagePath, std::uint64_t limit)
{
    return "The entry " + entryName + " of the package " + packagePath + " inflates to more than " +
           std::to_string(limit >> 20) + " MiB; it is not taken out";
}

zip_stat_t StatEntry(const Archive& archive, zip_uint64_t index, const std::string& entryName)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0)
        throw PlatformError("Cannot read " + entryName + " of the package " + archive.path() + ": " +
                            archive.LastError());
    return stat;
}

void CheckEntryReadable(const zip_stat_t& stat, const std::string& entryName, const std::string& packagePath,
                        std::uint64_t sizeLimit)
{
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw PlatformError("The entry " + entryName + " of the package " + packagePath +
                            " is encrypted; remove the password first");
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(stat.comp_method, 0))
        throw PlatformError("The entry " + entryName + " of the package " + packagePath +
                            " uses a compression method that is not supported");
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > sizeLimit)
        throw PlatformError(TooLargeMessage(entryName, packagePath, sizeLimit));
}

std::vector<std::string> EntryNamesOf(const Archive& archive)
{
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (name == nullptr)
            throw PlatformError("Cannot read the package " + archive.path() + ": " + archive.LastError());
        names.emplace_back(name);
    }
    return names;
}

} // namespace

std::vector<std::string> ReadEntryNames(const std::string& packagePath)
{
    return EntryNamesOf(Archive(packagePath, ZIP_RDONLY));
}

std::optional<std::string> FindEntryName(const std::vector<std::string>& entryNames, const std::string& name)
{
    for (const std::string& entry : entryNames)
        if (entry == name)
            return entry;
    for (const std::string& entry : entryNames)
        if (strcasecmp(entry.c_str(), name.c_str()) == 0)
            return entry;
    return std::nullopt;
}

void ExtractEntry(const std::string& packagePath, const std::string& entryName, const std::string& targetPath,
                  std::uint64_t sizeLimit)
{
    Archive archive(packagePath, ZIP_RDONLY);
    const zip_uint64_t index = archive.IndexOf(entryName);
    CheckEntryReadable(StatEntry(archive, index, entryName), entryName, packagePath, sizeLimit);

    EntryReader reader(archive, index, entryName);
    NewFile target(targetPath);
    std::vector<char> buffer(kCopyBufferSize);
    std::uint64_t total = 0;
    for (;;) {
        // The stated size may lie: stop as soon as the real one passes the limit.
        const zip_int64_t read = zip_fread(reader.get(), buffer.data(), buffer.size());
        if (read < 0)
            throw PlatformError("Cannot read " + entryName + " of the package " + packagePath + ": " +
                                zip_file_strerror(reader.get()));
        if (read == 0)
            break;
        total += static_cast<std::uint64_t>(read);
        if (total > sizeLimit)
            throw PlatformError(TooLargeMessage(entryName, packagePath, sizeLimit));
        target.Write(buffer.data(), static_cast<size_t>(read));
    }
    target.Keep();
}

bool EntryMatchesFile(const std::string& packagePath, const std::string& entryName, const std::string& sourcePath)
{
    Archive archive(packagePath, ZIP_RDONLY);
    const std::optional<std::string> stored = FindEntryName(EntryNamesOf(archive), entryName);
    if (!stored)
        return false;
    const zip_uint64_t index = archive.IndexOf(*stored);
    const zip_stat_t stat = StatEntry(archive, index, *stored);
    if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_CRC))
        return false;

    // Most put-backs are changed files of another size: no byte need be read.
    struct stat source {};
    if (::stat(sourcePath.c_str(), &source) != 0 || static_cast<std::uint64_t>(source.st_size) != stat.size)
        return false;
    std::FILE* file = std::fopen(sourcePath.c_str(), "rb");
    if (file == nullptr)
        return false;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    std::vector<char> buffer(kCopyBufferSize);
    std::uint64_t size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
        size += read;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(read));
    }
    if (std::ferror(file) || size != stat.size || crc != stat.crc)
        return false;

    // Size and checksum agree: compare the bytes themselves.
    std::rewind(file);
    EntryReader reader(archive, index, *stored);
    std::vector<char> inflated(kCopyBufferSize);
    for (;;) {
        const zip_int64_t got = zip_fread(reader.get(), inflated.data(), inflated.size());
        if (got < 0)
            return false;
        if (got == 0)
            return std::fread(buffer.data(), 1, 1, file) == 0;
        if (std::fread(buffer.data(), 1, static_cast<size_t>(got), file) != static_cast<size_t>(got)
            || std::memcmp(buffer.data(), inflated.data(), static_cast<size_t>(got)) != 0)
            return false;
    }
}

void RewritePackage(const std::string& packagePath, const std::vector<std::string>& removedEntries,
                    const std::optional<AddedEntry>& added)
{
    Archive archive(packagePath, 0);
    const std::vector<std::string> names = EntryNamesOf(archive);
    std::optional<std::string> replaced;
    if (added)
        replaced = FindEntryName(names, added->entryName);

    // A replaced entry is removed and added anew: libzip takes "deflate" on an
    // entry that was deflated already for no change and would then deflate at
    // its own default level (9) instead of ours.
    std::vector<std::string> removals = removedEntries;
    if (replaced && std::find(removals.begin(), removals.end(), *replaced) == removals.end())
        removals.push_back(*replaced);

    size_t remaining = names.size();
    for (const std::string& removed : removals) {
        if (zip_delete(archive.get(), archive.IndexOf(removed)) != 0)
            throw PlatformError("Cannot remove " + removed + " from the package " + packagePath + ": " +
                                archive.LastError());
        --remaining;
    }

    if (added) {
        zip_source_t* source = zip_source_file(archive.get(), added->sourcePath.c_str(), 0, -1);
        if (source == nullptr)
            throw PlatformError("Cannot read " + added->sourcePath + ": " + archive.LastError());
        const std::string name = replaced ? *replaced : added->entryName;
        const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw PlatformError("Cannot put " + added->sourcePath + " into the package " + packagePath + ": " +
                                archive.LastError());
        }
        ++remaining;
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     kDeflateLevel) != 0)
            throw PlatformError("Cannot compress " + added->entryName + ": " + archive.LastError());
    }

    // libzip deletes an archive left without entries; a package is never
    // emptied through the shell.
    if (remaining == 0)
        throw PlatformError("The package " + packagePath + " would be left empty; it is not changed");
    // libzip writes a temporary file beside the package with the package's
    // permissions and renames it over the package; on failure it removes it.
    archive.Commit();
}

} // namespace quendrel::shell
