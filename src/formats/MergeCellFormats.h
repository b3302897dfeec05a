#pragma once

// Merging a package's cell formats (cellXfs): formats that are identical once
// written the one canonical way become one, formats nothing references go,
// and the fonts, fills, borders and number formats nothing references any
// more go with them. Three pieces, each pure over bytes:
//
//   1. MergeStyleSheet rewrites the style part and returns the old-to-new map
//      of cell-format positions;
//   2. SheetCellFormatScanner collects the positions a sheet uses, and
//      SheetCellFormatRenumberer rewrites them by the map, both fed in chunks
//      so that a sheet of any size streams through in bounded memory;
//   3. PartHoldsCellFormatIndices says, for every other part of a package,
//      whether it holds cell-format positions, so that a caller refuses the
//      merge where one might hold them and is not understood.
//
// Which parts hold cell-format positions (by content type):
//   - worksheets and Excel 4.0 macro sheets (xl/worksheets, xl/macrosheets):
//     `s` of <c> and <row>, `style` of <col>. Yes: renumbered by the
//     renumberer below. Nothing else in a sheet names a cell format:
//     conditional formats and their x14 extensions name dxfs, which are
//     differential formats of their own list, not positions in cellXfs.
//   - chart sheets and dialog sheets: no cells, rows or columns. No.
//   - tables (xl/tables): headerRowDxfId, dataDxfId, ... name dxfs, and
//     headerRowCellStyle, dataCellStyle, ... name styles by name. No.
//   - pivot tables (xl/pivotTables): their formats and conditional formats
//     name dxfs; pivotTableStyleInfo names a table style. No. But pivot table
//     definitions and pivot cache definitions name number formats by id
//     (numFmtId of dataField, pivotField, cacheField), so a number format
//     they name must stay: the caller collects those ids with
//     NumberFormatIdScanner into MergeOptions::keptNumberFormatIds.
//   - xl/metadata.xml: cm and vm of a cell are positions in its own cell and
//     value metadata, not formats. No.
//   - external links, query tables, shared strings, comments, threaded
//     comments, the calculation chain, slicers, timelines, drawings, charts,
//     themes, rich data (whose richStyles hold dxfs), connections, XML maps,
//     custom XML items (data Excel keeps and never reads formats from),
//     document properties, VBA, ActiveX, embedded packages (their own
//     styles), pictures, relationships: No.
//   - a shared workbook's revision log (xl/revisions/revisionLog*.xml): its
//     old and new cells (<oc>, <nc>) name cell formats by `s`, which the
//     renumberer does not rewrite. Unknown: the merge is refused.
//   - a worksheet's binary index (xlBinaryIndex): byte offsets into its sheet,
//     which renumbering moves. Unknown.
//   - any content type not listed: Unknown.
// The style part itself holds no cell-format position either: named styles
// name cell-style formats (cellStyleXfs), tableStyles and the extension lists
// name dxfs.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel::formats {

// A set of cell-format positions, as sheets name them: dense for the
// positions a style part can hold, sparse beyond, so that a sheet naming
// format 4,000,000,000 costs no memory.
class CellFormatIndices {
public:
    void Insert(std::uint32_t index);
    [[nodiscard]] bool Contains(std::uint32_t index) const;
    [[nodiscard]] bool Empty() const { return count_ == 0; }
    [[nodiscard]] std::size_t Size() const { return count_; }
    // The largest position held; only when not empty.
    [[nodiscard]] std::uint32_t Largest() const;
    void InsertAll(const CellFormatIndices& other);

private:
    static constexpr std::uint32_t kDenseLimit = 1u << 22;
    std::vector<bool> dense_;
    std::set<std::uint32_t> sparse_;
    std::size_t count_ = 0;
};

// What newPosition holds for a cell format that went because nothing
// referenced it.
inline constexpr std::uint32_t kDroppedCellFormat = 0xFFFFFFFFu;

// Why a style part was left as it was.
enum class MergeRefusal {
    None,              // merged, or nothing to merge
    DanglingReference, // a sheet or a format names an entry that does not exist
    Malformed,         // the part does not have the structure the merge relies on
    NotUnderstood,     // something whose meaning the merge cannot judge (a document type, an unknown list)
};

struct MergeOptions {
    // Number format ids that other parts name (pivot tables and their
    // caches): their entries stay whether or not a format uses them.
    std::vector<std::uint32_t> keptNumberFormatIds;
};

// How many entries a list held before and holds after.
struct EntryCounts {
    std::size_t before = 0;
    std::size_t after = 0;
};

struct CellFormatMerge {
    std::string bytes; // the part merged; empty when nothing changed or the merge was refused
    // For each cell format before: its position after (a merged one the
    // position of the one it became), kDroppedCellFormat for one that went
    // unreferenced. Empty on a refusal; the identity when nothing changed.
    std::vector<std::uint32_t> newPosition;
    EntryCounts cellFormats;
    EntryCounts fonts;
    EntryCounts fills;
    EntryCounts borders;
    EntryCounts numberFormats;
    MergeRefusal refusal = MergeRefusal::None;
    std::string reason; // for a refusal: what was found, and where

    [[nodiscard]] bool Changed() const { return !bytes.empty(); }
};

// The pure core over styles.xml text. `referenced` holds every cell-format
// position that any part names (collected with SheetCellFormatScanner);
// cell format 0 is kept and stays 0 whatever it holds, as readers fall back
// to it. Cell formats are identical when their attributes, defaults made
// explicit, and their alignment and protection, defaults left out, are the
// same, and the fonts, fills, borders and number formats they name hold the
// same (canonical XML of each, a number format by its code); of each group
// of identical referenced formats the first stays. A format that holds what
// the merge cannot judge (a reference it does not decode, an unknown
// attribute or child, an odd flag) stays a format of its own. Fonts, fills
// and borders that only unused formats named go, those identical to an
// earlier one become that one (the first font and border stay first; the
// first two fills, which Excel reads as none and gray125 whatever they hold,
// stay where they are and only themselves), and the references
// are renumbered; number formats keep their ids and go when nothing names
// them. Removed entries go whole with the whitespace before them; every
// other byte stays as it was.
[[nodiscard]] CellFormatMerge MergeStyleSheet(std::string_view styleSheet, const CellFormatIndices& referenced,
                                              const MergeOptions& options = {});

// Whether the map changes any of the positions `used` (a sheet whose
// positions all stay need not be rewritten).
[[nodiscard]] bool RenumbersAny(const std::vector<std::uint32_t>& newPosition, const CellFormatIndices& used);

// --- Streaming through sheets ---------------------------------------------------

namespace detail {

// The markup of a sheet read in chunks: each attribute that names a cell
// format is handed to OnReference, which may give its replacement; every
// other byte is copied as it came. Only an item cut by a chunk's end is
// held back, so memory stays at a chunk and one tag whatever the size.
class CellFormatReferenceStream {
public:
    virtual ~CellFormatReferenceStream() = default;

protected:
    // Reads `chunk`, appending the bytes that are complete to `out` when given.
    void Consume(std::string_view chunk, std::string* out);
    // The end of the sheet: what was held back must have been complete.
    void End(std::string* out);
    // A reference read in the sheet, the replacement to write or `index` itself.
    virtual std::uint32_t OnReference(std::uint32_t index) = 0;
    // Where an element stands: a <row> of the root's sheetData, a <c> of
    // such a row, a <col> of the root's cols, or anywhere else.
    enum class Place { Elsewhere, Row, Cell, Column };
    // The attribute of an element so placed that holds a reference, or
    // empty: `s` of a row or cell, `style` of a column.
    [[nodiscard]] virtual std::string_view ReferenceAttribute(Place place) const;

private:
    // Reads the complete items of `text` and returns how many bytes they
    // and the text between them take; what follows starts an item cut short.
    std::size_t Process(std::string_view text, std::string* out, bool resumed);
    std::size_t ItemEnd(std::string_view text, std::size_t at, bool resumed);
    // A complete tag at `at`; a reference it holds is rewritten into `out`,
    // copied up to there from `copied`.
    void ReadTag(std::string_view text, std::size_t at, std::size_t end, std::string* out, std::size_t& copied);

    std::string held_;          // an item cut by the last chunk's end, from its '<'
    std::size_t scanned_ = 0;   // how far into held_ its end was looked for
    char quote_ = 0;            // the quote open at scanned_ inside a tag
    std::size_t offset_ = 0;    // bytes of the sheet read before held_ (for messages)
    std::size_t depth_ = 0;     // elements open
    unsigned char path_[3] = {}; // what the elements at depths 1-3 are (kinds private to the reader)
    bool rootSeen_ = false;

protected:
    bool changed_ = false;
};

} // namespace detail

// Rewrites `s` of every <c> and <row> of sheetData and `style` of every <col>
// of cols by the map MergeStyleSheet returned. Feed the sheet's bytes in
// chunks of any size; each call returns (or appends) the bytes ready so
// far, and Finish the rest. A position beyond the map, one the map dropped,
// or a value that is not a plain number throws FormatError: the sheet does
// not fit the style part, and the caller keeps the workbook as it was. So
// does markup that cannot be streamed (a document type declaration, an item
// longer than 1 MiB, a sheet that ends inside an element).
class SheetCellFormatRenumberer : public detail::CellFormatReferenceStream {
public:
    explicit SheetCellFormatRenumberer(std::vector<std::uint32_t> newPosition);

    [[nodiscard]] std::string Feed(std::string_view chunk);
    void Feed(std::string_view chunk, std::string& out);
    [[nodiscard]] std::string Finish();
    void Finish(std::string& out);
    // Whether any position written changed.
    [[nodiscard]] bool Changed() const { return changed_; }

private:
    std::uint32_t OnReference(std::uint32_t index) override;
    std::vector<std::uint32_t> newPosition_;
};

// Collects the positions a sheet names, read the way the renumberer reads
// them (an attribute left out names format 0, which is always kept, and is
// not collected). Throws FormatError where the renumberer would.
class SheetCellFormatScanner : public detail::CellFormatReferenceStream {
public:
    void Feed(std::string_view chunk);
    void Finish();
    [[nodiscard]] const CellFormatIndices& Used() const { return used_; }

private:
    std::uint32_t OnReference(std::uint32_t index) override;
    CellFormatIndices used_;
};

// Collects every unprefixed numFmtId of a part's elements (pivot table and
// pivot cache definitions name number formats so), in chunks.
class NumberFormatIdScanner : public detail::CellFormatReferenceStream {
public:
    void Feed(std::string_view chunk);
    void Finish();
    [[nodiscard]] const CellFormatIndices& Used() const { return used_; }

private:
    std::uint32_t OnReference(std::uint32_t index) override;
    [[nodiscard]] std::string_view ReferenceAttribute(Place place) const override;
    CellFormatIndices used_;
};

// --- The other parts --------------------------------------------------------------

enum class CellFormatHolding {
    No,      // holds no cell-format position
    Yes,     // a sheet: its positions are renumbered by SheetCellFormatRenumberer
    Unknown, // might hold positions the merge does not renumber: refuse the merge
};

struct PartCellFormatUse {
    CellFormatHolding holding;
    bool namesNumberFormats; // names number formats by id (NumberFormatIdScanner collects them)
    std::string_view why;    // in a few words, for the refusal's message
};

// By the part's content type (as [Content_Types].xml gives it, compared
// without case and parameters); the name decides only for generic XML
// (custom XML items and the XML maps are known, anything else is not).
// The part name may be written with or without its leading '/'.
[[nodiscard]] PartCellFormatUse PartHoldsCellFormatIndices(std::string_view partName, std::string_view contentType);

} // namespace quendrel::formats
