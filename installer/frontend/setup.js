// The installer page: five screens in one card (welcome, uninstall
// question, progress, done, failure), driven by `Setup` and its "step" events.
(function () {
  'use strict';

  const $ = id => document.getElementById(id);
  const PHASES = {
    install: [['stop', 'Закрываем прошлую версию'], ['files', 'Копируем файлы'],
      ['service', 'Ставим службу ORLIX и проверяем запуск'], ['shortcuts', 'Ярлыки и запись в «Приложениях»']],
    uninstall: [['stop', 'Закрываем ORLIX.net'], ['service', 'Удаляем службу и драйвер туннеля'],
      ['files', 'Удаляем файлы и ярлыки']],
  };

  const ui = { mode: 'install', version: '', current: '', busy: false, quitOnDone: false };

  function show(name) {
    const next = document.querySelector(`.screen[data-screen="${name}"]`);
    const prev = ui.current && document.querySelector(`.screen[data-screen="${ui.current}"]`);
    ui.current = name;
    document.body.dataset.screen = name;
    if (prev && prev !== next) {
      prev.classList.remove('enter');
      prev.classList.add('leaving');
      setTimeout(() => { prev.classList.remove('leaving'); if (ui.current !== prev.dataset.screen) prev.hidden = true; }, 500);
    }
    next.hidden = false;
    next.classList.remove('leaving');
    next.classList.remove('enter');
    void next.offsetWidth;
    next.classList.add('enter');
  }

  function setBar(pct) {
    const p = Math.max(0, Math.min(100, pct));
    $('fill').style.width = p + '%';
    $('pct').textContent = Math.round(p) + '%';
  }

  function startProgress(kind, title) {
    $('pTitle').textContent = title;
    const list = $('phases');
    list.textContent = '';
    for (const [id, text] of PHASES[kind]) {
      const li = document.createElement('li');
      li.dataset.id = id;
      li.innerHTML = '<span class="mark"><svg viewBox="0 0 16 16"><path class="tick" d="M3.5 8.5l3 3 6-7"/>' +
        '<path class="cross" d="M4.5 4.5l7 7M11.5 4.5l-7 7"/></svg></span><span class="ph-text"></span>';
      li.querySelector('.ph-text').textContent = text;
      list.appendChild(li);
    }
    setBar(0);
    ui.busy = true;
    show('progress');
  }

  SR.on('step', s => {
    if (!s || typeof s !== 'object') return;
    const row = document.querySelector(`#phases li[data-id="${CSS.escape(String(s.id))}"]`);
    if (row && ['run', 'done', 'fail'].includes(s.state)) row.dataset.state = s.state;
    if (typeof s.pct === 'number' && isFinite(s.pct)) setBar(s.pct);
  });

  async function install() {
    const upgrade = ui.mode === 'upgrade';
    startProgress('install', upgrade ? 'Обновляем' : 'Устанавливаем');
    try {
      await S.Install({ desktop: $('desktop').checked });
      $('dTitle').textContent = upgrade ? 'Обновлено' : 'Готово';
      $('dText').textContent = upgrade ? `Теперь у вас версия ${ui.version}.`
        : 'ORLIX.net установлен. Служба подключения работает.';
      setTimeout(() => { ui.busy = false; show('done'); }, 500);
    } catch (e) {
      ui.busy = false;
      $('fText').textContent = e && e.message ? e.message : String(e);
      show('fail');
    }
  }

  async function uninstall() {
    startProgress('uninstall', 'Удаляем');
    try { await S.Uninstall($('wipe').checked); } catch (e) { console.error(e); }
    $('dTitle').textContent = 'Удалено';
    $('dText').textContent = 'ORLIX.net удалён с этого компьютера.';
    $('doneBtn').textContent = 'Закрыть';
    ui.quitOnDone = true;
    setTimeout(() => { ui.busy = false; show('done'); }, 400);
  }

  function quit() {
    if (ui.busy) return;  // an install or uninstall is under way
    S.Quit();
  }

  function applyMode(info) {
    ui.mode = info.mode;
    ui.version = info.version;
    $('version').textContent = 'Версия ' + info.version;
    $('folder').textContent = info.dir;
    if (info.mode === 'uninstall') {
      $('capTitle').textContent = 'Удаление ORLIX.net';
      document.title = 'Удаление ORLIX.net';
      $('heroLine').textContent = 'Удаление';
      $('lead').textContent = 'Жаль, что уходите. Всё уберём начисто.';
      show('uninstall');
      return;
    }
    if (info.mode === 'upgrade') {
      $('wTitle').textContent = 'Обновление';
      $('wText').textContent = `Установлена версия ${info.installed}. Настройки и вход сохранятся.`;
      $('installBtn').textContent = 'Обновить';
      $('termsLead').textContent = 'Нажимая «Обновить», вы принимаете';
      $('folderRow').hidden = true;
    }
    show('welcome');
  }

  $('minBtn').addEventListener('click', () => S.Minimize());
  $('closeBtn').addEventListener('click', quit);
  $('cancelBtn').addEventListener('click', quit);
  $('installBtn').addEventListener('click', install);
  $('retryBtn').addEventListener('click', install);
  $('removeBtn').addEventListener('click', uninstall);
  $('supportBtn').addEventListener('click', () => S.OpenURL(SETUP_CONFIG.support));
  $('termsLink').addEventListener('click', () => S.OpenURL(SETUP_CONFIG.site));
  $('folderRow').addEventListener('click', async () => {
    try { $('folder').textContent = await S.ChooseDir(); } catch (e) { console.error(e); }
  });
  $('doneBtn').addEventListener('click', () => (ui.quitOnDone ? S.Quit() : S.Launch()));
  // The window's own close (the title bar, Alt+F4) asks the page first.
  SR.on('close-request', quit);

  SR.ready().then(() => S.Info()).then(applyMode).catch(e => {
    $('fText').textContent = e && e.message ? e.message : String(e);
    show('fail');
  });
})();
