// The compound-file reader on any bytes: it may refuse, never crash. A file it
// accepts reads whole, and shortening its largest stream gives a file that
// reads back with that stream shortened and every other stream as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/CompoundFile.h"

using quendrel::formats::CompoundFile;
using quendrel::formats::CompoundFileEntry;
using quendrel::formats::EntryType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.replace(0, std::min<std::size_t>(8, bytes.size()), quendrel::formats::kCompoundFileSignature.substr(0, std::min<std::size_t>(8, bytes.size())));
    try {
        const CompoundFile file(bytes);
        const CompoundFileEntry* largest = nullptr;
        for (const CompoundFileEntry& entry : file.Entries()) {
            if (entry.type != EntryType::Stream)
                continue;
            if (file.ReadStream(entry).size() != entry.size)
                std::abort();
            if (largest == nullptr || entry.size > largest->size)
                largest = &entry;
        }
        if (largest == nullptr)
            return 0;
        const std::string content = file.ReadStream(*largest);
        std::size_t shorter = content.size() / 2;
        if (content.size() >= quendrel::formats::kMiniStreamCutoff)
            shorter = std::max<std::size_t>(shorter, quendrel::formats::kMiniStreamCutoff);
        const CompoundFile changed(file.WithStreamShortened(*largest, content.substr(0, shorter)));
        for (const CompoundFileEntry& entry : file.Entries()) {
            if (entry.type != EntryType::Stream)
                continue;
            const std::string expected = entry.id == largest->id ? content.substr(0, shorter) : file.ReadStream(entry);
            const auto again = changed.FindChild(entry.name, entry.parent);
            if (!again || changed.ReadStream(*again) != expected)
                std::abort();
        }
    } catch (const quendrel::formats::FormatError&) {
        // refused: the expected outcome for most inputs
    }
    return 0;
}
