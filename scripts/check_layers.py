#!/usr/bin/env python3
"""Fails when a file under core/ includes a layer above its own.

The core is built in layers that only look down:

  common -> crypto -> protocol -> store -> bridge -> chain -> custody -> wallet
  -> dapp -> app

A file may include its own layer and any layer before it. The protocol layer
is the Taloxen formats as pure functions: besides looking down it may not
include what opens a socket or a file or reads the clock (PURE_LAYER_FORBIDDEN).
The devnet may include only the pure layers (DEVNET_CORE_LAYERS). host/, devnet/,
tests/ and bench/ sit on top of the whole core, so no core file includes them.
Every offending line is listed as path:line. A folder under core/ that the
table below does not know fails too, so a new module is placed on purpose.

Usage: check_layers.py [ROOT]   (ROOT defaults to the repository)
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# Lowest first. A layer is a folder under core/, or single files named in
# FILE_LAYERS.
LAYERS = [
    "common",
    "crypto",
    # Formats, encodings, signing hashes and derivations: no network, no
    # store, no clock.
    "protocol",
    "store",
    # The command registry and the event channel: every layer from chain up
    # registers its commands and sends its events through them.
    "bridge",
    "chain",
    "custody",
    "wallet",
    "dapp",
    # The composition root: wires the commands of every layer into one
    # registry for the host.
    "app",
]
# Single files placed in another layer than their folder's (none today).
FILE_LAYERS = {}
# What the pure protocol layer may not include: the network, files, the
# store and clocks. <chrono> itself only holds durations, but every clock
# lives there, so it is refused whole.
PURE_LAYER = "protocol"
PURE_LAYER_FORBIDDEN = {
    "chrono": "reads a clock",
    "ctime": "reads a clock",
    "time.h": "reads a clock",
    "sys/time.h": "reads a clock",
    "fstream": "opens files",
    "cstdio": "opens files",
    "stdio.h": "opens files",
    "filesystem": "opens files",
    "fcntl.h": "opens files",
    "unistd.h": "opens files",
    "sys/socket.h": "opens sockets",
    "netdb.h": "opens sockets",
    "curl/curl.h": "opens sockets",
    "sqlite3.h": "opens files",
}
# Folders outside core/ that build on it; a core file never includes them.
ABOVE_CORE = ("host", "devnet", "tests", "bench", "page", "packaging")
# The devnet checks the formats the wallet writes with the same pure code,
# never with the wallet's own network client or state: it may include these
# core layers only (and links taloxen_protocol alone).
DEVNET_CORE_LAYERS = ("common", "crypto", "protocol")

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".cpp", ".cc", ".cxx", ".inc", ".ipp", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def layer_of(path):
    """The layer of a repository path under core/, or None when unknown."""
    stem = os.path.splitext(path)[0]
    if stem.endswith(".h"):  # version.h.in and the like
        stem = os.path.splitext(stem)[0]
    if stem in FILE_LAYERS:
        return FILE_LAYERS[stem]
    parts = path.split("/")
    if len(parts) < 3 or parts[0] != "core":
        return None
    folder = parts[1]
    return folder if folder in LAYERS else None


def includes(full):
    """(line number, included path, line) for each #include of a file."""
    with open(full, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), line


def check_devnet(root):
    problems = []
    for folder, dirs, files in os.walk(os.path.join(root, "devnet")):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, "/")
            for number, target, line in includes(full):
                parts = target.split("/")
                if parts[0] == "core" and (len(parts) < 3 or parts[1] not in DEVNET_CORE_LAYERS):
                    problems.append(f"{path}:{number}: the devnet includes core/{parts[1]}, "
                                    f"beyond {', '.join(DEVNET_CORE_LAYERS)}: {line.strip()}")
    return problems


def check(root):
    """Returns the offending lines as texts."""
    problems = check_devnet(root)
    core = os.path.join(root, "core")
    for folder, dirs, files in os.walk(core):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, "/")
            if path.count("/") < 2:
                continue  # core/CMakeLists.txt and the like
            own = layer_of(path)
            if own is None:
                problems.append(
                    f"{path}: core/{path.split('/')[1]} is not in the layer table "
                    "(scripts/check_layers.py)")
                continue
            for number, target, line in includes(full):
                if own == PURE_LAYER and target in PURE_LAYER_FORBIDDEN:
                    problems.append(f"{path}:{number}: {own} must stay pure but includes "
                                    f"<{target}>, which {PURE_LAYER_FORBIDDEN[target]}: "
                                    f"{line.strip()}")
                    continue
                top = target.split("/")[0]
                if top in ABOVE_CORE:
                    problems.append(f"{path}:{number}: {own} includes {top}/, which builds "
                                    f"on the core: {line.strip()}")
                    continue
                if top != "core":
                    continue
                theirs = layer_of(target)
                if theirs is None:
                    problems.append(f"{path}:{number}: {own} includes a folder outside "
                                    f"the layer table: {line.strip()}")
                elif LAYERS.index(theirs) > LAYERS.index(own):
                    problems.append(f"{path}:{number}: {own} includes {theirs}, a layer "
                                    f"above it: {line.strip()}")
    return problems


def self_test():
    """The checker passes a tree that looks down and names every upward line."""
    files = {
        "core/common/a.h": '#include <string>\n',
        "core/store/b.cpp": '#include "core/common/a.h"\n',
        "core/chain/c.h": '#include "core/bridge/command_registry.h"\n#include "core/store/b.h"\n',
        "core/chain/d.cpp": '#include "core/chain/c.h"\n#  include "core/custody/e.h"\n',
        "core/custody/e.h": '#include "core/wallet/f.h"\n',
        "core/bridge/command_registry.h": '#include "core/app/core_commands.h"\n',
        "core/wallet/g.cpp": '#include "host/vault.h"\n',
        "core/newthing/h.h": '\n',
        "core/protocol/p.h": ('#include "core/crypto/k.h"\n#include <string>\n'
                              '#include "core/store/local_store.h"\n'),
        "core/protocol/q.cpp": ('#include "core/chain/http_transport.h"\n#include <chrono>\n'
                                '#include <fstream>\n#include <curl/curl.h>\n'),
        "core/app/r.cpp": '#include "core/dapp/s.h"\n#include "core/protocol/p.h"\n',
        "core/dapp/t.cpp": '#include "core/app/r.h"\n',
        "devnet/u.cpp": ('#include "core/protocol/p.h"\n#include "core/chain/rpc_client.h"\n'
                         '#include "core/crypto/k.h"\n'),
    }
    expected = [
        "core/bridge/command_registry.h:1: bridge includes app",
        "core/chain/d.cpp:2: chain includes custody",
        "core/custody/e.h:1: custody includes wallet",
        "core/newthing/h.h: core/newthing is not in the layer table",
        "core/wallet/g.cpp:1: wallet includes host/",
        "core/protocol/p.h:3: protocol includes store",
        "core/protocol/q.cpp:1: protocol includes chain",
        "core/protocol/q.cpp:2: protocol must stay pure but includes <chrono>",
        "core/protocol/q.cpp:3: protocol must stay pure but includes <fstream>",
        "core/protocol/q.cpp:4: protocol must stay pure but includes <curl/curl.h>",
        "core/dapp/t.cpp:1: dapp includes app",
        "devnet/u.cpp:2: the devnet includes core/chain",
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        found = check(root)
    missing = [e for e in expected if not any(p.startswith(e) for p in found)]
    extra = [p for p in found if not any(p.startswith(e) for e in expected)]
    for text in missing:
        print(f"self-test: not reported: {text}")
    for text in extra:
        print(f"self-test: reported wrongly: {text}")
    return 1 if missing or extra else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for text in problems:
        print(text)
    if problems:
        print(f"layers: {len(problems)} include(s) point up; the order is "
              + " -> ".join(LAYERS))
        return 1
    print("layers: every core include looks down (" + " -> ".join(LAYERS) + ")")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
