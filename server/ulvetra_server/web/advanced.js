// Ulvetra Quellix, the second page: a delta value computed by the server against a reference
// standard. The menu globals come from app.js, loaded before this file.
'use strict';

async function loadStandards() {
  const reply = await fetch('/api/standards');
  if (!reply.ok) throw new Error('/api/standards: ' + reply.status);
  const { standards } = await reply.json();
  byId('delta-standard').replaceChildren(...standards.map((standard) => {
    const option = document.createElement('option');
    option.value = standard.id;
    option.textContent = standard.id + ' · ' + standard.ratio + ' = ' + standard.value;
    return option;
  }));
}

async function computeDelta(event) {
  event.preventDefault();
  const reply = await fetch('/api/delta', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ standard: byId('delta-standard').value,
                           sample_ratio: Number(byId('delta-ratio').value.replace(',', '.')) }),
  });
  const answer = await reply.json();
  if (!reply.ok) throw new Error(JSON.stringify(answer.detail));
  const heavy = answer.ratio.split('/')[0];
  setText('delta-result', t('deltaResult', heavy, answer.delta_per_mil.toFixed(2), answer.standard));
}

document.addEventListener('DOMContentLoaded', () => {
  loadStandards().catch(fail);
  on('delta-form', 'submit', computeDelta);
});
