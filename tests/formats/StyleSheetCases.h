#pragma once

// Style sheets for the pruner's tests: the bytes around every list, and a
// table of lists with what the pruning makes of them. The core's tests and
// the file's tests read the same table.

#include <cstddef>
#include <ostream>
#include <string>

namespace quendrel::testing {

using namespace std::string_literals;

// Bytes around every list: a byte-order mark, UTF-8 and a byte that is no
// UTF-8 at all, a NUL, and cell formats; all must come back unchanged.
inline const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                          "<fonts count=\"1\"><font><name val=\"\xC4\x90\xE1\xBB\x93ng\"/></font></fonts>"
                          "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"1\"/></cellStyleXfs>"
                          "<cellXfs count=\"1\"><xf xfId=\"0\"/></cellXfs>"s;
inline const std::string kTail = "<dxfs count=\"0\"/><!-- \xFF\0 --></styleSheet>\r\n"s;

struct PruneCase {
    const char* what;
    std::string input;    // the list, between kHead and kTail
    std::string expected; // the same after pruning
    size_t removedCount;
    std::string head = kHead; // kHead after pruning: its cell format pinned when its style goes
};

inline void PrintTo(const PruneCase& c, std::ostream* out) { *out << c.what; }

inline const PruneCase kPruneCases[] = {
    // The four worked examples. The count attribute now follows the entries
    // kept (it used to keep its old value), and a list left empty goes whole.
    {"example 1", "<cellStyles count='3'><cellStyle name='Normal' xfId='0' builtinId='0'/>"
                  "<cellStyle name='Good 2' xfId='1'/><cellStyle name='Title 3' xfId='2'/></cellStyles>",
     "<cellStyles count='1'><cellStyle name='Normal' xfId='0' builtinId='0'/></cellStyles>", 2},
    {"example 2", "<cellStyles count='3'><cellStyle name='Heading 1' xfId='2' builtinId='16' customBuiltin='1'/>"
                  "<cellStyle name='Normal' xfId='0' builtinId='0'/><cellStyle name='Budget' xfId='1'/></cellStyles>",
     "<cellStyles count='2'><cellStyle name='Heading 1' xfId='2' builtinId='16' customBuiltin='1'/>"
     "<cellStyle name='Normal' xfId='0' builtinId='0'/></cellStyles>",
     1},
    {"example 3", "<cellStyles count='2'><cellStyle name='Good' xfId='1' builtinId='26'/>"
                  "<cellStyle name='Normal' xfId='0' builtinId='0'/></cellStyles>",
     "<cellStyles count='2'><cellStyle name='Good' xfId='1' builtinId='26'/>"
     "<cellStyle name='Normal' xfId='0' builtinId='0'/></cellStyles>",
     0},
    {"example 4: the empty list goes", "<cellStyles count='2'><cellStyle name='A' xfId='0'/>"
                                       "<cellStyle name='B' xfId='1'/></cellStyles>",
     "", 2,
     // The cell format of kHead was in style A: it now states what it took from it.
     std::string(kHead).replace(kHead.find("<xf xfId=\"0\"/>"), 14,
                                "<xf xfId=\"0\" applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" "
                                "applyBorder=\"1\" applyAlignment=\"1\" applyProtection=\"1\"/>")},
    // Laid out on lines: an entry goes with its line break and indentation;
    // whitespace is never counted (it used to count the empty last line: 2).
    {"lines, custom last", "<cellStyles count='2'>\r\n  <cellStyle name='Normal' xfId='0' builtinId='0'/>\r\n"
                           "  <cellStyle name='Budget' xfId='1'/>\r\n</cellStyles>",
     "<cellStyles count='1'>\r\n  <cellStyle name='Normal' xfId='0' builtinId='0'/>\r\n</cellStyles>", 1},
    {"lines, custom first", "<cellStyles count='2'>\n\t<cellStyle name='Budget' xfId='1'/>\n"
                            "\t<cellStyle name='Normal' xfId='0' builtinId='0'/>\n</cellStyles>",
     "<cellStyles count='1'>\n\t<cellStyle name='Normal' xfId='0' builtinId='0'/>\n</cellStyles>", 1},
    {"lines, blank lines and all built-in",
     "<cellStyles count='1'>\r\n\r\n  <cellStyle name='Normal' builtinId='0'/>\r\n\r\n</cellStyles>",
     "<cellStyles count='1'>\r\n\r\n  <cellStyle name='Normal' builtinId='0'/>\r\n\r\n</cellStyles>", 0},
    // The built-in test is a plain case-sensitive substring test.
    {"substring test", "<cellStyles count=\"3\"><cellStyle name=\"my builtinId copy\" xfId=\"1\"/>"
                       "<cellStyle name=\"Odd\" xfId=\"2\" BuiltinId=\"3\"/>"
                       "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>",
     "<cellStyles count=\"2\"><cellStyle name=\"my builtinId copy\" xfId=\"1\"/>"
     "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>",
     1},
    {"attributes in any order",
     "<cellStyles count=\"3\"><cellStyle xfId=\"0\" builtinId=\"0\" name=\"Normal\"/>"
     "<cellStyle xfId=\"1\" name=\"Default\"/><cellStyle xfId='2' name = 'Budget'/></cellStyles>",
     "<cellStyles count=\"1\"><cellStyle xfId=\"0\" builtinId=\"0\" name=\"Normal\"/></cellStyles>", 2},
    {"entries without a name before the first named one stay",
     "<cellStyles count=\"2\"><cellStyle xfId=\"1\"/><cellStyle xfId=\"2\" name=\"A\"/></cellStyles>",
     "<cellStyles count=\"1\"><cellStyle xfId=\"1\"/></cellStyles>", 1},
    {"namespace prefix", "<x:cellStyles count=\"2\"><x:cellStyle name=\"Normal\" builtinId=\"0\"/>"
                         "<x:cellStyle name=\"A\"/></x:cellStyles>",
     "<x:cellStyles count=\"1\"><x:cellStyle name=\"Normal\" builtinId=\"0\"/></x:cellStyles>", 1},
    {"entries with child elements are whole",
     "<cellStyles count=\"3\"><cellStyle name=\"A\" xfId=\"1\"><extLst><ext uri=\"{1}\"><q/></ext></extLst>"
     "</cellStyle><cellStyle name=\"Normal\" builtinId=\"0\"><extLst><ext uri=\"{2}\"/></extLst></cellStyle >"
     "<cellStyle name=\"B\"><extLst/></cellStyle></cellStyles>",
     "<cellStyles count=\"1\"><cellStyle name=\"Normal\" builtinId=\"0\"><extLst><ext uri=\"{2}\"/></extLst>"
     "</cellStyle ></cellStyles>",
     2},
    {"no count attribute stays without", "<cellStyles><cellStyle name=\"Normal\" builtinId=\"0\"/>"
                                         "<cellStyle name=\"A\"/></cellStyles>",
     "<cellStyles><cellStyle name=\"Normal\" builtinId=\"0\"/></cellStyles>", 1},
    {"count among other attributes, either quote",
     "<cellStyles xmlns:counter=\"c\" count = \"12\" x='1'><cellStyle name='N' builtinId='0'/>"
     "<cellStyle name='A'/></cellStyles>",
     "<cellStyles xmlns:counter=\"c\" count = \"1\" x='1'><cellStyle name='N' builtinId='0'/></cellStyles>", 1},
    {"markup inside values and comments", "<cellStyles count='3'><cellStyle name='a/><b>' xfId='1'/><!-- c -->"
                                          "<cellStyle name='N' builtinId='0'/><cellStyle name=\"x'>\"/></cellStyles>",
     "<cellStyles count='1'><!-- c --><cellStyle name='N' builtinId='0'/></cellStyles>", 2},
    // No list, or none the rule can edit: nothing removed.
    {"no list", "", "", 0},
    {"self-closing list", "<cellStyles count=\"0\"/>", "<cellStyles count=\"0\"/>", 0},
    {"list not closed", "<cellStyles count=\"1\"><cellStyle name=\"A\"/>",
     "<cellStyles count=\"1\"><cellStyle name=\"A\"/>", 0},
    {"entry not closed", "<cellStyles count=\"1\"><cellStyle name=\"A\"></cellStyles>",
     "<cellStyles count=\"1\"><cellStyle name=\"A\"></cellStyles>", 0},
};

} // namespace quendrel::testing
