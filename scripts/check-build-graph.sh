#!/usr/bin/env bash
# Writes the target graph with `cmake --graphviz` and fails when the link
# edges between targets form a cycle. Prints each library's edges to our
# own libraries and packages, then "no cycle" or the cycles found.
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
print("no cycle" if not cycles else f"{len(cycles)} cycle(s)")
sys.exit(1 if cycles else 0)
PY
