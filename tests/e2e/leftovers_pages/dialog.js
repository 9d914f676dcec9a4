// A message of 3 MiB: the dialog shows a bounded part of it, at once.
import { report } from '/report.js';

export async function run() {
  const text = 'Ligne de mesures 0123456789\n'.repeat(112000);
  const asked = ulvetraHost.dialog.message(text, { title: 'Long message' });
  await report('asked', text.length);
  await report('message', await asked.then((v) => ({ resolved: v }), (e) => ({ rejected: e })));
}
