#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The deepest stack of Tovra_ipcANR_Apply and of KV_ANR_Process, two ways:
#   - measured: bench/stack_depth.cpp runs both on a thread whose stack is a
#     painted area and reports the high-water mark;
#   - static: the frame sizes GCC writes with -fstack-usage
#     (-fcallgraph-info=su adds the call edges), summed along the deepest
#     path of the call graph. A call through an ifunc counts the deepest of
#     the versions its resolver can return; calls out of the libraries
#     (memcpy, memset, ...) are listed and count 0.
# Both use a Release build in build/stack (the release preset's flags plus
# the two that write the figures; they do not change the code).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S . -B build/stack -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="-fstack-usage -fcallgraph-info=su" \
  -DCMAKE_C_FLAGS="-fstack-usage -fcallgraph-info=su" \
  -DANR_BUILD_TESTS=OFF -DANR_BUILD_TOOLS=OFF -DANR_BUILD_BENCH=OFF >/dev/null
cmake --build build/stack -j "${jobs}" --target tovra_anr vesk_common >/dev/null
${CXX:-c++} -std=c++20 -O2 -Wall -Wextra -Iinclude bench/stack_depth.cpp -o build/stack/anr_stack_depth \
  -Lbuild/stack -Lbuild/stack/platform -ltovra_anr -lpthread \
  -Wl,-rpath,"$PWD/build/stack:$PWD/build/stack/platform"

echo "measured on a painted stack (build/stack/anr_stack_depth), symbols bound at load (LD_BIND_NOW=1):"
LD_BIND_NOW=1 build/stack/anr_stack_depth | sed 's/^/  /'
echo "the same with lazy binding, the first call on the thread resolving each symbol:"
build/stack/anr_stack_depth | sed 's/^/  /'

echo "static, -fstack-usage along the call graph (build/stack/**/*.ci):"
python3 - build/stack . <<'PY'
import os, re, subprocess, sys
build, src = sys.argv[1], sys.argv[2]
size, label, edges = {}, {}, {}
node_re = re.compile(r'node: \{ title: "([^"]+)" label: "((?:[^"\\]|\\.)*)"')
edge_re = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
for root, _, files in os.walk(build):
    for f in files:
        if not f.endswith('.ci'):
            continue
        for line in open(os.path.join(root, f)):
            m = node_re.search(line)
            if m:
                t, l = m.group(1), m.group(2)
                label.setdefault(t, l.split('\\n')[0])
                b = re.search(r'\\n(\d+) bytes', l)
                if b:
                    size[t] = max(size.get(t, 0), int(b.group(1)))
                continue
            m = edge_re.search(line)
            if m:
                edges.setdefault(m.group(1), set()).add(m.group(2))

# Titles are assembler names; local ones carry their file in front.
titles = sorted(set(label) | {c for cs in edges.values() for c in cs})
bare = [t.rsplit(':', 1)[-1] if t.startswith('/') else t for t in titles]
out = subprocess.run(['c++filt'], input='\n'.join(bare), capture_output=True, text=True).stdout.split('\n')
demangled = {t: out[i] for i, t in enumerate(titles)}

def qual(t):
    # the qualified name without return type, template and function arguments
    n = demangled.get(t, t).replace('(anonymous namespace)', '{anonymous}')
    while '<' in n:
        m = re.sub(r'<[^<>]*>', '', n)
        if m == n:
            break
        n = m
    return n.split('(')[0].split(' ')[-1]

def base(t):
    return qual(t).split('::')[-1]

by_base = {}
for t in size:
    by_base.setdefault(base(t), set()).add(t)

# ifuncs: the declared name and the names its resolver returns.
decl_re = re.compile(r'(\w+)\s*\([^;{}]*\)\s*(?:noexcept\s*)?__attribute__\(\(ifunc\("(\w+)"\)\)\)', re.S)
for root, _, files in os.walk(src):
    if root.startswith(os.path.join(src, 'build')) or '/.git' in root:
        continue
    for f in files:
        if not f.endswith(('.cpp', '.h')):
            continue
        text = open(os.path.join(root, f)).read()
        for name, resolver in decl_re.findall(text):
            m = re.search(resolver + r'\s*\(\s*\)\s*\{(.*?)\n\}', text, re.S)
            if not m:
                continue
            targets = set()
            for ident in re.findall(r'[A-Za-z_][\w:]*', m.group(1)):
                targets |= by_base.get(ident.split('::')[-1], set())
            for t in titles:
                if base(t) == name and t not in size:
                    edges.setdefault(t, set()).update(targets)

external = set()
memo = {}
def deepest(t, stack=()):
    if t in memo:
        return memo[t]
    if t in stack:
        return (0, [t + ' (recursion)'])
    best = (0, [])
    for c in edges.get(t, ()):
        if c not in size and c not in edges:
            external.add(qual(c))
        d = deepest(c, stack + (t,))
        if d[0] > best[0]:
            best = d
    r = (size.get(t, 0) + best[0], [t] + best[1])
    memo[t] = r
    return r

for entry in ('Tovra_ipcANR_Apply', 'KV_ANR_Process'):
    total, path = deepest(entry)
    print(f'  {entry}: {total} bytes')
    for t in path:
        print(f'    {size.get(t, 0):6d}  {qual(t)}')
print('  outside the libraries, counted 0: ' + ', '.join(sorted(external)))
PY
