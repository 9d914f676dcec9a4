// A command that waits on the server holds the commands' thread; meanwhile the page piles up calls
// of 1 MiB each, far more than the host takes.
import { report } from '/report.js';

export async function run({ calls }) {
  const slow = ulvetraHost.invoke('get_api_access_config').then(() => 'resolved', (e) => String(e));
  const pad = 'x'.repeat(1 << 20);
  const answers = [];
  for (let i = 0; i < calls; ++i) {
    answers.push(ulvetraHost.invoke('get_app_language', { pad }).then(() => 'resolved', (e) => String(e)));
  }
  const counts = {};
  for (const answer of await Promise.all(answers)) counts[answer] = (counts[answer] || 0) + 1;
  await report('slow', await slow);
  await report('pending', counts);
  // Once the calls are answered the page may call again.
  await report('after', await ulvetraHost.invoke('get_app_language', { pad }).then((v) => ({ resolved: v }), (e) => ({ rejected: e })));
}
