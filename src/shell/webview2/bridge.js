// The engine's half of the page bridge on WebView2: page calls go to the host as web messages,
// the host's replies and events come back as web messages. The host checks every message's source.
(() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window.top !== window) return;
  const post = channel.postMessage.bind(channel);
  const answer = (text) => document.dispatchEvent(new CustomEvent('ulvetra-host:reply', { detail: text }));
  const deliver = (text) => document.dispatchEvent(new CustomEvent('ulvetra-host:event', { detail: text }));

  document.addEventListener('ulvetra-host:call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id = null;
    try {
      id = JSON.parse(e.detail).id;
    } catch (_) {
      return;
    }
    if (id === undefined || id === null) return;
    post(e.detail);
  });

  channel.addEventListener('message', (e) => {
    if (typeof e.data !== 'string') return;
    let message = null;
    try {
      message = JSON.parse(e.data);
    } catch (_) {
      return;
    }
    if (message && 'event' in message) {
      deliver(e.data);
    } else {
      answer(e.data);
    }
  });

  post(JSON.stringify({ kind: 'ready', id: 0 }));
})();
