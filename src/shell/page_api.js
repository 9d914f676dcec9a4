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

  const TEXT_LOST = 'the text of the answer did not arrive';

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
      if (text === null) waiting.reject(TEXT_LOST);
      else waiting.resolve(text);
    } else if (reply.text && typeof reply.text.url === 'string') {
      // A larger text waits in the host, to be fetched as a file's bytes are.
      readText({ url: reply.text.url, size: reply.text.size, failure: TEXT_LOST + ': ' }).then(
        waiting.resolve, waiting.reject);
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
  // chunks, so one long response is slower than a few shorter ones at once. The parts are small,
  // as the host reads each response as fast as the disk gives it and queues it for the page: what
  // waits there is the parts in flight.
  const PART = 1 << 20;
  const PARALLEL = 4;

  // grant: {url, size, failure} from the host; failure starts every text of a fault on the way.
  // A FIFO's or a device's grant has no size but a limit, and the text for going past it.
  // Every rejection is a string: the host's own text, or the fault's with that start.
  const respond = async (grant, range) => {
    let text;
    try {
      const response = await fetchLocal(grant.url, { cache: 'no-store', headers: range ? { Range: range } : {} });
      if (response.ok) return response;
      text = response.status === 416 ? grant.failure + TEXTS.changed : await response.text();
    } catch (err) {
      text = grant.failure + reason(err);
    }
    throw text;
  };

  const fetchBytes = async (grant, range) => {
    const response = await respond(grant, range);
    try {
      return new Uint8Array(await response.arrayBuffer());
    } catch (err) {
      throw grant.failure + reason(err);
    }
  };

  // One part's body handed to each(chunk) as the engine gives it, so that no buffer of the whole
  // part is made (fresh memory is what a large read costs most); gives the number of bytes.
  // A rejection of each() ends the fetch with it.
  const streamBytes = async (grant, range, each) => {
    const reader = (await respond(grant, range)).body.getReader();
    let got = 0;
    for (;;) {
      let chunk;
      try {
        chunk = await reader.read();
      } catch (err) {
        throw grant.failure + reason(err);
      }
      if (chunk.done) return got;
      try {
        each(chunk.value, got);
      } catch (err) {
        reader.cancel().catch(() => {});
        throw err;
      }
      got += chunk.value.length;
    }
  };

  // The parts of a file of `size` bytes from `PARALLEL` fetches side by side: each chunk goes to
  // take(index, chunk, at) as it comes (at: its place in the part), and done(index) follows a
  // part's last one. After a fault no further part is asked for.
  const fetchParts = async (grant, size, part, take, done) => {
    const count = Math.ceil(size / part);
    let next = 0, failed = false;
    const worker = async () => {
      while (next < count && !failed) {
        const index = next++;
        const first = index * part;
        const length = Math.min(part, size - first);
        try {
          const got = await streamBytes(grant, `bytes=${first}-${first + length - 1}`, (chunk, at) => {
            if (at + chunk.length > length) throw grant.failure + TEXTS.changed;
            take(index, chunk, at);
          });
          if (got !== length) throw grant.failure + TEXTS.changed;
          done(index);
        } catch (err) {
          failed = true;
          throw err;
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(PARALLEL, count) }, worker));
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
    await fetchParts(grant, size, PART, (index, chunk, at) => whole.set(chunk, index * PART + at), () => {});
    return whole;
  };

  // A large text is decoded in the file's order as its chunks come, so that decoding goes on while
  // the later parts are fetched, and neither the file's bytes nor its parts are ever held whole.
  const TEXT_PART = 1 << 20;

  const readText = async (grant) => {
    const notText = grant.failure + TEXTS.notUtf8;
    const size = grant.size;
    if (size === null || size <= TEXT_PART) {
      const bytes = await readBytes(grant);
      try {
        return utf8.decode(bytes);
      } catch (_) {
        throw notText;
      }
    }
    // A decoder of its own: a streaming one keeps a sequence cut by a chunk's end for the next.
    const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
    const decode = (chunk) => {
      try {
        pieces.push(decoder.decode(chunk, { stream: true }));
      } catch (_) {
        throw notText;
      }
    };
    const pieces = [];
    const early = new Map();  // index -> chunks of a part that is not the next to decode yet
    const ended = new Set();
    let current = 0;  // the part being decoded
    await fetchParts(grant, size, TEXT_PART,
      (index, chunk) => {
        if (index === current) return decode(chunk);
        if (!early.has(index)) early.set(index, []);
        early.get(index).push(chunk);
      },
      (index) => {
        ended.add(index);
        while (ended.has(current)) {
          ended.delete(current);
          current++;
          const waiting = early.get(current);
          early.delete(current);
          if (waiting) for (const chunk of waiting) decode(chunk);
        }
      });
    try {
      pieces.push(decoder.decode());  // a sequence the file's end cuts short is a fault
    } catch (_) {
      throw notText;
    }
    return pieces.join('');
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
    readText: (name) => async (path) => readText(await call(name, [path])),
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
