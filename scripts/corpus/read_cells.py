# Every cell of each pair of workbooks (original, cleaned) as openpyxl reads it:
# value, number format, font, fill, border, alignment and protection, and the
# columns' formats. Prints the pairs that differ and a count.
# usage: read_cells.py ORIGINAL AFTER [ORIGINAL AFTER ...]
import sys, openpyxl, warnings, hashlib
warnings.filterwarnings('ignore')
def cells(path):
    out = []
    wb = openpyxl.load_workbook(path)
    for ws in wb.worksheets:
        for key in sorted(ws._cells):
                c = ws._cells[key]
                if c.value is None and not c.has_style: continue
                out.append((ws.title, c.coordinate, repr(c.value), c.number_format, repr(c.font), repr(c.fill), repr(c.border), repr(c.alignment), repr(c.protection)))
        for k, d in ws.column_dimensions.items():
            out.append((ws.title, 'col', k, repr(d.font) if d.has_style else ''))
    return out
bad = 0
for a, b in zip(sys.argv[1::2], sys.argv[2::2]):
    try:
        x = cells(a)
    except Exception as e:
        print('UNREADABLE-ORIG', a, type(e).__name__); continue
    try:
        y = cells(b)
    except Exception as e:
        print('UNREADABLE-AFTER', b, type(e).__name__, e); bad += 1; continue
    if x != y:
        bad += 1
        d = [(p, q) for p, q in zip(x, y) if p != q][:2]
        print('DIFFERS', b, len(x), len(y), d)
print('compared', len(sys.argv[1:]) // 2, 'differ', bad)
