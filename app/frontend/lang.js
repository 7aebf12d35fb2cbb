// The English layer: the page is written in Russian and each text is turned
// into English as it appears, by the dictionary EN, then the patterns EN_RX,
// then the word list EN_WORDS. Pure: the window's observer calls translate().
(function (root) {
  'use strict';

  // Texts of the language step stay as they are in both languages.
  const KEEP = new Set(['Русский', 'Интерфейс на русском', 'Выберите язык приложения · Choose the app language']);

  const EN = new Map(Object.entries({
    // window and navigation
    'Свернуть': 'Minimise', 'Развернуть': 'Maximise', 'Восстановить окно': 'Restore window', 'Закрыть': 'Close',
    'Разделы': 'Sections', 'Главная': 'Home', 'Серверы': 'Servers', 'Обходы': 'Bypasses', 'Настройки': 'Settings',
    'Служба ORLIX': 'ORLIX service', 'Служба работает': 'Service running', 'Обновите службу': 'Update the service',
    'Служба не запущена': 'Service not running',
    // sign-in
    'Вход': 'Sign-in', 'Абсолютный комфорт': 'Absolute comfort', 'в цифровом вакууме': 'in a digital vacuum',
    'Быстрый и стабильный доступ к любимым сервисам без замедлений и цензуры.': 'Fast, steady access to the services you love, without slowdowns or censorship.',
    'Язык · Language': 'Language', 'Как войдём?': 'How to sign in?',
    'Подписка и серверы подтянутся сами': 'Your subscription and servers load by themselves',
    'Войти через Telegram': 'Sign in with Telegram', 'Через бота': 'Through the bot',
    'Войти через сайт': 'Sign in with the website', 'Аккаунт': 'Account', 'Нет аккаунта?': 'No account?', 'Создать': 'Create one',
    'Вход через Telegram': 'Telegram sign-in', 'Откроется бот': 'The bot',
    ': нажмите в нём «Запустить». Подписка и серверы загрузятся автоматически.': ' will open: press “Start” there. Your subscription and servers will load automatically.',
    'Назад': 'Back', 'Открыть Telegram-бота': 'Open the Telegram bot',
    'Ожидание подтверждения в боте…': 'Waiting for confirmation in the bot…', 'Бот не открылся?': 'The bot did not open?',
    'Открыть в браузере': 'Open in the browser', 'Время ожидания истекло, откройте бота ещё раз': 'Time is up, open the bot again',
    'Нажмите «Запустить» в чате с ботом, вход завершится сам': 'Press “Start” in the chat with the bot and the sign-in completes by itself',
    'Вход через сайт': 'Website sign-in', 'Логин': 'Login', 'Логин или Telegram': 'Login or Telegram', 'Введите логин': 'Enter your login',
    'Пароль': 'Password', 'Введите пароль': 'Enter your password', 'Показать пароль': 'Show password', 'Скрыть пароль': 'Hide password',
    'Забыли пароль?': 'Forgot your password?', 'Войти': 'Sign in', 'Новый аккаунт': 'New account',
    'Тот же аккаунт работает на сайте и в приложениях': 'The same account works on the website and in the apps',
    'Имя на сайте': 'Name on the website', 'Например, ivan': 'For example, ivan', 'Введите имя': 'Enter a name',
    '(необязательно)': '(optional)', 'Не короче 6 символов': 'At least 6 characters',
    'Пароль не короче 6 символов': 'The password needs at least 6 characters', 'Создать аккаунт': 'Create account',
    // account
    'Вход выполнен через Telegram': 'Signed in with Telegram', 'Подписка бессрочная': 'Lifetime subscription',
    'Подписка не активна': 'Subscription inactive', 'без срока': 'no end date', 'Продлить на сайте': 'Renew on the website',
    'В Telegram-боте': 'In the Telegram bot', 'Обновить': 'Update', 'Устройства': 'Devices', 'Этот компьютер': 'This computer',
    'Остальные устройства': 'Other devices', 'Отвязать можно в личном кабинете': 'Unlink them in your account on the website',
    'Кабинет': 'My account', 'Трафик подписки': 'Subscription traffic', 'Выйти из аккаунта': 'Sign out',
    'Выход из аккаунта': 'Signing out', 'Отмена': 'Cancel', 'Выйти': 'Sign out', 'Бессрочная подписка': 'Lifetime subscription',
    'Это устройство отвязано от аккаунта, войдите снова': 'This device was unlinked from the account, sign in again',
    // home
    'Подключение': 'Connection', 'Режим подключения': 'Connection mode', 'Прокси': 'Proxy', 'Подключить': 'Connect',
    'Подключаемся': 'Connecting', 'Отключить': 'Disconnect', 'Отключено': 'Disconnected', 'Подключено': 'Connected',
    'Нажмите, чтобы подключиться': 'Press to connect', 'Автовыбор · самый быстрый': 'Auto · fastest', 'Сервер': 'Server',
    'Пинг': 'Ping', 'Загрузка': 'Download', 'Отдача': 'Upload', 'мс': 'ms',
    'Скорость появится после подключения': 'The speed shows once you are connected', 'За сессию': 'This session',
    'Замер': 'Speed test', 'Обходы без VPN': 'Bypasses without VPN',
    'Сначала подключитесь, чтобы измерить скорость': 'Connect first to measure the speed',
    'Перейти на прокси?': 'Switch to proxy?', 'Перейти на VPN?': 'Switch to VPN?',
    'При смене режима соединение ненадолго прервётся.': 'The connection will briefly drop while switching modes.',
    'Переподключиться': 'Reconnect', 'Применится при следующем подключении': 'Applies on the next connection',
    // servers
    'Правый клик по серверу — выбрать или проверить только его': 'Right-click a server to pick it or test only that one',
    'Категория': 'Category', 'Все': 'All', 'Игры': 'Games', 'Проверить пинг': 'Test ping',
    'Задержка до каждого сервера': 'Latency to every server', 'Самый быстрый по пингу': 'The fastest by ping',
    'Автовыбор пропускает серверы LTE': 'Auto skips LTE servers', 'Все страны': 'All countries',
    'Лучшие для AI-сервисов': 'Best for AI services', 'Лучшие для игр': 'Best for games', 'Найти сервер': 'Find a server',
    'Очистить поиск': 'Clear the search', 'Серверы не найдены': 'No servers found',
    'В этой категории пока нет серверов': 'No servers in this category yet', 'Загружаем…': 'Loading…',
    'Проверяем подписку и список серверов': 'Checking the subscription and the server list',
    'Продлите подписку на сайте или в боте, серверы появятся сами': 'Renew the subscription on the website or in the bot and the servers appear by themselves',
    'Продлить': 'Renew', 'Выберите сервер вручную': 'Pick a server yourself', 'Доступны только серверы LTE': 'Only LTE servers are available',
    'Их можно показать в настройках подключения': 'You can show them in the connection settings',
    'Не удалось загрузить серверы': 'Could not load the servers', 'Проверьте соединение и повторите попытку': 'Check the connection and try again',
    'Повторить': 'Retry', 'Серверов пока нет': 'No servers yet',
    'Обновите список серверов через несколько минут': 'Refresh the server list in a few minutes',
    'нет ответа': 'no answer', 'проверяем…': 'checking…', 'Выбрать': 'Select',
    'Дождитесь завершения подключения': 'Wait until the connection completes',
    'Серверы ещё не загрузились': 'The servers have not loaded yet',
    'Подписка не активна: продлите её на сайте или в боте': 'Subscription inactive: renew it on the website or in the bot',
    'Сервер не найден, обновите список': 'Server not found, refresh the list',
    // service, settings, updates
    'Служба ORLIX не запущена. Переустановите приложение': 'The ORLIX service is not running. Reinstall the app',
    'Служба ORLIX не запущена: переустановите приложение': 'The ORLIX service is not running: reinstall the app',
    'Служба ORLIX устарела: переустановите приложение': 'The ORLIX service is outdated: reinstall the app',
    'Не удалось сохранить настройки': 'Could not save the settings', 'Позже': 'Later', 'Готовим…': 'Preparing…',
    'Устанавливаем, окно сейчас закроется': 'Installing, the window is about to close', 'Не удалось обновить': 'Could not update',
    'Не удалось проверить обновления': 'Could not check for updates', 'У вас последняя версия': 'You have the latest version',
    'На время установки VPN отключится, окно откроется заново само.': 'The VPN turns off during the install; the window reopens by itself.',
    'Окно закроется на время установки и откроется заново само.': 'The window closes during the install and reopens by itself.',
    // what the native side answers
    'Ошибка': 'Error', 'Неверный логин или пароль': 'Wrong login or password', 'Заполните все поля': 'Fill in all the fields',
    'Не удалось зарегистрироваться': 'Could not sign up', 'Не удалось начать вход': 'Could not start the sign-in',
    'Некорректный ответ сервера': 'The server sent an invalid answer', 'Нет связи с сервером ORLIX.net': 'No connection to the ORLIX.net server',
    'Нет связи с сервером ORLIX.net. Проверьте интернет и попробуйте ещё раз': 'No connection to the ORLIX.net server. Check the internet and try again',
    'Нет связи с сервером ORLIX.net: защищённое соединение подменяется (антивирус с проверкой HTTPS или сеть). Отключите проверку HTTPS в антивирусе или попробуйте другую сеть':
      'No connection to the ORLIX.net server: the secure connection is being intercepted (an antivirus scanning HTTPS, or the network). Turn off HTTPS scanning in the antivirus or try another network',
    'Нет связи с сервером ORLIX.net: не удаётся найти адрес сайта. Проверьте интернет или DNS': 'No connection to the ORLIX.net server: the site\u2019s address cannot be found. Check the internet or DNS',
    'Нет связи с сервером ORLIX.net: проверьте дату и время на компьютере': 'No connection to the ORLIX.net server: check the date and time on this computer',
    'Не удалось измерить скорость': 'Could not measure the speed', 'Discord не найден': 'Discord not found',
  }));

  const EN_WORDS = [
    ['Германия', 'Germany'], ['Финляндия', 'Finland'], ['Нидерланды', 'Netherlands'], ['Швеция', 'Sweden'],
    ['Эстония', 'Estonia'], ['Албания', 'Albania'], ['Автовыбор', 'Auto'], ['Яндекс Браузер', 'Yandex Browser'],
    ['Космонавт', 'Astronaut'], ['Королевский', 'Royal'], ['Армейский', 'Soldier'], ['Дед Мороз', 'Santa'],
    ['Толстый', 'Chonky'], ['Обычный', 'Classic'], ['бота в Telegram', 'the bot in Telegram'],
  ];

  function words(text) {
    let out = String(text);
    for (const [ru, en] of EN_WORDS) out = out.split(ru).join(en);
    return out;
  }

  const point = v => v.replace(/,/g, '.');
  const DAYS = '(?:день|дня|дней)';
  const days = n => (n === '1' ? n + ' day' : n + ' days');

  const EN_RX = [
    [new RegExp('^777 — \\+(\\d+) ' + DAYS + ' \\(([^()]+)\\) · корона ×5 \\(([^()]+)\\) · кристалл ×3 \\(([^()]+)\\) · молния ×2 \\(([^()]+)\\) · пара — ставка вернётся \\(([^()]+)\\) · мимо (.+)$'),
      (n, a, b, c, d, e, f) => `777: +${n} days (${point(a)}) · crown ×5 (${point(b)}) · crystal ×3 (${point(c)}) · bolt ×2 (${point(d)}) · a pair returns the bet (${point(e)}) · miss ${point(f)}`],
    [/^Доступна версия (.+)$/, v => `Version ${v} is available`],
    [/^Сейчас установлена (.+?)\.(?: Размер ([\d,]+) МБ\.)?$/, (v, n) => `Installed version ${v}.` + (n ? ` Size ${point(n)} MB.` : '')],
    [/^Скачиваем… (\d+)%$/, n => `Downloading… ${n}%`],
    [/^ORLIX\.net обновлён до (.+)$/, v => `ORLIX.net updated to ${v}`],
    [/^Версия (.+) скачана и установится, когда VPN будет выключен$/, v => `Version ${v} is ready and will install when the VPN is off`],
    [/^(-?\d+) мс$/, n => `${n} ms`],
    [/^Прокси (.+)$/, x => `Proxy ${x}`],
    [/^Подписка активна до (.+)$/, x => `Active until ${words(x)}`],
    [/^· безлимит$/, () => '· unlimited'],
    [/^из ([\d,]+) (ГБ|МБ)$/, (n, u) => `of ${point(n)} ${u === 'ГБ' ? 'GB' : 'MB'}`],
    [/^Версия (.+?) · ядро (.+)$/, (v, x) => `Version ${v} · core ${x}`],
    [/^ядро (.+)$/, x => `core ${x}`],
    [/^Новые прокрутки в (.+)$/, x => `New spins at ${x}`],
    [/^Подписка обновлена: серверов (\d+)$/, n => `Subscription refreshed: ${n} servers`],
    [/^Добро пожаловать, @(.*)!$/, x => `Welcome, @${x}!`],
    [/^Вы точно хотите выйти из аккаунта @(.*)\? VPN и обходы отключатся, войти снова можно через Telegram или сайт\.$/,
      x => `Sign out of @${x}? The VPN and bypasses will turn off. You can sign back in with Telegram or the website.`],
    [/^Загрузка (.+) Мбит\/с$/, n => `Download ${n} Mbit/s`],
    [/^Слишком много регистраций/, () => 'Too many sign-ups from your address, try again later'],
    [new RegExp('^Ещё (\\d+) ' + DAYS + '$'), n => days(n) + ' left'],
    [/^(?:день остался|дня осталось|дней осталось)$/, () => 'days left'],
    [new RegExp('^(\\d+) ' + DAYS + '$'), n => days(n)],
    [new RegExp('^Выигрыш: \\+(\\d+) ' + DAYS + '$'), n => `You win: +${days(n)}`],
    [new RegExp('^Мимо: −(\\d+) ' + DAYS + '$'), n => `Miss: −${days(n)}`],
    [/^Осталось (\d+) (?:прокрутка|прокрутки|прокруток) сегодня$/, n => `${n} ${n === '1' ? 'spin' : 'spins'} left today`],
    [/^([\d,]+) (МБ|ГБ)$/, (n, u) => `${point(n)} ${u === 'ГБ' ? 'GB' : 'MB'}`],
    [/^Подождите (\d+) с$/, n => `Wait ${n} s`],
    [/^Выбрано: (\d+)$/, n => `Selected: ${n}`],
    [/^(\d+) из (\d+)$/, (n, m) => `${n} of ${m}`],
    [/^до (\d+)$/, n => `up to ${n}`],
    [/^Переключено на (.+)$/, x => `Switched to ${words(x)}`],
    [/^Сейчас самый быстрый · (.+)$/, x => `Fastest right now · ${words(x)}`],
    [/^Мимо VPN: (.+)$/, x => `Bypass VPN: ${words(x)}`],
    [/^Только через VPN: (.+)$/, x => `VPN only: ${words(x)}`],
    [/^Вход выполнен через сайт (.+)$/, x => `Signed in with the website ${x}`],
    [/^Сервер ORLIX\.net недоступен \((\d+)\)$/, n => `The ORLIX.net server is unavailable (${n})`],
  ];

  const CYRILLIC = /[\u0400-\u04FF]/;

  function translate(text) {
    if (typeof text !== 'string') return text;
    const [, lead, core, tail] = /^(\s*)([\s\S]*?)(\s*)$/.exec(text);
    if (!core || KEEP.has(core) || !CYRILLIC.test(core)) return text;
    let out = EN.get(core);
    if (out === undefined) {
      for (const [rx, build] of EN_RX) {
        const m = rx.exec(core);
        if (m) { out = build(...m.slice(1)); break; }
      }
    }
    if (out === undefined) {
      const w = words(core);
      if (w === core) return text;
      out = w;
    }
    return lead + out + tail;
  }

  const OXLang = { translate, words, EN, EN_RX, EN_WORDS };
  root.OXLang = OXLang;
  if (typeof module === 'object' && module.exports) module.exports = OXLang;
})(typeof globalThis !== 'undefined' ? globalThis : this);
