// Requests and their replies between the page and its workers, both sides.
//
// A request is { id, type, ... }; its reply { id, ok, failure, ... }. failure
// is null when ok, else 'memory' (the module could not have the memory, or the
// worker failed), 'module' (the worker's module did not load), 'ended' (the
// page ended the worker first) or a worker's own reason.
import { startWorker } from './startup.js';

// A module worker from url, and the page's side of its requests:
// ask(request, transfer) sends the request, handing it the buffers in
// transfer, and gives the promise of its reply; end() ends the worker, and
// every request still open is answered as ended (it returns how many were).
export function connect(url) {
  const worker = startWorker(url);
  const replies = new Map();
  let requests = 0;
  const answerAll = (failure) => {
    for (const [id, resolve] of replies) resolve({ id, ok: false, failure });
    replies.clear();
  };
  worker.onmessage = ({ data }) => {
    const resolve = replies.get(data.id);
    replies.delete(data.id);
    if (resolve) resolve(data);
  };
  // A worker that fails (out of memory, say) answers every open request so.
  worker.onerror = () => answerAll('memory');
  return {
    ask(request, transfer = []) {
      const id = ++requests;
      return new Promise((resolve) => {
        replies.set(id, resolve);
        worker.postMessage({ ...request, id }, transfer);
      });
    },
    end() {
      worker.terminate();
      const open = replies.size;
      answerAll('ended');
      return open;
    },
  };
}

// The worker's side: once load() has given the core, handles each request in
// the order they came with handle(core, request), which returns the reply's
// fields (or their promise); its buffers listed in the field transfer are
// handed over, not copied. A handler that throws could not have the memory.
export function serve(load, handle) {
  let queue = load().then((core) => core, () => null);
  self.onmessage = ({ data }) => {
    queue = queue.then(async (core) => {
      let reply;
      if (core === null) {
        reply = { ok: false, failure: 'module' };
      } else {
        try {
          reply = await handle(core, data);
        } catch {
          reply = { ok: false, failure: 'memory' };
        }
      }
      const { transfer = [], ...fields } = reply;
      self.postMessage({ ok: true, failure: null, ...fields, id: data.id }, transfer);
      return core;
    });
  };
}
