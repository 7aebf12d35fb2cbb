// OXText: how the page writes numbers, sizes, rates and failures. Pure
// functions of their arguments (the language is one of them), shared by the
// window and the node tests.
(function (root) {
  'use strict';

  // Russian numeral agreement: 1 день, 2 дня, 5 дней, 11 дней, 21 день.
  function plural(n, one, few, many) {
    const d = Math.abs(n) % 10, h = Math.abs(n) % 100;
    if (d === 1 && h !== 11) return one;
    if (d >= 2 && d <= 4 && !(h >= 12 && h <= 14)) return few;
    return many;
  }

  const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
  function esc(text) {
    return String(text ?? '').replace(/[&<>"]/g, c => ESC[c]);
  }

  const SERVICE_DOWN = 'Служба ORLIX не запущена. Переустановите приложение';
  function errText(error) {
    let msg = error;
    if (error && typeof error === 'object' && 'message' in error) msg = error.message;
    msg = msg == null ? '' : String(msg);
    const low = msg.toLowerCase();
    if (low.includes('service is not running') || low.includes('orlix.net service')) return SERVICE_DOWN;
    return msg || 'Ошибка';
  }

  const decimal = (text, lang) => (lang === 'en' ? text : text.replace('.', ','));

  // A rate in Mbit/s as [value, unit].
  // The tier is chosen after rounding, so 9.97 reads 10 rather than 10,0
  // and 0.9996 reads 1,0 Мбит/с rather than 1000 Кбит/с.
  function rate(mbps, lang) {
    const en = lang === 'en';
    const kbit = Math.round(Math.max(0, mbps) * 1000);
    if (kbit < 1000) return [String(kbit), en ? 'Kbit/s' : 'Кбит/с'];
    const one = Math.round(mbps * 10) / 10;
    const v = one >= 10 ? String(Math.round(mbps)) : one.toFixed(1);
    return [decimal(v, lang), en ? 'Mbit/s' : 'Мбит/с'];
  }

  // Session traffic, given in MiB.
  function sessionSize(mib, lang) {
    const en = lang === 'en';
    if (mib >= 1024) return decimal((mib / 1024).toFixed(2), lang) + (en ? ' GB' : ' ГБ');
    return Math.floor(mib) + (en ? ' MB' : ' МБ');
  }

  // Subscription traffic, given in bytes; written in Russian (the language
  // layer turns it into English).
  function bytesSize(bytes) {
    const mib = bytes / 1048576;
    if (mib >= 1024) return decimal((mib / 1024).toFixed(1), 'ru') + ' ГБ';
    return Math.floor(mib) + ' МБ';
  }

  // The speed-test figure: whole from 10, one decimal from 1, two below.
  function speedFigure(mbps) {
    if (!(mbps > 0)) return '0';
    const one = Math.round(mbps * 10) / 10;
    if (one >= 10) return String(Math.round(mbps));
    if (Math.round(mbps * 100) / 100 >= 1) return decimal(one.toFixed(1), 'ru');
    return decimal(mbps.toFixed(2), 'ru');
  }

  // Elapsed time as HH:MM:SS; hours go past 24.
  function clock(ms) {
    const t = Math.max(0, Math.floor(ms / 1000));
    const two = v => String(v).padStart(2, '0');
    return two(Math.floor(t / 3600)) + ':' + two(Math.floor(t / 60) % 60) + ':' + two(t % 60);
  }

  // Whole days left, rounded up; nothing for an inactive subscription.
  function daysLeft(status, expireAt, now) {
    if (status !== 'active' || !expireAt) return 0;
    const end = Date.parse(expireAt);
    if (!Number.isFinite(end)) return 0;
    return Math.max(0, Math.ceil((end - now) / 86400000));
  }

  // "5 марта" or "5 March".
  function dayMonth(expireAt, lang) {
    const d = new Date(expireAt);
    if (!Number.isFinite(d.getTime())) return '';
    return new Intl.DateTimeFormat(lang === 'en' ? 'en-GB' : 'ru-RU', { day: 'numeric', month: 'long' }).format(d);
  }

  function latency(p) {
    if (p < 0) return 'нет ответа';
    if (!p) return '—';
    return p + ' мс';
  }

  function latencyClass(p) {
    if (!(p > 0)) return 'grey';
    if (p < 130) return 'good';
    if (p < 250) return 'warn';
    return 'bad';
  }

  const OXText = { plural, esc, errText, SERVICE_DOWN, rate, sessionSize, bytesSize, speedFigure, clock,
    daysLeft, dayMonth, latency, latencyClass };
  root.OXText = OXText;
  if (typeof module === 'object' && module.exports) module.exports = OXText;
})(typeof globalThis !== 'undefined' ? globalThis : this);
