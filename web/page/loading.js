// The program's first load, shown as a bar of its bytes over the screen
// until the game starts: on a slow line the program (tallybot.wasm and
// tallybot.js) takes seconds, and the canvas alone would stay black.  The
// page fetches the wasm itself and counts its bytes as they come, compiling
// it as it streams in; tallybot.js, a script element, counts whole when it
// has run.  The sizes are the files' own, uncompressed (page/sizes.js,
// written by the build), which is what the page counts whether or not the
// server sends them gzipped.
import { Sizes } from './sizes.js';

const bar = document.getElementById('loading');
const WasmBytes = Sizes['tallybot.wasm'];
const ScriptBytes = Sizes['tallybot.js'];
const total = WasmBytes + ScriptBytes;
let wasmSeen = 0;
let scriptSeen = 0;

const kib = (bytes) => Math.round(bytes / 1024);
function update() {
  if (!bar) return;
  const done = Math.min(wasmSeen, WasmBytes) + scriptSeen;
  bar.value = done;
  bar.setAttribute('aria-valuetext', `${kib(done)} of ${kib(total)} KiB`);
}
if (bar) {
  bar.max = total;
  update();
}

// The program's script has run.
export function scriptLoaded() {
  scriptSeen = ScriptBytes;
  update();
}

// The game has started, or the page will not start it: the bar goes.
export function loadingOver() {
  if (bar) bar.remove();
}

// The body of a response, its bytes counted as they are read.
function counted(response) {
  const reader = response.body.getReader();
  return new ReadableStream({
    async pull(controller) {
      const { done, value } = await reader.read();
      if (done) {
        controller.close();
        return;
      }
      wasmSeen += value.byteLength;
      update();
      controller.enqueue(value);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
}

// The program's wasm fetched, counted and instantiated with the imports
// the program gives: { instance, module }.  The same request as the index's
// preload, so that the preloaded bytes are the ones read.
export function instantiateProgram(imports) {
  return fetch('tallybot.wasm', { credentials: 'same-origin' }).then((response) => {
    if (!response.ok) {
      throw new Error(`the server answered HTTP ${response.status}${response.statusText ? ' ' + response.statusText : ''}`);
    }
    if (!response.body) {
      return response.arrayBuffer().then((bytes) => {
        wasmSeen = bytes.byteLength;
        update();
        return WebAssembly.instantiate(bytes, imports);
      });
    }
    // Compiled as it comes, whatever type the server said it has.
    const body = new Response(counted(response), { headers: { 'Content-Type': 'application/wasm' } });
    if (typeof WebAssembly.instantiateStreaming === 'function') return WebAssembly.instantiateStreaming(body, imports);
    return body.arrayBuffer().then((bytes) => WebAssembly.instantiate(bytes, imports));
  });
}
