// OXGames: the cat market's catalogue and arithmetic (rarities, prices,
// odds, what a case can still drop, the reserve rule), its time texts in
// both languages, and the casino's faces and odds line. Pure, shared by the
// window and the node tests; random draws take their source as an argument.
(function (root) {
  'use strict';

  const RARITIES = [
    { key: 'common', ru: 'Обычный', many: 'Обычные', en: 'Common', colour: '#b8bcc6' },
    { key: 'rare', ru: 'Редкий', many: 'Редкие', en: 'Rare', colour: '#6fd39a' },
    { key: 'super', ru: 'Суперредкий', many: 'Суперредкие', en: 'Super rare', colour: '#6aa8ff' },
    { key: 'epic', ru: 'Эпический', many: 'Эпические', en: 'Epic', colour: '#b98cff' },
    { key: 'legend', ru: 'Легендарный', many: 'Легендарные', en: 'Legendary', colour: '#ffa15c' },
    { key: 'mythic', ru: 'Мифический', many: 'Мифические', en: 'Mythic', colour: '#ff5f7a' },
  ];
  const KEYS = RARITIES.map(r => r.key);
  const rarity = key => RARITIES.find(r => r.key === key);
  const BASIC = 'plain';
  const SKIN_ID = /^[a-z0-9_]{1,32}$/;

  // [id, rarity, Russian name, English name, four Russian phrases, four English ones]
  const SKINS = [
    ['plain', 'common', 'Обычный', 'Classic', ['Я не кнопка!', 'Где морковка?', 'Мур?', 'Чур, я на крыше!'], ['Not a button!', 'Any carrots?', 'Purr?', 'Dibs on the roof!']],
    ['orlix', 'common', 'ORLIX', 'ORLIX', ['Я на VPN!', 'Пинг один!', 'Шифруюсь…', 'Туннель готов'], ['I’m on VPN!', 'Ping of one!', 'Encrypting…', 'Tunnel is up']],
    ['bee', 'common', 'Пчёлка', 'Bee', ['Жжж!', 'Где цветочки?', 'Я медовый', 'Не кусаюсь!'], ['Bzzz!', 'Any flowers?', 'Honey-sweet me', 'I don’t sting!']],
    ['frog', 'common', 'Лягушка', 'Frog', ['Ква!', 'Поймаю муху', 'Я из болота', 'Прыг-скок!'], ['Ribbit!', 'Gonna catch a fly', 'Swamp born', 'Hop hop!']],
    ['strawberry', 'common', 'Клубничка', 'Strawberry', ['Я сладкий!', 'Со сливками?', 'Спелый!', 'Не ешь меня'], ['I’m sweet!', 'With cream?', 'So ripe!', 'Don’t eat me']],
    ['loaf', 'common', 'Батон', 'Loaf', ['Я просто батон', 'Свежий!', 'Хрусть', 'Лежу, пекусь'], ['Just a loaf', 'Freshly baked!', 'Crunch', 'Loafing around']],
    ['army', 'rare', 'Армейский', 'Soldier', ['Так точно!', 'Равняйсь!', 'Я в засаде', 'Служу котокролам!'], ['Yes sir!', 'Fall in!', 'Lying in ambush', 'At your service!']],
    ['santa', 'rare', 'Дед Мороз', 'Santa', ['Хо-хо-хо!', 'Подарки?', 'Ты хорошо себя вёл?', 'С Новым годом!'], ['Ho ho ho!', 'Presents?', 'Been good this year?', 'Happy New Year!']],
    ['cowboy', 'rare', 'Ковбой', 'Cowboy', ['Йи-ха!', 'Где мой конь?', 'Руки вверх!', 'Тут тесно для двоих'], ['Yee-haw!', 'Where’s my horse?', 'Hands up!', 'Town’s too small']],
    ['pirate', 'rare', 'Пират', 'Pirate', ['Йо-хо-хо!', 'Где сокровища?', 'Свистать всех!', 'Пиастры!'], ['Yo ho ho!', 'Where’s the treasure?', 'All hands on deck!', 'Pieces of eight!']],
    ['dino', 'rare', 'Динозаврик', 'Dino', ['Рррр!', 'Я древний', 'Хочу листик', 'Я не вымер!'], ['Rawr!', 'I’m ancient', 'Want a leaf', 'Not extinct!']],
    ['mafia', 'rare', 'Мафия', 'Mafioso', ['Есть предложение', 'Это бизнес', 'Ничего личного', 'Я всё улажу'], ['I have an offer', 'Just business', 'Nothing personal', 'I’ll handle it']],
    ['sakura', 'super', 'Сакура', 'Sakura', ['Весна!', 'Ханами?', 'Лепестки летят', 'Я цвету'], ['Spring!', 'Hanami?', 'Petals flying', 'In full bloom']],
    ['ninja', 'super', 'Ниндзя', 'Ninja', ['…', 'Ты меня не видел', 'Я тень', 'Исчезаю!'], ['…', 'You didn’t see me', 'I am a shadow', 'Vanishing!']],
    ['vampire', 'super', 'Вампир', 'Vampire', ['Бла-бла!', 'Чеснок не люблю', 'Ночь — моё время', 'Укушу!'], ['Blah blah!', 'No garlic, please', 'The night is mine', 'I’ll bite!']],
    ['millionaire', 'super', 'Миллионер', 'Millionaire', ['Деньги не проблема', 'Куплю всё', 'Мой счёт растёт', 'Чаевые?'], ['Money’s no object', 'I’ll buy it all', 'Portfolio’s up', 'Tip?']],
    ['king', 'epic', 'Королевский', 'Royal', ['На колени!', 'Я тут главный', 'Подать морковь!', 'Моё королевство'], ['Kneel!', 'I’m in charge', 'Bring the carrots!', 'My kingdom']],
    ['space', 'epic', 'Космонавт', 'Astronaut', ['Поехали!', 'Невесомость!', 'Хьюстон?', 'Я на орбите'], ['Liftoff!', 'Zero gravity!', 'Houston?', 'In orbit']],
    ['samurai', 'epic', 'Самурай', 'Samurai', ['Честь!', 'Мой путь', 'Хай!', 'Меч остёр'], ['Honour!', 'My way', 'Hai!', 'The blade is sharp']],
    ['wizard', 'epic', 'Маг', 'Wizard', ['Абракадабра!', 'Колдую…', 'Ты волшебник!', 'Вжух!'], ['Abracadabra!', 'Casting…', 'You’re a wizard!', 'Poof!']],
    ['cyborg', 'epic', 'Киборг', 'Cyborg', ['Бип-буп', 'Загрузка 99%', 'Я вернусь', 'Системы в норме'], ['Beep boop', 'Loading 99%', 'I’ll be back', 'All systems go']],
    ['angel', 'legend', 'Ангел', 'Angel', ['Мир вам!', 'Я с облачка', 'Будь добрым!', 'Лечу!'], ['Peace!', 'Fresh off a cloud', 'Be kind!', 'Flying!']],
    ['demon', 'legend', 'Демон', 'Demon', ['Хе-хе', 'Жарковато тут', 'Подпиши здесь', 'Я не злой'], ['Heh heh', 'Bit warm here', 'Sign here', 'I’m not evil']],
    ['ice', 'legend', 'Ледяной', 'Frost', ['Брр!', 'Холодно', 'Не растаю!', 'Снежок?'], ['Brr!', 'Chilly', 'Won’t melt!', 'Snowball?']],
    ['fire', 'legend', 'Огненный', 'Blaze', ['Горячо!', 'Я пылаю', 'Осторожно!', 'Огонь!'], ['Hot!', 'I’m on fire', 'Careful!', 'Fire!']],
    ['galaxy', 'mythic', 'Галактика', 'Galaxy', ['Я вселенная', 'Звёзды внутри', 'Бесконечность!', 'Млечный путь'], ['I am the universe', 'Stars inside', 'Infinity!', 'Milky Way']],
    ['fat', 'mythic', 'Толстый', 'Chonky', ['Я не толстый', 'Ещё кусочек', 'Я пушистый!', 'Обед?'], ['I’m not fat', 'One more bite', 'Just fluffy!', 'Lunch?']],
    ['eclipse', 'mythic', 'Затмение', 'Eclipse', ['Тьма…', 'Солнце ушло', 'Я редкий', 'Смотри вверх'], ['Darkness…', 'The sun is gone', 'I’m rare', 'Look up']],
  ].map(([id, r, n, e, pr, pe]) => ({ id, r, n, e, pr, pe, art: '', hidden: false }));

  const BUILT_IN = Object.freeze({
    version: 'built-in',
    value: { common: 24, rare: 48, super: 72, epic: 96, legend: 120, mythic: 120 },
    buy: { common: 24, rare: 72, super: 96, epic: 120, legend: 144, mythic: 168 },
    sellShare: 0.4,
    reserveHours: 72,
    hero: ['galaxy', 'fat', 'eclipse'],
    cases: {
      common: { common: 8000, rare: 1600, super: 350, epic: 50 },
      rare: { rare: 7800, super: 1700, epic: 400, legend: 100 },
      super: { super: 7800, epic: 1700, legend: 450, mythic: 50 },
      epic: { epic: 7800, legend: 1900, mythic: 300 },
      legend: { legend: 9200, mythic: 800 },
      mythic: { mythic: 10000 },
    },
    skins: SKINS,
  });

  const isObject = v => v !== null && typeof v === 'object' && !Array.isArray(v);
  const texts = v => (Array.isArray(v) ? v.filter(t => typeof t === 'string' && t.trim()).slice(0, 16) : null);
  const text = v => (typeof v === 'string' && v.trim() ? v : '');

  // A backend catalogue, read as far as it can be without pictures: null
  // unless every rarity has positive prices and case weights summing to
  // exactly 10000. Skins keep the picture name they ask for in `image`.
  function readCatalogue(raw, builtIn = BUILT_IN) {
    let doc = raw;
    if (typeof doc === 'string') { try { doc = JSON.parse(doc); } catch { return null; } }
    if (!isObject(doc) || !isObject(doc.value) || !isObject(doc.buy) || !isObject(doc.cases) || !Array.isArray(doc.skins)) return null;
    const value = {}, buy = {}, cases = {};
    for (const k of KEYS) {
      const v = doc.value[k], b = doc.buy[k], w = doc.cases[k];
      if (!(Number.isFinite(v) && v > 0 && Number.isFinite(b) && b > 0 && isObject(w))) return null;
      const row = {};
      let sum = 0;
      for (const r of KEYS) {
        const x = w[r] === undefined ? 0 : w[r];
        if (!Number.isInteger(x) || x < 0) return null;
        if (x > 0) row[r] = x;
        sum += x;
      }
      if (sum !== 10000) return null;
      value[k] = v; buy[k] = b; cases[k] = row;
    }
    const skins = [], seen = new Set();
    for (const s of doc.skins.slice(0, 1000)) {
      if (!isObject(s) || typeof s.id !== 'string' || !SKIN_ID.test(s.id) || !rarity(s.rarity) || seen.has(s.id)) continue;
      seen.add(s.id);
      const own = builtIn.skins.find(b => b.id === s.id);
      const ru = text(s.ru), en = text(s.en);
      skins.push({
        id: s.id, r: s.rarity,
        n: ru || (own ? own.n : s.id),
        e: en || (own ? own.e : ru || s.id),
        pr: texts(s.phrasesRu) || (own ? own.pr : []),
        pe: texts(s.phrasesEn) || (own ? own.pe : []),
        image: typeof s.image === 'string' && /^[A-Za-z0-9_.-]{1,32}$/.test(s.image) ? s.image : '',
        hidden: s.hidden === true,
      });
    }
    const share = Number.isFinite(doc.sellShare) && doc.sellShare >= 0 && doc.sellShare <= 1 ? doc.sellShare : builtIn.sellShare;
    const reserve = Number.isFinite(doc.reserveHours) && doc.reserveHours >= 0 ? doc.reserveHours : builtIn.reserveHours;
    return { version: String(doc.version ?? ''), value, buy, sellShare: share, reserveHours: reserve,
      hero: Array.isArray(doc.hero) ? doc.hero.filter(h => typeof h === 'string') : [], cases, skins };
  }

  // The catalogue once the pictures are known (`arts`: id -> address): a
  // skin with neither a picture of its own nor one built in is left out,
  // and without the basic skin the whole answer is.
  function finishCatalogue(draft, arts, builtIn = BUILT_IN) {
    if (!draft) return null;
    const skins = [];
    for (const s of draft.skins) {
      const art = arts[s.id] || '';
      if (!art && !builtIn.skins.some(b => b.id === s.id)) continue;
      const { image, ...skin } = s;
      skins.push({ ...skin, art });
    }
    if (!skins.some(s => s.id === BASIC)) return null;
    return { ...draft, skins, hero: draft.hero.filter(id => skins.some(s => s.id === id)) };
  }

  const salePrice = (cat, r) => Math.floor(cat.value[r] * cat.sellShare + 1e-9);

  // A case's chances in rarity order, as percentages.
  const odds = (cat, box) => KEYS.filter(r => (cat.cases[box] || {})[r] > 0).map(r => ({ r, pct: cat.cases[box][r] / 100 }));

  const shopSkins = (cat, r) => cat.skins.filter(s => s.r === r && !s.hidden);

  const droppable = (cat, box) => odds(cat, box).flatMap(o => shopSkins(cat, o.r).filter(s => s.id !== BASIC));

  // What stays on the subscription after paying must not fall under the
  // reserve; an unknown balance allows nothing.
  const canSpend = (cat, hours, cost) => typeof hours === 'number' && Number.isFinite(hours) && hours - cost >= cat.reserveHours;

  // The cases that can drop a rarity, in rarity order.
  const casesFor = (cat, r) => KEYS.filter(box => (cat.cases[box] || {})[r] > 0);

  // The case roll's 52 tiles, each drawn by the case's chances; tile 44
  // is the won skin, where the strip stops.
  function rollTiles(cat, box, won, random = Math.random) {
    const tiles = [];
    for (let i = 0; i < 52; i++) {
      if (i === 44) { tiles.push(won); continue; }
      let x = random() * 100, pick = won;
      for (const o of odds(cat, box)) {
        x -= o.pct;
        if (x < 0) {
          const pool = shopSkins(cat, o.r).filter(s => s.id !== BASIC);
          if (pool.length) pick = pool[Math.floor(random() * pool.length)];
          break;
        }
      }
      tiles.push(pick);
    }
    return tiles;
  }

  // ------------------------------------------------------------ texts --

  function plural(n, one, few, many) {
    const d = Math.abs(n) % 10, h = Math.abs(n) % 100;
    if (d === 1 && h !== 11) return one;
    if (d >= 2 && d <= 4 && !(h >= 12 && h <= 14)) return few;
    return many;
  }

  const split = h => {
    const t = Math.max(0, Math.round(Number(h) || 0));
    return [Math.floor(t / 24), t % 24];
  };

  function hoursText(h, lang) {
    const [d, r] = split(h), en = lang === 'en', parts = [];
    if (d) parts.push(en ? (d === 1 ? '1 day' : d + ' days') : d + ' ' + plural(d, 'день', 'дня', 'дней'));
    if (r) parts.push(r + (en ? ' h' : ' ч'));
    return parts.length ? parts.join(' ') : (en ? '0 h' : '0 ч');
  }

  function hoursShort(h, lang) {
    const [d, r] = split(h), en = lang === 'en', parts = [];
    if (d) parts.push(d + (en ? 'd' : ' д'));
    if (r) parts.push(r + (en ? 'h' : ' ч'));
    return parts.length ? parts.join(' ') : '0';
  }

  const skinsWord = (n, lang) => n + ' ' + (lang === 'en' ? (n === 1 ? 'skin' : 'skins') : plural(n, 'скин', 'скина', 'скинов'));

  function percent(v, lang) {
    const t = String(Math.round(v * 100) / 100);
    return (lang === 'en' ? t : t.replace('.', ',')) + '%';
  }

  // ----------------------------------------------------------- casino --

  const FACES = ['seven', 'crown', 'gem', 'bolt', 'star', 'cherry'];
  const OUTCOME_FACE = { jackpot: 'seven', x5: 'crown', x3: 'gem', x2: 'bolt' };
  const OUTCOMES = ['jackpot', 'x5', 'x3', 'x2', 'x1', 'lose'];
  const CASINO_DEFAULTS = Object.freeze({ stakes: [1, 3, 5, 7], odds: { jackpot: 100, x5: 300, x3: 1000, x2: 1600, x1: 3000, lose: 4000 }, jackpotDays: 30 });

  function shuffle(list, random) {
    const a = [...list];
    for (let i = a.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [a[i], a[j]] = [a[j], a[i]];
    }
    return a;
  }

  // The three faces for an outcome: three alike for a win, a pair of star
  // or cherry beside another face when the stake comes back, three
  // different ones for a loss.
  function reelFaces(outcome, random = Math.random) {
    if (OUTCOME_FACE[outcome]) return [0, 1, 2].map(() => OUTCOME_FACE[outcome]);
    if (outcome === 'x1') {
      const pair = random() < 0.5 ? 'star' : 'cherry';
      const other = shuffle(FACES.filter(f => f !== pair), random)[0];
      const faces = [pair, pair, pair];
      faces[Math.floor(random() * 3)] = other;
      return faces;
    }
    return shuffle(FACES, random).slice(0, 3);
  }

  // A chance given in hundredths of a percent.
  const chance = v => percent((Number(v) || 0) / 100, 'ru');

  // Written in Russian; the language layer turns it into English.
  function oddsLine(odds, jackpotDays) {
    const o = { ...CASINO_DEFAULTS.odds, ...(isObject(odds) ? odds : {}) };
    const days = Number.isInteger(jackpotDays) ? jackpotDays : CASINO_DEFAULTS.jackpotDays;
    const c = k => chance(o[k]);
    return `777 — +${days} ${plural(days, 'день', 'дня', 'дней')} (${c('jackpot')}) · корона ×5 (${c('x5')}) · кристалл ×3 (${c('x3')}) · `
      + `молния ×2 (${c('x2')}) · пара — ставка вернётся (${c('x1')}) · мимо ${c('lose')}`;
  }

  const OXGames = { RARITIES, KEYS, rarity, BASIC, SKIN_ID, BUILT_IN, readCatalogue, finishCatalogue, salePrice, odds, shopSkins,
    droppable, canSpend, casesFor, rollTiles, plural, hoursText, hoursShort, skinsWord, percent,
    FACES, OUTCOMES, CASINO_DEFAULTS, reelFaces, chance, oddsLine };
  root.OXGames = OXGames;
  if (typeof module === 'object' && module.exports) module.exports = OXGames;
})(typeof globalThis !== 'undefined' ? globalThis : this);
