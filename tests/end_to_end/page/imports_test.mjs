// The page's modules (frontends/web/page, which tools/web bundles) import
// each other one way: with a ring of imports, some module's top level runs
// before one it imports, whatever order the bundle gives them. Reads each
// module's imports; a ring is named.
//   node imports_test.mjs SITE_FOLDER QUANDELMORIX_BINARY (neither is used)
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageTests } from './harness.mjs';

const { check, finish } = pageTests('imports_test.mjs', 'quandelmorix-imports-', 'import tests');

// Every ring among `modules` (name: text), each once, from its first
// module by name: ['a.js', 'b.js'] is a.js importing b.js importing a.js.
function rings(modules) {
  const imports = new Map(Object.entries(modules).map(([name, text]) => [name,
    [...text.matchAll(/^(?:import|export)\s(?:[^;]*?\sfrom\s)?\s*'\.\/([^']+)'/gm)].map((m) => m[1])]));
  const names = [...imports.keys()].sort();
  const found = [];
  names.forEach((first, i) => {
    const path = [first];
    const walk = (name) => {
      for (const next of new Set(imports.get(name) || [])) {
        if (next === first) found.push([...path]);
        else if (names.indexOf(next) > i && !path.includes(next)) {
          path.push(next);
          walk(next);
          path.pop();
        }
      }
    };
    walk(first);
  });
  return found;
}

await check('a ring of imports is found, through others and over several lines', () => {
  assert.deepEqual(rings({
    'a.js': "import { b } from './b.js';\nimport { x } from './x.js';",
    'b.js': "import {\n  c,\n  d,\n} from './c.js';",
    'c.js': "import './a.js';\nexport { c as d } from './b.js';",
    'x.js': "// import { a } from './a.js';\nconst s = \"import { a } from './a.js'\";",
  }), [['a.js', 'b.js', 'c.js'], ['b.js', 'c.js']]);
  assert.deepEqual(rings({ 'a.js': "import { b } from './b.js';", 'b.js': "import { c } from './c.js';", 'c.js': '' }),
    []);
});

await check("the page's modules import each other one way", () => {
  const folder = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'frontends', 'web', 'page');
  const modules = Object.fromEntries(readdirSync(folder).filter((name) => name.endsWith('.js'))
    .map((name) => [name, readFileSync(join(folder, name), 'utf8')]));
  assert.ok('page.js' in modules && 'keys.js' in modules, `no modules read in ${folder}`);
  const found = rings(modules).map((ring) => [...ring, ring[0]].join(' -> '));
  assert.deepEqual(found, [], `rings of imports:\n${found.join('\n')}`);
});

finish();
