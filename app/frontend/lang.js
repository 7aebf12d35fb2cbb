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
    // bypasses
    'Включаются отдельно от VPN и работают, даже когда он выключен': 'Switched on apart from the VPN; they work even while it is off',
    'на основе zapret': 'based on zapret', 'на основе tg-ws-proxy': 'based on tg-ws-proxy',
    'Голосовые каналы, звонки и сообщения Discord открываются напрямую, без VPN. Остальной трафик не трогается.':
      'Discord voice channels, calls and messages open directly, without the VPN. Other traffic is left alone.',
    'Локальный прокси пускает Telegram Desktop через WebSocket. Работает без VPN: добавьте прокси в Telegram одной кнопкой.':
      'A local proxy lets Telegram Desktop through over WebSocket. Works without the VPN: add the proxy to Telegram with one button.',
    'Перезапустите Discord, если он был открыт': 'Restart Discord if it was open', 'Перезапустить': 'Restart', 'Копировать': 'Copy',
    'Добавить в Telegram': 'Add to Telegram', 'Выключено': 'Off', 'Запускается…': 'Starting…', 'Работает': 'Running',
    'Обходы ставит и запускает служба ORLIX, поэтому права администратора больше не спрашиваются. Если что-то перестало открываться, выключите модуль: всё вернётся как было. Антивирус может ругаться на WinDivert в обходе Discord: это драйвер перехвата пакетов, он нужен для обхода.':
      'The ORLIX service installs and runs the bypasses, so administrator rights are no longer asked for. If something stops opening, switch the module off and everything is as it was. An antivirus may complain about WinDivert in the Discord bypass: it is the packet capture driver the bypass needs.',
    'Ссылка на прокси скопирована': 'Proxy link copied', 'Discord перезапущен': 'Discord restarted',
    // settings: sections
    'Разделы настроек': 'Settings sections', 'Режим, запуск, программы': 'Mode, start-up, programs', 'Внешний вид': 'Appearance',
    'Цвет, фон, шрифт': 'Colour, background, font', 'Мемасики': 'Memes', 'Казино, котокролы': 'Casino, cat-rabbits',
    'О программе': 'About', 'Обновления, ссылки': 'Updates, links',
    // settings: connection
    'Режим': 'Mode', 'Как подключаться': 'How to connect',
    'VPN пропускает через себя весь компьютер. Прокси — только браузер и программы, которые умеют прокси':
      'The VPN carries the whole computer. The proxy only carries the browser and programs that can use a proxy',
    'Если VPN оборвался, интернет блокируется до переподключения': 'If the VPN drops, the internet is blocked until it reconnects',
    'Российские сайты и приложения напрямую': 'Russian sites and apps directly', 'Банки, Госуслуги, маркетплейсы идут мимо VPN': 'Banks, Gosuslugi and marketplaces bypass the VPN',
    'Блокировка рекламы': 'Ad blocking',
    'Баннеры и трекеры на сайтах и в программах, через AdGuard DNS внутри туннеля. Рекламу внутри YouTube и соцсетей так не убрать: она идёт с тех же адресов, что и видео':
      'Banners and trackers on sites and in programs, through AdGuard DNS inside the tunnel. Ads inside YouTube and social networks cannot be removed this way: they come from the same addresses as the videos',
    'Только в режиме VPN: в режиме прокси программы спрашивают DNS сами, мимо туннеля': 'VPN mode only: in proxy mode programs ask DNS themselves, outside the tunnel',
    'Проверка': 'Check', 'Проверим, что рекламные адреса не открываются': 'We check that ad addresses do not open', 'Проверить': 'Check',
    'Сначала подключите VPN: без туннеля провайдер подменяет ответы DNS': 'Connect the VPN first: without the tunnel the provider rewrites DNS answers',
    'Работает: рекламные адреса не открываются': 'Working: ad addresses do not open',
    'Реклама не блокируется: переподключитесь, чтобы фильтр включился': 'Ads are not blocked: reconnect to switch the filter on',
    'Запуск': 'Start-up', 'Запускать вместе с Windows': 'Start with Windows', 'Свёрнутым в трей, без окна': 'Minimised to the tray, without a window',
    'Подключаться при запуске': 'Connect on start', 'Сразу к выбранному серверу': 'Straight to the chosen server',
    'Крестик сворачивает в трей': 'The close button hides to the tray', 'VPN продолжает работать, окно прячется': 'The VPN keeps running, the window hides',
    'Программы': 'Programs', 'Раздельное туннелирование': 'Split tunnelling', 'Настроить': 'Set up', 'Все программы идут через VPN': 'All programs go through the VPN',
    'Дополнительно': 'More', 'Серверы для мобильной сети': 'Servers for mobile networks',
    'Серверы LTE не подходят для подключения по Wi-Fi и кабелю: на компьютере они медленнее и тратят ограниченный трафик. Включайте, только если компьютер раздаёт интернет с телефона':
      'LTE servers do not suit Wi-Fi and cable connections: on a computer they are slower and use up limited traffic. Switch them on only if the computer shares a phone\u2019s internet',
    'Серверы LTE не подходят для Wi-Fi: используйте их только с мобильным интернетом': 'LTE servers do not suit Wi-Fi: use them only with mobile internet',
    // settings: look
    'Цвет': 'Colour', 'Тема': 'Theme', 'Те же цвета, что на сайте': 'The same colours as on the website', 'Лаванда': 'Lavender', 'Океан': 'Ocean',
    'Мята': 'Mint', 'Закат': 'Sunset', 'Своя': 'Custom', 'Оттенок своей темы': 'Custom theme hue', 'Цвета всего окна меняются сразу': 'The whole window changes colour at once',
    'Оттенок': 'Hue', 'Насыщенность': 'Saturation', 'От спокойного серого до яркого цвета': 'From calm grey to vivid colour', 'Яркость': 'Brightness',
    'Темнее или светлее акцентный цвет': 'A darker or lighter accent colour', 'Фон': 'Background', 'Фон окна': 'Window background', 'Тёмный': 'Dark', 'Светлый': 'Light',
    'Сетка на фоне': 'Background grid', 'Как на сайте': 'As on the website', 'Волна по сетке': 'Grid wave', 'При подключении и по клику на пустое место': 'On connecting and on a click on an empty spot',
    'Рябь от курсора': 'Pointer ripples', 'Волны из символов на главном экране': 'Waves of symbols on the home screen', 'Падающие частицы': 'Falling particles',
    'Нет': 'None', 'Снег': 'Snow', 'Сакура': 'Sakura', 'Пепел': 'Ash', 'Текст': 'Text', 'Размер шрифта': 'Font size', 'Для содержимого окна': 'For the window\u2019s content',
    // settings: memes
    'Казино': 'Casino', 'Ставка — дни подписки, 3 прокрутки в сутки': 'Stakes are days of subscription, 3 spins a day', 'Играть': 'Play',
    'Котокролы': 'Cat-rabbits', 'Скачут по окну. Схватите и бросьте, по клику подпрыгивают': 'They hop around the window. Grab and throw them, click to make them jump',
    'Скины': 'Skins',
    // settings: about
    'Приложение': 'App', 'ORLIX.net для Windows': 'ORLIX.net for Windows', 'ORLIX.net для Linux': 'ORLIX.net for Linux', 'Проверить обновления': 'Check for updates',
    'Обновлять автоматически': 'Update automatically', 'Новая версия скачивается и ставится сама, когда VPN выключен': 'A new version downloads and installs by itself while the VPN is off',
    'Держит подключение и обходы, права администратора больше не нужны': 'Keeps the connection and bypasses; administrator rights are no longer needed',
    'Проверяем…': 'Checking…', 'Перезапуск…': 'Restarting…', 'Устарела, переустановите': 'Outdated, reinstall', 'Не запущена': 'Not running',
    'Служба перезапущена': 'Service restarted', 'Служба не отвечает': 'The service does not answer',
    'Диагностика': 'Diagnostics', 'Отчёт для поддержки: версия, логи, сеть': 'A report for support: version, logs, network', 'Собрать': 'Collect',
    'Отчёт сохранён на рабочий стол': 'Report saved to the desktop', 'Ссылки': 'Links', 'Бот': 'Bot', 'Сайт': 'Website', 'Поддержка': 'Support',
    'Новостной канал': 'News channel', 'Перенос настроек': 'Moving the settings', 'Экспорт и импорт': 'Export and import',
    'Все настройки одним файлом, например на другой компьютер': 'All settings in one file, for example for another computer', 'Экспорт': 'Export', 'Импорт': 'Import',
    'Настройки сохранены в файл': 'Settings saved to a file', 'Это не файл настроек ORLIX.net': 'This is not an ORLIX.net settings file',
    'Настройки импортированы': 'Settings imported',
    // split tunnelling
    'Режим раздельного туннелирования': 'Split tunnelling mode', 'Все через VPN': 'All through VPN', 'Выбранные мимо': 'Chosen bypass', 'Только выбранные': 'Only chosen',
    'Отмеченные программы ходят в интернет напрямую, даже когда VPN включён': 'The marked programs go to the internet directly, even while the VPN is on',
    'Через VPN идут только отмеченные программы, остальные напрямую': 'Only the marked programs go through the VPN, the others directly',
    'Найти программу': 'Find a program', 'Добавить': 'Add', 'Ищем программы…': 'Looking for programs…', 'Сохранить': 'Save',
    'Ничего не нашлось. Добавьте программу кнопкой справа сверху': 'Nothing found. Add a program with the button at the top right',
    // casino
    'Ставка — дни подписки.': 'Stakes are days of subscription.', 'Ставка — дни подписки. Сейчас на счету': 'Stakes are days of subscription. Your balance is',
    'Три одинаковых — выигрыш': 'Three alike win', 'Ставка': 'Stake', 'Крутить': 'Spin', 'Крутим…': 'Spinning…', 'Ставка вернулась': 'Your stake came back',
    'Новые прокрутки через 24 часа': 'New spins in 24 hours', 'Не получилось, попробуйте позже': 'That did not work, try again later',
    'Казино доступно после входа через Telegram': 'The casino is available after signing in with Telegram', 'Нужна активная подписка': 'An active subscription is needed',
    'Не хватает дней подписки для этой ставки': 'Not enough subscription days for this stake', 'Подождите пару секунд': 'Wait a couple of seconds',
    'Сервер подписок не ответил, ставка не списана': 'The subscription server did not answer, the stake was not taken', 'Такой ставки нет': 'No such stake',
    'Прокрутки кончились': 'No spins left',
    // kill switch holding the internet
    'Интернет заблокирован': 'Internet blocked', 'Kill Switch не пускает интернет мимо VPN. Нажмите, чтобы отключиться': 'The kill switch keeps the internet off outside the VPN. Press to disconnect',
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
    [/^Проверяем (.+) и (.+)…$/, (a, b) => `Checking ${a} and ${b}…`],
    [/^Не удалось переподключиться \((.+)\)\. Kill Switch не пускает интернет мимо VPN: подключитесь снова или выключите Kill Switch в настройках$/,
      x => `Could not reconnect (${x}). The kill switch keeps the internet off outside the VPN: connect again or turn the kill switch off in the settings`],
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
