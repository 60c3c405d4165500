#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The deepest stack of Tovra_ipcANR_Apply and of KV_ANR_Process, per ISA and
# per x86 level, two ways:
#   - measured: bench/stack_depth.cpp runs both at both rates on a thread
#     whose stack is a painted area and reports the high-water mark;
#   - static: the frame sizes GCC writes with -fstack-usage
#     (-fcallgraph-info=su adds the call edges), summed along the deepest
#     path of the call graph. A call through an ifunc counts the deepest of
#     the versions its resolver can return; calls out of the libraries
#     (memcpy, memset, ...) are listed and count 0.
# Builds (Release, the presets' flags plus the two that write the figures;
# they do not change the code):
#   build/stack          x86-64, measured at every level the loader can pick:
#                        natively (AVX2 where the processor has it), and under
#                        qemu-x86_64 -cpu Nehalem (the engine's SSE2 kernels,
#                        the FFT's SSE4.1 passes) and -cpu qemu64 (SSE2
#                        kernels, the FFT's plain passes);
#   build/stack-plain    x86-64 with the vector paths off (ANR_SIMD=OFF);
#   build/stack-aarch64  aarch64 (NEON), static driver under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
su_flags="-fstack-usage -fcallgraph-info=su"

configure() {  # build dir, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$su_flags" -DCMAKE_C_FLAGS="$su_flags" \
    -DANR_BUILD_TESTS=OFF -DANR_BUILD_TOOLS=OFF -DANR_BUILD_BENCH=OFF -DANR_BUILD_EXAMPLES=OFF "$@" >/dev/null
}

# x86-64: the shared libraries and a dynamically linked driver.
native() {  # build dir, extra cmake arguments...
  local dir=$1
  shift
  configure "$dir" "$@"
  cmake --build "$dir" -j "${jobs}" --target tovra_anr vesk_common >/dev/null
  ${CXX:-c++} -std=c++20 -O2 -Wall -Wextra -Iinclude bench/stack_depth.cpp -o "$dir/anr_stack_depth" \
    -L"$dir" -L"$dir/platform" -ltovra_anr -lpthread \
    -Wl,-rpath,"$PWD/$dir:$PWD/$dir/platform"
}

static_graph() {  # build dir
  python3 - "$1" . <<'PY'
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
}

measured() {  # label, command...
  local label=$1
  shift
  echo "$label"
  LD_BIND_NOW=1 "$@" | sed 's/^/  /'
}

native build/stack
native build/stack-plain -DANR_SIMD=OFF
echo "x86-64 (build/stack), measured on a painted stack (build/stack/anr_stack_depth), symbols bound at load:"
measured "  this processor ($(grep -q ' avx2' /proc/cpuinfo && echo AVX2 || echo 'no AVX2')):" build/stack/anr_stack_depth
echo "  the same with lazy binding, the first call on the thread resolving each symbol:"
build/stack/anr_stack_depth | sed 's/^/    /'
if command -v qemu-x86_64 >/dev/null; then
  measured "  qemu-x86_64 -cpu Nehalem (engine SSE2, FFT SSE4.1):" qemu-x86_64 -cpu Nehalem build/stack/anr_stack_depth
  measured "  qemu-x86_64 -cpu qemu64 (engine SSE2, FFT plain):" qemu-x86_64 -cpu qemu64 build/stack/anr_stack_depth
else
  echo "  (qemu-x86_64 not installed: the SSE4.1 and plain levels are not measured)"
fi
measured "x86-64 with the vector paths off (build/stack-plain):" build/stack-plain/anr_stack_depth
echo "x86-64 static, -fstack-usage along the call graph (build/stack/**/*.ci, every version an ifunc can pick):"
static_graph build/stack

if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
  # qemu-user hangs a dynamically linked guest in its first thread
  # creation: the driver links the static archives and runs statically.
  configure build/stack-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DANR_STATIC=ON
  cmake --build build/stack-aarch64 -j "${jobs}" --target tovra_anr_static vesk_common_static >/dev/null
  aarch64-linux-gnu-g++ -std=c++20 -O2 -Wall -Wextra -Iinclude bench/stack_depth.cpp -static \
    -o build/stack-aarch64/anr_stack_depth \
    build/stack-aarch64/libtovra_anr.a build/stack-aarch64/libvesk_common.a -lpthread
  measured "aarch64 (build/stack-aarch64), measured under qemu-aarch64:" \
    qemu-aarch64 -L /usr/aarch64-linux-gnu build/stack-aarch64/anr_stack_depth
  echo "aarch64 static (build/stack-aarch64/**/*.ci):"
  static_graph build/stack-aarch64
else
  echo "aarch64: g++-aarch64-linux-gnu or qemu-user missing (scripts/install-deps.sh --cross): not measured"
fi
