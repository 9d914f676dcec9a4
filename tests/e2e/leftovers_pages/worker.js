// Run 1 registers a worker and reloads, so the worker answers; run 2 looks for what is left.
import { report } from '/report.js';

export async function run({ phase }) {
  const container = navigator.serviceWorker;
  if (phase === 1) {
    localStorage.setItem('kept', 'yes');
    await container.register('/sw.js', { scope: '/' });
    await container.ready;
    await report('registered', { controlled: !!container.controller });
    location.reload();
    return;
  }
  await report('second-run', {
    controlled: !!container.controller,
    registrations: (await container.getRegistrations()).length,
    caches: await caches.keys(),
    local: localStorage.getItem('kept'),
  });
}
