// Messages: the lines for the player, above the bar, several at once. A
// lasting line says what stays true (the storage is refused, the game has
// ended) and stays, under its key, until what it says is no longer true;
// passing lines stand beside the lasting ones for a while. Every line the
// program writes comes here.
import { lines } from './elements.js';
import { resized } from './screen.js';

const lastingLines = new Map();
const kPassingMs = 8000;
const kMaxPassing = 4;
function lineRow(line, buttons) {
  const row = document.createElement('div');
  row.className = 'line';
  const text = document.createElement('span');
  text.textContent = line;
  row.append(text);
  for (const { label, action } of buttons || []) {
    const button = document.createElement('button');
    button.textContent = label;
    button.addEventListener('click', action);
    row.append(button);
  }
  row.dataset.line = line;
  return row;
}
function linesChanged() {
  lines.hidden = lines.childElementCount === 0;
  resized();
}
// Sets or replaces the lasting line under `key`; `buttons` ({label,
// action}) stand beside it.
export function sayLasting(key, line, buttons) {
  const row = lineRow(line, buttons);
  row.classList.add('lasting');
  const old = lastingLines.get(key);
  if (old && old.parentNode) old.replaceWith(row);
  else lines.insertBefore(row, lines.querySelector('.passing'));
  lastingLines.set(key, row);
  linesChanged();
}
export function clearLasting(key) {
  const row = lastingLines.get(key);
  if (!row) return;
  lastingLines.delete(key);
  row.remove();
  linesChanged();
}
export function sayPassing(line) {
  // The same line again is counted and stays longer.
  let row = Array.from(lines.querySelectorAll('.passing')).find((r) => r.dataset.line === line);
  if (row) {
    row.count += 1;
    row.firstChild.textContent = `${line} (${row.count} times)`;
    clearTimeout(row.timer);
  } else {
    row = lineRow(line);
    row.classList.add('passing');
    row.count = 1;
    lines.append(row);
    const passing = lines.querySelectorAll('.passing');
    if (passing.length > kMaxPassing) passing[0].remove();
  }
  row.timer = setTimeout(() => {
    row.remove();
    linesChanged();
  }, kPassingMs);
  linesChanged();
}
export function showNotice(line, lasting) {
  if (lasting) sayLasting(line, line);
  else sayPassing(line);
}
// Once nothing more can happen (the program has ended), the passing lines
// stay; those that say `line` again go.
export function keepPassing(line) {
  for (const row of lines.querySelectorAll('.line')) {
    if (row.dataset.line === line) {
      row.remove();
      for (const [key, kept] of lastingLines) if (kept === row) lastingLines.delete(key);
    } else if (row.classList.contains('passing')) {
      clearTimeout(row.timer);
      row.classList.replace('passing', 'lasting');
    }
  }
  linesChanged();
}
