"""The Debian packages the package and Debian-system tests share: built once per test run by
`debian_packages.py` (the fixture that runs scripts/build-packages.sh into the build folder), found here."""

import glob
import os
import sys

PACKAGES = {
    "payload-helper": "runtime",
    "payload-helper-tools": "tools",
    "payload-helper-dev": "dev",
    "payload-helper-reference-service": "reference-service",
}


def packages_dir(build_dir):
    return os.path.join(build_dir, "debian-packages")


def package_build_dir(build_dir):
    """The CMake build folder of the package build (debhelper's obj-<triplet>)."""
    found = glob.glob(os.path.join(packages_dir(build_dir), "source", "obj-*"))
    return found[0] if len(found) == 1 else None


def debs(build_dir):
    """{package name: .deb path} of the last package build, every binary package and -dbgsym included;
    ends the test when the packages are not there (the fixture failed or did not run)."""
    found = {}
    for path in glob.glob(os.path.join(packages_dir(build_dir), "*.deb")):
        found[os.path.basename(path).split("_")[0]] = path
    if not set(PACKAGES) <= set(found):
        print(f"FAILED: the packages are not built in {packages_dir(build_dir)} (found {sorted(found)}); "
              "the integration.debian_packages test builds them", flush=True)
        sys.exit(1)
    return found
