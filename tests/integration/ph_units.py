"""What a systemd unit file names on the file system, for the tests that check installed units."""

import re


def paths_named(text):
    """Absolute paths a unit names where something must exist: programs and arguments of Exec*= lines,
    file:// documentation, and man: pages as the files they would be."""
    paths = []
    for line in text.splitlines():
        key, _, value = line.partition("=")
        if key.startswith("Exec"):
            paths += [word.lstrip("-@:+!") for word in value.split() if word.lstrip("-@:+!").startswith("/")]
        elif key == "Documentation":
            for url in value.split():
                if url.startswith("file://"):
                    paths.append(url[len("file://"):])
                elif match := re.fullmatch(r"man:([^()]+)\((\w+)\)", url):
                    paths.append(f"/usr/share/man/man{match.group(2)[0]}/{match.group(1)}.{match.group(2)}.gz")
    return paths
