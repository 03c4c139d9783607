"""Prints every record of a CSV file as read by Python's csv module: one line per record, its
fields as hexadecimal bytes separated by tabs. Usage: csv_fields.py FILE"""
import csv
import sys

with open(sys.argv[1], newline="", encoding="utf-8", errors="surrogateescape") as source:
    for record in csv.reader(source, strict=True):
        print("\t".join(f.encode("utf-8", "surrogateescape").hex() for f in record))
