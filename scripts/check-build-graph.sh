#!/usr/bin/env bash
# Writes the target graph with `cmake --graphviz` and fails when the link
# edges between targets form a cycle, or when a library that must run
# without a display reaches the window toolkit: tw_store, tw_preview,
# tw_export, tw_export_pst, tw_export_files (the list export's run),
# tw_vostrel and the window models under them (tw_platform_ui_model) must
# never link, directly or through another target, the wx layer
# (tw_platform_ui) or a wx, GTK or WebKit package. Prints each library's
# edges to our own libraries and packages, each forbidden path found, and
# last one line: "no cycle, no forbidden link" or what failed.
# Usage: scripts/check-build-graph.sh [BUILD_DIR]   (default build-graph-check)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-graph-check}"
mkdir -p "$build/graphviz"
cmake -S "$root" -B "$build" --graphviz="$build/graphviz/targets.dot" > /dev/null
python3 - "$build/graphviz/targets.dot" <<'PY'
import re, sys
edges = {}
for line in open(sys.argv[1]):
    m = re.search(r'//\s*(\S+)\s*->\s*(\S+)\s*$', line)
    if m:
        edges.setdefault(m.group(1), set()).add(m.group(2))
state, cycles = {}, []
def visit(node, path):
    state[node] = 1
    path.append(node)
    for nxt in sorted(edges.get(node, ())):
        if state.get(nxt) == 1:
            cycles.append(path[path.index(nxt):] + [nxt])
        elif not state.get(nxt):
            visit(nxt, path)
    path.pop()
    state[node] = 2
sys.setrecursionlimit(10000)
for node in sorted(edges):
    if not state.get(node):
        visit(node, [])
for a in sorted(edges):
    if a.startswith('tw_'):
        ours = sorted(b for b in edges[a] if b.startswith(('tw_', 'PkgConfig::')))
        if ours:
            print(f"{a} -> {', '.join(ours)}")
for c in cycles:
    print("cycle: " + " -> ".join(c))

# Headless libraries and the window toolkit: the first path found from each
# such library to the wx layer or a wx, GTK or WebKit package.
headless = ['tw_store', 'tw_preview', 'tw_export', 'tw_export_pst', 'tw_export_files', 'tw_vostrel',
            'tw_platform_ui_model']
def is_window_toolkit(name):
    return name == 'tw_platform_ui' or re.search(r'wx|gtk|webkit', name, re.I) is not None
def path_to_toolkit(start):
    seen, stack = {start}, [[start]]
    while stack:
        path = stack.pop()
        for nxt in sorted(edges.get(path[-1], ())):
            if is_window_toolkit(nxt):
                return path + [nxt]
            if nxt not in seen:
                seen.add(nxt)
                stack.append(path + [nxt])
    return None
forbidden = []
for lib in headless:
    if lib not in edges and not any(lib in targets for targets in edges.values()):
        forbidden.append([lib, "(no such target)"])
        continue
    path = path_to_toolkit(lib)
    if path:
        forbidden.append(path)
for path in forbidden:
    print("forbidden link: " + " -> ".join(path))

failures = []
if cycles:
    failures.append(f"{len(cycles)} cycle(s)")
if forbidden:
    failures.append(f"{len(forbidden)} forbidden link(s): " + "; ".join(" -> ".join(p) for p in forbidden))
print("; ".join(failures) if failures else "no cycle, no forbidden link")
sys.exit(1 if failures else 0)
PY
