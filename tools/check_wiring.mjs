// The page's features call one another through the composition root's `app` object.
// This check reads the sources: every `app.<name>` a module uses must be wired by one
// of the parts app.js imports, and no name may be wired twice. A part loaded on first
// use (`lazyPart(() => import('<module>'), [<names>])`) wires the names it lists, which
// must be exactly those its module provides. The page's events (shell/events.js) are
// checked the same way: each name a module emits or listens for must be in the list,
// and each must be both emitted and heard somewhere. Each field of the shared page
// state (shell/state.js) is assigned only by modules of the folder that owns it.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';

function scripts(dir) {
  return readdirSync(dir).flatMap((name) => {
    const file = path.join(dir, name);
    if (statSync(file).isDirectory()) return scripts(file);
    return name.endsWith('.js') ? [file] : [];
  });
}

// The top-level keys of `export const provided = { ... };`: shorthand names, `name: value`
// pairs and methods.
function providedNames(source) {
  const start = source.indexOf('export const provided = {');
  if (start < 0) return null;
  const text = source.slice(start + 'export const provided = {'.length).replace(/\/\/[^\n]*/g, '');
  const names = [];
  let depth = 0;
  let expectKey = true;
  for (let at = 0; at < text.length; at += 1) {
    const c = text[at];
    if ('([{'.includes(c)) depth += 1;
    else if (')]}'.includes(c)) {
      if (depth === 0) break;
      depth -= 1;
    } else if (depth === 0 && c === ',') expectKey = true;
    else if (depth === 0 && expectKey && /[A-Za-z_$]/.test(c)) {
      const name = /^[A-Za-z_$][\w$]*/.exec(text.slice(at))[0];
      names.push(name);
      expectKey = false;
      at += name.length - 1;
    }
  }
  return names;
}

export function checkWiring(scriptsDir) {
  const root = path.join(scriptsDir, 'app.js');
  const rootSource = readFileSync(root, 'utf8');
  const wiredBy = new Map();
  const problems = [];
  const parts = [
    ...[...rootSource.matchAll(/import \{ provided as \w+ \} from '([^']+)';/g)].map(([, from]) => ({ from })),
    ...[...rootSource.matchAll(/lazyPart\(\s*\(\) => import\('([^']+)'\),\s*\[([^\]]*)\]/g)].map(([, from, list]) => ({
      from,
      listed: [...list.matchAll(/'([^']*)'/g)].map(([, name]) => name),
    })),
  ];
  for (const { from, listed } of parts) {
    const file = path.join(scriptsDir, from);
    const names = providedNames(readFileSync(file, 'utf8'));
    if (!names) {
      problems.push(`${from} holds no "export const provided = { ... };"`);
      continue;
    }
    if (listed) {
      const missing = names.filter((name) => !listed.includes(name));
      const extra = listed.filter((name) => !names.includes(name));
      if (missing.length) problems.push(`${from} is loaded on first use without ${missing.join(', ')}`);
      if (extra.length) problems.push(`${from} is loaded on first use for ${extra.join(', ')}, which it does not provide`);
    }
    for (const name of listed ?? names) {
      if (wiredBy.has(name)) problems.push(`${name} is wired by both ${wiredBy.get(name)} and ${from}`);
      else wiredBy.set(name, from);
    }
  }
  for (const file of scripts(scriptsDir)) {
    const source = readFileSync(file, 'utf8').replace(/^\s*\/\/[^\n]*$/gm, '');
    for (const [, name] of source.matchAll(/(?<![\w$./])app\.([A-Za-z_$][\w$]*)/g)) {
      if (!wiredBy.has(name)) problems.push(`${path.relative(scriptsDir, file)} calls app.${name}, which nothing wires`);
    }
  }
  problems.push(...checkEvents(scriptsDir));
  problems.push(...checkStateOwners(scriptsDir));
  return [...new Set(problems)];
}

function checkEvents(scriptsDir) {
  const eventsFile = path.join(scriptsDir, 'shell', 'events.js');
  let listed;
  try {
    const source = readFileSync(eventsFile, 'utf8').replace(/\/\/[^\n]*/g, '');
    const list = /export const eventNames = \[([^\]]*)\]/.exec(source);
    listed = list ? [...list[1].matchAll(/'([^']*)'/g)].map(([, name]) => name) : [];
  } catch {
    return [];
  }
  const problems = [];
  const emitted = new Set();
  const heard = new Set();
  for (const file of scripts(scriptsDir)) {
    const source = readFileSync(file, 'utf8').replace(/^\s*\/\/[^\n]*$/gm, '');
    if (!/from '(?:\.\.\/shell\/|\.\/)events\.js'/.test(source)) continue;
    for (const [, verb, name] of source.matchAll(/(?<![\w$.])(on|off|emit)\(\s*'([^']*)'/g)) {
      if (!listed.includes(name)) problems.push(`${path.relative(scriptsDir, file)} uses the event ${name}, which shell/events.js does not list`);
      else if (verb === 'emit') emitted.add(name);
      else if (verb === 'on') heard.add(name);
    }
  }
  for (const name of listed) {
    if (!emitted.has(name)) problems.push(`the event ${name} is never emitted`);
    else if (!heard.has(name)) problems.push(`the event ${name} is never heard`);
  }
  return problems;
}

// Field -> owning folder, from `const owned = { <folder>: { <field>: …, … }, … };`.
function stateOwners(source) {
  const start = source.indexOf('const owned = {');
  if (start < 0) return null;
  const text = source.slice(start + 'const owned = {'.length).replace(/\/\/[^\n]*/g, '').replace(/'[^'\n]*'/g, "''");
  const owners = new Map();
  let depth = 0;
  let expectKey = true;
  let owner = null;
  for (let at = 0; at < text.length; at += 1) {
    const c = text[at];
    if ('([{'.includes(c)) {
      depth += 1;
      expectKey = depth === 1;
    } else if (')]}'.includes(c)) {
      if (depth === 0) break;
      depth -= 1;
    } else if (depth <= 1 && c === ',') expectKey = true;
    else if (depth <= 1 && expectKey && /[A-Za-z_$]/.test(c)) {
      const name = /^[A-Za-z_$][\w$]*/.exec(text.slice(at))[0];
      if (depth === 0) owner = name;
      else owners.set(name, owner);
      expectKey = false;
      at += name.length - 1;
    }
  }
  return owners;
}

const stateWrites = [
  /(?<![\w$.])page\.([A-Za-z_$][\w$]*)\s*(?:[-+*/%&|^]|\?\?|&&|\|\|)?=(?!=)/g,
  /(?<![\w$.])page\.([A-Za-z_$][\w$]*)\s*(?:\+\+|--)/g,
  /(?:\+\+|--)\s*page\.([A-Za-z_$][\w$]*)/g,
  /(?<![\w$.])page\.([A-Za-z_$][\w$]*)\.(?:set|delete|clear|add)\(/g,
];

function checkStateOwners(scriptsDir) {
  const stateFile = path.join(scriptsDir, 'shell', 'state.js');
  let owners;
  try {
    owners = stateOwners(readFileSync(stateFile, 'utf8'));
  } catch {
    return [];
  }
  if (!owners) return [];
  const problems = [];
  for (const file of scripts(scriptsDir)) {
    if (file === stateFile) continue;
    const relative = path.relative(scriptsDir, file);
    const folder = relative.includes(path.sep) ? relative.split(path.sep)[0] : '';
    const source = readFileSync(file, 'utf8').replace(/\/\/[^\n]*/g, '');
    for (const pattern of stateWrites) {
      for (const [, field] of source.matchAll(pattern)) {
        if (!owners.has(field)) problems.push(`${relative} assigns page.${field}, which shell/state.js does not declare`);
        else if (owners.get(field) !== folder) problems.push(`${relative} assigns page.${field}, which ${owners.get(field)}/ owns`);
      }
    }
  }
  return problems;
}
