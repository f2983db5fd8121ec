// Runs first, as a classic script, so that the page is never silent when it
// cannot start: WebAssembly missing, the page's module scripts not loaded (as
// for index.html opened straight from the disk) or any other reason the
// modules report (event romskin-cannot-start). The reason goes in words, with
// what to do, into the box #startup at the top of the page, and the root
// element gets data-state="failed".
(function () {
  'use strict';
  const root = document.documentElement;
  const singleFile = root.hasAttribute('data-single-file');
  // The folder the page was opened from, as its system writes it (C:\... on
  // Windows), so that the command below serves the folder the user has.
  let folder = location.pathname.replace(/\/[^/]*$/, '') || '/';
  try { folder = decodeURIComponent(folder); } catch { /* kept as it is */ }
  if (/^\/[A-Za-z]:/.test(folder)) folder = folder.slice(1).replace(/\//g, '\\');
  const serveHint = 'or serve the folder it is in and open the page from there, for example with ' +
    `python3 -m http.server --bind 127.0.0.1 -d "${folder}" and then http://127.0.0.1:8000/.`;

  function cannotStart(text) {
    root.dataset.state = 'failed';
    const show = () => {
      const box = document.getElementById('startup');
      if (!box) return;
      if (!box.hidden) return;  // the first reason stays: it is the cause
      box.textContent = text;
      box.hidden = false;
      const main = document.querySelector('main');
      if (main) main.inert = true;
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', show);
    else show();
  }
  document.addEventListener('romskin-cannot-start', (event) => cannotStart(event.detail));

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    cannotStart('This page cannot start: it needs WebAssembly, which this browser does not offer or has ' +
                'turned off (some security settings and extensions turn it off). Turn WebAssembly on for ' +
                'this page, or open it in a current Chrome, Edge, Firefox or Safari.');
    return;
  }
  if (location.protocol === 'file:' && !singleFile) {
    cannotStart('This page cannot start from a file on the disk: browsers do not let its scripts and its ' +
                'WebAssembly module load from there. Open romskin.html instead (the whole page in one file, ' +
                `made to be opened from the disk), ${serveHint}`);
    return;
  }
  // A module script that did not load, or the page's modules not run by the
  // time everything has loaded (module scripts not supported or blocked).
  const modulesMissing = () => cannotStart(
    'This page cannot start: the browser did not run its scripts (they are JavaScript modules, which it ' +
    'may not support or may have blocked). Reload the page; if it stays so, open it in a current Chrome, ' +
    `Edge, Firefox or Safari, or open romskin.html, the page in one file.`);
  document.addEventListener('error', (event) => {
    if (event.target instanceof HTMLScriptElement && event.target.type === 'module') modulesMissing();
  }, true);
  window.addEventListener('load', () => {
    if (root.dataset.state === 'loading') modulesMissing();
  });
})();
