// What the page's modules do when the page cannot start: say so in words, in
// the box at the top of the page (start.js shows it), and start workers so
// that one the browser refuses is said there too.

// Shows text as the reason the page cannot start.
export function cannotStart(text) {
  document.dispatchEvent(new CustomEvent('romskin-cannot-start', { detail: text }));
}

const kWorkerRefused = 'This page cannot start: the browser refused to start its worker (a script that ' +
  'works beside the page). Reload the page; if it stays so, a setting or an extension blocks workers: allow ' +
  'them for this page, or open it in a current Chrome, Edge, Firefox or Safari.';

// A module worker from url. One the browser refuses, at once or when it loads
// its script, is said on the page; a refused one is a worker that never answers.
export function startWorker(url) {
  let worker;
  try {
    worker = new Worker(url, { type: 'module' });
  } catch {
    cannotStart(kWorkerRefused);
    return Object.assign(new EventTarget(), { postMessage() {}, terminate() {} });
  }
  // A script that did not load gives a plain error event; an error while it runs an ErrorEvent.
  worker.addEventListener('error', (event) => {
    if (!(event instanceof ErrorEvent)) cannotStart(kWorkerRefused);
  });
  return worker;
}
