// Every way a page writes over a file, on a disk with no room for the new bytes, then a read of
// a device that never ends.
import { report, settle } from '/report.js';

export async function run({ target, source, size }) {
  const fs = ulvetraHost.fs;
  const text = 'n'.repeat(size);
  await report('command', await settle(ulvetraHost.invoke('write_text_file', { path: target, content: text })));
  await report('writeTextFile', await settle(fs.writeTextFile(target, text)));
  await report('writeFile', await settle(fs.writeFile(target, new Uint8Array(size))));
  await report('copyFile', await settle(fs.copyFile(source, target)));
  await report('after', await fs.readTextFile(target));
  const zero = await settle(fs.readFile('/dev/zero'));
  await report('dev-zero', zero.rejected !== undefined ? zero : { resolved: zero.resolved.length });
}
