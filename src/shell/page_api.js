// window.ulvetraHost: the host's script interface in an admitted page. It talks to the host
// through DOM events that carry JSON text; the engine's bridge, in a script world of its own,
// relays them. Each group of page functions is one more member of the frozen object.
(() => {
  'use strict';
  if (window.ulvetraHost) return;

  const CALL = 'ulvetra-host:call';
  const REPLY = 'ulvetra-host:reply';
  const EVENT = 'ulvetra-host:event';

  const pending = new Map();
  let nextId = 1;

  const send = (message) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(CALL, { detail: JSON.stringify({ ...message, id }) }));
    });

  document.addEventListener(REPLY, (e) => {
    let reply;
    try {
      reply = JSON.parse(e.detail);
    } catch (_) {
      return;
    }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.ok) waiting.resolve(reply.value);
    else waiting.reject(reply.value);
  });

  const listeners = new Map();  // event name -> Map(listener id -> handler)
  let nextListener = 1;

  document.addEventListener(EVENT, (e) => {
    let message;
    try {
      message = JSON.parse(e.detail);
    } catch (_) {
      return;
    }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event: message.event, id, payload: message.payload });
      } catch (err) {
        console.error(err);
      }
    }
  });

  const event = Object.freeze({
    listen(name, handler) {
      if (typeof name !== 'string' || typeof handler !== 'function')
        return Promise.reject('listen needs an event name and a handler function');
      const id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      const unlisten = () => {
        const handlers = listeners.get(name);
        if (handlers) handlers.delete(id);
      };
      return Promise.resolve(unlisten);
    },
    emit(name, payload) {
      if (typeof name !== 'string') return Promise.reject('emit needs an event name');
      return send({ kind: 'emit', event: name, payload: payload === undefined ? null : payload });
    },
  });

  const host = Object.freeze({
    invoke(command, args) {
      if (typeof command !== 'string') return Promise.reject('invoke needs a command name');
      return send({ kind: 'invoke', command, args: args === undefined ? {} : args });
    },
    event,
  });

  Object.defineProperty(window, 'ulvetraHost', { value: host, enumerable: true });
})();
