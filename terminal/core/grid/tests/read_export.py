#!/usr/bin/python3
"""Reads an exported grid back with independent readers and prints what it finds.

`read_export.py xlsx FILE` (openpyxl) or `read_export.py csv FILE`: the cells, one row a line,
cells separated by '|'.
`read_export.py xlsx-look FILE`: one JSON object: the frozen cell, the header's boldness, the
column widths and, for every data row, each cell's type, number format and value.
`read_export.py odt FILE`: one JSON object from content.xml: the header rows, the column widths
and every row's cells (text with its spaces restored) and whether each is right-aligned."""
import csv
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

kind, path = sys.argv[1], sys.argv[2]

if kind == "xlsx-look":
    import openpyxl
    from openpyxl.utils import get_column_letter
    sheet = openpyxl.load_workbook(path).active
    out = {"freeze": sheet.freeze_panes,
           "bold": [c.font.b for c in sheet[1]],
           "header": [c.value for c in sheet[1]],
           "widths": [sheet.column_dimensions[get_column_letter(i + 1)].width for i in range(sheet.max_column)],
           "rows": []}
    for row in sheet.iter_rows(min_row=2):
        out["rows"].append([[type(c.value).__name__, c.number_format, "" if c.value is None else str(c.value)]
                            for c in row])
    print(json.dumps(out, ensure_ascii=False))
    sys.exit(0)

if kind == "odt":
    ns = {"text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
          "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
          "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
          "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"}
    T, S, ST, FO = ("{%s}" % ns[k] for k in ("text", "table", "style", "fo"))
    root = ET.fromstring(zipfile.ZipFile(path).read("content.xml"))
    styles = {s.get(ST + "name"): s for s in root.iter(ST + "style")}

    def prop(style_name, tag, attr):
        s = styles.get(style_name)
        p = s.find(ST + tag) if s is not None else None
        return p.get(attr) if p is not None else None

    def text_of(paragraph):
        # A word processor's reading of a paragraph: literal white space (line breaks and
        # indentation too) is one space and none at the start or after another space, while
        # <text:s text:c="n"/> is n spaces as they stand; tabs and line breaks are kept.
        out = []

        def literal(text):
            for ch in text or "":
                if ch in " \t\r\n":
                    if out and out[-1] not in " \t\n":
                        out.append(" ")
                else:
                    out.append(ch)

        def walk(node):
            literal(node.text)
            for child in node:
                if child.tag == T + "s":
                    out.append(" " * int(child.get(T + "c", "1")))
                elif child.tag == T + "tab":
                    out.append("\t")
                elif child.tag == T + "line-break":
                    out.append("\n")
                else:
                    walk(child)
                literal(child.tail)

        walk(paragraph)
        return "".join(out)

    table = root.find(".//" + S + "table")
    result = {"header_rows": len(table.findall(S + "table-header-rows/" + S + "table-row")),
              "widths": [prop(c.get(S + "style-name"), "table-column-properties", ST + "column-width")
                         for c in table.findall(S + "table-column")],
              "rows": []}
    for row in table.iter(S + "table-row"):
        cells, right = [], []
        for cell in row.findall(S + "table-cell"):
            paras = cell.findall(T + "p")
            cells.append("\n".join(text_of(p) for p in paras))
            right.append(any(prop(p.get(T + "style-name"), "paragraph-properties", FO + "text-align") == "end"
                             for p in paras))
        result["rows"].append({"cells": cells, "right": right})
    print(json.dumps(result, ensure_ascii=False))
    sys.exit(0)

rows = []
if kind == "xlsx":
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    for row in book.active.iter_rows(values_only=True):
        rows.append(["" if v is None else (repr(v) if isinstance(v, float) else str(v)) for v in row])
else:
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, delimiter=";"))
for r in rows:
    print("|".join(r))
