// OXTheme: the five colours of a theme (accent, light accent, accent
// container, text on accent, neon). The named themes have a designed pair
// of columns, one for the dark and AMOLED backgrounds and one for the light
// one; the custom theme derives both from a hue, a saturation and a
// brightness. Pure, shared by the window and the node tests.
(function (root) {
  'use strict';

  const VARS = ['--ac', '--ac2', '--acc', '--on-ac', '--neon'];

  const THEMES = {
    violet: { dark: ['#d0bcff', '#eaddff', '#4f378b', '#381e72', '#b026ff'], light: ['#6750a4', '#8a72d2', '#e9ddff', '#fff', '#7c4dff'] },
    ocean: { dark: ['#a8c7ff', '#d6e3ff', '#284777', '#002f65', '#2f8cff'], light: ['#2b5ea8', '#5a8bd6', '#d6e3ff', '#fff', '#2f8cff'] },
    mint: { dark: ['#80d5c8', '#b8f5ea', '#005048', '#003731', '#14d3b4'], light: ['#00695c', '#2f9a8a', '#c9efe8', '#fff', '#14b8a6'] },
    sunset: { dark: ['#ffb4a9', '#ffdad4', '#8a2f22', '#5f1409', '#ff5a3c'], light: ['#a63a2a', '#cf6350', '#ffdad4', '#fff', '#ff5a3c'] },
  };

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const hsl = (h, s, l) => `hsl(${h} ${s}% ${+l.toFixed(2)}%)`;

  // The custom theme. Each brightness step moves lightness by half a
  // percent; text on the accent turns white once the accent is dark enough
  // that dark text would no longer read.
  function custom(hue, sat, lit, light) {
    const k = sat / 100, o = (lit - 50) * 0.5;
    const c = (s, l, lo = 8, hi = 96) => hsl(hue, Math.round(s * k), clamp(l + o, lo, hi));
    const accentLightness = (light ? 40 : 80) + o;
    const onAccent = accentLightness < 62 ? '#fff' : hsl(hue, Math.round(65 * k), 17);
    if (light) return [c(48, 40, 20, 60), c(52, 56, 30, 75), c(75, 90, 75, 97), onAccent, c(90, 58, 30, 80)];
    return [c(80, 80, 40, 94), c(90, 91, 55, 97), c(42, 30 - o / 2, 15, 45), onAccent, c(90, 58, 30, 80)];
  }

  // The five colours for a theme on a background.
  function colours(theme, bg, hue, sat, lit) {
    const light = bg === 'light';
    if (theme === 'custom') return custom(hue, sat, lit, light);
    const t = THEMES[theme] || THEMES.violet;
    return light ? t.light : t.dark;
  }

  const OXTheme = { VARS, THEMES, custom, colours };
  root.OXTheme = OXTheme;
  if (typeof module === 'object' && module.exports) module.exports = OXTheme;
})(typeof globalThis !== 'undefined' ? globalThis : this);
