// The splash page's own behaviour: texts in two languages, rotating messages, and the three
// events of the startup sequence when the host's page API is present.
(function () {
  'use strict';

  var TEXTS = {
    en: {
      systemTag: 'System Boot',
      statusIndicator: 'Initializing',
      subtitle: @SUBTITLE_EN@,
      metaLeft: 'Loading modules',
      footerRight: 'Secure Session',
      messages: [
        @FIRST_EN@,
        'Loading analysis modules...',
        'Starting local server...',
        'Connecting to databases...',
        'Preparing interface...',
        'Almost ready...'
      ],
      firstLaunch: [
        'First launch detected...',
        'Creating databases and configuration files...',
        'This may take a moment on first run...',
        'Setting up analysis environment...',
        'Initializing reference data...',
        'Starting local server...',
        'Preparing interface...',
        'Almost ready...'
      ]
    },
    fr: {
      systemTag: 'Démarrage',
      statusIndicator: 'Initialisation',
      subtitle: @SUBTITLE_FR@,
      metaLeft: 'Chargement des modules',
      footerRight: 'Session sécurisée',
      messages: [
        @FIRST_FR@,
        "Chargement des modules d'analyse...",
        'Démarrage du serveur local...',
        'Connexion aux bases de données...',
        "Préparation de l'interface...",
        'Presque prêt...'
      ],
      firstLaunch: [
        'Premier lancement détecté...',
        'Création des bases de données et fichiers de configuration...',
        'Le premier démarrage peut prendre un peu plus de temps...',
        "Mise en place de l'environnement d'analyse...",
        'Initialisation des données de référence...',
        'Démarrage du serveur local...',
        "Préparation de l'interface...",
        'Presque prêt...'
      ]
    }
  };

  var FADE_MS = 200;
  var FIRST_LAUNCH_AFTER_MS = 8000;
  var ROTATE_EVERY_MS = 2500;
  var ERROR_DOT = '#fca5a5';

  var language = 'en';
  var firstLaunch = false;
  var errorShown = false;
  var messageIndex = 0;

  function byId(id) {
    return document.getElementById(id);
  }

  function applyLanguage(code) {
    language = code === 'fr' ? 'fr' : 'en';
    var texts = TEXTS[language];
    ['systemTag', 'statusIndicator', 'subtitle', 'metaLeft', 'footerRight'].forEach(function (id) {
      byId(id).textContent = texts[id];
    });
    byId('status').textContent = texts.messages[0];
  }

  function setStatus(text) {
    var status = byId('status');
    status.classList.add('fading');
    setTimeout(function () {
      status.textContent = text;
      status.classList.remove('fading');
    }, FADE_MS);
  }

  function showError(text) {
    errorShown = true;
    var box = byId('error');
    box.textContent = text;
    box.classList.add('visible');
    byId('status').classList.add('hidden');
    byId('progressBar').style.animation = 'none';
    var dot = document.querySelector('.status-dot');
    dot.style.background = ERROR_DOT;
    dot.style.boxShadow = '0 0 8px ' + ERROR_DOT;
    dot.style.animation = 'none';
  }

  function tick() {
    if (errorShown) return;
    var texts = TEXTS[language];
    var set = firstLaunch ? texts.firstLaunch : texts.messages;
    messageIndex = (messageIndex + 1) % set.length;
    setStatus(set[messageIndex]);
  }

  // The host hands the payload itself; an event record carrying it is accepted as well.
  function payloadText(value) {
    if (value !== null && typeof value === 'object' && 'payload' in value) value = value.payload;
    return typeof value === 'string' ? value : String(value);
  }

  // The animations advance twenty times a second rather than at the display's rate: the same
  // curves and timings, a third of the frames, which a machine without a GPU paints in software.
  var ANIMATION_FRAME_MS = 50;
  var animationOrigins = new WeakMap();
  function stepAnimations() {
    if (typeof document.getAnimations !== 'function') return;
    var now = performance.now();
    document.getAnimations().forEach(function (animation) {
      if (!animationOrigins.has(animation)) {
        animationOrigins.set(animation, now - (animation.currentTime || 0));
        animation.pause();
      }
      animation.currentTime = now - animationOrigins.get(animation);
    });
  }
  stepAnimations();
  setInterval(stepAnimations, ANIMATION_FRAME_MS);

  applyLanguage('en');
  setTimeout(function () {
    if (errorShown) return;
    firstLaunch = true;
    messageIndex = 0;
  }, FIRST_LAUNCH_AFTER_MS);
  setInterval(tick, ROTATE_EVERY_MS);

  var host = window.ulvetraHost;
  if (host && host.event && typeof host.event.listen === 'function') {
    host.event.listen('set-language', function (payload) {
      applyLanguage(payloadText(payload));
    });
    host.event.listen('loading-status', function (payload) {
      setStatus(payloadText(payload));
    });
    host.event.listen('loading-error', function (payload) {
      showError(payloadText(payload));
    });
  }
})();
