// A stand-in for the host's page API: listeners are kept here, and viewerEmit(name, payload)
// delivers an event to them the way the host does, as a record carrying the payload.
(() => {
  const listeners = new Map();
  let nextId = 1;
  window.ulvetraHost = {
    event: {
      listen(name, handler) {
        const id = nextId++;
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(id, handler);
        return Promise.resolve(() => listeners.get(name).delete(id));
      },
    },
  };
  window.viewerEmit = (name, payload) => {
    for (const [id, handler] of listeners.get(name) || []) handler({ event: name, id, payload });
    return 'emitted';
  };
})();
