#!/usr/bin/env python3
"""Checks that every function declared with ZVT_API in the public headers is a defined, exported
symbol of the shared library, under its own (C) name."""
import re
import subprocess
import sys
from pathlib import Path

nm, lib, include_dir = sys.argv[1], sys.argv[2], Path(sys.argv[3])
out = subprocess.run([nm, "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
exported = {line.split()[-1] for line in out.splitlines() if line.strip()}

declared = set()
decl = re.compile(r"\bZVT_API\b([^;{]*?)\b([A-Za-z_]\w*)\s*\(", re.S)
var = re.compile(r"\bZVT_API_VAR\b[^;]*?\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*;", re.S)
for header in sorted(include_dir.glob("*.h")):
    text = re.sub(r"/\*.*?\*/|//[^\n]*", "", header.read_text(), flags=re.S)
    text = re.sub(r"#define[^\n]*", "", text)
    declared.update(m.group(2) for m in decl.finditer(text))
    declared.update(m.group(1) for m in var.finditer(text))

missing = sorted(declared - exported)
for name in missing:
    print(f"not exported: {name}")
print(f"{len(declared)} declared, {len(missing)} missing")
sys.exit(1 if missing else 0)
