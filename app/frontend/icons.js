// The page's outline icons: 39 shapes on a 24-unit grid, stroked in the
// current text colour. ic(name) gives the inline SVG markup.
(function (root) {
  'use strict';

  const P = {
    power: '<path d="M12 3.5v8"/><path d="M6.6 7a7.6 7.6 0 1 0 10.8 0"/>',
    server: '<rect x="3.5" y="4" width="17" height="7" rx="2"/><rect x="3.5" y="13" width="17" height="7" rx="2"/><path d="M7.2 7.5h.01M7.2 16.5h.01M11 7.5h5M11 16.5h5"/>',
    globe: '<circle cx="12" cy="12" r="8.8"/><path d="M3.4 12h17.2M12 3.2c2.5 2.5 3.7 5.4 3.7 8.8s-1.2 6.3-3.7 8.8c-2.5-2.5-3.7-5.4-3.7-8.8S9.5 5.7 12 3.2z"/>',
    check: '<path d="M5 12.5l4.3 4.3L19 7.2"/>',
    x: '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>',
    minimize: '<path d="M6 12h12"/>',
    maximize: '<rect x="6" y="6" width="12" height="12" rx="1.8"/>',
    restore: '<rect x="5" y="9" width="10" height="10" rx="1.6"/><path d="M9 9V6.6C9 5.7 9.7 5 10.6 5h6.8c.9 0 1.6.7 1.6 1.6v6.8c0 .9-.7 1.6-1.6 1.6H15"/>',
    search: '<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4.3 4.3"/>',
    bolt: '<path d="M13.2 3L5.5 13.4h5.8L10.6 21l7.9-10.4h-5.8z"/>',
    back: '<path d="M19 12H5.5M11 6l-6 6 6 6"/>',
    chevron: '<path d="M9.5 6l6 6-6 6"/>',
    user: '<circle cx="12" cy="8.2" r="3.9"/><path d="M4.6 20.2c1.2-3.7 4-5.6 7.4-5.6s6.2 1.9 7.4 5.6"/>',
    logout: '<path d="M10 4.5H6.5c-1.1 0-2 .9-2 2v11c0 1.1.9 2 2 2H10M15 16l4-4-4-4M19 12H9.5"/>',
    refresh: '<path d="M19.5 10.5A7.8 7.8 0 0 0 5.6 7.3L4.5 8.6M4.5 4.5v4.1h4.1M4.5 13.5a7.8 7.8 0 0 0 13.9 3.2l1.1-1.3M19.5 19.5v-4.1h-4.1"/>',
    telegram: '<path d="M20.5 4.2L3.6 10.8c-.7.3-.7 1.2 0 1.5l4.3 1.6 1.7 5.3c.2.6 1 .8 1.5.3l2.4-2.3 4.3 3.2c.5.4 1.3.1 1.4-.5l2.6-14c.1-.6-.6-1.1-1.3-.7zM8 13.9l9.4-6.2-7 7.3"/>',
    eye: '<path d="M2.8 12S6.2 5.8 12 5.8 21.2 12 21.2 12 17.8 18.2 12 18.2 2.8 12 2.8 12z"/><circle cx="12" cy="12" r="2.9"/>',
    eyeOff: '<path d="M4 4l16 16M10.5 6a9 9 0 0 1 1.5-.2c5.8 0 9.2 6.2 9.2 6.2a15.6 15.6 0 0 1-2.7 3.4M6.7 7.3C4.2 9 2.8 12 2.8 12s3.4 6.2 9.2 6.2c1.5 0 2.8-.4 4-1M9.9 9.9a2.9 2.9 0 0 0 4.2 4.2"/>',
    lock: '<rect x="5" y="10.5" width="14" height="9.8" rx="2.2"/><path d="M8.2 10.5V7.8a3.8 3.8 0 0 1 7.6 0v2.7M12 14.3v2.3"/>',
    shield: '<path d="M12 3.2l7.2 2.9v5.5c0 4.4-3 8-7.2 9.2-4.2-1.2-7.2-4.8-7.2-9.2V6.1z"/><path d="M8.8 12.2l2.3 2.3 4.2-4.4"/>',
    monitor: '<rect x="3" y="4.5" width="18" height="12" rx="2"/><path d="M8.5 20h7M12 16.5V20"/>',
    phone: '<rect x="7" y="3" width="10" height="18" rx="2.5"/><path d="M11 17.6h2"/>',
    down: '<path d="M12 4.5v14.5M6.5 13.5l5.5 5.5 5.5-5.5"/>',
    up: '<path d="M12 19.5V5M6.5 10.5L12 5l5.5 5.5"/>',
    gauge: '<path d="M4.6 17.5a8.4 8.4 0 1 1 14.8 0"/><path d="M12 13.4l3.8-4.3"/><circle cx="12" cy="13.6" r="1.4"/>',
    home: '<path d="M4 10.4L12 4l8 6.4v8.4c0 .9-.7 1.7-1.6 1.7H15v-5.8H9v5.8H5.6c-.9 0-1.6-.8-1.6-1.7z"/>',
    sliders: '<path d="M4 7h9.2M18.8 7H20M4 17h1.2M10.8 17H20"/><circle cx="16" cy="7" r="2.6"/><circle cx="8" cy="17" r="2.6"/>',
    route: '<circle cx="6" cy="18" r="2.3"/><circle cx="18" cy="6" r="2.3"/><path d="M8.3 18H15a3 3 0 0 0 0-6H9a3 3 0 0 1 0-6h6.7"/>',
    gamepad: '<path d="M7.6 7.5h8.8a4.5 4.5 0 0 1 4.4 5.4l-.8 3.9a2.6 2.6 0 0 1-4.6 1.2L14 16h-4l-1.4 2a2.6 2.6 0 0 1-4.6-1.2l-.8-3.9a4.5 4.5 0 0 1 4.4-5.4z"/><path d="M8.2 10.4v3.2M6.6 12h3.2M15.6 11h.01M17.6 13h.01"/>',
    sparkle: '<path d="M11 3.5l1.8 5 5 1.8-5 1.8-1.8 5-1.8-5-5-1.8 5-1.8z"/><path d="M18.5 15.5v5M16 18h5"/>',
    copy: '<rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2.2"/><path d="M15.5 8.5V6.2c0-1.2-1-2.2-2.2-2.2H6.2C5 4 4 5 4 6.2v7.1c0 1.2 1 2.2 2.2 2.2h2.3"/>',
    external: '<path d="M14 4h6v6M20 4l-8.5 8.5M18 13.8v4c0 1.2-1 2.2-2.2 2.2H6.2C5 20 4 19 4 17.8V8.2C4 7 5 6 6.2 6h4"/>',
    plus: '<path d="M12 5v14M5 12h14"/>',
    info: '<circle cx="12" cy="12" r="8.8"/><path d="M12 11v5.2M12 7.8h.01"/>',
    warn: '<path d="M10.3 4.9L3.2 17.6c-.8 1.3.2 2.9 1.7 2.9h14.2c1.5 0 2.5-1.6 1.7-2.9L13.7 4.9c-.8-1.3-2.6-1.3-3.4 0z"/><path d="M12 9.8v4.4M12 17.2h.01"/>',
    signal: '<path d="M5 19.5v-3M9.5 19.5v-6.5M14 19.5v-10M18.5 19.5V5"/>',
    download: '<path d="M12 4v11M7 10.5l5 5 5-5M5 20h14"/>',
    clock: '<circle cx="12" cy="12" r="8.8"/><path d="M12 7.2V12l3.4 2.1"/>',
    dice: '<rect x="4" y="4" width="16" height="16" rx="3.6"/><path d="M8.6 8.6h.01M15.4 8.6h.01M12 12h.01M8.6 15.4h.01M15.4 15.4h.01"/>',
  };

  function ic(name) {
    const shape = P[name];
    if (!shape) return '';
    return '<svg class="ic" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" '
      + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' + shape + '</svg>';
  }

  const OXIcons = { ic, names: Object.keys(P) };
  root.OXIcons = OXIcons;
  if (typeof module === 'object' && module.exports) module.exports = OXIcons;
})(typeof globalThis !== 'undefined' ? globalThis : this);
