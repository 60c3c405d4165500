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
// emcc's one import of its own: a call after memory.grow, with nothing to do here.
const imports = { ...wasi.getImportObject(), env: { emscripten_notify_memory_growth() {} } };
const instance = await WebAssembly.instantiate(module, imports);
process.exitCode = wasi.start(instance);
