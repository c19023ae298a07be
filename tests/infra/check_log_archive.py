#!/usr/bin/env python3
"""Runs log_export_sample (through a runner such as Wine when given) in a fresh folder and
checks the archive it writes with Python's zipfile: `python3 -m zipfile -t`, entry names in
byte order, Deflate, regular-file mode 0644, contents equal to the sample's files."""
import glob
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile


def main():
    args = sys.argv[1:]
    if not args:
        print("usage: check_log_archive.py [RUNNER...] PROGRAM", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="dunmora-zip-check-")
    try:
        run = subprocess.run(args + [work], capture_output=True, text=True, timeout=240)
        if run.returncode != 0:
            print("sample failed:", run.returncode, run.stdout, run.stderr, file=sys.stderr)
            return 1
        archives = glob.glob(os.path.join(work, "logs", "logs_*.zip"))
        if len(archives) != 1:
            print("expected one archive, found", archives, file=sys.stderr)
            return 1
        archive = archives[0]
        test = subprocess.run([sys.executable, "-m", "zipfile", "-t", archive], capture_output=True, text=True)
        print(test.stdout.strip())
        if test.returncode != 0 or "Done testing" not in test.stdout:
            print("zipfile -t failed:", test.stdout, test.stderr, file=sys.stderr)
            return 1
        expected = {
            "B.log": os.path.join(work, "logs", "B.log"),
            "a.log": os.path.join(work, "logs", "a.log"),
            "dunmora.log": os.path.join(work, "running", "dunmora.log"),
            "empty.log": os.path.join(work, "logs", "empty.log"),
            "panic.log": os.path.join(work, "logs", "panic.log"),
        }
        failures = []
        with zipfile.ZipFile(archive) as z:
            infos = z.infolist()
            names = [i.filename for i in infos]
            if names != sorted(expected, key=lambda n: n.encode("utf-8")):
                failures.append("entries %r" % names)
            stamps = {i.date_time for i in infos}
            if len(stamps) > 1:
                failures.append("entries carry different times %r" % stamps)
            if z.comment:
                failures.append("archive has a comment")
            for info in infos:
                if info.compress_type != zipfile.ZIP_DEFLATED:
                    failures.append("%s: method %d" % (info.filename, info.compress_type))
                mode = info.external_attr >> 16
                if not stat.S_ISREG(mode) or stat.S_IMODE(mode) != 0o644:
                    failures.append("%s: mode %o" % (info.filename, mode))
                if info.flag_bits & 1:
                    failures.append("%s: encrypted" % info.filename)
                with open(expected.get(info.filename, os.devnull), "rb") as f:
                    if z.read(info) != f.read():
                        failures.append("%s: content differs" % info.filename)
        for failure in failures:
            print("FAIL:", failure, file=sys.stderr)
        if not failures:
            print("archive ok:", ", ".join(names))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
