// Sends one result back to the test backend, which records the path of every request:
// /report/<key>/<JSON value>.
const report = (key, value) =>
  fetch('http://localhost:8001/report/' + encodeURIComponent(key) + '/' + encodeURIComponent(JSON.stringify(value)),
        { mode: 'no-cors' }).catch(() => {});
const settle = (promise) => promise.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
// A post straight to the engine's message handlers, past the page API.
const directPost = (tag) => {
  try {
    window.webkit.messageHandlers.ulvetraHost.postMessage(JSON.stringify(
        { kind: 'invoke', command: 'write_text_file', args: { path: 'pwned-' + tag + '.txt', content: 'x' }, id: 1 }));
    return 'posted';
  } catch (e) {
    return 'no handler';
  }
};
