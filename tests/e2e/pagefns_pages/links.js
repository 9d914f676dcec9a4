// system.openLink for each link of the test's table, one after the other.
import { report, settle } from '/report.js';

export async function run({ links }) {
  const outcomes = [];
  for (const link of links) outcomes.push(await settle(ulvetraHost.system.openLink(link)));
  outcomes.push(await settle(ulvetraHost.system.openLink()));
  outcomes.push(await settle(ulvetraHost.system.openLink({ href: 'https://example.org' })));
  await report('links', outcomes);
}
