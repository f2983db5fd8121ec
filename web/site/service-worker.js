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

// Files shared to the installed page from the system's share sheet (the
// manifest's share_target): kept in a cache of their own, replacing any an
// earlier share left, and the page opened with ?shared, which takes them out
// (shared.js) as if they were chosen.
const kSharedCache = 'shared-with-romskin';
const kShareTarget = new URL('share-target', self.registration.scope).href;

async function receiveShared(request) {
  let files = [];
  try {
    files = (await request.formData()).getAll('files').filter((file) => file instanceof File && file.size > 0);
  } catch {
    // Not a form the page can read: the page is opened all the same, and says nothing came.
  }
  try {
    const cache = await caches.open(kSharedCache);
    for (const key of await cache.keys()) await cache.delete(key);
    for (const [i, file] of files.entries()) {
      await cache.put(new Request(new URL(`shared-file/${i}`, self.registration.scope)), new Response(file, {
        headers: { 'Content-Type': file.type || 'application/octet-stream', 'X-Shared-Name': encodeURIComponent(file.name) },
      }));
    }
  } catch {
    files = [];
  }
  return Response.redirect(new URL(`./?shared=${files.length}`, self.registration.scope).href, 303);
}

// The page's files from the cache; anything else (or a file missing from it) from the network.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method === 'POST' && request.url === kShareTarget) {
    event.respondWith(receiveShared(request));
    return;
  }
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    return (await cache.match(request, { ignoreSearch: true })) ?? fetch(request);
  })());
});
