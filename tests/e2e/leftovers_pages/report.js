// Each result goes back to the test backend as a POST body, which it records whole.
export const report = (key, value) =>
  fetch('/report', { method: 'POST', body: JSON.stringify({ key, value }) }).catch(() => {});
export const settle = (promise) => promise.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
export const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
export const sha256 = async (bytes) => hex(await crypto.subtle.digest('SHA-256', bytes));
// The main window is shown a moment after its page has loaded (the hand-over's settle): resolves
// once it is on screen.
export const shown = () => document.visibilityState === 'visible' ? Promise.resolve() : new Promise((resolve) =>
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && resolve()));
