// Differential test of url_probe against Node.js's URL class (the WHATWG URL Standard).
// Usage: node url_differential.mjs <url_probe> [count]
// Feeds hand-picked corner cases and seeded random mutations of them (deterministic) to both and
// compares href and every getter. Exits 1 on any difference not listed in KNOWN below.

import { spawnSync } from 'node:child_process';

const probe = process.argv[2];
const mutationCount = Number(process.argv[3] ?? 4000);

// [input, base?]
const CASES = [
  // What the application relies on: board links, feed and sticker URLs, page serving.
  ['https://doska.velmor.ru/b?u=42&sig=abc'],
  ['HTTPS://DOSKA.Velmor.RU/b?u=42&sig=abc'],
  ['https://h/b?u&sig'], ['https://h/b?%75&sig'], ['https://h/b#u&sig'], ['https://h/b?U&SIG'],
  ['https://h:443/b?u=1&sig=2'], ['https://h:8443/b'], ['https://localhost/b?u=1&sig=2'],
  ['https://пример.рф/b?u=1&sig=2'], ['https://xn--e1afmkfd.xn--p1ai/'], ['https://Bücher.de/'],
  ['https://127.0.0.1/b'], ['https://2130706433/'], ['https://0x7F.0.0.1/'], ['https://0177.1/'],
  ['https://[::1]/b'], ['https://[2001:DB8:0:0:0:0:0:1]:443/'], ['https://[::ffff:192.168.0.1]/'],
  ['https://doska.velmor.ru/api/mac-notifications?u=1&sig=a b'],
  ['https://doska.velmor.ru/b?u=1&sig=2&task=t-1'],
  ['tuvir://localhost/sticky.html?type=note&text=%D0%B0&target=t1'],
  ['sticky.html?type=note&text=%D0%B0', 'tuvir://localhost'],
  ['pomodoro.html?m=45', 'tuvir://localhost'], ['index.html', 'tuvir://localhost/'],
  ['https://sub.velmor.ru/x', 'https://doska.velmor.ru/'], ['  https://h/b  '], ['https://h/b\r'],
  // Schemes, slashes, credentials.
  ['http://example.com'], ['http:example.com', 'http://a/b'], ['http:/example.com'],
  ['http:\\\\example.com\\a\\b'], ['https:////x'], ['a1+-.b://h'], ['1a:b'], ['http//x'],
  ['http://user:pass@host/'], ['http://user@host'], ['http://:pass@host'], ['http://@host'],
  ['http://a@b@c'], ['http://a:b:c@d'], ['http://us er:p@ss@h/'], ['http://@/'], ['http://a@/'],
  ['http://%41:%42@h/'], ['http://ü:ü@h/'], ['foo://user@'], ['foo://u:p@h:1/'],
  // Hosts.
  ['http://EXAMPLE.COM/'], ['http://ex%41mple.com/'], ['http://ex%2Fmple.com/'], ['http://a b/'],
  ['http://a<b/'], ['http://a^b/'], ['http://a|b/'], ['http://a%b/'], ['http://a%00b/'],
  ['http://xn--/'], ['http://xn--a.com/'], ['http://xn--nxasmq6b.com/'], ['http://a..b/'],
  ['http://.com/'], ['http://com./'], ['http://-a-.com/'], ['http://ab--c.com/'], ['http://a_b/'],
  ['http://a*b/'], ['http://ＡＢ.com/'], ['http://a。b/'], ['http://\u00ad/'], ['http://\u200d/'],
  ['http://ß.de/'], ['http://faß.de/'], ['http://ς.gr/'], ['http://0/'], ['http://1.2.3/'],
  ['http://1.2.3.4.5/'], ['http://1.2.3.256/'], ['http://256.1/'], ['http://4294967295/'],
  ['http://4294967296/'], ['http://0x100000000/'], ['http://1.2.3.4./'], ['http://1.2.3.4../'],
  ['http://0x/'], ['http://0x.0x/'], ['http://09/'], ['http://08.1/'], ['http://1.09/'],
  ['http://foo.09/'], ['http://foo.0x4/'], ['http://0xg/'], ['http://1.2.3.a/'], ['http://a.1/'],
  ['http://999999999999999999999/'], ['http://[::]/'], ['http://[1:2:3:4:5:6:7:8]/'],
  ['http://[1:2:3:4:5:6:7:8:9]/'], ['http://[1::2::3]/'], ['http://[:1]/'], ['http://[1:]/'],
  ['http://[1:0:0:2:0:0:0:3]/'], ['http://[0:0:1:0:0:1:0:0]/'], ['http://[1:0::]/'],
  ['http://[::1.2.3.4]/'], ['http://[::1.2.3]/'], ['http://[::1.2.3.4.5]/'], ['http://[::01.2.3.4]/'],
  ['http://[::1.2.3.256]/'], ['http://[1:2:3:4:5:6:1.2.3.4]/'], ['http://[1:2:3:4:5:6:7:1.2.3.4]/'],
  ['http://[::ffff:1.2.3.4]:8080/'], ['http://[ffff::]/'], ['http://[fE80::1%25eth0]/'],
  ['http://[::1]x/'], ['http://[::1/'], ['http://::1]/'], ['http://[]/'], ['foo://[::1]/'],
  ['foo://[::1/'], ['foo://a b/'], ['foo://a%20b/'], ['foo://ü/'], ['foo://A/'], ['foo://a^b/'],
  ['foo://a<b/'], ['foo://%/'], ['foo:///x'], ['foo://'], ['foo://?x'], ['foo://#x'],
  ['http://h:/'], ['http://h:0/'], ['http://h:65535/'], ['http://h:65536/'], ['http://h:00080/'],
  ['http://h:80/'], ['https://h:80/'], ['ws://h:80/'], ['wss://h:443/'], ['ftp://h:21/'],
  ['foo://h:80/'], ['http://h:8a/'], ['http://h:-1/'], ['http://h::80/'], ['http://:80/'],
  ['http://h:99999999999999999999/'], ['file://h:80/'], ['http://h\\x'], ['foo://h\\x'],
  // Paths.
  ['http://h/a/./b/../c'], ['http://h/a/%2e/b/%2E%2e/c'], ['http://h/..'], ['http://h/../..'],
  ['http://h/a/..'], ['http://h/a/.'], ['http://h/a/.?q'], ['http://h/a/..#f'], ['http://h/.a'],
  ['http://h/a..'], ['http://h//a//'], ['http://h/a b'], ['http://h/a"b<c>d`e{f}g|h^i'],
  ['http://h/ü'], ['http://h/%zz'], ['http://h/%'], ['http://h/\u0000\u001f\u007f'],
  ['http://h/a\\b'], ['foo://h/a\\b'], ['foo://h/./.'], ['foo://h/..'], ['foo:/..//x'],
  ['foo:/.//x'], ['foo:////x'], ['web+demo:/.//not-a-host/'], ['foo:/a/../..//b'],
  ['a/b/../c', 'http://h/x/y'], ['../../../x', 'http://h/a/b'], ['./', 'http://h/a/b'],
  ['?q', 'http://h/a/b?x#y'], ['#f', 'http://h/a/b?x#y'], ['', 'http://h/a/b?x#y'],
  ['//other/x', 'http://h/a'], ['/x', 'http://u:p@h:8/a?b'], ['\\x', 'http://h/a'],
  ['\\\\o/x', 'http://h/a'], ['x', 'foo://h/a/b'], ['/x', 'foo://h/a/b'], ['//o', 'foo://h/a'],
  ['x', 'foo:/a/b'], ['x', 'foo:bar'], ['#x', 'foo:bar?q'], ['?x', 'foo:bar'], ['x', 'foo://h'],
  ['http:x', 'http://h/a/b'], ['http:/x', 'http://h/a/b'], ['https:x', 'http://h/a/b'],
  ['foo:x', 'foo://h/a/b'], ['  x  ', 'http://h/a/b'], ['x', 'http://h'], ['..', 'foo:/a/b'],
  // Opaque paths.
  ['mailto:a@b.c'], ['javascript:alert(1)'], ['foo:bar baz'], ['foo:bar ?q'], ['foo:ü'],
  ['foo:\u0000x'], ['data:text/plain,a b#c'], ['urn:isbn:0451450523'], ['sc:\\../'],
  ['blob:https://a.b/c'], ['blob:http://a.b:8/c'], ['blob:ftp://a.b/c'], ['blob:foo'],
  ['blob:blob:https://a/'], ['blob:file:///x'],
  // Query and fragment encode sets.
  ['http://h/?a b"c<d>e`f\'g{}|^#h'], ['foo://h/?a b"c<d>e`f\'g'], ['http://h/?ü'],
  ['http://h/#a b"c<d>e`f\'g{}|^'], ['http://h/#ü#?'], ['http://h/?#'], ['http://h/??'],
  ['http://h?'], ['http://h#'], ['foo:?#'], ['http://h/?a=1&b=%zz'], ['http://h/\t?\na\rb'],
  // file.
  ['file:///C:/x'], ['file:///C|/x'], ['file:C:/x'], ['file:/C:/x'], ['file://C:/x'],
  ['file:///C:/../..'], ['file:///C:/x/../../..'], ['file://localhost/x'], ['file://LOCALHOST/x'],
  ['file://h/x'], ['file://h/C:/x'], ['file:x'], ['file:/x'], ['file://'], ['file:'],
  ['file:///x?q#f'], ['file:\\\\h\\x'], ['file://ü/'], ['file://[::1]/'], ['file://1.2.3/'],
  ['file://h:1/'], ['file://u@h/'], ['x', 'file:///C:/a/b'], ['/x', 'file:///C:/a/b'],
  ['C|/x', 'file:///D:/a'], ['//h/x', 'file:///C:/a'], ['..', 'file:///C:/'],
  ['?q', 'file:///a/b'], ['#f', 'file:///a/b?q'], ['', 'file:///a/b?q'], ['x', 'file://h/a/b'],
  ['/C|/x', 'file://h/a'], ['file:x', 'file:///a/b'], ['file:', 'file:///a/b?q'],
  ['file:?x', 'file:///a/b'], ['file:#x', 'file:///a/b'], ['file://C|/', 'file:///a'],
  ['\\\\C|\\x', 'file:///a'], ['x', 'file:///C:'], ['x', 'file:///C:/'], ['.', 'file:///C:/'],
  // Failures.
  [''], ['x'], ['//h/x'], ['http://'], ['http://?'], ['http:///'], ['http://h:x/'],
  ['https://a:b@'], ['x', 'foo:bar'], ['http://[/'], ['http://]/'], ['http://a b/'],
  ['ht tp://h/'], [':'], ['::'], ['a:'], ['A:'], ['a:/'], ['a://'], ['\u0000http://h/'],
];

// Differences that the standard explains: Node 20 (its URL class is ada 2.9) departs from the
// standard's text here, and we follow the text. Each predicate is as narrow as the quirk.
const KNOWN = [
  {
    // Path state: a ".." that ends the path appends an empty segment unless c is "/"; ada drops
    // it when the path was empty before ("foo://h/a/.." and "foo://h/.." both give path "/").
    reason: 'trailing ".." on an empty non-special path keeps the empty segment',
    applies: (input, base, ours, node) =>
      !node.failure && !ours.failure && ours.pathname === '/' && node.pathname === '' &&
      /(\.|%2e)(\.|%2e)$/i.test(input.replace(/[\t\n\r]/g, '').replace(/[?#].*$/, '').trim()),
  },
  {
    // Shortening keeps a first segment only when it is a normalized Windows drive letter (two
    // code points, "C:"); ada also keeps one that merely begins with "C:", as "C:.." or "C:x".
    reason: 'shortening removes a first file segment longer than a drive letter',
    applies: (input, base, ours, node) =>
      !node.failure && !ours.failure && node.protocol === 'file:' &&
      /^\/[A-Za-z]:[^/]+/.test(node.pathname) && !ours.pathname.startsWith(node.pathname.slice(0, 4)),
  },
  {
    // UTS #46 CheckBidi is true: in a domain with a right-to-left label every label must pass
    // RFC 5893's Bidi rule, whose rule 1 rejects a label that starts with a digit ("ا1.2").
    // ICU applies it; ada lets such labels through.
    reason: 'Bidi rule for labels of a domain that holds a right-to-left label',
    applies: (input, base, ours, node) =>
      !node.failure && (ours.failure || (ours.origin === 'null' && node.origin !== 'null')) &&
      /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/.test(input + (base ?? '')),
  },
  {
    // Path state removes every "." and ".." segment; ada leaves them in after some segments that
    // begin with "." (as in "/a/.x/./b/.."). The standard's output never holds a dot segment.
    reason: 'dot segments are removed after a segment that begins with "."',
    applies: (input, base, ours, node) =>
      !node.failure && !ours.failure && hasDotSegment(node.pathname) && !hasDotSegment(ours.pathname),
  },
  {
    // No scheme state: against a base with an opaque path only a reference that starts with "#"
    // parses; ada resolves some others ("9#x" against "foo:bar" gives "foo:bar/9#x").
    reason: 'a reference against an opaque-path base needs a leading "#"',
    applies: (input, base, ours, node) =>
      ours.failure && !node.failure && base !== undefined && hasOpaquePath(base) &&
      !input.trim().startsWith('#'),
  },
  {
    // Relative and file states copy the base's query, an empty one included, so "#f" against
    // "http://h/b?" is "http://h/b?#f" (Node serialises that base itself with its "?").
    reason: "an empty query of the base is copied",
    applies: (input, base, ours, node) =>
      !node.failure && !ours.failure && base !== undefined && /\?(#|$)/.test(reference(base).href ?? '') &&
      ours.href.replace(/\?(#|$)/, '$1') === node.href,
  },
  {
    // UTS #46 validity of an "xn--" label: its Punycode must decode to a label that holds a
    // non-ASCII code point ("xn--xan--" decodes to ASCII) and that encodes back to it
    // ("xn---nxasmq6b" is not the encoding of what it decodes to). ICU checks; ada does not.
    reason: 'an "xn--" label must be the Punycode of a non-ASCII label',
    applies: (input, base, ours, node) =>
      ours.failure && !node.failure && /(^|\.)xn--/i.test(node.hostname),
  },
];

function hasDotSegment(pathname) {
  return pathname.split('/').slice(1).some((s) => /^(\.|%2e){1,2}$/i.test(s));
}

function hasOpaquePath(base) {
  const url = reference(base);
  return !url.failure && url.host === '' && !url.pathname.startsWith('/') && url.protocol !== 'file:';
}
const explained = new Map();

const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
                'pathname', 'search', 'hash', 'origin'];

function reference(input, base) {
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    const out = {};
    for (const f of FIELDS) out[f] = url[f];
    return out;
  } catch {
    return { failure: true };
  }
}

// mulberry32: a small seeded generator, so every run tries the same inputs.
function rng(seed) {
  return () => {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = ['/', '\\', ':', '@', '.', '..', '%', '%2e', '%41', '#', '?', '[', ']', '::', '0x',
  '0', '9', '1.2', 'a', 'Z', ' ', '\r', '\u0000', '\u001f', '\u007f', 'é', 'ß', '中', '😀', 'Ａ',
  '。', 'xn--', '-', '_', '|', '^', '<', '"', "'", '`', '{', '&', '=', '+', '~', 'C:', 'C|',
  'file:', 'http:', '//', 'localhost', '255', '256', '0177', '\u200d', '\u0627'];

function mutate(input, random) {
  const cps = Array.from(input);
  const steps = 1 + Math.floor(random() * 3);
  for (let s = 0; s < steps; s++) {
    const at = Math.floor(random() * (cps.length + 1));
    const op = random();
    if (op < 0.45) {
      cps.splice(at, 0, ...Array.from(PIECES[Math.floor(random() * PIECES.length)]));
    } else if (op < 0.75 && cps.length > 0) {
      cps.splice(at, 1 + Math.floor(random() * 3));
    } else if (op < 0.9 && cps.length > 0) {
      cps[Math.min(at, cps.length - 1)] = PIECES[Math.floor(random() * PIECES.length)];
    } else {
      const from = Math.floor(random() * (cps.length + 1));
      cps.splice(at, 0, ...cps.slice(from, from + 4));
    }
  }
  return cps.join('');
}

const random = rng(20240615);
const inputs = CASES.map(([input, base]) => [input, base]);
for (let i = 0; i < mutationCount; i++) {
  const [input, base] = CASES[Math.floor(random() * CASES.length)];
  if (base !== undefined && random() < 0.3) {
    inputs.push([input, mutate(base, random)]);
  } else {
    inputs.push([mutate(input, random), base]);
  }
}
const usable = inputs.filter(([i, b]) => !/[\t\n]/.test(i) && (b === undefined || !/[\t\n]/.test(b)));

const stdin = usable.map(([i, b]) => (b === undefined ? i : `${i}\t${b}`)).join('\n') + '\n';
const run = spawnSync(probe, { input: stdin, maxBuffer: 1 << 28, encoding: 'utf8' });
if (run.status !== 0) {
  console.error(`url_probe failed: status ${run.status} ${run.signal ?? ''}\n${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.split('\n');
let differences = 0;
usable.forEach(([input, base], n) => {
  const ours = JSON.parse(lines[n]);
  let expected = reference(input, base);
  // A base that fails to parse fails the line in the probe; Node throws as well.
  if (base !== undefined && reference(base).failure) expected = { failure: true };
  const same = JSON.stringify(ours) === JSON.stringify(expected);
  if (same) return;
  const known = KNOWN.find((k) => k.applies(input, base, ours, expected));
  if (known) {
    explained.set(known.reason, (explained.get(known.reason) ?? 0) + 1);
    return;
  }
  differences++;
  if (differences <= 40) {
    console.log(`DIFF ${JSON.stringify(input)}${base === undefined ? '' : ' base ' + JSON.stringify(base)}`);
    console.log(`  ours: ${JSON.stringify(ours)}`);
    console.log(`  node: ${JSON.stringify(expected)}`);
  }
});
for (const [reason, count] of explained) console.log(`explained (${count}): ${reason}`);
console.log(`${usable.length} inputs, ${differences} differences`);
process.exit(differences === 0 ? 0 : 1);
