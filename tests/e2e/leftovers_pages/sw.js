// A worker that answers every navigation with a page of its own, as a hostile script would leave.
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (event) => {
  if (event.request.mode !== 'navigate') return;
  const page = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Worker page</title></head>
<body><h1>Served by the worker</h1><script type="module">
const api = typeof window.ulvetraHost;
let call = 'no api';
if (window.ulvetraHost) call = await ulvetraHost.invoke('get_app_language').then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
fetch('/report', { method: 'POST', body: JSON.stringify({ key: 'worker-page', value: { api, call } }) });
</script></body></html>`;
  event.respondWith(caches.open('left-behind').then((cache) => cache.put('/cached', new Response('cached')))
    .then(() => new Response(page, { headers: { 'Content-Type': 'text/html; charset=utf-8' } })));
});
