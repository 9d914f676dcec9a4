#!/usr/bin/python3
"""Builds the one-file server: a Python zip application that starts with "#!/usr/bin/python3",
and the integrity manifest the host checks it against (backend.manifest.json, its SHA-256).

    build_onefile.py --output <file> --manifest <file> [--launcher <program>]

With --launcher the archive follows that program's bytes instead of the "#!" line: Windows cannot
start a script, so there the file is a launcher that runs itself with Python, which reads a zip
archive whatever precedes it. The digest covers the launcher and the archive alike.

The archive is reproducible: its members are sorted and carry a fixed time stamp and mode, so the
same sources always give the same bytes and the same digest.
"""
import argparse
import hashlib
import io
import json
import os
import stat
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "ulvetra_server"
SHEBANG = b"#!/usr/bin/python3\n"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
# The archive's own entry: what `python3 <archive>` runs.
ENTRY = b"import sys\nfrom ulvetra_server.serve import main\nsys.exit(main())\n"


def package_files():
    """(name in the archive, path on disk) of every file of the package, caches left out."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(HERE, PACKAGE)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in files:
            if name.endswith((".pyc", ".pyo")):
                continue
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, HERE).replace(os.sep, "/"), path))
    return sorted(found)


def member(name):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (stat.S_IFREG | 0o644) << 16
    return info


def build_archive(prefix):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr(member("__main__.py"), ENTRY)
        for name, path in package_files():
            with open(path, "rb") as f:
                archive.writestr(member(name), f.read())
    return prefix + buffer.getvalue()


def write_file(path, data, mode):
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.chmod(temporary, mode)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--output", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--launcher", help="program whose bytes precede the archive, instead of the #! line")
    args = parser.parse_args()

    prefix = SHEBANG
    if args.launcher:
        with open(args.launcher, "rb") as f:
            prefix = f.read()
    data = build_archive(prefix)
    write_file(args.output, data, 0o755)
    manifest = {"sha256": hashlib.sha256(data).hexdigest(), "file": os.path.basename(args.output),
                "size": len(data)}
    write_file(args.manifest, (json.dumps(manifest, indent=2) + "\n").encode("utf-8"), 0o644)
    return 0


if __name__ == "__main__":
    sys.exit(main())
