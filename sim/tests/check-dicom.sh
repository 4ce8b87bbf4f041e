#!/bin/sh
# check-dicom.sh FILE...: dcmtk must read each file without a warning or an
# error. Exit 77 (skipped) when dcmtk is not installed.
command -v dcmdump >/dev/null 2>&1 || { echo "dcmdump not installed"; exit 77; }
status=0
for f in "$@"; do
  if [ ! -f "$f" ]; then echo "missing: $f"; status=1; continue; fi
  out=$(dcmdump "$f" 2>&1) || { echo "$out" | tail -5; echo "dcmdump failed on $f"; status=1; continue; }
  if echo "$out" | grep -i -E "warn|error" >/dev/null; then
    echo "$out" | grep -i -E "warn|error"
    echo "dcmtk complained about $f"
    status=1
  fi
done
exit $status
