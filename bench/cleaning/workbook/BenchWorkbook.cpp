#include "BenchWorkbook.h"

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quendrel::bench {

namespace {

const char* const kStyleNames[] = {"Budget", "Heading", "Total", "Input", "Output", "Note", "Percent", "Currency"};

// A small deterministic generator: the same workbook on every run.
class Random {
public:
    std::uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t Below(std::uint32_t bound) { return Next() % bound; }

private:
    std::uint32_t state_ = 2463534242u;
};

std::string ColumnName(int column)
{
    std::string name;
    for (++column; column > 0; column = (column - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
    return name;
}

std::string Sheet(std::size_t targetBytes, int styleCount)
{
    Random random;
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>"
        "<sheetData>";
    sheet.reserve(targetBytes + 4096);
    constexpr int kColumns = 12;
    std::vector<std::string> columns;
    for (int c = 0; c < kColumns; ++c)
        columns.push_back(ColumnName(c));
    for (int row = 1; sheet.size() < targetBytes; ++row) {
        const std::string r = std::to_string(row);
        sheet += "<row r=\"" + r + "\" spans=\"1:12\">";
        for (int c = 0; c < kColumns; ++c) {
            const std::string ref = columns[c] + r;
            const std::string style = std::to_string(1 + random.Below(static_cast<std::uint32_t>(styleCount)));
            switch (c % 4) {
            case 0: // an amount with cents
                sheet += "<c r=\"" + ref + "\" s=\"" + style + "\"><v>" + std::to_string(random.Below(1000000)) + "." +
                         std::to_string(random.Below(100)) + "</v></c>";
                break;
            case 1: // a shared string
                sheet += "<c r=\"" + ref + "\" s=\"" + style + "\" t=\"s\"><v>" + std::to_string(random.Below(5000)) +
                         "</v></c>";
                break;
            case 2: // a date serial
                sheet += "<c r=\"" + ref + "\" s=\"" + style + "\"><v>" + std::to_string(40000 + random.Below(8000)) +
                         "</v></c>";
                break;
            default: // a formula with its cached value
                sheet += "<c r=\"" + ref + "\" s=\"" + style + "\"><f>" + columns[c - 3] + r + "*" + columns[c - 1] +
                         r + "</f><v>" + std::to_string(random.Next()) + "</v></c>";
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
             "footer=\"0.3\"/></worksheet>";
    return sheet;
}

std::string SharedStrings()
{
    Random random;
    std::string strings = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<sst xmlns=\"http://"
                          "schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"5000\" uniqueCount=\"5000\">";
    for (int i = 0; i < 5000; ++i)
        strings += "<si><t>Item " + std::to_string(i) + " " + kStyleNames[random.Below(8)] + "</t></si>";
    return strings + "</sst>";
}

struct Part {
    const char* name;
    std::string content;
};

std::vector<Part> Parts(const BenchWorkbookShape& shape)
{
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Types xmlns=\"http://schemas."
         "openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
         "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
         "spreadsheetml.sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/><Override "
         "PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
         "spreadsheetml.sharedStrings+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships xmlns=\"http://schemas."
         "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
         "openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
         "</Relationships>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<workbook xmlns=\"http://schemas."
         "openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/"
         "officeDocument/2006/relationships\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
         "</workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships xmlns=\"http://schemas."
         "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
         "openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/"
         "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", SharedStrings()},
        {"xl/styles.xml", BenchStyleSheet(shape.customStyles, shape.cellFormats)},
        {"xl/worksheets/sheet1.xml", Sheet(shape.sheetBytes, 200)},
    };
}

} // namespace

std::string BenchStyleSheet(int customStyles, int cellFormats)
{
    Random random;
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
                        "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                        "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
    auto xf = [&](bool inCellXfs, int index) {
        std::string entry = "<xf numFmtId=\"" + std::to_string(random.Below(2) ? 164 : 0) + "\" fontId=\"" +
                            std::to_string(random.Below(2)) + "\" fillId=\"0\" borderId=\"0\"";
        if (inCellXfs)
            entry += " xfId=\"" + std::to_string(index) + "\"";
        return entry + " applyNumberFormat=\"1\" applyFont=\"1\"/>";
    };
    const std::string count = std::to_string(customStyles + 1);
    sheet += "<cellStyleXfs count=\"" + count + "\">";
    for (int i = 0; i <= customStyles; ++i)
        sheet += xf(false, i);
    const int cellFormatCount = cellFormats > 0 ? cellFormats : customStyles + 1;
    sheet += "</cellStyleXfs><cellXfs count=\"" + std::to_string(cellFormatCount) + "\">";
    for (int i = 0; i < cellFormatCount; ++i)
        sheet += xf(true, i);
    sheet += "</cellXfs><cellStyles count=\"" + count + "\">";
    sheet += "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>";
    for (int i = 1; i <= customStyles; ++i)
        sheet += "<cellStyle name=\"" + std::string(kStyleNames[i % 8]) + " " + std::to_string(i) + "\" xfId=\"" +
                 std::to_string(i) + "\"/>";
    sheet += "</cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium2\" "
             "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
    return sheet;
}

void WriteBenchWorkbook(const std::string& path, const BenchWorkbookShape& shape)
{
    const std::vector<Part> parts = Parts(shape);
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr)
        throw std::runtime_error("cannot create " + path);
    for (const Part& part : parts) {
        zip_source_t* source = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, part.name, source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + std::string(part.name) + " to " + path);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string reason = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

} // namespace quendrel::bench
