// One dialog of the group, shown for the test to answer through the accessibility bus. Each
// dialog is announced by a report once it is asked for, and its answer reported when it comes.
import { report, settle, shown } from '/report.js';

export async function run({ which, dir }) {
  const dialog = ulvetraHost.dialog;
  // A dialog asked for before the window is shown is made modal to it once it is; the test looks
  // for one on a window already on screen.
  await shown();
  if (which === 'open') {
    const filters = [{ name: 'Mesures', extensions: ['csv'] }, { name: 'Tout', extensions: ['*'] }];
    const asked = settle(dialog.open({ title: 'Choisir des mesures', filters, defaultPath: dir }));
    await report('asked', 1);
    await report('open', await asked);
    const again = settle(dialog.open({ title: 'Choisir encore', multiple: true, defaultPath: dir }));
    await report('asked', 2);
    await report('open-cancelled', await again);
  } else if (which === 'save') {
    const asked = settle(dialog.save({ title: 'Enregistrer le rapport', defaultPath: dir + '/rapport.txt' }));
    await report('asked', 1);
    const chosen = await asked;
    await report('save', chosen);
    if (chosen.resolved) await report('written', await settle(ulvetraHost.fs.writeTextFile(chosen.resolved, 'rapport')));
  } else if (which === 'message') {
    const asked = settle(dialog.message('Analyse terminée', { title: 'Ulvetra', kind: 'warning' }));
    await report('asked', 1);
    // While the dialog is up, a command and an event still make their round trips.
    await report('command-meanwhile', await settle(ulvetraHost.invoke('get_app_language')));
    await report('event-meanwhile', await new Promise(async (resolve) => {
      await ulvetraHost.event.listen('while-dialog', (e) => resolve(e.payload));
      await ulvetraHost.event.emit('while-dialog', 'still answering');
    }));
    await report('message', await asked);
  } else if (which === 'ask') {
    const asked = settle(dialog.ask('Supprimer les anciennes mesures ?', { title: 'Question' }));
    await report('asked', 1);
    await report('ask', await asked);
  } else if (which === 'confirm') {
    const asked = settle(dialog.confirm('Relancer le calcul ?'));
    await report('asked', 1);
    await report('confirm', await asked);
  }
}
