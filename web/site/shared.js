// Files given to the installed page by the system rather than chosen in it:
// shared from a phone's share sheet (the manifest's share_target, which the
// service worker answers by keeping the files and opening the page with
// ?shared), or opened with the page (the manifest's file_handlers, through
// the launch queue). Either way the page then takes them as if chosen.

// The cache the service worker keeps shared files in until the page takes
// them (service-worker.js names it too); not one of the romskin- caches of
// the page's own files, which a new version deletes.
const kSharedCache = 'shared-with-romskin';

// The files shared, taken out of the cache, when the page was opened for a
// share; null when it was not.
export async function takeShared() {
  const address = new URL(location.href);
  if (!address.searchParams.has('shared')) return null;
  // Once taken, a reload does not take them again.
  address.searchParams.delete('shared');
  history.replaceState(null, '', address);
  if (typeof caches === 'undefined') return [];
  const files = [];
  try {
    const cache = await caches.open(kSharedCache);
    for (const request of await cache.keys()) {
      const response = await cache.match(request);
      if (response) {
        const name = decodeURIComponent(response.headers.get('X-Shared-Name') ?? 'shared file');
        files.push(new File([await response.blob()], name, { type: response.headers.get('Content-Type') ?? '' }));
      }
      await cache.delete(request);
    }
  } catch {
    // Storage refused: nothing was kept, which the page says.
  }
  return files;
}

// Calls consumer with the files the page is opened with, each time it is.
export function onLaunch(consumer) {
  if (!('launchQueue' in window)) return;
  window.launchQueue.setConsumer(async ({ files }) => {
    if (!files || files.length === 0) return;
    consumer(await Promise.all(files.map((handle) => handle.getFile())));
  });
}
