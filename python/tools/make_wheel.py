#!/usr/bin/env python3
"""Packs an installed framefeed package folder into a wheel, for pip's offline
installs (pip install --no-index FILE) into virtual environments.

  make_wheel.py PACKAGE_DIR OUT_DIR VERSION PYTHON_TAG PLATFORM_TAG

PACKAGE_DIR is the installed framefeed/ folder (its __init__.py and native
module). Prints the path of the wheel written.
"""
import base64
import hashlib
import os
import sys
import zipfile


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    package, out_dir, version, python_tag, platform_tag = sys.argv[1:]
    name = f"framefeed-{version}-{python_tag}-{python_tag}-{platform_tag}.whl"
    dist_info = f"framefeed-{version}.dist-info"
    files = []
    for entry in sorted(os.listdir(package)):
        path = os.path.join(package, entry)
        if os.path.isfile(path) and (entry.endswith(".py") or entry.endswith(".so")):
            with open(path, "rb") as f:
                files.append((f"framefeed/{entry}", f.read()))
    if not any(n.endswith(".so") for n, _ in files):
        sys.exit(f"make_wheel.py: no native module in {package}")
    # numpy is not required: the environment brings the numpy it wants.
    metadata = (f"Metadata-Version: 2.1\nName: framefeed\nVersion: {version}\n"
                "Summary: Camera frames for computer-vision applications, as numpy arrays "
                "on the frames themselves\nRequires-Python: >=3.7\n").encode()
    wheel = (f"Wheel-Version: 1.0\nGenerator: framefeed make_wheel.py\nRoot-Is-Purelib: false\n"
             f"Tag: {python_tag}-{python_tag}-{platform_tag}\n").encode()
    files += [(f"{dist_info}/METADATA", metadata), (f"{dist_info}/WHEEL", wheel)]
    record = "".join(f"{n},{digest(d)},{len(d)}\n" for n, d in files) + f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode()))
    os.makedirs(out_dir, exist_ok=True)
    target = os.path.join(out_dir, name)
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in files:
            info = zipfile.ZipInfo(n, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if n.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, d)
    os.replace(partial, target)
    print(target)


if __name__ == "__main__":
    main()
