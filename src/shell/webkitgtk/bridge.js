// The engine's half of the page bridge. It runs in an isolated script world, the only world
// where the host's message handler exists, and only in the top frame of admitted pages.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ulvetraHost;
  if (!channel) return;

  const answer = (text) => document.dispatchEvent(new CustomEvent('ulvetra-host:reply', { detail: text }));
  // A large text result comes as [envelope, text]: the text goes to the page as a string of its
  // own, just before its envelope, so that it is neither written as JSON nor parsed.
  const answerText = (head, text) => {
    document.dispatchEvent(new CustomEvent('ulvetra-host:reply-text', { detail: text }));
    answer(head);
  };

  // The host answers a call it could not read with a null id: it is the call posted here.
  const unread = '{"id":null,';
  const withId = (text, id) =>
    typeof text === 'string' && text.startsWith(unread) && id !== undefined && id !== null
      ? '{"id":' + JSON.stringify(id) + text.slice(unread.length - 1)
      : text;

  document.addEventListener('ulvetra-host:call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id = null;
    try {
      id = JSON.parse(e.detail).id;
    } catch (_) {
      return;
    }
    channel.postMessage(e.detail).then(
      (text) =>
        Array.isArray(text) && text.length === 2 ? answerText(text[0], text[1]) : answer(withId(text, id)),
      (err) => answer(JSON.stringify({ id, ok: false, value: String(err && err.message ? err.message : err) })));
  });

  // Tells the host that the page's scripts are starting (for its start-up timing trace), and
  // whether a service worker answered for the page: such a page is never admitted. This world's
  // objects are its own, so the page cannot hide its worker from this look.
  const container = navigator.serviceWorker;
  const worker = !!(container && container.controller);
  channel.postMessage(JSON.stringify({ kind: 'ready', id: 0, worker })).catch(() => {});

  // Called by the host (in this world) to hand an event to the page's listeners.
  globalThis.ulvetraDeliverEvent = (text) =>
    document.dispatchEvent(new CustomEvent('ulvetra-host:event', { detail: text }));
})();
