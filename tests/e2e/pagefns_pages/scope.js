// The scope: a file's URL works in the admitted page, and nowhere else even when it is known
// there: an iframe of another origin, the server's page under another name or on another port.
import { report } from '/report.js';

export async function run({ secret, image, page, second }) {
  const url = await ulvetraHost.fs.fileUrl(secret);
  const imageUrl = await ulvetraHost.fs.fileUrl(image);
  const response = await fetch(url, { cache: 'no-store' });
  await report('main', { status: response.status, text: await response.text() });
  const served = await fetch(await ulvetraHost.fs.fileUrl(page), { cache: 'no-store' });
  await report('page-headers', { type: served.headers.get('Content-Type'), policy: served.headers.get('Content-Security-Policy') });

  // An iframe of another origin, handed the URL.
  const frame = document.createElement('iframe');
  frame.src = second + '/probe.html?tag=frame';
  const frameDone = new Promise((resolve) => addEventListener('message', (e) => e.data === 'probed' && resolve()));
  frame.onload = () => frame.contentWindow.postMessage({ url, image: imageUrl }, '*');
  document.body.appendChild(frame);
  await frameDone;

  // An HTML file of the disk shown in a frame: its script must not run, let alone read files.
  const shown = document.createElement('iframe');
  const loaded = new Promise((resolve) => (shown.onload = resolve));
  shown.src = await ulvetraHost.fs.fileUrl(page);
  document.body.appendChild(shown);
  await loaded;
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await report('page-frame-loaded', true);

  // The same server under another name, then another port: the URL is known, nothing answers.
  const known = `url=${encodeURIComponent(url)}&image=${encodeURIComponent(imageUrl)}`;
  const next = `${second}/probe.html?tag=8002&${known}`;
  await report('leaving', true);
  location.replace(`http://127.0.0.1:8001/probe.html?tag=127&${known}&next=${encodeURIComponent(next)}`);
  await new Promise(() => {});
}
