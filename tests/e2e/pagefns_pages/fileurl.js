// A local image shown through fs.fileUrl, and what the scheme answers to fetches of it.
import { report } from '/report.js';

const answer = async (url, init) => {
  try {
    const response = await fetch(url, { cache: 'no-store', ...init });
    const bytes = new Uint8Array(await response.arrayBuffer());
    return {
      status: response.status,
      type: response.headers.get('Content-Type'),
      range: response.headers.get('Content-Range'),
      length: bytes.length,
      head: [...bytes.slice(0, 8)],
    };
  } catch (e) {
    return { failed: String(e) };
  }
};

// A script element's answer: ran (with the global it left), or refused.
const script = (url) =>
  new Promise((resolve) => {
    const element = document.createElement('script');
    element.onload = () => resolve({ ran: window.leaked === undefined ? null : window.leaked });
    element.onerror = () => resolve('refused');
    element.src = url;
    document.head.appendChild(element);
  });

// A hash of the bytes the test computes the same way.
const checksum = (bytes) => {
  let h = 0;
  for (let i = 0; i < bytes.length; i++) h = (Math.imul(h, 31) + bytes[i]) >>> 0;
  return h;
};

export async function run({ image, text, sniffed, missing, js, large }) {
  const fs = ulvetraHost.fs;
  const url = await fs.fileUrl(image);
  await report('url', url);
  const img = document.createElement('img');
  img.style = 'position: fixed; left: 0; top: 0; width: 400px; height: 300px; image-rendering: pixelated';
  const loaded = new Promise((resolve) => {
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => resolve('error');
  });
  img.src = url;
  document.body.appendChild(img);
  await report('image', await loaded);

  await report('fetch', await answer(url));
  await report('range', await answer(url, { headers: { Range: 'bytes=0-7' } }));
  await report('range-past-end', await answer(url, { headers: { Range: 'bytes=999999-' } }));
  await report('text-type', (await answer(await fs.fileUrl(text))).type);
  await report('sniffed-type', (await answer(await fs.fileUrl(sniffed))).type);
  await report('missing', await answer(await fs.fileUrl(missing)));
  const forged = url.replace(/localhost\/[0-9a-f]{64}\//, 'localhost/' + '0'.repeat(64) + '/');
  await report('forged', await answer(forged));
  // The URL of one file, edited to name another, opens nothing: neither by fetch nor as a script.
  const edited = (name) => url.replace(/\/[^/]*$/, '/' + encodeURIComponent(name));
  await report('edited-fetch', await answer(edited(text)));
  await report('edited-script', await script(edited(js)));
  await report('own-script', await script(await fs.fileUrl(js)));
  await report('relative', (await fs.fileUrl('case.json')).endsWith('%2Fcase.json'));
  // A file too large to be answered from memory comes whole from the disk; its URL edited to name
  // another file opens nothing either.
  const largeUrl = await fs.fileUrl(large);
  const largeResponse = await fetch(largeUrl, { cache: 'no-store' });
  const largeBytes = new Uint8Array(await largeResponse.arrayBuffer());
  await report('large', { status: largeResponse.status, length: largeBytes.length, checksum: checksum(largeBytes) });
  await report('edited-large', await answer(largeUrl.replace(/\/[^/]*$/, '/' + encodeURIComponent(text))));
  // The test looks at the screen now; the page stays as it is until it has.
  await new Promise((resolve) => setTimeout(resolve, 200));
  await report('shown', true);
  await new Promise((resolve) => ulvetraHost.event.listen('looked', resolve));
}
