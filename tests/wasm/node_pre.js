// Run before the program's own start-up code in Node. Node 18 and later have
// fetch(), which this emscripten's loader then uses to load the WebAssembly as
// a browser would, from a URL; a file path is no URL. So the module is handed
// its WebAssembly read from the file next to it.
Module['wasmBinary'] = require('fs').readFileSync(__filename.replace(/\.js$/, '.wasm'));
