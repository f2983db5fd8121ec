// Registers the service worker that keeps the page's files, so that after a
// first visit the page works with no network. Only for the page served from a
// web server (the single-file page leaves this script out).
if ('serviceWorker' in navigator && window.isSecureContext) {
  window.addEventListener('load', () => {
    navigator.serviceWorker.register('service-worker.js').catch(() => {
      // The page works as well without: only not offline.
    });
  });
}
