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
    fadeStatus(0);
    setTimeout(function () {
      status.textContent = text;
      status.classList.remove('fading');
      fadeStatus(1);
    }, FADE_MS);
  }

  function showError(text) {
    errorShown = true;
    var box = byId('error');
    box.textContent = text;
    box.classList.add('visible');
    byId('status').classList.add('hidden');
    // The bar goes back to its empty start and the dot stops; the scanner and the halo go on.
    bar.style.animation = 'none';
    bar.style.width = '';
    dot.style.background = ERROR_DOT;
    dot.style.boxShadow = '0 0 8px ' + ERROR_DOT;
    dot.style.animation = 'none';
    dot.style.opacity = '';
    dot.style.transform = '';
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

  // The page's animations, advanced here twenty times a second rather than by the engine at the
  // display's rate: the same curves and timings as the stylesheet's, in a fraction of the frames.
  // Without a GPU every frame is painted in software, and every change of the halo repaints the
  // whole window, so a value is written only when it has visibly moved.
  var FRAME_MS = 50;
  var STATUS_FADE_MS = 300;
  // The halo's brightest visible pixel moves by under one level of 255 per step of this size.
  var HALO_STEP = 0.08;

  // CSS timing functions: x is the fraction of time, the result the fraction of the change.
  function bezier(x1, y1, x2, y2) {
    function at(a, b, t) {
      return ((1 - 3 * b + 3 * a) * t + (3 * b - 6 * a)) * t * t + 3 * a * t;
    }
    return function (x) {
      if (x <= 0) return 0;
      if (x >= 1) return 1;
      var lo = 0;
      var hi = 1;
      var t = x;
      for (var i = 0; i < 24; i++) {
        var found = at(x1, x2, t);
        if (Math.abs(found - x) < 1e-5) break;
        if (found < x) lo = t;
        else hi = t;
        t = (lo + hi) / 2;
      }
      return at(y1, y2, t);
    };
  }
  var ease = bezier(0.25, 0.1, 0.25, 1);
  var easeInOut = bezier(0.42, 0, 0.58, 1);
  var easeOut = bezier(0, 0, 0.58, 1);

  // 0 at the start of each period, 1 halfway, 0 again at its end, eased both ways.
  function pulse(elapsed, period) {
    var half = ((elapsed % period) / period) * 2;
    return easeInOut(half <= 1 ? half : 2 - half);
  }

  // The progress bar's growth over 22 s, held at its end: (fraction of time, width in %).
  var PROGRESS_MS = 22000;
  var PROGRESS = [
    [0, 0],
    [0.15, 22],
    [0.35, 48],
    [0.6, 72],
    [0.85, 90],
    [1, 95]
  ];
  function progressWidth(elapsed) {
    var x = Math.min(elapsed / PROGRESS_MS, 1);
    for (var i = 1; i < PROGRESS.length; i++) {
      var from = PROGRESS[i - 1];
      var to = PROGRESS[i];
      if (x <= to[0]) return from[1] + (to[1] - from[1]) * easeOut((x - from[0]) / (to[0] - from[0]));
    }
    return PROGRESS[PROGRESS.length - 1][1];
  }

  var started = performance.now();
  var halo = null;
  var dot = null;
  var scanner = null;
  var bar = null;
  var written = {}; // what each animated style was last set to
  var fade = null; // the status line's opacity on its way: {from, to, since}

  function write(key, element, property, value) {
    if (written[key] === value) return;
    written[key] = value;
    element.style[property] = value;
  }

  function fadeStatus(to) {
    var opacity = byId('status').style.opacity;
    fade = { from: opacity === '' ? 1 - to : parseFloat(opacity), to: to, since: performance.now() };
  }

  function frame() {
    var now = performance.now();
    var elapsed = now - started;
    // The halo in steps of HALO_STEP, from 0.6 to 1: each written value is the nearest step.
    var level = Math.round((0.4 * pulse(elapsed, 4000)) / HALO_STEP);
    write('halo', halo, 'opacity', String(Math.round((0.6 + level * HALO_STEP) * 1000) / 1000));
    var sweep = easeInOut((elapsed % 1800) / 1800);
    write('scanner', scanner, 'transform',
      'translateX(calc(' + (sweep * 100).toFixed(2) + '% - ' + (60 * (1 - sweep)).toFixed(1) + 'px))');
    if (!errorShown) {
      var dim = pulse(elapsed, 1400);
      write('dot opacity', dot, 'opacity', (1 - 0.6 * dim).toFixed(3));
      write('dot scale', dot, 'transform', 'scale(' + (1 - 0.25 * dim).toFixed(3) + ')');
      write('bar', bar, 'width', progressWidth(elapsed).toFixed(2) + '%');
    }
    if (fade) {
      var x = Math.min((now - fade.since) / STATUS_FADE_MS, 1);
      byId('status').style.opacity = (fade.from + (fade.to - fade.from) * ease(x)).toFixed(3);
      if (x === 1) fade = null;
    }
  }

  function startAnimations() {
    halo = document.querySelector('.halo');
    dot = document.querySelector('.status-dot');
    scanner = document.querySelector('.scanner');
    bar = byId('progressBar');
    // From here on the script moves them; the stylesheet's own animations would move them twice.
    document.documentElement.classList.add('driven');
    frame();
    setInterval(frame, FRAME_MS);
  }

  applyLanguage('en');
  startAnimations();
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
