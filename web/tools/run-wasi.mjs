// SPDX-License-Identifier: BSD-3-Clause
// Runs a WASI program (a .wasm built with emcc -sSTANDALONE_WASM) under
// Node: node run-wasi.mjs PROGRAM.wasm [ARGS...]; exits with its status.
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';
import { basename } from 'node:path';

const [program, ...args] = process.argv.slice(2);
if (!program) {
  console.error('usage: node run-wasi.mjs PROGRAM.wasm [ARGS...]');
  process.exit(2);
}
const wasi = new WASI({ version: 'preview1', args: [basename(program, '.wasm'), ...args], env: {}, returnOnExit: true });
const module = await WebAssembly.compile(await readFile(program));
// emcc's imports of its own: a call after memory.grow, with nothing to do
// here, and the file-system calls a program may link but must not need
// (GoogleTest's, for instance), which fail as unsupported.
const ENOSYS = 52;
const env = { emscripten_notify_memory_growth() {} };
for (const i of WebAssembly.Module.imports(module)) {
  if (i.module === 'env' && i.kind === 'function' && !(i.name in env)) {
    if (!i.name.startsWith('__syscall_')) throw new Error(`${program} needs the JavaScript import ${i.name}`);
    env[i.name] = () => -ENOSYS;
  }
}
const imports = { ...wasi.getImportObject(), env };
const instance = await WebAssembly.instantiate(module, imports);
process.exitCode = wasi.start(instance);
