#!/usr/bin/python3
"""Checks the dynamic symbols of a board library.

Usage: check_exports.py <library> <module> <infra_exports.txt> [extra symbol ...]

Every infrastructure symbol of the list and the board module's frame must be
exported, and nothing outside the platform prefixes, the module's own names
and the extra symbols may be.
"""
import re
import subprocess
import sys


def main():
    lib, module, listing = sys.argv[1:4]
    extra = set(sys.argv[4:])
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    with open(listing) as f:
        required = {line.strip() for line in f if line.strip()}
    required |= {
        "__kro_log_%s__" % module,
        "__%s_module_init__" % module,
        "%s_config_settings" % module,
        "%s_config_lookup" % module,
        "%s_config_show" % module,
        "%s_tesk_node_create" % module,
    }
    allowed = re.compile(r"^(__)?(vornp|vornplib|kro|benta|marlo|kolist|%s)_" % re.escape(module))
    missing = sorted(required - exported)
    unexpected = sorted(s for s in exported if not allowed.match(s) and s not in extra)
    for s in missing:
        print("missing export:", s)
    for s in unexpected:
        print("unexpected export:", s)
    if missing or unexpected:
        return 1
    print("%s: %d exports checked" % (lib, len(exported)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
