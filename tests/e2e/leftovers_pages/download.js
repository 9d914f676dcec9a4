// Downloads the page starts; each waits for the test's go (a file it leaves) after the one before.
import { report } from '/report.js';

const shown = () => document.visibilityState === 'visible' ? Promise.resolve() : new Promise((resolve) =>
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && resolve()));

const download = (name, text) => {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: 'application/octet-stream' }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
};

const go = async (root, step) => {
  while (!(await ulvetraHost.fs.exists(root + '/go-' + step))) await new Promise((r) => setTimeout(r, 100));
};

export async function run({ root, refused }) {
  await shown();
  download('.thesis-final.docx', 'first');
  await report('asked', 1);
  await go(root, 2);
  download('report.csv', 'new');
  await report('asked', 2);
  await go(root, 3);
  // A frame of another origin downloads its own blob.
  const frame = document.createElement('iframe');
  frame.src = refused + '/refused.html?frame';
  document.body.append(frame);
  await report('asked', 3);
  await go(root, 4);
  // Then the window goes to a page that is not admitted, which downloads too.
  location.href = refused + '/refused.html?top';
}
