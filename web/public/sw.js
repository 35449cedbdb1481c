// Offline shell of the browser preview. The program's windows and the Android app
// never register it.
'use strict';

var SHELL_CACHE = 'quorvane-shell-v1';
var STATIC_CACHE = 'quorvane-static-v1';
var SHELL_PATH = '/?mode=staff';
var MAX_PRIMED_URLS = 80;
var PRIVATE_PREFIXES = ['/api', '/sync', '/auth', '/graphql', '/rpc'];
var STATIC_DESTINATIONS = ['font', 'image', 'manifest', 'script', 'style', 'worker'];
var STATIC_EXTENSION = /\.(avif|css|gif|ico|jpeg|jpg|js|mjs|png|svg|webmanifest|webp|woff|woff2|ttf)$/i;

function shellUrl() {
  return new URL(SHELL_PATH, self.location.origin).href;
}

function noStoreOrPrivate(headers) {
  var value = (headers.get('Cache-Control') || '').toLowerCase();
  return /(^|[\s,])(no-store|private)($|[\s,=])/.test(value);
}

function privatePath(pathname) {
  return PRIVATE_PREFIXES.some(function (prefix) {
    return pathname === prefix || pathname.indexOf(prefix + '/') === 0;
  });
}

function handled(request) {
  if (request.method !== 'GET') return false;
  var url = new URL(request.url);
  if (url.origin !== self.location.origin) return false;
  if (privatePath(url.pathname)) return false;
  if (request.headers.has('Authorization')) return false;
  if (noStoreOrPrivate(request.headers)) return false;
  return true;
}

function cacheable(response) {
  return !!response && response.status === 200 && response.type !== 'opaque' && !noStoreOrPrivate(response.headers);
}

function isStatic(request) {
  if (STATIC_DESTINATIONS.indexOf(request.destination) >= 0) return true;
  return STATIC_EXTENSION.test(new URL(request.url).pathname);
}

function store(cacheName, key, response) {
  return caches
    .open(cacheName)
    .then(function (cache) {
      return cache.put(key, response);
    })
    .catch(function () {
      // A failing cache never fails the answer.
    });
}

function fetchShell() {
  return fetch(shellUrl(), { cache: 'no-store', credentials: 'same-origin' }).then(function (response) {
    if (cacheable(response)) return store(SHELL_CACHE, shellUrl(), response.clone());
  });
}

self.addEventListener('install', function (event) {
  event.waitUntil(
    fetchShell()
      .catch(function () {})
      .then(function () {
        return self.skipWaiting();
      }),
  );
});

self.addEventListener('activate', function (event) {
  event.waitUntil(
    caches
      .keys()
      .then(function (names) {
        return Promise.all(
          names
            .filter(function (name) {
              return name.indexOf('quorvane-') === 0 && name !== SHELL_CACHE && name !== STATIC_CACHE;
            })
            .map(function (name) {
              return caches.delete(name);
            }),
        );
      })
      .then(function () {
        return self.clients.claim();
      }),
  );
});

function navigate(request) {
  return fetch(request).then(
    function (response) {
      if (cacheable(response)) store(SHELL_CACHE, shellUrl(), response.clone());
      return response;
    },
    function (failure) {
      return caches.match(shellUrl(), { cacheName: SHELL_CACHE }).then(function (cached) {
        if (cached) return cached;
        throw failure;
      });
    },
  );
}

function staticFile(request) {
  return caches.match(request, { cacheName: STATIC_CACHE }).then(function (cached) {
    if (cached) return cached;
    return fetch(request).then(function (response) {
      if (cacheable(response)) store(STATIC_CACHE, request, response.clone());
      return response;
    });
  });
}

self.addEventListener('fetch', function (event) {
  var request = event.request;
  if (!handled(request)) return;
  if (request.mode === 'navigate') event.respondWith(navigate(request));
  else if (isStatic(request)) event.respondWith(staticFile(request));
});

function prime(urls) {
  var list = Array.isArray(urls) ? urls.slice(0, MAX_PRIMED_URLS) : [];
  return fetchShell()
    .catch(function () {})
    .then(function () {
      return Promise.all(
        list.map(function (url) {
          var request;
          try {
            request = new Request(new URL(url, self.location.origin).href, { credentials: 'same-origin' });
          } catch (error) {
            return null;
          }
          if (!handled(request)) return null;
          return fetch(request)
            .then(function (response) {
              if (cacheable(response)) return store(STATIC_CACHE, request, response);
            })
            .catch(function () {});
        }),
      );
    });
}

self.addEventListener('message', function (event) {
  var data = event.data || {};
  if (data.type === 'SKIP_WAITING') {
    self.skipWaiting();
  } else if (data.type === 'PRIME_RUNTIME_CACHE') {
    event.waitUntil(prime(data.urls));
  } else if (data.type === 'CLEAR_OFFLINE_CACHE') {
    event.waitUntil(Promise.all([caches.delete(SHELL_CACHE), caches.delete(STATIC_CACHE)]));
  }
});
