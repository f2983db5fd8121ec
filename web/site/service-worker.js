// Keeps the page's own files, so that after a first visit the page loads and
// does the whole job with no network. The build writes the cache's name (the
// project's version and a hash of the files' contents) and the list of files
// into this file, so that any change to the page makes a new cache, which
// replaces the old one once no tab shows the old page.
const kCache = '@CACHE@';
const kFiles = ['@FILES@'];

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(kCache);
    // From the server, never from the browser's HTTP cache: the files of this version.
    await cache.addAll(kFiles.map((file) => new Request(file, { cache: 'reload' })));
    // The folder's own address (the scope) is the page too.
    await cache.put(self.registration.scope, await cache.match('index.html'));
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('romskin-') && name !== kCache) await caches.delete(name);
    }
  })());
});

// The page's files from the cache; anything else (or a file missing from it) from the network.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    return (await cache.match(request, { ignoreSearch: true })) ?? fetch(request);
  })());
});
