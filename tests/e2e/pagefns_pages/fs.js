// Every member of the file-system group on the test's temporary folder.
import { report, settle, sha256 } from '/report.js';

// The bytes the test expects on disk: NUL, 0xFF, invalid UTF-8 first, then a pattern.
export const sample = () => {
  const head = [0, 0, 0xff, 0xfe, 0xc3, 0x28, 0xed, 0xa0, 0x80, 0x0a, 0x0d, 0x00];
  const bytes = new Uint8Array(head.length + 4096);
  bytes.set(head);
  for (let i = 0; i < 4096; i++) bytes[head.length + i] = (i * 7 + 3) & 255;
  return bytes;
};
const big = () => {
  const bytes = new Uint8Array(16 << 20);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 12)) & 255;
  return bytes;
};
const equal = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

export async function run({ dir, bigFromTest, fifo, fed, cutWhileRead }) {
  const fs = ulvetraHost.fs;
  const at = (name) => dir + '/' + name;

  // Bytes, both data forms, a name with spaces and non-ASCII letters.
  const bytes = sample();
  await report('write-bytes', await settle(fs.writeFile(at('données brutes é.bin'), bytes)));
  const back = await fs.readFile(at('données brutes é.bin'));
  await report('read-bytes', { type: back.constructor.name, equal: equal(back, bytes) });
  await report('write-array', await settle(fs.writeFile(at('array.bin'), [0, 255, 128, 0])));
  await report('read-array', [...await fs.readFile(at('array.bin'))]);
  await report('write-bad-data', await settle(fs.writeFile(at('bad.bin'), { length: 2 })));
  await report('write-bad-array', await settle(fs.writeFile(at('bad.bin'), [1, 256])));

  // 16 MiB each way: one the page wrote, one the test wrote.
  const large = big();
  await report('write-big', await settle(fs.writeFile(at('big.bin'), large)));
  const largeBack = await fs.readFile(at('big.bin'));
  await report('read-big', { length: largeBack.length, equal: equal(largeBack, large) });
  const theirs = await fs.readFile(bigFromTest);
  await report('read-test-big', { length: theirs.length, sha256: await sha256(theirs) });

  // Text, both ways.
  await report('read-text', await settle(fs.readTextFile(at('texte é.txt'))));
  await report('read-text-invalid', await settle(fs.readTextFile(at('données brutes é.bin'))));
  await report('write-text', await settle(fs.writeTextFile(at('écrit.txt'), 'ligne é\r\n😀\0fin')));
  // A large text comes in parts, decoded in order: characters cut by the parts' ends, a fault far
  // into the file, and a character the file's end cuts short.
  const bigText = 'é€😀a,'.repeat(300000);
  await fs.writeTextFile(at('grand texte.txt'), bigText);
  const bigBack = await settle(fs.readTextFile(at('grand texte.txt')));
  await report('read-text-big', bigBack.resolved === bigText ? 'same' : bigBack);
  const broken = new TextEncoder().encode(bigText);
  broken[(3 << 20) + 5] = 0xff;
  await fs.writeFile(at('grand cassé.txt'), broken);
  await report('read-text-big-invalid', await settle(fs.readTextFile(at('grand cassé.txt'))));
  const cut = new TextEncoder().encode(bigText + '😀');
  await fs.writeFile(at('grand coupé.txt'), cut.subarray(0, cut.length - 1));
  await report('read-text-big-cut', await settle(fs.readTextFile(at('grand coupé.txt'))));
  for (const name of ['grand texte.txt', 'grand cassé.txt', 'grand coupé.txt']) await fs.deleteFile(at(name));
  // The test cuts this one short while it is read.
  await report('read-cut-while-read', await settle(fs.readFile(cutWhileRead)));
  await fs.deleteFile(cutWhileRead);
  await report('write-text-surrogate', await settle(fs.writeTextFile(at('lone.txt'), 'a\ud800b')));
  await report('write-text-not-text', await settle(fs.writeTextFile(at('lone.txt'), 5)));

  // A FIFO nobody writes to or reads from answers at once; the calls after it still run.
  await report('read-fifo', await settle(fs.readTextFile(fifo)));
  await report('write-fifo', await settle(fs.writeTextFile(fifo, 'x')));
  await report('read-fifo-fed', await settle(fs.readTextFile(fed)));

  // Failures: the system's text and the path.
  await report('read-missing', await settle(fs.readFile(at('absent.bin'))));
  await report('read-folder', await settle(fs.readFile(dir)));
  await report('write-no-folder', await settle(fs.writeFile(at('no/such/folder.bin'), bytes)));
  await report('read-no-path', await settle(fs.readFile()));
  await report('read-number', await settle(fs.readFile(5)));

  // Folders, copies, renames, removals.
  await report('mkdir-recursive', await settle(fs.mkdir(at('a/b/c'), { recursive: true })));
  await report('mkdir-again', await settle(fs.mkdir(at('a/b/c'))));
  await report('mkdir-no-parent', await settle(fs.mkdir(at('x/y'))));
  await report('mkdir-bad-option', await settle(fs.mkdir(at('z'), { recursive: 'yes' })));
  await report('copy', await settle(fs.copyFile(at('données brutes é.bin'), at('a/copie.bin'))));
  await report('copy-missing', await settle(fs.copyFile(at('absent.bin'), at('a/x.bin'))));
  await report('rename', await settle(fs.rename(at('a/copie.bin'), at('a/b/renommé.bin'))));
  await report('read-dir', await settle(fs.readDir(dir)));
  await report('read-dir-a', await settle(fs.readDir(at('a'))));
  await report('read-dir-file', await settle(fs.readDir(at('array.bin'))));
  await report('exists', await Promise.all(['a/b/renommé.bin', 'a/copie.bin', 'a', 'absent.bin'].map((n) => fs.exists(at(n)))));
  await report('delete-file-folder', await settle(fs.deleteFile(at('a'))));
  await report('delete-file', await settle(fs.deleteFile(at('a/b/renommé.bin'))));
  await report('delete-file-missing', await settle(fs.deleteFile(at('a/b/renommé.bin'))));
  await report('delete-dir-not-empty', await settle(fs.deleteDir(at('a'))));
  await report('delete-dir-file', await settle(fs.deleteDir(at('array.bin'), { recursive: true })));
  await report('delete-dir-recursive', await settle(fs.deleteDir(at('a'), { recursive: true })));
  await report('exists-after', await fs.exists(at('a')));
}
