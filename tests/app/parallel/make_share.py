"""A share of small workbooks shaped as spreadsheet programs write them, for
the GNU parallel recipe: python3 make_share.py SHARE COUNT writes them under
SHARE and prints, as JSON, what each should report ({path: [styles]})."""
import json
import os
import sys
import zipfile

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="{main}"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>"""
MAIN = {
    ".xlsx": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
    ".xlsm": "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
}
ROOT_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>"""
WORKBOOK = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>"""
WORKBOOK_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>"""
SHEET = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" s="1"><v>{n}</v></c></row></sheetData></worksheet>"""


def style_sheet(custom):
    xfs = "".join('<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>' for _ in range(len(custom) + 1))
    styles = '<cellStyle name="Normal" xfId="0" builtinId="0"/>' + "".join(
        f'<cellStyle name="{name}" xfId="{i}"/>' for i, name in enumerate(custom, 1))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
            '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
            '<borders count="1"><border/></borders>'
            f'<cellStyleXfs count="{len(custom) + 1}">{xfs}</cellStyleXfs>'
            '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            f'<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="{min(1, len(custom))}"/></cellXfs>'
            f'<cellStyles count="{len(custom) + 1}">{styles}</cellStyles><dxfs count="0"/></styleSheet>')


def write_workbook(path, custom, n):
    ext = os.path.splitext(path)[1].lower()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("[Content_Types].xml", CONTENT_TYPES.format(main=MAIN[ext]))
        package.writestr("_rels/.rels", ROOT_RELS)
        package.writestr("xl/workbook.xml", WORKBOOK)
        package.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        package.writestr("xl/styles.xml", style_sheet(custom))
        package.writestr("xl/worksheets/sheet1.xml", SHEET.format(n=n))


def main():
    share, count = sys.argv[1], int(sys.argv[2])
    expected = {}
    # Names a file list must carry intact: blanks, UTF-8, a newline.
    odd_names = ["Quarterly report.xlsx", "Báo cáo tháng.xlsx", "line\nbreak.xlsx", "Locked.xlsx"]
    for i in range(count):
        folder = os.path.join(share, f"dept{i % 7}", f"{2020 + i % 4}")
        name = odd_names[i] if i < len(odd_names) else f"Book{i:03}" + (".xlsm" if i % 9 == 0 else ".xlsx")
        # Three in ten have nothing to remove.
        custom = [] if i % 10 < 3 else [f"Custom {i} {k}" for k in range(1 + i % 5)]
        path = os.path.join(folder, name)
        write_workbook(path, custom, i)
        expected[path] = custom
    # Beside them, what the file list leaves out: a snapshot folder, other
    # files, and Excel's owner file of Locked.xlsx (which is refused for it).
    write_workbook(os.path.join(share, ".snapshot", "hourly", "Book000.xlsx"), ["Old"], 0)
    with open(os.path.join(share, "dept0", "notes.txt"), "w") as notes:
        notes.write("not a workbook\n")
    locked = next(path for path in expected if path.endswith("Locked.xlsx"))
    with open(os.path.join(os.path.dirname(locked), "~$Locked.xlsx"), "wb") as owner:
        owner.write(b"\x05admin" + b" " * 48)
    json.dump({"workbooks": expected, "refused": [locked]}, sys.stdout)


main()
