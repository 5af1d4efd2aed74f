#!/usr/bin/env bash
# Prints the link graph of the build's targets (from cmake --graphviz), one edge a line, and
# fails when the graph breaks the layering:
#   - a core library reaches Qt or libusb (only the libusb backend, the transports over it and
#     the Qt faces may);
#   - a library links one ranked above it (layers below, lowest first);
#   - a library other than a test rig links a rig;
#   - a shared library carries a static library of ours (the static code would then sit twice in
#     a process that also links it elsewhere);
#   - a transport reaches the other transport or the dock service above them, or a library other
#     than the dock service links a transport (one transport decision, in dock/bus);
#   - code outside the platform and the dock service registers a device provider or a discovery
#     provider (tests aside): nothing answers the dock's paths but the one service.
# Configuring, which it does first, fails where a target has the whole source tree as an include
# folder (cmake/ZolariaIncludeRoots.cmake); the include_floors test proves the include roots.
# Usage: scripts/target-graph.sh [BUILD_DIR] (default build/, configured if needed). The full
# graph is left in BUILD_DIR/graph/targets.dot.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ZOLARIA_BUILD_DIR:-$top/build}}
mkdir -p "$build/graph"
# One graph file, without a file per target.
cat >"$build/CMakeGraphVizOptions.cmake" <<'EOF'
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "zolaria_warnings;zolaria_fuzz_replay_main")
EOF
cmake -S "$top" -B "$build" -G Ninja --graphviz="$build/graph/targets.dot" >/dev/null

/usr/bin/python3 - "$build/graph/targets.dot" "$top" <<'EOF'
import re, sys

# Layers, lowest first; a library may link only libraries of its own layer or lower ones.
LAYERS = [
    ["zol_platform", "zol_test_support"],
    ["zol_card_layout", "zol_dock_interface"],
    ["zol_usb", "zol_card_image", "zol_card_records", "zol_card_access"],
    ["zol_usb_libusb", "zol_emulator", "zol_card_store", "zol_card_monitor"],
    ["zol_card_identity", "zol_card_dialogs"],
    ["zol_fake_usb", "zol_device_contract", "zol_usb_umockdev", "zol_card_update", "zol_card_dialogs_terminal",
     "zol_card_beyond"],
    ["zol_shim"],
    ["zol_driver"],
    ["zol_dock_bus"],
    ["zol_card_dock_rig", "zol_card_dock_rig_umockdev", "zol_card_dock_rig_zoldock"],
    ["zol_songmanager_core", "zol_songmanager_transcode", "zol_transcode_module", "zol_pattern_core",
     "zol_remover_core"],
    ["zol_pattern_window", "zol_platform_qt", "zol_card_dialogs_qt", "zol_platform_win32", "zol_card_dialogs_win32",
     "zol_pattern_win32"],
    ["zol_card", "zol_songmanager_zolcard"],
    ["zol_songmanager_window"],
]
RIGS = {"zol_test_support", "zol_fake_usb", "zol_device_contract", "zol_usb_umockdev",
        "zol_card_dock_rig", "zol_card_dock_rig_umockdev", "zol_card_dock_rig_zoldock"}
# Libraries that may reach libusb (the backend and the transports over it) or Qt (the faces).
MAY_REACH_LIBUSB = {"zol_driver", "zol_usb_libusb", "zol_dock_bus", "zol_shim",
                    "zol_card_dock_rig", "zol_card_dock_rig_umockdev", "zol_card_dock_rig_zoldock"}
# The transports, each knowing no other, and the one library that chooses between them.
TRANSPORTS = {"zol_shim", "zol_driver"}
DOCK_SERVICE = "zol_dock_bus"
# libzolcard is not among them: it loads the card dialogs' Qt views (zol_card_dialogs_qt, a module
# of their own) only for a Qt host, so that a program without windows never loads Qt.
MAY_REACH_QT = {"zol_pattern_window", "zol_platform_qt", "zol_card_dialogs_qt",
                "zol_songmanager_zolcard", "zol_songmanager_window"}
# Shared libraries that link static ones privately and keep them out of their symbol table
# (hidden visibility, --exclude-libs): a copy inside them neither clashes with nor stands in for
# one outside.
HIDDEN_INSIDE = {"zol_card"}
STYLE = {"dashed": "interface", "dotted": "private", "": "public"}

rank = {name: i for i, layer in enumerate(LAYERS) for name in layer}
names, kinds, edges = {}, {}, []
for line in open(sys.argv[1]):
    m = re.match(r'\s*"(node\d+)" \[ label = "([^"]*)", shape = (\w+) \];', line)
    if m:
        names[m[1]] = m[2]
        kinds[m[2]] = m[3]
        continue
    m = re.match(r'\s*"(node\d+)" -> "(node\d+)"(?: \[ style = (\w+) \])?', line)
    # Left out: a test's edge to itself (its test discovery) and the link feature's markers.
    if m and m[1] != m[2] and not names[m[2]].startswith(("<LINK_LIBRARY", "</LINK_LIBRARY")):
        edges.append((names[m[1]], names[m[2]], STYLE.get(m[3] or "", m[3])))

ours = lambda n: n.startswith("zol_")
library = lambda n: kinds.get(n) in ("octagon", "doubleoctagon", "pentagon", "hexagon")
links = {}
for a, b, how in edges:
    links.setdefault(a, set()).add(b)
    print(f"{a} -> {b} ({how})")

def reaches(start):
    seen, todo = set(), [start]
    while todo:
        for b in links.get(todo.pop(), ()):
            if b not in seen:
                seen.add(b)
                todo.append(b)
    return seen

faults = []
for n in sorted(x for x in kinds if ours(x) and library(x)):
    below = reaches(n)
    if n not in MAY_REACH_LIBUSB and any("LIBUSB" in b or b == "zol_usb_libusb" for b in below):
        faults.append(f"{n} is a core library but reaches libusb")
    if n not in MAY_REACH_QT and any(b.startswith("Qt6::") for b in below):
        faults.append(f"{n} is a core library but reaches Qt")
    if n not in rank:
        faults.append(f"{n} has no layer: add it to LAYERS in scripts/target-graph.sh")
    if n in TRANSPORTS:
        for other in sorted((TRANSPORTS - {n}) | {DOCK_SERVICE}):
            if other in below:
                faults.append(f"the transport {n} reaches {other}")
for a, b, how in edges:
    if not (ours(a) and library(a)):
        continue
    if ours(b) and a in rank and b in rank and rank[b] > rank[a]:
        faults.append(f"{a} links {b}, a layer above it")
    if b in RIGS and a not in RIGS:
        faults.append(f"{a} links the test rig {b}")
    if b in TRANSPORTS and a != DOCK_SERVICE and a not in RIGS:
        faults.append(f"{a} links the transport {b}: only the dock service ({DOCK_SERVICE}) chooses one")
    if kinds[a] == "doubleoctagon" and a not in HIDDEN_INSIDE and ours(b) and kinds.get(b) == "octagon":
        faults.append(f"the shared library {a} carries the static library {b}")

# Sources: providers of the device calls and of the discovery are registered by the platform's
# own code and the dock service only; tests, benchmarks and the test rigs set up their own.
import os
top = sys.argv[2]
REGISTERS = re.compile(r"\bRegisterDevice(Interface)?Provider\s*\(")
ALLOWED = ("platform/", "dock/bus/")
for folder, dirs, files in os.walk(top):
    rel = os.path.relpath(folder, top)
    dirs[:] = [d for d in dirs if not d.startswith(".") and d not in ("build", "tests", "bench", "fuzz", "testing")
               and not (rel == "." and d.startswith("build"))]
    for f in files:
        if not f.endswith((".cpp", ".hpp")):
            continue
        path = os.path.normpath(os.path.join(rel, f))
        if path.startswith(ALLOWED):
            continue
        with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as source:
            if REGISTERS.search(source.read()):
                faults.append(f"{path} registers a device or discovery provider: only the dock service does")

print(f"{len(edges)} edges, {sum(1 for x in kinds if ours(x) and library(x))} libraries of ours", file=sys.stderr)
for f in faults:
    print("target-graph: " + f, file=sys.stderr)
sys.exit(1 if faults else 0)
EOF
