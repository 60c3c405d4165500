#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Puts the licence identifier line into every tracked source file that lacks
# it, in the file's comment style, as its first line (after a "#!" line):
#   //  C++ sources (.cpp .cc .hpp), JavaScript and TypeScript (.js .mjs .ts)
#   /* */  C sources and headers (.c .h), linker version scripts (.map), style sheets (.css)
#   #   CMake files, shell and Python scripts, .in templates of those and of
#       pkg-config files, any other file that starts with "#!"
# Files that have the line within their first five lines are left as they
# are, so running it again changes nothing.
#   scripts/add-spdx.sh           add the line where it is missing
#   scripts/add-spdx.sh --check   list the files without it; exit 1 if any
# Data, documents and JSON (which has no comments) are not source files.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly ID="SPDX-License-Identifier: BSD-3-Clause"

check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# The comment that carries the line in a file, empty for a file that is not
# a source file.
comment_for() {
  local f=$1 name=${1##*/}
  case "$name" in
    *.cpp|*.cc|*.hpp|*.js|*.mjs|*.ts) echo "// ${ID}" ;;
    *.c|*.h|*.h.in|*.map|*.css) echo "/* ${ID} */" ;;
    CMakeLists.txt|*.cmake|*.cmake.in|*.pc.in|*.sh|*.py) echo "# ${ID}" ;;
    *.*) ;;
    *) if head -c 2 "$f" 2>/dev/null | grep -q '^#!'; then echo "# ${ID}"; fi ;;
  esac
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files)
else
  mapfile -t files < <(find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||' | sort)
fi

missing=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  line=$(comment_for "$f")
  [ -n "$line" ] || continue
  if head -n 5 "$f" | grep -qF "$ID"; then
    continue
  fi
  missing+=("$f")
  $check && continue
  tmp=$(mktemp)
  if head -n 1 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; echo "$line"; tail -n +2 "$f"; } > "$tmp"
  else
    { echo "$line"; cat "$f"; } > "$tmp"
  fi
  # Keeps the file's mode (scripts stay executable).
  cat "$tmp" > "$f"
  rm -f "$tmp"
done

if $check; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "files without \"${ID}\" in their first five lines (scripts/add-spdx.sh adds it):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
  echo "every source file carries ${ID}"
else
  echo "added ${ID} to ${#missing[@]} files"
fi
