"""Builds the Debian packages with debhelper (scripts/build-packages.sh) into the build folder, for the tests
that check them: the package test and the Debian-system test. A rebuild is incremental."""

import os
import shutil
import subprocess
import sys

import ph_debian
import ph_harness

args = ph_harness.parse_arguments()

for tool in ("dpkg-buildpackage", "dh", "fakeroot"):
    if shutil.which(tool) is None:
        print(f"FAILED: {tool} is not installed (scripts/bootstrap.sh installs it)", flush=True)
        sys.exit(1)
out = ph_debian.packages_dir(os.path.abspath(args.build_dir))
result = subprocess.run([os.path.join(args.source_dir, "scripts", "build-packages.sh"), out],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=1500)
if result.returncode != 0:
    print(result.stdout[-12000:], flush=True)
    print(f"FAILED: scripts/build-packages.sh exited {result.returncode}", flush=True)
    sys.exit(1)
built = ph_debian.debs(os.path.abspath(args.build_dir))
print("built " + " ".join(sorted(os.path.basename(path) for path in built.values())))
print("PASSED", flush=True)
