// The reference server's page script: an example of everything a page does with the Ulvetra host.
//
//   1. texts in French (the host's default language) and English;
//   2. showNotification, the one visible answer every menu handler gives;
//   3. the page globals the host's native menu calls, built from menu_globals.js, which is
//      generated from the host's menu action table (so that no menu item can miss its handler);
//   4. the host's commands (window.ulvetraHost.invoke) and page functions (ulvetraHost.dialog,
//      ulvetraHost.fs), each used only when present, with a visible message when it is not;
//   5. the panels of the main page: language, text file, API clients, editions, menu log.
'use strict';

// ---- 1. Texts ---------------------------------------------------------------------------------

const TEXTS = {
  fr: {
    tagline: 'Analyse isotopique et traçabilité géographique',
    edition: 'Édition', language: 'Langue', networkMode: 'Mode réseau', version: 'Version',
    noHost: 'Page ouverte hors de l\u2019hôte Ulvetra : les commandes de l\u2019hôte ne sont pas disponibles.',
    welcomeTitle: 'Serveur d\u2019analyse de référence',
    welcomeText: 'Cette page vient du serveur d\u2019analyse lancé par l\u2019hôte. Chaque entrée du menu natif appelle un gestionnaire de cette page, qui affiche une notification.',
    toAdvanced: 'Ouvrir Ulvetra Quellix (analyse avancée)',
    languageTitle: 'Langue de l\u2019interface', storedLanguage: 'Langue enregistrée par l\u2019hôte :',
    languageNote: 'Le menu natif prend la nouvelle langue au prochain démarrage de l\u2019hôte.',
    languageSaved: 'Langue enregistrée : {0}',
    fileTitle: 'Fichier texte', openFile: 'Ouvrir…', saveFile: 'Enregistrer…',
    pathLabel: 'Ou un chemin :', readPath: 'Lire', writePath: 'Écrire',
    fileRead: 'Fichier lu : {0} ({1} caractères)', fileWritten: 'Fichier écrit : {0}',
    cancelled: 'Annulé', textFiles: 'Fichiers texte', noPath: 'Indiquez un chemin de fichier.',
    missingMember: 'L\u2019hôte n\u2019offre pas {0} : utilisez le champ de chemin ci-dessous.',
    clientsTitle: 'Clients de l\u2019API',
    clientsText: 'Un programme demande l\u2019accès par POST /api/clients/request-access ; sa demande apparaît ici.',
    accessMode: 'Mode d\u2019accès :', pendingTitle: 'En attente', authorizedTitle: 'Autorisés',
    none: 'Aucun', authorize: 'Autoriser', authorizeRemember: 'Autoriser et mémoriser', deny: 'Refuser',
    revoke: 'Révoquer', remembered: 'mémorisé',
    clientAuthorized: 'Client {0} autorisé', clientDenied: 'Client {0} refusé', clientRevoked: 'Client {0} révoqué',
    modeSaved: 'Mode d\u2019accès : {0}', modeRefused: 'Le serveur refuse le mode {0}',
    mode_ask: 'demander', mode_authorized_only: 'clients autorisés seulement', mode_disabled: 'désactivé',
    editionsTitle: 'Éditions', editionCol: 'Édition', familyCol: 'Famille', current: 'actuelle',
    menuTitle: 'Appels du menu', menuText: 'Les derniers gestionnaires appelés par le menu natif.',
    menuCalled: 'Menu : {0}',
    preferencesTitle: 'Préférences', toggleTheme: 'Changer de thème', close: 'Fermer',
    newProjectTitle: 'Nouveau projet', projectName: 'Nom du projet :', create: 'Créer', cancel: 'Annuler',
    projectOpen: 'Projet ouvert : {0}', projectClosed: 'Projet fermé', noProject: 'Aucun projet actif',
    failed: 'Échec : {0}',
    advancedTagline: 'analyse avancée', backHome: 'Retour à l\u2019accueil',
    deltaTitle: 'Valeur delta d\u2019un échantillon',
    deltaText: 'δ = (R échantillon / R standard − 1) × 1000, calculé par le serveur.',
    standard: 'Standard :', sampleRatio: 'Rapport de l\u2019échantillon :', compute: 'Calculer',
    deltaResult: 'δ{0} = {1} ‰ (par rapport à {2})',
  },
  en: {
    tagline: 'Isotopic analysis and geographic tracing',
    edition: 'Edition', language: 'Language', networkMode: 'Network mode', version: 'Version',
    noHost: 'Page opened outside the Ulvetra host: the host\u2019s commands are not available.',
    welcomeTitle: 'Reference analysis server',
    welcomeText: 'This page comes from the analysis server the host started. Every item of the native menu calls a handler of this page, which shows a notification.',
    toAdvanced: 'Open Ulvetra Quellix (advanced analysis)',
    languageTitle: 'Interface language', storedLanguage: 'Language stored by the host:',
    languageNote: 'The native menu takes the new language at the next start of the host.',
    languageSaved: 'Language stored: {0}',
    fileTitle: 'Text file', openFile: 'Open…', saveFile: 'Save…',
    pathLabel: 'Or a path:', readPath: 'Read', writePath: 'Write',
    fileRead: 'File read: {0} ({1} characters)', fileWritten: 'File written: {0}',
    cancelled: 'Cancelled', textFiles: 'Text files', noPath: 'Give a file path.',
    missingMember: 'The host does not offer {0}: use the path field below.',
    clientsTitle: 'API clients',
    clientsText: 'A program asks for access with POST /api/clients/request-access; its request shows here.',
    accessMode: 'Access mode:', pendingTitle: 'Waiting', authorizedTitle: 'Authorized',
    none: 'None', authorize: 'Authorize', authorizeRemember: 'Authorize and remember', deny: 'Deny',
    revoke: 'Revoke', remembered: 'remembered',
    clientAuthorized: 'Client {0} authorized', clientDenied: 'Client {0} denied', clientRevoked: 'Client {0} revoked',
    modeSaved: 'Access mode: {0}', modeRefused: 'The server refuses the mode {0}',
    mode_ask: 'ask', mode_authorized_only: 'authorized clients only', mode_disabled: 'disabled',
    editionsTitle: 'Editions', editionCol: 'Edition', familyCol: 'Family', current: 'current',
    menuTitle: 'Menu calls', menuText: 'The last handlers the native menu called.',
    menuCalled: 'Menu: {0}',
    preferencesTitle: 'Preferences', toggleTheme: 'Switch theme', close: 'Close',
    newProjectTitle: 'New project', projectName: 'Project name:', create: 'Create', cancel: 'Cancel',
    projectOpen: 'Project open: {0}', projectClosed: 'Project closed', noProject: 'No active project',
    failed: 'Failed: {0}',
    advancedTagline: 'advanced analysis', backHome: 'Back to the home page',
    deltaTitle: 'Delta value of a sample',
    deltaText: 'δ = (R sample / R standard − 1) × 1000, computed by the server.',
    standard: 'Standard:', sampleRatio: 'Sample ratio:', compute: 'Compute',
    deltaResult: 'δ{0} = {1} ‰ (against {2})',
  },
};

let language = 'fr';  // the host's default until get_app_language answers

function t(key, ...args) {
  const text = (TEXTS[language] && TEXTS[language][key]) || TEXTS.fr[key] || key;
  return text.replace(/\{(\d)\}/g, (_, i) => String(args[Number(i)]));
}

function applyLanguage(code) {
  language = code === 'en' ? 'en' : 'fr';  // as the host's menu: "en" exactly is English
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll('[data-i18n]')) element.textContent = t(element.dataset.i18n);
  setText('fact-language', code);
  setText('stored-language', code);
  setText('pref-language', code);
  document.dispatchEvent(new Event('page-language'));
}

const byId = (id) => document.getElementById(id);
function setText(id, text) {
  const element = byId(id);
  if (element) element.textContent = text;
}

// ---- 2. Notifications -------------------------------------------------------------------------

const NOTIFICATION_MS = 8000;

// Shows a message at the bottom right; level is 'info', 'success', 'warning' or 'error'.
function showNotification(message, level = 'info') {
  let box = byId('notifications');
  if (!box) {
    box = document.createElement('div');
    box.id = 'notifications';
    box.className = 'notifications';
    box.setAttribute('role', 'status');
    document.body.appendChild(box);
  }
  const note = document.createElement('div');
  note.className = 'notification ' + level;
  note.textContent = String(message);
  box.appendChild(note);
  while (box.children.length > 5) box.firstChild.remove();
  setTimeout(() => note.remove(), NOTIFICATION_MS);
}
window.showNotification = showNotification;

const fail = (error) => showNotification(t('failed', typeof error === 'string' ? error : (error && error.message) || error), 'error');

// ---- 3. The menu's page globals ---------------------------------------------------------------

// What some handlers do beyond their notification; every other one only shows what was asked.
const MENU_ACTIONS = {
  'menuHandlers.open': () => openTextFile(),
  'menuHandlers.save': () => saveTextFile(),
  'menuHandlers.saveAs': () => saveTextFile(),
  'menuHandlers.newProject': () => projectMenu.showNewProjectModal(),
  'menuHandlers.closeProject': () => showNotification(t('noProject'), 'warning'),
  'menuHandlers.zoomIn': () => zoom(0.1),
  'menuHandlers.zoomOut': () => zoom(-0.1),
  'menuHandlers.zoomReset': () => zoom(0),
  'menuHandlers.toggleTheme': () => document.body.classList.toggle('dark'),
  'menuHandlers.fullscreen': () => document.fullscreenElement ? document.exitFullscreen()
                                                            : document.documentElement.requestFullscreen(),
  'menuHandlers.about': () => showAbout(),
  'userMenuHandlers.showPreferences': () => showPreferencesModal(),
};

function menuCalled(name) {
  showNotification(t('menuCalled', name), 'info');
  const log = byId('menu-log');
  if (log) {
    const row = document.createElement('li');
    row.textContent = new Date().toLocaleTimeString() + '  ' + name;
    log.prepend(row);
    while (log.children.length > 8) log.lastChild.remove();
  }
}

// One object per global of menu_globals.js, one function per method the menu scripts call.
function menuObject(global, methods) {
  const object = {};
  for (const method of methods) {
    object[method] = (...args) => {
      menuCalled(global + '.' + method + '()');
      const action = MENU_ACTIONS[global + '.' + method];
      if (action) Promise.resolve().then(action).catch(fail);
      return undefined;
    };
  }
  return object;
}

for (const [global, methods] of Object.entries(ULVETRA_MENU_GLOBALS.objects)) {
  if (global !== 'projectMenu') window[global] = menuObject(global, methods);
}

// The project menu holds the page's open project (hasProject); closeProject returns a Promise.
const projectMenu = {
  hasProject: false,
  name: '',
  showNewProjectModal() {
    menuCalled('projectMenu.showNewProjectModal()');
    const dialog = byId('new-project');
    if (!dialog) return;
    byId('project-name').value = '';
    dialog.showModal();
  },
  closeProject() {
    menuCalled('projectMenu.closeProject()');
    projectMenu.hasProject = false;
    projectMenu.name = '';
    showNotification(t('projectClosed'), 'success');
    return Promise.resolve();
  },
  init() {
    setText('project-line', projectMenu.hasProject ? t('projectOpen', projectMenu.name) : t('noProject'));
  },
  exportProject() {
    menuCalled('projectMenu.exportProject()');
    const content = JSON.stringify({ project: projectMenu.name, exported: new Date().toISOString() }, null, 1);
    saveTextFile({ content, defaultPath: projectMenu.name + '.uvp', extensions: ['uvp'] }).catch(fail);
  },
};
window.projectMenu = projectMenu;
document.addEventListener('page-language', () => projectMenu.init());

function showPreferencesModal() {
  menuCalled('showPreferencesModal()');
  const dialog = byId('preferences');
  if (dialog && !dialog.open) dialog.showModal();
}
window.showPreferencesModal = showPreferencesModal;

// Every member the menu's scripts use must exist: a missing method would throw inside the page.
function missingMenuGlobals() {
  const { objects, properties, functions } = ULVETRA_MENU_GLOBALS;
  const missing = [];
  for (const [name, methods] of Object.entries(objects)) {
    for (const method of methods) if (typeof (window[name] || {})[method] !== 'function') missing.push(name + '.' + method);
  }
  for (const [name, members] of Object.entries(properties)) {
    for (const member of members) if (!(member in (window[name] || {}))) missing.push(name + '.' + member);
  }
  for (const name of functions) if (typeof window[name] !== 'function') missing.push(name);
  return missing;
}

function zoom(step) {
  const now = Number(document.body.style.zoom || 1);
  document.body.style.zoom = String(step === 0 ? 1 : Math.min(3, Math.max(0.5, now + step)));
}

async function showAbout() {
  const edition = await hostCommand('current_edition_info');
  showNotification(edition.display_name + ' (' + edition.id + ')', 'info');
}

// ---- 4. The host --------------------------------------------------------------------------

const host = window.ulvetraHost;  // undefined outside the host

function hostCommand(name, args) {
  if (!host) return Promise.reject(t('noHost'));
  return host.invoke(name, args);
}

// A page function such as ulvetraHost.dialog.open, or null (shown) when this host lacks it.
function hostFunction(group, name) {
  const functions = host && host[group];
  if (functions && typeof functions[name] === 'function') return functions[name].bind(functions);
  showNotification(t('missingMember', 'ulvetraHost.' + group + '.' + name), 'warning');
  return null;
}

// A dialog answers with a path, an array of them or null when cancelled.
const firstPath = (picked) => (Array.isArray(picked) ? picked[0] : picked) || null;

const TEXT_EXTENSIONS = ['txt', 'csv', 'json', 'md'];

async function openTextFile() {
  const open = hostFunction('dialog', 'open');
  const read = open && hostFunction('fs', 'readTextFile');
  if (!read) return;
  const path = firstPath(await open({ multiple: false, directory: false,
                                      filters: [{ name: t('textFiles'), extensions: TEXT_EXTENSIONS }] }));
  if (!path) return showNotification(t('cancelled'), 'info');
  showText(path, await read(path));
}

async function saveTextFile(options = {}) {
  const save = hostFunction('dialog', 'save');
  const write = save && hostFunction('fs', 'writeTextFile');
  if (!write) return;
  const path = firstPath(await save({ defaultPath: options.defaultPath || currentPath || 'notes.txt',
                                      filters: [{ name: t('textFiles'), extensions: options.extensions || TEXT_EXTENSIONS }] }));
  if (!path) return showNotification(t('cancelled'), 'info');
  await write(path, options.content !== undefined ? options.content : byId('editor').value);
  wrote(path);
}

let currentPath = '';

function showText(path, text) {
  currentPath = path;
  byId('editor').value = text;
  setText('file-path', path);
  showNotification(t('fileRead', path, text.length), 'success');
}

function wrote(path) {
  currentPath = path;
  setText('file-path', path);
  showNotification(t('fileWritten', path), 'success');
}

// ---- 5. The panels --------------------------------------------------------------------------

function button(label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.addEventListener('click', () => Promise.resolve().then(onClick).catch(fail));
  return b;
}

function clientRow(client, buttons) {
  const row = document.createElement('li');
  const label = document.createElement('span');
  label.textContent = client.name + ' (' + client.client_id + ')' + (client.remember ? ' · ' + t('remembered') : '');
  row.append(label, ...buttons);
  return row;
}

function fillList(list, rows) {
  if (!list) return;
  if (!rows.length) {
    const empty = document.createElement('li');
    empty.className = 'muted';
    empty.textContent = t('none');
    rows = [empty];
  }
  list.replaceChildren(...rows);
}

// The pending list is read again every few seconds, so a request shows up while the person watches.
const CLIENTS_REFRESH_MS = 1500;
let shownClients = '';

async function refreshClients() {
  const [pending, config] = await Promise.all([hostCommand('get_pending_authorizations'),
                                               hostCommand('get_api_access_config')]);
  const seen = JSON.stringify([pending, config, language]);
  if (seen === shownClients) return;  // rebuilding the rows would take the focus from a button
  shownClients = seen;
  const resolve = (client, authorized, remember) => async () => {
    const granted = await hostCommand('resolve_authorization', { clientId: client.client_id, authorized, remember });
    showNotification(t(granted ? 'clientAuthorized' : 'clientDenied', client.client_id), granted ? 'success' : 'info');
    await refreshClients();
  };
  fillList(byId('pending'), (pending.pending || []).map((client) => clientRow(client, [
    button(t('authorize'), resolve(client, true, false)),
    button(t('authorizeRemember'), resolve(client, true, true)),
    button(t('deny'), resolve(client, false, false)),
  ])));
  fillList(byId('authorized'), (config.authorized_clients || []).map((client) => clientRow(client, [
    button(t('revoke'), async () => {
      if (await hostCommand('revoke_api_client', { clientId: client.client_id })) {
        showNotification(t('clientRevoked', client.client_id), 'success');
      }
      await refreshClients();
    }),
  ])));
  const select = byId('access-mode');
  select.replaceChildren(...(config.modes || [config.mode]).map((mode) => {
    const option = document.createElement('option');
    option.value = mode;
    option.textContent = t('mode_' + mode);
    option.selected = mode === config.mode;
    return option;
  }));
}

async function setAccessMode(mode) {
  const done = await hostCommand('set_api_access_mode', { mode });
  showNotification(t(done ? 'modeSaved' : 'modeRefused', t('mode_' + mode)), done ? 'success' : 'error');
  await refreshClients();
}

async function showEditions() {
  const editions = await hostCommand('list_known_editions');
  byId('editions').replaceChildren(...editions.map((edition) => {
    const row = document.createElement('tr');
    for (const text of [edition.display_name, edition.family, edition.is_current ? t('current') : '']) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.appendChild(cell);
    }
    row.style.borderLeft = '4px solid ' + edition.accent_color_hex;
    return row;
  }));
}

async function switchLanguage(code) {
  const stored = await hostCommand('set_app_language', { language: code });
  // A round trip: what the host now answers is what the page shows.
  const now = await hostCommand('get_app_language');
  applyLanguage(now);
  showNotification(t('languageSaved', stored), 'success');
  if (byId('editions')) await showEditions();
  shownClients = '';
}

async function showFacts() {
  const info = await (await fetch('/api/info')).json();
  setText('fact-edition', info.edition);
  setText('fact-network', info.network_mode);
  setText('fact-version', info.version);
  if (!host) return;
  const edition = await hostCommand('current_edition_info');
  setText('edition-name', edition.display_name);
}

function on(id, event, handler) {
  const element = byId(id);
  if (element) element.addEventListener(event, (e) => Promise.resolve(handler(e)).catch(fail));
}

document.addEventListener('DOMContentLoaded', async () => {
  applyLanguage(language);
  const missing = missingMenuGlobals();
  if (missing.length) showNotification('Menu handlers missing: ' + missing.join(', '), 'error');
  byId('no-host').hidden = Boolean(host);
  on('lang-fr', 'click', () => switchLanguage('fr'));
  on('lang-en', 'click', () => switchLanguage('en'));
  on('file-open', 'click', openTextFile);
  on('file-save', 'click', () => saveTextFile());
  on('path-read', 'click', async () => {
    const path = byId('path-input').value.trim();
    if (!path) return showNotification(t('noPath'), 'warning');
    showText(path, await hostCommand('read_text_file', { path }));
  });
  on('path-write', 'click', async () => {
    const path = byId('path-input').value.trim();
    if (!path) return showNotification(t('noPath'), 'warning');
    await hostCommand('write_text_file', { path, content: byId('editor').value });
    wrote(path);
  });
  on('access-mode', 'change', (e) => setAccessMode(e.target.value));
  on('pref-theme', 'click', () => document.body.classList.toggle('dark'));
  on('new-project', 'close', () => {
    const name = byId('project-name').value.trim();
    if (byId('new-project').returnValue !== 'create' || !name) return;
    projectMenu.hasProject = true;
    projectMenu.name = name;
    projectMenu.init();
    showNotification(t('projectOpen', name), 'success');
  });
  projectMenu.init();
  showFacts().catch(fail);
  if (!host) return;
  applyLanguage(await hostCommand('get_app_language'));
  projectMenu.init();
  if (byId('editions')) showEditions().catch(fail);
  if (byId('pending')) {
    let lastError = '';
    const poll = () => refreshClients()
      .then(() => { lastError = ''; })
      .catch((error) => { if (String(error) !== lastError) fail(error); lastError = String(error); })
      .finally(() => setTimeout(poll, CLIENTS_REFRESH_MS));
    poll();
  }
});
