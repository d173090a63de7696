// The page's elements that more than one of its parts use, and `$`, which
// finds the others by their ids. The page's script comes after them in
// index.html: they are all there when it runs.
export const $ = (id) => document.getElementById(id);
export const stage = $('stage');
export const hint = $('hint');
// The lines for the player (messages.js).
export const lines = $('notice');
// The steered replay's buttons (deck.js).
export const deckBar = $('deck');
