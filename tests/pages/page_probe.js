// Injected before the splash page's script: a clock the test moves by hand, and probe(), which
// reports what the page shows as one JSON line.
(() => {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = nextId++;
    timers.set(id, { fn, at: now + (ms || 0), every });
    return id;
  };
  window.setTimeout = (fn, ms) => add(fn, ms, 0);
  window.setInterval = (fn, ms) => add(fn, ms, ms);
  window.clearTimeout = window.clearInterval = (id) => timers.delete(id);
  // Runs every timer due up to now + ms in time order, the earliest created first on a tie.
  window.advanceClock = (ms) => {
    const end = now + ms;
    for (;;) {
      let due = null;
      for (const [id, t] of timers) {
        if (t.at <= end && (!due || t.at < due[1].at)) due = [id, t];
      }
      if (!due) break;
      const [id, t] = due;
      now = t.at;
      if (t.every) t.at += t.every;
      else timers.delete(id);
      t.fn();
    }
    now = end;
  };

  const text = (id) => document.getElementById(id).textContent;
  const style = (element) => getComputedStyle(element);
  window.probe = () => {
    const status = document.getElementById('status');
    const error = document.getElementById('error');
    const bar = document.getElementById('progressBar');
    const dot = document.querySelector('.status-dot');
    return JSON.stringify({
      status: text('status'),
      fading: status.classList.contains('fading'),
      statusShown: style(status).display !== 'none',
      systemTag: text('systemTag'),
      statusIndicator: text('statusIndicator'),
      subtitle: text('subtitle'),
      metaLeft: text('metaLeft'),
      metaRightShown: document.getElementById('metaRight').innerText,
      footerRight: text('footerRight'),
      error: text('error'),
      errorShown: style(error).display !== 'none',
      errorRendered: error.innerText,
      // The script moves the bar and the dot through their inline style; the engine runs no
      // animation of its own beside it.
      barMoving: bar.style.width !== '',
      barWidth: bar.offsetWidth,
      dotColour: style(dot).backgroundColor,
      dotMoving: dot.style.transform !== '',
      engineAnimations: document.getAnimations().length,
      background: style(document.body).backgroundColor,
      title: document.title,
    });
  };
})();
