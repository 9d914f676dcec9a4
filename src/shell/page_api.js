// window.ulvetraHost: the host's script interface in an admitted page. It talks to the host
// through DOM events that carry JSON text; the engine's bridge, in a script world of its own,
// relays them. The object is built from the host's table of members, put in below when the host
// injects this script; a file's bytes travel over the host's local-file scheme, not the bridge.
(() => {
  'use strict';
  if (window.ulvetraHost) return;

  const TABLE = __ULVETRA_PAGE_TABLE__;
  // [{event, payload}]: what this window hands each of its pages from the start.
  const INITIAL = /*__ULVETRA_INITIAL_EVENTS__*/[];
  const TEXTS = TABLE.texts;
  const CALL = 'ulvetra-host:call';
  const REPLY = 'ulvetra-host:reply';
  const REPLY_TEXT = 'ulvetra-host:reply-text';
  const EVENT = 'ulvetra-host:event';

  // Taken before the page's own scripts run, so a page that replaces them changes nothing here.
  const { Array, ArrayBuffer, CustomEvent, JSON, Map, Math, Number, Object, Promise, String, Uint8Array } = window;
  const { TextDecoder, TextEncoder } = window;
  const queueMicrotask = window.queueMicrotask.bind(window);
  const fetchLocal = window.fetch.bind(window);
  const dispatch = document.dispatchEvent.bind(document);

  const pending = new Map();
  let nextId = 1;

  const reason = (err) => String(err && err.message ? err.message : err);

  const send = (message) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      let detail;
      try {
        detail = JSON.stringify({ ...message, id });
      } catch (err) {
        reject(reason(err));  // a value JSON cannot hold (a cycle, a BigInt)
        return;
      }
      pending.set(id, { resolve, reject });
      dispatch(new CustomEvent(CALL, { detail }));
    });

  // A large text result arrives on its own just before its envelope, which says so with "text".
  let carried = null;
  document.addEventListener(REPLY_TEXT, (e) => {
    carried = typeof e.detail === 'string' ? e.detail : null;
  });

  document.addEventListener(REPLY, (e) => {
    const text = carried;
    carried = null;
    let reply;
    try {
      reply = JSON.parse(e.detail);
    } catch (_) {
      return;
    }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (reply.text === true) {
      if (text === null) waiting.reject('the text of the answer did not arrive');
      else waiting.resolve(text);
    } else if (reply.ok) waiting.resolve(reply.value);
    else waiting.reject(reply.value);
  });

  const call = (name, args) => send({ kind: 'function', name, args });

  // ---- Events ----------------------------------------------------------------------------------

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

  const listen = (name, handler) => {
    if (typeof name !== 'string' || typeof handler !== 'function')
      return Promise.reject('listen needs an event name and a handler function');
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    // Delivered when the page's current script ends, which is before the page paints again.
    for (const initial of INITIAL) {
      if (initial.event !== name) continue;
      queueMicrotask(() => {
        const handlers = listeners.get(name);
        if (!handlers || !handlers.has(id)) return;
        try {
          handler({ event: name, id, payload: initial.payload });
        } catch (err) {
          console.error(err);
        }
      });
    }
    const unlisten = () => {
      const handlers = listeners.get(name);
      if (!handlers) return;
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(name);
    };
    return Promise.resolve(unlisten);
  };

  const emit = (name, payload) => {
    if (typeof name !== 'string') return Promise.reject('emit needs an event name');
    return send({ kind: 'emit', event: name, payload: payload === undefined ? null : payload });
  };

  // ---- Bytes over the local-file scheme --------------------------------------------------------

  // Large files come in parts fetched side by side: the scheme hands WebKit a response in small
  // chunks, so one long response is slower than a few shorter ones at once.
  const PART = 4 << 20;
  const PARALLEL = 4;

  // grant: {url, size, failure} from the host; failure starts every text of a fault on the way.
  // A FIFO's or a device's grant has no size but a limit, and the text for going past it.
  // Every rejection is a string: the host's own text, or the fault's with that start.
  const fetchBytes = async (grant, range) => {
    let response, text = null;
    try {
      response = await fetchLocal(grant.url, { cache: 'no-store', headers: range ? { Range: range } : {} });
      if (response.status === 416) text = grant.failure + TEXTS.changed;
      else if (!response.ok) text = await response.text();
      else return new Uint8Array(await response.arrayBuffer());
    } catch (err) {
      text = grant.failure + reason(err);
    }
    throw text;
  };

  const readBytes = async (grant) => {
    const size = grant.size;
    if (size === null) {
      // One byte more than the limit is asked for, so that going past it shows.
      const bytes = await fetchBytes(grant, `bytes=0-${grant.limit}`);
      if (bytes.length > grant.limit) throw grant.tooLarge;
      return bytes;
    }
    if (size <= PART) {
      const bytes = await fetchBytes(grant);
      if (bytes.length !== size) throw grant.failure + TEXTS.changed;
      return bytes;
    }
    let whole;
    try {
      whole = new Uint8Array(size);
    } catch (err) {
      throw grant.failure + reason(err);  // more than the page's memory can hold
    }
    let next = 0;
    const fetchParts = async () => {
      while (next < size) {
        const first = next;
        const last = Math.min(first + PART, size) - 1;
        next = last + 1;
        const part = await fetchBytes(grant, `bytes=${first}-${last}`);
        if (part.length !== last - first + 1) throw grant.failure + TEXTS.changed;
        whole.set(part, first);
      }
    };
    await Promise.all(Array.from({ length: PARALLEL }, fetchParts));
    return whole;
  };

  const upload = async (grant, bytes) => {
    let text;
    try {
      const response = await fetchLocal(grant.url, { method: 'POST', body: bytes, cache: 'no-store' });
      if (response.ok) return null;
      text = await response.text();
    } catch (err) {
      text = grant.failure + reason(err);
    }
    throw text;
  };

  // A Uint8Array as it is, any other view or buffer as its bytes, an array of byte values copied.
  const asBytes = (data) => {
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (!Array.isArray(data)) return null;
    const bytes = new Uint8Array(data.length);
    for (let i = 0; i < data.length; i++) {
      const value = data[i];
      if (!Number.isInteger(value) || value < 0 || value > 255) return null;
      bytes[i] = value;
    }
    return bytes;
  };

  const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const encoder = new TextEncoder();

  // ---- The members, one maker per shape of the host's table ------------------------------------

  const shapes = {
    call: (name) => (...args) => call(name, args),
    invoke: () => (command, args) => {
      if (typeof command !== 'string') return Promise.reject('invoke needs a command name');
      return send({ kind: 'invoke', command, args: args === undefined ? {} : args });
    },
    listen: () => listen,
    emit: () => emit,
    readBytes: (name) => async (path) => readBytes(await call(name, [path])),
    readText: (name) => async (path) => {
      const grant = await call(name, [path]);
      const bytes = await readBytes(grant);
      try {
        return utf8.decode(bytes);
      } catch (_) {
        throw grant.failure + TEXTS.notUtf8;
      }
    },
    writeBytes: (name) => async (path, data) => {
      const grant = await call(name, [path]);
      const bytes = asBytes(data);
      if (bytes === null) throw `${name}'s data: ${TEXTS.notBytes}`;
      return upload(grant, bytes);
    },
    writeText: (name) => async (path, text) => {
      const grant = await call(name, [path]);
      if (typeof text !== 'string') throw `${name}'s text: ${TEXTS.notText}`;
      if (!text.isWellFormed()) throw `${name}'s text: ${TEXTS.loneSurrogate}`;
      return upload(grant, encoder.encode(text));
    },
  };

  const own = {};
  const groups = {};
  for (const member of TABLE.members) {
    const fullName = member.group ? member.group + '.' + member.name : member.name;
    const made = shapes[member.shape](fullName);
    if (!member.group) own[member.name] = made;
    else (groups[member.group] = groups[member.group] || {})[member.name] = made;
  }
  for (const group of Object.keys(groups)) own[group] = Object.freeze(groups[group]);

  Object.defineProperty(window, 'ulvetraHost', { value: Object.freeze(own), enumerable: true });
})();
