// The window queries, as the page's own window answers them: at once (the main window may still
// be hidden then), and once the window is on screen.
import { report, shown } from '/report.js';

export async function run() {
  await report('first-state', await ulvetraHost.window.state());
  await shown();
  await new Promise((resolve) => setTimeout(resolve, 500));
  await report('state', await ulvetraHost.window.state());
  await report('monitors', await ulvetraHost.window.monitors());
  await report('device-pixel-ratio', window.devicePixelRatio);
}
