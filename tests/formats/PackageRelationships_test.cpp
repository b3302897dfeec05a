#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "formats/PackageRelationships.h"

namespace quendrel::formats {
namespace {

using ::testing::ElementsAre;
using ::testing::FieldsAre;

TEST(ResolvePartName, TargetsResolveAgainstTheSourcePartsFolder)
{
    struct Case {
        const char* source;
        const char* target;
        std::optional<std::string> expected;
    } cases[] = {
        {"xl/workbook.xml", "styles.xml", "xl/styles.xml"},
        {"xl/workbook.xml", "/xl/styles.xml", "xl/styles.xml"},
        {"xl/workbook.xml", "../xl/Styles.xml", "xl/Styles.xml"},
        {"xl/workbook.xml", "theme/../custom/./st.xml", "xl/custom/st.xml"},
        {"xl/workbook.xml", "my%20styles.xml", "xl/my styles.xml"},
        {"xl/workbook.xml", "%2E%2E/top.xml", "top.xml"},
        {"xl/workbook.xml", "bad%zzname.xml", "xl/bad%zzname.xml"},
        {"xl/workbook.xml", "..\\xl\\st.xml", "xl/st.xml"},
        {"xl/workbook.xml", "../../../../escape.xml", "escape.xml"},
        {"xl/workbook.xml", "  styles.xml#part ", "xl/styles.xml"},
        {"", "xl/workbook.xml", "xl/workbook.xml"},
        {"workbook.xml", "styles.xml", "styles.xml"},
        {"xl/workbook.xml", "", std::nullopt},
        {"xl/workbook.xml", "..", std::nullopt},
        {"xl/workbook.xml", "http://example.com/styles.xml", std::nullopt},
        {"xl/workbook.xml", "file:///C:/styles.xml", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(ResolvePartName(c.source, c.target), c.expected);
    }
    EXPECT_EQ(RelationshipsPartOf("xl/workbook.bin"), "xl/_rels/workbook.bin.rels");
    EXPECT_EQ(RelationshipsPartOf(""), "_rels/.rels");
}

TEST(ScanRelationships, ReadsWhatWritersEmitAndSkipsWhatIsNotARelationship)
{
    const std::string xml =
        "<?xml version='1.0'?>\r\n<!-- <Relationship Type=\"comment\" Target=\"no.xml\"/> -->"
        "<r:Relationships xmlns:r=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<r:Relationship Target = 'a&amp;b.xml'\n\tType=\"t1\" Id=\"rId1\"/>"
        "<Relationship Id=\"rId2\" TargetMode=\"External\" Type='t2' Target='http://x/y'></Relationship>"
        "<Relationship Type=\"t3\" Target=\"&#x41;&#66;.xml\" x:Type=\"ignored-second\"/>"
        "<Relationship Id=\"no target\" Type=\"t4\"/>"
        "<Relationship Type=t5 Target=\"unquoted\"/>"
        "<![CDATA[<Relationship Type=\"t6\" Target=\"cdata.xml\"/>]]>"
        "<Relationship Type=\"t7\" Target=\"unclosed.xml";
    EXPECT_THAT(ScanRelationships(xml), ElementsAre(FieldsAre("t1", "a&b.xml", false),
                                                    FieldsAre("t2", "http://x/y", true),
                                                    FieldsAre("t3", "AB.xml", false)));
    EXPECT_THAT(ScanContentTypeOverrides("<Types><Default Extension='xml' ContentType='a'/>"
                                         "<o:Override ContentType=\"b\" PartName=\"/xl/s.xml\"/></Types>"),
                ElementsAre(FieldsAre("/xl/s.xml", "b")));
}

const std::string kOfficeDocument =
    "Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument'";
const std::string kStyles = "Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles'";

std::string Relationships(const std::string& type, const std::string& target)
{
    return "<Relationships><Relationship Id='rId1' " + type + " Target='" + target + "'/></Relationships>";
}

std::string Overrides(const std::string& partName, std::string_view contentType)
{
    return "<Types><Override PartName='" + partName + "' ContentType='" + std::string(contentType) + "'/></Types>";
}

TEST(FindStylePart, FollowsTheRelationshipsThenTheContentTypes)
{
    using Parts = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Parts parts;
        std::string_view contentType;
        std::optional<std::string> expected;
    } cases[] = {
        {"names differ in case",
         {{"_RELS/.RELS", Relationships(kOfficeDocument, "/XL/Workbook.xml")},
          {"xl/workbook.xml", ""},
          {"xl/_rels/Workbook.xml.rels", Relationships(kStyles, "STYLES.XML")},
          {"xl/Styles.xml", ""}},
         kStylesContentType,
         "xl/Styles.xml"},
        {"a binary workbook",
         {{"_rels/.rels", Relationships(kOfficeDocument, "xl/workbook.bin")},
          {"xl/workbook.bin", ""},
          {"xl/_rels/workbook.bin.rels", Relationships(kStyles, "styles.bin")},
          {"xl/styles.bin", ""}},
         kBinaryStylesContentType,
         "xl/styles.bin"},
        {"the relationship wins over the content types",
         {{"[Content_Types].xml", Overrides("/xl/styles.xml", kStylesContentType)},
          {"_rels/.rels", Relationships(kOfficeDocument, "xl/workbook.xml")},
          {"xl/workbook.xml", ""},
          {"xl/_rels/workbook.xml.rels", Relationships(kStyles, "custom/st.xml")},
          {"xl/styles.xml", ""},
          {"xl/custom/st.xml", ""}},
         kStylesContentType,
         "xl/custom/st.xml"},
        {"stored percent-encoded",
         {{"_rels/.rels", Relationships(kOfficeDocument, "xl/workbook.xml")},
          {"xl/workbook.xml", ""},
          {"xl/_rels/workbook.xml.rels", Relationships(kStyles, "my%20styles.xml")},
          {"xl/my%20styles.xml", ""}},
         kStylesContentType,
         "xl/my%20styles.xml"},
        {"only the content types",
         {{"[Content_Types].xml", Overrides("/xl/other.xml", kStylesContentType)}, {"xl/other.xml", ""}},
         kStylesContentType,
         "xl/other.xml"},
        {"a content type of the other kind",
         {{"[Content_Types].xml", Overrides("/xl/other.xml", kBinaryStylesContentType)}, {"xl/other.xml", ""}},
         kStylesContentType,
         std::nullopt},
        {"a missing target, then the content types",
         {{"[Content_Types].xml", Overrides("/xl/styles.xml", kStylesContentType)},
          {"_rels/.rels", Relationships(kOfficeDocument, "xl/workbook.xml")},
          {"xl/workbook.xml", ""},
          {"xl/_rels/workbook.xml.rels", Relationships(kStyles, "gone.xml")},
          {"xl/styles.xml", ""}},
         kStylesContentType,
         "xl/styles.xml"},
        {"no workbook relationships",
         {{"_rels/.rels", Relationships(kOfficeDocument, "xl/workbook.xml")}, {"xl/workbook.xml", ""},
          {"xl/styles.xml", ""}},
         kStylesContentType,
         std::nullopt},
        {"damaged parts", {{"_rels/.rels", "<Relationships><Relationship Type='"}, {"[Content_Types].xml", "\x01<"}},
         kStylesContentType, std::nullopt},
        {"an empty package", {}, kStylesContentType, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : c.parts)
            names.push_back(name);
        const PartReader read = [&](const std::string& name) -> std::optional<std::string> {
            const auto part = c.parts.find(name);
            EXPECT_NE(part, c.parts.end()) << "read by its stored name: " << name;
            return part == c.parts.end() ? std::nullopt : std::optional<std::string>(part->second);
        };
        EXPECT_EQ(FindStylePart(names, read, c.contentType), c.expected);
    }
}

} // namespace
} // namespace quendrel::formats
