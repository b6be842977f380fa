#!/usr/bin/python3
"""Reads an exported grid back with independent readers and prints its cells, one row a line,
cells separated by '|': `read_export.py xlsx FILE` (openpyxl) or `read_export.py csv FILE`."""
import csv
import sys

kind, path = sys.argv[1], sys.argv[2]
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
