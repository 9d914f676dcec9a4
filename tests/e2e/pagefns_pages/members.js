// Every member of the object, called as a page would, with what it answered; and the calls that
// are no page function.
import { report, settle, shown } from '/report.js';

export async function run() {
  await shown();  // so that the window's state after the calls says they left it on screen
  const answers = {};
  for (const [group, members] of Object.entries(ulvetraHost)) {
    if (typeof members === 'function') continue;
    for (const [name, member] of Object.entries(members)) {
      if (['fs', 'dialog', 'system', 'event'].includes(group)) {
        answers[group + '.' + name] = 'not called';
        continue;
      }
      answers[group + '.' + name] = await settle(member({ width: 10, height: 10 }, 'x'));
    }
  }
  await report('members', answers);
  await report('top-level', Object.keys(ulvetraHost));
  await report('command-like-a-function', await settle(ulvetraHost.invoke('fs.readFile', { path: 'case.json' })));
  await report('command-named-like-a-group', await settle(ulvetraHost.invoke('window.close')));
  await report('events', await new Promise(async (resolve) => {
    const seen = [];
    const stop = await ulvetraHost.event.listen('members-ping', (e) => {
      seen.push(e.payload);
      if (seen.length === 1) {
        stop();
        ulvetraHost.event.emit('members-ping', 'second').then(() => setTimeout(() => resolve(seen), 300));
      }
    });
    await ulvetraHost.event.emit('members-ping', { n: 1 });
  }));
}
