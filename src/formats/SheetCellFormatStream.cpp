// The chunked reader of a sheet's cell-format references, and the set of
// positions it collects into.
#include <algorithm>
#include <cstring>
#include <optional>

#include "formats/FormatError.h"
#include "formats/MergeCellFormats.h"
#include "formats/Xml.h"

namespace quendrel::formats {

// --- CellFormatIndices ----------------------------------------------------------

void CellFormatIndices::Insert(std::uint32_t index)
{
    if (index < kDenseLimit) {
        if (index >= dense_.size())
            dense_.resize(std::max<std::size_t>(index + 1, dense_.size() * 2), false);
        if (!dense_[index]) {
            dense_[index] = true;
            ++count_;
        }
        return;
    }
    if (sparse_.insert(index).second)
        ++count_;
}

bool CellFormatIndices::Contains(std::uint32_t index) const
{
    if (index < kDenseLimit)
        return index < dense_.size() && dense_[index];
    return sparse_.count(index) != 0;
}

std::uint32_t CellFormatIndices::Largest() const
{
    if (!sparse_.empty())
        return *sparse_.rbegin();
    for (std::size_t i = dense_.size(); i > 0; --i)
        if (dense_[i - 1])
            return static_cast<std::uint32_t>(i - 1);
    return 0;
}

void CellFormatIndices::InsertAll(const CellFormatIndices& other)
{
    for (std::size_t i = 0; i < other.dense_.size(); ++i)
        if (other.dense_[i])
            Insert(static_cast<std::uint32_t>(i));
    for (const std::uint32_t index : other.sparse_)
        Insert(index);
}

namespace detail {

namespace {

// An item longer than this is refused rather than held: no sheet Excel
// writes has a tag or a comment near it (a cell holds at most 32,767
// characters), and what a streaming sheet holds stays within the run's own
// few megabytes.
constexpr std::size_t kLongestItem = 1u << 20;

// What an open element is, as far as the reader cares.
enum Kind : unsigned char { kOther, kRoot, kSheetData, kRow, kCols };

[[noreturn]] void Damaged(const std::string& what, std::size_t at)
{
    throw FormatError(FormatErrorKind::Damaged, "the sheet has " + what + " at byte " + std::to_string(at));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string_view CellFormatReferenceStream::ReferenceAttribute(Place place) const
{
    switch (place) {
    case Place::Row:
    case Place::Cell:
        return "s";
    case Place::Column:
        return "style";
    case Place::Elsewhere:
        break;
    }
    return {};
}

void CellFormatReferenceStream::Consume(std::string_view chunk, std::string* out)
{
    if (held_.empty()) {
        const std::size_t consumed = Process(chunk, out, false);
        offset_ += consumed;
        held_.assign(chunk.substr(consumed));
        return;
    }
    held_.append(chunk);
    const std::size_t consumed = Process(held_, out, true);
    offset_ += consumed;
    held_.erase(0, consumed);
}

void CellFormatReferenceStream::End(std::string*)
{
    if (!held_.empty())
        Damaged("a tag, comment or section that is not closed", offset_);
    if (!rootSeen_)
        Damaged("no root element", offset_);
    if (depth_ != 0)
        Damaged("an element that is not closed", offset_);
}

std::size_t CellFormatReferenceStream::ItemEnd(std::string_view text, std::size_t at, bool resumed)
{
    const std::size_t size = text.size();
    const std::size_t available = size - at;
    if (!resumed) {
        scanned_ = 0;
        quote_ = 0;
    }
    const auto cutShort = [&](std::size_t scanned) {
        if (available > kLongestItem)
            throw FormatError(FormatErrorKind::TooLarge, "the sheet has a tag, comment or section longer than 1 MiB at byte "
                                                             + std::to_string(offset_ + at));
        scanned_ = scanned;
        return xml::npos;
    };
    if (available < 2)
        return cutShort(0);
    const char second = text[at + 1];
    if (second == '!' || second == '?') {
        const xml::UnparsedSection* section = nullptr;
        for (const xml::UnparsedSection& candidate : xml::kUnparsedSections) {
            const std::size_t compared = std::min(available, candidate.open.size());
            if (text.compare(at, compared, candidate.open, 0, compared) != 0)
                continue;
            if (compared < candidate.open.size())
                return cutShort(0); // could still open this section
            section = &candidate;
            break;
        }
        if (section == nullptr) {
            // A document type could define entities that stand for cells.
            Damaged("a document type declaration", offset_ + at);
        }
        const std::size_t overlap = section->close.size() - 1;
        const std::size_t from = at + std::max(section->open.size(), scanned_ > overlap ? scanned_ - overlap : 0);
        const std::size_t close = text.find(section->close, from);
        if (close == xml::npos)
            return cutShort(available);
        return close + section->close.size();
    }
    // A tag: the first '>' outside a quoted value closes it.
    const char* data = text.data();
    char quote = quote_;
    for (std::size_t i = at + std::max<std::size_t>(scanned_, 1); i < size; ++i) {
        const char c = data[i];
        if (quote != 0) {
            const void* closing = std::memchr(data + i, quote, size - i);
            if (closing == nullptr)
                break;
            i = static_cast<std::size_t>(static_cast<const char*>(closing) - data);
            quote = 0;
        } else if (c == '>') {
            return i + 1;
        } else if (c == '"' || c == '\'') {
            quote = c;
        }
    }
    quote_ = quote;
    return cutShort(available);
}

std::size_t CellFormatReferenceStream::Process(std::string_view text, std::string* out, bool resumed)
{
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t copied = 0; // bytes of `text` already in `out`
    std::size_t i = 0;
    while (i < size) {
        if (data[i] != '<') {
            const void* next = std::memchr(data + i, '<', size - i);
            i = next == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(next) - data);
            continue;
        }
        const std::size_t end = ItemEnd(text, i, resumed && i == 0);
        if (end == xml::npos)
            break;
        ReadTag(text, i, end, out, copied);
        i = end;
    }
    if (out != nullptr)
        out->append(data + copied, i - copied);
    return i;
}

void CellFormatReferenceStream::ReadTag(std::string_view text, std::size_t at, std::size_t end, std::string* out,
                                        std::size_t& copied)
{
    const char second = text[at + 1];
    if (second == '!' || second == '?')
        return;
    if (second == '/') {
        if (depth_ == 0)
            Damaged("an end tag without its start tag", offset_ + at);
        --depth_;
        return;
    }
    const bool empty = text[end - 2] == '/';
    const xml::ElementNameRead name = xml::ReadElementName(text, at + 1);
    if (name.end == at + 1)
        Damaged("a tag without a name", offset_ + at);
    const std::string_view local = text.substr(name.localBegin, name.end - name.localBegin);
    Place place = Place::Elsewhere;
    Kind kind = kOther;
    if (depth_ == 0) {
        if (rootSeen_)
            Damaged("a second root element", offset_ + at);
        rootSeen_ = true;
        kind = kRoot;
    } else if (depth_ == 1 && path_[0] == kRoot) {
        kind = local == "sheetData" ? kSheetData : local == "cols" ? kCols : kOther;
    } else if (depth_ == 2 && path_[1] == kSheetData && local == "row") {
        place = Place::Row;
        kind = kRow;
    } else if (depth_ == 2 && path_[1] == kCols && local == "col") {
        place = Place::Column;
    } else if (depth_ == 3 && path_[2] == kRow && local == "c") {
        place = Place::Cell;
    }
    if (!empty) {
        if (depth_ < 3)
            path_[depth_] = kind;
        ++depth_;
    }
    const std::string_view wanted = ReferenceAttribute(place);
    if (wanted.empty())
        return;

    std::optional<xml::Range> value;
    const xml::AttributeRead last = xml::ReadAttributes(text, name.end, end, [&](const xml::AttributeRead& read) {
        if (read.name.end - read.name.begin != wanted.size()
            || text.compare(read.name.begin, wanted.size(), wanted) != 0)
            return;
        if (value)
            Damaged("a repeated " + std::string(wanted) + " attribute", offset_ + read.name.begin);
        value = read.value;
    });
    // Reading stops at the tag's end; a '/' or anything else before it would
    // hide attributes from this reader that another reads.
    const bool atEnd = last.next == end - 1 || (last.next == end - 2 && empty);
    if (last.outcome != xml::AttributeRead::NoAttribute || !atEnd)
        Damaged("an attribute that cannot be read", offset_ + last.next);
    if (!value)
        return;
    std::size_t begin = value->begin;
    std::size_t stop = value->end;
    while (begin < stop && xml::IsSpace(text[begin]))
        ++begin;
    while (stop > begin && xml::IsSpace(text[stop - 1]))
        --stop;
    if (begin == stop)
        Damaged("an empty " + std::string(wanted) + " attribute", offset_ + value->begin);
    std::uint64_t index = 0;
    for (std::size_t i = begin; i < stop; ++i) {
        if (!IsDigit(text[i]) || index > 0xFFFFFFFFu / 10)
            Damaged("a " + std::string(wanted) + " attribute that is not a format's position",
                    offset_ + value->begin);
        index = index * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (index > 0xFFFFFFFFu)
        Damaged("a " + std::string(wanted) + " attribute that is not a format's position", offset_ + value->begin);
    const std::uint32_t replacement = OnReference(static_cast<std::uint32_t>(index));
    if (replacement == index)
        return;
    changed_ = true;
    if (out == nullptr)
        return;
    out->append(text.data() + copied, begin - copied);
    out->append(std::to_string(replacement));
    copied = stop;
}

} // namespace detail

// --- The three readers ------------------------------------------------------------

SheetCellFormatRenumberer::SheetCellFormatRenumberer(std::vector<std::uint32_t> newPosition)
    : newPosition_(std::move(newPosition))
{
}

std::string SheetCellFormatRenumberer::Feed(std::string_view chunk)
{
    std::string out;
    Feed(chunk, out);
    return out;
}

void SheetCellFormatRenumberer::Feed(std::string_view chunk, std::string& out) { Consume(chunk, &out); }

std::string SheetCellFormatRenumberer::Finish()
{
    std::string out;
    Finish(out);
    return out;
}

void SheetCellFormatRenumberer::Finish(std::string& out) { End(&out); }

std::uint32_t SheetCellFormatRenumberer::OnReference(std::uint32_t index)
{
    if (index >= newPosition_.size())
        throw FormatError(FormatErrorKind::Damaged, "the sheet names cell format " + std::to_string(index)
                                                        + ", but the style part holds "
                                                        + std::to_string(newPosition_.size()));
    const std::uint32_t replacement = newPosition_[index];
    if (replacement == kDroppedCellFormat)
        throw FormatError(FormatErrorKind::Damaged, "the sheet names cell format " + std::to_string(index)
                                                        + ", which was merged away as unused");
    return replacement;
}

void SheetCellFormatScanner::Feed(std::string_view chunk) { Consume(chunk, nullptr); }

void SheetCellFormatScanner::Finish() { End(nullptr); }

std::uint32_t SheetCellFormatScanner::OnReference(std::uint32_t index)
{
    used_.Insert(index);
    return index;
}

void NumberFormatIdScanner::Feed(std::string_view chunk) { Consume(chunk, nullptr); }

void NumberFormatIdScanner::Finish() { End(nullptr); }

std::uint32_t NumberFormatIdScanner::OnReference(std::uint32_t index)
{
    used_.Insert(index);
    return index;
}

std::string_view NumberFormatIdScanner::ReferenceAttribute(Place) const { return "numFmtId"; }

bool RenumbersAny(const std::vector<std::uint32_t>& newPosition, const CellFormatIndices& used)
{
    if (used.Empty())
        return false;
    const std::uint32_t largest = used.Largest();
    for (std::uint32_t i = 0; i < newPosition.size() && i <= largest; ++i)
        if (used.Contains(i) && newPosition[i] != i)
            return true;
    return largest >= newPosition.size(); // a position beyond the map cannot stay
}

} // namespace quendrel::formats
