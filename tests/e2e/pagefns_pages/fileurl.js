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

export async function run({ image, text, sniffed, missing }) {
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
  await report('relative', (await fs.fileUrl('case.json')).endsWith('%2Fcase.json'));
  // The test looks at the screen now; the page stays as it is until it has.
  await new Promise((resolve) => setTimeout(resolve, 200));
  await report('shown', true);
  await new Promise((resolve) => ulvetraHost.event.listen('looked', resolve));
}
