import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const { translate, words, EN } = require('../lang.js');

test('fixed texts come from the dictionary, keeping the white space around them', () => {
  const cases = [
    ['Подключить', 'Connect'], ['  Отключено\n', '  Disconnected\n'], ['Котокролы', 'Cat-rabbits'], ['Мемасики', 'Memes'],
    ['Служба ORLIX не запущена. Переустановите приложение', 'The ORLIX service is not running. Reinstall the app'],
    ['Применится при следующем подключении', 'Applies on the next connection'],
    ['Неверный логин или пароль', 'Wrong login or password'],
  ];
  for (const [ru, en] of cases) assert.equal(translate(ru), en, ru);
});

test('texts of the language step, Latin texts and empty texts stay', () => {
  for (const t of ['Русский', 'Интерфейс на русском', 'Выберите язык приложения · Choose the app language', 'VPN', '', '   ', 'Discord', 42]) {
    assert.equal(translate(t), t);
  }
});

test('patterns build English texts from their captured parts', () => {
  const cases = [
    ['Доступна версия 1.0.2', 'Version 1.0.2 is available'],
    ['Сейчас установлена 1.0.1. Размер 38,5 МБ.', 'Installed version 1.0.1. Size 38.5 MB.'],
    ['Сейчас установлена 1.0.1.', 'Installed version 1.0.1.'],
    ['Скачиваем… 34%', 'Downloading… 34%'],
    ['ORLIX.net обновлён до 1.0.2', 'ORLIX.net updated to 1.0.2'],
    ['Версия 1.0.2 скачана и установится, когда VPN будет выключен', 'Version 1.0.2 is ready and will install when the VPN is off'],
    ['74 мс', '74 ms'], ['Прокси 127.0.0.1:1443', 'Proxy 127.0.0.1:1443'],
    ['Подписка активна до 25 March', 'Active until 25 March'],
    ['· безлимит', '· unlimited'], ['из 50,5 ГБ', 'of 50.5 GB'], ['12,4 ГБ', '12.4 GB'], ['640 МБ', '640 MB'],
    ['Версия 1.0.1 · ядро xray', 'Version 1.0.1 · core xray'], ['ядро xray', 'core xray'],
    ['Подписка обновлена: серверов 6', 'Subscription refreshed: 6 servers'],
    ['Добро пожаловать, @ivan!', 'Welcome, @ivan!'],
    ['Вы точно хотите выйти из аккаунта @ivan? VPN и обходы отключатся, войти снова можно через Telegram или сайт.',
      'Sign out of @ivan? The VPN and bypasses will turn off. You can sign back in with Telegram or the website.'],
    ['Загрузка 87 Мбит/с', 'Download 87 Mbit/s'],
    ['Слишком много регистраций с вашего адреса', 'Too many sign-ups from your address, try again later'],
    ['Ещё 1 день', '1 day left'], ['Ещё 22 дня', '22 days left'], ['дней осталось', 'days left'], ['день остался', 'days left'],
    ['1 день', '1 day'], ['5 дней', '5 days'], ['Выигрыш: +1 день', 'You win: +1 day'], ['Мимо: −3 дня', 'Miss: −3 days'],
    ['Осталось 1 прокрутка сегодня', '1 spin left today'], ['Осталось 2 прокрутки сегодня', '2 spins left today'],
    ['Подождите 29 с', 'Wait 29 s'], ['Выбрано: 3', 'Selected: 3'], ['2 из 3', '2 of 3'], ['до 3', 'up to 3'],
    ['Переключено на Германия LTE', 'Switched to Germany LTE'],
    ['Сейчас самый быстрый · Нидерланды', 'Fastest right now · Netherlands'],
    ['Мимо VPN: Яндекс Браузер, Steam', 'Bypass VPN: Yandex Browser, Steam'],
    ['Только через VPN: Telegram', 'VPN only: Telegram'],
    ['777 — +30 дней (1%) · корона ×5 (3%) · кристалл ×3 (10%) · молния ×2 (16%) · пара — ставка вернётся (30%) · мимо 40%',
      '777: +30 days (1%) · crown ×5 (3%) · crystal ×3 (10%) · bolt ×2 (16%) · a pair returns the bet (30%) · miss 40%'],
    ['Сервер ORLIX.net недоступен (503)', 'The ORLIX.net server is unavailable (503)'],
  ];
  for (const [ru, en] of cases) assert.equal(translate(ru), en, ru);
});

test('word replacement translates server names and leaves unknown words', () => {
  assert.equal(translate('Германия · 00:01:02'), 'Germany · 00:01:02');
  assert.equal(translate('Финляндия LTE'), 'Finland LTE');
  assert.equal(translate('Москва'), 'Москва');
  assert.equal(words('Дед Мороз и Толстый'), 'Santa и Chonky');
});

test('every dictionary entry is English', () => {
  for (const [ru, en] of EN) assert.doesNotMatch(en, /[\u0400-\u04FF]/, ru);
});
